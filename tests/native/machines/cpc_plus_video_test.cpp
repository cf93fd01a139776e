// The Plus ASIC's picture and DMA: sprites, soft scroll, border extension, split screen, the DMA channels and
// their sound, through the run loops of a 6128 Plus (and the 464 Plus where only 64 KB of RAM exist).
//
// How the pictures were checked: each scene's probes sit at positions computed from its registers, relative to
// the display's top-left pixel found in the frame (the first pixel in pen 0's colour); the golden frame hashes
// were taken after the probes passed and the saved PNGs (KVO_PLUS_PNG=folder) were looked at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/mixer.h"
#include "harness.h"
#include "plusCart.h"
#include "machines/amstradcpc/amstradcpcCore.h"

namespace {

using cpc::asic::pairColour;

const u32 kBlue = pairColour(0x0F, 0x00), kRed = pairColour(0xF0, 0x00), kGreen = pairColour(0x00, 0x0F),
          kBorder = pairColour(0x00, 0x00), kWhite = pairColour(0xFF, 0x0F);

// Assembles a test cartridge with pasmo; empty when pasmo is missing.
std::vector<u8> assemble(const std::string &name, const std::string &source) {
    const std::string bin = testing::TempDir() + name + ".bin";
    std::vector<u8> out;
    if (kvotest::assembleCart(source, bin)) kvotest::readFile(bin, out);
    return out;
}

// A build of M with a frame buffer of its own; the swap hook keeps the last frame and its hash.
template <class M>
struct Scene {
    using R = typename M::Rec;
    kvoMixer *mixer;
    R *m;
    std::vector<u32> buf, last;
    u64 hash = 0;
    static constexpr u32 W = 832, H = 288;

