/* sna.h -- the header records of CPC SNA snapshot files (versions 1-3), little-endian and packed. The scripts
 * read them in place over a file's bytes (kvo.machine.amstradcpc.snapshots.sna) after checking the file is long
 * enough; no native code works on them. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.amstradcpc.snapshots.sna */
#pragma pack(push, 1)
typedef struct kvoAmstradSNAHeader {
    u8 sig[8];                  /* "MV - SNA" (not checked) */
    u8 unused[8];
    u8 version;                 /* 1, 2 or 3 */
    u16 af, bc, de, hl;
    u16 ir;                     /* R (low), I (high) */
    u8 iff1, iff2;
    u16 ix, iy, sp, pc;
    u8 imode;                   /* interrupt mode */
    u16 afp, bcp, dep, hlp;     /* the alternate registers */
    u8 gaSelected;              /* selected pen */
    u8 pal[17];                 /* hardware colours of pens 0-15 and the border */
    u8 gaMulti;                 /* ROM/mode register */
    u8 ram;                     /* RAM configuration (not applied) */
    u8 crtcSelected;            /* selected CRTC register */
    u8 crtcr[18];               /* CRTC registers 0-17 */
    u8 rom;                     /* upper ROM number */
    u8 ppiA, ppiB, ppiC, ppiControl;
    u8 aySelected;              /* selected PSG register */
    u8 ay[16];                  /* PSG registers 0-15 */
    u16 size;                   /* memory dump in KB (64 or 128; version 3 may give 0) */
} kvoAmstradSNAHeader;          /* at offset 0 */

typedef struct kvoAmstradSNAHeaderv3 {
    u8 fddMotor;
    u8 fddTrack[4];
    u8 printerStrobe;
    u8 dummy2[2];
    u8 crtctype;
    u8 dummy3[4];
    u8 hcc;                     /* CRTC character counter */
    u8 dummy;
    u8 vcc;                     /* CRTC row counter */
    u8 vlc;                     /* CRTC raster counter */
    u8 vlc5, hsc, vsc;
    u16 crtcState;
    u8 gaVsyncDelay;
    u8 gaIntCounter;            /* gate-array line counter */
    u8 intack;                  /* interrupt request */
} kvoAmstradSNAHeaderv3;        /* at offset 0x9C */
#pragma pack(pop)
/* FFI-END */

#ifdef __cplusplus
}
#endif
