/* cpcDandanator.h -- the CPC Dandanator cartridge: an SST39SF040 flash (32 slots of 16 KB) shown through two
 * 16 KB zones that the running program moves and switches with instruction sequences.
 *
 * Commands: three 0xFD opcode fetches in a row followed by the opcode 0x70, 0x71 or 0x77 (LD (IY+d),B / C / A)
 * arm a command whose data is the byte that instruction writes: 0x70 zone 0's slot (bits 4-0) and off switch
 * (bit 5), 0x71 the same for zone 1, 0x77 the configuration. A configuration byte with bits 7 and 6 set waits
 * for the next RET opcode fetch (0xC9). `control` bits: 0/1 zone 0/1 off, 2 zone 0 at 0x8000 (else 0x0000),
 * 3 zone 1 at 0xC000 (else 0x4000), 4 zones follow the ROM enables (zone 0 only at 0x0000 under an enabled lower
 * ROM, zone 1 only at 0xC000 under an enabled upper ROM), 5 commands ignored, 6 a configuration waits in
 * `controlL`, 8-12 the last configuration byte with bit 7 clear (bit 9 enables flash writes), 16-18 the armed
 * command (zone 0, zone 1, configuration), 24 "Boot" (zone 0 on after a reset), 25 "Boot High" (zone 0 starts at
 * slot 31, else slot 0).
 *
 * Flash writes through a zone add the whole 16-bit processor address to the zone's offset, while reads add only
 * its low 14 bits: a zone over 0x4000 programs the slot after its own, one over 0x8000 two slots on, one over
 * 0xC000 three (the chip takes the low 19 bits).
 *
 * Lifetime: kvoCPCDandanatorCreate, kvoCPCDandanatorAttach after every configuration of the machine,
 * kvoCPCDandanatorFree. A reset reapplies the boot switches and keeps the flash chip's state. */
#pragma once
#include "chips/z80/z80.h"
#include "emulation/machine.h"
#include "lumo/types.h"
#include "storage/flash.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.amstradcpc.devices.cartridge.cpcdandanator */
/* FFI-REQUIRE kvo.interfaces.machine */
/* FFI-REQUIRE kvo.interfaces.devices.cpu.z80 */
/* FFI-REQUIRE kvo.interfaces.devices.storage.flash.sst39sf040 */
typedef struct kvoCPCDandanator {
    z80get pget;                    /* processor callbacks found at attach */
    z80set pset;
    z80get pgetD;
    z80set psetD;
    kvoMachineActionReset preset;   /* machine actions found at attach */
    kvoMachineAction pmapper;
    sst39sf040 *flash;              /* 512 KB, 32 slots of 16 KB */
    u32 s0a, s1a;                   /* flash offsets of zone 0 and zone 1 (slot x 0x4000) */
    u8 edc;                         /* 0xFD opcode fetches in a row, 0-3 */
    u8 frzone;                      /* slot (28-31) zone 0 takes when a waiting configuration with bit 4 lands */
    u32 control;                    /* the bits above; 0x01000000 at creation */
    u32 controlL;                   /* the configuration waiting for the next RET */
} kvoCPCDandanator;

/* The cartridge with an erased flash and "Boot" set, or NULL when out of memory. */
kvoCPCDandanator *kvoCPCDandanatorCreate(void);
void kvoCPCDandanatorFree(kvoCPCDandanator *d);
/* Puts the cartridge in the machine's slot 3 and chains its hooks above the machine's (any CPC build): 1, or 0
 * and nothing touched when the record is not a CPC's. */
u32 kvoCPCDandanatorAttach(kvoCPCDandanator *d, void *machine);
/* FFI-END */

#ifdef __cplusplus
}
#endif
