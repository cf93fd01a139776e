// Warp of the TMS9918A machines in whole instructions (the processor's inlined form) against warp in steps (the
// processor's step lists, which warp falls back to when a callback is not the machine's own): the busy test
// program on every model, compared after each warp frame, then a breakpoint in its main loop that must stop both
// runs in the same state.
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machines/msx/msx.h"
#include "tms_rig.h"

namespace {

using namespace tmstest;

// A model: its record, video timing, entries, where the program goes and the equates it is assembled with.
template <class R, class V>
struct Model {
    const char *name;
    R *(*create)();
    void (*configure)(R *, kvoMixer *);
    u8 (*memRead)(z80 *, u16);  // the exported entry: the same reads through another function
    const char *equs;
    std::function<void(R *, const std::vector<u8> &)> load;
    size_t ramSize;
    size_t interrupts;  // where the program counts its INT handler's runs (0: the frame interrupt is the NMI)
};

template <class R>
void loadInto(u8 *(R::*mem), R *m, const std::vector<u8> &program) {
    memcpy(m->*mem, program.data(), program.size());
    m->machine.reset(&m->machine, 1);
}

template <class R, class V>
void compare(const Model<R, V> &model, const std::vector<u8> &program) {
    SCOPED_TRACE(model.name);
    Rig<R, V> fast(model.create, model.configure), steps(model.create, model.configure);
    // a stand-in controller: only its status word (the debug stop) is read by warp
    kvoEmulationController cf{}, cs{};
    fast.m->machine.controller = &cf;
    steps.m->machine.controller = &cs;
    for (auto *r : {&fast, &steps}) model.load(r->m, program);
    steps.m->z80.get = model.memRead;
    for (int f = 0; f < 30 && !testing::Test::HasFailure(); f++) {
        SCOPED_TRACE("warp frame " + std::to_string(f));
        fast.m->machine.warp(&fast.m->machine);
        steps.m->machine.warp(&steps.m->machine);
        expectSameToAProgram(fast.m, steps.m, model.ramSize);
    }
    if (model.interrupts) {
        EXPECT_GT(fast.m->ram[model.interrupts], 10) << "frame interrupts taken";
    }
    // A breakpoint on the instruction in progress: both stop after the step that asked, in the same state; both
    // go on from there alike once it is gone.
    const u16 at = fast.m->z80.ipc;
    fast.m->cpuD[at] = steps.m->cpuD[at] = 1;
    for (int f = 0; f < 3 && !(cf.status & KVO_STATUS_DEBUG); f++) {
        fast.m->machine.warp(&fast.m->machine);
        steps.m->machine.warp(&steps.m->machine);
        expectSameToAProgram(fast.m, steps.m, model.ramSize);
    }
    ASSERT_TRUE(cf.status & KVO_STATUS_DEBUG) << "no stop at " << at;
    EXPECT_TRUE(cs.status & KVO_STATUS_DEBUG);
    EXPECT_EQ(fast.m->z80.ipc, at);
    EXPECT_EQ(fast.m->z80.ipc, steps.m->z80.ipc);
    fast.m->cpuD[at] = steps.m->cpuD[at] = 0;
    cf.status = cs.status = 0;
    for (int f = 0; f < 3; f++) {
        fast.m->machine.warp(&fast.m->machine);
        steps.m->machine.warp(&steps.m->machine);
        expectSameToAProgram(fast.m, steps.m, model.ramSize);
    }
}

template <class R, class V>
void run(const Model<R, V> &model) {
    const std::string out = testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_tmswarp.bin";
    if (assemble("tmsstress.asm", model.equs, out).empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::vector<u8> program = readAll(out);
    remove(out.c_str());
    compare(model, program);
}

const char *kSega = "--equ RAM=0xC000 --equ VD=0xBE --equ VC=0xBF --equ SLOTS=0";
const char *kColeco = "--equ RAM=0x6000 --equ VD=0xBE --equ VC=0xBF --equ SLOTS=0";
const char *kMsx = "--equ RAM=0xC000 --equ VD=0x98 --equ VC=0x99 --equ SLOTS=1";
const char *kMsxSmall = "--equ RAM=0xC000 --equ VD=0x98 --equ VC=0x99 --equ SLOTS=0";

TEST(TmsWarp, Sg1000WholeInstructionsMatchTheSteps) {
    run(Model<kvoSG1000NTSC, tms::Ntsc>{"kvoSG1000NTSC", kvoSG1000NTSCCreateMachine, kvoSG1000NTSCConfigure,
                                         kvoSG1000NTSCMemRead, kSega,
                                         [](auto *m, auto &p) { loadInto(&kvoSG1000NTSC::rom, m, p); }, 0x400, 5});
}

TEST(TmsWarp, ColecovisionWholeInstructionsMatchTheSteps) {
    run(Model<kvoColecovisionNTSC, tms::Ntsc>{
        "kvoColecovisionNTSC", kvoColecovisionNTSCCreateMachine, kvoColecovisionNTSCConfigure,
        kvoColecovisionNTSCMemRead, kColeco, [](auto *m, auto &p) { loadInto(&kvoColecovisionNTSC::bios, m, p); },
        0x400, 0});
    run(Model<kvoColecovisionPAL, tms::Pal>{
        "kvoColecovisionPAL", kvoColecovisionPALCreateMachine, kvoColecovisionPALConfigure, kvoColecovisionPALMemRead,
        kColeco, [](auto *m, auto &p) { loadInto(&kvoColecovisionPAL::bios, m, p); }, 0x400, 0});
}

TEST(TmsWarp, MsxWholeInstructionsMatchTheSteps) {
    run(Model<kvoMSXHx10, tms::Pal>{"kvoMSXHx10", kvoMSXHx10CreateMachine, kvoMSXHx10Configure, kvoMSXHx10MemRead,
                                     kMsx, [](auto *m, auto &p) { loadInto(&kvoMSXHx10::rom, m, p); }, 0x10000,
                                     0xC005});
    run(Model<kvoMSXHx10D, tms::Ntsc>{"kvoMSXHx10D", kvoMSXHx10DCreateMachine, kvoMSXHx10DConfigure,
                                       kvoMSXHx10DMemRead, kMsx,
                                       [](auto *m, auto &p) { loadInto(&kvoMSXHx10D::rom, m, p); }, 0x10000, 0xC005});
    run(Model<kvoMSXHx10S, tms::Ntsc>{"kvoMSXHx10S", kvoMSXHx10SCreateMachine, kvoMSXHx10SConfigure,
                                       kvoMSXHx10SMemRead, kMsxSmall,
                                       [](auto *m, auto &p) { loadInto(&kvoMSXHx10S::rom, m, p); }, 0x4000, 5});
}

}  // namespace
