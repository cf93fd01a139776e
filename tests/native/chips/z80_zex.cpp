/* The long instruction exercisers (CP/M programs): every group's CRC over many operand combinations must match
 * the one recorded on a real Z80. Its own test program, labelled "zex" (and "slow"): several minutes of emulated
 * time, run in the release build. */
#define Z80_BUS_CPM_FAST
#include "z80_bus.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace z80test;

namespace {

void runExerciser(const char *name, Form form = Form::Plain) {
    std::string com = testdata((std::string("zex/") + name + ".com").c_str());
    std::string want = testdata((std::string("zex/") + name + ".expected.txt").c_str());
    if (com.empty() || want.empty()) GTEST_SKIP() << "no testdata: z80/zex/" << name << ".com and its expected text";
    auto t0 = std::chrono::steady_clock::now();
    CpmResult r = runCpm(com, 100000000000ull, form);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(r.finished) << "stopped after " << r.tstates << " T-states";
    auto trimmed = [](std::string t) { while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back(); return t; };
    EXPECT_EQ(trimmed(plainLines(r.out)), trimmed(readAll(want)));
    printf("%s: %llu T-states in %.1f s (%.0f emulated MHz)\n", name, r.tstates, s, r.tstates / s / 1e6);
}

} // namespace

TEST(Z80Zex, Zexdoc) { runExerciser("zexdoc"); }
TEST(Z80Zex, Zexall) { runExerciser("zexall"); }
TEST(Z80Zex, ZexallFused) { runExerciser("zexall", Form::Fused); }   /* z80Fuse's lists for a machine without waits */
TEST(Z80Zex, ZexdocFast) { runExerciser("zexdoc", Form::Fast); }     /* the inlined form */
TEST(Z80Zex, ZexallFast) { runExerciser("zexall", Form::Fast); }
