// smsFast.cpp -- the Master System's warp stretches in whole instructions (smsFast.h): the one copy of the
// processor's inlined form that the five models share.
#include "machines/sega/smsFast.h"

namespace smsf {

namespace {

// The clocks of each instruction by its first byte, the longest form (a branch taken, a block instruction
// repeating; CB 15, ED 21, DD and FD 23: DD CB d op and EX (SP),IX). An instruction's last step starts before
// its last clock.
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
    11, 10, 10, 11, 17, 11, 7,  11, 11, 4,  10, 11, 17, 23, 7,  11,  // D0
    11, 10, 10, 19, 17, 11, 7,  11, 11, 4,  10, 4,  17, 21, 7,  11,  // E0
    11, 10, 10, 4,  17, 11, 7,  11, 11, 6,  10, 4,  17, 23, 7,  11,  // F0
};
// An interrupt entry (IM 2's is the longest) or an instruction that may follow it.
constexpr u32 kLongest = 23;

// The clocks of the instruction (or interrupt entry) at the boundary, at most; 0 when the steps must run it: a
// prefix followed by another (a chain, one instruction of any length), or INI, IND, INIR, INDR (whose port read,
// which may end the stretch, comes before a memory write).
__attribute__((always_inline, no_sanitize("address", "undefined"))) inline u32 clocksAt(const Bus &b, const z80 *z) {
    const u16 pc = z->r.pc;
    const u8 op = b.code(pc);
    if (op == 0xDD || op == 0xFD) {
        const u8 n = b.code((u16)(pc + 1));
        if (n == 0xDD || n == 0xFD || n == 0xED) return 0;
    } else if (op == 0xED && (b.code((u16)(pc + 1)) & 0xE7) == 0xA2) {
        return 0;
    }
    if ((b.lines & 2) | z->lastnmi | z->nmi | (b.lines & z->r.iff & 1)) return kLongest;
    return (z->flags & 1) ? 4 : kClocks[op];
}

// The instruction at the boundary after clock `ticks`, whole, when it fits in the budget (false: it may not, or
// the steps must run it); `ticks` and the processor's T then as the steps leave them after its last step.
__attribute__((always_inline)) inline bool instruction(Bus &b, z80 *z, const WarpAt &w, u32 &ticks) {
    const u32 s = ticks + z->T + 1;  // the clock of the instruction's first step
    const u32 n = clocksAt(b, z);
    if (!n || s + n - 1 > w.budget) return false;
    b.now = s;
    z->T = 0;
    fastInstruction(z, b, b.lines);
    ticks = b.last;
    z->T = b.now - b.last - 1;
    return true;
}

}  // namespace

void stretch(Bus &bus, u32 &ticksAt) {
    Bus b = bus;  // (a copy the compiler may keep in registers)
    b.take();
    z80 *z = b.z;
    const WarpAt &w = *b.w;
    u32 ticks = ticksAt;
    while (instruction(b, z, w, ticks)) {
    }
    ticksAt = ticks;
    bus.effects = b.effects;
}

bool loopRun(Bus &bus, u32 &ticksAt, u16 *starts, u32 max, u32 &n, u32 &counters) {
    Bus b = bus;
    b.take();
    b.counters = 0;
    z80 *z = b.z;
    const WarpAt &w = *b.w;
    const u16 pc = z->r.pc;
    const u32 effects = b.effects;
    u32 ticks = ticksAt;
    bool back = false;
    n = 0;
    while (instruction(b, z, w, ticks) && b.effects == effects) {
        if (z->r.pc == pc) {
            back = true;
            break;
        }
        if (n == max) break;
        starts[n++] = z->r.pc;
    }
    ticksAt = ticks;
    bus.effects = b.effects;
    counters = b.counters;
    return back;
}

}  // namespace smsf
