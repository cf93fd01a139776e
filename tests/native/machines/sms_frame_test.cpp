// The Master System models' frame and audio loops with the processor ahead of the chip and the sound (whole
// instructions, the chip drawing behind it, the sound made up at each sound write) against the dot loop: a busy
// program and a sound program on every model, frame and audio calls in turns with sample requests of varied
// sizes, the state, the picture and the samples compared after each call, then a breakpoint in each loop that
// must stop both in the same state.
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "emulation/controller.h"
#include "emulation/mixer.h"
#include "machines/dotMachine.h"
#include "sms_rig.h"
#include "tms_rig.h"

namespace {

using smstest::Cart;
using smstest::expectSame;

// A model's record with its own picture buffer (the swap hook keeps the finished frame and rewinds), a mixer and
// a stand-in controller (only its status word, the debug stop, is read).
template <class R>
struct Screen {
    R *m;
    kvoMixer *mixer;
    kvoEmulationController controller{};
    std::vector<u32> buf, last;
    u32 swaps = 0;
    Screen(R *(*create)(), void (*configure)(R *, kvoMixer *), segaCart *cart) {
        mixer = kvoMixerNew(313 * 342 * 2 / 3, 50, 3579545 / 16);
        kvoMixerAddChannels(mixer, 5);
        m = create();
        configure(m, mixer);
        m->cart = cart;
        m->machine.controller = &controller;
        buf.assign(300 * 300, 0);
        m->machine.video = buf.data();
        m->machine.swap = [](kvoMachine *k) {
            Screen *s = all()[k];
            s->swaps++;
            s->last = s->buf;
            k->video = s->buf.data();
        };
        all()[&m->machine] = this;
        m->machine.reset(&m->machine, 1);
    }
    ~Screen() {
        all().erase(&m->machine);
        free(m);
        kvoMixerDelete(mixer);
    }
    Screen(const Screen &) = delete;
    static std::map<kvoMachine *, Screen *> &all() {
        static std::map<kvoMachine *, Screen *> s;
        return s;
    }
};

// Everything of the two machines a program, the screen or the speaker can see: the state warp is compared on,
// every field of the chip (its pixel stage too), the monitor and the picture, the sound and the samples.
template <class R>
void expectAlike(const Screen<R> &a, const Screen<R> &b) {
    const R *x = a.m, *y = b.m;
    expectSame(x, y);
    constexpr size_t from = offsetof(R, frame), to = offsetof(R, vdpShadow);
    EXPECT_EQ(memcmp((const char *)x + from, (const char *)y + from, to - from), 0) << "the chip and monitor";
    EXPECT_EQ(memcmp(x->vdpDelay, y->vdpDelay, sizeof x->vdpDelay), 0) << "background delay line";
    EXPECT_EQ(a.swaps, b.swaps) << "frame ends";
    EXPECT_TRUE(a.last == b.last) << "the last frame's picture";
    EXPECT_TRUE(a.buf == b.buf) << "the frame being drawn";
    EXPECT_EQ(x->machine.video - a.buf.data(), y->machine.video - b.buf.data());
    if constexpr (requires { x->ymo; }) {
        EXPECT_EQ(x->ymo, y->ymo);
        EXPECT_EQ(x->ymc, y->ymc);
        EXPECT_EQ(x->audiocfg, y->audiocfg);
    }
    ASSERT_EQ(a.mixer->i, b.mixer->i) << "samples";
    EXPECT_EQ(memcmp(a.mixer->output, b.mixer->output, a.mixer->i * sizeof(float)), 0) << "the samples";
    EXPECT_EQ(memcmp(a.mixer->input, b.mixer->input, a.mixer->channels * sizeof(float)), 0) << "mixer inputs";
}

// Requests for samples: one mixer step, less than a frame, a frame and more, the most a buffer holds.
constexpr u32 kRequests[] = {1, 1000, 3733, 9000, 40, 5000, KVO_MIXER_MAX_FRAMES};

template <class R>
void compare(const char *name, R *(*create)(), void (*configure)(R *, kvoMixer *), const std::vector<u8> &program) {
    SCOPED_TRACE(name);
    Cart cart(program);
    Screen<R> ahead(create, configure, &cart.c->cart), dots(create, configure, &cart.c->cart);
    // A frame, or `samples` through the audio loop, on both (`dots` dot by dot).
    auto call = [&](bool audio, u32 samples) {
        for (Screen<R> *s : {&ahead, &dots}) {
            if (audio) {
                kvoMixerReset(s->mixer);
                s->mixer->c = (float)samples;
            }
            dotm::dotByDot = s == &dots;
            if (audio)
                s->m->machine.audio(&s->m->machine);
            else
                s->m->machine.frame(&s->m->machine);
        }
        dotm::dotByDot = false;
    };
    for (int round = 0; round < 3 && !testing::Test::HasFailure(); round++) {
        for (const u32 samples : kRequests) {
            SCOPED_TRACE("round " + std::to_string(round) + ", request of " + std::to_string(samples));
            call(false, 0);
            expectAlike(ahead, dots);
            call(true, samples);
            expectAlike(ahead, dots);
            if (testing::Test::HasFailure()) return;
        }
    }
    EXPECT_GT(ahead.swaps, 30u);
    // A breakpoint on the instruction in progress, in the frame loop then in the audio loop: both stop after the
    // dot of the step that asked, in the same state, and go on alike once it is gone.
    for (const bool audio : {false, true}) {
        SCOPED_TRACE(audio ? "breakpoint in the audio loop" : "breakpoint in the frame loop");
        const u16 at = ahead.m->z80.ipc;
        ahead.m->cpuD[at] = dots.m->cpuD[at] = 1;
        for (int f = 0; f < 3 && !(ahead.controller.status & KVO_STATUS_DEBUG); f++) {
            call(audio, KVO_MIXER_MAX_FRAMES);
            expectAlike(ahead, dots);
        }
        ASSERT_TRUE(ahead.controller.status & KVO_STATUS_DEBUG) << "no stop at " << at;
        EXPECT_TRUE(dots.controller.status & KVO_STATUS_DEBUG);
        EXPECT_EQ(ahead.m->z80.ipc, at);
        ahead.m->cpuD[at] = dots.m->cpuD[at] = 0;
        ahead.controller.status = dots.controller.status = 0;
        call(false, 0);
        expectAlike(ahead, dots);
        call(true, 3733);
        expectAlike(ahead, dots);
    }
}

// A fast boot: frames from a reset, each run through warp and the frame-end swap once the machine says a warp
// frame ends where a frame would (its monitor locked), the last four drawn: it ends in the frames' state, on the
// same frame end, with the same last picture.
template <class R>
void compareBoot(const char *name, R *(*create)(), void (*configure)(R *, kvoMixer *), u32 (*warpMatchesFrame)(R *),
                 const std::vector<u8> &program) {
    SCOPED_TRACE(std::string(name) + " boot");
    Cart a(program), b(program);
    Screen<R> frames(create, configure, &a.c->cart), boot(create, configure, &b.c->cart);
    constexpr int kFrames = 60, kDrawn = 4;
    const int warped = tmstest::bootBeside(frames, boot, warpMatchesFrame, kFrames, kDrawn);
    EXPECT_GE(warped, kFrames - kDrawn - 8) << "frames run through warp";
    expectSame(frames.m, boot.m);
    EXPECT_EQ(frames.swaps, boot.swaps) << "frame ends";
    EXPECT_EQ(frames.m->dline, boot.m->dline);
    EXPECT_EQ(frames.m->dclock, boot.m->dclock);
    EXPECT_TRUE(frames.last == boot.last) << "the last frame's picture";
}

TEST(SmsFrame, EveryModelMatchesTheDotLoop) {
    const std::string out = testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_smsframe.bin";
    for (const char *source : {"smsstress.asm", "smssound.asm"}) {
        SCOPED_TRACE(source);
        if (tmstest::assemble(source, "--equ LINE=5", out).empty())
            GTEST_SKIP() << "pasmo is not installed (tools/setup.sh installs it)";
        const std::vector<u8> p = tmstest::readAll(out);
        remove(out.c_str());
        compare("kvoSMSNTSC", kvoSMSNTSCCreateMachine, kvoSMSNTSCConfigure, p);
        compare("kvoSMSPAL", kvoSMSPALCreateMachine, kvoSMSPALConfigure, p);
        compare("kvoSMS2NTSC", kvoSMS2NTSCCreateMachine, kvoSMS2NTSCConfigure, p);
        compare("kvoSMS2PAL", kvoSMS2PALCreateMachine, kvoSMS2PALConfigure, p);
        compare("kvoSMSJAP", kvoSMSJAPCreateMachine, kvoSMSJAPConfigure, p);
        compareBoot("kvoSMSNTSC", kvoSMSNTSCCreateMachine, kvoSMSNTSCConfigure, kvoSMSNTSCWarpMatchesFrame, p);
        compareBoot("kvoSMSPAL", kvoSMSPALCreateMachine, kvoSMSPALConfigure, kvoSMSPALWarpMatchesFrame, p);
        compareBoot("kvoSMS2NTSC", kvoSMS2NTSCCreateMachine, kvoSMS2NTSCConfigure, kvoSMS2NTSCWarpMatchesFrame, p);
        compareBoot("kvoSMS2PAL", kvoSMS2PALCreateMachine, kvoSMS2PALConfigure, kvoSMS2PALWarpMatchesFrame, p);
        compareBoot("kvoSMSJAP", kvoSMSJAPCreateMachine, kvoSMSJAPConfigure, kvoSMSJAPWarpMatchesFrame, p);
    }
}

}  // namespace
