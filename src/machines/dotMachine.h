// dotMachine.h -- the run loops of the video-dot machines with a TMS9918A (SG-1000, ColecoVision; C++ only).
//
// One dot: the video chip's dot step, then on the dots where `time` mod 3 is not 2 one processor clock (two
// processor clocks per three dots), then `time` + 1. A machine is a traits struct M:
//   Rec               the record (TMS9918_FIELDS after machine, z80, frame, dline, dclock, cputime; kvoPSG psg)
//   Video             tms::Ntsc or tms::Pal
//   Psg               PsgTI or PsgSega
//   lines(m)          the interrupt lines handed to the processor when it starts a step
//   reset, keyDown, keyUp, memRead, memWrite, ioRead, ioWriteL, con1, con2, conIO: the family's own
// and optionally
//   beforeClock(m)    work of every processor clock before the processor's (a cassette)
//   beforeClocks(m, n) the same for n clocks at once (the warp loop)
//   audioClock(m, mx) the sound of one processor clock in the audio loop instead of the PSG every 16 clocks;
//                     true when it ran a mixer step
//   dot<K>(m)         one dot of its chip (else tms::dot), true at a frame end
//   lockBeam(m)       the beam at a debug stop inside a warp run (else tms::lockBeam)
//   waitAt(m, z, a, d) the wait states of con1 and conIO at dot d (the warp bus calls it instead of those without
//                     setting `time`)
//   stallEnd(m), calmWait(z, a) the dot from which waitAt's are calmWait's, which depend on the address and the
//                     processor only, until a port write (the warp bus then looks at the dot only before it)
//   stepsSeeTime     true when the processor's callbacks read `time` (else the warp loop sets `time` and
//                     `cputime` only where it stops)
//   linesOfChip      true when lines(m) depends only on the video chip (the warp loop then reads the lines
//                     again only after the chip was caught up or its ports used)
//   clocksQuiet(m)   true when beforeClocks does the same for any count of clocks in this warp run (the loop
//                     then calls it once)
//   idleByte(m, a, d) the byte at a when reading it has no side effect and the wait states from dot d on depend
//                     only on the address and the M1 bit, else -1 (lets the warp loop skip an idle loop; without
//                     it no loop is skipped)
// Every run mode is its own instantiation (DESIGN: no mode tests in the inner loop).
#pragma once
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "chips/sn76489.h"
#include "chips/tms9918Core.h"
#include "chips/z80/z80.h"
#include "chips/z80/z80fast.h"
#include "emulation/controller.h"
#include "emulation/mixer.h"

// The warp bus's callbacks (FastBus) and the main opcode table (a whole instruction, or one whose opcode byte the
// loop fetched itself: fastFetched): inlined into every opcode and into the warp loop;
// out of line in the sanitizer builds, where each opcode's copy of the callbacks and the loop's copy of the table
// would carry the checks (the opcodes themselves go unchecked, z80fast.h) and take the build of a machine's file
// from seconds to many minutes. The sanitizer builds run the same code.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVO_FAST_CALL __attribute__((noinline))
template <class B>
__attribute__((noinline, no_sanitize("address", "undefined", "thread"))) void fastInstruction(z80 *z, B &b, u8 lines) {
    z80Instruction(z, b, lines);
}
template <class B>
__attribute__((noinline, no_sanitize("address", "undefined", "thread"))) void fastFetched(z80 *z, B &b, u8 op) {
    z80InstructionFetched(z, b, op);
}
#else
#define KVO_FAST_CALL __attribute__((always_inline)) inline
template <class B>
__attribute__((always_inline)) inline void fastInstruction(z80 *z, B &b, u8 lines) {
    z80Instruction(z, b, lines);
}
template <class B>
__attribute__((always_inline)) inline void fastFetched(z80 *z, B &b, u8 op) {
    z80InstructionFetched(z, b, op);
}
#endif

