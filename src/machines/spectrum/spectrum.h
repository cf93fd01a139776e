/* spectrum.h -- the ZX Spectrum machine records and the entry points of the 48K-class models.
 *
 * Every model is one design (spectrumCore.h) built under its own prefix: spectrum48kpal (48K, Spectrum+),
 * spectrum48ki2 (48K issue 2), spectrum48kntsc, spectrum16k, tk90xpalm and tk90xpaln (TK90X / TK95), inves
 * (Inves Spectrum+). Each is stepped one T-state at a time: tape, CPU, ULA (fetch, border, interrupt), add-on
 * hooks and a simulated monitor beam that writes two pixels per T-state into the frame buffer; the audio loop
 * adds the beeper and the mixer.
 *
 * Lifetime: {prefix}CreateMachine allocates the record with its pages, CPU and debug map (zero-filled), then
 * {prefix}Configure installs the entries and callbacks, then {prefix}Reset(m, 1). {prefix}Free releases it all.
 * All entries run under the emulation controller's lock; KeyDown/KeyUp run on the main thread without it and
 * only flip bits of single bytes, with relaxed atomics.
 *
 * Not emulated: the ULA's exact memory-contention phase at the edges of a line beyond the documented pattern,
 * the MIC/EAR analogue thresholds (levels are a table). */
#pragma once
#include "emulation/machine.h"
#include "lumo/types.h"
#include "storage/tape.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.zxspectrum */
/* FFI-REQUIRE kvo.interfaces.machine */
/* FFI-REQUIRE kvo.interfaces.devices.storage.tape */
struct z80;

/* The fields every Spectrum-family record begins with; models append their own after them. */
#define ZX_SPECTRUM_FIELDS \
    kvoMachine machine;     /* entry table, mixer, video pointer, controller, time ... */ \
    struct z80 *z80;        /* the CPU */ \
    u32 dline, dclock;      /* monitor beam: line counter, horizontal position in pixels (two per T-state) */ \
    u32 t, line;            /* ULA position: T-state in the line, line (0 = first display line) */ \
    u32 pixelL, attrL;      /* bitmap and attribute byte fetched for the next cell */ \
    u32 pixel, attr;        /* shift register of the cell on screen and its attribute */ \
    u32 border;             /* colour set by the last port FE write (a palette value) */ \
    u32 borderLatch;        /* border colour the ULA is drawing */ \
    u32 fg, bg;             /* ink and paper of the cell on screen, after BRIGHT and FLASH */ \
    u32 frame;              /* frame counter; bit 4 is the FLASH phase */ \
    u8 portFe;              /* last value written to port FE */ \
    u8 keyboard[8];         /* the eight half-rows, bits 0-4, active low */ \
    kvoTapeS *tape;         /* tape deck or NULL */ \
    u32 tapeT;              /* T-states before the next tape pulse */ \
    u8 level;               /* tape input level */ \
    u8 ear, mic;            /* EAR (port FE bit 4) and MIC (bit 3) outputs, 0 or 1 */ \
    u8 interrupts;          /* lines handed to the CPU: bit 0 INT, bit 1 NMI */ \
    u8 **ram;               /* the 16 KB RAM pages */ \
    u8 **rom;               /* the 16 KB ROM pages */ \
    u8 **bank;              /* the pages seen at 0000, 4000, 8000, C000 */ \
    u8 *cpuD;               /* debug byte per CPU address: bit 0 breakpoint, bit 1 one-shot */ \
    u8 kempston;            /* Kempston port, active high: 0 right, 1 left, 2 down, 3 up, 4 fire */ \
    u32 palette[16];        /* 0x00BBGGRR, 0-7 normal, 8-15 bright */ \
    u8 recreated;           /* Recreated keyboard mode */ \
    u8 recreatedShift;      /* 0, or 225 while the host's left Shift is down (Recreated mode) */ \
    void *devices[32];      /* add-on slots; slots 1 and 6 hold per-T-state hooks */ \
    u8 nmiRequest;          /* set by the NMI key (main thread); the machine loop takes it and calls machine.nmi */ \
    u8 hostShift;           /* host Shift keys down: bit 0 left, bit 1 right (key handlers only) */ \
    u32 shiftedKeys;        /* host symbol keys down that were pressed with Shift, one bit per shifted entry */ \
    u32 plainKeys;          /* the same keys down that were pressed without Shift */

typedef struct zxSpectrumS {
    ZX_SPECTRUM_FIELDS
} zxSpectrumS;

