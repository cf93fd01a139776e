// cpcDandanator.cpp -- the CPC Dandanator cartridge: two flash zones over the address space, moved by command
// sequences the board recognises in the processor's opcode fetches.
#include "machines/amstradcpc/devices/cpcDandanator.h"

#include <cstdlib>

#include "machines/amstradcpc/devices/deviceBus.h"

namespace {

using namespace cpcdev;

constexpr u32 kZone0Off = 1u << 0;
constexpr u32 kZone1Off = 1u << 1;
constexpr u32 kZone0High = 1u << 2;
constexpr u32 kZone1High = 1u << 3;
constexpr u32 kFollowRoms = 1u << 4;
constexpr u32 kNoCommands = 1u << 5;
constexpr u32 kWaiting = 1u << 6;
constexpr u32 kFlashWrite = 1u << 9;
constexpr u32 kCmdZone0 = 1u << 16;
constexpr u32 kCmdZone1 = 1u << 17;
constexpr u32 kCmdConfig = 1u << 18;
constexpr u32 kCommands = kCmdZone0 | kCmdZone1 | kCmdConfig;
constexpr u32 kBoot = 1u << 24;
constexpr u32 kBootHigh = 1u << 25;

constexpr u8 kPrefixFD = 0xFD, kRet = 0xC9;

inline kvoCPCDandanator *of(const amstradCPC464 *m) { return board<kvoCPCDandanator>(m, kSlotCartridge); }
inline bool &plainReads(kvoCPCDandanator *d) { return plainBoard(d)->plain; }

// An access to the flash that may change how it answers reads.
template <class F>
inline auto onFlash(amstradCPC464 *m, const kvoCPCDandanator *d, F access) {
    return cpcdev::onFlash(m, d->flash, kvoSST39sf040ReadsPlain, access);
}

// A zone's offset kept on a slot boundary inside the chip (a state file can set any number).
inline u32 slotBase(u32 offset) { return offset & 0x7C000; }

// The flash offset of the zone over quarter q (0-3) under `control` c, or -1 when neither zone is there.
inline i32 zoneOver(const amstradCPC464 *m, const kvoCPCDandanator *d, u32 c, u32 q) {
    const u32 z0 = c & (kZone0Off | kZone0High | kFollowRoms), z1 = c & (kZone1Off | kZone1High | kFollowRoms);
    bool on0 = false, on1 = false;
    switch (q) {
    case 0: on0 = z0 == 0 || (z0 == kFollowRoms && lowerRom(m)); break;
    case 1: on1 = z1 == 0; break;
    case 2: on0 = z0 == kZone0High; break;
    default: on1 = z1 == kZone1High || (z1 == (kZone1High | kFollowRoms) && upperRom(m)); break;
    }
    if (on0) return (i32)slotBase(d->s0a);
    if (on1) return (i32)slotBase(d->s1a);
    return -1;
}

// A waiting configuration lands at a RET opcode fetch.
void retFetched(amstradCPC464 *m, kvoCPCDandanator *d) {
    if (!(d->control & kWaiting)) return;
    d->control = d->controlL;
    if (d->control & kFollowRoms) d->s0a = (d->frzone & 31u) * 0x4000;
    remap(m);
}

// An opcode fetch of `v`: the FD prefixes in a row, the command they arm, a waiting configuration landing at a
// RET. Returns `v`.
__attribute__((noinline)) u8 fetched(amstradCPC464 *m, kvoCPCDandanator *d, u8 v) {
    if (v == kPrefixFD) {
        if (d->edc < 3) d->edc++;
        return v;
    }
    if (d->edc == 3 && !(d->control & kNoCommands)) {
        if (v == 0x70) d->control |= kCmdZone0;
        if (v == 0x71) d->control |= kCmdZone1;
        if (v == 0x77) d->control |= kCmdConfig;
    }
    if (v == kRet) retFetched(m, d);
    d->edc = 0;
    return v;
}

// A read while the zones' chip or the hooks below do not answer plainly.
__attribute__((noinline)) u8 readThrough(z80 *z, amstradCPC464 *m, kvoCPCDandanator *d, u16 a) {
    const i32 zone = zoneOver(m, d, d->control, a >> 14);
    u8 v;
    if (zone >= 0)
        v = onFlash(m, d, [&] { return kvoSST39sf040Read(d->flash, (u32)zone + (a & 0x3FFF), m->machine.time); });
    else
        v = d->pget(z, a);
    return (z->flags & 2) ? fetched(m, d, v) : v;
}

u8 kvoCPCDandanatorGet(z80 *z, u16 a) {
    amstradCPC464 *m = machine(z);
    kvoCPCDandanator *d = of(m);
    if (!plainReads(d)) return readThrough(z, m, d, a);
    const u8 v = m->bank[a >> 14][a & 0x3FFF];
    // A fetch of another opcode with no FD counted changes nothing.
    if ((z->flags & 2) && (v == kPrefixFD || v == kRet || d->edc)) return fetched(m, d, v);
    return v;
}

// A write with flash writes on or a command armed: the zones' chip, the hooks below, then the command.
__attribute__((noinline)) void writeArmed(z80 *z, amstradCPC464 *m, kvoCPCDandanator *d, u16 a, u8 v) {
    const u32 c = d->control;
    if (c & kFlashWrite) {
        const i32 zone = zoneOver(m, d, c, a >> 14);
        if (zone >= 0)
            onFlash(m, d, [&] {
                kvoSST39sf040Write(d->flash, (u32)zone + a, v, m->machine.time);
                return 0;
            });
    }
    d->pset(z, a, v);
    if (c & kCmdZone0) {
        d->s0a = (v & 31u) * 0x4000;
        d->control = (d->control & ~(kZone0Off | kWaiting)) | (v & 0x20 ? kZone0Off : 0);
        remap(m);
    } else if (c & kCmdZone1) {
        d->s1a = (v & 31u) * 0x4000;
        d->control = (d->control & ~(kZone1Off | kWaiting)) | (v & 0x20 ? kZone1Off : 0);
        remap(m);
    } else if (c & kCmdConfig) {
        d->control &= ~kWaiting;
        if (!(v & 0x80)) {
            d->control = (d->control & ~(kNoCommands | kWaiting | 0xFF00u)) | (v & 31u) << 8;
            d->frzone = (u8)(28 + ((v >> 3) & 3));
        } else if (v & 0x40) {
            d->control |= kWaiting;
            d->controlL = (c & ~(0xFFu | kCommands)) | (v & 0x3Fu);
        } else {
            d->control = (d->control & ~0xFFu) | (v & 0x2Fu);
        }
        remap(m);
    }
    d->control &= ~kCommands;
}

void kvoCPCDandanatorSet(z80 *z, u16 a, u8 v) {
    amstradCPC464 *m = machine(z);
    kvoCPCDandanator *d = of(m);
    if (d->control & (kFlashWrite | kCommands)) return writeArmed(z, m, d, a, v);
    d->pset(z, a, v);
}

u8 kvoCPCDandanatorGetDebug(z80 *z, u16 a) { return of(machine(z))->pgetD(z, a); }
void kvoCPCDandanatorSetDebug(z80 *z, u16 a, u8 v) { of(machine(z))->psetD(z, a, v); }

// The read banks of the quarters a zone covers show the flash (the write banks stay with the machine).
void kvoCPCDandanatorMapper(kvoMachine *k) {
    amstradCPC464 *m = machine(k);
    kvoCPCDandanator *d = of(m);
    d->pmapper(k);
    const u32 c = d->control;
    for (u32 q = 0; q < 4; q++) {
        const i32 zone = zoneOver(m, d, c, q);
        if (zone < 0) continue;
        m->bank[q] = d->flash->mem + zone;
        m->bankD[q] = d->flash->memD + zone;
    }
    plainReads(d) = kvoSST39sf040ReadsPlain(d->flash) && readsPlain(m, d->pget);
}

// The boot switches again: zone 1 off, zone 0 on ("Boot") at slot 0 or 31 ("Boot High"); the flash chip
// keeps its state.
void kvoCPCDandanatorReset(kvoMachine *k, u32 hard) {
    amstradCPC464 *m = machine(k);
    kvoCPCDandanator *d = of(m);
    const u32 keep = d->control & 0xFF000000u;
    d->control = keep | kZone1Off | (keep & kBoot ? 0 : kZone0Off);
    d->controlL = 0;
    d->s0a = keep & kBootHigh ? 31 * 0x4000 : 0;
    d->s1a = 0;
    d->preset(k, hard);
    remap(m);
}

}  // namespace