namespace dotm {

// Bytes shared with the main thread (input bytes, the pause bit): relaxed atomics.
template <class T>
inline T ld(const T &b) {
    return __atomic_load_n(&b, __ATOMIC_RELAXED);
}
template <class T>
inline void clearBits(T &b, T bits) {
    __atomic_fetch_and(&b, (T)~bits, __ATOMIC_RELAXED);
}
template <class T>
inline void setBits(T &b, T bits) {
    __atomic_fetch_or(&b, bits, __ATOMIC_RELAXED);
}

template <class R>
inline R *rec(z80 *z) {
    return static_cast<R *>(z->tag);
}

// The processor's callbacks these machines leave empty: the early port write, the interrupt acknowledge, and
// the data bus of an IM 0 / IM 2 acknowledge (0xFF).
inline void noOutF(z80 *, u16, u8) {}
inline void noAck(z80 *) {}
inline u8 busFF(z80 *) { return 0xFF; }

// Breakpoint hook: stops the machine before an instruction whose debug byte asks for it.
template <class R>
u8 breakpoint(z80 *z, u16 pc) {
    R *m = rec<R>(z);
    if (m->cpuD[pc] & 0x0F) kvoControllerSetDebugStop(m->machine.controller);
    return 0;
}

// One processor clock.
template <class M>
__attribute__((always_inline)) inline void clock(typename M::Rec *m) {
    if constexpr (requires { M::beforeClock(m); }) M::beforeClock(m);
    z80 *z = &m->z80;
    if (z->T == 0) z80_step(z, M::lines(m));
    z->T--;
}

// Where `time` stands in the three-dot cycle: the processor gets no clock on phase 2.
template <class M>
inline u32 phaseOf(const typename M::Rec *m) {
    return (u32)(m->machine.time % 3);
}

// One dot of the video chip. True when it ended a frame.
template <class M, tms::Mode K>
__attribute__((always_inline)) inline bool videoDot(typename M::Rec *m) {
    if constexpr (requires(typename M::Rec *r) { M::template dot<K>(r); })
        return M::template dot<K>(m);
    else
        return tms::dot<typename M::Video, K>(m);
}

// One dot at `phase` (advanced). True when it ended a frame (the dot is complete).
template <class M, tms::Mode K>
__attribute__((always_inline)) inline bool tick(typename M::Rec *m, u32 &phase) {
    const bool end = videoDot<M, K>(m);
    if (phase != 2) {
        clock<M>(m);
        m->cputime++;
        phase++;
    } else {
        phase = 0;
    }
    m->machine.time++;
    return end;
}

template <class M, tms::Mode K>
inline bool tick(typename M::Rec *m) {
    u32 phase = phaseOf<M>(m);
    return tick<M, K>(m, phase);
}

template <class M>
void doStep(typename M::Rec *m) {
    tick<M, tms::Mode::Step>(m);
}

template <class M>
inline bool atBoundary(const typename M::Rec *m) {
    return m->z80.T == 0 && *m->z80.uops == nullptr;
}

// Dots until the instruction in progress has ended (nothing at an instruction boundary).
template <class M>
void finishInstruction(typename M::Rec *m) {
    while (!atBoundary<M>(m)) tick<M, tms::Mode::Step>(m);
}

// One instruction: dots until the processor has had a clock and stands at the next instruction boundary.
template <class M>
void doStepI(typename M::Rec *m) {
    const u32 c0 = m->cputime;
    do
        tick<M, tms::Mode::Step>(m);
    while (m->cputime == c0 || !atBoundary<M>(m));
}

template <class M>
void doFrameDots(typename M::Rec *m) {
    const void *c = m->machine.controller;
    u32 phase = phaseOf<M>(m);
    while (!tick<M, tms::Mode::Frame>(m, phase))
        if (kvoControllerDebugStop(c)) return;
}

// Warp of a machine with its own video chip (dot<K>): dot by dot.
template <class M>
void doWarpDots(typename M::Rec *m) {
    const void *c = m->machine.controller;
    u32 phase = phaseOf<M>(m);
    while (!tick<M, tms::Mode::Warp>(m, phase)) {
        if (kvoControllerDebugStop(c)) {
            if constexpr (requires(typename M::Rec *r) { M::lockBeam(r); })
                M::lockBeam(m);
            else
                tms::lockBeam<typename M::Video>(m);
            return;
        }
    }
}

// Processor clocks fall on the dots whose `time` mod 3 is 0 or 1: clock i (counted from time 0) is on dot
// 3 (i / 2) + i mod 2, and the clocks before dot t number clocksBefore(t).
inline u64 clocksBefore(u64 t) { return 2 * (t / 3) + std::min<u64>(t % 3, 2); }
inline u64 dotOfClock(u64 i) { return 3 * (i / 2) + (i & 1); }

// An idle loop of the processor: one instruction that jumps to itself (JR $, JP $, and the conditional forms
// while the condition holds) or the halted processor, with the interrupt lines unchanged. Each pass leaves the
// processor as the pass before except R, so a run of passes is skipped at once: R, time and the clock advanced
// by the passes' count. A pass is taken as idle after two passes of equal length that end in the same state.
template <class M>
struct IdleLoop {
    using Rec = typename M::Rec;
    static constexpr bool enabled = requires(Rec *r) { M::idleByte(r, u16(0), u64(0)); };
    bool armed = false;  // `z` holds the processor at the boundary at clock `at`, a pass of `len` clocks long
    u64 at = 0, len = 0;
    z80 z;

    // Whether the instruction at pc (or the halted processor) can be an idle loop, read without side effects.
    static bool idleInstruction(Rec *m, const z80 *p, u64 dot) {
        const u16 pc = p->r.pc;
        const int op = M::idleByte(m, pc, dot);
        if (op < 0) return false;
        if (p->flags & 1) return true;
        if (op == 0x18 || (op & 0xE7) == 0x20) return M::idleByte(m, (u16)(pc + 1), dot) == 0xFE;
        if (op == 0xC3 || (op & 0xC7) == 0xC2) {
            const int lo = M::idleByte(m, (u16)(pc + 1), dot), hi = M::idleByte(m, (u16)(pc + 2), dot);
            return lo >= 0 && hi >= 0 && (u16)(lo | hi << 8) == pc;
        }
        return false;
    }

