// flash.cpp -- the W25Q serial flash and the W29C040 / SST39SF040 parallel flashes.
#include "storage/flash.h"

#include <stdlib.h>
#include <string.h>

#include "common/random.h"

namespace {

constexpr u32 kParallelSize = 0x80000;   // 512 KiB
constexpr u32 kParallelMask = 0x7FFFF;   // memory address bits
constexpr u32 kUnlockMask = 0x7FFF;      // bits compared with the unlock addresses
constexpr u32 kUnlock1 = 0x5555;
constexpr u32 kUnlock2 = 0x2AAA;

bool isUnlock(u32 address, u8 value, u32 where, u8 what) {
    return (address & kUnlockMask) == where && value == what;
}

// Time passed since the last access. The owner's time restarts at every machine reset, so a time below the stored
// one counts as no time passed.
u64 elapsedSince(u64 *last, u64 time) {
    u64 e = time >= *last ? time - *last : 0;
    *last = time;
    return e;
}

// ---- W25Q -------------------------------------------------------------------------------------------------------

enum : u32 { kBusy = 1u, kWel = 2u, kSus = 1u << 15, kVolatileWel = 1u << 16 };
enum : u32 { kSelectHigh = 1u, kPoweredDown = 2u };

const u8 kJedec[2][3] = {{0xEF, 0x40, 0x16}, {0xEF, 0x40, 0x18}};
const u8 kDeviceId[2] = {0x15, 0x17};

void eraseRange(w25qx *f, u32 start, u32 size, u64 busy) {
    memset(f->mem + start, 0xFF, size);
    f->time = busy;
    f->s.s32 = (f->s.s32 & ~3u) | kBusy;
}

// The end of a transaction (chip select rising) with the write enable latch set.
void finish(w25qx *f) {
    u32 at = f->pt.pt32 & f->mask;
    switch (f->command) {
    case 0x02:
    case 0x05: f->s.s32 &= ~kWel; break;
    case 0x20: eraseRange(f, at & ~0xFFFu, 0x1000, 120); break;
    case 0x52: eraseRange(f, at & ~0x7FFFu, 0x8000, 480); break;
    case 0xD8: eraseRange(f, at & ~0xFFFFu, 0x10000, 600); break;
    case 0x60:
    case 0xC7: eraseRange(f, 0, f->mask + 1, 28); break;
    default: break;
    }
}

// Takes an address byte in substates 1-3; the address is kept within the chip as soon as it is complete.
void addressByte(w25qx *f, u8 byte) {
    f->pt.pt[3 - f->substate] = byte;
    if (f->substate == 3) {
        f->substate = 0;
        f->pt.pt32 &= f->mask;
    } else {
        f->substate++;
    }
}

void commandByte(w25qx *f, u8 byte) {
    bool busy = f->s.s32 & kBusy;
    f->command = byte;
    switch (byte) {
    case 0x03:
    case 0x02:
    case 0x20:
    case 0x52:
    case 0xD8:
        if (!busy) {
            f->state = byte == 0x03 ? 4 : byte == 0x02 ? 6 : 7;
            f->substate = 1;
        }
        break;
    case 0x60:
    case 0xC7:
        if (!busy) {
            f->state = 7;
            f->substate = 0;
        }
        break;
    case 0x05: f->state = 2; break;
    case 0x35: f->state = 3; break;
    case 0x06:
        if (!busy) {
            f->s.s32 |= kWel;
            f->state = 0;
        }
        break;
    case 0x04:
        if (!busy) {
            f->s.s32 &= ~(kWel | kVolatileWel);
            f->state = 0;
        }
        break;
    case 0x50:
        if (!busy) {
            f->s.s32 |= kVolatileWel;
            f->state = 0;
        }
        break;
    case 0x9F:
        f->state = 11;
        f->pt.pt32 = 0;
        break;
    case 0xAB:
        f->state = 8;
        f->substate = 1;
        break;
    case 0x90:
        f->state = 9;
        f->substate = 1;
        break;
    case 0x4B:
        f->state = 10;
        f->substate = 1;
        break;
    case 0xB9: f->control |= kPoweredDown; break;
    case 0x75:
        if (busy) f->s.s32 |= kSus;
        break;
    case 0x7A:
        if (!busy) f->s.s32 &= ~kSus;
        break;
    default:
        if (!busy) f->state = 0;
        break;
    }
}

} // namespace

