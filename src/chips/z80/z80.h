/* z80.h -- Zilog Z80 (NMOS) processor, stepped one bus phase at a time, with the Z80N extension table.
 *
 * The owner clocks the processor with this loop, once per CPU clock:
 *
 *     if (z->T == 0) z80_step(z, lines);   // lines: bit 0 INT asserted, bit 1 NMI asserted
 *     z->T--;
 *
 * Each call performs one step of the current instruction (an opcode fetch, the opening or the access of a
 * memory cycle, an internal T-state, an I/O cycle or the instruction's own logic) and leaves in `T` the number
 * of T-states that step occupies, wait states included. Memory, ports, wait states, the interrupt vector on
 * the data bus and the debugger hook are reached through the callbacks below; the core owns no memory, no
 * threads and no timers, and keeps no static state.
 *
 * Ownership: there is no constructor that fills the callbacks. A record from z80Create (heap, for owners that
 * hold a pointer) or one embedded in the machine record and prepared by z80Init starts with every callback
 * NULL; the owner must install all of them before the first step, except getD, setD, tag and (on a plain
 * Z80) nextR. A machine without contention installs z80NoWait as con1/con2/conIO; one without an interrupt
 * controller installs a busInt returning 0xFF. There is no destroy function: a created record is freed with
 * free() by its owner.
 *
 * Instruction boundary: `T` == 0 and *uops == NULL (uops is then zNull, whichever instruction ended there).
 * Snapshots and debugger steps are taken there.
 *
 * Behaviour worth knowing:
 *  - Undocumented behaviour is emulated: flag bits 5 and 3, MEMPTR (WZ), the Q latch seen by SCF/CCF, SLL,
 *    IXH/IXL/IYH/IYL, the DDCB/FDCB register copies, ED holes (8-T no-operations), OUT (C),0, and the flags of
 *    interrupted block instructions.
 *  - RETN and RETI (every ED 45/4D/55/5D/65/6D/75/7D) copy IFF2 to IFF1, as the NMOS part does.
 *  - LD A,I / LD A,R report P/V = 0 when INT was asserted with IFF1 = 1 while they ran, up to their flag step
 *    (the interrupt is then taken at the end of the instruction); IFF2 itself is not changed by a pending INT.
 *  - The NMI line is edge-triggered and sampled at instruction boundaries only.
 *  - flags bit 1 (M1) is set from the opcode fetch's contention call to the end of that step (and of the second
 *    M1 step of a prefixed opcode); the machine loop can see it between steps.
 *  - The boundary hook is the last thing the step does: `ipc` already holds the PC it is given, and a hook must
 *    not move PC. A step of fixed length stores it in `T` before its bus call, so a callback sees the current
 *    step's length there.
 *
 * Not emulated: the CMOS variant's OUT (C),255; the IM 0 execution of multi-byte instructions from the bus
 * (IM 0 runs the single bus byte as an opcode); bus-request (BUSRQ) and WAIT as separate inputs (wait states
 * come from the contention callbacks).
 */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.devices.cpu.z80 */
/* Register file: eighteen 16-bit words, or the same storage as thirty-six bytes (low byte first). */
typedef union regs {
    struct {
        u16 bc, de, hl, af, sp, ix, iy, pc;
        u16 ir;                 /* R (low), I (high) */
        u16 bcp, dep, hlp, afp; /* the alternate set */
        u16 tm;                 /* scratch: displacement, operand, return address, port, IM 2 pointer */
        u16 aux;                /* scratch: block-instruction contention address, JR/DJNZ offset address */
        u16 iffw;               /* IFF1 (low), IFF2 (high), 0 or 1 each */
        u16 imodew;             /* interrupt mode (low), Q latch (high) */
        u16 mptr;               /* MEMPTR, the hidden WZ register */
    };
    struct {
        u8 c, b, e, d, l, h, f, a, spl, sph, ixl, ixh, iyl, iyh, pcl, pch;
        u8 r, i, cp, bp, ep, dp, lp, hp, fp, ap, tm1, tm2, auxl, auxh, iff, iff2, iMode, q, mptrl, mptrh;
    };
} regs;

