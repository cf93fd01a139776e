/* msxCart.h -- MSX cartridges: a plain ROM (up to 64 KB, placed by the rules of its header) and eight
 * bank-switching boards.
 *
 *   type          windows          bank registers (a = address, v = value)                    extra
 *   ASCII 8       8 KB x 4         0x6000/0x6800/0x7000/0x7800 -> 0x4000/0x6000/0x8000/0xA000
 *   ASCII 16      16 KB x 2        0x6000-0x67FF -> 0x4000, 0x7000-0x77FF -> 0x8000
 *   R-Type        16 KB x 2        0x7000-0x7FFF -> 0x8000; 0x4000 fixed at 0x3C000            384 KB ROM
 *   Konami        8 KB x 4         any write outside 0x4000-0x5FFF -> its own window
 *   Konami SCC    8 KB x 4         0x5000/0x7000/0x9000/0xB000 (2 KB each)                    SCC at 0x9800
 *   Konami SRAM   8 KB x 4         0x6000/0x8000/0xA000 (4 KB each); bit 4 shows the RAM       8 KB battery RAM
 *   Cross Blaim   16 KB fixed + 1  exactly 0x4045 -> 0x8000
 *   ASCII 8 SRAM  as ASCII 8       bit 5 of a bank value shows the RAM                         8 or 2 KB battery RAM
 *
 * 8 KB windows are indexed by (a >> 13) & 3 (0x8000 = 0, 0xA000 = 1, 0x4000 = 2, 0x6000 = 3), 16 KB windows by
 * (a >> 14) & 1 (0x8000 = 0, 0x4000 = 1). `b`[w] points at the window's bank in `rom`, `bD`[w] at the same place
 * of the debug bytes `romD`, so that a read is one pointer fetch and one indexed load.
 *
 * A record attaches to a machine's slot (slotMap/slotTag of the MSX record, any of the three models: they share
 * their layout); the machine's mapper then calls the type's map operation, which installs the page handlers
 * with the record as their tag. The banks survive machine resets; only processor writes change them.
 *
 * Sizes: the size-parameterised types (ASCII 8, ASCII 16, Konami, ASCII 8 SRAM) hold the next power of two of the
 * size asked, at least 32 KB, so that every masked bank stays inside the ROM; the plain type holds 64 KB. Create
 * returns NULL when memory runs out. kvoMSXCartFlashAll fills the whole ROM with 0xFF and copies an image over
 * its start, cut to the ROM's size.
 *
 * Battery RAM: `dirty` is set by every processor write that reaches it; the owner clears it after saving. On the
 * ASCII 8 SRAM board a write reaches the RAM only where a read would see it: address bit 14 clear and bit 5 set
 * in the control value of the write's window (writes while ROM is shown are dropped). */
#pragma once
#include "lumo/types.h"
#include "chips/scc.h"
#include "machines/msx/msx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.msx.devices.cart.msxcart */
/* FFI-REQUIRE kvo.interfaces.devices.audio.scc */
/* FFI-REQUIRE kvo.interfaces.machine.msx.hx10 */
/* The fields every record begins with. */
#define KVO_MSX_CART_HEAD \
    u8 *rom;   /* ROM image */ \
    u8 *romD;  /* debug bytes, parallel to rom */ \
    u32 mask;  /* ROM address mask */

typedef struct kvoMSXCart {
    KVO_MSX_CART_HEAD
} kvoMSXCart;

typedef struct kvoMSXCartAscii8 {
    KVO_MSX_CART_HEAD
    u8 *b[4];   /* per 8 KB window: its bank in rom */
    u8 *bD[4];  /* the same place in romD */
} kvoMSXCartAscii8;
typedef kvoMSXCartAscii8 kvoMSXCartKonami;

typedef struct kvoMSXCartAscii16 {
    KVO_MSX_CART_HEAD
    u8 *b[2];   /* per 16 KB window */
    u8 *bD[2];
} kvoMSXCartAscii16;

typedef struct kvoMSXCartRType {
    KVO_MSX_CART_HEAD
    u8 *b[2];
    u8 *bD[2];
} kvoMSXCartRType;

typedef struct kvoMSXCartKonamiSCC {
    KVO_MSX_CART_HEAD
    kvoSCC scc;  /* the sound chip, written at 0x9800-0x9FFF */
    u8 *b[4];
    u8 *bD[4];
} kvoMSXCartKonamiSCC;

typedef struct kvoMSXCartKonamiSRam {
    KVO_MSX_CART_HEAD
    u8 *sram;    /* battery RAM, 8 KB */
    u8 *sramD;   /* its debug bytes */
    u8 *b[4];
    u8 *bD[4];
    u8 ctrl[4];  /* per window: the last bank value written */
    u8 dirty;    /* 1 after a write into the battery RAM */
} kvoMSXCartKonamiSRam;

typedef struct kvoMSXCartCrossBlaim {
    KVO_MSX_CART_HEAD
    u8 b;        /* 16 KB bank shown at 0x8000, 0-3 */
} kvoMSXCartCrossBlaim;

