/* Z80 core: boundary rules, interrupts, the quirks worth pinning down, DAA against the reference table,
 * the Z80N additions, and the PRELIM program. */
#include "z80_bus.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <memory>

using namespace z80test;

namespace {

// Masks for the bits of F as these tests read them: carry, add/subtract, parity/overflow, bit 3,
// half carry, bit 5, zero and sign.
enum : u8 { CF = 0x01, NF = 0x02, PF = 0x04, XF = 0x08, HF = 0x10, YF = 0x20, ZF = 0x40, SF = 0x80 };

// EdgeCases handles each entry on a new Bus in this order: the code is copied to address 0, then
// setup, then run (or a single instruction when run is null), then check. The text in why is
// attached to any failure through SCOPED_TRACE.
struct Case {
    const char *why;
    std::vector<u8> code;          /* loaded at 0x0000 */
    void (*setup)(Bus &);          /* registers and memory before the run (may be null) */
    void (*run)(Bus &);            /* drives the processor (null: one instruction) */
    // check uses gtest assertions. An ASSERT failure returns only from this function, so the rest
    // of that case's checks are skipped, but the loop still goes on to the next case.
    void (*check)(Bus &);
};

// The cases share nothing, since each one gets a newly made Bus; a case may therefore rely on
// zeroed memory and on the Bus's initial register values.
const Case kCases[] = {
    {"after reset the first step fetches from 0 with M1 set, and NOP's boundary call comes in that step",
     {0x00}, nullptr, [](Bus &b) { b.tick(); },
     [](Bus &b) {
         // Exactly three events are expected: the M1 contention request at address 0, the opcode
         // read, and the boundary call carrying the next PC (1) at T-state 0.
         ASSERT_EQ(b.log.size(), 3u);
         EXPECT_EQ(b.log[0].kind, Ev::Con1); EXPECT_EQ(b.log[0].addr, 0); EXPECT_TRUE(b.log[0].m1);
         EXPECT_EQ(b.log[1].kind, Ev::Read); EXPECT_EQ(b.log[1].addr, 0);
         EXPECT_EQ(b.log[2].kind, Ev::Break); EXPECT_EQ(b.log[2].addr, 1); EXPECT_EQ(b.log[2].t, 0u);
         // One tick consumes one T-state, so NOP's 4-T fetch leaves 4 - 1 = 3 in T.
         EXPECT_EQ(b.cpu.T, 3u);   /* the owner has taken one of NOP's 4 T-states */
         EXPECT_EQ(b.cpu.ipc, 1);
     }},
    {"flags bit 1 lasts for the whole M1 step (both M1 cycles of a prefixed opcode) and ends with the next step",
     {0x7E, 0xDD, 0x7E, 0x00, 0x00}, nullptr,
     [](Bus &b) {
         std::vector<u8> seen;   /* bit 1 at every T-state, as the machine's loop sees it between steps */
         // The loop runs 26 ticks, which is 7 for LD A,(HL) plus 19 for LD A,(IX+0). Bit 1 of
         // flags is sampled after every tick.
         for (int i = 0; i < 7 + 19; i++) { b.tick(); seen.push_back(b.cpu.flags & 2); }
         // For the unprefixed load, the 4 M1 T-states show 2 and the 3-T read shows 0. The DD form
         // keeps bit 1 for 8 T-states across both M1 cycles, then shows 0 for 3 + 5 + 3 = 11.
         const std::vector<u8> want = {2, 2, 2, 2, 0, 0, 0,                      /* LD A,(HL): M1 4, read 3 */
                                       2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         EXPECT_EQ(seen, want);   /* LD A,(IX+0): M1 4 + 4, operand 3, internal 5, read 3 */
     },
     [](Bus &b) { EXPECT_EQ(b.cpu.r.pc, 4); }},
    {"an NMI line held high causes one NMI; it must be seen low before the next",
     {}, nullptr,
     [](Bus &b) {
         // Argument 2 holds the NMI line (bit 1) high through six instructions, but only the first
         // of them takes an NMI. A low instruction in between re-arms it, so the three high
         // instructions that follow cause exactly one more.
         for (int i = 0; i < 6; i++) b.instruction(2);
         b.instruction(0);
         for (int i = 0; i < 3; i++) b.instruction(2);
     },
     [](Bus &b) {
         // Two NMIs push four bytes, so SP goes down by 4 and ends at 0xFFFB.
         EXPECT_EQ(b.only(Ev::Write).size(), 4u);   /* two pushes of two bytes */
         EXPECT_EQ(b.cpu.r.sp, 0xFFFB);
     }},
    {"NMI entry: 11 T, IFF1 cleared, IFF2 keeps the old IFF1, return address pushed, MEMPTR 0x66",
     {0x00, 0x00}, [](Bus &b) { b.cpu.r.iffw = 0x0001; b.cpu.r.sp = 0x8000; },
     [](Bus &b) { b.instruction(); EXPECT_EQ(b.instruction(2), 11u); },
     [](Bus &b) {
         // PC and MEMPTR both point at the NMI vector 0x66 after entry.
         EXPECT_EQ(b.cpu.r.pc, 0x66); EXPECT_EQ(b.cpu.r.mptr, 0x66);
         EXPECT_EQ(b.cpu.r.iff, 0); EXPECT_EQ(b.cpu.r.iff2, 1);
         // The NOP left PC at 1, so the return address 0x0001 is stored high byte at 0x7FFF and
         // low byte at 0x7FFE.
         EXPECT_EQ(b.mem[0x7FFF], 0x00); EXPECT_EQ(b.mem[0x7FFE], 0x01);
         auto c = b.only(Ev::Con1);
         EXPECT_EQ(c[c.size() - 2].addr, 0x8000);   /* the NMI push asks with SP before the decrement */
         EXPECT_EQ(c[c.size() - 1].addr, 0x7FFF);
     }},
    {"INT during EI's successor: the successor runs, the interrupt is taken at the next boundary",
     {0xFB, 0x00, 0x00}, [](Bus &b) { b.cpu.r.iMode = 1; b.cpu.r.sp = 0x8000; },
     [](Bus &b) {
         // EI runs with INT held high. The boundary right after EI does not accept the interrupt,
         // so the next NOP still executes and moves PC from 1 to 2.
         b.instruction(1);
         b.instruction(1);
         EXPECT_EQ(b.cpu.r.pc, 2);
         // The third call accepts the IM 1 interrupt, which takes 13 T-states and sends PC to
         // 0x38.
         EXPECT_EQ(b.instruction(1), 13u);
     },
     [](Bus &b) {
         EXPECT_EQ(b.cpu.r.pc, 0x38);
         // The pushed return address is 0x0002, the instruction after the NOP that ran under the
         // EI shadow.
         EXPECT_EQ(b.mem[0x7FFE], 0x02); EXPECT_EQ(b.mem[0x7FFF], 0x00);
         EXPECT_EQ(b.only(Ev::Ack).size(), 1u);
         EXPECT_EQ(b.only(Ev::BusInt).size(), 0u);   /* IM 1 does not read the bus */
         // Accepting the interrupt clears both IFF1 and IFF2, which makes the combined word 0.
         EXPECT_EQ(b.cpu.r.iffw, 0);
     }},
    {"INT asserted while LD A,I runs with IFF1 = IFF2 = 1 reports P/V = 0; IFF2 survives an INT that drops",
     {0xED, 0x57, 0xED, 0x57}, [](Bus &b) { b.cpu.r.iffw = 0x0101; b.cpu.r.i = 0x80; b.cpu.flags = 4; },
     [](Bus &b) {
         /* EI was the last instruction, so the interrupt cannot be taken at the end of the first LD A,I */
         b.tick(1);
         while (!b.atBoundary()) b.tick(1);
         EXPECT_EQ(b.cpu.r.f & PF, 0);
         b.instruction(0);
     },
     [](Bus &b) {
         EXPECT_EQ(b.cpu.r.iff2, 1);
         EXPECT_EQ(b.cpu.r.f & PF, PF);   /* the second LD A,I, with INT low, sees IFF2 */
         // S is copied from I, which is 0x80.
         EXPECT_EQ(b.cpu.r.f & SF, SF);
     }},
    {"HALT is left by an interrupt and pushes the byte after the HALT; halted steps are 4-T fetches at that PC",
     {0x76}, [](Bus &b) { b.cpu.r.iffw = 0x0101; b.cpu.r.iMode = 1; b.cpu.r.sp = 0x8000; },
     [](Bus &b) {
         // The first call executes HALT itself. Clearing the log afterwards leaves only the events
         // of the halted step.
         b.instruction();
         b.clearLog();
         // A halted step takes 4 T-states and sets flags bit 0. It makes no memory read, asks for
         // contention at PC 1 (the byte after HALT) and ends at one boundary.
         EXPECT_EQ(b.instruction(), 4u);
         EXPECT_EQ(b.cpu.flags & 1, 1);
         EXPECT_EQ(b.only(Ev::Read).size(), 0u);
         EXPECT_EQ(b.only(Ev::Con1)[0].addr, 1);
         EXPECT_EQ(b.only(Ev::Break).size(), 1u);
         // R has counted two M1 cycles: the HALT opcode fetch and the halted step.
         EXPECT_EQ(b.cpu.r.r, 2);
         // Raising INT (bit 0) under IM 1 takes the CPU out of the halt.
         b.instruction(1);
     },
     [](Bus &b) {
         EXPECT_EQ(b.cpu.r.pc, 0x38);
         // The return address pushed is 0x0001, the byte after the HALT, not the HALT itself.
         EXPECT_EQ(b.mem[0x7FFE], 0x01); EXPECT_EQ(b.mem[0x7FFF], 0x00);
         EXPECT_EQ(b.cpu.flags & 1, 0);
     }},
    {"IM 2 with I = 0x38 and bus byte 0xFF reads the vector from 0x38FF and 0x3900 in 19 T",
     {0x00}, [](Bus &b) {
         // Setting iffw to 0x0101 sets both IFF1 and IFF2, which the interrupt needs in order to
         // be accepted.
         b.cpu.r.iffw = 0x0101; b.cpu.r.iMode = 2; b.cpu.r.i = 0x38; b.cpu.r.sp = 0x8000;
         b.mem[0x38FF] = 0x34; b.mem[0x3900] = 0x12;
     },
     [](Bus &b) { EXPECT_EQ(b.instruction(1), 19u); },
     [](Bus &b) {
         // The vector low byte comes from 0x38FF (0x34) and the high byte from 0x3900 (0x12),
         // giving 0x1234.
         EXPECT_EQ(b.cpu.r.pc, 0x1234); EXPECT_EQ(b.cpu.r.mptr, 0x1234);
         auto r = b.only(Ev::Read);
         ASSERT_EQ(r.size(), 2u);
         EXPECT_EQ(r[0].addr, 0x38FF); EXPECT_EQ(r[1].addr, 0x3900);
         // Q is 0 because interrupt entry writes no flags.
         EXPECT_EQ(b.cpu.r.q, 0);
     }},
    {"IM 0 runs the bus byte as an opcode without reading memory (0xFF is RST 38h, 13 T)",
     {0x00}, [](Bus &b) { b.cpu.r.iffw = 0x0101; b.cpu.r.sp = 0x8000; b.busByte = 0xFF; },
     [](Bus &b) { EXPECT_EQ(b.instruction(1), 13u); },
     [](Bus &b) {
         // Opcode 0xFF comes from the bus, so no memory read appears. R counts the acknowledge
         // cycle once.
         EXPECT_EQ(b.cpu.r.pc, 0x38);
         EXPECT_EQ(b.only(Ev::Read).size(), 0u);
         EXPECT_EQ(b.cpu.r.r, 1);
     }},
    {"R counts in its low 7 bits: 128 NOPs from 0x80 give 0x80", {}, [](Bus &b) { b.cpu.r.r = 0x80; },
     [](Bus &b) { for (int i = 0; i < 128; i++) b.instruction(); },
     [](Bus &b) { EXPECT_EQ(b.cpu.r.r, 0x80); }},
    {"DD DD 21 nn nn loads IX, counts R three times, with no boundary between the prefixes",
     {0xDD, 0xDD, 0x21, 0x34, 0x12}, nullptr, [](Bus &b) { EXPECT_EQ(b.instruction(), 18u); },
     [](Bus &b) {
         // R is incremented for each of DD, DD and 21. The time is 4 + 4 + 10 = 18 T-states.
         EXPECT_EQ(b.cpu.r.ix, 0x1234); EXPECT_EQ(b.cpu.r.r, 3);
         // There is only one boundary, so the repeated prefix does not end a step.
         EXPECT_EQ(b.only(Ev::Break).size(), 1u);
     }},
    {"SCF after XOR A takes bits 5,3 from A only", {0xAF, 0x37},
     [](Bus &b) { b.cpu.r.a = 0x28; b.cpu.r.f = 0; },
     [](Bus &b) { b.instruction(); b.cpu.r.f |= YF | XF; b.instruction(); },
     [](Bus &b) { EXPECT_EQ(b.cpu.r.f & (YF | XF), 0); }},
    {"SCF after LD B,B ORs F's old bits 5,3 in", {0x40, 0x37},
     [](Bus &b) { b.cpu.r.a = 0x00; b.cpu.r.f = YF | XF; },
     [](Bus &b) { b.instruction(); b.instruction(); },
     [](Bus &b) { EXPECT_EQ(b.cpu.r.f & (YF | XF), YF | XF); }},
    {"DJNZ writes no flags, so it clears Q: SCF after it ORs F's old bits 5,3 in", {0xAF, 0x10, 0x00, 0x37},
     [](Bus &b) { b.cpu.r.b = 1; b.cpu.r.a = 0x28; },
     [](Bus &b) { b.instruction(); b.cpu.r.f |= YF | XF; b.instruction(); EXPECT_EQ(b.cpu.r.q, 0); b.instruction(); },
     [](Bus &b) { EXPECT_EQ(b.cpu.r.f & (YF | XF), YF | XF); }},
    {"BIT 3,(HL) after LD A,(0x28FF) shows bits 5,3 of MEMPTR's high byte", {0x3A, 0xFF, 0x28, 0xCB, 0x5E},
     [](Bus &b) { b.cpu.r.hl = 0x4000; },
     [](Bus &b) { b.instruction(); b.instruction(); },
     [](Bus &b) { EXPECT_EQ(b.cpu.r.mptr, 0x2900); EXPECT_EQ(b.cpu.r.f & (YF | XF), 0x29 & (YF | XF)); }},
    {"LDIR with BC = 1 copies one byte in 16 T and leaves P/V = 0", {0xED, 0xB0},
     [](Bus &b) { b.cpu.r.hl = 0x4000; b.cpu.r.de = 0x5000; b.cpu.r.bc = 1; b.mem[0x4000] = 0x77; },
     [](Bus &b) { EXPECT_EQ(b.instruction(), 16u); },
     [](Bus &b) { EXPECT_EQ(b.mem[0x5000], 0x77); EXPECT_EQ(b.cpu.r.f & PF, 0); EXPECT_EQ(b.cpu.r.pc, 2); }},
    {"LDIR with BC = 2: first pass 21 T, bits 5,3 from the instruction's address, MEMPTR = address + 1",
     {}, [](Bus &b) {
         // The program is placed at 0x2800 so that the high byte 0x28 of the instruction's address
         // can be seen in bits 5 and 3.
         b.load(0x2800, {0xED, 0xB0}); b.cpu.r.pc = 0x2800;
         b.cpu.r.hl = 0x4000; b.cpu.r.de = 0x5000; b.cpu.r.bc = 2;
     },
     [](Bus &b) { EXPECT_EQ(b.instruction(), 21u); },
     [](Bus &b) {
         // On repeating, PC goes back to the ED at 0x2800 and MEMPTR becomes 0x2801. The pass
         // costs 16 + 5 = 21 T-states.
         EXPECT_EQ(b.cpu.r.pc, 0x2800); EXPECT_EQ(b.cpu.r.mptr, 0x2801);
         // P/V stays set because BC is still 1 after the first byte is copied.
         EXPECT_EQ(b.cpu.r.f & (YF | XF), 0x28 & (YF | XF)); EXPECT_EQ(b.cpu.r.f & PF, PF);
     }},
    {"OTIR with B = 1 outputs once, to BC with B already decremented, and does not repeat", {0xED, 0xB3},
     [](Bus &b) { b.cpu.r.bc = 0x0155; b.cpu.r.hl = 0x4000; b.mem[0x4000] = 0xAB; },
     [](Bus &b) { EXPECT_EQ(b.instruction(), 16u); },
     [](Bus &b) {
         // B goes from 1 to 0 before the output, so the port is 0x0055. With B at 0 the
         // instruction stops after 16 T-states.
         auto o = b.only(Ev::OutL);
         ASSERT_EQ(o.size(), 1u);
         EXPECT_EQ(o[0].addr, 0x0055); EXPECT_EQ(o[0].value, 0xAB);
         EXPECT_EQ(b.only(Ev::OutF)[0].addr, 0x0055);
         EXPECT_EQ(b.cpu.r.pc, 2);
     }},
    {"DD CB d 06 on 0x80 writes 0x01 and sets C; DD CB d 00 also loads B", {0xDD, 0xCB, 0x05, 0x06, 0xDD, 0xCB, 0x05, 0x00},
     [](Bus &b) { b.cpu.r.ix = 0x4000; b.mem[0x4005] = 0x80; },
     [](Bus &b) {
         // DD CB 05 06 rotates (IX+5) left: 0x80 becomes 0x01, and bit 7 goes into C. The
         // instruction takes 23 T-states.
         EXPECT_EQ(b.instruction(), 23u);
         EXPECT_EQ(b.mem[0x4005], 0x01); EXPECT_EQ(b.cpu.r.f & CF, CF);
         // Putting 0x80 back lets the second form (opcode 00) repeat the same rotation and also
         // copy the result into B.
         b.mem[0x4005] = 0x80;
         b.instruction();
     },
     [](Bus &b) { EXPECT_EQ(b.mem[0x4005], 0x01); EXPECT_EQ(b.cpu.r.b, 0x01); EXPECT_EQ(b.cpu.r.mptr, 0x4005); }},
    {"RETI copies IFF2 to IFF1 like every RETN", {0xED, 0x4D},
     [](Bus &b) { b.cpu.r.iffw = 0x0100; b.cpu.r.sp = 0x8000; b.mem[0x8000] = 0x34; b.mem[0x8001] = 0x12; },
     [](Bus &b) { EXPECT_EQ(b.instruction(), 14u); },
     [](Bus &b) { EXPECT_EQ(b.cpu.r.pc, 0x1234); EXPECT_EQ(b.cpu.r.iff, 1); EXPECT_EQ(b.cpu.r.mptr, 0x1234); }},
    {"RETN (ED 45) copies IFF2 to IFF1", {0xED, 0x45},
     [](Bus &b) { b.cpu.r.iffw = 0x0001; b.cpu.r.sp = 0x8000; },
     nullptr, [](Bus &b) { EXPECT_EQ(b.cpu.r.iff, 0); }},
    {"ED A4 and ED AC are 8-T no-operations on the Z80", {0xED, 0xA4, 0xED, 0xAC},
     [](Bus &b) { b.cpu.r.hl = 0x4000; b.cpu.r.de = 0x5000; b.cpu.r.bc = 3; b.mem[0x4000] = 9; },
     [](Bus &b) { EXPECT_EQ(b.instruction(), 8u); EXPECT_EQ(b.instruction(), 8u); },
     [](Bus &b) {
         // ED A4 and ED AC touch no register or memory on the plain Z80, although on the Z80N ED
         // A4 copies bytes.
         EXPECT_EQ(b.cpu.r.hl, 0x4000); EXPECT_EQ(b.cpu.r.bc, 3); EXPECT_EQ(b.mem[0x5000], 0);
         EXPECT_EQ(b.only(Ev::Write).size(), 0u);
     }},
    {"LD (IX+d),r asks for contention at IX+d, the address written", {0xDD, 0x70, 0xFE},
     [](Bus &b) { b.cpu.r.ix = 0x8000; b.cpu.r.b = 0x5A; },
     [](Bus &b) { EXPECT_EQ(b.instruction(), 19u); },
     [](Bus &b) {
         // The offset 0xFE is -2, so the address is 0x8000 - 2 = 0x7FFE. The last contention
         // request is for that address.
         auto c = b.only(Ev::Con1);
         EXPECT_EQ(c.back().addr, 0x7FFE);
         EXPECT_EQ(b.only(Ev::Write)[0].addr, 0x7FFE);
         EXPECT_EQ(b.only(Ev::Write)[0].t, c.back().t + 2);   /* the access is the third T-state of the cycle */
     }},
    {"OUT (C),0 outputs 0 on both edges, 2 T apart from the last", {0xED, 0x71},
     [](Bus &b) { b.cpu.r.bc = 0x1234; },
     [](Bus &b) { EXPECT_EQ(b.instruction(), 12u); },
     [](Bus &b) {
         // OUT (C),0 gives one first-edge event and one last-edge event, both with value 0.
         auto f = b.only(Ev::OutF), l = b.only(Ev::OutL);
         ASSERT_EQ(f.size(), 1u); ASSERT_EQ(l.size(), 1u);
         EXPECT_EQ(f[0].value, 0); EXPECT_EQ(l[0].value, 0); EXPECT_EQ(l[0].addr, 0x1234);
         // The last edge comes at T-state 10 of the instruction's 12, and MEMPTR becomes BC + 1.
         EXPECT_EQ(l[0].t, 10u);
         EXPECT_EQ(b.cpu.r.mptr, 0x1235);
     }},
    {"IN A,(n) with A = 0x12, n = 0x34 reads port 0x1234 and leaves MEMPTR = 0x1235", {0xDB, 0x34},
     [](Bus &b) { b.cpu.r.a = 0x12; b.portIn = {{0x1234, 0x99}}; },
     [](Bus &b) { EXPECT_EQ(b.instruction(), 11u); },
     [](Bus &b) {
         // The port address is A in the high byte and n in the low byte, 0x1234. MEMPTR is the
         // port + 1.
         EXPECT_EQ(b.only(Ev::In)[0].addr, 0x1234); EXPECT_EQ(b.cpu.r.a, 0x99); EXPECT_EQ(b.cpu.r.mptr, 0x1235);
         EXPECT_EQ(b.only(Ev::ConIO)[0].addr, 0x1234);
     }},
    {"contention results are added to the step that asked (M1: low byte only)", {0x7E},
     [](Bus &b) { b.con1Wait = 0x103; b.cpu.r.hl = 0x4000; },
     [](Bus &b) { EXPECT_EQ(b.instruction(), (4u + 3) + (3u + 0x103)); },
     [](Bus &b) {}},
};

} // namespace

// Every entry in kCases is run in sequence, with its why text in any failure message.
TEST(Z80, EdgeCases) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.why);
        // The Bus is made on the heap because it holds the whole memory array.
        auto b = std::make_unique<Bus>();
        // Only the case's code bytes are written, at address 0; all other memory stays as the new
        // Bus has it.
        for (size_t i = 0; i < c.code.size(); i++) b->mem[i] = c.code[i];
        if (c.setup) c.setup(*b);
        // When run is null, the fallback is a single instruction.
        if (c.run) c.run(*b);
        else b->instruction();
        c.check(*b);
    }
}

