/* disk.h -- a floppy disk in a drive: a table of tracks of MFM bit cells and a head stepped over them.
 *
 * Cell layout (the same as an HFE file's track data): a track buffer holds both sides interleaved in 512-byte
 * blocks, bytes 0-255 of a block for side 0 and 256-511 for side 1, so cell byte k of side s is at buffer offset
 * (k & 0xFF) | (s << 8) | ((k >> 8) << 9). A cell byte holds four cell pairs, least significant pair first; a
 * pair is one MFM bit with the clock cell in bit 0 and the data cell in bit 1: 2 is a data 1, 1 a data 0 after a
 * 0, 0 a data 0 after a 1, and 3 a weak cell that reads back as a random data bit. One pair passes the head every
 * 4 microseconds (250 kbit/s, double density), so a 300 rpm revolution is 12,500 cell bytes.
 *
 * Sync words, eight pairs written raw, least significant pair first: 0x9122 is A1 with a missing clock (before
 * the ID and data address marks), 0x244A is C2 with a missing clock (before the index mark), 0x4AAA the index
 * mark FC. A controller finds a field by the three A1 syncs in a row, the 48-bit pattern 0x912291229122.
 *
 * CRC: CRC-16-CCITT (polynomial 0x1021, preset 0xFFFF, not reflected, high byte first on the disk); every
 * address mark's CRC covers the three A1 bytes in front of it, so a field's CRC starts from 0xCDB4.
 *
 * Ownership: a track's buffer is either the image's (an HFE file's bytes, installed with kvoDiskAssignTrack and
 * kept alive by the script object that owns the file) or the disk's own (kvoDiskCreateTrack, released by
 * kvoDiskFreeTrack and kvoDiskFree). A track without a buffer reads as unformatted (0xFF cells) and drops
 * writes. Nothing here locks: the machine loop steps disks under the emulation controller's lock and scripts
 * change tracks and flags only while holding it. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.devices.storage.disk */
#define KVO_DISK_SYNC_A1 0x9122u            /* A1 with a missing clock, raw pairs */
#define KVO_DISK_SYNC_C2 0x244Au            /* C2 with a missing clock, raw pairs */
#define KVO_DISK_SYNC_FC 0x4AAAu            /* the index mark FC, raw pairs */
#define KVO_DISK_SYNC3 0x912291229122ull    /* three A1 syncs */
#define KVO_DISK_CRC_A1 0xCDB4u             /* the CRC after A1 A1 A1 */
#define KVO_DISK_INDEX_STEPS 25u            /* steps of the index pulse */

/* Step control word. */
#define KVO_DISK_PAIR 0x003u                /* bits 0-1: the pair to write */
#define KVO_DISK_IN 0x100u                  /* bits 8-9: 1 or 2 steps one track in */
#define KVO_DISK_OUT 0x300u                 /* bits 8-9: 3 steps one track out (towards track 0) */
#define KVO_DISK_WRITE 0x400u               /* bit 10: write the pair */
#define KVO_DISK_SIDE1 0x800u               /* bit 11: side 1 */
/* Step result and `s`. */
#define KVO_DISK_TRACK0 0x80u               /* the head is on track 0 */
#define KVO_DISK_INDEX 0x20u                /* the index pulse */

typedef struct kvoDiskTrack {
    u16 offset;     /* block offset of the track in its image file (kept for the image classes) */
    u32 size;       /* cell bytes per side */
    u8 *data;       /* the cell buffer, both sides; NULL = unformatted */
    u32 free;       /* 1 when the disk owns the buffer */
    u32 dirty;      /* set when a cell was written */
} kvoDiskTrack;

typedef struct kvoDisk {
    u16 tracks;             /* entries of the track table */
    u8 sides;               /* sides of the disk */
    u32 seekDelay;          /* always 100; the controllers time their steps themselves */
    u8 a;                   /* the cell byte under the head */
    u8 s;                   /* last status: 0x80 head on track 0, 0x20 index pulse */
    u8 sh;                  /* pairs of `a` not yet passed, times 2: 8 when loaded */
    u32 t;                  /* track under the head */
    u32 i;                  /* cell byte under the head, 0xFFFFFFFF before the first byte of a revolution */
    u32 sd;                 /* copy of seekDelay, refreshed on every step without head movement */
    u32 id;                 /* steps left of the index pulse */
    u32 dirty;              /* set when anything was written */
    u32 wp;                 /* write protected (set by the image classes and panels) */
    kvoDiskTrack *actual;   /* the track under the head */
    kvoDiskTrack *index;    /* the track table, `tracks` entries */
} kvoDisk;

