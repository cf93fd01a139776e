/* amxMouse.h -- the AMX mouse on the CPC's joystick port: it answers on keyboard row 9 (the joystick row) with
 * one movement step per axis each time the row is newly selected, as the joystick's direction bits, and its two
 * buttons on bits 4 and 5 (active low).
 *
 * The script side writes `mouseX`, `mouseY` (steps still to report; positive is right and up) and `mouseB`
 * while the machine runs; the hooks read and change them with relaxed atomics.
 *
 * Lifetime: cpcAmxMouseCreate, cpcAmxMouseAttach after every configuration of the machine, cpcAmxMouseFree. */
#pragma once
#include "chips/ay891x.h"
#include "chips/z80/z80.h"
#include "emulation/machine.h"
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.amstradcpc.devices.input.amxmouse */
/* FFI-REQUIRE kvo.interfaces.machine */
/* FFI-REQUIRE kvo.interfaces.devices.cpu.z80 */
/* FFI-REQUIRE kvo.interfaces.devices.audio.ay891x */
typedef struct cpcAmxMouse {
    i8 mouseX, mouseY;              /* movement steps still to report; positive is right and up */
    u8 mouseB;                      /* buttons, active low: bit 4 button 1, bit 5 button 2; other bits 1 */
    u8 value;                       /* joystick-row mask of the current selection */
    u32 control;                    /* 1 while row 9 stays selected after a step was taken, else 0 */
    z80out pout;                    /* port-write callback found at attach */
    ayDevInF pin;                   /* the PSG's port A reader found at attach (the keyboard rows) */
    kvoMachineActionReset reset;    /* the machine's reset found at attach */
} cpcAmxMouse;

/* A zeroed record, or NULL when out of memory. */
cpcAmxMouse *cpcAmxMouseCreate(void);
void cpcAmxMouseFree(cpcAmxMouse *a);
/* Puts the mouse in the machine's slot 4 with no movement and no button, and chains its hooks (any CPC build): 1,
 * or 0 and nothing touched when the record is not a CPC's. */
u32 cpcAmxMouseAttach(cpcAmxMouse *a, void *machine);
/* Adds steps to the pending movement, each axis kept within -2..2; one atomic change per axis, so a step the
 * machine takes at the same time is never lost. */
void cpcAmxMouseMove(cpcAmxMouse *a, i32 dx, i32 dy);
/* Presses (down = 1) or releases the buttons of `mask` (bit 4 button 1, bit 5 button 2; active low). */
void cpcAmxMouseButtons(cpcAmxMouse *a, u8 mask, u8 down);
/* FFI-END */

#ifdef __cplusplus
}
#endif
