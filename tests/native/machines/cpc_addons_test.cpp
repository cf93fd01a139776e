// The CPC add-on boards against a 6128 (and a 464) driven through its bus callbacks and ticks: the X-Mem's ROM
// slots, RAM banking and flash programming, the Dandanator's zones, commands and flash, the ROMBA's copy engine
// and sample player, the AMX mouse on the joystick row, the Multiplay's ports, the chaining of several boards,
// and the X-Mem's background ROM seen by the real firmware at boot.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/mixer.h"
#include "machines/amstradcpc/amstradcpcCore.h"
#include "machines/amstradcpc/devices/amxMouse.h"
#include "machines/amstradcpc/devices/cpcDandanator.h"
#include "machines/amstradcpc/devices/multiplay.h"
#include "machines/amstradcpc/devices/romba.h"
#include "machines/amstradcpc/devices/xmem.h"
#include "cpcScreen.h"
#include "harness.h"
#include "kvo_paths.h"

namespace {

constexpr u8 kFirmwareByte = 0xA1;        // every byte of the machine's lower ROM (unless a test loads code)
constexpr u8 kUpperByte[2] = {0xB0, 0xB1};  // every byte of the machine's upper ROM pages 0 and 1

// A build with marked ROMs, configured, with the boards a test attaches. Accesses go through the processor's
// callbacks as the processor makes them.
struct Rig {
    const cpc::ModelInfo *md;
    amstradCPC464 *m;
    kvoMixer *mixer;
    z80 *z;

    explicit Rig(const char *model = "amstradCPC6128") : md(cpc::findModel(model)) {
        mixer = kvoMixerNew(2500, 50, 125000);
        kvoMixerAddChannels(mixer, 4);
        m = md->create();
        md->configure(m, mixer);
        z = m->z80;
        memset(m->firmware, kFirmwareByte, 16384);
        for (u32 p = 0; p < md->romPages; p++) memset(m->rom[p], kUpperByte[p], 16384);
    }
    ~Rig() {
        md->destroy(m);
        kvoMixerDelete(mixer);
    }
    void configure() { md->configure(m, mixer); }
    void reset() { m->machine.reset(&m->machine, 1); }
    u8 get(u16 a) {
        z->flags = 0;
        return z->get(z, a);
    }
    void set(u16 a, u8 v) { z->set(z, a, v); }
    void out(u16 port, u8 v) { z->outF(z, port, v); }
    u8 in(u16 port) { return z->in(z, port); }
    // An opcode fetch.
    u8 fetch(u16 a) {
        z->flags = 2;
        const u8 v = z->get(z, a);
        z->flags = 0;
        return v;
    }
    void tick() { m->machine.step(&m->machine); }
    void later(u64 ticks) { m->machine.time += ticks; }
    // Instructions run from the reset address until the processor stands at `pc`, at most `limit`.
    bool runTo(u16 pc, u32 limit = 64) {
        for (u32 i = 0; i < limit; i++) {
            m->machine.stepI(&m->machine);
            if (z->ipc == pc && z->T == 0) return true;
            m->machine.step(&m->machine);
        }
        return false;
    }
    // The gate array's ROM enables: lower and upper ROM on or off.
    void roms(bool lower, bool upper) { out(0x7F00, (u8)(0x80 | (lower ? 0 : 4) | (upper ? 0 : 8))); }
};

// ---- X-Mem -------------------------------------------------------------------------------------------------

struct XmemRig : Rig {
    kvoXmem *x = kvoXmemCreate();
    explicit XmemRig(const char *model = "amstradCPC6128") : Rig(model) {
        for (u32 s = 0; s < 32; s++) memset(x->flash->mem + s * 0x4000, 0x20 + s, 0x4000);
        kvoXmemAttach(x, m);
        reset();
    }
    ~XmemRig() { kvoXmemFree(x); }
    // The W29C040's unlock and program-enable sequence through the upper-ROM window: the unlock addresses
    // 0x5555 and 0x2AAA need an odd and an even slot (the chip compares the low 15 bits of its offset).
    void unlockForProgramming() {
        out(0xDF00, 1);
        set(0xD555, 0xAA);
        out(0xDF00, 2);
        set(0xEAAA, 0x55);
        out(0xDF00, 1);
        set(0xD555, 0xA0);
    }
};

TEST(CpcXmem, RomSelectReadsAndProgramsSlots) {
    // "slot" is the flash slot read at 0xC000 (-1: the machine's own upper ROM) and "writes" the slot that a
    // write there programs (-1: none).
    struct Case {
        u32 control;
        u8 select;
        int slot, writes;
    };
    const Case cases[] = {
        {4, 5, 5, 5},   {4, 7, -1, -1},  {4, 0, -1, -1}, {4, 0x47, 7, 7}, {4, 0x40, 0, 0},  {4, 31, 31, 31},
        {4, 32, -1, -1}, {5, 0, 0, -1},  {5, 5, 5, 5},   {5, 7, -1, -1},  {5, 0x47, 7, 7}, {1, 5, -1, 5},
        {0, 0x47, -1, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << c.control << " select " << (int)c.select);
        XmemRig r;
        r.x->control = c.control;
        r.out(0xDF00, c.select);
        const u8 machineRom = kUpperByte[c.select == 7 ? 1 : 0];
        EXPECT_EQ(r.get(0xC123), c.slot < 0 ? machineRom : 0x20 + c.slot);
        EXPECT_EQ(r.m->bank[3][0x123], c.slot < 0 ? machineRom : 0x20 + c.slot) << "the bank tables agree";
        EXPECT_EQ(r.x->romW, c.writes < 0 ? 0xFF : c.writes);
        r.roms(true, false);
        EXPECT_NE(r.get(0xC123), 0x20 + c.slot) << "a disabled upper ROM shows the RAM";
    }
}

TEST(CpcXmem, FlashPageProgrammedThroughTheUpperRomWindow) {
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "ROM Lock" : "unlocked");
        XmemRig r;
        if (locked) r.x->control |= 2;
        r.unlockForProgramming();
        r.out(0xDF00, 5);
        for (u32 i = 0; i < 16; i++) r.set((u16)(0xC100 + i), (u8)(0x60 + i));
        r.later(60000);  // the page-load window closes, then the programming time passes
        for (u32 i = 0; i < 16; i++) {
            EXPECT_EQ(r.get((u16)(0xC100 + i)), locked ? 0x25 : 0x60 + i) << i;
            EXPECT_EQ(r.x->flash->mem[5 * 0x4000 + 0x100 + i], locked ? 0x25 : 0x60 + i) << i;
        }
        EXPECT_EQ(r.x->flash->mem[5 * 0x4000 + 0x1FF], locked ? 0x25 : 0xFF) << "the whole page is rewritten";
        r.roms(true, false);
        EXPECT_EQ(r.get(0xC105), 0x65) << "the RAM below the window is written as well";
    }
}

