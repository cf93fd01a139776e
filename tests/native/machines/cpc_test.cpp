// The CPC machine core through its bus callbacks: ROM paging, RAM configurations, the gate array, the 8255 and
// the PSG, the floppy controller's ports, keys, wait states, reset, the breakpoint hook and jump, and the
// exported entry points of the seven builds.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulation/controller.h"
#include "emulation/mixer.h"
#include "machines/amstradcpc/amstradcpcCore.h"

namespace {

// A build with marked ROMs (lower 0xF0, upper page p 0xB0 - p), configured and reset hard.
struct Rig {
    const cpc::ModelInfo *md;
    amstradCPC464 *m;
    kvoMixer *mixer;
    z80 *z;
    explicit Rig(const char *name) : md(cpc::findModel(name)) {
        mixer = kvoMixerNew(2500, 50, 125000);
        kvoMixerAddChannels(mixer, 4);
        m = md->create();
        md->configure(m, mixer);
        memset(m->firmware, 0xF0, 16384);
        for (u32 p = 0; p < md->romPages && p < 2; p++) memset(m->rom[p], 0xB0 - p, 16384);
        z = m->z80;
        m->machine.reset(&m->machine, 1);
    }
    ~Rig() {
        md->destroy(m);
        kvoMixerDelete(mixer);
    }
    void out(u16 port, u8 v) { z->outF(z, port, v); }
    u8 in(u16 port) { return z->in(z, port); }
    u8 read(u16 a) { return z->get(z, a); }
    void write(u16 a, u8 v) { z->set(z, a, v); }
    // PSG register write and read through the PPI (port A, function in port C bits 7-6).
    void psgWrite(u8 reg, u8 v) {
        out(0xF782, 0x82);
        out(0xF400, reg);
        out(0xF6C0, 0xC0);
        out(0xF600, 0x00);
        out(0xF400, v);
        out(0xF680, 0x80);
        out(0xF600, 0x00);
    }
    u8 psgRead(u8 reg) {
        out(0xF782, 0x82);
        out(0xF400, reg);
        out(0xF6C0, 0xC0);
        out(0xF600, 0x00);
        out(0xF792, 0x92);
        out(0xF640, 0x40);
        const u8 v = in(0xF400);
        out(0xF600, 0x00);
        out(0xF782, 0x82);
        return v;
    }
};

TEST(Cpc, EveryBuildExportsItsEntryPoints) {
    const char *prefixes[] = {"amstradCPC464",      "amstradCPC664", "amstradCPC6128",     "amstradCPC464plus",
                              "amstradCPC6128plus", "amstradGX4000", "amstradGX4000mod128"};
    const char *names[] = {"CreateMachine", "Free", "Configure", "Mapper", "Reset", "KeyDown", "KeyUp",
                           "DoFrame", "DoWarp", "DoAudio", "DoStep", "DoStepI", "DoCRTC", "DoCustomCRTC",
                           "MemRead", "MemWrite", "MemReadDebug", "MemWriteDebug", "IORead", "IOWrite",
                           "IOWriteL", "MemCon", "ZeroCon", "IOCon", "BusInt", "Ack", "Breakpoint", "Jump",
                           "Keyboard", "IOWritePPICLow", "IOWritePPICHigh", "IOWritePPIA"};
    for (const char *p : prefixes)
        for (const char *n : names) EXPECT_NE(dlsym(RTLD_DEFAULT, (std::string(p) + n).c_str()), nullptr) << p << n;
    EXPECT_NE(dlsym(RTLD_DEFAULT, "amstradCPC464ChangeCRTC"), nullptr);
    EXPECT_NE(dlsym(RTLD_DEFAULT, "amstradCPC464CRTCType"), nullptr);
    for (const char *n : {"kvoCrtc0Step", "kvoCrtc1Read", "kvoCrtc3ReadStatus", "kvoCrtc3Write"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, n), nullptr) << n;
}

TEST(Cpc, CrtcTypeSelection) {
    for (const cpc::ModelInfo *i = cpc::kModels; i->name; i++) {
        SCOPED_TRACE(i->name);
        Rig r(i->name);
        if (i->asic) {
            EXPECT_EQ(r.m->crtc.step, kvoCrtc3Step);
            EXPECT_EQ(amstradCPC464CRTCType(r.m), 1u);
            continue;
        }
        amstradCPC464ChangeCRTC(r.m, 0);
        EXPECT_EQ(amstradCPC464CRTCType(r.m), 0u);
        EXPECT_EQ(r.m->crtc.write, kvoCrtc0Write);
        amstradCPC464ChangeCRTC(r.m, 7);
        EXPECT_EQ(amstradCPC464CRTCType(r.m), 1u);
        EXPECT_EQ(r.m->crtc.readStatus, kvoCrtc1ReadStatus);
    }
}

TEST(Cpc, GateArrayAndRomSelectWrites) {
    Rig r("amstradCPC464");
    EXPECT_EQ(r.read(0x0000), 0xF0);
    EXPECT_EQ(r.read(0xC000), 0xB0);
    r.write(0xC000, 0x12);  // writes land in RAM under the ROM
    EXPECT_EQ(r.m->ram[3][0], 0x12);
    r.out(0x7F00, 0x89);  // upper ROM off, lower on, mode 1
    EXPECT_EQ(r.read(0xC000), 0x12);
    EXPECT_EQ(r.read(0x0000), 0xF0);
    EXPECT_EQ(r.m->gateArray, 0x89);
    EXPECT_EQ(r.m->videoMode, 0) << "the mode waits for the HSYNC";
    EXPECT_EQ(r.m->romSelect, 0);
    r.out(0x5F00, 0x89);
    EXPECT_EQ(r.m->romSelect, 0x89);
    // Pen and border colours.
    r.out(0x7F00, 0x03);        // pen 3
    r.out(0x7F00, 0x40 | 20);   // black
    EXPECT_EQ(r.m->pInd[0], 3);
    EXPECT_EQ(r.m->pCol, cpc::gateArrayPalette[20]);
    r.out(0x7F00, 0x10);        // border
    r.out(0x7F00, 0x40 | 11);
    EXPECT_EQ(r.m->border, cpc::gateArrayPalette[11]);
    // Bit 4 of the ROM/mode register restarts the interrupt counter.
    r.m->gaIntLine = 40;
    r.m->gaInterrupt = 1;
    r.out(0x7F00, 0x9C);
    EXPECT_EQ(r.m->gaIntLine, 0);
    EXPECT_EQ(r.m->gaInterrupt, 0);
    EXPECT_EQ(r.read(0x0000), r.m->ram[0][0]);  // both ROMs off
}

TEST(Cpc, UpperRomBySelect) {
    struct Case {
        const char *model;
        u8 select;
        u8 seen;
    } cases[] = {{"amstradCPC664", 7, 0xAF}, {"amstradCPC664", 0, 0xB0}, {"amstradCPC664", 6, 0xB0},
                 {"amstradCPC6128", 7, 0xAF}, {"amstradCPC6128", 0x87, 0xB0}, {"amstradCPC464", 7, 0xB0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.model << " ROM " << (int)k.select);
        Rig r(k.model);
        r.out(0xDF00, k.select);
        EXPECT_EQ(r.read(0xC000), k.seen);
        EXPECT_EQ(r.m->bankD[3], r.m->romD[k.seen == 0xAF ? 1 : 0]);
    }
}

TEST(Cpc, RamConfigurations) {
    const u8 pages[8][4] = {{0, 1, 2, 3}, {0, 1, 2, 7}, {4, 5, 6, 7}, {0, 3, 2, 7},
                            {0, 4, 2, 3}, {0, 5, 2, 3}, {0, 6, 2, 3}, {0, 7, 2, 3}};
    Rig r("amstradCPC6128");
    r.out(0x7F00, 0x8C);  // both ROMs off
    for (u32 cfg = 0; cfg < 8; cfg++) {
        SCOPED_TRACE(cfg);
        r.out(0x7F00, (u8)(0xC0 | cfg));
        for (u32 q = 0; q < 4; q++) {
            EXPECT_EQ(r.m->bank[q], r.m->ram[pages[cfg][q]]);
            EXPECT_EQ(r.m->bankW[q], r.m->ram[pages[cfg][q]]);
            EXPECT_EQ(r.m->bankD[q], r.m->ramD[pages[cfg][q]]);
        }
    }
    r.out(0x7F00, 0xC2);
    r.out(0xFF00, 0xC1);  // A15 = 1: not the RAM configuration register
    EXPECT_EQ(*r.md->pal(r.m), 0xC2);
    EXPECT_EQ(r.m->bank[0], r.m->ram[4]);
    // The 464 has no configuration register: the same write is the gate array's "nothing" function.
    Rig s("amstradCPC464");
    s.out(0x7F00, 0xC2);
    EXPECT_EQ(s.m->bankW[0], s.m->ram[0]);
    // Jump resets the configuration on the 128K builds and turns both ROMs off.
    r.z->r.iMode = 2;
    r.z->r.iff = r.z->r.iff2 = 1;
    amstradCPC6128Jump((amstradCPC6128 *)r.m, 0x4000);
    EXPECT_EQ(*r.md->pal(r.m), 0);
    EXPECT_EQ(r.m->gateArray & 0x0C, 0x0C);
    EXPECT_EQ(r.m->bank[0], r.m->ram[0]);
    EXPECT_EQ(r.m->bank[3], r.m->ram[3]);
    EXPECT_EQ(r.z->r.pc, 0x4000);
    EXPECT_EQ(r.z->r.iMode, 1);
    EXPECT_EQ(r.z->r.iff | r.z->r.iff2, 0);
}

TEST(Cpc, PpiPortsPsgAndMotor) {
    Rig r("amstradCPC464");
    // Port B as an input: tape bit 7, 0x1E, VSYNC bit 0.
    r.out(0xF782, 0x82);
    EXPECT_EQ(r.in(0xF500), 0x1E);
    r.m->crtc.output |= 4;
    EXPECT_EQ(r.in(0xF500), 0x1F);
    r.m->elevel = 1;
    EXPECT_EQ(r.in(0xF500), 0x9F);
    // Bit set/reset of port C bit 4: the cassette motor.
    r.out(0xF700, 0x09);
    EXPECT_TRUE(r.m->controlLines & 8);
    r.out(0xF700, 0x08);
    EXPECT_FALSE(r.m->controlLines & 8);
    r.out(0xF700, 0x0B);  // bit 5: cassette write
    EXPECT_EQ(r.m->mic, 1);
    // PSG registers through ports A and C.
    r.psgWrite(0, 0x5A);
    r.psgWrite(7, 0x3F);
    EXPECT_EQ(r.m->ay.r[0], 0x5A);
    EXPECT_EQ(r.psgRead(0), 0x5A);
    EXPECT_EQ(r.psgRead(7), 0x3F);
    // Register 14 is the keyboard row selected by port C's low half.
    r.m->keyboard[5] = 0x7E;
    r.out(0xF400, 14);
    r.out(0xF6C0, 0xC0);  // select register 14
    r.out(0xF600, 0x00);
    r.out(0xF792, 0x92);  // port A input (the mode word also clears the row)
    r.out(0xF645, 0x45);  // row 5, PSG read
    EXPECT_EQ(r.m->ppiA, 0x7E);
    EXPECT_EQ(r.in(0xF400), 0x7E);
    EXPECT_EQ(r.m->keyboardLine, 5);
    // A row number from a state file is masked where it is used.
    r.m->keyboardLine = 0xF5;
    EXPECT_EQ(cpc::keyboardRow<cpc::Cpc464>(r.m), 0x7E);
}

TEST(Cpc, FloppyControllerPorts) {
    for (const char *model : {"amstradCPC664", "amstradCPC6128", "amstradCPC464"}) {
        SCOPED_TRACE(model);
        Rig r(model);
        kvoUpd765 *u = r.md->upd765 ? r.md->upd765(r.m) : nullptr;
        const u8 idle = r.in(0xFB7E);
        if (!u) {
            EXPECT_EQ(idle, 0xFF);
            continue;
        }
        EXPECT_EQ(u->tag, (void *)r.m);
        EXPECT_EQ(u->power, 1);
        EXPECT_EQ(idle, kvoUpd765ReadStatus(u));
        EXPECT_EQ(idle & 0xC0, 0x80);
        r.out(0xFB7F, 0x08);  // Sense Interrupt Status: straight to the result phase
        EXPECT_EQ(r.in(0xFB7E) & 0xD0, 0xD0);
        EXPECT_EQ(r.in(0xFB7F), 0x80);  // ST0: invalid, no interrupt pending
        r.out(0xFA7E, 1);
        EXPECT_TRUE(u->control & 1) << "motor";
        r.out(0xFA7E, 0);
        EXPECT_FALSE(u->control & 1);
    }
}

TEST(Cpc, CrtcRegisterIndexIsMasked) {
    Rig r("amstradCPC464");
    std::vector<u8> before((u8 *)r.m, (u8 *)r.m + sizeof(amstradCPC464));
    r.out(0xBC00, 40);
    r.out(0xBD00, 0x33);
    r.m->crtcS = 40;  // as a state file could set it
    r.out(0xBD00, 0x44);
    EXPECT_EQ(r.m->crtc.regs[8], 0x44);
    r.m->crtcS = 8;
    std::vector<u8> after((u8 *)r.m, (u8 *)r.m + sizeof(amstradCPC464));
    const size_t regs = offsetof(amstradCPC464, crtc) + offsetof(crtc, regs);
    for (size_t i = 0; i < before.size(); i++)
        if (i != regs + 8 && i != offsetof(amstradCPC464, crtcS)) { ASSERT_EQ(before[i], after[i]) << "byte " << i; }
    // Reads through the same index.
    amstradCPC464ChangeCRTC(r.m, 0);
    r.m->crtc.regs[12] = 0x2A;
    r.m->crtcS = 44;
    EXPECT_EQ(r.in(0xBF00), 0x2A);
}

TEST(Cpc, KeysFromTheTable) {
    struct Case {
        u32 hid;
        std::vector<std::pair<int, u8>> pressed;  // (row, mask)
    } cases[] = {
        {4, {{8, 0x20}}},               // A
        {40, {{2, 0x04}}},              // Return
        {44, {{5, 0x80}}},              // space
        {225, {{2, 0x20}}},             // shift
        {91, {{0, 0x20}}},              // keypad 3 = f3
        {82, {{0, 0x01}}},              // cursor up
        {42, {{9, 0x80}}},              // delete
        {85, {{2, 0x20}, {3, 0x20}}},   // keypad *
        {87, {{2, 0x20}, {3, 0x10}}},   // keypad +
        {3, {}},                        // no key
        {300, {}},                      // out of range
    };
    for (const char *model : {"amstradCPC464", "amstradGX4000"}) {
        Rig r(model);
        for (const Case &k : cases) {
            SCOPED_TRACE(testing::Message() << model << " HID " << k.hid);
            u8 want[16];
            memset(want, 0xFF, 16);
            if (r.md->keyboard)
                for (auto [row, mask] : k.pressed) want[row] &= (u8)~mask;
            r.m->machine.keyDown(r.m, k.hid);
            EXPECT_EQ(memcmp(r.m->keyboard, want, 16), 0);
            r.m->machine.keyUp(r.m, k.hid);
            for (int i = 0; i < 16; i++) EXPECT_EQ(r.m->keyboard[i], 0xFF) << "row " << i;
        }
        r.m->keyboard[3] = 0;
        r.m->machine.keyUp(r.m, 0xFFFFFFFFu);
        EXPECT_EQ(r.m->keyboard[3], r.md->keyboard ? 0xFF : 0x00) << "release all";
    }
}

TEST(Cpc, JoystickEmulation) {
    for (u32 mode : {1u, 2u}) {
        Rig r("amstradCPC464");
        r.m->machine.joyEmu = mode;
        const int row = mode == 1 ? 9 : 6;
        const std::pair<u32, u8> keys[] = {{82, 0x01}, {81, 0x02}, {80, 0x04}, {79, 0x08},
                                           {29, 0x10}, {44, 0x10}, {27, 0x20}};
        for (auto [hid, bit] : keys) {
            r.m->machine.keyDown(r.m, hid);
            EXPECT_EQ(r.m->keyboard[row], (u8)~bit) << hid;
            EXPECT_EQ(r.m->keyboard[0] & r.m->keyboard[1] & r.m->keyboard[8] & r.m->keyboard[5], 0xFF);
            r.m->machine.keyUp(r.m, hid);
            EXPECT_EQ(r.m->keyboard[row], 0xFF);
        }
        r.m->machine.keyDown(r.m, 4);  // A still types
        EXPECT_EQ(r.m->keyboard[8], 0xDF);
    }
}

TEST(Cpc, WaitStatesByTime) {
    Rig r("amstradCPC464");
    for (u32 t = 0; t < 8; t++) {
        r.m->machine.time = t;
        EXPECT_EQ(r.z->con1(r.z, 0x1234), 3 - (t & 3));
        EXPECT_EQ(r.z->conIO(r.z, 0x7F00), 3 - (t & 3));
    }
    EXPECT_EQ(r.z->con2, z80NoWait);
    EXPECT_EQ(amstradCPC464ZeroCon(r.z, 0), 0u);
    EXPECT_EQ(r.z->busInt(r.z), 0xFF);
    r.m->gaInterrupt = 1;
    r.m->gaIntLine = 0x25;
    r.z->iAknowlegde(r.z);
    EXPECT_EQ(r.m->gaInterrupt, 0);
    EXPECT_EQ(r.m->gaIntLine, 0x05);
}

TEST(Cpc, ResetKeepsOrFillsRam) {
    Rig r("amstradCPC6128");
    for (u32 p = 0; p < 8; p++)
        for (u32 a : {0u, 7u, 8u, 15u, 0x3FF0u, 0x3FFFu}) EXPECT_EQ(r.m->ram[p][a], (a & 8) ? 0xFF : 0x00);
    r.m->ram[5][100] = 0x42;
    r.m->palette[3] = 0x123456;
    r.out(0xDF00, 7);
    r.out(0x7F00, 0xC4);
    r.m->machine.time = 1234;
    r.m->machine.reset(&r.m->machine, 0);
    EXPECT_EQ(r.m->ram[5][100], 0x42);
    EXPECT_EQ(r.m->palette[3], 0x123456u);
    EXPECT_EQ(r.m->machine.time, 0u);
    EXPECT_EQ(r.m->gateArray, 0);
    EXPECT_EQ(r.m->romSelect, 7);
    EXPECT_EQ(*r.md->pal(r.m), 0xC4) << "the configuration survives a reset";
    EXPECT_EQ(r.read(0xC000), 0xAF);
    r.m->machine.reset(&r.m->machine, 1);
    EXPECT_EQ(r.m->ram[5][100], 0x00);
    EXPECT_EQ(r.m->palette[3], 0u);
    EXPECT_EQ(r.m->epsilon, 512.0f);
}

TEST(Cpc, BreakpointOnTheBankInUse) {
    Rig r("amstradCPC6128");
    kvoEmulationController c{};
    r.m->machine.controller = &c;
    // 0xC000 reads the upper ROM (BASIC): a mark on its page stops, one on RAM page 3 under it does not.
    r.m->ramD[3][0x10] = 1;
    r.z->breakHandler(r.z, 0xC010);
    EXPECT_FALSE(kvoControllerDebugStop(&c));
    r.m->romD[0][0x10] = 2;
    r.z->breakHandler(r.z, 0xC010);
    EXPECT_TRUE(kvoControllerDebugStop(&c));
    c.status = 0;
    // With the ROM off the RAM page's mark counts; a mark in an unmapped page never.
    r.out(0x7F00, 0x8C);
    r.z->breakHandler(r.z, 0xC010);
    EXPECT_TRUE(kvoControllerDebugStop(&c));
    c.status = 0;
    r.m->ramD[6][0x20] = 1;
    r.z->breakHandler(r.z, 0x4020);
    EXPECT_FALSE(kvoControllerDebugStop(&c));
    r.out(0x7F00, 0xC6);  // page 6 at 0x4000
    r.z->breakHandler(r.z, 0x4020);
    EXPECT_TRUE(kvoControllerDebugStop(&c));
    c.status = 0;
    r.m->cpuD[0x8000] = 4;  // the processor-address map
    r.z->breakHandler(r.z, 0x8000);
    EXPECT_TRUE(kvoControllerDebugStop(&c));
    // The debug pair reads and writes the debug bytes of the quarter's page.
    EXPECT_EQ(r.z->getD(r.z, 0x4020), 1);
    r.z->setD(r.z, 0x4021, 3);
    EXPECT_EQ(r.m->ramD[6][0x21], 3);
    r.m->machine.controller = nullptr;
}

}  // namespace