TEST(Z80, ResetAndCreate) {
    // Type 0 selects the plain Z80 instruction table, nInst, and leaves get unset.
    z80 *z = z80Create(0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->nInst, nInst);
    EXPECT_EQ(z->get, nullptr);
    // ipc and lastnmi are set before the reset to show that z80_reset leaves them alone.
    z->ipc = 0x1234; z->lastnmi = 2;
    z80_reset(z);
    // Reset sets AF, the alternate HL and aux to 0xFFFF, while PC, IR, the IFF word and the
    // interrupt mode become 0.
    EXPECT_EQ(z->r.af, 0xFFFF); EXPECT_EQ(z->r.hlp, 0xFFFF); EXPECT_EQ(z->r.aux, 0xFFFF);
    EXPECT_EQ(z->r.pc, 0); EXPECT_EQ(z->r.ir, 0); EXPECT_EQ(z->r.iffw, 0); EXPECT_EQ(z->r.iMode, 0);
    EXPECT_EQ(z->r.q, 0xFF); EXPECT_EQ(z->r.mptr, 0xFFFF); EXPECT_EQ(z->uops, zNull);
    EXPECT_EQ(z->ipc, 0x1234); EXPECT_EQ(z->lastnmi, 2);
    // Records from z80Create are released with free.
    free(z);
    // Type 1 selects the Z80N table, nInstN.
    z = z80Create(1);
    EXPECT_EQ(z->nInst, nInstN);
    free(z);
    EXPECT_EQ(z80Create(7), nullptr) << "an unknown type is refused, never a record without a table";
    z80 embedded{};
    // z80Init returns 0 for an unknown type and 1 on success, filling a record the caller owns.
    EXPECT_EQ(z80Init(&embedded, 7), 0);
    EXPECT_EQ(z80Init(&embedded, 1), 1);
    EXPECT_EQ(embedded.nInst, nInstN);
}

