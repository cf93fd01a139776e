#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "emulation/mixer.h"
#include "pass_mixer.h"
#include "chips/sn76489.h"

namespace {

// The two variants differ only in data; every test runs over this table.
struct Variant {
    const char *name;
    void (*reset)(kvoPSG *);
    void (*write)(kvoPSG *, u8);
    void (*step)(kvoPSG *, float *);
    u16 seed;
    int width;        // shift register stages
    int whiteTap;     // second feedback stage of white noise
    bool holdsLow;    // period 0 and 1 hold the output high
    u16 zeroPeriod;   // what a written period of 0 becomes
};
const Variant kVariants[] = {
    {"Sega", kvoPSGSegaReset, kvoPSGSegaWrite, kvoPSGSegaStep, 0x8000, 16, 3, true, 0},
    {"TI", kvoPSGTIReset, kvoPSGTIWrite, kvoPSGTIStep, 0x4000, 15, 1, false, 1024},
};

// A machine record as the Master System, SG-1000 and ColecoVision cores lay theirs out: the field group
// embedded by value between other fields.
struct FakeMachine {
    u32 before;
    kvoPSG psg;
    u8 after;
};

struct Sn76489Test : ::testing::Test {
    FakeMachine machine{};
    kvoPSG &p = machine.psg;
    kvoMixer *mixer = nullptr;
    void SetUp() override {
        mixer = newPassMixer(59736, 60, 223721, 4);
        ASSERT_NE(mixer, nullptr);
    }
    void TearDown() override { kvoMixerDelete(mixer); }
    void start(const Variant &v) {
        p = kvoPSG{};
        v.reset(&p);
    }
    void bytes(const Variant &v, std::initializer_list<u8> bs) {
        for (u8 b : bs) v.write(&p, b);
    }
    // One tick into the mixer's inputs and one mixer step; returns the left output.
    float tick(const Variant &v) {
        if (mixer->i >= KVO_MIXER_OUTPUT_FLOATS) kvoMixerReset(mixer);
        v.step(&p, mixer->input);
        u32 i = mixer->i;
        kvoMixerStep(mixer);
        return mixer->output[i];
    }
};

TEST_F(Sn76489Test, ResetSeedsTheNoiseRegisterAndSilencesEveryChannel) {
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        p = kvoPSG{};
        p.psgTone0 = 0x123;
        v.reset(&p);
        EXPECT_EQ(p.psgSh, v.seed);
        EXPECT_EQ(p.psgVol0 & p.psgVol1 & p.psgVol2 & p.psgVolN, 15);
        EXPECT_EQ(p.psgTone0, 0x123) << "other fields unchanged";
    }
    EXPECT_EQ(offsetof(FakeMachine, psg) % alignof(kvoPSG), 0u);
}

TEST_F(Sn76489Test, RegisterWrites) {
    struct Case { std::vector<u8> bytes; u16 kvoPSG::*tone; u16 tv; u8 kvoPSG::*byte; u8 bv; const char *why; };
    const Case cases[] = {
        {{0x8A, 0x15}, &kvoPSG::psgTone0, 0x15A, &kvoPSG::psgLatch, 0x00, "latch low bits, data high bits"},
        {{0xC3, 0x3F, 0xC5}, &kvoPSG::psgTone2, 0x3F5, &kvoPSG::psgLatch, 0x40, "a latch keeps bits 4-9"},
        {{0xA7, 0x7F}, &kvoPSG::psgTone1, 0x3F7, &kvoPSG::psgLatch, 0x20, "data keeps 6 bits, bits 0-3 kept"},
        {{0x92, 0x0B}, nullptr, 0, &kvoPSG::psgVol0, 0x0B, "data byte after a volume latch"},
        {{0xB4}, nullptr, 0, &kvoPSG::psgVol1, 4, "volume 1"},
        {{0xDF}, nullptr, 0, &kvoPSG::psgVol2, 15, "volume 2"},
        {{0xF6}, nullptr, 0, &kvoPSG::psgVolN, 6, "noise volume"},
        {{0xE5, 0x06}, nullptr, 0, &kvoPSG::psgNoise, 6, "data byte after a noise latch"},
        {{0xEF}, nullptr, 0, &kvoPSG::psgLatch, 0x60, "the latch is stored as byte & 0x70"},
    };
    for (const Variant &v : kVariants) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(v.name) + ": " + c.why);
            start(v);
            for (u8 b : c.bytes) v.write(&p, b);
            if (c.tone) {
                EXPECT_EQ(p.*c.tone, c.tv);
            }
            EXPECT_EQ(p.*c.byte, c.bv);
        }
        SCOPED_TRACE(v.name);
        start(v);
        p.psgSh = 0x1234;
        bytes(v, {0xE4});
        EXPECT_EQ(p.psgSh, 0x1234) << "writing the noise register leaves the shift register alone";
        bytes(v, {0x80, 0x00});
        EXPECT_EQ(p.psgTone0, v.zeroPeriod) << "period 0";
        bytes(v, {0x85});
        EXPECT_EQ(p.psgTone0, 5) << "1024 counts as 0 in the register fields";
    }
}

