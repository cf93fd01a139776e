// The Master System picture: the tile shadow, the mode-4 background with its scrolls, locks and row mask,
// priority and the left column, mode-4 and legacy sprites (the eight-per-line limit, terminator, early clock,
// collisions through the delay ring), the display switched off, warp, and real programs through the harness.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "common/render/image.h"
#include "harness.h"
#include "machines/sega/sms.h"
#include "machines/sega/smsVdp.h"
#include "tms_rig.h"
#include "kvo_paths.h"

namespace {

using kvotest::harness;
using tmstest::readAll;

std::string temp(const std::string &name) { return testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_" + name; }

// Display pixel (0, 0) in a frame of a locked monitor: the window's first dot (24) is chip dot 13 + 11, and
// line 0 follows 26 border rows (PAL 53).
constexpr int kLeft = 11;
template <class V>
constexpr int kTop = V::pal ? 53 : 26;

// A Master System of record R and video model V with a frame buffer of its own, the chip set up directly.
template <class R, class V>
struct Pic : tmstest::Rig<R, V> {
    using Base = tmstest::Rig<R, V>;
    using Base::Base;
    using Base::m;
    void reg(u8 r, u8 v) {
        smsv::writeRegister<V>(m, r, v);
        smsv::updateVideoMode<V>(m);
    }
    void vram(u16 a, std::initializer_list<u8> bytes) {
        for (u8 b : bytes) smsv::vramWrite(m, a++, b);
    }
    void fill(u16 a, u32 n, u8 v) {
        for (u32 i = 0; i < n; i++) smsv::vramWrite(m, (u16)(a + i), v);
    }
    void cram(u32 i, u8 v) { m->vdpCRam[i] = (V::sms2 ? smsv::kPal2 : smsv::kPal1).c[v & 63]; }
    // Tile t: row r's four plane bytes from one pixel row of colour indexes (leftmost first).
    void tile(u32 t, std::array<u8, 8> row) {
        for (u32 r = 0; r < 8; r++)
            for (u32 plane = 0; plane < 4; plane++) {
                u8 b = 0;
                for (u32 x = 0; x < 8; x++)
                    if (row[x] >> plane & 1) b |= (u8)(0x80 >> x);
                smsv::vramWrite(m, (u16)(32 * t + 4 * r + plane), b);
            }
    }
    // Name-table entry (row, column) of the table at 0x3800.
    void name(u32 row, u32 column, u16 v) { vram((u16)(0x3800 + 64 * row + 2 * column), {(u8)v, (u8)(v >> 8)}); }
    // Mode 4, display on, name table 0x3800, sprites at 0x3F00 with tiles 0-255; colours 0 black, 1 white,
    // 2 red, 17 green, 18 blue, backdrop 16 (dark grey).
    void mode4(u8 r1 = 0x40) {
        reg(0, 0x04);
        reg(1, r1);
        reg(2, 0xFF);
        reg(5, 0xFF);
        reg(6, 0xFB);
        reg(7, 0x00);
        cram(0, 0x00);
        cram(1, 0x3F);
        cram(2, 0x03);
        cram(16, 0x15);
        cram(17, 0x0C);
        cram(18, 0x30);
        for (u32 i = 0; i < 64; i++) vram((u16)(0x3F00 + i), {0xE0});  // every sprite off this picture
    }
    void sprite(u32 i, u8 x, u8 y, u8 n) {
        vram((u16)(0x3F00 + i), {y});
        vram((u16)(0x3F80 + 2 * i), {x, n});
    }
    u32 pixel(int x, int y) const { return this->last.at((size_t)(kTop<V> + y) * V::width + kLeft + x) & 0xFFFFFF; }
    u32 colour(u8 v) const { return (V::sms2 ? smsv::kPal2 : smsv::kPal1).c[v & 63]; }
    void seek(u16 line, u16 ch) {
        for (u32 i = 0; i < 2 * V::lines * smsv::kDots && !(m->vdpLine == line && m->vdpChar == ch); i++)
            this->step();
        ASSERT_TRUE(m->vdpLine == line && m->vdpChar == ch);
    }
};
using Ntsc = Pic<kvoSMSNTSC, smsv::Ntsc>;
using Ntsc2 = Pic<kvoSMS2NTSC, smsv::Ntsc2>;
std::unique_ptr<Ntsc> ntsc() { return std::make_unique<Ntsc>(kvoSMSNTSCCreateMachine, kvoSMSNTSCConfigure); }
std::unique_ptr<Ntsc2> ntsc2() { return std::make_unique<Ntsc2>(kvoSMS2NTSCCreateMachine, kvoSMS2NTSCConfigure); }

constexpr std::array<u8, 8> kMarker = {1, 0, 0, 0, 0, 0, 0, 0};  // white leftmost pixel
constexpr std::array<u8, 8> kSolid1 = {1, 1, 1, 1, 1, 1, 1, 1};
constexpr std::array<u8, 8> kSolid2 = {2, 2, 2, 2, 2, 2, 2, 2};
constexpr std::array<u8, 8> kHalf = {1, 1, 1, 1, 0, 0, 0, 0};    // opaque left half

// The x positions of white pixels on display line y.
template <class P>
std::vector<int> whiteAt(const P &p, int y) {
    std::vector<int> xs;
    for (int x = 0; x < 256; x++)
        if (p.pixel(x, y) == p.colour(0x3F)) xs.push_back(x);
    return xs;
}

TEST(SmsPicture, ShadowKeepsTileRowsInStep) {
    auto p = ntsc();
    p->vram(0x0001, {0x80});
    EXPECT_EQ(p->m->vdpShadow[0], 0x20000000u);  // plane 1 of the leftmost pixel
    p->vram(0x0003, {0x81});
    EXPECT_EQ(p->m->vdpShadow[0], 0xA0000008u);
    p->vram(0x0001, {0x00});
    EXPECT_EQ(p->m->vdpShadow[0], 0x80000008u);
    p->vram(0x3FFE, {0xFF});
    EXPECT_EQ(p->m->vdpShadow[0xFFF], 0x44444444u);
}

// Horizontal scroll and the top lock, vertical scroll and the right lock: where the marker of name column 0
// lands.
TEST(SmsPicture, ScrollsAndLocks) {
    struct Case {
        u8 r0, x, y;
        int line;
        std::vector<int> expect;
    } cases[] = {
        {0x04, 0, 0, 40, {0}},   {0x04, 3, 0, 40, {3}},   {0x04, 11, 0, 40, {11}},
        {0x44, 8, 0, 5, {0}},    {0x44, 8, 0, 40, {8}},   // lines 0-15 keep still under the top lock
        {0x04, 0, 16, 0, {0, 240}}, {0x04, 0, 16, 16, {0}},  // row 2 (markers in columns 0 and 30) on line 0
        {0x84, 0, 16, 0, {0}},   {0x84, 0, 16, 16, {0, 240}},  // columns 24-31 keep still under the right lock
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "r0 " << (int)c.r0 << " scroll " << (int)c.x << "," << (int)c.y
                                        << " line " << c.line);
        auto p = ntsc();
        p->mode4();
        p->tile(1, kMarker);
        for (u32 row = 0; row < 28; row++) p->name(row, 0, 1);
        p->name(2, 30, 1);
        p->reg(0, c.r0);
        p->reg(8, c.x);
        p->reg(9, c.y);
        p->settle();
        EXPECT_EQ(whiteAt(*p, c.line), c.expect);
    }
}

// Register 2 = 0xFE: rows 16-27 show rows 0-11 on the first generation, not on the Master System 2.
TEST(SmsPicture, NameTableRowMaskOnTheFirstGenerationOnly) {
    auto run = [](auto p) {
        p->mode4();
        p->tile(1, kMarker);
        p->name(0, 0, 1);
        p->reg(2, 0xFE);
        p->settle();
        return std::pair{whiteAt(*p, 0), whiteAt(*p, 128)};
    };
    EXPECT_EQ(run(ntsc()), std::pair(std::vector<int>{0}, std::vector<int>{0}));
    EXPECT_EQ(run(ntsc2()), std::pair(std::vector<int>{0}, std::vector<int>{}));
}

// A priority tile pixel of colour 0 lets sprites through, of colour 1 covers them; the left column blank shows
// the backdrop in the first 8 dots.
TEST(SmsPicture, PriorityAndLeftColumn) {
    auto p = ntsc();
    p->mode4();
    p->tile(1, kSolid1);
    p->tile(3, kSolid1);  // sprite tile: colour 17
    p->name(6, 4, 0x1000 | 0);
    p->name(6, 8, 0x1000 | 1);
    p->name(6, 12, 1);
    p->sprite(0, 32, 47, 3);  // lines 48-55, x 32-39: over the priority colour-0 tile
    p->sprite(1, 64, 47, 3);  // over the priority colour-1 tile
    p->sprite(2, 96, 47, 3);  // over an ordinary colour-1 tile
    p->settle();
    const u32 green = p->colour(0x0C), white = p->colour(0x3F), grey = p->colour(0x15);
    EXPECT_EQ(p->pixel(33, 50), green);
    EXPECT_EQ(p->pixel(65, 50), white);
    EXPECT_EQ(p->pixel(97, 50), green);
    EXPECT_EQ(p->pixel(0, 50), p->colour(0));
    EXPECT_EQ(p->pixel(-1, 50), grey);  // the border is the backdrop
    p->reg(0, 0x24);
    p->settle();
    EXPECT_EQ(p->pixel(7, 50), grey);
    EXPECT_EQ(p->pixel(8, 50), p->colour(0));
}

// Nine sprites on a line: eight are shown on the next line; the overflow flag and the ninth's number mod 32.
TEST(SmsPicture, EightSpritesPerLine) {
    auto p = ntsc();
    p->mode4();
    p->tile(3, kSolid1);
    for (u32 i = 0; i < 9; i++) p->sprite(40 + i, (u8)(16 * i), 49, 3);
    p->frame();
    p->frame();
    p->m->vdpStatus = 0;
    p->frame();
    EXPECT_EQ(p->m->vdpStatus & 0x5F, 0x40 | (48 & 31));
    const u32 green = p->colour(0x0C);
    for (int i = 0; i < 9; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p->pixel(16 * i + 2, 50) == green, i < 8);
        EXPECT_EQ(p->pixel(16 * i + 2, 49) == green, false);  // sprites appear one line below their y
        EXPECT_EQ(p->pixel(16 * i + 2, 57) == green, i < 8);
        EXPECT_EQ(p->pixel(16 * i + 2, 58) == green, false);
    }
}

