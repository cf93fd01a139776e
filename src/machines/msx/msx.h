/* msx.h -- the Toshiba MSX1 computers: HX-10 (PAL, 64 KB RAM), HX-10D (NTSC, 64 KB) and HX-10S (NTSC, 16 KB).
 *
 * A Z80 at 3.58 MHz, the TMS9918A video chip on the maskable interrupt, an AY-3-8910 (joysticks and the cassette
 * input on its port A), an 8255 (primary slot register, keyboard row select and rows, cassette motor and output,
 * key click). Memory is four 16 KB pages, each showing one of four slots through the page handler tables:
 * slot 0 the firmware (on the HX-10S also the 16 KB RAM at 0xC000), slot 2 the RAM (HX-10S: a cartridge slot),
 * slots 1 and 3 the cartridges. A cartridge attaches by storing its map operation in `slotMap`[s] and its record
 * in `slotTag`[s]; map(m, page) stores the page's four handlers. Sound units of a cartridge hang in `cartAudio`.
 *
 * A video-dot machine (dotMachine.h): one dot step is one video dot, `time` counts dots (from the last reset),
 * and the processor gets a clock on two dots of every three, with one wait state per opcode fetch.
 *
 * Lifetime: CreateMachine allocates the record with its memories (zero-filled), the owner copies the firmware
 * into `rom`, Configure installs the entries and callbacks, then Reset(m, 1). Free releases it all. KeyDown and
 * KeyUp run on the main thread and only flip bits of `keyboard` and `joy`, with relaxed atomics. */
