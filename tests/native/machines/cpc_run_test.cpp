// The CPC through its run loops and the headless harness: booting the firmware to BASIC, typed keys, the
// printer port, tapes through the motor relay, frame timing of the monitor, the gate array's interrupt, the
// palette and mode pipelines, determinism across the run loops, the relay clicks, the debugger images, and a
// warp run's last frame against the frame loop's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

#include "app/headless.h"
#include "common/render/image.h"
#include "common/resources.h"
#include "emulation/mixer.h"
#include "machines/amstradcpc/amstradcpcCore.h"
#include "machines/amstradcpc/devices/cpcDandanator.h"
#include "machines/amstradcpc/devices/xmem.h"
#include "cpcScreen.h"
#include "harness.h"
#include "plusCart.h"
#include "tms_rig.h"


#include <cmath>
#include <cstdlib>

#include "common/audio/audio.h"
#include "common/bufferChain.h"
#include "emulation/controller.h"
#include "kvo_paths.h"

namespace {

using kvotest::harness;
using kvotest::hasLine;
using kvotest::joined;
using kvotest::readFile;
using kvotest::unzipMember;

const std::string kFw = std::string(KVO_SHARED_DIR) + "/firmware/cpc/";

struct Boot {
    const char *model;
    std::vector<std::string> roms;
};

// Runs the harness; false (and a printed line) when a firmware file is absent.
bool bootText(const Boot &b, std::vector<std::string> extra, std::vector<std::string> &text) {
    std::vector<std::string> args = {"--machine", b.model};
    for (const std::string &r : b.roms) {
        std::vector<u8> probe;
        if (!readFile(kFw + r, probe)) {
            printf("no firmware %s%s: case skipped\n", kFw.c_str(), r.c_str());
            return false;
        }
        args.push_back("--rom");
        args.push_back(kFw + r);
    }
    // One dump per test: ctest runs the cases of this file side by side.
    const std::string dump =
        testing::TempDir() + "kvo_cpc_ram_" + testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
    args.push_back("--dump-ram");
    args.push_back(dump);
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(harness(args), 0);
    std::vector<u8> ram, os;
    EXPECT_TRUE(readFile(dump, ram));
    EXPECT_TRUE(readFile(kFw + b.roms[0], os));
    if (ram.size() != 65536 || os.size() != 16384) return false;
    text = kvotest::cpcScreenText(ram, os);
    return true;
}

TEST(CpcRun, BootsToBasic) {
    const Boot boots[] = {
        {"amstradCPC464", {"OS_464_UK.rom", "BASIC_464_UK.rom"}},
        {"amstradCPC664", {"OS_664_UK.rom", "BASIC_664_UK.rom", "AMSDOS.rom"}},
        {"amstradCPC6128", {"OS_6128_UK.rom", "BASIC_6128_UK.rom", "AMSDOS.rom"}},
        {"amstradCPC464", {"OS_464_FR.rom", "BASIC_464_UK.rom"}},
        {"amstradCPC464", {"OS_464_ES.rom", "BASIC_464_UK.rom"}},
        {"amstradCPC464", {"OS_464_DK.rom", "BASIC_464_UK.rom"}},
        {"amstradCPC6128", {"OS_6128_FR.rom", "BASIC_6128_FR.rom", "AMSDOS.rom"}},
        {"amstradCPC6128", {"OS_6128_ES.rom", "BASIC_6128_ES.rom", "AMSDOS.rom"}},
        {"amstradCPC6128", {"OS_6128_DK.rom", "BASIC_6128_DK.rom", "AMSDOS.rom"}},
    };
    for (const Boot &b : boots) {
        const bool uk = b.roms[0].find("_UK") != std::string::npos;
        for (const char *crtc : {"1", "0"}) {
            if (!uk && crtc[0] == '0') continue;
            SCOPED_TRACE(testing::Message() << b.model << " " << b.roms[0] << " CRTC " << crtc);
            std::vector<std::string> text;
            if (!bootText(b, {"--frames", "150", "--crtc", crtc}, text)) continue;
            EXPECT_TRUE(hasLine(text, "Ready")) << joined(text);
        }
    }
}

TEST(CpcRun, TypedLineRunsAndPrints) {
    // PRINT 2+2 (the + from the keypad), Enter; then PRINT #8,"HI" for the printer port.
    const Boot b{"amstradCPC6128", {"OS_6128_UK.rom", "BASIC_6128_UK.rom", "AMSDOS.rom"}};
    const std::string printer = testing::TempDir() + "kvo_cpc_printer.txt";
    std::vector<std::string> text;
    // P R I N T space 2 + 2 Enter
    const std::string line1 = "19,21,12,17,23,44,31,87,31,40";
    // P R I N T space # 8 , " H I " Enter (# is Shift+3, " is Shift+2)
    const std::string line2 = "19,21,12,17,23,44,225+32,37,54,225+31,11,12,225+31,40";
    if (!bootText(b, {"--boot-frames", "150", "--keys", line1 + "," + line2, "--frames", "50", "--printer", printer},
                  text))
        GTEST_SKIP();
    EXPECT_TRUE(hasLine(text, "print 2+2")) << joined(text);
    EXPECT_TRUE(hasLine(text, " 4")) << joined(text);
    std::vector<u8> printed;
    ASSERT_TRUE(readFile(printer, printed));
    EXPECT_EQ(std::string(printed.begin(), printed.end()), "hi\r\n");
}

const Boot k6128{"amstradCPC6128", {"OS_6128_UK.rom", "BASIC_6128_UK.rom", "AMSDOS.rom"}};

TEST(CpcRun, DiskCatalogueAndProgram) {
    const std::string shared = std::string(KVO_SHARED_DIR) + "/testdata/";
    const std::string cat = testing::TempDir() + "kvo_cpc_cat.dsk", hello = testing::TempDir() + "kvo_cpc_hello.dsk";
    if (!unzipMember(shared + "media/cpc-disk/caprice32-test1.zip", "disk/hello.dsk", cat) ||
        !unzipMember(shared + "cpc/caprice32-hello/hello.zip", "hello.dsk", hello))
        GTEST_SKIP() << "no caprice32 disk images under " << shared;
    std::vector<u8> expected;
    ASSERT_TRUE(readFile(shared + "cpc/caprice32-hello/expected-printer-output.dat", expected));
    std::vector<std::string> text;
    // CAT
    if (!bootText(k6128, {"--disk", cat, "--boot-frames", "150", "--keys", "6,4,23,40", "--frames", "100"}, text))
        GTEST_SKIP();
    bool listed = false;
    for (const std::string &l : text) listed = listed || l.rfind("HELLO   .BAS", 0) == 0;
    EXPECT_TRUE(listed) << joined(text);
    // RUN"HELLO prints to the printer port; the disk in drive B with --disk FILE:1 is not seen by drive A.
    const std::string printer = testing::TempDir() + "kvo_cpc_hello.txt";
    const std::string run = "21,24,17,225+31,11,8,15,15,18,40";
    ASSERT_TRUE(bootText(k6128, {"--disk", hello + ":0", "--boot-frames", "150", "--keys", run, "--frames", "150",
                                 "--printer", printer},
                         text));
    std::vector<u8> printed;
    ASSERT_TRUE(readFile(printer, printed));
    EXPECT_EQ(printed, expected);
    ASSERT_TRUE(bootText(k6128, {"--disk", hello + ":1", "--boot-frames", "150", "--keys", "6,4,23,40",
                                 "--frames", "100"},
                         text));
    EXPECT_FALSE(hasLine(text, "HELLO   .BAS    1K")) << joined(text);
}

TEST(CpcRun, BadInputStopsTheHarness) {
    const std::string small = testing::TempDir() + "kvo_cpc_small.rom", junk = testing::TempDir() + "kvo_cpc_junk.dsk";
    FILE *f = fopen(small.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(std::string(8192, 'x').data(), 1, 8192, f);
    fclose(f);
    f = fopen(junk.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("not a disk image at all", f);
    fclose(f);
    // A disk image above the disk classes' limit (16 MB), sparse: refused by its size.
    const std::string big = testing::TempDir() + "kvo_cpc_big.dsk";
    f = fopen(big.c_str(), "wb");
    ASSERT_TRUE(f);
    fclose(f);
    ASSERT_EQ(truncate(big.c_str(), (16 << 20) + 1), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"--machine", "amstradCPC464", "--rom", small},
        {"--machine", "amstradCPC464", "--rom", small, "--rom", small, "--rom", small},
        {"--machine", "amstradCPC464", "--disk", junk},
        {"--machine", "amstradCPC6128", "--disk", junk + ":2"},
        {"--machine", "amstradCPC6128", "--disk", junk},
        {"--machine", "amstradCPC6128", "--disk", junk + "-missing"},
        {"--machine", "amstradCPC6128", "--crtc", "3"},
        {"--machine", "amstradCPC464", "--tape", junk},
        {"--machine", "amstradCPC6128", "--disk", big},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const std::string &a : c) line += a + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(harness(c), 1);
    }
    remove(big.c_str());
}

// A warp run's last frame is drawn as the frame loop draws it (warp hands the beam to the monitor locked): the
// BASIC prompt, and a program that changes the mode, pen 0 and the border sixty times a frame, mostly in the
// middle of a line. Every model.
TEST(CpcRun, WarpEndsOnTheFrameLoopsPicture) {
    std::vector<u8> probe;
    if (!readFile(kFw + "OS_6128_UK.rom", probe)) GTEST_SKIP() << "no firmware in " << kFw;
    const std::string bands = testing::TempDir() + "kvo_cpc_bands.bin";
    const bool assembled = kvotest::assembleCart(R"(
        org 4000h
        di
        ld bc, 7F00h
frame:  ld b, 0F5h
vs:     in a, (c)           ; wait for the VSYNC
        rra
        jr nc, vs
        ld b, 7Fh
        ld e, 0
band:   xor a
        out (c), a          ; pen 0
        ld a, e
        and 1Fh
        or 40h
        out (c), a          ; its colour
        ld a, 10h
        out (c), a          ; the border
        ld a, e
        xor 1Fh
        and 1Fh
        or 40h
        out (c), a          ; its colour
        ld a, e
        and 3
        or 8Ch              ; mode E & 3, both ROMs off
        out (c), a
        ld d, 25
wait:   dec d
        jr nz, wait
        inc e
        ld a, e
        cp 60
        jr nz, band
        jr frame
)",
                                                 bands);
    if (!assembled) GTEST_SKIP() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::string png = testing::TempDir() + "kvo_cpc_last.png";
    auto lastFrame = [&png](std::vector<std::string> args) {
        args.insert(args.end(), {"--png", png});
        EXPECT_EQ(harness(args), 0);
        std::vector<u8> bytes;
        EXPECT_TRUE(readFile(png, bytes, 8u << 20));
        brxImage *img = brxImageLoad(bytes.data(), (u32)bytes.size(), 4);
        std::vector<u8> px;
        if (img) px.assign(img->data, img->data + (size_t)img->w * img->h * 4);
        brxImageFree(img);
        return px;
    };
    const struct {
        const char *model, *crtc;
    } machines[] = {{"amstradCPC464", "1"},      {"amstradCPC664", "0"}, {"amstradCPC6128", "1"},
                    {"amstradCPC6128", "0"},     {"amstradCPC464plus", nullptr},
                    {"amstradCPC6128plus", nullptr}};
    for (const auto &mc : machines)
        for (bool program : {false, true}) {
            SCOPED_TRACE(testing::Message() << mc.model << (mc.crtc ? " CRTC " : "") << (mc.crtc ? mc.crtc : "")
                                            << (program ? ", bands" : ", prompt"));
            std::vector<std::string> args = {"--machine", mc.model, "--boot-frames", "100", "--frames", "5"};
            if (mc.crtc) args.insert(args.end(), {"--crtc", mc.crtc});
            if (program) args.insert(args.end(), {"--load", "0x4000:" + bands, "--jump", "0x4000"});
            const std::vector<u8> frame = lastFrame(args);
            args.push_back("--warp");
            const std::vector<u8> warp = lastFrame(args);
            ASSERT_EQ(frame.size(), (size_t)832 * 288 * 4);
            ASSERT_EQ(warp.size(), frame.size());
            u32 rows = 0, first = 0;
            for (u32 y = 0; y < 288; y++)
                if (memcmp(&frame[y * 832 * 4], &warp[y * 832 * 4], 832 * 4) != 0 && rows++ == 0) first = y;
            EXPECT_EQ(rows, 0u) << "rows differing from the frame loop's, the first " << first;
        }
}

