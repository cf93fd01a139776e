// disk.cpp -- the floppy disk: track table, head stepping, MFM track building, sector search and rewrite.
//
// Track contents come from outside (image files, IDs written by emulated software): every search, decode and
// rewrite here stays inside the buffer it was given and ends after at most one pass over the side's cells,
// whatever the marks, IDs and sizes say.
#include "storage/disk.h"

#include <stdlib.h>
#include <string.h>

using kvodisk::cellOffset;
using kvodisk::crcByte;
using kvodisk::crcNibble;

namespace {

constexpr u32 noByte = 0xFFFFFFFFu;

// A data byte's eight MFM pairs as the two cell bytes they fill from a position on a byte boundary (first pair in
// the low bits), by the previous data bit; and the data bits of a cell byte (the high bit of each pair, first
// pair highest). Whole bytes on byte boundaries go through these; the pair loops stay for the rest.
struct MfmTables {
    u16 encode[2][256];
    u8 decode[256];
};

constexpr MfmTables makeMfmTables() {
    MfmTables t{};
    for (u32 prev = 0; prev < 2; prev++) {
        for (u32 b = 0; b < 256; b++) {
            u32 p = prev, v = 0;
            for (u32 j = 0; j < 8; j++) {
                const u32 bit = (b >> (7 - j)) & 1;
                v |= (bit ? 2u : (p ? 0u : 1u)) << (2 * j);
                p = bit;
            }
            t.encode[prev][b] = (u16)v;
        }
    }
    for (u32 c = 0; c < 256; c++) {
        u32 v = 0;
        for (u32 j = 0; j < 4; j++) v = (v << 1) | ((c >> (2 * j + 1)) & 1);
        t.decode[c] = (u8)v;
    }
    return t;
}

constexpr MfmTables mfm = makeMfmTables();

// MFM cell writer over one side of a track buffer: bits most significant first, one pair per bit.
struct Writer {
    u8 *tr;
    u32 trsz, si;
    u64 pos = 0;     // pair position on the side
    u64 limit;       // pairs on the side: trsz / 2 cell bytes
    u32 prev = 0;    // last data bit written; sync words leave it alone

    Writer(u8 *t, u32 sz, u32 side, u64 at = 0) : tr(t), trsz(sz), si(side), pos(at), limit((u64)(sz / 2) * 4) {}

    bool full() const { return pos >= limit; }
    void pair(u32 p) {
        if (pos < limit) {
            const u32 off = cellOffset((u32)(pos >> 2), si);
            if (off < trsz) {
                const u32 sh = (u32)(pos & 3) * 2;
                tr[off] = (u8)((tr[off] & ~(3u << sh)) | (p << sh));
            }
        }
        pos++;
    }
    void bit(u32 b) {
        pair(b ? 2 : (prev ? 0 : 1));
        prev = b;
    }
    // The offset of the first of the two cell bytes a whole byte at `pos` fills, when both lie inside the side;
    // noByte when the byte must go pair by pair (off a byte boundary, or at the end of the side).
    u32 wholeByte() const {
        if ((pos & 3) != 0 || pos + 8 > limit) return noByte;
        const u32 k = (u32)(pos >> 2);
        return cellOffset(k + 1, si) < trsz ? cellOffset(k, si) : noByte;
    }
    void put(u32 off, u16 v) {
        tr[off] = (u8)v;
        tr[cellOffset((u32)(pos >> 2) + 1, si)] = (u8)(v >> 8);
        pos += 8;
    }
    void byte(u8 b) {
        const u32 off = wholeByte();
        if (off != noByte) {
            put(off, mfm.encode[prev][b]);
            prev = b & 1;
            return;
        }
        for (int k = 7; k >= 0; k--) bit((b >> k) & 1);
    }
    // The runs of bytes (gaps and data fields) are kept out of line: their loops are the cell writer's own, which
    // the fuzz build leaves without compare hooks (tests/fuzz/coverage.ignore).
    __attribute__((noinline)) void bytes(u8 b, u32 n) {
        for (u32 k = 0; k < n && !full(); k++) byte(b);
    }
    // n data bytes (zeros past the `have` of `data`), the CRC carried on and returned; byte `weakAt` written weak.
    __attribute__((noinline)) u16 field(const u8 *data, u64 n, u64 have, u16 crc, u64 weakAt) {
        for (u64 k = 0; k < n && !full(); k++) {
            const u8 b = data && k < have ? data[k] : 0;
            if (k == weakAt) weakByte(b, 0xFF);
            else byte(b);
            crc = crcByte(crc, b);
        }
        return crc;
    }
    void raw(u16 w) {
        const u32 off = wholeByte();
        if (off != noByte) return put(off, w);
        for (u32 j = 0; j < 8; j++) pair((w >> (2 * j)) & 3);
    }
    // A byte whose bits in `weak` are written as weak pairs (3); the data bit still sets the previous bit.
    void weakByte(u8 b, u8 weak) {
        for (int k = 7; k >= 0; k--) {
            const u32 v = (b >> k) & 1;
            if ((weak >> k) & 1) {
                pair(3);
                prev = v;
            } else {
                bit(v);
            }
        }
    }
};

// Pair reader over one side: pairs beyond the side's cells read as 0.
struct Reader {
    const u8 *tr;
    u32 trsz, si;
    u64 pos;
    u64 limit;  // pairs on the side

