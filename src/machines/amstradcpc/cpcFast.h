// cpcFast.h -- the event-driven loops' processor in whole instructions (cpcFast.cpp: one build of the inlined
// processor for all seven builds; on a CPC the ASIC's flags it reads are a zero word).
//
// runEvents hands over at an instruction boundary with the machine's own callbacks in place (fastReady). The
// bus does what the wrappers runEvents installs do, inlined where it is plain: reads through the banks (on the
// ASIC builds recording the access's M1 bit), writes logged for the catching up, the wait states by time & 3,
// the breakpoint test of the boundary hook. Port accesses, the acknowledge, the bus byte, the register page and
// writes while a DMA channel runs go through the wrappers themselves (they catch the machine's side up); with
// add-on boards' memory hooks in front (FastRun::board) every read and write goes through the hooks, and an
// instruction starts only while their chain reads the banks plainly (the peek below sees the opcode).
//
// Why whole instructions are exact here: the machine's side only has to be caught up where the processor reads
// it (the wrappers do that themselves, and the INT line asked inside an instruction is caught up below), or
// where the tick loop could end a frame. Before the horizon no frame ends unless the processor writes a port:
// so an instruction runs whole only when it ends before the horizon and is no port output (but a write that
// only switches the ROMs or, in the warp, only reaches the 8255, which the machine's side never sees). An input,
// an acknowledge or a register-page write may move the horizon to now; the machine's side cannot end a frame
// because of them, and the loop catches up after the instruction. Port outputs (and prefix chains, whose length
// has no bound) take the step lists, which stop at a frame end inside the instruction as the tick loop does.
#pragma once
#include "chips/z80/z80fast.h"
#include "machines/amstradcpc/amstradcpcCore.h"

namespace cpc::fast {

// Compiled without the sanitizers like the processor they are inlined into (instrumented, their scope marks
// would be left on the stack by the uninstrumented code around them).
#define CPC_FAST_INLINE __attribute__((always_inline, no_sanitize("address", "undefined")))

struct Bus {
    static constexpr bool seesT = false;
    FastRun &r;
    amstradCPC464 *m;
    z80 *z;
    Lag &g;
    u64 t;     // the current step's tick
    u64 last;  // the tick of the last instruction's last step (set by the boundary hook, which starts it)
    const bool *board;  // r.board

    // The wrappers read the processor's tick from the record.
    CPC_FAST_INLINE void at() { m->machine.time = t; }
    CPC_FAST_INLINE bool onPage(u16 a) const {
        return (a & 0xC000) == 0x4000 && (*r.asicCtrl & asic::kPage);
    }

