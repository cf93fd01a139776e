// The DivMMC interface on the 48K and 128K: automap entry points, CONMEM and MAPRAM, writes under each switch,
// ports chained to what they replace, SD cards driven by a program through E7/EB, and a firmware booted through
// the harness.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/mixer.h"
#include "machines/spectrum/divmmc.h"
#include "machines/spectrum/spectrum128Core.h"
#include "harness.h"
#include "kvo_paths.h"

namespace {

using kvotest::harness;

const std::string kPrograms = std::string(KVO_SOURCE_DIR) + "/tests/native/machines/programs/";
const std::string kFirmware = std::string(KVO_SHARED_DIR) + "/firmware/spectrum/";

// The process id keeps parallel test runs apart: the name "card.img" becomes TempDir followed by
// kvo_divmmc_<pid>_card.img.
std::string tempPath(const std::string &name) { return testing::TempDir() + "kvo_divmmc_" + std::to_string(getpid()) + "_" + name; }

// Assembles a program of tests/native/machines/programs with pasmo; empty when pasmo is missing.
std::vector<u8> assemble(const char *name) {
    // Only /usr/bin/pasmo is probed. The empty vector returned here is what NEED_PASMO turns into
    // a test failure.
    if (access("/usr/bin/pasmo", X_OK) != 0) return {};
    const std::string bin = tempPath(std::string(name) + ".bin");
    const std::string cmd = "pasmo --bin '" + kPrograms + name + "' '" + bin + "' >/dev/null 2>&1";
    // A failed assembly is recorded but does not stop the test. If no output file exists, readFile
    // leaves out empty, and the output file is removed either way.
    EXPECT_EQ(system(cmd.c_str()), 0) << name;
    std::vector<u8> out;
    kvotest::readFile(bin, out);
    remove(bin.c_str());
    return out;
}

// FAIL() returns from the enclosing function, so this macro belongs directly in a TEST body after
// the assemble call.
#define NEED_PASMO(code) \
    if ((code).empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)"

// A Spectrum with a DivMMC attached; the machine ROM page 0 carries 0x10 + page everywhere (a marker), its
// EEPROM 0xE0 | (offset & 15), its RAM bank b 0x80 + b.
struct Rig {
    const zx::ModelInfo *md;
    zxSpectrumS *m;
    z80 *z;
    kvoMixer *mixer;
    divmmc *d;
    // One u32 per pixel plus 64 spare words; m->machine.video points here.
    std::vector<u32> buf;
    // The swap callback is a captureless lambda and cannot hold this rig. It reads the rig
    // recorded here, which is the latest one built or the one frames() last ran.
    static inline Rig *current = nullptr;

