// The emulation controller over a stub machine: status transitions, the warp thread, breakpoints in warp, the
// audio callback and its resampler ratio; and over the 48K: resets from another thread while it runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "common/audio/audio.h"
#include "common/bufferChain.h"
#include "common/timer.h"
#include "emulation/controller.h"
#include "emulation/mixer.h"
#include "machines/spectrum/spectrum128Core.h"

namespace {

struct Stub {
    kvoMachine k{};
    kvoMixer *mixer = nullptr;
    std::atomic<u32> frames{0}, warps{0}, audios{0};
    u32 lastRequest = 0;
    std::atomic<u32> stopAfter{0};  // a "breakpoint" hit after this many warp calls, 0 = never
    static Stub *of(kvoMachine *k) { return reinterpret_cast<Stub *>(k); }
};

void stubFrame(kvoMachine *k) {
    Stub::of(k)->frames++;
    k->swap(k);
}
void stubWarp(kvoMachine *k) {
    Stub *s = Stub::of(k);
    if (++s->warps == s->stopAfter) kvoEmulationControllerSetStatus((kvoEmulationController *)k->controller, 8);
}
void stubAudio(kvoMachine *k) {
    Stub *s = Stub::of(k);
    s->audios++;
    s->lastRequest = (u32)k->mixer->c;
    for (u32 i = 0; i < s->lastRequest; i++) kvoMixerStep(k->mixer);
}

struct ControllerTest : ::testing::Test {
    Stub s;
    brxBufferChain *chain = nullptr;
    kvoEmulationController *c = nullptr;
    void SetUp() override {
        s.k.frame = stubFrame;
        s.k.warp = stubWarp;
        s.k.audio = stubAudio;
        s.mixer = kvoMixerNew(69888, 50, 44100);
        kvoMixerAddChannels(s.mixer, 1);
        s.k.mixer = s.mixer;
        chain = brxBufferChainNew(8, 8);
        c = kvoEmulationControllerNew(&s.k, chain, nullptr);
    }
    void TearDown() override {
        kvoEmulationControllerFree(c);
        brxBufferChainFree(chain);
        kvoMixerDelete(s.mixer);
    }
    u32 status() { return kvoEmulationControllerStatus(c); }
};

TEST_F(ControllerTest, CreationBindsTheMachine) {
    EXPECT_EQ(status(), 0u);
    EXPECT_EQ(c->frame, 1u) << "one swap at creation";
    EXPECT_EQ(s.k.controller, c);
    EXPECT_EQ(s.k.video, chain->buf);
    EXPECT_EQ(c->tm, 1000.0);
    EXPECT_EQ(c->fTAvg, 0.0);
    s.k.swap(&s.k);
    EXPECT_EQ(c->frame, 2u);
}

TEST_F(ControllerTest, StatusTransitions) {
    struct Step {
        void (*op)(kvoEmulationController *);
        u32 status;
        bool thread;
    } steps[] = {
        {kvoEmulationControllerStart, 3, false},
        {kvoEmulationControllerTogglePause, 16 | 2, false},
        {kvoEmulationControllerTogglePause, 3, false},
        {kvoEmulationControllerWarp, 7, true},
        {kvoEmulationControllerTogglePause, 16 | 4 | 2, false},  // pausing a warping machine joins the thread
        {kvoEmulationControllerTogglePause, 7, true},            // the warp bit survived the pause
        {kvoEmulationControllerWarpOff, 3, false},
        {kvoEmulationControllerWarp, 7, true},
        {kvoEmulationControllerStop, 6, false},
        {kvoEmulationControllerStart, 7, true},
        {kvoEmulationControllerPowerOff, 0, false},
    };
    for (const Step &st : steps) {
        st.op(c);
        EXPECT_EQ(status(), st.status);
        EXPECT_EQ(c->t != nullptr, st.thread);
    }
}

TEST_F(ControllerTest, WarpRunsFramesAndWarpsThenStops) {
    c->ti = 1;
    kvoEmulationControllerStart(c);
    kvoEmulationControllerWarp(c);
    while (s.frames < 2) brxTimerSleep(1);  // a full frame about 20 times a second, warps between them
    kvoEmulationControllerWarpOff(c);
    EXPECT_EQ(c->t, nullptr);
    EXPECT_GT(s.warps.load(), s.frames.load());
    EXPECT_LE(c->tm, c->tM);
}

TEST_F(ControllerTest, ABreakpointInWarpResumesOnContinue) {
    s.stopAfter = 50;
    kvoEmulationControllerStart(c);
    kvoEmulationControllerWarp(c);
    while (!(status() & 8)) brxTimerSleep(1);
    brxTimerSleep(20);
    const u32 stopped = s.warps;
    brxTimerSleep(20);
    EXPECT_EQ(s.warps.load(), stopped) << "a debug stop stops the warp loop";
    // The user continues: the debugger clears the stop and starts the machine again.
    kvoEmulationControllerClearStatus(c, 8);
    kvoEmulationControllerStart(c);
    while (s.warps < stopped + 100) brxTimerSleep(1);
    EXPECT_NE(c->t, nullptr);
    kvoEmulationControllerPowerOff(c);
    EXPECT_EQ(c->t, nullptr);
}

TEST_F(ControllerTest, AudioCallbackPacesTheMachine) {
    std::vector<float> out(2 * 480, 7.0f);
    c->audioFrec = 44100;
    kvoEmulationControllerAudioCallback(out.data(), 480, c);
    EXPECT_EQ(s.audios.load(), 0u) << "not running";
    EXPECT_EQ(out[0], 7.0f);
    kvoEmulationControllerSetStatus(c, 3 | 8);
    kvoEmulationControllerAudioCallback(out.data(), 480, c);
    EXPECT_EQ(s.audios.load(), 0u) << "a debug stop leaves the output untouched";
    EXPECT_EQ(out[0], 7.0f);
    kvoEmulationControllerClearStatus(c, 8);
    kvoEmulationControllerAudioCallback(out.data(), 480, c);
    EXPECT_EQ(s.audios.load(), 1u);
    // 44100 Hz into a 48000 Hz device runs at 918/1000 of the device rate: about 441 frames per period.
    EXPECT_NEAR(s.lastRequest, 480 * 918 / 1000, 2);
    EXPECT_EQ(s.mixer->oc, 480u);
    // A machine rate far above the device's never asks the mixer for more than its buffer holds.
    c->audioFrec = 40000000;
    kvoEmulationControllerAudioCallback(out.data(), 480, c);
    EXPECT_LE(s.lastRequest, (u32)KVO_MIXER_MAX_FRAMES);
}

TEST_F(ControllerTest, ActualFrameCopiesThePartFrame) {
    for (u32 i = 0; i < 10; i++) *s.k.video++ = 0xFF000000u | i;
    chain->temp[20] = 5;
    kvoEmulationControllerActualFrame(c);
    EXPECT_EQ(chain->temp[9], 0xFF000009u);
    EXPECT_EQ(chain->temp[20], 0u);
}

// The shell's reset and reset -h while the machine runs: resets from this thread, each under the controller's lock
// as the machine classes take it, while the warp thread runs the 48K (the ThreadSanitizer build checks the pair);
// the machine runs on after them.
TEST(ControllerMachine, ResetsUnderTheLockWhileTheMachineRuns) {
    const zx::ModelInfo *md = nullptr;
    for (const zx::ModelInfo *i = zx::kModels; i->name; i++)
        if (!strcmp(i->name, "spectrum48kpal")) md = i;
    ASSERT_NE(md, nullptr);
    const u32 frameT = md->tm.frameT();
    kvoMixer *mixer = kvoMixerNew(frameT, md->fps, frameT * md->fps / 32);
    kvoMixerAddChannels(mixer, 1);
    zxSpectrumS *m = md->create();
    md->configure(m, mixer);
    m->machine.reset(&m->machine, 1);
    brxBufferChain *chain = brxBufferChainNew(md->tm.width(), md->tm.height());
    kvoEmulationController *c = kvoEmulationControllerNew(&m->machine, chain, nullptr);
    kvoEmulationControllerStart(c);
    kvoEmulationControllerWarp(c);
    auto timeNow = [&] {
        kvoEmulationControllerLock(c);
        const u64 t = m->machine.time;
        kvoEmulationControllerUnlock(c);
        return t;
    };
    for (int i = 0; i < 100; i++) {
        kvoEmulationControllerLock(c);
        m->machine.reset(&m->machine, i & 1);
        kvoEmulationControllerUnlock(c);
        brxTimerSleep(1);
    }
    const u64 after = timeNow();
    for (int i = 0; i < 2000 && timeNow() <= after + frameT; i++) brxTimerSleep(1);
    EXPECT_GT(timeNow(), after + frameT) << "the machine runs on after the resets";
    EXPECT_NE(c->t, nullptr);
    kvoEmulationControllerPowerOff(c);
    EXPECT_EQ(c->t, nullptr);
    kvoEmulationControllerFree(c);
    brxBufferChainFree(chain);
    md->destroy(m);
    kvoMixerDelete(mixer);
}

}  // namespace