typedef struct kvoMSXCartAscii8SRam {
    KVO_MSX_CART_HEAD
    u8 *b[4];
    u8 *bD[4];
    u8 ctrl[4];   /* per window: the last bank value written; bit 5 shows the battery RAM */
    u8 *sram;     /* battery RAM, rammask + 1 bytes */
    u8 *sramD;
    u16 rammask;
    u8 dirty;
} kvoMSXCartAscii8SRam;

/* Create: a record with zeroed memories and its start banks; NULL when memory runs out. */
kvoMSXCart *kvoMSXCartCreate(u32 size);
kvoMSXCartAscii8 *kvoMSXCartCreateAscii8(u32 size);
kvoMSXCartAscii16 *kvoMSXCartCreateAscii16(u32 size);
kvoMSXCartKonami *kvoMSXCartCreateKonami(u32 size);
kvoMSXCartRType *kvoMSXCartCreateRType(void);
kvoMSXCartKonamiSCC *kvoMSXCartCreateKonamiSCC(void);
kvoMSXCartKonamiSRam *kvoMSXCartCreateKonamiSRam(void);
kvoMSXCartCrossBlaim *kvoMSXCartCreateCrossBlaim(void);
kvoMSXCartAscii8SRam *kvoMSXCartCreateAscii8SRam(u32 size, u32 ramSize);

/* Loading: a plain image placed by its header; any record's ROM filled with 0xFF and the image copied over it. */
void kvoMSXCartFlash(kvoMSXCart *c, const u8 *image, u32 length);
void kvoMSXCartFlashAll(kvoMSXCart *c, const u8 *image, u32 length);

/* Attach to slot 0-3 of a machine record (any model): the page handlers follow at the machine's next mapper run. */
void kvoMSXCartAttach(void *machine, kvoMSXCart *c, u32 slot);
void kvoMSXCartAttachAscii8(void *machine, kvoMSXCartAscii8 *c, u32 slot);
void kvoMSXCartAttachAscii16(void *machine, kvoMSXCartAscii16 *c, u32 slot);
void kvoMSXCartAttachRType(void *machine, kvoMSXCartRType *c, u32 slot);
void kvoMSXCartAttachKonami(void *machine, kvoMSXCartKonami *c, u32 slot);
void kvoMSXCartAttachKonamiSCC(void *machine, kvoMSXCartKonamiSCC *c, u32 slot);
void kvoMSXCartAttachKonamiSRam(void *machine, kvoMSXCartKonamiSRam *c, u32 slot);
void kvoMSXCartAttachCrossBlaim(void *machine, kvoMSXCartCrossBlaim *c, u32 slot);
void kvoMSXCartAttachAscii8SRam(void *machine, kvoMSXCartAscii8SRam *c, u32 slot);

/* Free: kvoMSXCartFree for every type without battery RAM. */
void kvoMSXCartFree(void *c);
void kvoMSXCartFreeKonamiSRam(kvoMSXCartKonamiSRam *c);
void kvoMSXCartFreeAscii8SRam(kvoMSXCartAscii8SRam *c);

/* Map operations and page handlers (tag = the record). */
#define KVO_MSX_CART_HANDLERS(T) \
    void kvoMSXCartMap##T(struct kvoMSXHx10 *m, u32 page); \
    u8 kvoMSXCartRead##T(struct kvoMSXHx10 *m, u16 address, void *tag); \
    u8 kvoMSXCartReadD##T(struct kvoMSXHx10 *m, u16 address, void *tag); \
    void kvoMSXCartWrite##T(struct kvoMSXHx10 *m, u16 address, u8 value, void *tag); \
    void kvoMSXCartWriteD##T(struct kvoMSXHx10 *m, u16 address, u8 value, void *tag);
void kvoMSXCartMap(struct kvoMSXHx10 *m, u32 page);
u8 kvoMSXCartRead(struct kvoMSXHx10 *m, u16 address, void *tag);
u8 kvoMSXCartReadD(struct kvoMSXHx10 *m, u16 address, void *tag);
void kvoMSXCartWriteD(struct kvoMSXHx10 *m, u16 address, u8 value, void *tag);
KVO_MSX_CART_HANDLERS(Ascii8)
KVO_MSX_CART_HANDLERS(Ascii16)
KVO_MSX_CART_HANDLERS(RType)
KVO_MSX_CART_HANDLERS(Konami)
KVO_MSX_CART_HANDLERS(KonamiSCC)
KVO_MSX_CART_HANDLERS(KonamiSRam)
KVO_MSX_CART_HANDLERS(CrossBlaim)
KVO_MSX_CART_HANDLERS(Ascii8SRam)
/* FFI-END */

/* Whether `read` is one of the boards' read handlers above: they only read their memories (no side effect, no
 * wait state), so a machine may read through them where it must not disturb anything (its warp's idle loops). */
int kvoMSXCartQuietRead(const void *read);

#ifdef __cplusplus
}
#endif
