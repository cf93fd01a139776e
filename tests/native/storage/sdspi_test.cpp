#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "storage/sdspi.h"
#include "kvo_paths.h"

namespace {

using Bytes = std::vector<u8>;

u8 pattern(u64 at) { return (u8)(at * 7 + (at >> 9) * 13); }

struct SdTest : ::testing::Test {
    std::string dir;
    std::vector<sdspiS *> cards;

    void SetUp() override {
        char tmpl[] = "/tmp/kvo-sd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        for (sdspiS *c : cards) sdspiFree(c);
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    // An image of `size` bytes holding pattern() in its first `filled` bytes (the rest sparse).
    std::string image(const char *name, u64 size, u64 filled) {
        std::string p = dir + "/" + name;
        int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        Bytes b(filled);
        for (u64 i = 0; i < filled; i++) b[i] = pattern(i);
        if (filled) {
            EXPECT_EQ(pwrite(fd, b.data(), filled, 0), (ssize_t)filled);
        }
        EXPECT_EQ(ftruncate(fd, (off_t)size), 0);
        close(fd);
        return p;
    }
    Bytes fileBytes(const std::string &p, u64 at, u32 n) {
        Bytes b(n);
        int fd = open(p.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, b.data(), n, (off_t)at), (ssize_t)n);
        close(fd);
        return b;
    }
    u64 fileSize(const std::string &p) {
        struct stat st;
        stat(p.c_str(), &st);
        return (u64)st.st_size;
    }
    sdspiS *card(const std::string &path, u32 ro = 0) {
        sdspiS *c = sdspiOpen(path.c_str(), ro);
        EXPECT_NE(c, nullptr);
        if (c) cards.push_back(c);
        return c;
    }

