/* Z80 core against the FUSE per-instruction vectors: final registers, memory and T-state totals, the memory
 * and port accesses in order, and the memory-cycle timing where both bus models define it. */
#include "z80_bus.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace z80test;

namespace {

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> r;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) r.push_back(l);
    return r;
}

struct State {
    unsigned w[13] = {};     /* AF BC DE HL AF' BC' DE' HL' IX IY SP PC MEMPTR */
    unsigned i = 0, r = 0, iff1 = 0, iff2 = 0, im = 0, halted = 0, t = 0;
};

bool parseState(const std::string &a, const std::string &b, State &s) {
    std::istringstream x(a), y(b);
    for (unsigned &v : s.w) if (!(x >> std::hex >> v)) return false;
    return (bool)(y >> std::hex >> s.i >> s.r >> std::dec >> s.iff1 >> s.iff2 >> s.im >> s.halted >> s.t);
}

struct FuseEvent { unsigned t; std::string type; unsigned addr; int data; };

struct FuseTest {
    std::string name;
    State in, out;
    std::vector<std::pair<unsigned, std::vector<unsigned>>> mem, memOut;
    std::vector<FuseEvent> events;
};

void parseMem(const std::vector<std::string> &L, size_t &k, std::vector<std::pair<unsigned, std::vector<unsigned>>> &m) {
    while (k < L.size() && !L[k].empty() && L[k] != "-1") {
        std::istringstream x(L[k]);
        unsigned a;
        x >> std::hex >> a;
        std::vector<unsigned> bytes;
        std::string tok;
        while (x >> tok && tok != "-1") bytes.push_back((unsigned)strtoul(tok.c_str(), nullptr, 16));
        m.push_back({a, bytes});
        k++;
    }
}

std::vector<FuseTest> loadFuse(const std::string &inPath, const std::string &expPath) {
    std::vector<FuseTest> tests;
    std::vector<std::string> L = lines(readAll(inPath));
    for (size_t k = 0; k < L.size();) {
        if (L[k].empty()) { k++; continue; }
        FuseTest t;
        t.name = L[k];
        if (k + 2 >= L.size() || !parseState(L[k + 1], L[k + 2], t.in)) break;
        k += 3;
        parseMem(L, k, t.mem);
        k++;   /* the closing -1 */
        tests.push_back(t);
    }
    std::map<std::string, size_t> byName;
    for (size_t n = 0; n < tests.size(); n++) byName[tests[n].name] = n;
    std::vector<std::string> E = lines(readAll(expPath));
    for (size_t k = 0; k < E.size();) {
        if (E[k].empty()) { k++; continue; }
        auto it = byName.find(E[k]);
        if (it == byName.end()) { k++; continue; }
        FuseTest &t = tests[it->second];
        k++;
        while (k < E.size() && !E[k].empty() && E[k][0] == ' ') {
            std::istringstream x(E[k]);
            FuseEvent e{};
            std::string d;
            x >> std::dec >> e.t >> e.type >> std::hex >> e.addr;
            e.data = (x >> d) ? (int)strtoul(d.c_str(), nullptr, 16) : -1;
            t.events.push_back(e);
            k++;
        }
        if (k + 1 < E.size()) parseState(E[k], E[k + 1], t.out);
        k += 2;
        parseMem(E, k, t.memOut);
    }
    return tests;
}

/* What the two models define differently. Everything else is compared for every test: registers, memory, the
 * T-state total, every memory access in order with its address and value, every port access with its port and
 * value, the time of every contention event, and the address of every contention event, internal T-states
 * included (the address left on the bus: the operand byte just read for (IX+d), DDCB, CALL and JR/DJNZ, the
 * written address for LDI/LDD, the read address for CPI/CPD, BC after the decrement for OTIR/OTDR).
 *  - Access times: both are compared as the end of the step that made the access. The core gives some steps
 *    other lengths: the second operand cycle of JP nn is 2 + 1 + 1 T, the M1 of LD A,I / LD A,R is 3 T and that
 *    of the ED I/O instructions 5 T, IN/OUT (n) read n in a step that also does the port set-up, and OUTI and
 *    its kin read (HL) with a 2-T access step. Totals
 *    are equal; those tests skip the per-access times (Timing).
 *  - Port cycles: the vectors model ULA port contention as up to four events per I/O cycle; the core asks
 *    conIO once per I/O cycle. Port events are compared by port and value only.
 *  - HALT: the core leaves PC on the byte after the HALT and fetches there while halted (PC).
 *  - The vectors log no read for the operand of a JR cc or DJNZ that is not taken; the core reads it
 *    (Reads: the vectors' accesses must appear in order among the core's).
 *  - INIR/INDR/OTIR/OTDR/CPDR that repeat: the vectors predate the results of interrupted block instructions
 *    (P/V, H and bits 5,3 taken from PC's high byte; MEMPTR = PC + 1 for the I/O repeats too, as the
 *    single-step vectors have it); F and MEMPTR are not compared there (Repeat). */
