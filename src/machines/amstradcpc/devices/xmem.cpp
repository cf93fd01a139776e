// xmem.cpp -- the X-Mem board: flash slots over the upper ROM (and the lower ROM when booting from it), and
// 512 KB of RAM banked by the RAM configuration register.
#include "machines/amstradcpc/devices/xmem.h"

#include <cstdlib>
#include <cstring>

#include "machines/amstradcpc/devices/deviceBus.h"

namespace {

using namespace cpcdev;

constexpr u32 kRamSize = 0x80000;
constexpr u32 kFirmwareSlot = 7;
constexpr u32 kFirmware = kFirmwareSlot * 0x4000;
constexpr u8 kNone = 0xFF;

enum : u32 { kBoot = 1, kRomLock = 2, kRomEnabled = 4 };

inline kvoXmem *of(const amstradCPC464 *m) { return board<kvoXmem>(m, kSlotMem); }
inline bool &plainReads(kvoXmem *x) { return plainBoard(x)->plain; }

// An access to the flash that may change how it answers reads.
template <class F>
inline auto onFlash(amstradCPC464 *m, const kvoXmem *x, F access) {
    return cpcdev::onFlash(m, x->flash, kvoW29c040ReadsPlain, access);
}

// Flash offset of a byte of the slot shown at 0xC000 (slots are masked: a state file can set any number).
inline u32 slotAt(u8 slot, u16 a) { return (slot & 31u) * 0x4000 + (a - 0xC000u); }

// The quarters of the address space by RAM configuration: 0-3 the machine's RAM page, 4-7 the board's page
// (n - 4) of the selected block.
constexpr u8 kQuarters[8][4] = {
    {0, 1, 2, 3}, {0, 1, 2, 7}, {4, 5, 6, 7}, {0, 3, 2, 7}, {0, 4, 2, 3}, {0, 5, 2, 3}, {0, 6, 2, 3}, {0, 7, 2, 3},
};

u8 kvoXmemGet(z80 *z, u16 a) {
    amstradCPC464 *m = machine(z);
    kvoXmem *x = of(m);
    if (plainReads(x)) return m->bank[a >> 14][a & 0x3FFF];
    if (x->control & kRomEnabled) {
        if (a >= 0xC000 && x->rom != kNone && upperRom(m))
            return onFlash(m, x, [&] { return kvoW29c040Read(x->flash, slotAt(x->rom, a), m->machine.time); });
        if (a < 0x4000 && (x->control & kBoot) && lowerRom(m))
            return onFlash(m, x, [&] { return kvoW29c040Read(x->flash, kFirmware + a, m->machine.time); });
    }
    return x->pget(z, a);
}

// A write in the upper-ROM window with a slot selected for writing: the RAM below, then the flash.
__attribute__((noinline)) void writeSlot(z80 *z, amstradCPC464 *m, kvoXmem *x, u16 a, u8 v) {
    x->pset(z, a, v);
    onFlash(m, x, [&] {
        kvoW29c040Write(x->flash, slotAt(x->romW, a), v, m->machine.time);
        return 0;
    });
}

void kvoXmemSet(z80 *z, u16 a, u8 v) {
    amstradCPC464 *m = machine(z);
    kvoXmem *x = of(m);
    if (a >= 0xC000 && !(x->control & kRomLock) && x->romW != kNone && upperRom(m))
        return writeSlot(z, m, x, a, v);
    x->pset(z, a, v);
}

u8 kvoXmemGetDebug(z80 *z, u16 a) { return of(machine(z))->pgetD(z, a); }
void kvoXmemSetDebug(z80 *z, u16 a, u8 v) { of(machine(z))->psetD(z, a, v); }

void kvoXmemOut(z80 *z, u16 port, u8 v) {
    amstradCPC464 *m = machine(z);
    kvoXmem *x = of(m);
    x->pout(z, port, v);
    if (v >= 0x40 && (port & 0xC100) == 0x4100) {
        if (v >= 0xC0) x->pal = v;
        remap(m);
    }
    if (!(port & 0x2000)) {
        if (v == 0x40 + kFirmwareSlot) {
            x->rom = x->romW = kFirmwareSlot;
        } else if (v == 0x40) {
            x->rom = x->romW = 0;
        } else {
            const bool slot = v <= 31 && v != kFirmwareSlot;
            x->romW = slot && v ? v : kNone;
            x->rom = (x->control & kBoot) ? (slot ? v : kNone) : x->romW;
        }
        remap(m);
    }
}

void kvoXmemPaging(kvoMachine *k) {
    amstradCPC464 *m = machine(k);
    kvoXmem *x = of(m);
    x->pmapper(k);
    u8 *const upper = m->bank[3], *const upperD = m->bankD[3];
    const u8 *q = kQuarters[x->pal & 7];
    const u32 b = (x->pal >> 3) & 7;
    for (u32 i = 0; i < 4; i++) {
        const u32 n = q[i];
        m->bankW[i] = m->bank[i] = n < 4 ? m->ram[n] : x->block[b][n - 4];
        m->bankD[i] = n < 4 ? m->ramD[n] : x->blockD[b][n - 4];
    }
    if (lowerRom(m)) {
        if ((x->control & (kBoot | kRomEnabled)) == (kBoot | kRomEnabled)) {
            m->bank[0] = x->flash->mem + kFirmware;
            m->bankD[0] = x->flash->memD + kFirmware;
        } else {
            m->bank[0] = m->firmware;
            m->bankD[0] = m->firmwareD;
        }
    }
    if (upperRom(m)) {
        if ((x->control & kRomEnabled) && x->rom != kNone) {
            m->bank[3] = x->flash->mem + (x->rom & 31u) * 0x4000;
            m->bankD[3] = x->flash->memD + (x->rom & 31u) * 0x4000;
        } else {
            m->bank[3] = upper;
            m->bankD[3] = upperD;
        }
    }
    plainReads(x) = readsPlain(m, kvoXmemGet);
}

// The RAM is cleared on every reset, hard or not; the paging is rebuilt from the board's cleared state.
void kvoXmemReset(kvoMachine *k, u32 hard) {
    amstradCPC464 *m = machine(k);
    kvoXmem *x = of(m);
    x->preset(k, hard);
    x->rom = x->romW = kNone;
    x->pal = 0;
    memset(x->ram, 0, kRamSize);
    kvoW29c040Reset(x->flash);
    remap(m);
}

}  // namespace

