// crtcCore.h -- the CRTC types as data and the step, read and write built from them (C++ only). crtc.cpp exports
// them per type; the CPC tick inlines the step of the installed type.
#pragma once
#include "machines/amstradcpc/crtc.h"

namespace kvocrtc {

// Where the start address of the picture is reloaded.
enum class Reload : u8 { FrameRestart, EveryLineOfRow0, FirstLineOfRow0 };

// What sets the HSYNC output.
enum class HSync : u8 {
    Immediate,  // W characters from the match with R2, none when W = 0
    Late,       // one character after the match, W characters (14 when W is 0 or 15)
};

struct Type {
    bool rowEndLatched;    // a row ends at the latched R9 (c9) instead of R9
    bool adjustAtRowEnd;   // the vertical adjust is entered at the end of the last row (and every row when R4 = 0)
    Reload reload;
    bool vsync16;          // the VSYNC always lasts 16 lines
    HSync hsync;
    bool deByR6;           // R6 = 0 blanks the display; else R8 bits 5-4 both set do
    bool writeNextStep;    // register writes land at the next step
    bool asic;             // split screen and soft scroll
    u8 readable[32];       // per register: 1 it reads back, 2 it reads 0xFF
    u8 status;             // 0 status port reads 0xFF, 1 bit 5 = vertical blanking, 2 the register read
};

inline constexpr Type kType0 = {false, false, Reload::FrameRestart, false, HSync::Immediate, false, false, false,
                         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}, 0};
inline constexpr Type kType1 = {true, true, Reload::EveryLineOfRow0, true, HSync::Immediate, true, false, false,
                         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 1};
inline constexpr Type kType3 = {false, true, Reload::FirstLineOfRow0, false, HSync::Late, false, true, true, {}, 2};

