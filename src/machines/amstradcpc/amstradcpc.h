/* amstradcpc.h -- the Amstrad CPC machine records and the entry points of the seven builds.
 *
 * One design (amstradcpcCore.h) built seven times with four switches: FDC (a uPD765 with two drives), RAM128
 * (the RAM configuration register `pal` and 128 KB), ASIC (the Plus ASIC in place of the gate array) and
 * KEYBOARD (off on the GX4000 builds: the host keys only drive the joystick). Prefixes: amstradCPC464,
 * amstradCPC664 (FDC), amstradCPC6128 (FDC, RAM128), amstradCPC464plus (ASIC), amstradCPC6128plus (FDC,
 * RAM128, ASIC), amstradGX4000 (ASIC, no keyboard), amstradGX4000mod128 (RAM128, ASIC, no keyboard).
 *
 * Every build advances in ticks of 4 MHz (`machine.time`): four ticks are one microsecond, one CRTC character
 * and two video bytes. The processor runs at the same clock with the gate array's wait states (`cont` by
 * time & 3); the PSG and one mixer sample run every 32 ticks (125 kHz), the floppy controller every 16.
 *
 * Lifetime: {prefix}CreateMachine allocates the record with its pages, processor, debug maps and (FDC builds)
 * floppy controller, zero-filled; {prefix}Configure installs the entries and callbacks; the owner loads the
 * ROMs, picks the CRTC type (amstradCPC464ChangeCRTC) and resets hard. {prefix}Free releases it all. All entries
 * run under the emulation controller's lock; KeyDown/KeyUp run on the main thread without it and only flip
 * bits of the keyboard rows, with relaxed atomics.
 *
 * Indexes that state files can set (`crtcS`, `keyboardLine`, `videoMode`, `romSelect`, `pal`) are masked where
 * they are used.
 *
 * The ASIC builds (asicCore.h) hold all ROM in a 512 KB cartridge (`rom` and `romD`: 32 pages of one block;
 * `firmware` is its page 0) and add the ASIC block: the cartridge mapper (RMR2), the register page over
 * 0x4000-0x7FFF, the unlock sequence, the colour RAM, the raster interrupt and the vectored interrupts, and
 * the type-3 CRTC with split screen and soft scroll. The scripts fill the cartridge
 * (kvo.machine.amstradcpc.cartridge). */
#pragma once
#include "chips/ay891x.h"
#include "emulation/machine.h"
#include "lumo/types.h"
#include "machines/amstradcpc/crtc.h"
#include "storage/tape.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.amstradcpc.cpc464 */
/* FFI-REQUIRE kvo.interfaces.machine */
/* FFI-REQUIRE kvo.interfaces.devices.audio.ay891x */
/* FFI-REQUIRE kvo.interfaces.devices.storage.tape */
/* FFI-REQUIRE kvo.interfaces.machine.amstradcpc.devices.internal.crtc */
struct z80;
struct kvoUpd765;
struct brxAudioSample;