struct z80;
typedef u8 (*z80get)(struct z80 *z, u16 address);
typedef void (*z80set)(struct z80 *z, u16 address, u8 value);
typedef u8 (*z80in)(struct z80 *z, u16 port);
typedef void (*z80out)(struct z80 *z, u16 port, u8 value);
typedef u8 (*z80busInt)(struct z80 *z);
typedef u32 (*z80Contention)(struct z80 *z, u16 address);
typedef void (*z80Aknowlegde)(struct z80 *z);
typedef u8 (*z80break)(struct z80 *z, u16 pc);
typedef void (*inst)(struct z80 *z);   /* an opcode function or a micro-operation */

typedef struct z80 {
    regs r;                 /* register file */
    u32 T;                  /* T-states of the current step; the owner counts it down */
    u8 flags;               /* bit 0 halted, bit 1 the contention call belongs to an M1 cycle, bit 2 EI was the
                               last instruction; bit 3 is internal (INT seen during the current instruction) */
    u8 lastnmi;             /* NMI line level at the last instruction boundary (0 or 2) */
    u8 nmi;                 /* pending-NMI latch */
    u16 ipc;                /* PC at the last instruction boundary, for the debugger */
    const inst *uops;       /* position in the current NULL-terminated micro-operation list */
    const inst *nInst;      /* main opcode table in use (nInst, or nInstN for the Z80N) */
    z80get get;             /* memory read */
    z80get getD;            /* debug peek (never called by the core) */
    z80set set;             /* memory write */
    z80set setD;            /* debug poke (never called by the core) */
    z80in in;               /* port read */
    z80out outF;            /* port write, early edge of the output cycle */
    z80out outL;            /* port write, late edge of the output cycle */
    z80busInt busInt;       /* data-bus byte during an IM 0 / IM 2 interrupt acknowledge */
    z80Contention con1;     /* extra wait T-states of a memory cycle (asked at its first T-state) */
    z80Contention con2;     /* extra wait T-states of an internal T-state */
    z80Contention conIO;    /* extra wait T-states of an I/O cycle */
    z80Aknowlegde iAknowlegde; /* interrupt accepted */
    z80break breakHandler;  /* instruction boundary, with the next PC; result ignored */
    void *tag;              /* owner's pointer, never touched by the core */
    z80out nextR;           /* Z80N NEXTREG write (register, value) */
} z80;

extern const inst nInst[256];
extern const inst cbInst[256];
extern const inst ddInst[256];
extern const inst fdInst[256];
extern const inst edInst[256];
extern const inst ddcbInst[256];
extern const inst fdcbInst[256];
extern const inst nInstN[256];
extern const inst edInstN[256];
extern const inst zNull[1];

z80 *z80Create(u32 type);           /* type 0 Z80, 1 Z80N; zeroed, callbacks NULL, not reset; NULL on failure
                                       (out of memory, or another type) */
u8 z80Init(z80 *z, u32 type);       /* selects the main table of an embedded record; nothing else. Returns 1, or 0
                                       for an unknown type (the record is then left unchanged) */
void z80_reset(z80 *z);
void z80_step(z80 *z, u8 lines);
/* The contention callback of a machine without wait states (returns 0). The core recognises it and skips the
 * call, so such a machine installs it as con1, con2 and conIO rather than a function of its own. */
u32 z80NoWait(z80 *z, u16 address);
/* FFI-END */