/* One sector of a track description for kvoDiskEncodeTrack. */
typedef struct kvoDiskSector {
    u8 track, side, sector;     /* C, H, R of the ID */
    u8 size;                    /* N of the ID: 128 << (N & 7) bytes */
    u8 flag;                    /* data address mark: 0xFB normal, 0xF8 deleted */
    u8 error;                   /* bit 0 bad data CRC, bit 1 weak data; 0xFF ends the list */
    u32 rsize;                  /* data bytes available */
    u8 *data;                   /* rsize bytes */
} kvoDiskSector;

/* A disk of `tracks` empty (unformatted) tracks with the head on track 0; NULL when tracks is 0 or memory runs
 * out. seekDelay is stored as 100 whatever is passed. */
kvoDisk *kvoDiskCreate(u16 tracks, u8 sides, u32 seekDelay);
/* Installs a caller-owned buffer of `size` bytes (both sides) as the track; puts `actual` on the first track.
 * 1, or 0 when track >= tracks. */
u32 kvoDiskAssignTrack(kvoDisk *d, u16 track, u16 size, u8 *data);
/* Gives the track a zeroed buffer of its own with room for `size` data bytes (2 x size cell bytes) per side;
 * the buffer, or NULL when track >= tracks or memory runs out. */
void *kvoDiskCreateTrack(kvoDisk *d, u16 track, u32 size);
void kvoDiskFreeTrack(kvoDisk *d, u16 track);
void kvoDiskFree(kvoDisk *d);
/* One pair of rotation (and a head step) with the control word above; returns the pair read (0 while
 * writing) with 0x80 on track 0 and 0x20 during the index pulse. */
u8 kvoDiskStep(kvoDisk *d, u32 control);
/* Stores the partly written cell byte under the head (side from control bit 11). */
void kvoDiskEndWrite(kvoDisk *d, u32 control);
/* Writes side `si` of the track buffer tr (trsz bytes, both sides) from the sector list (IBM System 34
 * layout, filled with 0x4E up to the side's trsz / 2 cell bytes). */
void kvoDiskEncodeTrack(u8 *tr, u32 trsz, u32 si, kvoDiskSector *sectors, u8 gap3);
/* Finds sector s (any sector when s >= 256) on side si from pair *o on and decodes its ID (7 bytes: mark, C, H,
 * R, N, CRC) and then its data field (mark, data, CRC) into buf, at most *sz bytes in all; *sz becomes the
 * count and *o the pair after the last byte. Not found: *sz = 0 and *o = 0xFFFFFFFF. */
void kvoDiskReadSector(u8 *tr, u32 trsz, u32 si, u16 s, u32 *sz, u8 *buf, u32 *o);
/* Rewrites the data field of sector s on side si: mark 0xFB, 128 << N bytes from data (0 beyond dsz), CRC. */
void kvoDiskWriteSector(u8 *tr, u32 trsz, u32 si, u8 s, u8 *data, u32 dsz);
/* CRC of A1 A1 A1 followed by sz bytes of data (the mark byte first): high byte to *h, low to *l. */
void kvoDiskDataCrc(u8 *h, u8 *l, u8 *data, u32 sz);

/* One sector as kvoDiskReadSectors lists it. */
typedef struct kvoDiskSectorRead {
    u8 flag;            /* data address mark */
    u8 C, H, R, N;      /* the ID */
    u8 hcrc0, hcrc1;    /* CRC check of the ID field (0, 0 when intact) */
    u8 crc0, crc1;      /* CRC check of the data field (0, 0 when intact) */
    u32 at, len;        /* its data in the output: `len` bytes from `at` */
} kvoDiskSectorRead;

/* Every sector of side si in track order, at most `max` (and 256), as kvoDiskReadSector finds them one after
 * the other with a 32768-byte buffer: the list gets each one's ID, flag and CRC checks, and its data goes to out
 * (room bytes) right after the previous one's: 128 << (N & 7) bytes when the field is that long, otherwise
 * everything after the mark (a field cut short by the buffer or the track, its CRC bytes included). Returns the
 * count and sets *used to the data bytes written; when a sector's data does not fit, the list ends before it
 * and *used becomes what out would need to hold it (more than room). */
