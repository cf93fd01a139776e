// The ColecoVision, NTSC and PAL: cartridge banks, ignored writes, controllers in both modes, the sound chip's
// processor stall and the extra clock of each opcode fetch, the frame interrupt on the NMI, the PAL timing, and
// the assembled test screen as BIOS.
#include <unistd.h>

#include <cstring>
#include <memory>

#include "tms_rig.h"

namespace {

using namespace tmstest;

using CvNtsc = Rig<kvoColecovisionNTSC, tms::Ntsc>;
using CvPal = Rig<kvoColecovisionNTSC, tms::Pal>;
std::unique_ptr<CvNtsc> ntsc() {
    return std::make_unique<CvNtsc>(kvoColecovisionNTSCCreateMachine, kvoColecovisionNTSCConfigure);
}
std::unique_ptr<CvPal> pal() { return std::make_unique<CvPal>(kvoColecovisionPALCreateMachine, kvoColecovisionPALConfigure); }

void bios(kvoColecovisionNTSC *m, std::initializer_list<std::pair<u16, std::vector<u8>>> parts) {
    for (auto &[at, bytes] : parts) memcpy(m->bios + at, bytes.data(), bytes.size());
    m->machine.reset(&m->machine, 1);
}

TEST(Colecovision, BankSwitchedCartridge) {
    auto r = ntsc();
    std::vector<u8> image(128 * 1024);
    for (u32 b = 0; b < 8; b++) {
        image[b * 0x4000] = (u8)b;
        image[b * 0x4000 + 0x3FC3] = (u8)(0x30 + b);
    }
    kvoColecovisionNTSCInsertRom(r->m, image.data(), 7);
    z80 *z = &r->m->z80;
    EXPECT_EQ(z->get(z, 0x8000), 7) << "0x8000-0xBFFF shows the last bank";
    EXPECT_EQ(z->get(z, 0xC000), 0) << "bank 0 at first";
    EXPECT_EQ(z->get(z, 0xFFC3), 0x33) << "reading 0xFFC3 selects bank 3 and reads it";
    EXPECT_EQ(z->get(z, 0xC000), 3);
    z->get(z, 0xFFC0 + 9);
    EXPECT_EQ(z->get(z, 0xC000), 1) << "9 & 7 = bank 1";
    EXPECT_EQ(kvoColecovisionNTSCMemPeek(r->m, 0xFFC5), 0xFF & image[0x4000 + 0x3FC5]);
    EXPECT_EQ(z->get(z, 0xC000), 1) << "a debug peek switches nothing";
    EXPECT_EQ(z->get(z, 0x8000), 7);

    // A plain cartridge: 32 KB from 0x8000.
    std::vector<u8> plain(0x8000, 0xFF);
    plain[0] = 0x55;
    plain[0x7FFF] = 0x66;
    kvoColecovisionNTSCInsertRom(r->m, plain.data(), 0);
    EXPECT_EQ(z->get(z, 0x8000), 0x55);
    EXPECT_EQ(z->get(z, 0xFFFF), 0x66);
}

TEST(Colecovision, WritesReachOnlyTheRam) {
    auto r = ntsc();
    z80 *z = &r->m->z80;
    for (u16 a : {0x0000, 0x1FFF, 0x2000, 0x5FFF, 0x8000, 0xFFFF}) {
        SCOPED_TRACE(a);
        const u8 before = z->get(z, a);
        z->set(z, a, (u8)~before);
        EXPECT_EQ(z->get(z, a), before);
    }
    EXPECT_EQ(z->get(z, 0x3000), 0xFF);
    z->set(z, 0x6000, 0x42);
    EXPECT_EQ(z->get(z, 0x7C00), 0x42) << "1 KB mirrored over 0x6000-0x7FFF";
}

TEST(Colecovision, ControllersInBothModes) {
    struct Case {
        u32 code;
        u8 keypad, joystick;
    } cases[] = {
        {82, 0x7F, 0x7E}, {79, 0x7F, 0x7D}, {81, 0x7F, 0x7B}, {80, 0x7F, 0x77}, {29, 0x7F, 0x3F}, {27, 0x3F, 0x7F},
        {30, 0x7D, 0x7F}, {39, 0x7A, 0x7F}, {89, 0x7D, 0x7F}, {45, 0x76, 0x7F}, {85, 0x79, 0x7F}, {4, 0xFF, 0xFF},
    };
    auto r = ntsc();
    z80 *z = &r->m->z80;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        kvoColecovisionNTSCKeyDown(r->m, c.code);
        kvoColecovisionNTSCIOWriteL(z, 0x80, 0);
        EXPECT_EQ(kvoColecovisionNTSCIORead(z, 0xFC), c.keypad);
        kvoColecovisionNTSCIOWriteL(z, 0xC0, 0);
        EXPECT_EQ(kvoColecovisionNTSCIORead(z, 0xFC), c.joystick);
        EXPECT_EQ(kvoColecovisionNTSCIORead(z, 0xFF), 0xFF) << "controller 2 untouched";
        kvoColecovisionNTSCKeyUp(r->m, c.code);
        EXPECT_EQ(r->m->j1, 0xFFFF);
    }
    // Keyboard control of controller 2.
    r->m->machine.joyEmu = 1;
    kvoColecovisionNTSCKeyDown(r->m, 82);
    EXPECT_EQ(r->m->j1, 0xFFFF);
    EXPECT_EQ(kvoColecovisionNTSCIORead(z, 0xFF), 0x7E);
    kvoColecovisionNTSCKeyDown(r->m, 31);
    kvoColecovisionNTSCKeyUp(r->m, 0xFFFFFFFFu);
    EXPECT_EQ(r->m->j2, 0xFFFF);
    EXPECT_EQ(kvoColecovisionNTSCIORead(z, 0xA0 | 0x11), r->m->tmsStatus) << "0xA0-0xBF: the video chip";
    EXPECT_EQ(kvoColecovisionNTSCIORead(z, 0x40), 0xFF);
}

