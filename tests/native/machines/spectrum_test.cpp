// The 48K-class Spectrum models: frame timing, ULA fetch and border, ports, contention, floating bus, warp,
// interrupted frames and the beeper; every table runs over every model.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "emulation/controller.h"
#include "app/headless.h"
#include "emulation/mixer.h"
#include "common/bufferChain.h"
#include "machines/spectrum/spectrum128Core.h"
#include "harness.h"
#include "kvo_paths.h"

namespace {

using kvotest::harness;

using zx::ModelInfo;

std::vector<const ModelInfo *> models() {
    std::vector<const ModelInfo *> v;
    for (const ModelInfo *i = zx::kModels; i->name; i++) v.push_back(i);
    return v;
}

// A machine with its own frame buffer and a swap hook that rewinds it: no controller, no chain.
struct Rig {
    const ModelInfo *md;
    zxSpectrumS *m;
    kvoMixer *mixer;
    std::vector<u32> buf;
    u32 swaps = 0;
    static Rig *current;

    explicit Rig(const ModelInfo *info) : md(info) {
        mixer = kvoMixerNew(md->tm.frameT(), md->fps, md->tm.frameT() * md->fps / 32);
        kvoMixerAddChannels(mixer, 1);
        m = md->create();
        md->configure(m, mixer);
        buf.assign((size_t)md->tm.width() * md->tm.height() + 64, 0);
        m->machine.video = buf.data();
        m->machine.swap = [](kvoMachine *k) {
            Rig *r = current;
            r->swaps++;
            r->pixels = (u32)(k->video - r->buf.data());
            k->video = r->buf.data();
        };
        current = this;
        m->machine.reset(&m->machine, 1);
    }
    ~Rig() {
        md->destroy(m);
        kvoMixerDelete(mixer);
    }
    u32 pixels = 0;
    void frame() { m->machine.frame(&m->machine); }
    // After a reset the beam starts at line 0 and free-runs until the monitor locks to v-sync (a few frames).
    void settle() {
        for (int i = 0; i < 12; i++) frame();
    }
    void step() { m->machine.step(&m->machine); }
    // Runs single T-states until the ULA stands at (t, line).
    void seek(u32 t, u32 line) {
        for (u32 i = 0; i < md->tm.frameT() * 2 && !(m->t == t && m->line == line); i++) step();
        ASSERT_TRUE(m->t == t && m->line == line);
    }
    void poke(u16 a, std::initializer_list<u8> bytes) {
        for (u8 b : bytes) m->z80->setD(m->z80, a++, b);
    }
};
Rig *Rig::current = nullptr;

TEST(Spectrum, FrameLengthAndPixelsPerFrame) {
    for (const ModelInfo *md : models()) {
        SCOPED_TRACE(md->name);
        Rig r(md);
        r.settle();
        const u64 t0 = r.m->machine.time;
        r.frame();
        EXPECT_EQ(r.m->machine.time - t0, (u64)md->tm.lineT * md->tm.lines);
        EXPECT_EQ(r.pixels, md->tm.width() * md->tm.height());
        EXPECT_EQ(r.swaps, 13u);
    }
}

TEST(Spectrum, TimeCountsFromTheLastReset) {
    for (const ModelInfo *md : models()) {
        SCOPED_TRACE(md->name);
        Rig r(md);
        r.frame();
        for (u32 hard : {0u, 1u}) {
            r.m->machine.reset(&r.m->machine, hard);
            EXPECT_EQ(r.m->machine.time, 0u);
        }
    }
}

TEST(Spectrum, InterruptLengthAndPosition) {
    struct Expect {
        const char *name;
        u32 line, from, length;
    } table[] = {
        {"spectrum48kpal", 248, 0, 32}, {"spectrum48ki2", 248, 0, 32}, {"spectrum16k", 248, 0, 32},
        {"spectrum48kntsc", 224, 0, 33}, {"tk90xpalm", 223, 138, 32}, {"tk90xpaln", 247, 138, 32},
        {"inves", 310, 16, 32},
    };
    for (const Expect &e : table) {
        SCOPED_TRACE(e.name);
        Rig r(zx::findModel(e.name));
        u32 count = 0, firstT = 0, firstLine = 0;
        for (u32 i = 0; i < r.md->tm.frameT() + 10; i++) {
            const u32 t = r.m->t, line = r.m->line;
            r.step();
            if (r.m->interrupts & 1) {
                if (!count++) firstT = t, firstLine = line;
            }
        }
        EXPECT_EQ(count, e.length);
        EXPECT_EQ(firstLine, e.line);
        EXPECT_EQ(firstT, e.from);
    }
}

TEST(Spectrum, FlashSwapsInkAndPaperEvery16Frames) {
    for (const ModelInfo *md : models()) {
        SCOPED_TRACE(md->name);
        Rig r(md);
        for (u32 i = 0; i < 6144; i++) r.m->ram[0][i] = 0x00;                 // all paper
        for (u32 i = 6144; i < 6912; i++) r.m->ram[0][i] = 0x80 | (5 << 3) | 2;  // FLASH, paper 5, ink 2
        const u32 paper = r.m->palette[5] | 0xFF000000u, ink = r.m->palette[2] | 0xFF000000u;
        // First display pixel: 48 - 16 lines down (visible from dline 16), at the left border's width.
        const u32 x = (r.md->tm.lineT - r.md->tm.hsyncT - 1 + 5) * 2 - r.md->tm.visX0;
        const u32 y = (r.md->tm.lines - r.md->tm.vsyncLine) - r.md->tm.visY0;
        std::vector<u32> seen;
        r.settle();
        for (u32 f = 0; f < 40; f++) {
            const u32 drawn = r.m->frame;
            r.frame();
            seen.push_back(r.buf[(size_t)y * r.md->tm.width() + x] == ((drawn & 16) ? ink : paper));
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1u), (long)seen.size());
    }
}