TEST(CpcXmem, RamConfigurationsOverTheBoardsBlocks) {
    for (const char *model : {"amstradCPC6128", "amstradCPC464"}) {
        SCOPED_TRACE(model);
        XmemRig r(model);
        // 0xCA: block 1, configuration 2: the board's 0x10000-0x1FFFF in all four quarters.
        r.out(0x7F00, 0xCA);
        for (u32 q = 0; q < 4; q++) r.set((u16)(q * 0x4000 + 0x10), (u8)(0x50 + q));
        for (u32 q = 0; q < 4; q++) EXPECT_EQ(r.x->ram[0x10000 + q * 0x4000 + 0x10], 0x50 + q) << q;
        EXPECT_EQ(r.get(0x4010), 0x51);
        EXPECT_EQ(r.get(0x8010), 0x52);
        EXPECT_EQ(r.get(0x0010), kFirmwareByte) << "an enabled lower ROM still shows";
        EXPECT_EQ(r.get(0xC010), kUpperByte[0]) << "an enabled upper ROM still shows";
        r.roms(false, false);
        EXPECT_EQ(r.get(0x0010), 0x50);
        EXPECT_EQ(r.get(0xC010), 0x53);
        // 0xC5: block 0, page 1 at 0x4000; the other quarters are the machine's RAM pages 0, 2, 3.
        r.out(0x7F00, 0xC5);
        r.set(0x4020, 0x77);
        r.set(0x8020, 0x78);
        EXPECT_EQ(r.x->ram[0x4020], 0x77);
        EXPECT_EQ(r.m->ram[2][0x20], 0x78);
        EXPECT_EQ(r.get(0x4010), 0x00) << "the board's block 0 page 1";
        r.out(0x7F00, 0xC0);
        EXPECT_EQ(r.get(0x4020), r.m->ram[1][0x20]);
        // A reset clears the board's RAM and its configuration.
        r.reset();
        EXPECT_EQ(r.x->ram[0x4020], 0);
        EXPECT_EQ(r.x->pal, 0);
    }
}

TEST(CpcXmem, BootFromFlashAndTheRomEnabledSwitch) {
    XmemRig r;
    r.x->control = 5;  // Boot, ROM Enabled
    r.reset();
    EXPECT_EQ(r.get(0x0000), 0x27) << "slot 7 as the lower ROM";
    EXPECT_EQ(r.m->bank[0], r.x->flash->mem + 0x1C000);
    r.x->control = 1;  // the panel turns ROM Enabled off and reruns the paging
    kvoXmemMapper(r.m, r.x);
    EXPECT_EQ(r.get(0x0000), kFirmwareByte);
    EXPECT_EQ(r.m->bank[0], r.m->firmware);
}

// ---- Dandanator ---------------------------------------------------------------------------------------------

