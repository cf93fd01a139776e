// The +3's floppy controller on the Spectrum loop: its ports, the motor bit, its clock in every run mode.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../storage/disk_fixture.h"
#include "emulation/mixer.h"
#include "machines/spectrum/spectrum128Core.h"
#include "diskPrograms.h"
#include "harness.h"
#include "plusCart.h"
#include "kvo_paths.h"

namespace {

using zx::ModelInfo;

std::vector<u8> assemble(const std::string &name, const char *source) {
    const std::string bin = testing::TempDir() + name + ".bin";
    std::vector<u8> out;
    if (kvotest::assembleCart(source, bin)) kvotest::readFile(bin, out);
    return out;
}

// A +3 without picture, with a one-channel mixer and a synthetic disk (sectors 1-9 of 512 bytes) in drive A.
struct Plus3Rig {
    const ModelInfo *md = zx::findModel("plus3");
    plus3S *m = nullptr;
    kvoMixer *mixer = nullptr;
    kvoDisk *disk = nullptr;

    Plus3Rig() {
        mixer = kvoMixerNew(md->tm.frameT(), md->fps, md->tm.frameT() * md->fps / 32);
        kvoMixerAddChannels(mixer, 1);
        m = (plus3S *)md->create();
        md->configure((zxSpectrumS *)m, mixer);
        m->machine.video = nullptr;  // no picture
        m->machine.reset(&m->machine, 1);
        disk = disktest::makeDisk(3, 1, 1);
        kvoUpd765InsertDisk(m->upd765, disk, 0);
    }
    ~Plus3Rig() {
        md->destroy((zxSpectrumS *)m);
        kvoDiskFree(disk);
        kvoMixerDelete(mixer);
    }
    void load(const std::vector<u8> &program) {
        for (size_t i = 0; i < program.size(); i++) m->z80->setD(m->z80, (u16)(0x8000 + i), program[i]);
        m->machine.jump(&m->machine, 0x8000);
    }
    u32 reads() const { return m->ram[2][0x3E00] | (m->ram[2][0x3E01] << 8); }
};

// The reader with its waits on the main status register in the other form +3DOS uses (IN A,(C), ADD A,A,
// JR NC back; the bits it tests a place higher), or with interrupts on (IM 2 to a handler that returns at once).
std::string readerVariant(bool addForm, bool interrupts) {
    std::string s = kvotest::kPlus3Reader;
    auto swap = [&s](const std::string &from, const std::string &to) {
        const size_t at = s.find(from);
        if (at != std::string::npos) s.replace(at, from.size(), to);
    };
    if (addForm) {
        for (const char *w : {"w1", "w2", "r2"})
            swap(std::string("jp p, ") + w, std::string("add a, a\n        jr nc, ") + w);
        swap("and 20h", "and 40h");
        swap("and 10h", "and 20h");
    }
    if (interrupts)
        swap("        di\n",
             "        di\n        ld hl, 0b800h\n        ld de, 0b801h\n        ld bc, 256\n        ld (hl), 0bah\n"
             "        ldir\n        ld hl, 0babah\n        ld (hl), 0fbh\n        inc hl\n        ld (hl), 0edh\n"
             "        inc hl\n        ld (hl), 4dh\n        ld a, 0b8h\n        ld i, a\n        im 2\n        ei\n");
    return s;
}

// A disk-reading run brought to one `time` through each entry leaves the same registers, RAM and controller as
// the frame loop: the warp passes over turns of the waits on the main status register (when interrupts are
// off), the other entries run every turn.
TEST(Plus3Disk, EveryEntryLeavesTheFrameLoopsState) {
    const struct {
        const char *name;
        bool addForm, interrupts;
    } programs[] = {
        {"IN A,(C) / JP P waits", false, false},
        {"IN A,(C) / ADD A,A / JR NC waits", true, false},
        {"JP P waits, interrupts on", false, true},
    };
    auto bootWarp = (void (*)(plus3S *))dlsym(RTLD_DEFAULT, "plus3DoBootWarp");
    ASSERT_TRUE(bootWarp);
    for (const auto &pr : programs) {
        SCOPED_TRACE(pr.name);
        const std::string source = readerVariant(pr.addForm, pr.interrupts);
        const std::vector<u8> program = assemble("plus3reader", source.c_str());
        if (program.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
        enum Entry { Frame, Warp, BootWarp, Audio };
        Plus3Rig rigs[4];
        for (Plus3Rig &r : rigs) r.load(program);
        const u64 skipped = zx::tPollTurnsSkipped;
        const int frames = 120;
        for (int i = 0; i < frames; i++) {
            rigs[Frame].m->machine.frame(&rigs[Frame].m->machine);
            bootWarp(rigs[BootWarp].m);
        }
        const u64 target = rigs[Frame].m->machine.time;
        ASSERT_EQ(rigs[BootWarp].m->machine.time, target);
        const u64 frameT = rigs[Frame].md->tm.frameT();
        for (Entry e : {Warp, Audio}) {
            plus3S *m = rigs[e].m;
            while (m->machine.time + 2 * frameT < target) {
                if (e == Warp)
                    m->machine.warp(&m->machine);
                else {
                    kvoMixerReset(rigs[e].mixer);
                    kvoMixerRequest(rigs[e].mixer, 800);
                    m->machine.audio(&m->machine);
                }
            }
            while (m->machine.time < target) {
                m->machine.step(&m->machine);
            }
            ASSERT_EQ(m->machine.time, target) << "entry " << e;
        }
        if (pr.interrupts)
            EXPECT_EQ(zx::tPollTurnsSkipped, skipped) << "the warp passed over turns with interrupts on";
        else
            EXPECT_GT(zx::tPollTurnsSkipped, skipped) << "the warp ran every turn of the waits";
        const plus3S *a = rigs[Frame].m;
        EXPECT_GT(rigs[Frame].reads(), 8u) << "the program hardly read the disk";  // about one a revolution
        const std::vector<u8> want = disktest::pattern(1, 512);
        EXPECT_EQ(memcmp(a->ram[0], want.data(), 512), 0) << "sector 1 was not read";
        // Without a terminal count a read ends past EOT: abnormal termination with End of Cylinder, no other
        // error.
        EXPECT_EQ(a->ram[2][0x3F00] & 0xC0, 0x40) << "ST0 of the last read";
        EXPECT_EQ(a->ram[2][0x3F01], 0x80) << "ST1 of the last read";
        EXPECT_EQ(a->ram[2][0x3F02], 0x00) << "ST2 of the last read";
        for (Entry e : {Warp, BootWarp, Audio}) {
            SCOPED_TRACE(e);
            const plus3S *b = rigs[e].m;
            EXPECT_EQ(memcmp(&a->z80->r, &b->z80->r, sizeof a->z80->r), 0);
            EXPECT_EQ(a->z80->T, b->z80->T);
            for (u32 p = 0; p < 8; p++) EXPECT_EQ(memcmp(a->ram[p], b->ram[p], 16384), 0) << "page " << p;
            EXPECT_EQ(a->ddtime, b->ddtime);
            EXPECT_EQ(memcmp(a->upd765, b->upd765, offsetof(kvoUpd765, disk)), 0) << "controller";
            EXPECT_EQ(a->upd765->led, b->upd765->led);
        }
    }
}

// The controller steps about 248,000 times per emulated second from power-on, after a reset and after `time`
// jumps ahead (a state saved later) once its clock is re-derived; the motor follows 1FFD bit 3 even with paging
// locked, and a reset stops it.
TEST(Plus3Disk, ClockAndMotor) {
    Plus3Rig r;
    plus3S *m = r.m;
    const u32 second = r.md->fps;
    // Steps per emulated second (3,546,900 T-states) over `frames` frames.
    auto run = [&](u32 frames) {
        const double from = m->ddtime;
        const u64 start = m->machine.time;
        for (u32 i = 0; i < frames; i++) {
            m->machine.frame(&m->machine);
        }
        // The next step is due within one period of `time`.
        EXPECT_GE(m->ddtime, (double)m->machine.time);
        EXPECT_LT(m->ddtime, (double)m->machine.time + zx::kPlus3DiskStep);
        return (m->ddtime - from) / zx::kPlus3DiskStep * 3546900.0 / (double)(m->machine.time - start);
    };
    struct Case {
        const char *what;
        std::function<void()> before;
    } cases[] = {
        {"power-on", [] {}},
        {"reset", [&] { m->machine.reset(&m->machine, 0); }},
        {"state at a later time", [&] {
             m->machine.time += 1000000000ull;
             plus3DiskClock(m);
         }},
        {"state at an earlier time", [&] {
             m->machine.time = 12345;
             plus3DiskClock(m);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        const double steps = run(second);
        EXPECT_NEAR(steps, 248000, 1000);
    }

    z80 *z = m->z80;
    z->outL(z, 0x7FFD, 0x20);  // lock paging
    z->outL(z, 0x1FFD, 0x08);
    EXPECT_EQ(m->upd765->control & 1, 1u) << "motor on through locked paging";
    EXPECT_EQ(m->memory1f, 0) << "locked paging kept";
    z->outL(z, 0x1FFD, 0x00);
    EXPECT_EQ(m->upd765->control & 1, 0u) << "motor off";
    z->outL(z, 0x1FFD, 0x08);
    m->machine.reset(&m->machine, 0);
    EXPECT_EQ(m->upd765->control & 1, 0u) << "reset stops the motor";
}

}  // namespace

namespace {

using kvotest::harness;
using kvotest::readFile;

// The text on the screen (the 64 KB dump's normal screen), read with the character set of a 48 BASIC ROM.
std::string screenText(const std::vector<u8> &ram, const std::vector<u8> &font) {
    std::string s;
    for (u32 row = 0; row < 24; row++) {
        for (u32 col = 0; col < 32; col++) {
            char found = ' ';
            for (u32 ch = 0x20; ch < 0x80 && found == ' '; ch++) {
                bool same = true;
                for (u32 k = 0; k < 8 && same; k++) {
                    const u8 v = ram[0x4000 + zx::kTLine.v[row * 8 + k] + col];
                    same = v == font[0x3D00 + (ch - 0x20) * 8 + k] || (u8)~v == font[0x3D00 + (ch - 0x20) * 8 + k];
                }
                if (same) found = (char)ch;
            }
            s += found;
        }
        s += '\n';
    }
    return s;
}

// A CP/M data disk in the PCW 180K format holding HELLO.TXT, made with cpmtools; empty when they are missing.
std::string cpmDisk(const std::string &name) {
    const std::string dir = testing::TempDir(), dsk = dir + name + ".dsk", txt = dir + name + "_hello.txt";
    FILE *f = fopen(txt.c_str(), "wb");
    if (!f) return "";
    fputs("Hello from the disk\r\n", f);
    fclose(f);
    remove(dsk.c_str());
    const std::string make = "dskform -format pcw180 -type edsk '" + dsk + "' >/dev/null 2>&1 && cpmcp -f pcw '" + dsk +
                             "' '" + txt + "' 0:HELLO.TXT >/dev/null 2>&1";
    return system(make.c_str()) == 0 ? dsk : "";
}

// The +3 boots with a disk in drive A given by --disk, "+3 BASIC" is chosen on the menu and CAT lists the disk;
// --disk is refused on a model without the controller, for a drive other than 0 and 1 and for a file no disk
// class reads.
TEST(Plus3Disk, HarnessDiskIsCataloguedByBasic) {
    const std::string fw = std::string(KVO_SHARED_DIR) + "/firmware/spectrum/";
    std::vector<u8> font;
    if (!readFile(fw + "plus3-3.rom", font, 16384) || font.size() != 16384)
        GTEST_SKIP() << "no +3 firmware in " << fw;
    const std::string dsk = cpmDisk("kvo_plus3_cat");
    if (dsk.empty()) FAIL() << "dskform and cpmcp (cpmtools) are needed";
    const std::string dump = testing::TempDir() + "kvo_plus3_cat_ram.bin";
    std::vector<std::string> args{"--machine", "plus3", "--disk", dsk, "--boot-frames", "150",
                                  // down to "+3 BASIC", Enter; C A T Enter
                                  "--keys", "81,40,w50,6,4,23,40", "--frames", "250", "--warp", "--dump-ram", dump};
    for (int p = 0; p < 4; p++) args.insert(args.end(), {"--rom", fw + "plus3-" + std::to_string(p) + ".rom"});
    ASSERT_EQ(harness(args), 0);
    std::vector<u8> ram;
    ASSERT_TRUE(readFile(dump, ram, 65536));
    ASSERT_EQ(ram.size(), 65536u);
    const std::string text = screenText(ram, font);
    EXPECT_NE(text.find("HELLO"), std::string::npos) << text;
    EXPECT_NE(text.find("TXT"), std::string::npos) << text;

    const std::string junk = testing::TempDir() + "kvo_plus3_junk.dsk";
    FILE *f = fopen(junk.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("not a disk image at all", f);
    fclose(f);
    const std::vector<std::vector<std::string>> bad = {
        {"--machine", "plus2a", "--disk", dsk},
        {"--machine", "plus3", "--disk", dsk + ":2"},
        {"--machine", "plus3", "--disk", junk},
        {"--machine", "plus3", "--disk", junk + "-missing"},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c[1] + " " + c[3]);
        EXPECT_EQ(harness(c), 1);
    }
}

}  // namespace