// The 6128's start-up screen after 100 frames. The hash was taken from this frame after its PNG was checked by
// eye: the three banner lines, "BASIC 1.1", "Ready" and the cursor in pen 1 (yellow) on pen 0 (blue), a blue
// border, the left and top edges black (HSYNC and the first lines), no tearing.
TEST(CpcRun, StartScreenHash) {
    std::vector<std::string> args = {"--machine", "amstradCPC6128", "--frames", "100", "--hash"};
    for (const std::string &r : k6128.roms) {
        std::vector<u8> probe;
        if (!readFile(kFw + r, probe)) GTEST_SKIP() << "no " << kFw << r;
        args.insert(args.end(), {"--rom", kFw + r});
    }
    testing::internal::CaptureStdout();
    ASSERT_EQ(harness(args), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "frame hash ccc92915b9f6f3c5\n");
}

// ---- direct calls ------------------------------------------------------------------------------------------

// A build with its own frame buffer and a swap hook that records each frame's hash and rewinds the buffer. The
// lower ROM holds `program` (by default DI; JR $) unless real firmware is loaded.
struct Rig {
    const cpc::ModelInfo *md;
    amstradCPC464 *m;
    kvoMixer *mixer;
    z80 *z;
    std::vector<u32> buf;
    std::vector<u64> hashes;  // one per frame end
    static Rig *current;

    explicit Rig(const char *name, std::vector<u8> program = {0xF3, 0x18, 0xFE}) : md(cpc::findModel(name)) {
        mixer = kvoMixerNew(2500, 50, 125000);
        kvoMixerAddChannels(mixer, 4);
        m = md->create();
        md->configure(m, mixer);
        z = m->z80;
        memcpy(m->firmware, program.data(), program.size());
        buf.assign(832 * 288 + 64, 0);
        m->machine.video = buf.data();
        m->machine.swap = [](kvoMachine *k) {
            Rig *r = current;
            u64 h = 0xcbf29ce484222325ull;
            for (u32 *p = r->buf.data(); p < k->video; p++) h = (h ^ *p) * 0x100000001b3ull;
            r->hashes.push_back(h);
            k->video = r->buf.data();
        };
        current = this;
        m->machine.reset(&m->machine, 1);
    }
    ~Rig() {
        md->destroy(m);
        kvoMixerDelete(mixer);
    }
    // The firmware of a build (false when a file is absent).
    bool firmware(const Boot &b) {
        std::vector<u8> page;
        for (size_t i = 0; i < b.roms.size(); i++) {
            if (!readFile(kFw + b.roms[i], page) || page.size() != 16384) return false;
            memcpy(i == 0 ? m->firmware : m->rom[i - 1], page.data(), 16384);
        }
        m->machine.reset(&m->machine, 1);
        return true;
    }
    // The firmware's CRTC values, written straight into the registers (type 1 unless changed).
    void standardCrtc(std::initializer_list<std::pair<int, int>> changes = {}) {
        const u8 std[16] = {63, 40, 46, 0x8E, 38, 0, 25, 30, 0, 7, 0, 0, 0x30, 0, 0, 0};
        memcpy(m->crtc.regs, std, 16);
        for (auto [r, v] : changes) m->crtc.regs[r] = (u8)v;
    }
    void step() { m->machine.step(&m->machine); }
    u64 time() const { return m->machine.time; }
    // Ticks of each of `n` frames run through the frame loop (the first after `skip` frames).
    std::vector<u64> frameTicks(u32 n, u32 skip = 3) {
        for (u32 i = 0; i < skip; i++) m->machine.frame(&m->machine);
        std::vector<u64> v;
        for (u32 i = 0; i < n; i++) {
            const u64 t0 = time();
            m->machine.frame(&m->machine);
            v.push_back(time() - t0);
        }
        return v;
    }
};
Rig *Rig::current = nullptr;

TEST(CpcLoop, MonitorFrameAndLineLengths) {
    for (const char *type : {"0", "1"}) {
        // Standard values: once a VSYNC at or after monitor line 263 has ended a frame (frames before it end
        // by free run after line 361), every frame ends at the next VSYNC, 312 lines of 64 us on.
        Rig r("amstradCPC464");
        amstradCPC464ChangeCRTC(r.m, type[0] - '0');
        r.standardCrtc();
        u32 free = 0;
        for (;;) {
            r.m->machine.frame(&r.m->machine);
            if (r.m->vsync == 24) break;
            ASSERT_LT(++free, 10u) << "no frame ended at a VSYNC";
        }
        for (u64 t : r.frameTicks(5, 0)) EXPECT_EQ(t, 312u * 256u) << "CRTC type " << type;
        EXPECT_EQ(r.hashes.size(), free + 6u);
    }
    {
        // No VSYNC: frames end after monitor line 361.
        Rig r("amstradCPC464");
        r.standardCrtc({{7, 127}});
        for (u64 t : r.frameTicks(3)) EXPECT_EQ(t, 362u * 256u);
    }
    {
        // No HSYNC: lines end by free run at dclock 560, 274 ticks after the restart at 12.
        Rig r("amstradCPC464");
        r.standardCrtc({{3, 0x80}});
        r.frameTicks(1, 1);
        u32 line = r.m->dline;
        u64 last = 0;
        std::vector<u64> lengths;
        while (lengths.size() < 5) {
            r.step();
            if (r.m->dline != line) {
                line = r.m->dline;
                if (last) lengths.push_back(r.time() - last);
                last = r.time();
            }
        }
        for (u64 l : lengths) EXPECT_EQ(l, 274u);
    }
}

TEST(CpcLoop, PaletteAndModePipelines) {
    // A pen colour is used from the second phase-1 tick after the write: 5 to 8 ticks, by the write's phase.
    for (u32 phase = 0; phase < 4; phase++) {
        Rig r("amstradCPC464");
        r.standardCrtc();
        while ((r.time() & 3) != phase) r.step();
        r.z->outF(r.z, 0x7F00, 0x05);
        r.z->outF(r.z, 0x7F00, 0x40 | 12);
        u32 ticks = 0;
        while (r.m->palette[5] != cpc::gateArrayPalette[12] && ticks < 20) {
            r.step();
            ticks++;
        }
        EXPECT_EQ(ticks, phase == 1 ? 5u : phase == 0 ? 6u : phase == 3 ? 7u : 8u) << "phase " << phase;
        r.z->outF(r.z, 0x7F00, 0x10);
        r.z->outF(r.z, 0x7F00, 0x40 | 3);
        EXPECT_EQ(r.m->border, cpc::gateArrayPalette[3]) << "the border from the next tick";
    }
    // A mode written mid-line applies 6 us after the CRTC HSYNC starts, or at its end when it is shorter.
    for (auto [r3, us] : {std::pair<int, u64>{0x8E, 6}, {0x83, 3}, {0x85, 5}}) {
        Rig r("amstradCPC464");
        r.standardCrtc({{3, r3}});
        r.frameTicks(0, 2);
        r.z->outF(r.z, 0x7F00, 0x82);  // mode 2
        ASSERT_EQ(r.m->videoMode, 0);
        u64 start = 0;
        while (r.m->videoMode == 0) {
            const bool seen = r.m->controlLines & 1;
            r.step();
            if (!seen && (r.m->controlLines & 1)) start = r.time();
        }
        EXPECT_EQ((r.time() - start) / 4, us) << "R3 " << r3;
    }
}

TEST(CpcLoop, InterruptEvery52Lines) {
    Rig r("amstradCPC464");
    r.standardCrtc({{7, 127}});  // no VSYNC, so no resynchronisation
    u32 hsyncs = 0;
    std::vector<u32> gaps;
    bool restarted = false;
    while (gaps.size() < 6) {
        const bool before = r.m->controlLines & 1;
        r.step();
        if (before && !(r.m->controlLines & 1)) hsyncs++;
        if (r.m->gaInterrupt) {
            r.z->iAknowlegde(r.z);
            gaps.push_back(hsyncs);
            hsyncs = 0;
        }
        if (gaps.size() == 3 && hsyncs == 20 && !restarted) {
            r.z->outF(r.z, 0x7F00, 0x9C);  // bit 4: restart the count
            restarted = true;
            hsyncs = 0;
        }
    }
    for (size_t i = 1; i < gaps.size(); i++) EXPECT_EQ(gaps[i], 52u) << "gap " << i;
}

TEST(CpcLoop, AudioReturnsWithTheWantedSamples) {
    Rig r("amstradCPC464");
    r.standardCrtc();
    for (u32 want : {1u, 100u, 2500u}) {
        kvoMixerReset(r.mixer);
        kvoMixerRequest(r.mixer, want);
        const u64 t0 = r.time();
        r.m->machine.audio(&r.m->machine);
        EXPECT_EQ(r.mixer->i, 2 * want);
        EXPECT_LE(r.time() - t0, 32u * want);
        EXPECT_GT(r.time() - t0, 32u * (want - 1));
        EXPECT_EQ(r.time() & 31, 1u) << "the tick of the last sample is finished";
    }
}