/* The models that append nothing share the record. */
typedef zxSpectrumS zxSpectrum16kS;
typedef zxSpectrumS zxspectrum48ki2S;
typedef zxSpectrumS zxSpectrum48kntscS;
typedef zxSpectrumS tk90xpalmS;
typedef zxSpectrumS tk90xpalnS;

typedef struct zxinvesS {
    ZX_SPECTRUM_FIELDS
    u8 portFELatch;         /* last port FE value as the Inves applies it (ANDed with RAM) */
    u8 attrLatch;           /* BRIGHT of the previous cell, 0 or 8 */
} zxinvesS;

/* An add-on's per-T-state hook: the device record in slot 1 or 6 starts with this pointer. */
typedef void (*zxDeviceStep)(void *device, zxSpectrumS *m);

#define ZX_SPECTRUM_ENTRIES(P, R) \
    R *P##CreateMachine(void); \
    void P##Free(R *m); \
    void P##Configure(R *m, struct kvoMixer *mixer); \
    void P##DoFrame(R *m); \
    void P##DoStep(R *m); \
    void P##DoStepI(R *m); \
    void P##DoWarp(R *m); \
    void P##DoBootWarp(R *m); \
    void P##DoAudio(R *m); \
    void P##Reset(R *m, u32 hard); \
    void P##KeyDown(R *m, u32 hid); \
    void P##KeyUp(R *m, u32 hid); \
    u8 P##MemRead(struct z80 *z, u16 address); \
    void P##MemWrite(struct z80 *z, u16 address, u8 value); \
    u8 P##MemPeek(struct z80 *z, u16 address); \
    void P##MemPoke(struct z80 *z, u16 address, u8 value); \
    u32 P##MemCon(struct z80 *z, u16 address); \
    u32 P##ZeroMemCon(struct z80 *z, u16 address); \
    u8 P##IORead(struct z80 *z, u16 port); \
    void P##IOWrite(struct z80 *z, u16 port, u8 value); \
    void P##IOWriteF(struct z80 *z, u16 port, u8 value); \
    u32 P##IOCon(struct z80 *z, u16 port); \
    u8 P##BusInt(struct z80 *z); \
    void P##Ack(struct z80 *z); \
    u8 P##FloatingBus(R *m); \
    u32 *P##DoULA(R *m, u8 *vram); \
    u32 *P##DoULAAttr(R *m, u8 *vram); \
    u32 *P##DoULABitmap(R *m, u8 *vram); \
    u8 P##Breakpoint(struct z80 *z, u16 pc); \
    void P##Jump(R *m, u16 address); \
    u32 P##PictureRoom(u32 dline, u32 dclock);

/* DoBootWarp: a frame run the warp's way that ends where the frame loop's frame from the same state ends, also
 * while the monitor still runs free after a reset, and steps the chips the frame loop steps with its T-states
 * (the paged models' AY): it leaves the frame loop's state but for the picture. DoWarp runs from one v-sync of
 * a locked monitor to the next and leaves those chips behind. */
ZX_SPECTRUM_ENTRIES(spectrum48kpal, zxSpectrumS)
ZX_SPECTRUM_ENTRIES(spectrum48ki2, zxspectrum48ki2S)
ZX_SPECTRUM_ENTRIES(spectrum48kntsc, zxSpectrum48kntscS)
ZX_SPECTRUM_ENTRIES(spectrum16k, zxSpectrum16kS)
ZX_SPECTRUM_ENTRIES(tk90xpalm, tk90xpalmS)
ZX_SPECTRUM_ENTRIES(tk90xpaln, tk90xpalnS)
ZX_SPECTRUM_ENTRIES(inves, zxinvesS)

/* The bytes the key handlers share with the main thread, changed from the scripts with the same relaxed
 * atomics: press (clear) or release (set) `mask` in keyboard row `row` (0-7), set or clear Kempston bits, and
 * switch the Recreated keyboard mode (which also forgets its Shift). Any Spectrum-family record. */
void zxSpectrumMatrixPress(zxSpectrumS *m, u32 row, u8 mask);
void zxSpectrumMatrixRelease(zxSpectrumS *m, u32 row, u8 mask);
void zxSpectrumKempston(zxSpectrumS *m, u8 mask, u32 down);
void zxSpectrumSetRecreated(zxSpectrumS *m, u32 on);
/* FFI-END */

#ifdef __cplusplus
}
#endif
