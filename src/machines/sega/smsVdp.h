// smsVdp.h -- the Master System video chip (C++ only): ports, registers, the flag word, the dot and line
// counters with their events, the line and frame interrupts, the access slots and what they fetch, the mode-4
// and legacy pictures with their sprites, and the monitor.
//
// The chip is a set of templates over the machine record R (the vdp* fields of sms.h) and a video model V
// (television standard, and whether the model has the 224-line mode). One call of `dot` is one dot; the four
// run variants are instantiations of it: Step, Frame and Audio draw through the monitor, Warp has no pixel
// stage and ends its frames by counting.
#pragma once
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "chips/tms9918Core.h"
#include "emulation/controller.h"
#include "lumo/types.h"

namespace smsv {

// Flag word `vdpCtrl`.
enum : u32 {
    HWin = 1u << 2,       // active window
    BgLine = 1u << 3,     // background fetch line
    R0Shift = 4,          // register 0 in bits 4-11
    R1Shift = 12,         // register 1 in bits 12-19
    Legacy2 = 1u << 5,    // register 0 bit 1: graphics II
    Mode4 = 1u << 6,      // register 0 bit 2
    LineIntOn = 1u << 8,  // register 0 bit 4
    Multi = 1u << 15,     // register 1 bit 3: multicolour (legacy)
    Text = 1u << 16,      // register 1 bit 4: text (legacy)
    FrameIntOn = 1u << 17,
    Display = 1u << 18,
    EarlyClock = 1u << 7, // register 0 bit 3: mode-4 sprites 8 dots to the left
    LeftBlank = 1u << 9,  // register 0 bit 5
    TopLock = 1u << 10,   // register 0 bit 6: no horizontal scroll on lines 0-15
    RightLock = 1u << 11, // register 0 bit 7: no vertical scroll in columns 24-31
    Zoom = 1u << 12,      // register 1 bit 0
    Tall = 1u << 13,      // register 1 bit 1: 8x16 sprites (16x16 in the legacy modes)
    Write = 1u << 20,     // the pending access is a write
    Pending = 1u << 21,   // an access waits for a CPU slot
    Latch = 1u << 22,     // first control byte received
    SprLine = 1u << 23,   // sprite fetch line
    HSync = 1u << 24,
    VSync = 1u << 25,
    Load = 1u << 26,      // shifter load pending
    FrameReq = 1u << 27,
    SprDone = 1u << 28,
    Cram = 1u << 29,      // data-port writes go to colour RAM
    LineReq = 1u << 30,
    PastLeft = 1u << 31,
};

constexpr u32 kDots = 342;
constexpr u32 kSlots = 171;

// Video models: the television standard, and the 224-line mode of the second generation. The monitor's
// limits: a frame ends at a vertical-sync line from `frameSync` lines on, or at `frameFree` lines without one;
// it shows `width` dots of rows 16 to `visY1`.
struct Ntsc {
    static constexpr bool pal = false, sms2 = false;
    static constexpr u32 lines = 262;
    static constexpr u32 frameSync = 230, frameFree = 295, visY1 = 255, width = 282, height = 240;
};
struct Pal {
    static constexpr bool pal = true, sms2 = false;
    static constexpr u32 lines = 313;
    static constexpr u32 frameSync = 281, frameFree = 346, visY1 = 303, width = 276, height = 288;
};
struct Ntsc2 : Ntsc {
    static constexpr bool sms2 = true;
};
struct Pal2 : Pal {
    static constexpr bool sms2 = true;
};

// Line events by the line just finished, per standard and line count.
struct LineEvents {
    u16 sprOff, bgOff, vsyncOn, jumpTo, vsyncOff;
};
constexpr LineEvents kLineEvents[2][2] = {
    {{190, 191, 218, 0xFFD5, 0xFFEC}, {222, 223, 234, 0xFFE5, 0xFFFC}},  // NTSC 192, 224
    {{190, 191, 242, 0xFFBA, 0xFFD1}, {222, 223, 258, 0xFFCA, 0xFFE1}},  // PAL 192, 224
};

// Slot schedules: one entry per even dot, command in bits 8-11, parameter in bits 0-7; 0 is a CPU slot.
struct Schedule {
    u16 e[kSlots];
};
constexpr u16 cmd(u32 c, u32 p) { return (u16)(c << 8 | p); }

constexpr Schedule makeCharCMD() {
    Schedule s{};
    for (u32 k = 0; k < 32; k++) {
        s.e[(16 + 8 * k) / 2] = cmd(1, k);
        s.e[(20 + 8 * k) / 2] = cmd(2, k);
        s.e[(22 + 8 * k) / 2] = cmd(3, k);
    }
    return s;
}
constexpr Schedule makeSprCMD() {
    Schedule s{};
    for (u32 p = 0; p < 8; p++) s.e[p] = cmd(4, p);
    u32 p = 8;
    for (u32 k = 1; k < 32; k++)
        if (k % 4) s.e[(18 + 8 * k) / 2] = cmd(4, p++);
    constexpr u32 fetch[6] = {5, 6, 7, 13, 14, 15};
    constexpr u32 dots[24] = {276, 278, 280, 282, 284, 286, 288, 290, 292, 294, 296, 298,
                              300, 302, 314, 316, 318, 320, 322, 324, 326, 328, 330, 332};
    for (u32 i = 0; i < 24; i++) s.e[dots[i] / 2] = cmd(fetch[i % 6], i / 6);
    return s;
}
constexpr Schedule makeTextCMD() {
    Schedule s{};
    for (u32 k = 0; k < 40; k++) {
        s.e[(22 + 6 * k) / 2] = cmd(1, k);
        s.e[(26 + 6 * k) / 2] = cmd(3, k);
    }
    return s;
}
constexpr Schedule kCharCMD = makeCharCMD(), kSprCMD = makeSprCMD(), kTextCMD = makeTextCMD();
static_assert(kSprCMD.e[266 / 2] == cmd(4, 31) && kSprCMD.e[332 / 2] == cmd(15, 3));
static_assert(kCharCMD.e[270 / 2] == cmd(3, 31) && kTextCMD.e[260 / 2] == cmd(3, 39));

// Whether a command is a CPU slot: 0 always, 6 and 14 in mode 4, 2 in the legacy multicolour mode.
constexpr bool cpuSlot(u32 c, bool mode4, bool multi) {
    return c == 0 || (mode4 && (c == 6 || c == 14)) || (!mode4 && multi && c == 2);
}

// The 6-bit colour of colour RAM as 0x00BBGGRR; the first generation has its own blue levels.
constexpr u32 kLevel[4] = {0, 0x55, 0xAA, 0xFF};
constexpr u32 kBlue1[4] = {0, 0x68, 0xAA, 0xFF};
struct Palette {
    u32 c[64];
};
constexpr Palette makePal(bool sms2) {
    Palette p{};
    for (u32 c = 0; c < 64; c++)
        p.c[c] = (sms2 ? kLevel : kBlue1)[(c >> 4) & 3] << 16 | kLevel[(c >> 2) & 3] << 8 | kLevel[c & 3];
    return p;
}
constexpr Palette kPal1 = makePal(false), kPal2 = makePal(true);

// Bit b of a plane byte, as bit 0 of nibble b of a tile-row word.
struct Conv {
    u32 v[256];
};
constexpr Conv makeConv() {
    Conv t{};
    for (u32 v = 0; v < 256; v++)
        for (u32 b = 0; b < 8; b++)
            if (v & (1u << b)) t.v[v] |= 1u << (4 * b);
    return t;
}
constexpr Conv kConv = makeConv();

// The legacy modes' 16 colours, 0x00BBGGRR. Entry 0 is transparent; black is 0x010101 so that a black sprite
// pixel is not 0 in the sprite line.
constexpr u32 kLegacyPalette[16] = {
    0x000000, 0x010101, 0x00AA00, 0x00FF00, 0x550000, 0xFF0000, 0x000055, 0xFFFF00,
    0x0000AA, 0x0000FF, 0x005555, 0x00FFFF, 0x005500, 0xFF00FF, 0x555555, 0xFFFFFF,
};

template <class V, class R>
inline bool mode224(const R *m) {
    if constexpr (V::sms2)
        return m->vdpVideoMode != 0;
    else
        return false;
}

// Text mode: register 1 bit 4 with mode 4 off (not on the second generation's 224-line mode).
template <class V, class R>
inline bool textMode(const R *m) {
    return (m->vdpCtrl & (Text | Mode4)) == Text && !mode224<V>(m);
}

// The second generation's 224-line selection from registers 0 and 1 (after every register write).
template <class V, class R>
inline void updateVideoMode(R *m) {
    if constexpr (V::sms2) {
        const u32 c = m->vdpCtrl;
        const u32 r0 = (c >> R0Shift) & 0xFF, r1 = (c >> R1Shift) & 0xFF;
        m->vdpVideoMode = ((r0 & 6) == 6 && (r1 & 0x18) == 0x10) ? 1 : 0;
    }
}

template <class V, class R>
inline void writeRegister(R *m, u32 r, u8 v) {
    switch (r) {
    case 0: m->vdpCtrl = (m->vdpCtrl & ~(0xFFu << R0Shift)) | (u32)v << R0Shift; break;
    case 1: m->vdpCtrl = (m->vdpCtrl & ~(0xFFu << R1Shift)) | (u32)v << R1Shift; break;
    case 2: m->vdpNamePt = (u16)((v & 0x0F) << 10); break;
    case 3:
        m->vdpColPt = (u16)(v << 6);
        m->vdpG2C = (u16)((v & 0x7F) * 8 + 7);
        break;
    case 4:
        m->vdpPattPt = (u16)(v << 11);
        m->vdpG2 = (u16)((v & 3) * 256 + 255);
        break;
    case 5: m->vdpSprPt = (u16)((v & 0x7F) << 7); break;
    case 6: m->vdpSprPattPt = (u16)((v & 7) << 11); break;
    case 7:
        m->vdpBd = kLegacyPalette[v & 15];
        m->vdpBdM4 = (u8)((v & 15) + 16);
        m->vdpTc = kLegacyPalette[v >> 4];
        break;
    case 8: m->vdpScrollX = v; break;
    case 9: m->vdpScrollY = v; break;
    case 10: m->vdpLineInt = v; break;
    default: break;
    }
}

template <class V, class R>
inline void controlWrite(R *m, u8 v) {
    if (!(m->vdpCtrl & Latch)) {
        m->vdpAddress = (u16)((m->vdpAddress & 0xFF00) | v);
        m->vdpCtrl |= Latch;
        return;
    }
    m->vdpAddress = (u16)(((v & 0x3F) << 8) | (m->vdpAddress & 0xFF));
    m->vdpCtrl &= ~Latch;
    switch (v >> 6) {
    case 0: m->vdpCtrl = (m->vdpCtrl & ~(Cram | Write)) | Pending; break;
    case 1: m->vdpCtrl &= ~Cram; break;
    case 2:
        m->vdpCtrl &= ~Cram;
        writeRegister<V>(m, v & 15, (u8)m->vdpAddress);
        updateVideoMode<V>(m);
        break;
    default: m->vdpCtrl |= Cram; break;
    }
}

template <class R>
inline void dataWrite(R *m, u8 v) {
    m->vdpData = v;
    m->vdpCtrl = (m->vdpCtrl & ~Latch) | Write | Pending;
}

template <class R>
inline u8 dataRead(R *m) {
    m->vdpCtrl = (m->vdpCtrl & ~(Latch | Write)) | Pending;
    return m->vdpData;
}

template <class R>
inline u8 statusRead(R *m) {
    m->vdpCtrl &= ~(Latch | FrameReq | LineReq);
    const u8 s = m->vdpStatus;
    m->vdpStatus &= 0x1F;
    return s;
}

// The V counter: the line counter steps at the line end, and a port read gives the next line's count from dot
// kVCountDot of a line on (H count 0xF4), three dots before the frame interrupt rises and one before the frame
// and overflow flags (kFlagDot's event). `nextCount` is that count: the jump's after the vertical-sync line.
constexpr u32 kVCountDot = 339, kFlagDot = 339;
template <class V, class R>
inline u8 nextCount(const R *m) {
    const LineEvents &ev = kLineEvents[V::pal][mode224<V>(m)];
    return (u8)(m->vdpLine == ev.vsyncOn ? ev.jumpTo : m->vdpLine + 1);
}
template <class V, class R>
inline u8 vCounter(const R *m) {
    return m->vdpChar < kVCountDot ? (u8)m->vdpLine : nextCount<V>(m);
}

// The flag word's bits that the interrupt line depends on.
constexpr u32 kIntBits = LineReq | LineIntOn | FrameReq | FrameIntOn;

// The interrupt line: a line request with line interrupts on, or a frame request with frame interrupts on.
template <class R>
inline bool interrupt(const R *m) {
    const u32 c = m->vdpCtrl;
    return ((c & (LineReq | LineIntOn)) == (LineReq | LineIntOn)) ||
           ((c & (FrameReq | FrameIntOn)) == (FrameReq | FrameIntOn));
}

// A video memory write: the byte and the tile-row word that mirrors its plane.
template <class R>
inline void vramWrite(R *m, u16 a, u8 v) {
    a &= 0x3FFF;
    m->vdpMem[a] = v;
    u32 &w = m->vdpShadow[a >> 2];
    const u32 plane = a & 3;
    w = (w & ~(0x11111111u << plane)) | (kConv.v[v] << plane);
}

// A CPU slot: the pending access, if any.
template <class V, class R>
inline void serve(R *m) {
    if (!(m->vdpCtrl & Pending)) return;
    m->vdpCtrl &= ~Pending;
    const u16 a = m->vdpAddress;
    if (!(m->vdpCtrl & Write))
        m->vdpData = m->vdpMem[a & 0x3FFF];
    else if (m->vdpCtrl & Cram)
        m->vdpCRam[a & 31] = (V::sms2 ? kPal2 : kPal1).c[m->vdpData & 63];
    else
        vramWrite(m, a, m->vdpData);
    m->vdpAddress = (u16)(a + 1);
}

#define SMSV_COLD __attribute__((noinline))

// Sprite height in lines: 8 or 16 (register 1 bit 1), doubled by the zoom.
inline u32 spriteHeight(u32 c) { return ((c & Tall) ? 16u : 8u) << ((c & Zoom) ? 1 : 0); }

// Mode-4 sprites: the table base, and whether sprite position y covers the current line.
template <class R>
inline u32 satBase(const R *m) {
    return m->vdpSprPt & 0x3F00u;
}
template <class R>
inline u32 spriteRow(const R *m, u32 y) {
    return ((u32)m->vdpLine - y) & 0xFF;
}

// The tile row of mode-4 sprite pattern n at row `row` of the sprite: 8x16 sprites use n & 0xFE and run into
// the next tile; register 6 bit 2 selects tiles 256-511.
template <class R>
inline u32 spriteTileRow(const R *m, u32 n, u32 row) {
    const u32 c = m->vdpCtrl;
    const u32 tile = ((8 * n) & ((c & Tall) ? ~15u : ~0u)) | ((m->vdpSprPattPt & 0x2000) ? 0x800u : 0u);
    return m->vdpShadow[(tile + row) & 0xFFF];
}

// `vdpCtrl2` bit 14: the sprite line's draw is put off (see DrawInputs); bit 13: the sprite line holds an entry
// of two sprite pixels or more (set by whatever fills the line, for warp's collision test).
enum : u32 { DrawLater = 1u << 14, TwoOnLine = 1u << 13 };

// Whether the entries ORed in `any` hold one of two sprite pixels or more (the counts are in bits 24-30).
inline bool twoIn(u32 any) { return (any & 0x7F000000u) >= 0x02000000u; }
template <class R>
inline void markTwo(R *m, u32 any) {
    m->vdpCtrl2 = (m->vdpCtrl2 & ~TwoOnLine) | (twoIn(any) ? TwoOnLine : 0u);
}

// The masks of 16 entries of the mode-4 sprite table from y: the entries whose line range of h lines covers
// `line`, and the entries at 0xD0.
__attribute__((always_inline)) inline void spriteMasks(const u8 *y, u8 line, u32 h, u32 &hit, u32 &end) {
#ifdef __SSE2__
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y)),
                  row = _mm_sub_epi8(_mm_set1_epi8((char)line), v), top = _mm_set1_epi8((char)(h - 1));
    hit = (u32)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(row, top), row));
    end = (u32)_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8((char)0xD0)));
