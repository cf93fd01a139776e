// The frame and audio loops of the TMS9918A machines with the processor ahead of the chip and the sound (whole
// instructions, the chip drawing behind it, the sound made up at the processor's sound writes) against the dot
// loop: busy test programs on every model, the state, the picture, the frame ends and the samples compared after
// each frame or request for samples, then a breakpoint that must stop both in the same state.
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machines/dotMachine.h"
#include "machines/msx/msx.h"
#include "tms_rig.h"

namespace {

using namespace tmstest;

template <class R>
struct Model {
    const char *name;
    R *(*create)();
    void (*configure)(R *, kvoMixer *);
    const char *equs;
    u8 *R::*mem;  // where the program goes
    size_t ramSize;
    const char *sound;  // the sound program's equates
};

template <class R, class V>
void expectSamePicture(const Rig<R, V> &a, const Rig<R, V> &b) {
    EXPECT_EQ(a.swaps, b.swaps) << "frame ends";
    EXPECT_EQ(a.m->frame, b.m->frame);
    EXPECT_EQ(a.m->dline, b.m->dline);
    EXPECT_EQ(a.m->dclock, b.m->dclock);
    EXPECT_TRUE(a.last == b.last) << "the last frame's picture";
    EXPECT_TRUE(a.buf == b.buf) << "the frame being drawn";
    EXPECT_EQ(a.m->machine.video - a.buf.data(), b.m->machine.video - b.buf.data());
}

template <class R, class V>
void compare(const Model<R> &model, const std::vector<u8> &program) {
    SCOPED_TRACE(model.name);
    Rig<R, V> frames(model.create, model.configure), dots(model.create, model.configure);
    kvoEmulationController cf{}, cd{};  // stand-ins: only the status word (the debug stop) is read
    frames.m->machine.controller = &cf;
    dots.m->machine.controller = &cd;
    for (auto *r : {&frames, &dots}) {
        memcpy(r->m->*model.mem, program.data(), program.size());
        r->m->machine.reset(&r->m->machine, 1);
    }
    int locked = 0;
    for (int f = 0; f < 40 && !testing::Test::HasFailure(); f++) {
        SCOPED_TRACE("frame " + std::to_string(f));
        locked += tms::beamLocked<V>(frames.m);
        frames.frame();
        while (dots.m->machine.time < frames.m->machine.time) dots.step();
        expectSameToAProgram(frames.m, dots.m, model.ramSize);
        expectSamePicture(frames, dots);
    }
    EXPECT_GT(locked, 20) << "frames run with the processor ahead of the chip";
    // A breakpoint on the instruction in progress: the frame stops after the dot of the step that asked, where
    // stepping dot by dot notices it.
    const u16 at = frames.m->z80.ipc;
    frames.m->cpuD[at] = dots.m->cpuD[at] = 1;
    for (int f = 0; f < 3 && !(cf.status & KVO_STATUS_DEBUG); f++) frames.frame();
    ASSERT_TRUE(cf.status & KVO_STATUS_DEBUG) << "no stop at " << at;
    for (u32 i = 0; i < 2 * V::lines * tms::kDots && !(cd.status & KVO_STATUS_DEBUG); i++) dots.step();
    ASSERT_TRUE(cd.status & KVO_STATUS_DEBUG);
    EXPECT_EQ(frames.m->z80.ipc, at);
    expectSameToAProgram(frames.m, dots.m, model.ramSize);
    expectSamePicture(frames, dots);
    frames.m->cpuD[at] = dots.m->cpuD[at] = 0;
    cf.status = cd.status = 0;
    for (int f = 0; f < 3; f++) {
        frames.frame();
        while (dots.m->machine.time < frames.m->machine.time) dots.step();
        expectSameToAProgram(frames.m, dots.m, model.ramSize);
        expectSamePicture(frames, dots);
    }
}

// A fast boot: frames from a reset, each run through warp and the frame-end swap once the machine says a warp
// frame ends where a frame would (its monitor locked), the last four drawn. It ends in the frames' state, on the
// same frame end, with the same last picture.
template <class R, class V>
void compareBoot(const Model<R> &model, const std::vector<u8> &program, u32 (*warpMatchesFrame)(R *)) {
    SCOPED_TRACE(std::string(model.name) + " boot");
    Rig<R, V> frames(model.create, model.configure), boot(model.create, model.configure);
    kvoEmulationController cf{}, cb{};
    frames.m->machine.controller = &cf;
    boot.m->machine.controller = &cb;
    for (auto *r : {&frames, &boot}) {
        memcpy(r->m->*model.mem, program.data(), program.size());
        r->m->machine.reset(&r->m->machine, 1);
    }
    constexpr int kFrames = 60, kDrawn = 4;
    const int warped = bootBeside(frames, boot, warpMatchesFrame, kFrames, kDrawn);
    EXPECT_GE(warped, kFrames - kDrawn - 8) << "frames run through warp";
    expectSameToAProgram(frames.m, boot.m, model.ramSize);
    EXPECT_EQ(frames.swaps, boot.swaps) << "frame ends";
    EXPECT_EQ(frames.m->frame, boot.m->frame);
    EXPECT_EQ(frames.m->dline, boot.m->dline);
    EXPECT_EQ(frames.m->dclock, boot.m->dclock);
    EXPECT_TRUE(frames.last == boot.last) << "the last frame's picture";
}

// Requests for samples in the audio loop: one mixer step, less than a frame, a frame and more (two frame flags
// in one request), the most a buffer holds.
constexpr u32 kRequests[] = {1, 1000, 3733, 9000, 40, 5000, KVO_MIXER_MAX_FRAMES};

template <class R, class V>
void expectSameSound(const Rig<R, V> &a, const Rig<R, V> &b) {
    ASSERT_EQ(a.mixer->i, b.mixer->i) << "samples";
    EXPECT_EQ(memcmp(a.mixer->output, b.mixer->output, a.mixer->i * sizeof(float)), 0) << "the samples";
    EXPECT_EQ(memcmp(a.mixer->input, b.mixer->input, a.mixer->channels * sizeof(float)), 0) << "mixer inputs";
}

template <class R, class V>
void compareAudio(const Model<R> &model, const std::vector<u8> &program) {
    SCOPED_TRACE(std::string(model.name) + " audio");
    Rig<R, V> ahead(model.create, model.configure), dots(model.create, model.configure);
    kvoEmulationController ca{}, cd{};
    ahead.m->machine.controller = &ca;
    dots.m->machine.controller = &cd;
    for (auto *r : {&ahead, &dots}) {
        kvoMixerAddChannels(r->mixer, 1);  // (the MSX: key click, the AY, the cassette)
        if constexpr (requires { r->m->ay; }) r->m->ay.audio = r->mixer->input + 1;
        memcpy(r->m->*model.mem, program.data(), program.size());
        r->m->machine.reset(&r->m->machine, 1);
    }
    auto request = [&](u32 samples) {
        for (auto *r : {&ahead, &dots}) {
            kvoMixerReset(r->mixer);
            r->mixer->c = (float)samples;
        }
        ahead.m->machine.audio(&ahead.m->machine);
        dotm::dotByDot = true;
        dots.m->machine.audio(&dots.m->machine);
        dotm::dotByDot = false;
    };
    for (int round = 0; round < 3 && !testing::Test::HasFailure(); round++) {
        for (const u32 samples : kRequests) {
            SCOPED_TRACE("request of " + std::to_string(samples) + " in round " + std::to_string(round));
            request(samples);
            expectSameToAProgram(ahead.m, dots.m, model.ramSize);
            expectSamePicture(ahead, dots);
            expectSameSound(ahead, dots);
            if (testing::Test::HasFailure()) return;
        }
    }
    // a breakpoint on the instruction in progress
    const u16 at = ahead.m->z80.ipc;
    ahead.m->cpuD[at] = dots.m->cpuD[at] = 1;
    request(KVO_MIXER_MAX_FRAMES);
    ASSERT_TRUE(ca.status & KVO_STATUS_DEBUG) << "no stop at " << at;
    ASSERT_TRUE(cd.status & KVO_STATUS_DEBUG);
    EXPECT_EQ(ahead.m->z80.ipc, at);
    EXPECT_LT(ahead.mixer->i, 2u * KVO_MIXER_MAX_FRAMES);
    expectSameToAProgram(ahead.m, dots.m, model.ramSize);
    expectSamePicture(ahead, dots);
    expectSameSound(ahead, dots);
}

template <class R, class V>
void run(const Model<R> &model, u32 (*warpMatchesFrame)(R *)) {
    const std::string out = testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_tmsframe.bin";
    if (assemble("tmsstress.asm", model.equs, out).empty()) GTEST_SKIP() << "pasmo is not installed (tools/setup.sh)";
    const std::vector<u8> program = readAll(out);
    if (assemble("tmssound.asm", model.sound, out).empty()) return;
    const std::vector<u8> sound = readAll(out);
    if (assemble("tmspoll.asm", model.equs, out).empty()) return;
    const std::vector<u8> poll = readAll(out);  // (status reads in a tight loop)
    remove(out.c_str());
    compare<R, V>(model, program);
    compare<R, V>(model, poll);
    compare<R, V>(model, sound);  // (the ColecoVision's processor stalled after each sound chip write)
    compareAudio<R, V>(model, program);
    compareAudio<R, V>(model, sound);
    compareBoot<R, V>(model, program, warpMatchesFrame);
    compareBoot<R, V>(model, poll, warpMatchesFrame);
}

const char *kSega = "--equ RAM=0xC000 --equ VD=0xBE --equ VC=0xBF --equ SLOTS=0";
const char *kColeco = "--equ RAM=0x6000 --equ VD=0xBE --equ VC=0xBF --equ SLOTS=0";
const char *kMsx = "--equ RAM=0xC000 --equ VD=0x98 --equ VC=0x99 --equ SLOTS=1";
const char *kMsxSmall = "--equ RAM=0xC000 --equ VD=0x98 --equ VC=0x99 --equ SLOTS=0";
const char *kSegaSound = "--equ RAM=0xC000 --equ VD=0xBE --equ VC=0xBF --equ PSG=0x7F --equ AY=0 --equ SLOTS=0";
const char *kColecoSound = "--equ RAM=0x6000 --equ VD=0xBE --equ VC=0xBF --equ PSG=0xFF --equ AY=0 --equ SLOTS=0";
const char *kMsxSound = "--equ RAM=0xC000 --equ VD=0x98 --equ VC=0x99 --equ PSG=0 --equ AY=1 --equ SLOTS=1";
const char *kMsxSmallSound = "--equ RAM=0xC000 --equ VD=0x98 --equ VC=0x99 --equ PSG=0 --equ AY=1 --equ SLOTS=0";

TEST(TmsFrame, EveryModelMatchesTheDotLoop) {
    run<kvoSG1000NTSC, tms::Ntsc>({"kvoSG1000NTSC", kvoSG1000NTSCCreateMachine, kvoSG1000NTSCConfigure, kSega,
                                   &kvoSG1000NTSC::rom, 0x400, kSegaSound},
        kvoSG1000NTSCWarpMatchesFrame);
    run<kvoColecovisionNTSC, tms::Ntsc>({"kvoColecovisionNTSC", kvoColecovisionNTSCCreateMachine,
                                         kvoColecovisionNTSCConfigure, kColeco, &kvoColecovisionNTSC::bios, 0x400,
                                         kColecoSound},
        kvoColecovisionNTSCWarpMatchesFrame);
    run<kvoColecovisionPAL, tms::Pal>({"kvoColecovisionPAL", kvoColecovisionPALCreateMachine,
                                       kvoColecovisionPALConfigure, kColeco, &kvoColecovisionPAL::bios, 0x400,
                                       kColecoSound},
        kvoColecovisionPALWarpMatchesFrame);
    run<kvoMSXHx10, tms::Pal>({"kvoMSXHx10", kvoMSXHx10CreateMachine, kvoMSXHx10Configure, kMsx, &kvoMSXHx10::rom,
                               0x10000, kMsxSound},
        kvoMSXHx10WarpMatchesFrame);
    run<kvoMSXHx10D, tms::Ntsc>({"kvoMSXHx10D", kvoMSXHx10DCreateMachine, kvoMSXHx10DConfigure, kMsx,
                                 &kvoMSXHx10D::rom, 0x10000, kMsxSound},
        kvoMSXHx10DWarpMatchesFrame);
    run<kvoMSXHx10S, tms::Ntsc>({"kvoMSXHx10S", kvoMSXHx10SCreateMachine, kvoMSXHx10SConfigure, kMsxSmall,
                                 &kvoMSXHx10S::rom, 0x4000, kMsxSmallSound},
        kvoMSXHx10SWarpMatchesFrame);
}

}  // namespace
