// sdspi.cpp -- the SD card in SPI mode.
#include "storage/sdspi.h"

#include "lumo/file.h"

#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr u32 kBlock = 512;
constexpr u32 kWriteFrame = 1 + kBlock + 2;  // start token, data, CRC
constexpr u64 kSdLimit = 2147483648ull;      // larger images are SDHC cards
constexpr u8 kParameterError = 0x40;         // R1 bit 6
constexpr u8 kDataAccepted = 0x05;
constexpr u8 kDataWriteError = 0x0D;
constexpr u8 kErrorOutOfRange = 0x08;        // data error token: out of range

const u8 kCsd[16] = {0x01, 0x08, 0x08, 0x32, 0xFF, 0xF9, 0x80, 0x00, 0x3F, 0x03, 0x03, 0x00, 0x02, 0x40, 0x00, 0x00};
const u8 kCid[16] = {'S', 'K', 'v', 'o', 'c', 'a', 'r', 'd', 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x09, 0x01};

void respond(sdspiS *card, std::initializer_list<u8> bytes) {
    u32 n = 0;
    for (u8 b : bytes) card->tx[n++] = b;
    card->rc = n;
    card->ri = 0;
}

// The next byte of the pending response; after it, while a multiple-block read runs, the next block.
u8 out(sdspiS *card);

// File position of the 512-byte block at a command argument, or false when it does not lie inside the card.
bool blockAt(const sdspiS *card, u32 arg, u64 *pos) {
    u64 start = card->mode ? (u64)arg * kBlock : arg;
    if (card->size < card->offset || card->size - card->offset < kBlock) return false;
    if (start > card->size - card->offset - kBlock) return false;
    *pos = card->offset + start;
    return true;
}

bool inside(const sdspiS *card, u64 pos) { return pos >= card->offset && pos <= card->size && card->size - pos >= kBlock; }