// The state a run must reach the same way through every loop: its parts, each given to `add` as (pointer, size).
template <class Add>
void stateParts(const Rig &r, Add add) {
    const amstradCPC464 *m = r.m;
    add(&r.z->r, sizeof r.z->r);
    add(&r.z->T, sizeof r.z->T);
    for (u32 p = 0; p < (r.md->ram128 ? 8u : 4u); p++) add(m->ram[p], 16384);
    add(&m->crtc, offsetof(crtc, step));
    add(&m->hsyncDelay, offsetof(amstradCPC464, ppiA) - offsetof(amstradCPC464, hsyncDelay));
    add(&m->gateArray, offsetof(amstradCPC464, crtcS) - offsetof(amstradCPC464, gateArray));
    add(&m->controlLines, sizeof m->controlLines);
    add(&m->ay.r, sizeof m->ay.r);
    if (r.md->asic && r.md->fdc) {  // the 6128 Plus: the ASIC's interrupt and DMA state
        const auto *p = reinterpret_cast<const amstradCPC6128plus *>(m);
        add(&p->asicCtrl, sizeof p->asicCtrl);
        add(&p->asicPRI, 4);  // PRI, IVR, DCSR, the interrupt line
        for (const kvoAsicDma &d : p->asicDma) {
            add(&d.pc, sizeof d.pc);
            add(&d.loop, sizeof d.loop);
            add(&d.looppc, sizeof d.looppc);
            add(&d.delay, sizeof d.delay);
            add(&d.pss, sizeof d.pss);
            add(&d.op, sizeof d.op);
        }
        add(&p->asicDmaI, sizeof p->asicDmaI);
        add(&p->asicBusInt, sizeof p->asicBusInt);
    }
}

std::vector<u8> state(const Rig &r) {
    std::vector<u8> s;
    stateParts(r, [&s](const void *p, size_t n) { s.insert(s.end(), (const u8 *)p, (const u8 *)p + n); });
    return s;
}

// Whether two rigs of a build are in the same state, part by part. (Without the copy state() makes: the loops'
// comparisons after every frame or call made two fresh copies of 130 KB each, most of these suites' time under
// the sanitizers.)
bool sameState(const Rig &a, const Rig &b) {
    std::vector<std::pair<const void *, size_t>> pa, pb;
    stateParts(a, [&pa](const void *p, size_t n) { pa.emplace_back(p, n); });
    stateParts(b, [&pb](const void *p, size_t n) { pb.emplace_back(p, n); });
    if (pa.size() != pb.size()) return false;
    for (size_t i = 0; i < pa.size(); i++)
        if (pa[i].second != pb[i].second || memcmp(pa[i].first, pb[i].first, pa[i].second) != 0) return false;
    return true;
}

TEST(CpcLoop, EveryLoopReachesTheSameState) {
    const Boot b = k6128;
    Rig audio("amstradCPC6128"), frame("amstradCPC6128"), warp("amstradCPC6128");
    if (!audio.firmware(b) || !frame.firmware(b) || !warp.firmware(b)) GTEST_SKIP() << "no 6128 firmware";
    const u64 until = 60ull * 79872;
    Rig::current = &audio;
    while (audio.time() < until) {
        kvoMixerReset(audio.mixer);
        kvoMixerRequest(audio.mixer, 997);
        audio.m->machine.audio(&audio.m->machine);
    }
    Rig::current = &frame;
    while (frame.time() < until) frame.m->machine.frame(&frame.m->machine);
    Rig::current = &warp;
    while (warp.time() < until) warp.m->machine.warp(&warp.m->machine);
    const u64 t = std::max({audio.time(), frame.time(), warp.time()}) + 3;
    for (Rig *r : {&audio, &frame, &warp}) {
        Rig::current = r;
        while (r->time() < t) r->step();
    }
    const std::vector<u8> a = state(audio);
    EXPECT_TRUE(a == state(frame)) << "frame loop";
    EXPECT_TRUE(a == state(warp)) << "warp loop";
    EXPECT_EQ(audio.m->dline, frame.m->dline);
    EXPECT_EQ(audio.m->dclock, frame.m->dclock);
    // The frames drawn by the frame loop and by the audio loop are the same pictures.
    ASSERT_GE(frame.hashes.size(), 50u);
    ASSERT_GE(audio.hashes.size(), 50u);
    for (size_t i = 0; i < 50; i++) EXPECT_EQ(frame.hashes[i], audio.hashes[i]) << "frame " << i;
}

TEST(CpcLoop, RelayClicksThroughTheAudioDevice) {
    setenv("KVO_AUDIO_DRIVER", "null", 1);
    brxAudioDevice *dev = brxAudioDeviceNew(48000, 0);
    ASSERT_NE(dev, nullptr);
    const std::vector<float> tone(44100, 0.25f);
    brxAudioSample *on = brxAudioSampleNew(tone.data(), (u32)(tone.size() * 4), 3, 44100);
    brxAudioSample *off = brxAudioSampleNew(tone.data(), (u32)(tone.size() * 4), 3, 44100);
    std::vector<float> out(2 * brxAudioDevicePeriodFrames(dev));
    auto voices = [&] {
        brxAudioDeviceMix(dev, out.data(), brxAudioDevicePeriodFrames(dev));
        std::vector<brxAudioSample *> v;
        brxAudioLockDevice(dev);
        for (brxAudioVoice *x = dev->head; x; x = x->next) v.push_back(x->sample);
        brxAudioUnlockDevice(dev);
        return v;
    };
    {
        Rig r("amstradCPC464");
        kvoEmulationController ctl{};
        ctl.audio = dev;
        r.m->machine.controller = &ctl;
        r.m->relayon = on;
        r.m->relayoff = off;
        auto samples = [&](u32 n) {  // n samples = 8 n phase-0 ticks
            kvoMixerReset(r.mixer);
            kvoMixerRequest(r.mixer, n);
            r.m->machine.audio(&r.m->machine);
        };
        r.z->outF(r.z, 0xF700, 0x09);  // motor on
        samples(749);
        EXPECT_LT(r.m->relayEnergy, 6000);
        EXPECT_TRUE(voices().empty());
        samples(2);
        EXPECT_GE(r.m->relayEnergy, 6000);
        EXPECT_EQ(voices(), std::vector<brxAudioSample *>{on});
        samples(3000);
        EXPECT_EQ(r.m->relayEnergy, 10000);
        EXPECT_EQ(voices().size(), 1u) << "one click";
        r.z->outF(r.z, 0xF700, 0x08);  // motor off: 10000 down to -6000
        samples(1998);
        EXPECT_GT(r.m->relayEnergy, -6000);
        EXPECT_EQ(voices().size(), 1u);
        samples(2);
        EXPECT_LE(r.m->relayEnergy, -6000);
        std::vector<brxAudioSample *> v = voices();
        EXPECT_EQ(std::count(v.begin(), v.end(), off), 1);
        EXPECT_EQ(std::count(v.begin(), v.end(), on), 1);
        r.m->machine.controller = nullptr;
    }
    brxAudioDeviceFree(dev);
    brxAudioSampleFree(on);
    brxAudioSampleFree(off);
}

TEST(CpcLoop, DebuggerImagesStayInBounds) {
    Rig r("amstradCPC464");
    r.standardCrtc({{0, 255}, {1, 255}, {9, 255}, {4, 127}, {6, 127}});
    u32 w = 0, h = 0;
    u32 *img = amstradCPC464DoCRTC(r.m, &w, &h);
    ASSERT_NE(img, nullptr);
    EXPECT_LE(w, 832u);
    EXPECT_LE(h, 362u);
    EXPECT_EQ(w % 16, 0u);
    lumoFree(img);
    r.standardCrtc();
    img = amstradCPC464DoCRTC(r.m, &w, &h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 200u);
    lumoFree(img);
    // Many rows into a small image: nothing is written past it (ASan).
    img = amstradCPC464DoCustomCRTC(r.m, 64, 10, 100, 8, 0x3000);
    ASSERT_NE(img, nullptr);
    lumoFree(img);
    EXPECT_EQ(amstradCPC464DoCustomCRTC(r.m, 0, 10, 1, 8, 0), nullptr);
}

// Every build runs arbitrary code through every loop: random ROMs and RAM reach every port and paging register
// (ASan and UBSan watch the indexes).
TEST(CpcLoop, EveryBuildRunsRandomCode) {
    u64 seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return (u8)(seed >> 24);
    };
    for (const cpc::ModelInfo *i = cpc::kModels; i->name; i++) {
        SCOPED_TRACE(i->name);
        Rig r(i->name);
        for (u32 k = 0; k < 16384; k++) r.m->firmware[k] = next();
        for (u32 p = 0; p < i->romPages; p++)
            for (u32 k = 0; k < 16384; k++) r.m->rom[p][k] = next();
        for (u32 p = 0; p < (i->ram128 ? 8u : 4u); p++)
            for (u32 k = 0; k < 16384; k++) r.m->ram[p][k] = next();
        r.m->machine.reset(&r.m->machine, 0);
        const u64 t0 = r.time();
        for (int f = 0; f < 5; f++) {
            r.m->machine.frame(&r.m->machine);
            r.m->machine.warp(&r.m->machine);
            kvoMixerReset(r.mixer);
            kvoMixerRequest(r.mixer, 500);
            r.m->machine.audio(&r.m->machine);
            r.m->machine.stepI(&r.m->machine);
        }
        EXPECT_GT(r.time(), t0);
        u32 w = 0, h = 0;
        lumoFree(amstradCPC464DoCRTC(r.m, &w, &h));  // the common prefix is all it reads
    }
}