u32 kvoDiskReadSectors(u8 *tr, u32 trsz, u32 si, kvoDiskSectorRead *list, u32 max, u8 *out, u32 room, u32 *used);
/* The 16 sectors of one side of a TR-DOS track in file order into out (4096 bytes): logical sector r (1-16) is the
 * first sector kvoDiskReadSectors lists with cylinder `track` and that R, and goes to out + (r - 1) * 256 when it
 * holds 256 bytes. 0 when all 16 were copied, else the first r missing or of another length. */
u32 kvoDiskTrdSide(u8 *tr, u32 trsz, u32 si, u32 track, u8 *out);
/* The extended DSK track block of side si at out (room bytes, at least 256): a 256-byte Track-Info naming track
 * and side (sector size 0, gap 0x4E, filler 0xE5; per sector C H R N, ST1 0x20 for a bad ID CRC, ST2 0x40 for
 * a deleted mark plus 0x20 for a bad data CRC, and the stored length), then the sectors' data as
 * kvoDiskReadSectors gives it, zeros up to a multiple of 256. Returns the block's size; 0 when it is not made:
 * more than 29 sectors or 65280 bytes, or more than room (*sectors gets the count listed and *used the data
 * bytes, over room - 256 when the data did not fit). */
u32 kvoDiskEdskBlock(u8 *tr, u32 trsz, u32 si, u32 track, u32 side, u8 *out, u32 room, u32 *sectors, u32 *used);
/* FFI-END */

#ifdef __cplusplus
}

/* CRC-16-CCITT four bits at a time, for the controllers. */
namespace kvodisk {
constexpr u16 crcNibbleEntry(u32 n) {
    u16 c = (u16)(n << 12);
    for (int b = 0; b < 4; b++) c = (u16)((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    return c;
}
struct CrcTable {
    u16 t[16];
    constexpr CrcTable() : t() {
        for (u32 n = 0; n < 16; n++) t[n] = crcNibbleEntry(n);
    }
};
inline constexpr CrcTable crcTable{};
static_assert(crcTable.t[1] == 0x1021 && crcTable.t[15] == 0xF1EF, "CRC-16-CCITT nibble table");

constexpr u16 crcNibble(u16 crc, u32 nibble) { return (u16)((crc << 4) ^ crcTable.t[((crc >> 12) ^ nibble) & 15]); }
constexpr u16 crcByte(u16 crc, u8 b) { return crcNibble(crcNibble(crc, b >> 4), b & 15); }
static_assert(crcByte(crcByte(crcByte(0xFFFF, 0xA1), 0xA1), 0xA1) == 0xCDB4, "CRC after three A1 syncs");

/* Buffer offset of cell byte k of side s. */
constexpr u32 cellOffset(u32 k, u32 s) { return (k & 0xFF) | (s << 8) | ((k >> 8) << 9); }

/* One step (kvoDiskStep), inline for the controllers' bit engines. */
inline u8 step(kvoDisk *d, u32 control) {
    u8 r = 0;
    if (const u32 mv = control & 0x300) {
        if (mv == KVO_DISK_OUT) {
            if (d->t) d->t--;
        } else if (d->t + 1 < d->tracks) {
            d->t++;
        }
        d->actual = &d->index[d->t];
    } else {
        d->sd = d->seekDelay;
    }
    if (d->t == 0) r = KVO_DISK_TRACK0;
    if (d->id) {
        d->id--;
        d->i = 0xFFFFFFFFu;
        r |= KVO_DISK_INDEX;
        d->s = r;
        return r;
    }
    d->s = r;
    kvoDiskTrack *tk = d->actual;
    const u32 side = (control >> 11) & 1;
    if (d->sh == 0) {
        // End of the revolution after the last cell byte (i + 1 wraps to 0 before the first byte, so a track of
        // no cells is all index pulse).
        if (d->i + 1 >= tk->size) {
            d->i = 0xFFFFFFFFu;
            d->id = KVO_DISK_INDEX_STEPS;
            return r;
        }
        d->i++;
        d->a = tk->data ? tk->data[cellOffset(d->i, side)] : 0xFF;
        d->sh = 8;
    }
    const u32 shift = 8 - d->sh;
    d->sh -= 2;
    if (control & KVO_DISK_WRITE) {
        d->a = (u8)((d->a & ~(3u << shift)) | ((control & 3) << shift));
        tk->dirty = 1;
        d->dirty = 1;
        // A track without a buffer (unformatted, never created) drops what is written.
        if (d->sh == 0 && tk->data && d->i < tk->size) tk->data[cellOffset(d->i, side)] = d->a;
        return r;
    }
    return (u8)(r | ((d->a >> shift) & 3));
}
}  // namespace kvodisk
#endif
