/* romba.h -- the ROMBA cartridge for the CPC: an 8 MB ROM (512 pages of 16 KB) that supplies the firmware
 * (page 7 as the lower ROM) and every upper ROM (the page written to a port 0xDCxx, which the ROM select port
 * 0xDF00 is among), a copy engine that moves ROM bytes into the address space while it holds the processor,
 * and a sample player that feeds ROM bytes to a DAC while the processor runs.
 *
 * Ports (whole 16-bit address): 0xFC00-0xFC02 source offset bits 0-7, 8-15, 16-23; 0xFC04/0xFC05 destination
 * address; 0xFC06/0xFC07 count of bytes or samples after the first; 0xFC08 control (bit 0 start, bit 1 advance
 * the source, bit 2 advance the destination, bit 6 whole source offset, else only its low 14 bits, bit 7 sample
 * mode); 0xFC09 sample-rate divider; 0xFC0A the DAC. A copy moves `len` + 1 bytes in two bus cycles each; a
 * playback outputs `len` + 1 samples, each held for 4 x `div` + 2 ticks.
 *
 * The source offset is taken within the 8 MB wherever it is used (the ports give 24 bits, and playback keeps
 * advancing it).
 *
 * Lifetime: kvoCPCRombaCreate, kvoCPCRombaAttach after every configuration of the machine, kvoCPCRombaFree. The
 * owner points `dac` at a mixer input (or leaves it NULL: no sound). */
#pragma once
#include "chips/z80/z80.h"
#include "emulation/machine.h"
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.amstradcpc.devices.cartridge.romba */
/* FFI-REQUIRE kvo.interfaces.machine */
/* FFI-REQUIRE kvo.interfaces.devices.cpu.z80 */
typedef struct kvoCPCRomba {
    z80get pget;                    /* read callbacks found at attach (reads are served through the banks) */
    z80get pgetD;
    z80out pout;                    /* port-write callback found at attach */
    kvoMachineActionReset preset;   /* machine actions found at attach */
    kvoMachineAction pmapper;
    kvoMachineAction pdevice;       /* the per-tick hook found at attach, or NULL */
    float *dac;                     /* the mixer input carrying the board's sound, or NULL */
    u8 *rom;                        /* 8 MB, zeroed at creation */
    u8 *romD;                       /* its debug bytes */
    u32 src;                        /* source offset in rom */
    u16 dst;                        /* destination address */
    u16 len;                        /* bytes or samples still to move after the current one */
    u8 ctrl;                        /* control register */
    u16 romSel;                     /* page shown as the upper ROM (0-255) */
    u16 state;                      /* engine: 1 idle; copy 2, 4, 8, 16, 32; playback 64, 128, 512 */
    u8 d;                           /* last byte fetched */
    u8 div;                         /* sample-rate divider */
    u16 c;                          /* ticks the current sample still holds */
} kvoCPCRomba;

/* The cartridge with its ROM zeroed and the engine idle, or NULL when out of memory. */
kvoCPCRomba *kvoCPCRombaCreate(void);
void kvoCPCRombaFree(kvoCPCRomba *r);
/* Puts the cartridge in the machine's slot 3 and chains its hooks above the machine's (any CPC build): 1, or 0
 * and nothing touched when the record is not a CPC's. */
u32 kvoCPCRombaAttach(kvoCPCRomba *r, void *machine);
/* FFI-END */

#ifdef __cplusplus
}
#endif