// `program` run through the warp loop and through the frame loop: after every frame of either, a machine run tick
// by tick to the same time is in the same state (processor, RAM, CRTC, gate array, PPI, PSG), and the warp loop
// ends its frames at the ticks where warp through the tick loop (kept there by a device hook) ends them. `type`
// picks the CRTC of a CPC (-1: the build's own), `crtc` changes the firmware's register values. Returns the warp
// machine's first 64 KB of RAM.
std::vector<u8> expectLoopsMatchTheTickLoop(const char *model, int type, const std::vector<u8> &program, u32 frames,
                                            std::initializer_list<std::pair<int, int>> crtc = {}) {
    SCOPED_TRACE(testing::Message() << model << " CRTC " << type);
    Rig warp(model, program), frame(model, program), ticks(model, program), warpTicks(model, program);
    warpTicks.m->machine.device = [](kvoMachine *) {};
    for (Rig *r : {&warp, &frame, &ticks, &warpTicks}) {
        if (type >= 0) amstradCPC464ChangeCRTC(r->m, (u32)type);
        r->m->machine.reset(&r->m->machine, 1);
        r->standardCrtc(crtc);
    }
    // Runs `to` one tick (which finishes the tick a frame end left open) and the tick-by-tick machine to the
    // same time; true when the states agree.
    auto same = [&ticks](Rig &to) {
        Rig::current = &to;
        to.step();
        Rig::current = &ticks;
        while (ticks.time() < to.time()) ticks.step();
        return sameState(ticks, to);
    };
    for (u32 f = 0; f < frames; f++) {
        Rig::current = &warpTicks;
        warpTicks.m->machine.warp(&warpTicks.m->machine);
        Rig::current = &warp;
        warp.m->machine.warp(&warp.m->machine);
        EXPECT_EQ(warp.time(), warpTicks.time()) << "the frame end of warp through the tick loop, frame " << f;
        Rig::current = &frame;
        frame.m->machine.frame(&frame.m->machine);
        Rig &first = warp.time() <= frame.time() ? warp : frame, &second = &first == &warp ? frame : warp;
        const bool a = same(first), b = same(second);
        auto name = [&warp](const Rig &r) { return &r == &warp ? "warp" : "frame loop"; };
        EXPECT_TRUE(a) << name(first) << " at frame " << f << ", tick " << first.time();
        EXPECT_TRUE(b) << name(second) << " at frame " << f << ", tick " << second.time();
        if (!a || !b) break;
    }
    // The frame loop's pictures are the tick loop's.
    const size_t n = std::min(frame.hashes.size(), ticks.hashes.size());
    EXPECT_GT(n, frames / 2) << "frames drawn";
    for (size_t i = 0; i < n; i++) EXPECT_EQ(frame.hashes[i], ticks.hashes[i]) << "the picture of frame " << i;
    return std::vector<u8>(warp.m->videoRam, warp.m->videoRam + 65536);
}

// A program that keeps the video side busy (cpcstress.asm: interrupts, VSYNC reads on PPI port B, CRTC registers
// rewritten mid-frame, colours, modes and the interrupt counter's restart) through both loops against the tick
// loop. CRTC types 0 and 1 and the 6128 Plus (locked ASIC, type 3).
TEST(CpcLoop, WarpAndFrameLoopMatchTheTickLoopOnABusyProgram) {
    const std::string out = testing::TempDir() + "kvo_cpcstress.bin";
    if (tmstest::assemble("cpcstress.asm", "", out).empty())
        FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::vector<u8> program = tmstest::readAll(out);
    remove(out.c_str());
    ASSERT_FALSE(program.empty());
    const struct {
        const char *model;
        int type;
    } cases[] = {{"amstradCPC6128", 1}, {"amstradCPC6128", 0}, {"amstradCPC6128plus", -1}};
    for (const auto &c : cases) {
        const std::vector<u8> ram = expectLoopsMatchTheTickLoop(c.model, c.type, program, 30);
        EXPECT_GT(ram[0x4000], 100) << "interrupts taken";
        EXPECT_GT(ram[0x4001], 0) << "interrupts during a VSYNC";
        EXPECT_GT(ram[0x4002], 20) << "VSYNCs the main loop saw";
    }
}

// The 6128 Plus with its ASIC locked (no raster interrupt, no DMA): the line length (R0) changes between 64 and
// 56 characters, then a delay loop without a port access runs through many lines while IM 1 interrupts come
// every 52 lines. Type 3 takes a register write at its next step, so the lines ahead of a write still waiting
// are not the lines of the registers. Both loops against the tick loop after every frame.
TEST(CpcLoop, WarpFollowsLineLengthChangesOnThePlus) {
    const std::string source = R"(
        org 0
        di
        im 1
        ld sp, 0C000h
        ld d, 63
        jp start
        ds 38h - $
        push hl
        ld hl, (9000h)
        inc hl
        ld (9000h), hl
        pop hl
        ei
        ret
start:  ei
loop:   ld bc, 0BC00h
        out (c), c
        ld a, d
        xor 8
        ld d, a
        inc b
        out (c), a
        ld hl, 9002h
        inc (hl)
        ld e, 4
outer:  ld b, (hl)
inner:  djnz inner
        dec e
        jr nz, outer
        jr loop
)";
    const std::string bin = testing::TempDir() + "kvo_plus_r0.bin";
    std::vector<u8> program;
    if (!kvotest::assembleCart(source, bin) || !readFile(bin, program))
        FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    remove(bin.c_str());
    remove((bin + ".asm").c_str());
    const std::vector<u8> ram = expectLoopsMatchTheTickLoop("amstradCPC6128plus", -1, program, 30);
    EXPECT_GT(ram[0x9000] | ram[0x9001] << 8, 150) << "interrupts taken";
}

// A 6128 Plus cartridge program assembled with pasmo: DI, the stack at 0C000h, the ASIC unlocked with its register
// page mapped, the sixteen bytes at 9000h cleared, then `body`; empty when pasmo is missing.
std::vector<u8> plusProgram(const std::string &body, const char *name) {
    const std::string source = std::string(R"(
        org 0
        di
        ld sp, 0C000h
)") + kvotest::kPlusUnlock + R"(
        ld hl, 9000h
        ld b, 16
clear:  ld (hl), 0
        inc hl
        djnz clear
)" + body + kvotest::kPlusSequence;
    const std::string bin = testing::TempDir() + name;
    std::vector<u8> program;
    if (!kvotest::assembleCart(source, bin) || !readFile(bin, program)) program.clear();
    remove(bin.c_str());
    remove((bin + ".asm").c_str());
    return program;
}

// The 6128 Plus with its ASIC unlocked: raster interrupts at a line moved by every interrupt (0 now and then,
// which hands the line to the gate array's counter), three DMA channels with LOAD, PAUSE, REPEAT/LOOP, INT and
// STOP restarted by the main loop, the register page read and written (DMA status, soft scroll, colour RAM),
// HSYNC positions rewritten, HALTs and delay loops that leave the video side alone for whole lines: both loops
// against the tick loop after every frame. Counts at 9000h:
// interrupts, interrupts that found a DMA interrupt, DMA restarts.
TEST(CpcLoop, WarpAndFrameLoopMatchTheTickLoopOnThePlusAsic) {
    const std::vector<u8> program = plusProgram(R"(
        ld hl, lists
        ld de, 9100h
        ld bc, 40
        ldir
)" + kvotest::plusVectors("handler") + R"(
        ld a, 51h
        ld (6805h), a        ; IVR, bit 0: the handler clears the DMA interrupts
        ld a, 20
        ld (6800h), a        ; PRI
        im 2
        ei
        jp main
        ds 2000h - $
main:   ld b, 0
delay:  djnz delay           ; about 1 ms without a bus access but the fetches
        ld a, (6C0Fh)
        and 7
        cp 7
        jr z, busy
        ld hl, 9100h
        ld (6C00h), hl
        ld hl, 9110h
        ld (6C04h), hl
        ld hl, 9120h
        ld (6C08h), hl
        ld a, 1
        ld (6C02h), a        ; channel 0 prescaler
        ld a, 7
        ld (6C0Fh), a
        ld hl, 9002h
        inc (hl)
busy:   ld hl, 0C000h
        ld b, 40
fill:   ld a, (9000h)
        ld (hl), a
        inc hl
        djnz fill
        ld a, (9000h)
        and 3
        jr nz, main
        halt
        jr main
handler:
        push af
        push bc
        push hl
        ld hl, 9000h
        inc (hl)
        ld a, (6C0Fh)
        ld b, a
        and 70h
        jr z, noDma
        inc hl
        inc (hl)
noDma:  ld a, b
        or 70h               ; clear the DMA interrupts, keep the channels
        and 77h
        ld (6C0Fh), a
        ld a, (9003h)
        add a, 37
        ld (9003h), a
        ld (6800h), a        ; the next raster line
        and 7
        ld (6804h), a        ; soft scroll
        ld a, (9000h)
        ld (6400h), a        ; colour RAM, pen 0
        and 1
        add a, 46
        ld bc, 0BC02h        ; HSYNC position
        out (c), c
        inc b
        out (c), a
        pop hl
        pop bc
        pop af
        ei
        reti
lists:  dw 0738h, 2005h, 0040h, 1002h, 4001h, 4010h, 4020h, 0
        dw 2003h, 0155h, 1001h, 4001h, 4020h, 0, 0, 0
        dw 1007h, 4010h, 4020h, 0
)", "kvo_plus_stress.bin");
    if (program.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::vector<u8> ram = expectLoopsMatchTheTickLoop("amstradCPC6128plus", -1, program, 30);
    EXPECT_GT(ram[0x9000], 30) << "interrupts taken";
    EXPECT_GT(ram[0x9001], 0) << "interrupts that found a DMA interrupt";
    EXPECT_GT(ram[0x9002], 3) << "DMA restarts";
}

// The firmware's way through its jumpblock: code in RAM switching the lower and upper ROMs on and off through the
// gate array (the mode kept, which the warp applies without catching the machine's side up) and reading under
// them, now and then a write that changes the mode or restarts the interrupt count; IM 2 interrupts, on the Plus
// raster interrupts at a line moved by 37 at every interrupt (lines far off, or 0: the gate array's). The 6128
// and the Plus, both loops against the tick loop after every frame. At 9000h: interrupts; 9001h-9003h: sums of
// what the reads found.
TEST(CpcLoop, WarpMatchesTheTickLoopThroughRomSwitches) {
    const std::string body = kvotest::plusVectors("handler") + R"(
        ld hl, 0C000h        ; a screen of mixed bytes in sixteen colours, so that the modes differ
        ld de, 0C001h
        ld bc, 3FFFh
        ld (hl), 5Bh
        ldir
        ld bc, 7F00h
pens:   out (c), c
        ld a, c
        or 40h
        out (c), a
        inc c
        bit 4, c
        jr z, pens
        ld a, 5Ah
        ld (0010h), a        ; RAM under the lower ROM
        ld hl, code
        ld de, 9100h
        ld bc, codeEnd - code
        ldir
        ld a, 20
        ld (6800h), a        ; PRI (RAM on the 6128)
        im 2
        ei
        jp 9100h
code:   ld bc, 7F89h         ; mode 1, lower ROM off
        out (c), c
        ld a, (0010h)
        ld hl, 9001h
        add a, (hl)
        ld (hl), a
        ld c, 81h            ; both ROMs on
        out (c), c
        ld a, (0010h)
        inc hl
        add a, (hl)
        ld (hl), a
        ld c, 8Dh            ; both off
        out (c), c
        ld a, (0C010h)
        inc hl
        add a, (hl)
        ld (hl), a
        ld b, 30
delay:  djnz delay
        ld hl, 9005h
        inc (hl)
        ld a, (hl)
        and 31
        jr nz, code
        ld bc, 7F9Ch         ; mode 0 and the interrupt count restarted
        out (c), c
        ld a, 40
lines:  dec a                ; a few lines in mode 0
        jr nz, lines
        ld c, 8Dh            ; mode 1 again
        out (c), c
        jp 9100h
hcode:  push af
        ld a, (9000h)
        inc a
        ld (9000h), a
        ld a, (9006h)
        add a, 37
        ld (9006h), a
        ld (6800h), a        ; the next raster line
        pop af
        ei
        reti
codeEnd:
handler equ hcode - code + 9100h
)";
    const std::string source = "        org 0\n        di\n        ld sp, 0C000h\n" + body;
    const std::string bin = testing::TempDir() + "kvo_romswitch.bin";
    std::vector<u8> cpc;
    if (!kvotest::assembleCart(source, bin) || !readFile(bin, cpc)) FAIL() << "pasmo is not installed or refused";
    remove(bin.c_str());
    remove((bin + ".asm").c_str());
    const std::vector<u8> plus = plusProgram(body, "kvo_plus_romswitch.bin");
    ASSERT_FALSE(plus.empty());
    for (const auto &[model, program] : {std::pair{"amstradCPC6128", cpc}, std::pair{"amstradCPC6128plus", plus}}) {
        const std::vector<u8> ram = expectLoopsMatchTheTickLoop(model, -1, program, 30);
        EXPECT_GT(ram[0x9000], 30) << model << ": interrupts taken";
    }
}

