/* segaCart.h -- Master System cartridges: the interface the machine calls for every access in cartridge space,
 * and the three boards behind it.
 *
 *   plain (segaSimpleCart)   no mapper: rom[a & mask]
 *   Sega (smsCart)           16 KB windows at 0x0000/0x4000/0x8000 from registers at 0xFFFD-0xFFFF, control at
 *                            0xFFFC (RAM at 0x8000 or over 0xC000, the bank shift of 512 KB images); the first
 *                            1 KB never pages
 *   Codemasters (smsCart)    registers at exactly 0x0000, 0x4000, 0x8000; 8 KB of RAM at 0x8000 (seen twice)
 *
 * Records are allocated zero-filled with lumoAlloc and released with lumoFree; the image is neither copied nor
 * owned: its owner keeps it alive, and it must hold mask + 1 bytes (plain) or (bank mask + 1) x 16 KB. The bank
 * windows are set by the first reset, which the machine's reset runs.
 *
 * segaCartLoad applies the loading rules to a cartridge file's bytes: a 512-byte header dropped; up to 48 KB a
 * plain cartridge (a power-of-two size mirrors with mask size - 1, any other size is padded with 0xFF to 64 KB
 * under mask 0xFFFF, so that no read leaves the image); larger images padded with zeros to a power of two, the
 * mapper detected from the stores to its registers, and "Cart type\t<type>" printed on standard output. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.sega.cart */
struct segaCart;
typedef u8 (*segaCartGet)(struct segaCart *c, u16 address);
typedef void (*segaCartSet)(struct segaCart *c, u16 address, u8 value);
typedef void (*segaCartAction)(struct segaCart *c);

typedef struct segaCart {
    segaCartGet get;        /* read a byte */
    segaCartSet set;        /* write a byte (registers, cartridge RAM) */
    segaCartAction reset;   /* back to the power-on mapping */
    u8 *rom;                /* the image (not owned) */
    u32 ctrl;               /* bit 0: the cartridge's RAM is mapped over 0xC000-0xFFFF */
} segaCart;

typedef struct segaSimpleCart {
    segaCart cart;
    u16 mask;               /* address mask of the image */
} segaSimpleCart;

typedef struct smsCart {
    segaCart cart;
    u8 *bank[4];            /* 16 KB windows at 0x0000, 0x4000, 0x8000, 0xC000 (the last only over RAM) */
    u8 m0, m1, m2;          /* bank registers */
    u8 mctrl;               /* Sega control register (0xFFFC) */
    u8 bmask;               /* bank number mask: 16 KB banks - 1 */
    u8 ram[0x8000];         /* cartridge RAM */
} smsCart;

segaSimpleCart *segaSimpleCartCreate(u8 *rom, u16 mask);
smsCart *segaSmsCartCreate(u8 *rom, u8 mask);
smsCart *segaCodemasterCartCreate(u8 *rom, u8 mask);
/* "sms" or "codemaster" for an image of `size` bytes (stores LD (nn),A to each board's registers counted). */
const char *segaCartDetectMapper(const u8 *image, u32 size);
/* Builds a cartridge from a file's bytes (at most 4 MB + 512): the image (lumoAlloc, the caller frees it with
 * lumoFree after the record) in *image, its size in *imageSize and the type ("simple", "sms", "codemaster") in
 * *type. A file of 0 or 512 bytes is a blank plain cartridge (0xFF). NULL for a larger file or no memory, with
 * the reason in *type. */
segaCart *segaCartLoad(const u8 *data, u32 size, u8 **image, u32 *imageSize, const char **type);
/* The windows of a Sega or Codemasters cartridge recomputed from its registers as after a register write (a
 * restored state); nothing for a plain one. */
void segaCartRemap(segaCart *c);
/* FFI-END */

/* The reads of the plain and Sega boards (their `get`). */
u8 segaSimpleCartGet(segaCart *c, u16 address);
u8 segaSmsCartGet(segaCart *c, u16 address);

#ifdef __cplusplus
}

/* A read through the cartridge interface, without the call for the plain and Sega boards (the machine's
 * memory bus reads every opcode and operand through here). */
inline u8 segaCartRead(segaCart *c, u16 a) {
    if (c->get == segaSimpleCartGet) return c->rom[a & reinterpret_cast<segaSimpleCart *>(c)->mask];
    if (c->get == segaSmsCartGet && a < 0xC000) {
        const smsCart *s = reinterpret_cast<const smsCart *>(c);
        return a < 0x400 ? c->rom[a] : s->bank[a >> 14][a & 0x3FFF];
    }
    return c->get(c, a);
}
#endif
