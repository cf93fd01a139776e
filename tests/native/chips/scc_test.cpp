#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emulation/mixer.h"
#include "pass_mixer.h"
#include "chips/scc.h"

namespace {

struct SccTest : ::testing::Test {
    kvoSCC scc{};
    kvoMixer *mixer = nullptr;
    void SetUp() override {
        mixer = newPassMixer(59736, 60, 223722, 1);
        ASSERT_NE(mixer, nullptr);
        scc.out = &mixer->input[0];
    }
    void TearDown() override { kvoMixerDelete(mixer); }
    void wave(int w, const std::vector<int> &samples) {
        for (int i = 0; i < 32; i++) kvoSCCWrite(&scc, (u8)(w * 32 + i), (u8)(i8)samples[i % samples.size()]);
    }
    // One chip step into the mixer; returns the mixer's left output.
    float step() {
        kvoSCCStep(&scc);
        u32 i = mixer->i;
        kvoMixerStep(mixer);
        return mixer->output[i];
    }
};

TEST_F(SccTest, RegisterWindow) {
    struct Case { u8 address, value; const char *why; };
    const Case cases[] = {
        {0x81, 0xFF, "period 1 high nibble"}, {0x80, 0x34, "period 1 low byte"},
        {0x89, 0x12, "period 5 high nibble (masked)"}, {0x88, 0xAB, "period 5 low byte"},
        {0x8A, 0x1F, "volume 1 (masked)"}, {0x8E, 0x07, "volume 5"},
        {0x8F, 0xFF, "enable bits (masked)"}, {0x90, 0x55, "ignored"}, {0xFF, 0x55, "ignored"},
    };
    for (const Case &c : cases) kvoSCCWrite(&scc, c.address, c.value);
    EXPECT_EQ(scc.f[0], 0xF34) << "0x81 = 0xFF then 0x80 = 0x34";
    EXPECT_EQ(scc.f[4], 0x2AB);
    EXPECT_EQ(scc.v[0], 0x0F);
    EXPECT_EQ(scc.v[4], 0x07);
    EXPECT_EQ(scc.ctrl, 0x1Fu);
    kvoSCCWrite(&scc, 0x05, 0x80);
    EXPECT_EQ(kvoSCCRead(&scc, 0x05), 0x80);
    EXPECT_DOUBLE_EQ(scc.mem[5], -128.0 / 2048.0);
    for (int a : {0x80, 0x8F, 0x90, 0xFF}) EXPECT_EQ(kvoSCCRead(&scc, (u8)a), 0xFF) << a;
}

// A constant waveform w at volume v on one channel gives 16 * v * (w / 2048) / 32 per step.
TEST_F(SccTest, ConstantWaveformLevels) {
    struct Case { int sample, volume; };
    for (Case c : {Case{64, 15}, Case{-128, 15}, Case{127, 1}, Case{-1, 8}, Case{100, 0}}) {
        SCOPED_TRACE(c.sample);
        wave(0, {c.sample});
        kvoSCCWrite(&scc, 0x8A, (u8)c.volume);
        kvoSCCWrite(&scc, 0x8F, 0x01);
        EXPECT_FLOAT_EQ(step(), (float)(c.volume * c.sample / 4096.0));
    }
}

// Period 0 advances one sample per clock: a step sums the next 16 samples, two steps the whole waveform.
TEST_F(SccTest, WaveformPlaybackAtPeriodZero) {
    std::vector<int> ramp;
    for (int i = 0; i < 32; i++) ramp.push_back(i * 8 - 128);
    wave(1, ramp);
    kvoSCCWrite(&scc, 0x8B, 15);
    kvoSCCWrite(&scc, 0x8F, 0x02);
    for (int s = 0; s < 4; s++) {
        double sum = 0;
        for (int k = 1; k <= 16; k++) sum += 15 * ramp[(s * 16 + k) % 32] / 2048.0;
        EXPECT_FLOAT_EQ(step(), (float)(sum / 32.0)) << "step " << s;
    }
    EXPECT_EQ(scc.p[1], 0) << "32 samples per 32 clocks";
}

TEST_F(SccTest, PeriodFAdvancesEveryFPlusOneClocks) {
    for (u16 f : {1, 3, 7, 15, 0x100}) {
        SCOPED_TRACE(f);
        kvoSCCReset(&scc);
        kvoSCCWrite(&scc, 0x84, (u8)f);
        kvoSCCWrite(&scc, 0x85, (u8)(f >> 8));
        int steps = 64;
        for (int n = 0; n < steps; n++) kvoSCCStep(&scc);
        int advances = (steps * 16 + f) / (f + 1);  // the first clock reloads at once
        EXPECT_EQ(scc.p[2], advances % 32);
    }
}

TEST_F(SccTest, ChannelFiveSharesWaveformFour) {
    wave(3, {10, -20, 30, -40});
    for (int k : {0x8D, 0x8E}) kvoSCCWrite(&scc, (u8)k, 12);
    kvoSCCWrite(&scc, 0x86, 2);
    kvoSCCWrite(&scc, 0x88, 2);
    kvoSCCWrite(&scc, 0x8F, 0x08);
    std::vector<float> four;
    for (int n = 0; n < 8; n++) four.push_back(step());
    kvoSCCReset(&scc);
    wave(3, {10, -20, 30, -40});
    for (int k : {0x8D, 0x8E}) kvoSCCWrite(&scc, (u8)k, 12);
    kvoSCCWrite(&scc, 0x86, 2);
    kvoSCCWrite(&scc, 0x88, 2);
    kvoSCCWrite(&scc, 0x8F, 0x10);
    for (int n = 0; n < 8; n++) EXPECT_FLOAT_EQ(step(), four[n]) << n;
    EXPECT_NE(four[0], 0.0f);
}

TEST_F(SccTest, DisabledChannelsAreSilentButCount) {
    wave(0, {127});
    kvoSCCWrite(&scc, 0x8A, 15);
    kvoSCCWrite(&scc, 0x80, 3);
    kvoSCCWrite(&scc, 0x8F, 0x00);
    EXPECT_EQ(step(), 0.0f);
    EXPECT_EQ(scc.p[0], 4) << "the counters still run";
    float *out = scc.out;
    kvoSCCReset(&scc);
    EXPECT_EQ(scc.out, out) << "reset keeps the output slot";
    EXPECT_EQ(scc.p[0], 0);
    EXPECT_EQ(scc.f[0], 0);
    EXPECT_EQ(kvoSCCRead(&scc, 0), 0);
}

// The step as a plain loop of doubles, clock by clock and channel by channel: the output is the same float, the
// counters and positions the same, for random waveforms, periods (short ones included), volumes and enable bits
// changed between steps.
TEST_F(SccTest, StepMatchesTheClockByClockSum) {
    auto reference = [](kvoSCC &r) {
        static constexpr u32 wave[5] = {0, 32, 64, 96, 96};
        double sum = 0.0;
        for (int clock = 0; clock < 16; clock++) {
            for (u32 k = 0; k < 5; k++) {
                if (r.c[k]) {
                    r.c[k]--;
                } else {
                    r.c[k] = r.f[k];
                    r.p[k] = (r.p[k] + 1) & 31;
                }
                if (r.ctrl & (1u << k)) sum += r.v[k] * r.mem[wave[k] + r.p[k]];
            }
        }
        return (float)(sum / 32.0);
    };
    u32 seed = 12345;
    auto rnd = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    float out = 0;
    scc.out = &out;
    kvoSCC ref{};
    for (int a = 0; a < 128; a++) kvoSCCWrite(&scc, (u8)a, (u8)rnd());
    for (int step = 0; step < 20000; step++) {
        if (step % 50 == 0) {
            for (int n = 0; n < 8; n++) {
                const u32 r = rnd();
                u8 address = (u8)(r % 0x90), value = (u8)(r >> 8);
                if (address >= 0x80 && address < 0x8A && (address & 1)) value &= (step % 300) ? 0x00 : 0x0F;  // short periods mostly
                kvoSCCWrite(&scc, address, value);
            }
        }
        ref = scc;
        kvoSCCStep(&scc);
        const float want = reference(ref);
        ASSERT_EQ(memcmp(&out, &want, sizeof out), 0) << "step " << step << ": " << out << " vs " << want;
        ASSERT_EQ(memcmp(scc.c, ref.c, sizeof scc.c), 0) << "step " << step;
        ASSERT_EQ(memcmp(scc.p, ref.p, sizeof scc.p), 0) << "step " << step;
    }
}

}  // namespace