struct DanRig : Rig {
    kvoCPCDandanator *d = kvoCPCDandanatorCreate();
    explicit DanRig(u32 switches = 1u << 24) : Rig() {
        for (u32 s = 0; s < 32; s++) memset(d->flash->mem + s * 0x4000, 0x40 + s, 0x4000);
        d->control = switches;
        kvoCPCDandanatorAttach(d, m);
        reset();
    }
    ~DanRig() { kvoCPCDandanatorFree(d); }
    // FD FD FD op fetched from RAM at 0xBF00 (no zone there), then the instruction's write of `data`.
    void command(u8 op, u8 data) {
        const u8 seq[4] = {0xFD, 0xFD, 0xFD, op};
        for (u32 i = 0; i < 4; i++) m->ram[2][0x3F00 + i] = seq[i];
        for (u32 i = 0; i < 4; i++) fetch((u16)(0xBF00 + i));
        set(0x9000, data);
    }
    // Code in a flash slot.
    void code(u32 slot, u16 at, const std::vector<u8> &bytes) {
        memcpy(d->flash->mem + slot * 0x4000 + at, bytes.data(), bytes.size());
    }
};

TEST(CpcDandanator, BootSwitchesAfterAReset) {
    struct Case {
        const char *name;
        u32 switches;
        int zone0;  // slot read at 0x0000, -1: the machine's firmware
    };
    const Case cases[] = {{"Boot", 1u << 24, 0}, {"Boot High", 3u << 24, 31}, {"No Boot", 0, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DanRig r(c.switches);
        EXPECT_EQ(r.get(0x0100), c.zone0 < 0 ? kFirmwareByte : 0x40 + c.zone0);
        EXPECT_EQ(r.m->bank[0][0x100], c.zone0 < 0 ? kFirmwareByte : 0x40 + c.zone0) << "the bank tables agree";
        EXPECT_EQ(r.get(0x4100), r.m->ram[1][0x100]) << "zone 1 is off";
        EXPECT_EQ(r.d->control & 0xFF, c.zone0 < 0 ? 3u : 2u);
    }
}

TEST(CpcDandanator, ZoneCommandsFromRunningCode) {
    // LD IY,8000h; LD B,data; then FD (xN) 70 00: LD (IY+0),B. Slot 5 holds a different byte at 000Bh.
    struct Case {
        u32 prefixes;
        u8 data;
        u32 slot;    // zone 0's slot afterwards
        bool off;    // zone 0 switched off
    };
    const Case cases[] = {{3, 0x05, 5, false}, {3, 0x25, 5, true}, {2, 0x05, 0, false}, {4, 0x05, 5, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.prefixes << " prefixes, data " << (int)c.data);
        DanRig r;
        std::vector<u8> prog = {0xFD, 0x21, 0x00, 0x80, 0x06, c.data};
        prog.insert(prog.end(), c.prefixes, 0xFD);
        prog.insert(prog.end(), {0x70, 0x00});
        r.code(0, 0, prog);
        const u16 next = (u16)prog.size();
        ASSERT_TRUE(r.runTo(next));
        EXPECT_EQ(r.d->s0a, c.slot * 0x4000);
        EXPECT_EQ((r.d->control & 1) != 0, c.off);
        EXPECT_EQ(r.m->ram[2][0], c.data) << "the instruction's write reaches the RAM";
        EXPECT_EQ(r.get(next), c.off ? kFirmwareByte : 0x40 + c.slot);
        EXPECT_EQ(r.d->control & 0x70000, 0u) << "no command left armed";
    }
}

TEST(CpcDandanator, DelayedConfigurationLandsAtTheNextRet) {
    DanRig r;
    // LD SP,8000h; LD IY,8000h; LD A,C6h; FD FD FD 77 00 (configuration after the next RET: zone 0 at 8000h,
    // zone 1 off); LD HL,4000h; PUSH HL; RET.
    r.code(0, 0, {0x31, 0x00, 0x80, 0xFD, 0x21, 0x00, 0x80, 0x3E, 0xC6, 0xFD, 0xFD, 0xFD, 0x77, 0x00, 0x21, 0x00,
                  0x40, 0xE5, 0xC9});
    ASSERT_TRUE(r.runTo(0x0012));
    EXPECT_TRUE(r.d->control & 0x40) << "waiting";
    EXPECT_EQ(r.get(0x0100), 0x40) << "zone 0 still at 0000h";
    EXPECT_EQ(r.d->controlL & 0xFF, 0x06u);
    ASSERT_TRUE(r.runTo(0x4000));
    EXPECT_FALSE(r.d->control & 0x40);
    EXPECT_EQ(r.get(0x8100), 0x40) << "zone 0 at 8000h";
    EXPECT_EQ(r.m->bank[2], r.d->flash->mem);
    EXPECT_EQ(r.get(0x0100), kFirmwareByte);
}

TEST(CpcDandanator, FlashProgrammedAndErasedThroughTheZones) {
    DanRig r;
    r.command(0x71, 0x00);  // zone 1 on, slot 0, at 4000h
    r.command(0x77, 0x02);  // flash writes enabled
    ASSERT_TRUE(r.d->control & 0x200);
    // Zone 1 at 4000h and zone 0 at 0000h on slot 0 reach the unlock addresses 5555h and 2AAAh.
    auto unlock = [&r](u8 cmd) {
        r.set(0x5555, 0xAA);
        r.set(0x2AAA, 0x55);
        r.set(0x5555, cmd);
    };
    unlock(0xA0);
    r.set(0x0123, 0x5A);
    r.later(100);
    EXPECT_EQ(r.get(0x0123), 0x5A) << "programmed through zone 0";
    // A write through zone 1 adds the whole address: 4123h on slot 0 programs flash 4123h, i.e. slot 1.
    unlock(0xA0);
    r.set(0x4123, 0x3C);
    r.later(100);
    EXPECT_EQ(r.d->flash->mem[0x4123], 0x3C);
    EXPECT_EQ(r.get(0x4123), 0x5A) << "zone 1 on slot 0 reads flash 0123h";
    r.command(0x71, 0x01);
    EXPECT_EQ(r.get(0x4123), 0x3C) << "read back with zone 1 on slot 1";
    // Sector erase of 0000h-0FFFh through zone 0.
    r.command(0x71, 0x00);
    unlock(0x80);
    r.set(0x5555, 0xAA);
    r.set(0x2AAA, 0x55);
    r.set(0x0000, 0x30);
    r.later(200000);
    EXPECT_EQ(r.get(0x0123), 0xFF);
    EXPECT_EQ(r.get(0x0FFF), 0xFF);
    EXPECT_EQ(r.get(0x1000), 0x40) << "outside the sector";
    // A reset keeps the flash and reapplies the boot switches.
    r.reset();
    EXPECT_EQ(r.get(0x0123), 0xFF);
    EXPECT_EQ(r.d->control & 0x200, 0u);
}

// ---- ROMBA --------------------------------------------------------------------------------------------------

struct RombaRig : Rig {
    kvoCPCRomba *b = kvoCPCRombaCreate();
    float dac = -1.0f;
    RombaRig() : Rig() {
        for (u32 i = 0; i < 0x800000; i += 0x4000) b->rom[i] = (u8)(i >> 14);
        b->rom[0] = 0x11;
        b->rom[1] = 0x22;
        b->rom[0x4001] = 0x33;
        b->rom[0x7FFFFF] = 0x44;
        b->rom[0x3FFF] = 0x55;
        b->dac = &dac;
        kvoCPCRombaAttach(b, m);
        reset();
    }
    ~RombaRig() { kvoCPCRombaFree(b); }
    void start(u32 src, u16 dst, u16 len, u8 ctrl, u8 div = 0) {
        for (u32 i = 0; i < 3; i++) out((u16)(0xFC00 + i), (u8)(src >> (8 * i)));
        out(0xFC04, (u8)dst);
        out(0xFC05, (u8)(dst >> 8));
        out(0xFC06, (u8)len);
        out(0xFC07, (u8)(len >> 8));
        out(0xFC09, div);
        out(0xFC08, ctrl);
    }
    // Ticks until the engine is idle again (at most `limit`).
    u32 untilIdle(u32 limit = 100000) {
        u32 n = 0;
        do {
            tick();
            n++;
        } while (b->state != 1 && n < limit);
        return n;
    }
};

TEST(CpcRomba, CopiesFromTheSourceItIsGiven) {
    struct Case {
        u32 src;
        u8 ctrl;
        u8 want;
    };
    const Case cases[] = {
        {0x000000, 0x07, 0x11}, {0x004001, 0x01, 0x22}, {0x004001, 0x41, 0x33},
        {0xFFFFFF, 0x41, 0x44}, {0xFFFFFF, 0x01, 0x55},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "src " << c.src << " ctrl " << (int)c.ctrl);
        RombaRig r;
        r.m->ram[1][0] = r.m->ram[1][1] = 0xEE;
        r.start(c.src, 0x4000, 0, c.ctrl);
        r.untilIdle();
        EXPECT_EQ(r.m->ram[1][0], c.want);
        EXPECT_EQ(r.m->ram[1][1], 0xEE) << "len 0 copies exactly one byte";
    }
}