TEST(Spectrum, BorderWritesReachTheLatch) {
    for (const ModelInfo *md : models()) {
        SCOPED_TRACE(md->name);
        Rig r(md);
        r.seek(2, 200);
        z80 *z = r.m->z80;
        z->outL(z, 0x00FE, 0x02);
        u32 latchedAt = 0;
        for (u32 i = 0; i < 8 && r.m->borderLatch != r.m->palette[2]; i++) {
            latchedAt = r.m->t;
            r.step();
        }
        // Latched models take the colour at the next T-state with t & 3 = 1; the Inves at once.
        EXPECT_EQ(latchedAt, md->tm.lineT == 228 && !strcmp(md->name, "inves") ? 2u : 5u);
    }
}

TEST(Spectrum, PortFeReadsAndAllPressedRows) {
    struct Case {
        std::vector<u32> keys;
        u16 port;
        u8 value;
    } cases[] = {
        {{}, 0x00FE, 0xBF},
        {{4}, 0xFDFE, 0xBE},           // a: row 1 bit 0
        {{4}, 0xFEFE, 0xBF},           // a is not in row 0
        {{4, 20}, 0xF9FE, 0xBE},       // a and q: rows 1 and 2 together
        {{4, 22}, 0xF9FE, 0xBC},       // a and s
        {{225, 29}, 0xFEFE, 0xBC},     // Shift and z: Caps Shift and Z in row 0
        {{58}, 0x00FE, 0xB8},          // F1 presses Q A Z P L M: bits 0-2 of several rows
    };
    for (const ModelInfo *md : models()) {
        SCOPED_TRACE(md->name);
        Rig r(md);
        z80 *z = r.m->z80;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.port);
            for (u32 k : c.keys) r.m->machine.keyDown(&r.m->machine, k);
            EXPECT_EQ(z->in(z, c.port), c.value);
            r.m->machine.keyUp(&r.m->machine, 0xFFFFFFFFu);
        }
        // Bit 6 follows EAR (and MIC on issue 2) XOR the tape level.
        z->outL(z, 0x00FE, 0x10);
        EXPECT_EQ(z->in(z, 0x00FE) & 0x40, 0x40);
        r.m->level = 1;
        EXPECT_EQ(z->in(z, 0x00FE) & 0x40, 0x00);
        r.m->level = 0;
        z->outL(z, 0x00FE, 0x08);
        EXPECT_EQ(z->in(z, 0x00FE) & 0x40, !strcmp(md->name, "spectrum48ki2") ? 0x40 : 0x00);
        // An odd port with bits 5-7 clear is the Kempston port, never the floating bus.
        EXPECT_EQ(z->in(z, 0x001F), 0);
        r.m->machine.joyEmu = 1;
        r.m->machine.keyDown(&r.m->machine, 44);
        EXPECT_EQ(z->in(z, 0x001F), 0x10);
        EXPECT_EQ(z->in(z, 0x7FFE) & 1, 1) << "Space went to the joystick, not the matrix";
    }
}

TEST(Spectrum, MemoryAndIoContention) {
    struct Case {
        u32 t, line;
        u16 addr;
        u32 mem;
        u16 port;
        u32 io;
    } cases[] = {
        {0, 0, 0x4000, 6, 0x00FE, 6},    // even port, low byte only: C(t)
        {1, 0, 0x7FFF, 5, 0x40FE, 6},    // contended high byte, even: C(t-1) + C(after it)
        {1, 0, 0x4000, 5, 0x40FF, 12},   // contended high byte, odd: four checks
        {6, 0, 0x4000, 0, 0x00FF, 0},    // odd port, uncontended high byte
        {127, 0, 0x4000, 0, 0x00FE, 0},
        {128, 0, 0x4000, 0, 0x00FE, 0},  // past the fetch window
        {0, 0, 0x8000, 0, 0x80FE, 6},    // uncontended page
        {3, 192, 0x4000, 0, 0x00FE, 0},  // border line
    };
    for (const ModelInfo *md : models()) {
        SCOPED_TRACE(md->name);
        const bool contended = strcmp(md->name, "inves") != 0;
        Rig r(md);
        z80 *z = r.m->z80;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.t);
            r.m->t = c.t;
            r.m->line = c.line;
            EXPECT_EQ(z->con1(z, c.addr), contended ? c.mem : 0);
            EXPECT_EQ(z->conIO(z, c.port), contended ? c.io : 0);
        }
    }
}

// Puts a program at 0x3000, in the page at 0000 (which no model contends), and the CPU on its first byte.
void load(Rig &r, std::initializer_list<u8> prog) {
    r.m->machine.jump(&r.m->machine, 0x3000);
    u32 i = 0;
    for (u8 b : prog) r.m->bank[0][0x3000 + i++] = b;
}

// Runs the next instruction so that its last T-state falls on (t, line) when it takes `len` T-states.
void runEndingAt(Rig &r, u32 len, u32 t, u32 line) {
    const zx::Timing &tm = r.md->tm;
    const u32 pos = (line * tm.lineT + t + tm.frameT() - (len - 1)) % tm.frameT();
    r.m->t = pos % tm.lineT;
    r.m->line = pos / tm.lineT;
    r.step();
    r.m->machine.stepI(&r.m->machine);
}

