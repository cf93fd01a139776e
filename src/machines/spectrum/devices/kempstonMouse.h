/* kempstonMouse.h -- the Kempston mouse on a Spectrum-family machine: buttons and the two coordinates on ports
 * FADF, FBDF and FFDF (decoded on port & 0x05FF).
 *
 * The script side writes `mouseX`, `mouseY` and `mouseB` while the machine runs (single bytes); the port hook
 * reads them with relaxed atomics.
 *
 * Lifetime: zxKempstonMouseCreate, zxKempstonMouseAttach after every configuration of the machine (it keeps the
 * port-read callback and the reset it finds and installs its own, which pass on what they do not serve),
 * zxKempstonMouseDetach when the mouse is removed, zxKempstonMouseFree. */
#pragma once
#include "chips/z80/z80.h"
#include "emulation/machine.h"
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.zxspectrum.devices.input.kempstonmouse */
/* FFI-REQUIRE kvo.interfaces.machine */
/* FFI-REQUIRE kvo.interfaces.devices.cpu.z80 */
typedef struct zxKempstonMouse {
    u8 mouseX, mouseY;              /* coordinates, wrapping as bytes; Y grows upwards */
    u8 mouseB;                      /* bits 0-2 right, left, middle button (active low); bits 4-7 wheel */
    z80in pin;                      /* port-read callback found at attach */
    kvoMachineActionReset reset;    /* the machine's reset found at attach */
} zxKempstonMouse;

/* A record with no button down and both coordinates 0, or NULL when out of memory. */
zxKempstonMouse *zxKempstonMouseCreate(void);
void zxKempstonMouseFree(zxKempstonMouse *d);
/* Puts the mouse in the machine's slot 4 and chains its port read and reset (any Spectrum-family record): 1, or 0
 * and nothing touched when the record is not a Spectrum's. */
u32 zxKempstonMouseAttach(zxKempstonMouse *d, void *machine);
/* Empties slot 4 when it holds this mouse (the machine's next configuration drops the hooks). */
void zxKempstonMouseDetach(zxKempstonMouse *d, void *machine);
u8 zxKempstonMouseIn(struct z80 *z, u16 port);
void zxKempstonMouseReset(kvoMachine *k, u32 hard);
/* FFI-END */

#ifdef __cplusplus
}
#endif