    u32 pair() {
        u32 p = 0;
        if (pos < limit) {
            const u32 off = cellOffset((u32)(pos >> 2), si);
            if (off < trsz) p = (tr[off] >> ((pos & 3) * 2)) & 3;
        }
        pos++;
        return p;
    }
    u8 byte() {
        if ((pos & 3) == 0 && pos + 8 <= limit) {
            const u32 k = (u32)(pos >> 2);
            const u32 next = cellOffset(k + 1, si);
            if (next < trsz) {
                pos += 8;
                return (u8)(mfm.decode[tr[cellOffset(k, si)]] << 4 | mfm.decode[tr[next]]);
            }
        }
        u32 v = 0;
        for (int k = 0; k < 8; k++) v = (v << 1) | (pair() >> 1);
        return (u8)v;
    }
    // Moves past the next three A1 syncs before `end`; false when there are none. The window moves a pair at a
    // time; the four pairs of a cell byte inside the side are taken from one read.
    bool sync(u64 end) {
        u64 w = 0;
        u32 n = 0;
        while (pos < end) {
            if ((pos & 3) == 0 && pos + 4 <= end && pos + 4 <= limit) {
                const u32 off = cellOffset((u32)(pos >> 2), si);
                if (off < trsz) {
                    u32 c = tr[off];
                    for (int j = 0; j < 4; j++, c >>= 2) {
                        w = (w >> 2) | ((u64)(c & 3) << 46);
                        pos++;
                        if (++n >= 24 && w == KVO_DISK_SYNC3) return true;
                    }
                    continue;
                }
            }
            w = (w >> 2) | ((u64)pair() << 46);
            if (++n >= 24 && w == KVO_DISK_SYNC3) return true;
        }
        return false;
    }
};

// The search limit of the sector functions: the last pair at which three A1 syncs can still start.
u64 searchEnd(u32 trsz) {
    const u64 pairs = (u64)(trsz / 4) * 8;
    return pairs > 48 ? pairs - 48 : 0;
}

// Finds the ID of sector s (any when s >= 256) from r.pos on and leaves r after its 7 bytes; id gets them.
bool findId(Reader &r, u64 end, u32 s, u8 id[7]) {
    while (r.sync(end)) {
        for (u32 k = 0; k < 7; k++) id[k] = r.byte();
        if (id[0] == 0xFE && (s >= 256 || id[3] == s)) return true;
    }
    return false;
}

}  // namespace

