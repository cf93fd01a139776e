#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "storage/disk.h"
#include "disk_fixture.h"

namespace {

using disktest::encodeSide;
using disktest::pattern;
using disktest::Sector;

// CRC-16-CCITT one bit at a time, written apart from the controller's nibble table.
u16 crcBits(const std::vector<u8> &bytes) {
    u16 c = 0xFFFF;
    for (u8 b : bytes)
        for (int i = 7; i >= 0; i--) {
            const u32 top = (c >> 15) ^ ((b >> i) & 1);
            c = (u16)(c << 1);
            if (top) c ^= 0x1021;
        }
    return c;
}

// The pairs of one side of a track buffer, in time order.
std::vector<u8> pairs(const kvoDiskTrack &t, u32 side) {
    std::vector<u8> v;
    for (u32 k = 0; k < t.size; k++) {
        const u8 b = t.data[(k & 0xFF) | (side << 8) | ((k >> 8) << 9)];
        for (u32 j = 0; j < 4; j++) v.push_back((b >> (2 * j)) & 3);
    }
    return v;
}

// Writes pairs (in time order) over one side of a track buffer.
void setPairs(kvoDiskTrack &t, u32 side, const std::vector<u8> &p) {
    for (u32 k = 0; k < t.size; k++) {
        u8 b = 0;
        for (u32 j = 0; j < 4; j++) b = (u8)(b | (p[4 * k + j] & 3) << (2 * j));
        t.data[(k & 0xFF) | (side << 8) | ((k >> 8) << 9)] = b;
    }
}

u8 decodeByte(const std::vector<u8> &p, size_t at) {
    u8 v = 0;
    for (size_t k = 0; k < 8; k++) v = (u8)((v << 1) | (p[at + k] >> 1));
    return v;
}

struct Found {
    bool ok;
    std::vector<u8> bytes;  // ID (7 bytes) then the data field as decoded
    u32 next;
};

Found readSector(kvoDiskTrack &t, u32 side, u16 s, u32 room = 32768, u32 from = 0) {
    std::vector<u8> buf(room < 7 ? 7 : room);
    u32 sz = room, o = from;
    kvoDiskReadSector(t.data, t.size * 2, side, s, &sz, buf.data(), &o);
    buf.resize(sz);
    return {sz != 0, buf, o};
}

struct DiskTest : ::testing::Test {
    kvoDisk *d = nullptr;
    void TearDown() override { kvoDiskFree(d); }
};

TEST(DiskCrc, DataFieldCrcMatchesABitByBitReference) {
    std::vector<u8> field(513, 0);
    field[0] = 0xFB;
    u8 h, l;
    kvoDiskDataCrc(&h, &l, field.data(), (u32)field.size());
    std::vector<u8> ref = {0xA1, 0xA1, 0xA1};
    ref.insert(ref.end(), field.begin(), field.end());
    const u16 want = crcBits(ref);
    EXPECT_EQ(h, want >> 8);
    EXPECT_EQ(l, want & 0xFF);
    EXPECT_EQ(crcBits({0xA1, 0xA1, 0xA1}), KVO_DISK_CRC_A1);
}

// Nine 512-byte sectors on each side read back whole, by number and in track order (s = 256, any sector),
// with good ID and data CRCs; the sides do not disturb each other.
TEST_F(DiskTest, EncodedTrackReadsBackEverySector) {
    d = kvoDiskCreate(1, 2, 0);
    encodeSide(d, 0, 0, disktest::track512(0, 0, 0xC1, 9));
    encodeSide(d, 0, 1, disktest::track512(0, 1, 0xC1, 9));
    kvoDiskTrack &t = d->index[0];
    ASSERT_EQ(t.size, 12500u);
    for (u32 side = 0; side < 2; side++) {
        u32 o = 0;
        for (u32 k = 0; k < 9; k++) {
            SCOPED_TRACE(testing::Message() << "side " << side << " sector " << k);
            const u8 r = (u8)(0xC1 + k);
            Found byNumber = readSector(t, side, r);
            Found inOrder = readSector(t, side, 256, 32768, o);
            ASSERT_TRUE(byNumber.ok);
            ASSERT_TRUE(inOrder.ok);
            o = inOrder.next;
            EXPECT_EQ(inOrder.bytes, byNumber.bytes);
            const std::vector<u8> &b = byNumber.bytes;
            ASSERT_EQ(b.size(), 7u + 515u);
            EXPECT_EQ(b[0], 0xFE);
            EXPECT_EQ(b[2], side);
            EXPECT_EQ(b[3], r);
            EXPECT_EQ(b[4], 2);
            EXPECT_EQ(crcBits({0xA1, 0xA1, 0xA1, b[0], b[1], b[2], b[3], b[4], b[5], b[6]}), 0) << "ID CRC";
            EXPECT_EQ(b[7], 0xFB);
            EXPECT_EQ(std::vector<u8>(b.begin() + 8, b.begin() + 520), pattern(r + 256 * side, 512));
            u8 h, l;
            kvoDiskDataCrc(&h, &l, const_cast<u8 *>(&b[7]), 515);
            EXPECT_EQ(h | l, 0) << "data CRC";
        }
        EXPECT_FALSE(readSector(t, side, 256, 32768, o).ok) << "nothing after the ninth sector";
        EXPECT_EQ(readSector(t, side, 256, 32768, o).next, 0xFFFFFFFFu);
    }
    EXPECT_FALSE(readSector(t, 0, 0xCA).ok);
}

TEST_F(DiskTest, EmptySectorListGivesOnlyTheIndexAreaAndGap) {
    d = kvoDiskCreate(1, 1, 0);
    encodeSide(d, 0, 0, {});
    const std::vector<u8> p = pairs(d->index[0], 0);
    for (u32 k = 0; k < 80; k++) ASSERT_EQ(decodeByte(p, 8 * k), 0x4E) << k;
    for (u32 k = 80; k < 92; k++) ASSERT_EQ(decodeByte(p, 8 * k), 0x00) << k;
    const u16 syncs[4] = {KVO_DISK_SYNC_C2, KVO_DISK_SYNC_C2, KVO_DISK_SYNC_C2, KVO_DISK_SYNC_FC};
    for (u32 s = 0; s < 4; s++)
        for (u32 j = 0; j < 8; j++) ASSERT_EQ(p[8 * (92 + s) + j], (syncs[s] >> (2 * j)) & 3) << "sync " << s;
    for (size_t k = 96; 8 * k + 8 <= p.size(); k++) ASSERT_EQ(decodeByte(p, 8 * k), 0x4E) << k;
    EXPECT_FALSE(readSector(d->index[0], 0, 256).ok);
}

// 6144 bytes for N = 6 (8192 bytes) are all written, and no CRC follows: the gap comes straight after them.
TEST_F(DiskTest, ShortLongSectorIsWrittenWholeWithoutCrc) {
    d = kvoDiskCreate(1, 1, 0);
    const std::vector<u8> data = pattern(7, 6144);
    encodeSide(d, 0, 0, {{0, 0, 1, 6, data}}, 0x30, 6600);
    Found f = readSector(d->index[0], 0, 1);
    ASSERT_TRUE(f.ok);
    ASSERT_GE(f.bytes.size(), 8u + 6144 + 4);
    EXPECT_EQ(std::vector<u8>(f.bytes.begin() + 8, f.bytes.begin() + 8 + 6144), data);
    for (u32 k = 0; k < 4; k++) EXPECT_EQ(f.bytes[8 + 6144 + k], 0x4E) << "gap 3, not a CRC";
}

// Copies that differ make weak cells exactly where they differ; a single copy makes its last byte weak; a
// flagged data error gives a CRC that does not match. (The sector search decodes a weak cell as a 1.)
TEST_F(DiskTest, WeakAndBadSectorsAreWrittenAsTheImageDescribesThem) {
    struct Case {
        const char *name;
        std::vector<u8> data;
        u8 error;
        u32 weakPairs;
        bool crcGood;
    };
    std::vector<u8> three = pattern(1, 512);
    std::vector<u8> copy = three;
    copy[10] ^= 0x0F;
    three.insert(three.end(), copy.begin(), copy.end());
    copy = pattern(1, 512);
    copy[20] ^= 0x80;
    three.insert(three.end(), copy.begin(), copy.end());
    const Case cases[] = {
        {"three copies", three, 2, 5, false},
        {"one copy", pattern(1, 512), 2, 8, false},  // the weak byte decodes as 0xFF here, not as written
        {"data CRC error", pattern(1, 512), 1, 0, false},
        {"plain", pattern(1, 512), 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kvoDiskFree(d);
        d = kvoDiskCreate(1, 1, 0);
        encodeSide(d, 0, 0, {{0, 0, 1, 2, c.data, 0xFB, c.error}});
        u32 weak = 0;
        for (u8 p : pairs(d->index[0], 0)) weak += p == 3;
        EXPECT_EQ(weak, c.weakPairs);
        Found f = readSector(d->index[0], 0, 1);
        ASSERT_TRUE(f.ok);
        u8 h, l;
        kvoDiskDataCrc(&h, &l, &f.bytes[7], 515);
        EXPECT_EQ((h | l) == 0, c.crcGood);
    }
}

TEST_F(DiskTest, HeadStopsAtBothEndsOfTheDisk) {
    d = kvoDiskCreate(3, 1, 0);
    EXPECT_EQ(kvoDiskStep(d, KVO_DISK_OUT) & KVO_DISK_TRACK0, KVO_DISK_TRACK0);
    EXPECT_EQ(d->t, 0u);
    for (int k = 0; k < 5; k++) kvoDiskStep(d, KVO_DISK_IN);
    EXPECT_EQ(d->t, 2u);
    EXPECT_EQ(d->actual, &d->index[2]);
    EXPECT_EQ(kvoDiskStep(d, 0) & KVO_DISK_TRACK0, 0);
    kvoDiskStep(d, KVO_DISK_OUT);
    EXPECT_EQ(d->t, 1u);
    EXPECT_EQ(d->seekDelay, 100u);
}

// A revolution of n cell bytes is 4n cell steps, one step that ends it, then 25 steps of index pulse.
TEST_F(DiskTest, RevolutionIs4nPlus26StepsWith25IndexSteps) {
    d = kvoDiskCreate(1, 1, 0);
    kvoDiskCreateTrack(d, 0, 100);
    const u32 n = d->index[0].size;
    ASSERT_EQ(n, 200u);
    d->index[0].data[0] = 0x1B;  // pairs 3, 2, 1, 0
    std::vector<u8> r;
    for (u32 k = 0; k < 2 * (4 * n + 26); k++) r.push_back(kvoDiskStep(d, 0));
    EXPECT_EQ(r[0] & 3, 3);
    EXPECT_EQ(r[1] & 3, 2);
    EXPECT_EQ(r[2] & 3, 1);
    EXPECT_EQ(r[3] & 3, 0);
    std::vector<u32> rises;
    u32 indexSteps = 0;
    for (u32 k = 0; k < r.size(); k++) {
        if ((r[k] & KVO_DISK_INDEX) && (k == 0 || !(r[k - 1] & KVO_DISK_INDEX))) rises.push_back(k);
        indexSteps += (r[k] & KVO_DISK_INDEX) != 0;
    }
    ASSERT_EQ(rises.size(), 2u);
    EXPECT_EQ(rises[0], 4 * n + 1);
    EXPECT_EQ(rises[1] - rises[0], 4 * n + 26);
    EXPECT_EQ(indexSteps, 2 * 25u);
    EXPECT_EQ(r[rises[0] + 25] & 3, 3) << "byte 0 comes round again";
}

// A track without cells of its own (a NULL buffer with a size) reads as 0xFF cells, and writing it (cell by
// cell, the partial byte at the end, across a head step) stores nothing anywhere; a track of no cells at all
// is one long index pulse.
TEST_F(DiskTest, WritingATrackWithoutABufferStoresNothing) {
    d = kvoDiskCreate(3, 1, 0);
    kvoDiskCreateTrack(d, 0, 100);
    ASSERT_EQ(kvoDiskAssignTrack(d, 1, 2000, nullptr), 1u);
    kvoDiskStep(d, KVO_DISK_IN);
    EXPECT_EQ(kvoDiskStep(d, 0) & 3, 3);
    for (u32 k = 0; k < 3000; k++) kvoDiskStep(d, KVO_DISK_WRITE | (k & 3));
    kvoDiskStep(d, KVO_DISK_WRITE | 1);
    kvoDiskEndWrite(d, 0);
    EXPECT_EQ(d->index[1].data, nullptr);
    EXPECT_EQ(d->dirty, 1u);
    kvoDiskStep(d, KVO_DISK_WRITE | KVO_DISK_IN | 1);  // on to track 2, which has nothing at all
    kvoDiskEndWrite(d, 0);
    for (u32 k = 0; k < 100; k++) kvoDiskStep(d, KVO_DISK_WRITE);
    u32 index = 0;
    for (u32 k = 0; k < 260; k++) index += (kvoDiskStep(d, 0) & KVO_DISK_INDEX) != 0;
    EXPECT_EQ(index, 250u);
}

TEST_F(DiskTest, SectorFunctionsStayInsideTheTrackWhateverTheIdSays) {
    d = kvoDiskCreate(1, 2, 0);
    // ID N = 20 (a 128 MB data field) and N = 31: a rewrite stops at the end of the side, a read at the room
    // it was given.
    encodeSide(d, 0, 0, {{0, 0, 1, 20, {}}, {0, 0, 2, 31, {}}});
    encodeSide(d, 0, 1, disktest::track512(0, 1, 1, 9));
    kvoDiskTrack &t = d->index[0];
    const std::vector<u8> side1 = pairs(t, 1);
    kvoDiskWriteSector(t.data, t.size * 2, 0, 2, nullptr, 0);  // N = 31: no data bytes, only the mark and CRC
    Found n31 = readSector(t, 0, 2, 12);
    ASSERT_TRUE(n31.ok);
    EXPECT_EQ(n31.bytes.size(), 12u);
    EXPECT_EQ(n31.bytes[7], 0xFB);
    const std::vector<u8> fill(100, 0xAA);
    kvoDiskWriteSector(t.data, t.size * 2, 0, 1, const_cast<u8 *>(fill.data()), (u32)fill.size());
    EXPECT_EQ(pairs(t, 1), side1) << "side 1 untouched";
    Found f = readSector(t, 0, 1);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.bytes[7], 0xFB);
    EXPECT_EQ(f.bytes[8], 0xAA);
    EXPECT_EQ(f.bytes.size(), 32768u);
    EXPECT_FALSE(readSector(t, 0, 1, 3).ok) << "room for less than an ID";
    EXPECT_EQ(readSector(t, 0, 1, 3).next, 0xFFFFFFFFu);
}

// A rewritten sector reads back with its new bytes and a good CRC, also over a deleted mark.
TEST_F(DiskTest, WriteSectorRewritesTheDataField) {
    d = kvoDiskCreate(1, 1, 0);
    std::vector<Sector> s = disktest::track512(0, 0, 1, 9);
    s[4].flag = 0xF8;
    encodeSide(d, 0, 0, s);
    kvoDiskTrack &t = d->index[0];
    const std::vector<u8> fresh = pattern(99, 300);
    kvoDiskWriteSector(t.data, t.size * 2, 0, 5, const_cast<u8 *>(fresh.data()), (u32)fresh.size());
    Found f = readSector(t, 0, 5);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.bytes[7], 0xFB);
    std::vector<u8> want = fresh;
    want.resize(512, 0);
    EXPECT_EQ(std::vector<u8>(f.bytes.begin() + 8, f.bytes.begin() + 520), want);
    u8 h, l;
    kvoDiskDataCrc(&h, &l, &f.bytes[7], 515);
    EXPECT_EQ(h | l, 0);
    Found next = readSector(t, 0, 6);
    EXPECT_EQ(std::vector<u8>(next.bytes.begin() + 8, next.bytes.begin() + 520), pattern(6, 512));
}

