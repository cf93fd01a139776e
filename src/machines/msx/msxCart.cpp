// msxCart.cpp -- the MSX cartridge boards: creation, image loading, attachment, map operations and page handlers.
#include "machines/msx/msxCart.h"

#include <cstdlib>
#include <cstring>

namespace {

using M = kvoMSXHx10;

constexpr u32 kPlainSize = 0x10000;
constexpr u32 kLargest = 0x80000000u;  // the largest ROM a power of two in a u32 can hold

// The next power of two of `size`, at least `floor`; 0 when it would not fit a u32.
u32 roundUp(u32 size, u32 floor) {
    if (size > kLargest) return 0;
    u32 n = floor;
    while (n < size) n <<= 1;
    return n;
}

// A zeroed record of type C with `size` bytes of zeroed ROM and debug bytes; NULL when memory runs out.
template <class C>
C *allocate(u32 size) {
    if (!size) return nullptr;
    C *c = (C *)calloc(1, sizeof(C));
    if (!c) return nullptr;
    c->rom = (u8 *)calloc(size, 1);
    c->romD = (u8 *)calloc(size, 1);
    c->mask = size - 1;
    if (!c->rom || !c->romD) {
        free(c->rom);
        free(c->romD);
        free(c);
        return nullptr;
    }
    return c;
}

// Battery RAM and its debug bytes for the records that have it; NULL (record freed) when memory runs out.
template <class C>
C *withRam(C *c, u32 size) {
    if (!c) return nullptr;
    c->sram = (u8 *)calloc(size, 1);
    c->sramD = (u8 *)calloc(size, 1);
    if (!c->sram || !c->sramD) {
        free(c->sram);
        free(c->sramD);
        kvoMSXCartFree(c);
        return nullptr;
    }
    return c;
}

template <class C>
void show(C *c, u32 w, u32 offset) {
    c->b[w] = c->rom + offset;
    c->bD[w] = c->romD + offset;
}

// The Konami boards start with banks 0-3 in the windows 0x4000, 0x6000, 0x8000 and 0xA000.
template <class C>
void konamiStart(C *c) {
    for (u32 bank = 0; bank < 4; bank++) show(c, (bank + 2) & 3, (bank << 13) & c->mask);
}

// ---- handlers shared by the window types: Shift 13 for 8 KB windows, 14 for 16 KB ----
template <u32 Shift>
constexpr u32 window(u16 a) {
    return (a >> Shift) & (Shift == 13 ? 3 : 1);
}
template <u32 Shift>
constexpr u32 within(u16 a) {
    return a & ((1u << Shift) - 1);
}

template <class C, u32 Shift>
u8 readWindow(M *, u16 a, void *t) {
    return ((C *)t)->b[window<Shift>(a)][within<Shift>(a)];
}
template <class C, u32 Shift>
u8 readWindowD(M *, u16 a, void *t) {
    return ((C *)t)->bD[window<Shift>(a)][within<Shift>(a)];
}
template <class C, u32 Shift>
void writeWindowD(M *, u16 a, u8 v, void *t) {
    ((C *)t)->bD[window<Shift>(a)][within<Shift>(a)] = v;
}

// ---- bank writes ----
void writeAscii8(M *, u16 a, u8 v, void *t) {
    kvoMSXCartAscii8 *c = (kvoMSXCartAscii8 *)t;
    if ((a & 0xE000) == 0x6000) show(c, ((a >> 11) & 3) ^ 2, ((u32)v << 13) & c->mask);
}
void writeAscii16(M *, u16 a, u8 v, void *t) {
    kvoMSXCartAscii16 *c = (kvoMSXCartAscii16 *)t;
    if ((a & 0x6800) == 0x6000) show(c, (a & 0x1000) ? 0 : 1, ((u32)v << 14) & c->mask);
}
void writeRType(M *, u16 a, u8 v, void *t) {
    kvoMSXCartRType *c = (kvoMSXCartRType *)t;
    if ((a & 0xF000) == 0x7000) show(c, 0, (v & 0x10) ? 0x40000 + (v & 7) * 0x4000u : (v & 0x0F) * 0x4000u);
}
void writeKonami(M *, u16 a, u8 v, void *t) {
    kvoMSXCartKonami *c = (kvoMSXCartKonami *)t;
    const u32 w = window<13>(a);
    if (w != 2) show(c, w, ((u32)v << 13) & c->mask);
}
void writeKonamiSCC(M *, u16 a, u8 v, void *t) {
    kvoMSXCartKonamiSCC *c = (kvoMSXCartKonamiSCC *)t;
    switch (a & 0xF800) {
        case 0x5000:
        case 0x7000:
        case 0x9000:
        case 0xB000: show(c, window<13>(a), (u32)(v & 0x1F) << 13); break;
        case 0x9800: kvoSCCWrite(&c->scc, (u8)a, v); break;
        default: break;
    }
}

// Konami SRAM: bit 4 of a window's control value shows the battery RAM there, bit 5 picks its 4 KB half.
u32 konamiRamIndex(u8 ctrl, u16 a) { return ((ctrl & 0x20u) << 7) | (a & 0x0FFFu); }
void writeKonamiSRam(M *, u16 a, u8 v, void *t) {
    kvoMSXCartKonamiSRam *c = (kvoMSXCartKonamiSRam *)t;
    switch (a & 0xF000) {
        case 0x6000:
        case 0x8000:
        case 0xA000: {
            const u32 w = window<13>(a);
            c->ctrl[w] = v;
            show(c, w, ((u32)(v & 0x0F) << 13) & c->mask);
            break;
        }
        case 0xB000:
            if (c->ctrl[1] & 0x10) {
                c->sram[konamiRamIndex(c->ctrl[1], a)] = v;
                c->dirty = 1;
            }
            break;
        default: break;
    }
}
u8 readKonamiSRam(M *, u16 a, void *t) {
    kvoMSXCartKonamiSRam *c = (kvoMSXCartKonamiSRam *)t;
    const u8 k = c->ctrl[window<13>(a)];
    return (k & 0x10) ? c->sram[konamiRamIndex(k, a)] : c->b[window<13>(a)][within<13>(a)];
}
u8 *konamiSRamDebug(kvoMSXCartKonamiSRam *c, u16 a) {
    const u8 k = c->ctrl[window<13>(a)];
    return (k & 0x10) ? &c->sramD[konamiRamIndex(k, a)] : &c->bD[window<13>(a)][within<13>(a)];
}
u8 readKonamiSRamD(M *, u16 a, void *t) { return *konamiSRamDebug((kvoMSXCartKonamiSRam *)t, a); }
void writeKonamiSRamD(M *, u16 a, u8 v, void *t) { *konamiSRamDebug((kvoMSXCartKonamiSRam *)t, a) = v; }

// ASCII 8 SRAM: bit 5 of a window's control value shows the battery RAM there. A write stores into it only with
// address bit 14 clear (0x8000-0xBFFF, and page 0 when the slot serves it) and the RAM shown in its window.
void writeAscii8SRam(M *, u16 a, u8 v, void *t) {
    kvoMSXCartAscii8SRam *c = (kvoMSXCartAscii8SRam *)t;
    if ((a & 0xE000) == 0x6000) {
        const u32 w = ((a >> 11) & 3) ^ 2;
        c->ctrl[w] = v;
        show(c, w, ((u32)v << 13) & c->mask);
    } else if (!(a & 0x4000) && (c->ctrl[window<13>(a)] & 0x20)) {
        c->sram[a & c->rammask] = v;
        c->dirty = 1;
    }
}
u8 readAscii8SRam(M *, u16 a, void *t) {
    kvoMSXCartAscii8SRam *c = (kvoMSXCartAscii8SRam *)t;
    return (c->ctrl[window<13>(a)] & 0x20) ? c->sram[a & c->rammask] : c->b[window<13>(a)][within<13>(a)];
}
u8 *ascii8SRamDebug(kvoMSXCartAscii8SRam *c, u16 a) {
    return (c->ctrl[window<13>(a)] & 0x20) ? &c->sramD[a & c->rammask] : &c->bD[window<13>(a)][within<13>(a)];
}
u8 readAscii8SRamD(M *, u16 a, void *t) { return *ascii8SRamDebug((kvoMSXCartAscii8SRam *)t, a); }
void writeAscii8SRamD(M *, u16 a, u8 v, void *t) { *ascii8SRamDebug((kvoMSXCartAscii8SRam *)t, a) = v; }

// Cross Blaim: bank 0 fixed at 0x4000-0x7FFF, bank `b` at 0x8000-0xBFFF, nothing elsewhere.
u8 *crossBlaimCell(u8 *base, const kvoMSXCartCrossBlaim *c, u16 a) {
    switch (a >> 14) {
        case 1: return base + (a & 0x3FFF);
        case 2: return base + ((u32)c->b << 14) + (a & 0x3FFF);
        default: return nullptr;
    }
}
u8 readCrossBlaim(M *, u16 a, void *t) {
    kvoMSXCartCrossBlaim *c = (kvoMSXCartCrossBlaim *)t;
    const u8 *p = crossBlaimCell(c->rom, c, a);
    return p ? *p : 0xFF;
}
u8 readCrossBlaimD(M *, u16 a, void *t) {
    kvoMSXCartCrossBlaim *c = (kvoMSXCartCrossBlaim *)t;
    const u8 *p = crossBlaimCell(c->romD, c, a);
    return p ? *p : 0;
}
void writeCrossBlaimD(M *, u16 a, u8 v, void *t) {
    kvoMSXCartCrossBlaim *c = (kvoMSXCartCrossBlaim *)t;
    if (u8 *p = crossBlaimCell(c->romD, c, a)) *p = v;
}
void writeCrossBlaim(M *, u16 a, u8 v, void *t) {
    if (a == 0x4045) ((kvoMSXCartCrossBlaim *)t)->b = v & 3;
}

// The plain board: rom[a & mask], no writes.
u8 readPlain(M *, u16 a, void *t) {
    kvoMSXCart *c = (kvoMSXCart *)t;
    return c->rom[a & c->mask];
}
u8 readPlainD(M *, u16 a, void *t) {
    kvoMSXCart *c = (kvoMSXCart *)t;
    return c->romD[a & c->mask];
}
void writePlainD(M *, u16 a, u8 v, void *t) {
    kvoMSXCart *c = (kvoMSXCart *)t;
    c->romD[a & c->mask] = v;
}

// One board's four page handlers.
struct Handlers {
    kvoMSXHx10SlotRead read, readD;
    kvoMSXHx10SlotWrite write, writeD;
};
void install(M *m, u32 page, const Handlers &h) {
    page &= 3;
    m->slotR[page] = h.read;
    m->slotRD[page] = h.readD;
    m->slotW[page] = h.write;
    m->slotWD[page] = h.writeD;
}

constexpr Handlers kAscii8 = {readWindow<kvoMSXCartAscii8, 13>, readWindowD<kvoMSXCartAscii8, 13>, writeAscii8,
                              writeWindowD<kvoMSXCartAscii8, 13>};
constexpr Handlers kKonami = {readWindow<kvoMSXCartKonami, 13>, readWindowD<kvoMSXCartKonami, 13>, writeKonami,
                              writeWindowD<kvoMSXCartKonami, 13>};
constexpr Handlers kAscii16 = {readWindow<kvoMSXCartAscii16, 14>, readWindowD<kvoMSXCartAscii16, 14>, writeAscii16,
                               writeWindowD<kvoMSXCartAscii16, 14>};
constexpr Handlers kRType = {readWindow<kvoMSXCartRType, 14>, readWindowD<kvoMSXCartRType, 14>, writeRType,
                             writeWindowD<kvoMSXCartRType, 14>};
constexpr Handlers kKonamiSCC = {readWindow<kvoMSXCartKonamiSCC, 13>, readWindowD<kvoMSXCartKonamiSCC, 13>,
                                 writeKonamiSCC, writeWindowD<kvoMSXCartKonamiSCC, 13>};
constexpr Handlers kKonamiSRam = {readKonamiSRam, readKonamiSRamD, writeKonamiSRam, writeKonamiSRamD};
constexpr Handlers kCrossBlaim = {readCrossBlaim, readCrossBlaimD, writeCrossBlaim, writeCrossBlaimD};
constexpr Handlers kAscii8SRam = {readAscii8SRam, readAscii8SRamD, writeAscii8SRam, writeAscii8SRamD};

void attach(void *machine, void *c, kvoMSXHx10Map map, u32 slot) {
    if (!machine || slot > 3) return;
    M *m = (M *)machine;
    m->slotMap[slot] = map;
    m->slotTag[slot] = c;
}

}  // namespace

