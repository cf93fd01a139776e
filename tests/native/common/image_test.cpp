// CPU-side images: PNG decoding in every layout, sub-images, distance fields, and the atlas's skyline packer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/render/image.h"
#include "common/render/skyline.h"
#include "hold_loader.h"

namespace {

// A PNG encoder of our own: one IDAT, filter 0 on every row.
void chunk(std::string &out, const char *type, const std::string &body) {
    auto be32 = [&](u32 v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back((char)(v >> s));
    };
    be32((u32)body.size());
    std::string tb = std::string(type, 4) + body;
    out += tb;
    be32((u32)crc32(0, (const Bytef *)tb.data(), (uInt)tb.size()));
}

// samples: w * h * channels values, each 8 or 16 bits.
std::string encodePng(u32 w, u32 h, int colourType, int depth, const std::vector<u16> &samples) {
    static const int channelsOf[7] = {1, 0, 3, 0, 2, 0, 4};
    int n = channelsOf[colourType];
    std::string raw;
    for (u32 y = 0; y < h; y++) {
        raw.push_back(0);
        for (u32 i = 0; i < w * n; i++) {
            u16 v = samples[y * w * n + i];
            if (depth == 16) raw.push_back((char)(v >> 8));
            raw.push_back((char)v);
        }
    }
    uLongf zn = compressBound(raw.size());
    std::string z(zn, '\0');
    compress((Bytef *)z.data(), &zn, (const Bytef *)raw.data(), raw.size());
    z.resize(zn);
    std::string ihdr;
    for (u32 v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back((char)(v >> s));
    ihdr += std::string{(char)depth, (char)colourType, 0, 0, 0};
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

struct ImagePtr {
    brxImage *p;
    explicit ImagePtr(brxImage *i) : p(i) {}
    ~ImagePtr() { brxImageFree(p); }
    brxImage *operator->() const { return p; }
    const u8 *px(u32 x, u32 y) const { return p->data + ((size_t)y * p->w + x) * brxImagePixelSize(p->format); }
};

struct DecodeCase {
    const char *what;
    int colourType, depth, channels;
};

TEST(Image, DecodesEveryPngLayoutAsRgbaOrAsItStands) {
    const DecodeCase cases[] = {
        {"RGBA 8", 6, 8, 4}, {"RGB 8", 2, 8, 3},  {"gray+alpha 8", 4, 8, 2},
        {"gray 8", 0, 8, 1}, {"RGBA 16", 6, 16, 4}, {"gray 16", 0, 16, 1},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.what);
        const u32 w = 3, h = 2;
        std::vector<u16> s;
        for (u32 i = 0; i < w * h * c.channels; i++) s.push_back((u16)(c.depth == 16 ? i * 2000 + 300 : i * 10 + 5));
        std::string png = encodePng(w, h, c.colourType, c.depth, s);
        auto eight = [&](u32 i) { return (u8)(c.depth == 16 ? s[i] >> 8 : s[i]); };

        ImagePtr rgba(brxImageLoad((const u8 *)png.data(), (u32)png.size(), 0));
        ASSERT_NE(rgba.p, nullptr);
        EXPECT_EQ(rgba->w, w);
        EXPECT_EQ(rgba->h, h);
        EXPECT_EQ(rgba->format, 0u);
        for (u32 p = 0; p < w * h; p++) {
            const u8 *o = rgba.px(p % w, p / w);
            u32 b = p * c.channels;
            u8 r = eight(b), g = c.channels >= 3 ? eight(b + 1) : r, bl = c.channels >= 3 ? eight(b + 2) : r;
            u8 a = c.channels == 4 ? eight(b + 3) : c.channels == 2 ? eight(b + 1) : 255;
            EXPECT_EQ(o[0], r);
            EXPECT_EQ(o[1], g);
            EXPECT_EQ(o[2], bl);
            EXPECT_EQ(o[3], a);
        }

        ImagePtr kept(brxImageLoad((const u8 *)png.data(), (u32)png.size(), 99));
        ASSERT_NE(kept.p, nullptr);
        EXPECT_EQ(kept->format, (u32)(4 - c.channels));
        for (u32 i = 0; i < w * h * c.channels; i++) EXPECT_EQ(kept->data[i], eight(i));

        ImagePtr one(brxImageLoad((const u8 *)png.data(), (u32)png.size(), 3));
        ASSERT_NE(one.p, nullptr);
        EXPECT_EQ(one->format, 3u);

        EXPECT_EQ(brxImageLoad((const u8 *)png.data(), (u32)png.size() / 2, 0), nullptr) << "truncated";
    }
    const char junk[] = "not a picture at all";
    EXPECT_EQ(brxImageLoad((const u8 *)junk, sizeof junk, 0), nullptr);
    EXPECT_EQ(brxImageLoad(nullptr, 0, 0), nullptr);
}

// Pictures decoded ahead on helper threads: the load of the same bytes, size and channels takes the decode (the
// same pixels as its own), any other load decodes as before; bytes that do not decode give null either way.
TEST(Image, PrefetchedPicturesAreTakenByTheMatchingLoad) {
    std::vector<std::string> pngs;
    for (u32 k = 0; k < 8; k++) {
        const u32 w = 5 + k, h = 3 + k % 3;
        std::vector<u16> s;
        for (u32 i = 0; i < w * h * 4; i++) s.push_back((u16)((i * 37 + k * 11) & 255));
        pngs.push_back(encodePng(w, h, 6, 8, s));
    }
    const std::string junk = "no picture here";
    for (const std::string &png : pngs) EXPECT_EQ(brxImagePrefetch((const u8 *)png.data(), (u32)png.size(), 0), 1u);
    EXPECT_EQ(brxImagePrefetch((const u8 *)pngs[0].data(), (u32)pngs[0].size(), 0), 1u) << "queued already";
    EXPECT_EQ(brxImagePrefetch((const u8 *)junk.data(), (u32)junk.size(), 0), 1u);
    EXPECT_EQ(brxImagePrefetch(nullptr, 0, 0), 0u);

    // other channels: decoded here, the prefetched decode stays for its own load
    ImagePtr one(brxImageLoad((const u8 *)pngs[1].data(), (u32)pngs[1].size(), 3));
    ASSERT_NE(one.p, nullptr);
    EXPECT_EQ(one->format, 3u);
    for (const std::string &png : pngs) {
        std::string copy = png;  // other bytes: decoded here
        ImagePtr mine(brxImageLoad((const u8 *)copy.data(), (u32)copy.size(), 0));
        ImagePtr taken(brxImageLoad((const u8 *)png.data(), (u32)png.size(), 0));
        ASSERT_NE(mine.p, nullptr);
        ASSERT_NE(taken.p, nullptr);
        EXPECT_EQ(taken->w, mine->w);
        EXPECT_EQ(taken->h, mine->h);
        EXPECT_EQ(taken->format, 0u);
        EXPECT_EQ(memcmp(taken->data, mine->data, (size_t)mine->w * mine->h * 4), 0);
        ImagePtr again(brxImageLoad((const u8 *)png.data(), (u32)png.size(), 0));  // taken once: decoded here
        ASSERT_NE(again.p, nullptr);
        EXPECT_EQ(memcmp(again->data, mine->data, (size_t)mine->w * mine->h * 4), 0);
    }
    EXPECT_EQ(brxImageLoad((const u8 *)junk.data(), (u32)junk.size(), 0), nullptr);
}

// The prefetch's helpers started ahead (as the boot does before the GL driver loads): pictures queued while another
// thread loads a library are decoded meanwhile; no thread is started then, which would wait for the load.
TEST(Image, PrefetchWhileALibraryLoadsWithHelpersStartedAhead) {
    std::vector<u16> s;
    for (u32 i = 0; i < 9 * 4 * 4; i++) s.push_back((u16)((i * 29) & 255));
    const std::string png = encodePng(9, 4, 6, 8, s);
    brxImagePrefetchHelpers();
    std::string loadError;
    u32 w = 0;
    bool answered = kvotest::whileLoaderHeld(
        [&] {
            brxImagePrefetch((const u8 *)png.data(), (u32)png.size(), 0);
            ImagePtr im(brxImageLoad((const u8 *)png.data(), (u32)png.size(), 0));
            if (im.p) w = im->w;
        },
        &loadError);
    ASSERT_TRUE(loadError.empty()) << loadError;
    EXPECT_TRUE(answered) << "the prefetch waited for the library being loaded";
    EXPECT_EQ(w, 9u);
}

// A w x h RGBA image whose pixel (x, y) holds x, y, 7, 255.
brxImage *numbered(u32 w, u32 h) {
    brxImage *im = brxImageNew(w, h, 0);
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++) {
            u8 *p = im->data + (y * w + x) * 4;
            p[0] = (u8)x, p[1] = (u8)y, p[2] = 7, p[3] = 255;
        }
    return im;
}

TEST(Image, SubimagesAndBorderedSubimages) {
    ImagePtr src(numbered(6, 5));
    ImagePtr sub(brxImageSubimage(src.p, 2, 1, 3, 2));
    ASSERT_NE(sub.p, nullptr);
    EXPECT_EQ(sub->w, 3u);
    EXPECT_EQ(sub.px(0, 0)[0], 2);
    EXPECT_EQ(sub.px(2, 1)[0], 4);
    EXPECT_EQ(sub.px(2, 1)[1], 2);
    EXPECT_EQ(brxImageSubimage(src.p, 4, 0, 3, 1), nullptr) << "past the right edge";
    EXPECT_EQ(brxImageSubimage(src.p, 7, 0, 1, 1), nullptr) << "x beyond the width";
    EXPECT_EQ(brxImageSubimage(src.p, 0, 0, 0, 1), nullptr) << "empty";

    // Every pixel of the bordered image repeats the nearest pixel of the rectangle (x 1..3, y 1..2).
    ImagePtr wrap(brxImageSubimageBorderWrap(src.p, 1, 1, 3, 2));
    ASSERT_NE(wrap.p, nullptr);
    ASSERT_EQ(wrap->w, 5u);
    ASSERT_EQ(wrap->h, 4u);
    for (u32 y = 0; y < 4; y++)
        for (u32 x = 0; x < 5; x++) {
            u32 sx = 1 + (x == 0 ? 0 : x > 3 ? 2 : x - 1), sy = 1 + (y == 0 ? 0 : y > 2 ? 1 : y - 1);
            EXPECT_EQ(wrap.px(x, y)[0], sx) << x << "," << y;
            EXPECT_EQ(wrap.px(x, y)[1], sy) << x << "," << y;
        }
    ImagePtr edge(brxImageSubimageBorderWrap(src.p, 0, 0, 6, 5));
    ASSERT_NE(edge.p, nullptr);
    EXPECT_EQ(edge.px(7, 6)[0], 5);
    EXPECT_EQ(edge.px(7, 6)[1], 4);
}

// Coverage of a disc of radius r centred at (cx, cy), 8 x 8 samples per pixel.
brxImage *disc(u32 w, u32 h, double cx, double cy, double r) {
    brxImage *im = brxImageNew(w, h, 3);
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++) {
            int in = 0;
            for (int j = 0; j < 8; j++)
                for (int i = 0; i < 8; i++) {
                    double px = x + (i + 0.5) / 8, py = y + (j + 0.5) / 8;
                    in += (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
                }
            im->data[y * w + x] = (u8)std::lround(in * 255.0 / 64);
        }
    return im;
}

TEST(Image, DistanceFieldOfADisc) {
    const double cx = 24, cy = 24, r = 15;
    ImagePtr src(disc(48, 48, cx, cy, r));
    ImagePtr f(brxImageDistanceField(src.p, 0, 2));
    ASSERT_NE(f.p, nullptr);
    ASSERT_EQ(f->w, 52u);
    ASSERT_EQ(f->h, 52u);
    EXPECT_EQ(f->format, 15u) << "one float channel";
    auto at = [&](int x, int y) { return ((const float *)f->data)[y * 52 + x]; };

    // The field is 0.5 - signed distance / 2m, with m the largest inside distance: 2m from the pixel at the
    // centre. Compared with the exact distance to the circle and with a brute-force Euclidean transform of the
    // thresholded picture (distance to the nearest pixel centre of the other side, less half a pixel).
    std::vector<int> inside(52 * 52, 0);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 48; x++) inside[(y + 2) * 52 + x + 2] = src->data[y * 48 + x] >= 128;
    const double scale = (std::hypot(0.5, 0.5) - r) / (0.5 - at(26, 26));
    int outline = 0;
    for (int y = 0; y < 52; y++)
        for (int x = 0; x < 52; x++) {
            double px = x - 2 + 0.5, py = y - 2 + 0.5;
            double exact = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy)) - r;  // > 0 outside
            float v = at(x, y);
            ASSERT_TRUE(std::isfinite(v));
            if (std::fabs(exact) < 0.5) {
                EXPECT_NEAR(v, 0.5, 0.05) << x << "," << y;
                outline++;
            }
            double best = 1e9;
            for (int j = 0; j < 52; j++)
                for (int i = 0; i < 52; i++)
                    if (inside[j * 52 + i] != inside[y * 52 + x])
                        best = std::min(best, std::hypot(i - x, j - y));
            double brute = (inside[y * 52 + x] ? -1 : 1) * (best - 0.5);
            double fromField = (0.5 - v) * scale;
            if (std::fabs(brute) < r - 1) { EXPECT_NEAR(fromField, brute, 1.0) << x << "," << y; }
        }
    EXPECT_GT(outline, 50);
    // Monotone along a radius: from the centre outwards the field never rises.
    for (int x = 26; x < 51; x++) EXPECT_LE(at(x + 1, 26), at(x, 26) + 1e-6) << x;
    EXPECT_GT(at(26, 26), 0.9);
    EXPECT_LT(at(0, 0), 0.2);

    EXPECT_EQ(brxImageDistanceField(src.p, 1, 2), nullptr) << "a gray image has one channel";
}