/* The fields every CPC record begins with; the builds append their own after them. */
#define AMSTRAD_CPC_FIELDS \
    kvoMachine machine;     /* entry table, mixer, video pointer, controller, time (4 MHz ticks) ... */ \
    struct z80 *z80;        /* the processor */ \
    kvoKeyMap *keymap;      /* host key table: per HID usage up to eight (row, mask) pairs */ \
    u32 frame;              /* frames completed by the monitor */ \
    u32 dline, dhs, dlhs, dllhs;            /* monitor: line, HSYNC ticks, previous HSYNC length, HSYNC state */ \
    float dclock, dpll, epsilon, beta;      /* monitor: beam position (half-ticks), phase correction, line length */ \
    u8 *bankW[4];           /* the pages written at 0000, 4000, 8000, C000 */ \
    u8 *ram[8];             /* the 16 KB RAM pages */ \
    u8 *rom[32];            /* the 16 KB upper ROM pages (cartridge pages on the ASIC builds) */ \
    u8 *bank[4];            /* the pages read at 0000, 4000, 8000, C000 */ \
    u8 *videoRam, *videoRamD;   /* the first 64 KB of RAM in one block (pages 0-3), and its debug bytes */ \
    u8 *firmware;           /* the lower ROM */ \
    u8 *ramD[8];            /* debug bytes of each RAM page */ \
    u8 *romD[32];           /* debug bytes of each ROM page */ \
    u8 *bankD[4];           /* debug bytes of the page read in each quarter */ \
    u8 *firmwareD;          /* debug bytes of the lower ROM */ \
    u8 *cpuD;               /* debug byte per processor address: bit 0 breakpoint, bit 1 one-shot */ \
    u32 hsyncDelay;         /* gate array: microseconds to the next monitor HSYNC edge */ \
    u32 ma;                 /* last video address fetched */ \
    u8 byteL;               /* video byte being shifted out */ \
    u8 deL[16], raL[16], hsL[16];   /* CRTC outputs of the last characters: [0] the last, [1] the one used */ \
    u16 maL[16]; \
    u32 palette[16];        /* pen colours, 0x00BBGGRR */ \
    i8 pInd[2];             /* pen writes in flight, -1 when none */ \
    u32 pCol;               /* colour of the pen write in flight */ \
    u32 border;             /* border colour */ \
    u8 ppiA, ppiB, ppiC;    /* 8255 port latches */ \
    u8 aySelect;            /* selected PSG register */ \
    u8 ayMode;              /* PSG function from port C bits 7-6 (BDIR, BC1) */ \
    ay891x ay;              /* the AY-3-8912 */ \
    u8 ppiControl;          /* 8255 control word */ \
    u8 keyboardLine;        /* keyboard row selected by port C bits 3-0 */ \
    u8 penS;                /* selected pen, bit 4 = border */ \
    u8 gateArray;           /* last ROM/mode register value */ \
    u8 vsync;               /* gate-array blanking line counter */ \
    u8 gaIntLine;           /* the 52-line interrupt counter */ \
    u8 gaIntDelay;          /* HSYNCs to the interrupt resynchronisation after a VSYNC */ \
    u8 gaInterrupt;         /* interrupt request line handed to the processor */ \
    u8 romSelect;           /* upper ROM number */ \
    u8 videoMode;           /* screen mode in effect, 0-3 */ \
    u8 crtcS;               /* selected CRTC register */ \
    struct crtc crtc;       /* the CRT controller */ \
    u8 keyboard[16];        /* matrix rows, a clear bit is a pressed key; rows 0-9 are wired */ \
    u32 controlLines;       /* 0 HSYNC seen, 1 monitor HSYNC, 2 VSYNC seen, 3 cassette motor, \
                               4 interrupt resync pending, 5 processor held, 6 relay closed */ \
    kvoTapeS *tape;         /* tape deck or NULL */ \
    u32 tapeT;              /* ticks to the next tape pulse */ \
    u64 tapeDelay;          /* the tape also runs while time is below this */ \
    u32 tapeRunUp;          /* the deck's run-up: ticks of motor speed gained, up to 1000000 (250 ms) */ \
    u32 tapeRunAcc;         /* the tape's steps during the run-up: a step when this reaches 1000000 */ \
    u8 level, elevel, mic;  /* tape level, tape level seen by the PPI, cassette write bit */ \
    i32 relayEnergy;        /* motor relay model */ \
    struct brxAudioSample *relayoff, *relayon;   /* relay click sounds */ \
    void *devices[32];      /* add-on slots: 2 X-Mem, 3 Dandanator or ROMBA, 4 AMX mouse */

/* The FDC builds append the controller. */
#define AMSTRAD_CPC_FDC_FIELDS \
    u64 ddtime;             /* not used by the native core */ \
    struct kvoUpd765 *upd765;   /* the floppy controller */

/* The RAM128 builds append the RAM configuration register. */
#define AMSTRAD_CPC_RAM128_FIELDS \
    u8 pal;                 /* RAM configuration (value written with bits 7-6 = 11) */

typedef struct kvoAsicSprite {
    i16 x, y;               /* position */
    u8 mx, my;              /* magnification 0-3 (my = 0: sprite off) */
    i8 yy;                  /* not used */
    u8 *line;               /* sprite row shown on the current line */
} kvoAsicSprite;

typedef struct kvoAsicDma {
    u16 pc;                 /* address of the next instruction */
    u16 loop;               /* repeat count */
    u16 looppc;             /* repeat address */
    u16 delay;              /* pause counter */
    u16 dcount;             /* not used */
    u8 pss;                 /* prescaler */
    u32 op;                 /* current instruction, 0x10000 = none */
} kvoAsicDma;