extern "C" {

w25qx *w25qxCreate(u32 type) {
    w25qx *f = (w25qx *)calloc(1, sizeof(w25qx));
    if (!f) return nullptr;
    f->type = type ? 1 : 0;
    f->mask = f->type ? 0xFFFFFF : 0x3FFFFF;
    f->mem = (u8 *)calloc(f->mask + 1, 1);
    if (!f->mem) {
        free(f);
        return nullptr;
    }
    u64 high = kvoRandomNext();
    f->id.id64 = high << 32 | kvoRandomNext();
    return f;
}

void w25qxFree(w25qx *f) {
    if (!f) return;
    free(f->mem);
    free(f);
}

void w25qxReset(w25qx *f) {
    f->control = 0;
    f->s.s32 = 0;
    f->state = 0;
}

void w25qxCS(w25qx *f, u8 cs) {
    u32 level = cs & 1;
    u32 old = f->control & kSelectHigh;
    if (level == old) return;
    f->control = (f->control & ~kSelectHigh) | level;
    if (!level) {
        f->state = 1;
        return;
    }
    f->state = 0;
    if (f->s.s32 & kWel) finish(f);
}

void w25qxDo(w25qx *f, u8 byte, u8 *outByte, u64 time) {
    *outByte = 0xFF;
    if (f->time) {
        if (time >= f->time) {
            f->time = 0;
            f->s.s32 &= ~kBusy;
        } else {
            f->time -= time;
        }
    }
    if (f->control & kPoweredDown) {
        if (f->state == 1 && byte == 0xAB) f->control &= ~kPoweredDown;
        return;
    }
    if (f->control & kSelectHigh) return;
    switch (f->state) {
    case 1: commandByte(f, byte); break;
    case 2: *outByte = f->s.s[0]; break;
    case 3: *outByte = f->s.s[1]; break;
    case 4:
        if (f->substate) {
            addressByte(f, byte);
        } else {
            *outByte = f->mem[f->pt.pt32];
            f->pt.pt32 = (f->pt.pt32 + 1) & f->mask;
        }
        break;
    case 6:
        if (!(f->s.s32 & kWel)) break;
        if (f->substate) {
            addressByte(f, byte);
        } else {
            f->mem[f->pt.pt32] = byte;
            f->pt.pt32 = (f->pt.pt32 + 1) & f->mask;
        }
        break;
    case 7:
        if (f->substate) addressByte(f, byte);
        break;
    case 8:
        if (f->substate) {
            f->substate = f->substate == 3 ? 0 : f->substate + 1;
        } else {
            *outByte = kDeviceId[f->type];
        }
        break;
    case 11:
        // Three identification bytes; the bytes after them are not defined by the part: 0xFF.
        if (f->pt.pt[0] < 3) *outByte = kJedec[f->type][f->pt.pt[0]++];
        break;
    default: break;
    }
}

} // extern "C"

// ---- W29C040 ----------------------------------------------------------------------------------------------------