// Reads the block at `pos` into tx[2..513] and moves `pos` past it; a short read leaves zeros.
void readBlock(sdspiS *card) {
    u8 *dst = card->tx + 2;
    u32 got = 0;
    while (card->fd >= 0 && got < kBlock) {
        ssize_t n = pread(card->fd, dst + got, kBlock - got, (off_t)(card->pos + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (u32)n;
    }
    memset(dst + got, 0, kBlock - got);
    card->pos += kBlock;
}

bool writeBlock(sdspiS *card) {
    if (card->fd < 0 || card->readOnly || !inside(card, card->pos)) return false;
    const u8 *src = card->rx + 1;
    u32 done = 0;
    while (done < kBlock) {
        ssize_t n = pwrite(card->fd, src + done, kBlock - done, (off_t)(card->pos + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (u32)n;
    }
    return true;
}

u8 out(sdspiS *card) {
    if (card->ri < card->rc && card->ri < sizeof card->tx) return card->tx[card->ri++];
    if (card->command == 18) {
        if (inside(card, card->pos)) {
            card->tx[0] = 0xFF;
            card->tx[1] = 0xFE;
            readBlock(card);
            card->rc = 2 + kBlock + 2;
        } else {
            // the stream ran into the end of the card: an out-of-range error token ends it
            card->tx[0] = 0xFF;
            card->tx[1] = kErrorOutOfRange;
            card->rc = 2;
            card->command = 0;
        }
        card->ri = 0;
    }
    return 0xFF;
}

void powerCount(sdspiS *card) {
    if (card->c == 0)
        card->state = 1;
    else
        card->c--;
}

void startRead(sdspiS *card, u32 arg) {
    if (!blockAt(card, arg, &card->pos)) {
        respond(card, {kParameterError});
        card->command = 0;  // no stream follows a refused CMD18
        return;
    }
    card->tx[0] = 0x00;
    card->tx[1] = 0xFE;
    readBlock(card);
    card->rc = 2 + kBlock + 2;
    card->ri = 0;
}

// The command frame is complete: runs it and answers the frame's last byte.
u8 execute(sdspiS *card) {
    const u8 *rx = card->rx;
    u32 arg = (u32)rx[0] << 24 | (u32)rx[1] << 16 | (u32)rx[2] << 8 | rx[3];
    if (card->app) {
        card->app = 0;
        if (card->command != 41) return out(card);
        respond(card, {0x00});  // initialisation completes at once
        return 0xFF;
    }
    switch (card->command) {
    case 0: respond(card, {0x01}); break;
    case 1:
    case 12: respond(card, {0x00}); break;
    case 8: respond(card, {0x01, rx[0], rx[1], rx[2], rx[3], rx[4]}); break;
    case 9:
    case 10: {
        const u8 *reg = card->command == 9 ? card->csd : card->cid;
        card->tx[0] = 0x00;
        card->tx[1] = 0xFE;
        memcpy(card->tx + 2, reg, 16);
        card->tx[18] = 0x01;
        card->tx[19] = 0x01;
        card->rc = 20;
        card->ri = 0;
        break;
    }
    case 13: respond(card, {0x00, 0x00}); break;
    case 16:
        card->blocklen = arg;
        respond(card, {0x00});
        break;
    case 17:
    case 18: startRead(card, arg); break;
    case 24:
        if (!blockAt(card, arg, &card->pos)) {
            respond(card, {kParameterError});
            break;
        }
        respond(card, {0x00});
        card->state = 3;
        card->c = 0;
        break;
    case 55:
        card->app = 1;
        respond(card, {0x01});
        break;
    case 58: respond(card, {0x00, card->ocr[0], card->ocr[1], card->ocr[2], card->ocr[3]}); break;
    default: return out(card);
    }
    return 0xFF;
}

} // namespace

extern "C" {

sdspiS *sdspiOpenWhy(const char *path, u32 readOnly, i32 *why) {
    // (only a regular file: never a device or a named pipe)
    int fd = -1;
    if (!readOnly) fd = lumoFileOpen(path, 3);
    u8 ro = fd < 0;
    if (fd < 0) fd = lumoFileOpen(path, 0);
    if (fd < 0) {
        if (why) *why = fd;
        return nullptr;
    }
    struct stat st;
    sdspiS *card = (sdspiS *)calloc(1, sizeof(sdspiS));
    if (!card || fstat(fd, &st) != 0) {
        if (why) *why = card ? -errno : -ENOMEM;
        free(card);
        close(fd);
        return nullptr;
    }
    card->fd = fd;
    card->readOnly = ro;
    card->size = (u64)st.st_size;
    memcpy(card->csd, kCsd, sizeof kCsd);
    memcpy(card->cid, kCid, sizeof kCid);
    u32 cs = (u32)(card->size / 524288) - 1;
    if (card->size <= kSdLimit) {
        card->csd[6] = (cs >> 8) & 0xFF;
        card->csd[7] = cs & 0xFF;
    } else {
        card->mode = 1;
        card->ocr[0] = 0xC0;
        card->csd[7] = (cs >> 16) & 0x3F;
        card->csd[8] = (cs >> 8) & 0xFF;
        card->csd[9] = cs & 0xFF;
    }
    card->reset = sdspiReset;
    card->bus = sdspiBus;
    card->clock = sdspiClock;
    sdspiReset(card);
    return card;
}

sdspiS *sdspiOpen(const char *path, u32 readOnly) { return sdspiOpenWhy(path, readOnly, nullptr); }

sdspiS *sdspiCreate(const char *path) { return sdspiOpen(path, 0); }

void sdspiReset(sdspiS *card) {
    card->state = 1;
    card->c = 8;
    card->rc = 0;
    card->ri = 0;
    card->command = 0;
}

void sdspiClock(sdspiS *card) {
    if (card->state == 0) powerCount(card);
}

u8 sdspiBus(sdspiS *card, u8 byte) {
    switch (card->state) {
    case 0: powerCount(card); return out(card);
    case 1:
        // while a multiple-block read runs only CMD12 is taken
        if (byte == 0xFF || (card->command == 18 && (byte & 0x3F) != 12)) return out(card);
        card->command = byte & 0x3F;
        card->state = 2;
        card->c = 5;
        return out(card);
    case 2:
        if (card->c < 1 || card->c > 5) {  // never met after a checked restore
            card->state = 1;
            return 0xFF;
        }
        card->rx[5 - card->c] = byte;
        if (--card->c) return 0xFF;
        card->state = 1;
        return execute(card);
    case 3:
        if (card->ri < card->rc) return out(card);
        // filler bytes before the start token are skipped, so the block is stored unshifted
        if (card->c == 0 && byte == 0xFF) return 0xFF;
        if (card->c >= kWriteFrame) card->c = 0;
        card->rx[card->c++] = byte;
        if (card->c == kWriteFrame) {
            u8 token = writeBlock(card) ? kDataAccepted : kDataWriteError;
            card->state = 1;
            respond(card, {token, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F});
        }
        return 0xFF;
    default: return 0xFF;
    }
}

void sdspiFree(sdspiS *card) {
    if (!card) return;
    if (card->fd >= 0) close(card->fd);
    free(card);
}

} // extern "C"
