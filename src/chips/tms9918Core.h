// tms9918Core.h -- the TMS9918A as one design (C++ only, never seen by the FFI).
//
// Templates over the machine record (any record that carries TMS9918_FIELDS after its header and the counters
// frame, dline, dclock) and the video model (NTSC or PAL timing, palette). A machine calls the four port
// operations from its port handlers, `dot` once per video dot from its run loops (one instantiation per run
// mode, so the inner loop has no mode tests), `interrupt` when its processor starts a step, and `reset`.
#pragma once
#include <algorithm>
#include <array>
#include <cstring>
#include <emmintrin.h>

#include "chips/tms9918.h"
#include "emulation/frame.h"

namespace tms {

// The per-dot path and the sprite search are inlined into each run loop; the rare paths (sprite fetches, line ends)
// are not.
#define TMS_HOT __attribute__((always_inline)) inline
#define TMS_COLD __attribute__((noinline))
// The run loops' per-thread state: the built objects are position independent, which would reach each of these
// through a call that the linker only rewrites, leaving the registers spilled around it; every program links
// them into its executable, so they are addressed from the thread pointer directly.
#define TMS_TLS __attribute__((tls_model("initial-exec"))) thread_local

// tmsCtrl bits.
enum : u32 {
    HWin = 1u << 2,         // horizontal display window
    VWin = 1u << 3,         // vertical display window (lines 0-191)
    M3 = 1u << 5,           // R0 bit 1: Graphics II
    Magnify = 1u << 6,      // R1 bit 0
    Size16 = 1u << 7,       // R1 bit 1: 16x16 sprites
    M2 = 1u << 9,           // R1 bit 3: multicolour
    M1 = 1u << 10,          // R1 bit 4: text
    IntEnable = 1u << 11,   // R1 bit 5
    DisplayOn = 1u << 12,   // R1 bit 6
    DirWrite = 1u << 16,    // the last data-port access was a write
    Pending = 1u << 17,     // a memory access waits for the next free slot
    Latched = 1u << 18,     // the first control byte is latched
    SpritesOn = 1u << 19,   // sprite search and fetches run on this line
    SearchDone = 1u << 20,  // the sprite search of this line has ended
    HSync = 1u << 24,
    VSync = 1u << 25,
    Load = 1u << 26,        // a pattern byte was fetched: load the shift register at the next slot
    Registers = 0x3FF0u,    // bits 4-13: R0 bits 0-1 and R1
};

constexpr u32 rgb(u32 r, u32 g, u32 b) { return r | (g << 8) | (b << 16); }

// Entry 0 is transparent; black is 0x010101 so that a black sprite pixel is not 0 in the sprite line.
constexpr u32 kPaletteNtsc[16] = {
    rgb(0, 0, 0),       rgb(1, 1, 1),       rgb(63, 184, 74),   rgb(117, 207, 126),
    rgb(89, 85, 222),   rgb(128, 119, 240), rgb(184, 94, 81),   rgb(102, 219, 239),
    rgb(218, 102, 90),  rgb(254, 138, 126), rgb(204, 195, 96),  rgb(222, 208, 136),
    rgb(59, 161, 65),   rgb(182, 103, 181), rgb(204, 204, 204), rgb(254, 254, 254),
};
constexpr u32 kPalettePal[16] = {
    rgb(0, 0, 0),       rgb(1, 1, 1),       rgb(81, 202, 92),   rgb(133, 223, 141),
    rgb(107, 103, 240), rgb(146, 136, 255), rgb(212, 100, 113), rgb(102, 219, 239),
    rgb(230, 118, 130), rgb(255, 151, 164), rgb(215, 207, 97),  rgb(230, 222, 112),
    rgb(74, 177, 81),   rgb(200, 121, 198), rgb(204, 204, 204), rgb(254, 254, 254),
};

// Video models: lines per frame, where the vertical sync lies, where the monitor ends a frame, visible rows.
struct Ntsc {
    static constexpr u16 lastLine = 260;              // then the line before line 0 (0xFFFF): 262 lines
    static constexpr u32 lines = 262;
    static constexpr u16 vsyncOn = 218, vsyncOff = 242;  // sync flag set / cleared at the end of these lines
    static constexpr u32 frameSync = 230, frameFree = 295;
    static constexpr u32 visY1 = 255;                 // visible monitor rows 16..visY1
    static constexpr u32 width = 278, height = 240;
    static constexpr const u32 *palette = kPaletteNtsc;
};
struct Pal {
    static constexpr u16 lastLine = 311;
    static constexpr u32 lines = 313;
    static constexpr u16 vsyncOn = 243, vsyncOff = 267;
    static constexpr u32 frameSync = 281, frameFree = 346;
    static constexpr u32 visY1 = 303;
    static constexpr u32 width = 278, height = 288;
    static constexpr const u32 *palette = kPalettePal;
};

constexpr u32 kDots = 342;   // dots per line
constexpr u32 kSlots = 171;  // access slots per line, slot k on dot 2k

// Access-slot tables: command in bits 8-11, parameter in bits 0-7, 0 = free slot.
enum : u16 { CmdName = 1, CmdColour = 2, CmdPattern = 3, CmdSearch = 4, CmdUnitY = 5, CmdUnitLast = 10 };
using SlotTable = std::array<u16, kSlots>;
constexpr u16 cmd(u16 c, u16 p) { return (u16)((c << 8) | p); }

// Graphics modes: per column c, name at slot 8+4c, colour at 10+4c, pattern at 11+4c.
constexpr SlotTable makeCharCMD() {
    SlotTable t{};
    for (u16 c = 0; c < 32; c++) {
        t[8 + 4 * c] = cmd(CmdName, c);
        t[10 + 4 * c] = cmd(CmdColour, c);
        t[11 + 4 * c] = cmd(CmdPattern, c);
    }
    return t;
}
// Text mode: per column c of 40, name at slot 11+3c, pattern at 13+3c.
constexpr SlotTable makeTextCMD() {
    SlotTable t{};
    for (u16 c = 0; c < 40; c++) {
        t[11 + 3 * c] = cmd(CmdName, c);
        t[13 + 3 * c] = cmd(CmdPattern, c);
    }
    return t;
}
// Sprites: the search of sprite n (0-7 at slots 0-7, then three per 16 slots from 13), and the six fetches of
// each unit (commands 5-10).
constexpr SlotTable makeSprCMD() {
    SlotTable t{};
    for (u16 n = 0; n < 8; n++) t[n] = cmd(CmdSearch, n);
    for (u16 k = 0; k < 8; k++) {
        t[13 + 16 * k] = cmd(CmdSearch, 8 + 3 * k);
        t[17 + 16 * k] = cmd(CmdSearch, 9 + 3 * k);
        t[21 + 16 * k] = cmd(CmdSearch, 10 + 3 * k);
    }
    constexpr u16 unitSlots[4][6] = {{138, 139, 140, 141, 142, 143},
                                     {144, 145, 146, 147, 148, 149},
                                     {150, 151, 157, 158, 159, 160},
                                     {161, 162, 163, 164, 165, 166}};
    for (u16 u = 0; u < 4; u++)
        for (u16 i = 0; i < 6; i++) t[unitSlots[u][i]] = cmd(CmdUnitY + i, u);
    return t;
}
constexpr SlotTable charCMD = makeCharCMD();
constexpr SlotTable textCMD = makeTextCMD();
constexpr SlotTable sprCMD = makeSprCMD();

constexpr bool sprCMDFallsOnFreeSlots() {
    for (u32 k = 0; k < kSlots; k++)
        if (sprCMD[k] && charCMD[k]) return false;
    return true;
}
static_assert(sprCMDFallsOnFreeSlots(), "no sprite slot falls on a graphics fetch");
static_assert(charCMD[8] == 0x100 && charCMD[135] == 0x31F && textCMD[130] == 0x327 && sprCMD[133] == 0x41F);
static_assert(sprCMD[138] == 0x500 && sprCMD[160] == 0xA02 && sprCMD[166] == 0xA03);

// ---- the chip behind the processor (warp) -----------------------------------------------------------------
// A warp run lets the processor run ahead of the chip and brings the chip up to the processor's dot only where
// the processor can see it: at each port operation (below) and where the interrupt output may rise. `lazy` names
// the record whose chip is behind on this thread and the function that catches it up to `machine.time` (the dot
// of the processor clock in progress, its own dot step included).
// Data writes made while the chip is behind, which it takes as it catches up (warp, queueWrite): each byte with
// the slot, counted from the chip's position where the writes were queued (1: the next slot it runs), in which
// the delay ring hands it out. Entries head to n - 1 are still to be handed out, in the order of their slots.
constexpr u32 kQueue = 64;
struct WriteQueue {
    u32 n, head;
    struct {
        u32 pop;
        u32 v;
    } e[kQueue];
};

struct Lazy {
    const void *rec;
    void (*sync)(void *run);
    void *run;  // the warp run's state, handed to sync
    // The dots the chip is behind the processor (the dots sync would run); a port operation ran (the interrupt
    // lines may change).
    u64 (*behind)(void *run);
    WriteQueue *queue;  // where data writes wait for the chip (warp dots only), else null
};
inline TMS_TLS Lazy lazy{nullptr, nullptr, nullptr, nullptr, nullptr};

template <class R>
TMS_HOT void sync(R *m) {
    if (__builtin_expect(lazy.rec == m, 0)) lazy.sync(lazy.run);
}

// The warp's sprite search by table: for the attribute table of one record, bit n of lines[l] is set when
// sprite n lies on the line after a line l (mod 256), bit n of `end` when its Y is 0xD0 (the end of the list).
// Made from video memory when a search needs it and the table is missing or made for another table place or
// sprite size; a run of the warp loop starts without it and a write into the attribute table drops it.
struct SpriteCover {
    const void *rec;
    u32 key;  // tmsSprPt and the size bits it was made for
    u32 end;
    u32 lines[256];
};
inline TMS_TLS SpriteCover cover{};

// What a warp run knows of the sprite line of record `rec`: whether it holds an entry of two sprite pixels or more
// (bit 25 or above of `entries`, the OR of every entry drawn since the line was cleared) and the entries lo to
// hi - 1 outside which every entry is 0. Made from the line where a run starts (beginWarp), kept by the sprite
// fetches, dropped where the run ends.
struct SpriteLineSum {
    const void *rec;
    u32 entries, lo, hi;
};
inline TMS_TLS SpriteLineSum lineSum{};

constexpr u32 kSpriteLine = 320;  // entries of the sprite line

// Where a warp run starts and ends on this thread: the sprite search table and the sprite line's summary.
template <class R>
inline void beginWarp(const R *m) {
    static_assert(sizeof m->tmsSpriteLine == kSpriteLine * 4);
    cover.rec = nullptr;
    lineSum = {m, 0, 0, kSpriteLine};
    for (const u32 e : m->tmsSpriteLine) lineSum.entries |= e;
}
inline void endWarp() { lineSum.rec = nullptr; }

// ---- registers and ports ---------------------------------------------------------------------------------
template <class V, class R>
inline void writeRegister(R *m, u8 reg, u8 v) {
    m->tmsR[reg] = v;
    switch (reg) {
    case 0: m->tmsCtrl = (m->tmsCtrl & ~0x30u) | ((u32)(v & 3) << 4); break;
    case 1: m->tmsCtrl = (m->tmsCtrl & ~0x3FC0u) | ((u32)v << 6); break;
    case 2: m->tmsNamePt = (u16)((v & 0x0F) << 10); break;
    case 3:
        m->tmsColPt = (u16)(v << 6);
        m->tmsG2C = (u16)(((v & 0x7F) << 3) | 7);
        break;
    case 4:
        m->tmsPattPt = (u16)((v & 7) << 11);
        m->tmsG2 = (u16)(((v & 3) << 8) | 0xFF);
        break;
    case 5: m->tmsSprPt = (u16)((v & 0x7F) << 7); break;
    case 6: m->tmsSprPattPt = (u16)((v & 7) << 11); break;
    case 7:
        m->tmsBd = V::palette[v & 0x0F];
        m->tmsTc = V::palette[v >> 4];
        break;
    }
}

// A data write n dots ahead of the chip (n = lazy.behind: it runs n dots, then the byte goes into the delay
// ring), made without catching the chip up: the byte is stored where the ring will hold it when it lands within
// ten slots of the chip (the ring is empty there until then), else queued for the catch-up (WriteQueue). Only
// while the last data access was a write, so that an access in flight keeps its direction. False where it
// cannot be made so.
template <class R>
TMS_HOT bool queueWrite(R *m, u8 v) {
    const u32 ctrl = m->tmsCtrl;
    if (!(ctrl & DirWrite)) return false;  // (before asking how far behind: a write after a read is common)
    const u64 n = lazy.behind(lazy.run);
    WriteQueue &q = *lazy.queue;
    if (n >= (1u << 30)) return false;
    const u32 ns = (u32)((n + 1 - (m->tmsChar & 1)) >> 1);  // the slots of those dots (lines are of even length)
    if (ns <= 10) {
        u16 &e = m->tmsDataBuffer[(m->tmsWriteB + ns) & 15];
        if (q.n || (ns && e != 0xFFFF)) return false;
        e = v;
    } else {
        if (q.n == kQueue || (q.n && q.e[q.n - 1].pop >= ns + 6)) return false;
        q.e[q.n++] = {ns + 6, v};  // (handed out in the sixth slot after the write, as the ring's indexes run)
    }
    m->tmsCtrl = ctrl & ~Latched;
    return true;
}

// Data port write: the byte goes into the delay ring and reaches memory in a later free slot.
template <class R>
inline void dataWrite(R *m, u8 v) {
    if (__builtin_expect(lazy.rec == m, 0)) {
        if (lazy.queue && queueWrite(m, v)) return;
        lazy.sync(lazy.run);
    }
    m->tmsDataBuffer[m->tmsWriteB & 15] = v;
    m->tmsCtrl = (m->tmsCtrl & ~Latched) | DirWrite;
}

// Control port write: first byte latched (nothing the chip's dots read: the chip behind stays behind); second
// byte a register write (bit 7) or an address set-up.
template <class V, class R>
inline void controlWrite(R *m, u8 v) {
    u32 ctrl = m->tmsCtrl;
    if (!(ctrl & Latched)) {
        m->tmsTemp = v;
        m->tmsCtrl = ctrl | Latched;
        return;
    }
    sync(m);
    ctrl = m->tmsCtrl;
    if (v & 0x80) {
        writeRegister<V>(m, v & 7, m->tmsTemp);
        ctrl = m->tmsCtrl;
    } else {
        m->tmsAddress = (u16)(m->tmsTemp | ((v & 0x3F) << 8));
        if (!(v & 0x40)) ctrl = (ctrl & ~DirWrite) | Pending;  // read set-up: read ahead in the next free slot
    }
    m->tmsCtrl = ctrl ^ Latched;
}

// Data port read: the byte read ahead; the next read-ahead goes through the ring.
template <class R>
inline u8 dataRead(R *m) {
    sync(m);
    m->tmsDataBuffer[m->tmsWriteB & 15] = 0;
    m->tmsCtrl &= ~(DirWrite | Latched);
    return m->tmsData;
}

template <class R>
bool statusStays(const R *m, u64 n);

// Status read: clears the frame, fifth-sprite and collision flags (the fifth sprite's number stays). The chip
// behind the processor is caught up only when its dots up to the processor's could change the status byte.
template <class R>
inline u8 statusRead(R *m) {
    if (__builtin_expect(lazy.rec == m, 0) && !statusStays(m, lazy.behind(lazy.run))) lazy.sync(lazy.run);
    m->tmsCtrl &= ~Latched;
    const u8 s = m->tmsStatus;
    m->tmsStatus = s & 0x1F;
    return s;
}

// The interrupt output: interrupts enabled and the frame flag set.
template <class R>
inline bool interrupt(const R *m) {
    return (m->tmsCtrl & IntEnable) && (m->tmsStatus & 0x80);
}

template <class R>
inline void reset(R *m, bool hard) {
    m->tmsCtrl &= ~Registers;
    m->tmsStatus = 0;
    for (u16 &d : m->tmsDataBuffer) d = 0xFFFF;
    m->tmsReadB = 0;
    m->tmsWriteB = 5;
    m->tmsSprC = 0;
    m->tmsLine = 0xFFFF;
    m->tmsChar = 0;
    for (tmsSpriteUnit &u : m->tmsSpriteUnits) u.sp = 0xFF;
    if (hard) memset(m->tmsMem, 0, 0x4000);
}

// ---- the dot ---------------------------------------------------------------------------------------------
enum class Mode { Step, Frame, Warp, Audio };

// Units 3, 2, 1, 0 into the sprite line, so that the lowest sprite number wins; the count in bits 24-31 finds
// collisions. A unit of colour 0 draws nothing.
template <class V, class R>
TMS_COLD void drawUnits(R *m) {
    const bool mag = m->tmsCtrl & Magnify;
    const u32 bits = (m->tmsCtrl & Size16) ? 16 : 8;
    u32 drawn = 0, lo = lineSum.lo, hi = lineSum.hi;
    for (int i = 3; i >= 0; i--) {
        tmsSpriteUnit &u = m->tmsSpriteUnits[i];
        if (u.sp != 0xFF && (u.c & 0x0F)) {
            const u32 colour = V::palette[u.c & 0x0F];
            u32 pos = (u.c & 0x80) ? u.x : u.x + 32u;
            lo = std::min(lo, pos);
            hi = std::max(hi, pos + (mag ? 2 * bits : bits));
            u32 sh = u.sh;
            for (u32 b = 0; b < bits; b++, sh <<= 1) {
                if (sh & 0x8000) {
                    u32 &e = m->tmsSpriteLine[pos];
                    e = colour | ((e + 0x01000000u) & 0xFF000000u);
                    drawn |= e;
                    if (mag) {
                        u32 &f = m->tmsSpriteLine[pos + 1];
                        f = colour | ((f + 0x01000000u) & 0xFF000000u);
                        drawn |= f;
                    }
                }
                pos += mag ? 2 : 1;
            }
        }
        u.sp = 0xFF;
    }
    if (lineSum.rec == m) {
        lineSum.entries |= drawn;
        lineSum.lo = lo;
        lineSum.hi = hi;
    }
}

// Sprite search for sprite n on line L: does it cover the next line?
template <class R>
TMS_HOT void search(R *m, u32 n) {
    u32 ctrl = m->tmsCtrl;
    if (n == 0) {
        ctrl &= ~SearchDone;
        m->tmsSprC = 0;
    }
    if (!(ctrl & SearchDone) && m->tmsSprC <= 4) {
        const u8 *mem = m->tmsMem;
        const u32 y = mem[(m->tmsSprPt + 4 * n) & 0x3FFF];
        if (y == 0xD0) {
            ctrl |= SearchDone;
        } else {
            const u32 g = ((ctrl & Magnify) ? 2u : 1u) * ((ctrl & Size16) ? 16u : 8u);
            if (((y + g - 1 - m->tmsLine) & 0xFF) < g) {
                if (m->tmsSprC == 4) {
                    m->tmsStatus = (u8)((m->tmsStatus & 0xA0) | 0x40 | n);
                    ctrl |= SearchDone;
                } else {
                    m->tmsSpriteUnits[m->tmsSprC++].sp = (u8)n;
                }
            }
        }
    }
    m->tmsCtrl = ctrl;
}

// The table key of the chip's attribute table place and sprite size.
template <class R>
inline u32 coverKey(const R *m) {
    return (u32)m->tmsSprPt << 16 | (m->tmsCtrl & (Magnify | Size16));
}

template <class R>
TMS_COLD void makeCover(const R *m) {
    const u32 ctrl = m->tmsCtrl;
    const u32 g = ((ctrl & Magnify) ? 2u : 1u) * ((ctrl & Size16) ? 16u : 8u);
    memset(cover.lines, 0, sizeof cover.lines);
    cover.end = 0;
    for (u32 n = 0; n < 32; n++) {
        const u32 y = m->tmsMem[(m->tmsSprPt + 4 * n) & 0x3FFF];
        if (y == 0xD0) {
            cover.end |= 1u << n;
            continue;
        }
        for (u32 t = 0; t < g; t++) cover.lines[(y + t) & 0xFF] |= 1u << n;  // searched on lines y to y + g - 1
    }
    cover.rec = m;
    cover.key = coverKey(m);
}

// The searches of sprites n0 to n1 - 1 in a row by the table, as `search` runs them one by one.
template <class R>
TMS_HOT void searchCovered(R *m, u32 n0, u32 n1) {
    if (n0 >= n1) return;
    u32 ctrl = m->tmsCtrl;
    u32 found = m->tmsSprC;
    if (n0 == 0) {
        ctrl &= ~SearchDone;
        found = 0;
    }
    if (!(ctrl & SearchDone) && found <= 4) {
        if (cover.rec != m || cover.key != coverKey(m)) makeCover(m);
        const auto below = [](u32 n) { return (u32)((1ull << n) - 1); };  // sprites 0 to n - 1
        const u32 ends = cover.end & below(n1) & ~below(n0);
        const u32 last = ends ? (u32)__builtin_ctz(ends) : n1;  // the searches stop at the end of the list
        u32 on = cover.lines[m->tmsLine & 0xFF] & below(last) & ~below(n0);
        for (; on; on &= on - 1) {
            const u32 n = (u32)__builtin_ctz(on);
            if (found == 4) {
                m->tmsStatus = (u8)((m->tmsStatus & 0xA0) | 0x40 | n);
                ctrl |= SearchDone;
                break;
            }
            m->tmsSpriteUnits[found++].sp = (u8)n;
        }
        if (ends) ctrl |= SearchDone;
    }
    m->tmsSprC = (u8)found;
    m->tmsCtrl = ctrl;
}

template <class V, class R>
TMS_COLD void unitFetch(R *m, u32 c, u32 p) {
    const u8 *mem = m->tmsMem;
    tmsSpriteUnit &u = m->tmsSpriteUnits[p];
    if (c == CmdUnitY && p == 0) {
        if (lineSum.rec != m) {
            memset(m->tmsSpriteLine, 0, sizeof m->tmsSpriteLine);
        } else {
            if (lineSum.lo < lineSum.hi) memset(m->tmsSpriteLine + lineSum.lo, 0, (lineSum.hi - lineSum.lo) * 4);
            lineSum = {m, 0, kSpriteLine, 0};
        }
        m->tmsSprC = 0;
    }
    if (u.sp != 0xFF) {
        const u32 at = m->tmsSprPt + 4u * u.sp;
        switch (c) {
        case 5: u.y = mem[at & 0x3FFF]; break;
        case 6: u.x = mem[(at + 1) & 0x3FFF]; break;
        case 7: u.n = mem[(at + 2) & 0x3FFF]; break;
        case 8: u.c = mem[(at + 3) & 0x3FFF]; break;
        default: {
            const u32 row = ((m->tmsLine - u.y) & 0xFF) >> ((m->tmsCtrl & Magnify) ? 1 : 0);
            const u32 base = m->tmsSprPattPt + ((m->tmsCtrl & Size16) ? (u.n & 0xFCu) * 8 : u.n * 8u) + row;
            if (c == 9)
                u.sh = (u16)(mem[base & 0x3FFF] << 8);
            else
                u.sh |= mem[(base + 16) & 0x3FFF];
        }
        }
    }
    if (c == CmdUnitLast && p == 3) drawUnits<V>(m);
}

// The processor's waiting access, made in a free slot (`ctrl` the chip's control word).
template <class R>
TMS_HOT void access(R *m, u32 ctrl) {
    const u32 a = m->tmsAddress & 0x3FFF;
    if (ctrl & DirWrite) {
        m->tmsMem[a] = m->tmsData;
        if (((a - m->tmsSprPt) & 0x3FFF) < 128) cover.rec = nullptr;
    } else {
        m->tmsData = m->tmsMem[a];
    }
    m->tmsAddress++;
    m->tmsCtrl = ctrl & ~Pending;
}

// One access slot: the delay ring moves on, then the slot's fetch or the processor's pending access.
template <class V, class R>
TMS_HOT void slot(R *m, u32 k) {
    u32 ctrl = m->tmsCtrl;
    const u32 rb = m->tmsReadB & 15;
    const u16 d = m->tmsDataBuffer[rb];
    m->tmsDataBuffer[rb] = 0xFFFF;
    m->tmsReadB = (u8)((rb + 1) & 15);
    m->tmsWriteB = (u8)((m->tmsWriteB + 1) & 15);
    if (d != 0xFFFF) {
        if (ctrl & DirWrite) m->tmsData = (u8)d;
        ctrl |= Pending;
    }
    u32 e = 0;
    if (ctrl & DisplayOn) {
        if (ctrl & M1)
            e = textCMD[k];
        else
            e = ((ctrl & VWin) ? charCMD[k] : 0u) | ((ctrl & SpritesOn) ? sprCMD[k] : 0u);
        if (ctrl & Load) {
            ctrl &= ~Load;
            m->tmsSh = m->tmsPatt;
            if (ctrl & M1) {
                m->tmsFg = m->tmsTc;
                m->tmsBg = m->tmsBd;
            } else {
                const u32 hi = m->tmsCol >> 4, lo = m->tmsCol & 0x0F;
                m->tmsFg = hi ? V::palette[hi] : m->tmsBd;
                m->tmsBg = lo ? V::palette[lo] : m->tmsBd;
            }
        }
    }
    m->tmsCtrl = ctrl;
    const u32 c = e >> 8, p = e & 0xFF;
    const u8 *mem = m->tmsMem;
    const u32 L = m->tmsLine;
    switch (c) {
    case CmdName:
        m->tmsName = mem[(m->tmsNamePt + (L >> 3) * ((ctrl & M1) ? 40u : 32u) + p) & 0x3FFF];
        return;
    case CmdColour:
        if (ctrl & M2) break;  // multicolour: a free slot
        if (ctrl & M3)
            m->tmsCol = mem[((m->tmsColPt & 0x2000) + ((((L & 0xC0) << 2) + m->tmsName) & m->tmsG2C) * 8 + (L & 7)) &
                            0x3FFF];
        else
            m->tmsCol = mem[(m->tmsColPt + (m->tmsName >> 3)) & 0x3FFF];
        return;
    case CmdPattern: {
        const u32 base = (ctrl & M3) ? (m->tmsPattPt & 0x2000) + ((((L & 0xC0) << 2) + m->tmsName) & m->tmsG2) * 8
                                     : m->tmsPattPt + m->tmsName * 8u;
        if (ctrl & M2) {
            m->tmsCol = mem[(base + ((L >> 2) & 7)) & 0x3FFF];
            m->tmsPatt = 0xF0;
        } else {
            m->tmsPatt = mem[(base + (L & 7)) & 0x3FFF];
        }
        m->tmsCtrl = ctrl | Load;
        return;
    }
    case CmdSearch: search(m, p); return;
    case 0: break;
    default: unitFetch<V>(m, c, p); return;
    }
    // A free slot: the processor's pending access.
    if (ctrl & Pending) access(m, ctrl);
}

// The dot's pixel word, with the two sync bits.
template <class R>
TMS_HOT u32 pixel(R *m) {
    const u32 ctrl = m->tmsCtrl;
    u32 colour;
    if ((ctrl & (DisplayOn | VWin | HWin)) != (DisplayOn | VWin | HWin)) {
        colour = m->tmsBd;
    } else if (ctrl & M1) {
        colour = (m->tmsSh & 0x80) ? m->tmsFg : m->tmsBg;
        m->tmsSh <<= 1;
    } else {
        const u32 s = m->tmsSpriteLine[m->tmsChar + 8];
        if (s >= 0x02000000u) m->tmsStatus |= 0x20;
        colour = s & 0xFFFFFF;
        if (!colour) colour = (m->tmsSh & 0x80) ? m->tmsFg : m->tmsBg;
        m->tmsSh <<= 1;
    }
    return colour | (ctrl & (HSync | VSync));
}

// The frame end: counters and the controller's swap.
template <class R>
inline void frameEnd(R *m) {
    m->dline = 0;
    m->frame++;
    if (m->machine.swap) m->machine.swap(&m->machine);
}

// The monitor beam: locks to the sync bits of the pixel words and stores the visible dots (V::width from
// monitor dot 51, rows 16 to V::visY1). True at a frame end.
template <class V, class R>
TMS_HOT bool monitor(R *m, u32 word) {
    const u32 old = m->dclock, n = old + 1;
    if (n >= 350 || (n >= 334 && (word & HSync))) {
        m->dclock = 0;
        const u32 dl = m->dline + 1;
        if (dl >= V::frameFree || (dl >= V::frameSync && (word & VSync))) {
            frameEnd(m);
            return true;
        }
        m->dline = dl;
        return false;
    }
    m->dclock = n;
    if (old - 51 <= V::width - 1 && m->dline - 16 <= V::visY1 - 16) {
        if (u32 *v = m->machine.video) {
            *v = word | 0xFF000000u;
            m->machine.video = v + 1;
        }
    }
    return false;
}

template <class V, class R>
TMS_COLD void lineEnd(R *m) {
    const u16 L = m->tmsLine;
    u32 ctrl = m->tmsCtrl;
    if (L == 190) {
        ctrl &= ~SpritesOn;
    } else if (L == 191) {
        ctrl &= ~VWin;
        m->tmsStatus |= 0x80;
    } else if (L == V::vsyncOn) {
        ctrl |= VSync;
    } else if (L == V::vsyncOff) {
        ctrl &= ~VSync;
    } else if (L == V::lastLine) {
        m->tmsCtrl = ctrl | SpritesOn;
        m->tmsLine = 0xFFFF;
        return;
    } else if (L == 0xFFFF) {
        ctrl |= VWin;
    }
    m->tmsCtrl = ctrl;
    m->tmsLine = (u16)(L + 1);
}

// Where a locked monitor ends its frame: the first horizontal-sync dot of the first line with vertical sync.
template <class V>
constexpr u32 kSyncLine = V::vsyncOn + 1u;
constexpr u32 kSyncDot = 303;

// The beam position (dline, dclock) of a locked monitor after the dot before (line, dot): for a warp run
// that stops between frame ends, so that the next drawn frame goes on locked.
template <class V, class R>
inline u32 lockedSince(const R *m) {
    const u32 line = m->tmsLine == 0xFFFF ? 0u : m->tmsLine + 1u;  // lines counted from the line before 0
    const u32 at = line * kDots + m->tmsChar;
    const u32 end = (kSyncLine<V> + 1) * kDots + kSyncDot;  // the frame-end dot
    return (at + V::lines * kDots - end - 1) % (V::lines * kDots);
}
template <class V, class R>
inline void lockBeam(R *m) {
    const u32 since = lockedSince<V>(m);
    m->dline = since / kDots;
    m->dclock = since % kDots;
}

// Whether the monitor beam stands where a locked monitor's would (the sync bits depend on the chip's position
// only, so it then ends every frame on the frame-end dot of the warp, as lockBeam leaves it).
template <class V, class R>
inline bool beamLocked(const R *m) {
    const u32 since = lockedSince<V>(m);
    return m->dline == since / kDots && m->dclock == since % kDots;
}

// The dots whose end has an event (display window, sync, the warp frame end, the line end).
constexpr auto makeDotEvents() {
    std::array<bool, kDots> e{};
    for (u32 d : {23u, 27u, 267u, 279u, 302u, kSyncDot, 328u, 341u}) e[d] = true;
    return e;
}
constexpr auto kDotEvents = makeDotEvents();

constexpr u32 kUnitFirst = 138, kUnitLast = 166;  // the first unit fetch (clears the sprite line), the last (draws)
static_assert(sprCMD[kUnitFirst] == cmd(CmdUnitY, 0) && sprCMD[kUnitLast] == cmd(CmdUnitLast, 3));

// The collision flag of the pixel stage over dots ch0 to ch1 - 1 of the line (no event among them, so the window
// stays as it is): a sprite line entry of two sprite pixels or more under the open window. With sprites on, the
// first unit fetch clears the sprite line in the slot of dot 276, before that dot's pixel. `Summed` (the warp's
// strides): a line without such an entry anywhere (lineSum) is not looked at.
template <bool Summed = false, class R>
TMS_HOT void collideIn(R *m, u32 ch0, u32 ch1) {
    const u32 ctrl = m->tmsCtrl;
    if ((m->tmsStatus & 0x20) || (ctrl & (DisplayOn | VWin | M1)) != (DisplayOn | VWin)) return;
    if constexpr (Summed)
        if (lineSum.rec == m && lineSum.entries < 0x02000000u) return;  // no entry of two pixels on the line
    if (ctrl & SpritesOn) ch1 = std::min(ch1, 2 * kUnitFirst);
    // A count of 2 or more sets a bit above bit 24: the entries are ORed four at a time.
    typedef u32 Four __attribute__((vector_size(16)));
    const u32 *line = m->tmsSpriteLine + 8;
    Four any4 = {0, 0, 0, 0};
    u32 ch = ch0, any = 0;
    for (; ch + 4 <= ch1; ch += 4) {
        Four v;
        memcpy(&v, line + ch, sizeof v);
        any4 |= v;
    }
    for (; ch < ch1; ch++) any |= line[ch];
    any |= any4[0] | any4[1] | any4[2] | any4[3];
    if (any >= 0x02000000u) m->tmsStatus |= 0x20;
}
// The same where the horizontal window is as the chip stands.
template <class R>
TMS_HOT void collide(R *m, u32 ch0, u32 ch1) {
    if (m->tmsCtrl & HWin) collideIn(m, ch0, ch1);
}

// The warp frame end (no swap: the next frame is drawn over the buffer being written).
template <class R>
inline void warpFrameEnd(R *m) {
    m->dline = m->dclock = 0;
    m->frame++;
    if (u32 *start = kvoEmulationControllerFrameStart((kvoEmulationController *)m->machine.controller))
        m->machine.video = start;
}

// One dot. Step, Frame and Audio draw; Warp has no pixel stage (no shifting, no output; only its collision flag)
// and ends its frames where a locked monitor ends them. Returns true when the dot ended a frame; the dot is
// complete either way (its events included), so the caller finishes the dot and then returns.
template <class V, Mode K, class R>
TMS_HOT bool dot(R *m) {
    const u32 ch = m->tmsChar;
    if (!(ch & 1)) slot<V>(m, ch >> 1);
    bool end = false;
    if constexpr (K != Mode::Warp)
        end = monitor<V>(m, pixel(m));
    else
        collide(m, ch, ch + 1);
    if (__builtin_expect(!kDotEvents[ch], 1)) {
        m->tmsChar = (u16)(ch + 1);
        return end;
    }
    switch (ch) {
    case 23:
        if (!(m->tmsCtrl & M1)) m->tmsCtrl |= HWin;
        break;
    case 27: m->tmsCtrl |= HWin; break;
    case 267:
        if (m->tmsCtrl & M1) m->tmsCtrl &= ~HWin;
        break;
    case 279: m->tmsCtrl &= ~HWin; break;
    case 302: m->tmsCtrl |= HSync; break;
    case kSyncDot:
        if constexpr (K == Mode::Warp) {
            if (m->tmsLine == kSyncLine<V>) {
                warpFrameEnd(m);
                end = true;
            }
        }
        break;
    case 328: m->tmsCtrl &= ~HSync; break;
    case 341:
        m->tmsChar = 0;
        lineEnd<V>(m);
        return end;
    }
    m->tmsChar = (u16)(ch + 1);
    return end;
}

// ---- warp dots in strides ----------------------------------------------------------------------------------
// Between the processor's port operations the chip's work that a program can see is the sprite search (the
// fifth-sprite flag and number), the sprite units and the sprite line (the collision flag), the delay ring's
// indexes, the line and dot events (windows, sync, the frame flag, the warp frame end) and a processor access
// waiting in the ring. Warp draws nothing, so once the ring is empty and no access waits, the slots of a line
// are taken at once: the ring indexes advance by the slots passed, the search and the unit fetches run
// for their slots, the collision flag is set if the pixel stage would have met a collision, and the pattern-load
// flag is left as the last slot passed leaves it. The name, colour and pattern fetches only feed pixels and are
// left out; the dot loop refetches them before use.

// Search slots before slot k (k 0-171): the search slots of [k0, k1) search sprites [before[k0], before[k1]).
constexpr auto makeSearchBefore() {
    std::array<u8, kSlots + 1> b{};
    u8 n = 0;
    for (u32 k = 0; k < kSlots; k++) {
        b[k] = n;
        if ((sprCMD[k] >> 8) == CmdSearch) {
            if ((sprCMD[k] & 0xFF) != n) return std::array<u8, kSlots + 1>{};  // not in sprite order
            n++;
        }
    }
    b[kSlots] = n;
    return b;
}
constexpr auto kSearchBefore = makeSearchBefore();
static_assert(kSearchBefore[kSlots] == 32 && kSearchBefore[8] == 8, "search slots in sprite order");

// The unit fetches of each unit by slot: kUnitBefore[k][u] of unit u's six fetches lie before slot k (k 0-171).
constexpr auto makeUnitBefore() {
    std::array<std::array<u8, 4>, kSlots + 1> b{};
    for (u32 k = 0; k < kSlots; k++) {
        b[k + 1] = b[k];
        if (const u32 c = sprCMD[k] >> 8; c >= CmdUnitY) {
            if (c - CmdUnitY != b[k][sprCMD[k] & 3]) return std::array<std::array<u8, 4>, kSlots + 1>{};
            b[k + 1][sprCMD[k] & 3]++;
        }
    }
    return b;
}
constexpr auto kUnitBefore = makeUnitBefore();
static_assert(kUnitBefore[kUnitFirst][0] == 0 && kUnitBefore[kUnitLast][3] == 5 && kUnitBefore[kSlots][2] == 6,
              "unit fetches in order");

// The unit fetches of slots k to k1 - 1 (within kUnitFirst to kUnitLast + 1) as unitFetch makes them one by one,
// unit by unit: inside a stride video memory and the registers stay as they are, and no unit reads another's
// fetches. The first slot clears the sprite line, the last draws the units.
template <class V, class R>
TMS_HOT void unitFetches(R *m, u32 k, u32 k1) {
    if (k >= k1) return;
    tmsSpriteUnit *units = m->tmsSpriteUnits;
    const bool busy = (units[0].sp & units[1].sp & units[2].sp & units[3].sp) != 0xFF;
    if (k == kUnitFirst) unitFetch<V>(m, CmdUnitY, 0);  // (the clearing fetch; unit 0's Y with it)
    if (!busy) return;  // (an idle unit's fetches do nothing but for the first and the last)
    const u8 *mem = m->tmsMem;
    const u32 ctrl = m->tmsCtrl;
    for (u32 p = 0; p < 4; p++) {
        tmsSpriteUnit &u = units[p];
        if (u.sp == 0xFF) continue;
        const u32 at = m->tmsSprPt + 4u * u.sp;
        const u32 i1 = kUnitBefore[k1][p];
        for (u32 i = std::max<u32>(kUnitBefore[k][p], k == kUnitFirst && p == 0 ? 1 : 0); i < i1; i++) {
            switch (i) {
            case 0: u.y = mem[at & 0x3FFF]; break;
            case 1: u.x = mem[(at + 1) & 0x3FFF]; break;
            case 2: u.n = mem[(at + 2) & 0x3FFF]; break;
            case 3: u.c = mem[(at + 3) & 0x3FFF]; break;
            default: {
                const u32 row = ((m->tmsLine - u.y) & 0xFF) >> ((ctrl & Magnify) ? 1 : 0);
                const u32 base = m->tmsSprPattPt + ((ctrl & Size16) ? (u.n & 0xFCu) * 8 : u.n * 8u) + row;
                if (i == 4)
                    u.sh = (u16)(mem[base & 0x3FFF] << 8);
                else
                    u.sh |= mem[(base + 16) & 0x3FFF];
            }
            }
        }
    }
    if (k1 == kUnitLast + 1) drawUnits<V>(m);
}

// Slots k0 to k1 - 1 with no access in the ring and none waiting: taken at once.
template <class V, class R>
TMS_HOT void stride(R *m, u32 k0, u32 k1) {
    if (k0 == k1) return;
    const u32 ns = k1 - k0;
    m->tmsReadB = (u8)((m->tmsReadB + ns) & 15);
    m->tmsWriteB = (u8)((m->tmsWriteB + ns) & 15);
    if (!(m->tmsCtrl & DisplayOn)) return;
    bool load;
    if (m->tmsCtrl & M1) {
        load = (textCMD[k1 - 1] >> 8) == CmdPattern;
    } else {
        load = (m->tmsCtrl & VWin) && (charCMD[k1 - 1] >> 8) == CmdPattern;
        if (m->tmsCtrl & SpritesOn) {
            searchCovered(m, kSearchBefore[k0], kSearchBefore[k1]);
            unitFetches<V>(m, std::max(k0, kUnitFirst), std::min(k1, kUnitLast + 1));
        }
    }
    m->tmsCtrl = load ? m->tmsCtrl | Load : m->tmsCtrl & ~Load;
}

// A slot where a waiting processor access is made (no fetch of the mode takes it).
constexpr bool freeSlot(u32 ctrl, u32 k) {
    if (!(ctrl & DisplayOn)) return true;
    const u32 e = (ctrl & M1) ? textCMD[k] : ((ctrl & VWin) ? charCMD[k] : 0u) | ((ctrl & SpritesOn) ? sprCMD[k] : 0u);
    return !e || ((e >> 8) == CmdColour && (ctrl & M2));
}

// The first slot at or after k where a waiting access is made, per mode (M2, M1, VWin and SpritesOn in bits 0-3;
// display on): kSlots when none is left on the line.
static_assert(M1 == 2 * M2 && M2 == 1u << 9 && VWin == 1u << 3 && SpritesOn == 1u << 19, "mode bits");
constexpr u32 freeMode(u32 ctrl) { return ((ctrl >> 9) & 3u) | ((ctrl >> 1) & 4u) | ((ctrl >> 16) & 8u); }
constexpr auto makeNextFree() {
    std::array<std::array<u8, kSlots + 1>, 16> t{};
    for (u32 mode = 0; mode < 16; mode++) {
        const u32 ctrl = DisplayOn | ((mode & 1) ? M2 : 0u) | ((mode & 2) ? M1 : 0u) | ((mode & 4) ? VWin : 0u) |
                         ((mode & 8) ? SpritesOn : 0u);
        u8 next = kSlots;
        t[mode][kSlots] = next;
        for (u32 k = kSlots; k-- > 0;) {
            if (freeSlot(ctrl, k)) next = (u8)k;
            t[mode][k] = next;
        }
    }
    return t;
}
constexpr auto kNextFree = makeNextFree();
constexpr auto kEverySlot = [] {  // display off: every slot is free
    std::array<u8, kSlots + 1> t{};
    for (u32 k = 0; k <= kSlots; k++) t[k] = (u8)k;
    return t;
}();
static_assert(kNextFree[0][0] == 0 && kNextFree[4][8] == 9 && kNextFree[12][13] == 25, "free slots");

// The sprite fetches of a stride read video memory from the attribute table (128 bytes) and from the pattern
// table: a unit's pattern byte lies at most 2047 + 255 (a row from a Y byte rewritten after the search) + 16 (the
// right half) bytes after its start.
constexpr u32 kAttributeReach = 128, kPatternReach = 2048 + 256 + 16;

// Whether the waiting access may be made before the fetches of the slots around it: a read, a write where no
// sprite fetch runs or one outside what the sprite fetches read.
template <class R>
TMS_HOT bool accessCommutes(const R *m, u32 ctrl) {
    if (!(ctrl & DirWrite) || (ctrl & (DisplayOn | M1 | SpritesOn)) != (DisplayOn | SpritesOn)) return true;
    const u32 a = m->tmsAddress & 0x3FFF;
    return ((a - m->tmsSprPt) & 0x3FFF) >= kAttributeReach && ((a - m->tmsSprPattPt) & 0x3FFF) >= kPatternReach;
}

// Slots k to k1 - 1 of the line (none on an event dot). The delay ring's hand-outs and the waiting access are
// made in their order, ahead of the slots' fetches where the access commutes with them (a hand-out only sets the
// data byte and the waiting flag, which no fetch reads): the slots are then one stride. An access that does not
// commute splits the run: the stride up to its slot, the slot as the dot loop runs it. The queued writes are
// handed out in their slots as the ring's are (slot k is the catch-up's slot done + 1; none of the ring's
// entries is handed out in the same slot as a queued one).
template <class V, class R>
TMS_HOT void warpSlots(R *m, u32 k, u32 k1, WriteQueue &q, u32 done) {
    // Bit i: ring entry i holds an access (kept here as entries are handed out: reading the ring back right after
    // storing into it would stall).
    const __m128i none = _mm_set1_epi16(-1);
    const __m128i lo = _mm_loadu_si128((const __m128i *)m->tmsDataBuffer);
    const __m128i hi = _mm_loadu_si128((const __m128i *)(m->tmsDataBuffer + 8));
    u32 used = ~(u32)_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(lo, none), _mm_cmpeq_epi16(hi, none))) & 0xFFFFu;
    u32 from = k;  // the first slot not yet taken by a stride: the ring's indexes stand there
    // The free slots of the mode (no slot here changes the display, the mode, the window or the sprites' bits).
    const u32 mode = m->tmsCtrl;
    const u8 *nextFree = (mode & DisplayOn) ? kNextFree[freeMode(mode)].data() : kEverySlot.data();
    const u32 base = k - done - 1;  // (the slot of the queued hand-out in the catch-up's slot p: base + p)
    for (;;) {     // k: the first slot whose hand-out or access is still to be made
        const u32 ctrl = m->tmsCtrl;
        const u32 rb0 = m->tmsReadB & 15;
        const u32 i = used ? (u32)__builtin_ctz((used >> rb0) | (used << (16 - rb0))) : 16;  // slots to the next
        u32 pop = i < 16 ? from + i : ~0u;
        const bool queued = q.head < q.n && base + q.e[q.head].pop < pop;
        if (queued) pop = base + q.e[q.head].pop;
        const u32 free = !(ctrl & Pending) ? ~0u : nextFree[k];
        if (pop <= free) {  // a hand-out comes first (in its slot, before the slot's access)
            if (pop >= k1) break;
            u32 d;
            if (queued) {
                d = q.e[q.head++].v;
            } else {
                const u32 rb = (rb0 + i) & 15;
                d = m->tmsDataBuffer[rb];
                m->tmsDataBuffer[rb] = 0xFFFF;
                used &= ~(1u << rb);
            }
            if (ctrl & DirWrite) m->tmsData = (u8)d;
            m->tmsCtrl = ctrl | Pending;
            k = pop;
        } else if (free >= k1) {
            break;
        } else if (accessCommutes(m, ctrl)) {
            access(m, ctrl);
            k = free + 1;
        } else {
            stride<V>(m, from, free);
            slot<V>(m, free);  // (its hand-out, if any, was made above)
            from = k = free + 1;
        }
    }
    stride<V>(m, from, k1);
}