namespace {

enum : u32 { kWriteProtect = 1, kDataProtect = 2, kLowLock = 8, kHighLock = 16, kIdent = 32 };
enum : u32 {
    kIdle = 0,
    kUnlockA = 1,
    kUnlockB = 2,
    kLockout = 4,
    kExt = 16,
    kExtA = 17,
    kExtB = 18,
    kOpen = 128,
    kLoading = 256,
    kProgramming = 512,
    kErasing = 1024,
};
constexpr u64 kLoadWindow = 1500;
constexpr u64 kProgramTime = 40000;
constexpr u64 kChipEraseTime = 200000;

struct W29Private : w29c040 {
    u8 toggle; // data-polling toggle of bit 7 while loading or programming
};

W29Private *priv(w29c040 *f) { return static_cast<W29Private *>(f); }

// The page buffer goes to memory; programming then runs for what is left of its time.
void commitPage(w29c040 *f, u64 elapsed) {
    memcpy(f->mem + f->page, f->b, sizeof f->b);
    u64 spent = elapsed + f->c;
    f->c = spent < kProgramTime ? kProgramTime - spent : 0;
    f->state = kProgramming;
}

void endOperation(w29c040 *f) {
    f->c = 0;
    f->state = (f->status & kDataProtect) ? kIdle : kOpen;
}

void chipErase(w29c040 *f) {
    if (f->status & (kWriteProtect | kLowLock | kHighLock)) {
        f->state = kIdle;
        return;
    }
    memset(f->mem, 0xFF, kParallelSize);
    f->state = kErasing;
    f->c = kChipEraseTime;
}

bool w29Refused(const w29c040 *f, u32 address) {
    return (f->status & kWriteProtect) || (address < 0x4000 && (f->status & kLowLock)) ||
           (address >= 0x7C000 && (f->status & kHighLock));
}

// A write in one of the command states (anything but loading, programming and erasing).
void w29Command(w29c040 *f, u32 address, u8 value) {
    switch (f->state) {
    case kUnlockA:
    case kExtA:
        if (isUnlock(address, value, kUnlock2, 0x55)) {
            f->state = f->state == kUnlockA ? kUnlockB : kExtB;
            return;
        }
        f->state = kIdle;
        [[fallthrough]];
    case kIdle:
    case kExt:
        if (isUnlock(address, value, kUnlock1, 0xAA)) f->state = f->state == kExt ? kExtA : kUnlockA;
        return;
    case kUnlockB:
        switch (value) {
        case 0x80: f->state = kExt; break;
        case 0x90:
            f->status |= kIdent;
            f->state = kIdle;
            break;
        case 0xA0:
            f->status |= kDataProtect;
            f->state = kOpen;
            break;
        case 0xF0:
            f->status &= ~kIdent;
            f->state = kIdle;
            break;
        default: break;
        }
        return;
    case kExtB:
        switch (value) {
        case 0x10: chipErase(f); break;
        case 0x20:
            f->status &= ~kDataProtect;
            f->state = kOpen;
            break;
        case 0x40: f->state = kLockout; break;
        case 0x60:
            f->status |= kIdent;
            f->state = kIdle;
            break;
        default: f->state = kIdle; break;
        }
        return;
    case kLockout:
        if (value == 0x00) f->status |= kLowLock;
        if (value == 0xFF) f->status |= kHighLock;
        f->state = kIdle;
        return;
    case kOpen:
        if (isUnlock(address, value, kUnlock1, 0xAA)) {
            f->state = kUnlockA;
            return;
        }
        address &= kParallelMask;
        if (w29Refused(f, address)) return;
        memset(f->b, 0xFF, sizeof f->b);
        f->b[address & 0xFF] = value;
        f->c = kLoadWindow;
        f->last = value;
        f->page = address & ~0xFFu;
        f->state = kLoading;
        return;
    default: return;
    }
}

} // namespace

namespace {

// The memory of a parallel chip, erased (0xFF), and its debug byte map (zero). False when either is not had.
bool parallelArrays(u8 *&mem, u8 *&memD) {
    mem = (u8 *)malloc(kParallelSize);
    memD = (u8 *)calloc(kParallelSize, 1);
    if (!mem || !memD) return false;
    memset(mem, 0xFF, kParallelSize);
    return true;
}

} // namespace

extern "C" {

w29c040 *kvoW29c040Create(void) {
    W29Private *f = (W29Private *)calloc(1, sizeof(W29Private));
    if (f && !parallelArrays(f->mem, f->memD)) {
        kvoW29c040Free(f);
        return nullptr;
    }
    return f;
}

void kvoW29c040Free(w29c040 *f) {
    if (!f) return;
    free(f->mem);
    free(f->memD);
    free(priv(f));
}

void kvoW29c040Reset(w29c040 *f) {
    f->state = kIdle;
    f->status &= kWriteProtect | kDataProtect;
}

void kvoW29c040Write(w29c040 *f, u32 address, u8 value, u64 time) {
    u64 elapsed = elapsedSince(&f->time, time);
    if (f->state == kLoading) {
        if (f->c >= elapsed) {
            f->c -= elapsed;
            if ((address & kParallelMask & ~0xFFu) == f->page) {
                f->b[address & 0xFF] = value;
                f->last = value;
                f->c = kLoadWindow;
            }
            return;
        }
        commitPage(f, elapsed);
        elapsed = 0;
    }
    if (f->state == kProgramming || f->state == kErasing) {
        if (f->c >= elapsed) {
            f->c -= elapsed;
            return;
        }
        endOperation(f);
    }
    w29Command(f, address, value);
}

u8 kvoW29c040ReadsPlain(const w29c040 *f) {
    return f->state != kLoading && f->state != kProgramming && f->state != kErasing && !(f->status & kIdent);
}

u8 kvoW29c040Read(w29c040 *f, u32 address, u64 time) {
    u64 elapsed = elapsedSince(&f->time, time);
    u32 at = address & kParallelMask;
    if (f->state == kLoading) {
        if (f->c >= elapsed) {
            f->c -= elapsed;
            elapsed = 0;
        } else {
            commitPage(f, elapsed);
            elapsed = 0;
        }
    }
    if (f->state == kProgramming) {
        if (f->c && f->c >= elapsed) {
            f->c -= elapsed;
        } else {
            endOperation(f);
        }
    }
    if (f->state == kLoading || f->state == kProgramming) {
        W29Private *p = priv(f);
        p->toggle ^= 0x80;
        return p->toggle | (f->mem[at] & 0x7F);
    }
    if (f->state == kErasing) {
        if (f->c >= elapsed) {
            f->c -= elapsed;
            f->last = ~f->last & 0x40;
            return (u8)f->last;
        }
        endOperation(f);
    }
    if (f->status & kIdent) {
        switch (address & 0xFF) {
        case 0x00: return 0xDA;
        case 0x01: return 0x46;
        case 0x02: return (f->status & kLowLock) ? 0xFF : 0xFE;
        case 0xF2: return (f->status & kHighLock) ? 0xFF : 0xFE;
        default: break;
        }
    }
    return f->mem[at];
}

} // extern "C"

