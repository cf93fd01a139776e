// segaCart.cpp -- the plain, Sega and Codemasters cartridge boards and the cartridge loading rules.
#include "machines/sega/segaCart.h"

#include <cstdio>
#include <cstring>

#include "lumo/memory.h"

namespace {

constexpr u32 kBank = 0x4000;
constexpr u32 kHeader = 512;
constexpr u32 kPlainMax = 0xC000;
constexpr u32 kMaxImage = 4u << 20;  // 256 banks: what the 8-bit bank mask reaches

smsCart *sms(segaCart *c) { return reinterpret_cast<smsCart *>(c); }

// ---- plain ----
void simpleSet(segaCart *, u16, u8) {}
void simpleReset(segaCart *) {}

// ---- Sega ----
void unmapRam(smsCart *s) {
    s->cart.ctrl &= ~1u;
    s->bank[3] = nullptr;
}

// The windows from the registers. A 512 KB image (32 banks) adds the shift of mctrl bits 0-1 to every bank.
void segaMap(smsCart *s) {
    const u32 sel = s->mctrl & 3;
    const u32 shift = (s->bmask == 31 && sel) ? 32 - 8 * sel : 0;
    u8 *rom = s->cart.rom;
    s->bank[0] = rom + ((shift + s->m0) & s->bmask) * kBank;
    s->bank[1] = rom + ((shift + s->m1) & s->bmask) * kBank;
    s->bank[2] = (s->mctrl & 8) ? s->ram + ((s->mctrl & 4) ? kBank : 0) : rom + ((shift + s->m2) & s->bmask) * kBank;
    if (s->mctrl & 0x10) {
        s->cart.ctrl |= 1;
        s->bank[3] = s->ram;
    } else {
        unmapRam(s);
    }
}

void segaSet(segaCart *c, u16 a, u8 v) {
    smsCart *s = sms(c);
    if (a >= 0xC000) {
        if (s->mctrl & 0x10) s->bank[3][a & 0x3FFF] = v;
        switch (a) {
        case 0xFFFC: s->mctrl = v; break;
        case 0xFFFD: s->m0 = v; break;
        case 0xFFFE: s->m1 = v; break;
        case 0xFFFF: s->m2 = v; break;
        default: return;
        }
        segaMap(s);
    } else if (a >= 0x8000 && (s->mctrl & 8)) {
        s->bank[2][a & 0x3FFF] = v;
    }
}

void resetBanks(smsCart *s) {
    s->m0 = 0;
    s->m1 = 1;
    s->m2 = 2;
    s->mctrl = 0;
    s->bank[0] = s->cart.rom;
    s->bank[1] = s->cart.rom + (1 & s->bmask) * kBank;
    s->bank[2] = s->cart.rom + (2 & s->bmask) * kBank;
    unmapRam(s);
}

void segaReset(segaCart *c) { resetBanks(sms(c)); }

// ---- Codemasters ----
u8 codeGet(segaCart *c, u16 a) {
    smsCart *s = sms(c);
    if (a >= 0xC000) return 0xFF;
    if (a >= 0x8000 && (s->m2 & 0x80)) return s->ram[a & 0x1FFF];
    return s->bank[a >> 14][a & 0x3FFF];
}

void codeSet(segaCart *c, u16 a, u8 v) {
    smsCart *s = sms(c);
    if (a == 0x0000 || a == 0x4000 || a == 0x8000) {
        (a == 0 ? s->m0 : a == 0x4000 ? s->m1 : s->m2) = v;
        for (u32 i = 0; i < 3; i++) s->bank[i] = c->rom + ((i == 0 ? s->m0 : i == 1 ? s->m1 : s->m2) & s->bmask) * kBank;
    } else if (a >= 0x8000 && a < 0xC000 && (s->m2 & 0x80)) {
        s->ram[a & 0x1FFF] = v;
    }
}

void codeReset(segaCart *c) { resetBanks(sms(c)); }

void codeMap(smsCart *s) {
    const u8 m[3] = {s->m0, s->m1, s->m2};
    for (u32 i = 0; i < 3; i++) s->bank[i] = s->cart.rom + (m[i] & s->bmask) * kBank;
}

smsCart *newSms(u8 *rom, u8 mask, segaCartGet get, segaCartSet set, segaCartAction reset) {
    auto *s = (smsCart *)lumoAlloc(sizeof(smsCart));
    if (!s) return nullptr;
    s->cart.get = get;
    s->cart.set = set;
    s->cart.reset = reset;
    s->cart.rom = rom;
    s->bmask = mask;
    return s;
}

}  // namespace

