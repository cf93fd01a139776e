#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "emulation/mixer.h"
#include "pass_mixer.h"
#include "chips/ym2413.h"

namespace {

struct Ym2413Test : ::testing::Test {
    kvoYM2413 ym{};
    kvoMixer *mixer = nullptr;
    void SetUp() override {
        mixer = newPassMixer(59736, 60, 49716, 1);
        ASSERT_NE(mixer, nullptr);
        ym.output = &mixer->input[0];
        kvoYM2413Init(&ym);
    }
    void TearDown() override { kvoMixerDelete(mixer); }
    void reg(u8 r, u8 v) {
        kvoYM2413Write(&ym, 0, r);
        kvoYM2413Write(&ym, 1, v);
    }
    float step() {
        if (mixer->i >= KVO_MIXER_OUTPUT_FLOATS) kvoMixerReset(mixer);
        kvoYM2413Step(&ym);
        u32 i = mixer->i;
        kvoMixerStep(mixer);
        return mixer->output[i];
    }
    // Peak output over n samples.
    float peak(int n) {
        float m = 0;
        for (int i = 0; i < n; i++) m = std::max(m, std::fabs(step()));
        return m;
    }
};

TEST_F(Ym2413Test, GeneratedTableSpotValues) {
    const YM2413Tables &t = ym2413Tables();
    EXPECT_EQ(t.fullsin[0], 255.0);
    EXPECT_NEAR(t.fullsin[1], 203.8508, 1e-3);   // -20 log10(sin(2 pi / 512)) / 0.1875
    EXPECT_NEAR(t.fullsin[64], 16.0549, 1e-3);    // sin = 1/sqrt(2): 3 dB
    EXPECT_EQ(t.fullsin[128], 0.0);               // the peak
    EXPECT_EQ(t.fullsin[256], 512.0 + 255.0);     // the negative half
    EXPECT_EQ(t.fullsin[384], 512.0);
    EXPECT_EQ(t.halfsin[128], 0.0);
    EXPECT_EQ(t.halfsin[384], 255.0);
    EXPECT_EQ(t.dblin[0], 255);
    EXPECT_EQ(t.dblin[16], 180);                  // 3 dB down
    EXPECT_EQ(t.dblin[255], 1);
    EXPECT_EQ(t.dblin[300], 0);
    EXPECT_EQ(t.dblin[512], -255);
    EXPECT_EQ(t.dblin[528], -180);
    EXPECT_EQ(t.tll[15][7][0][3], 112u);          // 21 dB at the top F-number and block: 2 * 21 / 0.375
    EXPECT_EQ(t.tll[15][7][0][1], 26u);
    EXPECT_EQ(t.tll[15][7][10][2], 56u + 20u);
    EXPECT_EQ(t.tll[0][7][10][3], 20u);           // no key scaling at the bottom F-numbers
    EXPECT_EQ(t.tll[8][0][5][3], 10u);            // 2 * 18 - 42 <= 0
    EXPECT_EQ(t.rks[1][7][1], 15u);
    EXPECT_EQ(t.rks[1][7][0], 3u);
    EXPECT_EQ(t.art[1][0], 48u);
    EXPECT_EQ(t.art[14][15], 21u << 16);
    EXPECT_EQ(t.art[15][4], 0u);
    EXPECT_EQ(t.drt[0][9], 0u);
    EXPECT_EQ(t.drt[1][0], 4u);
    EXPECT_EQ(t.drt[15][15], 7u << 14);
    EXPECT_EQ(t.araj[0], 127);
    EXPECT_EQ(t.araj[2], 108);
    EXPECT_EQ(t.araj[64], 17);
    EXPECT_EQ(t.araj[127], 0);
    EXPECT_EQ(t.sl[1], 8u << 15) << "3 dB: 8 envelope units";
    EXPECT_EQ(t.sl[15], 120u << 15);
    EXPECT_EQ(t.amt[0], 13);
    EXPECT_EQ(t.amt[64], 26);
    EXPECT_EQ(t.amt[128], 13);
    EXPECT_EQ(t.amt[192], 0);
    EXPECT_NEAR(t.pmt[64], 258.04, 0.01);
    EXPECT_NEAR(t.pmt[192], 253.97, 0.01);
}

TEST_F(Ym2413Test, InstrumentRomIsUnpackedIntoPatches) {
    // Instrument 3 (13 01 99 04 F2 F4 11 23) and the bass drum (01 01 18 0F DF F8 6A 6D).
    struct Case { int patch; kvoYM2413Patch want; };
    const Case cases[] = {
        {6, {/*tl*/ 0x19, /*fb*/ 4, /*eg*/ 0, /*ml*/ 3, /*ar*/ 15, /*dr*/ 2, /*sl*/ 1, /*rr*/ 1, /*kr*/ 1,
             /*kl*/ 2, /*am*/ 0, /*pm*/ 0, /*wf*/ 0}},
        {7, {0, 0, 0, 1, 15, 4, 2, 3, 0, 0, 0, 0, 0}},
        {32, {0x18, 7, 0, 1, 13, 15, 6, 10, 0, 0, 0, 0, 1}},
        {33, {0, 0, 0, 1, 15, 8, 6, 13, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.patch);
        const kvoYM2413Patch &p = ym.patch[c.patch];
        EXPECT_EQ(p.tl, c.want.tl); EXPECT_EQ(p.fb, c.want.fb); EXPECT_EQ(p.eg, c.want.eg);
        EXPECT_EQ(p.ml, c.want.ml); EXPECT_EQ(p.ar, c.want.ar); EXPECT_EQ(p.dr, c.want.dr);
        EXPECT_EQ(p.sl, c.want.sl); EXPECT_EQ(p.rr, c.want.rr); EXPECT_EQ(p.kr, c.want.kr);
        EXPECT_EQ(p.kl, c.want.kl); EXPECT_EQ(p.am, c.want.am); EXPECT_EQ(p.pm, c.want.pm);
        EXPECT_EQ(p.wf, c.want.wf);
    }
}

TEST_F(Ym2413Test, ResetLeavesEverySlotFinishedAndTheOutputSilent) {
    for (const kvoYM2413Slot &s : ym.slot) EXPECT_EQ(s.em, 7);
    EXPECT_EQ(peak(2000), 0.0f);
    // Play, then reset: silent again, registers cleared.
    reg(0x30, 0x10);
    reg(0x10, 0xAC);
    reg(0x20, 0x18);
    EXPECT_GT(peak(2000), 0.0f);
    kvoYM2413Reset(&ym);
    for (const kvoYM2413Slot &s : ym.slot) EXPECT_EQ(s.em, 7);
    for (u8 r : ym.reg) ASSERT_EQ(r, 0);
    EXPECT_EQ(mixer->input[0], 0.0f);
    EXPECT_EQ(peak(500), 0.0f);
}

TEST_F(Ym2413Test, RegisterWriteRules) {
    reg(0x19, 0x55);
    EXPECT_EQ(ym.reg[0x10], 0x55) << "0x19 is stored as 0x10";
    EXPECT_EQ(ym.slot[0].fnum, 0x55);
    EXPECT_EQ(ym.slot[1].fnum, 0x55);
    reg(0x2F, 0x0B);  // channel 6: F8 and block 5
    EXPECT_EQ(ym.reg[0x26], 0x0B);
    EXPECT_EQ(ym.slot[12].fnum, 0x100);
    EXPECT_EQ(ym.slot[13].block, 5);
    reg(0x39, 0x73);  // channel 0: instrument 7, volume 3
    EXPECT_EQ(ym.reg[0x30], 0x73);
    EXPECT_EQ(ym.inst[0], 7);
    EXPECT_EQ(ym.slot[0].patch, &ym.patch[14]);
    EXPECT_EQ(ym.slot[1].patch, &ym.patch[15]);
    EXPECT_EQ(ym.slot[1].volume, 12);
    reg(0x0A, 0x99);
    EXPECT_EQ(ym.reg[0x0A], 0x99) << "other registers are stored only";
    EXPECT_EQ(ym.adr, 0x0Au) << "an even address latches";

    // User instrument: only channels playing instrument 0 follow it.
    reg(0x31, 0x00);
    reg(0x00, 0x21);
    EXPECT_EQ(ym.patch[0].eg, 1u);
    EXPECT_EQ(ym.patch[0].ml, 1u);
    reg(0x02, 0x85);
    EXPECT_EQ(ym.patch[0].kl, 2u);
    EXPECT_EQ(ym.patch[0].tl, 5u);
    EXPECT_EQ(ym.slot[2].tll, ym2413Tables().tll[0][0][5][2]);
    reg(0x03, 0x18);
    EXPECT_EQ(ym.slot[2].sint, ym2413Tables().halfsin) << "modulator wave";
    EXPECT_EQ(ym.slot[3].sint, ym2413Tables().halfsin) << "carrier wave";
    EXPECT_EQ(ym.slot[0].sint, ym2413Tables().fullsin) << "channel 0 plays instrument 7";
    reg(0x05, 0xC7);
    EXPECT_EQ(ym.patch[1].ar, 12u);
    EXPECT_EQ(ym.patch[1].dr, 7u);

    // After restoring bytes, the waveform pointers come back from the patches.
    for (kvoYM2413Slot &s : ym.slot) s.sint = nullptr;
    kvoYM2413UpdateAll(&ym);
    EXPECT_EQ(ym.slot[3].sint, ym2413Tables().halfsin);
    EXPECT_EQ(ym.slot[1].sint, ym2413Tables().fullsin);
}

TEST_F(Ym2413Test, KeyOnStartsBothSlotsKeyOffReleasesTheCarrier) {
    reg(0x30, 0x30);
    reg(0x10, 0x80);
    ym.slot[0].ph = ym.slot[1].ph = 100.0;
    reg(0x20, 0x14);
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ym.slot[i].em, 1) << "attack";
        EXPECT_EQ(ym.slot[i].eph, 0u);
        EXPECT_EQ(ym.slot[i].ph, 0.0);
    }
    EXPECT_EQ(ym.slotOn & 3u, 3u);
    for (int n = 0; n < 100; n++) step();
    reg(0x20, 0x04);
    EXPECT_EQ(ym.slot[1].em, 5) << "the carrier releases";
    EXPECT_NE(ym.slot[0].em, 5) << "the modulator does not";
    EXPECT_EQ(ym.slotOn & 3u, 0u);
}