// The idle bus as IN A,(n) sees it in the last T-state of its I/O cycle, on display line 0, counting t from the
// line's first contended T-state. Bitmap row 0 holds 0x10 + column, its attributes 0x80 + column.
TEST(Spectrum, FloatingBusAlongADisplayLine) {
    const u8 k48[] = {0xFF, 0xFF, 0xFF, 0x10, 0x80, 0x11, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x82};
    // The +2A/+3 gate array: one T-state earlier, bit 0 set, and the latched byte (0x54 here, then the last
    // attribute fetched) between its fetches.
    const u8 kPlus2a[] = {0x55, 0x55, 0x11, 0x81, 0x11, 0x81, 0x81, 0x81, 0x81, 0x81, 0x13, 0x83, 0x13};
    const u8 kNone[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    struct Row {
        const char *model;
        u8 a, n;  // IN A,(n) with A as the port's high byte
        const u8 *expect;
    } rows[] = {
        {"spectrum48kpal", 0x00, 0xFF, k48}, {"spectrum48ki2", 0x00, 0xFF, k48},
        {"spectrum48kntsc", 0x00, 0xFF, k48}, {"spectrum16k", 0x00, 0xFF, k48},
        {"tk90xpalm", 0x00, 0xFF, k48},      {"tk90xpaln", 0x00, 0xFF, k48},
        {"spectrum128k", 0x00, 0xFF, k48},   {"pentagon", 0x00, 0xFF, k48},
        {"plus2a", 0x0F, 0xFD, kPlus2a},     {"plus3", 0x0F, 0xFD, kPlus2a},
        {"inves", 0x00, 0xFF, kNone},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.model);
        Rig r(zx::findModel(row.model));
        for (u32 t = 0; t < 13; t++) {
            SCOPED_TRACE(t);
            for (u32 c = 0; c < 32; c++) {
                r.m->bank[1][c] = (u8)(0x10 + c);
                r.m->bank[1][6144 + c] = (u8)(0x80 + c);
            }
            r.m->z80->r.a = row.a;
            if (row.expect == kPlus2a) reinterpret_cast<plus2aS *>(r.m)->fbLatch = 0x54;
            load(r, {0xDB, row.n});
            runEndingAt(r, 11, t, 0);
            ASSERT_EQ(r.m->t, t + 1) << "IN A,(n) took 11 T-states";
            EXPECT_EQ(r.m->z80->r.a, row.expect[t]);
        }
    }
}

TEST(Spectrum, FloatingBusEdgeCases) {
    {
        SCOPED_TRACE("IN r,(C) samples in its last T-state; the byte read then makes the next port contended");
        Rig r(zx::findModel("spectrum48kpal"));
        r.m->bank[1][0x0CA3] = 0x7C;  // line 108, column 3
        r.m->bank[1][0x19A3] = 0x0F;
        r.m->z80->r.bc = 0x8181;
        load(r, {0xED, 0x40, 0xED, 0x50});  // IN B,(C); IN D,(C)
        runEndingAt(r, 12, 13, 108);
        EXPECT_EQ(r.m->z80->r.b, 0x7C);
        r.step();
        r.m->machine.stepI(&r.m->machine);
        EXPECT_EQ(r.m->t, 14u + 18u) << "IN D,(C) on 7C81: 12 T-states and waits of 0, 0, 6, 0";
        EXPECT_EQ(r.m->z80->r.d, 0xFF);
    }
    {
        SCOPED_TRACE("16K: a read of 8000-FFFF takes the idle bus in T3 of its read cycle");
        Rig r(zx::findModel("spectrum16k"));
        r.m->bank[1][0] = 0x10;
        r.m->bank[1][6144] = 0x80;
        for (u32 t : {3u, 4u}) {
            load(r, {0x3A, 0x00, 0x80});  // LD A,(8000)
            runEndingAt(r, 13, t, 0);
            EXPECT_EQ(r.m->z80->r.a, t == 3 ? 0x10 : 0x80);
        }
    }
    {
        SCOPED_TRACE("+2A: the idle bus is gone once paging is locked");
        Rig r(zx::findModel("plus2a"));
        r.m->bank[1][0] = 0x10;
        load(r, {0xDB, 0xFD});
        r.m->z80->outL(r.m->z80, 0x7FFD, 0x30);  // keeps ROM 1 at 0000, locks
        r.m->z80->r.a = 0x0F;
        runEndingAt(r, 11, 2, 0);
        EXPECT_EQ(r.m->z80->r.a, 0xFF);
    }
}

TEST(Spectrum, WarpWritesNoPixels) {
    for (const ModelInfo *md : models()) {
        SCOPED_TRACE(md->name);
        Rig r(md);
        std::fill(r.buf.begin(), r.buf.end(), 0x12345678u);
        const u64 t0 = r.m->machine.time;
        r.m->machine.warp(&r.m->machine);
        r.m->machine.warp(&r.m->machine);
        EXPECT_EQ(r.m->machine.video, r.buf.data());
        EXPECT_EQ(std::count(r.buf.begin(), r.buf.end(), 0x12345678u), (long)r.buf.size());
        EXPECT_EQ(r.swaps, 0u);
        EXPECT_GT(r.m->machine.time - t0, (u64)md->tm.frameT());
    }
}

// A program that keeps writing the border, so the picture depends on every T-state.
// 6000: OUT (FE),A; INC A; AND 7; JR 6000
const u8 kStripes[] = {0xD3, 0xFE, 0x3C, 0xE6, 0x07, 0x18, 0xF9};