/* Every A and N, C, H input against the reference table. */
TEST(Z80, DaaTable) {
    // testdata returns an empty path when the file is absent, and the test is then skipped.
    std::string path = testdata("daa/daaoutput.txt");
    if (path.empty()) GTEST_SKIP() << "no testdata: z80/daa/daaoutput.txt";
    FILE *f = fopen(path.c_str(), "r");
    char line[256];
    int cases = 0;
    auto b = std::make_unique<Bus>();
    // Logging is turned off because every one of the 2048 cases would otherwise build an event
    // log.
    b->logging = false;
    while (fgets(line, sizeof line, f)) {
        unsigned n0, c0, h0, a0, n1, c1, h1, a1;
        // Lines that do not give all eight fields are skipped, so headers and blank lines are
        // never counted.
        if (sscanf(line, "N %u C %u H %u %x N %u C %u H %u %x", &n0, &c0, &h0, &a0, &n1, &c1, &h1, &a1) != 8) continue;
        // PC is reset and DAA (0x27) is stored at 0 again on every line, so each case runs the
        // same single instruction.
        b->cpu.r.pc = 0; b->mem[0] = 0x27;
        b->cpu.r.a = (u8)a0;
        // F is built only from the N, C and H inputs, so no other flag bit can affect the result.
        b->cpu.r.f = (u8)((n0 ? NF : 0) | (c0 ? CF : 0) | (h0 ? HF : 0));
        b->instruction();
        u8 fl = b->cpu.r.f;
        EXPECT_EQ(b->cpu.r.a, a1) << line;
        EXPECT_EQ((fl & NF) != 0, n1 != 0) << line;
        EXPECT_EQ((fl & CF) != 0, c1 != 0) << line;
        EXPECT_EQ((fl & HF) != 0, h1 != 0) << line;
        // S, 5 and 3 must equal the matching bits of the result, and Z is set only when the result
        // is 0.
        EXPECT_EQ(fl & (SF | ZF | YF | XF), (a1 & (SF | YF | XF)) | (a1 ? 0 : ZF)) << line;
        cases++;
    }
    fclose(f);
    // The count is 256 values of A times 8 combinations of N, C and H, which gives 2048.
    EXPECT_EQ(cases, 2048);
}

