// amxMouse.cpp -- the AMX mouse: movement steps and buttons on the joystick row of the keyboard matrix.
#include "machines/amstradcpc/devices/amxMouse.h"

#include <cstdlib>

#include "machines/amstradcpc/devices/deviceBus.h"

namespace {

using namespace cpcdev;

constexpr u8 kJoystickRow = 9;

inline cpcAmxMouse *amx(const amstradCPC464 *m) { return board<cpcAmxMouse>(m, kSlotMouse); }

// One step of pending movement towards zero; true when there was one in the direction of `sign`.
bool stepTowardsZero(i8 &pending, i32 sign) {
    i8 v = ld(pending);
    while (v * sign > 0)
        if (__atomic_compare_exchange_n(&pending, &v, (i8)(v - sign), false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return true;
    return false;
}

// A fresh selection of the joystick row takes one step per axis: right/left clear bit 3/2, up/down bit 0/1.
void cpcAmxMouseOut(z80 *z, u16 port, u8 v) {
    amstradCPC464 *m = machine(z);
    cpcAmxMouse *a = amx(m);
    const bool before = (m->keyboardLine & 15) == kJoystickRow;
    a->pout(z, port, v);
    if ((m->keyboardLine & 15) != kJoystickRow) {
        a->control = 0;
        return;
    }
    if (before) return;
    a->control = 1;
    u8 value = ld(a->mouseB);
    if (stepTowardsZero(a->mouseX, 1))
        value &= ~0x08;
    else if (stepTowardsZero(a->mouseX, -1))
        value &= ~0x04;
    if (stepTowardsZero(a->mouseY, 1))
        value &= ~0x01;
    else if (stepTowardsZero(a->mouseY, -1))
        value &= ~0x02;
    a->value = value;
}

u8 cpcAmxMouseIn(void *tag) {
    amstradCPC464 *m = machine(tag);
    cpcAmxMouse *a = amx(m);
    u8 r = a->pin(tag);
    if (a->control) r &= a->value;
    return r;
}

void cpcAmxMouseReset(kvoMachine *k, u32 hard) {
    cpcAmxMouse *a = amx(machine(k));
    st(a->mouseB, (u8)0xFF);
    st(a->mouseX, (i8)0);
    st(a->mouseY, (i8)0);
    a->reset(k, hard);
}

}  // namespace

extern "C" {

cpcAmxMouse *cpcAmxMouseCreate(void) { return (cpcAmxMouse *)calloc(1, sizeof(cpcAmxMouse)); }
void cpcAmxMouseFree(cpcAmxMouse *a) { free(a); }

u32 cpcAmxMouseAttach(cpcAmxMouse *a, void *mp) {
    if (!isCpc(mp)) return 0;
    amstradCPC464 *m = machine(mp);
    st(a->mouseB, (u8)0xFF);
    st(a->mouseX, (i8)0);
    st(a->mouseY, (i8)0);
    m->devices[kSlotMouse] = a;
    a->pout = m->z80->outF;
    a->pin = m->ay.devARead;
    a->reset = m->machine.reset;
    m->z80->outF = cpcAmxMouseOut;
    m->ay.devARead = cpcAmxMouseIn;
    m->machine.reset = cpcAmxMouseReset;
    return 1;
}

void cpcAmxMouseMove(cpcAmxMouse *a, i32 dx, i32 dy) {
    addClamped(a->mouseX, dx, -2, 2);
    addClamped(a->mouseY, dy, -2, 2);
}

void cpcAmxMouseButtons(cpcAmxMouse *a, u8 mask, u8 down) { setBits(a->mouseB, (u8)(mask & 0x30), !down); }

}  // extern "C"