/* Fused steps, for an owner whose loops need a step boundary only where the core calls one of its callbacks.
 * Called after the wait callbacks are installed (and again whenever con1, con2 or conIO change), it selects
 * step lists in which a wait step whose callback is z80NoWait -- the opening T-states of a memory cycle, an
 * internal T-state, the wait of an I/O cycle, none of which does anything else -- is no step of its own: its
 * T-states belong to the step before it (the opcode fetch, for the first step of an instruction); and a step
 * that then calls nothing but has work of its own (JR's jump, an (HL) operation, a block instruction's
 * arithmetic) goes into the step before it with its work, unless it is the first or the last of its list or
 * reads flags. The last step of an instruction stays a step of its own, so the boundary hook too comes at the
 * T-state it comes at with the plain lists. Every memory, port, wait, acknowledge and boundary-hook call is
 * made as with the plain lists, at the same T-state, with the same flags bit 1; registers and memory are the
 * same at every instruction boundary. What changes, between the steps an owner sees inside an instruction:
 * fewer steps (JR, PUSH and CALL take 3, 3 and 5 instead of 8, 6 and 10 with every wait at z80NoWait), a step's
 * T (and so what a callback finds in T) covers the T-states taken over, registers may be ahead of the plain
 * lists' between steps, flags bit 1 lasts to the end of a longer M1 step, and INT is sampled for LD A,I /
 * LD A,R only where a step starts (as always, and the steps before their flag step are the same). z80_step is
 * called as before; an instruction that
 * started with the other lists ends with them. `waitsInM1Only` (1) is the owner's promise that its wait
 * callbacks add wait states only while flags bit 1 is set (the opcode fetches' M1 cycles) and do nothing else:
 * then only the M1 cycles ask them, and every other wait step is fused as if it were z80NoWait. Returns 1 when
 * fused lists were selected; 0 when the record keeps the plain ones (a Z80N, or neither that promise nor
 * z80NoWait at con2 (with or without conIO) or at all three). z80Init selects the plain lists again. Both of a
 * machine's loops that are compared with each other (warp and frame) must make the same choice. */
u8 z80Fuse(z80 *z, u8 waitsInM1Only);

/* The instruction boundary of z80_step with the NMI line asserted, an NMI pending or latched, INT asserted
 * with interrupts enabled, or a halted processor (NMI, INT, the opcode fetch); not for owners. */
void z80_boundary(z80 *z, u8 lines);

/* The opcode fetch of an instruction boundary. Flags bit 1 stays set for the whole M1 step (the machine's
 * refresh-cycle effects look at it between steps); the first step of the instruction's list clears it. Bit 2
 * (EI's hold-off) and bit 3 (INT seen) end with the fetch. The fetch stores the M1 length of 4 with its wait
 * states in T (a contention callback that is z80NoWait is not called); an opcode function whose M1 cycle is
 * longer or shorter corrects it, and one without further steps runs the boundary hook itself. */
#ifdef __cplusplus
/* R counts in its low 7 bits; bit 7 keeps what was written to it. */
__attribute__((always_inline)) inline void z80_incR(z80 *z) { z->r.r = (u8)((z->r.r & 0x80) | ((z->r.r + 1) & 0x7F)); }

/* The wait states that contention callback `c` adds at `a`; z80NoWait is recognised, not called. */
__attribute__((always_inline)) inline u32 z80_wait(z80 *z, z80Contention c, u16 a) {
    return c == z80NoWait ? 0 : c(z, a);
}

__attribute__((always_inline)) inline void z80_fetch(z80 *z) {
    z->flags = 2;
    u32 c = z80_wait(z, z->con1, z->r.pc);
    z->T = 4 + (c & 0xFF);
    u8 opcode = z->get(z, z->r.pc++);
    z80_incR(z);
    z->nInst[opcode](z);
}

/* z80_step, defined here so that a machine loop compiled with the core runs a step inside the instruction
 * without a call of its own: the step is one table dispatch. The executable still exports z80_step (the
 * script layer calls it by name). */
__attribute__((always_inline)) inline void z80_step(z80 *z, u8 lines) {
    const inst *u = z->uops;
    inst op = *u;
    if (__builtin_expect(op != 0, 1)) {
        /* A step inside an instruction. The M1 bit of flags ends with the step after an M1 cycle: the first
         * step of every list clears it (EI's bit 2 never outlasts the next fetch). Bit 3 records that INT was
         * asserted during this instruction, for LD A,I / LD A,R's flag step; the next fetch clears it. */
        if (__builtin_expect(lines & 1, 0)) z->flags |= 8;
        z->uops = u + 1;
        op(z);   /* the last step of a list runs the boundary hook itself */
        return;
    }
    /* Instruction boundary. The common case -- no NMI line or NMI pending, the NMI line low at the last
     * boundary, not halted, INT not asserted or interrupts disabled -- goes straight to the fetch. */
    if (__builtin_expect(((lines & 2) | (z->flags & 1) | z->lastnmi | z->nmi | (lines & z->r.iff & 1)) != 0, 0)) {
        z80_boundary(z, lines);
        return;
    }
    z80_fetch(z);
}
#endif /* __cplusplus: C sees the declarations above and calls the exported z80_step */

#ifdef __cplusplus
}
#endif
