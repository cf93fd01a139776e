/* sms.h -- the Master System: a Z80 at 3.58 MHz with 8 KB of RAM (mirrored over 0xC000-0xFFFF), four slots
 * (BIOS, cartridge, card, expansion) behind the memory control port, the mode-4 video chip on the maskable
 * interrupt, the SN76489 (Sega variant), two joypads and the pause button on the non-maskable interrupt. The
 * Japanese model adds the FM unit (a YM2413 on ports 0xF0-0xF2).
 *
 * Five models, one design: kvoSMSNTSC and kvoSMSPAL (same layout), kvoSMS2NTSC and kvoSMS2PAL (224-line mode,
 * `vdpVideoMode` after `vdpMem`), kvoSMSJAP (NTSC, `ym`, `ymo`, `ymc` appended). A video-dot machine: one call of
 * the dot step is one video dot, `time` counts dots since the last reset, and the processor gets a clock on two
 * dots of every three.
 *
 * Lifetime: CreateMachine allocates the record with its memories (zero-filled), Configure installs the entries
 * and callbacks, then Reset(m, 1). Free releases the record and its memories; the cartridges are their owner's.
 * KeyDown/KeyUp run on the main thread and only flip bits of `j1`, `j2` and `ctrl` bit 1 with relaxed atomics;
 * the I/O control write changes `j2` the same way. */
#pragma once
#include "lumo/types.h"
#include "emulation/machine.h"
#include "chips/sn76489.h"
#include "chips/ym2413.h"
#include "chips/z80/z80.h"
#include "machines/sega/segaCart.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.sms */
/* FFI-REQUIRE kvo.interfaces.machine */
/* FFI-REQUIRE kvo.interfaces.devices.cpu.z80 */
/* FFI-REQUIRE kvo.interfaces.devices.audio.sn76489 */
/* FFI-REQUIRE kvo.interfaces.devices.audio.yamaha.ym2413 */
/* FFI-REQUIRE kvo.interfaces.machine.sega.cart */
/* One of the eight sprite units that draw the next line. */
typedef struct smsSpriteUnit {
    u8 sp;      /* sprite number, 0xFF = idle */
    u8 y, x;    /* position */
    u8 n;       /* pattern number */
    u8 c;       /* colour (legacy modes) */
    u16 sh;     /* legacy pattern bits */
    u32 sh32;   /* mode-4 tile row */
} smsSpriteUnit;

/* The fields up to the video memory pointer. */
#define KVO_SMS_FIELDS_A \
    kvoMachine machine;     /* entry table, mixer, video pointer, controller, time (in dots) */ \
    struct z80 z80;         /* the processor */ \
    u32 frame;              /* frames completed */ \
    u32 dline, dclock;      /* monitor beam: line and dot */ \
    u32 cputime;            /* processor clock ticks */ \
    u32 vdpFg, vdpBg, vdpBd, vdpTc; /* pixel words, legacy backdrop and text colours */ \
    u32 vdpCtrl;            /* flag word (smsVdp.h) */ \
    u16 vdpLine, vdpChar;   /* line and dot counters */ \
    u8 vdpSh;               /* legacy pattern shifter */ \
    u16 vdpNamePt, vdpPattPt, vdpColPt, vdpG2, vdpG2C, vdpAddress, vdpSprPt, vdpSprPattPt; \
    u8 vdpName, vdpPatt, vdpCol, vdpData, vdpStatus, vdpColRead, vdpColWrite, vdpSprC; \
    u8 vdpColLatch[32];     /* collision delay ring */ \
    u32 vdpSpriteLine[320]; /* sprite line buffer */ \
    smsSpriteUnit vdpSpriteUnits[8]; \
    u32 vdpCRam[32];        /* colour RAM as 32-bit colours */ \
    u8 vdpScrollX, vdpScrollY, vdpLineInt, vdpEScrollX, vdpEScrollY, vdpBdM4, vdpHCounter; \
    u32 vdpSh32, vdpPatt32, vdpDelayC, vdpCtrl2; \
    u16 vdpName16, vdpAttr, vdpIntC; \
    u32 *vdpShadow;         /* 4096 decoded tile rows, owned */ \
    u32 vdpDelay[8];        /* background delay line */ \
    u8 *vdpMem;             /* video RAM, 16 KB, owned */