// Value masks of R0-R16 on write; R17 and above are stored as written.
inline constexpr u8 kWriteMask[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x1F, 0x7F, 0x7F, 0xFF, 0xFF, 0x1F, 0x1F, 0x3F,
                               0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline u32 vsyncLength(const Type &t, const u8 *R) {
    if (t.vsync16) return 16;
    const u32 v = R[3] >> 4;
    return v ? v : 16;
}

template <const Type &T>
inline void step(crtc *c) {
    u8 *R = c->regs;
    const u32 before = c->output & 0x05;
    u32 out = c->output & ~0x9Au;
    const u32 w = R[3] & 15;
    const u32 vl = vsyncLength(T, R);

    if (c->hcc == c->c0) {
        // End of line.
        c->hcc = 0;
        c->ctrl |= 1;
        const bool adjustBefore = c->ctrl & 0x10;
        if (c->vlc == (T.rowEndLatched ? c->c9 : R[9])) {
            if (T.adjustAtRowEnd && (c->vcc == R[4] || R[4] == 0)) c->ctrl |= 0x11;
            c->vlc = 0;
            c->vcc = (c->vcc + 1) & 0x7F;
        } else {
            c->vlc = (c->vlc + 1) & 0x1F;
        }
        if (T.adjustAtRowEnd ? (c->ctrl & 0x10) != 0 : adjustBefore) {
            if (c->lc == R[5]) {
                c->ctrl = (c->ctrl & ~0x10u) | 0x02;
                c->lc = 0;
                c->vlc = c->vcc = 0;
                if (T.reload == Reload::FrameRestart) c->mc = (u16)(((c->c12 & 0x3F) << 8) | c->c13);
            } else {
                c->lc = (c->lc + 1) & 0x1F;
            }
        }
        if (!T.adjustAtRowEnd && c->vcc == R[4] && c->vlc == R[9]) c->ctrl |= 0x10;
        if ((T.reload == Reload::EveryLineOfRow0 && c->vcc == 0) ||
            (T.reload == Reload::FirstLineOfRow0 && c->vcc == 0 && c->vlc == 0))
            c->mc = (u16)(((c->c12 & 0x3F) << 8) | c->c13);
        if (c->vcc == R[6] && c->lc == 0) c->ctrl &= ~0x02u;
        if ((R[9] == 0 || c->vlc == 0) && c->vcc == R[7]) {
            c->vsl = 1;
            out |= 0x04;
        } else if (c->vsl) {
            if (c->vsl == vl) {
                c->vsl = 0;
                out &= ~0x04u;
            } else {
                c->vsl++;
            }
        }
    } else {
        c->hcc++;
    }

    if (c->hcc == R[1]) {
        // End of the displayed part of the line.
        if constexpr (T.asic) {
            if (c->asicSplit && c->asicSplit == (u8)((c->vcc << 3) | (c->vlc & 7)))
                c->mc = c->asicSplitAddr;
            else if (c->vlc + ((c->asicSoft >> 4) & 7) == R[9])
                c->mc = (u16)(c->mc + R[1]);
        } else {
            if (c->vlc == R[9]) c->mc = (u16)(c->mc + R[1]);
        }
        c->ctrl &= ~0x01u;
    }

    const bool match = c->hcc == c->c2 || c->hcc == R[2];
    if constexpr (T.hsync == HSync::Immediate) {
        if (w && match) {
            c->hsc = 1;
            out |= 0x01;
        } else if (c->hsc) {
            if (c->hsc == w || c->hsc == 15) {
                out &= ~0x01u;
                c->hsc = 0;
            } else {
                c->hsc++;
            }
        }
    } else {
        if (match) {
            c->hsc = 1;
        } else if (c->hsc) {
            out |= 0x01;
            if (c->hsc == (w ? w + 1 : 17) || c->hsc == 15) {
                out &= ~0x01u;
                c->hsc = 0;
            } else {
                c->hsc++;
            }
        }
    }

    c->c0 = R[0];
    c->c4 = R[4];
    c->c12 = R[12];
    c->c13 = R[13];
    c->c2 = R[2];
    if (T.rowEndLatched) c->c9 = R[9];
    if (T.writeNextStep) R[c->asicAddrL & 0x1F] = c->asicLatch;

    const bool de = (c->ctrl & 3) == 3 && (T.deByR6 ? R[6] != 0 : (R[8] & 0x30) != 0x30);
    out |= (de ? 0x10u : 0u) | (((out & 0x05) ^ before) << 1);
    if (de) {
        c->ma = (u16)(c->mc + c->hcc);
        if constexpr (T.asic) {
            c->ra = (u8)((((c->asicSoft >> 4) & 7) + c->vlc) & 7);
            if (c->hcc != 0 || !(c->asicSoft & 0x80)) out |= 0x80;
        } else {
            c->ra = c->vlc & 7;
        }
    }
    c->output = out;
}

template <const Type &T>
void write(crtc *c, u16 reg, u8 v) {
    reg &= 0x1F;
    v &= kWriteMask[reg];
    if (T.writeNextStep) {
        c->asicAddrL = (u8)reg;
        c->asicLatch = v;
    } else {
        c->regs[reg] = v;
    }
}

// Type 3's two status bytes.
inline u8 status1(const crtc *c) {
    const u8 *R = c->regs;
    const u32 w = R[3] & 15;
    u8 s = 0xC0;
    if (c->vsl != vsyncLength(kType3, R)) s |= 0x20;
    if (c->hsc != (w ? w + 1 : 17)) s |= 0x10;
    if (c->hcc != R[2]) s |= 0x08;
    if (c->hcc != R[1]) s |= 0x04;
    if (c->hcc != R[0] / 2) s |= 0x02;
    if (c->hcc == R[0]) s |= 0x01;
    return s;
}

inline u8 status2(const crtc *c) {
    u8 s = 0x5F;
    if (c->vlc == 0) s |= 0x80;
    if (c->vlc != c->regs[9]) s |= 0x20;
    return s;
}

template <const Type &T>
u8 read(crtc *c, u16 reg) {
    reg &= 0x1F;
    if constexpr (T.asic) {
        switch (reg & 7) {
        case 0: return c->regs[16];
        case 1: return c->regs[17];
        case 2: return status1(c);
        case 3: return status2(c);
        case 4: return c->regs[12];
        case 5: return c->regs[13];
        default: return 0;
        }
    }
    switch (T.readable[reg]) {
    case 1: return c->regs[reg];
    case 2: return 0xFF;
    default: return 0;
    }
}

template <const Type &T>
u8 readStatus(crtc *c, u16 reg) {
    if constexpr (T.status == 0) return 0xFF;
    if constexpr (T.status == 1) return (c->ctrl & 2) ? 0 : 0x20;
    return read<T>(c, reg);
}


// ---- look-ahead, for a machine that runs the CRTC behind its processor --------------------------------------
// The registers only change through port writes, so from the counters alone the next steps are known. Counts
// are step indexes, 0 the next step; kNever: not within the counters' cycle.
inline constexpr u32 kNever = 0x10000;

// The first step that leaves hcc at x (the next step ends the line at the latched R0, the later ones at R0).
inline u32 stepsToCount(const crtc *c, u32 x) {
    const u32 h = c->hcc == c->c0 ? 0u : (u8)(c->hcc + 1);
    if (h == x) return 0;
    const u32 e = c->regs[0];
    if (x > h && (h > e || x <= e)) return x - h;   // counting up to it
    if (x > e) return kNever;                       // above the line's last character, behind the count
    return h <= e ? (e - h) + 1 + x                 // after the line end
                  : (255 - h) + 1 + x;              // after the counter wraps (above R0), before the line end
}

// A lower bound of the first step whose output raises the HSYNC (start) or drops it (end). 0 when a pending
// register write (type 3) could change the registers.
template <const Type &T>
inline u32 stepsToHsync(const crtc *c, bool end) {
    if (T.writeNextStep && c->regs[c->asicAddrL & 0x1F] != c->asicLatch) return 0;
    const u8 *R = c->regs;
    const u32 match = c->c2 == (c->hcc == c->c0 ? 0u : (u8)(c->hcc + 1)) ? 0u : stepsToCount(c, R[2]);
    const u32 afterMatch = match + 1;  // a match starts the count (type 3: the output follows one step later)
    const u32 w = R[3] & 15, last = T.hsync == HSync::Late ? (w ? w + 1 : 17) : w;
    if (!c->hsc) {
        if (!end) return T.hsync == HSync::Late ? afterMatch : match;
        // The count from a match runs to the width (or 15) before it ends; no width: no HSYNC (type 3: 17).
        return match + (last ? (last < 15 ? last : 15) : 1);
    }
    if (!end) return 0;
    u32 n = afterMatch;
    if (last >= c->hsc && last - c->hsc < n) n = last - c->hsc;
    if (15u >= c->hsc && 15u - c->hsc < n) n = 15u - c->hsc;
    return n;
}

// Steady lines: the latched R0, R2 and R9 equal their registers, no register write is waiting for the next step
// (type 3) and the count stands inside the line with the HSYNC match in it, so every line has R0 + 1 steps and
// one HSYNC match.
template <const Type &T>
inline bool steadyLines(const crtc *c) {
    const u8 *R = c->regs;
    return c->c0 == R[0] && c->c2 == R[2] && (!T.rowEndLatched || c->c9 == R[9]) &&
           (!T.writeNextStep || R[c->asicAddrL & 0x1F] == c->asicLatch) && c->hcc <= R[0] && R[2] <= R[0];
}

// With steady lines: a lower bound of the step at which the n-th HSYNC end from here (n >= 1) comes. Every end
// but a running HSYNC's follows a match of its own, one a line.
template <const Type &T>
inline u32 stepsToHsyncEnd(const crtc *c, u32 n) {
    const u32 first = stepsToHsync<T>(c, true);
    const u32 running = c->hsc ? 1 : 0;
    if (n <= 1) return first;
    const u32 later = stepsToCount(c, c->regs[2]) + (n - 1 - running) * (c->regs[0] + 1u) + 1;
    return later > first ? later : first;
}

// With steady lines: a lower bound of the step that can start a VSYNC (a line end that leaves the row count at
// R7 on the row's first line). The row count moves by one at a row end (every R9 + 1 lines after the first) or
// goes back to 0 at the frame's restart, which leaves it R7 row ends from R7 at least; on row R7 itself the next
// such line end is after the count has left it.
template <const Type &T>
inline u32 stepsToVsync(const crtc *c) {
    const u8 *R = c->regs;
    const u32 r7 = R[7], vcc = c->vcc;
    const u32 rows = vcc < r7 ? r7 - vcc : r7;
    if (!rows) return 0;
    return stepsToCount(c, 0) + (rows - 1) * (R[9] + 1u) * (R[0] + 1u);
}

// Plain steps change nothing but the character count, the address and an HSYNC's count: no line end, no end of
// the displayed part, no HSYNC match (but type 3's that only starts a count), start or end, and the latches equal
// to their registers. How many follow from here (0: the next step is not one) and the output each of them gives.
// Latched: the caller knows the latches equal their registers (a step ran since the last register write).
template <const Type &T, bool Latched = false>
inline u32 plainSteps(const crtc *c, u32 &out) {
    const u8 *R = c->regs;
    if (!c->hsc != !(c->output & 1)) return 0;
    if (!Latched) {
        if (c->c0 != R[0] || c->c2 != R[2] || c->c4 != R[4] || c->c12 != R[12] || c->c13 != R[13]) return 0;
        if (T.rowEndLatched && c->c9 != R[9]) return 0;
        if (T.writeNextStep && R[c->asicAddrL & 0x1F] != c->asicLatch) return 0;
    }
    const u32 h = c->hcc;
    u32 n = 255 - h;                                      // the count wraps at 255
    if (R[0] >= h && R[0] - h < n) n = R[0] - h;          // the line end
    if (R[1] > h && R[1] - h - 1 < n) n = R[1] - h - 1;   // the end of the displayed part
    // The HSYNC match; type 3's without a running HSYNC only starts the count (the output follows a step later).
    const u32 match = T.hsync == HSync::Late && !c->hsc ? R[2] - h : R[2] - h - 1;
    if (R[2] > h && match < n) n = match;
    if (const u32 s = c->hsc) {                           // the HSYNC's end
        const u32 w = R[3] & 15, last = T.hsync == HSync::Late ? (w ? w + 1 : 17) : w;
        if (255 - s < n) n = 255 - s;
        if (last >= s && last - s < n) n = last - s;
        if (15 >= s && 15 - s < n) n = 15 - s;
    }
    if (!n) return 0;
    const bool de = (c->ctrl & 3) == 3 && (T.deByR6 ? R[6] != 0 : (R[8] & 0x30) != 0x30);
    out = (c->output & ~0x9Au) | (de ? (T.asic ? 0x90u : 0x10u) : 0u);
    return n;
}

// n plain steps at once, `out` from plainSteps.
template <const Type &T>
inline void skipPlain(crtc *c, u32 n, u32 out) {
    c->hcc = (u8)(c->hcc + n);
    if (c->hsc)
        c->hsc = (u8)(c->hsc + n);
    else if (T.hsync == HSync::Late && c->hcc == c->regs[2])
        c->hsc = 1;
    if (out & 0x10) {
        c->ma = (u16)(c->mc + c->hcc);
        c->ra = T.asic ? (u8)((((c->asicSoft >> 4) & 7) + c->vlc) & 7) : (u8)(c->vlc & 7);
    }
    c->output = out;
}

inline u32 stepsToHsyncInstalled(const crtc *c, bool end) {
    if (c->step == kvoCrtc1Step) return stepsToHsync<kType1>(c, end);
    if (c->step == kvoCrtc0Step) return stepsToHsync<kType0>(c, end);
    if (c->step == kvoCrtc3Step) return stepsToHsync<kType3>(c, end);
    return 0;
}

// With steady lines: a lower bound of the step of the n-th HSYNC end from here (n = kNever: none) or of a VSYNC
// start, whichever can come first; false when the lines are not steady or the type is not one of the three.
template <const Type &T>
inline bool stepsToLineEvents(const crtc *c, u32 n, u32 &steps) {
    if (!steadyLines<T>(c)) return false;
    const u32 v = stepsToVsync<T>(c);
    steps = n == kNever ? v : (n = stepsToHsyncEnd<T>(c, n)) < v ? n : v;
    return true;
}

inline bool stepsToLineEventsInstalled(const crtc *c, u32 n, u32 &steps) {
    if (c->step == kvoCrtc1Step) return stepsToLineEvents<kType1>(c, n, steps);
    if (c->step == kvoCrtc0Step) return stepsToLineEvents<kType0>(c, n, steps);
    if (c->step == kvoCrtc3Step) return stepsToLineEvents<kType3>(c, n, steps);
    return false;
}

// The installed type's step, inlined for the types the machine knows.
inline void stepInstalled(crtc *c) {
    if (c->step == kvoCrtc1Step)
        step<kType1>(c);
    else if (c->step == kvoCrtc0Step)
        step<kType0>(c);
    else if (c->step == kvoCrtc3Step)
        step<kType3>(c);
    else
        c->step(c);
}

}  // namespace kvocrtc