TEST(Spectrum, AnInterruptedFrameDrawsTheSamePicture) {
    for (const ModelInfo *md : models()) {
        SCOPED_TRACE(md->name);
        std::vector<u32> pictures[2];
        u32 stopsSeen = 0;
        for (int stops = 0; stops < 2; stops++) {
            zxSpectrumS *m = md->create();
            kvoMixer *mixer = kvoMixerNew(md->tm.frameT(), md->fps, 44100);
            md->configure(m, mixer);
            brxBufferChain *chain = brxBufferChainNew(md->tm.width(), md->tm.height());
            kvoEmulationController *c = kvoEmulationControllerNew(&m->machine, chain, nullptr);
            m->machine.reset(&m->machine, 1);
            for (u32 i = 0; i < sizeof kStripes; i++) m->z80->setD(m->z80, (u16)(0x6000 + i), kStripes[i]);
            m->machine.jump(&m->machine, 0x6000);
            m->machine.frame(&m->machine);
            if (stops) m->cpuD[0x6002] = 1;
            const u64 f0 = c->frame;
            while (c->frame == f0) {
                if (kvoEmulationControllerStatus(c) & KVO_STATUS_DEBUG) stopsSeen++;
                kvoEmulationControllerClearStatus(c, KVO_STATUS_DEBUG);
                m->machine.frame(&m->machine);
            }
            const u32 *last = chain->chain[(chain->iw + 3) & 3].buf;
            pictures[stops].assign(last, last + (size_t)chain->w * chain->h);
            kvoEmulationControllerFree(c);
            brxBufferChainFree(chain);
            md->destroy(m);
            kvoMixerDelete(mixer);
        }
        EXPECT_GT(stopsSeen, 1000u);
        EXPECT_TRUE(pictures[0] == pictures[1]);
    }
}

// Snow: with I at 40-7F the refresh address of every M1 cycle points at the screen, and a ULA fetch that meets
// the refresh half of an M1 cycle reads the wrong byte. The models with snow draw another picture; the others
// draw the same one. The loop runs in uncontended RAM (so not on the 16K) and lasts 19 T-states, so that its
// fetches meet every phase of the ULA's.
TEST(Spectrum, SnowWhenIPointsAtTheScreen) {
    for (const ModelInfo *md : models()) {
        const std::string n = md->name;
        if (n == "spectrum16k") continue;
        SCOPED_TRACE(n);
        std::vector<u32> pictures[2];
        for (int snowy = 0; snowy < 2; snowy++) {
            Rig r(md);
            r.settle();
            for (u32 a = 0x4000; a < 0x5800; a++) r.poke((u16)a, {(u8)((a * 7) ^ (a >> 8))});
            for (u32 a = 0x5800; a < 0x5B00; a++) r.poke((u16)a, {0x38});
            // DI; LD A,3F or 40; LD I,A; LD HL,8000; L: LD A,(HL); JR L
            r.poke(0x8000, {0xF3, 0x3E, (u8)(snowy ? 0x40 : 0x3F), 0xED, 0x47, 0x21, 0x00, 0x80, 0x7E, 0x18, 0xFD});
            r.m->machine.jump(&r.m->machine, 0x8000);
            r.frame();
            r.frame();
            pictures[snowy] = r.buf;
        }
        const bool snows = n == "spectrum48kpal" || n == "spectrum48ki2" || n == "spectrum48kntsc";
        EXPECT_EQ(pictures[0] != pictures[1], snows);
    }
}

TEST(Spectrum, BeeperSquareWavePeriod) {
    // 8000: LD A,10h; OUT (FE),A; LD B,100; DJNZ $; XOR A; OUT (FE),A; LD B,100; DJNZ $; JR 8000
    const u8 prog[] = {0x3E, 0x10, 0xD3, 0xFE, 0x06, 0x64, 0x10, 0xFE, 0xAF,
                       0xD3, 0xFE, 0x06, 0x64, 0x10, 0xFE, 0x18, 0xEF};
    const double period = (7 + 11 + 7 + 99 * 13 + 8 + 4 + 11 + 7 + 99 * 13 + 8 + 12) / 32.0;  // samples
    for (const ModelInfo *md : models()) {
        if (!strcmp(md->name, "spectrum16k")) continue;  // no RAM at 8000
        SCOPED_TRACE(md->name);
        Rig r(md);
        for (u32 i = 0; i < sizeof prog; i++) r.m->z80->setD(r.m->z80, (u16)(0x8000 + i), prog[i]);
        r.m->machine.jump(&r.m->machine, 0x8000);
        kvoMixer *mx = r.mixer;
        kvoMixerReset(mx);
        mx->a0 = 1.0f;
        mx->gainL = mx->gainR = 1.0f;
        mx->c = 20000;
        r.m->machine.audio(&r.m->machine);
        ASSERT_EQ(mx->i, 40000u);
        std::vector<double> rises;
        for (u32 k = 1; k < 20000; k++)
            if (mx->output[2 * k - 2] < 0.5f && mx->output[2 * k] >= 0.5f) rises.push_back(k);
        ASSERT_GT(rises.size(), 100u);
        const double measured = (rises.back() - rises.front()) / (rises.size() - 1);
        EXPECT_NEAR(measured, period, period * 0.02);
    }
}

