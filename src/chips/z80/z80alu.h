/* z80alu.h -- the Z80's flag tables and ALU helpers, shared by the step lists (z80.cpp) and the inlined form
 * (z80fast.h). C++ only. */
#pragma once
#include "chips/z80/z80.h"

#include <array>

namespace z80alu {

enum : u8 { CF = 0x01, NF = 0x02, PF = 0x04, XF = 0x08, HF = 0x10, YF = 0x20, ZF = 0x40, SF = 0x80 };

/* S, Z, 5, 3 of the low 8 bits and C = bit 8 of a 9-bit result; with P/V = even parity of the low 8 bits. */
constexpr std::array<u8, 512> makeSz53c(bool parity) {
    std::array<u8, 512> t{};
    for (int i = 0; i < 512; i++) {
        u8 v = (u8)i, f = (u8)(v & (SF | YF | XF));
        if (v == 0) f |= ZF;
        if (i & 0x100) f |= CF;
        if (parity) {
            int n = 0;
            for (int b = 0; b < 8; b++) n += (v >> b) & 1;
            if ((n & 1) == 0) f |= PF;
        }
        t[i] = f;
    }
    return t;
}
inline constexpr auto sz53cFlags = makeSz53c(false);
inline constexpr auto sz53pcFlags = makeSz53c(true);
static_assert(sz53pcFlags[0x00] == 0x44 && sz53pcFlags[0xFF] == 0xAC && sz53pcFlags[0x180] == 0x81);

/* Half carry / borrow and overflow, indexed by (bit of first operand) + 2 x (bit of second) + 4 x (bit of
 * result), bit 3 for H and bit 7 for V (bits 11 and 15 for 16-bit arithmetic). */
inline constexpr u8 hAddFlags[8] = {0, HF, HF, HF, 0, 0, 0, HF};
inline constexpr u8 hSubFlags[8] = {0, 0, HF, 0, HF, 0, HF, HF};
inline constexpr u8 vAddFlags[8] = {0, 0, 0, PF, PF, 0, 0, 0};
inline constexpr u8 vSubFlags[8] = {0, PF, 0, 0, 0, 0, PF, 0};

/* Z80N BSRF fill masks: entry n has the top n bits set. */
constexpr std::array<u16, 32> makeSignExtend() {
    std::array<u16, 32> t{};
    for (int n = 0; n < 32; n++) t[n] = n >= 16 ? 0xFFFF : (u16)(0xFFFF0000u >> n);
    return t;
}
inline constexpr auto signExtend = makeSignExtend();
static_assert(signExtend[0] == 0 && signExtend[1] == 0x8000 && signExtend[15] == 0xFFFE && signExtend[16] == 0xFFFF);

[[gnu::always_inline]] inline unsigned idx8(unsigned a, unsigned b, unsigned r) {
    return ((a & 0x88) >> 3) | ((b & 0x88) >> 2) | ((r & 0x88) >> 1);   /* H index in bits 0-2, V in 4-6 */
}

[[gnu::always_inline]] inline void add8(z80 *z, u8 v) {
    unsigned a = z->r.a, res = a + v, ix = idx8(a, v, res);
    z->r.a = (u8)res;
    z->r.f = sz53cFlags[res & 0x1FF] | hAddFlags[ix & 7] | vAddFlags[ix >> 4];
}
[[gnu::always_inline]] inline void adc8(z80 *z, u8 v) {
    unsigned a = z->r.a, res = a + v + (z->r.f & CF), ix = idx8(a, v, res);
    z->r.a = (u8)res;
    z->r.f = sz53cFlags[res & 0x1FF] | hAddFlags[ix & 7] | vAddFlags[ix >> 4];
}
[[gnu::always_inline]] inline void sub8(z80 *z, u8 v) {
    unsigned a = z->r.a, res = a - v, ix = idx8(a, v, res);
    z->r.a = (u8)res;
    z->r.f = sz53cFlags[res & 0x1FF] | NF | hSubFlags[ix & 7] | vSubFlags[ix >> 4];
}
[[gnu::always_inline]] inline void sbc8(z80 *z, u8 v) {
    unsigned a = z->r.a, res = a - v - (z->r.f & CF), ix = idx8(a, v, res);
    z->r.a = (u8)res;
    z->r.f = sz53cFlags[res & 0x1FF] | NF | hSubFlags[ix & 7] | vSubFlags[ix >> 4];
}
[[gnu::always_inline]] inline void cp8(z80 *z, u8 v) {   /* as SUB, A unchanged, bits 5 and 3 from the operand */
    unsigned a = z->r.a, res = a - v, ix = idx8(a, v, res);
    z->r.f = (u8)((sz53cFlags[res & 0x1FF] & ~(YF | XF)) | (v & (YF | XF)) | NF | hSubFlags[ix & 7] |
                  vSubFlags[ix >> 4]);
}
[[gnu::always_inline]] inline void and8(z80 *z, u8 v) { z->r.a &= v; z->r.f = sz53pcFlags[z->r.a] | HF; }
[[gnu::always_inline]] inline void xor8(z80 *z, u8 v) { z->r.a ^= v; z->r.f = sz53pcFlags[z->r.a]; }
[[gnu::always_inline]] inline void or8(z80 *z, u8 v) { z->r.a |= v; z->r.f = sz53pcFlags[z->r.a]; }

[[gnu::always_inline]] inline u8 inc8(z80 *z, u8 v) {
    u8 r = (u8)(v + 1);
    z->r.f = (u8)((z->r.f & CF) | sz53cFlags[r] | ((r & 0x0F) == 0 ? HF : 0) | (r == 0x80 ? PF : 0));
    return r;
}
[[gnu::always_inline]] inline u8 dec8(z80 *z, u8 v) {
    u8 r = (u8)(v - 1);
    z->r.f = (u8)((z->r.f & CF) | NF | sz53cFlags[r] | ((v & 0x0F) == 0 ? HF : 0) | (r == 0x7F ? PF : 0));
    return r;
}

[[gnu::always_inline]] inline u16 add16(z80 *z, u16 a, u16 b) {
    unsigned res = (unsigned)a + b;
    z->r.mptr = (u16)(a + 1);
    z->r.f = (u8)((z->r.f & (SF | ZF | PF)) | ((res >> 16) & CF) | ((res >> 8) & (YF | XF)) |
                  ((((a & 0xFFF) + (b & 0xFFF)) >> 8) & HF));
    return (u16)res;
}
[[gnu::always_inline]] inline u16 adc16(z80 *z, u16 a, u16 b) {
    unsigned res = (unsigned)a + b + (z->r.f & CF);
    unsigned ix = idx8(a >> 8, b >> 8, res >> 8);
    z->r.mptr = (u16)(a + 1);
    z->r.f = (u8)(((res >> 16) & CF) | ((res >> 8) & (SF | YF | XF)) | ((res & 0xFFFF) ? 0 : ZF) |
                  hAddFlags[ix & 7] | vAddFlags[ix >> 4]);
    return (u16)res;
}
[[gnu::always_inline]] inline u16 sbc16(z80 *z, u16 a, u16 b) {
    unsigned res = (unsigned)a - b - (z->r.f & CF);
    unsigned ix = idx8(a >> 8, b >> 8, res >> 8);
    z->r.mptr = (u16)(a + 1);
    z->r.f = (u8)(((res >> 16) & CF) | NF | ((res >> 8) & (SF | YF | XF)) | ((res & 0xFFFF) ? 0 : ZF) |
                  hSubFlags[ix & 7] | vSubFlags[ix >> 4]);
    return (u16)res;
}

[[gnu::always_inline]] inline u8 rlc(z80 *z, u8 v) { u8 r = (u8)((v << 1) | (v >> 7)); z->r.f = sz53pcFlags[r] | (v >> 7); return r; }
[[gnu::always_inline]] inline u8 rrc(z80 *z, u8 v) { u8 r = (u8)((v >> 1) | (v << 7)); z->r.f = sz53pcFlags[r] | (v & CF); return r; }
[[gnu::always_inline]] inline u8 rl(z80 *z, u8 v) { u8 r = (u8)((v << 1) | (z->r.f & CF)); z->r.f = sz53pcFlags[r] | (v >> 7); return r; }
[[gnu::always_inline]] inline u8 rr(z80 *z, u8 v) { u8 r = (u8)((v >> 1) | (z->r.f << 7)); z->r.f = sz53pcFlags[r] | (v & CF); return r; }
[[gnu::always_inline]] inline u8 sla(z80 *z, u8 v) { u8 r = (u8)(v << 1); z->r.f = sz53pcFlags[r] | (v >> 7); return r; }
[[gnu::always_inline]] inline u8 sra(z80 *z, u8 v) { u8 r = (u8)((v >> 1) | (v & 0x80)); z->r.f = sz53pcFlags[r] | (v & CF); return r; }
[[gnu::always_inline]] inline u8 sll(z80 *z, u8 v) { u8 r = (u8)((v << 1) | 1); z->r.f = sz53pcFlags[r] | (v >> 7); return r; }
[[gnu::always_inline]] inline u8 srl(z80 *z, u8 v) { u8 r = (u8)(v >> 1); z->r.f = sz53pcFlags[r] | (v & CF); return r; }

/* BIT n: Z and P/V when the bit is clear, S for a set bit 7, H set, bits 5 and 3 from `xy`. */
[[gnu::always_inline]] inline void bit(z80 *z, int n, u8 v, u8 xy) {
    u8 b = (u8)(v & (1u << n));
    z->r.f = (u8)((z->r.f & CF) | HF | (xy & (YF | XF)) | (b ? (b & SF) : (ZF | PF)));
}

[[gnu::always_inline]] inline void daaOp(z80 *z) {
    u8 a = z->r.a, f = z->r.f, corr = 0, c = f & CF;
    if ((f & HF) || (a & 0x0F) > 9) corr = 0x06;
    if (c || a > 0x99) { corr |= 0x60; c = CF; }
    unsigned res, h;
    if (f & NF) { res = (u8)(a - corr); h = hSubFlags[idx8(a, corr, res) & 7]; }
    else { res = (u8)(a + corr); h = hAddFlags[idx8(a, corr, res) & 7]; }
    z->r.a = (u8)res;
    z->r.f = (u8)(sz53pcFlags[res] | (f & NF) | c | h);
}

/* LDI family: bit 3 = bit 3 of (byte + A), bit 5 = bit 1 of it; P/V = BC != 0. */
[[gnu::always_inline]] inline void ldFlags(z80 *z) {
    u8 n = (u8)(z->r.tm1 + z->r.a);
    z->r.f = (u8)((z->r.f & (SF | ZF | CF)) | (z->r.bc ? PF : 0) | (n & XF) | ((n << 4) & YF));
}
/* CPI family: S, Z, H of A - byte; n = A - byte - H gives bits 3 and 5; P/V = BC != 0. */
[[gnu::always_inline]] inline void cpFlags(z80 *z) {
    u8 a = z->r.a, v = z->r.tm1, res = (u8)(a - v);
    u8 h = hSubFlags[idx8(a, v, res) & 7];
    u8 n = (u8)(res - (h ? 1 : 0));
    z->r.f = (u8)((z->r.f & CF) | NF | (res & SF) | (res ? 0 : ZF) | h | (z->r.bc ? PF : 0) | (n & XF) |
                  ((n << 4) & YF));
}
/* INI/OUTI family, after B was decremented: k = byte + adjusted C (or L). */
[[gnu::always_inline]] inline void ioFlags(z80 *z, u8 add) {
    u8 v = z->r.tm1, b = z->r.b;
    unsigned k = (unsigned)v + add;
    z->r.f = (u8)(sz53cFlags[b] | ((v >> 6) & NF) | (k > 255 ? (HF | CF) : 0) | (sz53pcFlags[(k & 7) ^ b] & PF));
}
/* A repeating block instruction moves PC back onto its ED byte; bits 5 and 3 come from PC's high byte. */
[[gnu::always_inline]] inline void blockRepeat(z80 *z) {
    z->r.pc = (u16)(z->r.pc - 2);
    z->r.f = (u8)((z->r.f & ~(YF | XF)) | (z->r.pch & (YF | XF)));
}
/* INIR/INDR/OTIR/OTDR when they repeat: P/V and H also depend on the byte and B. Like every repeating block
 * instruction, the repeat moves PC back through MEMPTR, which is left at PC + 1. */
[[gnu::always_inline]] inline void ioRepeat(z80 *z) {
    blockRepeat(z);
    z->r.mptr = (u16)(z->r.pc + 1);
    u8 f = z->r.f, b = z->r.b;
    if (f & CF) {
        if (z->r.tm1 & 0x80) {
            f ^= (u8)((sz53pcFlags[(b - 1) & 7] & PF) ^ PF);
            f = (u8)((f & ~HF) | ((b & 0x0F) == 0x00 ? HF : 0));
        } else {
            f ^= (u8)((sz53pcFlags[(b + 1) & 7] & PF) ^ PF);
            f = (u8)((f & ~HF) | ((b & 0x0F) == 0x0F ? HF : 0));
        }
    } else {
        f ^= (u8)((sz53pcFlags[b & 7] & PF) ^ PF);
    }
    z->r.f = f;
}

[[gnu::always_inline]] inline u8 mirror8(u8 v) {
    v = (u8)(((v & 0xF0) >> 4) | ((v & 0x0F) << 4));
    v = (u8)(((v & 0xCC) >> 2) | ((v & 0x33) << 2));
    return (u8)(((v & 0xAA) >> 1) | ((v & 0x55) << 1));
}

} // namespace z80alu