/* The ASIC builds append the Plus ASIC. */
#define AMSTRAD_CPC_ASIC_FIELDS \
    u32 asicCtrl;           /* 0 unlocked, 1 register page mapped, 2 raster int pending, 3 DMA fetch, \
                               4 DMA execute, 5 raster line matched, 6 second acknowledge, 7 last access M1, \
                               8 sprite attributes changed */ \
    u32 asicLockState;      /* unlock state 1-4 */ \
    u32 asicLockI;          /* position in the unlock sequence */ \
    u32 asicRMR2;           /* last RMR2 value */ \
    u32 asicSpritePal[16];  /* sprite colours 0x00BBGGRR */ \
    u8 asicColorRam[64];    /* colour RAM as the processor sees it */ \
    u8 asicSpriteRam[0x1000];   /* 16 sprites x 256 four-bit pixels */ \
    u8 asicPRI;             /* programmable raster interrupt line, 0 = off */ \
    u8 asicIVR;             /* interrupt vector register */ \
    u8 asicStatus;          /* DMA control and status register */ \
    u8 asicInt;             /* interrupt line handed to the processor */ \
    kvoAsicSprite asicSprites[16]; \
    u32 asicSpritesTest;    /* bit per sprite on the current line */ \
    u32 asicSpritem, asicSpriteM;   /* lowest and highest sprite on the current line */ \
    i16 asicX;              /* mode-2 pixel position in the displayed line */ \
    u8 asicByteL0[4], asicByteL1[4], asicByteL2[4];    /* last four video bytes: mode 0, mode 1, raw */ \
    u8 asicByteI;           /* ring index of the newest byte */ \
    kvoAsicDma asicDma[3]; \
    u8 asicDmaI;            /* next DMA channel to serve in this line */ \
    u8 asicIntLatch[2];     /* not used */ \
    u8 asicBusInt;          /* source of the acknowledged interrupt */ \
    u8 asicColorI;          /* colour-RAM entry written since the last phase-0 tick, 0xFF = none */

typedef struct amstradCPC464 {
    AMSTRAD_CPC_FIELDS
} amstradCPC464;

#define AMSTRAD_CPC_ENTRIES(P, R) \
    R *P##CreateMachine(void); \
    void P##Free(R *m); \
    void P##Configure(R *m, struct kvoMixer *mixer); \
    void P##Mapper(R *m); \
    void P##Reset(R *m, u32 hard); \
    void P##KeyDown(R *m, u32 hid); \
    void P##KeyUp(R *m, u32 hid); \
    void P##DoFrame(R *m); \
    void P##DoWarp(R *m); \
    void P##DoAudio(R *m); \
    void P##DoStep(R *m); \
    void P##DoStepI(R *m); \
    u32 *P##DoCRTC(R *m, u32 *width, u32 *height); \
    u32 *P##DoCustomCRTC(R *m, u32 width, u32 height, u32 rows, u32 lines, u32 start); \
    u8 P##MemRead(struct z80 *z, u16 address); \
    void P##MemWrite(struct z80 *z, u16 address, u8 value); \
    u8 P##MemReadDebug(struct z80 *z, u16 address); \
    void P##MemWriteDebug(struct z80 *z, u16 address, u8 value); \
    u8 P##IORead(struct z80 *z, u16 port); \
    void P##IOWrite(struct z80 *z, u16 port, u8 value); \
    void P##IOWriteL(struct z80 *z, u16 port, u8 value); \
    u32 P##MemCon(struct z80 *z, u16 address); \
    u32 P##ZeroCon(struct z80 *z, u16 address); \
    u32 P##IOCon(struct z80 *z, u16 port); \
    u8 P##BusInt(struct z80 *z); \
    void P##Ack(struct z80 *z); \
    u8 P##Breakpoint(struct z80 *z, u16 pc); \
    void P##Jump(R *m, u16 address); \
    u8 P##Keyboard(void *m); \
    void P##IOWritePPICLow(R *m, u8 value); \
    void P##IOWritePPICHigh(R *m, u8 value); \
    void P##IOWritePPIA(R *m, u8 value);