/* The Z80N additions: results from the hardware description, and the instruction lengths (ED prefix included). */
TEST(Z80N, Extensions) {
    // Unlike Case, setup works on the z80 directly, and tstates is the expected total over every
    // instruction in the code.
    struct NCase {
        const char *why;
        std::vector<u8> code;
        void (*setup)(z80 &);
        unsigned tstates;
        void (*check)(Bus &);
    };
    static const NCase cases[] = {
        {"BSRA DE,B with DE = 0x8000, B = 3", {0xED, 0x29}, [](z80 &z) { z.r.de = 0x8000; z.r.b = 3; }, 8,
         [](Bus &b) { EXPECT_EQ(b.cpu.r.de, 0xF000); }},
        {"BSRA DE,B with B = 0 leaves DE", {0xED, 0x29}, [](z80 &z) { z.r.de = 0x8123; z.r.b = 0; }, 8,
         [](Bus &b) { EXPECT_EQ(b.cpu.r.de, 0x8123); }},
        {"BSRF DE,B with B = 16 gives 0xFFFF", {0xED, 0x2B}, [](z80 &z) { z.r.de = 0x1234; z.r.b = 16; }, 8,
         [](Bus &b) { EXPECT_EQ(b.cpu.r.de, 0xFFFF); }},
        {"BSLA, BSRL, BRLC", {0xED, 0x28, 0xED, 0x2A, 0xED, 0x2C}, [](z80 &z) { z.r.de = 0x0081; z.r.b = 0x24; }, 24,
         [](Bus &b) { EXPECT_EQ(b.cpu.r.de, 0x0810); }},
        {"PIXELDN from 0x47E0 gives 0x4800", {0xED, 0x93}, [](z80 &z) { z.r.hl = 0x47E0; }, 8,
         [](Bus &b) { EXPECT_EQ(b.cpu.r.hl, 0x4800); }},
        {"PIXELAD with D = 0xBF, E = 0xFF gives 0x57FF", {0xED, 0x94}, [](z80 &z) { z.r.de = 0xBFFF; }, 8,
         [](Bus &b) { EXPECT_EQ(b.cpu.r.hl, 0x57FF); }},
        {"PUSH 0x12 0x34 leaves 0x12 at SP + 1 and 0x34 at SP", {0xED, 0x8A, 0x12, 0x34},
         [](z80 &z) { z.r.sp = 0x8000; }, 20,
         [](Bus &b) { EXPECT_EQ(b.cpu.r.sp, 0x7FFE); EXPECT_EQ(b.mem[0x7FFF], 0x12); EXPECT_EQ(b.mem[0x7FFE], 0x34); }},
        {"SWAPNIB, MIRROR A, SETAE", {0xED, 0x23, 0xED, 0x24, 0xED, 0x95}, [](z80 &z) { z.r.a = 0x1E; z.r.e = 3; }, 24,
         [](Bus &b) { EXPECT_EQ(b.cpu.r.a, 0x10); }},
        {"MUL D,E and ADD HL,A / DE,A / BC,A", {0xED, 0x30, 0xED, 0x31, 0xED, 0x33},
         [](z80 &z) { z.r.de = 0xFF0F; z.r.hl = 0xFFFF; z.r.a = 2; z.r.bc = 0x00FF; }, 24,
         [](Bus &b) { EXPECT_EQ(b.cpu.r.de, 0x0EF1); EXPECT_EQ(b.cpu.r.hl, 0x0001); EXPECT_EQ(b.cpu.r.bc, 0x0101); }},
        {"ADD DE,nn", {0xED, 0x35, 0x34, 0x12}, [](z80 &z) { z.r.de = 0x0001; }, 14,
         [](Bus &b) { EXPECT_EQ(b.cpu.r.de, 0x1235); }},
        {"TEST nn sets flags as AND and keeps A", {0xED, 0x27, 0x0F}, [](z80 &z) { z.r.a = 0xF0; }, 11,
         [](Bus &b) { EXPECT_EQ(b.cpu.r.a, 0xF0); EXPECT_EQ(b.cpu.r.f, ZF | HF | PF); EXPECT_EQ(b.cpu.r.q, 1); }},
        {"NEXTREG rr,vv and NEXTREG rr,A call nextR", {0xED, 0x91, 0x07, 0x03, 0xED, 0x92, 0x15},
         [](z80 &z) { z.r.a = 0x42; }, 41,
         [](Bus &b) {
             // Two NEXTREG events are expected: register 0x07 with the immediate 0x03, then
             // register 0x15 with A (0x42).
             auto n = b.only(Ev::NextReg);
             ASSERT_EQ(n.size(), 2u);
             EXPECT_EQ(n[0].addr, 0x07); EXPECT_EQ(n[0].value, 0x03);
             EXPECT_EQ(n[1].addr, 0x15); EXPECT_EQ(n[1].value, 0x42);
         }},
        {"JP (C) jumps within the 16 KB bank by the port byte", {0xED, 0x98},
         [](z80 &z) { z.r.bc = 0x013C; }, 12,   /* the test bus answers with the port's high byte, 0x01 */
         [](Bus &b) { EXPECT_EQ(b.cpu.r.pc, 0x0040); EXPECT_EQ(b.only(Ev::In)[0].addr, 0x013C); }},
        {"LDIRX with A equal to every source byte copies nothing but steps HL, DE and BC", {0xED, 0xB4},
         [](z80 &z) { z.r.hl = 0x6000; z.r.de = 0x5000; z.r.bc = 3; z.r.a = 0; }, 21 + 21 + 16,
         [](Bus &b) {
             // Memory at 0x6000 is zero and A is 0, so every byte matches A and no write happens.
             // HL, DE and BC still advance by 3.
             EXPECT_EQ(b.only(Ev::Write).size(), 0u);
             EXPECT_EQ(b.cpu.r.hl, 0x6003); EXPECT_EQ(b.cpu.r.de, 0x5003); EXPECT_EQ(b.cpu.r.bc, 0);
         }},
        {"LDIX writes only bytes that differ from A", {0xED, 0xA4, 0xED, 0xA4},
         [](z80 &z) { z.r.hl = 0x4000; z.r.de = 0x5000; z.r.bc = 2; z.r.a = 0; }, 32,
         [](Bus &b) { EXPECT_EQ(b.mem[0x5001], 0x77); EXPECT_EQ(b.only(Ev::Write).size(), 1u); }},
        {"LDPIRX reads the pattern byte at (HL & ~7) | (E & 7)", {0xED, 0xB7},
         [](z80 &z) { z.r.hl = 0x4005; z.r.de = 0x5002; z.r.bc = 1; z.r.a = 0xEE; }, 16,
         [](Bus &b) { EXPECT_EQ(b.mem[0x5002], 0x55); EXPECT_EQ(b.cpu.r.hl, 0x4006); }},
        {"LDWS copies (HL) to (DE), steps L and D with INC's flags", {0xED, 0xA5},
         [](z80 &z) { z.r.hl = 0x40FF; z.r.de = 0x7F00; z.r.f = CF; }, 14,
         [](Bus &b) {
             // The byte 0x11 at 0x40FF is copied to 0x7F00. L wraps from 0xFF to 0x00 while H
             // stays 0x40, and D goes from 0x7F to 0x80.
             EXPECT_EQ(b.mem[0x7F00], 0x11); EXPECT_EQ(b.cpu.r.hl, 0x4000); EXPECT_EQ(b.cpu.r.de, 0x8000);
             // The flags are those of INC 0x7F: S, H and P/V (overflow) are set, and C keeps its
             // old value.
             EXPECT_EQ(b.cpu.r.f, SF | HF | PF | CF);
         }},
    };
    // Each Z80N case gets a new Bus and is run until PC leaves its code.
    for (const NCase &c : cases) {
        SCOPED_TRACE(c.why);
        // Constructor argument 1 builds the Z80N variant.
        auto b = std::make_unique<Bus>(1);
        for (size_t i = 0; i < c.code.size(); i++) b->mem[i] = c.code[i];
        // This is the data shared by the cases: 0x4000 = 0, 0x4001 = 0x77, 0x4002 = 0x55 (the next
        // line overwrites it) and 0x40FF = 0x11.
        b->mem[0x4000] = 0x00; b->mem[0x4001] = 0x77; b->mem[0x4002] = 0x00;
        // For LDPIRX, (0x4005 & ~7) | (0x5002 & 7) = 0x4002. That address holds 0x55, which
        // differs from A (0xEE), so it is written.
        b->mem[0x4002 + 0] = 0x55; b->mem[0x40FF] = 0x11;
        c.setup(b->cpu);
        unsigned t = 0;
        while (b->cpu.r.pc < c.code.size() && t < 1000) t += (unsigned)b->instruction();
        EXPECT_EQ(t, c.tstates);
        c.check(*b);
    }
    /* the plain Z80 keeps the ED holes */
    auto b = std::make_unique<Bus>(0);
    // On the plain Z80, ED 30 (MUL on the Z80N) leaves DE as it was.
    b->load(0, {0xED, 0x30});
    b->cpu.r.de = 0x0203;
    b->instruction();
    EXPECT_EQ(b->cpu.r.de, 0x0203);
}

