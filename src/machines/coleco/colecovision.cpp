// colecovision.cpp -- the ColecoVision core: BIOS, RAM, cartridge banks, controllers, the sound chip's processor
// stall, and the entries of the prefixes kvoColecovisionNTSC and kvoColecovisionPAL.
#include "machines/coleco/colecovision.h"

#include <cstdlib>

#include "machines/dotMachine.h"

namespace {

using Rec = kvoColecovisionNTSC;

struct Storage {
    Rec rec;
    u8 vram[0x4000];
    u8 cpuD[0x10000];
    u8 rom[0x8000];
    u8 bios[0x2000];
    u8 ram[0x400];
};

// Controller word AND masks by USB HID usage (0 unmapped): high byte joystick mode, low byte keypad mode;
// bit 7 of both bytes is cleared while a mapped key is held.
constexpr auto makeKeys() {
    struct {
        u16 v[256];
    } k{};
    k.v[82] = 0x7E7F;  // Up
    k.v[79] = 0x7D7F;  // Right
    k.v[81] = 0x7B7F;  // Down
    k.v[80] = 0x777F;  // Left
    k.v[29] = 0x3F7F;  // Z: left button
    k.v[44] = 0x3F7F;  // Space: left button
    k.v[27] = 0x7F3F;  // X: right button
    // Keypad 1-9, 0 (codes 0xD, 0x7, 0xC, 0x2, 0x3, 0xE, 0x5, 0x1, 0xB, 0xA) on the digit row and the keypad.
    constexpr u16 digits[10] = {0x7F7D, 0x7F77, 0x7F7C, 0x7F72, 0x7F73, 0x7F7E, 0x7F75, 0x7F71, 0x7F7B, 0x7F7A};
    for (int i = 0; i < 10; i++) k.v[30 + i] = k.v[89 + i] = digits[i];
    k.v[45] = k.v[84] = 0x7F76;  // - and keypad /: *
    k.v[46] = k.v[85] = 0x7F79;  // = and keypad *: #
    return k;
}
constexpr auto kKeys = makeKeys();

Rec *of(z80 *z) { return dotm::rec<Rec>(z); }

// What the processor reads at a, without the bank switch. (Inlined into the warp loop's instructions, as the other
// machines' reads are.)
__attribute__((always_inline)) inline u8 peek(const Rec *m, u16 a) {
    if (a < 0x2000) return m->bios[a];
    if (a < 0x6000) return 0xFF;
    if (a < 0x8000) return m->ram[a & 0x3FF];
    if (!m->mask) return m->rom[a & 0x7FFF];
    return a < 0xC000 ? m->bank0[a & 0x3FFF] : m->bank1[a & 0x3FFF];
}

__attribute__((always_inline)) inline u8 memRead(z80 *z, u16 a) {
    Rec *m = of(z);
    if (a >= 0xFFC0 && m->mask) m->bank1 = m->rom + (size_t)((a - 0xFFC0) & m->mask) * 0x4000;
    return peek(m, a);
}

void memWrite(z80 *z, u16 a, u8 v) {
    if ((a & 0xE000) == 0x6000) of(z)->ram[a & 0x3FF] = v;
}

// Wait states of memory and port accesses at dot t: the stall after a sound chip write, else one per opcode fetch.
__attribute__((always_inline)) inline u32 calmWait(const z80 *z, u16) { return (z->flags & 2) ? 1 : 0; }
__attribute__((always_inline)) inline u32 waitAt(const Rec *m, const z80 *z, u16 a, u64 t) {
    if (__builtin_expect(t < m->psgWrite, 0)) return (u32)(m->psgWrite - t);
    return calmWait(z, a);
}
u64 stallEnd(const Rec *m) { return m->psgWrite; }
u32 wait(z80 *z, u16 a) { return waitAt(of(z), z, a, of(z)->machine.time); }

u8 ioRead(z80 *z, u16 port) {
    Rec *m = of(z);
    const u8 p = (u8)port;
    switch (p & 0xE0) {
    case 0xE0: {
        const u16 c = dotm::ld((p & 2) ? m->j2 : m->j1);
        return (m->ctrl & 1) ? (u8)(c >> 8) : (u8)c;
    }
    case 0xA0: return (p & 1) ? tms::statusRead(m) : tms::dataRead(m);
    default: return 0xFF;
    }
}

template <class V>
void ioWriteL(z80 *z, u16 port, u8 v) {
    Rec *m = of(z);
    const u8 p = (u8)port;
    switch (p & 0xE0) {
    case 0x80: m->ctrl &= ~1u; break;  // keypad mode
    case 0xA0:
        if (p & 1)
            tms::controlWrite<V>(m, v);
        else
            tms::dataWrite(m, v);
        break;
    case 0xC0: m->ctrl |= 1u; break;  // joystick mode
    case 0xE0:
        dotm::soundSync(m);
        psgWrite<PsgTI>(&m->psg, v);
        m->psgWrite = m->machine.time + 32;
        break;
    }
}

u16 &pad(Rec *m) { return m->machine.joyEmu ? m->j2 : m->j1; }

void keyDown(Rec *m, u32 code) {
    if (code > 255 || !kKeys.v[code]) return;
    dotm::clearBits(pad(m), (u16)~kKeys.v[code]);
}

void keyUp(Rec *m, u32 code) {
    if (code == 0xFFFFFFFFu) {
        __atomic_store_n(&m->j1, (u16)0xFFFF, __ATOMIC_RELAXED);
        __atomic_store_n(&m->j2, (u16)0xFFFF, __ATOMIC_RELAXED);
        return;
    }
    if (code > 255 || !kKeys.v[code]) return;
    dotm::setBits(pad(m), (u16)~kKeys.v[code]);
}

void reset(Rec *m, u32 hard) {
    dotm::resetChips<PsgTI>(m, hard);
    if (hard) memset(m->ram, 0, 0x400);
    __atomic_store_n(&m->j1, (u16)0xFFFF, __ATOMIC_RELAXED);
    __atomic_store_n(&m->j2, (u16)0xFFFF, __ATOMIC_RELAXED);
    m->ctrl &= ~3u;
    m->psgWrite = 0;
}

struct ColecoFast;

template <class V>
struct Coleco {
    using Rec = kvoColecovisionNTSC;
    using Video = V;
    using Fast = ColecoFast;  // one warp bus for both models
    using Psg = PsgTI;
    // The video chip's interrupt output drives the NMI (taken on its rising edge); INT is never asserted.
    static u8 lines(const Rec *m) { return tms::interrupt(m) ? 2 : 0; }
    static constexpr auto reset = ::reset;
    static constexpr auto keyDown = ::keyDown;
    static constexpr auto keyUp = ::keyUp;
    static constexpr auto memRead = ::memRead;
    static constexpr auto memWrite = ::memWrite;
    static constexpr auto ioRead = ::ioRead;
    static constexpr auto ioWriteL = ::ioWriteL<V>;
    static constexpr z80Contention con1 = wait, con2 = z80NoWait, conIO = wait;
    static constexpr auto waitAt = ::waitAt;
    static constexpr auto calmWait = ::calmWait;
    static constexpr auto stallEnd = ::stallEnd;
    static constexpr bool stepsSeeTime = true;  // the sound chip's stall
    // Reads below the bank-switch addresses, once no sound chip stall is left.
    static int idleByte(const Rec *m, u16 a, u64 dot) {
        return (a >= 0xFFC0 && m->mask) || dot < m->psgWrite ? -1 : peek(m, a);
    }
};
using Ntsc = Coleco<tms::Ntsc>;
using Pal = Coleco<tms::Pal>;

// The warp bus's callbacks of both models: the ports' writes (the only callback that knows the model's timing)
// through the processor's own callback, the model's.
struct ColecoFast : Coleco<tms::Ntsc> {
    static void ioWriteL(z80 *z, u16 port, u8 v) { z->outL(z, port, v); }
};

Rec *create() {
    Storage *s = dotm::allocate<Storage>();
    if (!s) return nullptr;
    Rec *m = &s->rec;
    m->rom = s->rom;
    m->bios = s->bios;
    m->ram = s->ram;
    return m;
}

void insertRom(Rec *m, u8 *image, u32 mask) {
    m->mask = (u8)mask;
    m->rom = image;
    if (m->mask) {
        m->bank0 = image + (size_t)m->mask * 0x4000;
        m->bank1 = image;
    }
}

void poke(Rec *m, u16 a, u8 v) {
    if (a < 0x2000)
        m->bios[a] = v;
    else if (a < 0x6000)
        return;
    else if (a < 0x8000)
        m->ram[a & 0x3FF] = v;
    else if (!m->mask)
        m->rom[a & 0x7FFF] = v;
    else
        (a < 0xC000 ? m->bank0 : m->bank1)[a & 0x3FFF] = v;
}

}  // namespace

