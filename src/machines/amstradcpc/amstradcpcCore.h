// amstradcpcCore.h -- the CPC machine design, built once per model (C++ only, never seen by the FFI).
//
// A model is a traits struct: its record type, its ROM pages and the four switches FDC, RAM128, ASIC and
// KEYBOARD. Memory, ports, keys and reset are templates over the traits; the 4 MHz tick is a template over the
// traits and the run mode (frame, warp, audio, single step), so each build's loop is compiled with its own
// constants and no mode tests inside. amstradcpcModels.cpp writes the extern "C" wrappers per prefix.
//
// One tick, by phase (time & 3), after the add-on device hook:
//   1: palette pipeline, pixels, monitor, tape, CRTC step, processor
//   2: VSYNC blank count, pixels, monitor, tape, processor, gate-array reaction, video fetch (even byte)
//   3: pixels, monitor, tape, processor
//   0: floppy controller (every 16 ticks), pixels, monitor, tape, processor, video fetch (odd byte), and in the
//      audio loop the relay and, every 32 ticks, the PSG and one mixer sample
// The ASIC builds add (asicCore.h): at phase 0 the colour-RAM commit and the sprite scan before the pixels, their
// own pixel step (rings, soft scroll, border extension, sprites), the rings filled at each video fetch, the DMA
// slots at phase 2, and the raster match and interrupt line in the gate array's reaction. The warp loop skips
// the rings and the sprite scan, which only feed pixels.
// A frame end found by the monitor returns from the frame and warp loops in the middle of the tick; the tick's
// remaining steps run at the start of the next call (`Storage::resume`), so no step of a tick runs twice.
#pragma once
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "chips/z80/z80.h"
#include "common/audio/audio.h"
#include "emulation/controller.h"
#include "emulation/mixer.h"
#include "lumo/memory.h"
#include "machines/amstradcpc/amstradcpc.h"
#include "machines/amstradcpc/crtcCore.h"
#include "machines/amstradcpc/devices/deviceBus.h"
#include "storage/tape.h"
#include "storage/upd765.h"

namespace cpc {

enum class Run { Frame, Warp, Audio, Step };

// ---- models ----------------------------------------------------------------------------------------------
struct Cpc464 {
    using Rec = amstradCPC464;
    static constexpr bool fdc = false, ram128 = false, asic = false, keyboard = true;
    static constexpr bool romSeven = true;  // ASIC builds: upper ROM 7 is cartridge page 3 (else page 1)
    static constexpr u32 romPages = 1;  // upper ROMs: BASIC
};
struct Cpc664 : Cpc464 {
    using Rec = amstradCPC664;
    static constexpr bool fdc = true;
    static constexpr u32 romPages = 2;  // BASIC, AMSDOS
};
struct Cpc6128 : Cpc664 {
    using Rec = amstradCPC6128;
    static constexpr bool ram128 = true;
};
struct Cpc464Plus : Cpc464 {
    using Rec = amstradCPC464plus;
    static constexpr bool asic = true;
    static constexpr u32 romPages = 32;  // the 512 KB cartridge
};
struct Cpc6128Plus : Cpc464Plus {
    using Rec = amstradCPC6128plus;
    static constexpr bool fdc = true, ram128 = true;
};
struct Gx4000 : Cpc464Plus {
    using Rec = amstradGX4000;
    static constexpr bool keyboard = false, romSeven = false;
};
struct Gx4000Mod128 : Gx4000 {
    using Rec = amstradGX4000mod128;
    static constexpr bool ram128 = true, romSeven = true;
};

template <class M>
constexpr u32 ramPages = M::ram128 ? 8 : 4;

// ---- tables ----------------------------------------------------------------------------------------------
// Hardware colour (0-31) to 0x00BBGGRR, measured.
constexpr u32 gateArrayPalette[32] = {
    0x006B7D6E, 0x006D7B6D, 0x006BF300, 0x006DF3F3, 0x006B0200, 0x006802F0, 0x00687800, 0x006B7DF3,
    0x006802F3, 0x006BF3F3, 0x000DF3F3, 0x00F9F3FF, 0x000605F3, 0x00F402F3, 0x000D7DF3, 0x00F980FA,
    0x00680200, 0x006BF302, 0x0001F002, 0x00F2F30F, 0x00010200, 0x00F4020C, 0x00017802, 0x00F47B0C,
    0x00680269, 0x006BF371, 0x0004F571, 0x00F4F371, 0x0001026C, 0x00F2026C, 0x00017B6E, 0x00F67B6E,
};

struct ByteTable {
    u8 v[256];
};

// Mode 0: (pixel 0 << 4) | pixel 1, each pen from four interleaved bits.
constexpr ByteTable makeMode0() {
    ByteTable t{};
    for (u32 b = 0; b < 256; b++) {
        auto bit = [b](u32 n) { return (b >> n) & 1; };
        const u32 p0 = bit(7) | bit(3) << 1 | bit(5) << 2 | bit(1) << 3;
        const u32 p1 = bit(6) | bit(2) << 1 | bit(4) << 2 | bit(0) << 3;
        t.v[b] = (u8)(p0 << 4 | p1);
    }
    return t;
}
// Mode 1: p0 << 6 | p1 << 4 | p2 << 2 | p3, pixel i = b(7-i) | b(3-i) << 1.
constexpr ByteTable makeMode1() {
    ByteTable t{};
    for (u32 b = 0; b < 256; b++) {
        u32 v = 0;
        for (u32 i = 0; i < 4; i++) v |= (((b >> (7 - i)) & 1) | ((b >> (3 - i)) & 1) << 1) << (6 - 2 * i);
        t.v[b] = (u8)v;
    }
    return t;
}
constexpr ByteTable kvoCPCMode0T = makeMode0();
constexpr ByteTable kvoCPCMode1T = makeMode1();
static_assert(kvoCPCMode0T.v[0x80] == 0x10 && kvoCPCMode0T.v[0x01] == 0x08 && kvoCPCMode1T.v[0x88] == 0xC0);

// The four pens of a tick by mode, byte and half (0: phases 1 and 3, 1: phases 2 and 0), one per byte of a u32.
struct PenTable {
    u32 v[4][256][2];
};
// Over video bytes, or (`decoded`) over the values the ASIC's rings hold: mode 0 and 3 p0 << 4 | p1 (mode 3
// masks each to two bits), mode 1 p0 << 6 | p1 << 4 | p2 << 2 | p3, mode 2 the byte.
constexpr PenTable makePens(bool decoded) {
    PenTable t{};
    auto four = [](u32 a, u32 b, u32 c, u32 d) { return a | b << 8 | c << 16 | d << 24; };
    for (u32 b = 0; b < 256; b++) {
        const u32 m0 = decoded ? b : kvoCPCMode0T.v[b], m1 = decoded ? b : kvoCPCMode1T.v[b];
        for (u32 h = 0; h < 2; h++) {
            const u32 n = h ? m0 & 15 : m0 >> 4;
            t.v[0][b][h] = four(n, n, n, n);
            const u32 a = (m1 >> (h ? 2 : 6)) & 3, c = (m1 >> (h ? 0 : 4)) & 3;
            t.v[1][b][h] = four(a, a, c, c);
            const u32 s = h ? 3 : 7;
            t.v[2][b][h] = four((b >> s) & 1, (b >> (s - 1)) & 1, (b >> (s - 2)) & 1, (b >> (s - 3)) & 1);
            t.v[3][b][h] = four(n & 3, n & 3, n & 3, n & 3);
        }
    }
    return t;
}
constexpr PenTable kPens = makePens(false);

// Wait states of a memory or I/O cycle by time & 3.
constexpr u32 cont[4] = {3, 2, 1, 0};

// RAM pages of banks 0-3 by pal & 7.
constexpr u8 kRamConfig[8][4] = {
    {0, 1, 2, 3}, {0, 1, 2, 7}, {4, 5, 6, 7}, {0, 3, 2, 7}, {0, 4, 2, 3}, {0, 5, 2, 3}, {0, 6, 2, 3}, {0, 7, 2, 3},
};

// The host key table (kvoKeyMap): per HID usage up to eight (row, mask) pairs, ended by a negative row.
struct KeyTable {
    i8 v[256][16];
};
constexpr KeyTable makeKeys() {
    // Matrix row by row, bit 7 to bit 0: the HID usages of each key (0 = none).
    constexpr u8 kMatrix[10][8][2] = {
        {{99, 0}, {88, 0}, {60, 91}, {63, 94}, {66, 97}, {81, 0}, {79, 0}, {82, 0}},
        {{67, 98}, {59, 90}, {58, 89}, {62, 93}, {65, 96}, {64, 95}, {230, 0}, {80, 0}},
        {{224, 0}, {53, 100}, {225, 229}, {61, 92}, {48, 0}, {40, 0}, {49, 0}, {76, 0}},
        {{55, 0}, {56, 84}, {51, 0}, {52, 0}, {19, 0}, {47, 0}, {45, 86}, {46, 0}},
        {{54, 0}, {16, 0}, {14, 0}, {15, 0}, {12, 0}, {18, 0}, {38, 0}, {39, 0}},
        {{44, 0}, {17, 0}, {13, 0}, {11, 0}, {28, 0}, {24, 0}, {36, 0}, {37, 0}},
        {{25, 0}, {5, 0}, {9, 0}, {10, 0}, {23, 0}, {21, 0}, {34, 0}, {35, 0}},
        {{27, 0}, {6, 0}, {7, 0}, {22, 0}, {26, 0}, {8, 0}, {32, 0}, {33, 0}},
        {{29, 0}, {57, 0}, {4, 0}, {43, 0}, {20, 0}, {41, 0}, {31, 0}, {30, 0}},
        {{42, 0}, {}, {}, {}, {}, {}, {}, {}},
    };
    KeyTable k{};
    for (auto &e : k.v)
        for (i8 &b : e) b = -1;
    auto add = [&k](u32 hid, u32 row, u32 mask) {
        u32 i = 0;
        while (k.v[hid][i] >= 0) i += 2;
        k.v[hid][i] = (i8)row;
        k.v[hid][i + 1] = (i8)(u8)mask;
    };
    for (u32 row = 0; row < 10; row++)
        for (u32 b = 0; b < 8; b++)
            for (u8 hid : kMatrix[row][b])
                if (hid) add(hid, row, 0x80u >> b);
    add(85, 2, 0x20);  // keypad *: shift and the ':*' key
    add(85, 3, 0x20);
    add(87, 2, 0x20);  // keypad +: shift and the ';+' key
    add(87, 3, 0x10);
    return k;
}
constexpr KeyTable cpcKeys = makeKeys();
static_assert(cpcKeys.v[40][0] == 2 && cpcKeys.v[40][1] == 0x04 && cpcKeys.v[40][2] == -1);

}  // namespace cpc

#include "machines/amstradcpc/asicCore.h"

