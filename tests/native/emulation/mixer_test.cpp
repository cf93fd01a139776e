#include <gtest/gtest.h>

#include <vector>

#include "emulation/mixer.h"

namespace {

// A mixer whose filter passes the input through (a0 = 1) with unit gains, so the output is the weighted sum.
struct MixerTest : ::testing::Test {
    kvoMixer *m = nullptr;
    void SetUp() override {
        m = kvoMixerNew(69888, 50, 44100);
        ASSERT_NE(m, nullptr);
        m->a0 = 1.0f;
        m->gainL = m->gainR = 1.0f;
    }
    void TearDown() override { kvoMixerDelete(m); }
};

// The rate is machine ticks per output sample: a 48K Spectrum (69,888 T-states a frame, 50 frames a second)
// at 44.1 kHz plays one sample every 3,494,400 / 44,100 = 79.2381 T-states; the figures are worked out by hand.
TEST_F(MixerTest, CreationDerivesRateAndSize) {
    EXPECT_EQ(m->clock, 69888u);
    EXPECT_EQ(m->frames, 50u);
    EXPECT_EQ(m->frec, 44100u);
    EXPECT_NEAR(m->rate, 79.238095, 1e-5);
    EXPECT_NEAR(m->irate, 0.0126202, 1e-7);
    EXPECT_EQ(m->size, 1764u) << "882 stereo samples a frame";
    EXPECT_EQ(m->channels, 0u);
    kvoMixerClock(m, 2 * 69888);
    EXPECT_NEAR(m->rate, 158.476190, 1e-4);
    EXPECT_NEAR(m->irate, 0.0126202, 1e-7) << "the clock leaves irate alone";
    kvoMixer *other = kvoMixerNew(70908, 50, 48000);  // a 128K at 48 kHz: 3,545,400 / 48,000
    ASSERT_NE(other, nullptr);
    EXPECT_NEAR(other->rate, 73.8625, 1e-5);
    EXPECT_EQ(other->size, 1920u);
    kvoMixerDelete(other);
}

TEST_F(MixerTest, AddChannelsReturnsTheFirstNewIndexAndResetsEveryChannel) {
    EXPECT_EQ(kvoMixerAddChannels(m, 3), 0u);
    m->inputVol[1] = 0.25f;
    m->inputPan[2] = 0.0f;
    EXPECT_EQ(kvoMixerAddChannels(m, 2), 3u);
    ASSERT_EQ(m->channels, 5u);
    for (u32 k = 0; k < 5; k++) {
        EXPECT_EQ(m->inputVol[k], 1.0f) << k;
        EXPECT_EQ(m->inputPan[k], 0.5f) << k;
        EXPECT_EQ(m->input[k], 0.0f) << k;
    }
    EXPECT_EQ((uintptr_t)m->input % 16, 0u);
    EXPECT_EQ((uintptr_t)m->m % 16, 0u);
    kvoMixerResetChannels(m);
    EXPECT_EQ(m->channels, 0u);
    EXPECT_EQ(kvoMixerAddChannels(m, 1), 0u);
}

// Fault mended: the sources keep pointers into the inputs (an AY's `audio`), set when their machine is configured,
// and an add-on adds its channels after the machine's; the arrays moved then and the machine's AY went on writing
// the freed block. They stay where they are while channels come and go; past the room nothing is added.
TEST_F(MixerTest, ChannelsComeAndGoWithoutMovingTheArrays) {
    kvoMixerAddChannels(m, 4);
    float *const input = m->input, *const vol = m->inputVol, *const o = m->o;
    m->input[1] = 0.5f;
    EXPECT_EQ(kvoMixerAddChannels(m, 6), 4u);
    EXPECT_EQ(m->input, input);
    EXPECT_EQ(m->inputVol, vol);
    EXPECT_EQ(m->o, o);
    EXPECT_EQ(m->input[1], 0.0f) << "every input starts afresh";
    kvoMixerResetChannels(m);
    EXPECT_EQ(kvoMixerAddChannels(m, 1), 0u);
    EXPECT_EQ(m->input, input);
    // Filled one channel at a time until a request adds nothing: room for more than any machine uses (10).
    u32 room = m->channels;
    for (;;) {
        kvoMixerAddChannels(m, 1);
        if (m->channels == room) break;
        room = m->channels;
        ASSERT_LT(room, 1000u);
    }
    EXPECT_GE(room, 16u);
    EXPECT_EQ(m->input, input);
    m->inputVol[3] = 0.25f;
    EXPECT_EQ(kvoMixerAddChannels(m, 2), room) << "no room: nothing added";
    EXPECT_EQ(m->channels, room);
    EXPECT_EQ(m->inputVol[3], 0.25f) << "a refused request changes nothing";
    m->input[room - 1] = 1.0f;  // the last channel's slots lie inside the block (the sanitizers)
    m->m[room - 1] = 0.0f;
    kvoMixerReset(m);
    kvoMixerStep(m);
}

TEST_F(MixerTest, PanGainsFollowTheRule) {
    struct Case { float pan, ll, rr; };
    const Case cases[] = {{0.0f, 1.0f, 0.0f}, {0.25f, 1.0f, 0.5f}, {0.5f, 1.0f, 1.0f},
                          {0.75f, 0.5f, 1.0f}, {1.0f, 0.0f, 1.0f}};
    kvoMixerAddChannels(m, 5);
    for (u32 k = 0; k < 5; k++) m->inputPan[k] = cases[k].pan;
    kvoMixerReset(m);
    for (u32 k = 0; k < 5; k++) {
        SCOPED_TRACE(cases[k].pan);
        EXPECT_FLOAT_EQ(m->ll[k], cases[k].ll);
        EXPECT_FLOAT_EQ(m->rr[k], cases[k].rr);
    }
    // Through a step: each channel alone with input 0.5 and volume 2.
    for (u32 k = 0; k < 5; k++) {
        for (u32 j = 0; j < 5; j++) m->input[j] = 0.0f;
        m->input[k] = 0.5f;
        m->inputVol[k] = 2.0f;
        u32 i = m->i;
        kvoMixerStep(m);
        EXPECT_FLOAT_EQ(m->output[i], cases[k].ll) << "left, pan " << cases[k].pan;
        EXPECT_FLOAT_EQ(m->output[i + 1], cases[k].rr) << "right, pan " << cases[k].pan;
    }
}

TEST_F(MixerTest, NoChannelsGiveSilenceAndInputsStayUntilWritten) {
    kvoMixerReset(m);
    m->a0 = 0.5f; m->a1 = 0.25f; m->b1 = -0.1f;
    for (int n = 0; n < 4; n++) kvoMixerStep(m);
    for (u32 i = 0; i < 8; i++) EXPECT_EQ(m->output[i], 0.0f);
    EXPECT_EQ(m->i, 8u);

    m->a0 = 1.0f; m->a1 = 0.0f; m->b1 = 0.0f;
    kvoMixerAddChannels(m, 2);
    kvoMixerReset(m);
    m->input[0] = 0.3f;
    m->input[1] = 0.1f;
    kvoMixerStep(m);
    kvoMixerStep(m);
    EXPECT_FLOAT_EQ(m->output[2], 0.4f) << "a step never clears the inputs";
}

// The biquad's impulse response against the same transposed direct form II filter written out in doubles.
TEST_F(MixerTest, BiquadImpulseResponse) {
    const float a0 = 0.2f, a1 = 0.4f, a2 = 0.2f, b1 = -0.6f, b2 = 0.2f;
    kvoMixerAddChannels(m, 1);
    kvoMixerReset(m);
    m->a0 = a0; m->a1 = a1; m->a2 = a2; m->b1 = b1; m->b2 = b2;
    m->gainL = 1.0f;
    m->gainR = 0.5f;
    // y[n] = a0 x[n] + a1 x[n-1] + a2 x[n-2] - b1 y[n-1] - b2 y[n-2], x an impulse.
    std::vector<double> y(16);
    for (int n = 0; n < 16; n++) {
        double x0 = n == 0, x1 = n == 1, x2 = n == 2;
        y[n] = a0 * x0 + a1 * x1 + a2 * x2 - b1 * (n > 0 ? y[n - 1] : 0) - b2 * (n > 1 ? y[n - 2] : 0);
    }
    for (int n = 0; n < 16; n++) {
        m->input[0] = n == 0 ? 1.0f : 0.0f;
        kvoMixerStep(m);
        EXPECT_NEAR(m->output[2 * n], y[n], 1e-6) << n;
        EXPECT_NEAR(m->output[2 * n + 1], 0.5 * y[n], 1e-6) << n;
        EXPECT_NEAR(m->tl[2 * n], (y[n] + 1.0) * 0.5, 1e-6) << "scope maps -1..1 to 0..1";
    }
    EXPECT_NEAR(y[1], 0.52, 1e-6);  // 0.4 + 0.6 * 0.2: the recursion is live
}

TEST_F(MixerTest, LevelMetersMeasureTheSwingOfTheLastBuffer) {
    kvoMixerAddChannels(m, 2);
    m->inputPan[0] = 0.0f;  // left only
    m->inputPan[1] = 0.5f;
    kvoMixerReset(m);
    kvoMixerRequest(m, 4);
    const float a[] = {0.0f, 1.0f, 0.0f, 1.0f};
    for (float v : a) {
        m->input[0] = v;
        m->input[1] = 0.25f;  // constant: no swing
        kvoMixerStep(m);
    }
    kvoMixerReset(m);
    EXPECT_FLOAT_EQ(m->o[0], 0.5f) << "average 0.5 minus minimum 0";
    EXPECT_FLOAT_EQ(m->o[1], 0.0f);
    EXPECT_FLOAT_EQ(m->mLevelL, 0.5f);
    EXPECT_FLOAT_EQ(m->mLevelR, 0.0f);
    EXPECT_EQ(m->c, 0.0f);
    EXPECT_EQ(m->i, 0u);
    EXPECT_FLOAT_EQ(m->next, -4.0f);
}

TEST_F(MixerTest, OscilloscopeWrapsAndEndFrameSwaps) {
    kvoMixerAddChannels(m, 1);
    kvoMixerReset(m);
    float *first = m->tl;
    for (u32 n = 0; n < 8192 + 3; n++) {
        if ((n % 4096) == 0) kvoMixerReset(m);  // keep within the output buffer
        kvoMixerStep(m);
    }
    EXPECT_EQ(m->ti, 6u) << "8,192 stereo points fill the buffer, then it wraps";
    kvoMixerEndFrame(m);
    EXPECT_EQ(m->tlast, 3u);
    EXPECT_EQ(m->ti, 0u);
    EXPECT_EQ(m->tlf, first);
    EXPECT_NE(m->tl, first);
}

// Fault mended: a controller asking for more samples than the output buffer holds must not make the step
// write past it. The request is clamped, and the step itself drops samples beyond the buffer.
TEST_F(MixerTest, StepNeverWritesPastTheOutputBuffer) {
    EXPECT_EQ(kvoMixerRequest(m, 100000), (u32)KVO_MIXER_MAX_FRAMES);
    EXPECT_EQ(m->c, (float)KVO_MIXER_MAX_FRAMES);
    EXPECT_EQ(kvoMixerRequest(m, 512), 512u);
    kvoMixerAddChannels(m, 1);
    kvoMixerReset(m);
    m->input[0] = 1.0f;
    for (u32 n = 0; n < KVO_MIXER_MAX_FRAMES + 100; n++) kvoMixerStep(m);  // the sanitizer build catches overruns
    EXPECT_EQ(m->i, (u32)KVO_MIXER_OUTPUT_FLOATS);
    EXPECT_EQ(m->output[KVO_MIXER_OUTPUT_FLOATS - 1], 1.0f);
}

}  // namespace
