// The Plus and GX4000 models through the headless harness: cartridges given with --cart (refused files, test
// cartridges assembled with pasmo that program the ASIC's interrupts) and the system cartridge booting to BASIC.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpcScreen.h"
#include "harness.h"
#include "plusCart.h"
#include "kvo_paths.h"

namespace {

using kvotest::harness;
using kvotest::hasLine;
using kvotest::joined;
using kvotest::readFile;

const std::string kMedia = std::string(KVO_SHARED_DIR) + "/testdata/media/";
const std::string kSystem = std::string(KVO_SHARED_DIR) + "/firmware/cpc-plus/system.cpr";
const char *const kPlusModels[] = {"amstradCPC464plus", "amstradCPC6128plus", "amstradGX4000",
                                   "amstradGX4000mod128"};

// Assembles a test cartridge with pasmo into a raw .bin; "" when pasmo is missing.
std::string assemble(const std::string &name, const std::string &source) {
    const std::string bin = testing::TempDir() + name + ".bin";
    return kvotest::assembleCart(source, bin) ? bin : "";
}

// A cartridge that counts its IM 2 interrupts at 9000h (the expected vector 56h) and at 9004h (any other),
// keeps the last DCSR its handler read at 9002h, with the raster interrupt at line PRI.
std::string interruptCart(u32 pri) {
    return std::string(R"(
        org 0
        di
        ld sp, 0C000h
        ld hl, 9000h
        ld b, 8
clear:  ld (hl), 0
        inc hl
        djnz clear
)") + kvotest::kPlusUnlock + "        ld a, " + std::to_string(pri) + R"(
        ld (6800h), a
        ld a, 51h            ; IVR: the low three bits do not reach the vector
        ld (6805h), a
)" + kvotest::plusVectors("other") + R"(
        ld hl, raster        ; but vector 56h to raster
        ld (8056h), hl
        im 2
        ei
        jp idle
        ds 2000h - $         ; the loop and the handlers where PC bit 13 is set: one acknowledge pass
idle:   jr idle
raster: push af
        push hl
        ld hl, (9000h)
        inc hl
        ld (9000h), hl
        ld a, (6C0Fh)
        ld (9002h), a
        pop hl
        pop af
        ei
        reti
other:  push hl
        ld hl, (9004h)
        inc hl
        ld (9004h), hl
        pop hl
        ei
        reti
)" + kvotest::kPlusSequence;
}

u32 word(const std::vector<u8> &ram, u32 a) { return ram[a] | ram[a + 1] << 8; }

TEST(CpcPlusRun, RasterAndGateArrayInterrupts) {
    const std::string raster = assemble("kvo_plus_raster", interruptCart(100));
    const std::string ga = assemble("kvo_plus_ga", interruptCart(0));
    if (raster.empty() || ga.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::string dump = testing::TempDir() + "kvo_plus_ram.bin";
    struct Case {
        const std::string &cart;
        u32 perFrame;
    } cases[] = {{raster, 1}, {ga, 6}};
    for (const char *model : kPlusModels)
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << model << " " << c.cart);
            ASSERT_EQ(harness({"--machine", model, "--cart", c.cart, "--frames", "50", "--dump-ram", dump}), 0);
            std::vector<u8> ram;
            ASSERT_TRUE(readFile(dump, ram));
            ASSERT_EQ(ram.size(), 65536u);
            const u32 n = word(ram, 0x9000);
            EXPECT_GE(n, 50 * c.perFrame - c.perFrame);
            EXPECT_LE(n, 50 * c.perFrame + c.perFrame);
            EXPECT_EQ(word(ram, 0x9004), 0u) << "every interrupt came with vector 56h";
            EXPECT_EQ(ram[0x9002] & 0x80, 0x80) << "DCSR bit 7: raster interrupt acknowledged";
        }
}

// The GX4000's --keys drive joystick 1 (keyboard row 9, read through the PPI and the PSG's port A): a
// cartridge that ANDs every read of row 9 into 4000h sees Up and Fire 1 (Z) pressed; without keys nothing.
TEST(CpcPlusRun, GxKeysDriveTheJoystick) {
    const std::string cart = assemble("kvo_gx_joy", R"(
        org 0
        di
        ld sp, 0C000h
        ld hl, 4000h
        ld (hl), 0FFh
scan:   ld bc, 0F40Eh       ; PSG register 14 (port A)
        out (c), c
        ld bc, 0F6C0h       ; select it
        out (c), c
        ld bc, 0F600h
        out (c), c
        ld bc, 0F792h       ; PPI port A in
        out (c), c
        ld bc, 0F649h       ; PSG read, keyboard row 9
        out (c), c
        ld b, 0F4h
        in a, (c)
        and (hl)
        ld (hl), a
        ld bc, 0F782h       ; PPI port A out
        out (c), c
        ld bc, 0F600h
        out (c), c
        jr scan
)");
    if (cart.empty()) GTEST_SKIP() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::string dump = testing::TempDir() + "kvo_gx_joy_ram.bin";
    struct Case {
        const char *keys;
        u8 row;
    } cases[] = {{"w1", 0xFF}, {"82", 0xFE}, {"82+29", 0xEE}};
    for (const char *model : {"amstradGX4000", "amstradGX4000mod128"})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << model << " keys " << c.keys);
            ASSERT_EQ(harness({"--machine", model, "--cart", cart, "--keys", c.keys, "--frames", "2", "--dump-ram",
                               dump}),
                      0);
            std::vector<u8> ram;
            ASSERT_TRUE(readFile(dump, ram));
            ASSERT_EQ(ram.size(), 65536u);
            EXPECT_EQ(ram[0x4000], c.row);
        }
}

