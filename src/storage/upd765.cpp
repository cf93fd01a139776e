// upd765.cpp -- the uPD765 floppy controller: command, parameter and result phases, the seek logic, the bit
// engine and each command's chain of actions.
#include "storage/upd765.h"

#include <stdlib.h>

#include "common/random.h"
#include "emulation/machineSound.h"

using kvodisk::crcByte;

namespace {

// Main status register.
constexpr u8 RQM = 0x80, DIO = 0x40, EXM = 0x20, CB = 0x10;
// Commands (bits 0-4 of the command byte).
enum : u8 {
    ReadTrack = 2, Specify = 3, SenseDrive = 4, WriteData = 5, ReadData = 6, Recalibrate = 7, SenseInt = 8,
    WriteDeleted = 9, ReadId = 10, ReadDeleted = 12, FormatTrack = 13, Seek = 15, ScanEqual = 17,
    ScanLowEqual = 25, ScanHighEqual = 29,
};
// Control word.
constexpr u32 MOTOR = 1, HEAD = 2, INDEX_SEEN = 0x200, SEEK_INT = 0x400, READY_CHANGE = 0x800;
// Requested sounds.
enum : u32 { SoundMotor = 0, SoundSeek0 = 1, SoundSeek1 = 2 };
constexpr float soundGain = 0.8f;

// Raw pair bytes (four pairs each, most significant pair first) of the sync marks written by Format Track.
constexpr u8 rawIndexSync[8] = {0xA1, 0x18, 0xA1, 0x18, 0xA1, 0x18, 0xAA, 0xA1};  // C2 C2 C2 FC
constexpr u8 rawA1Sync[6] = {0x88, 0x46, 0x88, 0x46, 0x88, 0x46};                  // A1 A1 A1

struct Upd765Private : kvoUpd765 {
    u32 sounds;  // bit per sound asked for (SoundMotor...), so that requests go out only on changes
};

Upd765Private *priv(kvoUpd765 *u) { return static_cast<Upd765Private *>(u); }

u8 cmdOf(const kvoUpd765 *u) { return u->cmd & 0x1F; }
kvoDisk *selected(kvoUpd765 *u) { return u->disk[u->st0 & 1]; }
u32 sideControl(const kvoUpd765 *u) { return (u32)(u->st0 & 4) << 9; }  // ST0 head bit -> disk control bit 11

// ---- sounds ----

void wantSound(kvoUpd765 *u, u32 slot, bool on) {
    Upd765Private *p = priv(u);
    const u32 bit = 1u << slot;
    if (on == ((p->sounds & bit) != 0)) return;
    brxAudioSample *s = slot == SoundMotor ? u->motorS : u->seekS;
    if (on && !s) return;
    if (on) p->sounds |= bit;
    else p->sounds &= ~bit;
    if (brxAudioDevice *dev = kvoMachineAudioDevice(u->tag))
        brxAudioDeviceWant(dev, u, slot, s, BRX_AUDIO_RESTART, soundGain, on ? 1 : 0);
}

// ---- phases ----

// Result phase with n bytes already in `buffer`.
u32 results(kvoUpd765 *u, u32 n) {
    u->i = 0;
    u->c = n;
    u->readstate = 1;
    u->writestate = 0;
    u->stepstate = 0;
    u->status = (u8)((u->status & 0x0F) | RQM | DIO | CB);
    u->action = nullptr;
    return 0;
}

// The usual seven result bytes: ST0 ST1 ST2 C H R N.
u32 result7(kvoUpd765 *u) {
    if (u->st1 || (u->st2 && u->st2 != 0x08)) u->st0 |= 0x40;
    const u8 r[7] = {u->st0, u->st1, u->st2, u->C, u->H, u->R, u->N};
    for (u32 k = 0; k < 7; k++) u->buffer[k] = r[k];
    return results(u, 7);
}

u32 invalid(kvoUpd765 *u) {
    u->buffer[0] = 0x80;
    return results(u, 1);
}

void commandPhase(kvoUpd765 *u) {
    u->writestate = 1;
    u->readstate = 0;
    u->stepstate = 0;
    u->action = nullptr;
    u->status = (u8)((u->status & 0x0F) | RQM);
}

bool ready(const kvoUpd765 *u, u32 drive) {
    return u->disk[drive & 1] && ((u->power >> (drive & 1)) & 1) && (u->control & MOTOR);
}

// ---- the ID search shared by the data commands ----

u32 idSync(kvoUpd765 *u, u16 p);

void searchId(kvoUpd765 *u) {
    u->stepstate = 1;
    u->marka = KVO_DISK_SYNC3;
    u->action = idSync;
}

// An index pulse during a data or ID command: the command gives up after its countdown.
u32 indexPulse(kvoUpd765 *u) {
    if (u->buffer[15] <= 1) {
        u->buffer[15] = 0;
        u->st0 |= 0x40;
        return result7(u);
    }
    u->buffer[15]--;
    searchId(u);
    return 0;
}

// Start reading bytes after a sync.
void readBytes(kvoUpd765 *u, kvoUpd765Action next) {
    u->crc = KVO_DISK_CRC_A1;
    u->stepstate = 2;
    u->a = u->e = 0;
    u->action = next;
}

u32 idMark(kvoUpd765 *u, u16 p);
u32 idBytes(kvoUpd765 *u, u16 p);
u32 dataSync(kvoUpd765 *u, u16 p);

u32 idSync(kvoUpd765 *u, u16 p) {
    if (p == 256) return indexPulse(u);
    readBytes(u, idMark);
    return 0;
}

u32 idMark(kvoUpd765 *u, u16 p) {
    if (p == 256) return indexPulse(u);
    u->crc = crcByte(u->crc, (u8)p);
    if (p < 0xFE) {
        searchId(u);
        return 0;
    }
    u->i = 0;
    u->action = idBytes;
    return 0;
}

// Sets the field length (`c`, data and CRC) and the bytes to transfer (`cr`) from N, DTL and the ID's N.
void sizes(kvoUpd765 *u) {
    const u32 size = 128u << ((u->N ? u->N : u->buffer[11]) & 7);
    u->c = size + 2;
    u->cr = u->N ? size : (u->DTL < size ? u->DTL : size);
}

void idFound(kvoUpd765 *u) {
    const u8 idC = u->buffer[8], idH = u->buffer[9], idR = u->buffer[10], idN = u->buffer[11];
    const u8 cmd = cmdOf(u);
    if (u->crc) u->st1 |= 0x20;
    u->st1 &= ~0x01;
    if (cmd == ReadId) {
        u->C = idC;
        u->H = idH;
        u->R = idR;
        u->N = idN;
        if (u->st1 || (u->st2 & 0xF7)) u->st0 |= 0x40;
        result7(u);
        return;
    }
    if (cmd == ReadTrack) {
        // Every ID is the next sector; differences only flag it.
        if (idR != u->R || idC != u->C || idH != u->H || idN != u->N) u->st1 |= 0x04;
        if (idC != u->C) u->st2 |= idC == 0xFF ? 0x12 : 0x10;
    } else if (idR == u->R) {
        if (idC != u->C) u->st2 |= idC == 0xFF ? 0x12 : 0x10;
    } else {
        searchId(u);
        return;
    }
    sizes(u);
    u->stepstate = 1;
    u->marka = KVO_DISK_SYNC3;
    u->action = dataSync;
}

u32 idBytes(kvoUpd765 *u, u16 p) {
    if (p == 256) return indexPulse(u);
    u->buffer[8 + u->i] = (u8)p;
    u->crc = crcByte(u->crc, (u8)p);
    if (++u->i == 6) idFound(u);
    return 0;
}

// ---- reading a data field (Read Data, Read Deleted Data, Read Track, the scans) ----

u32 dataMark(kvoUpd765 *u, u16 p);
u32 dataBytes(kvoUpd765 *u, u16 p);
u32 writeField(kvoUpd765 *u, u16 p);

bool isWrite(u8 cmd) { return cmd == WriteData || cmd == WriteDeleted; }
bool isScan(u8 cmd) { return cmd == ScanEqual || cmd == ScanLowEqual || cmd == ScanHighEqual; }

// A byte for (scans, writes) or from (reads) the processor: RQM with EXM; DIO only when it reads.
void request(kvoUpd765 *u, bool toProcessor) {
    u->status = (u8)((u->status & 0x0F) | RQM | EXM | CB | (toProcessor ? DIO : 0));
}

u32 dataSync(kvoUpd765 *u, u16 p) {
    if (p == 256) return indexPulse(u);
    if (isWrite(cmdOf(u))) {
        // The data field's sync is here: write from its mark on.
        u->writestate = 3;
        u->stepstate = 3;
        u->e = 0;
        u->one = 1;  // A1 ends in a 1
        u->i = 0;
        u->action = writeField;
        return 0;
    }
    readBytes(u, dataMark);
    return 0;
}

u32 dataMark(kvoUpd765 *u, u16 p) {
    if (p == 256) return indexPulse(u);
    const u8 cmd = cmdOf(u);
    u->crc = crcByte(u->crc, (u8)p);
    const u8 expect = cmd == ReadDeleted ? 0xF8 : 0xFB;
    if (cmd != ReadTrack && p != expect) {
        if (u->cmd & 0x20) u->cr = 0;  // SK: nothing of this sector is transferred
        else u->st2 |= 0x40;           // CM
    }
    if (cmd == ReadTrack && p == 0xFB) u->st1 &= ~0x04;
    if (u->buffer[11] == u->N) u->st1 &= ~0x04;
    u->i = 0;
    u->action = dataBytes;
    if (isScan(cmd) && u->cr) {
        u->writestate = 3;
        request(u, false);
    }
    return 0;
}

// The end of a sector read by Read Data or Read Deleted Data.
u32 readDone(kvoUpd765 *u) {
    if (u->crc) {
        u->st0 |= 0x40;
        u->st1 |= 0x20;
        u->st2 |= 0x20;
        return result7(u);
    }
    if (u->R == u->EOT || u->st2) {
        if (!(u->st2 & 0x40) && (u->cmd & 0x80)) {
            u->cmd &= 0x7F;
            u->st0 ^= 0x04;
            u->H ^= 1;
            u->R = 1;
            u->buffer[15] = 2;
            u->st1 |= 0x04;
            searchId(u);
            return 0;
        }
        u->st1 |= 0x80;
        u->st0 |= 0x40;
        return result7(u);
    }
    u->R++;
    u->buffer[15] = 2;
    u->st1 |= 0x04;  // ND until the next sector's data mark is met, as for the first
    searchId(u);
    return 0;
}

u32 trackDone(kvoUpd765 *u) {
    if (u->crc) {
        if (u->d0) {
            u->st0 |= 0x40;
            return result7(u);
        }
        u->d0 = 1;
        u->st0 |= 0x40;
        u->st1 = u->st2 = 0x20;
    }
    if (u->R == u->EOT) return result7(u);
    u->R++;
    searchId(u);
    return 0;
}

// Flips to the other side for a multi-track command (MT); false when MT is not set.
bool nextSide(kvoUpd765 *u) {
    if (!(u->cmd & 0x80)) return false;
    u->cmd &= 0x7F;
    u->st0 ^= 0x04;
    u->H ^= 1;
    u->R = 1;
    u->buffer[15] = 2;
    searchId(u);
    return true;
}

u32 scanDone(kvoUpd765 *u) {
    u->writestate = 1;
    u->status &= (u8)~RQM;
    if (u->st2 & 0x08) return result7(u);                       // satisfied
    if ((u->st2 & 0x40) && !(u->cmd & 0x20)) return result7(u);  // CM without SK
    if (u->R < u->EOT) {
        u->R = (u8)(u->R + (u->DTL ? u->DTL : 1));  // the scan step; 0 would read the same sector for ever
        u->st2 = 0x08;
        u->buffer[15] = 2;
        searchId(u);
        return 0;
    }
    if (nextSide(u)) {
        u->st2 = 0x08;
        return 0;
    }
    u->C++;
    return result7(u);
}

void scanByte(kvoUpd765 *u, u8 disk) {
    if (u->status & RQM) u->st1 |= 0x10;  // the processor was late: compare with its last byte
    const u8 cpu = u->data;
    const u8 cmd = cmdOf(u);
    bool miss = false;
    if (cmd == ScanEqual) miss = disk != cpu;
    else if (cmd == ScanLowEqual) miss = disk > cpu;
    else miss = disk < cpu;
    if (miss) {
        u->st2 &= ~0x08;
        u->st2 |= 0x04;
    }
    if (--u->cr) request(u, false);
    else u->status &= (u8)~RQM;
}

u32 dataBytes(kvoUpd765 *u, u16 p) {
    if (p == 256) return indexPulse(u);
    const u8 cmd = cmdOf(u);
    u->crc = crcByte(u->crc, (u8)p);
    if (u->i < u->c - 2 && u->cr) {
        if (isScan(cmd)) {
            scanByte(u, (u8)p);
        } else {
            if (u->status & RQM) u->st1 |= 0x10;  // overrun: the previous byte was not taken
            u->data = (u8)p;
            u->status |= RQM | EXM;
            u->readstate = 2;
            u->cr--;
        }
    }
    if (++u->i < u->c) return 0;
    if (isScan(cmd)) return scanDone(u);
    if (cmd == ReadTrack) return trackDone(u);
    return readDone(u);
}

// ---- writing a data field (Write Data, Write Deleted Data) ----

// Called at every byte start while writing; supplies the next byte in `a`.
u32 writeField(kvoUpd765 *u, u16 p) {
    const u32 size = u->c - 2;
    const u32 k = u->i++;
    if (k == 0) {
        u->a = cmdOf(u) == WriteDeleted ? 0xF8 : 0xFB;
        u->crc = crcByte(KVO_DISK_CRC_A1, u->a);
        if (u->cr) request(u, false);
    } else if (k <= size) {
        u8 b = 0;
        if (k - 1 < u->cr) {
            if (u->status & RQM) u->st1 |= 0x10;  // late: the last value is written again
            b = u->data;
            if (k < u->cr) request(u, false);
            else u->status &= (u8)~RQM;
        }
        u->a = b;
        u->crc = crcByte(u->crc, b);
    } else if (k == size + 1) {
        u->status &= (u8)~RQM;
        u->a = (u8)(u->crc >> 8);
    } else if (k == size + 2) {
        u->a = (u8)u->crc;
    } else {
        if (kvoDisk *d = selected(u)) kvoDiskEndWrite(d, sideControl(u));
        u->writestate = 1;
        u->status = (u8)((u->status & 0x0F) | DIO | CB);
        const bool last = u->R == u->EOT;
        u->R++;
        u->buffer[15] = 2;
        if (!last) {
            searchId(u);
            return 0;
        }
        if (nextSide(u)) return 0;
        u->C++;
        return result7(u);
    }
    return 0;
}

// ---- Format Track ----

// Byte sequence positions of one sector: 12 x 00, A1 x 3 raw, FE C H R N, CRC, 22 x 4E, 12 x 00, A1 x 3 raw,
// FB, data, CRC, gap 3.
u32 formatField(kvoUpd765 *u, u16 p);

u32 formatEnd(kvoUpd765 *u) {
    u->writestate = 0;
    u->status &= (u8)~RQM;
    return result7(u);
}

// Writes byte `b` as MFM (stepstate 3) or as four raw pairs (stepstate 4).
void put(kvoUpd765 *u, u8 b, bool raw) {
    u->a = b;
    u->stepstate = raw ? 4 : 3;
}

// The processor's next ID byte (C, H, R or N), asked for one byte ahead.
u8 takeIdByte(kvoUpd765 *u) {
    if (u->status & RQM) u->st1 |= 0x10;
    return u->data;
}

// `i` counts bytes from the end of the index pulse: 0-79 gap 4a, 80-91 zeros, 92-99 index sync, 100-149 gap 1,
// then the sectors; `d1` counts the sectors written and `c` is where the current one began (after gap 1).
u32 formatField(kvoUpd765 *u, u16 p) {
    if (p == 256) return formatEnd(u);  // the next index pulse ends the command, early or not
    const u32 k = u->i++;
    if (k < 80) return put(u, 0x4E, false), 0;
    if (k < 92) return put(u, 0x00, false), 0;
    if (k < 100) return put(u, rawIndexSync[k - 92], true), 0;
    if (k < 150) return put(u, 0x4E, false), 0;
    if (u->d1 >= u->EOT) return put(u, 0x4E, false), 0;  // after the last sector: gap 4b to the index
    const u32 s = k - 150 - u->c;  // position in this sector
    // 0-11 zeros, 12-17 sync, 18 FE, 19-22 C H R N, 23-24 CRC, 25-46 gap 2, 47-58 zeros, 59-64 sync, 65 FB,
    // 66.. data, then CRC, then gap 3.
    if (s < 12) return put(u, 0x00, false), 0;
    if (s < 18) return put(u, rawA1Sync[s - 12], true), 0;
    if (s == 18) {
        put(u, 0xFE, false);
        u->crc = crcByte(KVO_DISK_CRC_A1, 0xFE);
        u->writestate = 3;
        request(u, false);
        return 0;
    }
    if (s < 23) {
        const u8 b = takeIdByte(u);
        put(u, b, false);
        u->crc = crcByte(u->crc, b);
        if (s == 19) u->C = b;
        else if (s == 20) u->H = b;
        else if (s == 21) u->R = (u8)(b + 1);
        else u->N = b;
        if (s < 22) request(u, false);
        else u->status &= (u8)~RQM;
        return 0;
    }
    if (s == 23) return put(u, (u8)(u->crc >> 8), false), 0;
    if (s == 24) return put(u, (u8)u->crc, false), 0;
    if (s < 47) return put(u, 0x4E, false), 0;
    if (s < 59) return put(u, 0x00, false), 0;
    if (s < 65) return put(u, rawA1Sync[s - 59], true), 0;
    if (s == 65) {
        put(u, 0xFB, false);
        u->crc = crcByte(KVO_DISK_CRC_A1, 0xFB);
        return 0;
    }
    const u32 fsize = 128u << (u->N & 7);  // the N just written
    if (s < 66 + fsize) {
        put(u, u->DTL, false);
        u->crc = crcByte(u->crc, u->DTL);
        return 0;
    }
    if (s == 66 + fsize) return put(u, (u8)(u->crc >> 8), false), 0;
    if (s == 67 + fsize) return put(u, (u8)u->crc, false), 0;
    put(u, 0x4E, false);
    if (s == 67 + fsize + (u32)u->GPL + 1) {  // gap 3 written: the next sector
        u->d1++;
        u->c = k + 1 - 150;
    }
    return 0;
}

u32 formatStart(kvoUpd765 *u, u16 p) {
    if (p != 256) return 0;
    u->i = 0;
    u->c = 0;
    u->d1 = 0;
    u->e = 0;
    u->one = 0;
    u->action = formatField;
    u->stepstate = 3;
    return 0;
}

// ---- Read Track waits for the index pulse before its first ID ----

u32 trackStart(kvoUpd765 *u, u16 p) {
    if (p == 256) searchId(u);  // a sync before the index is passed by
    return 0;
}

// ---- Seek and Recalibrate, one head step at a time ----

void seekEnd(kvoUpd765 *u, u32 drive, u8 st0bits) {
    u->st0 |= st0bits;
    u->status &= (u8)~(1u << drive);
    u->control &= ~(0x10u << drive);
    u->control |= SEEK_INT;
}

u32 seekAction(kvoUpd765 *u, u16 drive) {
    kvoDisk *d = u->disk[drive & 1];
    if (u->trackI[drive] != u->trackD[drive]) {
        const bool in = u->trackI[drive] < u->trackD[drive];
        kvodisk::step(d, in ? KVO_DISK_IN : KVO_DISK_OUT);
        u->trackI[drive] = (u8)(u->trackI[drive] + (in ? 1 : -1));
        u->seekDelay = u->srt;
        return 0;
    }
    u->lastPCN = u->trackD[drive];
    seekEnd(u, drive, 0x20);
    return 0;
}

u32 recalibrateAction(kvoUpd765 *u, u16 drive) {
    kvoDisk *d = u->disk[drive & 1];
    if (d->t == 0) {
        u->lastPCN = 0;
        u->trackI[drive] = 0;
        seekEnd(u, drive, 0x20);
    } else if (u->trackI[drive] > 0) {
        kvodisk::step(d, KVO_DISK_OUT);
        u->trackI[drive]--;
        u->seekDelay = u->srt;
    } else {
        seekEnd(u, drive, 0x70);  // track 0 not reached in 77 steps: SE, abnormal, EC
    }
    return 0;
}

void seeks(kvoUpd765 *u) {
    for (u32 drive = 0; drive < 4; drive++) {
        if (!(u->control & (0x10u << drive))) continue;
        const u32 unit = drive & 1;
        if (u->disk[unit] && ((u->power >> unit) & 1)) {
            wantSound(u, SoundSeek0 + unit, true);
            u->led |= (u8)(1u << unit);
            // The heads' step (`ret`, apart from the command engine's `action`); a Seek or Recalibrate started
            // on the other drive meanwhile serves both.
            if (u->ret) u->ret(u, (u16)drive);
        } else {
            u->st0 = 0x68;
            u->status &= (u8)~(1u << drive);
            u->control &= ~(0x10u << drive);
            u->control |= SEEK_INT;
        }
    }
}

// ---- command and parameter phases ----

u32 paramCount(u8 v) {
    switch (v & 0x1F) {
    case ReadTrack: case WriteData: case ReadData: case WriteDeleted: case ReadDeleted:
    case ScanEqual: case ScanLowEqual: case ScanHighEqual: return 8;
    case Specify: return 2;
    case SenseDrive: return 1;
    case Recalibrate: return v == 0x07 ? 1 : 0;
    case ReadId: return 1;
    case FormatTrack: return 5;
    case Seek: return v == 0x0F ? 2 : 0;
    default: return 0;
    }
}

void command(kvoUpd765 *u, u8 v) {
    u->cmd = v;
    const u8 c = v & 0x1F;
    if (c == SenseInt && (u->control & (SEEK_INT | READY_CHANGE))) {
        u->buffer[0] = (u8)(u->st0 | ((u->control & READY_CHANGE) ? 0xC0 : 0));
        u->buffer[1] = u->lastPCN;
        u->control &= ~(SEEK_INT | READY_CHANGE);
        results(u, 2);
        return;
    }
    const bool seekCmd = v == 0x07 || v == 0x0F;
    const u32 n = paramCount(v);
    if (((u->status & 0x0F) && !seekCmd) || n == 0) {
        invalid(u);
        return;
    }
    u->i = 0;
    u->c = n;
    u->writestate = 2;
    u->status |= CB;
}

void startSeek(kvoUpd765 *u, bool recalibrate) {
    const u8 drive = u->buffer[0] & 3;
    u->st0 = drive;
    if (!ready(u, drive)) {
        u->st0 = (u8)(drive | 0x68);
        u->control |= SEEK_INT;
        commandPhase(u);
        return;
    }
    if (recalibrate) {
        u->trackI[drive] = 77;
        u->trackD[drive] = 0;
    } else {
        u->trackD[drive] = u->buffer[1];
    }
    u->control |= 0x10u << drive;
    u->ret = recalibrate ? recalibrateAction : seekAction;
    u->writestate = 1;
    u->readstate = 0;
    u->status = (u8)(RQM | (u->status & 0x0F) | (1u << drive));
}

void startData(kvoUpd765 *u) {
    const u8 c = cmdOf(u);
    const u8 *p = u->buffer;
    const u8 drive = p[0] & 3;
    if (c == FormatTrack) {
        u->N = p[1];
        u->EOT = p[2];
        u->GPL = p[3];
        u->DTL = p[4];
    } else {
        u->C = p[1];
        u->H = p[2];
        u->R = p[3];
        u->N = p[4];
        u->EOT = p[5];
        u->GPL = p[6];
        u->DTL = p[7];
    }
    u->st0 = p[0] & 7;
    if (!ready(u, drive)) {
        // Not ready: NR, and no status left over from an earlier command.
        u->st0 = (u8)((p[0] & 7) | 0x48);
        u->st1 = u->st2 = 0;
        result7(u);
        return;
    }
    if ((isWrite(c) || c == FormatTrack) && u->disk[drive & 1]->wp) {
        u->st0 = (u8)((p[0] & 3) | 0x40);
        u->st1 = 0x02;
        u->st2 = 0;
        result7(u);
        return;
    }
    switch (c) {
    case ReadData: case ReadDeleted: u->st1 = 0x05; u->st2 = 0; break;
    case ReadTrack: case WriteData: case WriteDeleted: u->st1 = 0x01; u->st2 = 0; break;
    case FormatTrack: u->st1 = 0; u->st2 = 0; break;
    default: u->st1 = 0; u->st2 = 0x08; break;  // scans
    }
    u->buffer[15] = c == ReadTrack ? 1 : 2;
    u->d0 = 0;
    u->headT = (u->control & HEAD) ? 0 : (i32)u->hlt;
    u->readstate = 0;
    if (c == FormatTrack) {
        u->status = (u8)((u->status & 0x0F) | CB);
        u->writestate = 0;
        u->stepstate = 5;
        u->action = formatStart;
        return;
    }
    u->status = (u8)((u->status & 0x0F) | DIO | CB);
    u->writestate = 1;
    searchId(u);
    if (c == ReadTrack) u->action = trackStart;
}

void parametersDone(kvoUpd765 *u) {
    u->status &= (u8)~CB;
    const u8 *p = u->buffer;
    switch (cmdOf(u)) {
    case Specify:
        u->hut = (p[0] & 0x0F) * 16000u;
        u->srt = 8000u - (p[0] >> 4) * 500u;
        u->hlt = (p[1] & 0xFEu) * 500u + 1000u;
        commandPhase(u);
        return;
    case SenseDrive: {
        const u32 unit = p[0] & 1;
        u8 st3 = (u8)((p[0] & 7) | 0x08);
        if (u->disk[unit] && u->disk[unit]->wp) st3 |= 0x40;
        if (ready(u, unit)) st3 |= 0x20;
        u->st3 = st3;
        u->buffer[0] = st3;
        results(u, 1);
        return;
    }
    case Recalibrate: startSeek(u, true); return;
    case Seek: startSeek(u, false); return;
    case ReadId: {
        const u8 drive = p[0] & 3;
        u->st0 = p[0] & 7;
        u->st1 = 0x01;
        u->st2 = 0;
        u->C = u->H = u->R = u->N = 0;
        u->buffer[15] = 2;
        u->status = (u8)((u->status & 0x0F) | CB);
        if (!ready(u, drive)) {
            u->st0 |= 0x48;
            result7(u);
            return;
        }
        u->headT = (u->control & HEAD) ? 0 : (i32)u->hlt;
        u->writestate = 1;
        u->readstate = 0;
        searchId(u);
        return;
    }
    default: startData(u); return;
    }
}

// Calls the current action, and the next one as long as they ask for it.
inline void act(kvoUpd765 *u, u16 p) {
    for (kvoUpd765Action a = u->action; a && a(u, p);) a = u->action;
}

// The rising edge of the index pulse in a step result.
inline bool indexEdge(kvoUpd765 *u, u8 r) {
    if (r & KVO_DISK_INDEX) {
        if (u->control & INDEX_SEEN) return false;
        u->control |= INDEX_SEEN;
        return true;
    }
    u->control &= ~INDEX_SEEN;
    return false;
}

// A disk taken out in the middle of a command: the command ends as not ready.
void lostDisk(kvoUpd765 *u) {
    u->writestate = 1;
    u->st0 |= 0x48;
    result7(u);
}

}  // namespace

