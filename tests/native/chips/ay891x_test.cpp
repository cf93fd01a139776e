#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "chips/ay891x.h"
#include "emulation/mixer.h"
#include "pass_mixer.h"

namespace {

// The chip's three outputs feed a pass-through mixer (a0 = 1, unit gains, channel A hard left).
struct Ay891xTest : ::testing::Test {
    ay891x ay{};
    kvoMixer *mixer = nullptr;
    void SetUp() override {
        mixer = newPassMixer(20000, 50, 125000, 3);
        ASSERT_NE(mixer, nullptr);
        mixer->inputPan[0] = 0.0f;
        mixer->inputVol[1] = mixer->inputVol[2] = 0.0f;
        kvoMixerReset(mixer);
        ay.audio = mixer->input;
        ay891xReset(&ay);
    }
    void TearDown() override { kvoMixerDelete(mixer); }
    // One tone-clock tick and one mixer step; returns the left output.
    float tick() {
        if (mixer->i >= KVO_MIXER_OUTPUT_FLOATS) kvoMixerReset(mixer);
        ay891xStep(&ay);
        u32 i = mixer->i;
        kvoMixerStep(mixer);
        return mixer->output[i];
    }
    void write(std::initializer_list<std::pair<u16, u8>> regs) {
        for (auto [r, v] : regs) ay891xOut(&ay, r, v);
    }
};

TEST_F(Ay891xTest, RegisterMasks) {
    struct Case { u16 reg; u8 write; u8 read; const char *why; };
    const Case cases[] = {
        {0, 0xFF, 0xFF, "fine tone keeps 8 bits"},
        {1, 0xFF, 0x0F, "coarse tone keeps 4 bits"},
        {6, 0xFF, 0x1F, "noise period keeps 5 bits"},
        {7, 0x3F, 0x3F, "mixer keeps 8 bits"},
        {8, 0xFF, 0x1F, "amplitude keeps 5 bits (bit 4 = envelope)"},
        {12, 0xAB, 0xAB, "envelope period high byte"},
        {13, 0xFF, 0x0F, "envelope shape keeps 4 bits"},
        {16, 0x55, 0xFF, "registers above 15 read 0xFF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ay891xOut(&ay, c.reg, c.write);
        EXPECT_EQ(ay891xIn(&ay, c.reg), c.read);
    }
    write({{4, 0x34}, {5, 0x1F}, {11, 0xCD}, {12, 0xAB}});
    EXPECT_EQ(ay.cF, 0xF34u);
    EXPECT_EQ(ay.eF, 0xABCDu);
    EXPECT_EQ(ay.nF, 0x1Fu);
}

TEST_F(Ay891xTest, ResetClearsRegistersSeedsNoiseAndKeepsPeriods) {
    write({{0, 0x20}, {8, 0x0F}});
    ay.rndg = 0x1234;
    ay891xReset(&ay);
    for (u16 r = 0; r < 14; r++) EXPECT_EQ(ay891xIn(&ay, r), 0) << r;
    EXPECT_EQ(ay.rndg, 1u);
    EXPECT_EQ(ay.aF, 0x20u) << "periods keep their values until written";
}

// One emulated second at the CPC's 1 MHz: 125,000 ticks. The tone's frequency is clock / (16 * period),
// counted as rising edges at the mixer's output; a period of 0 acts as 1.
TEST_F(Ay891xTest, ToneFrequencyIsClockOver16Period) {
    const double clock = 1000000.0;
    for (u32 period : {1u, 2u, 5u, 100u, 0x3E8u, 0xFFFu, 0u}) {
        SCOPED_TRACE(period);
        ay891xReset(&ay);
        ay.aC = 0;
        ay.aL = 0;
        write({{0, (u8)(period & 0xFF)}, {1, (u8)(period >> 8)}, {7, 0x3E}, {8, 15}});  // tone A only
        int edges = 0;
        float last = 0.0f;
        for (int n = 0; n < 125000; n++) {
            float v = tick();
            if (v > 0.5f && last < 0.5f) edges++;
            last = v;
        }
        double expected = clock / (16.0 * (period ? period : 1));
        EXPECT_NEAR(edges, expected, 1.0);
    }
}

// Reference: a 17-stage shift register written as an array of bits, feedback stage 0 xor stage 3 entering
// at stage 16, output stage 0; seeded with 1.
TEST_F(Ay891xTest, NoiseFollowsA17BitLfsrWithTaps0And3) {
    std::array<int, 17> bits{};
    bits[0] = 1;
    write({{6, 1}, {7, 0x37}, {8, 15}});  // noise on A only, period 1: one shift every 2 ticks
    for (int n = 0; n < 4000; n++) {
        int fb = bits[0] ^ bits[3];
        for (int i = 0; i < 16; i++) bits[i] = bits[i + 1];
        bits[16] = fb;
        tick();
        float v = tick();
        ASSERT_EQ(v > 0.5f, bits[0] == 1) << "shift " << n;
    }
    // Maximal length: the seed comes back after 2^17 - 1 shifts and not before half of that.
    ay891xReset(&ay);
    write({{6, 1}, {7, 0x37}});
    ay.nC = 0;
    ay.noiseP = 0;
    u32 n = 0;
    do {
        ay891xStep(&ay);
        ay891xStep(&ay);
        n++;
    } while (ay.rndg != 1 && n < 200000);
    EXPECT_EQ(n, 131071u);
}

TEST_F(Ay891xTest, NoisePeriodSetsTheShiftRate) {
    write({{6, 5}, {7, 0x37}});
    u32 shifts = 0, last = ay.rndg;
    for (int n = 0; n < 1000; n++) {
        ay891xStep(&ay);
        if (ay.rndg != last) shifts++;
        last = ay.rndg;
    }
    EXPECT_EQ(shifts, 100u) << "one shift every 2 * 5 ticks";
}

// The 16 envelope shapes as level sequences (32 steps, amplitude = level / 2), one level per envelope
// period, starting with the first period after the R13 write.
std::vector<int> expectedShape(int shape, size_t n) {
    std::vector<int> down, up;
    for (int l = 31; l >= 0; l--) down.push_back(l);
    for (int l = 0; l <= 31; l++) up.push_back(l);
    bool attack = shape & 4;
    std::vector<int> seq = attack ? up : down;
    auto hold = [&](int level) { while (seq.size() < n) seq.push_back(level); };
    if (!(shape & 8)) hold(0);                  // 0-7: one ramp, then silence
    else if (shape == 8 || shape == 12) {        // saw-tooth
        while (seq.size() < n) for (int l : attack ? up : down) seq.push_back(l);
    } else if (shape == 10 || shape == 14) {     // triangle: the extremes show twice
        bool rising = !attack;
        while (seq.size() < n) {
            for (int l : rising ? up : down) seq.push_back(l);
            rising = !rising;
        }
    } else if (shape == 9 || shape == 15) hold(0);
    else hold(31);                               // 11, 13
    seq.resize(n);
    return seq;
}

TEST_F(Ay891xTest, EnvelopeShapesAsLevelSequences) {
    const size_t n = 140;
    for (int shape = 0; shape < 16; shape++) {
        SCOPED_TRACE("shape " + std::to_string(shape));
        write({{7, 0x3F}, {8, 0x10}, {11, 1}, {12, 0}, {13, (u8)shape}});
        tick();  // the restart tick sets the starting level
        std::vector<int> got;
        for (size_t i = 0; i < n; i++) {
            got.push_back((int)ay.eL);
            float v = tick();
            EXPECT_FLOAT_EQ(mixer->input[0], ay891xVolume[ay.eL >> 1]);
            (void)v;
        }
        EXPECT_EQ(got, expectedShape(shape, n));
    }
}

TEST_F(Ay891xTest, EnvelopePeriodAndRestartWithTheSameShape) {
    write({{7, 0x3F}, {8, 0x10}, {11, 4}, {12, 0}, {13, 0}});
    tick();
    ay.eC = 0;
    for (int i = 0; i < 4 * 10; i++) tick();
    EXPECT_EQ(ay.eL, 21u) << "one step every 4 ticks";
    ay891xOut(&ay, 13, 0);  // same value again
    tick();
    EXPECT_EQ(ay.eL, 31u) << "the envelope restarted";
}

TEST_F(Ay891xTest, ChannelWithToneAndNoiseOffOutputsItsVolume) {
    write({{0, 3}, {6, 2}, {7, 0x3F}, {8, 9}, {9, 4}, {10, 15}});
    for (int n = 0; n < 500; n++) {
        float v = tick();
        ASSERT_FLOAT_EQ(v, ay891xVolume[9]) << n;
        ASSERT_FLOAT_EQ(mixer->input[1], ay891xVolume[4]);
        ASSERT_FLOAT_EQ(mixer->input[2], 1.0f);
    }
    write({{8, 0}});
    EXPECT_EQ(tick(), 0.0f) << "amplitude 0 is silent";
}

struct Port {
    u8 in = 0x5A;
    std::vector<u8> written;
};

TEST_F(Ay891xTest, PortLatchAndDirectionRules) {
    // Without callbacks.
    write({{7, 0x00}});
    EXPECT_EQ(ay891xIn(&ay, 14), 0xFF) << "input without a device reads 0xFF";
    EXPECT_EQ(ay891xIn(&ay, 15), 0xFF);
    write({{14, 0x12}});
    EXPECT_EQ(ay891xIn(&ay, 14), 0xFF) << "the latch is not seen while the port is an input";
    write({{7, 0x40}});
    EXPECT_EQ(ay891xIn(&ay, 14), 0xFF) << "turning to output latches the input (0xFF without a device)";
    write({{14, 0x34}});
    EXPECT_EQ(ay891xIn(&ay, 14), 0x34) << "an output reads its latch";

    // With devices on both ports.
    Port a, b;
    b.in = 0xC3;
    ay.tag = &a;
    ay.devARead = [](void *t) -> u8 { return ((Port *)t)->in; };
    ay.devAWrite = [](void *t, u8 v) { ((Port *)t)->written.push_back(v); };
    ay.devBRead = [](void *t) -> u8 { return 0xC3; };
    ay.devBWrite = [](void *t, u8 v) { ((Port *)t)->written.push_back((u8)~v); };
    write({{7, 0x00}});
    EXPECT_EQ(ay891xIn(&ay, 14), 0x5A);
    EXPECT_EQ(ay891xIn(&ay, 15), 0xC3);
    write({{14, 0x77}});
    EXPECT_TRUE(a.written.empty()) << "an input port does not drive its device";
    write({{7, 0xC0}});
    EXPECT_EQ(ay.r[14], 0x5A) << "R7 bit 6 copies port A's input into R14";
    EXPECT_EQ(ay.r[15], 0xC3) << "R7 bit 7 copies port B's input into R15";
    a.in = 0x00;
    EXPECT_EQ(ay891xIn(&ay, 14), 0x5A) << "an output reads its latch, not the device";
    write({{14, 0x99}, {15, 0x0F}});
    ASSERT_EQ(a.written.size(), 2u);
    EXPECT_EQ(a.written[0], 0x99);
    EXPECT_EQ(a.written[1], 0xF0) << "port B's device got its byte";
}

// Many ticks in one go must leave the chip where as many single ticks leave it, outputs included: from states
// with every kind of period (0, 1, short, long, counters past a lowered period), every envelope shape with and
// without a pending restart, and runs that end just before, on and after the counters' restarts.
TEST(Ay891x, StepManyEqualsSingleSteps) {
    u32 seed = 12345;
    auto rnd = [&](u32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const u32 periods[] = {0, 1, 2, 3, 5, 16, 31, 255, 4095};
    const u64 runs[] = {1, 2, 3, 4, 15, 16, 17, 63, 64, 65, 1000, 4432, 65536 * 3};
    for (u32 round = 0; round < 600; round++) {
        ay891x a{};
        float outA[3] = {-1, -1, -1}, outB[3] = {-2, -2, -2};
        ay891xReset(&a);
        for (u16 r = 0; r < 3; r++) {
            const u32 f = round % 4 == 0 ? periods[rnd(9)] : rnd(4096);
            ay891xOut(&a, (u16)(2 * r), (u8)f);
            ay891xOut(&a, (u16)(2 * r + 1), (u8)(f >> 8));
        }
        ay891xOut(&a, 6, (u8)(round % 3 == 0 ? periods[rnd(5)] : rnd(32)));
        ay891xOut(&a, 7, (u8)rnd(64));
        for (u16 r = 8; r < 11; r++) ay891xOut(&a, r, (u8)rnd(32));
        const u32 e = round % 2 ? periods[rnd(9)] : rnd(65536);
        ay891xOut(&a, 11, (u8)e);
        ay891xOut(&a, 12, (u8)(e >> 8));
        ay891xOut(&a, 13, (u8)(round % 16));
        a.audio = outA;
        // Run the chip a while (an envelope in mid-ramp or held), then set counters past or near their periods
        // and, every third round, a fresh restart.
        for (u32 k = rnd(3000); k; k--) ay891xStepInline(&a);
        if (round % 5 == 0) {
            a.aC = rnd(5000);
            a.nC = rnd(40);
            a.eC = rnd(70000);
        }
        if (round % 3 == 0) ay891xOut(&a, 13, (u8)rnd(16));
        const u64 n = round < 13 * 20 ? runs[round % 13] : 1 + rnd(20000);
        ay891x b = a;
        b.audio = outB;
        for (u64 k = 0; k < n; k++) ay891xStepInline(&a);
        ay891xStepMany(&b, n);
        ASSERT_EQ(memcmp(&a, &b, offsetof(ay891x, audio)), 0) << "round " << round << ", " << n << " ticks";
        ASSERT_EQ(memcmp(outA, outB, sizeof outA), 0) << "round " << round << ", " << n << " ticks";
    }
}

}  // namespace
