// Warp of the Master System models in whole instructions (the processor's inlined form) against warp in steps
// (the processor's step lists, which warp falls back to when a callback is not the machine's own): busy programs
// on every model, compared after each warp frame, then a breakpoint on the instruction in progress that must stop
// both runs in the same state.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulation/controllerPrivate.h"
#include "lumo/memory.h"
#include "machines/sega/sms.h"
#include "sms_rig.h"
#include "tms_rig.h"

namespace {

using tmstest::assemble;
using tmstest::readAll;
using smstest::Cart;
using smstest::expectSame;

// A model's record with a mixer and a stand-in controller (warp reads its status word and frame start).
template <class R>
struct Machine {
    R *m;
    kvoMixer *mixer;
    kvoControllerPrivate controller{};
    Machine(R *(*create)(), void (*configure)(R *, kvoMixer *), segaCart *cart) {
        mixer = kvoMixerNew(262 * 342 * 2 / 3, 60, 3579545 / 16);
        kvoMixerAddChannels(mixer, 5);
        m = create();
        configure(m, mixer);
        m->cart = cart;
        m->machine.controller = &controller;
        m->machine.reset(&m->machine, 1);
    }
    ~Machine() {
        free(m);
        kvoMixerDelete(mixer);
    }
    void warp() { m->machine.warp(&m->machine); }
};

template <class R>
void compare(const char *name, R *(*create)(), void (*configure)(R *, kvoMixer *), u8 (*memRead)(z80 *, u16),
             const std::vector<u8> &program) {
    SCOPED_TRACE(name);
    Cart cart(program);
    Machine<R> fast(create, configure, &cart.c->cart), steps(create, configure, &cart.c->cart);
    steps.m->z80.get = memRead;  // the same reads through another function: warp runs the steps
    for (int f = 0; f < 30 && !testing::Test::HasFailure(); f++) {
        SCOPED_TRACE("warp frame " + std::to_string(f));
        fast.warp();
        steps.warp();
        expectSame(fast.m, steps.m);
    }
    const u32 interrupts = fast.m->ram[0] | fast.m->ram[1] << 8, rounds = fast.m->ram[2] | fast.m->ram[3] << 8;
    EXPECT_GT(interrupts, 30u) << "interrupts taken";
    EXPECT_GT(rounds, 100u) << "main loop rounds";
    // A breakpoint on the instruction in progress: both stop after the step that asked, in the same state, and
    // go on from there alike once it is gone.
    const u16 at = fast.m->z80.ipc;
    fast.m->cpuD[at] = steps.m->cpuD[at] = 1;
    for (int f = 0; f < 3 && !(fast.controller.status & KVO_STATUS_DEBUG); f++) {
        fast.warp();
        steps.warp();
        expectSame(fast.m, steps.m);
    }
    ASSERT_TRUE(fast.controller.status & KVO_STATUS_DEBUG) << "no stop at " << at;
    EXPECT_TRUE(steps.controller.status & KVO_STATUS_DEBUG);
    EXPECT_EQ(fast.m->z80.ipc, at);
    fast.m->cpuD[at] = steps.m->cpuD[at] = 0;
    fast.controller.status = steps.controller.status = 0;
    for (int f = 0; f < 3; f++) {
        fast.warp();
        steps.warp();
        expectSame(fast.m, steps.m);
    }
}

TEST(SmsWarp, WholeInstructionsMatchTheSteps) {
    const std::string out = testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_smsstress.bin";
    // line interrupts every line and every 6th
    for (const char *line : {"--equ LINE=0", "--equ LINE=5"}) {
        SCOPED_TRACE(line);
        if (assemble("smsstress.asm", line, out).empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
        const std::vector<u8> p = readAll(out);
        remove(out.c_str());
        compare("kvoSMSNTSC", kvoSMSNTSCCreateMachine, kvoSMSNTSCConfigure, kvoSMSNTSCMemRead, p);
        compare("kvoSMSPAL", kvoSMSPALCreateMachine, kvoSMSPALConfigure, kvoSMSPALMemRead, p);
        compare("kvoSMS2NTSC", kvoSMS2NTSCCreateMachine, kvoSMS2NTSCConfigure, kvoSMS2NTSCMemRead, p);
        compare("kvoSMS2PAL", kvoSMS2PALCreateMachine, kvoSMS2PALConfigure, kvoSMS2PALMemRead, p);
        compare("kvoSMSJAP", kvoSMSJAPCreateMachine, kvoSMSJAPConfigure, kvoSMSJAPMemRead, p);
    }
}

}  // namespace
