// smsFast.cpp -- the Master System's warp stretches in whole instructions (smsFast.h): which of the step's
// instantiations a stretch runs (smsFastRun.h), and the flow of a polling loop's instructions.
#include "machines/sega/smsFastRun.h"

#include <cstddef>

namespace smsf {

void stretch(Bus &bus, u32 &ticksAt) {
    // (the lines do not change with the slot `take` reads)
    switch (run::linesKind(bus.z, bus.lines)) {
    case run::kIntLow:
        run::intLow(bus, ticksAt);
        break;
    case run::kIntHigh:
        run::intHigh(bus, ticksAt);
        break;
    default:
        run::anyLines(bus, ticksAt);
    }
}

namespace {

// Per opcode: the registers it reads and writes (kRegA and on), or kUnknown for one that flowOf does not take.
constexpr u32 kUnknown = 1u << 31;
struct OpFlow {
    u32 reads[256], writes[256];
};
constexpr OpFlow makeOpFlow() {
    OpFlow t{};
    // B, C, D, E, H, L, (HL), A by their 3-bit code; the pairs BC, DE, HL, SP by theirs.
    constexpr u32 reg[8] = {kRegB, kRegC, kRegD, kRegE, kRegH, kRegL, kRegH | kRegL, kRegA};
    constexpr u32 pair[4] = {kRegB | kRegC, kRegD | kRegE, kRegH | kRegL, kRegSP};
    for (u32 op = 0; op < 256; op++) {
        u32 r = kUnknown, w = 0;
        const u32 y = (op >> 3) & 7, x = op & 7, p = (op >> 4) & 3;
        if (op == 0x00 || op == 0x18 || op == 0xC3) {  // NOP, JR e, JP nn
            r = 0;
        } else if ((op & 0xCF) == 0x01) {  // LD rr,nn
            r = 0, w = pair[p];
        } else if ((op & 0xC7) == 0x03) {  // INC rr, DEC rr
            r = w = pair[p];
        } else if ((op & 0xC6) == 0x04 && y != 6) {  // INC r, DEC r (the carry kept)
            r = w = reg[y] | kRegF;
        } else if ((op & 0xC7) == 0x06 && y != 6) {  // LD r,n
            r = 0, w = reg[y];
        } else if (op == 0x07 || op == 0x0F || op == 0x17 || op == 0x1F || op == 0x2F) {  // rotates of A, CPL
            r = w = kRegA | kRegF;
        } else if ((op & 0xCF) == 0x09) {  // ADD HL,rr (S, Z, P kept)
            r = kRegH | kRegL | pair[p] | kRegF, w = kRegH | kRegL | kRegF;
        } else if (op == 0x0A || op == 0x1A) {  // LD A,(BC), LD A,(DE)
            r = pair[p], w = kRegA;
        } else if (op == 0x10) {  // DJNZ
            r = w = kRegB;
        } else if ((op & 0xE7) == 0x20 || (op & 0xC7) == 0xC2) {  // JR cc, JP cc
            r = kRegF;
        } else if (op == 0x2A) {  // LD HL,(nn)
            r = 0, w = kRegH | kRegL;
        } else if (op == 0x3A || op == 0xDB) {  // LD A,(nn), IN A,(n)
            r = 0, w = kRegA;
        } else if (op >= 0x40 && op < 0x80 && y != 6) {  // LD r,r' (not HALT, not a store)
            r = reg[x], w = reg[y];
        } else if (op >= 0x80 && op < 0xC0) {  // ALU A,r: ADC and SBC read the carry, CP leaves A
            r = kRegA | reg[x] | ((y == 1 || y == 3) ? kRegF : 0), w = kRegF | (y == 7 ? 0 : kRegA);
        } else if ((op & 0xC7) == 0xC6) {  // ALU A,n
            r = kRegA | ((y == 1 || y == 3) ? kRegF : 0), w = kRegF | (y == 7 ? 0 : kRegA);
        } else if (op == 0xE9) {  // JP (HL)
            r = kRegH | kRegL;
        } else if (op == 0xEB) {  // EX DE,HL
            r = w = kRegD | kRegE | kRegH | kRegL;
        }
        t.reads[op] = r;
        t.writes[op] = w;
    }
    return t;
}
constexpr OpFlow kOpFlow = makeOpFlow();
static_assert(kOpFlow.reads[0xFE] == kRegA && kOpFlow.writes[0xFE] == kRegF && kOpFlow.reads[0x76] == kUnknown &&
              kOpFlow.reads[0x77] == kUnknown && kOpFlow.writes[0x47] == kRegB && kOpFlow.reads[0x8E] ==
              (kRegA | kRegH | kRegL | kRegF) && kOpFlow.reads[0xCB] == kUnknown && kOpFlow.reads[0x35] == kUnknown);

}  // namespace

bool readsData(const u8 *ops, u32 n) {
    for (u32 i = 0; i < n; i++) {
        const u8 op = ops[i];
        if ((op & 0xCF) == 0x0A || (op >= 0x40 && op < 0xC0 && (op & 7) == 6 && op != 0x76))
            return true;
    }
    return false;
}

Flow flowOf(const u8 *ops, u32 n) {
    Flow f{true, 0, 0};
    for (u32 i = 0; i < n; i++) {
        const u32 r = kOpFlow.reads[ops[i]];
        if (r & kUnknown) return {false, 0, 0};
        f.inputs |= r & ~f.written;
        f.written |= kOpFlow.writes[ops[i]];
    }
    return f;
}

namespace {

// The bytes of the register file a loop's outputs occupy (regs' byte layout: C B E D L H F A, then SP), as a mask
// of its first eight bytes and of the next eight; the scratch words (tm, aux, MEMPTR) and the Q latch are
// dropped from every comparison.
struct OutMask {
    u64 lo[256];
};
constexpr OutMask makeOutMask() {
    OutMask t{};
    // kRegA, kRegF, kRegB, kRegC, kRegD, kRegE, kRegH, kRegL by bit: their byte in the register file
    constexpr u32 at[8] = {7, 6, 1, 0, 3, 2, 5, 4};
    for (u32 v = 0; v < 256; v++) {
        u64 m = ~0ull;
        for (u32 b = 0; b < 8; b++)
            if (v & (1u << b)) m &= ~(0xFFull << (8 * at[b]));
        t.lo[v] = m;
    }
    return t;
}
constexpr OutMask kOutMask = makeOutMask();
static_assert(offsetof(regs, a) == 7 && offsetof(regs, f) == 6 && offsetof(regs, b) == 1 && offsetof(regs, l) == 4 &&
              offsetof(regs, sp) == 8 && offsetof(regs, tm) == 26 && offsetof(regs, aux) == 28 &&
              offsetof(regs, q) == 33 && offsetof(regs, mptr) == 34 && sizeof(regs) == 36);

}  // namespace

bool sameInputs(const Held &a, const Held &b, const Flow &f) {
    if (a.T != b.T || a.flags != b.flags || a.lastnmi != b.lastnmi || a.nmi != b.nmi || a.read != b.read)
        return false;
    const u32 outputs = f.written & ~f.inputs;
    // the register file as four words and a half, compared under the masks of what may differ
    u64 x[4], y[4];
    u32 x4, y4;
    memcpy(x, &a.r, sizeof x);
    memcpy(y, &b.r, sizeof y);
    memcpy(&x4, reinterpret_cast<const u8 *>(&a.r) + 32, 4);
    memcpy(&y4, reinterpret_cast<const u8 *>(&b.r) + 32, 4);
    const u64 m0 = kOutMask.lo[outputs & 0xFF], m1 = (outputs & kRegSP) ? ~0xFFFFull : ~0ull;
    const u64 m3 = ~0xFFFFFFFF0000ull;  // (afp and the IFFs kept, tm and aux dropped)
    const u32 m4 = 0xFFu;               // (the interrupt mode kept, Q and MEMPTR dropped)
    return !(((x[0] ^ y[0]) & m0) | ((x[1] ^ y[1]) & m1) | (x[2] ^ y[2]) | ((x[3] ^ y[3]) & m3)) &&
           !((x4 ^ y4) & m4);
}

bool sameRun(const Held &a, const Held &b, const Flow &f) {
    if (a.T != b.T || a.flags != b.flags || a.lastnmi != b.lastnmi || a.nmi != b.nmi || a.r.pc != b.r.pc ||
        a.r.iff != b.r.iff || a.r.iff2 != b.r.iff2 || a.r.iMode != b.r.iMode)
        return false;
    u64 x, y;
    memcpy(&x, &a.r, sizeof x);
    memcpy(&y, &b.r, sizeof y);
    return !((x ^ y) & ~kOutMask.lo[f.inputs & 0xFF]) && (!(f.inputs & kRegSP) || a.r.sp == b.r.sp);
}

void applyRun(regs &r, const regs &after, const Flow &f) {
    u64 x, y;
    memcpy(&x, &r, sizeof x);
    memcpy(&y, &after, sizeof y);
    const u64 keep = kOutMask.lo[f.written & 0xFF];
    x = (x & keep) | (y & ~keep);
    memcpy(&r, &x, sizeof x);
    if (f.written & kRegSP) r.sp = after.sp;
    r.tm = after.tm;
    r.aux = after.aux;
    r.q = after.q;
    r.mptr = after.mptr;
}

}  // namespace smsf
