// multiplay.cpp -- the Multiplay interface: two controller ports read at &F990-&F995.
#include "machines/amstradcpc/devices/multiplay.h"

#include <cstdlib>

#include "machines/amstradcpc/devices/deviceBus.h"

namespace {

using namespace cpcdev;

// The record lives in slot 4, the slot the AMX mouse also uses, so attaching one overwrites the
// other's record there.
inline kvoCpcMultiplay *multiplay(const amstradCPC464 *m) { return board<kvoCpcMultiplay>(m, kSlotMouse); }

// A movement register: what gathered since the last read, within the 4-bit signed range, then cleared.
u8 movement(i8 &pending) {
    // The exchange reads and zeroes the count in one step, so movement the script adds during a
    // read lands in the next read. A pending -3 reads as 0xFD, the 4-bit value sign-extended.
    const i8 v = take(pending);
    return (u8)(v < -8 ? -8 : v > 7 ? 7 : v);
}

u8 kvoCpcMultiplayIn(z80 *z, u16 port) {
    kvoCpcMultiplay *p = multiplay(machine(z));
    switch (port) {
    // Bit 7 is masked off, so it reads 0 whatever bits the script has set.
    case 0xF990: return ld(p->joy[0]) & 0x7F;
    case 0xF991: return ld(p->joy[1]) & 0x7F;
    case 0xF992: return movement(p->mouseX[0]);
    case 0xF993: return movement(p->mouseY[0]);
    case 0xF994: return movement(p->mouseX[1]);
    case 0xF995: return movement(p->mouseY[1]);
    // Every other port, &F996 and &F997 included, goes to the read callback kept at attach.
    default: return p->pin(z, port);
    }
}

// Only pending movement is cleared; the action bits stay as the script set them.
void kvoCpcMultiplayReset(kvoMachine *k, u32 hard) {
    kvoCpcMultiplay *p = multiplay(machine(k));
    for (u32 i = 0; i < 2; i++) {
        st(p->mouseX[i], (i8)0);
        st(p->mouseY[i], (i8)0);
    }
    p->reset(k, hard);
}

}  // namespace

extern "C" {

kvoCpcMultiplay *kvoCpcMultiplayCreate(void) { return (kvoCpcMultiplay *)calloc(1, sizeof(kvoCpcMultiplay)); }
void kvoCpcMultiplayFree(kvoCpcMultiplay *p) { free(p); }

// Only the port read and the reset are chained; the board has no paging hook.
u32 kvoCpcMultiplayAttach(kvoCpcMultiplay *p, void *mp) {
    if (!isCpc(mp)) return 0;
    amstradCPC464 *m = machine(mp);
    m->devices[kSlotMouse] = p;
    p->pin = m->z80->in;
    p->reset = m->machine.reset;
    m->z80->in = kvoCpcMultiplayIn;
    m->machine.reset = kvoCpcMultiplayReset;
    return 1;
}

// The port number is masked, so port 2 means port A. Each axis is clamped on its own.
void kvoCpcMultiplayMove(kvoCpcMultiplay *p, u32 port, i32 dx, i32 dy) {
    port &= 1;
    addClamped(p->mouseX[port], dx, -8, 7);
    addClamped(p->mouseY[port], dy, -8, 7);
}

void kvoCpcMultiplayJoy(kvoCpcMultiplay *p, u32 port, u8 mask, u8 on) { setBits(p->joy[port & 1], mask, on != 0); }

}  // extern "C"