// One envelope through its phases: attack (attenuation falling), decay to the sustain level, sustain hold
// (eg = 1), release on key-off, finished. User instrument, carrier: ar 10, dr 6, sl 4 (12 dB), rr 9.
TEST_F(Ym2413Test, EnvelopePhases) {
    reg(0x01, 0x21);  // carrier eg, ml 1
    reg(0x05, 0xA6);
    reg(0x07, 0x49);
    reg(0x30, 0x00);
    reg(0x10, 0x40);
    reg(0x20, 0x18);
    const kvoYM2413Slot &c = ym.slot[1];
    std::vector<int> states{c.em};
    u32 lastEout = 256;
    bool attackFalls = true;
    for (int n = 0; n < 20000 && c.em != 3; n++) {
        step();
        if (c.em == 1) { attackFalls &= c.eout <= lastEout; lastEout = c.eout; }
        if (states.back() != c.em) states.push_back(c.em);
    }
    EXPECT_TRUE(attackFalls);
    EXPECT_EQ(states, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(c.eph, ym2413Tables().sl[4]);
    for (int n = 0; n < 1000; n++) step();
    EXPECT_EQ(c.em, 3) << "eg holds the sustain level";
    EXPECT_EQ(c.eout, (2 * (32 + c.tll)) | 3) << "held 12 dB down";
    reg(0x20, 0x08);
    EXPECT_EQ(c.em, 5);
    EXPECT_EQ(c.edph, ym2413Tables().drt[9][c.rks]) << "release at rr";
    int n = 0;
    while (c.em != 7 && n < 200000) { step(); n++; }
    EXPECT_EQ(c.em, 7);
    EXPECT_EQ(peak(100), 0.0f);
}

TEST_F(Ym2413Test, AttackRate15LeavesAttackOnTheFirstStep) {
    reg(0x04, 0xF0);
    reg(0x05, 0xF0);
    reg(0x30, 0x00);
    reg(0x20, 0x10);
    step();
    EXPECT_EQ(ym.slot[0].em, 2);
    EXPECT_EQ(ym.slot[1].em, 2);
    EXPECT_EQ(ym.slot[1].eph, 0u);
}

TEST_F(Ym2413Test, SustainBitAndKeyOffDuringAttack) {
    reg(0x05, 0x20);  // slow carrier attack
    reg(0x30, 0x00);
    reg(0x20, 0x10);
    for (int n = 0; n < 3000; n++) step();
    ASSERT_EQ(ym.slot[1].em, 1);
    u32 g = ym.slot[1].eph >> 15;
    reg(0x20, 0x20);  // key off with sustain
    EXPECT_EQ(ym.slot[1].eph, (u32)ym2413Tables().araj[g] << 15) << "continues from the same attenuation";
    EXPECT_EQ(ym.slot[1].edph, ym2413Tables().drt[5][ym.slot[1].rks]) << "sustain releases at rate 5";
}

TEST_F(Ym2413Test, RhythmMode) {
    reg(0x36, 0x40);
    reg(0x37, 0x90);
    reg(0x0E, 0x20);
    EXPECT_EQ(ym.inst[6], 16);
    EXPECT_EQ(ym.inst[7], 17);
    EXPECT_EQ(ym.inst[8], 18);
    EXPECT_EQ(ym.slot[14].type, 1u) << "hi-hat level comes from its volume";
    EXPECT_EQ(ym.slot[16].type, 1u);
    EXPECT_EQ(ym.slot[12].type, 0u);
    EXPECT_EQ(ym.slot[12].patch, &ym.patch[32]);

    reg(0x37, 0x5A);
    EXPECT_EQ(ym.slot[14].volume, 20) << "hi-hat: instrument nibble * 4";
    EXPECT_EQ(ym.slot[15].volume, 40) << "snare: volume nibble * 4";
    EXPECT_EQ(ym.inst[7], 17) << "the channel keeps its rhythm instrument";
    reg(0x36, 0x32);
    EXPECT_EQ(ym.inst[6], 16);
    EXPECT_EQ(ym.slot[13].volume, 8);

    // Keys: every drum of 0x0E keys its slots; clearing keys them off, except the bass drum's modulator.
    struct Key { u8 bit; std::vector<int> slots; };
    const Key keys[] = {{0x10, {12, 13}}, {0x08, {15}}, {0x04, {16}}, {0x02, {17}}, {0x01, {14}}};
    for (const Key &k : keys) {
        SCOPED_TRACE((int)k.bit);
        reg(0x0E, (u8)(0x20 | k.bit));
        for (int s : k.slots) EXPECT_EQ(ym.slot[s].em, 1);
        for (int s : k.slots) EXPECT_TRUE(ym.slotOn & (1u << s));
        for (int n = 0; n < 50; n++) step();
        reg(0x0E, 0x20);
        for (int s : k.slots) EXPECT_EQ(ym.slot[s].em, s == 12 ? ym.slot[12].em : 5);
        EXPECT_EQ(ym.slotOn >> 12, 0u);
    }
    EXPECT_NE(ym.slot[12].em, 5) << "the bass drum's modulator is never keyed off";

    reg(0x0E, 0x3F);
    EXPECT_GT(peak(4000), 0.0f) << "the drums sound";

    // Rhythm off: channels 6-8 take their instruments back from 0x36-0x38.
    reg(0x38, 0xB0);
    reg(0x0E, 0x00);
    EXPECT_EQ(ym.inst[6], 3);
    EXPECT_EQ(ym.inst[7], 5);
    EXPECT_EQ(ym.inst[8], 11);
    EXPECT_EQ(ym.slot[14].type, 0u);
    for (int s = 12; s < 18; s++) EXPECT_EQ(ym.slot[s].em, 7) << s;
}

// A melody note's pitch: the carrier's phase advances by (fnum * mlt << block) >> 2 / 512 entries per sample,
// so instrument 8 (organ, carrier multiplier 1) at fnum 0x100, block 4 turns every 512 / 4 = 128 samples.
TEST_F(Ym2413Test, PhaseIncrementFollowsFnumBlockAndMultiplier) {
    reg(0x10, 0x00);
    reg(0x30, 0x80);
    reg(0x20, 0x19);
    step();
    EXPECT_DOUBLE_EQ(ym.slot[1].ph, (((0x100 * 2) << 4) >> 2) / 512.0);
    for (int n = 0; n < 127; n++) step();
    EXPECT_DOUBLE_EQ(ym.slot[1].ph, 0.0) << "128 samples per turn";
}

// The pitch heard, measured from the output: a user instrument whose modulator is silent plays a plain sine at
// f = fnum * fs / 2^(19 - block) (the chip's data sheet), fs = 49,716 Hz. Rising zero crossings over one second
// count the cycles.
TEST_F(Ym2413Test, ThePitchMeasuredFromTheOutputFollowsFnumAndBlock) {
    struct Case {
        u32 fnum, block;
    } cases[] = {{0x100, 4}, {0x100, 5}, {0x080, 4}, {0x1B0, 3}, {0x0C0, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "fnum " << c.fnum << " block " << c.block);
        kvoYM2413Init(&ym);
        for (auto [r, v] : {std::pair<u8, u8>{0x00, 0x21}, {0x01, 0x21},  // sustained, multiplier 1
                            {0x02, 0x3F}, {0x03, 0x00},                  // modulator at full attenuation
                            {0x04, 0xF0}, {0x05, 0xF0}, {0x06, 0x00}, {0x07, 0x00}, {0x30, 0x00}})
            reg(r, v);
        reg(0x10, (u8)c.fnum);
        reg(0x20, (u8)(0x10 | (c.block << 1) | (c.fnum >> 8)));
        for (int i = 0; i < 1000; i++) step();  // past the attack
        int crossings = 0;
        float prev = step();
        for (int i = 0; i < 49716; i++) {
            const float v = step();
            if (prev < 0 && v >= 0) crossings++;
            prev = v;
        }
        const double expect = c.fnum * 49716.0 / std::pow(2.0, 19 - (int)c.block);
        EXPECT_NEAR(crossings, expect, 1.5);
    }
}

}  // namespace
