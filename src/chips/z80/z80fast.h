/* z80fast.h -- the Z80 as straight-line code per opcode, with the owner's bus callbacks inlined (C++ only).
 *
 * The same processor as the step lists of z80.h, generated from the same description (tools/z80gen, into
 * z80fast.inc): every callback comes in the same order at the same T-state with the same flags bit 1, and the
 * registers, IFFs, flags bits 0-2, R and memory are the same at every instruction boundary. What differs is the
 * unit of work: z80Instruction runs one whole instruction (or interrupt entry) from an instruction boundary to
 * the next, and tells the owner the length of each step as it goes instead of being called once per step. The
 * plain Z80 only (not the Z80N's tables); z80Fuse's choice does not matter to it.
 *
 * The owner's bus B is a class with these members (usually inline, so that a run loop compiled with them is one
 * switch over opcodes with the machine's memory and ports in it):
 *   u8 get(u16 a); void set(u16 a, u8 v);              memory (z80::get, z80::set)
 *   u8 in(u16 p); void outF(u16 p, u8 v); void outL(u16 p, u8 v);   ports (z80::in, outF, outL)
 *   u8 busInt();                                       the data bus in an IM 0 / IM 2 acknowledge
 *   u32 con1(u16 a); u32 con2(u16 a); u32 conIO(u16 a); wait states (z80::con1, con2, conIO; a machine
 *                                                      without them returns 0)
 *   void ack();                                        interrupt accepted (z80::iAknowlegde)
 *   void boundary(u16 pc);                             the boundary hook (z80::breakHandler), at the start of
 *                                                      an instruction's last step, as with the step lists
 *   void tick(u32 n);                                  the step that just made its calls lasts n T-states: the
 *                                                      calls of the next step come n T-states later
 *   bool intLine();                                    INT asserted now; asked where a step inside an
 *                                                      instruction starts when the instruction may read it
 *                                                      (prefix steps and LD A,I / LD A,R's flag step)
 *   static constexpr bool seesT;                       true when a callback reads z->T: it then holds what it
 *                                                      holds with the step lists (the current step's length
 *                                                      where a step stores it before its bus call, else 0)
 * The z80 record's callbacks are not used. Flags bit 3 (INT seen) is set only where such a step asks, so it may
 * differ from the step lists' between instructions, where nothing reads it.
 *
 * z80Instruction(z, b, lines) takes the place of the z80_step calls of one instruction: `lines` as z80_step's
 * at the boundary (bit 0 INT, bit 1 NMI). It must start at a boundary (T == 0, *uops == NULL; a record left
 * inside an instruction by single steps finishes it with z80_step first) and leaves T == 0 and uops at zNull. The step lists can go on from there (the debugger's single step), and this from their boundaries.
 */
#pragma once
#include "chips/z80/z80.h"
#include "chips/z80/z80alu.h"

namespace z80fast {
using namespace z80alu;

/* Compiled without the sanitizers' checks: instrumented, each opcode's code with its callbacks multiplies the
 * build time of an owner under ASan and UBSan by ten. The step lists run the same callbacks instrumented. */
#define Z80F_INLINE __attribute__((always_inline, no_sanitize("address", "undefined"))) inline
#define Z80F_TABLE __attribute__((noinline, no_sanitize("address", "undefined")))
#include "chips/z80/z80fast.inc"
#undef Z80F_INLINE
#undef Z80F_TABLE

/* z80_boundary's work: NMI (edge), then INT, then a halted processor's fetch (which reads nothing). */
template <class B>
__attribute__((noinline, no_sanitize("address", "undefined"))) void boundary(z80 *z, B &b, u8 lines) {
    if ((lines & 2) && !z->lastnmi) z->nmi = 1;
    z->lastnmi = lines & 2;
    if (z->nmi) {
        z->nmi = 0;
        z->r.iff2 = z->r.iff;
        z->r.iff = 0;
        z80_incR(z);
        f_z80_nmi(z, b, 0);
        return;
    }
    if ((lines & 1) && z->r.iff && !(z->flags & 4) && z->r.iMode <= 2) {
        z->r.iff = z->r.iff2 = 0;
        z80_incR(z);
        b.ack();
        if (z->r.iMode == 0) f_z80_i0(z, b, 0);
        else if (z->r.iMode == 1) f_z80_i1(z, b, 0);
        else f_z80_i2(z, b, 0);
        return;
    }
    if (z->flags & 1) {
        z->flags = (u8)((z->flags & 5) | 2);
        const u32 c = b.con1(z->r.pc);
        const u32 T = 4 + (c & 0xFF);
        if constexpr (B::seesT) z->T = T;
        z80_incR(z);
        z->ipc = z->r.pc;
        b.boundary(z->r.pc);
        b.tick(T);
        if constexpr (B::seesT) z->T = 0;
        return;
    }
    z->flags = 2;
    const u32 c = b.con1(z->r.pc);
    const u32 T = 4 + (c & 0xFF);
    if constexpr (B::seesT) z->T = T;
    const u8 op = b.get(z->r.pc++);
    z80_incR(z);
    f_nInstOut(z, b, op, T);
}

} // namespace z80fast

/* One instruction or interrupt entry from an instruction boundary; see above. */
template <class B>
__attribute__((always_inline)) inline void z80Instruction(z80 *z, B &b, u8 lines) {
    if (__builtin_expect(((lines & 2) | (z->flags & 1) | z->lastnmi | z->nmi | (lines & z->r.iff & 1)) != 0, 0)) {
        z80fast::boundary(z, b, lines);
    } else {
        z->flags = 2;
        const u32 c = b.con1(z->r.pc);
        const u32 T = 4 + (c & 0xFF);
        if constexpr (B::seesT) z->T = T;
        const u8 op = b.get(z->r.pc++);
        z80_incR(z);
        z80fast::f_nInst(z, b, op, T);
    }
    z->uops = zNull;
}

/* z80Instruction's own path, for an owner that fetched the opcode byte itself: at a boundary where z80Instruction
 * takes no interrupt and the processor is not halted, on a bus whose con1 is 0, with b.get(pc)'s work done (its
 * value `op`) and pc past it. The owner tests the boundary (and calls z80fast::boundary when it must): a loop
 * that reads the opcode anyway (for its length) then reads it once. */
template <class B>
__attribute__((always_inline)) inline void z80InstructionFetched(z80 *z, B &b, u8 op) {
    z->flags = 2;
    if constexpr (B::seesT) z->T = 4;
    z80_incR(z);
    z80fast::f_nInst(z, b, op, 4);
    z->uops = zNull;
}

/* True when z80Instruction can run this record: a plain Z80 (any of its step lists), at an instruction boundary. */
inline bool z80FastReady(const z80 *z) {
    return z->nInst != nInstN && z->T == 0 && *z->uops == nullptr;
}
