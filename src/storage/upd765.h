/* upd765.h -- the NEC uPD765 floppy disk controller of the CPC 664, 6128 and 6128 Plus and the Spectrum +3,
 * with two drives (drives 2 and 3 answer as 0 and 1).
 *
 * The processor talks to it through the main status register (kvoUpd765ReadStatus) and the data register
 * (kvoUpd765ReadData, kvoUpd765WriteData); the machine loop calls kvoUpd765Step once per 4 microseconds (one
 * MFM bit cell). A command goes through its phases: command byte, parameters (CB), execution (the bit engine
 * below, one byte at a time with RQM and EXM), result bytes (RQM, DIO, CB); Seek and Recalibrate go straight
 * back to the command phase and leave their outcome for Sense Interrupt Status.
 *
 * The bit engine (`stepstate`): 1 searches the three A1 syncs, 2 reads MFM bytes, 3 writes MFM bytes, 4 writes
 * raw cell pairs (sync marks), 5 waits for the end of the index pulse. Each command's execution is a chain of
 * small functions (`action`) the engine calls with a byte (0-255), 0 when the sync pattern was found, or 256 at
 * an index pulse. A weak cell reads as a random bit (common/random.h).
 *
 * Main status register: bit 7 RQM, 6 DIO, 5 EXM (execution), 4 CB (busy), 3-0 drive seeking.
 * ST0: bits 0-1 unit, 2 head, 3 NR, 4 EC, 5 SE, 6-7 IC (0x40 abnormal, 0x80 invalid, 0xC0 ready change).
 * ST1: 0x01 MA, 0x02 NW, 0x04 ND, 0x10 OR, 0x20 DE, 0x80 EN. ST2: 0x02 BC, 0x04 SN, 0x08 SH, 0x10 WC, 0x20 DD,
 * 0x40 CM. ST3: bits 0-2 head and unit, 3 TS (always set), 5 RY, 6 WP.
 *
 * Times are in steps of 4 microseconds: Specify sets the head unload time (`hut`), the step rate (`srt`) and
 * the head load time (`hlt`). The head loads when a data command starts on an unloaded head and unloads `hut`
 * steps after the engine becomes idle (control bit 1); the machine classes save a changed disk while it is
 * unloaded.
 *
 * Sounds: the drive motor and the heads' seeks play the samples `motorS` and `seekS` on the audio device of the
 * owning machine's emulation controller (`tag` is the kvoMachine). The controller runs under the controller
 * lock, so it only asks for them (brxAudioDeviceWant); the device starts and stops the voices at the start of
 * its next period and keeps them itself, so `motorV` and `seekV` stay NULL. A machine without an audio device
 * makes no requests.
 *
 * Not emulated: DMA, the terminal-count line, FM (single density) recording, drives that are not double
 * density at 300 rpm. A Seek or Recalibrate on a drive that is not ready ends at once with an interrupt:
 * Sense Interrupt Status then gives ST0 = unit | 0x68 (abnormal, seek end, not ready).
 *
 * Ownership: kvoUpd765Create makes the record (with private state after the declared fields, so never ffi.new
 * it); kvoUpd765Free releases it, never the disks, and has the device drop its sounds (no lock taken). Every
 * call comes from the machine loop or from scripts holding the emulation controller's lock. */
#pragma once
#include "common/audio/audio.h"
#include "lumo/types.h"
#include "storage/disk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.devices.storage.disk.upd765 */
/* FFI-REQUIRE kvo.interfaces.devices.storage.disk */
/* FFI-REQUIRE brx.interfaces.audio */
struct kvoUpd765;
/* One step of a command's execution: p is a byte read (or the moment a byte is due when writing), 0 when the
 * sync pattern was found, 256 at an index pulse. Non-zero: call the new action again in the same step. */
typedef u32 (*kvoUpd765Action)(struct kvoUpd765 *u, u16 p);

typedef struct kvoUpd765 {
    u32 readstate;              /* a data register read returns: 1 result bytes, 2 execution byte, 0 0xFF */
    u32 writestate;             /* a data register write is: 1 command, 2 parameter, 3 execution byte, 0 ignored */
    u32 stepstate;              /* bit engine: 0 idle, 1 sync search, 2 read, 3 write MFM, 4 write raw, 5 index wait */
    u8 data;                    /* data register */
    u8 status;                  /* main status register */
    u8 st0, st1, st2, st3;      /* status registers */
    u8 buffer[16];              /* parameters, then results; [8..13] the ID read; [15] index pulses left */
    u8 cmd;                     /* command byte: MT bit 7, MF bit 6, SK bit 5, command in bits 0-4 */
    u32 i, c;                   /* position and count in `buffer`, or in the bytes of a field */
    u32 cr;                     /* bytes still to transfer with the processor in this sector */
    u32 hut, srt, hlt;          /* head unload time, step rate, head load time (steps) */
    u32 control;                /* bit 0 motor, 1 head loaded, 4-7 seek on drive 0-3, 9 index seen, 10 seek
                                   interrupt pending, 11 ready changed */
    u8 d0, d1;                  /* d0: Read Track has met a data CRC error; d1 spare */
    i32 headT;                  /* head timer: > 0 counts down to loaded, < 0 counts up to unloaded */
    u64 marka;                  /* sync shift register */
    u16 crc;                    /* CRC register */
    u8 a, e, one;               /* byte being assembled or written, its bits done, last data bit written */
    u32 seekDelay;              /* steps before the next head step */
    u8 trackI[4], trackD[4];    /* per drive: track as the controller counts it, seek destination */
    kvoUpd765Action action, ret;    /* current execution step; the seek or recalibrate step */
    kvoDisk *disk[2];           /* disks in drives A and B */
    u8 C, H, R, N, EOT, GPL, DTL;   /* sector registers (Format: N, SC in EOT, GPL, filler D in DTL) */
    u8 power;                   /* bit per drive: it exists and is powered */
    u8 led;                     /* bit 0 drive A busy, bit 1 drive B busy */
    u8 lastPCN;                 /* present cylinder reported by Sense Interrupt Status */
    brxAudioSample *motorS, *seekS;     /* motor and seek sounds (set by the machine class) */
    brxAudioVoice *motorV, *seekV[2];   /* NULL: the audio device holds the voices */
    void *tag;                  /* the owning kvoMachine */
} kvoUpd765;

kvoUpd765 *kvoUpd765Create(void);
void kvoUpd765Free(kvoUpd765 *u);
void kvoUpd765Reset(kvoUpd765 *u);
u8 kvoUpd765ReadStatus(kvoUpd765 *u);
u8 kvoUpd765ReadData(kvoUpd765 *u);
void kvoUpd765WriteData(kvoUpd765 *u, u8 value);
void kvoUpd765Step(kvoUpd765 *u);
/* Bit 0 of `on` switches both drives' motor. */
void kvoUpd765Motor(kvoUpd765 *u, u8 on);
/* Puts d (NULL: none) into drive `unit` (0 or 1; others change nothing); a new disk's head goes to the last
 * cylinder reported, within the disk. */
void kvoUpd765InsertDisk(kvoUpd765 *u, kvoDisk *d, u8 unit);
/* FFI-END */

/* True when kvoUpd765Step would change nothing (no seek, head load or command in progress, no disk turning, no
 * seek sound to stop): a machine that runs ahead may leave such steps out until the next port access. */
u32 kvoUpd765Quiet(const kvoUpd765 *u);

#ifdef __cplusplus
}
#endif