TEST(CpcRomba, CopyHoldsTheProcessorAndPlaybackDoesNot) {
    RombaRig r;
    for (u32 i = 0; i < 8; i++) r.b->rom[0x100 + i] = (u8)(0x80 + i);
    r.start(0x100, 0x8000, 7, 0x07);
    const u16 pc = r.z->r.pc;
    const u32 ticks = r.untilIdle();
    for (u32 i = 0; i < 8; i++) EXPECT_EQ(r.m->ram[2][i], 0x80 + i);
    EXPECT_EQ(r.z->r.pc, pc) << "the processor stood still for the whole copy";
    EXPECT_GE(ticks, 8u * 4);
    EXPECT_LE(ticks, 8u * 4 + 8);
    for (u32 i = 0; i < 8; i++) r.tick();
    EXPECT_NE(r.z->r.pc, pc) << "and runs again afterwards";
    r.start(0x100, 0, 7, 0x81);
    for (u32 i = 0; i < 64; i++) {
        EXPECT_FALSE(r.m->controlLines & 0x20) << "playback tick " << i;
        r.tick();
    }
}

TEST(CpcRomba, SampleIntervals) {
    for (u8 div : {0, 1, 5}) {
        SCOPED_TRACE(testing::Message() << "div " << (int)div);
        RombaRig r;
        for (u32 i = 0; i < 6; i++) r.b->rom[0x200 + i] = (u8)(10 * (i + 1));
        r.start(0x200, 0, 5, 0x81, div);
        std::vector<u32> changes;
        std::vector<float> values;
        float last = r.dac;
        for (u32 t = 0; t < 200 && r.b->state != 1; t++) {
            r.tick();
            if (r.dac != last) {
                changes.push_back(t);
                values.push_back(r.dac);
                last = r.dac;
            }
        }
        ASSERT_EQ(changes.size(), 6u);
        for (u32 i = 1; i < changes.size(); i++) EXPECT_EQ(changes[i] - changes[i - 1], 4u * div + 2) << i;
        for (u32 i = 0; i < 6; i++) EXPECT_FLOAT_EQ(values[i], 10.0f * (i + 1) / 255.0f) << i;
    }
}

