// The Plus ASIC of the 464 Plus, 6128 Plus, GX4000 and GX4000 MOD 128k through the bus callbacks: the unlock
// sequence, RMR2 and the cartridge mapper, the register page, the colour RAM, the 8255 and port differences, the
// raster interrupt and the interrupt acknowledge, reset, and the GX4000's keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulation/mixer.h"
#include "machines/amstradcpc/amstradcpcCore.h"

namespace {

// An ASIC build with a marked cartridge (page p filled with 0x80 + p), configured and reset hard, reached
// through its own record type.
template <class M>
struct PlusRig {
    using R = typename M::Rec;
    kvoMixer *mixer;
    R *m;
    z80 *z;
    PlusRig() {
        mixer = kvoMixerNew(2500, 50, 125000);
        kvoMixerAddChannels(mixer, 4);
        m = cpc::create<M>();
        cpc::configure<M>(m, mixer);
        for (u32 p = 0; p < 32; p++) memset(m->rom[p], 0x80 + p, 16384);
        z = m->z80;
        cpc::reset<M>(m, 1);
    }
    ~PlusRig() {
        cpc::destroy<M>(m);
        kvoMixerDelete(mixer);
    }
    void out(u16 port, u8 v) { z->outF(z, port, v); }
    u8 in(u16 port) { return z->in(z, port); }
    u8 read(u16 a) { return z->get(z, a); }
    void write(u16 a, u8 v) { z->set(z, a, v); }
    void select(std::initializer_list<u8> bytes) {
        for (u8 b : bytes) out(0xBC00, b);
    }
    void unlock() { select({0x00, 0xFF, 0x77, 0xB3, 0x51, 0xA8, 0xD4, 0x62, 0x39, 0x9C, 0x46, 0x2B, 0x15, 0x8A, 0xCD, 0xEE}); }
    bool unlocked() const { return m->asicCtrl & 1; }
    // Unlocks the ASIC and maps the register page (lower ROM page 0 at 0x0000).
    void mapPage() {
        unlock();
        out(0x7F00, 0xB8);
    }
};

using Plus464 = PlusRig<cpc::Cpc464Plus>;

TEST(CpcPlus, UnlockSequence) {
    const std::vector<u8> unlock = {0x00, 0xFF, 0x77, 0xB3, 0x51, 0xA8, 0xD4, 0x62,
                                    0x39, 0x9C, 0x46, 0x2B, 0x15, 0x8A, 0xCD, 0xEE};
    std::vector<u8> zeros = {0x00, 0x00, 0x00};
    zeros.insert(zeros.end(), unlock.begin(), unlock.end());
    std::vector<u8> wrong = unlock;
    wrong[5] = 0x12;
    std::vector<u8> restart = {0x00, 0xFF, 0x77, 0x00};  // a zero inside the sequence starts it again
    restart.insert(restart.end(), unlock.begin() + 1, unlock.end());
    std::vector<u8> locking(unlock.begin(), unlock.begin() + 14);
    locking.push_back(0x00);
    struct Case {
        const char *what;
        bool unlockedBefore;
        std::vector<u8> bytes;
        bool unlocked;
    } cases[] = {
        {"the sequence", false, unlock, true},
        {"extra zeros before 0xFF", false, zeros, true},
        {"a wrong byte", false, wrong, false},
        {"a zero restarts it", false, restart, true},
        {"ending 0x8A, 0x00 locks", true, locking, false},
        {"no CD: stays locked", false, std::vector<u8>(unlock.begin(), unlock.begin() + 14), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Plus464 r;
        if (c.unlockedBefore) r.unlock();
        ASSERT_EQ(r.unlocked(), c.unlockedBefore);
        for (u8 b : c.bytes) r.out(0xBC00, b);
        EXPECT_EQ(r.unlocked(), c.unlocked);
        EXPECT_EQ(r.m->crtcS, c.bytes.back() & 0x1F) << "the select port still selects the register";
    }
}

TEST(CpcPlus, Rmr2AndTheCartridgeMapper) {
    Plus464 r;
    // Locked: 0xB8 is an ordinary ROM/mode write (upper ROM off, mode 0).
    r.out(0x7F00, 0xB8);
    EXPECT_EQ(r.m->gateArray, 0xB8);
    EXPECT_EQ(r.m->asicRMR2, 0u);
    EXPECT_FALSE(r.m->asicCtrl & 2);
    r.write(0xC000, 0x5A);
    EXPECT_EQ(r.read(0xC000), 0x5A);
    r.out(0x7F00, 0x80);  // both ROMs on again
    // Unlocked: RMR2 picks the lower ROM page and where it shows; the ROM/mode register is untouched.
    r.unlock();
    struct Case {
        u8 rmr2;
        u16 at;  // where the page shows
        bool page;
    } cases[] = {{0xA0, 0x0000, false}, {0xA5, 0x0000, false}, {0xAB, 0x4000, false},
                 {0xB2, 0x8000, false}, {0xBF, 0x0000, true},  {0xB8, 0x0000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "RMR2 " << std::hex << (int)c.rmr2);
        r.out(0x7F00, c.rmr2);
        EXPECT_EQ(r.m->gateArray, 0x80);
        EXPECT_EQ(r.m->asicRMR2, c.rmr2);
        EXPECT_EQ(r.read(c.at), 0x80 + (c.rmr2 & 7));
        EXPECT_EQ(r.m->bankD[c.at >> 14], r.m->romD[c.rmr2 & 7]);
        EXPECT_EQ((r.m->asicCtrl & 2) != 0, c.page);
        for (u16 q = 0; q < 3; q++)
            if (q != c.at >> 14 && !(q == 1 && c.page)) {
                EXPECT_EQ(r.read(q << 14), r.m->ram[q][0]) << q;
            }
    }
    // The lower ROM is switched off by the ROM/mode register whatever RMR2 says.
    r.out(0x7F00, 0x84);
    EXPECT_EQ(r.m->gateArray, 0x84);
    r.out(0x7F00, 0xA3);
    EXPECT_EQ(r.read(0x0000), r.m->ram[0][0]);
}

TEST(CpcPlus, UpperRomPerModel) {
    struct Case {
        u8 select;
        u8 plus, gx;  // page seen at 0xC000 on the Plus/MOD 128k builds and on the GX4000
    } cases[] = {{0, 1, 1}, {7, 3, 1}, {6, 1, 1}, {0x80, 0, 0}, {0x87, 7, 7}, {0x9F, 31, 31}, {0xFF, 31, 31}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "ROM select " << std::hex << (int)c.select);
        PlusRig<cpc::Cpc464Plus> a;
        PlusRig<cpc::Cpc6128Plus> b;
        PlusRig<cpc::Gx4000> g;
        PlusRig<cpc::Gx4000Mod128> h;
        a.out(0xDF00, c.select);
        b.out(0xDF00, c.select);
        g.out(0xDF00, c.select);
        h.out(0xDF00, c.select);
        EXPECT_EQ(a.read(0xC000), 0x80 + c.plus);
        EXPECT_EQ(b.read(0xC000), 0x80 + c.plus);
        EXPECT_EQ(h.read(0xC000), 0x80 + c.plus);
        EXPECT_EQ(g.read(0xC000), 0x80 + c.gx);
        EXPECT_EQ(a.m->bankD[3], a.m->romD[c.plus]);
    }
}

TEST(CpcPlus, RegisterPage) {
    Plus464 r;
    r.m->ram[1][0] = 0x77;
    r.write(0x4000, 0x0F);  // not mapped yet: RAM
    EXPECT_EQ(r.m->ram[1][0], 0x0F);
    r.m->ram[1][0] = 0x77;
    r.mapPage();
    r.write(0x4000, 0x0F);
    EXPECT_EQ(r.read(0x4000), 0x0F);
    r.write(0x4000, 0xF3);
    EXPECT_EQ(r.read(0x4000), 0x03);
    EXPECT_EQ(r.m->asicSpriteRam[0], 0x03);
    EXPECT_EQ(r.m->ram[1][0], 0x77) << "nothing on the register page reaches RAM";
    const u8 ramEnd = r.m->ram[1][0x3FFF];
    r.write(0x7FFF, 0x12);
    EXPECT_EQ(r.m->ram[1][0x3FFF], ramEnd);
    EXPECT_EQ(r.read(0x7FFF), 0);
    // Debug accesses see the page too.
    EXPECT_EQ(r.z->getD(r.z, 0x4000), 0x03);

    // Written value, then what reads back, and the field it lands in.
    struct Case {
        u16 a;
        u8 v, back;
    } cases[] = {
        {0x4FFF, 0xAB, 0x0B},                     // sprite 15's last pixel
        {0x6000, 0x34, 0x34}, {0x6001, 0x01, 0x01},  // sprite 0 X = 0x134
        {0x6002, 0x20, 0x20}, {0x6003, 0x01, 0xFF},  // sprite 0 Y = -224
        {0x6079, 0x07, 0xFF}, {0x6078, 0xF0, 0xF0},  // sprite 15 X = -16
        {0x6004, 0x0B, 0x34},                     // magnification: reads give X low again
        {0x6401, 0xFF, 0x0F}, {0x6400, 0xF5, 0xF5}, {0x6800, 0x64, 0x64},
        {0x6801, 0x42, 0x00}, {0x6805, 0x51, 0x00}, {0x6C00, 0xFF, 0x00}, {0x5000, 0x33, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.a);
        r.write(c.a, c.v);
        EXPECT_EQ(r.read(c.a), c.back);
    }
    EXPECT_EQ(r.m->asicSpriteRam[0xFFF], 0x0B);
    EXPECT_EQ(r.m->asicSprites[0].x, 0x134);
    EXPECT_EQ(r.m->asicSprites[0].y, -224);
    EXPECT_EQ(r.m->asicSprites[15].x, -16);
    EXPECT_EQ(r.m->asicSprites[0].mx, 2);
    EXPECT_EQ(r.m->asicSprites[0].my, 3);
    EXPECT_TRUE(r.m->asicCtrl & 0x100) << "attribute writes ask for a new sprite scan";
    EXPECT_EQ(r.m->asicColorRam[0], 0xF5);
    EXPECT_EQ(r.m->asicColorRam[1], 0x0F);
    EXPECT_EQ(r.m->asicColorI, 0);
    EXPECT_EQ(r.m->asicPRI, 0x64);
    EXPECT_EQ(r.m->crtc.asicSplit, 0x42);
    EXPECT_EQ(r.m->asicIVR, 0x51);
    r.write(0x6802, 0xFF);
    r.write(0x6803, 0x34);
    EXPECT_EQ(r.m->crtc.asicSplitAddr, 0x3F34);
    r.write(0x6804, 0x9A);
    EXPECT_EQ(r.m->crtc.asicSoft, 0x9A);

    // DMA channels: addresses keep bit 0 clear on every channel, prescalers as written.
    const u16 base[3] = {0x6C00, 0x6C04, 0x6C08};
    for (u32 ch = 0; ch < 3; ch++) {
        r.write(base[ch], 0xFF);
        r.write(base[ch] + 1, 0xFF);
        r.write(base[ch] + 2, (u8)(ch + 5));
        EXPECT_EQ(r.m->asicDma[ch].pc, 0xFFFE) << ch;
        EXPECT_EQ(r.m->asicDma[ch].pss, ch + 5) << ch;
    }
    // DCSR: bits 2-0 enable, each of bits 6-4 written clears its flag, bits 7 and 3 kept.
    r.m->asicStatus = 0xF8;
    r.write(0x6C0F, 0x05);
    EXPECT_EQ(r.m->asicStatus, 0xFD);
    for (u16 a = 0x6C00; a < 0x6C10; a++) EXPECT_EQ(r.read(a), 0xFD) << std::hex << a;
    r.write(0x6C0F, 0x70);
    EXPECT_EQ(r.m->asicStatus, 0x88) << "0x70 clears the three interrupt flags and disables every channel";

    // Unmapping gives RAM back.
    r.out(0x7F00, 0xA0);
    EXPECT_EQ(r.read(0x4000), 0x77);
}

TEST(CpcPlus, ColourRam) {
    Plus464 r;
    struct Case {
        u8 pen, colour, b0, b1;
    } cases[] = {{0, 0x54, 0x00, 0x00}, {3, 0x4B, 0xFF, 0x0F}, {15, 0x4C, 0xF0, 0x00}, {0x10, 0x56, 0x00, 0x06}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pen " << (int)c.pen << " colour " << std::hex << (int)c.colour);
        r.out(0x7F00, c.pen);
        r.out(0x7F00, c.colour);
        const u32 at = c.pen & 0x10 ? 32 : c.pen * 2;
        EXPECT_EQ(r.m->asicColorRam[at], c.b0);
        EXPECT_EQ(r.m->asicColorRam[at + 1], c.b1);
        const u32 want = cpc::asic::pairColour(c.b0, c.b1);
        if (c.pen & 0x10)
            EXPECT_EQ(r.m->border, want);
        else
            EXPECT_EQ(r.m->pCol, want);
    }
    EXPECT_EQ(cpc::asic::gateArrayPalette.v[0x14], 0x00030606u) << "black";
    EXPECT_EQ(cpc::asic::gateArrayPalette.v[0x0B], 0x00F0F3FDu) << "bright white";
    // Colour-RAM writes take effect at the next phase-0 tick: pens, the border, sprite colours.
    r.mapPage();
    r.write(0x6404, 0xF0);  // pen 2: red 15, blue 0
    r.write(0x6405, 0x08);  //        green 8
    EXPECT_NE(r.m->palette[2], cpc::asic::pairColour(0xF0, 0x08));
    for (u32 i = 0; i < 4; i++) cpc::doStep<cpc::Cpc464Plus>(r.m);
    EXPECT_EQ(r.m->palette[2], 0x000384FDu);
    EXPECT_EQ(r.m->asicColorI, 0xFF);
    r.write(0x6420, 0x0F);  // the border's green (0x06) stays from the gate-array colour above
    for (u32 i = 0; i < 4; i++) cpc::doStep<cpc::Cpc464Plus>(r.m);
    EXPECT_EQ(r.m->border, 0x00F06406u);
    r.write(0x643E, 0x55);
    r.write(0x643F, 0x05);
    for (u32 i = 0; i < 4; i++) cpc::doStep<cpc::Cpc464Plus>(r.m);
    EXPECT_EQ(r.m->asicSpritePal[15], cpc::asic::pairColour(0x55, 0x05));
    // An index a state file set out of range is masked.
    r.m->asicColorI = 0xE1;
    for (u32 i = 0; i < 4; i++) cpc::doStep<cpc::Cpc464Plus>(r.m);
    EXPECT_EQ(r.m->asicSpritePal[1], cpc::asic::pairColour(r.m->asicColorRam[2], r.m->asicColorRam[3]));
}

TEST(CpcPlus, PpiAndPortReads) {
    Plus464 r;
    // Port B: 0x1E with the tape level in bit 7 and VSYNC in bit 0, in every mode of the 8255.
    for (u32 mode = 0x80; mode < 0x100; mode += 3) {
        SCOPED_TRACE(testing::Message() << "mode word " << std::hex << mode);
        r.out(0xF700, (u8)mode);
        r.m->elevel = 0;
        r.m->crtc.output = 0;
        EXPECT_EQ(r.in(0xF500), 0x1E);
        r.m->elevel = 1;
        r.m->crtc.output = 4;
        EXPECT_EQ(r.in(0xF500), 0x9F);
    }
    // A read of the control port: 0xFF unless the control word's high nibble is 1-7.
    r.out(0xF700, 0x82);
    EXPECT_EQ(r.in(0xF700), 0xFF);
    r.m->crtcS = 12;
    r.m->crtc.regs[12] = 0x30;
    EXPECT_EQ(r.in(0x3300), 0xFF);
    r.m->ppiControl = 0x10;
    EXPECT_EQ(r.in(0x3300), r.m->crtc.read(&r.m->crtc, 12)) << "answered as a read with A11 set: the CRTC";
    EXPECT_EQ(r.in(0xF700), 0xFF) << "A11 set and A14 set: nothing answers";
    // The mode word keeps the port latches; port C writes keep the whole value.
    r.out(0xF782, 0x82);
    r.out(0xF600, 0x5A);
    EXPECT_EQ(r.m->ppiC, 0x5A);
    r.out(0xF400, 0x3C);
    r.out(0xF782, 0x82);
    EXPECT_EQ(r.m->ppiA, 0x3C);
    EXPECT_EQ(r.m->ppiC, 0x5A);
    r.out(0xF782, 0x83);  // port C low half an input: its latch bits are cleared
    EXPECT_EQ(r.m->ppiC, 0x50);
    // PSG through the mode word: function 3 latches port A as the register number, function 2 writes it.
    r.out(0xF782, 0x82);
    r.out(0xF400, 0x07);
    r.out(0xF600, 0xC0);
    r.out(0xF782, 0x82);
    EXPECT_EQ(r.m->aySelect, 7);
    r.out(0xF600, 0x80);
    r.m->ppiA = 0x15;  // a latch the port-C write above did not send
    r.out(0xF782, 0x82);
    EXPECT_EQ(ay891xIn(&r.m->ay, 7), 0x15);
    // A read of the gate array sends the byte before PC to the same port and gives 0xFF.
    r.m->ram[2][0x0FFF] = 0x8C;  // ROM/mode: upper ROM off
    r.z->r.pc = 0x9000;
    EXPECT_EQ(r.in(0x7F00), 0xFF);
    EXPECT_EQ(r.m->gateArray, 0x8C);
}

TEST(CpcPlus, RasterInterruptAndAcknowledge) {
    Plus464 r;
    r.m->asicIVR = 0x51;
    r.z->r.pc = 0x2000;  // PC bit 13 set: one acknowledge pass
    // A raster interrupt: vector (IVR & 0xF8) | 6, DCSR bit 7.
    r.m->asicPRI = 10;
    r.m->asicCtrl |= 4;
    r.z->iAknowlegde(r.z);
    EXPECT_EQ(r.z->busInt(r.z), 0x56);
    EXPECT_EQ(r.m->asicStatus & 0x80, 0x80);
    EXPECT_FALSE(r.m->asicCtrl & 4);
    // DMA interrupts, channel 2 first; IVR bit 0 keeps the flag.
    struct Case {
        u8 ivr, status, vector, after;
    } cases[] = {{0x50, 0x70, 0x50, 0x60}, {0x50, 0x60, 0x52, 0x40}, {0x50, 0x40, 0x54, 0x00}, {0x51, 0x40, 0x54, 0x40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.status << " IVR " << (int)c.ivr);
        r.m->asicIVR = c.ivr;
        r.m->asicStatus = c.status;
        r.z->iAknowlegde(r.z);
        EXPECT_EQ(r.z->busInt(r.z), c.vector);
        EXPECT_EQ(r.m->asicStatus, c.after);
    }
    // PC bit 13 clear, IVR bit 0 clear, the last access not an opcode fetch: a second pass gives its source.
    r.m->asicIVR = 0x50;
    r.m->asicStatus = 0x30;
    r.z->r.pc = 0x1000;
    r.z->iAknowlegde(r.z);
    EXPECT_EQ(r.z->busInt(r.z), 0x52);
    EXPECT_EQ(r.m->asicStatus, 0x00);
    r.m->asicStatus = 0x30;
    r.m->asicCtrl |= 0x80;
    r.z->iAknowlegde(r.z);
    EXPECT_EQ(r.z->busInt(r.z), 0x50);
    EXPECT_EQ(r.m->asicStatus, 0x20);
    r.z->r.pc = 0x2000;
    // With PRI 0 the gate array's interrupt is served as the raster one.
    r.m->asicPRI = 0;
    r.m->asicIVR = 0x50;
    r.m->asicStatus = 0;
    r.m->gaInterrupt = 1;
    r.m->gaIntLine = 0x25;
    r.z->iAknowlegde(r.z);
    EXPECT_EQ(r.z->busInt(r.z), 0x56);
    EXPECT_EQ(r.m->gaInterrupt, 0);
    EXPECT_EQ(r.m->gaIntLine, 0x05);
}

TEST(CpcPlus, RasterMatchDrivesTheInterruptLine) {
    // PRI = line 16 (row 2, raster 0) on the reset CRTC; count the lines the interrupt line rises in a frame.
    Plus464 r;
    r.mapPage();
    r.write(0x6800, 16);
    u32 rises = 0, line = 0, at = 0;
    u8 last = 0;
    for (u32 t = 0; t < 4 * 64 * 312; t++) {
        cpc::doStep<cpc::Cpc464Plus>(r.m);
        if (r.m->asicInt && !last) {
            rises++;
            line = r.m->crtc.vcc * 8u + (r.m->crtc.vlc & 7u);
            at = r.m->crtc.hcc;
            r.m->asicCtrl &= ~4u;  // served
        }
        last = r.m->asicInt;
    }
    EXPECT_EQ(rises, 1u);
    EXPECT_EQ(line, 16u);
    EXPECT_GE(at, 46u) << "at the HSYNC";
    // With PRI 0 the line follows the gate array's 52-line interrupt.
    r.write(0x6800, 0);
    r.m->gaInterrupt = 0;
    rises = 0;
    for (u32 t = 0; t < 4 * 64 * 312; t++) {
        cpc::doStep<cpc::Cpc464Plus>(r.m);
        if (r.m->asicInt && !last) {
            rises++;
            r.m->gaInterrupt = 0;
        }
        last = r.m->asicInt;
    }
    EXPECT_EQ(rises, 6u);
}

TEST(CpcPlus, ResetState) {
    Plus464 r;
    r.mapPage();
    r.write(0x4000, 5);
    r.write(0x6800, 9);
    r.write(0x6C00, 0x40);
    r.write(0x6C01, 0x12);
    cpc::reset<cpc::Cpc464Plus>(r.m, 0);
    EXPECT_FALSE(r.unlocked());
    EXPECT_EQ(r.m->asicCtrl, 0u);
    EXPECT_EQ(r.m->asicLockState, 1u);
    EXPECT_EQ(r.m->asicSpriteRam[0], 0);
    EXPECT_EQ(r.m->asicPRI, 0);
    EXPECT_EQ(r.m->asicDma[0].pc, 0x1240) << "kept";
    EXPECT_EQ(r.m->asicDma[0].op, 0x10000u);
    EXPECT_EQ(r.m->asicSpritePal[7], 0x00030606u);
    EXPECT_EQ(r.m->asicColorI, 0xFF);
    EXPECT_EQ(r.m->asicSprites[3].line, r.m->asicSpriteRam);
    const u8 regs[10] = {63, 40, 46, 0x8E, 38, 0, 25, 30, 0, 7};
    EXPECT_EQ(memcmp(r.m->crtc.regs, regs, 10), 0);
    EXPECT_EQ(r.m->crtc.asicLatch, 63);
    EXPECT_EQ(r.read(0x0000), 0x80) << "cartridge page 0 at 0x0000";
    EXPECT_EQ(r.read(0xC000), 0x81) << "page 1 at 0xC000";
}

TEST(CpcPlus, Gx4000KeysOnlyDriveTheJoystick) {
    PlusRig<cpc::Gx4000> g;
    PlusRig<cpc::Gx4000Mod128> h;
    PlusRig<cpc::Cpc464Plus> p;
    auto rows = [](const u8 *k) {
        std::string s;
        for (u32 i = 0; i < 10; i++) s += std::to_string(k[i]) + " ";
        return s;
    };
    const std::string idle = rows(g.m->keyboard);
    cpc::keyDown<cpc::Gx4000>(g.m, 4);  // A
    cpc::keyDown<cpc::Gx4000Mod128>(h.m, 40);  // Enter
    cpc::keyDown<cpc::Cpc464Plus>(p.m, 4);
    EXPECT_EQ(rows(g.m->keyboard), idle);
    EXPECT_EQ(rows(h.m->keyboard), idle);
    EXPECT_NE(rows(p.m->keyboard), idle);
    g.m->machine.joyEmu = 1;
    h.m->machine.joyEmu = 2;
    cpc::keyDown<cpc::Gx4000>(g.m, 82);        // up
    cpc::keyDown<cpc::Gx4000Mod128>(h.m, 44);  // fire
    EXPECT_EQ(g.m->keyboard[9], 0xFE);
    EXPECT_EQ(h.m->keyboard[6], 0xEF);
    cpc::keyUp<cpc::Gx4000>(g.m, 82);
    EXPECT_EQ(g.m->keyboard[9], 0xFF);
}

}  // namespace
