/* z80.cpp -- the Z80 step function. The opcode functions, micro-operation lists and opcode tables are generated
 * into z80ops.inc by tools/z80gen/z80gen.lua from one description; the flag tables and ALU helpers are in z80alu.h. */
#include "chips/z80/z80.h"
#include "chips/z80/z80alu.h"

#include <stddef.h>
#include <stdlib.h>

namespace {

using namespace z80alu;

/* Wait states of a memory cycle and of an internal T-state (waitStep serves I/O cycles too). A machine without
 * wait states installs z80NoWait, which the core recognises and does not call. */
inline u32 wait1(z80 *z, u16 a) { return z80_wait(z, z->con1, a); }
inline u32 wait2(z80 *z, u16 a) { return z80_wait(z, z->con2, a); }
/* T = the wait states asked of `c` at `a`, plus `len`; the path without wait states stores T and returns, so it
 * saves no registers for a call it does not make. */
inline void waitStep(z80 *z, z80Contention c, u16 a, u32 len) {
    if (__builtin_expect(c == z80NoWait, 1)) {
        z->T = len;
        return;
    }
    z->T = c(z, a) + len;
}

/* The step after which the micro-operation list is exhausted ends the instruction: uops goes to zNull (so that a
 * boundary is the same record whichever list or form ran the instruction before it), ipc takes the next PC and
 * the boundary hook is called last, so that the call ends the step (the hook must not move PC). */
inline void instructionEnd(z80 *z) {
    z->uops = zNull;
    z->ipc = z->r.pc;
    z->breakHandler(z, z->r.pc);
}

} // namespace

#include "chips/z80/z80ops.inc"

extern "C" const inst zNull[1] = {NULL};

extern "C" u32 z80NoWait(z80 *, u16) { return 0; }

extern "C" z80 *z80Create(u32 type) {
    z80 *z = (z80 *)calloc(1, sizeof(z80));
    if (z && !z80Init(z, type)) {
        free(z);
        return nullptr;
    }
    return z;
}

extern "C" u8 z80Init(z80 *z, u32 type) {
    if (type == 0) z->nInst = nInst;
    else if (type == 1) z->nInst = nInstN;
    else return 0;
    return 1;
}

extern "C" u8 z80Fuse(z80 *z, u8 waitsInM1Only) {
    if (z->nInst == nInstN) return 0;
    const bool w1 = z->con1 == z80NoWait, w2 = z->con2 == z80NoWait, wIO = z->conIO == z80NoWait;
    if (w1 && w2 && wIO) z->nInst = nInstF7;
    else if (waitsInM1Only) z->nInst = nInstF7M;
    else z->nInst = w2 && wIO ? nInstF6 : w2 ? nInstF2 : nInst;
    return z->nInst != nInst;
}

extern "C" void z80_reset(z80 *z) {
    z->r.bc = z->r.de = z->r.hl = z->r.af = z->r.sp = z->r.ix = z->r.iy = 0xFFFF;
    z->r.bcp = z->r.dep = z->r.hlp = z->r.afp = z->r.tm = z->r.aux = 0xFFFF;
    z->r.pc = 0;
    z->r.ir = 0;
    z->r.iffw = 0;
    z->r.iMode = 0;
    z->r.q = 0xFF;
    z->r.mptr = 0xFFFF;
    z->T = 0;
    z->flags = 0;
    z->uops = zNull;
}

/* While halted every step is a 4-T fetch at PC that reads nothing (EI's bit 2 is kept). */
static void haltedFetch(z80 *z) {
    z->flags = (u8)((z->flags & 5) | 2);
    u32 c = wait1(z, z->r.pc);
    z->T = 4 + (c & 0xFF);
    z80_incR(z);
    instructionEnd(z);
}

/* Instruction boundary with the NMI line asserted, an NMI pending or the NMI line seen high at the last boundary,
 * INT asserted with interrupts enabled, or a halted processor: NMI (edge), then INT, then the fetch. */
extern "C" void z80_boundary(z80 *z, u8 lines) {
    if ((lines & 2) && !z->lastnmi) z->nmi = 1;
    z->lastnmi = lines & 2;
    if (z->nmi) {
        z->nmi = 0;
        z->r.iff2 = z->r.iff;
        z->r.iff = 0;
        z80_incR(z);
        z80_nmi(z);
        z->flags = 0;
        return;
    }
    /* (an interrupt mode other than 0-2 can only come from a bad snapshot: it takes no interrupt) */
    if ((lines & 1) && z->r.iff && !(z->flags & 4) && z->r.iMode <= 2) {
        z->r.iff = z->r.iff2 = 0;
        z80_incR(z);
        z->iAknowlegde(z);
        if (z->r.iMode == 0) z80_i0(z);
        else if (z->r.iMode == 1) z80_i1(z);
        else z80_i2(z);
        z->flags = 0;
        return;
    }
    if (z->flags & 1) haltedFetch(z);
    else z80_fetch(z);
}

/* The out-of-line z80_step that the executable exports for the script layer. */
extern "C" __attribute__((used)) void (*const z80StepExported)(z80 *, u8) = z80_step;
