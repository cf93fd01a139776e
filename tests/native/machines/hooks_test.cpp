// The debugger's two hooks on every machine core: Configure installs the breakpoint hook and the jump hook (again
// on a second Configure); in the frame, warp and audio loops a debug byte stops the machine before its
// instruction, also inside the idle loops the warp skips (JR $, a halted processor, a port poll, a memory poll, the
// Plus ASIC's DCSR poll; the ZX-Uno at each processor clock) and on every halted cycle; the hook never clears the
// one-shot bit. Then the hooks' family rules: the 16K's upper half never
// stops, a cartridge or ROM byte stops only while its memory is paged in, and what each jump hook leaves.
// The programs are a few bytes poked into RAM: no firmware is needed.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "chips/z80/z80.h"
#include "common/bufferChain.h"
#include "emulation/controller.h"
#include "emulation/mixer.h"
#include "machines/amstradcpc/amstradcpc.h"
#include "machines/coleco/colecovision.h"
#include "machines/msx/msx.h"
#include "machines/msx/msxCart.h"
#include "machines/sega/sg1000.h"
#include "machines/sega/sms.h"
#include "machines/spectrum/spectrum128.h"
#include "machines/zxuno/zxuno.h"

#include "cores.h"

namespace {

using kvotest::Family;

// What a family's machines share in the tests: where RAM is for the programs, the port a status poll reads, and
// a mixer that fits the family's audio loop.
struct FamilyInfo {
    u16 base;         // RAM the CPU sees after a hard reset (after `prepare`), 0x40 bytes for the programs
    u8 poll[2];       // a 2-byte port read: IN A,(n) or IN A,(C)
    bool pollBC;      // the poll reads with BC = 0xF500 (set before the loop)
    u32 mixClock, fps, frec, channels;
};

FamilyInfo familyInfo(Family f) {
    switch (f) {
    case Family::Spectrum: return {0x6000, {0xDB, 0xFE}, false, 69888, 50, 69888 * 50 / 32, 4};
    case Family::ZxUno: return {0x6000, {0xDB, 0xFE}, false, 312 * 224 * 8, 50, 312 * 224 * 8 * 50 / 128, 8};
    case Family::Cpc: return {0x8000, {0xED, 0x78}, true, 2500, 50, 125000, 4};
    case Family::Msx: return {0xC100, {0xDB, 0x99}, false, 262 * 342 * 2 / 3, 60, 3579545 / 16, 5};
    case Family::Sms: return {0xC100, {0xDB, 0x7E}, false, 262 * 342 * 2 / 3, 60, 3579545 / 16, 4};
    case Family::Sg1000: return {0xC100, {0xDB, 0xBF}, false, 262 * 342 * 2 / 3, 60, 3579545 / 16, 4};
    case Family::Coleco: return {0x6100, {0xDB, 0xBF}, false, 262 * 342 * 2 / 3, 60, 3579545 / 16, 4};
    }
    return {};
}

// One prefix: its entry points and the record's processor and debug map.
struct Kind {
    const char *prefix;
    Family family;
    void *(*create)();
    void (*configure)(void *m, kvoMixer *mixer);
    void (*destroy)(void *m);
    u8 (*breakpoint)(z80 *z, u16 pc);
    void (*jump)(void *m, u16 address);
    z80 *(*cpu)(void *m);
    u8 *(*cpuD)(void *m);
};

#define HOOK_KIND(P, R, F)                                                                          \
    Kind{#P, Family::F, [] { return (void *)P##CreateMachine(); },                                  \
         [](void *m, kvoMixer *x) { P##Configure((R *)m, x); }, [](void *m) { P##Free((R *)m); },    \
         P##Breakpoint, [](void *m, u16 a) { P##Jump((R *)m, a); },                                 \
         [](void *m) { return kvotest::cpuOf((R *)m); }, [](void *m) { return ((R *)m)->cpuD; }},

// The 31 machine cores.
const std::vector<Kind> &kinds() {
    static const std::vector<Kind> all = {KVO_EACH_CORE(HOOK_KIND)};
    return all;
}

const Kind &kindOf(const char *prefix) {
    for (const Kind &k : kinds())
        if (!strcmp(k.prefix, prefix)) return k;
    ADD_FAILURE() << "no core " << prefix;
    return kinds()[0];
}

enum class Loop { Frame, Warp, Audio };
constexpr Loop kLoops[] = {Loop::Frame, Loop::Warp, Loop::Audio};
const char *loopName(Loop l) { return l == Loop::Frame ? "frame" : l == Loop::Warp ? "warp" : "audio"; }

// The programs, at offsets from the family's RAM base.
constexpr u16 kNext = 0x00;  // DI; NOP; NOP; JR $
constexpr u16 kIdle = 0x03;  //   the JR $
constexpr u16 kHalt = 0x10;  // DI; HALT (halted at kHalt + 2)
constexpr u16 kPoll = 0x20;  // DI; (LD BC,F500 or 3 NOPs); loop: port read; AND 0; JR Z,loop
constexpr u16 kPollLoop = kPoll + 4, kPollAnd = kPollLoop + 2;
constexpr u16 kMemPoll = 0x30;  // DI; loop: LD A,(nn); AND 0; JR Z,loop (nn: kMemByte, or the Plus's DCSR)
constexpr u16 kMemPollAnd = kMemPoll + 4;
constexpr u16 kMemByte = 0x3F;
constexpr u16 kFree = 0x3E;  // never run

// The frame buffer chain of every rig: large enough for any core's picture, made once. (Seven 4 MB frames: made
// and freed for each of the six hundred rigs, their sanitizer bookkeeping alone was most of the suite's time.)
// The tests never look at the pictures.
brxBufferChain *frameChain() {
    static brxBufferChain *const chain = brxBufferChainNew(1024, 1024);
    return chain;
}

// A machine configured and reset hard, with a controller on the shared frame buffer chain, and the programs in RAM.
struct Rig {
    const Kind &kind;
    FamilyInfo fi;
    kvoMixer *mixer = nullptr;
    void *rec = nullptr;
    kvoMachine *k = nullptr;
    z80 *z = nullptr;
    u8 *cpuD = nullptr;
    kvoEmulationController *c = nullptr;

    explicit Rig(const Kind &kd) : kind(kd), fi(familyInfo(kd.family)) {
        mixer = kvoMixerNew(fi.mixClock, fi.fps, fi.frec);
        kvoMixerAddChannels(mixer, fi.channels);
        rec = kind.create();
        kind.configure(rec, mixer);
        k = (kvoMachine *)rec;
        z = kind.cpu(rec);
        cpuD = kind.cpuD(rec);
        k->reset(k, 1);
        c = kvoEmulationControllerNew(k, frameChain(), nullptr);
        prepare();
    }
    ~Rig() {
        kvoEmulationControllerFree(c);
        k->controller = nullptr;
        k->swap = nullptr;
        kind.destroy(rec);
        kvoMixerDelete(mixer);
    }
    Rig(const Rig &) = delete;

    // RAM where the programs go, and the programs.
    void prepare() {
        if (kind.family == Family::Msx && strcmp(kind.prefix, "kvoMSXHx10S")) {
            z->outL(z, 0xAB, 0x82);  // the 8255's mode, then pages 2 and 3 on slot 2 (RAM)
            z->outL(z, 0xA8, 0xA0);
        }
        const u16 b = fi.base;
        poke(b + kNext, {0xF3, 0x00, 0x00, 0x18, 0xFE});
        poke(b + kHalt, {0xF3, 0x76, 0x00, 0x00});
        poke(b + kPoll, {0xF3});
        poke(b + kPoll + 1, fi.pollBC ? std::initializer_list<u8>{0x01, 0x00, 0xF5} : std::initializer_list<u8>{0, 0, 0});
        poke(b + kPollLoop, {fi.poll[0], fi.poll[1], 0xE6, 0x00, 0x28, 0xFA});
        memoryPoll((u16)(b + kMemByte));
    }
    void memoryPoll(u16 at) { poke(fi.base + kMemPoll, {0xF3, 0x3A, (u8)at, (u8)(at >> 8), 0xE6, 0x00, 0x28, 0xF9}); }
    void poke(u16 a, std::initializer_list<u8> bytes) {
        for (u8 v : bytes) {
            z->set(z, a, v);
            ASSERT_EQ(z->get(z, a), v) << "no RAM at " << std::hex << a;
            a++;
        }
    }
    // Starts the processor at a program (at an instruction boundary, as after the reset).
    void start(u16 offset) {
        k->stepI(k);
        z->r.pc = (u16)(fi.base + offset);
        z->flags = 0;
    }
    bool stopped() const { return (kvoEmulationControllerStatus(c) & KVO_STATUS_DEBUG) != 0; }
    void clearStop() { kvoEmulationControllerClearStatus(c, KVO_STATUS_DEBUG); }
    void once(Loop l) {
        switch (l) {
        case Loop::Frame: k->frame(k); break;
        case Loop::Warp: k->warp(k); break;
        case Loop::Audio:
            kvoMixerReset(mixer);
            kvoMixerRequest(mixer, fi.frec / fi.fps);
            k->audio(k);
            break;
        }
    }
    // Up to n calls of the loop, until a debug stop; whether it stopped.
    bool run(Loop l, int n) {
        for (int i = 0; i < n && !stopped(); i++) once(l);
        return stopped();
    }
};

// The contract on one core, each test over the three loops.
class HookContract : public testing::TestWithParam<Kind> {};

void PrintTo(const Kind &k, std::ostream *os) { *os << k.prefix; }

INSTANTIATE_TEST_SUITE_P(Cores, HookContract, testing::ValuesIn(kinds()),
                         [](const testing::TestParamInfo<Kind> &i) { return std::string(i.param.prefix); });

// Configure installs both hooks, a second Configure again; the installed hooks and the exported ones act alike.
TEST_P(HookContract, ConfigureInstallsBothHooks) {
    const Kind &kd = GetParam();
    Rig r(kd);
    r.z->breakHandler = nullptr;
    r.k->jump = nullptr;
    kd.configure(r.rec, r.mixer);
    ASSERT_NE(r.z->breakHandler, nullptr);
    ASSERT_NE(r.k->jump, nullptr);
    const u16 at = r.fi.base + kFree;
    for (u8 (*hook)(z80 *, u16) : {r.z->breakHandler, kd.breakpoint}) {
        r.clearStop();
        hook(r.z, at);
        EXPECT_FALSE(r.stopped());
        r.cpuD[at] = 1;
        hook(r.z, at);
        EXPECT_TRUE(r.stopped());
        r.cpuD[at] = 0;
    }
    r.clearStop();
    r.k->jump(r.k, 0x1234);
    EXPECT_EQ(r.z->r.pc, 0x1234);
    kd.jump(r.rec, 0x4321);
    EXPECT_EQ(r.z->r.pc, 0x4321);
}

// The processor clocks a core runs its loops at: the ZX-Uno's turbo modes take other paths through its warp
// stretches.
struct Speed {
    const char *name;
    u8 scandoubler;  // ZX-Uno register 0x0B
};
std::vector<Speed> speedsOf(const Kind &kd) {
    if (kd.family == Family::ZxUno) return {{"3.5 MHz", 0x00}, {"14 MHz", 0x80}, {"28 MHz", 0xC0}};
    return {{"", 0}};
}
void setSpeed(Rig &r, const Speed &s) {
    if (r.kind.family == Family::ZxUno) ((zxUnoS *)r.rec)->scandoubler = s.scandoubler;
}

// A debug byte at the next instruction stops before it with `ipc` there, a one-shot byte as well, and the hook
// leaves the byte as it was.
void stopAtTheNextInstruction(const Kind &kd, Loop l, const Speed &speed) {
    Rig r(kd);
    setSpeed(r, speed);
    const u16 b = r.fi.base;
    for (u8 byte : {2, 1, 3}) {
        SCOPED_TRACE("debug byte " + std::to_string(byte));
        r.start(kNext);
        r.cpuD[b + 1] = byte;
        ASSERT_TRUE(r.run(l, 1)) << "no stop at the next instruction";
        EXPECT_EQ(r.z->ipc, b + 1);
        EXPECT_EQ(r.cpuD[b + 1], byte);
        r.cpuD[b + 1] = 0;
        r.clearStop();
    }
}

TEST_P(HookContract, StopsAtTheNextInstruction) {
    for (const Speed &speed : speedsOf(GetParam())) {
        for (Loop l : kLoops) {
            SCOPED_TRACE(std::string(loopName(l)) + " loop " + speed.name);
            stopAtTheNextInstruction(GetParam(), l, speed);
        }
    }
}

// The idle loops: a JR $, a halted processor, a port poll and a memory poll, on the Plus builds also a poll of
// the ASIC's DCSR in its register page.
struct Idle {
    const char *name;
    u16 entry, at;  // where the program starts, the breakpoint's offset
    bool dcsr;      // the memory poll reads DCSR (register page mapped)
};
std::vector<Idle> idleLoopsOf(const Kind &kd) {
    std::vector<Idle> v = {{"JR $", kNext, kIdle, false},
                           {"HALT", kHalt, kHalt + 2, false},
                           {"port poll", kPoll, kPollAnd, false},
                           {"memory poll", kMemPoll, kMemPollAnd, false}};
    if (kd.family == Family::Cpc && strstr(kd.prefix, "plus")) v.push_back({"DCSR poll", kMemPoll, kMemPollAnd, true});
    if (!strncmp(kd.prefix, "amstradGX4000", 13)) v.push_back({"DCSR poll", kMemPoll, kMemPollAnd, true});
    return v;
}

// Whether the Plus ASIC's register page is mapped.
bool registerPageMapped(const char *prefix, void *m) {
    const std::string p = prefix;
    const u32 ctrl = p == "amstradCPC464plus"    ? ((amstradCPC464plus *)m)->asicCtrl
                     : p == "amstradCPC6128plus" ? ((amstradCPC6128plus *)m)->asicCtrl
                     : p == "amstradGX4000"      ? ((amstradGX4000 *)m)->asicCtrl
                                                 : ((amstradGX4000mod128 *)m)->asicCtrl;
    return ctrl & 2;
}

// A debug byte set inside an idle loop the machine is running (for two calls of the loop, in which the warp finds
// the loop and skips it) stops there; a halted processor at a breakpoint stops again on each halted cycle.
void stopInsideAnIdleLoop(const Kind &kd, Loop l, const Speed &speed, const Idle &idle) {
    Rig r(kd);
    setSpeed(r, speed);
    const u16 b = r.fi.base;
    if (idle.dcsr) {
        for (u8 v : {0x00, 0xFF, 0x77, 0xB3, 0x51, 0xA8, 0xD4, 0x62, 0x39, 0x9C, 0x46, 0x2B, 0x15, 0x8A, 0xCD, 0xEE})
            r.z->outF(r.z, 0xBC00, v);  // the ASIC's unlock sequence
        r.z->outF(r.z, 0x7F00, 0xB8);  // RMR2: the register page at 0x4000
        ASSERT_TRUE(registerPageMapped(kd.prefix, r.rec)) << "no register page";
        r.memoryPoll(0x6C0F);
    }
    r.start(idle.entry);
    const u64 t0 = r.k->time;
    EXPECT_FALSE(r.run(l, 2));
    const u64 call = (r.k->time - t0) / 2;
    ASSERT_GT(call, 0u);
    // A stop asked by the controller (not a hook) while the loop runs: the call returns early, the loop's skip
    // included (a core may see such a stop up to some lines late, never a whole call late).
    kvoEmulationControllerSetStatus(r.c, KVO_STATUS_DEBUG);
    const u64 t1 = r.k->time;
    r.once(l);
    EXPECT_LT(r.k->time - t1, call / 4) << "ran on with the debug stop set";
    r.clearStop();
    r.cpuD[b + idle.at] = 1;
    ASSERT_TRUE(r.run(l, 2)) << "no stop in the loop";
    EXPECT_EQ(r.z->ipc, b + idle.at);
    if (idle.entry != kHalt) return;
    for (int n = 0; n < 3; n++) {
        EXPECT_TRUE(r.z->flags & 1) << "not halted";
        r.clearStop();
        const u64 t = r.k->time;
        ASSERT_TRUE(r.run(l, 1)) << "no stop on halted cycle " << n;
        EXPECT_EQ(r.z->ipc, b + idle.at);
        EXPECT_LT(r.k->time - t, call / 100) << "halted cycle " << n;
    }
}

TEST_P(HookContract, StopsInsideIdleLoops) {
    for (const Speed &speed : speedsOf(GetParam())) {
        for (Loop l : kLoops) {
            for (const Idle &i : idleLoopsOf(GetParam())) {
                SCOPED_TRACE(std::string(loopName(l)) + " loop " + speed.name + ", " + i.name);
                stopInsideAnIdleLoop(GetParam(), l, speed, i);
            }
        }
    }
}

// The 16K: a debug byte at 0x8000 or above never stops (nothing is there: the processor runs through the floating
// bus's bytes), one below does.
TEST(Hooks, The16kNeverStopsInItsUpperHalf) {
    Rig r(kindOf("spectrum16k"));
    for (u32 a = 0x8000; a < 0x10000; a++) r.cpuD[a] = 1;
    for (u16 a : {0x8000, 0xC000, 0xFFFF}) {
        r.z->breakHandler(r.z, a);
        spectrum16kBreakpoint(r.z, a);
    }
    EXPECT_FALSE(r.stopped());
    for (Loop l : kLoops) {
        SCOPED_TRACE(loopName(l));
        r.poke(0x6000, {0xF3, 0xC3, 0x00, 0x80});  // DI; JP 8000
        r.start(0);
        EXPECT_FALSE(r.run(l, 3));
    }
    r.cpuD[0x7FFF] = 1;
    spectrum16kBreakpoint(r.z, 0x7FFF);
    EXPECT_TRUE(r.stopped());
}

// A CPC ROM's debug byte stops only while that ROM is paged in at the address: the lower ROM at 0x0100 and the
// upper ROM at 0xC100 (on the Plus builds the cartridge pages in their places), with JR $ there in every ROM that
// can be paged in and in the RAM under them. Another upper ROM selected, or RAM paged in, runs on; the RAM's own
// debug byte then stops.
void cpcRomByte(const Kind &kd, Loop l, u16 a) {
    Rig r(kd);
    auto *m = (amstradCPC464 *)r.rec;
    const u32 p = a >> 14, o = a & 0x3FFF;
    ASSERT_NE(m->bank[p], m->ram[p]) << "no ROM paged in after a reset";
    auto jrHere = [&] {
        m->bank[p][o] = 0x18;
        m->bank[p][o + 1] = 0xFE;
    };
    auto runFrom = [&](bool stops) {
        r.clearStop();
        r.start(0);
        r.z->r.pc = a;
        EXPECT_EQ(r.run(l, 2), stops);
        EXPECT_EQ(r.z->ipc, a);
    };
    jrHere();
    m->bankD[p][o] = 1;
    const u8 *rom = m->bank[p];
    {
        SCOPED_TRACE("ROM paged in");
        runFrom(true);
    }
    if (p == 3) {
        r.z->outF(r.z, 0xDF00, 7);
        if (m->bank[3] != rom) {
            SCOPED_TRACE("another upper ROM");
            jrHere();
            runFrom(false);
        }
        r.z->outF(r.z, 0xDF00, 0);
        ASSERT_EQ(m->bank[3], rom);
    }
    r.z->outF(r.z, 0x7F00, p == 0 ? 0x84 : 0x88);  // the ROM off
    ASSERT_EQ(m->bank[p], m->ram[p]);
    ASSERT_EQ(m->bankD[p], m->ramD[p]);
    jrHere();
    {
        SCOPED_TRACE("RAM paged in");
        runFrom(false);
        m->ramD[p][o] = 1;
        runFrom(true);
    }
}

TEST(Hooks, CpcRomByteStopsOnlyWhilePagedIn) {
    for (const Kind &kd : kinds()) {
        if (kd.family != Family::Cpc) continue;
        for (Loop l : kLoops) {
            for (u16 a : {0x0100, 0xC100}) {
                SCOPED_TRACE(std::string(kd.prefix) + ", " + loopName(l) + (a < 0x4000 ? " loop, lower ROM" : " loop, upper ROM"));
                cpcRomByte(kd, l, a);
            }
        }
    }
}

// An MSX cartridge's debug byte stops only while its slot is selected for the page: JR $ at 0x4100 in the
// cartridge (slot 1) and in the firmware slot (slot 0), the cartridge's byte set.
TEST(Hooks, MsxCartridgeByteStopsOnlyWhileItsSlotIsSelected) {
    for (const Kind &kd : kinds()) {
        if (kd.family != Family::Msx) continue;
        for (Loop l : kLoops) {
            for (bool cartSlot : {false, true}) {
                SCOPED_TRACE(std::string(kd.prefix) + ", " + loopName(l) + " loop, page 1 on " +
                             (cartSlot ? "the cartridge" : "the firmware"));
                Rig r(kd);
                auto *m = (kvoMSXHx10 *)r.rec;
                kvoMSXCart *cart = kvoMSXCartCreate(0x10000);
                ASSERT_NE(cart, nullptr);
                kvoMSXCartAttach(m, cart, 1);
                cart->rom[0x4100 & cart->mask] = m->rom[0x4100] = 0x18;
                cart->rom[0x4101 & cart->mask] = m->rom[0x4101] = 0xFE;
                cart->romD[0x4100 & cart->mask] = 1;
                r.z->outL(r.z, 0xAB, 0x82);
                r.z->outL(r.z, 0xA8, cartSlot ? 0x04 : 0x00);
                r.start(0);
                r.z->r.pc = 0x4100;
                EXPECT_EQ(r.run(l, 3), cartSlot);
                EXPECT_EQ(r.z->ipc, 0x4100);
                m->slotMap[1] = nullptr;
                m->slotTag[1] = nullptr;
                kvoMSXCartFree(cart);
            }
        }
    }
}

// The jump hooks by group: each ends the instruction in progress, clears the halt and the EI delay, selects
// interrupt mode 1 and sets PC last; J-48 releases the interrupt lines the loop hands over and keeps the
// flip-flops; the paged Spectrums show RAM 0 at C000, ROM 1 (the +2A/+3's ROM 3, the Pentagon's TR-DOS ROM while
// `trrom` is set), the normal screen and paging unlocked; the CPC disables interrupts and both ROMs (and on the
// 128 KB builds the RAM configuration); J-none only moves the processor.
TEST_P(HookContract, JumpGroup) {
    const Kind &kd = GetParam();
    for (bool trdos : {false, true}) {
        if (trdos && strcmp(kd.prefix, "pentagon")) continue;
        SCOPED_TRACE(trdos ? "TR-DOS paged" : "");
        Rig r(kd);
        r.start(kNext);
        r.z->r.pc = (u16)(r.fi.base + kHalt);
        for (int i = 0; i < 1000 && !((r.z->flags & 1) && r.z->T > 1); i++) r.k->step(r.k);
        ASSERT_TRUE((r.z->flags & 1) && r.z->T > 1) << "not in the middle of a halted cycle";
        r.z->r.iMode = 2;
        r.z->r.iff = r.z->r.iff2 = 1;
        const bool spectrum = kd.family == Family::Spectrum || kd.family == Family::ZxUno;
        const bool plus2a = !strcmp(kd.prefix, "plus2a") || !strcmp(kd.prefix, "plus3");
        const bool paged = plus2a || !strcmp(kd.prefix, "spectrum128k") || !strcmp(kd.prefix, "pentagon");
        if (spectrum) ((zxSpectrumS *)r.rec)->interrupts = 3;
        if (paged) {
            auto *m = (zxSpectrum128kS *)r.rec;
            m->memory7f = 0xFF;  // bank 7, shadow screen, ROM 1, locked
            if (plus2a) ((plus2aS *)r.rec)->memory1f = 0x07;  // special paging
            if (trdos) ((zxpentagonS *)r.rec)->trrom = 1;
            if (plus2a)
                strcmp(kd.prefix, "plus3") ? plus2aMapper((plus2aS *)m) : plus3Mapper((plus3S *)m);
            else
                trdos || !strcmp(kd.prefix, "pentagon") ? pentagonMapper((zxpentagonS *)m) : spectrum128kMapper(m);
            ASSERT_EQ(m->bank[3], m->ram[plus2a ? 3 : 7]);
        }
        if (kd.family == Family::Cpc) {
            r.z->outF(r.z, 0x7F00, 0x80);  // both ROMs on
            if (strstr(kd.prefix, "128")) r.z->outF(r.z, 0x7F00, 0xC2);  // RAM banks 4-7 over the whole map
        }
        kd.jump(r.rec, 0x1234);
        EXPECT_EQ(r.z->r.pc, 0x1234);
        EXPECT_EQ(r.z->T, 0u) << "the halted cycle was not ended";
        EXPECT_EQ(r.z->flags, 0);
        EXPECT_EQ(r.z->r.iMode, 1);
        if (spectrum) {
            EXPECT_EQ(((zxSpectrumS *)r.rec)->interrupts, 0);
        }
        if (paged) {
            auto *m = (zxSpectrum128kS *)r.rec;
            EXPECT_EQ(m->memory7f, 0xD0);
            EXPECT_EQ(m->bank[3], m->ram[0]);
            EXPECT_EQ(m->bank[0], m->rom[plus2a ? 3 : trdos ? 2 : 1]);
            if (plus2a) {
                EXPECT_EQ(((plus2aS *)r.rec)->memory1f, 0x06);
            }
            if (trdos) {
                EXPECT_EQ(((zxpentagonS *)r.rec)->trrom, 1u);
            }
        }
        if (kd.family == Family::Cpc) {
            auto *m = (amstradCPC464 *)r.rec;
            EXPECT_EQ(r.z->r.iff, 0);
            EXPECT_EQ(r.z->r.iff2, 0);
            EXPECT_EQ(m->gateArray & 0x0C, 0x0C);
            for (u32 p = 0; p < 4; p++) {
                EXPECT_EQ(m->bank[p], m->ram[p]) << "page " << p;
                EXPECT_EQ(m->bankD[p], m->ramD[p]) << "page " << p;
            }
        } else {
            EXPECT_EQ(r.z->r.iff, 1);
            EXPECT_EQ(r.z->r.iff2, 1);
        }
    }
}

}  // namespace
