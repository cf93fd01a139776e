/* divmmc.h -- the DivMMC interface of the Spectrum models: an 8 KB EEPROM (the firmware), 128 KB of RAM in sixteen
 * 8 KB banks mapped over the ROM area when the CPU fetches from the entry points, and two SD-card slots on an
 * SPI port.
 *
 * Attaching puts the record in the machine's `devices`[0] and its callbacks in front of the CPU's `get`, `set`,
 * `in`, `outL` and the machine's `reset`; whatever it does not claim goes on to the functions it replaced, so
 * add-ons stack in attach order (the last attached sees each access first).
 *
 * Mapped: `status` bit 7 (ROM enabled) and (automap, `status` bit 2, or CONMEM, `control` bit 7). While mapped,
 * 0000-1FFF shows `bank`[0] (the EEPROM, or RAM bank 3 under MAPRAM without CONMEM) and 2000-3FFF `bank`[1] (the
 * RAM bank of port E3). Writes while mapped: 2000-3FFF reach the RAM bank unless it is bank 3 under MAPRAM;
 * 0000-1FFF reach the EEPROM only with CONMEM and `status` bit 6 (write enabled), everything else there is
 * dropped (RAM bank 3 under MAPRAM is read-only).
 *
 * Ports, on the low byte only: E3 write (control; MAPRAM sticky until a hard reset), E7 write (card selects,
 * active low), EB read/write (one byte exchanged with each selected card, a clock for deselected ones). E3 and E7
 * reads and EB with no card selected go on to the machine.
 *
 * The cards in `cards` belong to whoever inserted them (sdspiFree); the owner clears the slot, under the
 * emulation lock, before freeing a card. An attach is never undone while the machine lives: the record must
 * outlive the machine's use of it. */
#pragma once
#include "chips/z80/z80.h"
#include "emulation/machine.h"
#include "lumo/types.h"
#include "machines/spectrum/spectrum.h"
#include "storage/sdspi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.zxspectrum.devices.divmmc */
/* FFI-REQUIRE kvo.interfaces.machine.zxspectrum */
/* FFI-REQUIRE kvo.interfaces.devices.cpu.z80 */
/* FFI-REQUIRE kvo.interfaces.devices.storage.sdspi */
typedef struct divmmc {
    u8 control;             /* last port E3 value: 7 CONMEM, 6 MAPRAM (sticky), 3-0 RAM bank */
    u8 status;              /* 7 ROM enabled, 6 EEPROM write enabled, 2 automap active, 1-0 card selects (1 = off) */
    u8 mappedBank;          /* RAM bank at 2000-3FFF while mapped */
    zxSpectrumS *machine;   /* the machine it is attached to, or NULL */
    u8 **rom;               /* one 8 KB page: the EEPROM */
    u8 **ram;               /* sixteen 8 KB pages */
    u8 *bank[2];            /* pages seen at 0000-1FFF and 2000-3FFF while mapped */
    u8 *romD;               /* debug maps (not allocated here) */
    u8 *ramD;
    sdspiS *cards[2];       /* the SD cards in the two slots, or NULL */
    z80get pget;            /* the machine's functions it replaced */
    z80set pset;
    z80in pin;
    z80out pout;
    kvoMachineActionReset reset;
} divmmc;

/* Zero-filled record with its EEPROM (erased: 0xFF), its sixteen RAM pages, `bank` = {EEPROM, RAM 0} and `status`
 * = 0xC0; NULL when memory runs out. */
divmmc *divmmcCreate(void);
void divmmcFree(divmmc *d);
/* Hooks the record into a configured Spectrum-family machine (any record that begins with the Spectrum fields).
 * Attaching again to a machine whose callbacks are already the record's does nothing. 1, or 0 and nothing touched
 * when the record is not a Spectrum's. */
u32 divmmcAttach(divmmc *d, zxSpectrumS *machine);
u8 divmmcGet(struct z80 *z, u16 address);
void divmmcSet(struct z80 *z, u16 address, u8 value);
u8 divmmcIn(struct z80 *z, u16 port);
void divmmcOut(struct z80 *z, u16 port, u8 value);
void divmmcReset(kvoMachine *m, u32 hard);
/* The byte the CPU would read at address, without automap or any other side effect (for the debugger). */
u8 divmmcGetNoMap(struct z80 *z, u16 address);
/* Rebuilds `bank` from `control` and `mappedBank` (after a state is restored). */
void divmmcRemap(divmmc *d);
/* FFI-END */

#ifdef __cplusplus
}

/* The opcode fetches after which automap turns on: the reset, RST 8, the interrupt, the NMI and the two tape
 * routines (LD-BYTES and SA-BYTES). The ZX-Uno's DivMMC paging uses the same rule. */
inline bool divmmcEntryPoint(u16 a) {
    return a == 0x0000 || a == 0x0008 || a == 0x0038 || a == 0x0066 || a == 0x04C6 || a == 0x0562;
}
/* The fetches that map the RAM bank for the fetch itself (the +3DOS/TR-DOS traps at 3D00-3DFF) and that unmap
 * after it (1FF8-1FFF). */
inline bool divmmcInstantPoint(u16 a) { return (a & 0xFF00) == 0x3D00; }
inline bool divmmcExitPoint(u16 a) { return a >= 0x1FF8 && a <= 0x1FFF; }
#endif