    explicit Scene(const std::vector<u8> &cart) {
        mixer = kvoMixerNew(2500, 50, 125000);
        kvoMixerAddChannels(mixer, 4);
        m = cpc::create<M>();
        cpc::configure<M>(m, mixer);
        for (u32 p = 0; p < 32; p++) memset(m->rom[p], 0xFF, 16384);
        memcpy(m->rom[0], cart.data(), std::min<size_t>(cart.size(), 16384));
        buf.assign(W * H + 64, 0);
        m->machine.video = buf.data();
        m->machine.swap = [](kvoMachine *k) {
            Scene *s = current();
            s->last.assign(s->buf.begin(), s->buf.begin() + W * H);
            u64 h = 0xcbf29ce484222325ull;
            for (u32 *p = s->buf.data(); p < k->video; p++) h = (h ^ *p) * 0x100000001b3ull;
            s->hash = h;
            k->video = s->buf.data();
        };
        current() = this;
        cpc::reset<M>(m, 1);
    }
    ~Scene() {
        cpc::destroy<M>(m);
        kvoMixerDelete(mixer);
    }
    static Scene *&current() {
        static Scene *c = nullptr;
        return c;
    }
    void frames(u32 n) {
        current() = this;
        for (u32 i = 0; i < n; i++) cpc::doFrame<M>(m);
    }
    u32 at(u32 x, u32 y) const { return last[y * W + x] & 0xFFFFFF; }
    // The display's top-left pixel: the first pixel in pen 0's colour.
    bool origin(u32 &ox, u32 &oy, u32 pen0 = kBlue) const {
        for (u32 y = 0; y < H; y++)
            for (u32 x = 0; x < W; x++)
                if (at(x, y) == pen0) {
                    ox = x;
                    oy = y;
                    return true;
                }
        return false;
    }
    void save(const char *name) const {
        const char *dir = getenv("KVO_PLUS_PNG");
        if (!dir) return;
        // A portable pixmap is enough to look at a scene.
        FILE *f = fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb");
        if (!f) return;
        fprintf(f, "P6 %u %u 255\n", W, H);
        for (u32 p : last) {
            const u8 rgb[3] = {(u8)p, (u8)(p >> 8), (u8)(p >> 16)};
            fwrite(rgb, 1, 3, f);
        }
        fclose(f);
    }
    void regWrite(u16 a, u8 v) { cpc::asic::regWrite<M>(m, a, v); }
};

// Unlocks the ASIC, maps the register page (RMR2 0xB8), upper ROM off, the given mode, screen at 0xC000 filled
// with `fill`, pen 0 blue, the other pens white, border black, sprite pens 1 red, 2 green, the rest white; then
// the scene's own lines and an idle loop.
std::string cartSource(u32 mode, u32 fill, const std::string &scene) {
    std::string colours = "colours: db 0Fh, 00h";
    for (u32 i = 1; i < 16; i++) colours += ", 0FFh, 0Fh";
    colours += ", 00h, 00h, 0F0h, 00h, 00h, 0Fh";
    for (u32 i = 3; i < 16; i++) colours += ", 0FFh, 0Fh";
    return std::string(R"(
        org 0
        di
        ld sp, 0C000h
)") + kvotest::kPlusUnlock + R"(
        ld bc, 7F8)" + std::string(1, "89AB"[mode & 3]) + R"(h
        out (c), c
        ld bc, 0BC0Ch
        out (c), c
        ld bc, 0BD30h
        out (c), c
        ld hl, 0C000h
        ld de, 0C001h
        ld bc, 3FFFh
        ld (hl), )" + std::to_string(fill) + R"(
        ldir
        ld hl, colours
        ld de, 6400h
        ld bc, 64
        ldir
)" + scene + R"(
idle:   jr idle
)" + kvotest::kPlusSequence + colours + "\n";
}

struct Sprite {
    int x, y, mx, my, pen;
};

// Scene lines that fill each sprite's 256 pixels with its pen and set its position and magnification.
std::string spriteLines(const std::vector<Sprite> &sprites) {
    std::string s;
    for (size_t n = 0; n < sprites.size(); n++) {
        const Sprite &p = sprites[n];
        const u32 ram = 0x4000 + (u32)n * 256, attr = 0x6000 + (u32)n * 8;
        char line[512];
        snprintf(line, sizeof line,
                 "        ld hl, 0%04Xh\n        ld de, 0%04Xh\n        ld bc, 255\n        ld (hl), %d\n"
                 "        ldir\n        ld a, %d\n        ld (0%04Xh), a\n        ld a, %d\n        ld (0%04Xh), a\n"
                 "        ld a, %d\n        ld (0%04Xh), a\n        ld a, %d\n        ld (0%04Xh), a\n"
                 "        ld a, %d\n        ld (0%04Xh), a\n",
                 ram, ram + 1, p.pen, p.x & 0xFF, attr, (p.x >> 8) & 3, attr + 1, p.y & 0xFF, attr + 2,
                 p.y < 0 ? 1 : 0, attr + 3, p.mx << 2 | p.my, attr + 4);
        s += line;
    }
    return s;
}

std::vector<u8> cart(const char *name, u32 mode, u32 fill, const std::string &scene) {
    return assemble(name, cartSource(mode, fill, scene));
}

TEST(CpcPlusVideo, Sprites) {
    const std::vector<Sprite> sprites = {
        {32, 16, 1, 1, 1},  {64, 16, 2, 2, 1},   {128, 16, 3, 3, 1}, {224, 16, 1, 0, 1},
        {256, 16, 1, 1, 1}, {264, 20, 1, 1, 2},  {-8, 100, 1, 1, 1},
    };
    const std::vector<u8> c = cart("kvo_plus_sprites", 1, 0, spriteLines(sprites) + "        xor a\n        ld (4000h), a\n");
    if (c.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    Scene<cpc::Cpc6128Plus> s(c);
    s.frames(20);
    s.save("sprites");
    u32 ox = 0, oy = 0;
    ASSERT_TRUE(s.origin(ox, oy));
    struct Probe {
        int x, y;
        u32 colour;
        const char *what;
    } probes[] = {
        {32, 16, kBlue, "sprite 0: pixel 0 is transparent"},
        {33, 16, kRed, "sprite 0"},
        {47, 31, kRed, "sprite 0: 16 wide and high"},
        {48, 20, kBlue, "right of sprite 0"},
        {40, 32, kBlue, "below sprite 0"},
        {64 + 31, 16 + 31, kRed, "mx 2: 32 wide"},
        {64 + 32, 20, kBlue, "right of sprite 1"},
        {128 + 63, 16 + 63, kRed, "mx 3: 64 wide"},
        {128 + 64, 20, kBlue, "right of sprite 2"},
        {128, 16 + 64, kBlue, "below sprite 2"},
        {228, 20, kBlue, "my 0: not shown"},
        {266, 24, kRed, "sprites 4 and 5 overlap: the lower number"},
        {275, 24, kGreen, "sprite 5 beside it"},
        {0, 100, kRed, "sprite 6 at X -8: its right half"},
        {7, 115, kRed, "sprite 6's last column"},
        {8, 100, kBlue, "right of sprite 6"},
        {-1, 100, kBorder, "the border left of the display"},
    };
    for (const Probe &p : probes)
        EXPECT_EQ(s.at(ox + p.x, oy + p.y), p.colour) << p.what << " (" << p.x << ", " << p.y << ")";
    EXPECT_EQ(s.hash, 15060084450154892310ull) << "golden frame";
}

TEST(CpcPlusVideo, SixteenSpritesOnOneLine) {
    std::vector<Sprite> sprites;
    for (int n = 0; n < 16; n++) sprites.push_back({n * 40, 50, 1, 1, n % 2 ? 2 : 1});
    const std::vector<u8> c = cart("kvo_plus_sixteen", 2, 0, spriteLines(sprites));
    if (c.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    Scene<cpc::Cpc6128Plus> s(c);
    s.frames(20);
    s.save("sixteen");
    u32 ox = 0, oy = 0;
    ASSERT_TRUE(s.origin(ox, oy));
    for (int n = 0; n < 16; n++) {
        EXPECT_EQ(s.at(ox + n * 40 + 8, oy + 58), n % 2 ? kGreen : kRed) << "sprite " << n;
        EXPECT_EQ(s.at(ox + n * 40 + 20, oy + 58), kBlue) << "between sprites " << n;
    }
    EXPECT_EQ(s.hash, 10191195464835810085ull) << "golden frame";
}

TEST(CpcPlusVideo, AttributesChangedMidFrame) {
    // Sprite 0, 64 lines high from line 40 at X 100; at line 72 its X becomes 300.
    const std::vector<u8> c = cart("kvo_plus_midframe", 1, 0, spriteLines({{100, 40, 1, 3, 1}}));
    if (c.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    Scene<cpc::Cpc6128Plus> s(c);
    s.frames(20);
    auto *m = s.m;
    Scene<cpc::Cpc6128Plus>::current() = &s;
    while (!(m->crtc.vcc == 9 && m->crtc.hcc == 10)) cpc::doStep<cpc::Cpc6128Plus>(m);
    s.regWrite(0x6000, 300 & 0xFF);
    s.regWrite(0x6001, 300 >> 8);
    s.frames(1);
    u32 ox = 0, oy = 0;
    ASSERT_TRUE(s.origin(ox, oy));
    EXPECT_EQ(s.at(ox + 104, oy + 60), kRed) << "before the change";
    EXPECT_EQ(s.at(ox + 304, oy + 60), kBlue);
    EXPECT_EQ(s.at(ox + 104, oy + 90), kBlue) << "after the change";
    EXPECT_EQ(s.at(ox + 304, oy + 90), kRed);
}

TEST(CpcPlusVideo, ExtremeAttributesStayInside) {
    // Every magnification at the edges of the X and Y ranges, every soft-scroll value, and line-set fields a
    // state file could hold: nothing reads or writes outside the ASIC block, sprite RAM or frame (ASan).
    Scene<cpc::Cpc6128Plus> s({0xF3, 0x18, 0xFE});
    const int xs[] = {-256, -1, 0, 700, 767}, ys[] = {-256, -1, 0, 200, 255};
    for (u32 soft = 0; soft < 256; soft += 17) {
        for (u32 n = 0; n < 16; n++) {
            const u32 k = n + soft;
            const int x = xs[k % 5], y = ys[(k / 5) % 5];
            s.regWrite((u16)(0x6000 + n * 8), (u8)x);
            s.regWrite((u16)(0x6001 + n * 8), (u8)((x >> 8) & 3));
            s.regWrite((u16)(0x6002 + n * 8), (u8)y);
            s.regWrite((u16)(0x6003 + n * 8), y < 0 ? 1 : 0);
            s.regWrite((u16)(0x6004 + n * 8), (u8)(k & 15));
        }
        s.regWrite(0x6804, (u8)soft);
        s.m->asicByteI = (u8)soft;
        s.frames(1);
    }
    s.m->asicSpritem = 200;
    s.m->asicSpriteM = 0xFFFFFFFFu;
    s.m->asicSpritesTest = 0xFFFFFFFFu;
    s.m->asicDmaI = 200;
    s.m->asicCtrl |= 0x18;
    s.frames(1);
    SUCCEED();
}

// The display's pixels of line y as colours, from the origin on, `n` of them.
template <class S>
std::vector<u32> row(const S &s, u32 ox, u32 oy, u32 y, u32 n) {
    std::vector<u32> v;
    for (u32 x = 0; x < n; x++) v.push_back(s.at(ox + x, oy + y));
    return v;
}

TEST(CpcPlusVideo, SoftScrollAndBorderExtension) {
    // Columns alternate bytes 0x00 and 0xFF (pens 0 and 15 / 3 / 1 by mode); each raster line of a character
    // row holds its own pattern so the vertical offset shows.
    const std::string pattern = R"(
        ld hl, 0C000h
fillc:  ld a, l
        and 1
        jr z, even
        ld a, 0FFh
even:   ld (hl), a
        inc hl
        ld a, h
        or a
        jr nz, fillc
)";
    for (u32 mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const std::vector<u8> c = cart("kvo_plus_soft", mode, 0, pattern);
        if (c.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
        Scene<cpc::Cpc6128Plus> base(c);
        base.frames(20);
        u32 ox = 0, oy = 0;
        ASSERT_TRUE(base.origin(ox, oy));
        const std::vector<u32> plain = row(base, ox, oy, 0, 200);
        EXPECT_EQ(plain[0], kBlue);
        EXPECT_EQ(plain[8], kWhite) << "the second byte, pen 15 / 3 / 1";
        for (u32 shift = 0; shift < 16; shift++) {
            SCOPED_TRACE(testing::Message() << "soft scroll " << std::hex << shift);
            Scene<cpc::Cpc6128Plus> s(c);
            s.frames(20);
            s.regWrite(0x6804, (u8)shift);
            s.frames(2);
            const std::vector<u32> got = row(s, ox, oy, 0, 200);
            // Whole pixels of the mode move right by the shift (mode 0: 4 bits, mode 1: 2 bits per pixel); bit 3
            // shows the byte before first: 8 pixels more.
            const u32 px = (shift & 7) + ((shift & 8) ? 8 : 0);
            const bool whole = mode == 2 || (mode == 1 && !(shift & 1)) || (mode == 0 && !(shift & 3));
            if (whole) {
                for (u32 x = 32; x < 190; x++) ASSERT_EQ(got[x], plain[x - px]) << "x " << x;
            }
        }
        // Border extension: the first character (16 pixels) of every line is border.
        Scene<cpc::Cpc6128Plus> e(c);
        e.frames(20);
        e.regWrite(0x6804, 0x80);
        e.frames(2);
        e.save(("extension" + std::to_string(mode)).c_str());
        // The same picture in every mode: bytes 0x00 and 0xFF are pen 0 and a white pen in each.
        EXPECT_EQ(e.hash, 8968530906656145765ull) << "golden frame";
        for (u32 y : {0u, 7u, 100u, 199u}) {
            EXPECT_EQ(e.at(ox, oy + y), kBorder) << y;
            EXPECT_EQ(e.at(ox + 15, oy + y), kBorder) << y;
            EXPECT_EQ(e.at(ox + 16, oy + y), plain[16]) << y;
        }
    }
}

TEST(CpcPlusVideo, VerticalSoftScrollAndSplit) {
    // Raster line r of every character row holds bytes r + 1 in mode 2 (distinct pixel patterns); the screen at
    // 0x4000 (RAM page 1, under the register page) is not used; the split shows 0x8000 filled with 0xFF.
    const std::string lines = R"(
        ld hl, 0C000h
        ld a, 1
rows:   ld (hl), a
        ld d, h
        ld e, l
        inc de
        ld bc, 7FFh
        ldir
        inc hl
        inc a
        cp 9
        jr nz, rows
        ld hl, 8000h
        ld de, 8001h
        ld bc, 3FFFh
        ld (hl), 0FFh
        ldir
)";
    const std::vector<u8> c = cart("kvo_plus_vsoft", 2, 0, lines);
    if (c.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    Scene<cpc::Cpc6128Plus> base(c);
    base.frames(20);
    base.save("vsoft");
    u32 ox = 0, oy = 0;
    // Pen 0 shows where a byte has a clear bit: the first byte is 0x01, its first pixel pen 0.
    ASSERT_TRUE(base.origin(ox, oy));
    std::vector<std::vector<u32>> plain;
    for (u32 y = 0; y < 8; y++) plain.push_back(row(base, ox, oy, y, 16));
    for (u32 n = 1; n < 8; n++) {
        SCOPED_TRACE(testing::Message() << "vertical offset " << n);
        Scene<cpc::Cpc6128Plus> s(c);
        s.frames(20);
        s.regWrite(0x6804, (u8)(n << 4));
        s.frames(2);
        for (u32 y = 0; y + n < 8; y++) EXPECT_EQ(row(s, ox, oy, y, 16), plain[y + n]) << "line " << y;
        if (n == 3) { EXPECT_EQ(s.hash, 4876021774662632549ull) << "golden frame"; }
    }
    // Split at line 80 to the screen at 0x8000 (CRTC address 0x2000).
    Scene<cpc::Cpc6128Plus> sp(c);
    sp.frames(20);
    sp.regWrite(0x6801, 80);
    sp.regWrite(0x6802, 0x20);
    sp.regWrite(0x6803, 0x00);
    sp.frames(2);
    sp.save("split");
    EXPECT_EQ(sp.hash, 11999247090750810021ull) << "golden frame";
    EXPECT_EQ(row(sp, ox, oy, 40, 16), plain[0]) << "above the split";
    EXPECT_EQ(row(sp, ox, oy, 79, 16), plain[7]);
    for (u32 y : {81u, 120u, 199u})
        for (u32 x = 0; x < 16; x++) EXPECT_EQ(sp.at(ox + x, oy + y), kWhite) << "line " << y << " pixel " << x;
}

// ---- DMA -------------------------------------------------------------------------------------------------

// A machine running DI; JR $ with the ASIC unlocked and the register page mapped, and a way to count lines.
template <class M>
struct DmaRig : Scene<M> {
    using Scene<M>::m;
    DmaRig() : Scene<M>({0xF3, 0x18, 0xFE}) {
        for (u8 b : {0x00, 0xFF, 0x77, 0xB3, 0x51, 0xA8, 0xD4, 0x62, 0x39, 0x9C, 0x46, 0x2B, 0x15, 0x8A, 0xCD, 0xEE})
            m->z80->outF(m->z80, 0xBC00, b);
        m->z80->outF(m->z80, 0x7F00, 0xB8);
        this->frames(2);
    }
    void list(u16 at, std::initializer_list<u16> words) {
        for (u16 w : words) {
            m->videoRam[at++] = (u8)w;
            m->videoRam[at++] = (u8)(w >> 8);
        }
    }
    // Runs to the end of the next line's DMA slots (the next HSYNC start plus four microseconds).
    void line() {
        Scene<M>::current() = this;
        auto hs = [this] { return (m->crtc.output & 3) == 3; };
        while (!hs()) cpc::doStep<M>(m);
        for (u32 t = 0; t < 4 * 8; t++) cpc::doStep<M>(m);
    }
    u8 psg(u32 r) { return ay891xIn(&m->ay, (u16)r); }
    z80 *z() { return m->z80; }
    void start(u32 channel, u16 pc, u8 pss = 0) {
        this->regWrite(0x6C00 + channel * 4, (u8)pc);
        this->regWrite(0x6C01 + channel * 4, (u8)(pc >> 8));
        this->regWrite(0x6C02 + channel * 4, pss);
        this->regWrite(0x6C0F, (u8)((m->asicStatus & 7) | (1u << channel)));
    }
    // Lines until the channel's enable bit clears (at most `limit`).
    u32 linesToStop(u32 channel, u32 limit = 200) {
        for (u32 n = 1; n <= limit; n++) {
            line();
            if (!(m->asicStatus & (1u << channel))) return n;
        }
        return 0;
    }
};

TEST(CpcPlusDma, LoadThenStop) {
    DmaRig<cpc::Cpc6128Plus> r;
    r.list(0x8000, {0x0738, 0x4020});
    r.start(0, 0x8000);
    r.line();
    EXPECT_EQ(r.psg(7), 0x38) << "the first line loads R7";
    EXPECT_EQ(r.m->asicStatus & 1, 1);
    r.line();
    EXPECT_EQ(r.m->asicStatus & 1, 0) << "the second line stops the channel";
    EXPECT_EQ(r.m->asicDma[0].pc, 0x8004);
}

TEST(CpcPlusDma, RepeatLoopAndPause) {
    struct Case {
        const char *what;
        std::vector<u16> list;
        u8 pss;
        u32 lines;
    } cases[] = {
        // REPEAT n; LOAD; LOOP; STOP: one line per instruction, the LOAD and LOOP n times.
        {"repeat 3", {0x2003, 0x0001, 0x4001, 0x4020}, 0, 8},
        {"repeat 1", {0x2001, 0x0001, 0x4001, 0x4020}, 0, 4},
        {"repeat 0", {0x2000, 0x0001, 0x4001, 0x4020}, 0, 4},
        // PAUSE n with prescaler p: n * (p + 1) lines, then STOP.
        {"pause 5, prescaler 2", {0x1005, 0x4020}, 2, 16},
        {"pause 5, prescaler 0", {0x1005, 0x4020}, 0, 6},
        {"pause 0", {0x1000, 0x4020}, 7, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DmaRig<cpc::Cpc6128Plus> r;
        for (size_t i = 0; i < c.list.size(); i++) r.list((u16)(0x8000 + 2 * i), {c.list[i]});
        r.start(1, 0x8000, c.pss);
        EXPECT_EQ(r.linesToStop(1), c.lines);
    }
}

TEST(CpcPlusDma, InterruptsAndThreeChannels) {
    DmaRig<cpc::Cpc6128Plus> r;
    r.m->asicIVR = 0x40;
    r.list(0x8000, {0x4010, 0x4020});  // INT, STOP
    r.start(0, 0x8000);
    r.line();
    EXPECT_EQ(r.m->asicStatus & 0x40, 0x40) << "channel 0's interrupt is DCSR bit 6";
    r.line();
    EXPECT_EQ(r.m->asicInt, 1);
    // The gate array's own request and the raster flag that PRI 0 leaves set at line 0 (the program runs with
    // interrupts off): with PRI 0 either would be served first.
    r.m->gaInterrupt = 0;
    r.m->asicCtrl &= ~4u;
    r.z()->r.pc = 0x2000;
    r.z()->iAknowlegde(r.z());
    EXPECT_EQ(r.z()->busInt(r.z()), 0x44);
    EXPECT_EQ(r.m->asicStatus & 0x40, 0) << "acknowledged";
    // With IVR bit 0 set the flag stays.
    r.m->asicIVR = 0x41;
    r.list(0x8100, {0x4010, 0x4020});
    r.start(0, 0x8100);
    r.line();
    r.m->gaInterrupt = 0;
    r.m->asicCtrl &= ~4u;
    r.z()->iAknowlegde(r.z());
    EXPECT_EQ(r.z()->busInt(r.z()), 0x44);
    EXPECT_EQ(r.m->asicStatus & 0x40, 0x40);
    r.regWrite(0x6C0F, 0x40);
    EXPECT_EQ(r.m->asicStatus & 0x40, 0);
    // Three channels in one line.
    r.list(0x8200, {0x0011, 0x4020});
    r.list(0x8300, {0x0222, 0x4020});
    r.list(0x8400, {0x0433, 0x4020});
    r.regWrite(0x6C00, 0x00);
    r.regWrite(0x6C01, 0x82);
    r.regWrite(0x6C04, 0x00);
    r.regWrite(0x6C05, 0x83);
    r.regWrite(0x6C08, 0x00);
    r.regWrite(0x6C09, 0x84);
    r.regWrite(0x6C0F, 0x07);
    r.line();
    EXPECT_EQ(r.psg(0), 0x11);
    EXPECT_EQ(r.psg(2), 0x22);
    EXPECT_EQ(r.psg(4), 0x33);
    r.line();
    EXPECT_EQ(r.m->asicStatus & 7, 0);
}

TEST(CpcPlusDma, AddressAtTheTopOfMemory) {
    // 0xFFFF through channel 1's registers fetches from 0xFFFE, inside the 64 KB of the 464 Plus.
    DmaRig<cpc::Cpc464Plus> r;
    r.m->videoRam[0xFFFE] = 0x5A;
    r.m->videoRam[0xFFFF] = 0x02;
    r.regWrite(0x6C04, 0xFF);
    r.regWrite(0x6C05, 0xFF);
    EXPECT_EQ(r.m->asicDma[1].pc, 0xFFFE);
    r.regWrite(0x6C0F, 0x02);
    r.line();
    EXPECT_EQ(r.psg(2), 0x5A);
    EXPECT_EQ(r.m->asicDma[1].pc, 0x0000);
    // A state that put an odd address there is fetched from the even one below.
    r.m->asicDma[1].pc = 0xFFFF;
    r.m->asicDma[1].op = 0x10000;
    r.m->videoRam[0xFFFE] = 0x6B;
    r.line();
    EXPECT_EQ(r.psg(2), 0x6B);
}

// The state the run loops must agree on.
template <class R>
std::vector<u8> state(R &r) {
    std::vector<u8> s;
    auto add = [&s](const void *p, size_t n) { s.insert(s.end(), (const u8 *)p, (const u8 *)p + n); };
    add(&r.m->z80->r, sizeof r.m->z80->r);
    for (u32 p = 0; p < 8; p++) add(r.m->ram[p], 16384);
    add(r.m->ay.r, sizeof r.m->ay.r);
    add(&r.m->asicStatus, 1);
    add(r.m->asicDma, sizeof r.m->asicDma);
    return s;
}

// A list that plays a tone on channel A: period 100 (625 Hz at the PSG's 1 MHz; set before the volume, as a
// period of 0 would toggle at every step), rewritten every other line for 4095 rounds.
void toneList(DmaRig<cpc::Cpc6128Plus> &r) {
    r.list(0x8000, {0x0064, 0x0100, 0x073E, 0x080F, 0x2FFF, 0x0064, 0x4001, 0x4020});
    r.start(0, 0x8000);
}

TEST(CpcPlusDma, ToneThroughTheAudioLoop) {
    DmaRig<cpc::Cpc6128Plus> r;
    toneList(r);
    // About half a second of channel A's level as the mixer gets it, one sample per call; its changes counted.
    float last = -1.0f;
    u32 changes = 0;
    const u64 t0 = r.m->machine.time;
    for (u32 n = 0; n < 62500; n++) {
        kvoMixerReset(r.mixer);
        kvoMixerRequest(r.mixer, 1);
        cpc::doAudio<cpc::Cpc6128Plus>(r.m);
        const float v = r.mixer->input[1];
        if (n && v != last) changes++;
        last = v;
    }
    const double seconds = (double)(r.m->machine.time - t0) / 4e6;
    EXPECT_NEAR(changes / 2.0 / seconds, 625.0, 625.0 * 0.01) << seconds << " s";
    EXPECT_EQ(r.mixer->input[2], 0.0f) << "channels B and C silent";
}

TEST(CpcPlusDma, WarpAndAudioLoopsAgree) {
    DmaRig<cpc::Cpc6128Plus> a, w;
    toneList(a);
    toneList(w);
    const u64 until = a.m->machine.time + 20ull * 79872;
    Scene<cpc::Cpc6128Plus>::current() = &a;
    while (a.m->machine.time < until) {
        kvoMixerReset(a.mixer);
        kvoMixerRequest(a.mixer, 997);
        cpc::doAudio<cpc::Cpc6128Plus>(a.m);
    }
    Scene<cpc::Cpc6128Plus>::current() = &w;
    while (w.m->machine.time < until) cpc::doWarp<cpc::Cpc6128Plus>(w.m);
    const u64 t = std::max(a.m->machine.time, w.m->machine.time) + 3;
    for (auto *r : {&a, &w}) {
        Scene<cpc::Cpc6128Plus>::current() = r;
        while (r->m->machine.time < t) cpc::doStep<cpc::Cpc6128Plus>(r->m);
    }
    EXPECT_TRUE(state(a) == state(w));
    EXPECT_EQ(a.m->asicStatus, w.m->asicStatus);
}

TEST(CpcPlusVideo, SystemCartridgeStartScreen) {
    if (!kvotest::builtIn("kvo_rom_amstradcpc_plus_en"))
        GTEST_SKIP() << "the build has no English system cartridge (cpc-plus/system.cpr in the firmware folder)";
    testing::internal::CaptureStdout();
    const int rc = kvotest::harness({"--machine", "amstradCPC6128plus", "--frames", "150", "--hash"});
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << said;
    EXPECT_EQ(said, "frame hash 00dfab878294df25\n");
}

}  // namespace