enum Skip : unsigned { Timing = 1, Repeat = 2, PCAfterHalt = 4, Reads = 8 };
struct Known { const char *name; unsigned skip; };
const Known kKnown[] = {
    {"c3", Timing}, {"d3", Timing}, {"d3_1", Timing}, {"d3_2", Timing}, {"d3_3", Timing}, {"d3_4", Timing},
    {"db", Timing}, {"db_1", Timing}, {"db_2", Timing}, {"db_3", Timing}, {"ed57", Timing}, {"ed5f", Timing},
    {"ed40", Timing}, {"ed41", Timing}, {"ed48", Timing}, {"ed49", Timing}, {"ed50", Timing}, {"ed51", Timing},
    {"ed58", Timing}, {"ed59", Timing}, {"ed60", Timing}, {"ed61", Timing}, {"ed68", Timing}, {"ed69", Timing},
    {"ed70", Timing}, {"ed71", Timing}, {"ed78", Timing}, {"ed79", Timing},
    {"eda3*", Timing}, {"edab*", Timing}, {"edb3*", Timing}, {"edbb*", Timing},
    {"76", PCAfterHalt},
    {"10", Reads}, {"20_2", Reads}, {"28_1", Reads}, {"30_2", Reads}, {"38_1", Reads},
    {"edb2_1", Repeat}, {"edb3_1", Repeat}, {"edb9_2", Repeat}, {"edba_1", Repeat}, {"edbb_1", Repeat},
};
/* "name*" covers a test and its numbered variants */
unsigned knownSkip(const std::string &name) {
    unsigned s = 0;
    for (const Known &k : kKnown) {
        std::string n = k.name;
        bool prefix = n.back() == '*';
        if (prefix) n.pop_back();
        if (prefix ? name.compare(0, n.size(), n) == 0 : name == n) s |= k.skip;
    }
    return s;
}