    CPC_FAST_INLINE u8 get(u16 a) {
        if (__builtin_expect(onPage(a) || board, 0)) {
            at();
            return z->get(z, a);
        }
        g.m1 = z->flags;
        return m->bank[a >> 14][a & 0x3FFF];
    }
    CPC_FAST_INLINE void set(u16 a, u8 v) {
        if (__builtin_expect((*r.asicStatus & 7) || onPage(a) || board, 0)) {
            at();
            z->set(z, a, v);
            return;
        }
        u8 *p = m->bankW[a >> 14] + (a & 0x3FFF);
        const size_t off = (size_t)(p - m->videoRam);
        if (off < 65536) {
            if (__builtin_expect(g.writes == sizeof g.log / sizeof g.log[0], 0)) {
                at();
                z->set(z, a, v);
                return;
            }
            auto &e = g.log[g.writes++];
            e.t = t;
            e.a = (u32)off;
            e.old = *p;
            e.v = v;
            g.written |= 1ull << ((off >> 10) & 63);
        }
        g.dirty = true;
        g.m1 = z->flags;
        *p = v;
    }
    CPC_FAST_INLINE u8 in(u16 p) {
        at();
        return z->in(z, p);
    }
    CPC_FAST_INLINE void outF(u16 p, u8 v) {
        at();
        z->outF(z, p, v);
    }
    CPC_FAST_INLINE void outL(u16 p, u8 v) {
        at();
        z->outL(z, p, v);
    }
    CPC_FAST_INLINE u8 busInt() {
        at();
        return z->busInt(z);
    }
    CPC_FAST_INLINE void ack() {
        at();
        z->iAknowlegde(z);
    }
    CPC_FAST_INLINE u32 con1(u16) const { return cont[t & 3]; }
    CPC_FAST_INLINE u32 con2(u16) const { return 0; }
    CPC_FAST_INLINE u32 conIO(u16) const { return cont[t & 3]; }
    CPC_FAST_INLINE void boundary(u16 pc) {
        last = t;
        if (__builtin_expect(z->breakHandler == r.own, 1)) {
            if ((m->cpuD[pc] | m->bankD[pc >> 14][pc & 0x3FFF]) & 0x0F)
                kvoControllerSetDebugStop(m->machine.controller);
        } else {
            at();
            z->breakHandler(z, pc);
        }
    }
    CPC_FAST_INLINE void tick(u32 n) { t += n; }
    CPC_FAST_INLINE bool intLine() {
        if (t >= g.horizon) {
            at();
            r.sync(m, t);
        }
        return *r.line & 1;
    }
};

// True when the instruction at PC must take the step lists: a port output (OUT (n),A, OUT (C),r but one that
// lagOut makes without a catching up, the block outputs), a prefix chain, or code the peek cannot see (the
// ASIC's register page).
CPC_FAST_INLINE inline bool stepsOnly(const amstradCPC464 *m, const z80 *z, const FastRun &r, u16 pc) {
    if ((*r.asicCtrl & asic::kPage) && (((pc & 0xC000) == 0x4000) || (((pc + 1) & 0xC000) == 0x4000)))
        return true;
    const u8 op = m->bank[pc >> 14][pc & 0x3FFF];
    if (op == 0xD3) return true;
    if (op != 0xED && op != 0xDD && op != 0xFD) return false;
    const u16 a = (u16)(pc + 1);
    const u8 op2 = m->bank[a >> 14][a & 0x3FFF];
    if (op == 0xED) {
        // (lagOut leaves the machine's side and the horizon alone for that one: no frame can end in it.)
        if ((op2 & 0xC7) == 0x41) {
            const u8 reg = (op2 >> 3) & 7;
            const u8 v = reg == 6 ? 0 : reg == 7 ? z->r.a : ((const u8 *)&z->r)[reg ^ 1];
            return !r.freeOut(m, z->r.bc, v);
        }
        return (op2 & 0xE7) == 0xA3;
    }
    return op2 == 0xDD || op2 == 0xFD || op2 == 0xED || op2 == 0xD3;
}

__attribute__((no_sanitize("address", "undefined"))) bool run(FastRun &r) {
    amstradCPC464 *m = r.m;
    z80 *z = m->z80;
    Lag &g = *r.g;
    Bus b{r, m, z, g, r.next, r.next, r.board};
    const u32 *status = debugWord(m->machine.controller);
    u64 n = 0;
    bool stop = false;
    z->T = 0;
    while (b.t + kLongest <= g.horizon && b.t < r.until) {
        const u8 lines = *r.line & 1;
        // An interrupt accepted in IM 0 runs the bus byte as an opcode, which the peek does not see; a halted
        // processor's fetch runs nothing.
        const bool accepted = (lines & z->r.iff & 1) && !(z->flags & 4) && z->r.iMode <= 2;
        if (accepted ? z->r.iMode == 0 : !(z->flags & 1) && stepsOnly(m, z, r, z->r.pc)) break;
        // Boards' hooks that do not read the banks plainly: the peek cannot see the opcode.
        if (r.board && !*r.board) break;
        z80Instruction(z, b, lines);
        n++;
        if (__atomic_load_n(status, __ATOMIC_RELAXED) & KVO_STATUS_DEBUG) {
            r.stopAt = b.last;
            stop = true;
            break;
        }
        if (z->r.pc == r.seek) break;
    }
    r.count += n;
    r.next = b.t;
    return stop;
}

#undef CPC_FAST_INLINE

}  // namespace cpc::fast
