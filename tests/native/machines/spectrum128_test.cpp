// The paged Spectrum models and the per-model rules of the 16K and the Inves: paging registers, page layouts,
// contention by bank, the +2A/+3 floating-bus latch and special modes; boots and tape loading through the
// headless harness.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/headless.h"
#include "emulation/mixer.h"
#include "common/resources.h"
#include "machines/spectrum/spectrum128Core.h"
#include "harness.h"
#include "kvo_paths.h"

namespace {

using kvotest::harness;
using kvotest::readFile;

using zx::ModelInfo;

// A machine with its own frame buffer and no controller; ROM pages filled with their page number.
struct Rig {
    const ModelInfo *md;
    zxSpectrumS *m;
    kvoMixer *mixer;
    z80 *z;
    std::vector<u32> buf;

    explicit Rig(const char *name) : md(zx::findModel(name)) {
        mixer = kvoMixerNew(md->tm.frameT(), md->fps, md->tm.frameT() * md->fps / 32);
        kvoMixerAddChannels(mixer, 4);
        m = md->create();
        md->configure(m, mixer);
        for (u32 p = 0; p < md->romPages; p++) memset(m->rom[p], 0xA0 + p, 16384);
        buf.assign((size_t)md->tm.width() * md->tm.height() + 64, 0);
        m->machine.video = buf.data();
        m->machine.swap = [](kvoMachine *k) { k->video = nullptr; };
        m->machine.reset(&m->machine, 1);
        z = m->z80;
    }
    ~Rig() {
        md->destroy(m);
        kvoMixerDelete(mixer);
    }
    template <class R>
    R *as() {
        return reinterpret_cast<R *>(m);
    }
    void step() { m->machine.step(&m->machine); }
    void seek(u32 t, u32 line) {
        for (u32 i = 0; i < md->tm.frameT() * 2 && !(m->t == t && m->line == line); i++) step();
        ASSERT_TRUE(m->t == t && m->line == line);
    }
    u8 in(u16 port) { return z->in(z, port); }
    void out(u16 port, u8 v) { z->outL(z, port, v); }
    u8 read(u16 a) { return z->get(z, a); }
    void write(u16 a, u8 v) { z->set(z, a, v); }
    u32 con(u16 a) { return z->con1(z, a); }
    bool banks(std::initializer_list<int> pages) {
        int i = 0;
        for (int p : pages) {
            if (p >= 0 && m->bank[i] != m->ram[p]) return false;
            i++;
        }
        return true;
    }
};

struct Case {
    const char *name;
    const char *model;
    std::function<void(Rig &)> run;
};

TEST(SpectrumPaged, EdgeCases) {
    const Case cases[] = {
        {"128K: an odd-port read of 7FFD in the border returns 0xFF and pages with it", "spectrum128k",
         [](Rig &r) {
             r.seek(10, 200);
             EXPECT_EQ(r.in(0x7FFD), 0xFF);
             auto *m = r.as<zxSpectrum128kS>();
             EXPECT_EQ(m->memory7f, 0xFF);
             EXPECT_EQ(m->bank[3], m->ram[7]);
             EXPECT_EQ(m->bank[0], m->rom[1]);
             EXPECT_EQ(r.in(0x7FFD), 0xFF);
             r.out(0x7FFD, 0x00);
             EXPECT_EQ(m->memory7f, 0xFF) << "locked";
         }},
        {"128K: bank 7 at C000 is contended, bank 6 is not", "spectrum128k",
         [](Rig &r) {
             r.seek(0, 0);
             r.out(0x7FFD, 0x07);
             EXPECT_EQ(r.con(0xC000), 6u);
             EXPECT_EQ(r.z->conIO(r.z, 0xC0FE), 6u);
             r.out(0x7FFD, 0x06);
             EXPECT_EQ(r.con(0xC000), 0u);
             EXPECT_EQ(r.con(0x4000), 6u);
         }},
        {"128K: the screen page follows bit 3; the AY ports select and write", "spectrum128k",
         [](Rig &r) {
             auto *m = r.as<zxSpectrum128kS>();
             m->ram[7][0] = 0x5A;
             m->ram[5][0] = 0xA5;
             r.out(0x7FFD, 0x08);
             r.seek(3, 0);
             EXPECT_EQ(spectrum128kFloatingBus(m), 0x5A);
             r.out(0xFFFD, 7);
             r.out(0xBFFD, 0x3F);
             EXPECT_EQ(r.in(0xFFFD), 0x3F);
             EXPECT_EQ(m->aySelect, 7);
         }},
        {"128K: the debugger's jump pages RAM 0 and the 48 BASIC ROM; the mapper follows the register",
         "spectrum128k",
         [](Rig &r) {
             auto *m = r.as<zxSpectrum128kS>();
             r.out(0x7FFD, 0x2B);
             m->machine.jump(&m->machine, 0x1234);
             EXPECT_EQ(m->memory7f, 0x10);
             EXPECT_TRUE(r.banks({-1, 5, 2, 0}));
             EXPECT_EQ(m->bank[0], m->rom[1]);
             EXPECT_EQ(r.z->r.pc, 0x1234);
             m->memory7f = 0x03;
             spectrum128kMapper(m);
             EXPECT_EQ(m->bank[3], m->ram[3]);
             EXPECT_EQ(m->bank[0], m->rom[0]);
         }},
        {"+2A: 1FFD = 0x05 maps 4, 5, 6, 3 and contends 0000-BFFF", "plus2a",
         [](Rig &r) {
             r.seek(2, 0);
             r.out(0x1FFD, 0x05);
             EXPECT_TRUE(r.banks({4, 5, 6, 3}));
             EXPECT_EQ(r.con(0x0000), 7u);
             EXPECT_EQ(r.con(0x8000), 7u);
             EXPECT_EQ(r.con(0xC000), 0u);
             EXPECT_EQ(r.z->con2(r.z, 0x4000), 0u) << "internal cycles are never contended";
             EXPECT_EQ(r.z->conIO(r.z, 0x40FE), 0u);
             r.write(0x0010, 0x77);
             EXPECT_EQ(r.as<plus2aS>()->ram[4][0x10], 0x77) << "all-RAM mode writes below 4000";
         }},
        {"+2A: 1FFD = 0x04 with 7FFD bit 4 selects ROM 3", "plus2a",
         [](Rig &r) {
             r.out(0x7FFD, 0x10);
             r.out(0x1FFD, 0x04);
             EXPECT_EQ(r.m->bank[0], r.m->rom[3]);
             EXPECT_EQ(r.read(0x0000), 0xA3);
         }},
        {"+2A: the disk motor bit of 1FFD does not change contention", "plus2a",
         [](Rig &r) {
             r.seek(2, 0);
             r.out(0x1FFD, 0x09);  // all-RAM 0, 1, 2, 3 with the motor on
             EXPECT_TRUE(r.banks({0, 1, 2, 3}));
             EXPECT_EQ(r.con(0x0000), 0u);
             EXPECT_EQ(r.con(0x8000), 0u);
             r.out(0x1FFD, 0x0B);  // all-RAM 4, 5, 6, 7: every address contended
             EXPECT_EQ(r.con(0x0000), 7u);
         }},
        {"+2A: a write to 1FFD after 7FFD bit 5 changes nothing", "plus2a",
         [](Rig &r) {
             r.out(0x7FFD, 0x20);
             r.out(0x1FFD, 0x05);
             EXPECT_EQ(r.as<plus2aS>()->memory1f, 0);
             EXPECT_EQ(r.m->bank[0], r.m->rom[0]);
             r.out(0x7FFD, 0x07);
             EXPECT_EQ(r.m->bank[3], r.m->ram[0]);
         }},
        {"+2A: the idle bus keeps the last contended byte; only ports with A0 set and A1, A12-A15 clear see it",
         "plus2a",
         [](Rig &r) {
             r.seek(10, 200);
             r.write(0x4000, 0x42);
             EXPECT_EQ(r.read(0x4000), 0x42);
             EXPECT_EQ(r.as<plus2aS>()->fbLatch, 0x42);
             EXPECT_EQ(r.in(0x0FFD), 0x43);
             EXPECT_EQ(r.in(0x00FF), 0xFF);
             r.write(0x8000, 0x11);
             EXPECT_EQ(r.as<plus2aS>()->fbLatch, 0x42) << "8000 is not contended";
         }},
        {"+3: the same paging through its own mapper", "plus3",
         [](Rig &r) {
             auto *m = r.as<plus3S>();
             m->memory1f = 0x07;
             plus3Mapper(m);
             EXPECT_TRUE(r.banks({4, 7, 6, 3}));
         }},
        {"Pentagon: reads never page, the lock holds, no contention", "pentagon",
         [](Rig &r) {
             auto *m = r.as<zxpentagonS>();
             r.seek(10, 200);
             r.in(0x7FFD);
             EXPECT_EQ(m->memory7f, 0);
             r.out(0x7FFD, 0x27);
             r.out(0x7FFD, 0x00);
             EXPECT_EQ(m->memory7f, 0x27);
             EXPECT_EQ(m->bank[3], m->ram[7]);
             r.seek(2, 0);
             EXPECT_EQ(r.con(0x4000), 0u);
         }},
        {"Inves: port FE is ANDed with the RAM under the ROM at the port's address", "inves",
         [](Rig &r) {
             r.write(0x00FE, 0x00);
             EXPECT_EQ(r.read(0x00FE), 0xA0) << "reads under 4000 come from the ROM";
             r.out(0x00FE, 0x07);
             r.step();
             EXPECT_EQ(r.m->border, r.m->palette[0]);
             r.write(0x00FE, 0xFF);
             r.out(0x00FE, 0x07);
             r.step();
             EXPECT_EQ(r.m->border, r.m->palette[7]);
         }},
        {"16K: 8000-FFFF reads the floating bus and keeps no writes", "spectrum16k",
         [](Rig &r) {
             r.seek(10, 250);
             r.write(0x8000, 0x12);
             EXPECT_EQ(r.read(0x8000), 0xFF);
             r.write(0x4000, 0x12);
             EXPECT_EQ(r.read(0x4000), 0x12);
         }},
        {"Issue 2: EAR reads back through MIC", "spectrum48ki2",
         [](Rig &r) {
             r.out(0x00FE, 0x08);
             EXPECT_EQ(r.in(0xFEFE) & 0x40, 0x40);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(c.model);
        c.run(r);
    }
}

TEST(SpectrumPaged, FrameLengthInterruptAndResetLayout) {
    struct Expect {
        const char *name;
        u32 frameT, intLine, intFrom, intLength;
    } table[] = {
        {"spectrum128k", 228 * 311, 248, 2, 34},
        {"plus2a", 228 * 311, 248, 2, 34},
        {"plus3", 228 * 311, 248, 2, 34},
        {"pentagon", 224 * 320, 239, 161, 32},
    };
    for (const Expect &e : table) {
        SCOPED_TRACE(e.name);
        Rig r(e.name);
        EXPECT_TRUE(r.banks({-1, 5, 2, 0}));
        EXPECT_EQ(r.m->bank[0], r.m->rom[0]);
        const u64 t0 = r.m->machine.time;
        u32 count = 0, firstT = 0, firstLine = 0;
        for (u32 i = 0; i < e.frameT; i++) {
            const u32 t = r.m->t, line = r.m->line;
            r.step();
            if ((r.m->interrupts & 1) && !count++) firstT = t, firstLine = line;
        }
        EXPECT_EQ(r.m->machine.time - t0, e.frameT);
        EXPECT_EQ(count, e.intLength);
        EXPECT_EQ(firstLine, e.intLine);
        EXPECT_EQ(firstT, e.intFrom);
    }
    // Power-on RAM: the +2A repeats eight 0x00 and eight 0xFF; the 128K the 48K pattern; the Pentagon keeps RAM.
    Rig a("plus2a"), b("spectrum128k"), p("pentagon");
    EXPECT_EQ(a.m->ram[3][7], 0x00);
    EXPECT_EQ(a.m->ram[3][8], 0xFF);
    EXPECT_EQ(b.m->ram[3][0], 0xFF);
    EXPECT_EQ(b.m->ram[3][4], 0x00);
    p.m->ram[1][0] = 0x5C;
    p.m->machine.reset(&p.m->machine, 1);
    EXPECT_EQ(p.m->ram[1][0], 0x5C);
}

// The text on the screen (the 64 KB dump's normal screen), read with the character set of a 48 BASIC ROM.
std::string screenText(const std::vector<u8> &ram, const std::vector<u8> &font) {
    std::string s;
    for (u32 row = 0; row < 24; row++) {
        for (u32 col = 0; col < 32; col++) {
            char found = ' ';
            for (u32 ch = 0x20; ch < 0x80; ch++) {
                bool same = true;
                for (u32 k = 0; k < 8 && same; k++) {
                    const u8 v = ram[0x4000 + zx::kTLine.v[row * 8 + k] + col];
                    same = v == font[0x3D00 + (ch - 0x20) * 8 + k] || (u8)~v == font[0x3D00 + (ch - 0x20) * 8 + k];
                }
                if (same) {
                    found = (char)ch;
                    break;
                }
            }
            s += found;
        }
        s += '\n';
    }
    return s;
}

// The 48 BASIC page of a model: its ROM file, or the built-in resource when `file` is empty.
bool fontPage(const std::string &file, const char *resource, std::vector<u8> &out) {
    if (!file.empty()) return readFile(file, out, 16384) && out.size() == 16384;
    const lumoResourceS *r = (const lumoResourceS *)dlsym(RTLD_DEFAULT, (std::string("resource_") + resource).c_str());
    if (!r || r->size != 16384) return false;
    out.assign(r->data, r->data + r->size);
    return true;
}

TEST(SpectrumPaged, BootsToTheMenus) {
    const std::string fw = std::string(KVO_SHARED_DIR) + "/firmware/spectrum/";
    struct Boot {
        const char *model;
        std::vector<std::string> roms;  // none: the built-in firmware
        std::vector<std::string> texts;
        const char *lastPage;           // the built-in 48 BASIC page
    } boots[] = {
        {"spectrum128k", {}, {"Tape Loader", "128 BASIC", "1986 Sinclair Research Ltd"}, "kvo_rom_zxspectrum_128k_1"},
        {"spectrum128k", {"plus2-0.rom", "plus2-1.rom"}, {"Tape Loader", "Amstrad Consumer"}, nullptr},
        {"plus2a", {}, {"Loader", "+3 BASIC", "Amstrad Plc"}, "kvo_rom_zxspectrum_plus3_4_0_3"},
        {"plus3", {"plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"}, {"Loader", "+3 BASIC", "Amstrad Plc"},
         nullptr},
    };
    int ran = 0;
    for (const Boot &b : boots) {
        SCOPED_TRACE(std::string(b.model) + " " + (b.roms.empty() ? "built-in firmware" : b.roms[0]));
        std::vector<u8> font;
        if (!fontPage(b.roms.empty() ? "" : fw + b.roms.back(), b.lastPage, font)) {
            printf("no firmware for %s: case skipped\n", b.model);
            continue;
        }
        const std::string dump = testing::TempDir() + "kvo_boot128_ram.bin";
        std::vector<std::string> args{"--machine", b.model, "--frames", "150", "--warp", "--dump-ram", dump};
        for (const std::string &r : b.roms) args.insert(args.end(), {"--rom", fw + r});
        ASSERT_EQ(harness(args), 0);
        std::vector<u8> ram;
        ASSERT_TRUE(readFile(dump, ram, 65536));
        remove(dump.c_str());
        ASSERT_EQ(ram.size(), 65536u);
        const std::string text = screenText(ram, font);
        for (const std::string &t : b.texts) EXPECT_NE(text.find(t), std::string::npos) << t << " in\n" << text;
        ran++;
    }
    if (!ran) GTEST_SKIP() << "no 128K-class firmware in " << fw;
}

// LOAD "" typed on the 48K with the harness's default key timing (the second quote is a second press of the same
// key), or the Tape Loader of the 128K and +2A menus, loads a TAP program from the tape given to the harness.
TEST(SpectrumPaged, LoadsATapeProgramThroughTheHarness) {
    const std::string fw = std::string(KVO_SHARED_DIR) + "/firmware/spectrum/";
    const std::string tap = std::string(KVO_SHARED_DIR) + "/testdata/media/spectrum-tape/libspectrum/standard-tap.tap";
    std::vector<u8> tape;
    if (!readFile(tap, tape, 1024)) GTEST_SKIP() << "no " << tap;
    // The program is the data block without its flag and checksum, at PROG (5CCB).
    const std::vector<u8> program(tape.begin() + 24, tape.end() - 1);
    ASSERT_EQ(program.size(), 12u);
    struct Load {
        const char *model;
        std::vector<std::string> roms;
        const char *bootFrames, *keys;
    } loads[] = {
        // J (LOAD), Symbol Shift + P twice ("), Enter.
        {"spectrum48kpal", {"48.rom"}, "150", "13,224+19,224+19,40"},
        {"spectrum128k", {"128-0.rom", "128-1.rom"}, "100", "40"},  // Enter on "Tape Loader"
        {"plus2a", {"plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"}, "150", "40"},
    };
    int ran = 0;
    for (const Load &l : loads) {
        SCOPED_TRACE(l.model);
        std::vector<u8> image;
        if (!readFile(fw + l.roms[0], image, 16384)) {
            printf("no firmware %s%s: case skipped\n", fw.c_str(), l.roms[0].c_str());
            continue;
        }
        const std::string dump = testing::TempDir() + "kvo_load_ram.bin";
        std::vector<std::string> args{"--machine", l.model, "--boot-frames", l.bootFrames, "--keys", l.keys,
                                      "--tape", tap, "--warp", "--frames", "700", "--dump-ram", dump};
        for (const std::string &r : l.roms) args.insert(args.end(), {"--rom", fw + r});
        ASSERT_EQ(harness(args), 0);
        std::vector<u8> ram;
        ASSERT_TRUE(readFile(dump, ram, 65536));
        remove(dump.c_str());
        ASSERT_EQ(ram.size(), 65536u);
        EXPECT_EQ(std::vector<u8>(ram.begin() + 0x5CCB, ram.begin() + 0x5CCB + 12), program);
        ran++;
    }
    if (!ran) GTEST_SKIP() << "no Spectrum firmware in " << fw;

    const std::string rom = fw + "48.rom";
    const std::string bad = std::string(KVO_SHARED_DIR) + "/testdata/media/spectrum-tape/libspectrum/invalid-warajevo-blockoffset.tap";
    EXPECT_EQ(harness({"--machine", "spectrum48kpal", "--rom", rom, "--tape", bad}), 1);
    EXPECT_EQ(harness({"--machine", "spectrum48kpal", "--rom", rom, "--tape", rom}), 1) << "not a tape image";
}

}  // namespace
