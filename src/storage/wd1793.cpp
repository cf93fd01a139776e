// wd1793.cpp -- the WD1793 floppy controller: register access, the command state machine and the bit engine.
#include "storage/wd1793.h"

#include "common/audio/audio.h"
#include "common/random.h"
#include "emulation/machineSound.h"

using kvodisk::crcByte;

namespace {

// Control word.
constexpr u32 FAST = 1, MOTOR = 1u << 3, HEAD_READY = 1u << 4, INTRQ = 1u << 5, STEP_IN = 1u << 6,
              WRITE_GATE = 1u << 7, DRQ = 1u << 8, FORCED = 1u << 10, LAST_BIT = 1u << 11, ENABLES = 0xF000u;
// Status register.
constexpr u16 BUSY = 0x01, DRQ_BIT = 0x02, LOST = 0x04, CRC_ERROR = 0x08, NOT_FOUND = 0x10, DELETED = 0x20,
              PROTECTED = 0x40, NOT_READY = 0x80, TYPE1 = 0x0700;
// Raw sync words, pairs from the top (the order the engine writes them).
constexpr u16 RAW_A1 = 0x8846, RAW_C2 = 0xA118;

// Command states. The numbered ones follow the chip's sequence; the others are this engine's own.
enum : u32 {
    // States 9, 12 and 13 have no case in run, so like any unhandled state they fall to the
    // default case, which finishes the command.
    Idle = 0, SpinUp = 1, SpinUpDone = 2, TypeI = 3, TypeIStart = 4, SeekCompare = 5, TrackMove = 6,
    HeadStep = 7, Verify = 8, VerifyId = 10, IdRead = 11, TypeII = 14, Dispatch = 15,
    DataSync = 16, DataMark = 17, DataBytes = 18, SectorId = 19, AddressBytes = 21, TrackWait = 22,
    TrackBytes = 23, WriteTrackWait = 24, WriteTrackBytes = 25, WriteSync = 26, WriteBytes = 27,
};
// Why the state machine runs.
enum Event { Now, Sync, Byte, Timeout, Index };
// Sounds.
enum : u32 { SoundMotor = 0, SoundSeek = 1 };

constexpr u32 stepRates[2][4] = {{1500, 3000, 5000, 7500}, {750, 1500, 2500, 3750}};

// The drive number is diskS modulo 4. The result is NULL when that drive holds no disk.
kvoDisk *selected(kvoWD1793 *wd) { return wd->disk[wd->diskS & 3]; }

// motorV and seekV serve only as on/off marks holding the sample pointer, so a request matching
// the current mark sends nothing. A start with no sample is dropped. Without an audio device the
// mark still changes, but no request goes out.
void wantSound(kvoWD1793 *wd, u32 slot, bool on) {
    void *&mark = slot == SoundMotor ? wd->motorV : wd->seekV;
    void *sample = slot == SoundMotor ? wd->motorS : wd->seekS;
    if (on == (mark != nullptr) || (on && !sample)) return;
    mark = on ? sample : nullptr;
    if (brxAudioDevice *dev = kvoMachineAudioDevice(wd->tag))
        brxAudioDeviceWant(dev, wd, slot, (brxAudioSample *)sample, BRX_AUDIO_RESTART, 0.8f, on ? 1 : 0);
}

// Every command ends here. INTRQ is raised after the clear, and retry is loaded with 15, so the
// idle engine (stepState 0) drops the motor and head-ready after 15 more index pulses.
void finish(kvoWD1793 *wd) {
    wd->state = Idle;
    wd->stepState = 0;
    wd->control &= ~(DRQ | WRITE_GATE | INTRQ);
    wd->control |= INTRQ;
    wd->status &= (u16)~BUSY;
    wd->retry = 15;
}

// A byte for the processor: lost data when it has not taken the previous one.
void deliver(kvoWD1793 *wd, u8 v) {
    // DRQ still set means the processor never read the previous byte, which is overwritten.
    if (wd->control & DRQ) wd->status |= LOST;
    wd->data = v;
    wd->control |= DRQ;
}

// The processor's next byte for writing: 0x00 and lost data when it is late.
u8 takeByte(kvoWD1793 *wd, bool more) {
    // DRQ still set means the processor has not written since the last request, so 0x00 goes to
    // the disk instead.
    u8 b = wd->data;
    if (wd->control & DRQ) {
        wd->status |= LOST;
        b = 0;
    }
    // more says whether another byte will be requested. The last byte of a sector clears DRQ, so
    // the CRC bytes that follow raise no request.
    if (more) wd->control |= DRQ;
    else wd->control &= ~DRQ;
    return b;
}

// Queues the first pair of the byte or sync word now in `a` / `aa` (stepState 4 or 7).
void nextPair(kvoWD1793 *wd) {
    // Raw words give their pairs from the top two bits down, with e counting pairs. For a data
    // bit, a 1 gives pair 2; a 0 gives pair 0 after a pair with its top bit set, and pair 1
    // otherwise. Example: 0x80 with LAST_BIT clear starts 2, 0, 1.
    u32 pair;
    if (wd->stepState == 7) {
        pair = (wd->aa >> (14 - 2 * wd->e)) & 3;
    } else {
        const u32 bit = (wd->a >> (7 - wd->e)) & 1;
        pair = bit ? 2 : ((wd->control & LAST_BIT) ? 0 : 1);
    }
    // LAST_BIT carries the top bit of the queued pair to the next 0 bit.
    if (pair >> 1) wd->control |= LAST_BIT;
    else wd->control &= ~LAST_BIT;
    // While WRITE_GATE is open, wb is what the next kvoWD1793Step writes. Once e reaches 8 the
    // whole byte has been queued.
    wd->wb = (u8)pair;
    wd->e++;
}

// The first pair is queued now; stepState 4 queues the other seven, one per step.
void writeByte(kvoWD1793 *wd, u8 b) {
    wd->a = b;
    wd->e = 0;
    wd->stepState = 4;
    nextPair(wd);
}

// The same as writeByte for a 16-bit word of eight pairs, written as given without the clock rule.
void writeRaw(kvoWD1793 *wd, u16 w) {
    wd->aa = w;
    wd->e = 0;
    wd->stepState = 7;
    nextPair(wd);
}

// headerI stays at 255 until a sync is found. After the mark and six ID bytes, IdRead moves to
// state `then`.
void search(kvoWD1793 *wd, u32 then) {
    wd->marka = KVO_DISK_SYNC3;
    wd->headerI = 255;
    wd->stepState = 2;
    wd->next = then;
    wd->state = IdRead;
}

// The CRC starts from KVO_DISK_CRC_A1 and takes in every byte read, the CRC bytes included, so a
// field read without error leaves crc at 0.
void readBytes(kvoWD1793 *wd) {
    wd->crc = KVO_DISK_CRC_A1;
    wd->stepState = 3;
    wd->a = wd->e = 0;
}

// Runs the command state machine for event ev until it waits for the engine.
void run(kvoWD1793 *wd, Event ev) {
    // A case that breaks runs the next state at once within this call. A case that returns waits
    // for the engine's next event.
    for (;;) {
        const u8 cmd = wd->command;
        switch (wd->state) {
        case Idle: return;
        // If the motor is already on, spin-up is skipped. Otherwise c = 1 makes stepState 1 call
        // back on the next step, and SpinUpDone then sets HEAD_READY.
        case SpinUp:
            if (wd->control & MOTOR) {
                wd->state = wd->next;
                break;
            }
            wantSound(wd, SoundMotor, true);
            wd->control |= MOTOR;
            wd->c = 1;
            wd->stepState = 1;
            wd->state = SpinUpDone;
            return;
        case SpinUpDone:
            wd->control |= HEAD_READY;
            wd->state = wd->next;
            break;
        case TypeI:
            // With bit 3 set, the motor spins up first. With it clear, the MOTOR bit is dropped
            // and the head moves at once.
            if (cmd & 0x08) {
                wd->next = TypeIStart;
                wd->state = SpinUp;
            } else {
                wd->control &= ~MOTOR;
                wd->state = TypeIStart;
            }
            break;
        case TypeIStart:
            // For 0x40-0x7F, bit 5 picks stepping out and its absence stepping in. Plain Step
            // (0x20-0x3F) keeps the last direction. Bit 4 also updates the track register through
            // TrackMove.
            if (cmd >= 0x20) {  // Step, Step-in, Step-out
                if (cmd >= 0x40) {
                    if (cmd & 0x20) wd->control &= ~STEP_IN;
                    else wd->control |= STEP_IN;
                }
                wd->state = (cmd & 0x10) ? TrackMove : HeadStep;
                break;
            }
            // Starting from an assumed track 0xFF with destination 0, SeekCompare steps out until
            // HeadStep finds the drive at track 0.
            if (cmd < 0x10) {  // Restore
                wd->track = 0xFF;
                wd->data = 0;
            }
            // Seek takes its destination from the data register.
            wd->dsr = wd->data;
            wd->state = SeekCompare;
            break;
        case SeekCompare:
            if (wd->track == wd->dsr) {
                wd->state = Verify;
                break;
            }
            if (wd->track < wd->dsr) wd->control |= STEP_IN;
            else wd->control &= ~STEP_IN;
            wd->state = TrackMove;
            break;
        case TrackMove:
            // The u8 wraps, so stepping out from 0 gives 255.
            wd->track = (u8)(wd->track + ((wd->control & STEP_IN) ? 1 : -1));
            wd->state = HeadStep;
            break;
        case HeadStep: {
            kvoDisk *d = selected(wd);
            const bool in = wd->control & STEP_IN;
            // Stepping out with the drive already at track 0 moves nothing, sets the track
            // register to 0 and goes on to Verify.
            if (!in && d && d->t == 0) {
                wd->track = 0;
                wd->state = Verify;
                break;
            }
            if (d) kvodisk::step(d, in ? KVO_DISK_IN : KVO_DISK_OUT);
            wantSound(wd, SoundSeek, true);
            // The step time becomes the countdown for stepState 1. Seek and Restore compare again
            // after it; Step commands go to Verify after one step.
            wd->c = stepRates[wd->control & FAST][cmd & 3];
            wd->stepState = 1;
            wd->state = cmd < 0x20 ? SeekCompare : Verify;
            return;
        }
        case Verify:
            // Bit 2 asks for verification: an ID whose cylinder matches the track register must be
            // found within five index pulses.
            if (!(cmd & 0x04)) {
                finish(wd);
                return;
            }
            wd->retry = 5;
            search(wd, VerifyId);
            return;
        case IdRead:
            // Timeout arrives when the retry count of index pulses runs out.
            if (ev == Timeout) {
                wd->status |= NOT_FOUND;
                finish(wd);
                return;
            }
            // header[0] collects the address mark and header[1..6] the cylinder, head, sector,
            // size and two CRC bytes.
            if (ev == Sync) {
                readBytes(wd);
                wd->headerI = 0;
                return;
            }
            if (ev != Byte) return;
            wd->header[wd->headerI++] = wd->a;
            // A first byte other than 0xFE is some other field, so the search restarts with the
            // same target.
            if (wd->headerI == 1 && wd->a != 0xFE) {
                search(wd, wd->next);
                return;
            }
            // Read Address hands the six bytes after the mark to the processor.
            if (wd->next == AddressBytes && wd->headerI > 1) deliver(wd, wd->a);
            if (wd->headerI < 7) return;
            wd->state = wd->next;
            if (wd->next == AddressBytes) {
                // The cylinder goes to the sector register; the end comes a byte later, so that the processor
                // can take the last CRC byte with its DRQ.
                wd->sector = wd->header[1];
                if (wd->crc) wd->status |= CRC_ERROR;
                return;
            }
            // Other targets check the header at once, with Now.
            ev = Now;
            break;
        case VerifyId:
            // Only an ID with a matching cylinder can end the verify. A CRC error on it is kept in
            // status while the search goes on until the index count runs out.
            if (wd->header[1] == wd->track) {
                if (wd->crc == 0) {
                    wd->status &= (u16)~CRC_ERROR;
                    finish(wd);
                    return;
                }
                wd->status |= CRC_ERROR;
            }
            search(wd, VerifyId);
            return;
        case AddressBytes:
            // The byte after the last CRC byte, or the index timeout, ends Read Address.
            if (ev == Byte || ev == Timeout) finish(wd);
            return;
        case TypeII:
            wd->next = Dispatch;
            wd->state = SpinUp;
            break;
        case Dispatch: {
            kvoDisk *d = selected(wd);
            const bool protect = d && d->wp;
            // These are 0x80-0xBF, and bit 5 set means Write Sector.
            if (cmd < 0xC0) {  // Read Sector, Write Sector
                if ((cmd & 0x20) && protect) {
                    wd->status |= PROTECTED;
                    finish(wd);
                    return;
                }
                wd->retry = 5;
                search(wd, SectorId);
                return;
            }
            if ((cmd & 0xF0) == 0xC0) {  // Read Address
                wd->retry = 5;
                search(wd, AddressBytes);
                return;
            }
            // Read Track and Write Track start at the next index pulse (stepState 6).
            if ((cmd & 0xF0) == 0xE0) {  // Read Track
                wd->stepState = 6;
                wd->state = TrackWait;
                return;
            }
            if (protect) {  // Write Track
                wd->status |= PROTECTED;
                finish(wd);
                return;
            }
            // The first byte is requested before the index pulse, so WriteTrackWait can see
            // whether it arrived.
            wd->control |= DRQ;
            wd->stepState = 6;
            wd->state = WriteTrackWait;
            return;
        }
        case SectorId: {
            const u8 *h = wd->header;
            // With bit 1 set, the side bit of the ID's head byte must equal command bit 3.
            const bool sideOk = !(cmd & 0x02) || (h[2] & 1) == ((cmd >> 3) & 1);
            if (h[1] != wd->track || h[3] != wd->sector || !sideOk) {
                search(wd, SectorId);
                return;
            }
            if (wd->crc) {
                wd->status |= CRC_ERROR;
                search(wd, SectorId);
                return;
            }
            wd->status &= (u16)~CRC_ERROR;
            // The size comes from the low two bits of N: N = 2 gives 128 << 2 = 512 bytes.
            wd->c = 128u << (h[4] & 3);
            // The data field has its own syncs. The search counts against the same retry index
            // pulses.
            wd->marka = KVO_DISK_SYNC3;
            wd->stepState = 2;
            if (cmd & 0x20) {
                wd->control |= DRQ;  // the first byte is asked for at once
                wd->state = WriteSync;
            } else {
                wd->state = DataSync;
            }
            return;
        }
        case DataSync:
            if (ev == Timeout) {
                wd->status |= NOT_FOUND;
                finish(wd);
                return;
            }
            if (ev != Sync) return;
            readBytes(wd);
            wd->state = DataMark;
            return;
        case DataMark:
            if (ev == Timeout) {
                wd->status |= NOT_FOUND;
                finish(wd);
                return;
            }
            // 0xFB is a normal data mark and 0xF8 a deleted one. Any other byte means no data
            // field follows this ID, so the ID search resumes.
            if (wd->a == 0xFB) wd->status &= (u16)~DELETED;
            else if (wd->a == 0xF8) wd->status |= DELETED;
            else {
                search(wd, SectorId);
                return;
            }
            wd->headerI = 0;  // CRC bytes read
            wd->state = DataBytes;
            return;
        case DataBytes:
            if (ev == Timeout) {
                wd->status |= NOT_FOUND;
                finish(wd);
                return;
            }
            // Each Byte event hands one of the c data bytes to the processor. The two CRC bytes
            // after them are only counted in headerI.
            if (wd->c) {
                wd->c--;
                deliver(wd, wd->a);
                return;
            }
            if (++wd->headerI < 2) return;
            if (wd->crc) wd->status |= CRC_ERROR;
            else wd->status &= (u16)~CRC_ERROR;
            // Bit 4 goes on to the next sector number with a fresh count of five index pulses.
            if (!(cmd & 0x10)) {
                finish(wd);
                return;
            }
            wd->sector++;
            wd->retry = 5;
            search(wd, SectorId);
            return;
        case WriteSync:
            if (ev == Timeout) {
                wd->status |= NOT_FOUND;
                finish(wd);
                return;
            }
            if (ev != Sync) return;
            wd->control |= WRITE_GATE | LAST_BIT;  // A1 ends with a 1
            // writeByte does not touch crc, so the data mark is folded in here. Command bit 0
            // picks the deleted mark.
            wd->crc = crcByte(KVO_DISK_CRC_A1, (cmd & 1) ? 0xF8 : 0xFB);
            wd->headerI = 1;
            wd->state = WriteBytes;
            writeByte(wd, (cmd & 1) ? 0xF8 : 0xFB);
            return;
        case WriteBytes:
            // headerI steps through the field: 1 for data bytes, 2 and 3 for the CRC high and low
            // bytes, then 4 with the gate closed.
            if (wd->headerI == 1 && wd->c) {
                // DRQ is raised again only while more bytes remain, so a 512-byte sector makes 512
                // requests, the first from SectorId.
                const u8 b = takeByte(wd, wd->c > 1);
                wd->c--;
                wd->crc = crcByte(wd->crc, b);
                writeByte(wd, b);
            } else if (wd->headerI == 1) {
                wd->headerI = 2;
                writeByte(wd, (u8)(wd->crc >> 8));
            } else if (wd->headerI == 2) {
                wd->headerI = 3;
                writeByte(wd, (u8)wd->crc);
            } else {
                // The last pair is out: the gate closes now, and the next step finishes the cell byte.
                wd->control &= ~WRITE_GATE;
                wd->stepState = 5;
                wd->headerI = 4;
            }
            return;
        case TrackWait:
            if (ev != Index) return;
            readBytes(wd);
            wd->state = TrackBytes;
            return;
        case TrackBytes:
            // stepState 6 set retry to 1, so the next index pulse ends the command.
            if (ev == Timeout) {
                finish(wd);
                return;
            }
            // Every byte, marks included, goes to the processor until that pulse.
            deliver(wd, wd->a);
            return;
        case WriteTrackWait:
            if (ev != Index) return;
            if (wd->control & DRQ) {  // no byte before the index pulse
                wd->status |= LOST;
                finish(wd);
                return;
            }
            wd->control |= WRITE_GATE;
            // crch set means the low CRC byte of an F7 is still due in the next byte slot, without
            // taking a processor byte.
            wd->crch = 0;
            wd->state = WriteTrackBytes;
            ev = Now;
            [[fallthrough]];
        case WriteTrackBytes: {
            if (ev == Timeout) {  // the next index pulse
                finish(wd);
                return;
            }
            if (wd->crch) {  // the low CRC byte of an F7
                wd->crch = 0;
                writeByte(wd, (u8)wd->crc);
                return;
            }
            const u8 b = takeByte(wd, true);
            // 0xF5 writes the A1 word and presets the CRC, and 0xF6 writes the C2 word. 0xF7
            // writes the CRC, high byte first. Every other byte is written and added to the CRC.
            if (b == 0xF5) {
                wd->crc = KVO_DISK_CRC_A1;
                writeRaw(wd, RAW_A1);
            } else if (b == 0xF6) {
                writeRaw(wd, RAW_C2);
            } else if (b == 0xF7) {
                wd->crch = 1;
                writeByte(wd, (u8)(wd->crc >> 8));
            } else {
                wd->crc = crcByte(wd->crc, b);
                writeByte(wd, b);
            }
            return;
        }
        default:
            finish(wd);
            return;
        }
    }
}

}  // namespace