    // status seeds d->status. The cases use 0x40 to keep the DivMMC from ever mapping and 0x80 to
    // write-protect the EEPROM.
    explicit Rig(const char *prefix = "spectrum48kpal", u8 status = 0xC0) : md(zx::findModel(prefix)) {
        // The sample rate is frameT * fps / 32; on the 48K this is 69888 * 50 / 32 = 109200.
        mixer = kvoMixerNew(md->tm.frameT(), md->fps, md->tm.frameT() * md->fps / 32);
        kvoMixerAddChannels(mixer, 4);
        m = md->create();
        md->configure(m, mixer);
        buf.assign((size_t)md->tm.width() * md->tm.height() + 64, 0);
        m->machine.video = buf.data();
        current = this;
        m->machine.swap = [](kvoMachine *k) { k->video = current->buf.data(); };
        z = m->z80;
        d = divmmcCreate();
        // The ROM is filled before attach and the reset, so page i reads 0x10 + i. Only page 0's
        // 0x10 (kRom) is compared.
        for (u32 i = 0; i < md->romPages; i++) memset(m->rom[i], 0x10 + i, 16384);
        divmmcAttach(d, m);
        // The status is set between attach and the hard reset. The reset test shows such a reset
        // keeps the 0xC0 bits.
        d->status = status;
        m->machine.reset(&m->machine, 1);
        // The EEPROM and RAM patterns go in after the hard reset, because that reset zeroes the
        // DivMMC RAM. For example, EEPROM offset 0x1FF8 holds 0xE8.
        for (u32 i = 0; i < 8192; i++) d->rom[0][i] = (u8)(0xE0 | (i & 15));
        // Sixteen 8 KB banks, each filled with its own byte; for example, bank 5 holds 0x85.
        for (u32 b = 0; b < 16; b++) memset(d->ram[b], 0x80 + b, 8192);
    }
    ~Rig() {
        md->destroy(m);
        divmmcFree(d);
        kvoMixerDelete(mixer);
    }
    // flags = 2 makes this get an opcode fetch (the cases' 'f'), which is what triggers automap.
    // Resetting flags to 0 keeps read() a data read.
    u8 fetch(u16 a) {
        z->flags = 2;
        const u8 v = z->get(z, a);
        z->flags = 0;
        return v;
    }
    // These helpers go through the CPU's own handlers, so they pass through whatever divmmcAttach
    // installed on them.
    u8 read(u16 a) { return z->get(z, a); }
    void write(u16 a, u8 v) { z->set(z, a, v); }
    void out(u16 port, u8 v) { z->outL(z, port, v); }
    u8 in(u16 port) { return z->in(z, port); }
    // Runs whole frames through the frame entry, with the frame buffer rewound at each end.
    void frames(u32 n) {
        // current is re-pointed here in case another Rig was built after this one.
        current = this;
        for (u32 i = 0; i < n; i++) m->machine.frame(&m->machine);
    }
};

// The Spectrum ROM reads 0x10 everywhere; the EEPROM 0xE0 | (a & 15); RAM bank b 0x80 + b.
constexpr u8 kRom = 0x10;
// For example, eeprom(0x0562) gives 0xE2.
inline u8 eeprom(u16 a) { return (u8)(0xE0 | (a & 15)); }
constexpr u8 ram(u32 b) { return (u8)(0x80 + b); }

// Each case gets a fresh rig, so no mapping, MAPRAM or bank state carries over between cases.
TEST(Divmmc, AutomapEdgeCases) {
    struct Step {
        char op;   // 'f' opcode fetch, 'r' data read, 'o' port E3 write (value in v)
        u16 a;
        u8 v;      // expected byte, or the E3 value
    };
    struct Case {
        const char *name;
        u8 status;
        std::vector<Step> steps;
    } cases[] = {
        {"CALL 0008: the trap fetch from the ROM, then the DivMMC",
         0xC0,
         {{'r', 0x0008, kRom}, {'f', 0x0008, kRom}, {'r', 0x0009, eeprom(9)}, {'f', 0x0009, eeprom(9)},
          {'r', 0x2100, ram(0)}}},
        {"every entry point maps after its fetch",
         0xC0,
         {{'f', 0x0000, kRom}, {'r', 0x0000, eeprom(0)}}},
        {"0038", 0xC0, {{'f', 0x0038, kRom}, {'r', 0x0038, eeprom(0x38)}}},
        {"0066", 0xC0, {{'f', 0x0066, kRom}, {'r', 0x0066, eeprom(0x66)}}},
        {"04C6", 0xC0, {{'f', 0x04C6, kRom}, {'r', 0x04C6, eeprom(0x04C6)}}},
        {"0562", 0xC0, {{'f', 0x0562, kRom}, {'r', 0x0562, eeprom(0x0562)}}},
        {"a data read at an entry point maps nothing", 0xC0, {{'r', 0x0008, kRom}, {'r', 0x0009, kRom}}},
        {"1FF8-1FFF: the fetch still mapped, unmapped after",
         0xC0,
         {{'f', 0x0008, kRom}, {'f', 0x1FF8, eeprom(0x1FF8)}, {'r', 0x0009, kRom}, {'f', 0x0008, kRom},
          {'f', 0x1FFF, eeprom(0x1FFF)}, {'r', 0x1FFF, kRom}}},
        {"3D00 maps the RAM bank for that very fetch",
         0xC0,
         {{'r', 0x3D00, kRom}, {'f', 0x3D00, ram(0)}, {'r', 0x0100, eeprom(0x100)}}},
        {"3DFF too, with the bank of E3", 0xC0, {{'o', 0, 0x05}, {'f', 0x3DFF, ram(5)}}},
        {"MAPRAM: RAM bank 3 at 0000 whenever mapped",
         0xC0,
         {{'o', 0, 0x40}, {'r', 0x0000, kRom}, {'f', 0x0038, kRom}, {'r', 0x0000, ram(3)}, {'r', 0x2000, ram(0)}}},
        {"E3 = 43h: bank 3 at both halves",
         0xC0,
         {{'o', 0, 0x43}, {'f', 0x0008, kRom}, {'r', 0x0000, ram(3)}, {'r', 0x2000, ram(3)}}},
        {"CONMEM maps without a fetch, the EEPROM at 0000",
         0xC0,
         {{'o', 0, 0x82}, {'r', 0x0000, eeprom(0)}, {'r', 0x2000, ram(2)}, {'o', 0, 0x00}, {'r', 0x0000, kRom}}},
        {"CONMEM after MAPRAM: the EEPROM again",
         0xC0,
         {{'o', 0, 0x40}, {'o', 0, 0x81}, {'r', 0x0000, eeprom(0)}, {'r', 0x2000, ram(1)}, {'o', 0, 0x01},
          {'f', 0x0038, kRom}, {'r', 0x0000, ram(3)}}},
        {"status 64 (+2E/+3E): never mapped",
         0x40,
         {{'f', 0x0008, kRom}, {'r', 0x0009, kRom}, {'f', 0x3D00, kRom}, {'o', 0, 0x80}, {'r', 0x0000, kRom}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r("spectrum48kpal", c.status);
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &s = c.steps[i];
            // 'o' steps only write E3 and check nothing; their address field is ignored.
            if (s.op == 'o') {
                r.out(0x00E3, s.v);
                continue;
            }
            // Tracing "CALL 0008": the read at 0008 gives 0x10, and the fetch at 0008 still gives
            // 0x10 because the map follows the fetch. The read at 0009 then gives 0xE9 from the
            // EEPROM, and the read at 2100 gives bank 0's 0x80.
            const u8 v = s.op == 'f' ? r.fetch(s.a) : r.read(s.a);
            EXPECT_EQ(v, s.v) << "step " << i << " at " << std::hex << s.a;
        }
    }
    {
        // CONMEM is on, yet 0x4000 stays machine RAM, so the written 0x3C reads back.
        Rig r;
        r.out(0x00E3, 0x80);
        r.write(0x4000, 0x3C);
        EXPECT_EQ(r.read(0x4000), 0x3C) << "above 3FFF never mapped";
    }
    // MAPRAM is sticky: a later E3 = 00 keeps it; a hard reset clears it and the RAM.
    Rig r;
    r.out(0x00E3, 0x40);
    // Writing 00 after 40 leaves control at 0x40: the MAPRAM bit is only cleared by a hard reset.
    r.out(0x00E3, 0x00);
    EXPECT_EQ(r.d->control, 0x40);
    // Setting bit 2, the automap bit in the 0xC4 cases, gives the hard reset something to clear.
    r.d->status |= 4;
    // The second argument selects the reset: 0 is soft, 1 is hard.
    r.m->machine.reset(&r.m->machine, 0);
    EXPECT_EQ(r.d->control, 0x40) << "a soft reset keeps the switches";
    r.m->machine.reset(&r.m->machine, 1);
    EXPECT_EQ(r.d->control, 0);
    EXPECT_EQ(r.d->status, 0xC0) << "automap and the selects cleared, ROM enabled and write enable kept";
    // Bank 7 held 0x87 from the constructor; after the hard reset it reads 0.
    EXPECT_EQ(r.d->ram[7][100], 0) << "a hard reset clears the RAM";
}

TEST(Divmmc, WritesUnderEachSwitch) {
    struct Case {
        const char *name;
        u8 status, e3;
        u16 a;
        bool toEeprom, toBank;  // where the byte lands (EEPROM offset, or the bank of E3's low bits at a & 1FFF)
    } cases[] = {
        {"2000-3FFF mapped: the RAM bank", 0xC0, 0x85, 0x2345, false, true},
        {"MAPRAM, bank 3 at 2000: read-only", 0xC0, 0xC3, 0x2345, false, false},
        {"EEPROM, write enabled, CONMEM", 0xC0, 0x80, 0x0123, true, false},
        {"EEPROM, write protected", 0x80, 0x80, 0x0123, false, false},
        {"EEPROM, automap without CONMEM", 0xC4, 0x00, 0x0123, false, false},
        {"RAM 3 under MAPRAM at 0000: read-only", 0xC4, 0x40, 0x0123, false, false},
        {"not mapped: the machine (ROM ignores it)", 0xC0, 0x00, 0x2345, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r("spectrum48kpal", c.status);
        // Status is reassigned after the E3 write, so the case's bits, such as 0xC4's automap bit,
        // are in force at the write whatever the E3 write did to them.
        r.out(0x00E3, c.e3);
        r.d->status = c.status;
        r.write(c.a, 0x5A);
        // The EEPROM is checked at offset a & 0x1FFF; for example, 0x2345 becomes 0x0345.
        EXPECT_EQ(r.d->rom[0][c.a & 0x1FFF] == 0x5A, c.toEeprom);
        bool inRam = false;
        // 0x5A matches no bank fill (0x80-0x8F) and no EEPROM byte (0xE0-0xEF), so finding it in
        // any bank means the write landed there.
        for (u32 b = 0; b < 16; b++) inRam |= r.d->ram[b][c.a & 0x1FFF] == 0x5A;
        EXPECT_EQ(inRam, c.toBank);
        EXPECT_EQ(r.m->rom[0][c.a], kRom) << "the Spectrum ROM is never written";
    }
    Rig r;
    // 0x8000 lies above the DivMMC's 0000-3FFF window, so the machine's RAM takes the byte.
    r.write(0x8000, 0x77);
    EXPECT_EQ(r.read(0x8000), 0x77) << "RAM writes go on to the machine";
}

// What the ports pass on reaches the function they replaced (another add-on, here a stand-in).
u8 gFakeIn = 0x5A;
u16 gLastOut = 0;
u8 fakeIn(z80 *, u16) { return gFakeIn; }
void fakeOut(z80 *, u16 port, u8) { gLastOut = port; }

TEST(Divmmc, PortsChainToWhatTheyReplace) {
    const zx::ModelInfo *md = zx::findModel("spectrum48kpal");
    kvoMixer *mixer = kvoMixerNew(md->tm.frameT(), md->fps, 109375);
    kvoMixerAddChannels(mixer, 1);
    zxSpectrumS *m = md->create();
    md->configure(m, mixer);
    m->z80->in = fakeIn;
    m->z80->outL = fakeOut;
    divmmc *d = divmmcCreate();
    divmmcAttach(d, m);
    divmmcAttach(d, m);  // a second attach does not chain to itself
    z80 *z = m->z80;
    EXPECT_EQ(z->in(z, 0x00EB), 0x5A) << "EB with no card goes on";
    EXPECT_EQ(z->in(z, 0x00E3), 0x5A);
    EXPECT_EQ(z->in(z, 0x00E7), 0x5A);
    // Port 0x12E3 reaches E3 because only the low byte is decoded; the low bits of the value
    // select bank 3.
    z->outL(z, 0x12E3, 0x03);
    EXPECT_EQ(d->mappedBank, 3) << "decoded on the low byte";
    EXPECT_EQ(gLastOut, 0) << "E3 is not passed on";
    z->outL(z, 0x00FE, 0x07);
    EXPECT_EQ(gLastOut, 0x00FE);
    // A card present but deselected: EB still goes on; selected: the card answers.
    const std::string img = tempPath("ports.img");
    // A 1 MB image of zeros is enough for a card that is only selected and never read.
    std::vector<u8> zeros(1 << 20, 0);
    kvotest::writeFile(img, zeros);
    sdspiS *card = sdspiCreate(img.c_str());
    ASSERT_NE(card, nullptr);
    d->cards[1] = card;
    // E7 = 03 leaves card 1 silent and E7 = 01 makes it answer, so here a clear bit 1 selects card
    // 1.
    z->outL(z, 0x00E7, 0x03);
    EXPECT_EQ(z->in(z, 0x00EB), 0x5A);
    z->outL(z, 0x00E7, 0x01);
    EXPECT_EQ(z->in(z, 0x00EB), 0xFF) << "card 1 selected answers (idle: FF)";
    // The card is detached before it is freed, so the DivMMC holds no pointer to it afterwards.
    d->cards[1] = nullptr;
    sdspiFree(card);
    remove(img.c_str());
    md->destroy(m);
    divmmcFree(d);
    kvoMixerDelete(mixer);
}

TEST(Divmmc, RstEightThroughTheCpuOn48kAnd128k) {
    const std::vector<u8> fw = assemble("divmmcfw.asm");
    NEED_PASMO(fw);
    // The firmware fills exactly one 8 KB EEPROM page, which is copied into rom[0].
    ASSERT_EQ(fw.size(), 8192u);
    // 8000: CALL 0008, then the byte at 0009 as the machine shows it, then park.
    const u8 prog[] = {0xF3, 0x31, 0x00, 0xC0, 0xCD, 0x08, 0x00, 0x3A, 0x09, 0x00, 0x32, 0x11, 0x8F, 0x18, 0xFE};
    for (const char *prefix : {"spectrum48kpal", "spectrum128k"}) {
        SCOPED_TRACE(prefix);
        Rig r(prefix);
        memcpy(r.d->rom[0], fw.data(), 8192);
        for (u32 i = 0; i < r.md->romPages; i++) {
            r.m->rom[i][0x0008] = 0x00;  // the ROM's own byte at 0008 runs (a NOP), the rest is the firmware's
            // 0xC9 (RET) at 0009 in the machine ROM is what LD A,(0009) must see once the map is
            // off again.
            r.m->rom[i][0x0009] = 0xC9;
        }
        for (size_t i = 0; i < sizeof prog; i++) r.z->setD(r.z, (u16)(0x8000 + i), prog[i]);
        r.m->machine.jump(&r.m->machine, 0x8000);
        r.frames(2);
        EXPECT_EQ(r.z->getD(r.z, 0x8F10), 0xD8) << "the firmware ran from 0009";
        // 0xC9 shows the read came from the machine ROM; the EEPROM at 0009 would read through the
        // firmware image instead.
        EXPECT_EQ(r.z->getD(r.z, 0x8F11), 0xC9) << "unmapped after the fetch at 1FF8";
        EXPECT_EQ(r.d->status & 4, 0);
    }
}

TEST(Divmmc, SdCardThroughThePorts) {
    const std::vector<u8> prog = assemble("divmmcsd.asm");
    NEED_PASMO(prog);
    if (system("command -v mkfs.fat >/dev/null 2>&1") != 0) GTEST_SKIP() << "mkfs.fat is not installed (dosfstools)";
    const std::string img = tempPath("card.img");
    // A stale image is removed first, since mkfs.fat -C refuses to create over an existing file.
    remove(img.c_str());
    // The image is 4096 1 KB blocks, 4 MB in all, labelled KVOTEST. The first 1024 bytes (sectors
    // 0 and 1) are kept for comparison.
    ASSERT_EQ(system(("mkfs.fat -C -n KVOTEST '" + img + "' 4096 >/dev/null 2>&1").c_str()), 0);
    std::vector<u8> before;
    ASSERT_TRUE(kvotest::readFile(img, before, 1024));
    sdspiS *card = sdspiCreate(img.c_str());
    ASSERT_NE(card, nullptr);
    {
        // With status 0x40 the ports work but nothing maps, so the program runs from RAM
        // undisturbed.
        Rig r("spectrum48kpal", 0x40);  // the +2E/+3E setting: no paging, the ports work
        r.d->cards[0] = card;
        for (size_t i = 0; i < prog.size(); i++) r.z->setD(r.z, (u16)(0x8000 + i), prog[i]);
        // The pattern is i * 3 + 1 truncated to a byte; for example, i = 85 gives 256, which wraps
        // to 0. The program is expected to write this to sector 1.
        for (u32 i = 0; i < 512; i++) r.z->setD(r.z, (u16)(0x9400 + i), (u8)(i * 3 + 1));
        r.m->machine.jump(&r.m->machine, 0x8000);
        // Frames are run, up to 20 in all, until the program stores its done mark 0x77 at 8F07.
        for (int f = 0; f < 20 && r.z->getD(r.z, 0x8F07) != 0x77; f++) r.frames(1);
        ASSERT_EQ(r.z->getD(r.z, 0x8F07), 0x77) << "the program did not finish";
        const u8 expect[] = {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05};
        for (u32 i = 0; i < sizeof expect; i++) EXPECT_EQ(r.z->getD(r.z, (u16)(0x8F00 + i)), expect[i]) << "result " << i;
        // The program is expected to read sector 0 into 9000; it must match the file's first 512
        // bytes as mkfs.fat wrote them.
        for (u32 i = 0; i < 512; i++)
            ASSERT_EQ(r.z->getD(r.z, (u16)(0x9000 + i)), before[i]) << "sector 0 byte " << i;
        r.d->cards[0] = nullptr;
    }
    sdspiFree(card);
    std::vector<u8> after;
    // The image is read back only after the card is freed; sector 1 (bytes 512-1023) must then
    // hold the pattern from 9400.
    ASSERT_TRUE(kvotest::readFile(img, after, 1024));
    for (u32 i = 0; i < 512; i++) ASSERT_EQ(after[512 + i], (u8)(i * 3 + 1)) << "sector 1 byte " << i;
    remove(img.c_str());
}

TEST(Divmmc, HarnessBootsTheFirmware) {
    const std::string rom = kFirmware + "48.rom";
    // Without the 48K ROM file the test skips instead of failing.
    if (access(rom.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << rom << " (third-party firmware not present)";
    const std::vector<u8> fw = assemble("divmmcfw.asm");
    NEED_PASMO(fw);
    const std::string fwPath = tempPath("fw.bin"), dump = tempPath("ram.bin"), plain = tempPath("plain.bin");
    kvotest::writeFile(fwPath, fw);
    // --dump-ram writes the 64 KB the CPU sees after 20 frames.
    ASSERT_EQ(harness({"--machine", "spectrum48kpal", "--rom", rom, "--divmmc", fwPath, "--frames", "20", "--dump-ram",
                       dump}),
              0);
    std::vector<u8> ram;
    ASSERT_TRUE(kvotest::readFile(dump, ram, 65536));
    ASSERT_EQ(ram.size(), 65536u);
    // The first and last bytes of the attribute area, 5800-5AFF, are checked.
    EXPECT_EQ(ram[0x5800], 0x5F) << "the firmware painted the attributes";
    EXPECT_EQ(ram[0x5AFF], 0x5F);
    // Without firmware (an SD card only) the DivMMC stays out of the way: the 48K boots to its copyright line.
    const std::string img = tempPath("boot.img");
    kvotest::writeFile(img, std::vector<u8>(1 << 20, 0));
    // The image is passed with a ":1" suffix after its path; no firmware is given this time.
    ASSERT_EQ(harness({"--machine", "spectrum48kpal", "--rom", rom, "--sd", img + ":1", "--frames", "150",
                       "--dump-ram", plain}),
              0);
    ASSERT_TRUE(kvotest::readFile(plain, ram, 65536));
    // bottomLine matches the bottom screen row against the ROM's character set at 3D00; a '?'
    // marks an unmatched column.
    EXPECT_NE(kvotest::bottomLine(ram).find("1982 Sinclair Research Ltd"), std::string::npos) << kvotest::bottomLine(ram);
    // A path that does not exist must make the harness exit with a nonzero status.
    EXPECT_NE(harness({"--machine", "spectrum48kpal", "--sd", img + "-missing"}), 0);
    for (const std::string &p : {fwPath, dump, plain, img}) remove(p.c_str());
}

}  // namespace