/* Every vector through the step lists or the inlined form. */
void runVectors(bool fast) {
    std::string inPath = testdata("fuse/tests.in"), expPath = testdata("fuse/tests.expected");
    if (inPath.empty() || expPath.empty()) GTEST_SKIP() << "no testdata: z80/fuse/tests.in, tests.expected";
    std::vector<FuseTest> tests = loadFuse(inPath, expPath);
    ASSERT_GT(tests.size(), 1300u);
    int failed = 0, timingDiffers = 0;
    std::vector<std::string> timingNames;
    auto b = std::make_unique<Bus>();
    for (const FuseTest &ft : tests) {
        b->renew();
        b->fast = fast;
        for (auto &m : ft.mem) for (size_t j = 0; j < m.second.size(); j++) b->mem[(m.first + j) & 0xFFFF] = (u8)m.second[j];
        const State &s = ft.in;
        regs &r = b->cpu.r;
        r.af = (u16)s.w[0]; r.bc = (u16)s.w[1]; r.de = (u16)s.w[2]; r.hl = (u16)s.w[3];
        r.afp = (u16)s.w[4]; r.bcp = (u16)s.w[5]; r.dep = (u16)s.w[6]; r.hlp = (u16)s.w[7];
        r.ix = (u16)s.w[8]; r.iy = (u16)s.w[9]; r.sp = (u16)s.w[10]; r.pc = (u16)s.w[11]; r.mptr = (u16)s.w[12];
        r.i = (u8)s.i; r.r = (u8)s.r; r.iff = (u8)s.iff1; r.iff2 = (u8)s.iff2; r.iMode = (u8)s.im;
        r.q = 0;   /* the vectors' SCF/CCF results assume the previous instruction left F alone */
        b->cpu.flags = s.halted ? 1 : 0;
        while (b->t < s.t || !b->atBoundary()) {
            b->tick();
            if (b->t > 100000) break;
        }

        std::ostringstream err;
        const unsigned skip = knownSkip(ft.name);
        const State &e = ft.out;
        const u16 got[13] = {r.af, r.bc, r.de, r.hl, r.afp, r.bcp, r.dep, r.hlp, r.ix, r.iy, r.sp, r.pc, r.mptr};
        static const char *const wn[13] = {"AF", "BC", "DE", "HL", "AF'", "BC'", "DE'", "HL'", "IX", "IY", "SP", "PC", "MEMPTR"};
        for (int j = 0; j < 13; j++)
            if (!(j == 0 && (skip & Repeat) && (got[j] >> 8) == (e.w[j] >> 8)) && !(j == 12 && (skip & Repeat)) &&
                !(j == 11 && (skip & PCAfterHalt) && got[j] == e.w[j] + 1) && got[j] != e.w[j])
                err << " " << wn[j] << " " << std::hex << got[j] << " != " << e.w[j];
        if (r.i != e.i || r.r != e.r) err << " IR " << std::hex << r.ir << " != " << (e.i * 256 + e.r);
        if (r.iff != e.iff1 || r.iff2 != e.iff2) err << " IFF";
        if (r.iMode != e.im) err << " IM";
        if ((b->cpu.flags & 1) != e.halted) err << " halted";
        if (b->t != e.t) err << " T " << std::dec << b->t << " != " << e.t;
        for (auto &m : ft.memOut)
            for (size_t j = 0; j < m.second.size(); j++)
                if (b->mem[(m.first + j) & 0xFFFF] != m.second[j])
                    err << " mem[" << std::hex << m.first + j << "] " << (unsigned)b->mem[(m.first + j) & 0xFFFF]
                        << " != " << m.second[j];

        /* memory accesses: order, address, value; time = end of the step that made them (the vectors log an
         * access when its cycle ends) */
        std::vector<FuseEvent> mine, theirs, mineC, theirsC, mineP, theirsP;
        for (size_t j = 0; j < b->log.size(); j++) {
            const Ev &v = b->log[j];
            if (v.kind == Ev::Read || v.kind == Ev::Write)
                mine.push_back({(unsigned)v.end, v.kind == Ev::Read ? "MR" : "MW", v.addr, v.value});
            else if (v.kind == Ev::Con1 || v.kind == Ev::Con2)
                mineC.push_back({(unsigned)v.t, v.kind == Ev::Con1 ? "MC" : "IC", v.addr, -1});
            else if (v.kind == Ev::In) mineP.push_back({0, "PR", v.addr, v.value});
            else if (v.kind == Ev::OutL) mineP.push_back({0, "PW", v.addr, v.value});
        }
        for (const FuseEvent &v : ft.events) {
            if (v.type == "MR" || v.type == "MW") theirs.push_back(v);
            else if (v.type == "MC") theirsC.push_back(v);
            else if (v.type == "PR" || v.type == "PW") theirsP.push_back({0, v.type, v.addr, v.data});
        }
        bool timing = false;
        if (skip & Reads) {   /* theirs must be an ordered subset of mine */
            std::vector<FuseEvent> kept;
            size_t j = 0;
            for (const FuseEvent &v : mine)
                if (j < theirs.size() && v.type == theirs[j].type && v.addr == theirs[j].addr && v.data == theirs[j].data) {
                    kept.push_back(v);
                    j++;
                }
            if (mine.size() != theirs.size() + 1) err << " expected one unlogged read";
            mine = kept;
        }
        if (mine.size() != theirs.size()) err << " accesses " << mine.size() << " != " << theirs.size();
        else
            for (size_t j = 0; j < mine.size(); j++) {
                if (mine[j].type != theirs[j].type || mine[j].addr != theirs[j].addr || mine[j].data != theirs[j].data)
                    err << " access " << j << " " << mine[j].type << " " << std::hex << mine[j].addr << " "
                        << mine[j].data << " != " << theirs[j].type << " " << theirs[j].addr << " " << theirs[j].data;
                else if (mine[j].t != theirs[j].t) timing = true;
            }
        if (mineP.size() != theirsP.size()) err << " port accesses " << mineP.size() << " != " << theirsP.size();
        else
            for (size_t j = 0; j < mineP.size(); j++)
                if (mineP[j].type != theirsP[j].type || mineP[j].addr != theirsP[j].addr || mineP[j].data != theirsP[j].data)
                    err << " port " << j << " " << mineP[j].type << " " << std::hex << mineP[j].addr << " != "
                        << theirsP[j].addr;
        if (mineC.size() != theirsC.size()) timing = true;
        else
            for (size_t j = 0; j < mineC.size(); j++) {
                if (mineC[j].t != theirsC[j].t || (mineC[j].type == "MC" && mineC[j].addr != theirsC[j].addr)) timing = true;
                /* the address an internal T-state leaves on the bus, in every test */
                if (mineC[j].type == "IC" && mineC[j].addr != theirsC[j].addr)
                    err << " internal T-state " << std::dec << j << " at " << std::hex << mineC[j].addr << " != "
                        << theirsC[j].addr;
            }
        if (timing && !(skip & Timing)) {
            timingDiffers++;
            timingNames.push_back(ft.name);
        }
        if (!err.str().empty()) {
            failed++;
            ADD_FAILURE() << ft.name << ":" << err.str();
        }
    }
    std::string tn;
    for (auto &n : timingNames) tn += n + " ";
    EXPECT_EQ(timingDiffers, 0) << "memory-cycle timing differs from the vectors in: " << tn;
    EXPECT_EQ(failed, 0);
}

} // namespace

/* The test bus's inlined form, compiled here once for every Z80 test (a large instantiation). */
void z80test::Bus::fastInstruction(u8 lines) {
    Fast f{*this, lines};
    z80Instruction(&cpu, f, lines);
}

TEST(Z80Fuse, Vectors) { runVectors(false); }
TEST(Z80Fuse, VectorsFast) { runVectors(true); }