TEST(CpcRomba, PlaybackPastTheEndOfTheRomStaysInside) {
    RombaRig r;
    r.b->rom[0] = 0x11;
    r.start(0xFFFFFF, 0, 2, 0xC3);  // whole source, sample mode
    std::vector<float> values;
    float last = r.dac;
    for (u32 t = 0; t < 100 && r.b->state != 1; t++) {
        r.tick();
        if (r.dac != last) values.push_back(last = r.dac);
    }
    ASSERT_EQ(values.size(), 3u);
    EXPECT_FLOAT_EQ(values[0], 0x44 / 255.0f);
    EXPECT_FLOAT_EQ(values[1], 0x11 / 255.0f) << "the source wraps to the start of the ROM";
    EXPECT_FLOAT_EQ(values[2], 0x22 / 255.0f);
}

TEST(CpcRomba, SuppliesFirmwareAndUpperRoms) {
    RombaRig r;
    r.b->rom[7 * 0x4000 + 5] = 0x99;
    r.b->rom[200 * 0x4000 + 5] = 0x98;
    EXPECT_EQ(r.get(0x0005), 0x99);
    r.out(0xDF00, 200);
    EXPECT_EQ(r.get(0xC005), 0x98);
    r.out(0xFC0A, 255);
    EXPECT_FLOAT_EQ(r.dac, 1.0f);
    r.reset();
    EXPECT_FLOAT_EQ(r.dac, 0.0f);
    EXPECT_EQ(r.get(0xC005), 0) << "page 0 after a reset";
}

// ---- AMX mouse and Multiplay --------------------------------------------------------------------------------

struct MouseRig : Rig {
    cpcAmxMouse *a = cpcAmxMouseCreate();
    MouseRig() : Rig() {
        cpcAmxMouseAttach(a, m);
        reset();
    }
    ~MouseRig() { cpcAmxMouseFree(a); }
    void select(u8 row) { out(0xF600, row); }
    u8 row() { return m->ay.devARead(m->ay.tag); }
};

TEST(CpcAmxMouse, OneStepPerFreshSelectionOfTheJoystickRow) {
    MouseRig r;
    r.a->mouseX = 2;
    r.a->mouseY = -1;
    r.a->mouseB = 0xEF;  // button 1
    std::vector<u8> seen;
    for (u32 i = 0; i < 3; i++) {
        r.select(0);
        r.select(9);
        seen.push_back(r.row());
        EXPECT_EQ(r.row(), seen.back()) << "a second read of the same selection";
        r.select(9);
        EXPECT_EQ(r.row(), seen.back()) << "selecting row 9 again without another row in between";
    }
    EXPECT_EQ(seen[0], 0xFF & ~0x08 & ~0x02 & ~0x10) << "right, down, button 1";
    EXPECT_EQ(seen[1], 0xFF & ~0x08 & ~0x10) << "right";
    EXPECT_EQ(seen[2], 0xFF & ~0x10);
    r.select(3);
    EXPECT_EQ(r.row(), 0xFF) << "other rows are the keyboard's";
    r.reset();
    r.select(9);
    EXPECT_EQ(r.row(), 0xFF) << "a reset drops the buttons";
}

