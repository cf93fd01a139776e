// sg1000.cpp -- the SG-1000 core: memory, ports, pads and the entries of the prefix kvoSG1000NTSC.
#include "machines/sega/sg1000.h"

#include <cstdlib>

#include "machines/dotMachine.h"

namespace {

using Rec = kvoSG1000NTSC;

// One allocation: the record first, then its memories.
struct Storage {
    Rec rec;
    u8 vram[0x4000];
    u8 cpuD[0x10000];
    u8 rom[0xC000];
    u8 ram[0x400];
};

Rec *of(z80 *z) { return dotm::rec<Rec>(z); }

u8 memRead(z80 *z, u16 a) {
    Rec *m = of(z);
    return a < 0xC000 ? m->rom[a] : m->ram[a & 0x3FF];
}

void memWrite(z80 *z, u16 a, u8 v) {
    if (a >= 0xC000) of(z)->ram[a & 0x3FF] = v;
}

u8 ioRead(z80 *z, u16 port) {
    Rec *m = of(z);
    const u8 p = (u8)port;
    if (p & 0x40) {
        if (p & 0x20) return 0xFF;
        return (p & 1) ? dotm::ld(m->j2) : dotm::ld(m->j1);
    }
    return (p & 1) ? tms::statusRead(m) : tms::dataRead(m);
}

// 0x00-0x7F reach the sound chip; 0x00-0x3F and 0x80-0xBF the video chip (so 0x00-0x3F both).
void ioWriteL(z80 *z, u16 port, u8 v) {
    Rec *m = of(z);
    const u8 p = (u8)port;
    if (!(p & 0x80)) {
        dotm::soundSync(m);
        psgWrite<PsgTI>(&m->psg, v);
    }
    if (!(p & 0x40)) {
        if (p & 1)
            tms::controlWrite<tms::Ntsc>(m, v);
        else
            tms::dataWrite(m, v);
    }
}

void keyDown(Rec *m, u32 code) { dotm::padKeyDown(m, code); }
// Key-up -1 releases every key, the pause button too.
void keyUp(Rec *m, u32 code) { dotm::padKeyUp(m, code, true); }

void reset(Rec *m, u32 hard) {
    dotm::resetChips<PsgTI>(m, hard);
    if (hard) memset(m->ram, 0, 0x400);
    __atomic_store_n(&m->j1, (u8)0xFF, __ATOMIC_RELAXED);
    __atomic_store_n(&m->j2, (u8)0xFF, __ATOMIC_RELAXED);
}

struct Sg1000 {
    using Rec = kvoSG1000NTSC;
    using Video = tms::Ntsc;
    using Psg = PsgTI;
    // INT: the video chip's interrupt output; NMI: the pause button.
    static u8 lines(const Rec *m) { return (u8)((tms::interrupt(m) ? 1 : 0) | (dotm::ld(m->ctrl) & 2)); }
    static constexpr auto reset = ::reset;
    static constexpr auto keyDown = ::keyDown;
    static constexpr auto keyUp = ::keyUp;
    static constexpr auto memRead = ::memRead;
    static constexpr auto memWrite = ::memWrite;
    static constexpr auto ioRead = ::ioRead;
    static constexpr auto ioWriteL = ::ioWriteL;
    static constexpr z80Contention con1 = z80NoWait, con2 = z80NoWait, conIO = z80NoWait;
    // Reads have no side effect and there are no wait states.
    static int idleByte(const Rec *m, u16 a, u64) { return a < 0xC000 ? m->rom[a] : m->ram[a & 0x3FF]; }
};

}  // namespace

extern "C" {

Rec *kvoSG1000NTSCCreateMachine(void) {
    Storage *s = dotm::allocate<Storage>();
    if (!s) return nullptr;
    Rec *m = &s->rec;
    m->rom = s->rom;
    m->ram = s->ram;
    return m;
}

void kvoSG1000NTSCFree(Rec *m) { free(m); }

void kvoSG1000NTSCConfigure(Rec *m, kvoMixer *mixer) {
    dotm::Entries<Sg1000>::install(m, mixer);
    z80Fuse(&m->z80, 0);  // no wait states: the processor's steps are only those that call the machine
}

void kvoSG1000NTSCDoFrame(Rec *m) { dotm::doFrame<Sg1000>(m); }
void kvoSG1000NTSCDoStep(Rec *m) { dotm::doStep<Sg1000>(m); }
void kvoSG1000NTSCDoStepI(Rec *m) { dotm::doStepI<Sg1000>(m); }
void kvoSG1000NTSCDoWarp(Rec *m) { dotm::doWarp<Sg1000>(m); }
u32 kvoSG1000NTSCWarpMatchesFrame(Rec *m) { return dotm::warpMatchesFrame<Sg1000>(m); }
void kvoSG1000NTSCDoAudio(Rec *m) { dotm::doAudio<Sg1000>(m); }
void kvoSG1000NTSCReset(Rec *m, u32 hard) { reset(m, hard); }
void kvoSG1000NTSCKeyDown(Rec *m, u32 code) { keyDown(m, code); }
void kvoSG1000NTSCKeyUp(Rec *m, u32 code) { keyUp(m, code); }
u8 kvoSG1000NTSCMemRead(z80 *z, u16 a) { return memRead(z, a); }
void kvoSG1000NTSCMemWrite(z80 *z, u16 a, u8 v) { memWrite(z, a, v); }
// Debug access: what the processor reads; a write reaches the cartridge area too.
u8 kvoSG1000NTSCMemPeek(Rec *m, u16 a) { return a < 0xC000 ? m->rom[a] : m->ram[a & 0x3FF]; }
void kvoSG1000NTSCMemPoke(Rec *m, u16 a, u8 v) {
    if (a < 0xC000)
        m->rom[a] = v;
    else
        m->ram[a & 0x3FF] = v;
}
u8 kvoSG1000NTSCIORead(z80 *z, u16 p) { return ioRead(z, p); }
void kvoSG1000NTSCIOWrite(z80 *, u16, u8) {}
void kvoSG1000NTSCIOWriteL(z80 *z, u16 p, u8 v) { ioWriteL(z, p, v); }
u8 kvoSG1000NTSCBreakpoint(z80 *z, u16 pc) { return dotm::breakpoint<Rec>(z, pc); }
void kvoSG1000NTSCJump(Rec *m, u16 a) { dotm::jump<Sg1000>(m, a); }

}  // extern "C"