#else
    hit = end = 0;
    for (u32 i = 0; i < 16; i++) {
        hit |= (u32)((u8)(line - y[i]) < h) << i;
        end |= (u32)(y[i] == 0xD0) << i;
    }
#endif
}

// The whole-line sprite count of a line without sprite fetches (display off, or the border in mode 4): counts
// only, for the border's collision check and the overflow flag.
template <class V, class R>
SMSV_COLD void lineCount(R *m) {
    memset(m->vdpSpriteLine, 0, sizeof m->vdpSpriteLine);
    m->vdpCtrl2 &= ~(DrawLater | TwoOnLine);
    const bool big = mode224<V>(m);
    if (big && m->vdpLine > 0xFF00) return;
    const u32 c = m->vdpCtrl, base = satBase(m), h = spriteHeight(c), zoom = (c & Zoom) ? 1 : 0;
    const u8 *mem = m->vdpMem;
    // the entries that cover the line, up to the first 0xD0 (which ends the table outside the 224-line mode)
    u64 hits = 0, ends = 0;
    for (u32 k = 0; k < 4; k++) {
        u32 hit, end;
        spriteMasks(mem + base + 16 * k, (u8)m->vdpLine, h, hit, end);
        hits |= (u64)hit << (16 * k);
        ends |= (u64)end << (16 * k);
    }
    if (ends && !big) hits &= (ends & -ends) - 1;
    u32 found = 0, any = 0;
    for (; hits; hits &= hits - 1) {
        const u32 i = (u32)__builtin_ctzll(hits), row = spriteRow(m, mem[base + i]);
        if (++found == 9) {
            m->vdpCtrl2 |= 1;
            break;
        }
        const u32 x = mem[base + 128 + 2 * i], n = mem[base + 129 + 2 * i];
        u32 sh = spriteTileRow(m, n, row >> zoom), pos = x;
        for (u32 k = 0; k < 8; k++, sh <<= 4, pos += 1 + zoom) {
            if (!(sh >> 28)) continue;
            any |= m->vdpSpriteLine[pos] += 1u << 24;
            if (zoom) any |= m->vdpSpriteLine[pos + 1] += 1u << 24;
        }
    }
    markTwo(m, any);
}