// ---- SST39SF040 -------------------------------------------------------------------------------------------------

namespace {

enum : u32 { kSstProgram = 32, kSstIdent = 80, kSstBusy = 255 };
constexpr u64 kSstByteTime = 80;
constexpr u64 kSstSectorTime = 100000;
constexpr u64 kSstChipTime = 400000;

void sstBusy(sst39sf040 *f, u64 c) {
    f->state = kSstBusy;
    f->c = c;
}

} // namespace

extern "C" {

sst39sf040 *kvoSST39sf040Create(void) {
    sst39sf040 *f = (sst39sf040 *)calloc(1, sizeof(sst39sf040));
    if (f && !parallelArrays(f->mem, f->memD)) {
        kvoSST39sf040Free(f);
        return nullptr;
    }
    return f;
}

void kvoSST39sf040Free(sst39sf040 *f) {
    if (!f) return;
    free(f->mem);
    free(f->memD);
    free(f);
}

void kvoSST39sf040Reset(sst39sf040 *f) { f->state = kIdle; }

u8 kvoSST39sf040ReadsPlain(const sst39sf040 *f) { return f->state != kSstIdent && f->state != kSstBusy; }

void kvoSST39sf040Write(sst39sf040 *f, u32 address, u8 value, u64 time) {
    u64 elapsed = elapsedSince(&f->time, time);
    switch (f->state) {
    case kSstBusy:
        if (f->c < elapsed) {
            f->c = 0;
            f->state = isUnlock(address, value, kUnlock1, 0xAA) ? kUnlockA : kIdle;
        } else {
            f->c -= elapsed;
        }
        return;
    case kSstIdent:
        if (value == 0xF0) f->state = kIdle;
        return;
    case kSstProgram:
        f->mem[address & kParallelMask] = value;
        sstBusy(f, kSstByteTime);
        return;
    case kUnlockB:
        if (value == 0x80) {
            f->state = kExt;
            return;
        }
        if (value == 0x90 || value == 0xA0) {
            f->state = value == 0x90 ? kSstIdent : kSstProgram;
            return;
        }
        f->state = kIdle;
        break;
    case kExtB:
        if (value == 0x30) {
            memset(f->mem + (address & kParallelMask & ~0xFFFu), 0xFF, 0x1000);
            sstBusy(f, kSstSectorTime);
            return;
        }
        if (value == 0x10) {
            memset(f->mem, 0xFF, kParallelSize);
            sstBusy(f, kSstChipTime);
            return;
        }
        f->state = kIdle;
        break;
    case kUnlockA:
    case kExtA:
        if (isUnlock(address, value, kUnlock2, 0x55)) {
            f->state = f->state == kUnlockA ? kUnlockB : kExtB;
            return;
        }
        f->state = kIdle;
        break;
    default: break;
    }
    // idle or after 0x80, or a sequence broken above and examined again
    if ((f->state == kIdle || f->state == kExt) && isUnlock(address, value, kUnlock1, 0xAA))
        f->state = f->state == kExt ? kExtA : kUnlockA;
}

u8 kvoSST39sf040Read(sst39sf040 *f, u32 address, u64 time) {
    u64 elapsed = elapsedSince(&f->time, time);
    u32 at = address & kParallelMask;
    if (f->state == kSstIdent) return (address & 1) ? 0xB7 : 0xBF;
    if (f->state == kSstBusy) {
        if (f->c >= elapsed) {
            f->c -= elapsed;
            f->ban ^= 0x40;
            return f->ban | ((f->mem[at] & ~0x40) ^ 0x80);
        }
        f->c = 0;
        f->state = kIdle;
    }
    return f->mem[at];
}

} // extern "C"
