// smsFastRun.h -- the one step of the Master System's warp in whole instructions (smsFast.h): an instruction
// run whole through the processor's inlined form, and the stretch's clock bookkeeping around it. Each of its
// instantiations inlines the whole processor, so each lives in a source of its own (smsFastLow.cpp,
// smsFastHigh.cpp, smsFastAny.cpp, smsFastLoop.cpp), which the build compiles side by side.
#pragma once
#include "machines/sega/smsFast.h"

namespace smsf::run {

// The clocks of each instruction by its first byte, the longest form (a branch taken, a block instruction
// repeating; CB 15, ED 21, DD and FD 23: DD CB d op and EX (SP),IX). An instruction's last step starts before
// its last clock.
// DD, ED and FD are marked kPrefix (P): the byte after them decides whether the instruction runs here.
inline constexpr u32 kPrefix = 0x80, P = kPrefix;
inline constexpr u8 kClocks[256] = {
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
inline constexpr u32 kLongest = 23;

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
inline constexpr u32 kAnyLines = 0, kIntLow = 1, kIntHigh = 2;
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

// The instructions of a stretch whose lines are of `linesKind`'s kind, from the boundary after clock `ticks` on:
// `stretch` calls the one for the stretch's lines (each in a source of its own).
void intLow(Bus &bus, u32 &ticksAt);
void intHigh(Bus &bus, u32 &ticksAt);
void anyLines(Bus &bus, u32 &ticksAt);

// A stretch's instructions on lines of one kind.
template <u32 Lines>
__attribute__((always_inline)) inline void whole(Bus &bus, u32 &ticksAt) {
    Bus b = bus;  // (a copy the compiler may keep in registers)
    b.take();
    z80 *z = b.z;
    const WarpAt &w = *b.w;
    Clocks c(z, ticksAt);
    while (instruction<Lines>(b, z, w, c.s)) {
    }
    c.done(b);
    bus.effects = b.effects;
}

}  // namespace smsf::run
