// smsFast.cpp -- the Master System's warp stretches in whole instructions (smsFast.h): the one copy of the
// processor's inlined form that the five models share.
#include "machines/sega/smsFast.h"

#include <cstddef>

namespace smsf {

namespace {

// The clocks of each instruction by its first byte, the longest form (a branch taken, a block instruction
// repeating; CB 15, ED 21, DD and FD 23: DD CB d op and EX (SP),IX). An instruction's last step starts before
// its last clock.
// DD, ED and FD are marked kPrefix (P): the byte after them decides whether the instruction runs here.
constexpr u32 kPrefix = 0x80, P = kPrefix;
constexpr u8 kClocks[256] = {
    4,  10, 7,  6,  4,  4,  7,  4,  4,  11, 7,  6,  4,  4,  7,  4,   // 00
    13, 10, 7,  6,  4,  4,  7,  4,  12, 11, 7,  6,  4,  4,  7,  4,   // 10
    12, 10, 16, 6,  4,  4,  7,  4,  12, 11, 16, 6,  4,  4,  7,  4,   // 20
    12, 10, 13, 6,  11, 11, 10, 4,  12, 11, 13, 6,  4,  4,  7,  4,   // 30
    4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,   // 40
    4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,   // 50
    4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,   // 60
    7,  7,  7,  7,  7,  7,  4,  7,  4,  4,  4,  4,  4,  4,  7,  4,   // 70
    4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,   // 80
    4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,   // 90
    4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,   // A0
    4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4,   // B0
    11, 10, 10, 10, 17, 11, 7,  11, 11, 10, 10, 15, 17, 17, 7,  11,  // C0
    11, 10, 10, 11, 17, 11, 7,  11, 11, 4,  10, 11, 17, P + 23, 7,  11,  // D0
    11, 10, 10, 19, 17, 11, 7,  11, 11, 4,  10, 4,  17, P + 21, 7,  11,  // E0
    11, 10, 10, 4,  17, 11, 7,  11, 11, 6,  10, 4,  17, P + 23, 7,  11,  // F0
};
// An interrupt entry (IM 2's is the longest) or an instruction that may follow it.
constexpr u32 kLongest = 23;

// The instruction (or interrupt entry) at the boundary after clock s - 1 (its first step's clock s), whole,
// when it fits in the budget: false when it may not (by its longest form, kClocks, an interrupt entry's
// kLongest), or when the steps must run it: a prefix followed by another (a chain, one instruction of any
// length), or INI, IND, INIR, INDR (whose port read, which may end the stretch, comes before a memory write).
// After it, s is the clock after its last step's (the next instruction's first). The opcode byte is read once:
// where the fetch reads memory in place (the plain slot's image, work RAM) the instruction runs from that byte
// (z80InstructionFetched), else from the bus's own fetch; a boundary that takes an interrupt or a halted
// processor's goes through z80Instruction's boundary work.
// `opAt`, where given, gets the opcode byte. `Lines`: kAnyLines, or the stretch's lines when they hold no NMI
// and the processor has no NMI pending or edge to see (kIntLow, kIntHigh): nothing in a stretch changes that (only
// the boundary work moves the NMI state, and it keeps it so on such lines), and the boundary test then reads the
// IFF and the halt flag only.
constexpr u32 kAnyLines = 0, kIntLow = 1, kIntHigh = 2;
template <u32 Lines>
__attribute__((always_inline, no_sanitize("address", "undefined"))) inline bool instruction(Bus &b, z80 *z,
                                                                                         const WarpAt &w, u32 &s,
                                                                                         u8 *opAt = nullptr) {
    const u16 pc = z->r.pc;
    const bool rom = pc < 0xC000 && b.rom, direct = rom || b.ramAt(pc);
    const u8 op = rom ? b.rom[pc & b.mask] : direct ? b.ram[pc & 0x1FFF] : b.code(pc);
    if (opAt) *opAt = op;
    u32 n = kClocks[op];
    if (__builtin_expect(n & kPrefix, 0)) {
        const u8 x = b.code((u16)(pc + 1));
        if (op == 0xED ? (x & 0xE7) == 0xA2 : (x | 0x20) == 0xFD || x == 0xED) return false;
        n &= ~kPrefix;
    }
    const u8 lines = b.lines;
    u32 irq;
    if constexpr (Lines == kAnyLines)
        irq = (lines & 2) | z->lastnmi | z->nmi | (lines & z->r.iff & 1);
    else if constexpr (Lines == kIntHigh)
        irq = z->r.iff & 1;
    else
        irq = 0;
    const u32 halted = z->flags & 1;
    const bool plain = !(irq | halted);
    if (__builtin_expect(!plain, 0)) n = irq ? kLongest : 4;
    if (s + n - 1 > w.budget) return false;
    b.now = s;
    if (__builtin_expect(plain, 1)) {
        z->r.pc = (u16)(pc + 1);
        fastFetched(z, b, direct ? (*b.lastRead = op) : b.get(pc));
    } else {
        z80fast::boundary(z, b, lines);
        z->uops = zNull;
    }
    s = b.now;
    return true;
}

// Which `instruction` a stretch on these lines runs.
inline u32 linesKind(const z80 *z, u8 lines) {
    if ((lines & 2) || z->lastnmi || z->nmi) return kAnyLines;
    return (lines & 1) ? kIntHigh : kIntLow;
}

// The stretch's clock bookkeeping around `instruction`: from the boundary after clock `ticks` (the processor's
// T as the steps leave it), and back to that form after the instructions run (T 0 while they run).
struct Clocks {
    z80 *z;
    u32 &ticks;
    u32 s, T0;
    Clocks(z80 *z_, u32 &t) : z(z_), ticks(t), s(t + z_->T + 1), T0(z_->T) { z->T = 0; }
    void done(const Bus &b) {
        if (s != ticks + T0 + 1) {
            ticks = b.last;
            z->T = b.now - b.last - 1;
        } else {
            z->T = T0;
        }
    }
};

}  // namespace

void stretch(Bus &bus, u32 &ticksAt) {
    Bus b = bus;  // (a copy the compiler may keep in registers)
    b.take();
    z80 *z = b.z;
    const WarpAt &w = *b.w;
    Clocks c(z, ticksAt);
    switch (linesKind(z, b.lines)) {
    case kIntLow:
        while (instruction<kIntLow>(b, z, w, c.s)) {
        }
        break;
    case kIntHigh:
        while (instruction<kIntHigh>(b, z, w, c.s)) {
        }
        break;
    default:
        while (instruction<kAnyLines>(b, z, w, c.s)) {
        }
    }
    c.done(b);
    bus.effects = b.effects;
}

bool loopRun(Bus &bus, u32 &ticksAt, u16 *starts, u8 *ops, u32 max, u32 &n, u32 &counters, u16 stop) {
    Bus b = bus;
    b.take();
    b.counters = 0;
    b.vReads = 0;
    z80 *z = b.z;
    const WarpAt &w = *b.w;
    const u32 effects = b.effects;
    Clocks c(z, ticksAt);
    bool back = false;
    n = 0;
    while (instruction<kAnyLines>(b, z, w, c.s, &ops[n]) && b.effects == effects) {
        if (z->r.pc == stop) {
            back = true;
            break;
        }
        if (n == max) break;
        starts[n++] = z->r.pc;
    }
    c.done(b);
    bus.effects = b.effects;
    bus.vReads = b.vReads;
    memcpy(bus.vAt, b.vAt, sizeof b.vAt);
    counters = b.counters;
    return back;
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