bool cpcdev::readsPlain(const amstradCPC464 *m, z80get get) {
    if (readsBanks(get) || get == amstradCPC464MemRead || get == amstradCPC664MemRead ||
        get == amstradCPC6128MemRead)
        return true;
    if (get != kvoXmemGet) return false;
    const kvoXmem *x = of(m);
    return kvoW29c040ReadsPlain(x->flash) && readsPlain(m, x->pget);
}

const bool *cpcdev::xmemPlainFlag(const amstradCPC464 *m, z80get get) {
    return get == kvoXmemGet ? &plainReads(of(m)) : nullptr;
}

extern "C" {

kvoXmem *kvoXmemCreate(void) {
    kvoXmem *x = (kvoXmem *)calloc(1, sizeof(PlainBoard<kvoXmem>));
    if (!x) return nullptr;
    x->ram = (u8 *)calloc(kRamSize, 1);
    x->ramD = (u8 *)calloc(kRamSize, 1);
    x->flash = kvoW29c040Create();
    if (!x->ram || !x->ramD || !x->flash) {
        kvoXmemFree(x);
        return nullptr;
    }
    for (u32 b = 0; b < 8; b++)
        for (u32 i = 0; i < 4; i++) {
            x->block[b][i] = x->ram + b * 0x10000 + i * 0x4000;
            x->blockD[b][i] = x->ramD + b * 0x10000 + i * 0x4000;
        }
    x->control = kRomEnabled;
    return x;
}

void kvoXmemFree(kvoXmem *x) {
    if (!x) return;
    kvoW29c040Free(x->flash);
    free(x->ram);
    free(x->ramD);
    free(x);
}

u32 kvoXmemAttach(kvoXmem *x, void *mp) {
    if (!isCpc(mp)) return 0;
    amstradCPC464 *m = machine(mp);
    z80 *z = m->z80;
    m->devices[kSlotMem] = x;
    plainReads(x) = false;  // until the paging has run over the new chain
    chainMemory(z, x, kvoXmemGet, kvoXmemSet, kvoXmemGetDebug, kvoXmemSetDebug);
    x->pout = z->outF;
    z->outF = kvoXmemOut;
    chainPaging(m, x, kvoXmemReset, kvoXmemPaging);
    return 1;
}

void kvoXmemMapper(void *mp, kvoXmem *) {
    if (isCpc(mp)) remap(machine(mp));
}

}  // extern "C"
