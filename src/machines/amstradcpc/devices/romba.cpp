// romba.cpp -- the ROMBA cartridge: ROM paging, the copy engine and the sample player.
#include "machines/amstradcpc/devices/romba.h"

#include <cstdlib>

#include "machines/amstradcpc/devices/deviceBus.h"

namespace {

using namespace cpcdev;

// The mask keeps any source offset inside the 8 MB.
constexpr u32 kRomSize = 0x800000, kRomMask = kRomSize - 1;
// Page 7 starts at offset 0x1C000.
constexpr u32 kFirmware = 7 * 0x4000;

// Engine states.
enum : u16 {
    kIdle = 1,
    kCopyStart = 2,
    kCopyAlign = 4,
    kCopyRead = 8,
    kCopyWait = 16,
    kCopyWrite = 32,
    kPlayStart = 64,
    kPlayFetch = 128,
    kPlayHold = 512,
};

// The control register bits written at 0xFC08.
enum : u8 { kStart = 1, kStepSrc = 2, kStepDst = 4, kWholeSrc = 0x40, kSamples = 0x80 };

// This bit is set in `controlLines` for as long as a copy runs.
constexpr u32 kHeld = 0x20;  // controlLines: processor held

inline kvoCPCRomba *of(const amstradCPC464 *m) { return board<kvoCPCRomba>(m, kSlotCartridge); }

// With bit 6 clear, only the low 14 bits are used, so src 0x12345 reads rom[0x2345] in page 0.
inline u8 sourceByte(const kvoCPCRomba *r) {
    return r->rom[(r->ctrl & kWholeSrc) ? r->src & kRomMask : r->src & 0x3FFF];
}

// 0 maps to 0.0 and 255 to 1.0. With no DAC nothing is written.
inline void output(kvoCPCRomba *r, u8 v) {
    if (r->dac) *r->dac = (float)v / 255.0f;
}

// The write is passed on first, then decoded. Every port write reruns the paging. A control write
// without bit 0 leaves a running copy or playback going.
void kvoCPCRombaOut(z80 *z, u16 port, u8 v) {
    amstradCPC464 *m = machine(z);
    kvoCPCRomba *r = of(m);
    r->pout(z, port, v);
    switch (port) {
    case 0xFC00: r->src = (r->src & ~0x0000FFu) | v; break;
    case 0xFC01: r->src = (r->src & ~0x00FF00u) | (u32)v << 8; break;
    case 0xFC02: r->src = (r->src & ~0xFF0000u) | (u32)v << 16; break;
    case 0xFC04: r->dst = (u16)((r->dst & 0xFF00) | v); break;
    case 0xFC05: r->dst = (u16)((r->dst & 0x00FF) | v << 8); break;
    case 0xFC06: r->len = (u16)((r->len & 0xFF00) | v); break;
    case 0xFC07: r->len = (u16)((r->len & 0x00FF) | v << 8); break;
    case 0xFC08:
        r->ctrl = v;
        if (v & kStart) r->state = (v & kSamples) ? kPlayStart : kCopyStart;
        break;
    case 0xFC09: r->div = v; break;
    case 0xFC0A: output(r, v); break;
    default: break;
    }
    // The match covers any port 0xDC00-0xDFFF, so 0xDF00 selects the upper page too.
    if ((port & 0xFC00) == 0xDC00) r->romSel = v;
    remap(m);
}

void kvoCPCRombaMapper(kvoMachine *k) {
    amstradCPC464 *m = machine(k);
    kvoCPCRomba *r = of(m);
    r->pmapper(k);
    // Quarters whose ROM is disabled keep what the mappers below set.
    if (lowerRom(m)) {
        m->bank[0] = r->rom + kFirmware;
        m->bankD[0] = r->romD + kFirmware;
    }
    if (upperRom(m)) {
        // romSel holds a byte, so only pages 0-255 can show as the upper ROM.
        const u32 page = (r->romSel & 0xFFu) * 0x4000;
        m->bank[3] = r->rom + page;
        m->bankD[3] = r->romD + page;
    }
}

// At the start of every tick. A copy holds the processor from its start to its last write; each byte takes a
// read and a write aligned on the bus's phase 3.
void kvoCPCRombaDevice(kvoMachine *k) {
    amstradCPC464 *m = machine(k);
    kvoCPCRomba *r = of(m);
    const u32 s = r->state;
    // The state is read before stepping, so the processor stays held through the tick that writes
    // the last byte and is released on the next tick.
    const bool held = s == kCopyStart || s == kCopyAlign || s == kCopyRead || s == kCopyWait || s == kCopyWrite;
    m->controlLines = held ? m->controlLines | kHeld : m->controlLines & ~kHeld;
    const bool phase3 = (m->machine.time & 3) == 3;
    switch (s) {
    case kCopyStart: r->state = kCopyAlign; break;
    case kCopyAlign:
        if (phase3) r->state = kCopyRead;
        break;
    case kCopyRead:
        r->d = sourceByte(r);
        r->state = kCopyWait;
        break;
    case kCopyWait:
        if (phase3) r->state = kCopyWrite;
        break;
    case kCopyWrite:
        // The write goes through the processor's current write hook, so boards chained above see
        // it.
        m->z80->set(m->z80, r->dst, r->d);
        // The copy ends after the write when `len` is 0, so `len` + 1 bytes move in all.
        if (r->len == 0) {
            r->state = kIdle;
            break;
        }
        r->len--;
        if (r->ctrl & kStepDst) r->dst++;
        if (r->ctrl & kStepSrc) r->src++;
        r->state = kCopyRead;
        break;
    case kPlayStart:
        if (!phase3) r->state = kPlayFetch;
        break;
    case kPlayFetch:
        r->d = sourceByte(r);
        // With div 1, c is 5: the fetch tick brings it to 4, four ticks count down to 0, and one
        // more tick advances, making 6 ticks (4 x div + 2).
        r->c = (u16)(r->div * 4 + 1);
        output(r, r->d);
        r->state = kPlayHold;
        [[fallthrough]];
    case kPlayHold:
        if (r->c > 0) {
            r->c--;
        } else if (r->len == 0) {
            r->state = kIdle;
        } else {
            r->len--;
            // Playback advances the source whatever bit 1 says.
            r->src++;
            r->state = kPlayFetch;
        }
        break;
    default: break;
    }
    if (r->pdevice) r->pdevice(k);
}

void kvoCPCRombaReset(kvoMachine *k, u32 hard) {
    amstradCPC464 *m = machine(k);
    kvoCPCRomba *r = of(m);
    r->ctrl = 0;
    r->src = 0;
    r->dst = r->len = 0;
    r->state = kIdle;
    output(r, 0);
    r->romSel = 0;
    r->d = r->div = 0;
    r->c = 0;
    r->preset(k, hard);
    remap(m);
}

}  // namespace