extern "C" {

// Only the drive-enable bits 12-15 of the control word survive. The motor and seek sounds are
// asked to stop.
void kvoWD1793Reset(kvoWD1793 *wd) {
    wd->state = Idle;
    wd->stepState = 0;
    wd->next = 0;
    wd->c = 0;
    wd->control &= ENABLES;
    wd->dsr = 0;
    wd->command = 0;
    wd->track = 0xFF;
    wd->status = TYPE1;
    wd->headerI = 0;
    wd->diskS = 0;
    wd->retry = 0;
    wd->crc = 0xFFFF;
    wd->side = 0;
    wantSound(wd, SoundMotor, false);
    wantSound(wd, SoundSeek, false);
}

// The marks are cleared without stop requests, and the device drops every sound of this
// controller.
void kvoWD1793Forget(kvoWD1793 *wd) {
    wd->motorV = wd->seekV = nullptr;
    if (brxAudioDevice *dev = kvoMachineAudioDevice(wd->tag)) brxAudioDeviceForget(dev, wd);
}

void kvoWD1793Write(kvoWD1793 *wd, u8 a, u8 v) {
    // The low two bits of a pick the register: 0 command, 1 track, 2 sector, 3 data. A data write
    // clears DRQ, which takeByte reads as a byte supplied.
    switch (a & 3) {
    case 1: wd->track = v; return;
    case 2: wd->sector = v; return;
    case 3:
        wd->data = v;
        wd->control &= ~DRQ;
        return;
    default: break;
    }
    if ((v & 0xF0) == 0xD0) {  // Force Interrupt
        if (wd->status & BUSY) {
            wd->state = Idle;
            wd->stepState = 0;
            wd->status &= (u16)~BUSY;
            wd->control &= ~(DRQ | WRITE_GATE);
            wd->retry = 15;
        } else {
            wd->status = TYPE1;
        }
        if (v & 0x08) wd->control |= FORCED;
        else if (v & 0x0F) wd->control = (wd->control & ~0xF0000u) | (u32)(v & 0x0F) << 16;
        else wd->control &= ~(INTRQ | FORCED);
        return;
    }
    // A command written while busy is ignored.
    if (wd->status & BUSY) return;
    wd->control &= ~(INTRQ | FORCED);
    wd->command = v;
    const u32 drive = wd->diskS & 3;
    // The drive needs a disk and its enable bit (0x1000 << drive). Otherwise the command ends at
    // once with NOT_READY and INTRQ.
    if (!wd->disk[drive] || !(wd->control & (0x1000u << drive))) {
        wd->status = NOT_READY;
        wd->control |= INTRQ;
        return;
    }
    if (v < 0x80) {
        wd->status = TYPE1 | BUSY;
        wd->state = TypeI;
    } else {
        wd->status = BUSY;
        wd->state = TypeII;
    }
    run(wd, Now);
}

u8 kvoWD1793Read(kvoWD1793 *wd, u8 a) {
    switch (a & 3) {
    case 1: return wd->track;
    case 2: return wd->sector;
    case 3:
        wd->control &= ~DRQ;
        return wd->data;
    default: break;
    }
    // Reading the status register clears INTRQ.
    wd->control &= ~INTRQ;
    u8 s = (u8)wd->status;
    kvoDisk *d = selected(wd);
    // A drive with no disk reads as not ready.
    if (!d) return s | NOT_READY;
    if (wd->status & 0x100) s = (u8)((s & ~PROTECTED) | (d->wp ? PROTECTED : 0));
    if (wd->status & 0x200) s = (u8)((s & ~LOST) | (d->t == 0 ? LOST : 0));
    if ((wd->status & 0x400) && (d->s & KVO_DISK_INDEX)) s |= DRQ_BIT;
    else s = (u8)((s & ~DRQ_BIT) | ((wd->control & DRQ) ? DRQ_BIT : 0));
    return s;
}

void kvoWD1793Step(kvoWD1793 *wd) {
    const u32 sel = wd->diskS & 3;
    const u32 side = wd->side ? KVO_DISK_SIDE1 : 0;
    u8 r = 0;
    if (kvoDisk *d = wd->disk[sel]) {
        u32 ctl = side;
        if ((wd->control & WRITE_GATE) && !d->wp) ctl |= KVO_DISK_WRITE | wd->wb;
        r = kvodisk::step(d, ctl);
    }
    for (u32 k = 0; k < 4; k++)  // the other drives turn too
        if (k != sel && wd->disk[k]) kvodisk::step(wd->disk[k], side);
    const u32 ss = wd->stepState;
    bool edge = false;
    // Only a rising edge of the index line counts as a pulse.
    if (__builtin_expect((r ^ wd->diskP) & KVO_DISK_INDEX, 0)) {
        edge = (r & KVO_DISK_INDEX) != 0;
        // In the searches, transfers and writes each index pulse counts; the last one ends the command.
        if (edge && (ss == 2 || ss == 3 || ss == 4 || ss == 7) && wd->retry && --wd->retry == 0) {
            // diskP is stored before run returns early, so the same edge is not seen again.
            wd->diskP = r;
            run(wd, Timeout);
            return;
        }
    }
    wd->diskP = r;
    switch (ss) {
    case 0:
        // When idle, the 15 from finish counts down index pulses to motor off. After a reset retry
        // is 0, so nothing counts.
        if (edge && wd->retry && --wd->retry == 0) {
            wd->control &= ~(MOTOR | HEAD_READY);
            wantSound(wd, SoundMotor, false);
        }
        return;
    case 1:
        // c = 1 goes on at the next step, and c = 0 goes on at once.
        if (wd->c && --wd->c) return;
        wantSound(wd, SoundSeek, false);
        run(wd, Now);
        return;
    case 2:
        // marka is shifted two bits for each pair that matches its low bits, and any mismatch
        // reloads it. Only an unbroken run empties it and reports Sync.
        if ((r & 3) == (wd->marka & 3)) {
            wd->marka >>= 2;
            if (!wd->marka) {
                wd->marka = KVO_DISK_SYNC3;
                run(wd, Sync);
            }
        } else {
            wd->marka = KVO_DISK_SYNC3;
        }
        return;
    case 3: {
        const u32 pair = r & 3;
        // Pair 3 is a weak cell and reads as a random bit. Otherwise the data bit is the pair's
        // top bit.
        const u32 bit = pair == 3 ? (kvoRandomNext() & 1) : pair >> 1;
        wd->a = (u8)((wd->a << 1) | bit);
        // Each byte enters crc before run sees it.
        if (++wd->e == 8) {
            wd->e = 0;
            wd->crc = crcByte(wd->crc, wd->a);
            run(wd, Byte);
        }
        return;
    }
    case 4:
    case 7:
        if (wd->e < 8) {
            nextPair(wd);
            return;
        }
        // After all eight pairs, run queues the next byte or closes the gate.
        run(wd, Byte);
        return;
    case 5:
        // This comes one step after the gate closed, and the disk is told the write ended on the
        // current side.
        if (kvoDisk *d = selected(wd)) kvoDiskEndWrite(d, side);
        // A sector written: the next one with the m flag, else the end.
        if (wd->command & 0x10) {
            wd->sector++;
            wd->retry = 5;
            search(wd, SectorId);
        } else {
            finish(wd);
        }
        return;
    // retry = 1 lets stepState 3 end Read Track at the next pulse. Write Track never reaches
    // stepState 3, so its next pulse gives no Timeout.
    case 6:
        if (edge) {
            wd->retry = 1;
            run(wd, Index);
        }
        return;
    default: return;
    }
}

}  // extern "C"
