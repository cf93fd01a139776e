// Master System cartridges: the loading rules (header, plain images kept inside their bytes, padding, mapper
// detection), the Sega mapper (fixed first 1 KB, RAM at 0x8000 and over 0xC000, the 512 KB shift) and the
// Codemasters mapper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumo/memory.h"
#include "machines/sega/segaCart.h"

namespace {

// A loaded cartridge, released with its image.
struct Loaded {
    segaCart *c = nullptr;
    u8 *image = nullptr;
    u32 size = 0;
    const char *type = "";
    explicit Loaded(const std::vector<u8> &file) { c = segaCartLoad(file.data(), (u32)file.size(), &image, &size, &type); }
    ~Loaded() {
        lumoFree(c);
        lumoFree(image);
    }
    u8 get(u16 a) { return c->get(c, a); }
    void set(u16 a, u8 v) { c->set(c, a, v); }
    smsCart *sms() { return (smsCart *)c; }
};

// An image whose 16 KB bank b holds b + 1 in every byte (so unpadded banks are never 0).
std::vector<u8> banked(u32 size) {
    std::vector<u8> v(size);
    for (u32 i = 0; i < size; i++) v[i] = (u8)(i / 0x4000 + 1);
    return v;
}

TEST(SegaCart, LoadingRules) {
    struct Case {
        const char *what;
        u32 file;          // bytes in the file
        const char *type;  // detected
        u32 image;         // bytes of the image
        std::vector<std::pair<u16, int>> reads;  // address, byte (-1: the image's byte at the same address)
    } cases[] = {
        {"512 + 32768: header dropped, plain, mirrored", 512 + 32768, "simple", 32768,
         {{0x0000, 1}, {0x4000, 2}, {0x8000, 1}}},
        {"48 KB: plain", 49152, "simple", 65536, {{0x8000, 3}, {0xBFFF, 3}, {0xC000, 0xFF}}},
        {"48 KB + 1: Sega mapper, 64 KB, mask 3", 49153, "sms", 65536, {{0x0000, 1}, {0x8000, 3}}},
        {"96 KB: 128 KB, banks 6 and 7 read zeros", 96 * 1024, "sms", 131072, {}},
        {"8 KB: mirrored", 8192, "simple", 8192, {{0x0000, 1}, {0x2000, 1}, {0xBFFF, 1}}},
        {"20 KB: padded with 0xFF", 20480, "simple", 65536, {{0x4FFF, 2}, {0x5000, 0xFF}, {0xBFFF, 0xFF}}},
        {"0 bytes: blank", 0, "simple", 65536, {{0x0000, 0xFF}, {0xFFFF, 0xFF}}},
        {"a header alone: blank", 512, "simple", 65536, {{0x0000, 0xFF}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        testing::internal::CaptureStdout();
        Loaded l(banked(k.file));
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(l.c, nullptr);
        EXPECT_STREQ(l.type, k.type);
        EXPECT_EQ(l.size, k.image);
        EXPECT_EQ(out, k.image > 65536 || k.file > 49152 ? std::string("Cart type\t") + k.type + "\n" : "");
        for (auto [a, v] : k.reads) EXPECT_EQ(l.get(a), v) << std::hex << a;
        if (!strcmp(k.type, "sms")) {
            EXPECT_EQ(l.sms()->bmask, k.image / 0x4000 - 1);
        }
    }
    // Banks 6 and 7 of the padded 96 KB image read zeros.
    Loaded l(banked(96 * 1024));
    l.set(0xFFFF, 6);
    EXPECT_EQ(l.get(0x8000), 0);
    l.set(0xFFFF, 5);
    EXPECT_EQ(l.get(0x8000), 6);
    // More than 4 MB (and a header) is refused.
    std::vector<u8> huge((4u << 20) + 513);
    Loaded big(huge);
    EXPECT_EQ(big.c, nullptr);
    EXPECT_EQ(big.image, nullptr);
}

TEST(SegaCart, SegaMapper) {
    Loaded l(banked(128 * 1024));
    ASSERT_STREQ(l.type, "sms");
    l.set(0xFFFD, 3);
    EXPECT_EQ(l.get(0x03FF), 1) << "the first 1 KB never pages";
    EXPECT_EQ(l.get(0x0400), 4);
    l.set(0xFFFE, 9);
    EXPECT_EQ(l.get(0x4000), 2) << "9 & 7";
    // RAM at 0x8000 (bit 3), its second half with bit 2; ROM writes ignored.
    l.set(0x8000, 0x55);
    EXPECT_EQ(l.get(0x8000), 3);
    l.set(0xFFFC, 0x08);
    l.set(0x8000, 0x11);
    l.set(0xFFFC, 0x0C);
    l.set(0x8000, 0x22);
    EXPECT_EQ(l.get(0x8000), 0x22);
    l.set(0xFFFC, 0x08);
    EXPECT_EQ(l.get(0x8000), 0x11);
    // RAM over 0xC000 (bit 4): a write to 0xFFFF lands in RAM byte 0x3FFF and in m2.
    EXPECT_EQ(l.get(0xC000), 0xFF);
    l.set(0xFFFC, 0x10);
    EXPECT_EQ(l.c->ctrl & 1, 1u);
    l.set(0xFFFF, 5);
    EXPECT_EQ(l.sms()->ram[0x3FFF], 5);
    EXPECT_EQ(l.sms()->m2, 5);
    EXPECT_EQ(l.get(0xFFFF), 5);
    EXPECT_EQ(l.get(0x8000), 6);
    l.c->reset(l.c);
    EXPECT_EQ(l.c->ctrl & 1, 0u);
    EXPECT_EQ(l.get(0x4000), 2);
    EXPECT_EQ(l.sms()->ram[0x3FFF], 5) << "the RAM keeps its contents";
}

TEST(SegaCart, BankShiftOnlyFor512KB) {
    for (u32 size : {512u * 1024, 256u * 1024}) {
        SCOPED_TRACE(size);
        Loaded l(banked(size));
        l.set(0xFFFC, 1);  // shift 24
        l.set(0xFFFD, 1);
        const u32 banks = size / 0x4000;
        EXPECT_EQ(l.get(0x0400), size == 512 * 1024 ? (1 + 24) % banks + 1 : 2);
    }
}

TEST(SegaCart, CodemastersMapper) {
    std::vector<u8> image = banked(128 * 1024);
    for (u32 i = 0; i < 4; i++) image[0x100 + 3 * i] = 0x32, image[0x101 + 3 * i] = 0x00, image[0x102 + 3 * i] = 0x80;
    Loaded l(image);
    ASSERT_STREQ(l.type, "codemaster");
    l.set(0x0000, 3);
    EXPECT_EQ(l.get(0x0000), 4) << "the first 1 KB pages too";
    l.set(0x8000, 0x85);
    EXPECT_EQ(l.sms()->m2, 0x85);
    l.set(0xA000, 0x77);
    EXPECT_EQ(l.get(0x8000), 0x77) << "8 KB of RAM seen twice";
    l.set(0x8000, 0x86);
    EXPECT_EQ(l.sms()->m2, 0x86) << "the register, not the RAM";
    EXPECT_EQ(l.get(0x8000), 0x77);
    l.set(0x8000, 0x06);
    EXPECT_EQ(l.get(0x8000), 7);
    EXPECT_EQ(l.get(0xC000), 0xFF);
}

TEST(SegaCart, MapperDetection) {
    struct Case {
        std::vector<std::pair<u8, u8>> stores;  // LD (nn),A targets (low, high)
        const char *type;
    } cases[] = {
        {{}, "sms"},
        {{{0x00, 0x80}}, "codemaster"},
        {{{0x00, 0x80}, {0xFF, 0xFF}}, "sms"},
        {{{0x00, 0x00}, {0x00, 0x40}, {0xFC, 0xFF}}, "codemaster"},
        {{{0x00, 0x40}, {0xFE, 0xFF}, {0x00, 0x20}}, "sms"},
    };
    for (const Case &c : cases) {
        std::vector<u8> image(0x10000, 0);
        u32 at = 0x1000;
        for (auto [lo, hi] : c.stores) image[at] = 0x32, image[at + 1] = lo, image[at + 2] = hi, at += 3;
        EXPECT_STREQ(segaCartDetectMapper(image.data(), (u32)image.size()), c.type);
    }
    // Stores at 49150 and beyond are not looked at.
    std::vector<u8> late(0x10000, 0);
    late[49150] = 0x32, late[49151] = 0x00, late[49152] = 0x80;
    EXPECT_STREQ(segaCartDetectMapper(late.data(), (u32)late.size()), "sms");
}

}  // namespace
