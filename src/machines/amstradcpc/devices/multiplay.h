/* multiplay.h -- the Multiplay interface for the CPC: two controller ports on the expansion bus, each taking a
 * joystick or a mouse, read at &F990-&F995.
 *
 *   &F990, &F991  the action bits of port A, B (active high): bit 0 up, 1 down, 2 left, 3 right,
 *                 4-6 fire 1-3 (mouse buttons left, right, middle), bit 7 always 0
 *   &F992, &F993  port A's mouse X, Y movement since the last read of the register
 *   &F994, &F995  port B's mouse X, Y
 * A movement register holds a 4-bit signed value sign-extended to 8 bits: it saturates at -8 and 7, never
 * wraps, and a read clears it. &F996, &F997 and every other port pass on to the machine.
 *
 * The script side writes `mouseX`, `mouseY` (accumulated movement) and `joy` (action bits) of each port while
 * the machine runs; the hooks read and clear them with relaxed atomics.
 *
 * Lifetime: kvoCpcMultiplayCreate, kvoCpcMultiplayAttach after every configuration of the machine (slot 4, which
 * it shares with the AMX mouse), kvoCpcMultiplayFree. A reset drops pending movement. */
#pragma once
#include "chips/z80/z80.h"
#include "emulation/machine.h"
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.amstradcpc.devices.input.multiplay */
/* FFI-REQUIRE kvo.interfaces.machine */
/* FFI-REQUIRE kvo.interfaces.devices.cpu.z80 */
typedef struct kvoCpcMultiplay {
    i8 mouseX[2], mouseY[2];        /* movement since the last read, per port */
    u8 joy[2];                      /* action bits per port, active high */
    z80in pin;                      /* port-read callback found at attach */
    kvoMachineActionReset reset;    /* the machine's reset found at attach */
} kvoCpcMultiplay;

/* A zeroed record, or NULL when out of memory. */
kvoCpcMultiplay *kvoCpcMultiplayCreate(void);
void kvoCpcMultiplayFree(kvoCpcMultiplay *p);
/* Puts the interface in the machine's slot 4 and chains its hooks (any CPC build): 1, or 0 and nothing touched
 * when the record is not a CPC's. */
u32 kvoCpcMultiplayAttach(kvoCpcMultiplay *p, void *machine);
/* Adds movement to port `port` (0 or 1, masked), each axis kept within -8..7; atomic against the machine's read
 * that clears it. */
void kvoCpcMultiplayMove(kvoCpcMultiplay *p, u32 port, i32 dx, i32 dy);
/* Sets (on = 1) or clears the action bits of `mask` on port `port` (0 or 1, masked). */
void kvoCpcMultiplayJoy(kvoCpcMultiplay *p, u32 port, u8 mask, u8 on);
/* FFI-END */

#ifdef __cplusplus
}
#endif
