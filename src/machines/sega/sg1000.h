/* sg1000.h -- the Sega SG-1000 (NTSC): a Z80 at 3.58 MHz with 1 KB of RAM, up to 48 KB of cartridge ROM at
 * 0x0000-0xBFFF, the TMS9918A video chip on the maskable interrupt, the SN76489 (TI variant) and two joypads;
 * the pause button drives the non-maskable interrupt.
 *
 * A video-dot machine (dotMachine.h): one call of the dot step is one video dot, `time` counts dots, and the
 * processor gets a clock on two dots of every three. The cartridge is not a device: its owner copies the image
 * into `rom` (48 KB, the rest 0xFF).
 *
 * Lifetime: CreateMachine allocates the record with its memories (zero-filled), Configure installs the entries
 * and callbacks, then Reset(m, 1). Free releases it all. KeyDown/KeyUp run on the main thread and only flip
 * bits of `j1`, `j2` and `ctrl` bit 1, with relaxed atomics. */
#pragma once
#include "lumo/types.h"
#include "emulation/machine.h"
#include "chips/sn76489.h"
#include "chips/tms9918.h"
#include "chips/z80/z80.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.sg1000 */
/* FFI-REQUIRE kvo.interfaces.machine */
/* FFI-REQUIRE kvo.interfaces.devices.cpu.z80 */
/* FFI-REQUIRE kvo.interfaces.devices.video.tms9918 */
/* FFI-REQUIRE kvo.interfaces.devices.audio.sn76489 */
/* The fields every TMS9918A machine record (SG-1000, ColecoVision, MSX) begins with. */
#define KVO_TMS_MACHINE_HEAD \
    kvoMachine machine;     /* entry table, mixer, video pointer, controller, time (in dots) */ \
    struct z80 z80;         /* the processor */ \
    u32 frame;              /* frames completed */ \
    u32 dline, dclock;      /* monitor beam: line and dot */ \
    u32 cputime;            /* processor clock ticks */ \
    TMS9918_FIELDS
/* The fields the SG-1000 and the ColecoVision records begin with. */
#define KVO_TMS_MACHINE_FIELDS \
    KVO_TMS_MACHINE_HEAD \
    kvoPSG psg;             /* SN76489 */

typedef struct kvoSG1000NTSC {
    KVO_TMS_MACHINE_FIELDS
    u8 *rom;                /* cartridge area, 48 KB (0xC000) */
    u8 *ram;                /* work RAM, 1 KB, mirrored over 0xC000-0xFFFF */
    u8 *cpuD;               /* debug byte per processor address: bit 0 breakpoint, bit 1 one-shot */
    u8 j1;                  /* pad 1 up, down, left, right, 1, 2 (bits 0-5), pad 2 up, down (6-7); 0 = pressed */
    u8 j2;                  /* pad 2 left, right, 1, 2 (bits 0-3); bits 4-7 stay 1 */
    u32 ctrl;               /* bit 1: the pause button is held */
} kvoSG1000NTSC;

kvoSG1000NTSC *kvoSG1000NTSCCreateMachine(void);
void kvoSG1000NTSCFree(kvoSG1000NTSC *m);
void kvoSG1000NTSCConfigure(kvoSG1000NTSC *m, struct kvoMixer *mixer);
void kvoSG1000NTSCDoFrame(kvoSG1000NTSC *m);
void kvoSG1000NTSCDoStep(kvoSG1000NTSC *m);
void kvoSG1000NTSCDoStepI(kvoSG1000NTSC *m);
void kvoSG1000NTSCDoWarp(kvoSG1000NTSC *m);
u32 kvoSG1000NTSCWarpMatchesFrame(kvoSG1000NTSC *m);
void kvoSG1000NTSCDoAudio(kvoSG1000NTSC *m);
void kvoSG1000NTSCReset(kvoSG1000NTSC *m, u32 hard);
void kvoSG1000NTSCKeyDown(kvoSG1000NTSC *m, u32 code);
void kvoSG1000NTSCKeyUp(kvoSG1000NTSC *m, u32 code);
u8 kvoSG1000NTSCMemRead(struct z80 *z, u16 address);
void kvoSG1000NTSCMemWrite(struct z80 *z, u16 address, u8 value);
u8 kvoSG1000NTSCMemPeek(kvoSG1000NTSC *m, u16 address);
void kvoSG1000NTSCMemPoke(kvoSG1000NTSC *m, u16 address, u8 value);
u8 kvoSG1000NTSCIORead(struct z80 *z, u16 port);
void kvoSG1000NTSCIOWrite(struct z80 *z, u16 port, u8 value);
void kvoSG1000NTSCIOWriteL(struct z80 *z, u16 port, u8 value);
u8 kvoSG1000NTSCBreakpoint(struct z80 *z, u16 pc);
void kvoSG1000NTSCJump(kvoSG1000NTSC *m, u16 address);
/* FFI-END */

#ifdef __cplusplus
}
#endif