    // At an instruction boundary at clock s whose PC is the one of the boundary before, at clock `last`: the
    // passes to skip (0: none), every clock of them before `limit`; then `pass` holds the clocks and `dr` the R
    // increment of one pass.
    __attribute__((noinline)) u64 again(Rec *m, const z80 *p, u64 last, u64 s, u64 limit, u64 &pass, u32 &dr) {
        const u64 d = s - last;
        u64 k = 0;
        if (armed && at == last && d == len && s + d <= limit) {
            z80 now = *p;
            now.r.r = z.r.r;
            if (memcmp(&now, &z, sizeof z) == 0 && idleInstruction(m, p, dotOfClock(last))) {
                k = (limit - s) / d;
                pass = d;
                dr = (u32)(p->r.r - z.r.r) & 0x7F;
            }
        }
        armed = true;
        at = s;
        len = d;
        z = *p;
        return k;
    }
};

// Clocks between two looks for an idle loop in the warp loop.
constexpr u64 kIdleWatch = 1024;

// The machine's own breakpoint hook: the family's (M::breakpoint), else breakpoint<Rec>.
template <class M>
constexpr z80break hookOf() {
    if constexpr (requires { M::breakpoint; })
        return M::breakpoint;
    else
        return breakpoint<typename M::Rec>;
}

// A run's clocks, where the chip's port operations find them (tms::lazy).
template <class Rec>
struct WarpRun {
    Rec *m;
    u64 videoAt;  // the next dot the chip runs
    u64 now;      // the clock of the processor step in progress
    bool synced;  // a port operation of the chip ran in the step
    bool draw;    // the chip's dots are the frame loop's (the picture drawn), else warp dots
    // The audio loop's sound behind the processor (soundLazy): the next clock whose sound is still to be made,
    // the mixer (null outside the audio loop) and `cputime` less the clock.
    u64 soundAt;
    kvoMixer *mx;
    u32 cbase;
    tms::WriteQueue queue{};  // (warp dots only) data writes the chip takes as it catches up
};

// The sound behind the processor in the audio loop: `soundLazy` names the record whose sound is behind on this
// thread and the function that makes it up to the processor step in progress (its own clock not included). A
// machine calls soundSync before every change the processor makes to what its sound steps read.
struct SoundLazy {
    const void *rec;
    void (*sync)(void *run);
    void *run;
};
inline TMS_TLS SoundLazy soundLazy{nullptr, nullptr, nullptr};
template <class R>
__attribute__((always_inline)) inline void soundSync(R *m) {
    if (__builtin_expect(soundLazy.rec == m, 0)) soundLazy.sync(soundLazy.run);
}

// The callbacks the warp bus inlines: the family's traits M, or M::Fast where the models of a family share one
// (their differences reached through the processor's callbacks), so that one copy of the processor serves them.
template <class M>
struct FastOf {
    using type = M;
};
template <class M>
    requires requires { typename M::Fast; }
struct FastOf<M> {
    using type = typename M::Fast;
};

// Whether a wait-state callback is the processor's no-wait one, told by the template argument's entity (not by
// comparing the two functions' addresses, which a sanitizer build does not take as a constant).
template <z80Contention c>
struct IsNoWait : std::false_type {};
template <>
struct IsNoWait<z80NoWait> : std::true_type {};

// Whole instructions (z80fast.h) with the family's callbacks inlined: the same calls at the same clocks as the
// steps of LazyWarp. `now` is the clock of the step in progress, moved by each step's length and handed to `at`
// before the port callbacks (the only ones that catch the chip or the sound up); `last` is the clock of the last
// step begun: every instruction and interrupt entry calls the boundary hook where its last step begins.
template <class M>
struct FastBus {
    using Rec = typename M::Rec;
    using Fast = M;
    static constexpr bool seesT = false;
    static constexpr bool stepsSeeTime = requires { M::stepsSeeTime; };
    static constexpr bool linesOfChip = requires { M::linesOfChip; };
    Rec *m;
    z80 *z;
    WarpRun<Rec> &at;
    u32 cbase;
    u8 lines;  // (linesOfChip: as LazyWarp's loop holds them)
    u64 now = 0;
    u64 last = 0;
    // (stallEnd) The first clock from which the wait states are calmWait's: kept by calm() where the bus begins a
    // run of instructions and after each port write (which may start a stall).
    u64 calmFrom = 0;
    static constexpr bool stalls = requires(Rec *r) { M::stallEnd(r); };
    KVO_FAST_CALL void calm() {
        if constexpr (stalls) calmFrom = clocksBefore(M::stallEnd(m));
    }
    // `time` and `cputime` at the step in progress, for the callbacks that read them
    KVO_FAST_CALL void see() {
        if constexpr (stepsSeeTime) {
            m->machine.time = dotOfClock(now);
            m->cputime = cbase + (u32)now;
        }
    }
    template <z80Contention c>
    KVO_FAST_CALL u32 wait(u16 a) {
        if constexpr (IsNoWait<c>::value) {
            return 0;
        } else if constexpr (stalls) {
            if (__builtin_expect(now >= calmFrom, 1)) return M::calmWait(z, a);
            return M::waitAt(m, z, a, dotOfClock(now));
        } else if constexpr (requires { M::waitAt(m, z, u16(0), u64(0)); }) {
            return M::waitAt(m, z, a, dotOfClock(now));
        } else {
            see();
            return c(z, a);
        }
    }
    // (the family's own memory and breakpoint hook for whole instructions where it has them: fastPages keeps
    // their tables as a run begins)
    KVO_FAST_CALL u8 get(u16 a) {
        if constexpr (requires { M::fastRead(m, a); })
            return M::fastRead(m, a);
        else
            return M::memRead(z, a);
    }
    KVO_FAST_CALL void set(u16 a, u8 v) {
        if constexpr (requires { M::fastWrite(m, a, v); })
            M::fastWrite(m, a, v);
        else
            M::memWrite(z, a, v);
    }
    KVO_FAST_CALL u8 in(u16 p) {
        see();
        at.now = now;
        return M::ioRead(z, p);
    }
    KVO_FAST_CALL void outF(u16, u8) {}
    KVO_FAST_CALL void outL(u16 p, u8 v) {
        see();
        at.now = now;
        M::ioWriteL(z, p, v);
        calm();
    }
    KVO_FAST_CALL u8 busInt() { return 0xFF; }
    KVO_FAST_CALL u32 con1(u16 a) { return wait<M::con1>(a); }
    KVO_FAST_CALL u32 con2(u16 a) { return wait<M::con2>(a); }
    KVO_FAST_CALL u32 conIO(u16 a) { return wait<M::conIO>(a); }
    KVO_FAST_CALL void ack() {}
    KVO_FAST_CALL void boundary(u16 pc) {
        last = now;
        if constexpr (requires { M::fastBreakpoint(z, pc); })
            M::fastBreakpoint(z, pc);
        else
            hookOf<M>()(z, pc);
    }
    KVO_FAST_CALL void tick(u32 n) { now += n; }
    // INT where a step starts: the lines the step loop would hand to this step.
    KVO_FAST_CALL bool intLine() {
        if constexpr (linesOfChip) {
            if (at.synced) {
                at.synced = false;
                lines = M::lines(m);
            }
            return lines & 1;
        } else {
            return M::lines(m) & 1;
        }
    }
};

// Warp and frame of a TMS9918A machine: the processor runs step by step with the chip behind it (tms::lazy),
// caught up at each port operation, before a step where the frame flag may have raised the interrupt output, and
// at the end; in warp a data write and a first control byte leave it behind (the write waits in the run's queue
// for the chip's next catch-up, tms::queueWrite). The processor, `time`, `cputime` and everything a program can
// see of the chip end where the dot loop leaves them after as many dots; a debug stop ends the run after the dot
// of the step that asked for it.
// In warp the chip runs warp dots (tms::warpDots, no picture); in a frame (a locked monitor beam, whose frame
// ends on the warp's frame-end dot) and in the audio loop it runs the dot loop's own dots, the picture drawn. The
// audio loop ends on the clock of its last mixer step and makes its sound behind the processor (soundLazy):
// caught up where the processor changes what the sound reads, at a debug stop and at the end.
// An idle loop (IdleLoop) is skipped up to the frame flag or the end. From an instruction boundary the processor
// runs whole instructions (FastBus) where it can (fastReady, and away from the frame flag, the end and the watch
// for idle loops), with every callback at the clock of its step; the step lists run the rest.
template <class M>
struct LazyWarp {
    using Rec = typename M::Rec;
    using V = typename M::Video;
    static constexpr bool stepsSeeTime = requires { M::stepsSeeTime; };
    static constexpr bool linesOfChip = requires { M::linesOfChip; };
    using At = WarpRun<Rec>;

