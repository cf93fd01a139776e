/* aycards.h -- the AY sound cards of the Spectrum family: the Magic AY (one AY-3-8912) and the TurboSound (two),
 * on the 128K's AY ports: register select FFFD ((port & 0xC002) = 0xC000, also read back the register), data
 * BFFD ((port & 0xC002) = 0x8000).
 *
 * Attaching puts the record in the machine's `devices`[1] (the per-T-state hook: the record starts with its step
 * function, which the frame, step and audio loops call every T-state, never the warps) and chains the CPU's
 * `in`, `outL` and the machine's `reset`; every port write also goes on to the machine, reads the card does not
 * answer too. The chips step every 16th T-state (the tone clock); their levels go to the three mixer inputs
 * each chip's `audio` points at (a chip without them is not stepped).
 *
 * TurboSound: a select write of 0xFF picks the first chip (`iselect` = 1), 0xFE the second (`iselect` = 0, as
 * a new card starts); other select values pick the register of whichever chip is selected. */
#pragma once
#include "chips/ay891x.h"
#include "chips/z80/z80.h"
#include "emulation/machine.h"
#include "lumo/types.h"
#include "machines/spectrum/spectrum.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.zxspectrum.devices.audio.aycards */
/* FFI-REQUIRE kvo.interfaces.machine.zxspectrum */
/* FFI-REQUIRE kvo.interfaces.devices.cpu.z80 */
/* FFI-REQUIRE kvo.interfaces.devices.audio.ay891x */
typedef struct zxMagicAy {
    zxDeviceStep step;      /* the per-T-state hook (first field) */
    u32 clock;              /* T-state counter */
    u32 ayselect;           /* selected register */
    ay891x ay;
    z80in pin;              /* the machine's functions it replaced */
    z80out pout;
    kvoMachineActionReset reset;
} zxMagicAy;

typedef struct zxTurbosound {
    zxDeviceStep step;      /* the per-T-state hook (first field) */
    u32 clock;              /* T-state counter */
    u32 ayselect;           /* selected register, shared by both chips */
    u32 iselect;            /* 1 = first chip, 0 = second */
    ay891x ay0, ay1;
    z80in pin;              /* the machine's functions it replaced */
    z80out pout;
    kvoMachineActionReset reset;
} zxTurbosound;

/* Create: registers 0, noise generators seeded, no audio outputs; NULL when out of memory. Attach: into slot 1
 * of a configured Spectrum-family machine, after every configuration of it (again over its own callbacks does
 * nothing); 1, or 0 and nothing touched when the record is not a Spectrum's. Detach: empties slot 1 when it holds
 * the record (the next configuration drops the callbacks). */
zxMagicAy *zxMagicAyCreate(void);
void zxMagicAyFree(zxMagicAy *d);
u32 zxMagicAyAttach(zxMagicAy *d, void *machine);
void zxMagicAyDetach(zxMagicAy *d, void *machine);
void zxMagicAyStep(void *d, zxSpectrumS *machine);
u8 zxMagicAyIn(struct z80 *z, u16 port);
void zxMagicAyOut(struct z80 *z, u16 port, u8 value);
void zxMagicAyReset(kvoMachine *m, u32 hard);

zxTurbosound *zxTurbosoundCreate(void);
void zxTurbosoundFree(zxTurbosound *d);
u32 zxTurbosoundAttach(zxTurbosound *d, void *machine);
void zxTurbosoundDetach(zxTurbosound *d, void *machine);
void zxTurbosoundStep(void *d, zxSpectrumS *machine);
u8 zxTurbosoundIn(struct z80 *z, u16 port);
void zxTurbosoundOut(struct z80 *z, u16 port, u8 value);
void zxTurbosoundReset(kvoMachine *m, u32 hard);
/* FFI-END */

#ifdef __cplusplus
}
#endif