TEST(Image, DistanceFieldsOfEmptyAndFullImagesAreFinite) {
    ImagePtr none(brxImageNew(0, 0, 3));
    ImagePtr blank(brxImageNew(10, 6, 3));
    ImagePtr full(brxImageNew(10, 6, 3));
    memset(full->data, 255, 60);
    for (brxImage *src : {none.p, blank.p}) {
        ImagePtr f(brxImageDistanceField(src, 0, 2));
        ASSERT_NE(f.p, nullptr);
        EXPECT_EQ(f->w, src->w + 4);
        for (u32 i = 0; i < f->w * f->h; i++) EXPECT_EQ(((const float *)f->data)[i], 0.0f) << "all outside";
    }
    for (u32 pad : {0u, 3u}) {
        ImagePtr f(brxImageDistanceField(full.p, 0, pad));
        ASSERT_NE(f.p, nullptr);
        for (u32 i = 0; i < f->w * f->h; i++) EXPECT_TRUE(std::isfinite(((const float *)f->data)[i]));
    }
    // A float RGBA image: channel 3 (alpha) is used as it is.
    ImagePtr rgbaf(brxImageNew(4, 4, 12));
    ((float *)rgbaf->data)[5 * 4 + 3] = 1.0f;
    ImagePtr f(brxImageDistanceField(rgbaf.p, 3, 1));
    ASSERT_NE(f.p, nullptr);
    EXPECT_GT(((const float *)f->data)[2 * 6 + 2], 0.5f);
}

