// divmmc.cpp -- the DivMMC interface (divmmc.h).
#include "machines/spectrum/divmmc.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr u32 kPage = 8192;
constexpr u32 kBanks = 16;

// One allocation: the record, the page tables, the EEPROM and the RAM.
struct Storage {
    divmmc rec;
    u8 *romP[1];
    u8 *ramP[kBanks];
    u8 rom[kPage];
    u8 ram[kBanks][kPage];
};

inline divmmc *of(z80 *z) { return static_cast<divmmc *>(static_cast<zxSpectrumS *>(z->tag)->devices[0]); }

inline bool mapped(const divmmc *d) { return (d->status & 0x80) && ((d->status & 4) || (d->control & 0x80)); }

// 0000-1FFF: the EEPROM under CONMEM, RAM bank 3 under MAPRAM without CONMEM, else the EEPROM.
inline u8 *lowPage(const divmmc *d) { return (d->control & 0xC0) == 0x40 ? d->ram[3] : d->rom[0]; }

inline u8 mappedRead(const divmmc *d, u16 a) { return d->bank[a >> 13][a & 0x1FFF]; }

}  // namespace

extern "C" {

divmmc *divmmcCreate(void) {
    Storage *s = static_cast<Storage *>(calloc(1, sizeof(Storage)));
    if (!s) return nullptr;
    divmmc *d = &s->rec;
    s->romP[0] = s->rom;
    for (u32 i = 0; i < kBanks; i++) s->ramP[i] = s->ram[i];
    memset(s->rom, 0xFF, kPage);
    d->rom = s->romP;
    d->ram = s->ramP;
    d->bank[0] = s->rom;
    d->bank[1] = s->ram[0];
    d->status = 0xC0;
    return d;
}

void divmmcFree(divmmc *d) { free(d); }

u32 divmmcAttach(divmmc *d, zxSpectrumS *m) {
    if (!kvoMachineOfFamily(m, KVO_FAMILY_SPECTRUM)) return 0;
    z80 *z = m->z80;
    d->machine = m;
    m->devices[0] = d;
    if (z->get == divmmcGet) return 1;
    d->pget = z->get;
    d->pset = z->set;
    d->pin = z->in;
    d->pout = z->outL;
    d->reset = m->machine.reset;
    z->get = divmmcGet;
    z->set = divmmcSet;
    z->in = divmmcIn;
    z->outL = divmmcOut;
    m->machine.reset = divmmcReset;
    return 1;
}

u8 divmmcGet(z80 *z, u16 a) {
    divmmc *d = of(z);
    const bool fetch = z->flags & 2;
    if (fetch && divmmcInstantPoint(a)) {
        d->status |= 4;
        if (d->status & 0x80) return mappedRead(d, a);
        return d->pget(z, a);
    }
    if (a < 0x4000 && mapped(d)) {
        if (fetch && divmmcExitPoint(a)) d->status &= (u8)~4;
        return mappedRead(d, a);
    }
    if (fetch && divmmcEntryPoint(a)) d->status |= 4;
    return d->pget(z, a);
}

void divmmcSet(z80 *z, u16 a, u8 v) {
    divmmc *d = of(z);
    if (a >= 0x4000 || !mapped(d)) {
        d->pset(z, a, v);
        return;
    }
    if (a >= 0x2000) {
        if (!((d->control & 0x40) && d->mappedBank == 3)) d->bank[1][a & 0x1FFF] = v;
        return;
    }
    if ((d->control & 0x80) && (d->status & 0x40)) d->rom[0][a] = v;
}

u8 divmmcIn(z80 *z, u16 port) {
    divmmc *d = of(z);
    if ((port & 0xFF) == 0xEB) {
        for (u32 i = 0; i < 2; i++) {
            sdspiS *card = d->cards[i];
            if (card && !(d->status & (1u << i))) return card->bus(card, 0xFF);
        }
    }
    return d->pin(z, port);
}

void divmmcOut(z80 *z, u16 port, u8 v) {
    divmmc *d = of(z);
    switch (port & 0xFF) {
        case 0xE3:
            d->control = (u8)(v | (d->control & 0x40));
            d->mappedBank = v & 0x0F;
            divmmcRemap(d);
            return;
        case 0xE7: d->status = (u8)((d->status & ~3) | (v & 3)); return;
        case 0xEB:
            for (u32 i = 0; i < 2; i++) {
                sdspiS *card = d->cards[i];
                if (!card) continue;
                if (d->status & (1u << i))
                    card->clock(card);
                else
                    card->bus(card, v);
            }
            return;
        default: d->pout(z, port, v);
    }
}

void divmmcReset(kvoMachine *km, u32 hard) {
    zxSpectrumS *m = reinterpret_cast<zxSpectrumS *>(km);
    divmmc *d = static_cast<divmmc *>(m->devices[0]);
    if (hard) {
        for (u32 i = 0; i < kBanks; i++) memset(d->ram[i], 0, kPage);
        d->control = 0;
        d->mappedBank = 0;
        d->status &= 0xC0;
        divmmcRemap(d);
    }
    d->reset(km, hard);
}

u8 divmmcGetNoMap(z80 *z, u16 a) {
    const divmmc *d = of(z);
    if (a < 0x4000 && mapped(d)) return mappedRead(d, a);
    return d->machine->z80->getD(z, a);
}

void divmmcRemap(divmmc *d) {
    d->mappedBank &= 0x0F;
    d->bank[0] = lowPage(d);
    d->bank[1] = d->ram[d->mappedBank];
}

}  // extern "C"