// The horizontal registers rewritten between the line's events while delay loops let warp run whole lines at once:
// R1 at, before and past R2 and R0 (0: the display ends with the line), R2 late enough that the HSYNC runs past
// the line end, R3 with the widths 0, 5, 14 and 15, R0 shortened below R2; on the 6128 Plus also the soft scroll
// with and without the border extension and the raster interrupt line (interrupts off). The 6128 with CRTC types
// 0 and 1 and the Plus, both loops against the tick loop after every frame. At 9004h: passes.
TEST(CpcLoop, WarpMatchesTheTickLoopWithHorizontalRegistersRewritten) {
    const std::string body = R"(
loop:   ld ix, table
next:   ld a, (ix+0)
        cp 0FFh
        jr z, loop
        ld bc, 0BC00h
        out (c), a
        ld a, (ix+1)
        inc b
        out (c), a
        ld a, (ix+2)
        ld (6804h), a        ; the Plus's soft scroll (bit 7: border extension), RAM on the 6128
        ld a, (ix+3)
        ld (6800h), a        ; the Plus's raster interrupt line
        ld de, 4
        add ix, de
        ld hl, (9004h)
        inc hl
        ld (9004h), hl
        ld a, l
        and 3Fh
        inc a
        ld b, a
delay:  djnz delay           ; moves the next write along the line
        ld b, 0
lines:  djnz lines           ; about 13 lines without a port access
        jr next
table:  db 1, 46, 0, 0,    2, 60, 80h, 20,  3, 8Eh, 85h, 0,   1, 0, 0, 100
        db 0, 55, 7, 0,    2, 50, 80h, 0,   3, 85h, 0, 150,   1, 63, 83h, 0
        db 2, 62, 0, 0,    3, 80h, 0, 0,    1, 40, 80h, 60,   0, 63, 0, 0
        db 2, 46, 0, 0,    3, 8Fh, 0, 0,    1, 64, 0, 0,      3, 8Eh, 0, 0,   1, 40, 0, 0
        db 0FFh
)";
    const std::string bin = testing::TempDir() + "kvo_cpc_horizontal.bin";
    std::vector<u8> cpcProgram;
    if (!kvotest::assembleCart("        org 0\n        di\n        ld sp, 0C000h\n" + body, bin) ||
        !readFile(bin, cpcProgram))
        FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    remove(bin.c_str());
    remove((bin + ".asm").c_str());
    const std::vector<u8> plus = plusProgram(body, "kvo_plus_horizontal.bin");
    ASSERT_FALSE(plus.empty());
    const struct {
        const char *model;
        int type;
        const std::vector<u8> &program;
    } cases[] = {{"amstradCPC6128", 0, cpcProgram}, {"amstradCPC6128", 1, cpcProgram},
                 {"amstradCPC6128plus", -1, plus}};
    for (const auto &c : cases) {
        const std::vector<u8> ram = expectLoopsMatchTheTickLoop(c.model, c.type, c.program, 30);
        EXPECT_GT(ram[0x9004] | ram[0x9005] << 8, 40) << "passes over the table";
    }
}

// Idle loops in warp (only memory read between two interrupts): a poll of RAM, a poll that rewrites R (its first
// run does not show how R moves), a HALT, and on the 6128 Plus polls of DCSR until a DMA channel stops after a
// PAUSE of 12 lines, 11, ... 1. The 6128 and the 6128 Plus (ASIC unlocked, register page mapped), both loops
// against the tick loop after every frame. At 9000h: interrupts, passes of the main loop.
TEST(CpcLoop, WarpSkipsIdleLoopsExactly) {
    auto body = [](bool plus) {
        return kvotest::plusVectors("handler") + R"(
        im 2
        ei
        jp main
        ds 2000h - $
main:   ld a, (9000h)
        ld b, a
poll:   ld a, (9000h)
        cp b
        jr z, poll
        ld d, a              ; a poll rewriting R, entered as it leaves itself but for R (the flags of CP D,
        ld ix, rpoll         ; nothing in it moves the hidden address register OUT set)
        ld hl, 9000h
        ld bc, 7F00h
        cp d
        out (c), c
rpoll:  ld a, 0
        ld r, a
        ld a, (hl)
        cp d
        jr nz, rdone
        jp (ix)
rdone:  halt
)" + (plus ? R"(
        ld e, 12
dmaRun: ld h, 10h            ; PAUSE E lines, then STOP
        ld l, e
        ld (9100h), hl
        ld hl, 4020h
        ld (9102h), hl
        ld hl, 9100h
        ld (6C00h), hl
        ld a, 1
        ld (6C0Fh), a
dcsr:   ld a, (6C0Fh)
        and 1
        jr nz, dcsr
        dec e
        jr nz, dmaRun
)" : "") + R"(
        ld hl, 9001h
        inc (hl)
        jr main
handler:
        push af
        push hl
        ld hl, 9000h
        inc (hl)
        pop hl
        pop af
        ei
        reti
)";
    };
    const std::vector<u8> plus = plusProgram("        ld a, 51h\n        ld (6805h), a\n" + body(true),
                                             "kvo_plus_idle.bin");
    if (plus.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::string bin = testing::TempDir() + "kvo_cpc_idle.bin";
    std::vector<u8> cpc;
    ASSERT_TRUE(kvotest::assembleCart("        org 0\n        di\n        ld sp, 0C000h\n" + body(false), bin) &&
                readFile(bin, cpc));
    remove(bin.c_str());
    remove((bin + ".asm").c_str());
    const struct {
        const char *model;
        const std::vector<u8> &program;
    } cases[] = {{"amstradCPC6128", cpc}, {"amstradCPC6128plus", plus}};
    for (const auto &c : cases) {
        const std::vector<u8> ram = expectLoopsMatchTheTickLoop(c.model, -1, c.program, 30);
        EXPECT_GT(ram[0x9000], 150) << "interrupts taken";
        EXPECT_GT(ram[0x9001], 10) << "passes of the main loop";
    }
}

