// The Pentagon's Beta disk interface on the Spectrum loop: TR-DOS paging on opcode fetches, the Beta ports
// (live only in TR-DOS), the system register, the controller's clock in every run mode, and a TRD read through
// --disk. No Pentagon or TR-DOS image is at hand: the three ROM pages are small stand-ins assembled here.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "../storage/disk_fixture.h"
#include "emulation/mixer.h"
#include "machines/spectrum/spectrum128Core.h"
#include "harness.h"
#include "diskPrograms.h"
#include "plusCart.h"
#include "kvo_paths.h"

namespace {

using zx::ModelInfo;

// A Pentagon without picture, with a one-channel mixer and the stand-in ROMs.
struct PentagonRig {
    const ModelInfo *md = zx::findModel("pentagon");
    zxpentagonS *m = nullptr;
    kvoMixer *mixer = nullptr;
    kvoDisk *disk = nullptr;

    explicit PentagonRig(const std::vector<std::string> &roms) {
        mixer = kvoMixerNew(md->tm.frameT(), md->fps, md->tm.frameT() * md->fps / 32);
        kvoMixerAddChannels(mixer, 1);
        m = (zxpentagonS *)md->create();
        md->configure((zxSpectrumS *)m, mixer);
        m->machine.video = nullptr;
        for (u32 p = 0; p < 3; p++) {
            std::vector<u8> data;
            kvotest::readFile(roms[p], data, 16384);
            memcpy(m->rom[p], data.data(), 16384);
        }
        m->machine.reset(&m->machine, 1);
    }
    ~PentagonRig() {
        md->destroy((zxSpectrumS *)m);
        if (disk) kvoDiskFree(disk);
        kvoMixerDelete(mixer);
    }
    u8 peek(u16 a) { return m->z80->getD(m->z80, a); }
    void frames(int n) {
        for (int i = 0; i < n; i++) m->machine.frame(&m->machine);
    }
};

// The stand-in pages for the running test (the stub calling the reader again and again).
std::vector<std::string> testRoms() {
    return kvotest::pentagonRoms(true, testing::TempDir(), testing::UnitTest::GetInstance()->current_test_info()->name());
}

#define NEED_ROMS(roms)                                     \
    const std::vector<std::string> roms = testRoms();       \
    if (roms.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)"

// A call to 3D2F pages TR-DOS in only over the 48 BASIC ROM, before the opcode is read; a data read above 3FFF
// keeps it (port 1F is then the controller's); the return to 8000 pages it out on that fetch.
TEST(PentagonDisk, TrdosPagesInOnFetchesFrom3Dxx) {
    NEED_ROMS(roms);
    const char *program = R"(
        org 8000h
        ld bc, 7ffdh
        ld a, (8100h)
        out (c), a
        call 3d2fh
        ld a, 0aah
        ld (9200h), a
        jr $
)";
    const std::string bin = testing::TempDir() + "kvo_pentagon_call.bin";
    ASSERT_TRUE(kvotest::assembleCart(program, bin));
    std::vector<u8> code;
    kvotest::readFile(bin, code);
    struct Case {
        const char *what;
        u8 port7f;
        u8 page;       // the page whose 3D2F ran
        bool trdosOn;  // port 1F read the controller
    } cases[] = {
        {"48 BASIC selected", 0x10, 2, true},
        {"128 BASIC selected", 0x00, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PentagonRig r(roms);
        r.m->kempston = 0x5A;
        for (size_t i = 0; i < code.size(); i++) r.m->z80->setD(r.m->z80, (u16)(0x8000 + i), code[i]);
        r.m->z80->setD(r.m->z80, 0x8100, c.port7f);
        r.m->machine.jump(&r.m->machine, 0x8000);
        r.frames(2);
        ASSERT_EQ(r.peek(0x9200), 0xAA) << "the program did not return";
        EXPECT_EQ(r.peek(0x9000), c.page);
        const u8 port = r.peek((u16)(0x9010 + c.page));
        if (c.trdosOn)
            EXPECT_NE(port, 0x5A) << "port 1F in TR-DOS is the controller's status";
        else
            EXPECT_EQ(port, 0x5A) << "port 1F outside TR-DOS is the Kempston joystick";
        EXPECT_EQ(r.m->trrom, 0u) << "paged out by the fetch at 8000";
        EXPECT_EQ(r.m->bank[0], r.m->rom[c.port7f ? 1 : 0]);
    }
}

// The Beta ports answer only in TR-DOS; the system register selects drive and side, resets the controller with
// bit 2 clear and copies bits 3 and 6 into `control`; port FF reads INTRQ and DRQ.
TEST(PentagonDisk, BetaPortsAndSystemRegister) {
    NEED_ROMS(roms);
    PentagonRig r(roms);
    zxpentagonS *m = r.m;
    z80 *z = m->z80;
    kvoWD1793 &wd = m->fdd;
    m->kempston = 0x5A;

    // TR-DOS off: port 1F is the joystick; writes to 1F..FF do not reach the controller.
    const u8 track = wd.track, side = wd.side, drive = wd.diskS;
    EXPECT_EQ(z->in(z, 0x001F), 0x5A);
    z->outL(z, 0x003F, 0x33);
    z->outL(z, 0x00FF, 0x02);
    EXPECT_EQ(wd.track, track);
    EXPECT_EQ(wd.side, side);
    EXPECT_EQ(wd.diskS, drive);

    // TR-DOS on (48 BASIC and trrom).
    m->memory7f = 0x10;
    m->trrom = 1;
    pentagonMapper(m);
    ASSERT_EQ(m->bank[0], m->rom[2]);
    struct Case {
        const char *what;
        u8 v;
        u8 diskS, side;
        u32 controlBits;  // control bits 1-2 after the write
        bool reset;
    } cases[] = {
        {"0x00: reset, drive A, side 1", 0x00, 0, 1, 0, true},
        {"0x3C: drive A, side 0, head load bit", 0x3C, 0, 0, 4, false},
        {"0x46: drive C, side 1, density bit", 0x46, 2, 1, 2, false},
        {"0x1F: drive D, side 0, no reset", 0x1F, 3, 0, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        wd.state = 7;  // a command in progress
        wd.diskS = 1;
        wd.side = c.side ^ 1;
        z->outL(z, 0x00FF, c.v);
        EXPECT_EQ(wd.diskS, c.diskS);
        EXPECT_EQ(wd.side, c.side);
        EXPECT_EQ(wd.control & 6u, c.controlBits);
        EXPECT_EQ(wd.state == 0, c.reset);
        EXPECT_NE(wd.control & 0x1000u, 0u) << "drive A stays switched on";
    }
    wd.state = 0;
    const struct {
        u16 port;
        u8 value;
        u8 kvoWD1793::*reg;
    } regs[] = {{0x3F, 0x21, &kvoWD1793::track}, {0x5F, 0x07, &kvoWD1793::sector}, {0x7F, 0x9C, &kvoWD1793::data}};
    for (const auto &g : regs) {
        z->outL(z, g.port, g.value);
        EXPECT_EQ(wd.*(g.reg), g.value) << "port " << std::hex << g.port;
        EXPECT_EQ(z->in(z, g.port), g.value) << "port " << std::hex << g.port;
    }
    wd.control = (wd.control & ~0x520u);
    EXPECT_EQ(z->in(z, 0x00FF), 0x00);
    wd.control |= 0x100u;
    EXPECT_EQ(z->in(z, 0x00FF), 0x40) << "DRQ";
    wd.control |= 0x20u;
    EXPECT_EQ(z->in(z, 0x00FF), 0xC0) << "INTRQ and DRQ";

    // A hard reset leaves TR-DOS.
    m->machine.reset(&m->machine, 1);
    EXPECT_EQ(m->trrom, 0u);
    EXPECT_EQ(m->bank[0], m->rom[0]);
}

// A sector-reading run in TR-DOS brought to one `time` through each entry leaves the same registers, RAM and
// controller as the frame loop (the controller steps on every 14th T-state in each).
TEST(PentagonDisk, EveryEntryLeavesTheFrameLoopsState) {
    NEED_ROMS(roms);
    auto bootWarp = (void (*)(zxpentagonS *))dlsym(RTLD_DEFAULT, "pentagonDoBootWarp");
    ASSERT_TRUE(bootWarp);
    enum Entry { Frame, Warp, BootWarp, Audio };
    std::vector<PentagonRig *> rigs;
    for (int i = 0; i < 4; i++) {
        PentagonRig *r = new PentagonRig(roms);
        r->disk = disktest::makeDisk(3, 1, 1);
        r->m->fdd.disk[0] = r->disk;
        rigs.push_back(r);
    }
    for (int i = 0; i < 150; i++) {
        rigs[Frame]->frames(1);
        bootWarp(rigs[BootWarp]->m);
    }
    const u64 target = rigs[Frame]->m->machine.time;
    ASSERT_EQ(rigs[BootWarp]->m->machine.time, target);
    const u64 frameT = rigs[Frame]->md->tm.frameT();
    for (Entry e : {Warp, Audio}) {
        zxpentagonS *m = rigs[e]->m;
        while (m->machine.time + 2 * frameT < target) {
            if (e == Warp) {
                m->machine.warp(&m->machine);
            } else {
                kvoMixerReset(rigs[e]->mixer);
                kvoMixerRequest(rigs[e]->mixer, 800);
                m->machine.audio(&m->machine);
            }
        }
        while (m->machine.time < target) m->machine.step(&m->machine);
        ASSERT_EQ(m->machine.time, target) << "entry " << e;
    }
    const zxpentagonS *a = rigs[Frame]->m;
    const u32 reads = a->ram[2][0x1202] | (a->ram[2][0x1203] << 8);
    EXPECT_GT(reads, 2u) << "the reader hardly ran";
    const std::vector<u8> want = disktest::pattern(9, 512);
    EXPECT_EQ(memcmp(a->ram[0], want.data(), 256), 0) << "sector 9 was not read";
    for (Entry e : {Warp, BootWarp, Audio}) {
        SCOPED_TRACE(e);
        const zxpentagonS *b = rigs[e]->m;
        EXPECT_EQ(memcmp(&a->z80->r, &b->z80->r, sizeof a->z80->r), 0);
        EXPECT_EQ(a->z80->T, b->z80->T);
        EXPECT_EQ(a->trrom, b->trrom);
        for (u32 p = 0; p < 8; p++) EXPECT_EQ(memcmp(a->ram[p], b->ram[p], 16384), 0) << "page " << p;
        EXPECT_EQ(memcmp(&a->fdd, &b->fdd, offsetof(kvoWD1793, disk)), 0) << "controller";
    }
    for (PentagonRig *r : rigs) delete r;
}

// --disk on the pentagon: the stand-in TR-DOS reads track 0 sector 9 of a TRD (16, the TR-DOS identifier, at
// E7) through the Beta ports; a unit above 3, another model or a refused file stops the harness with status 1.
TEST(PentagonDisk, HarnessReadsATrdThroughTheBetaPorts) {
    NEED_ROMS(roms);
    const std::string gz = std::string(KVO_SHARED_DIR) + "/testdata/media/spectrum-disk/sjasmplus-trd/savetrd1.trd.gz";
    if (FILE *f = fopen(gz.c_str(), "rb"))
        fclose(f);
    else
        GTEST_SKIP() << "no TRD sample at " << gz;
    const std::string trd = testing::TempDir() + "kvo_pentagon_savetrd1.trd";
    ASSERT_EQ(system(("gzip -dc '" + gz + "' > '" + trd + "'").c_str()), 0);
    const std::string dump = testing::TempDir() + "kvo_pentagon_trd_ram.bin";
    std::vector<std::string> args{"--machine", "pentagon", "--disk", trd, "--frames", "150", "--warp", "--dump-ram", dump};
    for (const std::string &r : roms) args.insert(args.end(), {"--rom", r});
    ASSERT_EQ(kvotest::harness(args), 0);
    std::vector<u8> ram;
    ASSERT_TRUE(kvotest::readFile(dump, ram, 65536));
    ASSERT_EQ(ram.size(), 65536u);
    EXPECT_EQ(ram[0x9200], 0xAA) << "the reader did not return";
    EXPECT_EQ(ram[0x9001] & 0x1C, 0) << "end status " << (int)ram[0x9001];
    EXPECT_EQ(ram[0xC000 + 0xE7], 16) << "the TR-DOS identifier";

    const std::string junk = testing::TempDir() + "kvo_pentagon_junk.trd";
    FILE *f = fopen(junk.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("short", f);
    fclose(f);
    const std::vector<std::vector<std::string>> bad = {
        {"--machine", "spectrum128k", "--disk", trd},
        {"--machine", "pentagon", "--disk", trd + ":4"},
        {"--machine", "pentagon", "--disk", junk},
    };
    for (auto c : bad) {
        SCOPED_TRACE(c[1] + " " + c[3]);
        for (const std::string &r : roms) c.insert(c.end(), {"--rom", r});
        EXPECT_EQ(kvotest::harness(c), 1);
    }
}

}  // namespace