extern "C" {

kvoDisk *kvoDiskCreate(u16 tracks, u8 sides, u32 seekDelay) {
    if (tracks == 0) return nullptr;
    kvoDisk *d = (kvoDisk *)calloc(1, sizeof(kvoDisk));
    kvoDiskTrack *t = (kvoDiskTrack *)calloc(tracks, sizeof(kvoDiskTrack));
    if (!d || !t) {
        free(d);
        free(t);
        return nullptr;
    }
    d->tracks = tracks;
    d->sides = sides;
    d->seekDelay = 100;
    d->index = t;
    d->actual = t;  // a disk can be stepped at once: an unformatted track 0
    d->i = noByte;
    return d;
}

u32 kvoDiskAssignTrack(kvoDisk *d, u16 track, u16 size, u8 *data) {
    if (!d || track >= d->tracks) return 0;
    kvoDiskFreeTrack(d, track);
    kvoDiskTrack *t = &d->index[track];
    t->size = size / 2;
    t->data = data;
    t->free = 0;
    d->actual = &d->index[0];
    return 1;
}

void *kvoDiskCreateTrack(kvoDisk *d, u16 track, u32 size) {
    if (!d || track >= d->tracks) return nullptr;
    kvoDiskFreeTrack(d, track);
    const u64 bytes = ((u64)size + 255) / 256 * 1024;
    if (bytes == 0 || bytes > 0x7FFFFFFF) return nullptr;
    u8 *b = (u8 *)calloc(1, (size_t)bytes);
    if (!b) return nullptr;
    kvoDiskTrack *t = &d->index[track];
    t->data = b;
    t->size = size * 2;
    t->free = 1;
    return b;
}

void kvoDiskFreeTrack(kvoDisk *d, u16 track) {
    if (!d || track >= d->tracks) return;
    kvoDiskTrack *t = &d->index[track];
    if (t->free) free(t->data);
    t->data = nullptr;
    t->free = 0;
}

void kvoDiskFree(kvoDisk *d) {
    if (!d) return;
    for (u32 k = 0; k < d->tracks; k++)
        if (d->index[k].free) free(d->index[k].data);
    free(d->index);
    free(d);
}

u8 kvoDiskStep(kvoDisk *d, u32 control) { return kvodisk::step(d, control); }

void kvoDiskEndWrite(kvoDisk *d, u32 control) {
    kvoDiskTrack *tk = d->actual;
    if (d->sh == 0 || d->i == noByte || !tk->data || d->i >= tk->size) return;
    tk->data[cellOffset(d->i, (control >> 11) & 1)] = d->a;
}

void kvoDiskEncodeTrack(u8 *tr, u32 trsz, u32 si, kvoDiskSector *sectors, u8 gap3) {
    if (!tr) return;
    Writer w(tr, trsz, si & 1);
    // Gap 4a, the index address mark, gap 1.
    w.bytes(0x4E, 80);
    w.bytes(0x00, 12);
    for (int k = 0; k < 3; k++) w.raw(KVO_DISK_SYNC_C2);
    w.raw(KVO_DISK_SYNC_FC);
    w.bytes(0x4E, 50);
    for (kvoDiskSector *s = sectors; s && s->error != 0xFF && !w.full(); s++) {
        // ID field.
        w.bytes(0x00, 12);
        for (int k = 0; k < 3; k++) w.raw(KVO_DISK_SYNC_A1);
        const u8 id[5] = {0xFE, s->track, s->side, s->sector, s->size};
        u16 crc = KVO_DISK_CRC_A1;
        for (u8 b : id) {
            w.byte(b);
            crc = crcByte(crc, b);
        }
        w.byte((u8)(crc >> 8));
        w.byte((u8)crc);
        // Gap 2 and the data address mark.
        w.bytes(0x4E, 22);
        w.bytes(0x00, 12);
        for (int k = 0; k < 3; k++) w.raw(KVO_DISK_SYNC_A1);
        w.byte(s->flag);
        crc = crcNibble(KVO_DISK_CRC_A1, s->flag >> 4);
        if (s->error & 1) crc ^= 0x3000;  // a data CRC that will not match
        crc = crcNibble(crc, s->flag & 15);
        // Data field.
        const u32 S = 128u << (s->size & 7);
        const u32 copies = s->data ? s->rsize / S : 0;
        const u32 rsize = s->data ? s->rsize : 0;
        if ((s->error & 2) && copies >= 2) {
            // Bits in which the stored copies differ are weak; these bytes do not enter the CRC.
            for (u32 k = 0; k < S && !w.full(); k++) {
                u8 weak = 0;
                for (u32 c = 1; c < copies; c++) weak |= (u8)(s->data[k] ^ s->data[c * S + k]);
                w.weakByte(s->data[k], weak);
            }
        } else {
            crc = w.field(s->data, rsize, rsize, crc, (s->error & 2) ? S - 1 : ~(u64)0);
        }
        if (rsize >= S) {
            w.byte((u8)(crc >> 8));
            w.byte((u8)crc);
        }
        w.bytes(0x4E, gap3);
    }
    while (!w.full()) w.byte(0x4E);
}

void kvoDiskReadSector(u8 *tr, u32 trsz, u32 si, u16 s, u32 *sz, u8 *buf, u32 *o) {
    Reader r{tr, trsz, si & 1, *o, (u64)(trsz / 2) * 4};
    const u64 end = searchEnd(trsz);
    u8 id[7];
    if (tr && buf && *sz >= 7 && *o != noByte && findId(r, end, s, id) && r.sync(end)) {
        memcpy(buf, id, 7);
        const u64 field = ((u64)128 << (id[4] & 31)) + 3;  // mark, data, CRC
        const u64 room = (u64)*sz - 7;
        const u32 n = (u32)(field < room ? field : room);
        for (u32 k = 0; k < n; k++) buf[7 + k] = r.byte();
        *sz = n + 7;
        *o = (u32)r.pos;
        return;
    }
    *sz = 0;
    *o = noByte;
}

void kvoDiskWriteSector(u8 *tr, u32 trsz, u32 si, u8 s, u8 *data, u32 dsz) {
    if (!tr) return;
    Reader r{tr, trsz, si & 1, 0, (u64)(trsz / 2) * 4};
    const u64 end = searchEnd(trsz);
    u8 id[7];
    if (!findId(r, end, s, id) || !r.sync(end)) return;
    Writer w(tr, trsz, si & 1, r.pos);
    w.prev = 1;  // the last bit of A1
    w.byte(0xFB);
    u16 crc = crcByte(KVO_DISK_CRC_A1, 0xFB);
    const u32 N = id[4];
    const u64 n = N > 24 ? 0 : (u64)128 << N;
    // Never past the side's cells: a huge N from the disk would otherwise run for minutes.
    crc = w.field(data, n, dsz, crc, ~(u64)0);
    w.byte((u8)(crc >> 8));
    w.byte((u8)crc);
}

void kvoDiskDataCrc(u8 *h, u8 *l, u8 *data, u32 sz) {
    u16 crc = KVO_DISK_CRC_A1;
    for (u32 k = 0; data && k < sz; k++) crc = crcByte(crc, data[k]);
    *h = (u8)(crc >> 8);
    *l = (u8)crc;
}

u32 kvoDiskReadSectors(u8 *tr, u32 trsz, u32 si, kvoDiskSectorRead *list, u32 max, u8 *out, u32 room, u32 *used) {
    constexpr u32 bufSize = 32768;
    static thread_local u8 buf[bufSize];
    u32 count = 0, at = 0, o = 0;
    if (max > 256) max = 256;
    while (count < max) {
        u32 sz = bufSize;
        kvoDiskReadSector(tr, trsz, si, 256, &sz, buf, &o);
        if (sz < 8) break;
        const u32 field = sz - 7;
        const u32 len = field == (128u << (buf[4] & 7)) + 3 ? field - 3 : field - 1;
        if ((u64)at + len > room || !out) {
            at += len;
            break;
        }
        kvoDiskSectorRead &e = list[count++];
        e.flag = buf[7];
        e.C = buf[1];
        e.H = buf[2];
        e.R = buf[3];
        e.N = buf[4];
        kvoDiskDataCrc(&e.hcrc0, &e.hcrc1, buf, 7);
        kvoDiskDataCrc(&e.crc0, &e.crc1, buf + 7, field);
        e.at = at;
        e.len = len;
        memcpy(out + at, buf + 8, len);
        at += len;
        if (o == noByte) break;
    }
    *used = at;
    return count;
}

u32 kvoDiskTrdSide(u8 *tr, u32 trsz, u32 si, u32 track, u8 *out) {
    constexpr u32 bufSize = 32768;
    static thread_local u8 buf[bufSize];
    // per logical sector: 0 not seen, 1 copied, 2 first seen with another length
    u8 state[17] = {};
    u32 o = 0;
    for (u32 count = 0; count < 256; count++) {
        u32 sz = bufSize;
        kvoDiskReadSector(tr, trsz, si, 256, &sz, buf, &o);
        if (sz < 8) break;
        const u32 field = sz - 7;
        const u32 len = field == (128u << (buf[4] & 7)) + 3 ? field - 3 : field - 1;
        const u32 r = buf[3];
        if (buf[1] == track && r >= 1 && r <= 16 && !state[r]) {
            state[r] = len == 256 ? 1 : 2;
            if (len == 256) memcpy(out + (r - 1) * 256, buf + 8, 256);
        }
        if (o == noByte) break;
    }
    for (u32 r = 1; r <= 16; r++)
        if (state[r] != 1) return r;
    return 0;
}

u32 kvoDiskEdskBlock(u8 *tr, u32 trsz, u32 si, u32 track, u32 side, u8 *out, u32 room, u32 *sectors, u32 *used) {
    constexpr u32 maxSectors = 29, maxBlock = 255 * 256;
    static thread_local kvoDiskSectorRead list[256];
    *sectors = *used = 0;
    if (room < 256) return 0;
    const u32 n = kvoDiskReadSectors(tr, trsz, si, list, 256, out + 256, room - 256, used);
    *sectors = n;
    if (*used > room - 256 || n > maxSectors) return 0;
    const u32 size = 256 + (*used + 255) / 256 * 256;
    if (size > maxBlock) return 0;
    if (size > room) {
        *used = size - 256;  // (its padding does not fit)
        return 0;
    }
    memset(out, 0, 256);
    memcpy(out, "Track-Info\r\n", 12);
    out[16] = (u8)track;
    out[17] = (u8)side;
    out[21] = (u8)n;
    out[22] = 0x4E;
    out[23] = 0xE5;
    for (u32 i = 0; i < n; i++) {
        const kvoDiskSectorRead &e = list[i];
        u8 *p = out + 24 + 8 * i;
        p[0] = e.C;
        p[1] = e.H;
        p[2] = e.R;
        p[3] = e.N;
        p[4] = (e.hcrc0 || e.hcrc1) ? 0x20 : 0;
        p[5] = (u8)((e.flag != 0xFB ? 0x40 : 0) | ((e.crc0 || e.crc1) ? 0x20 : 0));
        p[6] = (u8)e.len;
        p[7] = (u8)(e.len >> 8);
    }
    memset(out + 256 + *used, 0, size - 256 - *used);
    return size;
}

}  // extern "C"
