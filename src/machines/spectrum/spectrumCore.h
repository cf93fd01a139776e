// spectrumCore.h -- the Spectrum machine design, built once per model (C++ only, never seen by the FFI).
//
// A model is a traits struct: its record type, its timing table and a few switches (snow, contention, the
// Inves's latches, the issue-2 EAR/MIC read, the 16K memory map). The per-T-state step is a template over the
// traits and the run mode (frame, single step, warp, audio), so each model's loop is compiled with its own
// constants and no mode or model tests inside. spectrumModels.cpp writes the extern "C" wrappers per prefix.
#pragma once
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "chips/z80/z80.h"
#include "emulation/controller.h"
#include "emulation/mixer.h"
#include "lumo/memory.h"
#include "machines/spectrum/spectrum.h"
#include "storage/tape.h"

namespace zx {

enum class Run { Frame, Step, Warp, Audio };

// Beam and ULA timing of one model. T-states and lines count from 0; line 0 is the first display line.
struct Timing {
    u32 lineT, lines;           // T-states per line, lines per frame
    u32 intLine, intFrom, intTo;  // INT asserted on this line for t in [intFrom, intTo]
    u32 hsyncT, vsyncLine;      // where the monitor locks
    u32 lineSync, lineFree;     // a line ends at h-sync once dclock reached lineSync, always at lineFree
    u32 frameSync, frameFree;   // a frame ends at v-sync once dline reached frameSync, always at frameFree
    u32 visX0, visX1;           // visible dclock range (old value), inclusive
    u32 visY0, visY1;           // visible dline range, inclusive
    constexpr u32 width() const { return visX1 - visX0 + 1; }
    constexpr u32 height() const { return visY1 - visY0 + 1; }
    constexpr u32 frameT() const { return lineT * lines; }
    // Where the ULA stands (line * lineT + t) just after the T-state that ends a frame of a locked monitor: the
    // h-sync T-state of the v-sync line. Warp frames end there too, so a frame drawn after warp is locked.
    constexpr u32 syncPos() const { return (vsyncLine * lineT + hsyncT + 1) % frameT(); }
};

//                                lineT lines  int line, window  hsync vsync  line s/f   frame s/f  vis x      vis y
constexpr Timing kPal48      = {224, 312,   248, 0, 31,        179, 248,   432, 464,  280, 345,  42, 405,  16, 303};
constexpr Timing kNtsc48     = {224, 264,   224, 0, 32,        179, 224,   432, 464,  232, 297,  42, 405,  16, 255};
constexpr Timing kTk90xPalM  = {228, 262,   223, 138, 169,     181, 220,   440, 472,  230, 295,  42, 411,  16, 253};
constexpr Timing kTk90xPalN  = {228, 312,   247, 138, 169,     181, 250,   440, 472,  280, 345,  42, 411,  16, 303};
constexpr Timing kInves      = {228, 311,   310, 16, 47,       191, 248,   440, 472,  279, 344,  26, 395,  16, 303};

// ULA memory wait states by t & 7.
constexpr u8 kContention[8] = {6, 5, 4, 3, 2, 1, 0, 0};

// Offset of each display line's bitmap row in screen memory.
constexpr auto makeTLine() {
    struct {
        u16 v[192];
    } r{};
    for (u32 y = 0; y < 192; y++) r.v[y] = (u16)((y & 7) * 256 + ((y >> 3) & 7) * 32 + (y >> 6) * 2048);
    return r;
}
constexpr auto kTLine = makeTLine();
static_assert(kTLine.v[1] == 256 && kTLine.v[8] == 32 && kTLine.v[64] == 2048 && kTLine.v[191] == 6143 - 31);

// Beeper level by mic | (ear or tape level ? 2 : 0).
constexpr float kSoundLevel[4] = {0.39f / 3.79f, 0.77f / 3.79f, 3.66f / 3.79f, 1.0f};
constexpr float kSoundLevelInves[4] = {0.0f, 1.0f, 1.0f, 0.0f};  // (EAR or tape) XOR MIC

constexpr u32 kPalette[16] = {
    0x000000, 0xCD0000, 0x0000CD, 0xCD00CD, 0x00CD00, 0xCDCD00, 0x00CDCD, 0xCDCDCD,
    0x000000, 0xFF0000, 0x0000FF, 0xFF00FF, 0x00FF00, 0xFFFF00, 0x00FFFF, 0xFFFFFF,
};

constexpr u8 kAttPattern[8] = {0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80};

// ---- models ----------------------------------------------------------------------------------------------
// Memory maps: kind of RAM layout. Plain: `ramPages` pages of 16 KB, bank = rom0, ram0, ram1, ram2.
enum class Mem { Plain, Only16k, Inves64k };

struct Spectrum48kPal;
struct Model48 {
    using Rec = zxSpectrumS;
    // The model whose bus the warp's inlined processor runs this one with (void: the step lists only); the
    // 48K-class models share the 48K's, their timing given at run time.
    using Fast = Spectrum48kPal;
    static constexpr bool con2Zero = false;  // the processor's con2 is zeroCon (internal cycles never wait)
    static constexpr Timing tm = kPal48;
    static constexpr bool snow = true;       // ULA snow when I points at 4000-7FFF
    static constexpr bool contended = true;  // 48K memory and I/O contention
    static constexpr bool issue2 = false;    // port FE bit 6 = (EAR or MIC) XOR tape
    static constexpr bool inves = false;     // Inves latches, no floating bus, 64 KB under the ROM
    static constexpr Mem mem = Mem::Plain;
    static constexpr u32 romPages = 1, ramPages = 3;
    static constexpr u32 tapeThreshold = KVO_TAPE_STOP48K;
    static constexpr const float *soundLevel = kSoundLevel;
    // Paged models (spectrum128Core.h) answer memory, ports, contention, the screen page, reset and jump
    // through their own static hooks.
    static constexpr bool paged = false;
    static constexpr bool borderEveryT = false;  // borderLatch follows border every T-state
    static constexpr bool keepRamOnReset = false;
    static constexpr u32 busFirst = 3;  // first floating-bus byte after the line's first contended T-state
    // A model with a disk controller steps it on its own clock in every run mode: the warps catch it up
    // (`diskUpTo`, from the time of the last catch-up to now) before each port access and at their end, as the
    // boot warp does with the AY.
    static constexpr bool disk = false;
    // A model whose warp may pass over whole turns of a loop polling a port (`pollSkip`, called as the I/O
    // wait of each port access of the inlined processor in a pure warp).
    static constexpr bool pollSkips = false;
    template <class R>
    static bool attach(R *) { return true; }
    template <class R>
    static void detach(R *) {}
    template <class R>
    static void diskUpTo(R *, u64, u64) {}
};
struct Spectrum48kPal : Model48 {};
struct Spectrum48kI2 : Model48 {
    static constexpr bool issue2 = true;
};
struct Spectrum48kNtsc : Model48 {
    static constexpr Timing tm = kNtsc48;
};
struct Spectrum16k : Model48 {
    using Fast = Spectrum16k;
    static constexpr Mem mem = Mem::Only16k;
    static constexpr u32 ramPages = 1;
};
struct Tk90xPalM : Model48 {
    static constexpr Timing tm = kTk90xPalM;
    static constexpr bool snow = false;
    static constexpr u32 romPages = 3;
};
struct Tk90xPalN : Tk90xPalM {
    static constexpr Timing tm = kTk90xPalN;
};
struct Inves : Model48 {
    using Rec = zxinvesS;
    using Fast = void;  // its outputs latch before every step
    static constexpr Timing tm = kInves;
    static constexpr bool snow = false, contended = false, inves = true;
    static constexpr Mem mem = Mem::Inves64k;
    static constexpr u32 ramPages = 4;
    static constexpr const float *soundLevel = kSoundLevelInves;
};

// ---- storage ---------------------------------------------------------------------------------------------
// A loop trial of the warp (see loopStart): the run under way, its accesses to contended memory, and the
// callbacks its wrappers stand in for while it runs.
struct LoopTrial {
    static constexpr u32 kMost = 64;     // instructions in a run
    static constexpr u32 kAnchors = 3;   // runs tried from one start
    static constexpr u32 kEvents = 64;   // accesses to contended memory in a run
    z80 before;      // the processor where the run started (the wrappers installed)
    z80set set;
    z80in in;
    z80out outF, outL;
    z80Aknowlegde ack;
    z80Contention con1, con2, conIO;
    bool on;         // the wrappers are installed
    bool dirty;      // the run changed a byte, used a port, took an interrupt, touched R or noted too much
    bool iff;        // interrupts were enabled at one of the run's boundaries
    u8 r0;           // R where the run started
    u32 from;        // the warp frame's position where the run started
    u32 u0;          // the beam's position there (line * lineT + t)
    u32 count;       // the run's instructions
    u32 anchors;     // runs tried since the trial started
    u32 fails;       // trials in a row that found no loop
    u32 waits;       // the ULA's waits in the run
    u32 stepU, stepWaits;  // the beam's position at the current step's start and the waits before that step
    u32 events;
    struct {
        u32 off;     // T-states from the run's start to the start of the access's step, less the waits before it
        u16 a;
    } ev[kEvents];
    u64 skipped;     // runs skipped (kept for the tests)
};

// One allocation per machine: the record first (so the record pointer frees it all), then the page tables,
// the debug map and the pages.
template <class M>
struct Storage {
    typename M::Rec rec;
    LoopTrial trial;
    u8 *ramP[M::ramPages > 4 ? M::ramPages : 4];
    u8 *romP[4];
    u8 *bankP[4];
    u8 cpuD[65536];
    u8 rom[M::romPages][16384];
    u8 ram[M::ramPages][16384];
};

template <class M>
inline Storage<M> *storage(typename M::Rec *m) {
    return reinterpret_cast<Storage<M> *>(m);
}

template <class M>
inline typename M::Rec *rec(z80 *z) {
    return static_cast<typename M::Rec *>(z->tag);
}

// ---- bytes shared with the main thread (keyboard rows, joystick, NMI request) -----------------------------
inline u8 ld(const u8 &b) { return __atomic_load_n(&b, __ATOMIC_RELAXED); }
inline void st(u8 &b, u8 v) { __atomic_store_n(&b, v, __ATOMIC_RELAXED); }
inline u32 ld32(const u32 &b) { return __atomic_load_n(&b, __ATOMIC_RELAXED); }

// ---- memory ----------------------------------------------------------------------------------------------
template <class M>
inline const u8 *screenOf(typename M::Rec *m) {
    if constexpr (M::paged)
        return M::screen(m);
    else
        return m->ram[0];
}

// ---- floating bus ----------------------------------------------------------------------------------------
// What the ULA leaves on the idle data bus along a display line: from the T-state `first` after the line's
// first contended T-state (the one with the longest wait), each 8 T-states carry a bitmap byte, its attribute,
// the next bitmap byte and its attribute, then 4 idle T-states (-1), over the 128 display T-states. The 48K and
// the 128K drive the first bitmap byte 3 T-states after the wait of 6 (48K: 14338 after the interrupt, 128K:
// 14364); the +2A/+3 gate array 2 T-states after its wait of 1 (14367).
inline int ulaBusByte(const u8 *screen, u32 first, u32 t, u32 line) {
    const u32 u = t - first;  // wraps far above 127 before `first`
    if (line > 191 || u > 127 || (u & 4)) return -1;
    const u32 col = (u >> 3) * 2 + ((u >> 1) & 1);
    return screen[(u & 1) ? 6144 + (line / 8) * 32 + col : kTLine.v[line] + col];
}

// The ULA position (t, line) of the T-state in which the CPU takes the data of the bus cycle it is making. The
// core stores the length of the current step in z->T before its bus call, and the data is latched in the
// step's last T-state (T3 of a memory read, of an I/O read), in an opcode fetch at the end of T2 (two T-states
// before the end of its step). A direct call outside a step (z->T = 0) reads the current T-state.
template <class M>
inline void busSample(const typename M::Rec *m, const z80 *z, u32 &t, u32 &line) {
    constexpr Timing tm = M::tm;
    u32 s = m->t, l = m->line;
    if (z->T) s += z->T - ((z->flags & 2) && z->T >= 4 ? 3 : 1);
    if (s >= tm.lineT) {
        s -= tm.lineT;
        if (++l == tm.lines) l = 0;
    }
    t = s;
    line = l;
}

// The byte on the idle bus at ULA position (t, line).
template <class M>
u8 floatingBusAt(typename M::Rec *m, u32 t, u32 line) {
    if constexpr (M::paged) {
        return M::floatingBus(m, t, line);
    } else if constexpr (M::inves) {
        return 0xFF;
    } else {
        const int v = ulaBusByte(m->ram[0], M::busFirst, t, line);
        return v < 0 ? 0xFF : (u8)v;
    }
}

// The byte on the idle bus at this T-state.
template <class M>
u8 floatingBus(typename M::Rec *m) {
    return floatingBusAt<M>(m, m->t, m->line);
}

// The byte on the idle bus as the CPU's current read takes it.
template <class M>
u8 floatingBusRead(typename M::Rec *m, const z80 *z) {
    u32 t, line;
    busSample<M>(m, z, t, line);
    return floatingBusAt<M>(m, t, line);
}

template <class M>
u8 memRead(z80 *z, u16 a) {
    if constexpr (M::paged) return M::memRead(z, a);
    auto *m = rec<M>(z);
    if constexpr (M::mem == Mem::Only16k)
        if (a >= 0x8000) return floatingBusRead<M>(m, z);
    return m->bank[a >> 14][a & 0x3FFF];
}

template <class M>
void memWrite(z80 *z, u16 a, u8 v) {
    auto *m = rec<M>(z);
    if constexpr (M::paged) {
        M::memWrite(z, a, v);
    } else if constexpr (M::mem == Mem::Inves64k) {
        m->ram[3][a] = v;  // the 64 KB block: writes under the ROM land in its 0000 quarter
    } else if constexpr (M::mem == Mem::Only16k) {
        if ((a & 0xC000) == 0x4000) m->bank[1][a & 0x3FFF] = v;
    } else {
        if (a >= 0x4000) m->bank[a >> 14][a & 0x3FFF] = v;
    }
}

// Debug peek and poke: what the CPU would read and write, without bus side effects.
template <class M>
u8 memPeek(z80 *z, u16 a) {
    auto *m = rec<M>(z);
    if constexpr (M::mem == Mem::Only16k)
        if (a >= 0x8000) return 0xFF;
    return m->bank[a >> 14][a & 0x3FFF];
}

template <class M>
void memPoke(z80 *z, u16 a, u8 v) {
    memWrite<M>(z, a, v);
}

// The models without paging: the ULA makes an access to `a` wait only in 4000-7FFF, and there by the beam's
// position (t, line) alone.
inline bool ulaContended(u16 a) { return (a & 0xC000) == 0x4000; }

template <class M>
inline u32 ulaWait(u16 a, u32 t, u32 line) {
    if constexpr (!M::contended)
        return 0;
    else
        return (ulaContended(a) && line <= 191 && t <= 127) ? kContention[t & 7] : 0;
}

template <class M>
u32 memCon(z80 *z, u16 a) {
    if constexpr (M::paged) {
        return M::memCon(z, a);
    } else {
        auto *m = rec<M>(z);
        return ulaWait<M>(a, m->t, m->line);
    }
}

inline u32 zeroCon(z80 *, u16) { return 0; }

// ---- ports -----------------------------------------------------------------------------------------------
template <class M>
u32 ioCon(z80 *z, u16 port) {
    if constexpr (!M::contended) {
        if constexpr (M::pollSkips) return M::pollSkip(rec<M>(z), z, port);
        return 0;
    } else {
        auto *m = rec<M>(z);
        constexpr Timing tm = M::tm;
        auto C = [](u32 p, u32 l) -> u32 { return (p > 127 || l > 191) ? 0 : kContention[p & 7]; };
        const u32 hi = port >> 8;
        bool high = hi >= 0x40 && hi <= 0x7F;
        if constexpr (M::paged) high = M::highContended(m, hi);
        if (!high) {
            if (port & 1) return 0;
            return m->line > 191 ? 0 : C(m->t, m->line);
        }
        u32 p = m->t, l = m->line;
        if (p == 0) {
            p = tm.lineT - 1;
            l = l == 0 ? tm.lines - 1 : l - 1;
        } else {
            p--;
        }
        u32 total = 0;
        const int cycles = (port & 1) ? 4 : 2;
        for (int i = 0; i < cycles; i++) {
            const u32 c = C(p, l);
            total += c;
            p += c + 1;
            while (p >= tm.lineT) {
                p -= tm.lineT;
                if (++l == tm.lines) l = 0;
            }
        }
        return total;
    }
}

template <class M>
u8 ioRead(z80 *z, u16 port) {
    if constexpr (M::paged) return M::ioRead(z, port);
    auto *m = rec<M>(z);
    if (port & 1) {
        if ((port & 0xE0) == 0) return ld(m->kempston);
        return floatingBusRead<M>(m, z);
    }
    u8 v = 0xFF;
    for (u32 n = 0; n < 8; n++)
        if (!(port & (0x100u << n))) v &= ld(m->keyboard[n]);
    u8 bit6 = M::issue2 ? (m->ear | m->mic) : m->ear;
    bit6 ^= m->level;
    return (u8)((v & ~0x40) | ((bit6 & 1) << 6));
}

template <class M>
void ioWrite(z80 *z, u16 port, u8 v) {
    if constexpr (M::paged) {
        M::ioWrite(z, port, v);
        return;
    }
    auto *m = rec<M>(z);
    if (port & 1) return;
    m->portFe = v;
    m->border = m->palette[v & 7];
    m->mic = (v >> 3) & 1;
    m->ear = (v >> 4) & 1;
    if constexpr (M::inves) m->portFELatch = v & m->ram[3][port];
}

inline void ioWriteF(z80 *, u16, u8) {}
inline u8 busInt(z80 *) { return 0xFF; }

template <class M>
void ack(z80 *z) {
    if constexpr (M::inves) {
        auto *m = rec<M>(z);
        m->ram[3][(u16)((z->r.i << 8) | z->r.r)] = 0xFF;
    }
}

template <class M>
u8 breakpoint(z80 *z, u16 pc) {
    auto *m = rec<M>(z);
    if constexpr (M::mem == Mem::Only16k)
        if (pc >= 0x8000) return 0;
    if (m->cpuD[pc] & 0x0F) kvoControllerSetDebugStop(m->machine.controller);
    return 0;
}

// ---- the T-state step ------------------------------------------------------------------------------------
template <class M>
inline void frameEnd(typename M::Rec *m, bool nmiCountdown) {
    m->dline = 0;
    m->frame++;
    if (m->machine.swap) m->machine.swap(&m->machine);
    if (nmiCountdown) {
        u32 n = ld32(m->machine.nmiCounter);
        if (n) __atomic_store_n(&m->machine.nmiCounter, n - 1, __ATOMIC_RELAXED);
    }
}

// The Inves drives its border, EAR and MIC from the port latch, one T-state after the write.
template <class M>
inline void latchOutputs(typename M::Rec *m) {
    const u8 v = m->portFELatch;
    m->border = m->palette[v & 7];
    m->ear = (v >> 4) & 1;
    m->mic = (v >> 3) & 1;
}

// The NMI key's request (spectrumKeys.cpp): the add-on's NMI hook runs here, on the emulation thread, so it
// may change the add-on's state like any port access. Any record that begins with the Spectrum fields.
template <class R>
inline void takeNmiRequest(R *m) {
    if (__builtin_expect(ld(m->nmiRequest) != 0, 0) && __atomic_exchange_n(&m->nmiRequest, (u8)0, __ATOMIC_RELAXED))
        if (m->machine.nmi) m->machine.nmi(&m->machine);
}

// The NMI bit of the CPU's lines: asserted while an NMI request counts down or the family holds the line.
template <class R>
inline u8 nmiBit(R *m) {
    takeNmiRequest(m);
    return (ld32(m->machine.nmiCounter) | m->machine.nmiLine) ? 2 : 0;
}

// Tape, NMI line and CPU: steps shared by every run mode.
template <class M>
inline void stepCpu(typename M::Rec *m, z80 *z) {
    m->machine.time++;
    if constexpr (M::inves) latchOutputs<M>(m);
    kvoTapeS *tape = m->tape;
    if (tape && tape->status) {
        if (tape->status == 1) {
            if (m->tapeT == 0)
                m->tapeT = kvoTapeStep(tape, &m->level, M::tapeThreshold);
            else
                m->tapeT--;
        } else {
            kvoTapeRecordStep(tape, m->mic);
        }
    } else {
        m->level = 0;
    }
    const u8 lines = (u8)((ld(m->interrupts) & 1) | nmiBit(m));
    st(m->interrupts, lines);
    if (z->T == 0) z80_step(z, lines);
    z->T--;
}

// Pixels a picture loop still writes from monitor position (dline, dclock) to the frame end when the monitor
// stays locked; no frame writes more. The loop writes `step` pixels for each dclock value in [x0, x1] (dclock
// moving by `step`) on the lines in [y0, y1]. A picture pointer restored from a state needs this much room.
inline u32 pictureRoomAt(u32 x0, u32 x1, u32 y0, u32 y1, u32 step, u32 dline, u32 dclock) {
    auto writes = [&](u32 from) -> u32 {
        if (from < x0) from += (x0 - from + step - 1) / step * step;
        return from > x1 ? 0 : (x1 - from) / step + 1;
    };
    u32 room = 0;
    if (dline >= y0 && dline <= y1) room = step * writes(dclock);
    const u32 next = dline + 1 > y0 ? dline + 1 : y0;
    if (next <= y1) room += (y1 - next + 1) * step * writes(0);
    return room;
}
inline u32 pictureRoom(const Timing &tm, u32 dline, u32 dclock) {
    return pictureRoomAt(tm.visX0, tm.visX1, tm.visY0, tm.visY1, 2, dline, dclock);
}

inline bool intWindow(const Timing &tm, u32 t, u32 line) {
    return line == tm.intLine && t >= tm.intFrom && t <= tm.intTo;
}

// The picture's part of the T-state at ULA position (t, line): latches, fetches and the two pixels it shows.
// Snow: the refresh may replace the fetch (the frame's own catch-up after whole instructions runs only where
// it cannot, see FastSync).
template <class M, bool Snow>
inline void pixels(typename M::Rec *m, const z80 *z, u32 t, u32 line, u32 &p1, u32 &p2) {
    if (M::inves || M::borderEveryT || (t & 3) == 1) m->borderLatch = m->border;
    if (line < 192) {
        bool brightCarry = false;
        if ((t & 3) == 1 && t <= 131) {
            if (t >= 5) {
                if constexpr (M::inves) {
                    if (t >= 9) {
                        m->attrLatch = (m->attr & 0x40) ? 8 : 0;
                        brightCarry = true;
                    }
                }
                m->pixel = m->pixelL;
                m->attr = m->attrL;
                const u32 a = m->attr;
                m->fg = m->palette[((a >> 3) & 8) | (a & 7)];
                m->bg = m->palette[(a >> 3) & 15];
                if ((a & 0x80) && (m->frame & 16)) {
                    const u32 s = m->fg;
                    m->fg = m->bg;
                    m->bg = s;
                }
            }
            if (t <= 127) {
                u32 pix = kTLine.v[line] + t / 4, att = 6144 + (line / 8) * 32 + t / 4;
                if constexpr (Snow) {
                    bool snowNow = false;
                    if constexpr (M::snow)
                        snowNow = (z->T == 2 || z->T == 3) && (z->flags & 2) && (t & 4) && (z->r.i & 0xC0) == 0x40;
                    if constexpr (M::paged) snowNow = M::snowAt(m, const_cast<z80 *>(z), t, line);
                    if (snowNow) {
                        const u32 r = z->r.r & 0x7F;
                        pix = (pix & ~0x7Fu) | r;
                        att = (att & ~0x7Fu) | r;
                    }
                }
                const u8 *screen = screenOf<M>(m);
                m->pixelL = screen[pix];
                m->attrL = screen[att];
                if constexpr (M::paged) M::fetched(m, t);
            }
        }
        if (t >= 5 && t <= 132) {
            p1 = (m->pixel & 0x80) ? m->fg : m->bg;
            p2 = (m->pixel & 0x40) ? m->fg : m->bg;
            if constexpr (M::inves) {
                if (brightCarry) {
                    // The first pixel of a cell keeps the previous cell's BRIGHT.
                    const u32 a = m->attr;
                    u32 ink = m->palette[m->attrLatch | (a & 7)], paper = m->palette[m->attrLatch | ((a >> 3) & 7)];
                    if ((a & 0x80) && (m->frame & 16)) {
                        const u32 s = ink;
                        ink = paper;
                        paper = s;
                    }
                    p1 = (m->pixel & 0x80) ? ink : paper;
                }
            }
            m->pixel <<= 2;
        } else {
            p1 = p2 = m->borderLatch;
        }
    } else {
        p1 = p2 = m->borderLatch;
    }
}

// The monitor's part of the T-state at ULA position (t, line) showing pixels p1 and p2. Returns true at the
// frame end (the caller does the frame-end work).
template <class M>
inline bool monitorT(typename M::Rec *m, u32 t, u32 line, u32 p1, u32 p2) {
    constexpr Timing tm = M::tm;
    const u32 oc = m->dclock, ol = m->dline;
    m->dclock = oc + 2;
    if ((m->dclock >= tm.lineSync && t == tm.hsyncT) || m->dclock >= tm.lineFree) {
        m->dclock = 0;
        m->dline++;
        if ((m->dline >= tm.frameSync && line == tm.vsyncLine) || m->dline >= tm.frameFree) return true;
    } else if (oc >= tm.visX0 && oc <= tm.visX1 && ol >= tm.visY0 && ol <= tm.visY1) {
        u32 *v = m->machine.video;
        if (v) {
            v[0] = p1 | 0xFF000000u;
            v[1] = p2 | 0xFF000000u;
            m->machine.video = v + 2;
        }
    }
    return false;
}

// One T-state with picture. Returns true at the frame end (the caller does the frame-end work).
template <class M, Run R>
inline bool tick(typename M::Rec *m, z80 *z, float *beeper) {
    constexpr Timing tm = M::tm;
    stepCpu<M>(m, z);
    if constexpr (R == Run::Audio) *beeper += M::soundLevel[m->mic | ((m->ear | m->level) ? 2 : 0)];

    const u32 t = m->t, line = m->line;
    u32 p1, p2;
    pixels<M, true>(m, z, t, line, p1, p2);
    const u8 intNow = line >= 192 && intWindow(tm, t, line);
    st(m->interrupts, (u8)((ld(m->interrupts) & ~1) | intNow));
    if (++m->t == tm.lineT) {
        m->t = 0;
        if (++m->line == tm.lines) m->line = 0;
    }
    if constexpr (R != Run::Warp) {
        if constexpr (M::paged) M::perT(m);
        if (m->devices[1]) (*(zxDeviceStep *)m->devices[1])(m->devices[1], (zxSpectrumS *)m);
        if (m->devices[6]) (*(zxDeviceStep *)m->devices[6])(m->devices[6], (zxSpectrumS *)m);
    }
    return monitorT<M>(m, t, line, p1, p2);
}

// One T-state without picture, sound or add-on hooks. dline and dclock count T-states since the monitor's
// frame start (see syncPos). Returns true at the warp frame end.
template <class M>
inline bool tickWarp(typename M::Rec *m, z80 *z) {
    constexpr Timing tm = M::tm;
    stepCpu<M>(m, z);
    const u32 t = m->t, line = m->line;
    st(m->interrupts, (u8)((ld(m->interrupts) & ~1) | (intWindow(tm, t, line) ? 1 : 0)));
    if (t + 1 == tm.lineT) {
        m->t = 0;
        m->line = line + 1 == tm.lines ? 0 : line + 1;
    } else {
        m->t = t + 1;
    }
    if constexpr (M::inves || M::borderEveryT) m->borderLatch = m->border;
    m->dclock += 2;
    if (m->dclock >= 2 * tm.lineT) {
        m->dclock = 0;
        if (++m->dline >= tm.lines) return true;
    }
    return false;
}

template <class M>
inline bool atBoundary(z80 *z) {
    return z->T == 0 && *z->uops == nullptr;
}

template <class M>
void doStep(typename M::Rec *m) {
    if (tick<M, Run::Step>(m, m->z80, nullptr)) frameEnd<M>(m, true);
}

template <class M>
void doStepI(typename M::Rec *m) {
    z80 *z = m->z80;
    while (!atBoundary<M>(z))
        if (tick<M, Run::Step>(m, z, nullptr)) frameEnd<M>(m, true);
}

// Tape over n T-states in one go: the countdown runs down, and the deck steps where it reaches 0.
template <class M>
inline void tapeRun(typename M::Rec *m, kvoTapeS *tape, u32 n) {
    while (n && tape->status == 1) {
        if (m->tapeT == 0) {
            m->tapeT = kvoTapeStep(tape, &m->level, M::tapeThreshold);
            n--;
        } else {
            const u32 d = m->tapeT < n ? m->tapeT : n;
            m->tapeT -= d;
            n -= d;
        }
    }
    if (tape->status != 1) m->level = 0;
}

// The controller's status word for the debug-stop test, or a word that never has the bit.
inline const u32 *debugWord(const void *controller) {
    static const u32 kNone = 0;
    return controller ? &((const kvoEmulationController *)controller)->status : &kNone;
}

// A boot warp (Chips) also steps what the frame loop steps with its T-states, the paged models' AY. The T-state
// loop steps the chip after the CPU in each T-state, so a register write reaches the chip's later steps only:
// the boot warp catches the chip up to the start of the CPU step before the step writes a register (the
// model's register write calls `catchUpBootChips`, which finds the clock of the boot warp running on this
// thread), and at the frame end. Between writes the chip's state depends on nothing but the T-states, so it
// steps them in one go. A plain warp leaves the AY behind; a model's disk controller (M::disk) steps in every
// warp the same way, caught up before each of its port accesses and at the end.
struct BootChips {
    const void *rec = nullptr;  // the machine whose boot warp runs on this thread
    void *clock = nullptr;      // its ChipClock
    bool chips = false;         // the clock also steps the AY (a boot warp)
    // While warpRun's inlined processor runs (M::pollSkips): the time by which its run ends (an instruction
    // that ends by then stays inside the run), else 0.
    u64 pollUntil = 0;
};
inline thread_local BootChips tBootChips;

template <class M, bool Chips>
struct ChipClock {
    static constexpr bool on = (Chips && M::paged) || M::disk;
    u64 done;
    BootChips outer;
    explicit ChipClock(typename M::Rec *m) : done(m->machine.time) {
        if constexpr (on) {
            outer = tBootChips;
            tBootChips = {m, this, Chips};
        }
    }
    ~ChipClock() {
        if constexpr (on) tBootChips = outer;
    }
    ChipClock(const ChipClock &) = delete;
    ChipClock &operator=(const ChipClock &) = delete;
    inline void upTo(typename M::Rec *m) {
        if constexpr (Chips && M::paged) M::catchUp(m, done, m->machine.time);
        if constexpr (M::disk) M::diskUpTo(m, done, m->machine.time);
        done = m->machine.time;
    }
};

// Before a register write of the paged models' AY (or a disk controller's port access): where a warp that
// steps the chips of this machine runs, they catch up to the T-state the CPU step starts on (the warp advances
// the time after each step).
template <class M>
inline void catchUpBootChips(typename M::Rec *m) {
    if (tBootChips.rec == m) {
        if (tBootChips.chips)
            static_cast<ChipClock<M, true> *>(tBootChips.clock)->upTo(m);
        else
            static_cast<ChipClock<M, false> *>(tBootChips.clock)->upTo(m);
    }
}

// The warp's inlined processor (spectrumFast.h): whole instructions through z80Instruction with the memory, wait
// states and breakpoint test of the model `M::Fast` inlined, the ports, the interrupt acknowledge and the I/O
// waits through the processor's own callbacks. Models that differ only in timing share one (their timing is
// passed at run time); each is compiled once, in its own file (spectrumFast*.cpp). It runs whole instructions
// from an instruction boundary while the warp frame's position `p` is below `end`, keeping time, the ULA position
// and the INT line (`intBit`) as warpRun does. Returns Stop when a debug stop ends the run, Chain before an
// instruction whose prefix chain may outrun the room left (the step lists run it), else Room.
enum class FastEnd { Room, Chain, Stop };

// What the frame and audio loops hand warpFast so that the picture and the sound, which their T-state loops make
// in every T-state, come out the same from whole instructions: the bus calls `upTo` before every write into the
// 6912 bytes of the screen page, every port access and, on the +2A/+3 (whose idle bus keeps the last contended
// byte), every contended memory access; the caller calls it once more at the end. Between those calls nothing
// the picture or the sound reads changes, so they are made afterwards from the T-states that passed.
// A debug stop the boundary hook raises ends the run one T-state into the instruction's last step, where the
// T-state loop stops. The snow of a refresh cycle is not made: the run ends at a boundary from which it may show.
struct FastSync {
    void (*upTo)(FastSync *s);  // picture, AY and (audio loop) beeper and samples up to the machine's time
    void *m;
    const u8 *screen;    // the page the picture reads
    const u32 *status;   // the controller's status word
    u64 done;            // the time the picture and sound are made up to
    u32 t, line;         // the ULA position at `done`
    bool snow;           // end at a boundary from which the model's snow may show
    kvoMixer *mx;        // the audio loop's mixer, beeper input and samples made so far
    float *in0;
    u32 count;
};

template <class F>
FastEnd warpFast(typename F::Rec *m, z80 *z, const u32 *status, u32 &p, u8 &intBit, u32 end, const Timing &tm,
                 FastSync *sync);

// Whether the model's snow may show at some fetch while I and the paging stay as they are.
template <class M>
inline bool snowRisk(const typename M::Rec *m, const z80 *z) {
    if constexpr (M::paged)
        return M::snowRisk(m, z);
    else
        return M::snow && (z->r.i & 0xC0) == 0x40;
}

// The callbacks the inlined processor stands for are the model's own (no add-on or debugger hook in front).
template <class M>
inline bool ownMemory(const z80 *z) {
    return z->get == memRead<M> && z->set == memWrite<M> && z->con1 == memCon<M> &&
           z->con2 == (M::con2Zero ? zeroCon : memCon<M>) && z->breakHandler == breakpoint<M>;
}

// A bound on the T-states of one instruction with its wait states, with a prefix chain shorter than
// kFastPrefixChain (longer ones run on the step lists): whole instructions start only this far before the end.
constexpr u32 kWarpInstructionRoom = 512;
constexpr u32 kFastPrefixChain = 16;

// ---- loops skipped in warp --------------------------------------------------------------------------------
// A loop whose only input is memory (a ROM's key wait polling its flags, a HALT waiting for the interrupt): from
// an instruction boundary warp runs the processor on its step lists until it stands at the same address again
// (at most kMost instructions). When that run changed no byte (a write may put back what was there), used no
// port, took no interrupt, did not touch R and left the whole processor record (but R) as it was, every further
// run makes the same accesses in the same order and leaves the machine as it found it but for R and the time.
// The runs' lengths differ only by the ULA's waits, which follow from the beam position alone: the run notes its
// accesses to 4000-7FFF (where each one's step starts, less the waits before it), and a later run from another
// position takes the waits the ULA gives those accesses there. Warp moves the time, the beam and R over the
// whole runs that end before the frame end and, where the processor may take interrupts, before INT rises. A
// run that was no loop (an interrupt handler's tail, the loop's first run after it, which writes what the
// handler left on the stack) starts the trial again where it stopped, up to kAnchors runs; trials that found no
// loop make the next wait longer. The models whose memory reads the same at any time and whose waits are the
// ULA's alone: no paging, no idle bus behind memory, no disk.
template <class M>
constexpr bool kSkipsLoops = !M::paged && !M::inves && M::mem == Mem::Plain && !M::disk;

template <class M>
inline LoopTrial &trialOf(typename M::Rec *m) {
    return storage<M>(m)->trial;
}

template <class M>
void trialSet(z80 *z, u16 a, u8 v) {
    auto *m = rec<M>(z);
    if (a >= 0x4000 && m->bank[a >> 14][a & 0x3FFF] != v) trialOf<M>(m).dirty = true;
    trialOf<M>(m).set(z, a, v);
}

template <class M>
u8 trialIn(z80 *z, u16 port) {
    LoopTrial &l = trialOf<M>(rec<M>(z));
    l.dirty = true;
    return l.in(z, port);
}

template <class M>
void trialOutF(z80 *z, u16 port, u8 v) {
    LoopTrial &l = trialOf<M>(rec<M>(z));
    l.dirty = true;
    l.outF(z, port, v);
}

template <class M>
void trialOutL(z80 *z, u16 port, u8 v) {
    LoopTrial &l = trialOf<M>(rec<M>(z));
    l.dirty = true;
    l.outL(z, port, v);
}

template <class M>
void trialAck(z80 *z) {
    LoopTrial &l = trialOf<M>(rec<M>(z));
    l.dirty = true;
    l.ack(z);
}

template <class M>
u32 trialConIO(z80 *z, u16 port) {
    LoopTrial &l = trialOf<M>(rec<M>(z));
    l.dirty = true;
    return l.conIO(z, port);
}

// A memory wait asked (con1 or con2): noted where the ULA may make it wait.
template <class M, bool Second>
u32 trialCon(z80 *z, u16 a) {
    auto *m = rec<M>(z);
    LoopTrial &l = trialOf<M>(m);
    const u32 w = Second ? l.con2(z, a) : l.con1(z, a);
    if (ulaContended(a)) {
        constexpr u32 frameT = M::tm.frameT();
        const u32 u = m->line * M::tm.lineT + m->t;
        if (u != l.stepU) {
            l.stepU = u;
            l.stepWaits = l.waits;
        }
        if (l.events == LoopTrial::kEvents)
            l.dirty = true;
        else
            l.ev[l.events++] = {(u + frameT - l.u0) % frameT - l.stepWaits, a};
    }
    l.waits += w;
    return w;
}

// The opcode at `pc` reads or writes R (LD A,R / LD R,A), or follows a prefix chain too long to look through.
template <class M>
bool touchesR(const typename M::Rec *m, u16 pc) {
    auto at = [m](u16 a) { return m->bank[a >> 14][a & 0x3FFF]; };
    u8 op = at(pc);
    for (u32 i = 0; (op == 0xDD || op == 0xFD) && i < 4; i++) op = at(++pc);
    return op == 0xDD || op == 0xFD || (op == 0xED && (at((u16)(pc + 1)) | 0x10) == 0x5F);
}

// A run from the boundary the processor stands at, warp position p.
template <class M>
void loopAnchor(typename M::Rec *m, z80 *z, u32 p) {
    LoopTrial &l = trialOf<M>(m);
    memcpy(&l.before, z, sizeof l.before);
    l.dirty = touchesR<M>(m, z->r.pc);
    l.iff = z->r.iff & 1;
    l.r0 = z->r.r;
    l.from = p;
    l.u0 = m->line * M::tm.lineT + m->t;
    l.stepU = ~0u;
    l.count = l.waits = l.stepWaits = l.events = 0;
}

// Starts a trial at an instruction boundary: the wrappers go in front of the machine's callbacks.
template <class M>
void loopStart(typename M::Rec *m, z80 *z, u32 p) {
    LoopTrial &l = trialOf<M>(m);
    l.set = z->set;
    l.in = z->in;
    l.outF = z->outF;
    l.outL = z->outL;
    l.ack = z->iAknowlegde;
    l.con1 = z->con1;
    l.con2 = z->con2;
    l.conIO = z->conIO;
    z->set = trialSet<M>;
    z->in = trialIn<M>;
    z->outF = trialOutF<M>;
    z->outL = trialOutL<M>;
    z->iAknowlegde = trialAck<M>;
    z->con1 = trialCon<M, false>;
    z->con2 = trialCon<M, true>;
    z->conIO = trialConIO<M>;
    l.on = true;
    l.anchors = 0;
    loopAnchor<M>(m, z, p);
}

template <class M>
void loopStop(typename M::Rec *m, z80 *z) {
    LoopTrial &l = trialOf<M>(m);
    if (!l.on) return;
    z->set = l.set;
    z->in = l.in;
    z->outF = l.outF;
    z->outL = l.outL;
    z->iAknowlegde = l.ack;
    z->con1 = l.con1;
    z->con2 = l.con2;
    z->conIO = l.conIO;
    l.on = false;
}

// The ULA's waits of a run of the trial's loop that starts at beam position u.
template <class M>
inline u32 runWaits(const LoopTrial &l, u32 u) {
    constexpr Timing tm = M::tm;
    u32 w = 0, stepW = 0, off = ~0u;
    for (u32 i = 0; i < l.events; i++) {
        if (l.ev[i].off != off) {  // (the accesses of one step all see its start)
            off = l.ev[i].off;
            stepW = w;
        }
        u32 at = u + off + stepW;
        while (at >= tm.frameT()) at -= tm.frameT();
        w += ulaWait<M>(l.ev[i].a, at % tm.lineT, at / tm.lineT);
    }
    return w;
}

// The trial's loop found at warp position p: its whole runs before the limit skipped (time, beam, R, INT line).
template <class M>
void loopSkip(typename M::Rec *m, z80 *z, u32 &p, u32 &t, u8 &intBit, u32 end) {
    constexpr Timing tm = M::tm;
    constexpr u32 frameT = tm.frameT();
    LoopTrial &l = trialOf<M>(m);
    const u32 len = p - l.from;
    u32 u = m->line * tm.lineT + t, limit = end - 1;  // (a step that reaches the frame end is left to warpRun)
    if (l.iff) {
        // No boundary after the one INT is first seen at (the T-state before it in the window).
        if (intBit) return;
        const u32 toInt = (tm.intLine * tm.lineT + tm.intFrom + frameT - u) % frameT;
        if (p + toInt < limit) limit = p + toInt;
    }
    if (limit <= p) return;
    u32 q = p;
    u64 runs = 0;
    if (!l.events) {
        runs = (limit - p) / len;
        q = p + (u32)runs * len;
        u = (u + (q - p)) % frameT;
    } else {
        const u32 len0 = len - l.waits;
        for (;;) {
            const u32 n = len0 + runWaits<M>(l, u);
            if (q + n > limit) break;
            q += n;
            u += n;
            if (u >= frameT) u -= frameT;
            runs++;
        }
    }
    if (!runs) return;
    const u32 rRun = (u32)(z->r.r - l.r0) & 0x7F;
    z->r.r = (u8)((z->r.r & 0x80) | ((z->r.r + runs * rRun) & 0x7F));
    m->machine.time += q - p;
    p = q;
    m->line = u / tm.lineT;
    t = u % tm.lineT;
    m->t = t;
    intBit = m->line == tm.intLine && t - 1 - tm.intFrom <= tm.intTo - tm.intFrom;
    st(m->interrupts, intBit);
    l.skipped += runs;
}

// At an instruction boundary of a trial's run (warp position p): true while the trial goes on. When the
// processor stands where the run began, the run was a loop or the trial starts again from here; a loop's runs
// are skipped. `trialAt` is where the next trial may start.
template <class M>
bool loopBoundary(typename M::Rec *m, z80 *z, u32 &p, u32 &t, u8 &intBit, u32 end, u32 &trialAt) {
    LoopTrial &l = trialOf<M>(m);
    l.count++;
    if (z->r.iff & 1) l.iff = true;
    if (!l.dirty && z->r.pc != l.before.r.pc && l.count < LoopTrial::kMost) {
        if (touchesR<M>(m, z->r.pc)) l.dirty = true;
        return true;
    }
    bool fixed = !l.dirty && z->r.pc == l.before.r.pc && !nmiBit(m);
    if (fixed) {
        l.before.r.r = z->r.r;
        fixed = memcmp(&l.before, z, sizeof l.before) == 0;
    }
    if (!fixed) {
        if (++l.anchors < LoopTrial::kAnchors) {
            loopAnchor<M>(m, z, p);
            return true;
        }
        loopStop<M>(m, z);
        if (l.fails < 7) l.fails++;
        trialAt = p + (64u << l.fails);
        return false;
    }
    loopSkip<M>(m, z, p, t, intBit, end);
    loopStop<M>(m, z);
    l.fails = 0;
    trialAt = p + 1024;
    return false;
}

// Warp steps with the tape deck idle (level already 0): one CPU step each, then time, ULA position and INT
// line. At an instruction boundary far enough from the frame end the inlined processor runs instead (not on
// the Inves, whose outputs latch before every step, nor with an add-on's callbacks). The step that would reach
// the frame end is left pending (z->T not yet consumed) for doWarp, which cuts it at the frame end. Returns
// false when a debug stop ends the run.
// Kept out of line: inlined into warpFrame, the short loop loses registers to the long one (8% slower).
// A Locked frame ends at the warp frame's length, a constant of the loop; any other at `length`.
template <class M, bool Locked>
__attribute__((noinline)) bool warpRun(typename M::Rec *m, z80 *z, const u32 *status, u32 &pos, u32 length) {
    constexpr Timing tm = M::tm;
    const u32 end = Locked ? tm.frameT() : length;
    static_assert(tm.intTo + 1 < tm.lineT, "the INT window never reaches a line's last T-state");
    u32 t = m->t, p = pos;
    u8 intBit = ld(m->interrupts) & 1;
    using F = typename M::Fast;
    [[maybe_unused]] bool fast = false;
    if constexpr (!std::is_void_v<F>) fast = ownMemory<M>(z);
    // Loop trials (see loopBoundary) from `trialAt` on; a trial under way is ended on every way out.
    [[maybe_unused]] u32 trialAt = 0;
    struct Off {
        typename M::Rec *m;
        z80 *z;
        ~Off() {
            if constexpr (kSkipsLoops<M>) loopStop<M>(m, z);
        }
    } off{m, z};
    if constexpr (kSkipsLoops<M>) {
        const u32 fails = trialOf<M>(m).fails;
        trialAt = p + (fails ? 64u << fails : 0);
    }
    for (;;) {
        if constexpr (!std::is_void_v<F>) {
            if (fast && *z->uops == nullptr && p + kWarpInstructionRoom < end) {
                u32 until = end - kWarpInstructionRoom;
                if constexpr (kSkipsLoops<M>) {
                    if (trialOf<M>(m).on)
                        until = 0;
                    else if (p >= trialAt)
                        loopStart<M>(m, z, p), until = 0;
                    else if (trialAt < until)
                        until = trialAt;
                }
                if (p < until) {
                    if constexpr (M::pollSkips)
                        if (tBootChips.rec == m) tBootChips.pollUntil = m->machine.time + (until - p);
                    const FastEnd e = warpFast<F>((typename F::Rec *)m, z, status, p, intBit, until, tm, nullptr);
                    if constexpr (M::pollSkips) tBootChips.pollUntil = 0;
                    t = m->t;
                    if (e == FastEnd::Stop) {
                        pos = p;
                        return false;
                    }
                    // Room: the step loop finishes the frame; Chain: it runs the one instruction, after which
                    // the inlined form may go on. Stopped for a trial: it starts at this boundary.
                    if (e == FastEnd::Room && p + kWarpInstructionRoom < end) continue;
                }
            }
        }
        if constexpr (M::inves) {
            latchOutputs<M>(m);
            m->borderLatch = m->border;
        }
        const u8 lines = (u8)(intBit | nmiBit(m));
        z80_step(z, lines);
        const u32 n = z->T;
        if (p + n >= end) {
            st(m->interrupts, lines);
            break;
        }
        z->T = 0;
        m->machine.time += n;
        p += n;
        t += n;
        if (t >= tm.lineT) {
            t -= tm.lineT;
            m->line = m->line + 1 == tm.lines ? 0 : m->line + 1;
        }
        m->t = t;
        // INT as the ULA drives it in the step's last T-state, t - 1 (t == 0 wraps out of the window).
        intBit = m->line == tm.intLine && t - 1 - tm.intFrom <= tm.intTo - tm.intFrom;
        st(m->interrupts, (u8)(intBit | (lines & 2)));
        if (__atomic_load_n(status, __ATOMIC_RELAXED) & KVO_STATUS_DEBUG) {
            pos = p;
            return false;
        }
        if constexpr (kSkipsLoops<M>)
            if (trialOf<M>(m).on && *z->uops == nullptr) loopBoundary<M>(m, z, p, t, intBit, end, trialAt);
    }
    pos = p;
    return true;
}

// Warp: nothing but the CPU, the tape and the ULA's interrupt depend on the T-state between two CPU steps, so
// the loop runs from one CPU step to the next in one go: it steps the CPU, then advances time, tape, ULA
// position and warp beam by the step's length. The INT line the CPU sees is the one the ULA asserted in the
// T-state before the step, as in the T-state loop.
// A warp frame runs from one v-sync of a locked monitor to the next: it ends where the frame loop's frames end,
// and leaves the monitor beam at the start of a frame, so the frame loop goes on with a locked picture.
// `pos` counts the T-states into the frame, which ends at `length` (see doWarp and doBootWarp); a Locked
// frame's length is the warp frame's. Only a Locked frame may meet a recording deck (the boot warp, which runs
// the others, runs only without a tape).
template <class M, bool Chips, bool Locked>
void warpFrame(typename M::Rec *m, u32 pos, u32 length) {
    constexpr Timing tm = M::tm;
    if constexpr (Locked) length = tm.frameT();
    z80 *z = m->z80;
    void *c = m->machine.controller;
    ChipClock<M, Chips> chips(m);
    [[maybe_unused]] bool pending = false;
    for (;;) {
        kvoTapeS *tape = m->tape;
        if (tape && tape->status == 2) {
            // Recording samples MIC every T-state: the plain loop.
            m->dline = pos / tm.lineT;
            m->dclock = (pos % tm.lineT) * 2;
            for (;;) {
                chips.upTo(m);
                if (tickWarp<M>(m, z)) {
                    chips.upTo(m);
                    m->dline = 0;
                    m->frame++;
                    if (u32 *start = kvoEmulationControllerFrameStart((kvoEmulationController *)c))
                        m->machine.video = start;
                    return;
                }
                if (kvoControllerDebugStop(c)) {
                    chips.upTo(m);
                    return;
                }
                if (!m->tape || m->tape->status != 2) break;
            }
            pos = m->dline * tm.lineT + m->dclock / 2;
            continue;
        }
        if constexpr (M::inves) {
            // The latch went to the outputs before the step warpRun left pending.
            if (!pending) {
                latchOutputs<M>(m);
                m->borderLatch = m->border;
            }
            pending = false;
        }
        if (z->T == 0) {
            const u8 lines = (u8)((ld(m->interrupts) & 1) | nmiBit(m));
            st(m->interrupts, lines);
            z80_step(z, lines);
        }
        // This T-state and the T - 1 that follow belong to the step; stop early at the frame end.
        u32 n = z->T;
        const u32 left = length - pos;
        const bool end = n >= left;
        if (end) n = left;
        z->T -= n;
        m->machine.time += n;
        if (tape && tape->status == 1)
            tapeRun<M>(m, tape, n);
        else
            m->level = 0;
        // ULA position after the run (a step is far shorter than a line), and the INT line of its last T-state.
        u32 t = m->t + n, line = m->line;
        if (t >= tm.lineT) {
            t -= tm.lineT;
            if (++line == tm.lines) line = 0;
        }
        bool intNow;
        if constexpr (tm.intTo + 1 < tm.lineT)
            intNow = t != 0 && intWindow(tm, t - 1, line);  // the window never reaches a line's last T-state
        else
            intNow = t ? intWindow(tm, t - 1, line) : intWindow(tm, tm.lineT - 1, line ? line - 1 : tm.lines - 1);
        st(m->interrupts, (u8)((ld(m->interrupts) & ~1) | (intNow ? 1 : 0)));
        m->t = t;
        m->line = line;
        pos += n;
        if (end) {
            chips.upTo(m);
            m->dline = 0;
            m->dclock = 0;
            m->frame++;
            if (u32 *start = kvoEmulationControllerFrameStart((kvoEmulationController *)c))
                m->machine.video = start;
            return;
        }
        if (kvoControllerDebugStop(c)) {
            chips.upTo(m);
            m->dline = pos / tm.lineT;
            m->dclock = (pos % tm.lineT) * 2;
            return;
        }
        // With the deck idle, the steps that end before the frame end run in the short loop below.
        if (!tape || tape->status == 0) {
            if (!warpRun<M, Locked>(m, z, debugWord(c), pos, length)) {
                chips.upTo(m);
                m->dline = pos / tm.lineT;
                m->dclock = (pos % tm.lineT) * 2;
                return;
            }
            pending = true;
        }
    }
}

template <class M, bool Chips = false>
void doWarp(typename M::Rec *m) {
    constexpr Timing tm = M::tm;
    constexpr u32 frameLen = tm.frameT();
    // T-states into the warp frame: since the ULA last passed the monitor's frame start.
    warpFrame<M, Chips, true>(m, (m->line * tm.lineT + m->t + frameLen - tm.syncPos()) % frameLen, frameLen);
}

// T-states to the end of the frame the frame loop runs from here: its monitor's counters move with the ULA
// position alone, so they run on their own, the frame loop's way, a line at a time. In each T-state dclock
// gains 2; the line ends in the T-state that finds dclock at lineSync or more with the ULA at hsyncT, or at
// lineFree; the frame ends when such a line end finds dline at frameSync or more with the ULA on vsyncLine, or
// at frameFree.
template <class M>
u32 monitorFrameLength(const typename M::Rec *m) {
    constexpr Timing tm = M::tm;
    static_assert(tm.lineSync <= tm.lineFree && tm.lineSync >= 2, "a line can end at h-sync before it runs free");
    u32 t = m->t, line = m->line, dclock = m->dclock, dline = m->dline, n = 0;
    auto advance = [&](u32 k) {
        t += k;
        line = (line + t / tm.lineT) % tm.lines;
        t %= tm.lineT;
        n += k;
    };
    for (;;) {
        // The T-states whose dclock stays below lineSync cannot end the line.
        if (dclock + 2 < tm.lineSync) {
            const u32 k = (tm.lineSync - 1 - dclock) / 2;
            advance(k);
            dclock += 2 * k;
        }
        // The line ends in T-state j (0 = the next): the first at hsyncT, or the one reaching lineFree.
        const u32 toSync = (tm.hsyncT + tm.lineT - t) % tm.lineT;
        const u32 toFree = dclock + 2 >= tm.lineFree ? 0 : (tm.lineFree - dclock + 1) / 2 - 1;
        advance(toSync < toFree ? toSync : toFree);
        dclock = 0;
        dline++;
        const bool frameEnds = (dline >= tm.frameSync && line == tm.vsyncLine) || dline >= tm.frameFree;
        advance(1);
        if (frameEnds) return n;
    }
}

// The boot warp: a frame that ends where the frame loop's frame from here ends, the chips included (Chips), the
// picture aside. With the monitor locked that is a warp frame; while it still runs free (after a reset) the
// frame lasts as long as the monitor's counters make it.
template <class M>
void doBootWarp(typename M::Rec *m) {
    constexpr Timing tm = M::tm;
    if (m->line * tm.lineT + m->t == tm.syncPos() && m->dline == 0 && m->dclock == 0)
        doWarp<M, true>(m);
    else
        warpFrame<M, true, false>(m, 0, monitorFrameLength<M>(m));
}

// ---- the frame and audio loops ----------------------------------------------------------------------------
// The T-state loop, and from each instruction boundary whole instructions in the Z80's inlined form (warpFast
// with a FastSync) while the machine's own callbacks are in place, the deck is idle, no add-on steps with the
// T-states and the model's snow cannot show, up to kWarpInstructionRoom before the frame end (and the audio
// loop's last sample): the T-state loop runs the rest.

// The beeper sums of k T-states at one level from 0, added one T-state at a time as the T-state loop adds them.
template <class M>
struct BeeperSums {
    float v[4][33];
    BeeperSums() {
        for (u32 l = 0; l < 4; l++) {
            float a = 0.0f;
            for (u32 k = 0; k <= 32; k++) {
                v[l][k] = a;
                a += M::soundLevel[l];
            }
        }
    }
};

template <class M, bool Audio>
void fastSyncUp(FastSync *s) {
    constexpr Timing tm = M::tm;
    auto *m = static_cast<typename M::Rec *>(s->m);
    const u64 now = m->machine.time;
    if (now == s->done) return;
    const z80 *z = m->z80;
    u32 t = s->t, line = s->line;
    for (u64 n = now - s->done; n; n--) {
        u32 p1, p2;
        pixels<M, false>(m, z, t, line, p1, p2);
        const u32 ot = t, ol = line;
        if (++t == tm.lineT) {
            t = 0;
            if (++line == tm.lines) line = 0;
        }
        monitorT<M>(m, ot, ol, p1, p2);  // never the frame end: the runs end kWarpInstructionRoom before it
    }
    s->t = t;
    s->line = line;
    if constexpr (Audio) {
        static const BeeperSums<M> sums;
        const u32 level = m->mic | (m->ear ? 2 : 0);
        const float add = M::soundLevel[level];
        float *in0 = s->in0;
        u64 d = s->done;
        while (d < now) {
            u64 next = (d | 31) + 1;
            if (next > now) next = now;
            const u32 k = (u32)(next - d);
            if (*in0 == 0.0f) {
                *in0 = sums.v[level][k];
            } else {
                for (u32 i = 0; i < k; i++) *in0 += add;
            }
            if constexpr (M::paged) M::catchUp(m, d, next);
            d = next;
            if (!(d & 31)) {
                *in0 *= 1.0f / 32.0f;
                kvoMixerStepInline(s->mx);
                *in0 = 0.0f;
                s->count++;
            }
        }
    } else if constexpr (M::paged) {
        M::catchUp(m, s->done, now);
    }
    s->done = now;
}

// Whether the frame and audio loops may run whole instructions from here.
template <class M>
inline bool frameFastReady(typename M::Rec *m, const z80 *z) {
    if constexpr (std::is_void_v<typename M::Fast>) {
        return false;
    } else {
        const kvoTapeS *tape = m->tape;
        return ownMemory<M>(z) && (!tape || tape->status == 0) && !m->devices[1] && !m->devices[6] &&
               !snowRisk<M>(m, z);
    }
}

// Whole instructions from this boundary while the time is below `until`; the picture (Audio: the sound too)
// made up to where they end. `s` holds the audio loop's mixer, input and count.
template <class M, bool Audio>
FastEnd frameFast(typename M::Rec *m, z80 *z, const u32 *status, u64 until, FastSync &s) {
    using F = typename M::Fast;
    s.upTo = fastSyncUp<M, Audio>;
    s.m = m;
    s.screen = screenOf<M>(m);
    s.status = status;
    s.done = m->machine.time;
    s.t = m->t;
    s.line = m->line;
    s.snow = M::snow || M::paged;
    m->level = 0;  // what the T-state loop sets in each T-state with the deck idle
    ChipClock<M, false> chips(m);  // a disk controller, caught up at its port accesses and at the end
    u32 p = 0;
    u8 intBit = ld(m->interrupts) & 1;
    const FastEnd e = warpFast<F>((typename F::Rec *)m, z, status, p, intBit, (u32)(until - m->machine.time), M::tm,
                                  &s);
    s.upTo(&s);
    chips.upTo(m);
    return e;
}

// The time before which whole instructions may start: kWarpInstructionRoom before `end`, or 0.
inline u64 fastUntil(u64 now, u64 end) { return end > now + kWarpInstructionRoom ? end - kWarpInstructionRoom : 0; }

template <class M>
void doFrame(typename M::Rec *m) {
    z80 *z = m->z80;
    const void *c = m->machine.controller;
    [[maybe_unused]] const u64 until = fastUntil(m->machine.time, m->machine.time + monitorFrameLength<M>(m));
    for (;;) {
        if constexpr (!std::is_void_v<typename M::Fast>) {
            if (m->machine.time < until && z->T == 0 && *z->uops == nullptr && !kvoControllerDebugStop(c) &&
                frameFastReady<M>(m, z)) {
                FastSync s{};
                if (frameFast<M, false>(m, z, debugWord(c), until, s) == FastEnd::Stop) return;
                // Near the end, or an instruction the inlined form leaves to the step lists: it starts here.
            }
        }
        if (tick<M, Run::Frame>(m, z, nullptr)) {
            frameEnd<M>(m, true);
            return;
        }
        if (kvoControllerDebugStop(c)) return;
    }
}

template <class M>
void doAudio(typename M::Rec *m) {
    kvoMixer *mx = m->machine.mixer;
    if (!mx) return;
    z80 *z = m->z80;
    const void *c = m->machine.controller;
    float spare = 0.0f;
    float *in0 = mx->channels ? &mx->input[0] : &spare;
    const u32 need = (u32)mx->c;
    u32 count = 0;
    // Whole instructions end before the frame end and before the T-state of the last sample.
    [[maybe_unused]] u64 frameEndAt = m->machine.time + monitorFrameLength<M>(m);
    while (count < need) {
        if constexpr (!std::is_void_v<typename M::Fast>) {
            const u64 now = m->machine.time;
            const u64 lastSample = ((now >> 5) + (need - count)) << 5;
            const u64 until = fastUntil(now, frameEndAt < lastSample ? frameEndAt : lastSample);
            if (now < until && z->T == 0 && *z->uops == nullptr && !kvoControllerDebugStop(c) &&
                frameFastReady<M>(m, z)) {
                FastSync s{};
                s.mx = mx;
                s.in0 = in0;
                s.count = count;
                const FastEnd e = frameFast<M, true>(m, z, debugWord(c), until, s);
                count = s.count;
                if (e == FastEnd::Stop) return;
            }
        }
        if (tick<M, Run::Audio>(m, z, in0)) {
            frameEnd<M>(m, false);
            frameEndAt = m->machine.time + monitorFrameLength<M>(m);
        }
        if ((m->machine.time & 31) == 0) {
            *in0 *= 1.0f / 32.0f;
            kvoMixerStepInline(mx);
            *in0 = 0.0f;
            count++;
        }
        if (kvoControllerDebugStop(c)) return;
    }
    u32 n = ld32(m->machine.nmiCounter);
    if (n) __atomic_store_n(&m->machine.nmiCounter, n - 1, __ATOMIC_RELAXED);
}

// ---- reset, keys -----------------------------------------------------------------------------------------
template <class M>
void releaseKeys(typename M::Rec *m) {
    for (u8 &row : m->keyboard) st(row, 0xFF);
}

template <class M>
void reset(typename M::Rec *m, u32 hard) {
    z80_reset(m->z80);
    if (hard) {
        m->dline = m->dclock = m->t = m->line = 0;
        if (u32 *start = kvoEmulationControllerFrameStart((kvoEmulationController *)m->machine.controller))
            m->machine.video = start;
        Storage<M> *s = storage<M>(m);
        if constexpr (M::keepRamOnReset) {
        } else if constexpr (M::mem == Mem::Inves64k) {
            u8 *block = &s->ram[0][0];
            for (u32 i = 0; i < 65536; i++) block[i] = (i & 1) ? 0x00 : 0xFF;
        } else {
            for (u32 p = 0; p < M::ramPages; p++)
                for (u32 i = 0; i < 16384; i++) s->ram[p][i] = (i & 4) ? 0x00 : 0xFF;
        }
    }
    if constexpr (M::paged) M::reset(m, hard);
    releaseKeys<M>(m);
    __atomic_store_n(&m->machine.nmiCounter, 0u, __ATOMIC_RELAXED);
    st(m->nmiRequest, 0);
    // Emulated time counts from the last reset.
    m->machine.time = 0;
}

void keyDown(zxSpectrumS *m, u32 hid);
void keyUp(zxSpectrumS *m, u32 hid);

template <class M>
void jump(typename M::Rec *m, u16 address) {
    doStepI<M>(m);
    z80 *z = m->z80;
    z->flags = 0;
    z->r.iMode = 1;
    st(m->interrupts, 0);
    if constexpr (M::paged) M::jump(m);
    z->r.pc = address;
}

// ---- debug renders ---------------------------------------------------------------------------------------
enum class Render { Ula, Attr, Bitmap };

template <class M, Render K>
u32 *render(typename M::Rec *m, const u8 *vram) {
    if (!vram) vram = screenOf<M>(m);
    u32 *out = (u32 *)lumoAlloc(256 * 192 * 4);
    if (!out) return nullptr;
    for (u32 y = 0; y < 192; y++) {
        for (u32 cx = 0; cx < 32; cx++) {
            const u8 a = vram[6144 + (y / 8) * 32 + cx];
            const u8 bits = K == Render::Attr ? kAttPattern[y & 7] : vram[kTLine.v[y] + cx];
            const u32 ink = m->palette[((a >> 3) & 8) | (a & 7)] | 0xFF000000u;
            const u32 paper = m->palette[(a >> 3) & 15] | 0xFF000000u;
            for (u32 b = 0; b < 8; b++) {
                const bool set = bits & (0x80 >> b);
                out[y * 256 + cx * 8 + b] = K == Render::Bitmap ? (set ? 0xFFFFFFFFu : 0u) : (set ? ink : paper);
            }
        }
    }
    return out;
}

// ---- creation and configuration --------------------------------------------------------------------------
template <class M>
typename M::Rec *create() {
    auto *s = (Storage<M> *)calloc(1, sizeof(Storage<M>));
    if (!s) return nullptr;
    auto *m = &s->rec;
    m->z80 = z80Create(0);
    if (!m->z80) {
        free(s);
        return nullptr;
    }
    m->machine.family = KVO_FAMILY_SPECTRUM;
    for (u32 p = 0; p < M::romPages; p++) s->romP[p] = s->rom[p];
    if constexpr (M::mem == Mem::Inves64k) {
        u8 *block = &s->ram[0][0];
        s->ramP[0] = block + 0x4000;
        s->ramP[1] = block + 0x8000;
        s->ramP[2] = block + 0xC000;
        s->ramP[3] = block;
    } else {
        for (u32 p = 0; p < M::ramPages; p++) s->ramP[p] = s->ram[p];
    }
    s->bankP[0] = s->romP[0];
    s->bankP[1] = s->ramP[0];
    s->bankP[2] = M::mem == Mem::Only16k ? nullptr : s->ramP[1];
    s->bankP[3] = M::mem == Mem::Only16k ? nullptr : s->ramP[2];
    m->ram = s->ramP;
    m->rom = s->romP;
    m->bank = s->bankP;
    m->cpuD = s->cpuD;
    if (!M::attach(m)) {
        free(m->z80);
        free(s);
        return nullptr;
    }
    return m;
}

template <class M>
void destroy(typename M::Rec *m) {
    if (!m) return;
    M::detach(m);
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
    static void down(void *k, u32 hid) { keyDown((zxSpectrumS *)k, hid); }
    static void up(void *k, u32 hid) { keyUp((zxSpectrumS *)k, hid); }
};

template <class M>
void configure(typename M::Rec *m, kvoMixer *mixer) {
    using E = Entries<M>;
    kvoMachine &k = m->machine;
    k.frame = E::frame;
    k.reset = E::resetE;
    k.warp = E::warp;
    k.audio = E::audio;
    k.step = E::step;
    k.stepI = E::stepI;
    k.jump = E::jumpE;
    k.mixer = mixer;
    k.keyDown = E::down;
    k.keyUp = E::up;
    k.nmi = nullptr;  // an add-on with an NMI hook sets it again when it attaches
    z80 *z = m->z80;
    z->get = memRead<M>;
    z->set = memWrite<M>;
    z->getD = memPeek<M>;
    z->setD = memPoke<M>;
    z->in = ioRead<M>;
    z->outL = ioWrite<M>;
    z->outF = ioWriteF;
    z->con1 = z->con2 = memCon<M>;
    z->conIO = ioCon<M>;
    z->busInt = busInt;
    z->iAknowlegde = ack<M>;
    z->breakHandler = breakpoint<M>;
    z->tag = m;
    memcpy(m->palette, kPalette, sizeof kPalette);
    releaseKeys<M>(m);
    if constexpr (M::paged) M::configure(m, mixer);
}

}  // namespace zx

