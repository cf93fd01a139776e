// The ZX-Uno core: register file and ports, paging per mode, DivMMC automatic paging, contention, the flash and
// the SD card on the SPI bus, the master tick (CPU speeds, DMA, interrupts, border, sync), pictures of programs
// assembled at test time in every screen mode with the debug renders, audio through the controller, warp
// against the tick loop, and boots to the Spectrum start-up screen through the harness.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/controller.h"
#include "emulation/mixer.h"
#include "common/bufferChain.h"
#include "lumo/memory.h"
#include "machines/zxuno/zxunoCore.h"
#include "harness.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include "stb_image_write.h"
#pragma GCC diagnostic pop
#include "kvo_paths.h"

namespace {

using kvotest::harness;

constexpr u32 kFrameTicks = 312 * 224 * 8;

// A machine with its own frame buffer and a swap hook that rewinds it; optionally a real controller.
struct Rig {
    const zxu::ModelInfo *md;
    zxUnoS *m;
    z80 *z;
    kvoMixer *mixer;
    std::vector<u32> buf;
    std::vector<u32> last;  // the last finished frame
    u32 swaps = 0;
    u64 swapTime = 0, frameLen = 0;
    static Rig *current;

    explicit Rig(const char *prefix = "zxuno") : md(zxu::findModel(prefix)) {
        mixer = kvoMixerNew(kFrameTicks, 50, kFrameTicks * 50 / 128);
        kvoMixerAddChannels(mixer, 8);
        m = md->create();
        z = m->z80;
        md->configure(m, mixer);
        buf.assign((size_t)zxu::kWidth * zxu::kHeight + 16, 0);
        m->machine.video = buf.data();
        m->machine.swap = [](kvoMachine *k) {
            Rig *r = current;
            r->swaps++;
            r->frameLen = k->time - r->swapTime;
            r->swapTime = k->time;
            r->last.assign(r->buf.begin(), r->buf.begin() + zxu::kWidth * zxu::kHeight);
            k->video = r->buf.data();
        };
        current = this;
        m->machine.reset(&m->machine, 1);
    }
    ~Rig() {
        md->destroy(m);
        kvoMixerDelete(mixer);
    }
    void out(u16 port, u8 v) { z->outL(z, port, v); }
    u8 in(u16 port) { return z->in(z, port); }
    void reg(u8 r, u8 v) {
        out(0xFC3B, r);
        out(0xFD3B, v);
    }
    u8 reg(u8 r) {
        out(0xFC3B, r);
        return in(0xFD3B);
    }
    void tick() { m->machine.step(&m->machine); }
    // Master ticks until the ULA has advanced n T-states.
    void ulaT(u32 n) {
        for (u32 i = 0; i < n; i++) {
            tick();
            while (m->machine.time & 7) tick();
        }
    }
    void seek(u32 t, u32 line) {
        for (u32 i = 0; i < 400000 && !(m->t == t && m->line == line); i++) ulaT(1);
        ASSERT_TRUE(m->t == t && m->line == line);
    }
    void frames(u32 n) {
        for (u32 i = 0; i < n; i++) m->machine.frame(&m->machine);
    }
    // Normal mode (out of boot mode), RAM loaded at `at`, PC there.
    void run(const std::vector<u8> &code, u16 at = 0x8000) {
        reg(0x00, 0x00);
        for (size_t i = 0; i < code.size(); i++) zxunoMemPoke(z, (u16)(at + i), code[i]);
        m->machine.jump(&m->machine, at);
    }
    // Normal mode with `code` at 8000h as run() puts it, an IM 1 handler at 0038h of the ROM and of the DivMMC's
    // ROM page (PUSH AF; LD A,(8FF0h); INC A; LD (8FF0h),A; POP AF; JP 1FF8h; at 1FF8h EI, at 1FF9h RET: entered
    // and left through the DivMMC's trap addresses when it is on), masterconf and the CPU speed set, and the
    // floating bus on odd ports.
    void runWithHandler(const std::vector<u8> &code, u8 masterconf, u8 speed) {
        static const u8 handler[] = {0xF5, 0x3A, 0xF0, 0x8F, 0x3C, 0x32, 0xF0, 0x8F, 0xF1, 0xC3, 0xF8, 0x1F};
        for (u32 page : {16u, 24u}) {
            memcpy(&m->ram[page][0x38], handler, sizeof handler);
            m->ram[page][0x1FF8] = 0xFB;
            m->ram[page][0x1FF9] = 0xC9;
        }
        run(code);
        reg(0x00, masterconf);
        reg(0x0B, speed);
        reg(0x0E, zxu::DI1FFD);
    }
    // The 16 KB page (0-255 of 8 KB) a slot shows, -1 for the boot ROM.
    int pageOf(u32 slot) {
        if (m->bank[slot] == m->rom[0]) return -1;
        for (u32 p = 0; p < md->ramPages; p++)
            if (m->bank[slot] == m->ram[p]) return (int)p;
        return -2;
    }
    // Pixel (x, y) of the 256 x 192 Spectrum picture in the last frame (each pixel is two monitor pixels wide).
    u32 pixel(u32 x, u32 y) { return last[(47 + y) * zxu::kWidth + 108 + 2 * x] & 0xFFFFFF; }
    u32 monitor(u32 x, u32 y) { return last[y * zxu::kWidth + x] & 0xFFFFFF; }
    void png(const std::string &name) {
        const std::string path = testing::TempDir() + name + ".png";
        stbi_write_png(path.c_str(), zxu::kWidth, zxu::kHeight, 4, last.data(), zxu::kWidth * 4);
    }
};
Rig *Rig::current = nullptr;

// Assembles a source with pasmo; empty when pasmo is not installed.
std::vector<u8> assemble(const std::string &source) {
    if (access("/usr/bin/pasmo", X_OK) != 0) return {};
    const std::string stem = testing::TempDir() + "kvo_zxuno_" + std::to_string(getpid());
    const std::string src = stem + ".asm", bin = stem + ".bin";
    FILE *f = fopen(src.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    fputs(source.c_str(), f);
    fclose(f);
    const std::string cmd = "pasmo --bin " + src + " " + bin + " 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << source;
    std::vector<u8> out;
    kvotest::readFile(bin, out);
    remove(src.c_str());
    remove(bin.c_str());
    return out;
}

#define NEED_PASMO(code) \
    if ((code).empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)"

// ---- register file and ports ------------------------------------------------------------------------------
TEST(ZxUno, BootModeMirrorsTheBootRomReadOnly) {
    Rig r;
    for (u32 i = 0; i < 8192; i++) r.m->rom[0][i] = (u8)(i * 7);
    EXPECT_EQ(zxunoMemRead(r.z, 0x0123), (u8)(0x123 * 7));
    EXPECT_EQ(zxunoMemRead(r.z, 0x2123), (u8)(0x123 * 7)) << "the 8 KB ROM shows twice";
    zxunoMemWrite(r.z, 0x2123, 0x55);
    zxunoMemWrite(r.z, 0x0123, 0x55);
    EXPECT_EQ(zxunoMemRead(r.z, 0x0123), (u8)(0x123 * 7)) << "boot ROM slots are read-only";
    // mastermapper pages C000; ignored outside boot mode.
    r.reg(0x01, 0x23);
    EXPECT_EQ(r.pageOf(6), 2 * (0x23 & 0x1F));
    r.reg(0x00, 0x00);
    r.reg(0x01, 0x05);
    EXPECT_EQ(r.reg(0x01), 0x23) << "mastermapper is ignored outside boot mode";
    Rig r42("zxuno42");
    r42.reg(0x01, 0x7F);
    EXPECT_EQ(r42.pageOf(7), 255) << "v4.2 reaches its last RAM page";
}

TEST(ZxUno, RegisterFileEdgeCases) {
    Rig r;
    // The lock: timing and contention bits change, boot mode, DIVEN and the lock stay, flash registers inert.
    r.reg(0x00, 0x83);
    r.reg(0x00, 0x70);
    EXPECT_EQ(r.reg(0x00), 0xF3);
    EXPECT_EQ(r.m->tlines, 320) << "the timing row follows the write";
    r.m->flash->control |= 1;
    r.reg(0x03, 0x00);
    EXPECT_EQ(r.m->flash->control & 1, 1u) << "register 0x03 is inert while locked";
    // Register 0x43 keeps 3 bits and touches nothing else.
    Rig s;
    s.reg(0x43, 0xFF);
    EXPECT_EQ(s.reg(0x43), 7);
    EXPECT_EQ(s.m->hoffs48k, 0x38);
    // 16-bit DMA registers: low byte then high byte.
    s.reg(0xA1, 0x34);
    EXPECT_EQ(s.m->dmasrc, 0x3400);
    s.out(0xFD3B, 0x12);
    EXPECT_EQ(s.m->dmasrc, 0x1234);
    EXPECT_EQ(s.reg(0xA1), 0x34) << "reads give the low byte";
    // The core id, restarted by a register select.
    std::string id;
    s.out(0xFC3B, 0xFF);
    for (int i = 0; i < 20; i++) id += (char)s.in(0xFD3B);
    EXPECT_EQ(id, std::string("EXP26-040418\0\0\0\0EXP2", 20));
    s.out(0xFC3B, 0xFF);
    EXPECT_EQ(s.in(0xFD3B), 'E');
    // Unknown registers, 0xFC, scratch.
    EXPECT_EQ(s.reg(0x55), 0xFF);
    EXPECT_EQ(s.reg(0xFC), 0x00);
    s.reg(0xFE, 0x5A);
    EXPECT_EQ(s.reg(0xFE), 0x5A);
    EXPECT_EQ(s.in(0xFC3B), 0xFE);
    // Radastan offset: low byte, then high byte masked to 6 bits; selecting 0x41 restarts the toggle.
    s.reg(0x41, 0xCD);
    s.out(0xFD3B, 0xFF);
    EXPECT_EQ(s.m->radasoffset, 0x3FCD);
    EXPECT_EQ(s.reg(0x41), 0xCD);
    EXPECT_EQ(s.in(0xFD3B), 0x3F);
    // Raster control: line bit 8, ENARINT and DISVINT from the value.
    s.reg(0x0D, 0xFF);
    EXPECT_EQ(s.m->rasterCtrl & 7, 7);
}

TEST(ZxUno, AyCovoxAndUlaPlusPorts) {
    Rig r;
    r.out(0xFFFD, 0xFF);
    EXPECT_EQ(r.m->iselect, 1u) << "0xFF selects the second AY";
    r.out(0xFFFD, 0x07);
    r.out(0xBFFD, 0x3F);
    EXPECT_EQ(r.m->ay1.r[7], 0x3F);
    EXPECT_EQ(r.in(0xFFFD), 0x3F);
    r.out(0xFFFD, 0xFE);
    EXPECT_EQ(r.m->iselect, 0u);
    r.reg(0x0E, zxu::DITAY);
    r.out(0xFFFD, 0xFF);
    EXPECT_EQ(r.m->iselect, 0u);
    EXPECT_EQ(r.m->ayselect, 15u) << "with DITAY 0xFF selects register 15";
    struct Covox {
        u16 port;
        u8 v, expect;
    } covox[] = {{0x24DF, 0x10, 0x00}, {0x24DF, 0x24, 0x24}, {0x00DF, 0x10, 0x10}, {0x12FB, 0x99, 0x99}};
    for (const Covox &c : covox) {
        r.out(c.port, c.v);
        EXPECT_EQ(r.m->covox, c.expect) << std::hex << c.port << " " << (int)c.v;
    }
    // ULAplus: palette entry 9 written and read back, then the mode group.
    r.out(0xBF3B, 0x09);
    r.out(0xFF3B, 0x1C);
    EXPECT_EQ(r.in(0xFF3B), 0x1C);
    EXPECT_EQ(r.m->ulaPlusPaletteARGB[9], 0xFFu);
    r.out(0xBF3B, 0x40);
    r.out(0xFF3B, 0x01);
    EXPECT_EQ(r.in(0xFF3B), 0x01);
    EXPECT_EQ(r.m->ulaPlusCtrl, 3);
}

TEST(ZxUno, MappingPerMode) {
    struct Case {
        const char *name;
        u8 masterconf, devctrl, p7f, p1f, timex, ctimex, mmc;
        int pages[8];  // 8 KB pages per slot; -1 the boot ROM
        u8 rw;         // bit per slot
    } cases[] = {
        {"boot", 0x01, 0, 0, 0, 0, 0, 0, {-1, -1, 10, 11, 4, 5, 0, 1}, 0xFC},
        {"48K ROM", 0x00, 0, 0x10, 0, 0, 0, 0, {18, 19, 10, 11, 4, 5, 0, 1}, 0xFC},
        {"ROM 3, bank 7", 0x00, 0, 0x17, 0x04, 0, 0, 0, {22, 23, 10, 11, 4, 5, 14, 15}, 0xFC},
        {"DIROM7F", 0x00, zxu::DIROM7F, 0x10, 0, 0, 0, 0, {16, 17, 10, 11, 4, 5, 0, 1}, 0xFC},
        {"special 4,7,6,3", 0x00, 0, 0, 0x07, 0, 0, 0, {8, 9, 14, 15, 12, 13, 6, 7}, 0xFF},
        {"Timex DOCK", 0x00, zxu::DI1FFD | zxu::ENMMU, 0, 0, 0x81, 0, 0, {48, 17, 10, 11, 4, 5, 0, 55}, 0xFD},
        {"Timex EXROM", 0x00, zxu::DI1FFD | zxu::ENMMU, 0, 0, 0x03, 0x80, 0, {56, 57, 10, 11, 4, 5, 0, 1}, 0xFF},
        {"DivMMC CONMEM", 0x02, 0, 0, 0, 0, 0, 0x85, {24, 37, 10, 11, 4, 5, 0, 1}, 0xFE},
        {"DivMMC MAPRAM", 0x02, 0, 0, 0, 0, 0, 0x42, {16, 17, 10, 11, 4, 5, 0, 1}, 0xFC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.reg(0x0E, c.devctrl);
        r.m->memory7f = c.p7f;
        r.m->memory1f = c.p1f;
        r.m->memoryTimex = c.timex;
        r.m->configTimex = c.ctimex;
        r.m->mmcCtrl = c.mmc;
        r.reg(0x00, c.masterconf);
        for (u32 s = 0; s < 8; s++) {
            EXPECT_EQ(r.pageOf(s), c.pages[s]) << "slot " << s;
            EXPECT_EQ(r.m->bankRW[s] != 0, ((c.rw >> s) & 1) != 0) << "slot " << s;
        }
    }
    // MAPRAM pages DivMMC RAM 3 in once automatic paging starts.
    Rig r;
    r.out(0x00E3, 0x42);
    r.reg(0x00, 0x02);
    r.z->flags = 2;
    zxunoMemRead(r.z, 0x0038);
    EXPECT_EQ(r.pageOf(0), 35);
    EXPECT_EQ(r.pageOf(1), 34);
    r.out(0x00E3, 0x00);
    EXPECT_EQ(r.m->mmcCtrl, 0x40) << "MAPRAM stays once set";
}

TEST(ZxUno, PagingPorts) {
    Rig r;
    r.reg(0x00, 0x00);
    r.out(0x7FFD, 0x13);
    EXPECT_EQ(r.pageOf(6), 6);
    r.out(0x1FFD, 0x04);
    EXPECT_EQ(r.pageOf(0), 22);
    r.out(0x7FFD, 0x20);
    r.out(0x7FFD, 0x07);
    EXPECT_EQ(r.m->memory7f, 0x20) << "bit 5 locks the paging";
    Rig t;
    t.reg(0x00, 0x00);
    t.reg(0x0E, zxu::DI1FFD | zxu::ENMMU);
    t.out(0x00F4, 0x04);
    EXPECT_EQ(t.in(0x00F4), 0x04);
    EXPECT_EQ(t.pageOf(2), 50);
    t.out(0x1FFD, 0x04);
    EXPECT_EQ(t.m->memory1f, 0) << "1FFD is off with DI1FFD";
}

TEST(ZxUno, DivMmcAutomaticPaging) {
    Rig r;
    r.reg(0x00, zxu::DIVEN);
    r.m->ram[16][0x0038] = 0xA1;
    r.m->ram[24][0x0038] = 0xD1;
    r.m->ram[16][0x0039] = 0xA2;
    r.m->ram[24][0x0039] = 0xD2;
    r.m->ram[16][0x1FF8] = 0xA4;
    r.m->ram[24][0x1FF8] = 0xD4;
    r.m->ram[17][0x1D00] = 0xA3;
    r.m->ram[32][0x1D00] = 0xD3;  // DivMMC RAM 0 at 2000-3FFF: 3D00 lies in slot 1
    auto fetch = [&](u16 a) {
        r.z->flags = 2;
        const u8 v = zxunoMemRead(r.z, a);
        r.z->flags = 0;
        return v;
    };
    EXPECT_EQ(zxunoMemRead(r.z, 0x0038), 0xA1) << "a data read does not page";
    EXPECT_EQ(zxunoMemRead(r.z, 0x0039), 0xA2);
    EXPECT_EQ(fetch(0x0038), 0xA1) << "the trap fetch comes from the ROM";
    EXPECT_EQ(fetch(0x0039), 0xD2) << "the next fetch from the DivMMC";
    EXPECT_EQ(fetch(0x1FF8), 0xD4) << "the fetch at 1FF8 still from the DivMMC";
    EXPECT_EQ(fetch(0x0039), 0xA2) << "paged out after it";
    EXPECT_EQ(zxunoMemRead(r.z, 0x3D00), 0xA3);
    EXPECT_EQ(fetch(0x3D00), 0xD3);
    EXPECT_NE(r.m->mmcStatus & 4, 0) << "3D00 pages in before the read";
    // A DMA read is no opcode fetch, even while the CPU's M1 flag stands.
    Rig d;
    d.reg(0x00, zxu::DIVEN);
    d.z->flags = 2;
    d.reg(0xA1, 0x38);
    d.out(0xFD3B, 0x00);
    d.reg(0xA2, 0x00);
    d.out(0xFD3B, 0x90);
    d.reg(0xA4, 0x01);
    d.out(0xFD3B, 0x00);
    d.reg(0xA0, 0x01);
    for (int i = 0; i < 16; i++) zxu::dmaTick<zxu::Uno41>(d.m, (u64)i * 4);
    EXPECT_EQ(d.m->mmcStatus & 4, 0);
    EXPECT_EQ(d.m->dmaMasterCtrl & 3, 0);
}

TEST(ZxUno, Contention) {
    Rig r;
    r.reg(0x00, 0x00);
    struct Case {
        u16 addr;
        u8 timex, p7f;
        bool contended;
    } cases[] = {
        {0x4000, 0, 0, true},   {0x6000, 0, 0, true},    {0x4000, 0x04, 0, false}, {0x6000, 0x08, 0, false},
        {0x8000, 0, 0, false},  {0xC000, 0, 0x05, true}, {0xC000, 0, 0x07, true},  {0xC000, 0, 0x01, false},
        {0xE000, 0x80, 5, false}, {0x0000, 0, 0, false},
    };
    r.seek(16, 10);  // t & 7 = 0: wait 6
    for (const Case &c : cases) {
        r.m->memoryTimex = c.timex;
        r.m->memory7f = c.p7f;
        zxunoMapper(r.m);
        EXPECT_EQ(zxunoMemCon(r.z, c.addr), c.contended ? 6u : 0u) << std::hex << c.addr;
    }
    r.m->memoryTimex = 0;
    r.m->memory7f = 0;
    zxunoMapper(r.m);
    // I/O: even uncontended = C now; contended odd = four checks from the T-state before.
    EXPECT_EQ(zxunoIOCon(r.z, 0x00FE), 6u);
    EXPECT_EQ(zxunoIOCon(r.z, 0x00FF), 0u);
    EXPECT_EQ(zxunoIOCon(r.z, 0x40FE), 0u + 6u) << "p0 = t 15 waits 0, then t 16 waits 6";
    EXPECT_EQ(zxunoIOCon(r.z, 0x40FF), 0u + 6u + 0u + 6u) << "t 15, 16, 23, 24";
    EXPECT_EQ(zxunoIOCon(r.z, 0xBF3B), 6u) << "the ULAplus ports count as even";
    r.reg(0x00, zxu::DISCONT);
    EXPECT_EQ(zxunoMemCon(r.z, 0x4000), 0u);
    EXPECT_EQ(zxunoIOCon(r.z, 0x40FE), 0u);
    // Outside the picture nothing waits.
    r.reg(0x00, 0x00);
    r.seek(200, 10);
    EXPECT_EQ(zxunoMemCon(r.z, 0x4000), 0u);
}

// ---- the SPI bus ------------------------------------------------------------------------------------------
TEST(ZxUno, FlashThroughTheRegisters) {
    for (const char *prefix : {"zxuno", "zxuno42"}) {
        SCOPED_TRACE(prefix);
        Rig r(prefix);
        w25qx *ref = w25qxCreate(r.m->flash->type);
        for (u32 i = 0; i < 4096; i++) r.m->flash->mem[0x12300 + i] = ref->mem[0x12300 + i] = (u8)(i * 13 + 5);
        auto refCmd = [&](std::vector<u8> cmd, u32 n) {
            w25qxCS(ref, 1);
            w25qxCS(ref, 0);
            u8 o;
            for (u8 b : cmd) w25qxDo(ref, b, &o, 0);
            std::vector<u8> v;
            for (u32 i = 0; i < n; i++) {
                w25qxDo(ref, 0xFF, &o, 0);
                v.push_back(o);
            }
            return v;
        };
        auto unoCmd = [&](std::vector<u8> cmd, u32 n) {
            r.reg(0x03, 1);
            r.reg(0x03, 0);
            r.out(0xFC3B, 0x02);
            for (u8 b : cmd) r.out(0xFD3B, b);
            r.in(0xFD3B);  // the first read gives the byte of the exchange before it
            std::vector<u8> v;
            for (u32 i = 0; i < n; i++) v.push_back(r.in(0xFD3B));
            return v;
        };
        const std::vector<u8> id = unoCmd({0x9F}, 3);
        EXPECT_EQ(id, refCmd({0x9F}, 3));
        EXPECT_EQ(id[0], 0xEF) << "Winbond";
        EXPECT_EQ(unoCmd({0x03, 0x01, 0x23, 0x00}, 64), refCmd({0x03, 0x01, 0x23, 0x00}, 64));
        w25qxFree(ref);
    }
}

TEST(ZxUno, SdCardThroughThePorts) {
    const std::string path = testing::TempDir() + "kvo_zxuno_sd_" + std::to_string(getpid()) + ".img";
    std::vector<u8> image(1 << 20);
    for (size_t i = 0; i < image.size(); i++) image[i] = (u8)(i * 31 + (i >> 9));
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(image.data(), 1, image.size(), f), image.size());
    fclose(f);
    Rig r;
    EXPECT_EQ(r.in(0x00EB), 0xFF) << "no card";
    r.m->cards[0] = sdspiCreate(path.c_str());
    ASSERT_NE(r.m->cards[0], nullptr);
    sdspiFree(r.m->cards[0]);
    r.m->cards[0] = sdspiCreate(path.c_str());
    r.out(0x00E7, 1);  // deselected: idle clocks
    for (int i = 0; i < 10; i++) r.out(0x00EB, 0xFF);
    r.out(0x00E7, 0);
    auto command = [&](u8 cmd, u32 arg) {
        for (u8 b : {(u8)(0x40 | cmd), (u8)(arg >> 24), (u8)(arg >> 16), (u8)(arg >> 8), (u8)arg, (u8)0x95})
            r.out(0x003F, b);
        for (int i = 0; i < 16; i++)
            if (u8 v = r.in(0x003F); v != 0xFF) return (int)v;
        return -1;
    };
    EXPECT_EQ(command(0, 0), 0x01) << "idle";
    EXPECT_EQ(command(1, 0), 0x00) << "ready";
    ASSERT_EQ(command(17, 0), 0x00);
    int token = 0xFF;
    for (int i = 0; i < 16 && token == 0xFF; i++) token = r.in(0x00EB);
    ASSERT_EQ(token, 0xFE);
    std::vector<u8> sector(512);
    for (u8 &b : sector) b = r.in(0x00EB);
    EXPECT_TRUE(memcmp(sector.data(), image.data(), 512) == 0);
    // The flash data register reaches the card while the flash is deselected.
    r.reg(0x03, 1);
    r.out(0x00E7, 0);
    EXPECT_EQ(command(17, 512), 0x00);
    r.out(0xFC3B, 0x02);
    token = 0xFF;
    for (int i = 0; i < 16 && token == 0xFF; i++) token = r.in(0xFD3B);
    EXPECT_EQ(token, 0xFE);
    EXPECT_EQ(r.in(0xFD3B), image[512]);
    sdspiFree(r.m->cards[0]);
    r.m->cards[0] = nullptr;
    remove(path.c_str());
}

// ---- the master tick --------------------------------------------------------------------------------------
TEST(ZxUno, CpuSpeedsAndFrameLength) {
    for (u8 speed : {0x00, 0x40, 0x80, 0xC0}) {
        SCOPED_TRACE(speed);
        Rig r;
        std::vector<u8> nops(0x3000, 0x00);
        nops.insert(nops.begin(), 0xF3);  // DI
        r.run(nops);
        r.reg(0x0B, speed);
        r.ulaT(3);
        const u16 pc0 = r.z->r.pc;
        r.ulaT(400);
        // 400 ULA T-states: 400, 800, 1600 or 3200 CPU T-states of 4-T-state NOPs.
        const u32 cpuT = 400u << (speed >> 6);
        EXPECT_NEAR((double)(r.z->r.pc - pc0), cpuT / 4.0, 1.0);
        r.frames(30);
        EXPECT_EQ(r.frameLen, (u64)kFrameTicks) << "a locked frame lasts tlines x tt ULA T-states";
    }
}

TEST(ZxUno, DmaBurstTimedAndRestart) {
    auto setup = [](Rig &r, u16 src, u16 dst, u16 len, u16 pre) {
        for (auto [reg, v] : {std::pair<u8, u16>{0xA1, src}, {0xA2, dst}, {0xA4, len}, {0xA3, pre}}) {
            r.reg(reg, (u8)v);
            r.out(0xFD3B, (u8)(v >> 8));
        }
    };
    {
        SCOPED_TRACE("burst of 0x100 at 3.5 MHz");
        Rig r;
        r.run({0xF3, 0x00, 0x00, 0x18, 0xFC});
        for (u32 i = 0; i < 256; i++) r.m->ram[4][i] = (u8)(i ^ 0x5A);
        setup(r, 0x8000, 0xA000, 0x100, 0);
        const u16 pc = r.z->r.pc;
        const u32 T = r.z->T;
        const u64 t0 = r.m->machine.time;
        r.reg(0xA0, 0x01);
        u32 ticks = 0;
        while (r.m->dmaMasterCtrl & 3) {
            r.tick();
            ticks++;
            EXPECT_EQ(r.z->r.pc, pc);
            EXPECT_EQ(r.z->T, T) << "the CPU is held";
            if (ticks > 2000) break;
        }
        EXPECT_EQ(ticks, 256u) << "one transfer per 7 MHz tick";
        EXPECT_EQ(r.m->machine.time - t0, 256u * 4);
        EXPECT_EQ(memcmp(r.m->ram[4], r.m->ram[5], 256), 0);
        EXPECT_EQ(r.m->dmactrl & 3, 0) << "the end clears the mode";
    }
    {
        SCOPED_TRACE("length 0 moves 65536 bytes; writing 0 does not stop it");
        Rig r;
        r.reg(0x00, 0x00);
        setup(r, 0x8000, 0x8000, 0, 0);
        r.reg(0xA0, 0x01);
        r.reg(0xA0, 0x00);
        u32 ticks = 0;
        while ((r.m->dmaMasterCtrl & 3) && ticks < 300000) {
            r.tick();
            ticks++;
        }
        EXPECT_EQ(ticks, 65536u);
    }
    {
        SCOPED_TRACE("timed with prescaler, probe, then repeat");
        Rig r;
        r.run({0xF3, 0x18, 0xFE});
        setup(r, 0x8100, 0xA000, 4, 3);
        r.reg(0xA5, 0x02);
        r.out(0xFD3B, 0xA0);
        r.reg(0xA0, 0x03);
        const u64 t0 = r.m->machine.time;
        u32 transfers = 0;
        u16 last = r.m->dmalenC;
        while (transfers < 8) {
            r.tick();
            if (r.m->dmalenC != last) {
                transfers++;
                last = r.m->dmalenC;
            }
        }
        EXPECT_EQ(r.m->dmaMasterCtrl & 3, 3) << "mode 3 restarts";
        EXPECT_NEAR((double)(r.m->machine.time - t0), 8 * 4 * 4.0, 8.0) << "one transfer per 4 eligible ticks";
        EXPECT_EQ(r.reg(0xA6), 0x80) << "the probe address was written";
        EXPECT_EQ(r.reg(0xA6), 0x00) << "read clears it";
    }
}

TEST(ZxUno, InterruptsFrameAndRaster) {
    struct Case {
        const char *name;
        u8 masterconf, rctrl, rline;
        u32 line, from, to;  // INT expected on this line for t in [from, to]
    } cases[] = {
        {"frame 48K", 0x00, 0x01, 0xFF, 248, 0, 31},
        {"frame 128K", 0x10, 0x01, 0xFF, 248, 2, 33},
        {"frame Pentagon", 0x40, 0x01, 0xFF, 239, 161, 192},
        {"raster line 100", 0x00, zxu::ENARINT | zxu::DISVINT, 100, 99, 128, 159},
        {"raster line 0", 0x00, zxu::ENARINT | zxu::DISVINT, 0, 311, 128, 159},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.run({0xF3, 0x18, 0xFE});
        r.reg(0x00, c.masterconf);
        r.reg(0x0C, c.rline);
        r.reg(0x0D, c.rctrl);
        r.seek(0, 0);
        u32 hits = 0, wrong = 0;
        for (u32 i = 0; i < (u32)r.m->tlines * r.m->tt; i++) {
            const u32 t = r.m->t, line = r.m->line;
            r.ulaT(1);
            const bool on = r.m->interrupts & 1;
            const bool want = line == c.line && t >= c.from && t <= c.to;
            hits += on && want;
            wrong += on != want;
        }
        EXPECT_EQ(hits, c.to - c.from + 1);
        EXPECT_EQ(wrong, 0u);
    }
    // DISVINT without ENARINT: no INT in a whole frame.
    Rig r;
    r.run({0xF3, 0x18, 0xFE});
    r.reg(0x0D, zxu::DISVINT);
    for (u32 i = 0; i < 312 * 224; i++) {
        r.ulaT(1);
        ASSERT_EQ(r.m->interrupts & 1, 0) << "at " << r.m->t << "," << r.m->line;
    }
}

TEST(ZxUno, BorderResolutionAndTimexBorder) {
    for (u8 mc : {0x00, 0x40}) {
        SCOPED_TRACE(mc ? "Pentagon: every T-state" : "48K: every 4 T-states");
        Rig r;
        r.run({0xF3, 0x18, 0xFE});
        r.reg(0x00, mc);
        r.seek(2, 200);
        r.out(0x00FE, 0x04);
        r.ulaT(1);  // t 2
        EXPECT_EQ(r.m->borderLatch, mc ? zx::kPalette[4] : zx::kPalette[2]);
        r.ulaT(2);  // t 3, 4
        EXPECT_EQ(r.m->borderLatch, mc ? zx::kPalette[4] : zx::kPalette[2]);
        r.ulaT(1);  // t 5: t & 3 = 1
        EXPECT_EQ(r.m->borderLatch, zx::kPalette[4]);
    }
    Rig r;
    r.run({0xF3, 0x18, 0xFE});
    r.out(0x00FE, 0x02);
    r.out(0x00FF, 0x06 | (3 << 3));  // high resolution, ink 3
    r.ulaT(8);
    EXPECT_EQ(r.m->borderLatch, zx::kPalette[(~3) & 7]) << "the paper colour, whatever port FE says";
}

TEST(ZxUno, SyncMarksAndPentagonSwitch) {
    Rig r;
    r.run({0xF3, 0x18, 0xFE});
    r.frames(30);
    EXPECT_EQ(r.frameLen, (u64)kFrameTicks);
    EXPECT_EQ(r.m->line, 248u) << "the frame ends on the v-sync line";
    r.reg(0x00, 0x40);
    r.reg(0x85, 0x02);
    r.frames(5);
    EXPECT_EQ(r.frameLen, 320u * 224 * 8);
    EXPECT_EQ(r.m->line, 252u - 4) << "v-sync at 252 - 2 x voffsPEN";
    EXPECT_EQ(r.m->t, 180u + 1) << "h-sync at 180 after a hard reset";
}

TEST(ZxUno, DebugStopRunsOneMasterTick) {
    Rig r;
    r.run({0xF3, 0x18, 0xFE});
    brxBufferChain *chain = brxBufferChainNew(zxu::kWidth, zxu::kHeight);
    kvoEmulationController *c = kvoEmulationControllerNew(&r.m->machine, chain, nullptr);
    kvoEmulationControllerSetStatus(c, KVO_STATUS_DEBUG);
    r.mixer->c = 100;
    for (kvoMachineAction run : {r.m->machine.frame, r.m->machine.warp, r.m->machine.audio}) {
        const u64 t0 = r.m->machine.time;
        run(&r.m->machine);
        EXPECT_EQ(r.m->machine.time - t0, 8u);
    }
    kvoEmulationControllerFree(c);
    brxBufferChainFree(chain);
}

// ---- pictures ---------------------------------------------------------------------------------------------
constexpr u32 kRed = 0x0000CD, kYellow = 0x00CDCD, kBlue = 0xCD0000, kCyan = 0xCDCD00;

const char *kFill =
    "fill:   ld (hl),a\n"
    "        ld d,h\n"
    "        ld e,l\n"
    "        inc de\n"
    "        ldir\n"
    "        ret\n";

TEST(ZxUno, PicturesInEveryMode) {
    const std::string common = std::string(kFill);
    struct Case {
        const char *name;
        std::string source;  // runs at 8000h in normal mode, ends in a HALT loop
        std::vector<std::pair<std::pair<u32, u32>, u32>> pixels;  // Spectrum (x, y) -> colour
        std::vector<std::pair<std::pair<u32, u32>, u32>> monitor; // monitor (x, y) -> colour
    } cases[] = {
        {"spectrum",
         "        org 8000h\n di\n ld a,1\n out (0feh),a\n"
         " ld hl,4000h\n ld bc,17ffh\n ld a,0f0h\n call fill\n"
         " ld hl,5800h\n ld bc,2ffh\n ld a,32h\n call fill\n"
         " ld a,0dh\n ld (5800h+32*23+31),a\n"
         "hang: jr hang\n",
         {{{0, 0}, kRed}, {{4, 0}, kYellow}, {{255, 191}, kBlue}},
         {{{4, 4}, kBlue}}},
        {"timex high colour",
         "        org 8000h\n di\n ld a,2\n out (0ffh),a\n"
         " ld hl,4000h\n ld bc,17ffh\n ld a,0f0h\n call fill\n"
         " ld hl,6000h\n ld bc,17ffh\n ld a,32h\n call fill\n"
         " ld hl,6100h\n ld bc,1fh\n ld a,0dh\n call fill\n"
         "hang: jr hang\n",
         {{{0, 0}, kRed}, {{4, 0}, kYellow}, {{0, 1}, kCyan}, {{4, 1}, kBlue}, {{0, 2}, kRed}},
         {}},
        {"timex high resolution",
         "        org 8000h\n di\n ld a,6+(1*8)\n out (0ffh),a\n"
         " ld hl,4000h\n ld bc,17ffh\n ld a,0aah\n call fill\n"
         " ld hl,6000h\n ld bc,17ffh\n ld a,0fh\n call fill\n"
         "hang: jr hang\n",
         {},
         // 4 monitor pixels per bit pair: screen 0 byte AA then screen 1 byte 0F, one pixel per bit.
         {{{108, 47}, kBlue}, {{109, 47}, kYellow}, {{110, 47}, kBlue}, {{116, 47}, kYellow},
          {{120, 47}, kBlue}, {{123, 47}, kBlue}, {{124, 47}, kBlue}, {{127, 47}, kYellow}, {{4, 4}, kYellow}}},
        {"ulaplus",
         "        org 8000h\n di\n"
         " ld bc,0bf3bh\n ld a,2\n out (c),a\n ld b,0ffh\n ld a,1ch\n out (c),a\n"
         " ld b,0bfh\n ld a,14\n out (c),a\n ld b,0ffh\n ld a,03h\n out (c),a\n"
         " ld b,0bfh\n ld a,9\n out (c),a\n ld b,0ffh\n ld a,0e0h\n out (c),a\n"
         " ld b,0bfh\n ld a,40h\n out (c),a\n ld b,0ffh\n ld a,1\n out (c),a\n"
         " ld a,1\n out (0feh),a\n"
         " ld hl,4000h\n ld bc,17ffh\n ld a,0f0h\n call fill\n"
         " ld hl,5800h\n ld bc,2ffh\n ld a,32h\n call fill\n"
         "hang: jr hang\n",
         {{{0, 0}, 0x0000FF}, {{4, 0}, 0xFF0000}},
         {{{4, 4}, 0x00FF00}}},
        {"radastan",
         "        org 8000h\n di\n"
         " ld bc,0bf3bh\n ld a,1\n out (c),a\n ld b,0ffh\n ld a,1ch\n out (c),a\n"
         " ld b,0bfh\n ld a,2\n out (c),a\n ld b,0ffh\n ld a,0e0h\n out (c),a\n"
         " ld b,0bfh\n ld a,3\n out (c),a\n ld b,0ffh\n ld a,03h\n out (c),a\n"
         " ld bc,0fc3bh\n ld a,40h\n out (c),a\n inc b\n ld a,3\n out (c),a\n"
         " ld a,3\n out (0feh),a\n"
         " ld hl,4000h\n ld bc,1fffh\n ld a,12h\n call fill\n"
         " ld hl,4000h+64\n ld bc,63\n ld a,21h\n call fill\n"
         "hang: jr hang\n",
         {},
         // Radastan pixels are 4 monitor pixels wide and two lines high.
         {{{108, 47}, 0x0000FF}, {{112, 47}, 0x00FF00}, {{108, 48}, 0x0000FF}, {{108, 49}, 0x00FF00},
          {{4, 4}, 0xFF0000}}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> code = assemble(c.source + common);
        NEED_PASMO(code);
        Rig r;
        r.run(code);
        r.frames(30);
        std::string stem = std::string("zxuno_") + c.name;
        for (char &ch : stem) ch = ch == ' ' ? '_' : ch;
        r.png(stem);
        for (auto &[xy, colour] : c.pixels) EXPECT_EQ(r.pixel(xy.first, xy.second), colour) << xy.first << "," << xy.second;
        for (auto &[xy, colour] : c.monitor) EXPECT_EQ(r.monitor(xy.first, xy.second), colour) << xy.first << "," << xy.second;
        // The debug renders read the same memory.
        if (std::string(c.name) == "spectrum" || std::string(c.name) == "ulaplus") {
            u32 *ula = zxunoDoULA(r.m, nullptr), *attr = zxunoDoULAAttr(r.m, nullptr), *bits = zxunoDoULABitmap(r.m, nullptr);
            ASSERT_TRUE(ula && attr && bits);
            EXPECT_EQ(ula[0] & 0xFFFFFF, r.pixel(0, 0));
            EXPECT_EQ(ula[4] & 0xFFFFFF, r.pixel(4, 0));
            EXPECT_EQ(attr[256 * 7 + 0] & 0xFFFFFF, r.pixel(0, 0)) << "row 7 of the triangle: ink in its first pixel";
            EXPECT_EQ(attr[256 * 7 + 1] & 0xFFFFFF, r.pixel(4, 0));
            EXPECT_EQ(bits[0], 0xFFFFFFFFu);
            EXPECT_EQ(bits[4], 0u);
            lumoFree(ula);
            lumoFree(attr);
            lumoFree(bits);
        }
        if (std::string(c.name) == "radastan") {
            u32 *rad = zxunoDoULARadas(r.m, nullptr, 0);
            ASSERT_NE(rad, nullptr);
            EXPECT_EQ(rad[0] & 0xFFFFFF, 0x0000FFu);
            EXPECT_EQ(rad[1] & 0xFFFFFF, 0x00FF00u);
            EXPECT_EQ(rad[128] & 0xFFFFFF, 0x00FF00u);
            lumoFree(rad);
        }
    }
}

// ---- audio, warp ------------------------------------------------------------------------------------------
TEST(ZxUno, AudioThroughTheController) {
    Rig r;
    // AY 0 tone A full volume, AY 1 tone B full volume, DAC at 255, beeper on.
    const std::vector<u8> code = {0xF3, 0x18, 0xFE};
    r.run(code);
    for (auto [chip, reg, v] : {std::tuple<u8, u8, u8>{0xFE, 7, 0x3E}, {0xFE, 8, 15}, {0xFE, 0, 40},
                                {0xFF, 7, 0x3D}, {0xFF, 9, 15}, {0xFF, 2, 60}}) {
        r.out(0xFFFD, chip);
        r.out(0xFFFD, reg);
        r.out(0xBFFD, v);
    }
    r.out(0x00FB, 255);
    r.out(0x00FE, 0x10);
    brxBufferChain *chain = brxBufferChainNew(zxu::kWidth, zxu::kHeight);
    kvoEmulationController *c = kvoEmulationControllerNew(&r.m->machine, chain, nullptr);
    c->audioFrec = kFrameTicks * 50 / 128;
    kvoEmulationControllerSetStatus(c, KVO_STATUS_RUNNING | KVO_STATUS_POWERED);
    std::vector<float> out(2 * 480);
    const u64 t0 = r.m->machine.time;
    kvoEmulationControllerAudioCallback(out.data(), 480, c);
    const u32 asked = (u32)r.mixer->c;
    EXPECT_GT(asked, 0u);
    EXPECT_EQ(r.mixer->i, 2 * asked) << "exactly the samples asked for";
    EXPECT_EQ(r.m->machine.time / 128 - t0 / 128, (u64)asked) << "one sample per 128 master ticks";
    EXPECT_FLOAT_EQ(r.mixer->input[7], 1.0f) << "the DAC";
    float ay0 = 0, ay1 = 0;
    for (int i = 0; i < 10000; i++) {
        r.mixer->c = 1;
        r.m->machine.audio(&r.m->machine);
        ay0 = std::max(ay0, r.mixer->input[1]);
        ay1 = std::max(ay1, r.mixer->input[5]);
        EXPECT_EQ(r.mixer->input[2] + r.mixer->input[3] + r.mixer->input[4] + r.mixer->input[6], 0.0f);
        kvoMixerReset(r.mixer);
    }
    EXPECT_GT(ay0, 0.5f);
    EXPECT_GT(ay1, 0.5f);
    r.mixer->c = 0;
    const u64 t1 = r.m->machine.time;
    r.m->machine.audio(&r.m->machine);
    EXPECT_EQ(r.m->machine.time, t1) << "a request of 0 returns at once";
    kvoEmulationControllerFree(c);
    brxBufferChainFree(chain);
}

// A busy program: copies through contended memory, writes the border, changes paging, loops.
const std::vector<u8> kBusy = {0xF3, 0x21, 0x00, 0x40, 0x11, 0x01, 0x40, 0x01, 0xFF, 0x1A, 0xED, 0xB0,
                               0x3A, 0x50, 0x80, 0x3C, 0x32, 0x50, 0x80, 0xE6, 0x07, 0xD3, 0xFE, 0xF5,
                               0xF1, 0x18, 0xE6};

TEST(ZxUno, WarpMatchesTheTickLoop) {
    for (u8 speed : {0x00, 0x40, 0xC0}) {
        SCOPED_TRACE(speed);
        Rig a, b;
        for (Rig *r : {&a, &b}) {
            r->run(kBusy);
            r->reg(0x0B, speed);
            r->reg(0x0D, zxu::ENARINT);  // raster INT at line 255 (register reset 0xFF, bit 8 set)
        }
        for (int i = 0; i < 7; i++) a.m->machine.warp(&a.m->machine);
        while (b.m->machine.time < a.m->machine.time) b.tick();
        EXPECT_EQ(a.m->machine.time, b.m->machine.time);
        EXPECT_EQ(a.m->t, b.m->t);
        EXPECT_EQ(a.m->line, b.m->line);
        EXPECT_EQ(a.z->r.pc, b.z->r.pc);
        EXPECT_EQ(a.z->r.af, b.z->r.af);
        EXPECT_EQ(a.z->r.ir, b.z->r.ir);
        EXPECT_EQ(a.z->T, b.z->T);
        EXPECT_EQ(a.m->interrupts, b.m->interrupts);
        for (u32 p = 0; p < 16; p++) EXPECT_EQ(memcmp(a.m->ram[p], b.m->ram[p], 8192), 0) << "page " << p;
    }
}

// Warp against the tick loop after every frame, with the CPU taking interrupts: IM 2 with a handler that stores R
// and counts, a main loop copying through contended memory, halting and writing the border, a breakpoint in the
// main loop (no controller: the warp hands over there), the frame INT and a raster INT, in each
// timing (the raster INT on an ordinary line, on the frame INT's line, and on the last line with 0) at 3.5, 7
// and 28 MHz. An INT line, a contention delay or a hand-over a T-state off shows in R, the count or the time;
// every warp frame is one frame of ULA T-states.
TEST(ZxUno, WarpWithInterruptsMatchesTheTickLoopEveryFrame) {
    // 8000: DI; IM 2; LD A,81h; LD I,A; EI; loop: LD HL,4000h; LD DE,4001h; LD BC,0300h; LDIR; HALT;
    // LD A,(8062h); INC A; LD (8062h),A; AND 7; OUT (FEh),A; JR loop.
    const std::vector<u8> code = {0xF3, 0xED, 0x5E, 0x3E, 0x81, 0xED, 0x47, 0xFB, 0x21, 0x00, 0x40, 0x11,
                                  0x01, 0x40, 0x01, 0x00, 0x03, 0xED, 0xB0, 0x76, 0x3A, 0x62, 0x80, 0x3C,
                                  0x32, 0x62, 0x80, 0xE6, 0x07, 0xD3, 0xFE, 0x18, 0xE7};
    // 8282: PUSH AF; LD A,R; LD (8060h),A; LD A,(8061h); INC A; LD (8061h),A; POP AF; EI; RETI.
    const std::vector<u8> handler = {0xF5, 0xED, 0x5F, 0x32, 0x60, 0x80, 0x3A, 0x61, 0x80,
                                     0x3C, 0x32, 0x61, 0x80, 0xF1, 0xFB, 0xED, 0x4D};
    struct Case {
        u8 timing, rasterLine;
    };
    const Case cases[] = {{0x00, 100}, {0x00, 249}, {zxu::TPENT, 50}, {zxu::T128, 0}};
    for (const Case &c : cases) {
        for (u8 speed : {0x00, 0x40, 0xC0}) {
            SCOPED_TRACE(testing::Message() << "timing " << (int)c.timing << " speed " << (int)speed);
            Rig a, b;
            for (Rig *r : {&a, &b}) {
                r->run(code);
                for (size_t i = 0; i < handler.size(); i++) zxunoMemPoke(r->z, (u16)(0x8282 + i), handler[i]);
                zxunoMemPoke(r->z, 0x81FF, 0x82);
                zxunoMemPoke(r->z, 0x8200, 0x82);
                r->reg(0x00, c.timing);
                r->reg(0x0B, speed);
                r->reg(0x0C, c.rasterLine);
                r->reg(0x0D, zxu::ENARINT);
                r->m->cpuD[0x8017] = 1;
                r->frames(1);  // the warp frame then ends inside a line
            }
            for (int f = 0; f < 12; f++) {
                const u64 start = a.m->machine.time;
                a.m->machine.warp(&a.m->machine);
                if (f) { ASSERT_EQ(a.m->machine.time - start, (u64)a.m->tt * a.m->tlines * 8) << "frame " << f; }
                while (b.m->machine.time < a.m->machine.time) b.tick();
                ASSERT_EQ(a.m->machine.time, b.m->machine.time) << "frame " << f;
                ASSERT_EQ(a.m->t, b.m->t) << "frame " << f;
                ASSERT_EQ(a.m->line, b.m->line) << "frame " << f;
                ASSERT_EQ(a.m->interrupts, b.m->interrupts) << "frame " << f;
                ASSERT_EQ(a.z->T, b.z->T) << "frame " << f;
                ASSERT_EQ(a.z->uops, b.z->uops) << "frame " << f;
                ASSERT_EQ(memcmp(&a.z->r, &b.z->r, sizeof a.z->r), 0) << "frame " << f;
                for (u16 p : {0x8060, 0x8061, 0x8062}) ASSERT_EQ(zxunoMemPeek(a.z, p), zxunoMemPeek(b.z, p)) << "frame " << f;
                ASSERT_EQ(memcmp(a.m->ram[10], b.m->ram[10], 8192), 0) << "frame " << f;
            }
            EXPECT_GE(zxunoMemPeek(a.z, 0x8061), 12) << "interrupts taken";
            EXPECT_GT(zxunoMemPeek(a.z, 0x8062), 0) << "the main loop ran";
        }
    }
}

// The warp runs whole instructions in the Z80's inlined form between the ones that write a port: against the tick
// loop (the step lists) after every frame, on both models at every CPU speed and timing, with a program that mixes
// contended copies, IX/IY and DD CB instructions, a DD FD prefix chain, LD A,R, port reads (keyboard, floating bus,
// raster status), EX (SP),HL, HALT, an IM 1 handler entered and left through the DivMMC's automatic paging (trap
// addresses 0038h and 1FF8h) and a breakpoint in the main loop (no controller: the warp hands over there).
TEST(ZxUno, InlinedWarpMatchesTheTickLoop) {
    const std::vector<u8> code = assemble(
        "        org 8000h\n di\n im 1\n ld sp,0bff0h\n ei\n jp main\n ds 8040h-$\n"
        "main:   ld hl,4000h\n ld de,4100h\n ld bc,0100h\n ldir\n"
        " ld ix,9000h\n ld iy,9100h\n ld b,40\n"
        "inner:  ld a,(ix+3)\n add a,(iy+5)\n ld (ix+3),a\n inc (iy+7)\n rlc (ix+1)\n bit 3,(iy+2)\n"
        " ld a,r\n ld (ix+8),a\n ex (sp),hl\n ex (sp),hl\n in a,(0feh)\n ld (9200h),a\n"
        " xor a\n in a,(0ffh)\n ld (ix+9),a\n defb 0ddh\n ld iy,9100h\n push bc\n pop de\n djnz inner\n"
        " ld a,(9202h)\n inc a\n ld (9202h),a\n and 7\n out (0feh),a\n"
        " ld bc,0fc3bh\n ld a,0dh\n out (c),a\n inc b\n in a,(c)\n ld (9201h),a\n"
        " halt\n jp main\n");
    NEED_PASMO(code);
    struct Case {
        const char *prefix;
        u8 speed, masterconf;
    } cases[] = {{"zxuno", 0x00, zxu::DIVEN},         {"zxuno", 0xC0, zxu::TPENT},
                 {"zxuno", 0x80, zxu::DIVEN | zxu::TPENT}, {"zxuno42", 0x40, zxu::DIVEN | zxu::T128},
                 {"zxuno42", 0x80, 0},                {"zxuno42", 0xC0, zxu::DIVEN | zxu::T128}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.prefix << " speed " << (int)c.speed << " masterconf " << (int)c.masterconf);
        Rig a(c.prefix), b(c.prefix);
        for (Rig *r : {&a, &b}) {
            r->runWithHandler(code, c.masterconf, c.speed);
            r->m->cpuD[0x8040] = 1;
            r->frames(1);  // the warp frame then ends inside a line
        }
        for (int f = 0; f < 8; f++) {
            a.m->machine.warp(&a.m->machine);
            while (b.m->machine.time < a.m->machine.time) b.tick();
            ASSERT_EQ(a.m->machine.time, b.m->machine.time) << "frame " << f;
            ASSERT_EQ(a.m->t, b.m->t) << "frame " << f;
            ASSERT_EQ(a.m->line, b.m->line) << "frame " << f;
            ASSERT_EQ(a.m->interrupts, b.m->interrupts) << "frame " << f;
            ASSERT_EQ(a.m->mmcStatus, b.m->mmcStatus) << "frame " << f;
            ASSERT_EQ(a.z->T, b.z->T) << "frame " << f;
            ASSERT_EQ(a.z->uops, b.z->uops) << "frame " << f;
            ASSERT_EQ(memcmp(&a.z->r, &b.z->r, sizeof a.z->r), 0) << "frame " << f;
            for (u32 p = 0; p < 48; p++) ASSERT_EQ(memcmp(a.m->ram[p], b.m->ram[p], 8192), 0) << "frame " << f << " page " << p;
        }
        EXPECT_GT(zxu::inlinedInstructions(a.m), 100000u) << "the warp ran the inlined form";
        EXPECT_GE(zxunoMemPeek(a.z, 0x8FF0), 8) << "interrupts taken";
        EXPECT_GE(zxunoMemPeek(a.z, 0x9202), 4) << "main loops run";
    }
}

// The frame and audio loops run whole instructions in the inlined form too: each against the same loop kept on
// the step lists (a record whose breakpoint callback is wrapped is not the machine's own), frame by frame or
// buffer by buffer, on both models at several CPU speeds and timings, with a busy program (contended copies,
// IX/IY and DD CB instructions, port reads and writes, HALT, IM 1 entered and left through the DivMMC's trap
// addresses) in a border-changing loop: the pictures, the samples, the position, the time, the CPU and the RAM
// must be the same. Then with a controller and a breakpoint in the main loop: each loop stops at the same master
// tick of the same instruction, and goes on from there.
TEST(ZxUno, InlinedFrameAndAudioMatchTheStepLists) {
    const std::vector<u8> code = assemble(
        "        org 8000h\n di\n im 1\n ld sp,0bff0h\n ei\n jp main\n ds 8040h-$\n"
        "main:   ld hl,4000h\n ld de,4100h\n ld bc,0180h\n ldir\n"
        " ld ix,9000h\n ld iy,9100h\n ld b,30\n"
        "inner:  ld a,(ix+3)\n add a,(iy+5)\n ld (ix+3),a\n inc (iy+7)\n rlc (ix+1)\n bit 3,(iy+2)\n"
        " ld a,r\n ld (ix+8),a\n and 7\n out (0feh),a\n in a,(0feh)\n ld (9200h),a\n"
        " xor a\n in a,(0ffh)\n ld (ix+9),a\n ld (5a00h),a\n push bc\n pop de\n djnz inner\n"
        " ld a,(9202h)\n inc a\n ld (9202h),a\n and 7\n out (0feh),a\n"
        " ld bc,0fffdh\n ld a,8\n out (c),a\n ld b,0bfh\n ld a,15\n out (c),a\n"
        " ld a,(9202h)\n out (0fbh),a\n"
        " halt\n jp main\n");
    NEED_PASMO(code);
    struct Case {
        const char *prefix;
        u8 speed, masterconf;
        bool audio;
    } cases[] = {{"zxuno", 0x00, zxu::DIVEN, false},         {"zxuno", 0x00, zxu::DIVEN, true},
                 {"zxuno", 0xC0, zxu::TPENT, false},         {"zxuno", 0x80, zxu::TPENT, true},
                 {"zxuno42", 0x40, zxu::DIVEN | zxu::T128, false}, {"zxuno42", 0xC0, zxu::T128, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.prefix << " speed " << (int)c.speed << " masterconf "
                                        << (int)c.masterconf << (c.audio ? " audio" : " frame"));
        const bool v41 = std::string(c.prefix) == "zxuno";
        Rig a(c.prefix), b(c.prefix);
        for (Rig *r : {&a, &b}) r->runWithHandler(code, c.masterconf, c.speed);
        b.z->breakHandler = v41 ? [](z80 *z, u16 pc) { return zxu::breakpoint<zxu::Uno41>(z, pc); }
                                : [](z80 *z, u16 pc) { return zxu::breakpoint<zxu::Uno42>(z, pc); };
        auto run = [&](Rig &r) {
            Rig::current = &r;
            if (c.audio) {
                kvoMixerReset(r.mixer);
                r.mixer->c = 3000;
                r.m->machine.audio(&r.m->machine);
            } else {
                r.m->machine.frame(&r.m->machine);
            }
        };
        auto same = [&](const char *what, int round) {
            SCOPED_TRACE(testing::Message() << what << " " << round);
            ASSERT_EQ(a.m->machine.time, b.m->machine.time);
            ASSERT_EQ(a.m->t, b.m->t);
            ASSERT_EQ(a.m->line, b.m->line);
            ASSERT_EQ(a.m->dline, b.m->dline);
            ASSERT_EQ(a.m->dclock, b.m->dclock);
            ASSERT_EQ(a.m->frame, b.m->frame);
            ASSERT_EQ(a.m->interrupts, b.m->interrupts);
            ASSERT_EQ(a.m->mmcStatus, b.m->mmcStatus);
            ASSERT_EQ(a.z->T, b.z->T);
            ASSERT_EQ(a.z->uops, b.z->uops);
            ASSERT_EQ(a.z->ipc, b.z->ipc);
            ASSERT_EQ(memcmp(&a.z->r, &b.z->r, sizeof a.z->r), 0);
            for (u32 p = 0; p < 48; p++) ASSERT_EQ(memcmp(a.m->ram[p], b.m->ram[p], 8192), 0) << "page " << p;
            ASSERT_EQ(a.swaps, b.swaps);
            ASSERT_TRUE(a.last == b.last) << "the last picture";
            ASSERT_EQ(a.m->machine.video - a.buf.data(), b.m->machine.video - b.buf.data());
            ASSERT_TRUE(a.buf == b.buf) << "the picture being drawn";
            ASSERT_EQ(a.mixer->i, b.mixer->i);
            ASSERT_EQ(memcmp(a.mixer->output, b.mixer->output, a.mixer->i * sizeof(float)), 0) << "the samples";
            ASSERT_EQ(memcmp(a.mixer->a, b.mixer->a, 8 * sizeof(float)), 0) << "the inputs' sums";
        };
        for (int f = 0; f < 6; f++) {
            run(a);
            run(b);
            same("round", f);
        }
        EXPECT_GT(zxu::inlinedInstructions(a.m), 20000u) << "the inlined form ran";
        EXPECT_EQ(zxu::inlinedInstructions(b.m), 0u) << "the step lists ran";
        EXPECT_GE(zxunoMemPeek(a.z, 0x8FF0), 4) << "interrupts taken";
        EXPECT_GE(zxunoMemPeek(a.z, 0x9202), 3) << "main loops run";
        if (c.audio) {
            for (u32 k : {0u, 1u, 7u}) EXPECT_NE(a.mixer->a[k], 0.0f) << "sound on input " << k;
        }
        // A breakpoint with a controller: the loop stops one master tick into the step after it.
        brxBufferChain *chains[2];
        kvoEmulationController *ctl[2];
        Rig *rigs[2] = {&a, &b};
        for (int k = 0; k < 2; k++) {
            chains[k] = brxBufferChainNew(zxu::kWidth, zxu::kHeight);
            const kvoMachineAction swap = rigs[k]->m->machine.swap;
            ctl[k] = kvoEmulationControllerNew(&rigs[k]->m->machine, chains[k], nullptr);
            rigs[k]->m->machine.swap = swap;  // the pictures kept in the rig
            rigs[k]->m->machine.video = rigs[k]->buf.data();
            rigs[k]->m->cpuD[0x8040] = 1;
        }
        for (int hit = 0; hit < 3; hit++) {
            for (int k = 0; k < 2; k++) {
                kvoEmulationControllerSetStatus(ctl[k], KVO_STATUS_RUNNING | KVO_STATUS_POWERED);
                for (int i = 0; i < 50 && !(kvoEmulationControllerStatus(ctl[k]) & KVO_STATUS_DEBUG); i++)
                    run(*rigs[k]);
            }
            ASSERT_TRUE(kvoEmulationControllerStatus(ctl[0]) & KVO_STATUS_DEBUG);
            ASSERT_EQ(a.z->ipc, 0x8040);
            same("breakpoint", hit);
        }
        for (int k = 0; k < 2; k++) {
            kvoEmulationControllerFree(ctl[k]);
            brxBufferChainFree(chains[k]);
            rigs[k]->m->machine.controller = nullptr;
        }
    }
}

// With a playing tape the warp loop runs each step's rest in one go; the program counts the EAR input's highs.
TEST(ZxUno, WarpWithAPlayingTapeMatchesTheTickLoop) {
    // IN A,(FEh); AND 40h; JR Z,+1; INC HL; JR -9.
    const std::vector<u8> code = {0xF3, 0x21, 0x00, 0x00, 0xDB, 0xFE, 0xE6, 0x40, 0x28, 0x01, 0x23, 0x18, 0xF7};
    for (u8 speed : {0x00, 0xC0}) {
        SCOPED_TRACE(speed);
        Rig a, b;
        kvoTapeS *tapes[2];
        Rig *rigs[2] = {&a, &b};
        for (int k = 0; k < 2; k++) {
            kvoTapeS *tape = tapes[k] = kvoTapeCreate();
            kvoTapeBlockS *block = kvoTapeCreateBlock(64);
            for (u32 i = 0; i < 400; i++) kvoTapeBlockAppend(block, 300 + (i * 37) % 900, 1 + i % 5);
            kvoTapeAppendBlock(tape, block);
            rigs[k]->run(code);
            rigs[k]->reg(0x0B, speed);
            rigs[k]->m->tape = tape;
            rigs[k]->m->tapeT = 0;
            tape->status = 1;
        }
        for (int i = 0; i < 5; i++) a.m->machine.warp(&a.m->machine);
        while (b.m->machine.time < a.m->machine.time) b.tick();
        EXPECT_EQ(a.m->machine.time, b.m->machine.time);
        EXPECT_EQ(a.m->t, b.m->t);
        EXPECT_EQ(a.m->line, b.m->line);
        EXPECT_EQ(a.z->r.pc, b.z->r.pc);
        EXPECT_EQ(a.z->r.hl, b.z->r.hl);
        EXPECT_GT(a.z->r.hl, 0) << "the program saw the tape";
        EXPECT_EQ(a.m->tapeT, b.m->tapeT);
        EXPECT_EQ(a.m->level, b.m->level);
        for (kvoTapeS *t : tapes) kvoTapeFree(t);
        a.m->tape = b.m->tape = nullptr;
    }
}

TEST(ZxUno, ABreakpointStopsTheWarpThread) {
    Rig r;
    r.run({0xF3, 0x00, 0x00, 0x00, 0x18, 0xFB});
    brxBufferChain *chain = brxBufferChainNew(zxu::kWidth, zxu::kHeight);
    kvoEmulationController *c = kvoEmulationControllerNew(&r.m->machine, chain, nullptr);
    r.frames(3);
    r.m->cpuD[0x8003] = 1;
    kvoEmulationControllerStart(c);
    kvoEmulationControllerWarp(c);
    for (int i = 0; i < 5000 && !(kvoEmulationControllerStatus(c) & KVO_STATUS_DEBUG); i++) usleep(1000);
    const bool stopped = kvoEmulationControllerStatus(c) & KVO_STATUS_DEBUG;
    kvoEmulationControllerPowerOff(c);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(r.z->ipc, 0x8003);
    kvoEmulationControllerFree(c);
    brxBufferChainFree(chain);
}

// ---- through the harness ----------------------------------------------------------------------------------
// The boot ROM of the tests (programs/zxunoboot.asm): copies the first 16 KB of the flash to ROM 0 and starts it.
std::vector<u8> bootRom() {
    if (access("/usr/bin/pasmo", X_OK) != 0) return {};
    const std::string bin = testing::TempDir() + "kvo_zxunoboot_" + std::to_string(getpid()) + ".bin";
    const std::string cmd = "pasmo --bin '" + std::string(KVO_SOURCE_DIR) +
                            "/tests/native/machines/programs/zxunoboot.asm' '" + bin + "' 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0);
    std::vector<u8> out;
    kvotest::readFile(bin, out);
    remove(bin.c_str());
    return out;
}

std::string writeTemp(const std::string &name, const std::vector<u8> &data) {
    const std::string path = testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
        EXPECT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
        fclose(f);
    }
    return path;
}

TEST(ZxUno, BootsAFlashImageToTheStartUpScreen) {
    const std::vector<u8> boot = bootRom();
    NEED_PASMO(boot);
    const std::string bootPath = writeTemp("boot.rom", boot);
    struct Case {
        std::string rom;
        const char *text;
    } cases[] = {
        {std::string(KVO_SHARED_DIR) + "/firmware/spectrum/48.rom", "1982 Sinclair Research Ltd"},
        {"/usr/share/spectrum-roms/opense.rom", "1981 Nine Tiles Networks Ltd"},
    };
    int ran = 0;
    for (const Case &c : cases) {
        std::vector<u8> rom;
        if (!kvotest::readFile(c.rom, rom)) {
            printf("no ROM at %s: case skipped\n", c.rom.c_str());
            continue;
        }
        const std::string flash = writeTemp("flash.bin", rom);
        for (const char *prefix : {"zxuno", "zxuno42"}) {
            SCOPED_TRACE(std::string(prefix) + " " + c.rom);
            const std::string dump = testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_ram.bin";
            const std::string png = testing::TempDir() + "zxuno_boot_" + prefix + ".png";
            ASSERT_EQ(harness({"--machine", prefix, "--rom", bootPath, "--flash", flash, "--frames", "200",
                               "--dump-ram", dump, "--png", png}),
                      0);
            std::vector<u8> ram;
            ASSERT_TRUE(kvotest::readFile(dump, ram));
            ASSERT_EQ(ram.size(), 65536u);
            EXPECT_NE(kvotest::bottomLine(ram).find(c.text), std::string::npos) << kvotest::bottomLine(ram);
            remove(dump.c_str());
        }
        remove(flash.c_str());
        ran++;
    }
    remove(bootPath.c_str());
    if (!ran) GTEST_SKIP() << "no Spectrum ROM found (../shared/firmware/spectrum/48.rom, opense-basic)";
}

// The fast boot: from a reset, frames run through the boot warp followed by the frame-end swap (the first ones
// while the monitor still runs free), the last four through the frame loop. After every frame the machine must
// stand where the frame loop alone leaves it; after the drawn frames its picture too. Both models at 3.5 and
// 28 MHz, with the tests' boot ROM starting the 48K ROM from the flash, and with a boot ROM that changes the
// timing, the sync marks (some that leave the monitor running free) and the border at a different point of
// each frame.
TEST(ZxUno, FastBootMatchesTheFrameLoopEveryFrame) {
    const std::vector<u8> boot = bootRom();
    NEED_PASMO(boot);
    const std::vector<u8> marks = assemble(
        "        org 0\n di\n ld sp,0bff0h\n im 1\n xor a\n ld (8000h),a\n ld (8001h),a\n ei\n jp main\n"
        " ds 38h-$\n push af\n ld a,(8001h)\n inc a\n ld (8001h),a\n pop af\n ei\n ret\n"
        "main:   halt\n ld a,(8000h)\n inc a\n ld (8000h),a\n out (0feh),a\n ld b,a\n"
        "wait:   ld c,12\nw2:     dec c\n jr nz,w2\n djnz wait\n"
        " and 7\n ld e,a\n ld d,0\n ld ix,conf\n add ix,de\n"
        " ld bc,0fc3bh\n xor a\n out (c),a\n inc b\n ld a,(ix+0)\n out (c),a\n dec b\n"
        " ld a,80h\n ld l,6\n"
        "offl:   out (c),a\n inc b\n ld h,a\n ld a,(ix+8)\n out (c),a\n ld a,h\n dec b\n inc a\n dec l\n jr nz,offl\n"
        " jr main\n"
        "conf:   defb 01h, 11h, 41h, 01h, 51h, 11h, 01h, 41h\n"
        "offs:   defb 00h, 00h, 03h, 00h, 80h, 00h, 0fdh, 00h\n");
    NEED_PASMO(marks);
    std::vector<u8> rom48;
    const std::string romPath = std::string(KVO_SHARED_DIR) + "/firmware/spectrum/48.rom";
    const bool haveRom = kvotest::readFile(romPath, rom48) && rom48.size() == 16384;
    if (!haveRom) printf("no ROM at %s: the flash boot's cases skipped\n", romPath.c_str());
    struct Case {
        const char *prefix;
        u8 speed;
        bool flash;  // the tests' boot ROM and the 48K ROM in the flash, else the marks program
    };
    const Case cases[] = {{"zxuno", 0x00, true},   {"zxuno", 0xC0, true},   {"zxuno42", 0x00, true},
                          {"zxuno42", 0xC0, true}, {"zxuno", 0x00, false},  {"zxuno", 0xC0, false},
                          {"zxuno42", 0x40, false}};
    for (const Case &c : cases) {
        if (c.flash && !haveRom) continue;
        SCOPED_TRACE(testing::Message() << c.prefix << " speed " << (int)c.speed << (c.flash ? " flash" : " marks"));
        Rig fast(c.prefix), plain(c.prefix);
        void (*bootWarp)(zxUnoS *) = std::string(c.prefix) == "zxuno" ? zxunoDoBootWarp : zxuno42DoBootWarp;
        for (Rig *r : {&fast, &plain}) {
            const std::vector<u8> &program = c.flash ? boot : marks;
            memset(r->m->rom[0], 0, 8192);
            memcpy(r->m->rom[0], program.data(), std::min<size_t>(program.size(), 8192));
            memset(r->m->flash->mem, 0xFF, r->md->flashSize);
            if (c.flash) memcpy(r->m->flash->mem, rom48.data(), rom48.size());
            Rig::current = r;
            r->m->machine.reset(&r->m->machine, 1);
            r->m->scandoubler = c.speed;
        }
        const int frames = c.flash ? 200 : 120, drawn = 4;
        for (int i = 0; i < frames; i++) {
            Rig::current = &fast;
            if (i < frames - drawn) {
                bootWarp(fast.m);
                fast.m->machine.swap(&fast.m->machine);
            } else {
                fast.frames(1);
            }
            Rig::current = &plain;
            plain.frames(1);
            const zxUnoS *a = fast.m, *b = plain.m;
            ASSERT_EQ(fast.swaps, plain.swaps) << "frame " << i;
            ASSERT_EQ(a->machine.time, b->machine.time) << "frame " << i;
            ASSERT_EQ(a->frame, b->frame) << "frame " << i;
            ASSERT_TRUE(a->t == b->t && a->line == b->line && a->dline == b->dline && a->dclock == b->dclock)
                << "frame " << i;
            ASSERT_TRUE(a->interrupts == b->interrupts && a->border == b->border && a->portFe == b->portFe &&
                        a->masterconf == b->masterconf && a->tt == b->tt && a->tlines == b->tlines &&
                        a->hoffs48k == b->hoffs48k && a->voffsPEN == b->voffsPEN && a->memory7f == b->memory7f)
                << "frame " << i;
            ASSERT_EQ(memcmp(&a->z80->r, &b->z80->r, sizeof a->z80->r), 0) << "frame " << i;
            ASSERT_TRUE(a->z80->T == b->z80->T && a->z80->flags == b->z80->flags && a->z80->ipc == b->z80->ipc &&
                        a->z80->uops == b->z80->uops)
                << "frame " << i;
            for (u32 p = 0; p < fast.md->ramPages; p++)
                ASSERT_EQ(memcmp(a->ram[p], b->ram[p], 8192), 0) << "frame " << i << " page " << p;
        }
        const zxUnoS *a = fast.m, *b = plain.m;
        EXPECT_TRUE(a->pixelL == b->pixelL && a->attrL == b->attrL && a->pixel == b->pixel && a->attr == b->attr &&
                    a->borderLatch == b->borderLatch && a->fg == b->fg && a->bg == b->bg && a->ulaHR == b->ulaHR);
        EXPECT_TRUE(fast.last == plain.last) << "the last picture differs";
        EXPECT_GT(zxu::inlinedInstructions(fast.m), 100000u) << "the boot ran through the warp's inlined form";
        if (c.flash) {
            EXPECT_EQ(a->masterconf & zxu::BOOTM, 0) << "out of boot mode";
            fast.png(std::string("zxuno_fastboot_") + c.prefix);
        } else {
            EXPECT_GE(zxunoMemPeek(a->z80, 0x8000), 60) << "the marks program ran";
        }
    }
}

TEST(ZxUno, HarnessRefusals) {
    const std::string small = writeTemp("small.rom", std::vector<u8>(16, 0));
    const std::string big = writeTemp("big.rom", std::vector<u8>(9 * 1024, 0));
    const std::string huge = writeTemp("huge.bin", std::vector<u8>((4u << 20) + 1, 0xFF));
    // a named pipe given as the card: refused with the reason, never opened (the run would wait on it)
    const std::string fifo = testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_card.img";
    remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string pipeRefused = "cannot open SD image " + fifo + ": Is a named pipe (FIFO), not a regular file";
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--machine", "zxuno"}, "Firmware not available"},
        {{"--machine", "zxuno42"}, "give the page with --rom FILE"},
        {{"--machine", "zxuno", "--rom", big}, "holds 9216 bytes, more than the limit of 8192"},
        {{"--machine", "zxuno", "--rom", small, "--flash", huge}, "holds 4194305 bytes, more than the limit of 4194304"},
        {{"--machine", "zxuno", "--rom", small, "--sd", "/nonexistent.img"},
         "cannot open SD image /nonexistent.img: No such file or directory"},
        {{"--machine", "zxuno", "--rom", small, "--sd", fifo}, pipeRefused.c_str()},
        {{"--machine", "zxuno", "--rom", small, "--flash"}, "needs a value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        testing::internal::CaptureStderr();
        EXPECT_EQ(harness(c.args), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // The 16 MB chip takes what the 4 MB one refuses.
    EXPECT_EQ(harness({"--machine", "zxuno42", "--rom", small, "--flash", huge}), 0);
    for (const std::string &p : {small, big, huge, fifo}) remove(p.c_str());
}

}  // namespace