// The events of a line but its end, one bit each, and the events on the dots before dot d (d 0-342).
constexpr u32 kLineEvents[] = {23, 27, 267, 279, 302, kSyncDot, 328};
constexpr u32 eventBit(u32 dot) {
    for (u32 i = 0; i < 7; i++)
        if (kLineEvents[i] == dot) return 1u << i;
    return 0;
}
constexpr auto makeEventsBefore() {
    std::array<u8, kDots + 1> t{};
    for (u32 d = 0; d <= kDots; d++)
        for (u32 ev : kLineEvents)
            if (ev < d) t[d] |= (u8)eventBit(ev);
    return t;
}
constexpr auto kEventsBefore = makeEventsBefore();
static_assert(kEventsBefore[24] == 1 && kEventsBefore[kDots] == 0x7F && kDotEvents[341], "line events");

// n warp dots; the chip ends where n dots of `dot<V, Mode::Warp>` leave everything a program can see, the
// queued writes `q` made (each within the n dots: the queue is left empty, a byte not yet handed out where the
// ring holds it). The dots of a line are taken at once: the mode stays as it is (only port operations change it),
// so the pixel stage's collision test runs window by window, the slots in strides, and the events' effects follow
// (none of them changes what a slot does); the line end runs as the dot loop runs it.
template <class V, class R>
__attribute__((aligned(64))) void warpDots(R *m, u64 n, WriteQueue &q) {
    u32 done = 0;  // slots taken
    while (n) {
        const u32 ch = m->tmsChar;
        const u32 e = (u32)std::min<u64>(kDots, ch + n);  // this line's dots ch to e - 1
        const u32 events = kEventsBefore[e] & ~kEventsBefore[ch];  // the events among these dots (line end aside)
        constexpr u32 e23 = eventBit(23), e27 = eventBit(27), e267 = eventBit(267), e279 = eventBit(279),
                      e302 = eventBit(302), eSync = eventBit(kSyncDot), e328 = eventBit(328);
        const bool text = m->tmsCtrl & M1;
        if (!text) {
            if (!(events & (e23 | e27 | e279))) {
                if (m->tmsCtrl & HWin) collideIn<true>(m, ch, e);
            } else {
                // The window opens after dot 23 (again after 27) and closes after 279.
                u32 from = ch;
                bool open = m->tmsCtrl & HWin;
                for (const u32 event : {23u, 27u, 279u}) {
                    if (event < ch || event >= e) continue;
                    if (open) collideIn<true>(m, from, event + 1);
                    from = event + 1;
                    open = event != 279;
                }
                if (open && from < e) collideIn<true>(m, from, e);
            }
        }
        const u32 k0 = (ch + 1) >> 1, k1 = (e + 1) >> 1;
        warpSlots<V>(m, k0, k1, q, done);
        done += k1 - k0;
        if (events) {
            u32 ctrl = m->tmsCtrl;
            if ((events & e23) && !text) ctrl |= HWin;
            if (events & e27) ctrl |= HWin;
            if ((events & e267) && text) ctrl &= ~HWin;
            if (events & e279) ctrl &= ~HWin;
            if (events & e302) ctrl |= HSync;
            if (events & e328) ctrl &= ~HSync;
            m->tmsCtrl = ctrl;
            if ((events & eSync) && m->tmsLine == kSyncLine<V>) warpFrameEnd(m);
        }
        n -= e - ch;
        if (e == kDots) {
            m->tmsChar = 0;
            lineEnd<V>(m);
        } else {
            m->tmsChar = (u16)e;
        }
    }
    if (q.n) {
        for (u32 j = q.head; j < q.n; j++) m->tmsDataBuffer[(m->tmsReadB + q.e[j].pop - done - 1) & 15] = (u16)q.e[j].v;
        q.n = q.head = 0;
    }
}

