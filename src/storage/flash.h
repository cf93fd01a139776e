/* flash.h -- three flash memory chips carried by machines and add-on boards.
 *
 *  - w25qx: Winbond W25Q serial (SPI) flash, 4 MiB (W25Q32) or 16 MiB (W25Q128), the ZX-Uno's boot and core store.
 *    Commands: read (03), page program (02), sector/block/chip erase (20, 52, D8, 60/C7), status 1 and 2 (05, 35),
 *    write enable/disable (06, 04), volatile write enable (50), JEDEC id (9F), release/device id (AB), power down
 *    (B9), erase suspend/resume (75, 7A); 90 and 4B are accepted and answer 0xFF. Not emulated: fast read, status
 *    register writes, dual/quad modes, the unique id read-out (the id is drawn but no command returns it).
 *  - w29c040: Winbond W29C040 512 KiB parallel flash (CPC memory expansion): page-load window, page programming
 *    time, software data protection, boot-block lockout, product identification, data polling on bit 7.
 *  - sst39sf040: SST39SF040 512 KiB parallel flash (CPC Dandanator): byte program, sector and chip erase,
 *    identification, data polling (bit 7 inverted, bit 6 toggling while busy).
 *
 * Each chip is a plain record driven by its owner on every bus access; none owns a thread, a file or a timer.
 * Time arguments are the owning machine's `time` (cycles since the last reset); busy periods are in those cycles.
 * The parallel chips count a time below the one they stored as no time passed, so a busy period of a chip that is
 * not reset with its machine survives the machine's reset.
 *
 * Addresses given to the parallel chips are chip offsets: the low 19 bits address memory, the low 15 bits are
 * compared with the unlock addresses 0x5555 and 0x2AAA. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.devices.storage.flash.winbond */
typedef struct w25qx {
    u8 *mem;            /* the contents, mask + 1 bytes */
    u32 control;        /* bit 0: chip-select level last seen (1 = deselected); bit 1: powered down */
    u32 command;        /* command byte of the transaction in progress (kept after chip select rises) */
    u32 state;          /* 0 idle, 1 command byte, 2/3 status 1/2, 4 read, 6 program, 7 erase, 8 device id, 11 JEDEC */
    u32 substate;       /* 1, 2, 3 while address or dummy bytes are expected, 0 in the data phase */
    u8 type;            /* 0: 4 MiB part; 1: 16 MiB part */
    union {
        u64 id64;
        u8 idb[8];
    } id;               /* 64-bit unique id drawn at creation */
    union {
        u32 pt32;
        u8 pt[4];
    } pt;               /* address being assembled: pt[2] A23-A16, pt[1] A15-A8, pt[0] A7-A0 */
    u32 mask;           /* size mask: 0x3FFFFF or 0xFFFFFF */
    union {
        u32 s32;
        u8 s[4];
    } s;                /* status: bit 0 BUSY, bit 1 WEL, bit 15 SUS, bit 16 volatile-write enable */
    u64 time;           /* remaining busy count */
} w25qx;

/* A zero-filled chip of the type (0 or 1), or NULL when out of memory. */
w25qx *w25qxCreate(u32 type);
void w25qxFree(w25qx *f);
/* Chip select low, status and state cleared: a command starts after the line has gone high and low again. */
void w25qxReset(w25qx *f);
/* The chip-select line: bit 0 of cs is its level. */
void w25qxCS(w25qx *f, u8 cs);
/* One full-duplex SPI byte; *outByte receives the byte the chip shifts out during it. */
void w25qxDo(w25qx *f, u8 byte, u8 *outByte, u64 time);
/* FFI-END */

/* FFI-BEGIN kvo.interfaces.devices.storage.flash.w29c040 */
typedef struct w29c040 {
    u8 *mem;            /* 512 KiB contents, created 0xFF */
    u8 *memD;           /* 512 KiB debugger byte map, created 0 (the chip never touches it) */
    u32 status;         /* bit 0 write protect, bit 1 software data protection, bit 3 low boot block locked,
                           bit 4 high boot block locked, bit 5 product identification mode */
    u32 state;          /* 0 protected idle, 1/2 unlock bytes, 16 after 0x80, 17/18 unlock bytes after 0x80,
                           4 boot lockout argument, 128 writes open, 256 page loading, 512 programming, 1024 erase */
    u64 time;           /* machine time of the last access */
    u64 c;              /* remaining time of the current window */
    u8 b[256];          /* page buffer */
    u32 last;           /* last byte loaded into the page buffer; the erase toggle while erasing */
    u32 page;           /* address of the page being loaded (low 8 bits clear) */
} w29c040;

/* The chip erased (0xFF), or NULL when out of memory. */
w29c040 *kvoW29c040Create(void);
void kvoW29c040Free(w29c040 *f);
u8 kvoW29c040Read(w29c040 *f, u32 address, u64 time);
void kvoW29c040Write(w29c040 *f, u32 address, u8 value, u64 time);
/* state 0; the protection bits (0, 1) are kept, boot locks and identification mode cleared. */
void kvoW29c040Reset(w29c040 *f);
/* FFI-END */

/* FFI-BEGIN kvo.interfaces.devices.storage.flash.sst39sf040 */
typedef struct sst39sf040 {
    u8 *mem;            /* 512 KiB contents, created 0xFF */
    u8 *memD;           /* 512 KiB debugger byte map, created 0 */
    u32 state;          /* 0 idle, 1/2 unlock bytes, 16 after 0x80, 17/18 unlock bytes after 0x80, 32 byte program
                           armed, 80 identification, 255 busy */
    u64 time;           /* machine time of the last access */
    u64 c;              /* remaining busy time */
    u8 ban;             /* data-polling toggle (bit 6) */
} sst39sf040;

/* The chip erased (0xFF), or NULL when out of memory. */
sst39sf040 *kvoSST39sf040Create(void);
void kvoSST39sf040Free(sst39sf040 *f);
u8 kvoSST39sf040Read(sst39sf040 *f, u32 address, u64 time);
void kvoSST39sf040Write(sst39sf040 *f, u32 address, u8 value, u64 time);
/* state 0: a pending command sequence or busy period is forgotten. */
void kvoSST39sf040Reset(sst39sf040 *f);
/* FFI-END */

/* True while a read of the parallel chip returns its `mem` byte and changes nothing a later access reads (no
 * page load, programming, erase or busy period running, no identification mode): an owner may then read `mem`
 * itself. Such a read only stores its time, which the next access replaces before any use. */
u8 kvoW29c040ReadsPlain(const w29c040 *f);
u8 kvoSST39sf040ReadsPlain(const sst39sf040 *f);

#ifdef __cplusplus
}
#endif