// Mode-4 sprite evaluation of sprites 2p and 2p + 1 on the current line, for p from p0 to p1 (the commands of
// several slots at once, as warp catches up). Sixteen entries at a time, sorted into two masks, then visited
// in order: the result of one entry after another.
template <class V, class R>
SMSV_COLD void evaluate4(R *m, u32 p0, u32 p1) {
    u32 c = m->vdpCtrl;
    if (p0 == 0) {
        c &= ~SprDone;
        m->vdpSprC = 0;
    }
    const u8 *y = m->vdpMem + satBase(m);
    const u32 lo = 2 * p0, hi = 2 * p1 + 1, h = spriteHeight(c);
    const bool stop = !mode224<V>(m);  // 0xD0 ends the table
    u32 n = m->vdpSprC;
    for (u32 k = lo / 16; k <= hi / 16 && !(c & SprDone); k++) {
        u32 hit, end;
        spriteMasks(y + 16 * k, (u8)m->vdpLine, h, hit, end);
        const u32 first = 16 * k, from = lo > first ? lo - first : 0, to = hi - first < 16 ? hi - first : 15;
        const u32 range = ((2u << to) - 1) & ~((1u << from) - 1);
        hit &= range;
        end = stop ? end & range : 0;
        if (end) {
            end &= -end;  // the first end marker
            hit &= end - 1;
            c |= SprDone;
        }
        for (; hit; hit &= hit - 1) {
            const u32 i = first + (u32)__builtin_ctz(hit);
            if (n >= 8) {
                m->vdpStatus = (u8)((m->vdpStatus & 0xE0) | (i & 31));
                m->vdpCtrl2 |= 1;
                c |= SprDone;
                break;
            }
            smsSpriteUnit &u = m->vdpSpriteUnits[n++];
            u.sp = (u8)i;
            u.y = y[i];
        }
    }
    m->vdpSprC = (u8)n;
    m->vdpCtrl = c;
}

// Warp draws no pixels, so nothing reads the sprite line during a warp run: the draw at a line's end is put off
// (`vdpCtrl2` bit DrawLater) with its inputs kept in the line itself, and done when the run ends unless another
// draw or a whole-line count has taken the line by then.
struct DrawInputs {
    smsSpriteUnit units[8];
    u32 ctrl;
    u32 cram[16];
};

// The mode-4 sprite line: units 7 down to 0 (the lowest sprite number shows), opaque pixels only, their
// number counted per entry; entry x + 24 (+ 8 without early clock) is shown at the window's dot x. The units
// are idle afterwards. Returns the entries ORed.
inline u32 drawLine4(u32 *line, smsSpriteUnit *units, u32 c, const u32 *cram) {
    memset(line, 0, 320 * sizeof(u32));
    const u32 zoom = (c & Zoom) ? 1 : 0;
    u32 any = 0;
    for (int i = 7; i >= 0; i--) {
        smsSpriteUnit &u = units[i];
        if (u.sp == 0xFF) continue;
        u32 pos = u.x + 24u + ((c & EarlyClock) ? 0 : 8), sh = u.sh32;
        for (u32 k = 0; k < 8; k++, sh <<= 4, pos += 1 + zoom) {
            const u32 q = sh >> 28;
            if (!q) continue;
            for (u32 z = 0; z <= zoom; z++) {
                u32 &e = line[pos + z];
                e = ((e & 0x7F000000u) + (1u << 24)) | cram[q] | 0x80000000u;
                any |= e;
            }
        }
        u.sp = 0xFF;
    }
    return any;
}

// The legacy sprite line: units 3 down to 0; every pixel of a sprite's width is counted, set pixels take its
// colour (none for colour 0). Early clock (colour byte bit 7) moves a sprite 32 dots left. The units are idle
// afterwards. Returns the entries ORed.
inline u32 drawLineLegacy(u32 *line, smsSpriteUnit *units, u32 c) {
    memset(line, 0, 320 * sizeof(u32));
    const u32 zoom = (c & Zoom) ? 1 : 0, width = (c & Tall) ? 16 : 8;
    u32 any = 0;
    for (int i = 3; i >= 0; i--) {
        smsSpriteUnit &u = units[i];
        if (u.sp == 0xFF) continue;
        const u32 colour = kLegacyPalette[u.c & 15];
        u32 pos = (u.c & 0x80) ? u.x : u.x + 32u, sh = u.sh;
        for (u32 k = 0; k < width; k++, sh <<= 1, pos += 1 + zoom) {
            for (u32 z = 0; z <= zoom; z++) {
                u32 &e = line[pos + z];
                e = ((e & 0xFF000000u) + (1u << 24)) | ((sh & 0x8000) && colour ? colour : e & 0xFFFFFF);
                any |= e;
            }
        }
        u.sp = 0xFF;
    }
    return any;
}

// Whether no dot of a mode-4 sprite line can hold pixels of two sprites: the busy units with a pixel in their
// row lie a sprite's width apart or more.
inline bool apart4(const smsSpriteUnit *units, u32 c) {
    const u32 width = (c & Zoom) ? 16 : 8;
    u32 at[8], n = 0;
    for (u32 i = 0; i < 8; i++)
        if (units[i].sp != 0xFF && units[i].sh32) at[n++] = units[i].x;
    for (u32 i = 0; i < n; i++)
        for (u32 j = i + 1; j < n; j++)
            if ((at[i] > at[j] ? at[i] - at[j] : at[j] - at[i]) < width) return false;
    return true;
}

// The draw at the end of a sprite line, now or (in warp) put off. Warp puts it off with fewer than two units
// busy or, in mode 4, with no two sprites' pixels on one dot (apart4), and in the legacy modes while the
// collision flag is up (it sets the flag at once, which then stays until a status read): otherwise a line with
// two sprites or more is drawn at once, for the collision test (collideDot). A status read or a control-port
// write draws a line put off so first (drawForStatus), as the flag may then come down or the mode change.
template <bool Later, class R>
SMSV_COLD void draw(R *m) {
    static_assert(sizeof(DrawInputs) <= sizeof m->vdpSpriteLine && sizeof m->vdpSpriteUnits == 8 * sizeof(smsSpriteUnit));
    bool later = Later;
    if constexpr (Later) {
        if ((m->vdpCtrl & Mode4) || !(m->vdpStatus & 0x20)) {
            u32 busy = 0;
            for (u32 i = 0, n = (m->vdpCtrl & Mode4) ? 8 : 4; i < n; i++) busy += m->vdpSpriteUnits[i].sp != 0xFF;
            later = busy < 2 || ((m->vdpCtrl & Mode4) && apart4(m->vdpSpriteUnits, m->vdpCtrl));
        }
    }
    if (later) {
        DrawInputs d;
        memcpy(d.units, m->vdpSpriteUnits, sizeof d.units);
        d.ctrl = m->vdpCtrl;
        memcpy(d.cram, m->vdpCRam + 16, sizeof d.cram);
        memcpy(m->vdpSpriteLine, &d, sizeof d);
        for (smsSpriteUnit &u : m->vdpSpriteUnits) u.sp = 0xFF;
        m->vdpCtrl2 = (m->vdpCtrl2 & ~TwoOnLine) | DrawLater;  // (one sprite at most)
    } else {
        m->vdpCtrl2 &= ~DrawLater;
        markTwo(m, (m->vdpCtrl & Mode4) ? drawLine4(m->vdpSpriteLine, m->vdpSpriteUnits, m->vdpCtrl, m->vdpCRam + 16)
                                        : drawLineLegacy(m->vdpSpriteLine, m->vdpSpriteUnits, m->vdpCtrl));
    }
}
// The draw put off, if any.
template <class R>
inline void drawPutOff(R *m) {
    if (!(m->vdpCtrl2 & DrawLater)) return;
    m->vdpCtrl2 &= ~DrawLater;
    DrawInputs d;
    memcpy(&d, m->vdpSpriteLine, sizeof d);
    markTwo(m, (d.ctrl & Mode4) ? drawLine4(m->vdpSpriteLine, d.units, d.ctrl, d.cram)
                                 : drawLineLegacy(m->vdpSpriteLine, d.units, d.ctrl));
}