#pragma once
#include "lumo/types.h"
#include "emulation/machine.h"
#include "chips/ay891x.h"
#include "chips/tms9918.h"
#include "chips/z80/z80.h"
#include "machines/sega/sg1000.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.msx.hx10 */
/* FFI-REQUIRE kvo.interfaces.machine */
/* FFI-REQUIRE kvo.interfaces.devices.cpu.z80 */
/* FFI-REQUIRE kvo.interfaces.devices.video.tms9918 */
/* FFI-REQUIRE kvo.interfaces.devices.audio.ay891x */
/* FFI-REQUIRE kvo.interfaces.machine.sg1000 */
/* The handler types of a model's record R. */
#define KVO_MSX_TYPES(R) \
    struct R; \
    typedef void (*R##Map)(struct R *m, u32 page); \
    typedef u8 (*R##SlotRead)(struct R *m, u16 address, void *tag); \
    typedef void (*R##SlotWrite)(struct R *m, u16 address, u8 value, void *tag); \
    typedef void (*R##CartAudio)(void *tag);

/* The record of model R, the same on every model. */
#define KVO_MSX_FIELDS(R) \
    KVO_TMS_MACHINE_HEAD    /* machine, z80, frame, dline, dclock, cputime, the video chip */ \
    u8 i8255Ctrl;           /* last 8255 mode word */ \
    u8 i8255A, i8255B, i8255C; /* 8255 port latches */ \
    u8 slot;                /* primary slot register: bits 2p+1..2p the slot of page p */ \
    R##SlotRead slotR[4];   /* per page: read handler, null = reads 0xFF */ \
    R##SlotRead slotRD[4];  /* per page: debug byte read handler */ \
    R##SlotWrite slotW[4];  /* per page: write handler, null = writes ignored */ \
    R##SlotWrite slotWD[4]; /* per page: debug byte write handler */ \
    void *slotTag[4];       /* per slot: the attached cartridge record */ \
    void *bankTag[4];       /* per page: the tag handed to the page's handlers */ \
    R##Map slotMap[4];      /* per slot: the cartridge's map operation, null = empty */ \
    u8 *ram;                /* RAM, 64 KB (HX-10S 16 KB) */ \
    u8 *rom;                /* firmware, 32 KB */ \
    u8 *romD;               /* debug bytes of the firmware, 32 KB */ \
    u8 *ramD;               /* debug bytes of the RAM, 64 KB */ \
    u8 *cpuD;               /* debug bytes by processor address, 64 KB */ \
    u8 keySelect;           /* keyboard row selected by 8255 port C bits 0-3 */ \
    u8 keyboard[16];        /* matrix rows, 0 = key down; rows 9-15 stay 0xFF */ \
    u8 bepper;              /* key click, port C bit 7 */ \
    void *tape;             /* the cassette deck (kvoTapeS) or null */ \
    u32 tapeT;              /* processor clocks left in the current tape pulse */ \
    u8 level;               /* level written by the tape step */ \
    u8 elevel;              /* cassette input seen by the machine, 0 or 1 */ \
    u8 mic;                 /* cassette output, port C bit 5 */ \
    u32 ctrl;               /* bit 0: cassette motor bit (port C bit 4; 1 = motor off) */ \
    ay891x ay;              /* AY-3-8910 */ \
    u8 aySelect;            /* selected AY register */ \
    R##CartAudio cartAudio[2];      /* cartridge sound units: step, called every audio step */ \
    void *cartAudioTag[2];          /* their argument */ \
    R##CartAudio cartAudioReset[2]; /* their reset, called by every machine reset */ \
    u8 joy[2];              /* joystick ports, 0 = pressed: up, down, left, right, A, B (bits 0-5) */ \
    u8 joySelect;           /* joystick read through AY port A, from AY port B bit 6 */ \
    u8 ay15;                /* last value written to AY port B */

#define KVO_MSX_ENTRIES(R) \
    R *R##CreateMachine(void); \
    void R##Free(R *m); \
    void R##Configure(R *m, struct kvoMixer *mixer); \
    void R##Mapper(R *m); \
    void R##DoFrame(R *m); \
    void R##DoStep(R *m); \
    void R##DoStepI(R *m); \
    void R##DoWarp(R *m); \
    u32 R##WarpMatchesFrame(R *m); \
    void R##DoAudio(R *m); \
    void R##Reset(R *m, u32 hard); \
    void R##KeyDown(R *m, u32 code); \
    void R##KeyUp(R *m, u32 code); \
    u8 R##MemRead(struct z80 *z, u16 address); \
    void R##MemWrite(struct z80 *z, u16 address, u8 value); \
    u8 R##MemPeek(R *m, u16 address); \
    void R##MemPoke(R *m, u16 address, u8 value); \
    u8 R##IORead(struct z80 *z, u16 port); \
    void R##IOWrite(struct z80 *z, u16 port, u8 value); \
    void R##IOWriteL(struct z80 *z, u16 port, u8 value); \
    u8 R##AyARead(void *m); \
    u8 R##AyBRead(void *m); \
    void R##AyBWrite(void *m, u8 value); \
    u8 R##Breakpoint(struct z80 *z, u16 pc); \
    void R##Jump(R *m, u16 address);

KVO_MSX_TYPES(kvoMSXHx10)
typedef struct kvoMSXHx10 {
    KVO_MSX_FIELDS(kvoMSXHx10)
} kvoMSXHx10;
KVO_MSX_ENTRIES(kvoMSXHx10)
/* FFI-END */

/* FFI-BEGIN kvo.interfaces.machine.msx.hx10d */
/* FFI-REQUIRE kvo.interfaces.machine.msx.hx10 */
KVO_MSX_TYPES(kvoMSXHx10D)
typedef struct kvoMSXHx10D {
    KVO_MSX_FIELDS(kvoMSXHx10D)
} kvoMSXHx10D;
KVO_MSX_ENTRIES(kvoMSXHx10D)
/* FFI-END */

/* FFI-BEGIN kvo.interfaces.machine.msx.hx10s */
/* FFI-REQUIRE kvo.interfaces.machine.msx.hx10 */
KVO_MSX_TYPES(kvoMSXHx10S)
typedef struct kvoMSXHx10S {
    KVO_MSX_FIELDS(kvoMSXHx10S)
} kvoMSXHx10S;
KVO_MSX_ENTRIES(kvoMSXHx10S)
/* FFI-END */

#ifdef __cplusplus
}
#endif
