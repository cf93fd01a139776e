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

#include "chips/sn76489.h"
#include "chips/tms9918Core.h"
#include "chips/z80/z80.h"
#include "emulation/controller.h"
#include "emulation/mixer.h"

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
void doFrame(typename M::Rec *m) {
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

// Warp of a TMS9918A machine: the processor runs step by step with the chip behind it (tms::lazy), caught up at
// each port operation, before a step where the frame flag may have raised the interrupt output, and at the
// end. The processor, `time`, `cputime` and everything a program can see of the chip end where the dot loop
// leaves them after as many dots; a debug stop ends the run after the dot of the step that asked for it.
// An idle loop (IdleLoop) is skipped up to the frame flag or the end.
template <class M>
struct LazyWarp {
    using Rec = typename M::Rec;
    using V = typename M::Video;
    static constexpr bool stepsSeeTime = requires { M::stepsSeeTime; };
    static constexpr bool linesOfChip = requires { M::linesOfChip; };
    // The run's clocks, where the chip's port operations find them (tms::lazy).
    struct At {
        Rec *m;
        u64 videoAt;  // the next dot the chip runs
        u64 now;      // the clock of the processor step in progress
        bool synced;  // a port operation of the chip ran in the step
    };

    static void catchUp(At &at, u64 through) {
        if (through >= at.videoAt) {
            tms::warpDots<V>(at.m, through + 1 - at.videoAt);
            at.videoAt = through + 1;
        }
    }
    static void sync(void *p) {
        At &at = *(At *)p;
        at.synced = true;
        catchUp(at, dotOfClock(at.now));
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

    __attribute__((aligned(64))) static void run(Rec *m) {
        const void *c = m->machine.controller;
        z80 *z = &m->z80;
        const u64 t0 = m->machine.time;
        // The frame-end dot, and the dot whose end sets the frame flag (the interrupt output can rise only there).
        const u64 end = t0 + tms::dotsTo<V>(m, (u16)tms::kSyncLine<V>, tms::kSyncDot);
        const u64 flag = t0 + tms::dotsTo<V>(m, 191, tms::kDots - 1);
        At at{m, t0, 0, false};
        tms::lazy = {m, sync, &at};
        tms::beginWarp(m);
        const u64 i0 = clocksBefore(t0), iEnd = clocksBefore(end + 1);
        const u32 cbase = m->cputime - (u32)i0;
        u64 i = i0;  // the next clock
        // The first clock on the flag dot or after it; the clock before which the interrupt lines stay as they are
        // (no port operation in an idle loop).
        u64 flagClock = clocksBefore(flag);
        u64 quiet = std::min(iEnd, flagClock);
        // Instruction boundaries are watched for an idle loop from clock `watch` on, until one has another PC
        // than the boundary before; then not for kIdleWatch clocks.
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
        for (;;) {
            u64 s = i + z->T;  // the clock of the next step
            if (__builtin_expect(s >= next, 0)) {
                if (s >= iEnd) break;
                if constexpr (watching) {
                    if (s >= watch && *z->uops == nullptr) {
                        const u32 pc = z->r.pc;
                        if (lastPc != ~0u && pc != lastPc) {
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
                    flagClock = ~0ull;
                    quiet = iEnd;
                    lastPc = ~0u;  // the lines may change: passes from here on
                }
                // While the watch runs, every step looks at the boundary.
                next = std::min({iEnd, flagClock, !watching ? ~u64(0) : s >= watch ? s + 1 : watch});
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
                const u64 d = dotOfClock(s);
                catchUp(at, d);
                m->machine.time = d + 1;
                m->cputime = cbase + (u32)i;
                tms::lazy = {nullptr, nullptr, nullptr};
                tms::endWarp();
                tms::lockBeam<V>(m);
                return;
            }
        }
        clocksBeforeStep(m, iEnd - i, clocksDone);
        z->T -= (u32)(iEnd - i);
        m->machine.time = end;
        catchUp(at, end);
        tms::lazy = {nullptr, nullptr, nullptr};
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
        LazyWarp<M>::run(m);
}

// Until the mixer has its `c` samples: the sound chip and a mixer step every 16 processor clocks. Frame ends
// do not stop the run. A request of 0 returns at once.
template <class M>
void doAudio(typename M::Rec *m) {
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

// Breakpoint hook: stops the machine before an instruction whose debug byte asks for it.
template <class R>
u8 breakpoint(z80 *z, u16 pc) {
    R *m = rec<R>(z);
    if (m->cpuD[pc] & 0x0F) kvoControllerSetDebugStop(m->machine.controller);
    return 0;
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
        z->outF = [](z80 *, u16, u8) {};
        z->outL = M::ioWriteL;
        z->con1 = M::con1;
        z->con2 = M::con2;
        z->conIO = M::conIO;
        z->busInt = [](z80 *) -> u8 { return 0xFF; };
        z->iAknowlegde = [](z80 *) {};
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