TEST(CpcMultiplay, PortsGiveActionsAndMovementSinceTheLastRead) {
    Rig r;
    const z80in core = r.z->in;
    kvoCpcMultiplay *p = kvoCpcMultiplayCreate();
    kvoCpcMultiplayAttach(p, r.m);
    r.reset();
    p->joy[0] = 0x15;
    p->joy[1] = 0xFF;
    EXPECT_EQ(r.in(0xF990), 0x15);
    EXPECT_EQ(r.in(0xF991), 0x7F) << "bit 7 reads 0";
    struct Case {
        u16 port;
        i8 *field;
        i8 moved;
        u8 want;
    };
    const Case cases[] = {
        {0xF992, &p->mouseX[0], 3, 0x03},   {0xF993, &p->mouseY[0], -3, 0xFD}, {0xF994, &p->mouseX[1], 20, 0x07},
        {0xF995, &p->mouseY[1], -20, 0xF8}, {0xF992, &p->mouseX[0], 7, 0x07},  {0xF993, &p->mouseY[0], -8, 0xF8},
        {0xF995, &p->mouseY[1], 127, 0x07}, {0xF994, &p->mouseX[1], -128, 0xF8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.port << " moved " << std::dec << (int)c.moved);
        *c.field = c.moved;
        EXPECT_EQ(r.in(c.port), c.want);
        EXPECT_EQ(r.in(c.port), 0) << "the read cleared it";
    }
    for (u16 port : {0xF996, 0xF997, 0xF500, 0xBE00, 0xF990 ^ 0x0100})
        EXPECT_EQ(r.in(port), core(r.z, port)) << std::hex << port;
    p->mouseX[0] = 5;
    r.reset();
    EXPECT_EQ(r.in(0xF992), 0) << "a reset drops pending movement";
    kvoCpcMultiplayFree(p);
}

// ---- chaining -----------------------------------------------------------------------------------------------

// A board below the others that counts what reaches it.
struct Below {
    static inline z80get get;
    static inline u32 gets;
    static inline u32 devices;
    static inline ayDevInF row;
    static inline u32 rows;
    static void install(Rig &r) {
        get = r.z->get;
        r.z->get = [](z80 *z, u16 a) {
            gets++;
            return get(z, a);
        };
        r.m->machine.device = [](kvoMachine *) { devices++; };
        row = r.m->ay.devARead;
        r.m->ay.devARead = [](void *tag) {
            rows++;
            return row(tag);
        };
        gets = devices = rows = 0;
    }
};

TEST(CpcAddonChain, BoardsStackAndReattachAfterConfigure) {
    Rig r;
    kvoXmem *x = kvoXmemCreate();
    kvoCPCDandanator *d = kvoCPCDandanatorCreate();
    memset(x->flash->mem, 0x31, 0x80000);
    memset(d->flash->mem, 0x32, 0x80000);
    for (u32 round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "after Configure" : "first attach");
        if (round) r.configure();
        Below::install(r);
        kvoXmemAttach(x, r.m);
        const z80get xmemGet = r.z->get;
        kvoCPCDandanatorAttach(d, r.m);
        r.reset();
        EXPECT_EQ(d->pget, xmemGet) << "the cartridge passes on to the X-Mem";
        r.out(0xDF00, 5);
        Below::gets = 0;
        EXPECT_EQ(r.get(0xC000), 0x31) << "the X-Mem's slot";
        EXPECT_EQ(r.get(0x0000), 0x32) << "the cartridge's zone 0";
        EXPECT_EQ(Below::gets, 0u);
        r.set(0x8000, 0xFD);
        r.fetch(0x8000);
        EXPECT_EQ(Below::gets, 1u) << "one read reaches the machine";
        EXPECT_EQ(d->edc, 1) << "the cartridge saw the fetch once";
        d->edc = 0;
        r.out(0x7F00, 0xC4);  // the X-Mem's banking through the cartridge's chain
        r.set(0x4000, 0x66);
        EXPECT_EQ(x->ram[0], 0x66);
        r.out(0x7F00, 0xC0);
    }
    kvoXmemFree(x);
    kvoCPCDandanatorFree(d);
}

TEST(CpcAddonChain, MouseAndRombaHooksChain) {
    Rig r;
    cpcAmxMouse *a = cpcAmxMouseCreate();
    kvoCPCRomba *b = kvoCPCRombaCreate();
    for (u32 round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "after Configure" : "first attach");
        if (round) r.configure();
        Below::install(r);
        cpcAmxMouseAttach(a, r.m);
        kvoCPCRombaAttach(b, r.m);
        r.reset();
        Below::devices = Below::rows = 0;
        r.tick();
        r.tick();
        EXPECT_EQ(Below::devices, 2u) << "one call per tick";
        r.out(0xF600, 9);
        r.m->ay.devARead(r.m->ay.tag);
        EXPECT_EQ(Below::rows, 1u);
    }
    cpcAmxMouseFree(a);
    kvoCPCRombaFree(b);
}