// Before a status read or a control-port write in warp: the line put off drawn, when the collision flag may have
// held a line of two sprites or more back (see draw).
template <class R>
inline void drawForStatus(R *m) {
    if ((m->vdpCtrl2 & DrawLater) && !(m->vdpCtrl & Mode4)) drawPutOff(m);
}

// Mode-4 background fetches of column k: the name-table word (command 1) and its tile row (command 3).
template <class V, class R>
inline u32 vscroll(const R *m, u32 ch) {
    return (ch >= 208 && (m->vdpCtrl & RightLock)) ? 0u : m->vdpEScrollY;
}
template <class V, class R>
inline void nameFetch4(R *m, u32 ch, u32 k) {
    const u32 v = vscroll<V>(m, ch) + m->vdpLine;
    const u32 column = (k - (m->vdpEScrollX >> 3)) & 31;
    u32 a;
    if (mode224<V>(m))
        a = (m->vdpNamePt & 0x3000u) + 0x700 + (((v >> 3) & 31) << 6 | column << 1);
    else
        a = (0x3800u | ((v >> 3) % 28) << 6 | column << 1) & (m->vdpNamePt | (V::sms2 ? 0x7FEu : 0x3FFu));
    a &= 0x3FFF;
    m->vdpName16 = (u16)(m->vdpMem[a] | m->vdpMem[(a + 1) & 0x3FFF] << 8);
}
template <class V, class R>
inline void patternFetch4(R *m, u32 ch) {
    u32 r = (vscroll<V>(m, ch) + m->vdpLine) & 7;
    if (m->vdpName16 & 0x400) r = 7 - r;
    m->vdpPatt32 = m->vdpShadow[8 * (m->vdpName16 & 0x1FFu) + r];
    m->vdpCtrl |= Load;
}

// A mode-4 slot command other than a CPU slot (the line's draw put off with `Later`).
template <class V, bool Later = false, class R>
inline void command4(R *m, u32 ch, u32 command, u32 p) {
    switch (command) {
    case 1: nameFetch4<V>(m, ch, p); break;
    case 3: patternFetch4<V>(m, ch); break;
    case 4: evaluate4<V>(m, p, p); break;
    case 5:
    case 13: {
        smsSpriteUnit &u = m->vdpSpriteUnits[2 * p + (command == 13)];
        if (u.sp != 0xFF) {
            const u32 at = satBase(m) + 128 + 2 * u.sp;
            u.x = m->vdpMem[at];
            u.n = m->vdpMem[at + 1];
        }
        break;
    }
    case 7:
    case 15: {
        smsSpriteUnit &u = m->vdpSpriteUnits[2 * p + (command == 15)];
        if (u.sp != 0xFF) u.sh32 = spriteTileRow(m, u.n, spriteRow(m, u.y) >> ((m->vdpCtrl & Zoom) ? 1 : 0));
        if (command == 15 && p == 3) draw<Later>(m);
        break;
    }
    default: break;
    }
}

// Legacy sprite evaluation of sprites p0 to p1 (four units).
template <class R>
SMSV_COLD void evaluateLegacy(R *m, u32 p0, u32 p1) {
    u32 c = m->vdpCtrl;
    if (p0 == 0) {
        c &= ~SprDone;
        m->vdpSprC = 0;
    }
    if (c & SprDone || m->vdpSprC > 4) {
        m->vdpCtrl = c;
        return;
    }
#ifdef __SSE2__
    if (p1 >= p0 + 3 && m->vdpSprPt <= 0x4000 - 128) {
        // Several entries (a catch-up of warp): the y bytes of the 32 entries, every fourth byte from the table
        // base, sorted into masks as in mode 4, then visited in order.
        const __m128i *t = reinterpret_cast<const __m128i *>(m->vdpMem + m->vdpSprPt);
        const __m128i low = _mm_set1_epi32(0xFF);
        u8 ys[32];
        for (u32 k = 0; k < 2; k++) {
            const __m128i a = _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(t + 4 * k), low),
                                              _mm_and_si128(_mm_loadu_si128(t + 4 * k + 1), low));
            const __m128i b = _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(t + 4 * k + 2), low),
                                              _mm_and_si128(_mm_loadu_si128(t + 4 * k + 3), low));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(ys + 16 * k), _mm_packus_epi16(a, b));
        }
        u32 hit0, end0, hit1, end1;
        const u8 line = (u8)m->vdpLine;
        const u32 h = spriteHeight(c);
        spriteMasks(ys, line, h, hit0, end0);
        spriteMasks(ys + 16, line, h, hit1, end1);
        const u32 range = (u32)(((2ull << p1) - 1) & ~((1ull << p0) - 1));
        u32 hit = (hit0 | hit1 << 16) & range, end = (end0 | end1 << 16) & range;
        if (end) {
            hit &= (end & -end) - 1;  // the entries before the first end marker
            c |= SprDone;
        }
        u32 n = m->vdpSprC;
        for (; hit; hit &= hit - 1) {
            const u32 p = (u32)__builtin_ctz(hit);
            if (n == 4) {
                m->vdpStatus = (u8)((m->vdpStatus & 0xA0) | 0x40 | p);
                c |= SprDone;
                break;
            }
            m->vdpSpriteUnits[n++].sp = (u8)p;
        }
        m->vdpSprC = (u8)n;
        m->vdpCtrl = c;
        return;
    }
#endif
    const u8 *mem = m->vdpMem, line = (u8)m->vdpLine;
    const u32 at = m->vdpSprPt, h = spriteHeight(c);
    u32 n = m->vdpSprC;
    for (u32 p = p0; p <= p1; p++) {
        const u8 y = mem[(at + 4 * p) & 0x3FFF];
        if (y == 0xD0) {
            c |= SprDone;
            break;
        }
        if ((u8)(line - y) >= h) continue;
        if (n == 4) {
            m->vdpStatus = (u8)((m->vdpStatus & 0xA0) | 0x40 | p);
            c |= SprDone;
            break;
        }
        m->vdpSpriteUnits[n++].sp = (u8)p;
    }
    m->vdpSprC = (u8)n;
    m->vdpCtrl = c;
}

// A legacy slot command other than a CPU slot (graphics I and II, multicolour, text; the line's draw put off
// with `Later`).
template <bool Later = false, class R>
inline void commandLegacy(R *m, u32 command, u32 p, bool text) {
    const u8 *mem = m->vdpMem;
    const u32 c = m->vdpCtrl, line = m->vdpLine;
    switch (command) {
    case 1: m->vdpName = mem[(m->vdpNamePt + (line >> 3) * (text ? 40u : 32u) + p) & 0x3FFF]; return;
    case 2:
        if (c & Legacy2)
            m->vdpCol = mem[((m->vdpColPt & 0x2000) + (line & 7) + 8 * (((line & 0xC0) * 4 + m->vdpName) & m->vdpG2C)) &
                            0x3FFF];
        else
            m->vdpCol = mem[(m->vdpColPt + m->vdpName / 8) & 0x3FFF];
        return;
    case 3: {
        const u32 base = (c & Legacy2) ? (m->vdpPattPt & 0x2000) + 8 * (((line & 0xC0) * 4 + m->vdpName) & m->vdpG2)
                                       : m->vdpPattPt + 8u * m->vdpName;
        if ((c & Multi) && !text) {
            m->vdpCol = mem[(base + ((line >> 2) & 7)) & 0x3FFF];
            m->vdpPatt = 0xF0;
        } else {
            m->vdpPatt = mem[(base + (line & 7)) & 0x3FFF];
        }
        m->vdpCtrl |= Load;
        return;
    }
    case 4: evaluateLegacy(m, p, p); return;
    default: break;
    }
    smsSpriteUnit &u = m->vdpSpriteUnits[p & 3];
    if (u.sp != 0xFF) {
        const u32 at = m->vdpSprPt + 4u * u.sp;
        switch (command) {
        case 5: u.y = mem[at & 0x3FFF]; break;
        case 6: u.x = mem[(at + 1) & 0x3FFF]; break;
        case 7: u.n = mem[(at + 2) & 0x3FFF]; break;
        case 13: u.c = mem[(at + 3) & 0x3FFF]; break;
        case 14:
        case 15: {
            const u32 row = spriteRow(m, u.y) >> ((c & Zoom) ? 1 : 0);
            const u32 a = row + m->vdpSprPattPt + 8u * ((c & Tall) ? u.n & 0xFCu : u.n);
            if (command == 14)
                u.sh = (u16)(mem[a & 0x3FFF] << 8);
            else
                u.sh |= mem[(a + 16) & 0x3FFF];
            break;
        }
        default: break;
        }
    }
    if (command == 15 && p == 3) draw<Later>(m);
}