AMSTRAD_CPC_ENTRIES(amstradCPC464, amstradCPC464)
/* Installs the type 0 CRTC (type 0), else the type 1; any CPC record. The caller resets afterwards. */
void amstradCPC464ChangeCRTC(amstradCPC464 *m, u32 type);
/* 0 when the type 0 CRTC is installed, else 1. */
u32 amstradCPC464CRTCType(amstradCPC464 *m);
/* Clear (press) or set (release) bit `bit` (0-7) of keyboard row `row` (0-9; others change nothing); any CPC
 * record. Relaxed atomics, as the key handlers on the main thread write the same bytes; no lock needed. */
void amstradCPC464MatrixPress(amstradCPC464 *m, u32 row, u32 bit);
void amstradCPC464MatrixRelease(amstradCPC464 *m, u32 row, u32 bit);
/* The gate array's colour of hardware colour number `n` (& 0x1F) as a pixel, 0xFFBBGGRR. */
u32 amstradCPC464Colour(u32 n);
/* FFI-END */

/* FFI-BEGIN kvo.interfaces.machine.amstradcpc.cpc664 */
/* FFI-REQUIRE kvo.interfaces.machine.amstradcpc.cpc464 */
typedef struct amstradCPC664 {
    AMSTRAD_CPC_FIELDS
    AMSTRAD_CPC_FDC_FIELDS
} amstradCPC664;
AMSTRAD_CPC_ENTRIES(amstradCPC664, amstradCPC664)
/* FFI-END */

/* FFI-BEGIN kvo.interfaces.machine.amstradcpc.cpc6128 */
/* FFI-REQUIRE kvo.interfaces.machine.amstradcpc.cpc464 */
typedef struct amstradCPC6128 {
    AMSTRAD_CPC_FIELDS
    AMSTRAD_CPC_FDC_FIELDS
    AMSTRAD_CPC_RAM128_FIELDS
} amstradCPC6128;
AMSTRAD_CPC_ENTRIES(amstradCPC6128, amstradCPC6128)
/* FFI-END */

/* FFI-BEGIN kvo.interfaces.machine.amstradcpc.cpc464plus */
/* FFI-REQUIRE kvo.interfaces.machine.amstradcpc.cpc464 */
typedef struct amstradCPC464plus {
    AMSTRAD_CPC_FIELDS
    AMSTRAD_CPC_ASIC_FIELDS
} amstradCPC464plus;
AMSTRAD_CPC_ENTRIES(amstradCPC464plus, amstradCPC464plus)
/* FFI-END */

/* FFI-BEGIN kvo.interfaces.machine.amstradcpc.cpc6128plus */
/* FFI-REQUIRE kvo.interfaces.machine.amstradcpc.cpc464 */
typedef struct amstradCPC6128plus {
    AMSTRAD_CPC_FIELDS
    AMSTRAD_CPC_FDC_FIELDS
    AMSTRAD_CPC_RAM128_FIELDS
    AMSTRAD_CPC_ASIC_FIELDS
} amstradCPC6128plus;
AMSTRAD_CPC_ENTRIES(amstradCPC6128plus, amstradCPC6128plus)
/* FFI-END */

/* FFI-BEGIN kvo.interfaces.machine.amstradcpc.gx4000 */
/* FFI-REQUIRE kvo.interfaces.machine.amstradcpc.cpc464 */
typedef struct amstradGX4000 {
    AMSTRAD_CPC_FIELDS
    AMSTRAD_CPC_ASIC_FIELDS
} amstradGX4000;
AMSTRAD_CPC_ENTRIES(amstradGX4000, amstradGX4000)
/* FFI-END */

/* FFI-BEGIN kvo.interfaces.machine.amstradcpc.gx4000mod128 */
/* FFI-REQUIRE kvo.interfaces.machine.amstradcpc.cpc464 */
typedef struct amstradGX4000mod128 {
    AMSTRAD_CPC_FIELDS
    AMSTRAD_CPC_RAM128_FIELDS
    AMSTRAD_CPC_ASIC_FIELDS
} amstradGX4000mod128;
AMSTRAD_CPC_ENTRIES(amstradGX4000mod128, amstradGX4000mod128)
/* FFI-END */

#ifdef __cplusplus
}
#endif
