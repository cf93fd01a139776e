// spectrumFast.h -- the warp's inlined processor for the Spectrum models (see warpFast in spectrumCore.h): the
// bus class z80fast.h asks for, over a model's own memory, wait states and breakpoint test. Included only by
// the spectrumFast*.cpp files, one instantiation each: every one inlines the whole processor.
#pragma once
#include "chips/z80/z80fast.h"
#include "machines/spectrum/spectrum128Core.h"

namespace zx {

// The bus of model F. Memory, its wait states and the boundary hook are F's (inlined); the ports, their wait
// states, the interrupt data bus and acknowledge go through the processor's callbacks (the model's, or an
// add-on's in front of them), kept out of the opcodes. After each step what warpRun does after a CPU step:
// time and the ULA position (the floating bus reads z->T, so the processor keeps it as the step lists do).
template <class F>
struct FastBus {
    static constexpr bool seesT = true;
    // The +2A/+3's idle bus keeps the last contended byte, which memory accesses and the picture both set.
    static constexpr bool latchesBus = std::is_same_v<F, Plus2a>;
    typename F::Rec *m;
    z80 *z;
    u32 p;
    const u32 lineT, lines, iLine, iFrom, iTo;  // the model's timing
    FastSync *sync;   // the frame and audio loops': picture and sound made up to each access that changes them
    u32 stopT = 0;    // the last step's length, where the boundary hook raised a debug stop (sync only)

    u8 get(u16 a) {
        if constexpr (latchesBus)
            if (sync && F::contendedAddr(m, a)) sync->upTo(sync);
        return memRead<F>(z, a);
    }
    void set(u16 a, u8 v) {
        if constexpr (latchesBus)
            if (sync && F::contendedAddr(m, a)) sync->upTo(sync);
        if (sync && m->bank[a >> 14] == sync->screen && (a & 0x3FFF) < 6912) sync->upTo(sync);
        memWrite<F>(z, a, v);
    }
    u32 con1(u16 a) { return memCon<F>(z, a); }
    u32 con2(u16 a) {
        if constexpr (F::con2Zero)
            return 0;
        else
            return memCon<F>(z, a);
    }
    // Before a port access the picture and sound are made up to it (a write may change the border, the beeper,
    // the AY or the screen page, a read the paging or the idle bus latch).
    __attribute__((noinline)) void syncPort() {
        if (sync) sync->upTo(sync);
    }
    __attribute__((noinline)) void synced() {
        if (sync) sync->screen = screenOf<F>(m);
    }
    __attribute__((noinline)) u8 in(u16 port) {
        syncPort();
        const u8 v = z->in(z, port);
        synced();
        return v;
    }
    __attribute__((noinline)) void outF(u16 port, u8 v) {
        syncPort();
        z->outF(z, port, v);
        synced();
    }
    __attribute__((noinline)) void outL(u16 port, u8 v) {
        syncPort();
        z->outL(z, port, v);
        synced();
    }
    __attribute__((noinline)) u8 busInt() { return z->busInt(z); }
    __attribute__((noinline)) u32 conIO(u16 port) { return z->conIO(z, port); }
    __attribute__((noinline)) void ack() { z->iAknowlegde(z); }
    void boundary(u16 pc) {
        breakpoint<F>(z, pc);
        if (sync && __builtin_expect(ld32(*sync->status) & KVO_STATUS_DEBUG, 0)) stopT = z->T;
    }
    // INT as the ULA drives it in the last T-state of the step before (t == 0 wraps out of the window).
    bool intLine() const { return m->line == iLine && m->t - 1 - iFrom <= iTo - iFrom; }
    __attribute__((always_inline)) void tick(u32 n) {
        m->machine.time += n;
        p += n;
        u32 t = m->t + n;
        if (t >= lineT) {
            t -= lineT;
            m->line = m->line + 1 == lines ? 0 : m->line + 1;
        }
        m->t = t;
    }
    // Back n T-states (fewer than a line).
    void untick(u32 n) {
        m->machine.time -= n;
        p -= n;
        if (m->t >= n) {
            m->t -= n;
        } else {
            m->t += lineT - n;
            m->line = m->line ? m->line - 1 : lines - 1;
        }
    }

    // The byte an opcode fetch at `a` would read, or 0xDD where a fetch before it in the same chain may change
    // what it reads (so that such a chain counts as long): the 16K's idle bus above 8000, the Pentagon's TR-DOS
    // switching from 3D00-3DFF and back in a chain wrapping round to the ROM.
    u8 peek(u16 a, u16 from) const {
        if constexpr (F::mem == Mem::Only16k)
            if (a >= 0x8000) return 0xDD;
        if constexpr (std::is_same_v<F, Pentagon>)
            if ((a & 0xFF00) == 0x3D00 || (a < 0x4000 && a < from)) return 0xDD;
        return m->bank[a >> 14][a & 0x3FFF];
    }
    // At least kFastPrefixChain DD/FD bytes from pc: a chain the room bound does not cover.
    bool longChain(u16 pc) const {
        for (u32 i = 0; i < kFastPrefixChain; i++)
            if ((peek((u16)(pc + i), pc) | 0x20) != 0xFD) return false;
        return true;
    }
};

template <class F>
__attribute__((noinline)) FastEnd warpFast(typename F::Rec *m, z80 *z, const u32 *status, u32 &p, u8 &intBit,
                                           u32 end, const Timing &tm, FastSync *sync) {
    FastBus<F> bus{m, z, p, tm.lineT, tm.lines, tm.intLine, tm.intFrom, tm.intTo, sync};
    FastEnd e = FastEnd::Room;
    u8 intNow = intBit;
    while (bus.p < end) {
        if (__builtin_expect(bus.longChain(z->r.pc), 0)) {
            e = FastEnd::Chain;
            break;
        }
        const u8 lines = (u8)(intNow | nmiBit(m));
        z80Instruction(z, bus, lines);
        if (__builtin_expect(bus.stopT != 0, 0)) {
            // The T-state loop stops after the first T-state of the step the hook ran in.
            bus.untick(bus.stopT - 1);
            z->T = bus.stopT - 1;
            intNow = bus.intLine();
            st(m->interrupts, (u8)(intNow | (lines & 2)));
            e = FastEnd::Stop;
            break;
        }
        intNow = bus.intLine();
        st(m->interrupts, (u8)(intNow | (lines & 2)));
        if (__atomic_load_n(status, __ATOMIC_RELAXED) & KVO_STATUS_DEBUG) {
            e = FastEnd::Stop;
            break;
        }
        if (sync && __builtin_expect(sync->snow && snowRisk<F>(m, z), 0)) {
            e = FastEnd::Chain;
            break;
        }
    }
    p = bus.p;
    intBit = intNow;
    return e;
}

}  // namespace zx

// One model's instantiation, in its own file.
#define ZX_SPECTRUM_FAST(F)                                                                                    \
    template zx::FastEnd zx::warpFast<F>(F::Rec *, z80 *, const u32 *, u32 &, u8 &, u32, const zx::Timing &,       \
                                         zx::FastSync *);
