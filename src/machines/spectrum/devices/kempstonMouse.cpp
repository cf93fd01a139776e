// kempstonMouse.cpp -- the Kempston mouse: three read-only ports, everything else passed on.
#include "machines/spectrum/devices/kempstonMouse.h"

#include <cstdlib>

#include "machines/spectrum/spectrum.h"

namespace {

// Serves the Kempston mouse's three read ports from a record in devices slot 4 and passes every
// other read to the callback it replaced. On reset it restores the released state and then chains
// to the saved reset. Port writes are not hooked.
constexpr u32 kSlot = 4;

inline zxSpectrumS *machine(z80 *z) { return static_cast<zxSpectrumS *>(z->tag); }
inline zxKempstonMouse *mouse(const zxSpectrumS *m) { return static_cast<zxKempstonMouse *>(m->devices[kSlot]); }
// Relaxed atomic byte access, because the script side writes these fields while the CPU thread
// reads them.
inline u8 ld(const u8 &b) { return __atomic_load_n(&b, __ATOMIC_RELAXED); }
inline void st(u8 &b, u8 v) { __atomic_store_n(&b, v, __ATOMIC_RELAXED); }

void clear(zxKempstonMouse *d) {
    // 0x0F sets the three active-low button bits high, so no button is pressed, and leaves the
    // wheel bits zero.
    st(d->mouseB, 0x0F);
    st(d->mouseX, 0);
    st(d->mouseY, 0);
}

}  // namespace

extern "C" {

zxKempstonMouse *zxKempstonMouseCreate(void) {
    auto *d = static_cast<zxKempstonMouse *>(calloc(1, sizeof(zxKempstonMouse)));
    if (d) d->mouseB = 0x0F;
    return d;
}

void zxKempstonMouseFree(zxKempstonMouse *d) { free(d); }

u8 zxKempstonMouseIn(z80 *z, u16 port) {
    zxKempstonMouse *d = mouse(machine(z));
    // FADF & 0x05FF = 0x0DF, FBDF gives 0x1DF and FFDF gives 0x5DF; any port with the same masked
    // bits answers too.
    switch (port & 0x05FF) {
        case 0x0DF: return ld(d->mouseB);
        case 0x1DF: return ld(d->mouseX);
        case 0x5DF: return ld(d->mouseY);
        default: return d->pin(z, port);
    }
}

void zxKempstonMouseReset(kvoMachine *k, u32 hard) {
    zxKempstonMouse *d = mouse(reinterpret_cast<zxSpectrumS *>(k));
    clear(d);
    d->reset(k, hard);
}

u32 zxKempstonMouseAttach(zxKempstonMouse *d, void *mp) {
    if (!kvoMachineOfFamily(mp, KVO_FAMILY_SPECTRUM)) return 0;
    auto *m = static_cast<zxSpectrumS *>(mp);
    m->devices[kSlot] = d;
    // Saves whatever callbacks are current; the mouse's hooks hand these everything they do not
    // serve.
    d->pin = m->z80->in;
    d->reset = m->machine.reset;
    m->z80->in = zxKempstonMouseIn;
    m->machine.reset = zxKempstonMouseReset;
    return 1;
}

void zxKempstonMouseDetach(zxKempstonMouse *d, void *mp) {
    if (!kvoMachineOfFamily(mp, KVO_FAMILY_SPECTRUM)) return;
    auto *m = static_cast<zxSpectrumS *>(mp);
    if (m->devices[kSlot] == d) m->devices[kSlot] = nullptr;
}

}  // extern "C"
