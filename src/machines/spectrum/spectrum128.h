/* spectrum128.h -- the paged Spectrum models: 128K and +2 (spectrum128k), +2A and +2E (plus2a), +3 and +3E
 * (plus3), Pentagon 128 (pentagon). Each record begins with the fields every Spectrum shares (spectrum.h) and
 * appends its paging registers and its sound chip; the +3 and the Pentagon also carry their floppy controller.
 *
 * Paging: port 7FFD (`memory7f`) pages RAM at C000 (bits 0-2), selects the screen (bit 3), the ROM (bit 4) and
 * locks itself (bit 5); the +2A and +3 add port 1FFD (`memory1f`): bit 0 all-RAM configurations (bits 1-2 pick
 * one), else bit 2 is the ROM's high bit; bit 3 is the disk motor. The mapper functions rebuild `bank` from the
 * registers; the scripts call them after changing the registers directly.
 *
 * The +3's floppy controller (storage/upd765.h) answers ports 2FFD and 3FFD and takes the motor from 1FFD bit 3;
 * plus3CreateMachine makes it, plus3Free frees it (never its disks), every reset resets it. It steps once per
 * 4 microseconds of emulated time (`ddtime`, the `time` of its next step) in every run mode.
 *
 * The Pentagon's Beta disk interface: its WD1793 (`fdd`, storage/wd1793.h; `tag` the machine, drive A switched
 * on) answers ports 1F, 3F, 5F, 7F and FF while the TR-DOS ROM (ROM page 2) is paged in, which `trrom` tells;
 * opcode fetches from 3D00-3DFF page it in over the 48 BASIC ROM and fetches from 4000 up page it out (see
 * spectrum128Core.h). It steps once per 4 microseconds in every run mode; pentagonFree drops its sounds. */
#pragma once
#include "chips/ay891x.h"
#include "machines/spectrum/spectrum.h"
#include "storage/wd1793.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.zxspectrum128 */
/* FFI-REQUIRE kvo.interfaces.machine.zxspectrum */
/* FFI-REQUIRE kvo.interfaces.devices.audio.ay891x */
/* FFI-REQUIRE kvo.interfaces.devices.storage.disk.wd1793 */
struct kvoUpd765;

#define ZX_SPECTRUM128_FIELDS \
    ZX_SPECTRUM_FIELDS \
    u8 memory7f;            /* paging register, port 7FFD */ \
    u8 aySelect;            /* selected AY register */ \
    ay891x ay;              /* the AY-3-8912 */

typedef struct zxSpectrum128kS {
    ZX_SPECTRUM128_FIELDS
} zxSpectrum128kS;

#define ZX_PLUS2A_FIELDS \
    ZX_SPECTRUM128_FIELDS \
    u8 memory1f;            /* port 1FFD */ \
    u8 fbLatch;             /* floating-bus latch */

typedef struct plus2aS {
    ZX_PLUS2A_FIELDS
} plus2aS;

typedef struct plus3S {
    ZX_PLUS2A_FIELDS
    double ddtime;              /* machine time of the controller's next step */
    struct kvoUpd765 *upd765;   /* the floppy controller */
} plus3S;

typedef struct zxpentagonS {
    ZX_SPECTRUM128_FIELDS
    u32 trrom;              /* 1 while the TR-DOS ROM is paged in */
    kvoWD1793 fdd;          /* the Beta disk controller */
} zxpentagonS;

ZX_SPECTRUM_ENTRIES(spectrum128k, zxSpectrum128kS)
ZX_SPECTRUM_ENTRIES(plus2a, plus2aS)
ZX_SPECTRUM_ENTRIES(plus3, plus3S)
ZX_SPECTRUM_ENTRIES(pentagon, zxpentagonS)

/* Rebuild `bank` from the paging registers. */
void spectrum128kMapper(zxSpectrum128kS *m);
void plus2aMapper(plus2aS *m);
void plus3Mapper(plus3S *m);
void pentagonMapper(zxpentagonS *m);
/* Re-derives the +3 controller's next step from `time` (after `time` was set, as by a state load). */
void plus3DiskClock(plus3S *m);
/* FFI-END */

#ifdef __cplusplus
}
#endif
