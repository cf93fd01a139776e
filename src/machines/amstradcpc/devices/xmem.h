/* xmem.h -- the X-Mem memory expansion for the CPC: 512 KB of RAM in eight 64 KB blocks, banked through the
 * RAM configuration register as on the 6128 (so the 464 and 664 gain the banking too), and a W29C040 flash of
 * 32 ROM slots of 16 KB shown as upper ROMs, slot 7 holding a firmware the board can boot instead of the
 * machine's.
 *
 * Switches (`control`): bit 0 "Boot" (with bit 2 the flash firmware replaces the machine's and ROM select 0
 * reads flash slot 0), bit 1 "ROM Lock" (flash writes refused), bit 2 "ROM Enabled" (flash slots readable).
 * ROM select 0x47 shows slot 7 and 0x40 slot 0, for reading and programming, whatever the switches; any other
 * number 1-31 but 7 shows that slot. Writes in the upper-ROM window always reach the RAM below and also
 * program the slot selected for writing.
 *
 * Lifetime: kvoXmemCreate, then kvoXmemAttach after every configuration of the machine (the core's Configure
 * puts the machine's own callbacks back), kvoXmemFree when the owner drops it. The hooks run under the
 * emulation controller's lock. */
#pragma once
#include "chips/z80/z80.h"
#include "emulation/machine.h"
#include "lumo/types.h"
#include "storage/flash.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.amstradcpc.devices.mem.xmem */
/* FFI-REQUIRE kvo.interfaces.machine */
/* FFI-REQUIRE kvo.interfaces.devices.cpu.z80 */
/* FFI-REQUIRE kvo.interfaces.devices.storage.flash.w29c040 */
typedef struct kvoXmem {
    z80get pget;                    /* processor callbacks found at attach */
    z80set pset;
    z80get pgetD;
    z80set psetD;
    z80out pout;
    kvoMachineActionReset preset;   /* machine actions found at attach */
    kvoMachineAction pmapper;
    w29c040 *flash;                 /* 32 ROM slots of 16 KB; slot n at n x 0x4000, the firmware in slot 7 */
    u8 *ram;                        /* 512 KB, eight blocks of 64 KB, zeroed at creation and at every reset */
    u8 *ramD;                       /* its debug bytes */
    u8 *block[8][4];                /* block[b][i] = ram + b x 0x10000 + i x 0x4000 */
    u8 *blockD[8][4];               /* the same over ramD */
    u32 control;                    /* bit 0 Boot, bit 1 ROM Lock, bit 2 ROM Enabled; 4 at creation */
    u8 rom;                         /* flash slot read as the upper ROM (0-31), 0xFF = none */
    u8 romW;                        /* flash slot upper-ROM writes program (0-31), 0xFF = none */
    u8 pal;                         /* last RAM configuration (0xC0-0xFF, 0 after a reset): bits 5-3 the block,
                                       bits 2-0 the configuration */
} kvoXmem;

/* The board with its RAM zeroed and its flash erased, or NULL when out of memory. */
kvoXmem *kvoXmemCreate(void);
void kvoXmemFree(kvoXmem *x);
/* Puts the board in the machine's slot 2 and chains its hooks above the machine's (any CPC build): 1, or 0 and
 * nothing touched when the record is not a CPC's. */
u32 kvoXmemAttach(kvoXmem *x, void *machine);
/* Reruns the machine's paging with the board's state: after a state restore or a change of the switches (a record
 * that is not a CPC's is left alone). */
void kvoXmemMapper(void *machine, kvoXmem *x);
/* FFI-END */

#ifdef __cplusplus
}
#endif