// The shifter load after a pattern fetch.
template <class R>
inline void load(R *m, bool text) {
    if (m->vdpCtrl & Mode4) {
        m->vdpSh32 = m->vdpPatt32;
        m->vdpAttr = m->vdpName16;
        return;
    }
    m->vdpSh = m->vdpPatt;
    if (text) {
        m->vdpFg = m->vdpTc;
        m->vdpBg = m->vdpBd;
    } else {
        const u32 hi = m->vdpCol >> 4, lo = m->vdpCol & 15;
        m->vdpFg = hi ? kLegacyPalette[hi] : m->vdpBd;
        m->vdpBg = lo ? kLegacyPalette[lo] : m->vdpBd;
    }
}

// The slot work of even dot `ch`: the schedule's command, or a CPU slot.
template <class V, class R>
inline void slot(R *m, u32 ch) {
    const u32 c = m->vdpCtrl;
    if (!(c & Display)) {
        if (ch == 0) lineCount<V>(m);
        serve<V>(m);
        return;
    }
    const bool text = textMode<V>(m);
    u32 e;
    if (text) {
        e = kTextCMD.e[ch >> 1];
    } else {
        e = ((c & BgLine) ? kCharCMD.e[ch >> 1] : 0) | ((c & SprLine) ? kSprCMD.e[ch >> 1] : 0);
        if (ch == 170 && (c & (SprLine | Mode4)) == Mode4) lineCount<V>(m);
    }
    if (c & Load) {
        m->vdpCtrl &= ~Load;
        load(m, text);
    }
    const u32 command = e >> 8, p = e & 0xFF;
    if (cpuSlot(command, c & Mode4, c & Multi)) {
        serve<V>(m);
        return;
    }
    if (command == 5 && p == 0) m->vdpSprC = 0;
    if (c & Mode4)
        command4<V>(m, ch, command, p);
    else
        commandLegacy(m, command, p, text);
}

// The pixel of dot `ch` (0x00BBGGRR) with the two sync bits, and the collision mark of its sprite entry.
template <class V, class R>
__attribute__((always_inline)) inline u32 pixel(R *m, u32 ch) {
    const u32 c = m->vdpCtrl;
    const bool window = (c & (Display | HWin | BgLine)) == (Display | HWin | BgLine);
    u32 colour;
    if (c & Mode4) {
        if (window) {
            const u32 attr = m->vdpAttr, sh = m->vdpSh32;
            const u32 p = (attr & 0x200) ? sh & 15 : sh >> 28;
            const u32 bg = m->vdpCRam[p + ((attr >> 7) & 16)] | ((p && (attr & 0x1000)) ? 0x80000000u : 0);
            const u32 dc = m->vdpDelayC;
            m->vdpDelay[(m->vdpEScrollX + dc) & 7] = bg;
            const u32 s = m->vdpSpriteLine[ch + 8];
            if ((s & 0x7F000000u) >= 0x02000000u) m->vdpColLatch[m->vdpColWrite] = 1;
            if ((c & LeftBlank) && !(c & PastLeft)) {
                colour = m->vdpCRam[m->vdpBdM4];
            } else {
                const u32 b = m->vdpDelay[dc & 7];
                colour = (b & 0x80000000u) || !(s & 0x80000000u) ? b : s;
            }
            m->vdpDelayC = dc + 1;
            m->vdpSh32 = (attr & 0x200) ? sh >> 4 : sh << 4;
        } else {
            colour = m->vdpCRam[m->vdpBdM4];
            if ((c & (Display | HWin)) == (Display | HWin) &&
                (m->vdpSpriteLine[ch + 8] & 0x7F000000u) >= 0x02000000u)
                m->vdpColLatch[m->vdpColWrite] = 1;
        }
    } else if (!window) {
        colour = m->vdpBd;
    } else if (textMode<V>(m)) {
        colour = (m->vdpSh & 0x80) ? m->vdpFg : m->vdpBg;
        m->vdpSh = (u8)(m->vdpSh << 1);
    } else {
        const u32 s = m->vdpSpriteLine[ch + 8];
        if ((s & 0x7F000000u) >= 0x02000000u) m->vdpStatus |= 0x20;
        colour = s & 0xFFFFFF;
        if (!colour) colour = (m->vdpSh & 0x80) ? m->vdpFg : m->vdpBg;
        m->vdpSh = (u8)(m->vdpSh << 1);
    }
    return (colour & 0xFFFFFF) | (c & (HSync | VSync));
}

// The line event of the line just finished (`vdpLine` already advanced).
template <class V, class R>
inline void lineEvent(R *m, u16 finished) {
    const LineEvents &ev = kLineEvents[V::pal][mode224<V>(m)];
    if (finished == ev.sprOff)
        m->vdpCtrl &= ~SprLine;
    else if (finished == ev.bgOff)
        m->vdpCtrl &= ~BgLine;
    else if (finished == ev.vsyncOn) {
        m->vdpCtrl |= VSync;
        m->vdpLine = ev.jumpTo;
    } else if (finished == ev.vsyncOff)
        m->vdpCtrl &= ~VSync;
    else if (finished == 0xFFFE) {
        m->vdpCtrl |= SprLine;
        m->vdpEScrollY = m->vdpScrollY;
    } else if (finished == 0xFFFF)
        m->vdpCtrl |= BgLine;
}

// The event of dot kFlagDot: the frame flag on the last active line, and the sprite overflow flag when the
// line's sprites overflowed and the next line is a background line (the line's own count is done by then).
template <class V, class R>
inline void flagEvent(R *m) {
    const LineEvents &ev = kLineEvents[V::pal][mode224<V>(m)];
    if (m->vdpLine == (mode224<V>(m) ? 224 : 192)) m->vdpStatus |= 0x80;
    if ((m->vdpCtrl2 & 1) && (m->vdpLine == 0xFFFF || ((m->vdpCtrl & BgLine) && m->vdpLine != ev.bgOff)))
        m->vdpStatus |= 0x40;
    m->vdpCtrl2 &= ~1u;
}

// The horizontal scroll for the next line, latched at dot 339 (none on the top lines under the lock).
template <class R>
inline void latchScrollX(R *m) {
    const bool top = m->vdpLine == 0xFFFF || m->vdpLine <= 14;
    m->vdpEScrollX = (top && (m->vdpCtrl & (1u << (R0Shift + 6)))) ? 0 : m->vdpScrollX;
}

// The dots that have an event.
struct DotEvents {
    bool e[kDots];
};
constexpr DotEvents makeDotEvents() {
    DotEvents d{};
    for (u32 ch : {1u, 23u, 27u, 31u, 267u, 279u, 302u, 328u, 339u, 341u}) d.e[ch] = true;
    return d;
}
constexpr DotEvents kDotEvents = makeDotEvents();
static_assert(kFlagDot == 339);  // (dot 339's event: the flags, then the scroll latch)

template <class V, class R>
inline void dotEvent(R *m, u32 ch) {
    const bool big = mode224<V>(m);
    switch (ch) {
    case 1:
        if (m->vdpLine > (big ? 224 : 192)) {
            m->vdpIntC = m->vdpLineInt;
        } else if (m->vdpIntC-- == 0) {
            m->vdpIntC = m->vdpLineInt;
            m->vdpCtrl |= LineReq;
        }
        break;
    case 23:
        if (!textMode<V>(m)) m->vdpCtrl |= HWin;
        break;
    case 27: m->vdpCtrl |= HWin; break;
    case 31: m->vdpCtrl |= PastLeft; break;
    case 267:
        if (textMode<V>(m)) m->vdpCtrl &= ~(HWin | PastLeft);
        break;
    case 279: m->vdpCtrl &= ~(HWin | PastLeft); break;
    case 302: m->vdpCtrl |= HSync; break;
    case 328: m->vdpCtrl &= ~HSync; break;
    case 339:
        flagEvent<V>(m);
        latchScrollX(m);
        break;
    case 341: {
        m->vdpChar = 0;
        const u16 finished = m->vdpLine;
        m->vdpLine = (u16)(finished + 1);
        lineEvent<V>(m, finished);
        // (the frame request follows the frame flag two dots on: a status read between takes both down)
        if (m->vdpLine == (big ? 225 : 193) && (m->vdpStatus & 0x80)) m->vdpCtrl |= FrameReq;
        break;
    }
    default: break;
    }
}

enum class Mode { Step, Frame, Warp, Audio };

// The dot where a locked monitor ends its frame: the first horizontal-sync dot of the first line with vertical
// sync.
constexpr u32 kSyncDot = 303;

// ---- warp in strides ----------------------------------------------------------------------------------
// Without a picture most dots of a line change nothing but the counters: a warp run visits only the dots with
// events and the beam's line wrap, moves the counters over the rest in one step, and does the sprite work and
// the CPU slots' service of the dots passed when something could see them. The background fetches feed only the pixel stage,
// which warp does not have, so they are skipped; a drawn frame fetches its lines afresh.