const bool *cpcdev::plainFlag(const amstradCPC464 *m, z80get get) {
    if (get == kvoCPCDandanatorGet) return &plainReads(of(m));
    return xmemPlainFlag(m, get);
}

extern "C" {

kvoCPCDandanator *kvoCPCDandanatorCreate(void) {
    kvoCPCDandanator *d = (kvoCPCDandanator *)calloc(1, sizeof(PlainBoard<kvoCPCDandanator>));
    if (!d) return nullptr;
    d->flash = kvoSST39sf040Create();
    if (!d->flash) {
        free(d);
        return nullptr;
    }
    d->control = kBoot;
    return d;
}

void kvoCPCDandanatorFree(kvoCPCDandanator *d) {
    if (!d) return;
    kvoSST39sf040Free(d->flash);
    free(d);
}

u32 kvoCPCDandanatorAttach(kvoCPCDandanator *d, void *mp) {
    if (!isCpc(mp)) return 0;
    amstradCPC464 *m = machine(mp);
    m->devices[kSlotCartridge] = d;
    plainReads(d) = false;  // until the paging has run over the new chain
    chainMemory(m->z80, d, kvoCPCDandanatorGet, kvoCPCDandanatorSet, kvoCPCDandanatorGetDebug,
                kvoCPCDandanatorSetDebug);
    chainPaging(m, d, kvoCPCDandanatorReset, kvoCPCDandanatorMapper);
    return 1;
}

}  // extern "C"