TEST(CpcPlusRun, CartridgesRefusedWithAMessage) {
    const std::string dir = testing::TempDir();
    const std::string big = dir + "kvo_plus_big.bin", bad = dir + "kvo_plus_bad.cpr";
    FILE *f = fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<u8> bytes(512 * 1024 + 1, 0);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    // RIFF "AMS!" with a chunk for page 40.
    const u8 page40[] = {'R', 'I', 'F', 'F', 13, 0, 0, 0, 'A', 'M', 'S', '!', 'c', 'b', '4', '0', 1, 0, 0, 0, 0x55};
    f = fopen(bad.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(page40, 1, sizeof page40, f);
    fclose(f);
    std::vector<std::string> refused = {big, bad, dir + "kvo_plus_missing.bin"};
    for (const char *n : {"invalid_empty.cpr", "invalid_noriff.cpr", "invalid_noams.cpr"}) {
        const std::string p = kMedia + "cpc-cartridge/caprice32/" + n;
        std::vector<u8> probe;
        if (readFile(p, probe)) refused.push_back(p);
    }
    for (const std::string &p : refused) {
        SCOPED_TRACE(p);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int rc = harness({"--machine", "amstradCPC464plus", "--cart", p, "--frames", "1"});
        const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_NE(rc, 0);
        EXPECT_NE(said.find("cartridge"), std::string::npos) << said;
    }
    // The CPC models take no cartridge; the Plus models take no --crtc.
    EXPECT_NE(harness({"--machine", "amstradCPC6128", "--cart", big, "--frames", "1"}), 0);
    EXPECT_NE(harness({"--machine", "amstradGX4000", "--crtc", "0", "--frames", "1"}), 0);
}

// Runs the system cartridge; false (and a line) when it is absent.
bool systemText(const char *model, std::vector<std::string> extra, std::vector<std::string> &text) {
    std::vector<u8> probe;
    if (!readFile(kSystem, probe, 1 << 20)) {
        printf("no firmware %s: case skipped\n", kSystem.c_str());
        return false;
    }
    const std::string dump = testing::TempDir() + "kvo_plus_boot.bin";
    std::vector<std::string> args = {"--machine", model, "--dump-ram", dump};
    args.insert(args.end(), extra.begin(), extra.end());
    testing::internal::CaptureStdout();
    const int rc = harness(args);
    const std::string said = testing::internal::GetCapturedStdout();
    if (rc != 0 && said.find("kvo_rom_amstradcpc_plus_en") != std::string::npos) {
        printf("the build has no system cartridge: case skipped\n");
        return false;
    }
    EXPECT_EQ(rc, 0) << said;
    std::vector<u8> ram;
    EXPECT_TRUE(readFile(dump, ram));
    // The OS is the cartridge's first page (the chunk after the 12-byte header, "fmt " and "cb00" headers).
    const u8 *riff = probe.data();
    std::vector<u8> os;
    for (size_t p = 12; p + 8 <= probe.size();) {
        const u32 len = riff[p + 4] | riff[p + 5] << 8 | riff[p + 6] << 16 | (u32)riff[p + 7] << 24;
        if (!memcmp(riff + p, "cb00", 4) && p + 8 + len <= probe.size()) os.assign(riff + p + 8, riff + p + 8 + len);
        p += 8 + len;
    }
    if (ram.size() != 65536 || os.size() != 16384) return false;
    text = kvotest::cpcScreenText(ram, os);
    return true;
}

TEST(CpcPlusRun, SystemCartridgeBootsToBasic) {
    // F1 (the keypad's 1) on the start screen starts BASIC; then P R I N T space 2 + 2 Enter.
    const std::string printLine = "19,21,12,17,23,44,31,87,31,40";
    for (const char *model : {"amstradCPC464plus", "amstradCPC6128plus"}) {
        SCOPED_TRACE(model);
        std::vector<std::string> text;
        if (!systemText(model, {"--boot-frames", "150", "--keys", "58,w50," + printLine, "--frames", "50"}, text))
            return;
        EXPECT_TRUE(hasLine(text, "Ready")) << joined(text);
        EXPECT_TRUE(hasLine(text, " 4")) << joined(text);
    }
}

TEST(CpcPlusRun, SystemCartridgeReadsADisk) {
    const std::string dsk = testing::TempDir() + "kvo_plus_cat.dsk";
    if (!kvotest::unzipMember(kMedia + "cpc-disk/caprice32-test1.zip", "disk/hello.dsk", dsk))
        GTEST_SKIP() << "no test media " << kMedia << "cpc-disk/caprice32-test1.zip";
    // F1, then C A T Enter.
    std::vector<std::string> text;
    if (!systemText("amstradCPC6128plus",
                    {"--disk", dsk, "--boot-frames", "150", "--keys", "58,w50,6,4,23,40", "--frames", "150"}, text))
        GTEST_SKIP();
    bool listed = false;
    for (const std::string &l : text) listed = listed || l.rfind("HELLO   .BAS", 0) == 0;
    EXPECT_TRUE(listed) << joined(text);
}

}  // namespace