    __attribute__((noinline)) static void drawDots(Rec *m, u64 n) {
        for (; n; n--) tms::dot<V, tms::Mode::Frame>(m);
    }
    static void catchUp(At &at, u64 through) {
        if (through >= at.videoAt) {
            if (at.draw)
                drawDots(at.m, through + 1 - at.videoAt);
            else
                tms::warpDots<V>(at.m, through + 1 - at.videoAt, at.queue);
            at.videoAt = through + 1;
        }
    }
    static void sync(void *p) {
        At &at = *(At *)p;
        at.synced = true;
        catchUp(at, dotOfClock(at.now));
    }
    static u64 behind(void *p) {
        At &at = *(At *)p;
        at.synced = true;
        const u64 through = dotOfClock(at.now);
        return through >= at.videoAt ? through + 1 - at.videoAt : 0;
    }

    // The sound of clocks soundAt to `to` - 1, `cputime` left as the clock `to` has it: the machine's share of
    // each clock (audioClock), else the sound chip and a mixer step every 16 clocks.
    __attribute__((noinline)) static void soundTo(At &at, u64 to) {
        Rec *m = at.m;
        kvoMixer *mx = at.mx;
        if constexpr (requires { M::audioClock(m, mx); }) {
            for (u64 k = at.soundAt; k < to; k++) {
                m->cputime = at.cbase + (u32)k;
                M::audioClock(m, mx);
            }
        } else {
            for (u64 k = at.soundAt + ((16 - ((at.cbase + at.soundAt) & 15)) & 15); k < to; k += 16) {
                psgTick<typename M::Psg>(&m->psg, mx->input);
                kvoMixerStepInline(mx);
            }
        }
        if (to > at.soundAt) at.soundAt = to;
        m->cputime = at.cbase + (u32)to;
    }
    static void syncSound(void *p) {
        At &at = *(At *)p;
        soundTo(at, at.now);
    }