TEST(Z80, Prelim) {
    std::string path = testdata("zex/prelim.com");
    if (path.empty()) GTEST_SKIP() << "no testdata: z80/zex/prelim.com";
    // The CP/M program is run with a limit of 10000000, and the result reports whether it finished
    // and what it printed.
    CpmResult r = runCpm(path, 10000000);
    EXPECT_TRUE(r.finished);
    // On failure the whole console output is shown.
    EXPECT_NE(r.out.find("Preliminary tests complete"), std::string::npos) << r.out;
}

/* Random code from a seed (a quarter of it behind an ED, DD, FD or CB prefix) and random registers, the same for
 * every bus given the same seed. */
static void randomCode(Bus *b, u32 seed) {
    // Multiplying by 0x9E3779B9 spreads small seeds apart. The lambda is a 32-bit xorshift with
    // shifts of 13, 17 and 5.
    u32 x = seed * 0x9E3779B9u;
    auto next = [&x] { x ^= x << 13; x ^= x >> 17; x ^= x << 5; return x; };
    static const u8 kPrefix[4] = {0xED, 0xDD, 0xFD, 0xCB};
    for (size_t a = 0; a < sizeof b->mem; a++) {
        const u32 v = next();
        // When the low two bits are 0 (one draw in four), bits 2 and 3 choose a prefix. The opcode
        // from bits 8 to 15 then goes into the next byte. The bound check keeps that byte inside
        // memory.
        if ((v & 3) == 0 && a + 1 < sizeof b->mem) b->mem[a++] = kPrefix[(v >> 2) & 3];
        b->mem[a] = (u8)(v >> 8);
    }
    // The registers are written through a u16 pointer, so this relies on thirteen 16-bit registers
    // lying next to each other from bc onward.
    u16 *w = &b->cpu.r.bc;
    for (int i = 0; i < 13; i++) w[i] = (u16)next(); /* bc .. afp */
}