extern "C" {

u8 segaSimpleCartGet(segaCart *c, u16 a) { return c->rom[a & reinterpret_cast<segaSimpleCart *>(c)->mask]; }

u8 segaSmsCartGet(segaCart *c, u16 a) {
    smsCart *s = sms(c);
    if (a >= 0xC000) return (s->mctrl & 0x10) ? s->bank[3][a & 0x3FFF] : 0xFF;
    if (a < 0x400) return c->rom[a];
    return s->bank[a >> 14][a & 0x3FFF];
}

segaSimpleCart *segaSimpleCartCreate(u8 *rom, u16 mask) {
    auto *s = (segaSimpleCart *)lumoAlloc(sizeof(segaSimpleCart));
    if (!s) return nullptr;
    s->cart.get = segaSimpleCartGet;
    s->cart.set = simpleSet;
    s->cart.reset = simpleReset;
    s->cart.rom = rom;
    s->mask = mask;
    return s;
}

smsCart *segaSmsCartCreate(u8 *rom, u8 mask) { return newSms(rom, mask, segaSmsCartGet, segaSet, segaReset); }

smsCart *segaCodemasterCartCreate(u8 *rom, u8 mask) { return newSms(rom, mask, codeGet, codeSet, codeReset); }

const char *segaCartDetectMapper(const u8 *image, u32 size) {
    u32 sega = 0, code = 0;
    for (u32 i = 0; i <= 49149 && i + 2 < size; i++) {
        if (image[i] != 0x32) continue;
        const u8 lo = image[i + 1], hi = image[i + 2];
        if (lo == 0x00 && (hi == 0x00 || hi == 0x40 || hi == 0x80)) code++;
        if ((lo == 0xFD || lo == 0xFE || lo == 0xFF) && hi == 0xFF) sega++;
    }
    return sega >= code ? "sms" : "codemaster";
}

void segaCartRemap(segaCart *c) {
    if (c->get == segaSmsCartGet) {
        segaMap(sms(c));
    } else if (c->get == codeGet) {
        codeMap(sms(c));
        unmapRam(sms(c));
    }
}

segaCart *segaCartLoad(const u8 *data, u32 size, u8 **image, u32 *imageSize, const char **type) {
    *image = nullptr;
    *imageSize = 0;
    if (size > kMaxImage + kHeader) {
        *type = "larger than 4 MB";
        return nullptr;
    }
    if (size % 1024 == kHeader) {
        data += kHeader;
        size -= kHeader;
    }
    u32 alloc = 0x10000, mask = 0xFFFF;
    if (size <= kPlainMax) {
        if (size && !(size & (size - 1))) alloc = size, mask = size - 1;  // a power of two mirrors
    } else {
        alloc = 0x10000;
        while (alloc < size) alloc *= 2;
    }
    u8 *img = (u8 *)lumoAlloc(alloc);
    if (!img) {
        *type = "out of memory";
        return nullptr;
    }
    if (size) memcpy(img, data, size);
    segaCart *c;
    if (size <= kPlainMax) {
        memset(img + size, 0xFF, alloc - size);
        *type = "simple";
        c = &segaSimpleCartCreate(img, (u16)mask)->cart;
    } else {
        // Zeros above the image (lumoAlloc's fill) up to the power of two.
        *type = segaCartDetectMapper(img, alloc);
        const u8 banks = (u8)(alloc / kBank - 1);
        smsCart *s = !strcmp(*type, "codemaster") ? segaCodemasterCartCreate(img, banks) : segaSmsCartCreate(img, banks);
        c = s ? &s->cart : nullptr;
        if (c) printf("Cart type\t%s\n", *type);
    }
    if (!c) {
        lumoFree(img);
        *type = "out of memory";
        return nullptr;
    }
    c->reset(c);
    *image = img;
    *imageSize = alloc;
    return c;
}

}  // extern "C"