/* The fields after it. */
#define KVO_SMS_FIELDS_B \
    kvoPSG psg;             /* SN76489, Sega variant */ \
    u8 *ram;                /* work RAM, 8 KB, owned */ \
    u8 *cpuD;               /* debug byte per processor address, owned */ \
    segaCart *bios, *cart, *card, *exp; /* the four slots, null when empty (not owned) */ \
    segaCart *active;       /* the slot that answers the processor, null for none */ \
    u8 j1, j2;              /* input bytes of ports 0xDC and 0xDD, 0 = pressed */ \
    u32 ctrl;               /* bit 1: the pause line */ \
    u8 port3e;              /* memory control register */ \
    u8 lastRead;            /* last byte read from memory (open bus) */ \
    u8 audiocfg;            /* FM audio control */

typedef struct kvoSMSNTSC {
    KVO_SMS_FIELDS_A
    KVO_SMS_FIELDS_B
} kvoSMSNTSC;
typedef kvoSMSNTSC kvoSMSPAL;

typedef struct kvoSMS2NTSC {
    KVO_SMS_FIELDS_A
    u8 vdpVideoMode;        /* 1: the 224-line mode */
    KVO_SMS_FIELDS_B
} kvoSMS2NTSC;
typedef kvoSMS2NTSC kvoSMS2PAL;

typedef struct kvoSMSJAP {
    KVO_SMS_FIELDS_A
    KVO_SMS_FIELDS_B
    kvoYM2413 ym;           /* FM unit */
    float ymo;              /* its latest sample */
    u32 ymc;                /* FM step divider, 0-8 */
} kvoSMSJAP;

/* The entries of each model under its prefix. */
#define KVO_SMS_ENTRIES(P, R) \
    R *P##CreateMachine(void); \
    void P##Free(R *m); \
    void P##Configure(R *m, struct kvoMixer *mixer); \
    void P##Mapper(R *m); \
    void P##DoFrame(R *m); \
    void P##DoStep(R *m); \
    void P##DoStepI(R *m); \
    void P##DoWarp(R *m); \
    u32 P##WarpMatchesFrame(R *m); \
    void P##DoAudio(R *m); \
    void P##Reset(R *m, u32 hard); \
    void P##KeyDown(R *m, u32 code); \
    void P##KeyUp(R *m, u32 code); \
    u8 P##MemRead(struct z80 *z, u16 address); \
    void P##MemWrite(struct z80 *z, u16 address, u8 value); \
    u8 P##MemPeek(R *m, u16 address); \
    void P##MemPoke(R *m, u16 address, u8 value); \
    u8 P##IORead(struct z80 *z, u16 port); \
    void P##IOWrite(struct z80 *z, u16 port, u8 value); \
    void P##IOWriteL(struct z80 *z, u16 port, u8 value); \
    u8 P##Breakpoint(struct z80 *z, u16 pc); \
    void P##Jump(R *m, u16 address);

KVO_SMS_ENTRIES(kvoSMSNTSC, kvoSMSNTSC)
KVO_SMS_ENTRIES(kvoSMSPAL, kvoSMSPAL)
KVO_SMS_ENTRIES(kvoSMS2NTSC, kvoSMS2NTSC)
KVO_SMS_ENTRIES(kvoSMS2PAL, kvoSMS2PAL)
KVO_SMS_ENTRIES(kvoSMSJAP, kvoSMSJAP)
/* FFI-END */

#ifdef __cplusplus
}
#endif