/* INT (bit 0) raised for 613 T-states in every 4,291 and NMI (bit 1) for 40 T-states in every 20,011. */
static u8 interruptLines(unsigned long long t) {
    // INT is high when (t / 613) % 7 is 0, that is for 613 T-states in each 7 × 613 = 4291. NMI is
    // high for the first 40 T-states of every 20011.
    return (u8)(((t / 613) % 7 == 0 ? 1 : 0) | (t % 20011 < 40 ? 2 : 0));
}

/* z80Fuse against the plain lists: random code (a quarter of it prefixed) and registers, fixed waits where a
 * callback is installed and z80NoWait in each combination (case 8: every callback installed, waits in M1 cycles
 * only), INT and NMI raised by time. Every callback (kind, T-state, address, value, M1 flag), the boundary
 * hook's included, must come as with the plain lists (with waits in M1 only, less the wait calls outside M1
 * cycles, which the fused lists do not make), and the state at the next boundary must be the same. */
TEST(Z80, FusedStepsMatchPlain) {
    // show formats up to nine events ending at index i, as context for a mismatch.
    auto show = [](const std::vector<Ev> &log, size_t i) {
        std::string s;
        for (size_t k = i > 8 ? i - 8 : 0; k <= i && k < log.size(); k++) {
            char line[64];
            snprintf(line, sizeof line, "\n  %c t=%llu %04X %02X", log[k].kind, log[k].t, log[k].addr, log[k].value);
            s += line;
        }
        return s;
    };
    // The two buses are reused across all runs, and renew resets them before each one.
    auto plain = std::make_unique<Bus>(), fused = std::make_unique<Bus>();
    for (u32 mask = 0; mask < 9; mask++) {
        // Mask 8 leaves every callback installed, just like mask 0, but asks for waits in M1
        // cycles only.
        const bool m1Only = mask == 8;
        for (u32 seed = 1; seed <= 6; seed++) {
            SCOPED_TRACE("mask " + std::to_string(mask) + " seed " + std::to_string(seed));
            for (Bus *b : {plain.get(), fused.get()}) {
                b->renew();
                randomCode(b, seed);
                b->cpu.r.iMode = (u8)(seed % 3);
                b->con1Wait = 1; b->con2Wait = 2; b->conIOWait = 1;
                b->waitsInM1Only = m1Only;
                // Bits 0, 1 and 2 of the mask replace con1, con2 and conIO with z80NoWait, which
                // covers all eight combinations.
                if (mask & 1) b->cpu.con1 = z80NoWait;
                if (mask & 2) b->cpu.con2 = z80NoWait;
                if (mask & 4) b->cpu.conIO = z80NoWait;
            }
            // z80Fuse returns 1 when con2 is z80NoWait or when waits are limited to M1, and 0
            // otherwise.
            EXPECT_EQ(z80Fuse(&fused->cpu, m1Only), (mask & 2) || m1Only ? 1 : 0);
            // Both runs go to 300000 T-states and then on to the next boundary, so they stop at
            // the same instruction end.
            for (Bus *b : {plain.get(), fused.get()}) {
                while (b->t < 300000) b->tick(interruptLines(b->t));
                while (!b->atBoundary()) b->tick(interruptLines(b->t));
            }
            // With waits in M1 only, the wait calls outside M1 are taken out of both logs, because
            // the fused lists do not make them.
            if (m1Only)
                for (Bus *b : {plain.get(), fused.get()})
                    std::erase_if(b->log, [](const Ev &e) {
                        return (e.kind == Ev::Con1 || e.kind == Ev::Con2 || e.kind == Ev::ConIO) && !e.m1;
                    });
            // The event logs are compared one event at a time. The first difference stops the run
            // and shows the last nine events from each log.
            for (size_t i = 0; i < std::max(plain->log.size(), fused->log.size()); i++) {
                ASSERT_TRUE(i < plain->log.size() && i < fused->log.size()) << "event " << i << " in one run only";
                const Ev &a = plain->log[i], &b = fused->log[i];
                ASSERT_TRUE(a.kind == b.kind && a.t == b.t && a.addr == b.addr && a.value == b.value && a.m1 == b.m1)
                    << "event " << i << ", plain:" << show(plain->log, i) << "\nfused:" << show(fused->log, i);
            }
            EXPECT_EQ(plain->t, fused->t);
            // Registers, flags, ipc and all of memory must be byte-for-byte the same after the
            // run.
            EXPECT_EQ(memcmp(&plain->cpu.r, &fused->cpu.r, sizeof(regs)), 0);
            EXPECT_EQ(plain->cpu.flags, fused->cpu.flags);
            EXPECT_EQ(plain->cpu.ipc, fused->cpu.ipc);
            EXPECT_EQ(memcmp(plain->mem, fused->mem, sizeof plain->mem), 0);
        }
    }
    z80 n{};
    z80Init(&n, 1);
    n.con1 = n.con2 = n.conIO = z80NoWait;
    // Fusing is refused for the Z80N even when every wait callback is z80NoWait, and its table
    // stays nInstN.
    EXPECT_EQ(z80Fuse(&n, 1), 0) << "the Z80N keeps its plain lists";
    EXPECT_EQ(n.nInst, nInstN);
}