    // Whether the audio loop's sound may run behind the processor: the family's own condition (audioAhead).
    static bool soundAhead(const Rec *m) {
        if constexpr (requires { M::audioAhead(m); })
            return M::audioAhead(m);
        else
            return true;
    }

    // The family's work of n processor clocks before the processor's (beforeClock), at once where it can.
    static void clocksBeforeStep(Rec *m, u64 n, bool done) {
        if constexpr (requires { M::clocksQuiet(m); })
            if (done) return;
        if constexpr (requires { M::beforeClocks(m, n); })
            M::beforeClocks(m, n);
        else if constexpr (requires { M::beforeClock(m); })
            for (u64 j = 0; j < n; j++) M::beforeClock(m);
    }

    using Bus = FastBus<typename FastOf<M>::type>;
    static constexpr z80break hook() { return hookOf<M>(); }


    // Whether whole instructions may run: the processor's callbacks are the family's own (not replaced by an
    // add-on or a script), a plain Z80, and no work of the family's own on every clock left (a moving tape).
    static bool fastReady(const Rec *m, bool clocksDone) {
        const z80 *z = &m->z80;
        if constexpr (requires(Rec *r) { M::beforeClock(r); })
            if (!clocksDone) return false;
        return z->nInst != nInstN && z->get == M::memRead && z->set == M::memWrite && z->in == M::ioRead &&
               z->outF == noOutF && z->outL == M::ioWriteL && z->con1 == M::con1 && z->con2 == M::con2 &&
               z->conIO == M::conIO && z->busInt == busFF && z->iAknowlegde == noAck && z->breakHandler == hook();
    }

    // Where whole instructions stop (the steps end an instruction where the step loop's own run ends it, so both
    // leave the same record there; the watch for idle loops also runs the steps): the last kTail clocks before the frame flag or the end run as steps (no
    // instruction may pass them, which a step-by-step run must stop inside), and in the kWindow clocks before
    // those only instructions that start with no DD/FD prefix (a run of those is one instruction of any length)
    // whose opcode can be read without a side effect. kTail covers the longest such instruction or interrupt entry
    // with its wait states (23 clocks: an ED block instruction with two opcode fetches' waits; and the sound
    // chip's stall of 32 on the ColecoVision).
    static constexpr u64 kTail = 96, kWindow = 4096;
    static bool plainAt(Rec *m, const z80 *z, u64 s) {
        const int op = M::idleByte(m, z->r.pc, dotOfClock(s));
        return op >= 0 && op != 0xDD && op != 0xFD;
    }