// The line's kind: display off (16), else the mode (mode 4, legacy multicolour, other legacy, text) with the
// background and sprite fetch lines.
// (The mode by bits Multi, Text and Mode4 as bits 0-2, times 4: the 224-line mode has mode 4 on, so text is
// register 1 bit 4 with mode 4 off, as textMode finds it.)
constexpr u8 kWarpMode[8] = {2 * 4, 1 * 4, 3 * 4, 3 * 4, 0, 0, 0, 0};
static_assert(Multi >> 15 == 1 && Text >> 15 == 2 && Mode4 >> 4 == 4 && BgLine >> 2 == 2 && SprLine >> 23 == 1);
template <class V, class R>
inline u32 warpKind(const R *m) {
    const u32 c = m->vdpCtrl;
    if (!(c & Display)) return 16;
    return kWarpMode[((c >> 15) & 3) | ((c >> 4) & 4)] + ((c >> 2) & 2) + ((c >> 23) & 1);
}

// Per kind and dot: the first CPU slot from there on, and the first sprite command or whole-line count (342:
// none left in the line).
struct WarpTables {
    u16 cpu[17][kDots];
    u16 spr[17][kDots];
};
constexpr WarpTables makeWarpTables() {
    WarpTables t{};
    for (u32 k = 0; k < 17; k++) {
        bool spr[kDots] = {}, cpu[kDots] = {};
        const u32 mode = k / 4;
        const bool off = k == 16, bg = k & 2, sprLine = k & 1, mode4 = mode == 0, text = mode == 3;
        for (u32 d = 0; d < kDots; d += 2) {
            if (off) {
                cpu[d] = true;
                spr[d] = d == 0;
                continue;
            }
            const u32 e =
                text ? kTextCMD.e[d / 2] : ((bg ? kCharCMD.e[d / 2] : 0) | (sprLine ? kSprCMD.e[d / 2] : 0));
            const u32 command = e >> 8;
            cpu[d] = cpuSlot(command, mode4, mode == 1);
            spr[d] = (!cpu[d] && command >= 4) || (mode4 && !sprLine && d == 170);
        }
        u16 ns = kDots, nc = kDots;
        for (int d = kDots - 1; d >= 0; d--) {
            if (spr[d]) ns = (u16)d;
            if (cpu[d]) nc = (u16)d;
            t.spr[k][d] = ns;
            t.cpu[k][d] = nc;
        }
    }
    return t;
}
constexpr WarpTables kWarp = makeWarpTables();
static_assert(kWarp.spr[1][0] == 0 && kWarp.spr[0][0] == 170 &&
              kWarp.spr[2][0] == 170 && kWarp.cpu[2][0] == 0 && kWarp.cpu[2][16] == 18);

// The slots of a sprite line whose command passes `is` (at most N), at dot[i] in order, and how many come before
// each dot.
template <u32 N>
struct SlotDots {
    u16 dot[N];
    u8 before[kDots + 1];
};
template <u32 N, class P>
constexpr SlotDots<N> makeSlotDots(P is) {
    SlotDots<N> t{};
    u32 n = 0;
    for (u32 d = 0; d <= kDots; d++) {
        t.before[d] = (u8)n;
        if (d < kDots && !(d & 1) && is(kSprCMD.e[d / 2] >> 8)) t.dot[n++] = (u16)d;
    }
    return t;
}
// The sprite evaluations (command 4, parameter p at dot[p]).
constexpr SlotDots<32> kEvals = makeSlotDots<32>([](u32 c) { return c == 4; });
static_assert(kEvals.dot[31] == 266 && kEvals.before[267] == 32 && kEvals.before[1] == 1);

// The sprite fetches (commands 5, 6, 7, 13, 14, 15 for each parameter 0-3, index 6p + j at dot[6p + j]).
constexpr SlotDots<24> kFetches = makeSlotDots<24>([](u32 c) { return c >= 5; });
static_assert(kFetches.dot[0] == 276 && kFetches.dot[23] == 332 && kFetches.before[333] == 24 &&
              kSprCMD.e[kFetches.dot[13] / 2] == cmd(6, 2));

// Legacy sprite fetches i0 to i1 - 1 of the line, in order (per unit: y, x, name, colour, the two pattern bytes;
// the draw after the last): what the slot commands do one after another, without a dispatch per command. An
// idle unit fetches nothing.
template <bool Later, class R>
inline void fetchLegacy(R *m, u32 i0, u32 i1) {
    if (i0 == 0) m->vdpSprC = 0;
    const u8 *mem = m->vdpMem;
    const u32 c = m->vdpCtrl;
    for (u32 i = i0; i < i1;) {
        smsSpriteUnit &u = m->vdpSpriteUnits[i / 6];
        const u32 end = i1 < i - i % 6 + 6 ? i1 : i - i % 6 + 6;
        if (u.sp != 0xFF) {
            const u32 at = m->vdpSprPt + 4u * u.sp;
            for (; i < end; i++) {
                switch (i % 6) {
                case 0: u.y = mem[at & 0x3FFF]; break;
                case 1: u.x = mem[(at + 1) & 0x3FFF]; break;
                case 2: u.n = mem[(at + 2) & 0x3FFF]; break;
                case 3: u.c = mem[(at + 3) & 0x3FFF]; break;
                default: {
                    const u32 row = spriteRow(m, u.y) >> ((c & Zoom) ? 1 : 0);
                    const u32 a = row + m->vdpSprPattPt + 8u * ((c & Tall) ? u.n & 0xFCu : u.n);
                    if (i % 6 == 4)
                        u.sh = (u16)(mem[a & 0x3FFF] << 8);
                    else
                        u.sh |= mem[(a + 16) & 0x3FFF];
                    break;
                }
                }
            }
        }
        i = end;
    }
    if (i1 == 24) draw<Later>(m);
}

// Mode-4 sprite fetches i0 to i1 - 1 of the line (per parameter p: unit 2p's position and pattern number, a
// CPU slot, its tile row, then the same for unit 2p + 1; the draw after the last). A unit's fetches read only
// video memory, which does not change during the call, and write only the unit: unit by unit, each unit's own
// fetches in the range, in order.
template <bool Later, class R>
inline void fetch4(R *m, u32 i0, u32 i1) {
    if (i0 == 0) m->vdpSprC = 0;
    const u8 *mem = m->vdpMem;
    const u32 zoom = (m->vdpCtrl & Zoom) ? 1 : 0, base = satBase(m) + 128;
    // unit k's fetches are 3k to 3k + 2: the units from i0 / 3 to the one of fetch i1 - 1
    for (u32 k = i0 / 3, end = (i1 + 2) / 3; k < end; k++) {
        smsSpriteUnit &u = m->vdpSpriteUnits[k];
        const u32 i = 3 * k;  // the position fetch; the tile row's is i + 2
        if (u.sp == 0xFF) continue;
        if (i >= i0) {
            const u32 at = base + 2 * u.sp;
            u.x = mem[at];
            u.n = mem[at + 1];
        }
        if (i + 2 < i1) u.sh32 = spriteTileRow(m, u.n, spriteRow(m, u.y) >> zoom);
    }
    if (i1 == 24) draw<Later>(m);
}

// The dot of a mode-4 border line's whole-line count (a line without sprite fetches, display on).
constexpr u32 kBorderCount = 170;

// Warp defers the sprite work of a line (commands 4-15 of the sprite schedule, the whole-line count) and the
// service of a waiting access in its CPU slot until something could see them: a port access of the processor,
// a dot with an event, the end of the run. `vdpCtrl2` bit 15 marks an open deferral, bits 16-24 the first dot
// not yet done, bits 1-9 the dot at which the access waiting was made when that is later (catchUpForData).
enum : u32 { Deferred = 1u << 15, DeferShift = 16, IssueShift = 1, IssueMask = 0x1FFu << IssueShift };

template <class V, class R>
void collideSince(R *m, u32 now);

// The deferred sprite work of dots `from` to `to` - 1 of the current line, the chip at dot `now`.
template <class V, class R>
inline void spriteWork(R *m, u32 k, u32 from, u32 to, u32 now) {
    for (u32 d = kWarp.spr[k][from]; d < to;) {
        const u32 c = m->vdpCtrl;
        if (!(c & SprLine) || !(c & Display)) {
            lineCount<V>(m);
            if (d == kBorderCount && now > kBorderCount) collideSince<V>(m, now);
            d = kWarp.spr[k][d + 1];
            continue;
        }
        const u32 e = kSprCMD.e[d >> 1], p = e & 0xFF;
        if (e >> 8 == 4) {
            // the evaluations of every slot up to here at once
            const u32 last = kEvals.before[to] - 1;
            if (c & Mode4)
                evaluate4<V>(m, p, last);
            else
                evaluateLegacy(m, p, last);
            d = kWarp.spr[k][kEvals.dot[last] + 1];
            continue;
        }
        // the fetches of every slot up to here at once
        const u32 i0 = kFetches.before[d], i1 = kFetches.before[to];
        if (c & Mode4)
            fetch4<true>(m, i0, i1);
        else
            fetchLegacy<true>(m, i0, i1);
        d = kWarp.spr[k][kFetches.dot[i1 - 1] + 1];
    }
}