// Ticks between output changes of tone 0, measured at the mixer: period p toggles every p + 1 ticks. The Sega
// chip holds its output high for periods 0 and 1; the TI chip toggles (and counts 0 as 1024).
TEST_F(Sn76489Test, TonePeriods) {
    for (const Variant &v : kVariants) {
        for (u16 period : {0, 1, 2, 3, 0x100, 0x3FF}) {
            SCOPED_TRACE(std::string(v.name) + " period " + std::to_string(period));
            start(v);
            bytes(v, {(u8)(0x80 | (period & 0x0F)), (u8)(period >> 4), 0x90});  // tone 0 at full volume
            std::vector<int> changes;
            float last = -1.0f;
            for (int n = 0; n < 6000; n++) {
                float out = tick(v);
                if (out != last) changes.push_back(n);
                last = out;
            }
            u16 effective = (period == 0 && !v.holdsLow) ? v.zeroPeriod : period;
            if (v.holdsLow && period <= 1) {
                ASSERT_EQ(changes.size(), 1u) << "high from the first reload on";
                EXPECT_FLOAT_EQ(last, 1.0f);
                continue;
            }
            ASSERT_GE(changes.size(), 3u);
            for (size_t k = 2; k < changes.size(); k++)
                ASSERT_EQ(changes[k] - changes[k - 1], effective + 1) << "change " << k;
        }
    }
}

// Reference shift registers written as arrays of stages: stage 0 is the output, white noise feeds
// stage 0 xor the variant's tap into the top stage, periodic noise feeds stage 0 alone.
TEST_F(Sn76489Test, NoiseFeedbackTapsPerVariant) {
    for (const Variant &v : kVariants) {
        for (bool white : {true, false}) {
            SCOPED_TRACE(std::string(v.name) + (white ? " white" : " periodic"));
            start(v);
            bytes(v, {(u8)(0xE0 | (white ? 4 : 0)), 0xF0});  // rate 0, noise at full volume
            std::vector<int> stage(v.width, 0);
            for (int i = 0; i < v.width; i++) stage[i] = (v.seed >> i) & 1;
            int shifts = 0;
            u16 prev = p.psgSh;
            for (int n = 0; n < 40000 && shifts < 600; n++) {
                tick(v);
                if (p.psgSh == prev) continue;
                prev = p.psgSh;
                int fb = stage[0] ^ (white ? stage[v.whiteTap] : 0);
                for (int i = 0; i + 1 < v.width; i++) stage[i] = stage[i + 1];
                stage[v.width - 1] = fb;
                u16 want = 0;
                for (int i = 0; i < v.width; i++) want |= (u16)(stage[i] << i);
                ASSERT_EQ(p.psgSh, want) << "shift " << shifts;
                ASSERT_EQ((p.psgLevel >> 3) & 1, (u32)stage[0]) << "output is the new stage 0";
                ASSERT_EQ(mixer->input[3], stage[0] ? 1.0f : 0.0f);
                shifts++;
            }
            EXPECT_EQ(shifts, 600);
        }
    }
}

// Fault mended: rates 0-2 shift the noise register at clock/512, /1024, /2048 as on the chip (the prescaled
// rate is a fixed tone period of 0x10, 0x20, 0x40 whose output edge shifts the register), which is what rate 3
// gives with tone 2 set to those periods: the register shifts every 2 * period counter reloads.
TEST_F(Sn76489Test, NoiseRates) {
    auto interval = [&](const Variant &v, u8 rate, u16 tone2) {
        start(v);
        bytes(v, {(u8)(0xC0 | (tone2 & 0x0F)), (u8)((tone2 >> 4) & 0x3F), (u8)(0xE4 | rate)});
        std::vector<int> at;
        u16 prev = p.psgSh;
        for (int n = 0; n < 4000 && at.size() < 6; n++) {
            v.step(&p, mixer->input);
            if (p.psgSh != prev) at.push_back(n);
            prev = p.psgSh;
        }
        return at.size() < 6 ? -1 : at[5] - at[4];
    };
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        for (u8 rate = 0; rate < 3; rate++) {
            int ticks = interval(v, rate, 0);
            EXPECT_EQ(ticks, interval(v, 3, (u16)(0x10 << rate))) << "rate " << (int)rate << " as rate 3";
            // 32, 64, 128 ticks of clock/16 (plus the counter's reload tick, as for the tone channels).
            EXPECT_EQ(ticks, (32 << rate) + 1) << "rate " << (int)rate;
        }
        EXPECT_EQ(interval(v, 3, 0x100), 0x201) << "rate 3 reloads with twice tone 2";
        start(v);
        bytes(v, {0xC0, 0x10, 0xE7});
        p.psgC3 = 0;
        v.step(&p, mixer->input);
        EXPECT_EQ(p.psgC3, 0x200);
    }
}

TEST_F(Sn76489Test, AttenuationTableHas2dBSteps) {
    for (int k = 0; k < 15; k++) EXPECT_NEAR(kvoPSGVolume[k], std::pow(10.0, -2.0 * k / 20.0), 1e-6) << k;
    EXPECT_EQ(kvoPSGVolume[15], 0.0f);
    EXPECT_NEAR(kvoPSGVolume[14], 0.0398, 1e-4);
    for (const Variant &v : kVariants) {
        start(v);
        bytes(v, {0x81, 0x92, 0xA1, 0xB7, 0xC1, 0xDE});  // tone 0 at 2, tone 1 at 7, tone 2 at 14 (period 1)
        p.psgLevel = 7;
        p.psgC0 = p.psgC1 = p.psgC2 = 100;
        v.step(&p, mixer->input);
        EXPECT_FLOAT_EQ(mixer->input[0], kvoPSGVolume[2]);
        EXPECT_FLOAT_EQ(mixer->input[1], kvoPSGVolume[7]);
        EXPECT_FLOAT_EQ(mixer->input[2], kvoPSGVolume[14]);
        EXPECT_EQ(mixer->input[3], 0.0f) << "noise silent after reset";
    }
}

}  // namespace