// A job makes the same fields on its own thread from copies (the sources freed at once), null where the plain
// call gives null; a job freed before it is done finishes and frees itself.
TEST(Image, DistanceFieldJobMatchesThePlainCall) {
    std::vector<brxImage *> src = {brxImageNew(12, 9, 3), brxImageFromData(0, 0, 3, nullptr), brxImageNew(5, 7, 0)};
    for (u32 i = 0; i < 12 * 9; i++) src[0]->data[i] = (u8)(i * 37 % 256 > 128 ? 255 : 0);
    for (u32 i = 0; i < 5 * 7 * 4; i++) src[2]->data[i] = (u8)(i * 11);
    std::vector<brxImage *> want(src.size());
    for (size_t i = 0; i < src.size(); i++) want[i] = brxImageDistanceField(src[i], 0, 2);
    brxImageJob *job = brxImageDistanceFieldsStart(src.data(), (u32)src.size(), 0, 2);
    brxImageJob *dropped = brxImageDistanceFieldsStart(src.data(), (u32)src.size(), 0, 2);
    ASSERT_NE(job, nullptr);
    brxImageJobFree(dropped);
    for (brxImage *im : src) brxImageFree(im);
    std::vector<brxImage *> got(src.size(), nullptr);
    while (!brxImageJobDone(job)) std::this_thread::yield();
    ASSERT_EQ(brxImageJobTake(job, got.data()), src.size());
    for (size_t i = 0; i < src.size(); i++) {
        ASSERT_EQ(got[i] == nullptr, want[i] == nullptr) << i;
        if (!got[i]) continue;
        ASSERT_EQ(got[i]->w, want[i]->w);
        ASSERT_EQ(got[i]->h, want[i]->h);
        EXPECT_EQ(memcmp(got[i]->data, want[i]->data, (size_t)got[i]->w * got[i]->h * 4), 0) << i;
        brxImageFree(got[i]);
        brxImageFree(want[i]);
    }
    brxImageJobFree(job);
}

