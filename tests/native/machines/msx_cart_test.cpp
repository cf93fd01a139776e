// The MSX cartridge boards: plain placement, the bank switches of every board, the debug bytes, the SCC window,
// the battery RAM of the two RAM boards, odd image sizes, and every board started by C-BIOS in the harness.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/headless.h"
#include "emulation/controller.h"
#include "emulation/mixer.h"
#include "chips/tms9918Core.h"
#include "machines/msx/msx.h"
#include "machines/msx/msxCart.h"
#include "harness.h"
#include "kvo_paths.h"

namespace {

// An image whose every byte is the number of its 8 KB bank, so that a read names the bank it came from.
std::vector<u8> numbered(u32 size) {
    std::vector<u8> v(size);
    for (u32 i = 0; i < size; i++) v[i] = (u8)(i >> 13);
    return v;
}

// A board in slot 1 of an HX-10 whose four pages all show slot 1.
struct Board {
    kvoMSXHx10 *m = kvoMSXHx10CreateMachine();
    void *rec = nullptr;
    kvoMSXCart *head = nullptr;
    std::function<void(void *)> release = kvoMSXCartFree;
    u8 *sram = nullptr, *sramD = nullptr;
    u32 ramSize = 0;
    Board() { kvoMSXHx10Configure(m, nullptr); }
    ~Board() {
        if (rec) release(rec);
        kvoMSXHx10Free(m);
    }
    void show() {
        m->slot = 0x55;
        kvoMSXHx10Mapper(m);
    }
    u8 rd(u16 a) { return kvoMSXHx10MemPeek(m, a); }
    void wr(u16 a, u8 v) { kvoMSXHx10MemPoke(m, a, v); }
    u8 rdD(u16 a) {
        const u32 p = a >> 14;
        return m->slotRD[p] ? m->slotRD[p](m, a, m->bankTag[p]) : 0;
    }
    void wrD(u16 a, u8 v) {
        const u32 p = a >> 14;
        if (m->slotWD[p]) m->slotWD[p](m, a, v, m->bankTag[p]);
    }
    // The processor's view (the machine reads the common boards without their handlers): the byte its read
    // returns is the board's, and its breakpoint hook stops where the board's debug byte asks.
    void expectProcessorSees(u16 a) {
        SCOPED_TRACE(testing::Message() << std::hex << "processor at " << a);
        EXPECT_EQ(kvoMSXHx10MemRead(&m->z80, a), rd(a));
        kvoEmulationController c{};
        m->machine.controller = &c;
        m->z80.breakHandler(&m->z80, a);
        m->machine.controller = nullptr;
        EXPECT_EQ((c.status & KVO_STATUS_DEBUG) != 0, (rdD(a) & 0x0F) != 0);
    }
};

// The boards by name, each made for an image of `size` bytes, loaded with it and attached.
struct Kind {
    const char *name;
    std::function<void(Board &, u32 size)> make;
};
template <class C>
void own(Board &b, C *c) {
    ASSERT_NE(c, nullptr);
    b.rec = c;
    b.head = (kvoMSXCart *)c;
}
// A battery RAM board: attached, freed by its own operation, its RAM known to the test.
template <class C>
void ramBoard(Board &b, C *c, void (*attach)(void *, C *, u32), void (*release)(C *), u32 ramSize) {
    if (!c) return;
    attach(b.m, c, 1);
    b.release = [release](void *p) { release((C *)p); };
    b.sram = c->sram, b.sramD = c->sramD, b.ramSize = ramSize;
}
void ascii8SRam(Board &b, u32 n, u32 ram) {
    own(b, kvoMSXCartCreateAscii8SRam(n, ram));
    ramBoard(b, (kvoMSXCartAscii8SRam *)b.rec, kvoMSXCartAttachAscii8SRam, kvoMSXCartFreeAscii8SRam, ram);
}
const Kind kKinds[] = {
    {"ascii8", [](Board &b, u32 n) { own(b, kvoMSXCartCreateAscii8(n)), kvoMSXCartAttachAscii8(b.m, (kvoMSXCartAscii8 *)b.rec, 1); }},
    {"ascii16", [](Board &b, u32 n) { own(b, kvoMSXCartCreateAscii16(n)), kvoMSXCartAttachAscii16(b.m, (kvoMSXCartAscii16 *)b.rec, 1); }},
    {"r-type", [](Board &b, u32) { own(b, kvoMSXCartCreateRType()), kvoMSXCartAttachRType(b.m, (kvoMSXCartRType *)b.rec, 1); }},
    {"konami", [](Board &b, u32 n) { own(b, kvoMSXCartCreateKonami(n)), kvoMSXCartAttachKonami(b.m, (kvoMSXCartKonami *)b.rec, 1); }},
    {"konamiscc", [](Board &b, u32) { own(b, kvoMSXCartCreateKonamiSCC()), kvoMSXCartAttachKonamiSCC(b.m, (kvoMSXCartKonamiSCC *)b.rec, 1); }},
    {"gamemaster2",
     [](Board &b, u32) {
         own(b, kvoMSXCartCreateKonamiSRam());
         ramBoard(b, (kvoMSXCartKonamiSRam *)b.rec, kvoMSXCartAttachKonamiSRam, kvoMSXCartFreeKonamiSRam, 0x2000);
     }},
    {"crossblaim", [](Board &b, u32) { own(b, kvoMSXCartCreateCrossBlaim()), kvoMSXCartAttachCrossBlaim(b.m, (kvoMSXCartCrossBlaim *)b.rec, 1); }},
    {"ascii8sram8", [](Board &b, u32 n) { ascii8SRam(b, n, 0x2000); }},
    {"ascii8sram2", [](Board &b, u32 n) { ascii8SRam(b, n, 0x800); }},
};
const Kind &kind(const std::string &name) {
    for (const Kind &k : kKinds)
        if (name == k.name) return k;
    throw std::runtime_error("no board " + name);
}

// A board loaded with `image` and shown on every page.
void load(Board &b, const std::string &name, const std::vector<u8> &image) {
    kind(name).make(b, (u32)image.size());
    kvoMSXCartFlashAll(b.head, image.data(), (u32)image.size());
    b.show();
}

// ---- plain placement ----

TEST(MsxCart, PlainImagesArePlacedByTheirHeader) {
    auto basic = [](u16 init, bool ret) {
        std::vector<u8> v(0x2000, 0);
        v[0] = 'A', v[1] = 'B', v[2] = (u8)init, v[3] = (u8)(init >> 8), v[8] = 0x10, v[9] = 0x80;
        v[0x100] = 0x5A;
        if (ret) v[0x20] = 0xC9;  // (n - 1) & 0x8020
        return v;
    };
    std::vector<u8> twelve(0x3000);
    for (u32 i = 0; i < twelve.size(); i++) twelve[i] = (u8)(i >> 12) + 1;
    std::vector<u8> big = numbered(0x14000);
    struct Case {
        const char *name;
        std::vector<u8> image;
        std::vector<std::pair<u16, u8>> reads;  // address, byte expected
    } cases[] = {
        {"32 KB: halves at 0x4000 and 0x8000, mirrored", numbered(0x8000),
         {{0x4000, 0}, {0x6000, 1}, {0x8000, 2}, {0xA000, 3}, {0x0000, 2}, {0x2000, 3}, {0xC000, 0}, {0xE000, 1}}},
        {"BASIC, INIT 0: 0x8000-0x9FFF only", basic(0, false),
         {{0x8100, 0x5A}, {0x8000, 'A'}, {0xA100, 0xFF}, {0x0100, 0xFF}, {0x4100, 0xFF}, {0xC100, 0xFF}}},
        {"BASIC, INIT 0x8020 on a RET", basic(0x8020, true), {{0x8100, 0x5A}, {0x4100, 0xFF}, {0xA100, 0xFF}}},
        {"AB, INIT 0x8020 without a RET: mirrored", basic(0x8020, false), {{0x0100, 0x5A}, {0xE100, 0x5A}}},
        {"AB, INIT 0x4010: every 8 KB", basic(0x4010, false),
         {{0x0100, 0x5A}, {0x2100, 0x5A}, {0x4100, 0x5A}, {0x6100, 0x5A}, {0x8100, 0x5A}, {0xA100, 0x5A},
          {0xC100, 0x5A}, {0xE100, 0x5A}}},
        {"1 byte everywhere", {0x3E}, {{0x0000, 0x3E}, {0x4001, 0x3E}, {0xFFFF, 0x3E}}},
        {"9 bytes of AB: too short for a BASIC header", {'A', 'B', 0, 0, 0, 0, 0, 0, 0x10},
         {{0x0000, 'A'}, {0x8000, 'A'}, {0x0008, 0x10}, {0x000C, 0xFF}, {0x4009, 0xFF}, {0x4010, 'A'}}},
        {"12 KB: every byte at its offset, 0xFF to 16 KB", twelve,
         {{0x1000, 2}, {0x2FFF, 3}, {0x3000, 0xFF}, {0x5000, 2}, {0x4000, 1}}},
        {"80 KB: cut to 64 KB", big, {{0x0000, 0}, {0xFFFF, 7}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        kvoMSXCart *cart = kvoMSXCartCreate(0x10000);
        ASSERT_NE(cart, nullptr);
        b.rec = cart;
        kvoMSXCartFlash(cart, c.image.data(), (u32)c.image.size());
        kvoMSXCartAttach(b.m, cart, 1);
        b.show();
        for (auto [a, v] : c.reads) EXPECT_EQ(b.rd(a), v) << std::hex << a;
        // No writes; the debug byte is the read byte's.
        EXPECT_EQ(b.m->slotW[1], nullptr);
        for (u32 a = 0; a < 0x10000; a += 0x1111) {
            b.wr((u16)a, 0x99);
            b.wrD((u16)a, 0xA5);
            EXPECT_EQ(b.rdD((u16)a), 0xA5);
            EXPECT_EQ(cart->romD[a & cart->mask], 0xA5);
            EXPECT_NE(cart->rom[a & cart->mask], 0x99);
            b.expectProcessorSees((u16)a);
            b.wrD((u16)a, 0xA0);  // (a debug byte that asks for no stop)
            b.expectProcessorSees((u16)a);
        }
    }
}

// ---- bank switching ----

struct Op {
    char op;   // 'w' write, 'r' read (expect: the byte read)
    u16 a;
    u8 v;
};

// Where the debug byte of address a lives: the index in the ROM's or the RAM's debug bytes that a debug write
// marked. Returns false when nothing was marked.
bool markedCell(Board &b, u16 a, bool &inRam, u32 &index) {
    const u32 size = b.head->mask + 1;
    memset(b.head->romD, 0, size);
    if (b.sramD) memset(b.sramD, 0, b.ramSize);
    b.wrD(a, 0xA5);
    int found = 0;
    for (u32 i = 0; i < size; i++)
        if (b.head->romD[i]) inRam = false, index = i, found++;
    for (u32 i = 0; i < b.ramSize; i++)
        if (b.sramD[i]) inRam = true, index = i, found++;
    EXPECT_LE(found, 1);
    return found == 1;
}

TEST(MsxCart, BankWritesSwitchTheirWindows) {
    struct Case {
        const char *board;
        u32 size;
        std::vector<Op> ops;
    } cases[] = {
        {"ascii8", 0x20000,
         {{'r', 0x4100, 0}, {'r', 0xA100, 0}, {'w', 0x7000, 5}, {'r', 0x8100, 5}, {'r', 0x9FFF, 5},
          {'w', 0x6000, 3}, {'r', 0x4100, 3}, {'w', 0x6FFF, 4}, {'r', 0x6100, 4}, {'w', 0x7800, 15},
          {'r', 0xA100, 15}, {'w', 0x7800, 17}, {'r', 0xA100, 1}, {'w', 0x5FFF, 7}, {'w', 0x8000, 9},
          {'w', 0xE000, 9}, {'r', 0x4100, 3}, {'r', 0x8100, 5}, {'r', 0x0100, 5}, {'r', 0xE100, 4}}},
        {"ascii16", 0x20000,
         {{'w', 0x6000, 3}, {'r', 0x4100, 6}, {'r', 0x7F00, 7}, {'w', 0x6800, 1}, {'w', 0x7800, 1},
          {'r', 0x4100, 6}, {'r', 0x8100, 0}, {'w', 0x77FF, 2}, {'r', 0x8100, 4}, {'r', 0xBF00, 5},
          {'r', 0x0100, 4}, {'r', 0xC100, 6}, {'w', 0x6000, 9}, {'r', 0x4100, 2}}},
        {"r-type", 0x60000,
         {{'r', 0x4100, 30}, {'r', 0x7F00, 31}, {'w', 0x7FFF, 0x12}, {'r', 0x8100, 36}, {'r', 0xBF00, 37},
          {'w', 0x7000, 0x0F}, {'r', 0x8100, 30}, {'w', 0x7000, 0x37}, {'r', 0x8100, 46}, {'w', 0x6000, 1},
          {'w', 0x8000, 1}, {'r', 0x8100, 46}, {'r', 0x4100, 30}}},
        {"konami", 0x20000,
         {{'r', 0x4100, 0}, {'r', 0x6100, 1}, {'r', 0x8100, 2}, {'r', 0xA100, 3}, {'w', 0x4000, 9}, {'w', 0x5FFF, 9},
          {'r', 0x4100, 0}, {'w', 0x6000, 5}, {'r', 0x6100, 5}, {'w', 0x8000, 6}, {'r', 0x8100, 6},
          {'w', 0xB123, 8}, {'r', 0xA100, 8}, {'w', 0xA000, 0x13}, {'r', 0xA100, 3}}},
        {"konamiscc", 0x40000,
         {{'r', 0x4100, 0}, {'r', 0x6100, 1}, {'r', 0x8100, 2}, {'r', 0xA100, 3}, {'w', 0x9000, 0x3F},
          {'r', 0x8100, 31}, {'w', 0x5000, 4}, {'r', 0x4100, 4}, {'w', 0x77FF, 5}, {'r', 0x6100, 5},
          {'w', 0xB000, 6}, {'r', 0xA100, 6}, {'w', 0x8000, 9}, {'w', 0x5800, 9}, {'w', 0x4000, 9}, {'w', 0x9800, 9},
          {'r', 0x8100, 31}, {'r', 0x4100, 4}, {'r', 0x9800, 31}}},
        {"gamemaster2", 0x20000,
         {{'r', 0x4100, 0}, {'w', 0x6000, 5}, {'r', 0x6100, 5}, {'w', 0x8FFF, 6}, {'r', 0x8100, 6},
          {'w', 0xA000, 0x27}, {'r', 0xA100, 7}, {'w', 0x9000, 9}, {'w', 0x7000, 9}, {'w', 0x4000, 9},
          {'r', 0x8100, 6}, {'r', 0x6100, 5}, {'r', 0x4100, 0}}},
        {"crossblaim", 0x10000,
         {{'r', 0x0100, 0xFF}, {'r', 0xC100, 0xFF}, {'r', 0x4100, 0}, {'r', 0x6100, 1}, {'r', 0x8100, 0},
          {'w', 0x4045, 2}, {'r', 0x8100, 4}, {'r', 0xA100, 5}, {'r', 0x4100, 0}, {'w', 0x4046, 3},
          {'w', 0x8045, 3}, {'r', 0x8100, 4}, {'w', 0x4045, 7}, {'r', 0xA100, 7}}},
        {"ascii8sram8", 0x20000,
         {{'w', 0x7000, 5}, {'r', 0x8100, 5}, {'w', 0x6800, 2}, {'r', 0x6100, 2}, {'w', 0x5000, 1},
          {'r', 0x4100, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.board);
        Board b;
        load(b, c.board, numbered(c.size));
        for (const Op &o : c.ops) {
            if (o.op == 'w') {
                b.wr(o.a, o.v);
                continue;
            }
            SCOPED_TRACE(testing::Message() << std::hex << "read " << o.a);
            EXPECT_EQ(b.rd(o.a), o.v);
        }
        // Debug access touches the cell of the byte that a read returns now.
        for (u16 a : {0x0123, 0x4123, 0x5FFF, 0x6123, 0x8123, 0x9FFF, 0xA123, 0xBFFF, 0xC123}) {
            SCOPED_TRACE(testing::Message() << std::hex << "debug " << a);
            bool inRam = false;
            u32 index = 0;
            if (!markedCell(b, a, inRam, index)) {
                EXPECT_EQ(b.rd(a), 0xFF) << "only an empty address has no debug byte";
                EXPECT_EQ(b.rdD(a), 0);
                b.expectProcessorSees(a);
                continue;
            }
            EXPECT_EQ(b.rdD(a), 0xA5);
            b.expectProcessorSees(a);
            EXPECT_FALSE(inRam);
            EXPECT_EQ(b.head->rom[index], b.rd(a));
            EXPECT_EQ(index & 0x1FFF, a & 0x1FFFu);
        }
    }
}

// A write to 0x9800-0x9FFF reaches the SCC whatever window 0 shows; reads there stay the ROM's.
TEST(MsxCart, KonamiSccWindowAlwaysReachesTheChip) {
    Board b;
    load(b, "konamiscc", numbered(0x40000));
    kvoMSXCartKonamiSCC *c = (kvoMSXCartKonamiSCC *)b.rec;
    for (u8 bank : {0x3F, 0x02, 0x00}) {
        SCOPED_TRACE(bank);
        b.wr(0x9000, bank);
        b.wr(0x9805, bank ^ 0x40);  // wave byte 5
        b.wr(0x9880, 0x34);         // channel 1 period, low byte
        b.wr(0x988F, 0x1F);         // every channel on
        b.wr(0x98FF, 0x12);         // above the registers: nothing
        EXPECT_EQ(c->scc.memb[5], bank ^ 0x40);
        EXPECT_EQ(c->scc.f[0], 0x34);
        EXPECT_EQ(c->scc.ctrl, 0x1Fu);
        EXPECT_EQ(b.rd(0x9805), bank & 0x1F);
    }
    b.wr(0x9000, 0x20);  // a bank write is not an SCC write
    EXPECT_EQ(c->scc.memb[0], 0);
    EXPECT_EQ(c->scc.f[0], 0x34);
}

// Game Master 2: bit 4 of a window's bank value shows the 8 KB RAM there, bit 5 its upper 4 KB (twice in the
// window); 0xB000-0xBFFF write it while the 0xA000 window shows it.
TEST(MsxCart, KonamiSRamWindowsAndDirty) {
    Board b;
    load(b, "gamemaster2", numbered(0x20000));
    kvoMSXCartKonamiSRam *c = (kvoMSXCartKonamiSRam *)b.rec;
    b.wr(0xA000, 0x03);
    b.wr(0xB123, 0x77);  // ROM shown: not stored
    EXPECT_EQ(c->dirty, 0);
    EXPECT_EQ(b.rd(0xB123), 3);
    b.wr(0xA000, 0x30);
    b.wr(0xB123, 0x77);
    EXPECT_EQ(c->dirty, 1);
    EXPECT_EQ(c->sram[0x1123], 0x77);
    EXPECT_EQ(b.rd(0xA123), 0x77);
    EXPECT_EQ(b.rd(0xB123), 0x77);
    b.wr(0xA000, 0x10);  // lower half
    EXPECT_EQ(b.rd(0xA123), 0);
    b.wr(0xB123, 0x55);
    EXPECT_EQ(c->sram[0x0123], 0x55);
    b.wr(0x6000, 0x30);  // the 0x6000 window shows the upper half, but is not written through
    EXPECT_EQ(b.rd(0x7123), 0x77);
    b.wr(0x7123, 0x11);
    EXPECT_EQ(c->sram[0x1123], 0x77);
    // The debug bytes of the RAM.
    b.wrD(0x6123, 0xA5);
    EXPECT_EQ(c->sramD[0x1123], 0xA5);
    EXPECT_EQ(b.rdD(0x7123), 0xA5);
}

// ASCII 8 SRAM: bit 5 shows the RAM; with 2 KB it repeats four times in the window. Writes store only where the
// RAM is shown and address bit 14 is clear.
TEST(MsxCart, Ascii8SRamShowsAndStoresOnlyWhereMapped) {
    for (u32 ram : {0x800u, 0x2000u}) {
        SCOPED_TRACE(ram);
        Board b;
        load(b, ram == 0x800 ? "ascii8sram2" : "ascii8sram8", numbered(0x20000));
        kvoMSXCartAscii8SRam *c = (kvoMSXCartAscii8SRam *)b.rec;
        EXPECT_EQ(c->rammask, ram - 1);
        b.wr(0x8001, 0x11);  // ROM shown: dropped
        EXPECT_EQ(c->dirty, 0);
        EXPECT_EQ(c->sram[1], 0);
        b.wr(0x7000, 0x20);
        b.wr(0x8001, 0x11);
        EXPECT_EQ(c->dirty, 1);
        EXPECT_EQ(c->sram[1], 0x11);
        for (u16 a = 0x8001; a < 0xA000; a += (u16)ram) EXPECT_EQ(b.rd(a), 0x11) << std::hex << a;
        c->dirty = 0;
        b.wr(0x7800, 0x02);  // 0xA000 window on ROM bank 2
        b.wr(0xA001, 0x99);
        b.wr(0x6000, 0x20);  // 0x4000 window shows the RAM, but bit 14 is set there
        EXPECT_EQ(b.rd(0x4001), 0x11);
        b.wr(0x4001, 0x99);
        EXPECT_EQ(c->dirty, 0);
        EXPECT_EQ(c->sram[1], 0x11);
        EXPECT_EQ(b.rd(0xA001), 2);
        // Page 0 shows window 0: written through.
        b.wr(0x0003, 0x33);
        EXPECT_EQ(c->sram[3], 0x33);
        EXPECT_EQ(c->dirty, 1);
        b.wrD(0x8005, 0xA5);
        EXPECT_EQ(c->sramD[5], 0xA5);
        EXPECT_EQ(b.rdD(0x4005), 0xA5);
    }
}

// Images that are not a power of two, smaller than the start banks address, or longer than a fixed-size board:
// every bank value in every window reads the image or 0xFF, and the debug bytes stay inside their map (the
// sanitizer build checks).
TEST(MsxCart, OddSizesStayInsideTheRom) {
    struct Case {
        const char *board;
        u32 size, allocated;
    } cases[] = {
        {"ascii8", 20 * 1024, 0x8000}, {"ascii16", 0x2000, 0x8000}, {"konami", 0x2000, 0x8000},
        {"ascii8sram2", 0x3000, 0x8000}, {"ascii16", 0x60001, 0x80000},
        // Longer than a fixed-size board: cut.
        {"konamiscc", 0x50000, 0x40000}, {"r-type", 0x70000, 0x60000}, {"gamemaster2", 0x30000, 0x20000},
        {"crossblaim", 0x10001, 0x10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.board << " " << c.size);
        Board b;
        std::vector<u8> image(c.size, 0x42);
        load(b, c.board, image);
        EXPECT_EQ(b.head->mask + 1, c.allocated);
        for (u32 v = 0; v < 256; v++)
            for (u16 reg : {0x5000, 0x6000, 0x6800, 0x7000, 0x7800, 0x9000, 0xB000}) {
                b.wr(reg, (u8)v);
                for (u16 a : {0x4000, 0x5FFF, 0x6000, 0x7FFF, 0x8000, 0x9FFF, 0xA000, 0xBFFF}) {
                    const u8 r = b.rd(a);
                    EXPECT_TRUE(r == 0x42 || r == 0xFF || b.sram) << std::hex << a << " " << v;
                    b.wrD(a, (u8)(b.rdD(a) + 1));
                }
            }
    }
}

// ---- the harness: every board started by C-BIOS ----

using kvotest::harness;
std::string temp(const std::string &name) { return testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_" + name; }
std::vector<u8> readAll(const std::string &path) {
    std::vector<u8> v;
    kvotest::readFile(path, v);
    return v;
}
void writeAll(const std::string &path, const std::vector<u8> &v) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!v.empty()) fwrite(v.data(), 1, v.size(), f);
    fclose(f);
}
bool haveCbios() { return access("/usr/share/cbios/cbios_main_msx1.rom", R_OK) == 0; }

// The test program (programs/msxcart.asm) at 0x4000, or empty when pasmo is missing.
std::vector<u8> program() {
    if (system("command -v pasmo >/dev/null 2>&1") != 0) return {};
    const std::string out = temp("msxcart.bin");
    const std::string cmd = "pasmo --equ BASE=4000h '" + std::string(KVO_SOURCE_DIR) +
                            "/tests/native/machines/programs/msxcart.asm' '" + out + "' >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "pasmo failed: " << cmd;
        return {};
    }
    std::vector<u8> v = readAll(out);
    remove(out.c_str());
    return v;
}

// One step of the program's table: store `value` at `reg`, then read `read`, which must give `expect`.
struct Step {
    u16 reg;
    u8 value;
    u16 read;
    u8 expect;
};

// A numbered image of `size` with the program and its table in the bank that page 1 shows at `code`.
std::vector<u8> cartridge(const std::vector<u8> &prog, u32 size, u32 code, const std::vector<Step> &steps) {
    std::vector<u8> image = numbered(size);
    std::copy(prog.begin(), prog.end(), image.begin() + code);
    u32 t = code + 0x100;
    for (const Step &s : steps)
        for (u8 byte : {(u8)s.reg, (u8)(s.reg >> 8), s.value, (u8)s.read, (u8)(s.read >> 8)}) image[t++] = byte;
    image[t] = image[t + 1] = 0;
    return image;
}

// The SCC steps that make channel 1 play a square wave at full volume.
std::vector<Step> sccWave() {
    std::vector<Step> s;
    for (u16 i = 0; i < 32; i++) s.push_back({(u16)(0x9800 + i), (u8)(i < 16 ? 0x70 : 0x90), 0x9F00, 31});
    for (Step x : std::vector<Step>{{0x9880, 0x40, 0x9F00, 31}, {0x9881, 0, 0x9F00, 31},
                                    {0x988A, 0x0F, 0x9F00, 31}, {0x988F, 0x01, 0x9F00, 31}})
        s.push_back(x);
    return s;
}

struct Cartridge {
    const char *mapper;  // nullptr: the default choice
    u32 size, code;
    std::vector<Step> steps;
};
std::vector<Cartridge> cartridges() {
    std::vector<Step> scc = {{0x7000, 5, 0x7F00, 5}, {0xB000, 0x27, 0xBF00, 7}, {0x9000, 31, 0x9F00, 31}};
    for (const Step &s : sccWave()) scc.push_back(s);
    return {
        {nullptr, 0x8000, 0, {{0x8000, 0, 0x9F00, 2}, {0x8000, 0, 0xBF00, 3}, {0x8000, 0, 0x7F00, 1}}},
        {"ascii8", 0x20000, 0,
         {{0x6800, 5, 0x7F00, 5}, {0x7000, 6, 0x9F00, 6}, {0x7800, 15, 0xBF00, 15}, {0x7000, 2, 0x8F00, 2}}},
        {"ascii16", 0x20000, 0, {{0x7000, 3, 0x9F00, 6}, {0x7000, 3, 0xBF00, 7}, {0x7000, 7, 0xBF00, 15}}},
        {"r-type", 0x60000, 0x3C000,
         {{0x7000, 0x12, 0x9F00, 36}, {0x7000, 0x05, 0xBF00, 11}, {0x7FFF, 0x17, 0x8F00, 46}}},
        {"konami", 0x20000, 0, {{0x6000, 5, 0x7F00, 5}, {0x8000, 6, 0x9F00, 6}, {0xA000, 15, 0xBF00, 15}}},
        {"konamiscc", 0x40000, 0, scc},
        {"gamemaster2", 0x20000, 0,
         {{0x6000, 5, 0x7F00, 5}, {0x8000, 6, 0x9F00, 6}, {0xA000, 0x10, 0xBF00, 0}, {0xB123, 0x42, 0xA123, 0x42},
          {0xA000, 7, 0xBF00, 7}}},
        {"crossblaim", 0x10000, 0, {{0x4045, 2, 0x9F00, 4}, {0x4045, 3, 0xBF00, 7}, {0x4046, 0, 0xBF00, 7}}},
        {"ascii8sram8", 0x20000, 0,
         {{0x7000, 6, 0x9F00, 6}, {0x7000, 0x20, 0x9F00, 0}, {0x8123, 0x42, 0x8123, 0x42}, {0x7800, 3, 0xBF00, 3},
          {0xA123, 0x55, 0xA123, 3}}},
        {"ascii8sram2", 0x20000, 0,
         {{0x7000, 0x20, 0x9F00, 0}, {0x8123, 0x42, 0x8923, 0x42}, {0x9923, 0x43, 0x8123, 0x43}}},
    };
}

TEST(MsxCartHarness, EveryBoardRunsItsCartridgeUnderCbios) {
    if (!haveCbios()) FAIL() << "cbios is not installed (tools/setup.sh installs it)";
    const std::vector<u8> prog = program();
    if (prog.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    for (const Cartridge &c : cartridges()) {
        SCOPED_TRACE(c.mapper ? c.mapper : "default");
        const std::string rom = temp("cart.rom"), vram = temp("cart.vram");
        writeAll(rom, cartridge(prog, c.size, c.code, c.steps));
        std::vector<std::string> args = {"--machine", "kvoMSXHx10", "--frames", "200", "--cart", rom,
                                         "--dump-vram", vram};
        if (c.mapper) args.insert(args.end(), {"--mapper", c.mapper});
        ASSERT_EQ(harness(args), 0);
        const std::vector<u8> v = readAll(vram);
        ASSERT_EQ(v.size(), 0x4000u);
        for (size_t i = 0; i < c.steps.size(); i++)
            EXPECT_EQ(v[0x3C00 + i], c.steps[i].expect) << "step " << i << std::hex << " reads " << c.steps[i].read;
        remove(rom.c_str());
        remove(vram.c_str());
    }
}

// The harness refuses what it cannot run, with the list of types for an unknown one.
TEST(MsxCartHarness, RefusesBadCartridgeOptions) {
    const std::string empty = temp("empty.rom"), big = temp("big.rom"), ok = temp("ok.rom");
    writeAll(empty, {});
    writeAll(big, std::vector<u8>((4u << 20) + 1, 0));
    writeAll(ok, std::vector<u8>(0x4000, 0));
    const std::vector<std::vector<std::string>> bad = {
        {"--cart", empty}, {"--cart", big}, {"--cart", ok, "--mapper", "ascii32"}, {"--mapper", "konami"}};
    for (std::vector<std::string> args : bad) {
        args.insert(args.begin(), {"--machine", "kvoMSXHx10", "--frames", "1"});
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_NE(harness(args), 0) << args[4];
        const std::string said = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
        if (args.size() > 6 && args[6] == "--mapper" && args[7] == "ascii32") {
            EXPECT_NE(said.find("konamiscc, gamemaster2, crossblaim, ascii8sram8, ascii8sram2"), std::string::npos)
                << said;
        }
    }
    remove(empty.c_str());
    remove(big.c_str());
    remove(ok.c_str());
}

// The Konami SCC cartridge's wave reaches its own mixer input in the audio run.
TEST(MsxCartHarness, SccPlaysIntoItsMixerInput) {
    if (!haveCbios()) FAIL() << "cbios is not installed (tools/setup.sh installs it)";
    const std::vector<u8> prog = program();
    if (prog.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::vector<u8> firmware = readAll("/usr/share/cbios/cbios_main_msx1.rom");
    kvoMixer *mixer = kvoMixerNew(tms::Pal::lines * tms::kDots * 2 / 3, 50, 3579545 / 16);
    ASSERT_NE(mixer, nullptr);
    const u32 in = kvoMixerAddChannels(mixer, 6) + 5;
    kvoMSXHx10 *m = kvoMSXHx10CreateMachine();
    kvoMSXHx10Configure(m, mixer);
    m->ay.audio = mixer->input + 1;
    static std::vector<u32> frame(300 * 320);  // each frame drawn from its start
    m->machine.video = frame.data();
    m->machine.swap = [](kvoMachine *k) { k->video = frame.data(); };
    memcpy(m->rom, firmware.data(), std::min<size_t>(firmware.size(), 0x8000));
    kvoMSXCartKonamiSCC *c = kvoMSXCartCreateKonamiSCC();
    ASSERT_NE(c, nullptr);
    const std::vector<u8> image = cartridge(prog, 0x40000, 0, sccWave());
    kvoMSXCartFlashAll((kvoMSXCart *)c, image.data(), (u32)image.size());
    kvoMSXCartAttachKonamiSCC(m, c, 1);
    c->scc.out = mixer->input + in;
    static float lo, hi;  // the SCC's samples seen in the audio run
    lo = hi = 0;
    m->cartAudio[0] = [](void *t) {
        kvoSCC *scc = (kvoSCC *)t;
        kvoSCCStep(scc);
        lo = std::min(lo, *scc->out);
        hi = std::max(hi, *scc->out);
    };
    m->cartAudioReset[0] = [](void *t) { kvoSCCReset((kvoSCC *)t); };
    m->cartAudioTag[0] = &c->scc;
    m->machine.reset(&m->machine, 1);
    for (int i = 0; i < 200; i++) m->machine.frame(&m->machine);
    EXPECT_EQ(c->scc.ctrl, 1u) << "the cartridge ran";
    EXPECT_EQ(lo, 0.0f) << "nothing sounds outside the audio run";
    kvoMixerRequest(mixer, 2048);
    m->machine.audio(&m->machine);
    EXPECT_LT(lo, 0.0f);
    EXPECT_GT(hi, 0.0f);
    kvoMSXHx10Free(m);
    kvoMSXCartFree(c);
    kvoMixerDelete(mixer);
}

}  // namespace