// The extern "C" entries of one model prefix.
#define ZX_SPECTRUM_DEFINE(P, M)                                                                          \
    extern "C" {                                                                                          \
    M::Rec *P##CreateMachine(void) { return zx::create<M>(); }                                            \
    void P##Free(M::Rec *m) { zx::destroy<M>(m); }                                                        \
    void P##Configure(M::Rec *m, kvoMixer *mixer) { zx::configure<M>(m, mixer); }                         \
    void P##DoFrame(M::Rec *m) { zx::doFrame<M>(m); }                                                     \
    void P##DoStep(M::Rec *m) { zx::doStep<M>(m); }                                                       \
    void P##DoStepI(M::Rec *m) { zx::doStepI<M>(m); }                                                     \
    void P##DoWarp(M::Rec *m) { zx::doWarp<M>(m); }                                                       \
    void P##DoBootWarp(M::Rec *m) { zx::doBootWarp<M>(m); }                                               \
    void P##DoAudio(M::Rec *m) { zx::doAudio<M>(m); }                                                     \
    void P##Reset(M::Rec *m, u32 hard) { zx::reset<M>(m, hard); }                                         \
    void P##KeyDown(M::Rec *m, u32 hid) { zx::keyDown((zxSpectrumS *)m, hid); }                           \
    void P##KeyUp(M::Rec *m, u32 hid) { zx::keyUp((zxSpectrumS *)m, hid); }                               \
    u8 P##MemRead(z80 *z, u16 a) { return zx::memRead<M>(z, a); }                                         \
    void P##MemWrite(z80 *z, u16 a, u8 v) { zx::memWrite<M>(z, a, v); }                                   \
    u8 P##MemPeek(z80 *z, u16 a) { return zx::memPeek<M>(z, a); }                                         \
    void P##MemPoke(z80 *z, u16 a, u8 v) { zx::memPoke<M>(z, a, v); }                                     \
    u32 P##MemCon(z80 *z, u16 a) { return zx::memCon<M>(z, a); }                                          \
    u32 P##ZeroMemCon(z80 *z, u16 a) { return 0; }                                                        \
    u8 P##IORead(z80 *z, u16 p) { return zx::ioRead<M>(z, p); }                                           \
    void P##IOWrite(z80 *z, u16 p, u8 v) { zx::ioWrite<M>(z, p, v); }                                     \
    void P##IOWriteF(z80 *z, u16 p, u8 v) {}                                                              \
    u32 P##IOCon(z80 *z, u16 p) { return zx::ioCon<M>(z, p); }                                            \
    u8 P##BusInt(z80 *z) { return 0xFF; }                                                                 \
    void P##Ack(z80 *z) { zx::ack<M>(z); }                                                                \
    u8 P##FloatingBus(M::Rec *m) { return zx::floatingBus<M>(m); }                                        \
    u32 *P##DoULA(M::Rec *m, u8 *vram) { return zx::render<M, zx::Render::Ula>(m, vram); }                \
    u32 *P##DoULAAttr(M::Rec *m, u8 *vram) { return zx::render<M, zx::Render::Attr>(m, vram); }           \
    u32 *P##DoULABitmap(M::Rec *m, u8 *vram) { return zx::render<M, zx::Render::Bitmap>(m, vram); }       \
    u8 P##Breakpoint(z80 *z, u16 pc) { return zx::breakpoint<M>(z, pc); }                                 \
    void P##Jump(M::Rec *m, u16 a) { zx::jump<M>(m, a); }                                                 \
    u32 P##PictureRoom(u32 dline, u32 dclock) { return zx::pictureRoom(M::tm, dline, dclock); }          \
    }

namespace zx {

// A model as the headless harness and the tests see it: name, timing and type-erased life-cycle functions.
struct ModelInfo {
    const char *name;
    Timing tm;
    u32 fps;            // frames per emulated second, for real-time figures
    u32 romPages;
    zxSpectrumS *(*create)();
    void (*configure)(zxSpectrumS *m, kvoMixer *mixer);
    void (*destroy)(zxSpectrumS *m);
};

// The model with this prefix, or nullptr. `all` lists every model (ends with a null name).
const ModelInfo *findModel(const char *prefix);
extern const ModelInfo kModels[];

}  // namespace zx
