// CPC tapes through the motor relay, run by the harness in warp: a program saved by pasmo loads with RUN" and
// shows its colours; the first file of a tape whose pilot starts at its first pulse loads on the 464 and the
// 6128; CAT lists a multi-file tape. Minutes under the sanitizers, so label "slow" (release).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/render/image.h"
#include "cpcScreen.h"
#include "harness.h"
#include "machines/amstradcpc/amstradcpcCore.h"
#include "kvo_paths.h"

namespace {

using kvotest::harness;
using kvotest::readFile;

const std::string kFw = std::string(KVO_SHARED_DIR) + "/firmware/cpc/";

bool firmware464(std::vector<std::string> &args) {
    for (const char *r : {"OS_464_UK.rom", "BASIC_464_UK.rom"}) {
        std::vector<u8> probe;
        if (!readFile(kFw + r, probe)) return false;
        args.push_back("--rom");
        args.push_back(kFw + r);
    }
    return true;
}

TEST(CpcTape, ProgramLoadsThroughTheMotorRelay) {
    std::vector<std::string> args = {"--machine", "amstradCPC464"};
    if (!firmware464(args)) GTEST_SKIP() << "no 464 firmware in " << kFw;
    const std::string dir = testing::TempDir();
    const std::string src = dir + "kvo_cpc_colours.asm", cdt = dir + "kvo_cpc_colours.cdt";
    FILE *f = fopen(src.c_str(), "w");
    ASSERT_TRUE(f);
    // Border colour 12, pen 0 colour 18, pen 1 colour 11, with the firmware's interrupts off.
    fputs("        org 4000h\n        di\n"
          "        ld bc,7F10h\n        out (c),c\n        ld a,4Ch\n        out (c),a\n"
          "        ld bc,7F00h\n        out (c),c\n        ld a,52h\n        out (c),a\n"
          "        ld bc,7F01h\n        out (c),c\n        ld a,4Bh\n        out (c),a\n"
          "loop:   jr loop\n        end 4000h\n",
          f);
    fclose(f);
    if (system(("pasmo --cdtbas '" + src + "' '" + cdt + "' >/dev/null 2>&1").c_str()) != 0)
        FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::string png = dir + "kvo_cpc_colours.png";
    // RUN" Enter, then any key for "Press PLAY then any key".
    args.insert(args.end(), {"--tape", cdt, "--boot-frames", "100", "--keys", "21,24,17,225+31,40,w10,40",
                             "--frames", "1000", "--warp", "--png", png});
    ASSERT_EQ(harness(args), 0);
    std::vector<u8> bytes;
    ASSERT_TRUE(readFile(png, bytes, 8u << 20));
    brxImage *img = brxImageLoad(bytes.data(), (u32)bytes.size(), 4);
    ASSERT_NE(img, nullptr);
    auto at = [img](u32 x, u32 y) {
        const u8 *p = img->data + ((size_t)y * img->w + x) * 4;
        return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16;
    };
    EXPECT_EQ(at(40, 20), cpc::gateArrayPalette[12]) << "border";
    EXPECT_EQ(at(800, 270), cpc::gateArrayPalette[12]) << "border";
    EXPECT_EQ(at(416, 144), cpc::gateArrayPalette[18]) << "pen 0";
    brxImageFree(img);
}

// A tape of two binary files made with pasmo, its blocks given the timing other tape writers use: a pilot of
// 4096 pulses of 2330 T (2.7 s) from the image's very first pulse, sync and zero pulses of 1165 T, one pulses
// of 2330 T. File N stores the digit N at 9000h and stops. Empty when pasmo is missing.
std::string twoFileTape(const std::string &dir) {
    std::vector<u8> cdt;
    for (int n = 1; n <= 2; n++) {
        const std::string src = dir + "kvo_cpc_file" + std::to_string(n) + ".asm";
        const std::string out = dir + "kvo_cpc_file" + std::to_string(n) + ".cdt";
        FILE *f = fopen(src.c_str(), "w");
        if (!f) return "";
        fprintf(f, "        org 4000h\n        ld a,3%dh\n        ld (9000h),a\nloop:   jr loop\n        end 4000h\n", n);
        fclose(f);
        if (system(("pasmo --cdt '" + src + "' '" + out + "' >/dev/null 2>&1").c_str()) != 0) return "";
        std::vector<u8> image;
        if (!readFile(out, image) || image.size() < 10) return "";
        if (cdt.empty()) cdt.assign(image.begin(), image.begin() + 10);
        for (size_t i = 10; i < image.size();) {
            EXPECT_EQ(image[i], 0x11) << "pasmo writes turbo blocks";
            if (image[i] != 0x11 || i + 19 > image.size()) return "";
            u8 *b = &image[i + 1];
            for (auto [at, v] : {std::pair{0, 2330}, {2, 1165}, {4, 1165}, {6, 1165}, {8, 2330}, {10, 4096}}) {
                b[at] = (u8)v;
                b[at + 1] = (u8)(v >> 8);
            }
            const size_t end = i + 19 + (b[15] | b[16] << 8 | b[17] << 16);
            cdt.insert(cdt.end(), image.begin() + (long)i, image.begin() + (long)std::min(end, image.size()));
            i = end;
        }
    }
    const std::string path = dir + "kvo_cpc_two_files.cdt";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return "";
    fwrite(cdt.data(), 1, cdt.size(), f);
    fclose(f);
    return path;
}

// RUN" on the 464, |TAPE then RUN" on the 6128 (ROM 7, AMSDOS, takes the disc first): the first file loads
// although its pilot starts at the image's first pulse (the motor's start-up wait takes less than its 2.7 s).
TEST(CpcTape, FirstFileOfATapeWithoutLeadIn) {
    const std::string dir = testing::TempDir();
    std::vector<u8> probe;
    if (!readFile(kFw + "OS_6128_UK.rom", probe)) GTEST_SKIP() << "no CPC firmware in " << kFw;
    const std::string cdt = twoFileTape(dir);
    if (cdt.empty()) GTEST_SKIP() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::string run = "21,24,17,225+31,40,w10,40";  // RUN" Enter, then any key for "Press PLAY"
    const struct {
        const char *model;
        std::string keys;
    } cases[] = {{"amstradCPC464", run}, {"amstradCPC6128", "225+47,23,4,19,8,40,w10," + run}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        std::vector<std::string> args = {"--machine", c.model};
        const std::string dump = dir + "kvo_cpc_first_ram.bin";
        args.insert(args.end(), {"--tape", cdt, "--boot-frames", "150", "--keys", c.keys, "--frames", "800",
                                 "--warp", "--dump-ram", dump});
        ASSERT_EQ(harness(args), 0);
        std::vector<u8> ram;
        ASSERT_TRUE(readFile(dump, ram));
        ASSERT_EQ(ram.size(), 65536u);
        EXPECT_EQ(ram[0x9000], '1') << "the second file ran instead";
    }
}

TEST(CpcTape, CatalogueOfAMultiFileTape) {
    std::vector<std::string> base = {"--machine", "amstradCPC464"};
    if (!firmware464(base)) GTEST_SKIP() << "no 464 firmware in " << kFw;
    const std::string gz = std::string(KVO_SHARED_DIR) + "/testdata/media/cpc-tape/sjasmplus/savecdt_code.cdt.gz";
    const std::string dir = testing::TempDir(), cdt = dir + "kvo_cpc_code.cdt", lead = dir + "kvo_cpc_code_lead.cdt";
    if (system(("gzip -dc '" + gz + "' > '" + cdt + "' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no " << gz;
    std::vector<u8> image;
    ASSERT_TRUE(readFile(cdt, image));
    ASSERT_GT(image.size(), 10u);
    // The same tape with a pause of 300 ms before the first block.
    std::vector<u8> led(image.begin(), image.begin() + 10);
    led.insert(led.end(), {0x20, 0x2C, 0x01});
    led.insert(led.end(), image.begin() + 10, image.end());
    FILE *f = fopen(lead.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(led.data(), 1, led.size(), f);
    fclose(f);
    std::vector<u8> os;
    ASSERT_TRUE(readFile(kFw + "OS_464_UK.rom", os));
    const char *files[] = {"CODE2            block 1 & Ok", "CODE3            block 1 & Ok",
                           "LONG NAME 123456 block 1 & Ok", "CODE5            block 1 & Ok",
                           "CODE5            block 2 & Ok", "CODE5            block 3 & Ok"};
    for (const std::string &tape : {cdt, lead}) {
        SCOPED_TRACE(tape);
        std::vector<std::string> args = base;
        const std::string dump = dir + "kvo_cpc_cat_ram.bin";
        args.insert(args.end(), {"--tape", tape, "--boot-frames", "100", "--keys", "6,4,23,40,w10,40", "--frames",
                                 "6000", "--warp", "--dump-ram", dump});
        ASSERT_EQ(harness(args), 0);
        std::vector<u8> ram;
        ASSERT_TRUE(readFile(dump, ram));
        std::string text;
        for (const std::string &l : kvotest::cpcScreenText(ram, os)) text += l + "\n";
        for (const char *file : files) EXPECT_NE(text.find(file), std::string::npos) << file << "\n" << text;
        EXPECT_EQ(text.find("Read error"), std::string::npos) << text;
        // The first header begins at the very start of the image: its leader outlasts the firmware's wait
        // for the motor to come up to speed.
        EXPECT_NE(text.find("CODE1            block 1 & Ok"), std::string::npos) << text;
    }
}

}  // namespace