// Whether the chip's next n dots leave the status byte as it is, whatever it holds now, while the processor only
// reads the ports or writes video memory outside the sprite attributes: none of them ends the line (the frame
// flag), finds a fifth sprite in a search slot or meets two sprite pixels under the open window (a collision).
// Reads the search table (made if missing) and the sprite line's summary where it is this record's.
template <class R>
TMS_COLD bool statusStays(const R *m, u64 n) {
    const u32 ch = m->tmsChar, ctrl = m->tmsCtrl;
    if (ch + n >= kDots) return false;  // (the line end on dot 341)
    const u32 e = ch + (u32)n;          // dots ch to e - 1
    if ((ctrl & (DisplayOn | M1)) != DisplayOn) return true;  // no search, no collision
    // The searches in the slots of these dots: sprites n0 to n1 - 1, where the list has not ended.
    const u32 n0 = kSearchBefore[(ch + 1) >> 1], n1 = kSearchBefore[(e + 1) >> 1];
    if ((ctrl & SpritesOn) && n0 < n1 && !(n0 && (ctrl & SearchDone))) {
        // (an access in flight may still move a sprite)
        const u32 a = m->tmsAddress & 0x3FFF;
        bool busy = ctrl & Pending;
        for (const u16 d : m->tmsDataBuffer) busy |= d != 0xFFFF;
        if (lazy.rec == m && lazy.queue && lazy.queue->n) return false;  // (writes reaching further)
        if (busy && (((a - m->tmsSprPt) & 0x3FFF) < kAttributeReach || ((m->tmsSprPt - a) & 0x3FFF) < 17))
            return false;
        if (cover.rec != m || cover.key != coverKey(m)) makeCover(m);
        const auto below = [](u32 k) { return (u32)((1ull << k) - 1); };  // sprites 0 to k - 1
        const u32 ends = cover.end & ~below(n0);
        const u32 last = ends ? std::min(n1, (u32)__builtin_ctz(ends)) : n1;
        u32 found = n0 ? m->tmsSprC : 0u;
        for (u32 on = cover.lines[m->tmsLine & 0xFF] & below(last) & ~below(n0); on; on &= on - 1)
            if (++found > 4) return false;
    }
    // The pixel stage: the window is open on dots 24-279 at most (as it stands now, or from an opening event on).
    if ((ctrl & VWin) && !(lineSum.rec == m && lineSum.entries < 0x02000000u)) {
        u32 any = 0;
        for (u32 d = (ctrl & HWin) ? ch : std::max(ch, 24u), hi = std::min(e, 280u); d < hi; d++)
            any |= m->tmsSpriteLine[d + 8];
        if (any >= 0x02000000u) return false;
    }
    return true;
}

// Dots from the chip's position (the next dot it runs) to dot `ch` of line `line` (0xFFFF: the line before 0),
// that dot not counted: 0 when the chip stands on it.
template <class V, class R>
inline u32 dotsTo(const R *m, u16 line, u32 ch) {
    const u32 frame = V::lines * kDots;
    const u32 at = (m->tmsLine == 0xFFFF ? 0u : m->tmsLine + 1u) * kDots + m->tmsChar;
    const u32 to = (line == 0xFFFF ? 0u : line + 1u) * kDots + ch;
    return (to + frame - at) % frame;
}

}  // namespace tms