// Boards right over the core read the banks themselves while their paging and chips allow it; over any other
// hook they pass everything on. Two machines with the same boards, one with a pass-on hook below them, take the
// same accesses (ROM selects, ROM enables, RAM configurations, cartridge commands, a delayed configuration,
// flash programming, identification and busy periods, resets) and read alike after each: data reads and opcode
// fetches over the address space, and the boards' state.
TEST(CpcAddonChain, BoardsReadTheBanksAsThroughTheirHooks) {
    struct Pair {
        Rig r[2];
        kvoXmem *x[2] = {};
        kvoCPCDandanator *d[2] = {};
        Pair(bool xmem, bool dan) {
            for (u32 i = 0; i < 2; i++) {
                if (i) Below::install(r[i]);
                if (xmem) {
                    x[i] = kvoXmemCreate();
                    for (u32 s = 0; s < 32; s++) memset(x[i]->flash->mem + s * 0x4000, 0x20 + s, 0x4000);
                    kvoXmemAttach(x[i], r[i].m);
                }
                if (dan) {
                    d[i] = kvoCPCDandanatorCreate();
                    for (u32 s = 0; s < 32; s++) memset(d[i]->flash->mem + s * 0x4000, 0x40 + s, 0x4000);
                    kvoCPCDandanatorAttach(d[i], r[i].m);
                }
                r[i].reset();
            }
        }
        ~Pair() {
            for (u32 i = 0; i < 2; i++) {
                kvoXmemFree(x[i]);
                kvoCPCDandanatorFree(d[i]);
            }
        }
        void out(u16 port, u8 v) {
            for (Rig &g : r) g.out(port, v);
        }
        void set(u16 a, u8 v) {
            for (Rig &g : r) g.set(a, v);
        }
        void fetch(u16 a) {
            for (Rig &g : r) g.fetch(a);
        }
        // FD FD FD op written to `at` (RAM, no zone there) and fetched, then the instruction's write.
        void command(u8 op, u8 data, u16 at = 0xBF00) {
            const u8 seq[4] = {0xFD, 0xFD, 0xFD, op};
            for (u32 i = 0; i < 4; i++) set((u16)(at + i), seq[i]);
            for (u32 i = 0; i < 4; i++) fetch((u16)(at + i));
            set(0x9000, data);
        }
        void check(const char *step) {
            SCOPED_TRACE(step);
            for (u32 a = 0; a < 0x10000; a += 0x0FF1) {
                for (bool m1 : {false, true}) {
                    const u8 v0 = m1 ? r[0].fetch((u16)a) : r[0].get((u16)a);
                    const u8 v1 = m1 ? r[1].fetch((u16)a) : r[1].get((u16)a);
                    ASSERT_EQ(v0, v1) << std::hex << a << (m1 ? " fetched" : " read");
                }
            }
            if (x[0]) {
                EXPECT_EQ(x[0]->flash->state, x[1]->flash->state);
                EXPECT_EQ(x[0]->flash->status, x[1]->flash->status);
            }
            if (d[0]) {
                EXPECT_EQ(d[0]->control, d[1]->control);
                EXPECT_EQ(d[0]->edc, d[1]->edc);
                EXPECT_EQ(d[0]->flash->state, d[1]->flash->state);
            }
        }
    };
    for (const auto &[xmem, dan] : {std::pair{true, true}, {true, false}, {false, true}}) {
        SCOPED_TRACE(testing::Message() << (xmem ? "X-Mem " : "") << (dan ? "Dandanator" : ""));
        Pair p(xmem, dan);
        p.check("after the reset");
        const struct {
            u16 port;
            u8 value;
            const char *what;
        } paging[] = {{0xDF00, 5, "ROM select 5"},           {0x7F00, 0x8C, "ROMs off"},
                      {0x7F00, 0x84, "upper ROM on"},          {0x7F00, 0xCA, "RAM configuration CAh"},
                      {0x7F00, 0xC5, "RAM configuration C5h"}, {0x7F00, 0x80, "both ROMs on"}};
        for (const auto &s : paging) {
            p.out(s.port, s.value);
            p.check(s.what);
        }
        if (dan) {
            const struct {
                u8 op, data;
                const char *what;
            } commands[] = {{0x71, 0x00, "zone 1 on slot 0"},
                            {0x70, 0x05, "zone 0 on slot 5"},
                            {0x77, 0x9C, "zones high, following the ROMs"}};
            for (const auto &c : commands) {
                p.command(c.op, c.data);
                p.check(c.what);
            }
            p.out(0x7F00, 0x88);
            p.check("upper ROM off under zone 1");
            p.command(0x77, 0xC0, 0x7F00);  // zones over 8000h and C000h: the code at 7F00h
            p.fetch(0x7F00);                 // an FD, not a RET
            p.check("a configuration waiting");
            p.set(0x7F10, 0xC9);
            p.fetch(0x7F10);
            p.check("landed at the RET");
            p.command(0x70, 0x00);
            p.command(0x77, 0x02);  // flash writes on
            // Zone 0 at 0000h and zone 1 at 4000h on slot 0 reach the chip's 5555h and 2AAAh.
            auto unlock = [&p](u8 cmd) {
                p.set(0x5555, 0xAA);
                p.set(0x2AAA, 0x55);
                p.set(0x5555, cmd);
            };
            unlock(0x90);
            EXPECT_FALSE(kvoSST39sf040ReadsPlain(p.d[0]->flash));
            p.check("cartridge flash identification");
            p.set(0x0000, 0xF0);
            p.check("identification left");
            unlock(0xA0);
            p.set(0x0123, 0x5A);
            EXPECT_FALSE(kvoSST39sf040ReadsPlain(p.d[0]->flash));
            p.check("cartridge flash busy");
            for (Rig &g : p.r) g.later(100);
            p.check("cartridge flash programmed");
        }
        if (xmem) {
            // The X-Mem's unlock addresses through the upper-ROM window in slots 1 and 2.
            auto unlock = [&p](u8 cmd) {
                p.out(0xDF00, 1);
                p.set(0xD555, 0xAA);
                p.out(0xDF00, 2);
                p.set(0xEAAA, 0x55);
                p.out(0xDF00, 1);
                p.set(0xD555, cmd);
            };
            p.out(0x7F00, 0x80);
            unlock(0x80);
            unlock(0x60);
            EXPECT_FALSE(kvoW29c040ReadsPlain(p.x[0]->flash));
            p.check("X-Mem flash identification");
            unlock(0xF0);
            p.check("identification left");
            unlock(0xA0);
            p.out(0xDF00, 5);
            for (u32 i = 0; i < 4; i++) p.set((u16)(0xC100 + i), (u8)(0x60 + i));
            EXPECT_FALSE(kvoW29c040ReadsPlain(p.x[0]->flash));
            p.check("X-Mem flash page loading");
            for (Rig &g : p.r) g.later(60000);
            p.check("X-Mem flash programmed");
        }
        for (Rig &g : p.r) g.reset();
        p.check("after a second reset");
    }
}