    static Bytes send(sdspiS *c, const Bytes &in) {
        Bytes out;
        for (u8 b : in) out.push_back(c->bus(c, b));
        return out;
    }
    static Bytes read(sdspiS *c, size_t n) { return send(c, Bytes(n, 0xFF)); }
    // A command frame; returns the answer to its last byte followed by `n` answers to 0xFF.
    static Bytes cmd(sdspiS *c, u8 index, u32 arg, size_t n, u8 crc = 0x01) {
        Bytes frame = {(u8)(0x40 | index), (u8)(arg >> 24), (u8)(arg >> 16), (u8)(arg >> 8), (u8)arg, crc};
        Bytes out = send(c, frame);
        Bytes tail = read(c, n);
        Bytes r = {out.back()};
        r.insert(r.end(), tail.begin(), tail.end());
        return r;
    }
    static Bytes range(const Bytes &b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }
    Bytes expected(u64 at, u32 n) {
        Bytes b(n);
        for (u32 i = 0; i < n; i++) b[i] = pattern(at + i);
        return b;
    }
    // Sends a CMD24 data frame (after `filler` bytes of 0xFF) and returns the data response token.
    static u8 writeFrame(sdspiS *c, const Bytes &data, size_t filler = 0) {
        Bytes f(filler, 0xFF);
        f.push_back(0xFE);
        f.insert(f.end(), data.begin(), data.end());
        f.push_back(0x12);
        f.push_back(0x34);
        send(c, f);
        return read(c, 1)[0];
    }
};

TEST_F(SdTest, StartUpAndRegisters) {
    sdspiS *c = card(image("card.img", 1 << 20, 0));
    EXPECT_EQ(cmd(c, 0, 0, 2, 0x95), (Bytes{0xFF, 0x01, 0xFF}));
    EXPECT_EQ(cmd(c, 8, 0x1AA, 7, 0x87), (Bytes{0xFF, 0x01, 0x00, 0x00, 0x01, 0xAA, 0x87, 0xFF}));
    EXPECT_EQ(cmd(c, 55, 0, 1), (Bytes{0xFF, 0x01}));
    EXPECT_EQ(cmd(c, 41, 0x40000000, 2), (Bytes{0xFF, 0x00, 0xFF}));
    EXPECT_EQ(cmd(c, 58, 0, 5), (Bytes{0xFF, 0x00, 0, 0, 0, 0}));
    Bytes csd = cmd(c, 9, 0, 21);
    EXPECT_EQ(range(csd, 1, 2), (Bytes{0x00, 0xFE}));
    EXPECT_EQ(range(csd, 3, 16),
              (Bytes{0x01, 0x08, 0x08, 0x32, 0xFF, 0xF9, 0x00, 0x01, 0x3F, 0x03, 0x03, 0x00, 0x02, 0x40, 0x00, 0x00}))
        << "capacity 1 MiB / 512 KiB - 1 = 1";
    EXPECT_EQ(range(csd, 19, 3), (Bytes{0x01, 0x01, 0xFF}));
    Bytes cid = cmd(c, 10, 0, 20);
    EXPECT_EQ(std::string(cid.begin() + 3, cid.begin() + 11), "SKvocard");
    EXPECT_EQ(cmd(c, 13, 0, 3), (Bytes{0xFF, 0x00, 0x00, 0xFF}));
    EXPECT_EQ(cmd(c, 16, 512, 2), (Bytes{0xFF, 0x00, 0xFF}));
    EXPECT_EQ(c->blocklen, 512u);
    EXPECT_EQ(cmd(c, 1, 0, 1), (Bytes{0xFF, 0x00}));
    EXPECT_EQ(cmd(c, 33, 0, 1), (Bytes{0xFF, 0xFF})) << "an unknown command is ignored";
    EXPECT_EQ(sdspiOpen((dir + "/missing.img").c_str(), 0), nullptr);
}

TEST_F(SdTest, SingleBlockReadAndWrite) {
    std::string p = image("card.img", 1 << 20, 1 << 20);
    sdspiS *c = card(p);
    Bytes r = cmd(c, 17, 1024, 517);
    EXPECT_EQ(range(r, 0, 3), (Bytes{0xFF, 0x00, 0xFE}));
    EXPECT_EQ(range(r, 3, 512), expected(1024, 512)) << "byte addressing: argument 1024 is file byte 1024";
    EXPECT_EQ(r[517], 0xFF);

    Bytes data(512);
    for (int i = 0; i < 512; i++) data[i] = (u8)(255 - i);
    EXPECT_EQ(cmd(c, 24, 5 * 512, 1), (Bytes{0xFF, 0x00}));
    EXPECT_EQ(writeFrame(c, data), 0x05);
    EXPECT_EQ(read(c, 7), (Bytes{0, 0, 0, 0, 0, 0x0F, 0xFF}));
    EXPECT_EQ(fileBytes(p, 5 * 512, 512), data);
    EXPECT_EQ(fileBytes(p, 4 * 512, 512), expected(4 * 512, 512));
    EXPECT_EQ(fileBytes(p, 6 * 512, 512), expected(6 * 512, 512));

    // most hosts send 0xFF filler before the start token: the block still lands unshifted
    for (int i = 0; i < 512; i++) data[i] = (u8)(i ^ 0x5A);
    EXPECT_EQ(cmd(c, 24, 7 * 512, 1), (Bytes{0xFF, 0x00}));
    EXPECT_EQ(writeFrame(c, data, 3), 0x05);
    EXPECT_EQ(fileBytes(p, 7 * 512, 512), data);
}

TEST_F(SdTest, MultipleBlockReadStreamsUntilCmd12) {
    sdspiS *c = card(image("card.img", 1 << 20, 1 << 20));
    Bytes r = cmd(c, 18, 512, 516 + 2 + 516);
    EXPECT_EQ(range(r, 1, 2), (Bytes{0x00, 0xFE}));
    EXPECT_EQ(range(r, 3, 512), expected(512, 512));
    EXPECT_EQ(range(r, 517, 3), (Bytes{0xFF, 0xFF, 0xFE})) << "two 0xFF between the CRC and the next token";
    EXPECT_EQ(range(r, 520, 512), expected(1024, 512));
    EXPECT_EQ(range(r, 1034, 1), (Bytes{0xFF}));
    // a stray CMD17 byte is ignored: the stream goes on
    EXPECT_EQ(send(c, {0x51, 0xFF, 0xFF}), (Bytes{0xFF, 0xFE, pattern(1536)}));
    EXPECT_EQ(read(c, 3), expected(1537, 3));
    // CMD12 stops it: its five argument bytes answer 0xFF, then R1
    Bytes stop = send(c, {0x4C, 0, 0, 0, 0, 0x01});
    EXPECT_EQ(stop[0], pattern(1540));
    EXPECT_EQ(range(stop, 1, 5), Bytes(5, 0xFF));
    EXPECT_EQ(read(c, 3), (Bytes{0x00, 0xFF, 0xFF}));
    EXPECT_EQ(cmd(c, 13, 0, 2), (Bytes{0xFF, 0x00, 0x00})) << "commands are taken again";
}

TEST_F(SdTest, MultipleBlockReadEndsWithAnErrorTokenAtTheEndOfTheCard) {
    sdspiS *c = card(image("card.img", 1024, 1024));
    Bytes r = cmd(c, 18, 512, 516 + 4);
    EXPECT_EQ(range(r, 3, 512), expected(512, 512));
    EXPECT_EQ(range(r, 517, 4), (Bytes{0xFF, 0xFF, 0x08, 0xFF})) << "out-of-range data error token";
    EXPECT_EQ(cmd(c, 12, 0, 1), (Bytes{0xFF, 0x00}));
}

TEST_F(SdTest, ApplicationFlagSwallowsTheNextCommand) {
    sdspiS *c = card(image("card.img", 1 << 20, 1 << 20));
    EXPECT_EQ(cmd(c, 55, 0, 1), (Bytes{0xFF, 0x01}));
    EXPECT_EQ(cmd(c, 17, 0, 4), Bytes(5, 0xFF)) << "CMD17 after CMD55 is not executed";
    EXPECT_EQ(c->app, 0);
    EXPECT_EQ(cmd(c, 17, 0, 3), (Bytes{0xFF, 0x00, 0xFE, pattern(0)}));
}

TEST_F(SdTest, SdAndSdhcBoundaryOnSparseImages) {
    struct Row {
        u64 size;
        u8 mode, ocr0;
        u64 at1024;  // file position CMD17 1024 reads
    } rows[] = {
        {2147483648ull, 0, 0x00, 1024},
        {2147483649ull, 1, 0xC0, 524288},
    };
    for (const Row &row : rows) {
        std::string p = image("big.img", row.size, 0);
        int fd = open(p.c_str(), O_RDWR);
        Bytes mark = {0xDE, 0xAD, 0xBE, 0xEF};
        pwrite(fd, mark.data(), 4, (off_t)row.at1024);
        close(fd);
        sdspiS *c = card(p);
        EXPECT_EQ(c->mode, row.mode) << row.size;
        EXPECT_EQ(cmd(c, 58, 0, 2)[2], row.ocr0) << row.size;
        EXPECT_EQ(range(cmd(c, 17, 1024, 7), 3, 4), mark) << row.size;
        // the last block of the card is reachable, the one after it is not
        u32 last = row.mode ? (u32)(row.size / 512 - 1) : (u32)(row.size - 512);
        u32 past = last + 1;
        EXPECT_EQ(cmd(c, 17, last, 2), (Bytes{0xFF, 0x00, 0xFE})) << row.size;
        read(c, 514);
        EXPECT_EQ(cmd(c, 17, past, 2), (Bytes{0xFF, 0x40, 0xFF})) << row.size;
        EXPECT_EQ(cmd(c, 24, row.mode ? 0xFFFFFFFFu : past, 2), (Bytes{0xFF, 0x40, 0xFF})) << row.size;
        EXPECT_EQ(fileSize(p), row.size);
        sdspiFree(c);
        cards.pop_back();
        unlink(p.c_str());
    }
}

TEST_F(SdTest, OutOfRangeWriteLeavesTheFileAsItWas) {
    std::string p = image("card.img", 1 << 20, 1 << 20);
    sdspiS *c = card(p);
    EXPECT_EQ(cmd(c, 24, (1 << 20) - 256, 2), (Bytes{0xFF, 0x40, 0xFF})) << "the block would cross the end";
    EXPECT_EQ(c->state, 1u);
    EXPECT_EQ(fileSize(p), 1u << 20);
    EXPECT_EQ(fileBytes(p, (1 << 20) - 512, 512), expected((1 << 20) - 512, 512));
}

TEST_F(SdTest, ReadOnlyImageServesReadsAndRefusesWrites) {
    std::string p = image("card.img", 1 << 20, 1 << 20);
    sdspiS *c = card(p, 1);  // as if the read/write open had failed
    EXPECT_EQ(c->readOnly, 1);
    EXPECT_GE(c->fd, 0);
    EXPECT_EQ(range(cmd(c, 17, 2048, 516), 3, 512), expected(2048, 512));
    EXPECT_EQ(cmd(c, 24, 0, 1), (Bytes{0xFF, 0x00}));
    EXPECT_EQ(writeFrame(c, Bytes(512, 0x11)), 0x0D) << "write error data response";
    EXPECT_EQ(fileBytes(p, 0, 512), expected(0, 512));
}

TEST_F(SdTest, HdfHeaderIsSkipped) {
    std::string p = dir + "/disk.hdf";
    ASSERT_EQ(std::system(("createhdf 4 2 8 '" + p + "' >/dev/null 2>&1").c_str()), 0)
        << "createhdf (fuse-emulator-utils) is needed";
    Bytes head = fileBytes(p, 0, 16);
    u64 offset = head[9] | head[10] << 8;
    EXPECT_EQ(offset, 0x216u);
    int fd = open(p.c_str(), O_RDWR);
    Bytes mark = {0x12, 0x34, 0x56};
    pwrite(fd, mark.data(), 3, (off_t)offset);
    close(fd);
    sdspiS *c = card(p);
    c->offset = offset;
    EXPECT_EQ(range(cmd(c, 17, 0, 5), 3, 3), mark) << "file byte 0x216 is card byte 0";
}

TEST_F(SdTest, SharedHdfFixturesPresentTheirFirstSectorAsCardByte0) {
    std::string shared = std::string(KVO_SHARED_DIR) + "/testdata/media/hdf/";
    for (const char *name : {"fatware-success.hdf", "idedos-success.hdf"}) {
        std::string src = shared + name + ".bz2";
        if (access(src.c_str(), R_OK) != 0) GTEST_SKIP() << "no test media: testdata/media/hdf/" << name << ".bz2";
        std::string p = dir + "/" + name;
        ASSERT_EQ(std::system(("bzip2 -dc '" + src + "' > '" + p + "'").c_str()), 0);
        Bytes head = fileBytes(p, 0, 16);
        sdspiS *c = card(p);
        c->offset = head[9] | head[10] << 8;
        EXPECT_EQ(c->offset, 0x216u) << name;
        EXPECT_EQ(range(cmd(c, 17, 0, 516), 3, 512), fileBytes(p, 0x216, 512)) << name;
    }
}

} // namespace