// Wait states: 32 - d after a sound chip write d dots ago, on every memory and port access (fetches
// included); afterwards one per opcode fetch and none otherwise.
TEST(Colecovision, SoundChipStallAndFetchWait) {
    auto r = ntsc();
    z80 *z = &r->m->z80;
    r->m->machine.time = 1000;
    kvoColecovisionNTSCIOWriteL(z, 0xFF, 0x9F);
    EXPECT_EQ(r->m->psg.psgVol0, 15);
    for (u32 d : {0u, 1u, 10u, 31u, 32u, 40u}) {
        SCOPED_TRACE(d);
        r->m->machine.time = 1000 + d;
        const u32 stall = d < 32 ? 32 - d : 0;
        z->flags = 0;
        EXPECT_EQ(z->con1(z, 0x8000), stall);
        EXPECT_EQ(z->conIO(z, 0xFF), stall);
        z->flags = 2;  // an opcode fetch
        EXPECT_EQ(z->con1(z, 0x8000), stall ? stall : 1u);
    }
    EXPECT_EQ(z->con2, z80NoWait);
    r->m->machine.reset(&r->m->machine, 0);
    EXPECT_EQ(r->m->psgWrite, 0u);
}

TEST(Colecovision, EveryOpcodeFetchCostsOneClock) {
    auto r = ntsc();  // the BIOS is zero: NOPs
    r->m->z80.flags = 0;
    kvoColecovisionNTSCDoStepI(r->m);
    const u32 c0 = r->m->cputime;
    for (int i = 0; i < 100; i++) kvoColecovisionNTSCDoStepI(r->m);
    EXPECT_EQ(r->m->cputime - c0, 500u);
}

// ld sp,0x6400; jr $ -- NMI: push hl; ld hl,0x6000; inc (hl); pop hl; retn (the status is never read).
TEST(Colecovision, FrameInterruptIsOneNmiPerRisingEdge) {
    auto r = ntsc();
    bios(r->m, {{0x0000, {0x31, 0x00, 0x64, 0x18, 0xFE}}, {0x0066, {0xE5, 0x21, 0x00, 0x60, 0x34, 0xE1, 0xED, 0x45}}});
    tms::writeRegister<tms::Ntsc>(r->m, 1, 0x20);
    for (int i = 0; i < 5; i++) r->frame();
    EXPECT_EQ(r->m->ram[0], 1) << "the flag stays set: no further NMI";
    tms::statusRead(r->m);
    for (int i = 0; i < 3; i++) r->frame();
    EXPECT_EQ(r->m->ram[0], 2);
}

