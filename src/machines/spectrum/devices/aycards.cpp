// aycards.cpp -- the Magic AY and TurboSound cards (aycards.h).
#include "machines/spectrum/devices/aycards.h"

#include <cstdlib>

#include "machines/spectrum/spectrum.h"

namespace {

// Emulates the Magic AY and TurboSound cards by splicing into a Spectrum's port-read, port-write
// and reset callbacks. The callbacks it replaces are kept in the record and called after its own
// handling. Attach puts the record in devices slot 1 and installs the hooks, and every hook then
// finds its record through the CPU's tag and that slot. The step hook counts T-states to clock the
// chips, and reset clears the chips before chaining to the saved reset.
constexpr u32 kSlot = 1;

// The CPU's tag holds the owning machine record, and every hook reaches its card through it.
inline zxSpectrumS *machineOf(z80 *z) { return static_cast<zxSpectrumS *>(z->tag); }

template <class R>
inline R *of(z80 *z) {
    return static_cast<R *>(machineOf(z)->devices[kSlot]);
}

// Registers 0-13 written with 0 (the chip derives its periods), the noise generator seeded with 1.
void clearChip(ay891x *ay) {
    for (u16 r = 0; r < 14; r++) ay891xOut(ay, r, 0);
    ay->rndg = 1;
}

inline void stepChip(ay891x *ay) {
    if (ay->audio) ay891xStep(ay);
}

template <class R>
u32 attach(R *d, void *mp, zxDeviceStep step, z80in in, z80out out, kvoMachineActionReset reset) {
    if (!kvoMachineOfFamily(mp, KVO_FAMILY_SPECTRUM)) return 0;
    auto *m = static_cast<zxSpectrumS *>(mp);
    z80 *z = m->z80;
    d->step = step;
    m->devices[kSlot] = d;
    // Our in hook is already installed, for instance on a second attach with no new configuration.
    // Saving the callbacks now would make pin point at the hook itself, so only the slot and step
    // are refreshed.
    if (z->in == in) return 1;
    d->pin = z->in;
    d->pout = z->outL;
    d->reset = m->machine.reset;
    z->in = in;
    z->outL = out;
    m->machine.reset = reset;
    return 1;
}

template <class R>
void detach(R *d, void *mp) {
    if (!kvoMachineOfFamily(mp, KVO_FAMILY_SPECTRUM)) return;
    auto *m = static_cast<zxSpectrumS *>(mp);
    if (m->devices[kSlot] == d) m->devices[kSlot] = nullptr;
}

}  // namespace

extern "C" {

zxMagicAy *zxMagicAyCreate(void) {
    auto *d = static_cast<zxMagicAy *>(calloc(1, sizeof(zxMagicAy)));
    if (!d) return nullptr;
    d->step = zxMagicAyStep;
    clearChip(&d->ay);
    return d;
}

void zxMagicAyFree(zxMagicAy *d) { free(d); }

u32 zxMagicAyAttach(zxMagicAy *d, void *m) {
    if (!kvoMachineOfFamily(m, KVO_FAMILY_SPECTRUM)) return 0;
    // The family check comes first, so a failed attach leaves the seed untouched; a successful one
    // reseeds the noise generator.
    d->ay.rndg = 1;
    return attach(d, m, zxMagicAyStep, zxMagicAyIn, zxMagicAyOut, zxMagicAyReset);
}

void zxMagicAyDetach(zxMagicAy *d, void *m) { detach(d, m); }

void zxMagicAyStep(void *dp, zxSpectrumS *) {
    auto *d = static_cast<zxMagicAy *>(dp);
    // clock counts calls, and the chip steps when its low four bits wrap: calls 16, 32, 48 and so
    // on step it, one chip step per 16 T-states.
    if ((++d->clock & 15) == 0) stepChip(&d->ay);
}

u8 zxMagicAyIn(z80 *z, u16 port) {
    zxMagicAy *d = of<zxMagicAy>(z);
    // 0xFFFD & 0xC002 = 0xC000, so a read of the select port returns the selected register's
    // value.
    if ((port & 0xC002) == 0xC000) return ay891xIn(&d->ay, (u16)d->ayselect);
    return d->pin(z, port);
}

void zxMagicAyOut(z80 *z, u16 port, u8 v) {
    zxMagicAy *d = of<zxMagicAy>(z);
    switch (port & 0xC002) {
        case 0x8000: ay891xOut(&d->ay, (u16)d->ayselect, v); break;
        // Only the low four bits are kept, so writing 0x1E selects register 14.
        case 0xC000: d->ayselect = v & 0x0F; break;
        default: break;
    }
    d->pout(z, port, v);
}

void zxMagicAyReset(kvoMachine *k, u32 hard) {
    auto *d = static_cast<zxMagicAy *>(reinterpret_cast<zxSpectrumS *>(k)->devices[kSlot]);
    clearChip(&d->ay);
    d->reset(k, hard);
}

zxTurbosound *zxTurbosoundCreate(void) {
    auto *d = static_cast<zxTurbosound *>(calloc(1, sizeof(zxTurbosound)));
    if (!d) return nullptr;
    d->step = zxTurbosoundStep;
    clearChip(&d->ay0);
    clearChip(&d->ay1);
    return d;
}

void zxTurbosoundFree(zxTurbosound *d) { free(d); }

u32 zxTurbosoundAttach(zxTurbosound *d, void *m) {
    return attach(d, m, zxTurbosoundStep, zxTurbosoundIn, zxTurbosoundOut, zxTurbosoundReset);
}

void zxTurbosoundDetach(zxTurbosound *d, void *m) { detach(d, m); }

void zxTurbosoundStep(void *dp, zxSpectrumS *) {
    auto *d = static_cast<zxTurbosound *>(dp);
    if ((++d->clock & 15) == 0) {
        stepChip(&d->ay0);
        stepChip(&d->ay1);
    }
}

// iselect is 0 after Create, so a fresh card starts on ay1.
static inline ay891x *selected(zxTurbosound *d) { return d->iselect ? &d->ay0 : &d->ay1; }

u8 zxTurbosoundIn(z80 *z, u16 port) {
    zxTurbosound *d = of<zxTurbosound>(z);
    if ((port & 0xC002) == 0xC000) return ay891xIn(selected(d), (u16)d->ayselect);
    return d->pin(z, port);
}

void zxTurbosoundOut(z80 *z, u16 port, u8 v) {
    zxTurbosound *d = of<zxTurbosound>(z);
    switch (port & 0xC002) {
        case 0x8000: ay891xOut(selected(d), (u16)d->ayselect, v); break;
        case 0xC000:
            // 0xFE and 0xFF switch chips without touching ayselect, so a register chosen before
            // the switch stays selected on the other chip.
            if (v >= 0xFE)
                d->iselect = v & 1;
            else
                d->ayselect = v & 0x0F;
            break;
        default: break;
    }
    d->pout(z, port, v);
}

void zxTurbosoundReset(kvoMachine *k, u32 hard) {
    auto *d = static_cast<zxTurbosound *>(reinterpret_cast<zxSpectrumS *>(k)->devices[kSlot]);
    clearChip(&d->ay0);
    clearChip(&d->ay1);
    d->reset(k, hard);
}

}  // extern "C"
