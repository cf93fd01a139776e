// Warp of the TMS9918A machines in whole instructions (the processor's inlined form) against warp in steps (the
// processor's step lists, which warp falls back to when a callback is not the machine's own): the busy test
// program on every model, compared after each warp frame, then a breakpoint in its main loop that must stop both
// runs in the same state; and on the MSX a breakpoint through the debug bytes of the page the loop runs from.
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machines/msx/msx.h"
#include "machines/msx/msxCart.h"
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

// A loop that switches page 2 between the RAM slot and the firmware slot's empty page and reads it under each,
// writes RAM and the video chip, with a breakpoint through the debug bytes of the page it runs from (the firmware,
// the RAM, a cartridge): whole instructions stop where the steps stop, in the same state. The loop runs at `base`
// with pages 0 and 1 as `slots` leaves them (page 3 on the RAM slot); the breakpoint is on its 13th instruction,
// past the steps that look for an idle loop where a warp run begins.
TEST(TmsWarp, MsxWholeInstructionsStopOnThePageDebugBytes) {
    struct Case {
        const char *name;
        u16 base;
        u8 slots;  // page 2 on the firmware slot
    };
    const Case cases[] = {{"from the firmware", 0x0010, 0x80}, {"from the RAM", 0xC100, 0x80},
                          {"from a cartridge in slot 1", 0x4010, 0x84}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const u8 ramPage2 = (u8)(k.slots | 0x20);
        const u16 b = k.base, at = (u16)(b + 29);
        const std::vector<u8> loop = {
            0x3E, ramPage2, 0xD3, 0xA8, 0x3A, 0x00, 0x80, 0x32, 0x02, 0xC0,  // page 2 on RAM; LD A,(8000h); store
            0x3E, k.slots, 0xD3, 0xA8, 0x3A, 0x00, 0x80, 0x32, 0x03, 0xC0,   // page 2 empty; LD A,(8000h); store
            0x3A, 0x00, 0xC0, 0x3C, 0x32, 0x00, 0xC0, 0xD3, 0x98,            // count at C000h, out to video memory
            0x32, 0x01, 0xC0,                                                // the breakpoint's LD (C001h),A
            0x18, 0xDE};                                                     // JR to the start
        const std::vector<u8> boot = {0xF3, 0x3E, k.slots, 0xD3, 0xA8, 0xC3, (u8)b, (u8)(b >> 8)};
        std::vector<u8> image(0x10000, 0xFF);
        std::copy(loop.begin(), loop.end(), image.begin() + b);
        using R = Rig<kvoMSXHx10, tms::Pal>;
        R fast(kvoMSXHx10CreateMachine, kvoMSXHx10Configure), steps(kvoMSXHx10CreateMachine, kvoMSXHx10Configure);
        kvoEmulationController cf{}, cs{};
        fast.m->machine.controller = &cf;
        steps.m->machine.controller = &cs;
        steps.m->z80.get = kvoMSXHx10MemRead;  // (not the machine's own: steps)
        kvoMSXCart *carts[2] = {nullptr, nullptr};
        int n = 0;
        for (R *r : {&fast, &steps}) {
            kvoMSXHx10 *m = r->m;
            memcpy(m->rom, boot.data(), boot.size());
            if (b < 0x4000) std::copy(loop.begin(), loop.end(), m->rom + b);
            if (k.slots & 0x0C) {
                kvoMSXCart *c = carts[n] = kvoMSXCartCreate(0x10000);
                ASSERT_NE(c, nullptr);
                kvoMSXCartFlashAll(c, image.data(), (u32)image.size());
                kvoMSXCartAttach(m, c, 1);
                c->romD[at] = 1;
            }
            m->machine.reset(&m->machine, 1);
            if (b >= 0xC000) std::copy(loop.begin(), loop.end(), m->ram + b);
            m->ram[0x8000] = 0x5A;
            if (b < 0x4000) m->romD[at] = 1;
            if (b >= 0xC000) m->ramD[at] = 1;
            n++;
        }
        for (int f = 0; f < 3 && !(cf.status & KVO_STATUS_DEBUG); f++) {
            fast.m->machine.warp(&fast.m->machine);
            steps.m->machine.warp(&steps.m->machine);
        }
        EXPECT_TRUE(cf.status & KVO_STATUS_DEBUG) << "no stop at " << at;
        EXPECT_TRUE(cs.status & KVO_STATUS_DEBUG);
        EXPECT_EQ(fast.m->z80.ipc, at);
        expectSameToAProgram(fast.m, steps.m, 0x10000);
        EXPECT_EQ(fast.m->ram[0xC002], 0x5A);
        EXPECT_EQ(fast.m->ram[0xC003], 0xFF);
        for (kvoMSXCart *c : carts) kvoMSXCartFree(c);
    }
}

}  // namespace
