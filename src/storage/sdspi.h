/* sdspi.h -- an SD or SDHC card in SPI mode over a raw image file (a plain card image, or an HDF hard-disk image
 * whose header the owner skips by setting `offset`).
 *
 * The owning interface exchanges one byte with the card per port access through the `bus` slot while the card is
 * selected, and calls `clock` for a byte's worth of clocks while it is deselected. Commands: CMD0, 1, 8, 9, 10,
 * 12, 13, 16, 17, 18, 24, 55, 58 and ACMD41. Images up to 2 GiB are SD cards with byte addressing, larger ones
 * SDHC cards with block addressing. Transfers are always 512 bytes; CRCs are neither checked nor computed.
 *
 * Written blocks go straight into the image, 512 bytes in place, with positioned I/O (no shared file offset). A
 * read, write or CMD18 stream that would pass the end of the image answers the parameter-error bit (0x40) and
 * touches no file byte. An image that cannot be opened read/write is opened read-only: reads are served, and each
 * written block is answered with the "write error" data response (0x0D).
 *
 * Not emulated: CMD25 (multiple-block write), CRC checking, the card-lock and erase commands. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.devices.storage.sdspi */
typedef struct sdspiS {
    i32 fd;                 /* descriptor of the image file, -1 when none */
    u64 offset;             /* position of the card's first byte in the file (0, or the HDF header size) */
    u32 state;              /* 0 power-up count, 1 awaiting a command byte, 2 argument and CRC bytes, 3 written block */
    u32 c;                  /* counter of the state: clocks left, argument bytes left, or data bytes received */
    u32 rc;                 /* length of the pending response in tx */
    u32 ri;                 /* bytes of it already sent */
    u8 command;             /* index (0-63) of the last command accepted */
    u8 app;                 /* 1 after CMD55: the next command is an application command */
    u32 blocklen;           /* block length set by CMD16 (stored; transfers are always 512 bytes) */
    u8 mode;                /* 0 byte addressing (SD), 1 block addressing (SDHC) */
    u8 ocr[4];              /* operating conditions: 0xC0 in byte 0 for SDHC */
    u8 csd[16];             /* card-specific data */
    u8 cid[16];             /* card identification */
    u8 tx[1024];            /* response buffer */
    u8 rx[1024];            /* receive buffer: command argument and CRC, or the written block with its token */
    u64 size;               /* size of the image file, bytes */
    void (*reset)(struct sdspiS *card);
    u8 (*bus)(struct sdspiS *card, u8 byte);
    void (*clock)(struct sdspiS *card);
    u64 pos;                /* file position of the next block read (CMD17/18) or written (CMD24) */
    u8 readOnly;            /* 1: the image is open read-only and written blocks are refused */
} sdspiS;

/* Opens the image read/write (read-only when readOnly is non-zero or a read/write open fails) and builds the
 * registers from its size. NULL when the file cannot be opened at all or memory runs out. */
sdspiS *sdspiOpen(const char *path, u32 readOnly);
/* sdspiOpen; when it gives NULL, *why (when why is not NULL) is the negative code lumoFileError explains (a
 * named pipe or a device is refused with its own code, memory running out is -ENOMEM). */
sdspiS *sdspiOpenWhy(const char *path, u32 readOnly, i32 *why);
/* sdspiOpen(path, 0). */
sdspiS *sdspiCreate(const char *path);
u8 sdspiBus(sdspiS *card, u8 byte);
void sdspiClock(sdspiS *card);
void sdspiReset(sdspiS *card);
void sdspiFree(sdspiS *card);
/* FFI-END */

#ifdef __cplusplus
}
#endif