// Warp's pixel stage: only the collision test. The pixel stage tests under the open window (dots 24 to 279 of a
// line outside the text mode) with the display on: in mode 4 on every line (the border too), in the legacy
// modes on background lines. In mode 4 warp runs each dot that finds an entry of two sprites or more on its own
// (warpIdle) and marks the delay ring as the pixel does; the legacy modes set the status at once, which the
// catch-up does for the dots passed (before the sprite work, whose draw at dot 332 is for the next line).
template <class V, class R>
inline bool collides(const R *m) {
    const u32 c = m->vdpCtrl;
    return (m->vdpCtrl2 & TwoOnLine) && (c & Display) && ((c & Mode4) || ((c & BgLine) && !textMode<V>(m)));
}
constexpr u32 kWindow0 = 24, kWindow1 = 280;  // the window's dots outside the text mode (to kWindow1 - 1)
template <class V, class R>
inline void collideDot(R *m, u32 ch) {
    if (ch - kWindow0 >= kWindow1 - kWindow0 || !collides<V>(m) || !twoIn(m->vdpSpriteLine[ch + 8])) return;
    if (m->vdpCtrl & Mode4)
        m->vdpColLatch[m->vdpColWrite] = 1;
    else
        m->vdpStatus |= 0x20;
}
// The first dot from ch on, before dot `before`, that finds two sprites or more (`before` if none).
template <class V, class R>
SMSV_COLD u32 nextCollision(const R *m, u32 ch, u32 before) {
    for (u32 d = ch > kWindow0 ? ch : kWindow0, e = before < kWindow1 ? before : kWindow1; d < e; d++)
        if (twoIn(m->vdpSpriteLine[d + 8])) return d;
    return before;
}

// Whether the line is a mode-4 border line with the display on (its whole-line count at dot 170), and whether
// that count, made of video memory and registers as they are now with no access waiting, can find no dot of
// two sprites or more: one entry on the line at most.
template <class R>
inline bool borderCount(const R *m) {
    return (m->vdpCtrl & (Display | Mode4 | SprLine)) == (Display | Mode4);
}
template <class V, class R>
inline bool countAlone(const R *m) {
    if (m->vdpCtrl & Pending) return false;
    const bool big = mode224<V>(m);
    if (big && m->vdpLine > 0xFF00) return true;
    const u8 *y = m->vdpMem + satBase(m);
    const u32 h = spriteHeight(m->vdpCtrl);
    u64 hits = 0, ends = 0;
    for (u32 k = 0; k < 4; k++) {
        u32 hit, end;
        spriteMasks(y + 16 * k, (u8)m->vdpLine, h, hit, end);
        hits |= (u64)hit << (16 * k);
        ends |= (u64)end << (16 * k);
    }
    if (ends && !big) hits &= (ends & -ends) - 1;
    return (hits & (hits - 1)) == 0;
}
// Whether the data write waiting goes to the sprite table's y bytes, the video memory countAlone reads.
template <class R>
inline bool yWrite(const R *m) {
    return !(m->vdpCtrl & Cram) && ((m->vdpAddress - satBase(m)) & 0x3FFFu) < 64;
}
// Whether the count of the current line is still deferred at a dot past it.
template <class R>
inline bool countBehind(const R *m) {
    return (m->vdpCtrl2 & Deferred) && (m->vdpCtrl2 >> DeferShift) <= kBorderCount && m->vdpChar > kBorderCount &&
           borderCount(m);
}

// A mode-4 border line's whole-line count (at dot 170) caught up after dots past it: the dots from there on that
// find two sprites or more on the line it counted mark the collision ring as each dot would have, and those
// whose mark the ring has already passed (eight dots on) set the status flag. Nothing could see the status
// since: every status read catches the deferred work up first. (The ring's places are those of the current dot
// outside a stretch, where the warp loop catches such a count up; inside one the count finds no collision, as
// the stretch ends at a write that could give it one.)
constexpr u32 kRingDelay = 8;
template <class V, class R>
SMSV_COLD void collideSince(R *m, u32 to) {
    if (!collides<V>(m) || !(m->vdpCtrl & Mode4)) return;
    for (u32 d = kBorderCount, e = to < kWindow1 ? to : kWindow1; d < e; d++) {
        if (!twoIn(m->vdpSpriteLine[d + 8])) continue;
        if (d + kRingDelay < to)
            m->vdpStatus |= 0x20;
        else
            m->vdpColLatch[(m->vdpColWrite + 1 - (to - d)) & 31] = 1;
    }
}

// The work of the dots before the current one that warp has deferred: the sprite work, a waiting access served
// in its CPU slot (after the slot's whole-line count, as the dot does it), the line counter's event, the
// collisions after a border line's count.
template <class V, class R>
inline void catchUp(R *m) {
    const u32 c2 = m->vdpCtrl2;
    if (!(c2 & Deferred)) return;
    const u32 to = m->vdpChar, k = warpKind<V>(m), issued = (c2 & IssueMask) >> IssueShift;
    u32 from = c2 >> DeferShift;
    m->vdpCtrl2 = (c2 & 0xFFFF & ~IssueMask) | to << DeferShift;
    if (!(m->vdpCtrl & Mode4) && !(m->vdpStatus & 0x20) && collides<V>(m) && nextCollision<V>(m, from, to) < to)
        m->vdpStatus |= 0x20;
    if (from <= 1 && to > 1) dotEvent<V>(m, 1);  // the line counter, when its request drives no line (warpIdle)
    const bool flags = from <= kFlagDot && to > kFlagDot;
    if (m->vdpCtrl & Pending) {
        const u32 at = kWarp.cpu[k][from > issued ? from : issued];
        if (at < to) {
            spriteWork<V>(m, k, from, at + 1, to);
            serve<V>(m);
            from = at + 1;
        }
    }
    spriteWork<V>(m, k, from, to, to);
    if (flags) flagEvent<V>(m);  // (after the line's sprite work, all of it before that dot)
}

// Whether the deferred sprite work of the current line's dots `from` to `end` - 1 reads none of what serving the
// waiting write changes: a video memory write outside the sprite patterns (the 8 KB half of the tiles that mode
// 4 and the whole-line count read, the legacy pattern table with the reach of a row from a Y byte rewritten
// after the search) and outside the sprite attribute table's 256-byte block, but for what mode 4 leaves unread
// there: bytes 64-127, and on a sprite line the y bytes of the sprites whose evaluations are not among those
// dots (sprites 2p and 2p + 1 at slot p; the whole-line count of other lines reads them all). A colour RAM
// write never (a sprite line's draw reads the colours).
template <class R>
inline bool writeCommutes(const R *m, u32 from, u32 end) {
    const u32 c = m->vdpCtrl, a = m->vdpAddress & 0x3FFFu, off = (a - (m->vdpSprPt & 0x3F00u)) & 0x3FFFu;
    if (c & Cram) return false;
    if (off < 256) {
        if (!(c & Mode4) || off >= 128) return false;
        if (off < 64) {
            const u32 p0 = kEvals.before[from], p1 = kEvals.before[end];
            if (!(c & SprLine) || !(c & Display) || (off >= 2 * p0 && off < 2 * p1)) return false;
        }
    }
    if ((c & Mode4) || !(c & SprLine) || !(c & Display)) return (a & 0x2000u) != (m->vdpSprPattPt & 0x2000u);
    return ((a - m->vdpSprPattPt) & 0x3FFFu) >= 2048 + 256 + 16;
}

// Before a data-port access: with no access waiting, the deferred work can wait too (nothing it does reads or
// writes what the access changes); the access then waits for a CPU slot from the current dot on, which the
// next catch-up takes from `vdpCtrl2` bits 1-9. An access still waiting for its slot is replaced by this one
// (it is never served), so the work can wait then as well. A read waiting is served in its CPU slot, if that
// has come, with the deferred work left waiting as well (a read changes no video memory, and the sprite work
// touches neither the address nor the data latch); so is a write whose slot has come where the work reads
// nothing it writes (writeCommutes), or where no sprite work is deferred up to its slot (the work after the slot
// sees the write either way). Another write whose slot has come is served after the deferred work before its
// slot. Returns whether the deferred work was caught up.
template <class V, class R>
__attribute__((always_inline)) inline bool catchUpForData(R *m) {
    const u32 c2 = m->vdpCtrl2;
    if (c2 & Deferred) {
        const u32 c = m->vdpCtrl;
        if (c & Pending) {
            const u32 from = c2 >> DeferShift, issued = (c2 & IssueMask) >> IssueShift, k = warpKind<V>(m);
            const u32 at = kWarp.cpu[k][from > issued ? from : issued];
            const bool come = at < m->vdpChar;
            if ((c & Write) && come && kWarp.spr[k][from] <= at && !writeCommutes(m, from, at + 1)) {
                catchUp<V>(m);
                return true;
            }
            if (come) serve<V>(m);
        }
        m->vdpCtrl2 = (c2 & ~IssueMask) | (u32)m->vdpChar << IssueShift;
        return false;
    }
    catchUp<V>(m);
    return true;
}

