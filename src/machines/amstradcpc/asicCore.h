// asicCore.h -- the Plus ASIC of the CPC design (C++ only, included by amstradcpcCore.h).
//
// What the ASIC builds (464 Plus, 6128 Plus, GX4000, GX4000 MOD 128k) do differently from a CPC: the 512 KB
// cartridge mapper, the register page over 0x4000-0x7FFF (sprite RAM and attributes, colour RAM, raster
// interrupt, split screen, soft scroll, interrupt vector, DMA registers), the unlock sequence on the CRTC select
// port, the 12-bit colour RAM, the vectored interrupts and their acknowledge, reset, and the picture and sound
// additions: the pixel step with soft scroll, border extension and the 16 sprites, the rings of the last video
// bytes, the sprite scan, and the three DMA channels that feed the PSG.
//
// Every function here is a template over the model traits and runs only in the ASIC builds' instantiations.
// Indexes that state files can set (`asicColorI`, `asicLockI`, and the CRTC's `asicAddrL`) are masked or
// range-checked where they are used.
#pragma once
#include "chips/z80/z80.h"
#include "lumo/types.h"

namespace cpc {

template <class M>
void mapper(typename M::Rec *m);
template <class M>
void ioWrite(z80 *z, u16 a, u8 v);
template <class M>
inline void psgWrite(typename M::Rec *m, u8 v);
template <class M>
inline u8 psgRead(typename M::Rec *m);
template <class M>
void ppiCHigh(typename M::Rec *m, u8 v);

namespace asic {

// Colour level of a 4-bit colour-RAM value: red, green and blue columns (measured), then a pad byte.
struct Level {
    u8 r, g, b, pad;
};
constexpr Level cl[16] = {
    {0x06, 0x06, 0x03, 0xFF}, {0x16, 0x15, 0x13, 0xFF}, {0x27, 0x25, 0x23, 0xFF}, {0x37, 0x35, 0x32, 0xFF},
    {0x48, 0x45, 0x42, 0xFF}, {0x58, 0x55, 0x52, 0xFF}, {0x69, 0x64, 0x62, 0xFF}, {0x79, 0x74, 0x72, 0xFF},
    {0x8A, 0x84, 0x82, 0xFF}, {0x9A, 0x94, 0x91, 0xFF}, {0xAA, 0xA4, 0xA1, 0xFF}, {0xBB, 0xB4, 0xB1, 0xFF},
    {0xCB, 0xC3, 0xC1, 0xFF}, {0xDC, 0xD3, 0xD1, 0xFF}, {0xEC, 0xE3, 0xE0, 0xFF}, {0xFD, 0xF3, 0xF0, 0xFF},
};

// A colour-RAM pair (byte 0 = red << 4 | blue, byte 1 = green in the low nibble) as 0x00BBGGRR.
constexpr u32 pairColour(u8 b0, u8 b1) {
    return (u32)cl[b0 >> 4].r | (u32)cl[b1 & 15].g << 8 | (u32)cl[b0 & 15].b << 16;
}

// The colour-RAM pair of each CPC hardware colour 0x40-0x5F.
constexpr u8 igateArrayPalette[32][2] = {
    {0x66, 0x06}, {0x66, 0x06}, {0x06, 0x0F}, {0xF6, 0x0F}, {0x06, 0x00}, {0xF6, 0x00}, {0x06, 0x06},
    {0xF6, 0x06}, {0xF6, 0x00}, {0xF6, 0x0F}, {0xF0, 0x0F}, {0xFF, 0x0F}, {0xF0, 0x00}, {0xFF, 0x00},
    {0xF0, 0x06}, {0xFF, 0x06}, {0x06, 0x00}, {0x06, 0x0F}, {0x00, 0x0F}, {0x0F, 0x0F}, {0x00, 0x00},
    {0x0F, 0x00}, {0x00, 0x06}, {0x0F, 0x06}, {0x66, 0x00}, {0x66, 0x0F}, {0x60, 0x0F}, {0x6F, 0x0F},
    {0x60, 0x00}, {0x6F, 0x00}, {0x60, 0x06}, {0x6F, 0x06},
};

struct Colours {
    u32 v[32];
};
constexpr Colours makeGateArrayPalette() {
    Colours c{};
    for (u32 i = 0; i < 32; i++) c.v[i] = pairColour(igateArrayPalette[i][0], igateArrayPalette[i][1]);
    return c;
}
// Hardware colour (0-31) to 0x00BBGGRR as the ASIC shows it.
constexpr Colours gateArrayPalette = makeGateArrayPalette();
static_assert(gateArrayPalette.v[0x14] == 0x00030606 && gateArrayPalette.v[0x0B] == 0x00F0F3FD);

// The unlock sequence after its leading 0x00.
constexpr u8 asicLockSeq[13] = {0xFF, 0x77, 0xB3, 0x51, 0xA8, 0xD4, 0x62, 0x39, 0x9C, 0x46, 0x2B, 0x15, 0x8A};

// asicCtrl bits.
constexpr u32 kUnlocked = 0x01, kPage = 0x02, kRaster = 0x04, kDmaFetch = 0x08, kDmaExec = 0x10,
              kMatched = 0x20, kSecondAck = 0x40, kM1 = 0x80, kSpritesChanged = 0x100;

// ---- mapper ----------------------------------------------------------------------------------------------
// The cartridge's part of the memory map, after the RAM banks are set: the lower ROM page and position from
// RMR2, the register page flag, the upper ROM.
template <class M>
void mapCartridge(typename M::Rec *m) {
    const u32 rmr2 = m->asicRMR2;
    if (!(m->gateArray & 4)) {
        static constexpr u8 kAt[4] = {0, 1, 2, 0};
        const u32 at = kAt[(rmr2 >> 3) & 3], page = rmr2 & 7;
        m->bank[at] = m->rom[page];
        m->bankD[at] = m->romD[page];
    }
    m->asicCtrl = (rmr2 & 0x18) == 0x18 ? m->asicCtrl | kPage : m->asicCtrl & ~kPage;
    if (!(m->gateArray & 8)) {
        u32 page = 1;
        if (m->romSelect & 0x80)
            page = m->romSelect & 0x1F;
        else if (M::romSeven && m->romSelect == 7)
            page = 3;
        m->bank[3] = m->rom[page];
        m->bankD[3] = m->romD[page];
    }
}

// ---- register page ---------------------------------------------------------------------------------------
template <class M>
u8 regRead(const typename M::Rec *m, u16 a) {
    if (a < 0x5000) return m->asicSpriteRam[a & 0xFFF];
    if (a >= 0x6000 && a < 0x6080) {
        const kvoAsicSprite &s = m->asicSprites[(a >> 3) & 15];
        switch (a & 3) {
        case 0: return (u8)s.x;
        case 1: return (u8)((u16)s.x >> 8);
        case 2: return (u8)s.y;
        default: return (u8)((u16)s.y >> 8);
        }
    }
    if (a >= 0x6400 && a < 0x6440) return m->asicColorRam[a & 0x3F];
    if (a == 0x6800) return m->asicPRI;
    if (a >= 0x6C00 && a < 0x6C10) return m->asicStatus;
    return 0;
}

template <class M>
void regWrite(typename M::Rec *m, u16 a, u8 v) {
    if (a < 0x5000) {
        m->asicSpriteRam[a & 0xFFF] = v & 0x0F;
        return;
    }
    if (a >= 0x6000 && a < 0x6080) {
        kvoAsicSprite &s = m->asicSprites[(a >> 3) & 15];
        switch (a & 7) {
        case 0: s.x = (i16)(((u16)s.x & 0xFF00) | v); break;
        case 1: s.x = (i16)((((v & 3) == 3) ? 0xFF00u : (v & 3u) << 8) | ((u16)s.x & 0xFF)); break;
        case 2: s.y = (i16)(((u16)s.y & 0xFF00) | v); break;
        case 3: s.y = (i16)(((v & 1) ? 0xFF00u : 0u) | ((u16)s.y & 0xFF)); break;
        default:
            s.mx = (v >> 2) & 3;
            s.my = v & 3;
            break;
        }
        m->asicCtrl |= kSpritesChanged;
        return;
    }
    if (a >= 0x6400 && a < 0x6440) {
        m->asicColorRam[a & 0x3F] = (a & 1) ? v & 0x0F : v;
        m->asicColorI = (a >> 1) & 0x1F;
        return;
    }
    crtc &c = m->crtc;
    switch (a) {
    case 0x6800:
        m->asicPRI = v;
        m->asicCtrl &= ~kRaster;
        return;
    case 0x6801: c.asicSplit = v; return;
    case 0x6802: c.asicSplitAddr = (u16)((c.asicSplitAddr & 0xFF) | (v & 0x3F) << 8); return;
    case 0x6803: c.asicSplitAddr = (u16)((c.asicSplitAddr & 0xFF00) | v); return;
    case 0x6804: c.asicSoft = v; return;
    case 0x6805: m->asicIVR = v; return;
    case 0x6C0F: m->asicStatus = (u8)((m->asicStatus & 0x88) | (v & 7) | (m->asicStatus & 0x70 & ~v)); return;
    default: break;
    }
    if (a >= 0x6C00 && a < 0x6C0C && (a & 3) != 3) {
        // Instructions are words at even addresses: the low byte of every channel's address keeps bit 0 clear.
        kvoAsicDma &d = m->asicDma[(a >> 2) & 3];
        switch (a & 3) {
        case 0: d.pc = (u16)((d.pc & 0xFF00) | (v & 0xFE)); break;
        case 1: d.pc = (u16)((d.pc & 0x00FF) | v << 8); break;
        default: d.pss = v; break;
        }
    }
}

// True when the register page takes this processor or debug access.
template <class M>
inline bool onPage(const typename M::Rec *m, u16 a) {
    return (a & 0xC000) == 0x4000 && (m->asicCtrl & kPage);
}

// ---- ports -----------------------------------------------------------------------------------------------
// A byte written to the CRTC select port drives the unlock sequence.
template <class M>
void lockStep(typename M::Rec *m, u8 v) {
    switch (m->asicLockState) {
    case 2:
        if (m->asicLockI < 13 && v == asicLockSeq[m->asicLockI]) {
            if (++m->asicLockI == 13) m->asicLockState = 3;
        } else if (v == 0) {
            m->asicLockI = 0;
        } else {
            m->asicLockState = 1;
        }
        break;
    case 3:
        if (v == 0xCD) {
            m->asicLockState = 4;
        } else {
            m->asicCtrl &= ~kUnlocked;
            m->asicLockState = 1;
        }
        break;
    case 4:
        m->asicCtrl |= kUnlocked;
        m->asicLockState = 1;
        break;
    default:
        if (v == 0) {
            m->asicLockState = 2;
            m->asicLockI = 0;
        } else {
            m->asicLockState = 1;
        }
        break;
    }
}

// The 8255 mode word: the port latches keep their values.
template <class M>
void ppiMode(typename M::Rec *m, u8 v) {
    m->ppiControl = v;
    if (v & 0x10) {
        m->ppiA = m->ayMode == 1 ? psgRead<M>(m) : 0xFF;
    } else if (m->ayMode == 3) {
        m->aySelect = m->ppiA & 0x0F;
    } else if (m->ayMode == 2) {
        psgWrite<M>(m, m->ppiA);
    }
    if (v & 0x01)
        m->ppiC &= 0xF0;
    else
        m->keyboardLine = m->ppiC & 0x0F;
    if ((v & 0x68) == 0x08)
        m->ppiC &= 0x0F;
    else
        ppiCHigh<M>(m, m->ppiC);
}

// A gate-array colour write: the pen or border colour and its colour-RAM pair.
template <class M>
void gateArrayColour(typename M::Rec *m, u8 v) {
    const u32 colour = gateArrayPalette.v[v & 0x1F];
    const u32 at = (m->penS & 0x10) ? 32 : (m->penS & 0x0F) * 2u;
    m->asicColorRam[at] = igateArrayPalette[v & 0x1F][0];
    m->asicColorRam[at + 1] = igateArrayPalette[v & 0x1F][1];
    if (m->penS & 0x10) {
        m->border = colour;
    } else {
        m->pInd[0] = (i8)(m->penS & 0x0F);
        m->pCol = colour;
    }
}

// A read of the gate array: the byte before PC goes out to the same port; the read itself gives 0xFF.
template <class M>
u8 gateArrayRead(z80 *z, u16 a) {
    const u8 v = z->get(z, (u16)(z->r.pc - 1));
    ioWrite<M>(z, a, v);
    return 0xFF;
}

// ---- tick ------------------------------------------------------------------------------------------------
// Phase 0, before the pixels: a colour-RAM entry written in the last microsecond takes effect.
template <class M>
inline void commitColour(typename M::Rec *m) {
    if (m->asicColorI == 0xFF) return;
    const u32 v = m->asicColorI & 0x1F;
    const u32 colour = pairColour(m->asicColorRam[v * 2], m->asicColorRam[v * 2 + 1]);
    if (v < 16)
        m->palette[v] = colour;
    else if (v == 16)
        m->border = colour;
    else
        m->asicSpritePal[v - 16] = colour;
    m->asicColorI = 0xFF;
}

// Line ends from here before the raster line `pri` (vcc * 8 + vlc) can be the CRTC's line, for the warp's
// horizon: with steady lines, R9 below 8 and vlc at most R9, each line end moves (vcc, vlc) one on in row order
// or back to (0, 0) (the frame's restart, vcc's wrap), which only puts the line further off; a register write
// that changes that order is a port access, after which the horizon is taken anew. 0 when not known that way,
// or when `pri` is the line now (an HSYNC running over a line start may match it again).
inline u32 linesToRaster(const crtc &c, u32 pri) {
    const u32 r9 = c.regs[9];
    if (c.step != kvoCrtc3Step || !kvocrtc::steadyLines<kvocrtc::kType3>(&c) || r9 > 7 || c.vlc > r9) return 0;
    const u32 q = pri & 7;
    if (q > r9) return kvocrtc::kNever;  // not a line of this order
    const u32 now = c.vcc * (r9 + 1) + c.vlc, to = (pri >> 3) * (r9 + 1) + q;
    if (to == now) return 0;
    return to > now ? to - now : 1 + to;
}

// The gate-array reaction's additions (phase 2): the DMA fetch slot at HSYNC start, the raster match, the
// interrupt line and the sprite position at display start.
template <class M>
inline void react(typename M::Rec *m, u32 out) {
    const crtc &c = m->crtc;
    if ((out & 3) == 3 && (m->asicStatus & 7)) {
        m->asicDmaI = 0;
        m->asicCtrl |= kDmaFetch;
    }
    if (m->asicCtrl & kMatched) {
        if (!(out & 1) || c.hcc == 0) m->asicCtrl &= ~kMatched;
    } else if ((out & 1) && (u32)c.vcc * 8 + (c.vlc & 7u) == m->asicPRI) {
        m->asicCtrl |= kRaster | kMatched;
    }
    if (m->asicStatus & 0x70)
        m->asicInt = 1;
    else if (m->asicPRI)
        m->asicInt = (m->asicCtrl & kRaster) ? 1 : 0;
    else
        m->asicInt = m->gaInterrupt;
    if (!m->deL[1] && m->deL[0]) m->asicX = 0;
}

// ---- pixels ----------------------------------------------------------------------------------------------
// The four pens of a tick by mode, ring value and half (the rings hold decoded mode-0 and mode-1 values).
constexpr PenTable kRingPens = makePens(true);

// The sprites over the four pixels of a tick, from `asicX` on; the lowest sprite number wins, pen 0 is
// transparent, and a sprite the beam has passed leaves the line's set.
template <class M>
inline void sprites(typename M::Rec *m, u32 *px) {
    if (!m->asicSpritesTest) {
        m->asicX = (i16)(m->asicX + 4);
        return;
    }
    const u32 last = m->asicSpriteM < 15 ? m->asicSpriteM : 15;
    for (u32 k = 0; k < 4; k++, m->asicX++) {
        const i32 x = m->asicX;
        for (u32 n = m->asicSpritem; n <= last; n++) {
            if (!(m->asicSpritesTest & (1u << n))) continue;
            const kvoAsicSprite &s = m->asicSprites[n];
            if (!s.mx) continue;
            const u32 sh = s.mx - 1u;
            if (x >= s.x + (16 << sh)) {
                m->asicSpritesTest &= ~(1u << n);
                continue;
            }
            if (x < s.x) continue;
            if (const u8 pen = s.line[((u32)(x - s.x) >> sh) & 15]) {
                px[k] = m->asicSpritePal[pen & 15];
                break;
            }
        }
    }
}

// The pixels of a tick of phase P: blank, border, the soft-scrolled byte from the rings, border extension, then
// the sprites.
template <class M, u32 P>
inline void pixels(typename M::Rec *m, u32 *px) {
    if ((m->crtc.output & 1) || m->vsync) {
        px[0] = px[1] = px[2] = px[3] = 0;
        return;
    }
    if (!m->deL[1]) {
        px[0] = px[1] = px[2] = px[3] = m->border;
        return;
    }
    if (!(m->deL[1] & 0x80)) {
        px[0] = px[1] = px[2] = px[3] = m->border;
        m->asicX = (i16)(m->asicX + 4);
        return;
    }
    const u32 mode = m->videoMode & 3, soft = m->crtc.asicSoft;
    const u32 i = (m->asicByteI - ((soft >> 3) & 1)) & 3, p = (i - 1) & 3, s = soft & 7;
    const u8 *ring = mode == 1 ? m->asicByteL1 : mode == 2 ? m->asicByteL2 : m->asicByteL0;
    const u8 v = (u8)(((u32)ring[p] << (8 - s)) | (ring[i] >> s));
    const u32 pens = kRingPens.v[mode][v][(P & 1) ^ 1];
    px[0] = m->palette[pens & 15];
    px[1] = m->palette[(pens >> 8) & 15];
    px[2] = m->palette[(pens >> 16) & 15];
    px[3] = m->palette[pens >> 24];
    sprites<M>(m, px);
}

// The video fetch of phases 2 and 0 (after the gate array's own): the byte into the three rings.
template <class M>
inline void pushRing(typename M::Rec *m) {
    if (!m->deL[1]) return;
    const u32 i = (m->asicByteI + 1u) & 3;
    const u8 b = m->byteL;
    m->asicByteI = (u8)i;
    m->asicByteL2[i] = b;
    m->asicByteL1[i] = kvoCPCMode1T.v[b];
    m->asicByteL0[i] = kvoCPCMode0T.v[b];
}

// Phase 0, before the pixels: at the start of a line, or after an attribute write, the sprites on line L and
// the row of each one to show.
template <class M>
inline void spriteScan(typename M::Rec *m) {
    const crtc &c = m->crtc;
    if (c.hcc != 0 && !(m->asicCtrl & kSpritesChanged)) return;
    const i32 line = (i32)c.vcc * 8 + (c.vlc & 7);
    u32 test = 0, lo = 256, hi = 0;
    for (u32 n = 0; n < 16; n++) {
        kvoAsicSprite &s = m->asicSprites[n];
        if (!s.my) continue;
        const u32 sh = s.my - 1u;
        if (line < s.y || line >= s.y + (16 << sh)) continue;
        test |= 1u << n;
        if (n < lo) lo = n;
        if (n > hi) hi = n;
        s.line = m->asicSpriteRam + n * 256 + (((u32)(line - s.y) >> sh) & 15) * 16;
    }
    m->asicSpritesTest = test;
    m->asicSpritem = lo;
    m->asicSpriteM = hi;
    m->asicCtrl &= ~kSpritesChanged;
}

// ---- DMA -------------------------------------------------------------------------------------------------
// One instruction of channel c.
template <class M>
inline void dmaExecute(typename M::Rec *m, u32 c) {
    kvoAsicDma &d = m->asicDma[c];
    const u32 op = d.op;
    if (op & 0x10000) return;  // nothing fetched for it (enabled after this line's fetch slot)
    if (op & 0x6000) {
        if (op & 0x4000) {
            if ((op & 1) && d.loop) {
                d.loop--;
                d.pc = d.looppc;
            }
            if (op & 0x10) m->asicStatus |= (u8)(0x40 >> c);
            if (op & 0x20) m->asicStatus &= (u8)~(1u << c);
        }
        if (op & 0x2000) {
            const u32 n = op & 0xFFF;
            d.loop = (u16)(n ? n - 1 : 0);
            d.looppc = d.pc;
        }
        d.op = 0x10000;
    } else if (op & 0x1000) {
        const u32 n = op & 0xFFF;
        d.delay++;
        if (n == 0 || d.delay >= (u16)(n * (d.pss + 1u))) {
            d.delay = 0;
            d.op = 0x10000;
        }
    } else {
        ay891xOut(&m->ay, (op >> 8) & 0x0F, (u8)op);
        d.op = 0x10000;
    }
}

// What the enabled channels' next instructions can do (the one fetched, or the word a fetch would read now):
// bit 0 an INT among them (the interrupt line can rise), bit 1 an INT or a STOP (DCSR can change).
template <class M>
inline u32 dmaRisk(const typename M::Rec *m) {
    u32 risk = 0;
    for (u32 c = 0; c < 3; c++) {
        if (!(m->asicStatus & (1u << c))) continue;
        const kvoAsicDma &d = m->asicDma[c];
        u32 op = d.op;
        if (op == 0x10000) {
            const u32 pc = d.pc & 0xFFFEu;
            op = m->videoRam[pc] | (u32)m->videoRam[pc + 1] << 8;
        }
        if ((op & 0x4000) && (op & 0x30)) risk |= (op & 0x10) ? 3 : 2;
    }
    return risk;
}

// True when a write at `at` (an offset in the first 64 KB of RAM) lands on the word an enabled channel fetches
// next.
template <class M>
inline bool dmaWord(const typename M::Rec *m, size_t at) {
    for (u32 c = 0; c < 3; c++)
        if ((m->asicStatus & (1u << c)) && (m->asicDma[c].pc & 0xFFFEu) == (at & 0xFFFEu)) return true;
    return false;
}

// Phase 2, after the video fetch: one fetch slot, then one execute slot, per enabled channel and line, one
// channel a microsecond. Instructions are words at even addresses of the first 64 KB of RAM.
template <class M>
inline void dma(typename M::Rec *m) {
    u32 &ctrl = m->asicCtrl;
    if (!(ctrl & (kDmaFetch | kDmaExec))) return;
    const u32 on = m->asicStatus & 7;
    if (ctrl & kDmaFetch) {
        ctrl = (ctrl & ~(kDmaFetch | kDmaExec)) | kDmaExec;
        for (u32 c = m->asicDmaI; c < 3; c++) {
            if (!(on & (1u << c))) continue;
            kvoAsicDma &d = m->asicDma[c];
            if (d.op == 0x10000) {
                const u32 pc = d.pc & 0xFFFEu;
                d.op = m->videoRam[pc] | (u32)m->videoRam[pc + 1] << 8;
                d.pc = (u16)(pc + 2);
            }
            ctrl = (ctrl & ~kDmaExec) | kDmaFetch;
            m->asicDmaI = (u8)(c + 1);
            return;
        }
        m->asicDmaI = 0;
    }
    ctrl &= ~kDmaExec;
    for (u32 c = m->asicDmaI; c < 3; c++) {
        if (!(on & (1u << c))) continue;
        dmaExecute<M>(m, c);
        ctrl |= kDmaExec;
        m->asicDmaI = (u8)(c + 1);
        return;
    }
    m->asicDmaI = 3;
}

// ---- interrupt acknowledge -------------------------------------------------------------------------------
template <class M>
void ackPass(typename M::Rec *m, bool second) {
    const bool raster = m->asicPRI || second ? (m->asicCtrl & kRaster) != 0
                                             : (m->gaInterrupt || (m->asicCtrl & kRaster));
    if (raster) {
        m->asicCtrl &= ~kRaster;
        m->gaInterrupt = 0;
        m->asicStatus |= 0x80;
        m->gaIntLine &= ~0x20;
        m->asicBusInt = 6;
        return;
    }
    if (!(m->asicCtrl & kSecondAck)) m->asicStatus &= 0x7F;
    static constexpr u8 kBits[3] = {0x10, 0x20, 0x40};
    for (u32 i = 0; i < 3; i++)
        if (m->asicStatus & kBits[i]) {
            m->asicBusInt = (u8)(i * 2);
            if (!(m->asicIVR & 1)) m->asicStatus &= (u8)~kBits[i];
            return;
        }
}

template <class M>
void ack(z80 *z) {
    auto *m = static_cast<typename M::Rec *>(z->tag);
    m->asicBusInt = 0;
    ackPass<M>(m, false);
    if (!((z->r.pc >> 8) & 0x20) && !(m->asicIVR & 1) && !(m->asicCtrl & (kSecondAck | kM1))) {
        m->asicCtrl |= kSecondAck;
        m->asicBusInt = 0;
        ackPass<M>(m, true);
    }
    m->asicCtrl &= ~kSecondAck;
}

// ---- reset -----------------------------------------------------------------------------------------------
// The ASIC's part of a reset (hard or soft), before the mapper runs.
template <class M>
void reset(typename M::Rec *m) {
    m->asicPRI = m->asicIVR = m->asicInt = 0;
    m->asicCtrl = 0;
    m->asicLockState = 1;
    m->asicLockI = 0;
    m->asicByteI = 0;
    m->asicRMR2 = 0;
    for (u32 &c : m->asicSpritePal) c = 0x00030606;
    memset(m->asicColorRam, 0, sizeof m->asicColorRam);
    memset(m->asicSpriteRam, 0, sizeof m->asicSpriteRam);
    for (kvoAsicSprite &s : m->asicSprites) {
        s.x = s.y = 0;
        s.mx = s.my = 0;
        s.line = m->asicSpriteRam;
    }
    for (kvoAsicDma &d : m->asicDma) {
        d.op = 0x10000;
        d.pss = 0;
        d.delay = d.loop = d.looppc = 0;
    }
    m->asicColorI = 0xFF;
    crtc &c = m->crtc;
    c.asicSplit = c.asicSoft = 0;
    c.asicSplitAddr = 0;
    static constexpr u8 kRegs[10] = {63, 40, 46, 0x8E, 38, 0, 25, 30, 0, 7};
    memcpy(c.regs, kRegs, sizeof kRegs);
    c.c0 = 63;
    c.c2 = 46;
    c.c12 = c.regs[12];
    c.c13 = c.regs[13];
    c.asicAddrL = 0;
    c.asicLatch = 63;
}

}  // namespace asic
}  // namespace cpc