/* The inlined form (z80Instruction) against the step lists: random code (a quarter of it prefixed) and
 * registers, wait states of each kind or none, INT and NMI raised by time, each interrupt mode. Every callback
 * (kind, T-state, address, value, M1 flag, where its step ends, what T holds), the boundary hook's included, must come as with
 * the step lists, and the state at the end must be the same (flags bit 3 aside: the inlined form records INT
 * only where a step may read it). */
TEST(Z80, InlinedFormMatchesSteps) {
    // Unlike the fused test, each shown line also includes where the event's step ends and the
    // value of T at that event.
    auto show = [](const std::vector<Ev> &log, size_t i) {
        std::string s;
        for (size_t k = i > 8 ? i - 8 : 0; k <= i && k < log.size(); k++) {
            char line[80];
            snprintf(line, sizeof line, "\n  %c t=%llu end=%llu T=%u %04X %02X", log[k].kind, log[k].t, log[k].end,
                     log[k].T, log[k].addr, log[k].value);
            s += line;
        }
        return s;
    };
    struct Waits { u32 c1, c2, io; bool m1Only; };
    // The four wait settings are: none; fixed waits everywhere; con1 waits in M1 only; and con2
    // plus conIO waits.
    static const Waits kWaits[] = {{0, 0, 0, false}, {1, 2, 1, false}, {3, 0, 0, true}, {0, 1, 4, false}};
    auto lines = interruptLines;
    // The acknowledge count over all runs shows that interrupts were really accepted rather than
    // never raised.
    size_t acks = 0;
    auto steps = std::make_unique<Bus>(), fast = std::make_unique<Bus>();
    for (const Waits &wt : kWaits) {
        for (u32 seed = 1; seed <= 6; seed++) {
            SCOPED_TRACE("waits " + std::to_string(wt.c1) + "/" + std::to_string(wt.c2) + "/" + std::to_string(wt.io) +
                         " seed " + std::to_string(seed));
            steps->renew();
            fast->renew();
            // fast selects the inlined form, and linesAt lets it look up the line levels at any
            // T-state.
            fast->fast = true;
            fast->linesAt = lines;
            for (Bus *b : {steps.get(), fast.get()}) {
                randomCode(b, seed);
                b->cpu.r.iMode = (u8)(seed % 3);
                b->con1Wait = wt.c1; b->con2Wait = wt.c2; b->conIOWait = wt.io;
                b->waitsInM1Only = wt.m1Only;
                // 0xC7 + 8k gives the RST opcodes 0xC7 to 0xFF. IM 0 executes that opcode, and IM
                // 2 uses it as the vector's low byte.
                b->busByte = (u8)(0xC7 + 8 * (seed % 8));   /* IM 0 runs an RST; IM 2 takes a vector */
            }
            for (Bus *b : {steps.get(), fast.get()}) {
                while (b->t < 300000) b->tick(lines(b->t));
                while (!b->atBoundary()) b->tick(lines(b->t));
            }
            for (size_t i = 0; i < std::max(steps->log.size(), fast->log.size()); i++) {
                ASSERT_TRUE(i < steps->log.size() && i < fast->log.size()) << "event " << i << " in one run only";
                const Ev &a = steps->log[i], &b = fast->log[i];
                // Besides kind, time, address, value and M1, the step end and T must match as
                // well.
                ASSERT_TRUE(a.kind == b.kind && a.t == b.t && a.addr == b.addr && a.value == b.value && a.m1 == b.m1 &&
                            a.end == b.end && a.T == b.T)
                    << "event " << i << ", steps:" << show(steps->log, i) << "\ninlined:" << show(fast->log, i);
            }
            acks += steps->only(Ev::Ack).size();
            EXPECT_EQ(steps->t, fast->t);
            EXPECT_EQ(memcmp(&steps->cpu.r, &fast->cpu.r, sizeof(regs)), 0);
            // Flags bit 3 is masked out of the comparison, since only the step lists record INT on
            // every step.
            EXPECT_EQ(steps->cpu.flags & ~8, fast->cpu.flags & ~8);
            EXPECT_EQ(steps->cpu.ipc, fast->cpu.ipc);
            // The NMI edge state (nmi and lastnmi) must also match, so that a later NMI would be
            // taken at the same point.
            EXPECT_EQ(steps->cpu.nmi, fast->cpu.nmi);
            EXPECT_EQ(steps->cpu.lastnmi, fast->cpu.lastnmi);
            EXPECT_EQ(memcmp(steps->mem, fast->mem, sizeof steps->mem), 0);
        }
    }
    // Over all 24 runs, more than 20 interrupts must have been acknowledged.
    EXPECT_GT(acks, 20u) << "interrupts accepted in all the runs";
}