// Whole bytes on a cell-byte boundary go through tables, the rest pair by pair: the same track moved by one to
// three pairs reads every sector the same (by number and in order), and a rewrite changes the same pairs.
TEST_F(DiskTest, TrackOffAByteBoundaryReadsAndRewritesAsOnOne) {
    d = kvoDiskCreate(2, 1, 0);
    std::vector<Sector> list = disktest::track512(0, 0, 1, 9);
    list[3].n = 1;  // a 256-byte sector among them: the fields after it move too
    list[3].data.resize(256);
    encodeSide(d, 0, 0, list);
    kvoDiskTrack &a = d->index[0];
    const std::vector<u8> fresh = pattern(42, 512);
    for (u32 shift = 1; shift < 4; shift++) {
        SCOPED_TRACE(testing::Message() << "moved by " << shift << " pairs");
        encodeSide(d, 1, 0, {});
        kvoDiskTrack &b = d->index[1];
        const std::vector<u8> pa = pairs(a, 0);
        std::vector<u8> moved(shift, 1);
        moved.insert(moved.end(), pa.begin(), pa.end() - shift);
        setPairs(b, 0, moved);
        u32 oa = 0, ob = 0;
        for (u32 r = 1; r <= 9; r++) {
            Found fa = readSector(a, 0, (u16)r), fb = readSector(b, 0, (u16)r);
            ASSERT_TRUE(fb.ok) << r;
            EXPECT_EQ(fb.bytes, fa.bytes) << r;
            Found sa = readSector(a, 0, 256, 32768, oa), sb = readSector(b, 0, 256, 32768, ob);
            EXPECT_EQ(sb.bytes, sa.bytes) << r;
            EXPECT_EQ(sb.next, sa.next + shift) << r;
            oa = sa.next, ob = sb.next;
        }
        std::vector<u8> before = pairs(a, 0);
        kvoDiskWriteSector(a.data, a.size * 2, 0, 5, const_cast<u8 *>(fresh.data()), (u32)fresh.size());
        kvoDiskWriteSector(b.data, b.size * 2, 0, 5, const_cast<u8 *>(fresh.data()), (u32)fresh.size());
        const std::vector<u8> wa = pairs(a, 0), wb = pairs(b, 0);
        EXPECT_NE(wa, before);
        EXPECT_TRUE(std::equal(wa.begin(), wa.end() - shift, wb.begin() + shift)) << "the same pairs rewritten";
        setPairs(a, 0, before);
    }
}

}  // namespace