extern "C" {

// ---- creation ----
kvoMSXCart *kvoMSXCartCreate(u32 size) { return allocate<kvoMSXCart>(roundUp(size, kPlainSize)); }

kvoMSXCartAscii8 *kvoMSXCartCreateAscii8(u32 size) {
    kvoMSXCartAscii8 *c = allocate<kvoMSXCartAscii8>(roundUp(size, 0x8000));
    if (c)
        for (u32 w = 0; w < 4; w++) show(c, w, 0);
    return c;
}
kvoMSXCartKonami *kvoMSXCartCreateKonami(u32 size) {
    kvoMSXCartKonami *c = allocate<kvoMSXCartKonami>(roundUp(size, 0x8000));
    if (c) konamiStart(c);
    return c;
}
kvoMSXCartAscii16 *kvoMSXCartCreateAscii16(u32 size) {
    kvoMSXCartAscii16 *c = allocate<kvoMSXCartAscii16>(roundUp(size, 0x8000));
    if (c) show(c, 0, 0), show(c, 1, 0);
    return c;
}
kvoMSXCartRType *kvoMSXCartCreateRType(void) {
    kvoMSXCartRType *c = allocate<kvoMSXCartRType>(0x60000);
    if (c) show(c, 0, 0), show(c, 1, 0x3C000);
    return c;
}
kvoMSXCartKonamiSCC *kvoMSXCartCreateKonamiSCC(void) {
    kvoMSXCartKonamiSCC *c = allocate<kvoMSXCartKonamiSCC>(0x40000);
    if (c) konamiStart(c);
    return c;
}
kvoMSXCartKonamiSRam *kvoMSXCartCreateKonamiSRam(void) {
    kvoMSXCartKonamiSRam *c = withRam(allocate<kvoMSXCartKonamiSRam>(0x20000), 0x2000);
    if (c) konamiStart(c);
    return c;
}
kvoMSXCartCrossBlaim *kvoMSXCartCreateCrossBlaim(void) { return allocate<kvoMSXCartCrossBlaim>(0x10000); }

// The battery RAM is a power of two of 1 to 64 KB (a larger size asked is held as 64 KB).
kvoMSXCartAscii8SRam *kvoMSXCartCreateAscii8SRam(u32 size, u32 ramSize) {
    const u32 ram = ramSize >= 0x10000 ? 0x10000 : roundUp(ramSize, 1);
    kvoMSXCartAscii8SRam *c = withRam(allocate<kvoMSXCartAscii8SRam>(roundUp(size, 0x8000)), ram);
    if (!c) return nullptr;
    c->rammask = (u16)(ram - 1);
    for (u32 w = 0; w < 4; w++) show(c, w, 0);
    return c;
}

// ---- loading ----

// A BASIC cartridge: "AB", TEXT (offset 8) in 0x8000-0xBFFF and INIT (offset 2) either 0 or in 0x8000-0xBFFF
// ending on a RET. Shorter than the header it is not one.
static bool isBasic(const u8 *image, u32 n) {
    if (n < 10 || image[0] != 'A' || image[1] != 'B') return false;
    const u32 init = image[2] | (image[3] << 8), text = image[8] | (image[9] << 8);
    if ((text & 0xC000) != 0x8000) return false;
    return init == 0 || ((init & 0xC000) == 0x8000 && image[(n - 1) & init] == 0xC9);
}

void kvoMSXCartFlash(kvoMSXCart *c, const u8 *image, u32 n) {
    memset(c->rom, 0xFF, kPlainSize);
    c->mask = 0xFFFF;
    if (!image || n == 0) return;
    if (n > 0x8000) {
        memcpy(c->rom, image, n < kPlainSize ? n : kPlainSize);
    } else if (n > 0x4000) {
        memcpy(c->rom + 0x4000, image, 0x4000);
        memcpy(c->rom, image + 0x4000, n - 0x4000);
        c->mask = 0x7FFF;
    } else if (isBasic(image, n)) {
        memcpy(c->rom + 0x8000, image, n);
    } else {
        // Repeats over the whole address space at the image's size, rounded up to a power of two so that every
        // byte of the image shows at its own offset.
        memcpy(c->rom, image, n);
        c->mask = roundUp(n, 1) - 1;
    }
}

void kvoMSXCartFlashAll(kvoMSXCart *c, const u8 *image, u32 length) {
    const u32 size = c->mask + 1;
    memset(c->rom, 0xFF, size);
    if (image) memcpy(c->rom, image, length < size ? length : size);
}

// ---- attachment ----
void kvoMSXCartAttach(void *m, kvoMSXCart *c, u32 slot) { attach(m, c, kvoMSXCartMap, slot); }
// Each board's named handlers call its handlers above (inlined: H is a constant table); its map operation
// installs the named ones.
#define KVO_MSX_CART_DEFINE(T, H)                                                                          \
    void kvoMSXCartAttach##T(void *m, kvoMSXCart##T *c, u32 slot) { attach(m, c, kvoMSXCartMap##T, slot); } \
    void kvoMSXCartMap##T(M *m, u32 page) {                                                                \
        install(m, page, {kvoMSXCartRead##T, kvoMSXCartReadD##T, kvoMSXCartWrite##T, kvoMSXCartWriteD##T}); \
    }                                                                                                      \
    u8 kvoMSXCartRead##T(M *m, u16 a, void *t) { return H.read(m, a, t); }                                 \
    u8 kvoMSXCartReadD##T(M *m, u16 a, void *t) { return H.readD(m, a, t); }                               \
    void kvoMSXCartWrite##T(M *m, u16 a, u8 v, void *t) { H.write(m, a, v, t); }                           \
    void kvoMSXCartWriteD##T(M *m, u16 a, u8 v, void *t) { H.writeD(m, a, v, t); }
KVO_MSX_CART_DEFINE(Ascii8, kAscii8)
KVO_MSX_CART_DEFINE(Ascii16, kAscii16)
KVO_MSX_CART_DEFINE(RType, kRType)
KVO_MSX_CART_DEFINE(Konami, kKonami)
KVO_MSX_CART_DEFINE(KonamiSCC, kKonamiSCC)
KVO_MSX_CART_DEFINE(KonamiSRam, kKonamiSRam)
KVO_MSX_CART_DEFINE(CrossBlaim, kCrossBlaim)
KVO_MSX_CART_DEFINE(Ascii8SRam, kAscii8SRam)

void kvoMSXCartMap(M *m, u32 page) {
    install(m, page, {kvoMSXCartRead, kvoMSXCartReadD, nullptr, kvoMSXCartWriteD});  // no writes
}
u8 kvoMSXCartRead(M *m, u16 a, void *t) { return readPlain(m, a, t); }
u8 kvoMSXCartReadD(M *m, u16 a, void *t) { return readPlainD(m, a, t); }
void kvoMSXCartWriteD(M *m, u16 a, u8 v, void *t) { writePlainD(m, a, v, t); }

int kvoMSXCartQuietRead(const void *r) {
    static const void *const quiet[] = {
        (const void *)kvoMSXCartRead,           (const void *)kvoMSXCartReadAscii8,
        (const void *)kvoMSXCartReadAscii16,    (const void *)kvoMSXCartReadRType,
        (const void *)kvoMSXCartReadKonami,     (const void *)kvoMSXCartReadKonamiSCC,
        (const void *)kvoMSXCartReadKonamiSRam, (const void *)kvoMSXCartReadCrossBlaim,
        (const void *)kvoMSXCartReadAscii8SRam};
    for (const void *q : quiet)
        if (r == q) return 1;
    return 0;
}

// ---- release ----
void kvoMSXCartFree(void *p) {
    kvoMSXCart *c = (kvoMSXCart *)p;
    if (!c) return;
    free(c->rom);
    free(c->romD);
    free(c);
}
void kvoMSXCartFreeKonamiSRam(kvoMSXCartKonamiSRam *c) {
    if (!c) return;
    free(c->sram);
    free(c->sramD);
    kvoMSXCartFree(c);
}
void kvoMSXCartFreeAscii8SRam(kvoMSXCartAscii8SRam *c) {
    if (!c) return;
    free(c->sram);
    free(c->sramD);
    kvoMSXCartFree(c);
}

}  // extern "C"