struct Skyline : ::testing::Test {
    lumoArrayS *nodes = lumoArrayNew(100, sizeof(brx::SkylineNode));
    u32 used = 0;
    void SetUp() override { brx::skylineReset(nodes, 512); }
    void TearDown() override { lumoArrayFree(nodes); }
    bool pack(u32 w, u32 h, u32 *x, u32 *y) { return brx::skylinePack(nodes, 512, 512, 1, w, h, x, y, &used); }
};

TEST_F(Skyline, FirstImageSideBySideAndTooWide) {
    u32 x, y;
    ASSERT_TRUE(pack(10, 10, &x, &y));
    EXPECT_EQ(x, 2u);
    EXPECT_EQ(y, 2u);
    ASSERT_TRUE(pack(20, 10, &x, &y));
    EXPECT_EQ(x, 14u) << "one padding column each side: 12 and 13 stay empty";
    EXPECT_EQ(y, 2u);
    EXPECT_EQ(used, 12u * 12 + 22 * 12);
    EXPECT_FALSE(pack(509, 1, &x, &y)) << "wider than W - 4";
    ASSERT_TRUE(pack(508, 1, &x, &y));
    EXPECT_FALSE(pack(1, 600, &x, &y));
    brx::skylineReset(nodes, 512);
    ASSERT_TRUE(pack(4, 4, &x, &y));
    EXPECT_EQ(x, 2u) << "a reset skyline starts again";
    EXPECT_EQ(y, 2u);
}

TEST_F(Skyline, RandomSizesNeverOverlapAndStayInside) {
    std::mt19937 rng(1234);
    struct Cell { u32 x0, y0, x1, y1; };
    std::vector<Cell> cells;
    int misses = 0;
    for (int i = 0; i < 700; i++) {
        u32 w = 1 + rng() % 48, h = 1 + rng() % 48, x, y;
        if (!pack(w, h, &x, &y)) {
            misses++;
            continue;
        }
        Cell c{x - 1, y - 1, x + w + 1, y + h + 1};  // padding included
        ASSERT_GE(c.x0, 1u);
        ASSERT_GE(c.y0, 1u);
        ASSERT_LE(c.x1, 511u);
        ASSERT_LE(c.y1, 511u);
        for (const Cell &o : cells)
            ASSERT_TRUE(c.x1 <= o.x0 || o.x1 <= c.x0 || c.y1 <= o.y0 || o.y1 <= c.y0) << "cell " << i << " overlaps";
        cells.push_back(c);
    }
    EXPECT_GT(cells.size(), 150u);
    EXPECT_GT(misses, 0) << "the atlas filled up";
}

}  // namespace