TEST(Spectrum, BootsToTheStartUpScreen) {
    struct Case {
        std::string rom;  // empty: the built-in firmware
        const char *text;
    } cases[] = {
        {"", "1982 Sinclair Research Ltd"},
        {std::string(KVO_SHARED_DIR) + "/firmware/spectrum/48.rom", "1982 Sinclair Research Ltd"},
        {"/usr/share/spectrum-roms/opense.rom", "1981 Nine Tiles Networks Ltd"},  // Debian's opense-basic
    };
    int ran = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rom.empty() ? "built-in firmware" : c.rom);
        std::vector<std::string> args{"--machine", "spectrum48kpal", "--frames", "150"};
        if (c.rom.empty()) {
            if (!kvotest::builtIn("kvo_rom_zxspectrum_zxspectrum48k")) {
                printf("no built-in 48K firmware: case skipped\n");
                continue;
            }
        } else if (FILE *f = fopen(c.rom.c_str(), "rb")) {
            fclose(f);
            args.insert(args.end(), {"--rom", c.rom});
        } else {
            printf("no ROM at %s: case skipped\n", c.rom.c_str());
            continue;
        }
        const std::string dump = testing::TempDir() + "kvo_boot_ram.bin";
        args.insert(args.end(), {"--dump-ram", dump});
        ASSERT_EQ(harness(args), 0);
        std::vector<u8> ram(65536);
        FILE *f = fopen(dump.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fread(ram.data(), 1, ram.size(), f), ram.size());
        fclose(f);
        remove(dump.c_str());
        EXPECT_NE(kvotest::bottomLine(ram).find(c.text), std::string::npos) << kvotest::bottomLine(ram);
        ran++;
    }
    if (!ran) GTEST_SKIP() << "no Spectrum ROM found (built in, ../shared/firmware/spectrum/48.rom, opense-basic)";
}

TEST(Spectrum, HarnessRejectsBadRequests) {
    const std::string rom = std::string(KVO_SHARED_DIR) + "/firmware/spectrum/48.rom";
    if (FILE *f = fopen(rom.c_str(), "rb")) fclose(f);
    else GTEST_SKIP() << "no ROM at " << rom;
    // Files one byte too large for a ROM page and for the memory above 0xC000.
    const std::string big = testing::TempDir() + "kvo_big.bin";
    FILE *f = fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<u8> bytes(16385, 0xAA);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
    // a named pipe given as a card: refused with the reason, never opened (the run would wait on it)
    const std::string fifo = testing::TempDir() + "kvo_card_" + std::to_string(getpid()) + ".img";
    remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string pipeRefused = "cannot open SD image " + fifo + ": Is a named pipe (FIFO), not a regular file";
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{}, "no machine given"},
        {{"--machine", "zx81", "--rom", rom}, "unknown machine prefix zx81"},
        {{"--machine", "pentagon"}, "Firmware not available: kvo_rom_zxspectrum_pentagon0"},
        {{"--machine", "spectrum48kpal", "--rom", "/nonexistent.rom"}, "cannot open ROM /nonexistent.rom"},
        {{"--machine", "spectrum48kpal", "--rom", big}, "holds 16385 bytes, more than the limit of 16384"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--load", "0xC001:" + big},
         "holds 16385 bytes, more than the limit of 16383"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--jump", "0x10000"}, "bad address"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--load", "zz:" + rom}, "bad address"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--load", "0xC000:" + rom + "x"}, "cannot open file"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--keys", "4,,5"}, "missing key code"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--keys", "4,wx"}, "bad wait"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--key-frames", "3"}, "--key-frames needs HOLD,GAP"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--key-frames", "0,6"}, "at least one frame"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--crtc", "1"}, "unknown option --crtc"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--frames"}, "needs a value"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--rom", rom}, "1 ROM page(s), 2 given"},
        // A tape that cannot be read stops the run, whatever its format.
        {{"--machine", "spectrum48kpal", "--rom", rom, "--tape", "/nonexistent.tap"},
         "cannot read /nonexistent.tap: No such file or directory"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--tape", "/nonexistent.tzx"},
         "cannot read /nonexistent.tzx: No such file or directory"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--tape", "/nonexistent.csw"},
         "cannot read /nonexistent.csw: No such file or directory"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--sd", "/nonexistent.img"},
         "cannot open SD image /nonexistent.img: No such file or directory"},
        {{"--machine", "spectrum48kpal", "--rom", rom, "--sd", fifo + ":1"}, pipeRefused.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        testing::internal::CaptureStderr();
        EXPECT_EQ(harness(c.args), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        if (std::string(c.message).find("holds") != std::string::npos) {
            EXPECT_NE(err.find(big), std::string::npos) << "the message names the file: " << err;
        }
    }
    remove(big.c_str());
    remove(fifo.c_str());
}

// The frame drawn after a run of warp frames is the picture the frame loop draws after as many frames: warp
// frames end where a locked monitor ends its frames.
TEST(Spectrum, WarpDrawsTheFrameLoopsPicture) {
    const std::string rom = std::string(KVO_SHARED_DIR) + "/firmware/spectrum/48.rom";
    if (FILE *f = fopen(rom.c_str(), "rb")) fclose(f);
    else GTEST_SKIP() << "no ROM at " << rom;
    auto read = [](const std::string &path) {
        std::vector<u8> bytes;
        if (FILE *f = fopen(path.c_str(), "rb")) {
            int ch;
            while ((ch = fgetc(f)) != EOF) bytes.push_back((u8)ch);
            fclose(f);
        }
        remove(path.c_str());
        return bytes;
    };
    for (const char *name : {"spectrum48kpal", "spectrum48kntsc", "tk90xpalm", "inves"}) {
        SCOPED_TRACE(name);
        // Names of this process alone: other runs of the suite may share the folder.
        const std::string stem = testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_";
        const std::string frame = stem + "frame.png", warp = stem + "warp.png";
        ASSERT_EQ(harness({"--machine", name, "--rom", rom, "--frames", "150", "--png", frame}), 0);
        ASSERT_EQ(harness({"--machine", name, "--rom", rom, "--frames", "150", "--warp", "--png", warp}), 0);
        const std::vector<u8> a = read(frame), b = read(warp);
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == b) << "the warp run draws another picture";
    }
}

}  // namespace