// The 6128 Plus showing 16 sprites (their attributes written while the beam runs) while three DMA channels loop
// into the PSG (REPEAT n: LOAD a tone period, LOOP; STOP after 2n lines, n different per channel), and a poll of
// DCSR that restarts each channel that stopped: with interrupts off (the gate array's line stays up) and with
// IM 2 interrupts counted by a handler. The poll is skipped from one catching up to the next while DCSR holds;
// both loops against the tick loop after every frame. At 9000h: interrupts, restarts.
TEST(CpcLoop, WarpSkipsDcsrPollsWhileSpritesAndDmaRun) {
    const std::string body = R"(
        ld hl, 4000h
pixels: ld (hl), l           ; sprite pixels
        inc hl
        ld a, h
        cp 50h
        jr nz, pixels
        ld hl, 6000h
        ld b, 16
        ld c, 0
attr:   ld (hl), c           ; X, Y = 12 * n, magnification 2 x 2
        inc hl
        ld (hl), 0
        inc hl
        ld (hl), c
        inc hl
        ld (hl), 0
        inc hl
        ld (hl), 0Ah
        ld de, 4
        add hl, de
        ld a, c
        add a, 12
        ld c, a
        djnz attr
        ld hl, lists
        ld de, 9100h
        ld bc, 24
        ldir
main:   ld a, (6C0Fh)
        and 7
        cp 7
        jr z, main
        ld b, a
        ld hl, 9001h
        inc (hl)
        bit 0, b
        jr nz, ch1
        ld hl, 9100h
        ld (6C00h), hl
ch1:    bit 1, b
        jr nz, ch2
        ld hl, 9108h
        ld (6C04h), hl
ch2:    bit 2, b
        jr nz, go
        ld hl, 9110h
        ld (6C08h), hl
go:     ld a, 7
        ld (6C0Fh), a
        jr main
handler:
        push af
        push hl
        ld hl, 9000h
        inc (hl)
        pop hl
        pop af
        ei
        reti
lists:  dw 2040h, 0064h, 4001h, 4020h
        dw 2065h, 0280h, 4001h, 4020h
        dw 20A1h, 04A0h, 4001h, 4020h
)";
    const struct {
        const char *name, *head;
    } cases[] = {{"interrupts off", ""}, {"IM 2 interrupts", "        im 2\n        ei\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = *c.head ? kvotest::plusVectors("handler") + c.head : std::string();
        const std::vector<u8> program = plusProgram(head + body, "kvo_plus_dcsr.bin");
        if (program.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
        const std::vector<u8> ram = expectLoopsMatchTheTickLoop("amstradCPC6128plus", -1, program, 30);
        EXPECT_GT(ram[0x9001], 40) << "restarts";
        if (*c.head) {
            EXPECT_GT(ram[0x9000], 150) << "interrupts taken";
        }
        Rig warp("amstradCPC6128plus", program);
        warp.standardCrtc();
        for (u32 f = 0; f < 5; f++) warp.m->machine.warp(&warp.m->machine);
        EXPECT_GT(warp.md->fast(warp.m)->again, 1000u) << "runs of the poll skipped without a trial";
    }
}

// The 6128 Plus with DMA lists the processor rewrites while a channel runs them and DCSR polled in a tight
// loop: channel 2 (the last to fetch in a line) walks a list whose words the main loop keeps rewriting ahead of
// it and behind it (LOADs, and every sixteenth word an INT, a STOP or both), channels 0 and 1 loop over LOAD and
// PAUSE without interrupts.
// Both loops against the tick loop after every frame. At 9000h: interrupts (16 bits), interrupts that found a DMA
// interrupt, restarts of channel 2, the sum of the DCSRs the main loop read.
TEST(CpcLoop, WarpAndFrameLoopMatchTheTickLoopWithDmaListsRewritten) {
    const std::vector<u8> program = plusProgram(R"(
        ld hl, 0A000h
        ld de, 0A001h
        ld bc, 255
        ld (hl), 0
        ldir
        ld hl, 4020h
        ld (0A100h), hl
        ld hl, lists
        ld de, 0A200h
        ld bc, 20
        ldir
)" + kvotest::plusVectors("handler") + R"(
        ld a, 51h
        ld (6805h), a        ; IVR, bit 0: the handler clears the DMA interrupts
        xor a
        ld (6800h), a        ; PRI 0: the gate array's interrupts
        ld hl, 0A200h
        ld (6C00h), hl
        ld hl, 0A20Ah
        ld (6C04h), hl
        ld a, 3
        ld (6C0Fh), a
        ld de, 0A000h
        im 2
        ei
restart:
        ld hl, 0A000h
        ld (6C08h), hl
        ld a, (6C0Fh)
        or 4
        and 7
        ld (6C0Fh), a
        ld hl, 9003h
        inc (hl)
poll:   ld a, (6C0Fh)
        ld hl, 9004h
        add a, (hl)
        ld (hl), a           ; the sum of every DCSR read
        ld a, (6C0Fh)
        and 4
        jr z, restart
        ld hl, 9006h
        inc (hl)
        ld a, (hl)
        ld (de), a           ; the low byte, then the high byte: a fetch can fall between
        inc e
        and 0Fh
        jr z, control
        xor a
        jr word
control:
        ld a, 40h
word:   ld (de), a
        inc e
        ld a, e
        cp 0F0h              ; 120 words: every lap moves the INTs and STOPs
        jr nz, poll
        ld e, 0
        jr poll
handler:
        push af
        push hl
        ld hl, (9000h)
        inc hl
        ld (9000h), hl
        ld a, (6C0Fh)
        ld h, a
        and 70h
        jr z, noDma
        ld a, (9002h)
        inc a
        ld (9002h), a
noDma:  ld a, h
        or 70h               ; clear the DMA interrupts, keep the channels
        and 77h
        ld (6C0Fh), a
        pop hl
        pop af
        ei
        reti
lists:  dw 2FFFh, 0164h, 4001h, 4020h, 0
        dw 2FFFh, 1002h, 0A0Fh, 4001h, 4020h
)", "kvo_plus_dmalists.bin");
    if (program.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::vector<u8> ram = expectLoopsMatchTheTickLoop("amstradCPC6128plus", -1, program, 30);
    EXPECT_GT(ram[0x9000] | ram[0x9001] << 8, 150) << "interrupts taken";
    EXPECT_GT(ram[0x9002], 20) << "interrupts that found a DMA interrupt";
    EXPECT_GT(ram[0x9003], 20) << "restarts of channel 2";
}

// The warp loop lets the processor run ahead of the video fetch: a program that keeps rewriting the byte of the
// frame's last fetch (DI; upper ROM off; LD HL,addr; loop: INC (HL); JR loop) writes it between that fetch and the
// frame end, and the byte the gate array holds must still be the one it fetched.
TEST(CpcLoop, WarpKeepsTheFetchedByteUnderLaterWrites) {
    for (const char *model : {"amstradCPC6128", "amstradCPC6128plus"}) {
        Rig probe(model);
        probe.standardCrtc();
        for (u32 f = 0; f < 20; f++) probe.m->machine.frame(&probe.m->machine);
        const u32 a = probe.m->ma;
        const std::vector<u8> program = {0xF3, 0x01, 0x88, 0x7F, 0xED, 0x49, 0x21, (u8)a, (u8)(a >> 8), 0x34, 0x18, 0xFD};
        expectLoopsMatchTheTickLoop(model, -1, program, 20);
    }
}

// Loops that write but leave every byte as they found it, skipped in warp between two interrupts: the byte of
// the frame's last fetch changed and changed back (INC (HL); DEC (HL)), the fetch then seeing either, the stack
// on it (PUSH HL; POP HL, the interrupts' return addresses in between) and a flag cleared (LD (9002h),A with A
// zero), with interrupts every 52 lines and without, and with a handler that raises the flag in a loop longer
// than the wait before the trial after an interrupt (the trial's first run writes a new byte, its second comes
// back as it began). Both loops against the tick loop after every frame; the warp skipped most runs.
TEST(CpcLoop, WarpSkipsLoopsThatLeaveWhatTheyWrite) {
    for (const char *model : {"amstradCPC6128", "amstradCPC6128plus"}) {
        Rig probe(model);
        probe.standardCrtc();
        for (u32 f = 0; f < 20; f++) probe.m->machine.frame(&probe.m->machine);
        const u32 a = probe.m->ma;
        // (A run of the loop with the flag takes about 85 microseconds: some 1,170 runs in the five frames below.)
        const struct {
            const char *name;
            bool interrupts, flag;
            u64 least;  // runs of the loop skipped in five frames of warp
        } cases[] = {{"without interrupts", false, false, 1000},
                     {"with interrupts", true, false, 1000},
                     {"with interrupts raising the flag", true, true, 800}};
        for (const auto &[name, interrupts, flag, least] : cases) {
            SCOPED_TRACE(testing::Message() << model << " " << name);
            char head[160];
            snprintf(head, sizeof head, "        ld sp, %u\n        ld hl, %u\n        %s\n", (a + 2) & 0xFFFF, a,
                     interrupts ? "ei" : "di");
            // Reads that make a run of the loop longer than the wait before a trial after the interrupt.
            std::string delay;
            for (u32 i = 0; flag && i < 16; i++) delay += "        ld a, (9003h)\n";
            const std::string source = std::string(R"(
        org 0
        di
        im 1
        ld bc, 7F88h
        out (c), c
)") + head + R"(
        jr main
        ds 38h - $
        push af
        ld a, (9000h)
        inc a
        ld (9000h), a
)" + (flag ? "        ld (9002h), a\n" : "") + R"(
        pop af
        ei
        ret
main:   inc (hl)
        dec (hl)
        push hl
        pop hl
)" + delay + R"(
        xor a
        ld (9002h), a
        jr main
)";
            const std::string bin = testing::TempDir() + "kvo_cpc_restore.bin";
            std::vector<u8> program;
            ASSERT_TRUE(kvotest::assembleCart(source, bin) && readFile(bin, program))
                << "pasmo is not installed (tools/setup.sh installs it)";
            remove(bin.c_str());
            remove((bin + ".asm").c_str());
            const std::vector<u8> ram = expectLoopsMatchTheTickLoop(model, -1, program, 20);
            if (interrupts) {
                EXPECT_GT(ram[0x9000], 100) << "interrupts taken";
            }
            Rig warp(model, program);
            warp.standardCrtc();
            for (u32 f = 0; f < 5; f++) warp.m->machine.warp(&warp.m->machine);
            EXPECT_GT(warp.md->fast(warp.m)->skipped, least) << "runs of the loop skipped";
        }
    }
}

// The 6128 Plus from power-on to its system cartridge's start screen, whose menu polls the keys and the time
// through the firmware's jumpblock in a loop of some 180 instructions: four ROM switches a run (two a call), the
// calls' return addresses on the stack, the keys scanned by the interrupts. Warp against the tick loop after every
// frame; in warp, runs of the menu's loop were skipped.
TEST(CpcLoop, WarpSkipsTheStartScreenMenuExactly) {
    const auto *cart = (const lumoResourceS *)dlsym(RTLD_DEFAULT, "resource_kvo_rom_amstradcpc_plus_en");
    if (!cart) GTEST_SKIP() << "the build has no English system cartridge (cpc-plus/system.cpr in the firmware folder)";
    const std::vector<u8> program(cart->data, cart->data + std::min<u32>(cart->size, 32 * 16384));
    constexpr u32 kFrames = 130;  // the menu runs from about frame 40
    expectLoopsMatchTheTickLoop("amstradCPC6128plus", -1, program, kFrames);
    Rig warp("amstradCPC6128plus", program);
    for (u32 f = 0; f < kFrames; f++) warp.m->machine.warp(&warp.m->machine);
    EXPECT_GT(warp.md->fast(warp.m)->skipped, 1000u) << "runs of the menu's loop skipped";
}

// A program whose IM 1 interrupts count at 9000h, with `setup` before them and the loop at `main`: warp against
// the tick loop after every frame on the 6128 and the 6128 Plus (`check` looks at the RAM after it), and more
// than `least` runs of the loop skipped in `frames` warp frames.
void expectLoopSkippedExactly(const char *name, const std::string &setup, const std::string &loop, u32 frames,
                              u64 least, const std::function<void(const std::vector<u8> &ram)> &check = {}) {
    const std::string source = "        org 0\n        di\n        im 1\n" + setup + R"(
        ld sp, 0C000h
        ei
        jr main
        ds 38h - $
        push hl
        ld hl, 9000h
        inc (hl)
        pop hl
        ei
        ret
)" + loop;
    const std::string bin = testing::TempDir() + name;
    std::vector<u8> program;
    ASSERT_TRUE(kvotest::assembleCart(source, bin) && readFile(bin, program))
        << "pasmo is not installed (tools/setup.sh installs it)";
    remove(bin.c_str());
    remove((bin + ".asm").c_str());
    for (const char *model : {"amstradCPC6128", "amstradCPC6128plus"}) {
        SCOPED_TRACE(model);
        const std::vector<u8> ram = expectLoopsMatchTheTickLoop(model, -1, program, 20);
        EXPECT_GT(ram[0x9000], 100) << "interrupts taken";
        if (check) check(ram);
        Rig warp(model, program);
        warp.standardCrtc();
        for (u32 f = 0; f < frames; f++) warp.m->machine.warp(&warp.m->machine);
        EXPECT_GT(warp.md->fast(warp.m)->skipped, least) << "runs of the loop skipped";
    }
}

// A loop that reads a keyboard row through the PSG as the firmware's scan does (register 14 selected through
// the 8255, port A turned to input and back, the row stored). At 9002h: the row.
TEST(CpcLoop, WarpSkipsKeyboardPollsExactly) {
    expectLoopSkippedExactly("kvo_cpc_keys.bin", "        ld bc, 7F88h\n        out (c), c\n", R"(
main:   ld bc, 0F40Eh
        out (c), c
        ld bc, 0F6C0h
        out (c), c
        ld bc, 0F600h
        out (c), c
        ld bc, 0F792h
        out (c), c
        ld bc, 0F645h
        out (c), c
        ld b, 0F4h
        in a, (c)
        ld (9002h), a
        ld bc, 0F782h
        out (c), c
        ld bc, 0F600h
        out (c), c
        jr main
)", 5, 1000, [](const std::vector<u8> &ram) { EXPECT_EQ(ram[0x9002], 0xFF) << "the row, no key down"; });
}

// A loop that calls one long routine from two places (as the Plus menu calls the firmware's ROM switching): a
// trial that starts inside the routine comes back to its start first from the other caller, changed (the return
// address on the stack), and only from the same caller the next time.
TEST(CpcLoop, WarpSkipsALoopThatCallsARoutineTwice) {
    expectLoopSkippedExactly("kvo_cpc_calls.bin", "", R"(
main:   call wait
        ld a, (9001h)
        call wait
        jr main
wait:   ds 100
        ret
)", 20, 300);
}

// Lines the monitor does not lock onto, without an HSYNC (width 0) or longer than its free run, and frames without
// a VSYNC (R7 beyond the last row), which end after 362 lines: the beam runs free, in warp as in the tick loop.
// The last: lines of 81 characters without a display end or an HSYNC match, each a plain run that holds two of
// the beam's line ends now and then, up to the one that ends the frame.
TEST(CpcLoop, WarpMatchesTheTickLoopWithAFreeRunningMonitor) {
    for (const auto changes : {std::initializer_list<std::pair<int, int>>{{3, 0x80}}, {{0, 80}}, {{7, 50}},
                               {{0, 80}, {1, 90}, {2, 90}, {7, 50}}}) {
        testing::Message trace;
        for (const auto &[reg, value] : changes) trace << " R" << reg << " = " << value;
        SCOPED_TRACE(trace);
        expectLoopsMatchTheTickLoop("amstradCPC6128", 1, {0xF3, 0x18, 0xFE}, 8, changes);
    }
}

// The warp's beam where a breakpoint stops it after every instruction (DI; JR $: line ends inside the catching up
// of many stops, at every point of a microsecond) is the beam of the warp through the tick loop stopped there, on
// the 464 and the 6128 Plus, with the monitor locked, running free (no HSYNC) and without a VSYNC (R7 beyond the
// last row: the beam's last lines up to the 362nd, which ends the frame).
TEST(CpcLoop, WarpBeamAtEveryStopMatchesTheTickLoop) {
    for (const char *model : {"amstradCPC464", "amstradCPC6128plus"}) {
        for (const auto changes : {std::initializer_list<std::pair<int, int>>{}, {{3, 0x80}}, {{7, 50}}}) {
            const char *name = !changes.size() ? "" : changes.begin()->first == 3 ? ", no HSYNC" : ", no VSYNC";
            SCOPED_TRACE(testing::Message() << model << name);
            Rig warp(model), ticks(model);
            ticks.m->machine.device = [](kvoMachine *) {};
            brxBufferChain *chains[2] = {brxBufferChainNew(832, 288), brxBufferChainNew(832, 288)};
            ASSERT_TRUE(chains[0] && chains[1]);
            kvoEmulationController *cw = kvoEmulationControllerNew(&warp.m->machine, chains[0], nullptr);
            kvoEmulationController *ct = kvoEmulationControllerNew(&ticks.m->machine, chains[1], nullptr);
            ASSERT_TRUE(cw && ct);
            for (Rig *r : {&warp, &ticks}) {
                r->standardCrtc(changes);
                r->m->cpuD[0x0001] = 1;  // the JR of DI; JR $
            }
            u32 stops = 0;
            while (warp.m->frame < 3 && !testing::Test::HasFailure()) {
                Rig::current = &warp;
                warp.m->machine.warp(&warp.m->machine);
                Rig::current = &ticks;
                ticks.m->machine.warp(&ticks.m->machine);
                EXPECT_EQ(warp.time(), ticks.time()) << "stop " << stops;
                EXPECT_EQ(warp.m->dline, ticks.m->dline) << "stop " << stops << ", tick " << warp.time();
                EXPECT_EQ(warp.m->dclock, ticks.m->dclock) << "stop " << stops << ", tick " << warp.time();
                if (kvoControllerDebugStop(cw)) {
                    stops++;
                    kvoEmulationControllerClearStatus(cw, KVO_STATUS_DEBUG);
                }
                if (kvoControllerDebugStop(ct)) kvoEmulationControllerClearStatus(ct, KVO_STATUS_DEBUG);
            }
            EXPECT_GT(stops, 10000u);
            for (Rig *r : {&warp, &ticks}) r->m->machine.controller = nullptr;
            kvoEmulationControllerFree(cw);
            kvoEmulationControllerFree(ct);
            for (brxBufferChain *c : chains) brxBufferChainFree(c);
        }
    }
}

// Warp stopped by a breakpoint after every instruction and resumed ends its frames where an uninterrupted warp
// does, with the same beam and time.
TEST(CpcLoop, WarpStoppedAndResumedMatches) {
    Rig plain("amstradCPC464"), stopped("amstradCPC464");
    brxBufferChain *chain = brxBufferChainNew(832, 288);
    ASSERT_NE(chain, nullptr);
    kvoEmulationController *c = kvoEmulationControllerNew(&stopped.m->machine, chain, nullptr);
    ASSERT_NE(c, nullptr);
    for (Rig *r : {&plain, &stopped}) r->standardCrtc();
    stopped.m->cpuD[0x0001] = 1;  // the JR of DI; JR $
    u32 stops = 0;
    for (u32 f = 1; f <= 3; f++) {
        while (plain.m->frame < f) plain.m->machine.warp(&plain.m->machine);
        while (stopped.m->frame < f) {
            stopped.m->machine.warp(&stopped.m->machine);
            if (kvoControllerDebugStop(c)) {
                stops++;
                kvoEmulationControllerClearStatus(c, KVO_STATUS_DEBUG);
            }
        }
        SCOPED_TRACE(f);
        EXPECT_EQ(stopped.time(), plain.time());
        EXPECT_EQ(stopped.m->dclock, plain.m->dclock);
        EXPECT_EQ(stopped.m->dline, plain.m->dline);
    }
    EXPECT_GT(stops, 10000u);
    stopped.m->machine.controller = nullptr;
    kvoEmulationControllerFree(c);
    brxBufferChainFree(chain);
}

// Both rigs under an emulation controller of their own (a buffer chain each), the standard monitor set-up and a
// breakpoint on the interrupt handler at 0038h.
static void controlBoth(Rig *rigs[2], brxBufferChain *chain[2], kvoEmulationController *c[2]) {
    for (u32 k = 0; k < 2; k++) {
        chain[k] = brxBufferChainNew(832, 288);
        ASSERT_NE(chain[k], nullptr);
        c[k] = kvoEmulationControllerNew(&rigs[k]->m->machine, chain[k], nullptr);
        ASSERT_NE(c[k], nullptr);
        rigs[k]->standardCrtc();
        rigs[k]->m->cpuD[0x0038] = 1;
    }
}

static void releaseBoth(Rig *rigs[2], brxBufferChain *chain[2], kvoEmulationController *c[2]) {
    for (u32 k = 0; k < 2; k++) {
        rigs[k]->m->machine.controller = nullptr;
        kvoEmulationControllerFree(c[k]);
        brxBufferChainFree(chain[k]);
    }
}

// One call on each rig (run(k)); then both saw the same debug stop (given in *stopped, the status cleared) at the
// same tick and PC with the same state.
template <class Run>
static void callBoth(Rig *rigs[2], kvoEmulationController *c[2], u32 calls, Run run, bool *stopped) {
    bool s[2];
    for (u32 k = 0; k < 2; k++) {
        run(k);
        s[k] = kvoControllerDebugStop(c[k]);
        kvoEmulationControllerClearStatus(c[k], KVO_STATUS_DEBUG);
    }
    *stopped = s[0];
    ASSERT_EQ(s[0], s[1]) << "call " << calls;
    ASSERT_EQ(rigs[0]->time(), rigs[1]->time()) << "call " << calls;
    ASSERT_EQ(rigs[0]->z->ipc, rigs[1]->z->ipc) << "call " << calls;
    ASSERT_TRUE(sameState(*rigs[0], *rigs[1])) << "call " << calls << ", tick " << rigs[0]->time();
}

// The warp runs the processor in whole instructions where it can. On every build a busy program through it
// matches the tick loop after every frame; and with a breakpoint on the interrupt handler, the warp and the warp
// kept on the step lists stop at the same ticks and PC with the same registers, RAM and chip state.
TEST(CpcLoop, WholeInstructionsMatchTheStepListsOnEveryBuild) {
    const std::string out = testing::TempDir() + "kvo_cpcstress_whole.bin";
    if (tmstest::assemble("cpcstress.asm", "", out).empty())
        FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::vector<u8> program = tmstest::readAll(out);
    remove(out.c_str());
    ASSERT_FALSE(program.empty());
    for (const cpc::ModelInfo *i = cpc::kModels; i->name; i++) {
        expectLoopsMatchTheTickLoop(i->name, -1, program, 8);
        SCOPED_TRACE(i->name);
        Rig whole(i->name, program), steps(i->name, program);
        *steps.md->stepLists(steps.m) = 1;
        Rig *rigs[2] = {&whole, &steps};
        brxBufferChain *chain[2];
        kvoEmulationController *c[2];
        ASSERT_NO_FATAL_FAILURE(controlBoth(rigs, chain, c));
        u32 stops = 0;
        const auto warp = [&](u32 k) { rigs[k]->m->machine.warp(&rigs[k]->m->machine); };
        for (u32 calls = 0; whole.m->frame < 8 && calls < 100000; calls++) {
            bool stopped = false;
            ASSERT_NO_FATAL_FAILURE(callBoth(rigs, c, calls, warp, &stopped));
            ASSERT_EQ(whole.m->frame, steps.m->frame);
            if (stopped) {
                EXPECT_EQ(whole.z->ipc, 0x0038);
                stops++;
            }
        }
        EXPECT_GT(stops, 20u);
        EXPECT_GT(whole.md->fast(whole.m)->count, 10000u) << "instructions run whole";
        EXPECT_EQ(steps.md->fast(steps.m)->count, 0u);
        releaseBoth(rigs, chain, c);
    }
}

// The X-Mem and the Dandanator keep their memory hooks in front of the machine's: the warp still runs whole
// instructions through them. A program that pages through both boards from its main loop (ROM selects and RAM
// configurations of the X-Mem, the Dandanator's zone commands and a configuration landing at a RET) with
// interrupts, through the warp and the warp kept on the step lists, a breakpoint on the handler: the same stops,
// time, ipc, state and boards after every call. Each board alone and both.
TEST(CpcLoop, WholeInstructionsMatchTheStepListsWithTheBoards) {
    const std::string source = R"(
        org 0
        di
        im 1
        ld sp, 0C000h
        jp start
        ds 38h - $
        push af
        push hl
        ld hl, 9000h
        inc (hl)
        pop hl
        pop af
        ei
        ret
start:  ld iy, 9010h
        ei
loop:   ld hl, 9001h
        inc (hl)
        ld a, (hl)
        and 1Fh
        ld bc, 0DF00h        ; ROM select: a flash slot of the X-Mem's
        out (c), a
        ld bc, 7F80h         ; both ROMs on
        out (c), c
        ld a, (0C123h)
        ld (9002h), a
        ld a, (9001h)
        and 3Fh
        or 0C0h              ; a RAM configuration over the X-Mem's blocks
        ld b, 7Fh
        out (c), a
        ld (4010h), a
        ld hl, (5000h)
        inc hl
        ld (5000h), hl
        ld a, 0C0h
        out (c), a
        ld a, (9001h)
        and 7
        ld c, a              ; the Dandanator's zone 1 over 4000h on slot C
        db 0FDh, 0FDh, 0FDh, 71h, 00h
        ld a, (4123h)
        ld (9003h), a
        ld c, 20h            ; zone 1 off
        db 0FDh, 0FDh, 0FDh, 71h, 00h
        ld a, 0C3h           ; a configuration (both zones off) waiting for the next RET
        db 0FDh, 0FDh, 0FDh, 77h, 00h
        call subr
        ld b, 100
delay:  ld a, (9001h)
        add a, b
        ld (9004h), a
        djnz delay
        jr loop
subr:   ld a, (9001h)
        ld (9005h), a
        ret
)";
    const std::string bin = testing::TempDir() + "kvo_cpc_boards.bin";
    std::vector<u8> program;
    ASSERT_TRUE(kvotest::assembleCart(source, bin) && readFile(bin, program))
        << "pasmo is not installed (tools/setup.sh installs it)";
    remove(bin.c_str());
    remove((bin + ".asm").c_str());
    for (const auto &[xmem, dan] : {std::pair{true, true}, {true, false}, {false, true}}) {
        SCOPED_TRACE(testing::Message() << (xmem ? "X-Mem " : "") << (dan ? "Dandanator" : ""));
        Rig whole("amstradCPC6128", program), steps("amstradCPC6128", program);
        *steps.md->stepLists(steps.m) = 1;
        Rig *rigs[2] = {&whole, &steps};
        kvoXmem *x[2] = {};
        kvoCPCDandanator *d[2] = {};
        for (u32 k = 0; k < 2; k++) {
            if (xmem) {
                x[k] = kvoXmemCreate();
                for (u32 s = 0; s < 32; s++) memset(x[k]->flash->mem + s * 0x4000, 0x20 + s, 0x4000);
                kvoXmemAttach(x[k], rigs[k]->m);
            }
            if (dan) {
                d[k] = kvoCPCDandanatorCreate();
                for (u32 s = 0; s < 32; s++) memset(d[k]->flash->mem + s * 0x4000, 0x40 + s, 0x4000);
                d[k]->control = 0;  // no boot: the program in the lower ROM starts
                kvoCPCDandanatorAttach(d[k], rigs[k]->m);
            }
            rigs[k]->m->machine.reset(&rigs[k]->m->machine, 1);
        }
        brxBufferChain *chain[2];
        kvoEmulationController *c[2];
        ASSERT_NO_FATAL_FAILURE(controlBoth(rigs, chain, c));
        u32 stops = 0;
        const auto warp = [&](u32 k) { rigs[k]->m->machine.warp(&rigs[k]->m->machine); };
        for (u32 calls = 0; whole.m->frame < 10 && calls < 100000; calls++) {
            bool stopped = false;
            ASSERT_NO_FATAL_FAILURE(callBoth(rigs, c, calls, warp, &stopped));
            if (xmem) {
                ASSERT_EQ(x[0]->rom, x[1]->rom) << "call " << calls;
                ASSERT_EQ(x[0]->pal, x[1]->pal) << "call " << calls;
                ASSERT_EQ(memcmp(x[0]->ram, x[1]->ram, 0x80000), 0) << "call " << calls;
            }
            if (dan) {
                ASSERT_EQ(d[0]->control, d[1]->control) << "call " << calls;
                ASSERT_EQ(d[0]->s1a, d[1]->s1a) << "call " << calls;
                ASSERT_EQ(d[0]->edc, d[1]->edc) << "call " << calls;
            }
            stops += stopped;
        }
        EXPECT_GT(stops, 20u);
        EXPECT_GT(whole.md->fast(whole.m)->count, 10000u) << "instructions run whole";
        EXPECT_EQ(steps.md->fast(steps.m)->count, 0u);
        const u8 *ram = whole.m->videoRam;
        EXPECT_GT(ram[0x9001], 30) << "passes of the main loop";
        if (xmem) {
            EXPECT_TRUE(std::any_of(x[0]->ram, x[0]->ram + 0x80000, [](u8 b) { return b != 0; }));
        }
        if (dan) {
            EXPECT_EQ(ram[0x9003] & 0xF8, 0x40) << "a byte of the Dandanator's zone 1";
        }
        releaseBoth(rigs, chain, c);
        for (u32 k = 0; k < 2; k++) {
            kvoXmemFree(x[k]);
            kvoCPCDandanatorFree(d[k]);
        }
    }
}

