// CPC tapes through the motor relay, run by the harness in warp: a program saved by pasmo loads with RUN" and
// shows its colours; CAT lists a multi-file tape. Minutes under the sanitizers, so label "slow" (release).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/render/image.h"
#include "cpcScreen.h"
#include "harness.h"
#include "machines/amstradcpc/amstradcpcCore.h"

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
        // The first header begins at the very start of the image: the firmware's wait for the motor to come
        // up to speed swallows its leader unless the tape has a lead-in.
        EXPECT_EQ(text.find("CODE1            block 1 & Ok") != std::string::npos, tape == lead) << text;
    }
}

}  // namespace