namespace {

// Warp runs from one CPU step to the next in one go: after the same number of T-states it must leave the
// machine exactly where the T-state loop leaves it.
TEST(Spectrum, WarpMatchesTheTStateLoop) {
    const std::string rom = std::string(KVO_SHARED_DIR) + "/firmware/spectrum/48.rom";
    FILE *f = fopen(rom.c_str(), "rb");
    if (!f) GTEST_SKIP() << "no ROM at " << rom;
    std::vector<u8> image(16384);
    ASSERT_EQ(fread(image.data(), 1, image.size(), f), image.size());
    fclose(f);
    for (const char *name : {"spectrum48kpal", "tk90xpalm", "inves"}) {
        SCOPED_TRACE(name);
        Rig a(zx::findModel(name)), b(zx::findModel(name));
        for (Rig *r : {&a, &b}) memcpy(r->m->rom[0], image.data(), image.size());
        for (int i = 0; i < 20; i++) a.m->machine.warp(&a.m->machine);
        while (b.m->machine.time < a.m->machine.time) b.step();
        EXPECT_EQ(a.m->machine.time, b.m->machine.time);
        EXPECT_EQ(a.m->t, b.m->t);
        EXPECT_EQ(a.m->line, b.m->line);
        EXPECT_EQ(a.m->z80->r.pc, b.m->z80->r.pc);
        EXPECT_EQ(a.m->z80->r.af, b.m->z80->r.af);
        EXPECT_EQ(a.m->z80->r.ir, b.m->z80->r.ir);
        EXPECT_EQ(a.m->z80->T, b.m->z80->T);
        for (u32 p = 0; p < 3; p++) EXPECT_EQ(memcmp(a.m->ram[p], b.m->ram[p], 16384), 0) << "page " << p;
    }
}

// Warp skips the runs of loops that only read memory (see loopBoundary in spectrumCore.h): the 48K ROM from a
// reset to its key wait at the start-up screen, and a program in contended RAM (the stack there too) whose poll
// calls a subroutine and which halts every fourth round, with IM 2 interrupts counted at 7E21h; on the 48K, its
// NTSC timing and the TK90X. After every warp frame the machine must stand where the T-state loop leaves it at
// that time, and warp must have skipped runs.
TEST(Spectrum, WarpSkipsLoopsExactly) {
    std::vector<u8> image(16384);
    const std::string rom = std::string(KVO_SHARED_DIR) + "/firmware/spectrum/48.rom";
    FILE *f = fopen(rom.c_str(), "rb");
    if (!f) GTEST_SKIP() << "no ROM at " << rom;
    ASSERT_EQ(fread(image.data(), 1, image.size(), f), image.size());
    fclose(f);
    // 6000: DI; LD SP,7F00; LD A,7C; LD I,A; IM 2; EI
    // main: LD A,(7E21); LD B,A; poll: CALL get; CP B; JR Z,poll; LD HL,7E22; INC (HL); LD A,(HL); AND 3;
    //       JR NZ,main; HALT; LD HL,7E23; INC (HL); JR main
    // 6030 get: LD A,(7E21); RET. 7A00: PUSH AF; PUSH HL; LD HL,7E21; INC (HL); POP HL; POP AF; EI; RETI
    const std::vector<u8> program = {0xF3, 0x31, 0x00, 0x7F, 0x3E, 0x7C, 0xED, 0x47, 0xED, 0x5E, 0xFB,
                                     0x3A, 0x21, 0x7E, 0x47, 0xCD, 0x30, 0x60, 0xB8, 0x28, 0xFA, 0x21,
                                     0x22, 0x7E, 0x34, 0x7E, 0xE6, 0x03, 0x20, 0xED, 0x76, 0x21, 0x23,
                                     0x7E, 0x34, 0x18, 0xE6};
    const std::vector<u8> get = {0x3A, 0x21, 0x7E, 0xC9};
    const std::vector<u8> irq = {0xF5, 0xE5, 0x21, 0x21, 0x7E, 0x34, 0xE1, 0xF1, 0xFB, 0xED, 0x4D};
    for (const char *name : {"spectrum48kpal", "spectrum48kntsc", "tk90xpalm"}) {
        for (bool rom48 : {true, false}) {
            SCOPED_TRACE(testing::Message() << name << (rom48 ? ": the ROM's start-up screen" : ": the program"));
            Rig a(zx::findModel(name)), b(zx::findModel(name));
            for (Rig *r : {&a, &b}) {
                memcpy(r->m->rom[0], image.data(), image.size());
                r->m->machine.reset(&r->m->machine, 1);
                if (rom48) continue;
                for (size_t i = 0; i < program.size(); i++) r->m->z80->setD(r->m->z80, (u16)(0x6000 + i), program[i]);
                for (size_t i = 0; i < get.size(); i++) r->m->z80->setD(r->m->z80, (u16)(0x6030 + i), get[i]);
                for (size_t i = 0; i < irq.size(); i++) r->m->z80->setD(r->m->z80, (u16)(0x7A00 + i), irq[i]);
                r->m->z80->setD(r->m->z80, 0x7CFF, 0x00);
                r->m->z80->setD(r->m->z80, 0x7D00, 0x7A);
                r->m->machine.jump(&r->m->machine, 0x6000);
            }
            for (int frame = 0; frame < (rom48 ? 150 : 40); frame++) {
                a.m->machine.warp(&a.m->machine);
                while (b.m->machine.time < a.m->machine.time) b.step();
                const z80 &x = *a.m->z80, &y = *b.m->z80;
                const bool same = a.m->machine.time == b.m->machine.time && a.m->t == b.m->t && a.m->line == b.m->line &&
                                  x.r.pc == y.r.pc && x.r.sp == y.r.sp && x.r.af == y.r.af && x.r.bc == y.r.bc &&
                                  x.r.de == y.r.de && x.r.hl == y.r.hl && x.r.ix == y.r.ix && x.r.iy == y.r.iy &&
                                  x.r.ir == y.r.ir && x.r.iffw == y.r.iffw && x.T == y.T && (x.flags & 7) == (y.flags & 7) &&
                                  memcmp(a.m->ram[0], b.m->ram[0], 16384) == 0 &&
                                  memcmp(a.m->ram[1], b.m->ram[1], 16384) == 0 &&
                                  memcmp(a.m->ram[2], b.m->ram[2], 16384) == 0;
                ASSERT_TRUE(same) << "after warp frame " << frame << ": time " << a.m->machine.time << " / "
                                  << b.m->machine.time << ", PC " << x.r.pc << " / " << y.r.pc << ", R " << (int)x.r.r
                                  << " / " << (int)y.r.r;
            }
            if (!rom48) EXPECT_GT(a.m->z80->getD(a.m->z80, 0x7E23), 5) << "halts";
            // (the 48K-class models share the record, and with it the head of their storage)
            EXPECT_GT(zx::storage<zx::Spectrum48kPal>(a.m)->trial.skipped, (rom48 ? 100u : 20u) * 10) << "runs skipped";
        }
    }
}

}  // namespace