// ---- end to end ---------------------------------------------------------------------------------------------

TEST(CpcXmem, BackgroundRomInAFlashSlotSignsOnAtBoot) {
    const std::string fw = std::string(KVO_SHARED_DIR) + "/firmware/cpc/";
    std::vector<u8> os, probe;
    for (const char *f : {"OS_6128_UK.rom", "BASIC_6128_UK.rom", "AMSDOS.rom"})
        if (!kvotest::readFile(fw + f, probe)) GTEST_SKIP() << "no firmware " << fw << f;
    kvotest::readFile(fw + "OS_6128_UK.rom", os);
    if (system("command -v pasmo >/dev/null 2>&1") != 0) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::string dir = testing::TempDir() + "kvo_xmem_e2e/";
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    // A background ROM: the header, a name table (the ROM's name, one RSX) and an initialisation that prints
    // its sign-on line through TXT OUTPUT and keeps the memory it was given.
    const char *src =
        "        org 0xC000\n"
        "        db 1, 1, 0, 0\n"
        "        dw names\n"
        "        jp init\n"
        "        jp rsx\n"
        "names:  db 'KVOTES', 'T' + 0x80\n"
        "        db 'KVOR', 'X' + 0x80\n"
        "        db 0\n"
        "init:   push hl\n"
        "        push de\n"
        "        ld hl, msg\n"
        "next:   ld a, (hl)\n"
        "        or a\n"
        "        jr z, done\n"
        "        call 0xBB5A\n"
        "        inc hl\n"
        "        jr next\n"
        "done:   pop de\n"
        "        pop hl\n"
        "        scf\n"
        "        ret\n"
        "rsx:    ret\n"
        "msg:    db ' Flash slot ROM v1', 13, 10, 0\n";
    FILE *f = fopen((dir + "rom.asm").c_str(), "w");
    ASSERT_TRUE(f);
    fputs(src, f);
    fclose(f);
    ASSERT_EQ(system(("cd '" + dir + "' && pasmo rom.asm rom.bin >/dev/null 2>&1").c_str()), 0);
    std::vector<u8> rom;
    ASSERT_TRUE(kvotest::readFile(dir + "rom.bin", rom));
    std::vector<u8> flash(0x80000, 0xFF);
    memcpy(flash.data() + 5 * 0x4000, rom.data(), rom.size());
    f = fopen((dir + "flash.bin").c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(flash.data(), 1, flash.size(), f);
    fclose(f);
    std::vector<std::string> args = {"--machine", "amstradCPC6128"};
    for (const char *r : {"OS_6128_UK.rom", "BASIC_6128_UK.rom", "AMSDOS.rom"})
        args.insert(args.end(), {"--rom", fw + r});
    args.insert(args.end(), {"--xmem", dir + "flash.bin", "--frames", "150", "--dump-ram", dir + "ram.bin"});
    ASSERT_EQ(kvotest::harness(args), 0);
    std::vector<u8> ram;
    ASSERT_TRUE(kvotest::readFile(dir + "ram.bin", ram));
    ASSERT_EQ(ram.size(), 65536u);
    const std::vector<std::string> text = kvotest::cpcScreenText(ram, os);
    std::string all;
    bool signOn = false, ready = false;
    for (const std::string &l : text) {
        all += l + "\n";
        signOn = signOn || l == " Flash slot ROM v1";
        ready = ready || l == "Ready";
    }
    EXPECT_TRUE(signOn) << all;
    EXPECT_TRUE(ready) << all;
}

}  // namespace