// Y = 0xD0 ends the table, except in the 224-line mode; 8x16 sprites, zoom and tiles 256-511.
TEST(SmsPicture, TerminatorSizesAndTileBank) {
    struct Case {
        const char *what;
        u8 r0, r1, r6;
        bool shown;  // sprite 7 at (200, 49), behind sprite 6 at y 0xD0 (evaluated in the same slot)
        int lastLine, width;
    } cases[] = {
        {"192 lines", 0x04, 0x40, 0xFB, false, 0, 0},
        {"224 lines", 0x06, 0x50, 0xFB, true, 57, 8},
        {"8x16", 0x06, 0x52, 0xFB, true, 65, 8},
        {"zoom", 0x06, 0x51, 0xFB, true, 65, 16},
        {"tiles 256-511", 0x06, 0x50, 0xFF, true, 57, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto p = ntsc2();
        p->mode4();
        p->tile(c.r6 & 4 ? 260 : 4, kSolid1);
        p->tile(c.r6 & 4 ? 261 : 5, kSolid1);
        p->sprite(6, 0, 0xD0, 4);
        p->sprite(7, 200, 49, 4);
        p->reg(0, c.r0);
        p->reg(1, c.r1);
        p->reg(6, c.r6);
        p->settle();
        const u32 green = p->colour(0x0C);
        // In the 224-line mode the rows start 16 lines higher.
        const int shift = (c.r1 & 0x10) ? -16 : 0;
        EXPECT_EQ(p->pixel(200, 50 + shift) == green, c.shown);
        if (!c.shown) continue;
        EXPECT_EQ(p->pixel(200, c.lastLine + shift) == green, true);
        EXPECT_EQ(p->pixel(200, c.lastLine + 1 + shift) == green, false);
        EXPECT_EQ(p->pixel(200 + c.width - 1, 50 + shift) == green, true);
        EXPECT_EQ(p->pixel(200 + c.width, 50 + shift) == green, false);
    }
}

// Warp evaluates the mode-4 sprites of many slots at once: however a line's 32 evaluation slots are split,
// the units, the count, the overflow with the ninth sprite's number and the end marker come out as one slot
// after another leaves them. Random tables with end markers, crowded lines and zoomed or 8x16 sprites, in the
// 192- and 224-line modes.
TEST(SmsPicture, SpriteEvaluationInRanges) {
    auto a = ntsc2(), b = ntsc2();
    u32 seed = 12345, overflows = 0, ends = 0;
    auto next = [&seed](u32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int t = 0; t < 400; t++) {
        SCOPED_TRACE(t);
        const bool big = t & 1;
        const u8 r1 = (u8)((big ? 0x50 : 0x40) | next(4));  // 8x16 and zoom
        const u16 line = (u16)next(big ? 224 : 192);
        std::vector<u8> table(64);
        for (u8 &y : table) {
            const u32 k = next(40);
            y = k == 0 ? 0xD0 : k < 14 ? (u8)(line - next(32)) : (u8)next(256);
        }
        for (Ntsc2 *p : {a.get(), b.get()}) {
            p->mode4(r1);
            if (big) p->reg(0, 0x06);
            for (u32 i = 0; i < 64; i++) p->vram((u16)(0x3F00 + i), {table[i]});
            p->m->vdpLine = line;
            p->m->vdpStatus = 0;
            p->m->vdpCtrl2 = 0;
        }
        for (u32 p = 0; p < 32; p++) smsv::evaluate4<smsv::Ntsc2>(a->m, p, p);
        for (u32 p0 = 0; p0 < 32;) {
            const u32 p1 = std::min(31u, p0 + next(12));
            smsv::evaluate4<smsv::Ntsc2>(b->m, p0, p1);
            p0 = p1 + 1;
        }
        const kvoSMS2NTSC *x = a->m, *y = b->m;
        ASSERT_EQ(x->vdpSprC, y->vdpSprC);
        for (u32 i = 0; i < x->vdpSprC; i++) {
            EXPECT_EQ(x->vdpSpriteUnits[i].sp, y->vdpSpriteUnits[i].sp);
            EXPECT_EQ(x->vdpSpriteUnits[i].y, y->vdpSpriteUnits[i].y);
        }
        EXPECT_EQ(x->vdpStatus, y->vdpStatus);
        EXPECT_EQ(x->vdpCtrl, y->vdpCtrl);
        EXPECT_EQ(x->vdpCtrl2, y->vdpCtrl2);
        overflows += x->vdpCtrl2 & 1;
        ends += !big && std::count(table.begin(), table.end(), 0xD0) > 0;
    }
    EXPECT_GT(overflows, 50u);  // the tables did what they are for
    EXPECT_GT(ends, 50u);
}

// Early clock: mode-4 sprites 8 dots to the left (register 0 bit 3), legacy sprites 32 (colour byte bit 7).
TEST(SmsPicture, EarlyClock) {
    for (bool early : {false, true}) {
        SCOPED_TRACE(early);
        auto p = ntsc();
        p->mode4();
        p->tile(3, kSolid1);
        p->sprite(0, 100, 49, 3);
        if (early) p->reg(0, 0x0C);
        p->settle();
        const int x = early ? 92 : 100;
        EXPECT_EQ(p->pixel(x, 50), p->colour(0x0C));
        EXPECT_NE(p->pixel(x - 1, 50), p->colour(0x0C));
        EXPECT_EQ(p->pixel(x + 7, 50), p->colour(0x0C));
        EXPECT_NE(p->pixel(x + 8, 50), p->colour(0x0C));
    }
    for (bool early : {false, true}) {
        SCOPED_TRACE(early ? "legacy early" : "legacy");
        auto p = ntsc();
        p->reg(1, 0x40);  // graphics I; sprites at 0x0000 (attributes) and 0x0800 (patterns)
        p->reg(5, 0x00);
        p->reg(6, 0x01);
        p->reg(7, 0x01);
        p->vram(0x0000, {49, 100, 1, (u8)(early ? 0x8F : 0x0F), 0xD0});
        p->fill(0x0808, 8, 0xFF);
        p->settle();
        const int x = early ? 68 : 100;
        EXPECT_EQ(p->pixel(x, 50), smsv::kLegacyPalette[15]);
        EXPECT_NE(p->pixel(x - 1, 50), smsv::kLegacyPalette[15]);
        EXPECT_EQ(p->pixel(x + 7, 50), smsv::kLegacyPalette[15]);
    }
}

// Collisions reach status bit 5 eight dots after the dot showing them; transparent pixels do not collide in
// mode 4, the whole width does in the legacy modes; warp collides as the pixels would.
TEST(SmsPicture, Collisions) {
    // Sprite 0 at x 100, sprite 1 at x 104: with the half-opaque tile only transparent pixels meet.
    struct Case {
        const char *what;
        bool legacy, halves, warp;
        bool collides;
    } cases[] = {
        {"mode 4 opaque", false, false, false, true},
        {"mode 4 transparent", false, true, false, false},
        {"legacy transparent", true, true, false, true},
        {"mode 4 warp", false, false, true, true},
        {"mode 4 transparent warp", false, true, true, false},
        {"legacy transparent warp", true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto p = ntsc();
        if (c.legacy) {
            p->reg(1, 0x40);
            p->reg(5, 0x00);
            p->reg(6, 0x01);
            p->vram(0x0000, {49, 100, 1, 0x0F, 49, 104, 1, 0x0F, 0xD0});
            p->fill(0x0808, 8, c.halves ? 0xF0 : 0xFF);
        } else {
            p->mode4();
            p->tile(3, c.halves ? kHalf : kSolid1);
            p->sprite(0, 100, 49, 3);
            p->sprite(1, 104, 49, 3);
        }
        if (c.warp) {
            for (int i = 0; i < 3; i++) p->m->machine.warp(&p->m->machine);
            EXPECT_EQ(p->m->vdpStatus & 0x20, c.collides ? 0x20 : 0);
            continue;
        }
        // The first overlapping entry (x 104) is read at dot 104 + 32 - 8 (legacy: x + 32 - 8 as well). The
        // frame after a reset has no fetch lines: the next one shows the sprites.
        p->frame();
        p->seek(50, 128);
        p->m->vdpStatus = 0;
        if (c.legacy) {
            p->step();
            EXPECT_EQ((p->m->vdpStatus & 0x20) != 0, c.collides);  // legacy: at once
            continue;
        }
        for (int i = 0; i < 8; i++) p->step();
        EXPECT_EQ(p->m->vdpStatus & 0x20, 0);
        p->step();
        EXPECT_EQ((p->m->vdpStatus & 0x20) != 0, c.collides);
    }
}

// Display off: the backdrop everywhere, every even dot a CPU slot, the overflow flag still raised, collisions
// never.
TEST(SmsPicture, DisplayOff) {
    auto p = ntsc();
    p->mode4(0x00);
    p->tile(1, kSolid1);
    p->tile(3, kSolid1);
    for (u32 row = 0; row < 24; row++)
        for (u32 col = 0; col < 32; col++) p->name(row, col, 1);
    for (u32 i = 0; i < 9; i++) p->sprite(i, (u8)(8 * i), 49, 3);
    p->settle();
    std::set<u32> colours(p->last.begin(), p->last.end());
    EXPECT_EQ(colours, std::set<u32>{p->colour(0x15) | 0xFF000000u});
    p->seek(40, 0);
    p->m->vdpStatus = 0;
    p->seek(60, 0);
    EXPECT_EQ(p->m->vdpStatus & 0x60, 0x40);
    // A VRAM write queued at the name-fetch dot 16 of a line is served there.
    p->seek(60, 16);
    p->m->z80.outL(&p->m->z80, 0xBF, 0x00);
    p->m->z80.outL(&p->m->z80, 0xBF, 0x40);
    p->m->z80.outL(&p->m->z80, 0xBE, 0x5A);
    p->step();
    EXPECT_EQ(p->m->vdpMem[0], 0x5A);
}

// The picture is the monitor's 282 x 240 (PAL 276 x 288): a frame of every model fills its buffer exactly, and
// a drawn frame after warp frames starts locked (the same picture as after drawn frames).
template <class R, class V>
void frameSizeAndWarpLock(std::unique_ptr<Pic<R, V>> p) {
        p->mode4();
        p->tile(1, kMarker);
        p->name(0, 0, 1);
        p->settle();
        EXPECT_EQ(p->m->machine.video, p->buf.data());
        const std::vector<u32> drawn = p->last;
        EXPECT_EQ(drawn.size(), (size_t)V::width * V::height);
        EXPECT_EQ(p->pixel(0, 0), p->colour(0x3F));
        for (int i = 0; i < 3; i++) p->m->machine.warp(&p->m->machine);
        p->frame();
        EXPECT_EQ(p->last, drawn);
}
TEST(SmsPicture, FrameSizesAndWarpLock) {
    frameSizeAndWarpLock(ntsc());
    frameSizeAndWarpLock(std::make_unique<Pic<kvoSMSPAL, smsv::Pal>>(kvoSMSPALCreateMachine, kvoSMSPALConfigure));
}

// ---- real programs -----------------------------------------------------------------------------------------

const std::string kShared = std::string(KVO_SHARED_DIR) + "/testdata/";

// The pixels of a PNG written by the harness (empty when it does not decode).
std::vector<u32> pixelsOf(const std::string &png) {
    const std::vector<u8> bytes = readAll(png);
    std::vector<u32> out;
    brxImage *img = brxImageLoad(bytes.data(), (u32)bytes.size(), 0);
    if (!img) return out;
    out.resize((size_t)img->w * img->h);
    memcpy(out.data(), img->data, out.size() * 4);
    brxImageFree(img);
    return out;
}

// FNV-1a over the pixel words.
u64 hashOf(const std::vector<u32> &pixels) {
    u64 h = 0xCBF29CE484222325ull;
    for (u32 v : pixels)
        for (int b = 0; b < 4; b++) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
    return h;
}

// The test programs and homebrew games on every model: each run ends with a picture of more than one colour
// (the display switched on and drawing). The PNGs stay in the test's temporary directory for a look.
TEST(SmsPrograms, ReachTheirScreensOnEveryModel) {
    struct Program {
        const char *file;
        u32 frames;
        const char *keys;
        u64 golden = 0;  // hash of the kvoSMSNTSC picture, once checked by eye
    } programs[] = {
        // Golden picture checked by eye: the paging report of every region and "TEST COMPLETE" at the bottom.
        {"sms/technical/PFR Detect V2.00 by Eric R. Quinn (PD).sms", 200, nullptr, 2857011428305892253ull},
        {"sms/technical/V Counter Test by Charles MacDonald (PD).sms", 200, nullptr},
        {"sms/technical/FullscreenPaletteTestProgram.sms", 200, nullptr},
        {"sms/technical/ColorCheck.sms", 200, nullptr},
        {"sms/technical/smspal.sms", 200, nullptr},
        {"sms/technical/Chkstate Demo by Dave (PD).sms", 300, nullptr},
        {"sms/technical/PauseTest.sms", 200, "19"},
        {"sms/technical/SMSSoundTest1.1.sms", 200, nullptr},
        {"media/sms-cartridge/Bock's Birthday 2011 II.sms", 400, nullptr},
        {"media/sms-cartridge/KunKun & KokoKun.sms", 400, nullptr},
        {"media/sms-cartridge/blockhead.sms", 400, nullptr},
    };
    const char *models[] = {"kvoSMSNTSC", "kvoSMSPAL", "kvoSMS2NTSC", "kvoSMS2PAL", "kvoSMSJAP"};
    u32 ran = 0;
    for (const Program &p : programs) {
        const std::string file = kShared + p.file;
        if (access(file.c_str(), R_OK) != 0) continue;
        std::string stem = p.file;
        stem = stem.substr(stem.rfind('/') + 1);
        stem = stem.substr(0, stem.find(' '));
        for (const char *model : models) {
            SCOPED_TRACE(std::string(p.file) + " on " + model);
            const std::string png = temp(stem + "_" + model + ".png");
            std::vector<std::string> args = {"--machine", model, "--cart", file, "--frames", std::to_string(p.frames),
                                             "--warp", "--png", png};
            if (p.keys) args.insert(args.end(), {"--boot-frames", "100", "--keys", p.keys});
            ASSERT_EQ(harness(args), 0);
            const std::vector<u32> pixels = pixelsOf(png);
            EXPECT_GT(std::set<u32>(pixels.begin(), pixels.end()).size(), 1u) << png;
            if (p.golden && std::string(model) == "kvoSMSNTSC") {
                EXPECT_EQ(hashOf(pixels), p.golden) << png;
            }
            ran++;
        }
    }
    if (!ran) GTEST_SKIP() << "no Master System programs in " << kShared << " (sms/technical, media/sms-cartridge)";
}

}  // namespace
