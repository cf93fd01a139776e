#include <gtest/gtest.h>

#include <vector>

#include "emulation/controller.h"

namespace {

// Round trip: diff = image - memory on saving, memory = image - diff on loading.
TEST(Diff, RoundTripsWithALongerMemory) {
    std::vector<u8> image(100), memory(160), diff(160, 0xEE), back(160, 0);
    for (size_t i = 0; i < image.size(); i++) image[i] = (u8)(i * 7);
    for (size_t i = 0; i < memory.size(); i++) memory[i] = (u8)(i * 13 + 5);
    ASSERT_EQ(kvoDiff(diff.data(), diff.size(), image.data(), image.size(), memory.data(), memory.size(), 100, 160), 0);
    // Loading: memory = image - diff on the image's part, the rest stored as it was.
    ASSERT_EQ(kvoDiff(back.data(), back.size(), image.data(), image.size(), diff.data(), diff.size(), 100, 100), 0);
    for (size_t i = 100; i < 160; i++) back[i] = diff[i];
    EXPECT_EQ(back, memory);
}

TEST(Diff, ChecksEveryLengthAgainstItsBuffer) {
    std::vector<u8> a(64, 1), b(64, 2), dst(64, 0x55);
    struct Case {
        const char *why;
        u64 dstSize, src1Size, src2Size, dist1, dist2;
        i32 result;
    } cases[] = {
        {"all fit", 64, 64, 64, 64, 64, 0},
        {"dist2 below dist1 copies nothing after the difference", 64, 64, 64, 32, 8, 0},
        {"dist1 past the destination", 16, 64, 64, 32, 32, -22},
        {"dist1 past the image", 64, 16, 64, 32, 32, -22},
        {"dist1 past the memory", 64, 64, 16, 32, 32, -22},
        {"dist2 past the destination", 32, 64, 64, 16, 48, -22},
        {"dist2 past the memory", 64, 64, 32, 16, 48, -22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        std::fill(dst.begin(), dst.end(), 0x55);
        EXPECT_EQ(kvoDiff(dst.data(), c.dstSize, a.data(), c.src1Size, b.data(), c.src2Size, c.dist1, c.dist2),
                  c.result);
        if (c.result) {
            EXPECT_EQ(dst, std::vector<u8>(64, 0x55)) << "a rejected call writes nothing";
        } else {
            EXPECT_EQ(dst[0], 0xFF);  // 1 - 2
            const u64 end = c.dist2 > c.dist1 ? c.dist2 : c.dist1;
            if (end < 64) { EXPECT_EQ(dst[end], 0x55); }
        }
    }
}

}  // namespace