namespace {

// The fast boot: from a reset, frames run through the boot warp followed by the frame-end swap (the first ones
// while the monitor still runs free), and the last four through the frame loop. After every frame the machine
// must stand where 200 frames of the frame loop leave it, the paged models' AY included; after the drawn frames
// its picture latches and its last picture too.
TEST(Spectrum, FastBootMatchesTheFrameLoopEveryFrame) {
    const std::string dir = std::string(KVO_SHARED_DIR) + "/firmware/spectrum/";
    auto load = [&](const char *name, std::vector<u8> &out) {
        out.assign(16384, 0);
        FILE *f = fopen((dir + name).c_str(), "rb");
        if (!f) return false;
        bool ok = fread(out.data(), 1, out.size(), f) == out.size();
        fclose(f);
        return ok;
    };
    struct Firmware {
        const char *model;
        std::vector<const char *> pages;
        int paging;  // 0 none, 1 port 7FFD, 2 ports 7FFD and 1FFD
    };
    const Firmware firmware[] = {
        {"spectrum48kpal", {"48.rom"}, 0}, {"spectrum48ki2", {"48.rom"}, 0}, {"spectrum48kntsc", {"48.rom"}, 0},
        {"spectrum16k", {"48.rom"}, 0}, {"tk90xpalm", {"48.rom"}, 0}, {"tk90xpaln", {"48.rom"}, 0},
        {"inves", {"48.rom"}, 0}, {"spectrum128k", {"128-0.rom", "128-1.rom"}, 1},
        {"plus2a", {"plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"}, 2},
        {"plus3", {"plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"}, 2},
        {"pentagon", {"128-0.rom", "128-1.rom"}, 1},
    };
    int ran = 0;
    for (const Firmware &fw : firmware) {
        const ModelInfo *md = zx::findModel(fw.model);
        ASSERT_NE(md, nullptr) << fw.model;
        std::vector<std::vector<u8>> pages(fw.pages.size());
        bool have = true;
        for (size_t p = 0; p < fw.pages.size(); p++) have = have && load(fw.pages[p], pages[p]);
        if (!have) continue;
        SCOPED_TRACE(md->name);
        auto bootWarp = (void (*)(zxSpectrumS *))dlsym(RTLD_DEFAULT, (std::string(md->name) + "DoBootWarp").c_str());
        ASSERT_TRUE(bootWarp);
        Rig fast(md), plain(md);
        // the paged models' AY steps only with a mixer that has its channels
        kvoMixer *mixers[2] = {kvoMixerNew(md->tm.frameT(), md->fps, md->tm.frameT() * md->fps / 32),
                               kvoMixerNew(md->tm.frameT(), md->fps, md->tm.frameT() * md->fps / 32)};
        Rig *rigs[2] = {&fast, &plain};
        for (int k = 0; k < 2; k++) {
            kvoMixerAddChannels(mixers[k], 4);
            md->configure(rigs[k]->m, mixers[k]);
            for (size_t p = 0; p < pages.size() && p < md->romPages; p++)
                memcpy(rigs[k]->m->rom[p], pages[p].data(), 16384);
            rigs[k]->m->machine.reset(&rigs[k]->m->machine, 1);
        }
        const int frames = 200, drawn = 4;
        for (int i = 0; i < frames; i++) {
            Rig::current = &fast;
            if (i < frames - drawn) {
                bootWarp(fast.m);
                fast.m->machine.swap(&fast.m->machine);
            } else {
                fast.frame();
            }
            Rig::current = &plain;
            plain.frame();
            const zxSpectrumS *a = fast.m, *b = plain.m;
            ASSERT_EQ(fast.swaps, plain.swaps) << "frame " << i;
            ASSERT_EQ(a->machine.time, b->machine.time) << "frame " << i;
            ASSERT_EQ(a->frame, b->frame) << "frame " << i;
            ASSERT_TRUE(a->t == b->t && a->line == b->line && a->dline == b->dline && a->dclock == b->dclock)
                << "frame " << i;
            ASSERT_TRUE(a->interrupts == b->interrupts && a->border == b->border && a->portFe == b->portFe &&
                        a->ear == b->ear && a->mic == b->mic && a->level == b->level)
                << "frame " << i;
            ASSERT_EQ(memcmp(&a->z80->r, &b->z80->r, sizeof a->z80->r), 0) << "frame " << i;
            ASSERT_TRUE(a->z80->T == b->z80->T && a->z80->flags == b->z80->flags && a->z80->ipc == b->z80->ipc &&
                        a->z80->uops == b->z80->uops && a->z80->nmi == b->z80->nmi)
                << "frame " << i;
            for (u32 addr = 0; addr < 65536; addr++)
                ASSERT_EQ(a->z80->getD(a->z80, (u16)addr), b->z80->getD(b->z80, (u16)addr)) << "frame " << i;
            if (fw.paging) {
                auto *pa = (const zxSpectrum128kS *)a, *pb = (const zxSpectrum128kS *)b;
                ASSERT_EQ(pa->memory7f, pb->memory7f) << "frame " << i;
                if (fw.paging == 2) {
                    ASSERT_EQ(((const plus2aS *)a)->memory1f, ((const plus2aS *)b)->memory1f) << "frame " << i;
                }
                for (u32 p = 0; p < 8; p++) ASSERT_EQ(memcmp(pa->ram[p], pb->ram[p], 16384), 0) << "frame " << i;
                ASSERT_EQ(memcmp(&pa->ay, &pb->ay, offsetof(ay891x, audio)), 0) << "AY, frame " << i;
                ASSERT_EQ(memcmp(mixers[0]->input, mixers[1]->input, 4 * sizeof(float)), 0) << "frame " << i;
            }
        }
        const zxSpectrumS *a = fast.m, *b = plain.m;
        EXPECT_TRUE(a->pixelL == b->pixelL && a->attrL == b->attrL && a->pixel == b->pixel && a->attr == b->attr &&
                    a->borderLatch == b->borderLatch && a->fg == b->fg && a->bg == b->bg);
        EXPECT_EQ(fast.pixels, plain.pixels);
        EXPECT_TRUE(fast.buf == plain.buf) << "the last picture differs";
        for (int k = 0; k < 2; k++) {
            md->configure(rigs[k]->m, rigs[k]->mixer);
            kvoMixerDelete(mixers[k]);
        }
        ran++;
    }
    if (ran == 0) GTEST_SKIP() << "no Spectrum firmware in " << dir;
}

}  // namespace

