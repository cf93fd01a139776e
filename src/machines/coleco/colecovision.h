/* colecovision.h -- the ColecoVision, NTSC and PAL: a Z80 at 3.58 MHz with an 8 KB BIOS at 0x0000, 1 KB of RAM
 * at 0x6000-0x7FFF (mirrored), a cartridge of 32 KB or a bank-switched one at 0x8000, the TMS9918A on the
 * non-maskable interrupt, the SN76489 (TI variant), which holds the processor for 32 dots after each write, and
 * two controllers with joystick and keypad.
 *
 * Bank-switched cartridges (`mask` != 0): 0x8000-0xBFFF shows the image's last 16 KB bank; any read of
 * 0xFFC0-0xFFFF selects bank (address - 0xFFC0) & mask for 0xC000-0xFFFF, instruction fetches included.
 * Every opcode fetch costs one extra clock.
 *
 * Both models share every function but the dot step (NTSC or PAL timing and palette). Lifetime as the
 * SG-1000 (sg1000.h); InsertRom installs a cartridge image without copying it: the caller keeps it alive. */
#pragma once
#include "lumo/types.h"
#include "emulation/machine.h"
#include "chips/sn76489.h"
#include "chips/tms9918.h"
#include "chips/z80/z80.h"
#include "machines/sega/sg1000.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.colecovision */
/* FFI-REQUIRE kvo.interfaces.machine */
/* FFI-REQUIRE kvo.interfaces.devices.cpu.z80 */
/* FFI-REQUIRE kvo.interfaces.devices.video.tms9918 */
/* FFI-REQUIRE kvo.interfaces.devices.audio.sn76489 */
/* FFI-REQUIRE kvo.interfaces.machine.sg1000 */
typedef struct kvoColecovisionNTSC {
    KVO_TMS_MACHINE_FIELDS  /* as the SG-1000 up to the sound chip */
    u8 *rom;                /* cartridge image: a zeroed 32 KB buffer until InsertRom */
    u8 *bios;               /* BIOS, 8 KB */
    u8 *ram;                /* work RAM, 1 KB */
    u8 *cpuD;               /* debug byte per processor address */
    u16 j1, j2;             /* controllers: low byte keypad mode, high byte joystick mode; 0 = pressed */
    u32 ctrl;               /* bit 0: joystick mode (else keypad mode) */
    u8 mask;                /* bank mask of a bank-switched cartridge, 0 = plain 32 KB */
    u8 *bank0;              /* 0x8000-0xBFFF of a bank-switched cartridge: its last bank */
    u8 *bank1;              /* 0xC000-0xFFFF of a bank-switched cartridge */
    u64 psgWrite;           /* time (dots) until which the processor is held after a sound chip write */
} kvoColecovisionNTSC;
typedef kvoColecovisionNTSC kvoColecovisionPAL;

#define KVO_COLECOVISION_ENTRIES(P) \
    kvoColecovisionNTSC *P##CreateMachine(void); \
    void P##Free(kvoColecovisionNTSC *m); \
    void P##Configure(kvoColecovisionNTSC *m, struct kvoMixer *mixer); \
    void P##InsertRom(kvoColecovisionNTSC *m, u8 *image, u32 mask); \
    void P##DoFrame(kvoColecovisionNTSC *m); \
    void P##DoStep(kvoColecovisionNTSC *m); \
    void P##DoStepI(kvoColecovisionNTSC *m); \
    void P##DoWarp(kvoColecovisionNTSC *m); \
    u32 P##WarpMatchesFrame(kvoColecovisionNTSC *m); \
    void P##DoAudio(kvoColecovisionNTSC *m); \
    void P##Reset(kvoColecovisionNTSC *m, u32 hard); \
    void P##KeyDown(kvoColecovisionNTSC *m, u32 code); \
    void P##KeyUp(kvoColecovisionNTSC *m, u32 code); \
    u8 P##MemRead(struct z80 *z, u16 address); \
    void P##MemWrite(struct z80 *z, u16 address, u8 value); \
    u8 P##MemPeek(kvoColecovisionNTSC *m, u16 address); \
    void P##MemPoke(kvoColecovisionNTSC *m, u16 address, u8 value); \
    u8 P##IORead(struct z80 *z, u16 port); \
    void P##IOWrite(struct z80 *z, u16 port, u8 value); \
    void P##IOWriteL(struct z80 *z, u16 port, u8 value); \
    u8 P##Breakpoint(struct z80 *z, u16 pc); \
    void P##Jump(kvoColecovisionNTSC *m, u16 address);

KVO_COLECOVISION_ENTRIES(kvoColecovisionNTSC)
KVO_COLECOVISION_ENTRIES(kvoColecovisionPAL)
/* FFI-END */

#ifdef __cplusplus
}
#endif