// The frame and audio loops run the processor in whole instructions where they can, with the machine's side
// following. On every build a program that keeps the video side busy and one that keeps the PSG, the cassette
// output and the relay busy give, through the frame and audio loops taken in turns, the pictures, samples, times
// and states of the tick loop on the step lists (kept there by a device hook); with a breakpoint on the
// interrupt handler both stop at the same ticks.
TEST(CpcLoop, FrameAndAudioLoopsMatchTheTickLoopOnEveryBuild) {
    std::vector<std::vector<u8>> programs;
    for (const char *source : {"cpcstress.asm", "cpcsound.asm"}) {
        const std::string out = testing::TempDir() + "kvo_frameaudio_" + source + ".bin";
        if (tmstest::assemble(source, "", out).empty())
            FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
        programs.push_back(tmstest::readAll(out));
        remove(out.c_str());
        ASSERT_FALSE(programs.back().empty());
    }
    for (const cpc::ModelInfo *i = cpc::kModels; i->name; i++) {
        for (size_t p = 0; p < programs.size(); p++) {
            SCOPED_TRACE(testing::Message() << i->name << " program " << p);
            Rig fast(i->name, programs[p]), ticks(i->name, programs[p]);
            ticks.m->machine.device = [](kvoMachine *) {};
            Rig *rigs[2] = {&fast, &ticks};
            for (Rig *r : rigs) {
                r->standardCrtc();
                r->mixer->a0 = r->mixer->gainL = r->mixer->gainR = 1.0f;  // the sum of the inputs, unfiltered
            }
            const u64 whole = fast.md->fast(fast.m)->count;
            std::vector<float> samples[2];
            bool varied = false;
            auto same = [&](const char *loop, u32 call) {
                SCOPED_TRACE(testing::Message() << loop << " call " << call << ", tick " << ticks.time());
                EXPECT_EQ(fast.time(), ticks.time());
                EXPECT_TRUE(sameState(fast, ticks));
                EXPECT_EQ(fast.hashes, ticks.hashes) << "the pictures";
                EXPECT_EQ(fast.m->machine.video - fast.buf.data(), ticks.m->machine.video - ticks.buf.data());
                EXPECT_EQ(fast.m->dline, ticks.m->dline);
                EXPECT_EQ(fast.m->dclock, ticks.m->dclock);
                EXPECT_EQ(fast.m->relayEnergy, ticks.m->relayEnergy);
                EXPECT_TRUE(samples[0] == samples[1]) << "the samples";
                return !testing::Test::HasFailure();
            };
            const u32 wants[] = {997, 1, 2500, 313, 4000, 64};
            for (u32 call = 0; call < 24; call++) {
                const bool audio = call % 4 >= 2;
                for (u32 k = 0; k < 2; k++) {
                    Rig::current = rigs[k];
                    kvoMachine *mk = &rigs[k]->m->machine;
                    if (audio) {
                        kvoMixer *mx = rigs[k]->mixer;
                        kvoMixerReset(mx);
                        kvoMixerRequest(mx, wants[call % 6]);
                        mk->audio(mk);
                        samples[k].assign(mx->output, mx->output + mx->i);
                        for (float v : samples[k]) varied |= v != samples[k][0];
                    } else {
                        mk->frame(mk);
                    }
                }
                if (!same(audio ? "audio" : "frame", call)) break;
            }
            EXPECT_GT(fast.md->fast(fast.m)->count - whole, 2000u) << "instructions run whole";
            EXPECT_EQ(ticks.md->fast(ticks.m)->count, 0u);
            if (p == 1) {
                EXPECT_TRUE(varied) << "the PSG sounded";
            }
        }
        // A breakpoint on the interrupt handler stops both loops at the same ticks with the same state.
        SCOPED_TRACE(i->name);
        Rig fast(i->name, programs[0]), ticks(i->name, programs[0]);
        ticks.m->machine.device = [](kvoMachine *) {};
        Rig *rigs[2] = {&fast, &ticks};
        brxBufferChain *chain[2];
        kvoEmulationController *c[2];
        ASSERT_NO_FATAL_FAILURE(controlBoth(rigs, chain, c));
        u32 stops = 0;
        for (u32 calls = 0; fast.m->frame < 8 && calls < 100000; calls++) {
            const auto frameOrAudio = [&](u32 k) {
                Rig::current = rigs[k];
                kvoMachine *mk = &rigs[k]->m->machine;
                if (calls % 3 == 2) {
                    kvoMixerReset(rigs[k]->mixer);
                    kvoMixerRequest(rigs[k]->mixer, 1500);
                    mk->audio(mk);
                } else {
                    mk->frame(mk);
                }
            };
            bool stopped = false;
            ASSERT_NO_FATAL_FAILURE(callBoth(rigs, c, calls, frameOrAudio, &stopped));
            if (stopped) {
                EXPECT_EQ(fast.z->ipc, 0x0038);
                stops++;
            }
        }
        EXPECT_GT(stops, 20u);
        releaseBoth(rigs, chain, c);
    }
}

}  // namespace