namespace cpc {

// ---- storage ---------------------------------------------------------------------------------------------
// One allocation per machine: the record first (so the record pointer frees it all), then the state kept
// beside it and the memories.
// The warp loop's beam, kept in locals for the length of a call (nothing the tick calls reads it) and stored
// back into the record whenever the call returns. `prev` carries the HSYNC (bit 0) and VSYNC (bit 1) of the
// tick before within the call.
struct WarpBeam {
    u32 prev;
    float dclock;
    u32 dline;
    bool batched;  // this microsecond's four beam steps were taken at its phase-1 tick
};

// The event-driven warp (see runEvents): where the rest of the machine stands behind the processor, and the
// processor callbacks it wraps for the length of a call.
struct Lag {
    u64 t;          // the tick whose parts are pending
    u32 stage;      // 0: its front (through the beam), 1: its CRTC step, 2: its part after the processor
    u64 horizon;    // steps before this tick need no catching up
    Run mode;       // the loop running events: warp, frame (pixels, frame ends) or audio (samples, no frame end)
    u64 endAt;      // the audio loop: the tick after its last sample's (the call ends there)
    u64 statusAt;   // the ASIC builds: DCSR reads before this tick need no catching up
    u8 m1;          // the ASIC builds with m1Kept: the processor's flags at its last memory access
    bool m1Kept;    // the machine's own read and write keep the last access's M1 bit in m1, not in asicCtrl
    bool dirty;     // the processor wrote, used a port or took an interrupt (a loop trial's test)
    bool waited;    // a DCSR read or an instruction's interrupt test caught the machine's side up (a loop
                    // trial's test)
    bool ported;    // the processor used a port or took an interrupt since runEvents last caught up
    bool fdcQuiet;  // while the warp catches up: the floppy controller is quiet (its steps change nothing, and
                    // only a port access wakes it)
    bool switched;  // the processor switched the ROMs without a catching up (see romSwitch)
    bool quiet;     // a loop trial's run used a port without a catching up (see portFree): its ports compared
    WarpBeam beam;
    u64 fetchT;     // the tick of the last video fetch
    u32 writes;     // processor writes to the first 64 KB of RAM since the last catching up
    u64 written;    // bit (address >> 10) & 63 of each of them
    struct {
        u64 t;
        u32 a;
        u8 old, v;  // the byte before the write and the byte written
    } log[256];
    // A warp loop trial's run notes its writes here instead of counting them as dirty (see loopTrial); a loop
    // skipped over [loopFrom, loopTo) in runs of loopLen ticks made them again in every run (see catchUp).
    bool recording;
    u32 noted;
    struct {
        u8 *p;      // the byte written
        u32 a;      // its offset in the first 64 KB of RAM, or ~0u
        u64 t;      // the tick of the write in the trial's run (which began at loopFrom - loopLen)
        u8 old;     // the byte before it
    } note[64];
    u64 loopFrom, loopTo, loopLen;
    z80get get;
    z80set set;
    z80in in;
    z80out out;
    z80Aknowlegde ack;
    z80busInt busInt;
};

// What the port writes that need no catching up set (see portFree): the 8255 and the PSG behind it, the gate
// array's ROM and mode register, the upper ROM number, RMR2, the RAM configuration and the memory map they make.
struct PortState {
    u8 ppi[offsetof(amstradCPC464, vsync) - offsetof(amstradCPC464, ppiA)];  // 8255 and PSG, pen, ROM and mode
    u8 romSelect, mic, motor, pal;
    u32 rmr2;
    u8 *bank[4], *bankW[4];
};

// A loop trial of the warp loop (see loopTrial).
struct LoopTrial {
    static constexpr u32 kMost = 256;
    static constexpr u32 kAnchors = 3;
    static constexpr u32 kVisits = 5;
    // The run's visits to its first address (see loopTrial): the processor there, what the ports the run may use
    // without a catching up held, the tick, the instructions and notes before it, R and the M1 bit.
    struct Visit {
        z80 z;
        PortState ports;
        u64 t;
        u32 n, noted;
        u8 r, m1;
    } visit[kVisits];
    u32 rest;           // catchings up to let pass before the next trial
    u32 fails;          // trials in a row that found no loop
    u32 lateRest;       // the same of the trials kTrialAfter ticks after a catching up
    u32 lateFails;
    bool found;         // the last trial found its loop
    u16 starts[kMost];  // where the run's instructions after the first start
    // The loop of the last trial that found one, while the processor keeps to it (see loopAgain): the run's
    // length in ticks, R's move in a run, the interrupt line and (ASIC builds) DCSR the run saw.
    bool again;
    u8 rRun, line, status;
    u64 len;
    // The processor's registers (but R) where that loop's proven run began, while the trials after it find it
    // there (`homed`): a late trial starts when the processor stands there again (see runEvents).
    bool homed;
    regs home;
};

// The event-driven warp's processor in whole instructions (cpcFast.h): the machine's own memory, waits and
// boundary hook inlined, its port, acknowledge and slower memory cases through the wrappers runEvents installs.
// One build of the processor serves every build; what differs between builds comes here.
struct FastRun {
    amstradCPC464 *m;   // the record's common fields
    Lag *g;
    const u8 *line;     // the interrupt line (gaInterrupt, or the ASIC's asicInt)
    const u32 *asicCtrl;    // the ASIC's register page flag (a zero word on a CPC)
    const u8 *asicStatus;   // the ASIC's DMA channels enabled (a zero byte on a CPC)
    z80break own;       // the build's own boundary hook (inlined when it is the one installed)
    void (*sync)(amstradCPC464 *m, u64 t);  // the machine's side to the processor at t, the horizon anew
    u64 next;           // the processor's next step (at an instruction boundary); moved on by the run
    u64 until;          // no instruction starts at or after this tick (a loop trial is due there)
    u32 seek;           // the run stops after an instruction that ends at this address (none above 0xFFFF)
    u64 stopAt;         // at a debug stop: the tick of the instruction's last step
    u64 count;          // instructions run whole (kept for the tests)
    u64 skipped;        // runs of loops the loop trials skipped that wrote (kept for the tests)
    u64 again;          // runs of loops skipped again without a trial (loopAgain; kept for the tests)
    const bool *board;  // add-on boards' memory hooks in front: their chain's `plain` flag (else null)
    bool (*freeOut)(const amstradCPC464 *m, u16 port, u8 v);  // a write lagOut makes without a catching up
};

// Whole instructions from r.next while the horizon is at least the longest instruction away and the next one
// is no port output (see cpcFast.h); true at a debug stop.
bool fastRun(FastRun &r);

// The most ticks one instruction or interrupt entry takes (23 T-states and three waits in each of six cycles);
// prefix chains and IM 0 with a prefix on the bus take the step lists.
constexpr u64 kLongest = 48;

// Ticks from a catching up to the loop trial after it (see runEvents).
constexpr u64 kTrialAfter = 256;

// The warp's catching up with the tick parts inlined (lagRun, advanceIn); not in the sanitizer builds, whose
// instrumented copies would take minutes to compile.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CPC_FLATTEN
#else
#define CPC_FLATTEN __attribute__((flatten))
#endif

template <class M>
struct Storage {
    typename M::Rec rec;
    u8 resume;  // 1: the tick at `time` stopped after its monitor at a frame end
    u64 beamT;    // the time at which the last warp call handed its beam to the monitor (see doWarp)
    float beamW;  // the warp beam's dclock then, and the monitor's it became
    float beamF;
    // The monitor while the warp's beam stands in for it (see monitorCatch): the tick whose front it reaches
    // next, its beam position and line (the record's dclock and dline hold the warp's beam meanwhile).
    struct {
        u64 t;
        float clock;
        u32 line;
        u64 steps;  // half-tick steps not yet added to clock (below the line end window)
    } mon;
    Lag lag;
    LoopTrial trial;
    FastRun fast;
    u8 stepLists;  // 1: the warp runs the processor on its step lists only (the tests compare the two)
    u8 cpuD[65536];
    u8 video[65536], videoD[65536];          // RAM pages 0-3
    u8 ramHi[M::ram128 ? 4 : 1][16384];      // RAM pages 4-7
    u8 ramHiD[M::ram128 ? 4 : 1][16384];
    u8 rom[M::romPages][16384];
    u8 romD[M::romPages][16384];
    u8 firmware[M::asic ? 1 : 16384];        // the ASIC builds boot from cartridge page 0
    u8 firmwareD[M::asic ? 1 : 16384];
};

template <class M>
inline Storage<M> *storage(typename M::Rec *m) {
    return reinterpret_cast<Storage<M> *>(m);
}

template <class M>
inline typename M::Rec *rec(z80 *z) {
    return static_cast<typename M::Rec *>(z->tag);
}

// ---- bytes shared with the main thread (keyboard rows) ---------------------------------------------------
inline u8 ld(const u8 &b) { return __atomic_load_n(&b, __ATOMIC_RELAXED); }
inline void st(u8 &b, u8 v) { __atomic_store_n(&b, v, __ATOMIC_RELAXED); }

// ---- memory ----------------------------------------------------------------------------------------------
template <class M>
void mapper(typename M::Rec *m) {
    const u8 *cfg = kRamConfig[0];
    if constexpr (M::ram128) cfg = kRamConfig[m->pal & 7];
    for (u32 i = 0; i < 4; i++) {
        m->bankW[i] = m->bank[i] = m->ram[cfg[i]];
        m->bankD[i] = m->ramD[cfg[i]];
    }
    if constexpr (M::asic) {
        asic::mapCartridge<M>(m);
        return;
    }
    if (!(m->gateArray & 4)) {
        m->bank[0] = m->firmware;
        m->bankD[0] = m->firmwareD;
    }
    if (!(m->gateArray & 8)) {
        u32 page = 0;
        if constexpr (M::romPages > 1) page = m->romSelect == 7 ? 1 : 0;
        m->bank[3] = m->rom[page];
        m->bankD[3] = m->romD[page];
    }
}

// The ASIC builds: every processor access records whether it belongs to an opcode fetch, and the register
// page takes 0x4000-0x7FFF while it is mapped.
template <class M>
u8 memRead(z80 *z, u16 a) {
    auto *m = rec<M>(z);
    if constexpr (M::asic) {
        m->asicCtrl = (m->asicCtrl & ~asic::kM1) | (u32)(z->flags & 2) << 6;
        if (asic::onPage<M>(m, a)) return asic::regRead<M>(m, a);
    }
    return m->bank[a >> 14][a & 0x3FFF];
}

template <class M>
void memWrite(z80 *z, u16 a, u8 v) {
    auto *m = rec<M>(z);
    if constexpr (M::asic) {
        m->asicCtrl = (m->asicCtrl & ~asic::kM1) | (u32)(z->flags & 2) << 6;
        if (asic::onPage<M>(m, a)) {
            asic::regWrite<M>(m, a, v);
            return;
        }
    }
    m->bankW[a >> 14][a & 0x3FFF] = v;
}

// The debug bytes of the page read at an address (the ASIC's register page while it is mapped).
template <class M>
u8 memReadDebug(z80 *z, u16 a) {
    auto *m = rec<M>(z);
    if constexpr (M::asic)
        if (asic::onPage<M>(m, a)) return asic::regRead<M>(m, a);
    return m->bankD[a >> 14][a & 0x3FFF];
}

template <class M>
void memWriteDebug(z80 *z, u16 a, u8 v) {
    auto *m = rec<M>(z);
    if constexpr (M::asic)
        if (asic::onPage<M>(m, a)) {
            asic::regWrite<M>(m, a, v);
            return;
        }
    m->bankD[a >> 14][a & 0x3FFF] = v;
}

template <class M>
u32 memCon(z80 *z, u16) {
    return cont[rec<M>(z)->machine.time & 3];
}

// ---- PSG and 8255 ----------------------------------------------------------------------------------------
template <class M>
void psgWrite(typename M::Rec *m, u8 v) {
    if (m->aySelect < 16) ay891xOut(&m->ay, m->aySelect, v);
}

template <class M>
u8 psgRead(typename M::Rec *m) {
    return ay891xIn(&m->ay, m->aySelect);
}

template <class M>
u8 keyboardRow(void *tag) {
    auto *m = static_cast<typename M::Rec *>(tag);
    return ld(m->keyboard[m->keyboardLine & 15]);
}

// The PSG step of a port A write: latch the register number or write the register.
template <class M>
void ppiA(typename M::Rec *m, u8 v) {
    if (m->ayMode == 3)
        m->aySelect = v & 0x0F;
    else if (m->ayMode == 2)
        psgWrite<M>(m, v);
}

template <class M>
void ppiCLow(typename M::Rec *m, u8 v) {
    m->ppiC = (u8)((m->ppiC & 0xF0) | (v & 0x0F));
    m->keyboardLine = v & 0x0F;
}

template <class M>
void ppiCHigh(typename M::Rec *m, u8 v) {
    m->ayMode = v >> 6;
    if ((v ^ m->ppiC) & 0xC0) {
        switch (v >> 6) {
        case 3: m->aySelect = m->ppiA; break;
        case 2: psgWrite<M>(m, m->ppiA); break;
        case 1:
            if (m->ppiControl & 0x10) m->ppiA = psgRead<M>(m);
            break;
        default: break;
        }
    }
    m->mic = (v >> 5) & 1;
    m->controlLines = (m->controlLines & ~8u) | (v & 0x10 ? 8u : 0u);
    m->ppiC = (u8)((m->ppiC & 0x0F) | (v & 0xF0));
}

template <class M>
void ppiWrite(typename M::Rec *m, u32 reg, u8 v) {
    switch (reg) {
    case 0:
        if ((m->ppiControl & 0x70) != 0) return;
        m->ppiA = v;
        ppiA<M>(m, v);
        break;
    case 1: m->ppiB = v; break;
    case 2:
        if (!(m->ppiControl & 0x05)) ppiCLow<M>(m, v);
        if (!(m->ppiControl & 0x68)) ppiCHigh<M>(m, v);
        if constexpr (M::asic) m->ppiC = v;
        break;
    default:
        if constexpr (M::asic)
            if (v & 0x80) {
                asic::ppiMode<M>(m, v);
                break;
            }
        if (v & 0x80) {
            m->ppiControl = v;
            m->ppiA = m->ppiB = m->ppiC = 0;
            if (v & 0x10) {
                m->ppiA = m->ayMode == 1 ? psgRead<M>(m) : 0xFF;
            } else if (m->ayMode == 3) {
                m->aySelect = 0;
            } else if (m->ayMode == 2) {
                psgWrite<M>(m, 0);
            }
            if (v & 0x01)
                m->ppiC |= 0x07;
            else
                m->keyboardLine = 0;
            if ((v & 0x68) == 0x08)
                m->ppiC |= 0xF0;
            else
                ppiCHigh<M>(m, m->ppiC);
        } else {
            const u32 bit = (v >> 1) & 7;
            const u8 c = (v & 1) ? (u8)(m->ppiC | (1u << bit)) : (u8)(m->ppiC & ~(1u << bit));
            if (bit >= 4) {
                if (!(m->ppiControl & 0x08)) ppiCHigh<M>(m, c);
            } else if (!(m->ppiControl & 0x01)) {
                ppiCLow<M>(m, c);
            }
        }
        break;
    }
}

// ---- ports -----------------------------------------------------------------------------------------------
// The paging after the machine's own registers changed: the whole chain of mappers, so that add-on boards that
// show their storage through the read banks keep it there.
template <class M>
inline void remap(typename M::Rec *m) {
    if (m->machine.mapper)
        m->machine.mapper(&m->machine);
    else
        mapper<M>(m);
}

template <class M>
void ioWrite(z80 *z, u16 a, u8 v) {
    auto *m = rec<M>(z);
    if (!(a & 0x0800)) ppiWrite<M>(m, (a >> 8) & 3, v);
    if ((a & 0xC000) == 0x4000) {
        switch (v >> 6) {
        case 0: m->penS = v & 0x1F; break;
        case 1: {
            if constexpr (M::asic) {
                asic::gateArrayColour<M>(m, v);
                break;
            }
            const u32 colour = gateArrayPalette[v & 0x1F];
            if (m->penS & 0x10) {
                m->border = colour;
            } else {
                m->pInd[0] = (i8)(m->penS & 0x0F);
                m->pCol = colour;
            }
            break;
        }
        case 2:
            if constexpr (M::asic) {
                if ((v & 0x20) && (m->asicCtrl & asic::kUnlocked)) {
                    m->asicRMR2 = v;
                    remap<M>(m);
                    break;
                }
                if (v & 0x10) m->asicCtrl &= ~asic::kRaster;
            }
            m->gateArray = v;
            remap<M>(m);
            if (v & 0x10) m->gaIntLine = m->gaInterrupt = 0;
            break;
        default: break;
        }
    }
    if constexpr (M::ram128) {
        if (!(a & 0x8000) && v >= 0xC0) {
            m->pal = v;
            remap<M>(m);
        }
    }
    if (!(a & 0x4000)) {
        switch ((a >> 8) & 3) {
        case 0:
            m->crtcS = v & 0x1F;
            if constexpr (M::asic) asic::lockStep<M>(m, v);
            break;
        case 1: m->crtc.write(&m->crtc, m->crtcS & 0x1F, v); break;
        default: break;
        }
    }
    if (!(a & 0x2000)) {
        m->romSelect = v;
        remap<M>(m);
    }
    if constexpr (M::fdc) {
        if (!(a & 0x0580)) kvoUpd765Motor(m->upd765, v);
        if ((a & 0x581) == 0x101) kvoUpd765WriteData(m->upd765, v);
    }
}

template <class M>
u8 ioRead(z80 *z, u16 a) {
    auto *m = rec<M>(z);
    if constexpr (M::asic) {
        if (!(a & 0x0800)) {
            const u32 reg = (a >> 8) & 3, hi = m->ppiControl >> 4;
            if (reg == 1) return (u8)((m->elevel ? 0x80 : 0) | 0x1E | ((m->crtc.output >> 2) & 1));
            if (reg == 3 && (hi == 0 || hi >= 8)) return 0xFF;
            if (reg == 3) a |= 0x0800;  // answered as a read with A11 set
        }
        if (a & 0x0800) {
            if constexpr (M::fdc) {
                if ((a & 0x581) == 0x101) return kvoUpd765ReadData(m->upd765);
                if ((a & 0x581) == 0x100) return kvoUpd765ReadStatus(m->upd765);
            }
            if (!(a & 0x4000)) {
                switch ((a >> 8) & 3) {
                case 3: return m->crtc.read(&m->crtc, m->crtcS & 0x1F);
                case 2: return m->crtc.readStatus(&m->crtc, m->crtcS & 0x1F);
                default: return 0xFF;
                }
            }
            return (a & 0x8000) ? 0xFF : asic::gateArrayRead<M>(z, a);
        }
    }
    if (a & 0x0800) {
        if constexpr (M::fdc) {
            if ((a & 0x581) == 0x101) return kvoUpd765ReadData(m->upd765);
            if ((a & 0x581) == 0x100) return kvoUpd765ReadStatus(m->upd765);
        }
        if (a & 0x4000) return 0xFF;
        switch ((a >> 8) & 3) {
        case 3: return m->crtc.read(&m->crtc, m->crtcS & 0x1F);
        case 2: return m->crtc.readStatus(&m->crtc, m->crtcS & 0x1F);
        default: return 0xFF;
        }
    }
    switch ((a >> 8) & 3) {
    case 0:
        if ((m->ppiControl & 0x70) == 0x10) m->ppiA = psgRead<M>(m);
        return m->ppiA;
    case 1:
        if ((m->ppiControl & 0x06) == 0x02)
            return (u8)((m->elevel ? 0x80 : 0) | 0x1E | ((m->crtc.output >> 2) & 1));
        return m->ppiB;
    case 2: return m->ppiC;
    default: return 0xFF;
    }
}

template <class M>
void ack(z80 *z) {
    if constexpr (M::asic) {
        asic::ack<M>(z);
        return;
    }
    auto *m = rec<M>(z);
    m->gaInterrupt = 0;
    m->gaIntLine &= ~0x20;
}

// The byte on the data bus in an interrupt acknowledge: the ASIC's vector, else 0xFF.
template <class M>
u8 busInt(z80 *z) {
    if constexpr (M::asic) {
        const auto *m = rec<M>(z);
        return (u8)((m->asicIVR & 0xF8) | m->asicBusInt);
    }
    return 0xFF;
}

template <class M>
u8 breakpoint(z80 *z, u16 pc) {
    auto *m = rec<M>(z);
    if ((m->cpuD[pc] | m->bankD[pc >> 14][pc & 0x3FFF]) & 0x0F) kvoControllerSetDebugStop(m->machine.controller);
    return 0;
}

// ---- keys ------------------------------------------------------------------------------------------------
// Joystick emulation: the cursor keys, Z/space and X on row 9 (mode 1) or row 6 (mode 2). True when the key
// went to the joystick.
template <class M>
bool joystick(typename M::Rec *m, u32 hid, bool down) {
    const u32 mode = __atomic_load_n(&m->machine.joyEmu, __ATOMIC_RELAXED);
    if (mode != 1 && mode != 2) return false;
    u8 bit;
    switch (hid) {
    case 82: bit = 0x01; break;
    case 81: bit = 0x02; break;
    case 80: bit = 0x04; break;
    case 79: bit = 0x08; break;
    case 29: case 44: bit = 0x10; break;
    case 27: bit = 0x20; break;
    default: return false;
    }
    u8 &row = m->keyboard[mode == 1 ? 9 : 6];
    if (down)
        __atomic_fetch_and(&row, (u8)~bit, __ATOMIC_RELAXED);
    else
        __atomic_fetch_or(&row, bit, __ATOMIC_RELAXED);
    return true;
}

template <class M>
void keyDown(typename M::Rec *m, u32 hid) {
    if (hid > 255 || joystick<M>(m, hid, true)) return;
    if constexpr (M::keyboard) {
        const i8 *e = (*m->keymap)[hid];
        for (u32 i = 0; i < 16 && e[i] >= 0; i += 2)
            __atomic_fetch_and(&m->keyboard[e[i] & 15], (u8)~(u8)e[i + 1], __ATOMIC_RELAXED);
    }
}

template <class M>
void keyUp(typename M::Rec *m, u32 hid) {
    if constexpr (M::keyboard) {
        if (hid == 0xFFFFFFFFu) {
            for (u8 &row : m->keyboard) st(row, 0xFF);
            return;
        }
    }
    if (hid > 255 || joystick<M>(m, hid, false)) return;
    if constexpr (M::keyboard) {
        const i8 *e = (*m->keymap)[hid];
        for (u32 i = 0; i < 16 && e[i] >= 0; i += 2)
            __atomic_fetch_or(&m->keyboard[e[i] & 15], (u8)e[i + 1], __ATOMIC_RELAXED);
    }
}

// ---- the tick --------------------------------------------------------------------------------------------
template <class M>
inline u8 intLine(const typename M::Rec *m) {
    if constexpr (M::asic)
        return m->asicInt;
    else
        return m->gaInterrupt;
}

// The monitor: a beam that locks onto the gate array's HSYNC with a software PLL and ends frames at VSYNC.
// Its beam position (`clock`, half-ticks) and line are passed apart: the warp keeps the record's for its own
// beam and the monitor's beside it (monitorCatch).

// The monitor's line end at beam position dc, if one falls there (the free run, or the end of an HSYNC in the
// flyback window); true when it did.
template <class M>
inline bool monitorLineEnd(typename M::Rec *m, float dc, bool hs, float &clock, u32 &line) {
    if (dc < 500.0f) return false;
    if (dc >= 560.0f) {
        // Free run: no HSYNC came in the flyback window.
        clock = 12.0f;
        m->dpll = 8.0f;
        line++;
        m->dlhs = 16;
        m->epsilon = 512.0f;
        return true;
    }
    if (hs || !m->dhs) return false;
    // The HSYNC has ended: correct the phase and learn the line length.
    float err = (dc - (float)m->dlhs - (float)(0.25 * (double)m->dpll)) - m->epsilon;
    if (err > -0.1 && err < 0.1) err = 0.0f;
    if (err < -32.0f) err = -32.0f;
    if (err > 32.0f) err = 32.0f;
    m->dlhs = m->dhs;
    m->dpll = (float)(0.95 * (double)err);
    m->epsilon = m->epsilon + (float)(0.005 * (double)err);
    clock = (float)m->dhs + m->dpll;
    line++;
    m->dhs = 0;
    return true;
}

// The monitor's HSYNC count at a tick's front.
template <class M>
inline void monitorSync(typename M::Rec *m, bool hs, u64 ticks) {
    if (hs && !m->dllhs) m->dhs = 0;
    m->dllhs = hs;
    if (hs) m->dhs += (u32)ticks;
}

inline bool monitorFrameEnd(u32 line, bool vs) { return line >= 263 && (vs || line > 361); }

// Takes the tick's four pixels; true at a frame end (the swap entry has run).
template <class M>
inline bool monitor(typename M::Rec *m, const u32 *px) {
    const bool hs = m->controlLines & 2;
    const bool vs = m->vsync == 24;
    monitorSync<M>(m, hs, 1);
    for (u32 pair = 0; pair < 2; pair++) {
        const float dc = m->dclock;
        const bool visible = dc >= 72.0f && dc < 488.0f;
        monitorLineEnd<M>(m, dc, hs, m->dclock, m->dline);
        if (monitorFrameEnd(m->dline, vs)) {
            m->dline = 0;
            m->frame++;
            if (m->machine.swap) m->machine.swap(&m->machine);
            return true;
        }
        if (visible && m->dline >= 22 && m->dline < 310) {
            if (u32 *v = m->machine.video) {
                v[0] = px[2 * pair] | 0xFF000000u;
                v[1] = px[2 * pair + 1] | 0xFF000000u;
                m->machine.video = v + 2;
            }
        }
        m->dclock += 1.0f;
    }
    return false;
}

// The warp loop's monitor: lines and frames only, two half-ticks per tick. Away from a line end and before
// line 263 (no frame end possible) the phase-1 tick takes the whole microsecond's steps at once when the beam
// position is a whole number (four additions of 2 and one of 8 then agree exactly); the HSYNC and VSYNC flags
// only matter at a line or frame end, and `prev` is only read together with flags equal to it at phase 1.
template <class M, u32 P>
inline bool warpMonitor(typename M::Rec *m, WarpBeam &b) {
    if constexpr (P == 1) {
        b.batched = b.dline < 263 && b.dclock < 494.0f && b.dclock >= 0.0f && (float)(i32)b.dclock == b.dclock;
        if (b.batched) {
            b.dclock += 8.0f;
            return false;
        }
    } else if (b.batched) {
        if constexpr (P == 0) b.prev = ((m->controlLines >> 1) & 1) | (m->vsync == 24 ? 2u : 0u);
        return false;
    }
    u32 now = ((m->controlLines >> 1) & 1) | (m->vsync == 24 ? 2u : 0u);
    const u32 seen = (P & 1) ? now | b.prev : now;
    b.prev = now;
    if (b.dclock >= 500.0f && (b.dclock >= 536.0f || (seen & 1))) {
        b.dclock = 0.0f;
        b.dline++;
    } else {
        b.dclock += 2.0f;
    }
    if (b.dline >= 263 && ((seen & 2) || b.dline >= 362)) {
        b.dline = 0;
        m->frame++;
        if (u32 *start = kvoEmulationControllerFrameStart((kvoEmulationController *)m->machine.controller))
            m->machine.video = start;
        return true;
    }
    return false;
}

// The beam position after n steps of one half-tick, each added as the monitor adds it (rounded at every step:
// exact within a binade, rounded where a step enters the next).
inline float beamAfter(float x, u64 n) {
    // When the end position is a float, every step on the way is exact (x and the end are both multiples of
    // the larger of their units, and no position between needs a finer one): a locked monitor's (its line
    // starts at a whole position) always is.
    const double end = (double)x + (double)n;
    if (end < 16777216.0 && x > -16777216.0f && (double)(float)end == end) return (float)end;
    while (n) {
        if (!(x >= 1.0f)) {
            x += 1.0f;
            n--;
            continue;
        }
        if (x >= 16777216.0f) return x;  // (a step no longer moves it)
        // x in [2^(e-1), 2^e): the binade's top from its exponent bits; top - x and x + k (k below top - x)
        // are exact in single precision
        const float top = std::bit_cast<float>((std::bit_cast<u32>(x) & 0x7f800000u) + 0x00800000u);
        const float room = top - x;
        u32 k = (u32)room;  // the steps that stay below the top
        if ((float)k == room) k--;
        if (k > n) k = (u32)n;
        x += (float)k;
        n -= k;
        if (n) {
            x += 1.0f;
            n--;
        }
    }
    return x;
}

// Moves the beam position x by the half-tick steps that bring it to `to` or past it (x below it), at most
// `most`; the steps taken.
inline u64 beamStepTo(float &x, float to, u64 most) {
    const double gap = (double)to - (double)x;
    u64 n = gap > 3.0 ? (u64)gap - 2 : 0;  // (the rounding moves the position by far less than a step)
    if (n > most) n = most;
    float y = beamAfter(x, n);
    for (; y < to && n < most; y += 1.0f) n++;
    x = y;
    return n;
}

// The warp's monitor syncs: bit 0 the monitor HSYNC, bit 1 the VSYNC count at 24 (as the warp's beam reads them).
template <class M>
inline u32 monitorSyncs(const typename M::Rec *m) {
    return ((m->controlLines >> 1) & 1) | (m->vsync == 24 ? 2u : 0u);
}

// The monitor beside the warp's beam: brought up to the front of tick `to` (that tick's front not run) with
// `syncs` as they stood at every front since it was last brought up. The warp calls it before each change of
// the syncs and when it hands the monitor back, so the learnt line length comes out as the frame loop's monitor
// leaves it; between its line ends the position only counts.
template <class M>
void monitorCatch(typename M::Rec *m, u64 to, u32 syncs) {
    auto &mon = storage<M>(m)->mon;
    if (to <= mon.t) return;
    const u64 ticks = to - mon.t;
    mon.t = to;
    const bool hs = syncs & 1, vs = syncs & 2;
    monitorSync<M>(m, hs, ticks);
    u64 halves = 2 * ticks;
    u32 pair = 0;
    while (halves) {
        // Below the line end window nothing but a frame end can happen: the steps are only counted, and added
        // (rounded as the monitor rounds them) once the position nears the window.
        if ((double)mon.clock + (double)(mon.steps + halves) < 497.0 && !monitorFrameEnd(mon.line, vs)) {
            mon.steps += halves;
            return;
        }
        if (mon.steps) {
            mon.clock = beamAfter(mon.clock, mon.steps);
            mon.steps = 0;
        }
        const float dc = mon.clock;
        const bool ended = monitorLineEnd<M>(m, dc, hs, mon.clock, mon.line);
        if (monitorFrameEnd(mon.line, vs)) {
            // (the frame loop stops there and leaves the rest of the tick's front)
            mon.line = 0;
            halves -= pair ? 1 : 2;
            pair = 0;
            continue;
        }
        u64 n = 1;
        if (ended) {
            mon.clock += 1.0f;
        } else {
            n = beamStepTo(mon.clock, dc < 500.0f && !hs && m->dhs ? 500.0f : 560.0f, halves);
        }
        halves -= n;
        pair ^= (u32)(n & 1);
    }
}

template <class M>
inline void pixels(const typename M::Rec *m, u32 phase, u32 *px) {
    if ((m->crtc.output & 1) || m->vsync) {
        px[0] = px[1] = px[2] = px[3] = 0;
    } else if (!m->deL[1]) {
        px[0] = px[1] = px[2] = px[3] = m->border;
    } else {
        const u32 pens = kPens.v[m->videoMode & 3][m->byteL][(phase & 1) ^ 1];
        px[0] = m->palette[pens & 15];
        px[1] = m->palette[(pens >> 8) & 15];
        px[2] = m->palette[(pens >> 16) & 15];
        px[3] = m->palette[pens >> 24];
    }
}

// The first part of a tick of phase P, up to and including the monitor. True at a frame end.
// Lean: no add-on device hook and no tape deck (scripts change neither while a loop runs).
// `t` is the tick's time.
template <class M, Run R, u32 P, bool Lean>
inline bool tickFront(typename M::Rec *m, WarpBeam &beam, u64 t) {
    if constexpr (!Lean)
        if (m->machine.device) m->machine.device(&m->machine);
    if constexpr (P == 1) {
        if (m->pInd[1] >= 0) {
            m->palette[m->pInd[1] & 15] = m->pCol;
            m->pInd[1] = -1;
        }
        if (m->pInd[0] >= 0) {
            m->pInd[1] = m->pInd[0];
            m->pInd[0] = -1;
        }
    } else if constexpr (P == 2) {
        if ((m->crtc.output & 3) == 2 && m->vsync) {
            if constexpr (R == Run::Warp)
                if (m->vsync == 24 || m->vsync == 25) monitorCatch<M>(m, t, monitorSyncs<M>(m));
            m->vsync--;
        }
    } else if constexpr (P == 0) {
        if constexpr (M::fdc)
            if ((t & 15) == 0 && !(R == Run::Warp && storage<M>(m)->lag.fdcQuiet)) kvoUpd765Step(m->upd765);
        if constexpr (M::asic) {
            asic::commitColour<M>(m);
            // Warp shows no sprites (the Plus has no sprite collisions): of the scan it keeps only the flag.
            if constexpr (R != Run::Warp)
                asic::spriteScan<M>(m);
            else
                m->asicCtrl &= ~asic::kSpritesChanged;
        }
    }
    if constexpr (R == Run::Warp) {
        return warpMonitor<M, P>(m, beam);
    } else {
        u32 px[4];
        if constexpr (M::asic)
            asic::pixels<M, P>(m, px);
        else
            pixels<M>(m, P, px);
        return monitor<M>(m, px);
    }
}

template <class M>
inline void applyMode(typename M::Rec *m) {
    m->videoMode = m->gateArray & 3;
}

// The monitor HSYNC's edge where its countdown ran out: on for four microseconds, then off, taking the mode over.
template <class M>
inline void monitorEdge(typename M::Rec *m) {
    if (m->controlLines & 2) {
        m->controlLines &= ~2u;
        applyMode<M>(m);
    } else {
        m->controlLines |= 2;
        m->hsyncDelay = 4;
    }
}

// The gate array's reaction to the CRTC outputs of the last character (phase 2).
template <class M>
inline void gateArrayReact(typename M::Rec *m) {
    const u32 out = m->crtc.output;
    m->deL[1] = m->deL[0];
    m->maL[1] = m->maL[0];
    m->raL[1] = m->raL[0];
    m->deL[0] = (u8)(out & 0x90);
    m->maL[0] = m->crtc.ma;
    m->raL[0] = m->crtc.ra;
    if (m->hsyncDelay && --m->hsyncDelay == 0) monitorEdge<M>(m);
    if ((out & 3) == 2) {
        if (m->hsyncDelay) applyMode<M>(m);
        m->hsyncDelay = 0;
        m->controlLines &= m->vsync == 24 ? ~7u : ~3u;
        m->gaIntLine++;
        if (m->gaIntDelay) {
            if (--m->gaIntDelay == 0) {
                if (m->gaIntLine >= 32) m->gaInterrupt = 1;
                m->gaIntLine = 0;
            }
        } else if (m->gaIntLine >= 52) {
            m->gaInterrupt = 1;
            m->gaIntLine = 0;
        }
        if (m->controlLines & 0x10) {
            m->gaIntDelay = 1;
            m->controlLines &= ~0x13u;
        }
    } else if ((out & 3) == 3) {
        m->controlLines |= 1;
        m->hsyncDelay = 2;
    }
    if ((out & 0x0C) == 0x0C) {
        m->controlLines |= 0x14;
        m->vsync = 26;
    }
    if constexpr (M::asic) asic::react<M>(m, out);
}

// The video byte at CRTC address `a`, raster line `ra`, half `byte` of the character.
template <class M>
inline void fetchAt(typename M::Rec *m, u32 a, u32 ra, u32 byte) {
    const u32 addr = ((a & 0x3FF) << 1) | ((a & 0x3000) << 2) | ((ra & 7u) << 11) | byte;
    m->ma = addr;
    m->byteL = m->videoRam[addr];
}

template <class M>
inline void videoFetch(typename M::Rec *m, u32 byte) {
    if (m->deL[1]) fetchAt<M>(m, m->maL[1], m->raL[1], byte);
}

// The deck's run-up: the tape moves from the moment the motor starts, its speed rising evenly to the full
// speed over kRunUp ticks (250 ms), as a capstan motor comes up to speed; so it plays half that time less of
// the tape than an instant start would. While the motor line is off the tape stands and the speed the motor
// had falls back one tick a tick. The firmware's wait for the motor (200 passes of a 1666-step delay loop
// and an ESC test, 2.58 s with its interrupts) then leaves a pilot of 2.7 s that starts at a tape's first pulse
// enough of its leader to sync (257 pulses).
constexpr u32 kRunUp = 1000000;

template <class M>
inline void tapeTick(typename M::Rec *m) {
    kvoTapeS *tape = m->tape;
    if (tape && tape->status && ((m->controlLines & 8) || m->machine.time < m->tapeDelay)) {
        if (tape->status == 1) {
            if (m->tapeRunUp < kRunUp) {
                // a step in the tick where the speed's sum passes a whole step
                m->tapeRunAcc += ++m->tapeRunUp;
                if (m->tapeRunAcc < kRunUp) return;
                m->tapeRunAcc -= kRunUp;
            }
            if (m->tapeT-- == 0) m->tapeT = kvoTapeStep(tape, &m->level, 0xFFFFFFFFu);
            m->elevel = m->level;
        } else {
            kvoTapeRecordStep(tape, m->mic);
        }
    } else {
        m->level = m->elevel = 0;
        // the motor runs down as it ran up (the firmware's PPI mode sets drop the motor line for a few ticks:
        // the deck does not stop for those)
        if (m->tapeRunUp) m->tapeRunUp--;
    }
}

// The relay clicks, through the audio device's sound requests.
template <class M>
inline void relay(typename M::Rec *m) {
    u32 &cl = m->controlLines;
    brxAudioSample *play = nullptr;
    u32 slot = 0;
    if (cl & 8) {
        if (m->relayEnergy <= 9999 && ++m->relayEnergy == 6000 && !(cl & 0x40)) {
            play = m->relayon;
            cl |= 0x40;
        }
    } else if (m->relayEnergy >= -9999 && --m->relayEnergy == -6000 && (cl & 0x40)) {
        play = m->relayoff;
        slot = 1;
        cl &= ~0x40u;
    }
    if (play)
        if (brxAudioDevice *dev = kvoMachineAudioDevice(&m->machine)) brxAudioDeviceShot(dev, m, slot, play, 0.8f);
}

// The CRTC's part of a tick of phase P (after the monitor and the tape, before the processor).
template <u32 P>
inline void tickCrtc(crtc *c) {
    if constexpr (P == 1) kvocrtc::stepInstalled(c);
}

// The part of a tick of phase P after the processor, at time `t`. True when the audio loop has its samples.
template <class M, Run R, u32 P>
inline bool tickAfter(typename M::Rec *m, u64 t, u32 &count, u32 need) {
    bool done = false;
    if constexpr (P == 2) {
        if constexpr (R == Run::Warp) {
            const u32 syncs = monitorSyncs<M>(m);
            gateArrayReact<M>(m);
            if (monitorSyncs<M>(m) != syncs) monitorCatch<M>(m, t + 1, syncs);
        } else {
            gateArrayReact<M>(m);
        }
        videoFetch<M>(m, 0);
        if constexpr (R == Run::Warp)
            if (m->deL[1]) storage<M>(m)->lag.fetchT = t;
        if constexpr (M::asic) {
            if constexpr (R != Run::Warp) asic::pushRing<M>(m);
            asic::dma<M>(m);
        }
    } else if constexpr (P == 0) {
        videoFetch<M>(m, 1);
        if constexpr (R == Run::Warp)
            if (m->deL[1]) storage<M>(m)->lag.fetchT = t;
        if constexpr (M::asic && R != Run::Warp) asic::pushRing<M>(m);
        if constexpr (R == Run::Audio) {
            relay<M>(m);
            if ((t & 31) == 0) {
                kvoMixer *mx = m->machine.mixer;
                if (m->ay.audio) ay891xStepInline(&m->ay);
                mx->input[0] = (float)(m->mic | m->level);
                kvoMixerStepInline(mx);
                done = ++count >= need;
            }
        }
    }
    (void)t, (void)count, (void)need;
    return done;
}

// The rest of a tick of phase P after the monitor; `time` += 1 included. True when the audio loop has its
// samples.
template <class M, Run R, u32 P, bool Lean>
inline bool tickBack(typename M::Rec *m, z80 *z, u32 &count, u32 need) {
    if constexpr (!Lean) tapeTick<M>(m);
    tickCrtc<P>(&m->crtc);
    if (!(m->controlLines & 0x20)) {
        if (z->T == 0) z80_step(z, intLine<M>(m));
        z->T--;
    }
    const bool done = tickAfter<M, R, P>(m, m->machine.time, count, need);
    m->machine.time++;
    return done;
}

template <class M>
inline bool atBoundary(const z80 *z) {
    return z->T == 0 && *z->uops == nullptr;
}

// The controller's status word for the debug-stop test, or a word that never has the bit.
inline const u32 *debugWord(const void *controller) {
    static const u32 kNone = 0;
    return controller ? &((const kvoEmulationController *)controller)->status : &kNone;
}

enum class TickEnd { Go, FrameEnd, Done };

// One tick of phase P; `front` false: its first part already ran before a frame end left it open.
template <class M, Run R, u32 P, bool Lean = false>
inline TickEnd tickAt(typename M::Rec *m, z80 *z, bool front, WarpBeam &beam, u32 &count, u32 need) {
    if (front && tickFront<M, R, P, Lean>(m, beam, m->machine.time))
        if constexpr (R == Run::Frame || R == Run::Warp) return TickEnd::FrameEnd;
    return tickBack<M, R, P, Lean>(m, z, count, need) ? TickEnd::Done : TickEnd::Go;
}

// The frame, warp and audio loops: ticks from the current phase on, four phases unrolled per microsecond,
// until a frame end (frame and warp: the tick is left open), the audio loop's samples or a debug stop.
template <class M, Run R, bool Lean>
void runTicks(typename M::Rec *m, u32 need) {
    z80 *z = m->z80;
    const u32 *status = debugWord(m->machine.controller);
    Storage<M> *s = storage<M>(m);
    bool front = !s->resume;
    s->resume = 0;
    u32 count = 0;
    WarpBeam beam{0, m->dclock, m->dline, false};
    // Leaving after the tick of phase p: a microsecond whose beam steps were taken at once gives back the steps
    // of the ticks it did not run.
    auto leave = [m, &beam](u32 p) {
        if constexpr (R == Run::Warp) {
            m->dclock = beam.batched ? beam.dclock - 2.0f * (float)((4 - p) & 3) : beam.dclock;
            m->dline = beam.dline;
        } else {
            (void)m, (void)beam, (void)p;  // the other loops keep the beam in the record
        }
    };
#define AMSTRAD_CPC_TICK(P)                                                         \
    {                                                                               \
        const TickEnd e = tickAt<M, R, P, Lean>(m, z, front, beam, count, need);    \
        front = true;                                                               \
        if (e != TickEnd::Go) {                                                     \
            if (e == TickEnd::FrameEnd) s->resume = 1;                              \
            leave(P);                                                               \
            return;                                                                 \
        }                                                                           \
        if (__atomic_load_n(status, __ATOMIC_RELAXED) & KVO_STATUS_DEBUG) {         \
            leave(P);                                                               \
            return;                                                                 \
        }                                                                           \
    }
    switch (m->machine.time & 3) {
        for (;;) {
        case 1:
            AMSTRAD_CPC_TICK(1)
            [[fallthrough]];
        case 2:
            AMSTRAD_CPC_TICK(2)
            [[fallthrough]];
        case 3:
            AMSTRAD_CPC_TICK(3)
            [[fallthrough]];
        case 0:
            AMSTRAD_CPC_TICK(0)
        }
    }
#undef AMSTRAD_CPC_TICK
}

// ---- the event-driven warp -------------------------------------------------------------------------------
// In warp without an add-on device hook or a tape the processor runs step after step and the rest of the
// machine follows behind it. A tick is cut into three parts as in the tick loop: its front (palette pipeline,
// VSYNC blank count, floppy controller, colour commit, beam), its CRTC step, and after the processor's step
// its gate array, video fetch and DMA; `Lag` is the next part to run. The machine's side is caught up to the
// processor's tick before every port access, memory write and interrupt acknowledge (the processor's callbacks
// are wrapped for the length of the call; on the ASIC builds also reads of the register page), before a step
// at or after `horizon` (the first tick at which the interrupt line could change or a frame could end without
// the processor's doing), and on leaving. Every part runs at its own tick in the tick loop's order, so the
// machine reaches the very state the tick loop reaches.

// The audio loop's frame ends do not end it (its sample count does, at `endAt`); the lag parts of each loop are
// its own tick's (the frame and audio loops draw pixels, the audio loop makes the samples).
template <class M, Run R, u32 P>
inline bool lagPart(typename M::Rec *m, Lag &g) {
    switch (g.stage) {
    case 0:
        g.stage = 1;
        return !tickFront<M, R, P, true>(m, g.beam, g.t) || R == Run::Audio;
    case 1:
        tickCrtc<P>(&m->crtc);
        g.stage = 2;
        return true;
    default: {
        u32 count = 0;
        tickAfter<M, R, P>(m, g.t, count, 0);
        g.stage = 0;
        g.t++;
        return true;
    }
    }
}

template <class M, Run R>
inline bool lagPartAt(typename M::Rec *m, Lag &g) {
    switch (g.t & 3) {
    case 1: return lagPart<M, R, 1>(m, g);
    case 2: return lagPart<M, R, 2>(m, g);
    case 3: return lagPart<M, R, 3>(m, g);
    default: return lagPart<M, R, 0>(m, g);
    }
}

// A whole tick of phase P from its front; false at a frame end (the tick is left after its front).
template <class M, Run R, u32 P>
inline bool lagTick(typename M::Rec *m, Lag &g) {
    if (tickFront<M, R, P, true>(m, g.beam, g.t) && R != Run::Audio) {
        g.stage = 1;
        return false;
    }
    tickCrtc<P>(&m->crtc);
    u32 count = 0;
    tickAfter<M, R, P>(m, g.t, count, 0);
    g.t++;
    return true;
}

// At the front of a phase-1 tick: whether no frame can end in the microsecond, whatever its CRTC step. The beam
// takes at most one line end in it, which ends no frame below line 262; below 361 neither, while the VSYNC count
// stands away from 24 and cannot reach it there (it moves by one at an HSYNC end, at phase 2: the tick before
// saw the count as it stands).
template <class M>
inline bool noFrameEnd(const typename M::Rec *m, const WarpBeam &b) {
    return b.dline < 262 || (b.dline < 361 && m->vsync != 24 && m->vsync != 25);
}

// The rest of a microsecond whose CRTC step was taken, the four ticks as lagTick runs them (the front of the
// phase-1 tick reads nothing the step writes, so it may come after it); only where no frame can end in it
// (noFrameEnd).
template <class M>
inline void lagMicroRest(typename M::Rec *m, Lag &g) {
    u32 count = 0;
    tickFront<M, Run::Warp, 1, true>(m, g.beam, g.t);
    tickAfter<M, Run::Warp, 1>(m, g.t, count, 0);
    tickFront<M, Run::Warp, 2, true>(m, g.beam, g.t + 1);
    tickAfter<M, Run::Warp, 2>(m, g.t + 1, count, 0);
    tickFront<M, Run::Warp, 3, true>(m, g.beam, g.t + 2);
    tickAfter<M, Run::Warp, 3>(m, g.t + 2, count, 0);
    tickFront<M, Run::Warp, 0, true>(m, g.beam, g.t + 3);
    tickAfter<M, Run::Warp, 0>(m, g.t + 3, count, 0);
    g.t += 4;
}

// A whole microsecond from the front of its phase-1 tick with the CRTC step of type T, as lagMicroRest allows.
template <class M, const kvocrtc::Type &T>
inline void lagMicro(typename M::Rec *m, Lag &g) {
    kvocrtc::step<T>(&m->crtc);
    lagMicroRest<M>(m, g);
}

// The warp's beam over up to k whole microseconds from the front of a phase-1 tick, as warpMonitor moves it, the
// monitor HSYNC changing only at the reactions: `hs` before the first, flipped at the reactions of microseconds
// e1 and e2 (0-based; ~0 for none). The microseconds it takes a whole at their phase-1 tick go at once; the others
// tick by tick (a few before each line end). A line end that would bring the beam to line `stop` ends the run
// before its microsecond; the microseconds taken. (From line 263 on the tick loop's beam steps tick by tick, to
// the same positions.)
inline u64 beamRun(WarpBeam &b, u64 k, u32 hs, u32 vs, u64 e1, u64 e2, u32 stop) {
    auto after = [&](u64 j) { return (hs ^ (j >= e1 ? 1u : 0u) ^ (j >= e2 ? 1u : 0u)) | vs; };
    if (b.dclock + (float)(8 * (k - 1)) < 494.0f) {  // (the common case: all at once)
        b.dclock += (float)(8 * k);
        b.batched = b.dline < 263;
        b.prev = after(k - 1);
        return k;
    }
    for (u64 j = 0; j < k;) {
        if (b.dclock < 494.0f) {
            u64 n = (u64)(494 - (i32)b.dclock + 7) / 8;
            if (n > k - j) n = k - j;
            j += n;
            b.dclock += (float)(8 * n);
            b.batched = b.dline < 263;
            b.prev = after(j - 1);
            continue;
        }
        const WarpBeam was = b;
        const u32 before = j ? after(j - 1) : hs | vs, now = after(j);
        b.batched = false;
        bool ended = false;
        // Phases 1 and 2 see the HSYNC before the microsecond's reaction, 3 and 0 after it; 1 and 3 with the
        // tick before.
        const u32 seen[4] = {before | b.prev, before, now | before, now};
        for (u32 i = 0; i < 4; i++) {
            if (b.dclock >= 500.0f && (b.dclock >= 536.0f || (seen[i] & 1))) {
                b.dclock = 0.0f;
                b.dline++;
                ended = true;
            } else {
                b.dclock += 2.0f;
            }
        }
        b.prev = now;
        if (ended && b.dline >= stop) {
            b = was;
            return j;
        }
        j++;
    }
    return k;
}

// At the front of a phase-1 tick: up to `most` whole microseconds in which nothing but counting happens (plain
// CRTC steps of type T, no palette write in flight, no frame end; the monitor HSYNC's edges and, where no frame
// can end (above the beam's last lines, or below them with no VSYNC count at 24), the beam's line ends are worked
// out; the DMA takes its slots), run at once. Returns how many (First: a step that changed a sync ran its microsecond as
// lagMicro does, 1).
template <class M, const kvocrtc::Type &T, bool Latched, bool First = false>
inline u64 lagPlain(typename M::Rec *m, Lag &g, u64 most) {
    if (m->pInd[0] >= 0 || m->pInd[1] >= 0) return 0;
    crtc &c = m->crtc;
    if constexpr (M::asic) {
        if (m->asicColorI != 0xFF) return 0;
        // During an HSYNC the raster line is compared at every reaction until it matched.
        if ((c.output & 1) && !(m->asicCtrl & asic::kMatched) && (u32)c.vcc * 8 + (c.vlc & 7u) == m->asicPRI)
            return 0;
    }
    u32 out = 0;
    // First: the run begins with a step that is not plain, taken for real, when it changes neither HSYNC nor
    // VSYNC (a display end, a line end).
    u64 k = First ? 1 : kvocrtc::plainSteps<T, Latched>(&c, out);
    if (!k) return 0;
    WarpBeam &b = g.beam;
    if (!(b.dclock >= 0.0f && b.dclock < 536.0f && (float)(i32)b.dclock == b.dclock)) return 0;
    const u32 d = (u32)(i32)b.dclock, vs = m->vsync == 24 ? 2u : 0u;
    if (b.dline >= 263 && (((vs | b.prev) & 2) || b.dline >= 362)) return 0;  // a frame end at any tick
    // Microseconds that begin below 494 half-ticks before line 263 take their beam steps at once (see
    // warpMonitor); otherwise a line ends at 500 with the monitor HSYNC seen. Above the beam's last lines the
    // run takes a line end (beamRun), and stops before a second. Without a VSYNC count at 24 (the tick before saw
    // the count as it stands) none comes inside a plain run (the count moves only at an HSYNC end, the First
    // step's only without a VSYNC): the run takes line ends up to the 361st line and stops before the 362nd, which
    // ends the frame.
    const bool vsFree = !vs;
    const bool lineEnds = b.dline < 261 || (vsFree && b.dline < 361);
    u64 beam = lineEnds ? ~0ull : b.dline < 263 && d < 494 ? (494 - d + 7) / 8 : d < 500 ? (501 - d) / 8 : 0;
    if (!lineEnds && !(m->controlLines & 2) && !(b.prev & 1)) {
        // No monitor HSYNC, none the tick before and none rising: no line end before 536 half-ticks.
        u64 quiet = (537 - d) / 8;
        if (m->hsyncDelay && m->hsyncDelay - 1 < quiet) quiet = m->hsyncDelay - 1;
        if (quiet > beam) beam = quiet;
    }
    if (most < beam) beam = most;
    if (beam < k) k = beam;
    if (!k) return 0;
    if constexpr (First) {
        kvocrtc::step<T>(&c);
        out = c.output;
        bool edge = false;
        if constexpr (M::asic)  // (its reaction compares the raster line, or ends a match at a line start)
            edge = ((out & 1) && ((m->asicCtrl & asic::kMatched) ? c.hcc == 0
                                                                 : (u32)c.vcc * 8 + (c.vlc & 7u) == m->asicPRI));
        // Above the beam's last lines an HSYNC's start or end without a VSYNC change takes its run too, when its
        // reaction only counts: the start sets the gate array's HSYNC and the monitor's countdown (two more
        // reactions: as a countdown of three from this one; none running out at this one, and no DMA channel
        // whose fetch it starts), the end one without the monitor HSYNC, its countdown, a VSYNC or an
        // interrupt due clears the gate array's HSYNC and counts the line.
        const u32 sync = out & 0x0B;
        bool started = false, ended = false;
        if (lineEnds && !edge) {
            started = sync == 0x03 && m->hsyncDelay != 1;
            if constexpr (M::asic) started = started && !(m->asicStatus & 7);
            ended = sync == 0x02 && !m->hsyncDelay && !(m->controlLines & 0x12) && !m->vsync && !m->gaIntDelay &&
                    m->gaIntLine < 51;
        }
        if (edge || ((out & 0x0A) && !started && !ended)) {
            lagMicroRest<M>(m, g);
            return 1;
        }
        if (started) {
            m->controlLines |= 1;
            m->hsyncDelay = 3;
        } else if (ended) {
            m->controlLines &= ~3u;
            m->gaIntLine++;
        }
        u32 next = 0;
        const u64 n = kvocrtc::plainSteps<T, true>(&c, next);
        if (n && (started || ended ? (next & 0x91) == (out & 0x91) : next == out)) {
            k = 1 + (n < beam - 1 ? n : beam - 1);
            out = next;  // (the output the plain steps leave)
        }
    }
    if (lineEnds) {
        // (the monitor HSYNC's edges: where the countdown runs out, and four reactions later when it rose)
        const u32 hs = (m->controlLines >> 1) & 1;
        const u64 e1 = m->hsyncDelay ? m->hsyncDelay - 1 : ~0ull, e2 = m->hsyncDelay && !hs ? e1 + 4 : ~0ull;
        // (one line end at least: the beam stands two lines or more before the stop)
        k = beamRun(b, k, hs, vs, e1, e2, vsFree ? 362 : 262);
    }
    // The monitor HSYNC's edges at the reactions where its countdown runs out (the beam looks at it at its line
    // end, which beamRun took).
    for (u64 left = k; m->hsyncDelay;) {
        if (left < m->hsyncDelay) {
            m->hsyncDelay -= (u32)left;
            break;
        }
        left -= m->hsyncDelay;
        m->hsyncDelay = 0;
        const u32 syncs = monitorSyncs<M>(m);
        monitorEdge<M>(m);
        // (the reaction of microsecond k - left - 1, at its phase-2 tick)
        monitorCatch<M>(m, g.t + 4 * (k - left - 1) + 2, syncs);
    }
    // The gate array's pipeline of the last two characters: the first reaction shifts in the first plain
    // output, the second leaves both the same.
    const u16 ma = m->maL[0];
    const u8 ra = m->raL[0], de = m->deL[0], now0 = (u8)(out & 0x90);
    kvocrtc::skipPlain<T>(&c, (u32)(k - First), out);
    m->maL[1] = k >= 2 ? ((out & 0x10) ? (u16)(c.ma - 1) : c.ma) : ma;
    m->raL[1] = k >= 2 ? c.ra : ra;
    m->deL[1] = k >= 2 ? now0 : de;
    m->maL[0] = c.ma;
    m->raL[0] = c.ra;
    m->deL[0] = now0;
    if constexpr (M::asic) {
        if (!de && now0) m->asicX = 0;
        if (!(out & 1)) m->asicCtrl &= ~asic::kMatched;
        m->asicCtrl &= ~asic::kSpritesChanged;  // (the phase-0 ticks' sprite scan, see tickFront)
        // Each microsecond's reaction sets the line from its inputs, then the DMA takes its slot.
        for (u64 i = 0; i < k; i++) {
            m->asicInt = (m->asicStatus & 0x70) ? 1 : m->asicPRI ? ((m->asicCtrl & asic::kRaster) ? 1 : 0)
                                                                : m->gaInterrupt;
            if (!(m->asicCtrl & (asic::kDmaFetch | asic::kDmaExec))) break;
            asic::dma<M>(m);
        }
    }
    const u64 u = g.t, end = u + 4 * k;
    // Only the last fetch stays in the machine: the last microsecond's, or the first's (with the characters
    // before) when the display ended there.
    if (m->deL[1]) {
        videoFetch<M>(m, 1);
        g.fetchT = end - 1;
    } else if (de) {
        fetchAt<M>(m, ma, ra, 1);
        g.fetchT = u + 3;
    }
    if constexpr (M::fdc)
        if (!g.fdcQuiet)
            for (u64 t = u + 3 + ((0 - (u + 3)) & 15); t < end; t += 16) kvoUpd765Step(m->upd765);
    if (!lineEnds) {
        b.dclock += (float)(8 * k);
        b.prev = ((m->controlLines >> 1) & 1) | vs;
        b.batched = b.dline < 263 && d + 8 * (k - 1) < 494;  // as the last microsecond's phase-1 step left it
    }
    g.t = end;
    return k;
}

// Up to `most` whole microseconds from the front of a phase-1 tick: plain runs at once, the steps between them
// (display end, HSYNC edges, line end, the monitor's line end) one microsecond at a time without leaving; stops
// short of a microsecond in which a frame could end (noFrameEnd). Returns how many.
template <class M, const kvocrtc::Type &T>
CPC_FLATTEN u64 lagRun(typename M::Rec *m, Lag &g, u64 most) {
    // (After a step the CRTC's latches hold its registers, which only the processor writes.)
    u64 done = lagPlain<M, T, false>(m, g, most);
    // A plain run ends where the next microsecond is not one (or at `most`).
    while (done < most && noFrameEnd<M>(m, g.beam)) {
        // A step that is not plain next (a display end, a line end, an HSYNC's start or end): with its plain run
        // after it, unless its reaction does more than count.
        if (const u64 k = lagPlain<M, T, true, true>(m, g, most - done)) {
            done += k;
            continue;
        }
        lagMicro<M, T>(m, g);
        done++;
        if (done < most) done += lagPlain<M, T, true>(m, g, most - done);
    }
    return done;
}

// lagRun of the installed CRTC type (none for another).
template <class M>
u64 lagSkip(typename M::Rec *m, Lag &g, u64 most) {
    const auto step = m->crtc.step;
    if (step == kvoCrtc1Step) return lagRun<M, kvocrtc::kType1>(m, g, most);
    if (step == kvoCrtc0Step) return lagRun<M, kvocrtc::kType0>(m, g, most);
    if (step == kvoCrtc3Step) return lagRun<M, kvocrtc::kType3>(m, g, most);
    return 0;
}

// Brings the machine's side to part `stage` of tick `to`; false at a frame end on the way. Flattened, as lagRun
// is: the tick parts, the CRTC step and the gate array's reaction inlined into the catching up (left as calls,
// they cost the warp at a start screen a tenth of its catching up).
template <class M, Run R>
CPC_FLATTEN bool advanceIn(typename M::Rec *m, Lag &g, u64 to, u32 stage) {
    if (g.stage && g.t < to)
        while (g.stage)
            if (!lagPartAt<M, R>(m, g)) return false;
    if (g.t < to) {
        u64 left = to - g.t;
#define AMSTRAD_CPC_LAG_TICK(P)                   \
    if (!lagTick<M, R, P>(m, g)) return false;    \
    if (--left == 0) break;
        switch (g.t & 3) {
            for (;;) {
            case 1:
                if constexpr (R == Run::Warp) {
                    if (left >= 4) {
                        left -= 4 * lagSkip<M>(m, g, left / 4);
                        if (!left) break;
                    }
                }
                AMSTRAD_CPC_LAG_TICK(1)
                [[fallthrough]];
            case 2:
                AMSTRAD_CPC_LAG_TICK(2)
                [[fallthrough]];
            case 3:
                AMSTRAD_CPC_LAG_TICK(3)
                [[fallthrough]];
            case 0:
                AMSTRAD_CPC_LAG_TICK(0)
            }
        }
#undef AMSTRAD_CPC_LAG_TICK
    }
    while (g.stage < stage)
        if (!lagPartAt<M, R>(m, g)) return false;
    return true;
}

template <class M>
bool advance(typename M::Rec *m, Lag &g, u64 to, u32 stage) {
    switch (g.mode) {
    case Run::Frame: return advanceIn<M, Run::Frame>(m, g, to, stage);
    case Run::Audio: return advanceIn<M, Run::Audio>(m, g, to, stage);
    default: return advanceIn<M, Run::Warp>(m, g, to, stage);
    }
}

// The processor's writes to the first 64 KB of RAM are not waited for: they are logged, and a catching up that
// fetched a video byte gives it the value it had at the fetch (only the last fetch stays in the machine; on the
// ASIC builds the DMA reads RAM too, and a write waits for the machine's side while a channel runs).
// The frame and audio loops draw every fetched byte: the logged writes are taken back and made again each at
// its own tick (after the processor's part of it, where the tick loop makes it).
template <class M>
bool catchUp(typename M::Rec *m, Lag &g, u64 to, u32 stage) {
    if (g.mode != Run::Warp) {
        if (!g.writes) return advance<M>(m, g, to, stage);
        u8 *ram = m->videoRam;
        for (u32 i = g.writes; i-- > 0;) ram[g.log[i].a] = g.log[i].old;
        bool ok = true;
        for (u32 i = 0; i < g.writes; i++) {
            // (Every write lies before the frame end the horizon allows; should one not, the bytes still land.)
            if (ok) ok = advance<M>(m, g, g.log[i].t, 2);
            ram[g.log[i].a] = g.log[i].v;
        }
        g.writes = 0;
        g.written = 0;
        return ok && advance<M>(m, g, to, stage);
    }
    const u64 from = g.t;
    if constexpr (M::fdc) g.fdcQuiet = kvoUpd765Quiet(m->upd765);
    const bool ok = advance<M>(m, g, to, stage);
    g.fdcQuiet = false;
    bool seen = false;
    if (g.loopTo) {
        // A fetch inside the skipped runs of a loop saw the byte its run held then: the byte before that run's
        // next write to it (the logged writes come later), or, with none left in the run, the byte every run
        // begins and ends with (the one in RAM, or before the first logged write after it).
        if (g.fetchT >= from && g.fetchT >= g.loopFrom && g.fetchT < g.loopTo) {
            const u64 first = g.loopFrom - g.loopLen, in = (g.fetchT - g.loopFrom) % g.loopLen;
            for (u32 i = 0; i < g.noted && !seen; i++)
                if (g.note[i].a == m->ma && g.note[i].t - first > in) {
                    m->byteL = g.note[i].old;
                    seen = true;
                }
        }
        g.loopTo = 0;
    }
    if (g.writes) {
        if (!seen && g.fetchT >= from && (g.written >> ((m->ma >> 10) & 63) & 1))
            for (u32 i = 0; i < g.writes; i++)
                if (g.log[i].a == m->ma && g.log[i].t > g.fetchT) {
                    m->byteL = g.log[i].old;
                    break;
                }
        g.writes = 0;
        g.written = 0;
    }
    return ok;
}

// With the machine's side at the processor's point of tick g.t: the first tick whose parts could change the
// interrupt line or end a frame. The line rises only at a gate-array reaction to the end of a CRTC HSYNC (the
// ASIC's also during an HSYNC, with DMA running, or when its inputs changed); a frame ends only at a beam line
// end (500 half-ticks after the last at the earliest) or with the VSYNC count at 24 once 263 lines have run.
template <class M>
u64 horizon(const typename M::Rec *m, Lag &g) {
    const u64 next = g.t + 1;
    const u32 p = (u32)(g.t & 3), toStep = (1 - p) & 3;
    const u64 step = g.t + (toStep ? toStep : 4);  // the next CRTC step (phase 1)
    const bool reacting = p == 1 || p == 2;         // the last step's gate-array reaction is still to run
    const crtc &c = m->crtc;
    const WarpBeam &b = g.beam;
    u32 steps = kvocrtc::stepsToHsyncInstalled(&c, true);
    bool far = false;  // the steps reach to the HSYNC end or VSYNC start that matters (not only the next)
    // Away from a VSYNC the gate array's line rises only at the HSYNC end that brings the count to 52, and the
    // VSYNC count reaches 24 only two HSYNC ends after a VSYNC start: the HSYNC ends before change neither.
    auto lineEvents = [&] {
        if (!m->gaIntDelay && !(m->controlLines & 0x10) && (m->vsync < 24 || m->vsync > 26) && !(b.prev & 2) &&
            !(reacting && (c.output & 0x0C) == 0x0C)) {
            const u32 n = m->gaInterrupt ? kvocrtc::kNever : m->gaIntLine >= 51 ? 1 : 52u - m->gaIntLine;
            far = kvocrtc::stepsToLineEventsInstalled(&c, n, steps);
        }
    };
    if constexpr (M::asic) {
        // The ASIC's line follows its inputs at every reaction: DMA, the raster match during an HSYNC (a line
        // event unless the raster interrupt is off), the gate array's count at an HSYNC end.
        // A DMA instruction changes what the processor sees only by INT (the line) and STOP (DCSR); writes to
        // the word a channel fetches next wait for the machine (lagSet), so the next ones are known until the
        // next HSYNC start, where the channels fetch again.
        g.statusAt = 0;
        const u32 risk = (m->asicStatus & 7) ? asic::dmaRisk<M>(m) : 0;
        if ((risk & 1) && (m->asicCtrl & (asic::kDmaFetch | asic::kDmaExec))) return next;
        if (reacting && (c.output & 3) >= 2) return next;
        const u8 line = (m->asicStatus & 0x70) ? 1 : m->asicPRI ? ((m->asicCtrl & asic::kRaster) ? 1 : 0)
                                                                 : m->gaInterrupt;
        if (line != m->asicInt) return next;
        // The gate array's line events bound the steps as on the CPC (the line is the gate array's without the
        // raster interrupt and DMA); the raster match and the DMA slots bound them further below.
        const u32 hsyncEnd = steps;
        lineEvents();
        const bool hsync = c.hsc || (c.output & 1);
        if (m->asicStatus & 7) {
            // During an HSYNC: up to its end (the next start is not known before it).
            u32 start = hsync ? hsyncEnd : kvocrtc::stepsToHsyncInstalled(&c, false);
            // Between two lines' slots the next instructions are the next line's: without an INT among them
            // that line's slots leave the line alone, and the channels fetch anew only at the HSYNC start after
            // (a whole line later while the registers stay).
            if (!hsync && start != kvocrtc::kNever && !(risk & 1) &&
                !(m->asicCtrl & (asic::kDmaFetch | asic::kDmaExec)))
                start += (c.c0 < c.regs[0] ? c.c0 : c.regs[0]) + 1u;
            if (start < steps) steps = start;
        }
        if (m->asicPRI) {
            const bool here = !(m->asicCtrl & asic::kMatched) && (u32)c.vcc * 8 + (c.vlc & 7u) == m->asicPRI;
            if (hsync && here) return next;
            u32 match = hsync ? kvocrtc::stepsToCount(&c, 0) : kvocrtc::stepsToHsyncInstalled(&c, false);
            // Lines away: not before the line end that brings its line (each of steady lines R0 + 1 steps).
            if (const u32 lines = asic::linesToRaster(c, m->asicPRI)) {
                const u32 far = kvocrtc::stepsToCount(&c, 0) + (lines - 1) * (c.regs[0] + 1u);
                if (far > match) match = far;
            }
            if (match < steps) steps = match;
        }
        if (!(risk & 2)) g.statusAt = kvocrtc::kNever;  // set below to the horizon
    } else {
        if (reacting && (c.output & 3) == 2) return next;
        lineEvents();
    }
    // The reaction to that step runs after the processor's step of its tick; the VSYNC count before it, which
    // only ends a frame once 263 lines have run (never in the audio loop, which draws on past a frame end and
    // ends at `endAt`).
    const Run mode = g.mode;
    const u32 line = mode == Run::Warp ? b.dline : m->dline;
    u64 h = step + 4ull * steps + (line >= 263 && mode != Run::Audio ? 1 : 2);
    if (mode == Run::Audio) {
        if (g.endAt < h) h = g.endAt;
    } else {
        if (line >= 263 && (m->vsync == 24 || (mode == Run::Warp && (b.prev & 2)) || line >= 362)) return next;
        // The warp's beam takes at least 250 ticks a line. The frame loop's monitor starts a line at most
        // dhs + 31 half-ticks in (its phase correction is below 31; dhs counts the ticks of the gate array's
        // monitor HSYNC from its start, which ends within 4 reactions, under 20 ticks) and ends it at 500 or
        // later: with dhs up to 64, 192 ticks or more. A record outside that (a loaded state) takes the steps.
        u64 perLine = 250;
        float room = 500.0f - b.dclock;
        u64 beam = b.batched ? step : next;
        if (mode == Run::Frame) {
            if (m->dhs > 64 || ((m->controlLines & 2) && !m->hsyncDelay)) return next;
            perLine = 190;
            room = 500.0f - m->dclock;
            beam = next;
        }
        beam += room >= 4.0f ? (u64)(room * 0.5f) - 1 : 0;
        if (far)
            beam += perLine * (361 - line);  // without a VSYNC count at 24 the 362nd line ends the frame
        else if (line < 262)
            beam += perLine * (262 - line);
        if (beam < h) h = beam;
    }
    if (h < next) h = next;
    if constexpr (M::asic)
        if (g.statusAt) g.statusAt = h;
    return h;
}

template <class M>
inline Lag &lagOf(typename M::Rec *m) {
    return storage<M>(m)->lag;
}

// Inside a processor step at `time`: the machine's side up to the processor.
template <class M>
inline void lagSync(typename M::Rec *m) {
    Lag &g = lagOf<M>(m);
    const u64 t = m->machine.time;
    if (g.t != t || g.stage != 2) catchUp<M>(m, g, t, 2);
}

// The ASIC's M1 bit of the last access into asicCtrl (before the acknowledge reads it, and on leaving).
template <class M>
inline void lagM1(typename M::Rec *m) {
    if constexpr (M::asic) {
        const Lag &g = lagOf<M>(m);
        if (g.m1Kept) m->asicCtrl = (m->asicCtrl & ~asic::kM1) | (u32)(g.m1 & 2) << 6;
    }
}

template <class M>
void lagSet(z80 *z, u16 a, u8 v) {
    auto *m = rec<M>(z);
    Lag &g = lagOf<M>(m);
    if (!g.recording) g.dirty = true;
    if constexpr (M::asic) {
        if (asic::onPage<M>(m, a)) {
            g.dirty = true;
            lagSync<M>(m);
            g.horizon = g.statusAt = 0;
            if (g.m1Kept) {
                g.m1 = z->flags;
                asic::regWrite<M>(m, a, v);
            } else {
                g.set(z, a, v);
            }
            return;
        }
    }
    u8 *const p = m->bankW[a >> 14] + (a & 0x3FFF);
    const size_t at = (size_t)(p - m->videoRam);
    if (g.recording) {
        // (The ASIC's DMA reads its lists from RAM: a loop that writes while a channel runs is no fixed loop.)
        bool dma = false;
        if constexpr (M::asic) dma = m->asicStatus & 7;
        if (g.noted == sizeof g.note / sizeof g.note[0] || dma)
            g.dirty = true;
        else
            g.note[g.noted++] = {p, at < 65536 ? (u32)at : ~0u, m->machine.time, *p};
    }
    if (at < 65536) {
        bool wait = g.writes == sizeof g.log / sizeof g.log[0];
        if constexpr (M::asic) {
            // The DMA reads its instructions from RAM: a write to a word a channel fetches next waits.
            if ((m->asicStatus & 7) && asic::dmaWord<M>(m, at)) {
                wait = true;
                g.horizon = g.statusAt = 0;
            }
        }
        if (wait) {
            lagSync<M>(m);
        } else {
            g.log[g.writes++] = {m->machine.time, (u32)at, *p, v};
            g.written |= 1ull << ((at >> 10) & 63);
        }
    }
    if constexpr (M::asic) {
        if (g.m1Kept) {
            g.m1 = z->flags;
            m->bankW[a >> 14][a & 0x3FFF] = v;
            return;
        }
    }
    if (g.set == memWrite<M>)
        memWrite<M>(z, a, v);
    else
        g.set(z, a, v);
}

// A read of DCSR: the machine's side up to the processor unless no DMA instruction can change it before.
template <class M>
__attribute__((noinline)) void lagStatus(typename M::Rec *m) {
    if (asic::onPage<M>(m, 0x6C00) && m->machine.time >= lagOf<M>(m).statusAt) {
        lagOf<M>(m).waited = true;
        lagSync<M>(m);
    }
}

// The ASIC builds while the register page is mapped: of the page only DCSR follows the machine's side (the
// DMA's INT and STOP); the rest holds what the processor wrote.
template <class M>
u8 lagGet(z80 *z, u16 a) {
    if ((a & 0xFFF0) == 0x6C00) lagStatus<M>(rec<M>(z));
    return lagOf<M>(rec<M>(z)).get(z, a);
}

// The machine's own read while the register page is not mapped.
template <class M>
u8 lagGetRam(z80 *z, u16 a) {
    auto *m = rec<M>(z);
    lagOf<M>(m).m1 = z->flags;
    return m->bank[a >> 14][a & 0x3FFF];
}

template <class M>
__attribute__((noinline)) u8 lagGetOnPage(z80 *z, u16 a) {
    auto *m = rec<M>(z);
    lagOf<M>(m).m1 = z->flags;
    if (!asic::onPage<M>(m, a)) return m->bank[a >> 14][a & 0x3FFF];
    if ((a & 0xFFF0) == 0x6C00) lagStatus<M>(m);
    return asic::regRead<M>(m, a);
}

// lagGet over the machine's own read (m1Kept).
template <class M>
u8 lagGetPage(z80 *z, u16 a) {
    if ((a & 0xC000) == 0x4000) return lagGetOnPage<M>(z, a);
    return lagGetRam<M>(z, a);
}

// The ASIC builds: reads wait for the machine's side only while the register page is mapped (only a port
// access maps or unmaps it).
template <class M>
inline void lagPage(typename M::Rec *m) {
    if constexpr (M::asic) {
        const Lag &g = lagOf<M>(m);
        const bool page = m->asicCtrl & asic::kPage;
        if (g.m1Kept)
            m->z80->get = page ? lagGetPage<M> : lagGetRam<M>;
        else
            m->z80->get = page ? lagGet<M> : g.get;
    }
}

// A port access in the warp that neither reads nor changes what the machine's side runs on: the 8255 alone (port
// A or C read, any write; the PSG behind it) with the machine's own port callbacks and no DMA channel running
// (the channels write the PSG). Without a catching up and with the horizon as it was, it takes place where the
// processor stands. (The keyboard rows read through the PSG are the host's, changed at moments of its own: runs
// of a loop skipped after a trial read them as the trial's run did, as if a key came down a little later.)
template <class M>
inline bool quietPort(const typename M::Rec *m, const Lag &g, u16 a, bool write) {
    if (g.mode != Run::Warp || (a & 0xE800) != 0xE000 || (write ? g.out != ioWrite<M> : g.in != ioRead<M>))
        return false;
    if (!write && (a & 0x0100)) return false;  // (port B: the VSYNC and the tape; the control register)
    if constexpr (M::fdc)
        if (!(a & 0x0580) || (a & 0x581) == 0x101) return false;
    if constexpr (M::asic)
        if (m->asicStatus & 7) return false;
    return true;
}

// A port access lagIn or lagOut made without a catching up: a loop trial's run compares the ports' state at its
// end (see loopTrial), elsewhere it counts as the processor's doing.
inline void portFree(Lag &g) {
    if (g.recording)
        g.quiet = true;
    else
        g.dirty = true;
}

template <class M>
void portState(const typename M::Rec *m, PortState &s) {
    memset(&s, 0, sizeof s);  // (compared whole)
    memcpy(s.ppi, &m->ppiA, sizeof s.ppi);
    s.romSelect = m->romSelect;
    s.mic = m->mic;
    s.motor = (u8)(m->controlLines & 8);
    if constexpr (M::ram128) s.pal = m->pal;
    if constexpr (M::asic) s.rmr2 = m->asicRMR2;
    memcpy(s.bank, m->bank, sizeof s.bank);
    memcpy(s.bankW, m->bankW, sizeof s.bankW);
}

template <class M>
u8 lagIn(z80 *z, u16 a) {
    auto *m = rec<M>(z);
    Lag &g = lagOf<M>(m);
    if (quietPort<M>(m, g, a, false)) {
        portFree(g);
        return g.in(z, a);
    }
    lagSync<M>(m);
    g.horizon = g.statusAt = 0;
    g.dirty = g.ported = true;
    const u8 v = g.in(z, a);
    lagPage<M>(m);  // the ASIC's gate-array read writes the port
    return v;
}

// A port write that only switches the ROMs: the port selects the gate array alone and the machine's own write
// is in place; the value is a mode and ROM write (function 2) that keeps the mode the gate array holds and does
// not reset the interrupt count, or on an unlocked ASIC an RMR2 write (the lower ROM's page and place, the
// register page). Only the processor's memory map follows it: the machine's side, which reads the mode alone,
// needs no catching up, and the horizon stays (the firmware switches the ROMs twice in every call through its
// jumpblock).
template <class M>
inline bool romSwitch(const typename M::Rec *m, const Lag &g, u16 a, u8 v) {
    if ((a & 0xE800) != 0x6800 || (v & 0xC0) != 0x80 || g.out != ioWrite<M>) return false;
    if constexpr (M::fdc)
        if (!(a & 0x0580) || (a & 0x581) == 0x101) return false;
    if constexpr (M::asic)
        if ((v & 0x20) && (m->asicCtrl & asic::kUnlocked)) return true;
    return !(v & 0x10) && (v & 3) == (m->gateArray & 3);
}

template <class M>
bool freeOut(const amstradCPC464 *m0, u16 a, u8 v) {
    const auto *m = (const typename M::Rec *)m0;
    const Lag &g = lagOf<M>((typename M::Rec *)m);
    return romSwitch<M>(m, g, a, v) || quietPort<M>(m, g, a, true);
}

template <class M>
void lagOut(z80 *z, u16 a, u8 v) {
    auto *m = rec<M>(z);
    Lag &g = lagOf<M>(m);
    if (romSwitch<M>(m, g, a, v)) {
        portFree(g);
        g.ported = g.switched = true;
        storage<M>(m)->fast.until = 0;  // (a whole-instruction run ends after it: runEvents sees to the trials)
        ioWrite<M>(z, a, v);
        lagPage<M>(m);  // (RMR2 maps or unmaps the register page)
        return;
    }
    if (quietPort<M>(m, g, a, true)) {
        portFree(g);
        g.out(z, a, v);
        return;
    }
    lagSync<M>(m);
    g.horizon = g.statusAt = 0;
    g.dirty = g.ported = true;
    g.out(z, a, v);
    lagPage<M>(m);
}

template <class M>
void lagAck(z80 *z) {
    auto *m = rec<M>(z);
    lagSync<M>(m);
    Lag &g = lagOf<M>(m);
    g.horizon = g.statusAt = 0;
    g.dirty = g.ported = true;
    lagM1<M>(m);
    g.ack(z);
}

template <class M>
u8 lagBusInt(z80 *z) {
    auto *m = rec<M>(z);
    lagSync<M>(m);
    return lagOf<M>(m).busInt(z);
}

// The opcode at `a` reads or writes R (LD A,R / LD R,A), or the code lies in the register page.
template <class M>
bool loopTouchesR(const typename M::Rec *m, u16 a) {
    auto code = [m](u16 x) -> int {
        if constexpr (M::asic)
            if (asic::onPage<M>(m, x)) return -1;
        return m->bank[x >> 14][x & 0x3FFF];
    };
    int op = code(a);
    for (u32 i = 0; (op == 0xDD || op == 0xFD) && i < 4; i++) op = code(++a);
    if (op < 0) return true;
    if (op != 0xED) return false;
    const int n = code((u16)(a + 1));
    return n < 0 || n == 0x4F || n == 0x5F;
}

// A loop of the processor whose only inputs are memory (RAM, ROM, the register page): between two catchings up
// none of them changes but DCSR (which holds still before `statusAt`), nor does the interrupt line (before the
// horizon). After a catching up, at an instruction boundary, the processor runs on as usual until it stands at
// the same address again (at most kMost instructions); when that run of the loop wrote nothing (in the warp:
// left every byte it wrote as it found it, at most 64 writes and no DMA channel running), used no port (in the
// warp: only ports that need no catching up, the ROM switches and the 8255 with the PSG and keyboard behind it,
// and left them as it found them: every run then reads the same keys and PSG registers), took no interrupt and
// left the whole processor record (but R) and the last access's M1 bit as they were, and took a whole number
// of microseconds (the wait states follow the phase), every further run does the same: those
// that end before the horizon move only R and the time. A halted processor and `JR $` are loops of one
// instruction, a poll of DCSR one of several. A run that comes back to its start changed (a flag it took the
// first time round, a routine the loop calls from two places, a count) goes on, keeping each visit (up to
// kVisits): the loop runs from the latest visit whose state comes round again. A run that was no loop (an
// interrupt, a write it kept, over kMost instructions; not a port access, which needs a catching up) starts the
// trial again where it stopped, up to kAnchors runs (an interrupt handler's tail and the loop it returns to). The
// first trial in a row that finds no loop leaves the next its turn (the late trial after a handler's last port
// access, see runEvents); the further ones rest (`rest`) for 2 to 64 catchings up, the longer the more trials in
// a row (`fails`) found none.
// loopTrial is called after a catching up, right after it or later with no port used since (see runEvents): one
// run of the trial, from the next instruction boundary; `next` (the time of the processor's next step) moves on
// when the loop was found and skipped.
// True at a debug stop after the step at `stopAt` (the caller ends the call as after any step); a step at or
// after the horizon is left to the caller.
template <class M>
__attribute__((noinline)) bool loopTrial(typename M::Rec *m, z80 *z, Lag &g, LoopTrial &trial, u32 &rest,
                                         u32 &fails, u64 &next, const u32 *status, u64 &stopAt) {
    struct Off {
        Lag &g;
        ~Off() { g.recording = false; }
    } off{g};
    // The warp keeps only the last fetched video byte, which catchUp can tell for a skipped run that wrote: there a
    // run may write, when every byte it writes ends the run as it began it (and no skip that wrote waits for
    // the catching up, which needs its notes).
    bool writes;
    if constexpr (M::asic)
        writes = g.mode == Run::Warp && g.m1Kept && !g.loopTo;
    else
        writes = g.mode == Run::Warp && g.set == memWrite<M> && !g.loopTo;
    trial.found = false;
    trial.again = false;
    bool started = false, switched = false, ported = false;
    u16 at = 0;
    u32 n = 0, anchors = 0, visits = 0;
    // The processor, ports, tick and counts at a visit to `at`.
    auto visit = [&](u64 t) {
        LoopTrial::Visit &v = trial.visit[visits++];
        memcpy(&v.z, z, sizeof v.z);
        if (writes) portState<M>(m, v.ports);
        v.t = t;
        v.n = n;
        v.noted = g.noted;
        v.r = z->r.r;
        v.m1 = g.m1;
    };
    for (;;) {
        if (!started && !*z->uops && !z->nmi && !z->lastnmi) {
            g.dirty = false;
            g.waited = false;
            g.recording = writes;
            g.quiet = false;
            switched = g.switched;
            ported = g.ported;
            g.noted = 0;
            at = z->r.pc;
            n = 0;
            visits = 0;
            visit(next);
            started = true;
        }
        if (next >= g.horizon) return false;
        m->machine.time = next;
        z80_step(z, intLine<M>(m));
        stopAt = next;
        next += z->T;
        if (__atomic_load_n(status, __ATOMIC_RELAXED) & KVO_STATUS_DEBUG) return true;
        if (!started || *z->uops) continue;
        if (!g.dirty && z->r.pc != at && n < LoopTrial::kMost) {
            trial.starts[n++] = z->r.pc;
            continue;
        }
        // Back at `at`: a loop from one of the visits before (the latest first) when everything is as it was
        // there. Code the loop calls more than once a run (a firmware routine that switches the ROMs) comes back
        // to `at` several times a run, each time from another caller.
        const LoopTrial::Visit *from = nullptr;
        if (!g.dirty && z->r.pc == at) {
            PortState now;
            if (g.quiet) portState<M>(m, now);
            for (u32 k = visits; k-- > 0 && !from;) {
                LoopTrial::Visit &v = trial.visit[k];
                const u64 len = next - v.t;
                v.z.r.r = z->r.r;
                v.z.T = z->T;
                bool fixed = (len & 3) == 0 && g.m1 == v.m1 && memcmp(&v.z, z, sizeof v.z) == 0 &&
                             !loopTouchesR<M>(m, at);
                for (u32 i = v.n; fixed && i < n; i++) fixed = !loopTouchesR<M>(m, trial.starts[i]);
                // (Of the writes to one byte the first holds the byte the run began with.)
                for (u32 i = v.noted; fixed && i < g.noted; i++) {
                    fixed = *g.note[i].p == g.note[i].old;
                    for (u32 j = v.noted; j < i && !fixed; j++) fixed = g.note[j].p == g.note[i].p;
                }
                if (fixed && g.quiet) fixed = memcmp(&now, &v.ports, sizeof now) == 0;
                if (fixed) from = &v;
            }
            // Another visit to remember: the run goes on. (A loop that comes back changed as often is none: a
            // count.)
            if (!from) {
                if (visits == LoopTrial::kVisits) break;
                if (n < LoopTrial::kMost) {
                    visit(next);
                    continue;
                }
            }
        }
        // A run that wrote, used a port or took an interrupt, grew too long or came back changed may have left a
        // loop's way in (an interrupt handler's end, a flag taken once): the trial starts again from here, up to
        // kAnchors times.
        if (!from) {
            if (++anchors == LoopTrial::kAnchors || next >= g.horizon) break;
            started = false;
            continue;
        }
        // The notes of the loop's run only (catchUp reads them as the run's).
        if (from->noted) {
            g.noted -= from->noted;
            memmove(g.note, g.note + from->noted, g.noted * sizeof g.note[0]);
        }
        const u64 len = next - from->t;
        fails = 0;
        trial.found = true;
        trial.homed = true;
        trial.home = from->z.r;
        trial.again = !g.noted && !g.waited && !g.quiet;
        // (The loop's own ROM switches leave the trials to come as they were.)
        g.switched = switched;
        g.ported = ported;
        trial.len = len;
        trial.rRun = (u8)(z->r.r - from->r);
        trial.line = intLine<M>(m);
        if constexpr (M::asic) trial.status = m->asicStatus;
        u64 limit = g.horizon;
        if constexpr (M::asic)  // (RMR2 switches may map the register page inside a run)
            if ((m->asicCtrl & asic::kPage || g.quiet) && g.statusAt < limit) limit = g.statusAt;
        if (next >= limit) return false;
        const u64 k = (limit - next) / len;
        const u8 r = z->r.r;
        z->r.r = (u8)((r & 0x80) | ((r + k * (u32)trial.rRun) & 0x7F));
        if (g.noted && k) {
            g.loopFrom = next;
            g.loopTo = next + k * len;
            g.loopLen = len;
            storage<M>(m)->fast.skipped += k;
        }
        next += k * len;
        return false;
    }
    trial.homed = false;
    rest = fails ? 1u << fails : 0;
    if (fails < 6) fails++;
    return false;
}

// After a catching up, with the processor still on the loop the last trial found and skipped (a loop that wrote
// nothing): since that trial every step ran before a horizon, wrote nothing, used no port, took no interrupt and
// read DCSR only while it held still, so each step was the step of the loop's run at the same point with the
// inputs the trial's run had, and the processor stands somewhere in a run of it (maybe inside an instruction).
// When the machine's side still gives the same inputs up to the new horizon (DCSR as the trial saw it, an
// interrupt line low or high as in the trial's run, which then took none), the whole runs before it move only
// R and the time, as the trial's skip; no trial's run is needed. True when the processor keeps to the loop
// (`next` moved on over the whole runs skipped, if any).
template <class M>
inline bool loopAgain(typename M::Rec *m, z80 *z, Lag &g, const LoopTrial &trial, u64 &next) {
    const u8 line = intLine<M>(m);
    if (g.dirty || g.waited || z->nmi || z->lastnmi || (line && !trial.line)) return false;
    u64 limit = g.horizon;
    if constexpr (M::asic) {
        if (m->asicStatus != trial.status) return false;
        if ((m->asicCtrl & asic::kPage) && g.statusAt < limit) limit = g.statusAt;
    }
    // Without a whole run before the limit the steps up to it keep to the loop all the same.
    if (next >= limit || limit - next < trial.len) return true;
    const u64 k = (limit - next) / trial.len;
    const u8 r = z->r.r;
    z->r.r = (u8)((r & 0x80) | ((r + k * (u32)trial.rRun) & 0x7F));
    next += k * trial.len;
    storage<M>(m)->fast.again += k;
    return true;
}

// The whole-instruction runs' catching up (an interrupt line asked at or after the horizon).
template <class M>
void fastSync(amstradCPC464 *m0, u64 t) {
    auto *m = (typename M::Rec *)m0;
    Lag &g = lagOf<M>(m);
    g.waited = true;  // (inside an instruction: what it reads next may be new)
    catchUp<M>(m, g, t, 2);
    g.horizon = horizon<M>(m, g);
}

// The processor in whole instructions when its callbacks are the machine's own, or on a CPC the X-Mem's and the
// Dandanator's memory hooks (called by the bus for every access) and any board's port hooks (through the wrappers
// as on the step lists), and no debug stop is pending. `g` has taken over the callbacks.
template <class M>
bool fastReady(typename M::Rec *m, const Lag &g) {
    const z80 *z = m->z80;
    if (storage<M>(m)->stepLists || z->nInst == nInstN || z->con1 != memCon<M> || z->conIO != memCon<M> ||
        z->con2 != z80NoWait || g.ack != ack<M> || g.busInt != busInt<M> || !z->breakHandler)
        return false;
    if constexpr (M::asic) {
        if (!g.m1Kept || g.in != ioRead<M> || g.out != ioWrite<M>) return false;
    } else if (g.get != memRead<M> || g.set != memWrite<M>) {
        if (!cpcdev::plainFlag((const amstradCPC464 *)m, g.get)) return false;
    }
    return !(__atomic_load_n(debugWord(m->machine.controller), __ATOMIC_RELAXED) & KVO_STATUS_DEBUG);
}

// The warp, frame and audio loops as events, until a frame end (warp and frame: the tick is left open as in
// the tick loop), the audio loop's `need` samples or a debug stop. At an instruction boundary far enough from
// the horizon the processor runs whole instructions (fastRun), else step by step.
template <class M, Run R>
void runEvents(typename M::Rec *m, u32 need) {
    z80 *z = m->z80;
    Storage<M> *s = storage<M>(m);
    Lag &g = s->lag;
    const u32 *status = debugWord(m->machine.controller);
    g.t = m->machine.time;
    g.stage = s->resume ? 1 : 0;
    s->resume = 0;
    g.horizon = g.statusAt = 0;
    g.mode = R;
    // The audio loop's samples come at the ticks that are multiples of 32; the call ends after the last one's.
    g.endAt = ((g.t + 31) & ~31ull) + 32ull * (need ? need - 1 : 0) + 1;
    g.beam = WarpBeam{0, m->dclock, m->dline, false};
    g.fetchT = 0;
    g.writes = 0;
    g.written = 0;
    g.recording = false;
    g.ported = false;
    g.switched = false;
    g.loopTo = 0;
    g.get = z->get;
    g.set = z->set;
    g.in = z->in;
    g.out = z->outF;
    g.ack = z->iAknowlegde;
    g.busInt = z->busInt;
    if constexpr (M::asic) {
        g.m1Kept = g.get == memRead<M> && g.set == memWrite<M>;
        g.m1 = (m->asicCtrl & asic::kM1) ? 2 : 0;
        lagPage<M>(m);
        z->busInt = lagBusInt<M>;
    }
    z->set = lagSet<M>;
    z->in = lagIn<M>;
    z->outF = lagOut<M>;
    z->iAknowlegde = lagAck<M>;
    u64 next = g.t + z->T;  // the processor's next step
    u64 end;
    // Loop trials need reads without effects: the machine's own (no add-on board's hooks).
    bool plainReads;
    if constexpr (M::asic)
        plainReads = g.m1Kept;
    else
        plainReads = g.get == memRead<M>;
    LoopTrial &trial = s->trial;
    trial.again = false;  // (between calls the machine may have been changed)
    FastRun &fast = s->fast;
    const bool whole = fastReady<M>(m, g);
    if (whole) {
        fast.m = (amstradCPC464 *)m;
        fast.g = &g;
        fast.own = breakpoint<M>;
        fast.sync = fastSync<M>;
        fast.board = nullptr;
        fast.freeOut = freeOut<M>;
        if constexpr (!M::asic)
            if (g.get != memRead<M> || g.set != memWrite<M>)
                fast.board = cpcdev::plainFlag((const amstradCPC464 *)m, g.get);
        if constexpr (M::asic) {
            fast.line = &m->asicInt;
            fast.asicCtrl = &m->asicCtrl;
            fast.asicStatus = &m->asicStatus;
        } else {
            static const u32 kNoAsic = 0;
            fast.line = &m->gaInterrupt;
            fast.asicCtrl = &kNoAsic;
            fast.asicStatus = (const u8 *)&kNoAsic;
        }
    }
    // A loop trial runs right after a catching up, and again kTrialAfter ticks later (`trialAt`) if no port
    // access came between: the loop an interrupt handler returns to after its last port access. A catching up
    // that a port access or an acknowledge asked for runs only the later one: the processor is amid the code
    // that uses the ports (a handler switching ROMs, a keyboard scan), where a trial would run on the step lists
    // up to the next port access. Each kind of trial rests after failing in its own count.
    // A late trial that is due while the processor is not where the last loop's proven run began, with the
    // registers it had there, waits up to one run of that loop (`seekEnd`) for the processor to come there:
    // from there the trial's first run is the loop's (from elsewhere a trial inside a routine the loop calls from
    // several places runs on over a visit from each caller). Anything that sets a new trial time ends the wait.
    u64 trialAt = ~0ull, seekEnd = 0;
    fast.seek = ~0u;
    for (;;) {
        if (g.switched) {
            // ROM switches, which need no catching up, schedule the late trial as a port access's catching up
            // does (the loop the code returns to after switching back); one already due stays (a loop that calls
            // the firmware switches more often than kTrialAfter).
            g.switched = false;
            trial.again = false;
            if (plainReads && trialAt == ~0ull) {
                if (trial.lateRest)
                    trial.lateRest--;
                else
                    trialAt = next + kTrialAfter;
            }
        }
        if (next >= g.horizon) {
            if (R == Run::Audio && next >= g.endAt) {
                end = g.endAt;
                catchUp<M>(m, g, end, 0);
                break;
            }
            if (!catchUp<M>(m, g, next, 2)) {
                s->resume = 1;
                end = g.t;
                break;
            }
            g.horizon = horizon<M>(m, g);
            trialAt = ~0ull;
            seekEnd = 0;
            const bool ported = g.ported;
            g.ported = false;
            if (plainReads) {
                if (trial.lateRest)
                    trial.lateRest--;
                else
                    trialAt = next + kTrialAfter;
                if (trial.again && loopAgain<M>(m, z, g, trial, next)) {
                    trialAt = ~0ull;
                } else if (ported) {
                    trial.again = false;  // (inside the code that uses the ports: the late trial follows it)
                } else if (trial.rest) {
                    trial.again = false;
                    trial.rest--;
                } else {
                    u64 moved = next, at;  // (not `next` itself, which stays in a register)
                    const bool stop = loopTrial<M>(m, z, g, trial, trial.rest, trial.fails, moved, status, at);
                    next = moved;
                    if (stop) {
                        end = at + 1;
                        catchUp<M>(m, g, end, 0);
                        break;
                    }
                    if (trial.found) trialAt = ~0ull;
                }
                if (next >= g.horizon) continue;
            }
        }
        if (next >= trialAt && !*z->uops && trial.homed) {
            regs now = z->r;
            now.r = trial.home.r;
            if (memcmp(&now, &trial.home, sizeof now) == 0) {
                seekEnd = 0;
            } else if (!seekEnd) {
                seekEnd = next + trial.len;
            } else if (next >= seekEnd) {
                seekEnd = 0;
                trial.homed = false;  // (not back there within a run: the trial starts where it stands)
            }
        }
        if (next >= trialAt && !*z->uops && !seekEnd) {
            trialAt = ~0ull;
            u64 moved = next, at;
            const bool stop = loopTrial<M>(m, z, g, trial, trial.lateRest, trial.lateFails, moved, status, at);
            next = moved;
            if (stop) {
                end = at + 1;
                catchUp<M>(m, g, end, 0);
                break;
            }
            if (next >= g.horizon) continue;
        }
        if (whole && !*z->uops && next + kLongest <= g.horizon) {
            fast.until = seekEnd ? seekEnd : trialAt;
            fast.seek = seekEnd ? trial.home.pc : ~0u;
            fast.next = next;
            const bool stop = fastRun(fast);
            const bool moved = fast.next != next;
            next = fast.next;
            if (stop) {
                end = fast.stopAt + 1;
                catchUp<M>(m, g, end, 0);
                break;
            }
            if (moved) continue;  // else the instruction takes the step lists
        }
        m->machine.time = next;
        z80_step(z, intLine<M>(m));
        const u64 at = next;
        next += z->T;
        if (__atomic_load_n(status, __ATOMIC_RELAXED) & KVO_STATUS_DEBUG) {
            end = at + 1;
            catchUp<M>(m, g, end, 0);
            break;
        }
    }
    lagM1<M>(m);
    z->get = g.get;
    z->set = g.set;
    z->in = g.in;
    z->outF = g.out;
    z->iAknowlegde = g.ack;
    z->busInt = g.busInt;
    m->machine.time = end;
    z->T = (u32)(next - end);
    if constexpr (R == Run::Warp) {
        // A microsecond whose beam steps were taken at once gives back the steps of the ticks it did not run.
        m->dclock = g.beam.batched ? g.beam.dclock - 2.0f * (float)((4 - ((end - 1) & 3)) & 3) : g.beam.dclock;
        m->dline = g.beam.dline;
    }
}

template <class M, Run R>
void run(typename M::Rec *m, u32 need) {
    if (!m->machine.device && !m->tape) {
        m->level = m->elevel = 0;
        if constexpr (R != Run::Step)
            if (!(m->controlLines & 0x20)) return runEvents<M, R>(m, need);
        runTicks<M, R, true>(m, need);
    } else {
        runTicks<M, R, false>(m, need);
    }
}

template <class M>
void doFrame(typename M::Rec *m) {
    run<M, Run::Frame>(m, 0);
}

// The warp loop's beam counts a line from the start of the monitor HSYNC (dclock 0 there, 2 per tick), the
// monitor from its end, where a locked monitor stands at the HSYNC's length in ticks (H): outside the HSYNC the
// monitor's dclock is the beam's less H, inside it (the beam below 2H) the previous line's end less H. Warp
// takes the beam over from the monitor and hands it back as a locked monitor holds it (no phase correction,
// the HSYNC's length learnt), so the frame after a warp run is drawn as the frame loop draws it; the monitor
// runs beside the beam (monitorCatch) for its learnt line length, which comes back as the frame loop leaves
// it. A warp call that follows the last one with nothing run between (a debug stop and resume) takes its beam
// back as it was.
template <class M>
void doWarp(typename M::Rec *m) {
    Storage<M> *s = storage<M>(m);
    const u32 h = m->dlhs ? m->dlhs : 16;
    // (a tick left open at a frame end has had its front)
    s->mon.t = m->machine.time + s->resume;
    s->mon.clock = m->dclock;
    s->mon.line = m->dline;
    s->mon.steps = 0;
    if (s->beamT == m->machine.time && s->beamF == m->dclock && s->beamT)
        m->dclock = s->beamW;
    else
        m->dclock += (m->controlLines & 2) && m->dclock >= (float)(512 - h) ? (float)h - 512.0f : (float)h;
    run<M, Run::Warp>(m, 0);
    monitorCatch<M>(m, m->machine.time + s->resume, monitorSyncs<M>(m));
    s->beamT = m->machine.time;
    s->beamW = m->dclock;
    const bool inSync = (m->controlLines & 2) && m->dclock < (float)(2 * h);
    m->dhs = inSync ? (u32)(m->dclock + 2.0f) / 2 : 0;
    m->dclock += inSync ? 512.0f - (float)h : -(float)h;
    s->beamF = m->dclock;
    m->dllhs = (m->controlLines >> 1) & 1;
    m->dlhs = h;
    m->dpll = 0.0f;
}

template <class M>
void doAudio(typename M::Rec *m) {
    kvoMixer *mx = m->machine.mixer;
    if (!mx || !mx->channels) return;
    const u32 need = (u32)mx->c;
    if (need) run<M, Run::Audio>(m, need);
}

// One tick (a frame end inside it swaps and does not stop it).
template <class M>
void doStep(typename M::Rec *m) {
    z80 *z = m->z80;
    Storage<M> *s = storage<M>(m);
    const bool front = !s->resume;
    s->resume = 0;
    u32 count = 0;
    WarpBeam beam{};
    switch (m->machine.time & 3) {
    case 1: tickAt<M, Run::Step, 1>(m, z, front, beam, count, 0); break;
    case 2: tickAt<M, Run::Step, 2>(m, z, front, beam, count, 0); break;
    case 3: tickAt<M, Run::Step, 3>(m, z, front, beam, count, 0); break;
    default: tickAt<M, Run::Step, 0>(m, z, front, beam, count, 0); break;
    }
}

template <class M>
void doStepI(typename M::Rec *m) {
    z80 *z = m->z80;
    // A tick a frame end left open is finished first, even at an instruction boundary: a state taken here
    // (which cannot hold half a tick) then goes on as the machine does.
    if (storage<M>(m)->resume) doStep<M>(m);
    while (!atBoundary<M>(z)) doStep<M>(m);
}

// ---- debugger images -------------------------------------------------------------------------------------
constexpr u32 kMaxImageWidth = 52 * 16;  // the characters a monitor line shows, 16 pixels each
constexpr u32 kMaxImageHeight = 362;     // the lines of a frame that ends by free run

template <class M>
u32 *doCustomCRTC(typename M::Rec *m, u32 width, u32 height, u32 rows, u32 lines, u32 start) {
    width &= ~3u;
    if (width > kMaxImageWidth) width = kMaxImageWidth;
    if (height > kMaxImageHeight) height = kMaxImageHeight;
    if (!width || !height) return nullptr;
    u32 *img = (u32 *)lumoAlloc(width * height * 4);
    if (!img) return nullptr;
    const u32 mode = m->videoMode & 3;
    u32 y = 0;
    for (u32 r = 0; r < rows && y < height; r++) {
        for (u32 j = 0; j < lines && y < height; j++, y++) {
            u32 *out = img + (size_t)y * width;
            u8 b = 0;
            for (u32 k = 0; k < width / 4; k++) {
                if (!(k & 1)) {
                    const u32 ch = start + k / 4;
                    b = m->videoRam[((ch & 0x3FF) << 1) | ((ch & 0x3000) << 2) | ((j & 7) << 11) | ((k / 2) & 1)];
                }
                const u32 pens = kPens.v[mode][b][k & 1];
                for (u32 i = 0; i < 4; i++) out[k * 4 + i] = m->palette[(pens >> (8 * i)) & 15] | 0xFF000000u;
            }
        }
        start += width / 16;
    }
    return img;
}

template <class M>
u32 *doCRTC(typename M::Rec *m, u32 *outWidth, u32 *outHeight) {
    const u8 *R = m->crtc.regs;
    u32 chars = (u32)R[0] + 1 < R[1] ? (u32)R[0] + 1 : R[1];
    u32 rows = (u32)R[4] + 1 < R[6] ? (u32)R[4] + 1 : R[6];
    const u32 lines = (R[9] & 0x1F) + 1u;
    u32 width = chars * 16, height = rows * lines;
    if (width > kMaxImageWidth) width = kMaxImageWidth;
    if (height > kMaxImageHeight) height = kMaxImageHeight;
    if (outWidth) *outWidth = width;
    if (outHeight) *outHeight = height;
    return doCustomCRTC<M>(m, width, height, rows, lines, ((R[12] & 0x3Fu) << 8) | R[13]);
}

// ---- reset, jump -----------------------------------------------------------------------------------------
template <class M>
void reset(typename M::Rec *m, u32 hard) {
    z80_reset(m->z80);
    memset(m->crtc.regs, 0, 17);
    m->crtc.lc = 0;
    m->gateArray = 0;
    m->tapeDelay = 0;
    m->machine.time = 0;
    m->crtc.output = 0;
    m->crtc.vlc = m->crtc.vcc = m->crtc.hcc = 0;
    m->pInd[0] = m->pInd[1] = -1;
    storage<M>(m)->resume = 0;
    if (hard) {
        m->dline = 0;
        m->dclock = 0.0f;
        m->epsilon = 512.0f;
        if (m->machine.controller)
            if (u32 *start = kvoEmulationControllerFrameStart((kvoEmulationController *)m->machine.controller))
                m->machine.video = start;
        memset(m->palette, 0, sizeof m->palette);
        for (u32 p = 0; p < ramPages<M>; p++)
            for (u32 i = 0; i < 16384; i++) m->ram[p][i] = (i & 8) ? 0xFF : 0x00;
    }
    if constexpr (M::asic) asic::reset<M>(m);
    mapper<M>(m);
    for (u16 r = 0; r < 15; r++) ay891xOut(&m->ay, r, 0);
    m->ay.rndg = 1;
    if constexpr (M::fdc) kvoUpd765Reset(m->upd765);
    m->controlLines = 0;
    m->relayEnergy = 0;
}

template <class M>
void jump(typename M::Rec *m, u16 address) {
    doStepI<M>(m);
    z80 *z = m->z80;
    m->gateArray |= 0x0C;
    z->flags = 0;
    z->r.iMode = 1;
    z->r.iff = z->r.iff2 = 0;
    if constexpr (M::ram128) m->pal = 0;
    remap<M>(m);
    z->r.pc = address;
}

// ---- creation and configuration --------------------------------------------------------------------------
template <class M>
typename M::Rec *create() {
    auto *s = (Storage<M> *)calloc(1, sizeof(Storage<M>));
    if (!s) return nullptr;
    auto *m = &s->rec;
    m->z80 = z80Create(0);
    if constexpr (M::fdc) m->upd765 = kvoUpd765Create();
    bool ok = m->z80 != nullptr;
    if constexpr (M::fdc) ok = ok && m->upd765;
    if (!ok) {
        free(m->z80);
        if constexpr (M::fdc)
            if (m->upd765) kvoUpd765Free(m->upd765);
        free(s);
        return nullptr;
    }
    m->machine.family = KVO_FAMILY_CPC;
    m->keymap = (kvoKeyMap *)&cpcKeys.v;
    m->cpuD = s->cpuD;
    m->videoRam = s->video;
    m->videoRamD = s->videoD;
    for (u32 p = 0; p < 4; p++) {
        m->ram[p] = s->video + p * 0x4000;
        m->ramD[p] = s->videoD + p * 0x4000;
    }
    if constexpr (M::ram128)
        for (u32 p = 0; p < 4; p++) {
            m->ram[4 + p] = s->ramHi[p];
            m->ramD[4 + p] = s->ramHiD[p];
        }
    for (u32 p = 0; p < M::romPages; p++) {
        m->rom[p] = s->rom[p];
        m->romD[p] = s->romD[p];
    }
    if constexpr (M::asic) {
        m->firmware = s->rom[0];
        m->firmwareD = s->romD[0];
    } else {
        m->firmware = s->firmware;
        m->firmwareD = s->firmwareD;
    }
    if constexpr (M::fdc) {
        m->upd765->tag = &m->machine;
        m->upd765->power = 1;
    }
    m->pInd[0] = m->pInd[1] = -1;
    m->epsilon = 512.0f;
    mapper<M>(m);
    return m;
}

template <class M>
void destroy(typename M::Rec *m) {
    if (!m) return;
    if constexpr (M::fdc) kvoUpd765Free(m->upd765);
    free(m->z80);
    free(storage<M>(m));
}

template <class M>
struct Entries {
    using Rec = typename M::Rec;
    static Rec *of(kvoMachine *k) { return reinterpret_cast<Rec *>(k); }
    static void frame(kvoMachine *k) { doFrame<M>(of(k)); }
    static void warp(kvoMachine *k) { doWarp<M>(of(k)); }
    static void resetE(kvoMachine *k, u32 hard) { reset<M>(of(k), hard); }
    static void step(kvoMachine *k) { doStep<M>(of(k)); }
    static void stepI(kvoMachine *k) { doStepI<M>(of(k)); }
    static void audio(kvoMachine *k) { doAudio<M>(of(k)); }
    static void jumpE(kvoMachine *k, u16 a) { jump<M>(of(k), a); }
    static void mapperE(kvoMachine *k) { mapper<M>(of(k)); }
    static void down(void *k, u32 hid) { keyDown<M>((Rec *)k, hid); }
    static void up(void *k, u32 hid) { keyUp<M>((Rec *)k, hid); }
};

template <class M>
void configure(typename M::Rec *m, kvoMixer *mixer) {
    using E = Entries<M>;
    kvoMachine &k = m->machine;
    k.frame = E::frame;
    k.warp = E::warp;
    k.reset = E::resetE;
    k.step = E::step;
    k.stepI = E::stepI;
    k.audio = E::audio;
    k.jump = E::jumpE;
    k.device = nullptr;
    k.mapper = E::mapperE;
    k.mixer = mixer;
    k.keyDown = E::down;
    k.keyUp = E::up;
    z80 *z = m->z80;
    z->get = memRead<M>;
    z->set = memWrite<M>;
    z->getD = memReadDebug<M>;
    z->setD = memWriteDebug<M>;
    z->in = ioRead<M>;
    z->outF = ioWrite<M>;
    z->outL = [](z80 *, u16, u8) {};
    z->con1 = memCon<M>;
    z->con2 = z80NoWait;  // no wait states in internal T-states: the core skips the call
    z->conIO = memCon<M>;
    z->busInt = busInt<M>;
    z->iAknowlegde = ack<M>;
    z->breakHandler = breakpoint<M>;
    z->tag = m;
    // Waits come through con1/conIO only: the internal T-states that call nothing are no steps of their own.
    z80Fuse(z, 0);
    m->ay.tag = m;
    m->ay.devARead = keyboardRow<M>;
    m->ay.audio = (mixer && mixer->channels >= 4) ? &mixer->input[1] : nullptr;
    for (u8 &row : m->keyboard) st(row, 0xFF);
    crtc &c = m->crtc;
    if constexpr (M::asic) {
        c.step = kvoCrtc3Step;
        c.read = kvoCrtc3Read;
        c.readStatus = kvoCrtc3ReadStatus;
        c.write = kvoCrtc3Write;
    } else if (!c.step) {
        // Until the owner picks one: the type 1 the CPC classes default to.
        c.step = kvoCrtc1Step;
        c.read = kvoCrtc1Read;
        c.readStatus = kvoCrtc1ReadStatus;
        c.write = kvoCrtc1Write;
    }
}

}  // namespace cpc