TEST(Colecovision, PalTiming) {
    auto r = pal();
    r->settle();
    const u64 t0 = r->m->machine.time;
    r->frame();
    EXPECT_EQ(r->m->machine.time - t0, 342u * 313);
    tms::writeRegister<tms::Pal>(r->m, 7, 0x09);
    r->frame();
    EXPECT_EQ(r->pixel(-1, 0), tms::kPalettePal[9]);
    EXPECT_EQ(r->last.at((size_t)287 * 278 + 10) & 0xFFFFFF, tms::kPalettePal[9]) << "288 rows";
    EXPECT_NE(tms::kPalettePal[9], tms::kPaletteNtsc[9]);
}

TEST(Colecovision, TestScreenAsBios) {
    if (system("command -v pasmo >/dev/null 2>&1") != 0) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::string out = testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_cvbios.bin";
    ASSERT_FALSE(assemble("tmsscreen.asm", "--equ MODE=0 --equ RAM=0x6000", out).empty());
    const std::vector<u8> program = readAll(out);
    remove(out.c_str());
    ASSERT_LE(program.size(), 0x2000u);
    auto a = ntsc();
    auto b = pal();
    memcpy(a->m->bios, program.data(), program.size());
    memcpy(b->m->bios, program.data(), program.size());
    a->m->machine.reset(&a->m->machine, 1);
    b->m->machine.reset(&b->m->machine, 1);
    for (int i = 0; i < 30; i++) a->frame(), b->frame();
    EXPECT_EQ(a->pixel(24, 16), tms::kPaletteNtsc[10]);
    EXPECT_EQ(a->pixel(100, 100), tms::kPaletteNtsc[15]);
    EXPECT_EQ(b->pixel(24, 16), tms::kPalettePal[10]);
    EXPECT_EQ(b->pixel(100, 100), tms::kPalettePal[15]);
    EXPECT_GT(a->m->ram[0], 10) << "NMIs counted";
    EXPECT_GT(b->m->ram[0], 10);
}

// Idle loops between frame NMIs, which warp skips up to the next one: the dot loop's state after every frame.
TEST(Colecovision, WarpSkipsIdleLoopsExactly) {
    if (system("command -v pasmo >/dev/null 2>&1") != 0) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::string out = testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_cvidle.bin";
    ASSERT_FALSE(assemble("tmsidle.asm", "--equ RAM=0x6000 --equ VD=0xBE --equ VC=0xBF --equ SLOTS=0", out).empty());
    const std::vector<u8> program = readAll(out);
    remove(out.c_str());
    auto a = ntsc(), b = ntsc();
    for (auto *r : {a.get(), b.get()}) {
        memcpy(r->m->bios, program.data(), program.size());
        r->m->machine.reset(&r->m->machine, 1);
    }
    expectWarpMatchesTheDotLoop(*a, *b, 40, 0x400);
    EXPECT_GE(a->m->ram[5], 38) << "an NMI every frame";
}

// Warp against the dot loop on both models, after every warp frame, with the test program `source` as BIOS (its
// frame interrupt on the NMI).
void warpAgainstTheDotLoop(const std::string &source) {
    if (system("command -v pasmo >/dev/null 2>&1") != 0) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::string out = testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_cv" + source + ".bin";
    ASSERT_FALSE(assemble(source, "--equ RAM=0x6000 --equ VD=0xBE --equ VC=0xBF --equ SLOTS=0", out).empty());
    const std::vector<u8> program = readAll(out);
    remove(out.c_str());
    ASSERT_LE(program.size(), 0x2000u);
    auto run = [&](auto a, auto b) {
        for (auto *r : {a.get(), b.get()}) {
            memcpy(r->m->bios, program.data(), program.size());
            r->m->machine.reset(&r->m->machine, 1);
        }
        expectWarpMatchesTheDotLoop(*a, *b, 30, 0x400);
    };
    {
        SCOPED_TRACE("NTSC");
        run(ntsc(), ntsc());
    }
    {
        SCOPED_TRACE("PAL");
        run(pal(), pal());
    }
}

// A program that keeps the chip busy.
TEST(Colecovision, WarpMatchesTheDotLoopOnABusyChip) { warpAgainstTheDotLoop("tmsstress.asm"); }

// Long runs of data writes with no other port access between them, with the processor's wait states.
TEST(Colecovision, WarpTakesWriteBurstsAsTheDotLoop) { warpAgainstTheDotLoop("tmsburst.asm"); }

}  // namespace