extern "C" {

kvoUpd765 *kvoUpd765Create(void) {
    return (kvoUpd765 *)calloc(1, sizeof(Upd765Private));
}

void kvoUpd765Free(kvoUpd765 *u) {
    if (!u) return;
    if (brxAudioDevice *dev = kvoMachineAudioDevice(u->tag)) brxAudioDeviceForget(dev, u);
    free(priv(u));
}

void kvoUpd765Reset(kvoUpd765 *u) {
    u->status = RQM;
    u->control = 0;
    u->readstate = 0;
    u->writestate = 1;
    u->stepstate = 0;
    u->st0 = u->st1 = u->st2 = u->st3 = 0;
    u->C = u->H = u->R = u->N = 0;
    u->action = nullptr;
    u->led = 0;
    wantSound(u, SoundMotor, false);
    wantSound(u, SoundSeek0, false);
    wantSound(u, SoundSeek1, false);
}

u8 kvoUpd765ReadStatus(kvoUpd765 *u) { return u->status; }

u8 kvoUpd765ReadData(kvoUpd765 *u) {
    if (u->readstate == 2) {
        u->status &= (u8)~RQM;
        return u->data;
    }
    if (u->readstate == 1) {
        const u8 v = u->i < sizeof u->buffer ? u->buffer[u->i] : 0xFF;
        if (++u->i >= u->c) {
            u->status = (u8)((u->status & 0x0F) | RQM);
            u->readstate = 0;
            u->writestate = 1;
        }
        return v;
    }
    return 0xFF;
}

void kvoUpd765WriteData(kvoUpd765 *u, u8 value) {
    switch (u->writestate) {
    case 3:
        if (u->status & RQM) {
            u->status &= (u8)~RQM;
            u->data = value;
        }
        break;
    case 2:
        u->buffer[u->i] = value;
        if (++u->i >= u->c) parametersDone(u);
        break;
    case 1: command(u, value); break;
    default: break;
    }
}

void kvoUpd765Motor(kvoUpd765 *u, u8 on) {
    if (on & 1) u->control |= MOTOR;
    else u->control &= ~MOTOR;
    wantSound(u, SoundMotor, (on & 1) != 0);
}

void kvoUpd765InsertDisk(kvoUpd765 *u, kvoDisk *d, u8 unit) {
    if (unit > 1) return;
    if (d) {
        // The head stays where the drive's head was, but never beyond the new disk's last track.
        d->t = u->lastPCN < d->tracks ? u->lastPCN : (u32)d->tracks - 1;
        d->actual = &d->index[d->t];
    } else if (u->disk[unit]) {
        u->lastPCN = (u8)(u->disk[unit]->t > 255 ? 255 : u->disk[unit]->t);
    }
    u->control |= READY_CHANGE;
    u->disk[unit] = d;
}

u32 kvoUpd765Quiet(const kvoUpd765 *u) {
    if (u->seekDelay || (u->control & (0xF0 | HEAD)) || u->stepstate || u->headT || u->led) return 0;
    if (static_cast<const Upd765Private *>(u)->sounds & (1u << SoundSeek0 | 1u << SoundSeek1)) return 0;
    return !((u->control & MOTOR) && (u->disk[0] || u->disk[1]));
}

void kvoUpd765Step(kvoUpd765 *u) {
    if (u->seekDelay) {
        u->seekDelay--;
        return;
    }
    if (u->control & 0xF0) seeks(u);
    if (priv(u)->sounds & (1u << SoundSeek0 | 1u << SoundSeek1)) {
        if (!(u->control & 0x50)) {
            wantSound(u, SoundSeek0, false);
            u->led &= (u8)~1u;
        }
        if (!(u->control & 0xA0) && !u->seekDelay) {
            wantSound(u, SoundSeek1, false);
            u->led &= (u8)~2u;
        }
    }
    u32 ss = u->stepstate;
    const u32 side = sideControl(u);
    const u32 unit = u->st0 & 1;
    u8 r = 0;
    bool turned = false;
    if ((u->control & MOTOR) && ss != 3 && ss != 4) {
        if (kvoDisk *d = u->disk[unit]) {
            r = kvodisk::step(d, side);
            turned = true;
        }
        if (kvoDisk *o = u->disk[unit ^ 1]) kvodisk::step(o, side);
    }
    if (u->headT > 0) {
        if (--u->headT == 0) {
            u->control |= HEAD;
            return;
        }
    } else if (u->headT < 0) {
        if (++u->headT == 0) {
            u->control &= ~HEAD;
            return;
        }
    }
    if (ss == 0) {
        if ((u->control & HEAD) && u->headT == 0) u->headT = -(i32)u->hut;
        u->led = 0;
        return;
    }
    kvoDisk *d = u->disk[unit];
    if (!d) {
        lostDisk(u);
        return;
    }
    u->led |= (u8)(1u << unit);
    switch (ss) {
    case 1:  // sync search
        if (!turned) return;
        if (indexEdge(u, r)) {
            act(u, 256);
            return;
        }
        if ((r & 3) == (u->marka & 3)) {
            u->marka >>= 2;
            if (!u->marka) {
                u->marka = KVO_DISK_SYNC3;
                act(u, 0);
            }
        } else {
            u->marka = KVO_DISK_SYNC3;
            u->crc = 0;
        }
        return;
    case 2: {  // reading
        if (!turned) return;
        if (indexEdge(u, r)) {
            act(u, 256);
            return;
        }
        const u32 pair = r & 3;
        const u32 bit = pair == 3 ? (kvoRandomNext() & 1) : pair >> 1;
        u->a = (u8)((u->a << 1) | bit);
        if (++u->e == 8) {
            const u8 v = u->a;
            u->a = u->e = 0;
            act(u, v);
        }
        return;
    }
    case 3:
    case 4: {  // writing
        if (u->e == 0) {
            act(u, d->id ? 256 : 0);
            ss = u->stepstate;
            if (ss != 3 && ss != 4) {
                // The command moved on: this step's cell passes unwritten.
                if (u->control & MOTOR) {
                    kvodisk::step(d, side);
                    if (kvoDisk *o = u->disk[unit ^ 1]) kvodisk::step(o, side);
                }
                return;
            }
        }
        u32 pair;
        if (ss == 3) {
            const u32 bit = (u->a >> (7 - u->e)) & 1;
            pair = bit ? 2 : (u->one ? 0 : 1);
            u->one = (u8)bit;
            if (++u->e == 8) u->e = 0;
        } else {
            pair = (u->a >> (6 - 2 * u->e)) & 3;
            u->one = (u8)(pair >> 1);
            if (++u->e == 4) u->e = 0;
        }
        kvodisk::step(d, pair | KVO_DISK_WRITE | side);
        if (kvoDisk *o = u->disk[unit ^ 1])
            if (u->control & MOTOR) kvodisk::step(o, side);
        return;
    }
    case 5:  // waiting for the end of the index pulse
        if (turned && (r & KVO_DISK_INDEX) && d->id == 0) act(u, 256);
        return;
    default: return;
    }
}

}  // extern "C"