extern "C" {

// After a partial failure, Free releases whichever buffer was allocated.
kvoCPCRomba *kvoCPCRombaCreate(void) {
    kvoCPCRomba *r = (kvoCPCRomba *)calloc(1, sizeof(kvoCPCRomba));
    if (!r) return nullptr;
    r->rom = (u8 *)calloc(kRomSize, 1);
    r->romD = (u8 *)calloc(kRomSize, 1);
    if (!r->rom || !r->romD) {
        kvoCPCRombaFree(r);
        return nullptr;
    }
    r->state = kIdle;
    return r;
}

void kvoCPCRombaFree(kvoCPCRomba *r) {
    if (!r) return;
    free(r->rom);
    free(r->romD);
    free(r);
}

// The read callbacks are kept but not replaced; ROM reads come through the banks the mapper sets.
u32 kvoCPCRombaAttach(kvoCPCRomba *r, void *mp) {
    if (!isCpc(mp)) return 0;
    amstradCPC464 *m = machine(mp);
    z80 *z = m->z80;
    m->devices[kSlotCartridge] = r;
    r->pget = z->get;
    r->pgetD = z->getD;
    r->pout = z->outF;
    z->outF = kvoCPCRombaOut;
    chainPaging(m, r, kvoCPCRombaReset, kvoCPCRombaMapper);
    r->pdevice = m->machine.device;
    m->machine.device = kvoCPCRombaDevice;
    return 1;
}

}  // extern "C"