    // Mode Warp, Frame (a locked beam) or Audio (a mixer with samples to make). One instantiation for the three:
    // each holds a copy of the processor.
    __attribute__((aligned(64))) static void run(Rec *m, tms::Mode mode) {
        const void *c = m->machine.controller;
        z80 *z = &m->z80;
        const bool draw = mode != tms::Mode::Warp, audio = mode == tms::Mode::Audio;
        const u64 t0 = m->machine.time;
        const u64 i0 = clocksBefore(t0);
        const u32 cbase = m->cputime - (u32)i0;
        // The last dot: the frame-end dot, or in the audio loop the dot of the clock of the last mixer step (one
        // every 16 clocks, on those whose `cputime` is a multiple of 16).
        u64 end;
        if (audio) {
            const u64 first = i0 + ((16 - (m->cputime & 15)) & 15);
            end = dotOfClock(first + 16 * ((u64)m->machine.mixer->c - 1));
        } else {
            end = t0 + tms::dotsTo<V>(m, (u16)tms::kSyncLine<V>, tms::kSyncDot);
        }
        // The dot whose end sets the frame flag (the interrupt output can rise only there).
        const u64 flag = t0 + tms::dotsTo<V>(m, 191, tms::kDots - 1);
        At at{m, t0, 0, false, draw, i0, m->machine.mixer, cbase};
        tms::lazy = {m, sync, &at, behind, draw ? nullptr : &at.queue};
        if (audio) soundLazy = {m, syncSound, &at};
        if (!draw)
            tms::beginWarp(m);
        else
            tms::cover.rec = nullptr;  // (video memory may have changed outside the chip's accesses since)
        const u64 iEnd = clocksBefore(end + 1);
        u64 i = i0;  // the next clock
        // The first clock on the flag dot or after it; the clock before which the interrupt lines stay as they are
        // (no port operation in an idle loop).
        u64 flagClock = clocksBefore(flag);
        u64 quiet = std::min(iEnd, flagClock);
        // Instruction boundaries are watched for an idle loop from clock `watch` on, until one has another PC
        // than the boundary before or its instruction cannot be one; then not for kIdleWatch clocks.
        IdleLoop<M> idle;
        u64 watch = i;
        u32 lastPc = ~0u;  // PC and clock of the last boundary watched (~0u: none since a restart)
        u64 lastAt = 0;
        // The controller's status word (a debug stop), read after every step.
        static constexpr u32 kNoController = 0;
        const u32 *status = c ? &((const kvoEmulationController *)c)->status : &kNoController;
        // The first clock at which a step needs more than the plain path: the end, the watch, the frame flag.
        constexpr bool watching = IdleLoop<M>::enabled;
        u64 next = std::min({iEnd, watching ? watch : ~u64(0), flagClock});
        u8 lines = M::lines(m);  // (linesOfChip: as the chip left them)
        // (clocksQuiet: the family's work of the run's clocks done at once)
        bool clocksDone = false;
        if constexpr (requires { M::clocksQuiet(m); }) {
            if (M::clocksQuiet(m) && iEnd > i0) {
                clocksBeforeStep(m, 1, false);
                clocksDone = true;
            }
        }
        // Whole instructions up to the clock `fastTo` (0: none in this run), checked one by one from `fastCheck` on.
        const bool fast = fastReady(m, clocksDone);
        if constexpr (requires { Bus::Fast::fastPages(m); })
            if (fast) Bus::Fast::fastPages(m);
        u64 fastTo = 0, fastCheck = 0;
        auto fastLimits = [&] {
            const u64 limit = std::min(iEnd, flagClock);
            fastTo = fast && limit > kTail ? limit - kTail : 0;
            fastCheck = fastTo > kWindow ? fastTo - kWindow : 0;
        };
        fastLimits();
        Bus bus{m, z, at, cbase, lines};
        // A debug stop after the step that ends on clock i - 1, on dot d: the chip caught up, time and cputime as
        // the steps leave them, the lazy chip handed back.
        auto stopAt = [&](u64 d) {
            catchUp(at, d);
            m->machine.time = d + 1;
            if (audio) {
                soundTo(at, i);
                soundLazy = {nullptr, nullptr, nullptr};
            }
            m->cputime = cbase + (u32)i;
            tms::lazy = {nullptr, nullptr, nullptr, nullptr, nullptr};
            tms::endWarp();
            if (!draw) tms::lockBeam<V>(m);
        };
        for (;;) {
            u64 s = i + z->T;  // the clock of the next step
            if (__builtin_expect(s >= next, 0)) {
                if (s >= iEnd) break;
                if constexpr (watching) {
                    if (s >= watch && *z->uops == nullptr) {
                        const u32 pc = z->r.pc;
                        if (lastPc != ~0u && (pc != lastPc || !IdleLoop<M>::idleInstruction(m, z, dotOfClock(s)))) {
                            // another PC, or a repeat of one that is no idle loop (a block instruction, DJNZ $)
                            watch = s + kIdleWatch;
                            lastPc = ~0u;
                        } else if (pc == lastPc) {
                            u64 pass = 0;
                            u32 dr = 0;
                            if (const u64 k = idle.again(m, z, lastAt, s, quiet, pass, dr)) {
                                const u32 r = z->r.r;
                                z->r.r = (u8)((r & 0x80) | ((r + k * dr) & 0x7F));
                                s += k * pass;
                                clocksBeforeStep(m, s - i, clocksDone);
                                i = s;
                                z->T = 0;
                                lastPc = ~0u;
                                continue;
                            }
                        }
                        if (s >= watch) {
                            lastPc = pc;
                            lastAt = s;
                        }
                    }
                }
                if (s >= flagClock) {  // (the chip does not see the family's clocks before the step)
                    catchUp(at, dotOfClock(s));
                    lines = M::lines(m);
                    // the next frame's flag (within the run only in the audio loop)
                    flagClock = clocksBefore(at.videoAt + tms::dotsTo<V>(m, 191, tms::kDots - 1));
                    quiet = std::min(iEnd, flagClock);
                    lastPc = ~0u;  // the lines may change: passes from here on
                    fastLimits();
                }
                // While the watch runs, every step looks at the boundary.
                next = std::min({iEnd, flagClock, !watching ? ~u64(0) : s >= watch ? s + 1 : watch});
            }
            if (s < fastTo && (!watching || s < watch) && *z->uops == nullptr && (s < fastCheck || plainAt(m, z, s))) {
                // (clocksDone: the family's clocks are done) Below `upTo` every test above holds again after an
                // instruction (it leaves T at 0 and no step list in progress, and only the steps' branch moves the
                // limits): the instructions follow one another without them.
                const u64 upTo = std::min({next, fastCheck, watching ? watch : ~u64(0)});
                z->T = 0;
                bus.calm();  // (the steps may have written a port)
                for (;;) {
                    bus.now = s;
                    if constexpr (linesOfChip) {
                        bus.lines = lines;
                        fastInstruction(z, bus, lines);
                        lines = bus.lines;
                        if (at.synced) {
                            at.synced = false;
                            lines = M::lines(m);
                        }
                    } else {
                        fastInstruction(z, bus, M::lines(m));
                    }
                    s = bus.now;
                    if (__builtin_expect(__atomic_load_n(status, __ATOMIC_RELAXED) & KVO_STATUS_DEBUG, 0)) {
                        // as the steps leave it after the instruction's last step
                        z->T = (u32)(s - bus.last) - 1;
                        i = bus.last + 1;
                        stopAt(dotOfClock(bus.last));
                        return;
                    }
                    if (s >= upTo) break;
                }
                i = s;
                continue;
            }
            clocksBeforeStep(m, s + 1 - i, clocksDone);
            at.now = s;
            if constexpr (stepsSeeTime) {
                m->machine.time = dotOfClock(s);
                m->cputime = cbase + (u32)s;
            }
            z->T = 0;
            if constexpr (linesOfChip) {
                z80_step(z, lines);
                if (at.synced) {
                    at.synced = false;
                    lines = M::lines(m);
                }
            } else {
                z80_step(z, M::lines(m));
            }
            z->T--;
            i = s + 1;
            if (__atomic_load_n(status, __ATOMIC_RELAXED) & KVO_STATUS_DEBUG) {
                stopAt(dotOfClock(s));
                return;
            }
        }
        clocksBeforeStep(m, iEnd - i, clocksDone);
        z->T -= (u32)(iEnd - i);
        m->machine.time = end;
        catchUp(at, end);
        if (audio) {
            soundTo(at, iEnd);
            soundLazy = {nullptr, nullptr, nullptr};
        }
        tms::lazy = {nullptr, nullptr, nullptr, nullptr, nullptr};
        tms::endWarp();
        m->machine.time = end + 1;
        m->cputime = cbase + (u32)iEnd;
    }
};

template <class M>
void doWarp(typename M::Rec *m) {
    if constexpr (requires(typename M::Rec *r) { M::template dot<tms::Mode::Warp>(r); })
        doWarpDots<M>(m);
    else
        LazyWarp<M>::run(m, tms::Mode::Warp);
}

// Whether a warp frame from here ends where a `frame` would, in the same state but for the picture: the
// monitor's beam stands where a locked monitor's would. From a reset the free-running monitor takes a few frames
// to lock; until then its frames end elsewhere than warp's.
template <class M>
bool warpMatchesFrame(const typename M::Rec *m) {
    if constexpr (requires(const typename M::Rec *r) { M::beamLocked(r); })
        return M::beamLocked(m);
    else
        return tms::beamLocked<typename M::Video>(m);
}

// Frame and audio loops dot by dot on this thread whatever the machine (the tests' reference).
inline TMS_TLS bool dotByDot = false;

// A frame: with the monitor beam locked, the processor ahead of the chip as in warp (LazyWarp) and the chip's
// dots drawn; dot by dot while the monitor locks (after a reset) and on a machine with its own video chip.
template <class M>
void doFrame(typename M::Rec *m) {
    if constexpr (requires(typename M::Rec *r) { M::template dot<tms::Mode::Frame>(r); })
        doFrameDots<M>(m);
    else if (tms::beamLocked<typename M::Video>(m) && !dotByDot)
        LazyWarp<M>::run(m, tms::Mode::Frame);
    else
        doFrameDots<M>(m);
}

// Until the mixer has its `c` samples: the sound chip and a mixer step every 16 processor clocks. Frame ends
// do not stop the run. A request of 0 returns at once.
template <class M>
void doAudioDots(typename M::Rec *m) {
    kvoMixer *mx = m->machine.mixer;
    if (!mx) return;
    const void *c = m->machine.controller;
    const u32 need = (u32)mx->c;
    u32 count = 0, phase = phaseOf<M>(m);
    while (count < need) {
        videoDot<M, tms::Mode::Audio>(m);
        if (phase != 2) {
            clock<M>(m);
            if constexpr (requires { M::audioClock(m, mx); }) {
                if (M::audioClock(m, mx)) count++;
            } else if ((m->cputime & 15) == 0) {
                psgTick<typename M::Psg>(&m->psg, mx->input);
                kvoMixerStepInline(mx);
                count++;
            }
            m->cputime++;
            phase++;
        } else {
            phase = 0;
        }
        m->machine.time++;
        if (kvoControllerDebugStop(c)) return;
    }
}

// The audio loop: with the processor ahead of the chip and the sound (LazyWarp) where the sound may run behind it
// (no cassette, the family's audioAhead); dot by dot on a machine with its own video chip.
template <class M>
void doAudio(typename M::Rec *m) {
    using Rec = typename M::Rec;
    if constexpr (requires(Rec *r) { M::template dot<tms::Mode::Audio>(r); }) {
        doAudioDots<M>(m);
    } else {
        const kvoMixer *mx = m->machine.mixer;
        if (!mx || (u32)mx->c == 0) return;
        bool ahead = LazyWarp<M>::soundAhead(m);
        if constexpr (requires { M::beforeClock(m); }) {
            if constexpr (requires { M::clocksQuiet(m); })
                ahead = ahead && M::clocksQuiet(m);
            else
                ahead = false;
        }
        if (ahead && !dotByDot)
            LazyWarp<M>::run(m, tms::Mode::Audio);
        else
            doAudioDots<M>(m);
    }
}

// The Sega pads from host keys (USB HID usage): 0 unmapped, kPause the pause button, else the pad-1 bits the
// key presses (j1 bits 0-5).
constexpr u32 kPause = 0x10000;
struct PadKeys {
    u32 v[256];
};
constexpr PadKeys makePadKeys() {
    PadKeys k{};
    k.v[19] = kPause;   // P
    k.v[41] = kPause;   // Escape
    k.v[82] = 0x01;     // Up
    k.v[81] = 0x02;     // Down
    k.v[80] = 0x04;     // Left
    k.v[79] = 0x08;     // Right
    k.v[29] = 0x10;     // Z: button 1
    k.v[44] = 0x10;     // Space: button 1
    k.v[27] = 0x20;     // X: button 2
    return k;
}
constexpr PadKeys kPadKeys = makePadKeys();

// The key's entry, moved to pad 2 under keyboard emulation (pad-1 bits << 6: up and down land in j1 bits 6-7,
// the rest in j2 bits 0-3).
template <class R>
u32 padKeyEntry(const R *m, u32 code) {
    if (code > 255) return 0;
    const u32 e = kPadKeys.v[code];
    return (e != kPause && m->machine.joyEmu) ? e << 6 : e;
}

// A key down on the pads of record R (`j1`, `j2`, `ctrl` bit 1 the pause line).
template <class R>
void padKeyDown(R *m, u32 code) {
    const u32 e = padKeyEntry(m, code);
    if (!e) return;
    if (e == kPause) {
        setBits(m->ctrl, 2u);
        return;
    }
    if (e & 0xFF) clearBits(m->j1, (u8)(e & 0xFF));
    if (e >> 8) clearBits(m->j2, (u8)(e >> 8));
}

// A key up; code 0xFFFFFFFF (tested first) releases every pad bit, and the pause line when `releasePause`.
template <class R>
void padKeyUp(R *m, u32 code, bool releasePause) {
    if (code == 0xFFFFFFFFu) {
        __atomic_store_n(&m->j1, (u8)0xFF, __ATOMIC_RELAXED);
        __atomic_store_n(&m->j2, (u8)0xFF, __ATOMIC_RELAXED);
        if (releasePause) clearBits(m->ctrl, 2u);
        return;
    }
    const u32 e = padKeyEntry(m, code);
    if (!e) return;
    if (e == kPause) {
        clearBits(m->ctrl, 2u);
        return;
    }
    if (e & 0xFF) setBits(m->j1, (u8)(e & 0xFF));
    if (e >> 8) setBits(m->j2, (u8)(e >> 8));
}

// Jump hook: the bus cycle in progress ends, the processor leaves halt and the EI hold-off, interrupt mode 1,
// then the program counter (last).
template <class M>
void jump(typename M::Rec *m, u16 address) {
    finishInstruction<M>(m);
    z80 *z = &m->z80;
    z->flags = 0;
    z->r.iMode = 1;
    z->r.pc = address;
}

// Entries of the machine header, for one traits struct.
template <class M>
struct Entries {
    using Rec = typename M::Rec;
    static Rec *of(kvoMachine *k) { return reinterpret_cast<Rec *>(k); }
    static void frame(kvoMachine *k) { doFrame<M>(of(k)); }
    static void warp(kvoMachine *k) { doWarp<M>(of(k)); }
    static void step(kvoMachine *k) { doStep<M>(of(k)); }
    static void stepI(kvoMachine *k) { doStepI<M>(of(k)); }
    static void audio(kvoMachine *k) { doAudio<M>(of(k)); }
    static void jumpE(kvoMachine *k, u16 a) { jump<M>(of(k), a); }
    static void resetE(kvoMachine *k, u32 hard) { M::reset(of(k), hard); }
    static void down(void *k, u32 code) { M::keyDown((Rec *)k, code); }
    static void up(void *k, u32 code) { M::keyUp((Rec *)k, code); }
    // The header's entries and the processor's callbacks: the run loops here, the family's reset, keys, bus
    // and wait states from the traits.
    static void install(Rec *m, kvoMixer *mixer) {
        kvoMachine &k = m->machine;
        k.reset = resetE;
        k.keyDown = down;
        k.keyUp = up;
        k.frame = frame;
        k.warp = warp;
        k.step = step;
        k.stepI = stepI;
        k.audio = audio;
        k.jump = jumpE;
        k.mixer = mixer;
        z80 *z = &m->z80;
        z->get = M::memRead;
        z->set = M::memWrite;
        z->in = M::ioRead;
        z->outF = noOutF;
        z->outL = M::ioWriteL;
        z->con1 = M::con1;
        z->con2 = M::con2;
        z->conIO = M::conIO;
        z->busInt = busFF;
        z->iAknowlegde = noAck;
        z->breakHandler = breakpoint<Rec>;
        z->tag = m;
    }
};

// One allocation per machine: the record first (so the record pointer frees it all), then its memories. S holds
// `rec`, `vram`[0x4000] and `cpuD`[0x10000] and the family's own; all zero-filled.
template <class S>
S *allocate() {
    auto *s = (S *)calloc(1, sizeof(S));
    if (!s) return nullptr;
    z80Init(&s->rec.z80, 0);
    s->rec.tmsMem = s->vram;
    s->rec.cpuD = s->cpuD;
    return s;
}

// The processor and the chips at a reset; `time` counts from the last reset.
template <class Psg, class R>
void resetChips(R *m, bool hard) {
    z80_reset(&m->z80);
    tms::reset(m, hard);
    psgReset<Psg>(&m->psg);
    m->machine.time = 0;
}

}  // namespace dotm