// Opens and closes a warp run's deferral (closing does the work left).
template <class R>
inline void deferFrom(R *m) {
    m->vdpCtrl2 = (m->vdpCtrl2 & 0x7FFF) | Deferred | (u32)m->vdpChar << DeferShift;
}
template <class V, class R>
inline void endDefer(R *m) {
    catchUp<V>(m);
    drawPutOff(m);
    m->vdpCtrl2 &= 0x7FFF;
    // The flags of the events warp passes over, as they stand before the current dot.
    const u32 ch = m->vdpChar;
    const bool text = textMode<V>(m);
    const u32 end = text ? 267 : 279;
    u32 c = m->vdpCtrl & ~(HWin | PastLeft | HSync);
    if (ch >= (text ? 28u : 24u) && ch <= end) c |= HWin;
    if (ch >= 32 && ch <= end) c |= PastLeft;
    if (ch >= 303 && ch <= 328) c |= HSync;
    m->vdpCtrl = c;
    if (ch >= 340) latchScrollX(m);
}

// The warp beam: no picture, the monitor a counter of 342-dot lines that ends its frames where a locked
// monitor ends them (or, when a mode change skips the sync, at the free-running limit), so that a drawn frame
// after warp frames starts locked. The chain's current buffer is handed over without a swap.
template <class V, class R>
inline bool warpBeam(R *m, u32 ch) {
    const u32 n = m->dclock + 1;
    if (n < kDots) {
        m->dclock = n;
    } else {
        m->dclock = 0;
        m->dline++;
    }
    const bool end =
        (ch == kSyncDot && m->vdpLine == kLineEvents[V::pal][mode224<V>(m)].jumpTo) || m->dline >= V::frameFree;
    if (!end) return false;
    m->dline = m->dclock = 0;
    m->frame++;
    if (u32 *start = kvoEmulationControllerFrameStart((kvoEmulationController *)m->machine.controller))
        m->machine.video = start;
    return true;
}

// One dot: the collision ring, the slot work of an even dot, the pixel and the monitor (the warp beam in
// Warp), the dot's event. Returns true when the dot ended a frame; the dot is complete either way (the caller
// returns after it).
template <class V, Mode K, class R>
__attribute__((always_inline)) inline bool dot(R *m) {
    if constexpr (K == Mode::Warp) catchUp<V>(m);
    if (m->vdpColLatch[m->vdpColRead]) {
        m->vdpColLatch[m->vdpColRead] = 0;
        m->vdpStatus |= 0x20;
    }
    m->vdpColRead = (u8)((m->vdpColRead + 1) & 31);
    m->vdpColWrite = (u8)((m->vdpColWrite + 1) & 31);
    const u32 ch = m->vdpChar;
    if (!(ch & 1)) slot<V>(m, ch);
    bool end;
    if constexpr (K == Mode::Warp) {
        m->vdpCtrl &= ~Load;  // (the shifter feeds only pixels: warp leaves it unloaded, as it skips the fetches)
        collideDot<V>(m, ch);
        end = warpBeam<V>(m, ch);
    } else
        end = tms::monitor<V>(m, pixel<V>(m, ch));
    if (__builtin_expect(kDotEvents.e[ch], 0))
        dotEvent<V>(m, ch);
    if (ch != 341) m->vdpChar = (u16)(ch + 1);
    if constexpr (K == Mode::Warp)
        if (m->vdpCtrl2 & Deferred) deferFrom(m);
    return end;
}

// The flag word's bits a warp stretch is planned on: the interrupt bits and registers 0 and 1.
constexpr u32 kStretchBits = kIntBits | 0xFFFFu << R0Shift;
// What a stretch is planned on in flag word c: those bits, but a line request only with line interrupts on (off,
// it drives no line, and a catch-up may raise it inside a stretch: see warpIdle).
inline u32 stretchPlan(u32 c) { return c & kStretchBits & ~((c & LineIntOn) ? 0u : LineReq); }

// The dots from the current one on before the next dot with work (0: the current dot has work): the line end,
// the frame request, a line request that changes the interrupt line, the frame end of a locked monitor, the
// beam's wrap to its last line, a collision mark in the ring, a dot that finds a collision in mode 4, and the
// whole-line count of dot 170 on a mode-4 border line (which may change the sprite line) unless it can find no
// collision (countAlone: a stretch over it ends at a write that could change that, and the warp loop catches a
// count it passed up before it goes on, see collideSince). The line counter's other events (a request with line
// interrupts off or one already raised) wait for the deferred work (catchUp); the beam counts the other wraps
// at once. (This, warpDots and catchUpForData are inlined by force: the five models' copies share one
// unit's inlining budget, and the last copies were left as calls in the warp loop.)
// With `passed` (the warp loop's plan) the count may go by, which sets *passed: a stretch then ends at a write
// that could give it a collision, and the warp loop catches it up after the stretch. Where no stretch runs, the
// step's own dots start with the same count (warpDots): a port access in that step catches the deferred work up
// before it is served, so a count passed there is done with the memory it would have read.
template <class V, class R>
__attribute__((always_inline)) inline u32 warpIdle(const R *m, bool *passed = nullptr) {
    const u32 ch = m->vdpChar, line = m->vdpLine;
    const bool big = mode224<V>(m);
    u32 next = 341;
    if (ch <= 1 && line <= (big ? 224u : 192u) && m->vdpIntC == 0 &&
        (m->vdpCtrl & (LineReq | LineIntOn)) == LineIntOn)
        next = 1;
    else if (ch <= kSyncDot && line == kLineEvents[V::pal][big].jumpTo)
        next = kSyncDot;
    if (m->dline + 1 >= V::frameFree) {
        const u32 wrap = ch + (kDots - 1 - m->dclock);
        if (wrap < next) next = wrap;
    }
    if ((m->vdpCtrl & Mode4) && collides<V>(m)) next = nextCollision<V>(m, ch, next);
    if (ch <= kBorderCount && next > kBorderCount && borderCount(m)) {
        if (passed && countAlone<V>(m))
            *passed = true;
        else
            next = kBorderCount;
    }
    u64 ring[4];
    memcpy(ring, m->vdpColLatch, sizeof ring);
    return (ring[0] | ring[1] | ring[2] | ring[3]) ? 0 : next - ch;
}

// n dots without work: the counters only.
template <class R>
inline void warpSkip(R *m, u32 n) {
    m->vdpChar = (u16)(m->vdpChar + n);
    const u32 beam = m->dclock + n;
    m->dline += beam / kDots;
    m->dclock = beam % kDots;
    m->vdpColRead = (u8)((m->vdpColRead + n) & 31);
    m->vdpColWrite = (u8)((m->vdpColWrite + n) & 31);
}

// Up to n warp dots; stops after a dot that ends a frame (`end`). Returns the dots run. `idle` is warpIdle as
// the chip stands at the call (the caller's own, found before it ran nothing since).
template <class V, class R>
__attribute__((always_inline)) inline u32 warpDots(R *m, u32 n, bool &end, u32 idle) {
    u32 done = 0;
    end = false;
    while (done < n) {
        u32 skip = done ? warpIdle<V>(m) : idle;
        if (skip >= n - done) skip = n - done;
        warpSkip(m, skip);
        done += skip;
        if (done == n) break;
        done++;
        if (dot<V, Mode::Warp>(m)) {
            end = true;
            break;
        }
    }
    return done;
}

// The chip's part of the machine reset.
template <class V, class R>
inline void reset(R *m, bool hard) {
    m->vdpCtrl = 0;
    m->vdpLine = 0xFFFF;
    m->vdpChar = 0;
    m->vdpStatus = 0;
    m->vdpColRead = 0;
    m->vdpColWrite = 7;
    m->vdpSprC = 0;
    m->vdpBdM4 = 0x10;
    m->vdpScrollX = m->vdpScrollY = m->vdpEScrollX = m->vdpEScrollY = 0;
    for (auto &u : m->vdpSpriteUnits) u.sp = 0xFF;
    if constexpr (V::sms2) m->vdpVideoMode = 0;
    if (hard) {
        memset(m->vdpMem, 0, 0x4000);
        memset(m->vdpShadow, 0, 4096 * sizeof(u32));
        memset(m->vdpCRam, 0, sizeof m->vdpCRam);
    }
}

}  // namespace smsv