namespace {

// The boot warp steps the paged models' AY only where a register write needs it and at the frame end, many
// ticks at a time. A program writing every register (tone, noise and envelope periods, shapes that restart the
// envelope, the mixer, the ports) in bursts and after pauses of up to a few thousand T-states, with the AY's
// state and output compared with the frame loop's after every frame.
TEST(Spectrum, BootWarpStepsTheAyAsTheFrameLoop) {
    // 8000: di; ld hl,0
    // 8004: inc hl; ld a,l; and 15; ld bc,FFFD; out (c),a; ld a,h; xor l; rlca; xor l; ld b,BF; out (c),a
    //       ld a,l; and 0x3F; jr nz,+7; ld a,h; or 1; ld b,a; 801E: djnz 801E; 8020: jr 8004
    //       (every 64th write a pause of up to 255 djnz loops)
    const std::vector<u8> program = {0xF3, 0x21, 0x00, 0x00, 0x23, 0x7D, 0xE6, 0x0F, 0x01, 0xFD, 0xFF, 0xED,
                                     0x79, 0x7C, 0xAD, 0x07, 0xAD, 0x06, 0xBF, 0xED, 0x79, 0x7D, 0xE6, 0x3F,
                                     0x20, 0x06, 0x7C, 0xF6, 0x01, 0x47, 0x10, 0xFE, 0x18, 0xE2};
    for (const char *name : {"spectrum128k", "plus3", "pentagon"}) {
        const ModelInfo *md = zx::findModel(name);
        ASSERT_NE(md, nullptr) << name;
        SCOPED_TRACE(name);
        auto bootWarp = (void (*)(zxSpectrumS *))dlsym(RTLD_DEFAULT, (std::string(name) + "DoBootWarp").c_str());
        ASSERT_TRUE(bootWarp);
        Rig fast(md), plain(md);
        Rig *rigs[2] = {&fast, &plain};
        kvoMixer *mixers[2];
        for (int k = 0; k < 2; k++) {
            mixers[k] = kvoMixerNew(md->tm.frameT(), md->fps, md->tm.frameT() * md->fps / 32);
            kvoMixerAddChannels(mixers[k], 4);
            md->configure(rigs[k]->m, mixers[k]);
            Rig::current = rigs[k];
            for (size_t i = 0; i < program.size(); i++)
                rigs[k]->m->z80->setD(rigs[k]->m->z80, (u16)(0x8000 + i), program[i]);
            rigs[k]->m->machine.jump(&rigs[k]->m->machine, 0x8000);
        }
        for (int i = 0; i < 60; i++) {
            Rig::current = &fast;
            bootWarp(fast.m);
            fast.m->machine.swap(&fast.m->machine);
            Rig::current = &plain;
            plain.frame();
            auto *a = (const zxSpectrum128kS *)fast.m, *b = (const zxSpectrum128kS *)plain.m;
            ASSERT_EQ(a->machine.time, b->machine.time) << "frame " << i;
            ASSERT_EQ(memcmp(&a->z80->r, &b->z80->r, sizeof a->z80->r), 0) << "frame " << i;
            ASSERT_EQ(memcmp(&a->ay, &b->ay, offsetof(ay891x, audio)), 0) << "AY, frame " << i;
            ASSERT_EQ(memcmp(mixers[0]->input, mixers[1]->input, 4 * sizeof(float)), 0) << "frame " << i;
        }
        EXPECT_GT(fast.m->z80->r.hl, 5000) << "the program hardly ran";
        for (int k = 0; k < 2; k++) {
            md->configure(rigs[k]->m, rigs[k]->mixer);
            kvoMixerDelete(mixers[k]);
        }
    }
}

}  // namespace