// The extern "C" entries of one build prefix.
#define AMSTRAD_CPC_DEFINE(P, M)                                                                               \
    extern "C" {                                                                                               \
    M::Rec *P##CreateMachine(void) { return cpc::create<M>(); }                                                \
    void P##Free(M::Rec *m) { cpc::destroy<M>(m); }                                                            \
    void P##Configure(M::Rec *m, kvoMixer *mixer) { cpc::configure<M>(m, mixer); }                             \
    void P##Mapper(M::Rec *m) { cpc::mapper<M>(m); }                                                           \
    void P##Reset(M::Rec *m, u32 hard) { cpc::reset<M>(m, hard); }                                             \
    void P##KeyDown(M::Rec *m, u32 hid) { cpc::keyDown<M>(m, hid); }                                           \
    void P##KeyUp(M::Rec *m, u32 hid) { cpc::keyUp<M>(m, hid); }                                               \
    void P##DoFrame(M::Rec *m) { cpc::doFrame<M>(m); }                                                         \
    void P##DoWarp(M::Rec *m) { cpc::doWarp<M>(m); }                                                           \
    void P##DoAudio(M::Rec *m) { cpc::doAudio<M>(m); }                                                         \
    void P##DoStep(M::Rec *m) { cpc::doStep<M>(m); }                                                           \
    void P##DoStepI(M::Rec *m) { cpc::doStepI<M>(m); }                                                         \
    u32 *P##DoCRTC(M::Rec *m, u32 *w, u32 *h) { return cpc::doCRTC<M>(m, w, h); }                              \
    u32 *P##DoCustomCRTC(M::Rec *m, u32 w, u32 h, u32 rows, u32 lines, u32 start) {                           \
        return cpc::doCustomCRTC<M>(m, w, h, rows, lines, start);                                              \
    }                                                                                                          \
    u8 P##MemRead(z80 *z, u16 a) { return cpc::memRead<M>(z, a); }                                             \
    void P##MemWrite(z80 *z, u16 a, u8 v) { cpc::memWrite<M>(z, a, v); }                                       \
    u8 P##MemReadDebug(z80 *z, u16 a) { return cpc::memReadDebug<M>(z, a); }                                   \
    void P##MemWriteDebug(z80 *z, u16 a, u8 v) { cpc::memWriteDebug<M>(z, a, v); }                             \
    u8 P##IORead(z80 *z, u16 p) { return cpc::ioRead<M>(z, p); }                                               \
    void P##IOWrite(z80 *z, u16 p, u8 v) { cpc::ioWrite<M>(z, p, v); }                                         \
    void P##IOWriteL(z80 *, u16, u8) {}                                                                        \
    u32 P##MemCon(z80 *z, u16 a) { return cpc::memCon<M>(z, a); }                                              \
    u32 P##ZeroCon(z80 *, u16) { return 0; }                                                                   \
    u32 P##IOCon(z80 *z, u16 p) { return cpc::memCon<M>(z, p); }                                               \
    u8 P##BusInt(z80 *z) { return cpc::busInt<M>(z); }                                                        \
    void P##Ack(z80 *z) { cpc::ack<M>(z); }                                                                    \
    u8 P##Breakpoint(z80 *z, u16 pc) { return cpc::breakpoint<M>(z, pc); }                                     \
    void P##Jump(M::Rec *m, u16 a) { cpc::jump<M>(m, a); }                                                     \
    u8 P##Keyboard(void *m) { return cpc::keyboardRow<M>(m); }                                                 \
    void P##IOWritePPICLow(M::Rec *m, u8 v) { cpc::ppiCLow<M>(m, v); }                                         \
    void P##IOWritePPICHigh(M::Rec *m, u8 v) { cpc::ppiCHigh<M>(m, v); }                                       \
    void P##IOWritePPIA(M::Rec *m, u8 v) { cpc::ppiA<M>(m, v); }                                               \
    }

namespace cpc {

// A build as the headless harness and the tests see it: name, switches and type-erased life-cycle functions.
struct ModelInfo {
    const char *name;
    bool fdc, ram128, asic, keyboard;
    u32 romPages;
    amstradCPC464 *(*create)();
    void (*configure)(amstradCPC464 *m, kvoMixer *mixer);
    void (*destroy)(amstradCPC464 *m);
    kvoUpd765 *(*upd765)(amstradCPC464 *m);  // the floppy controller, or nullptr
    u8 *(*pal)(amstradCPC464 *m);            // the RAM configuration register, or nullptr
    u8 *(*stepLists)(amstradCPC464 *m);      // 1: the warp keeps the processor on its step lists
    const FastRun *(*fast)(amstradCPC464 *m);  // the warp's whole-instruction runs (count)
};

// The build with this prefix, or nullptr. kModels lists every build (ends with a null name).
const ModelInfo *findModel(const char *prefix);
extern const ModelInfo kModels[];

}  // namespace cpc