#define COLECOVISION_DEFINE(P, M)                                                                   \
    extern "C" {                                                                                    \
    Rec *P##CreateMachine(void) { return create(); }                                                \
    void P##Free(Rec *m) { free(m); }                                                               \
    void P##Configure(Rec *m, kvoMixer *mixer) { dotm::Entries<M>::install(m, mixer); }                          \
    void P##InsertRom(Rec *m, u8 *image, u32 mask) { insertRom(m, image, mask); }                   \
    void P##DoFrame(Rec *m) { dotm::doFrame<M>(m); }                                                \
    void P##DoStep(Rec *m) { dotm::doStep<M>(m); }                                                  \
    void P##DoStepI(Rec *m) { dotm::doStepI<M>(m); }                                                \
    void P##DoWarp(Rec *m) { dotm::doWarp<M>(m); }                                                  \
    u32 P##WarpMatchesFrame(Rec *m) { return dotm::warpMatchesFrame<M>(m); }                        \
    void P##DoAudio(Rec *m) { dotm::doAudio<M>(m); }                                                \
    void P##Reset(Rec *m, u32 hard) { reset(m, hard); }                                          \
    void P##KeyDown(Rec *m, u32 code) { keyDown(m, code); }                                         \
    void P##KeyUp(Rec *m, u32 code) { keyUp(m, code); }                                             \
    u8 P##MemRead(z80 *z, u16 a) { return memRead(z, a); }                                          \
    void P##MemWrite(z80 *z, u16 a, u8 v) { memWrite(z, a, v); }                                    \
    u8 P##MemPeek(Rec *m, u16 a) { return peek(m, a); }                                             \
    void P##MemPoke(Rec *m, u16 a, u8 v) { poke(m, a, v); }                                         \
    u8 P##IORead(z80 *z, u16 p) { return ioRead(z, p); }                                            \
    void P##IOWrite(z80 *, u16, u8) {}                                      \
    void P##IOWriteL(z80 *z, u16 p, u8 v) { ioWriteL<M::Video>(z, p, v); }                          \
    u8 P##Breakpoint(z80 *z, u16 pc) { return dotm::breakpoint<Rec>(z, pc); }                      \
    void P##Jump(Rec *m, u16 a) { dotm::jump<M>(m, a); }                                            \
    }

COLECOVISION_DEFINE(kvoColecovisionNTSC, Ntsc)
COLECOVISION_DEFINE(kvoColecovisionPAL, Pal)
