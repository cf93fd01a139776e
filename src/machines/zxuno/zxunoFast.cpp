// zxunoFast.cpp -- the ZX-Uno's warp in the Z80's inlined form (z80fast.h): one bus for both models and every
// CPU speed (the model's storage and the speed are fields), so the processor is compiled once for the family.
#include "chips/z80/z80fast.h"
#include "machines/zxuno/zxunoCore.h"

namespace zxu {
namespace {

// The bus's members are compiled like the processor's code they are inlined into: without the sanitizers' checks.
#define ZXU_BUS __attribute__((always_inline, no_sanitize("address", "undefined"))) inline

// An opcode fetch at which the DivMMC's automatic paging may change the mapping (before or after the fetch).
ZXU_BUS bool trapAt(u16 a) {
    return a < 0x4000 && ((a & 0xFF00) == 0x3D00 || (a >= 0x1FF8 && a <= 0x1FFF) || a == 0x0000 || a == 0x0008 ||
                          a == 0x0038 || a == 0x0066 || a == 0x04C6 || a == 0x0562);
}

// The bus of the warp, frame and audio loops (`mode`).
// In the warp loop it does warpRun's work after each CPU step, its state in the fields. Inside a stretch (warpRun)
// only the clocks move: the step adds its clocks to `c`, counted from the stretch's start (T-state `base`, CPU
// clock `phase0` within it, time `time0`), and the ULA T-state, the clock within it and the time follow from them
// where something reads them (contention here; port reads and wait states through the record, which get them
// stored first). The step that reaches the stretch's end (`climit` clocks) takes warpRun's long way.
// In the frame and audio loops every step takes the long way (`climit` stays 0), which runs the master ticks the
// step lasts as the tick loop runs them, so the position and time are the record's own at each step's start.
// Memory and the breakpoint test are the machine's own, inlined; port reads, the fetches below 4000h, contention
// and a breakpoint's stop call out of line (ownCallbacks holds, so the record's callbacks are the machine's own).
struct WarpBus {
    static constexpr bool seesT = false;
    zxUnoS *m;
    z80 *z;
    const u32 *status;
    const u8 *contended;
    u32 *events;
    IntWindows w{};
    const BootBeam *boot = nullptr;  // the boot warp's frame (warpRun's Boot form)
    u32 shift = 0, tshift = 3, kmask = 0, seen = 0;
    u32 base = 0, phase0 = 0, line = 0, left = 0, limit = 0;
    u64 time0 = 0;
    u32 c = 0, climit = 0;
    u8 lines = 0, shown = 0, intBit = 0;
    Run mode = Run::Warp;
    float *in0 = nullptr;   // the audio loop's beeper input
    u32 *samples = nullptr; // the audio loop's samples still to make
    u32 vsync = 0;          // the frame loop's v-sync line (syncMarks)
    int result = -1;    // after a breakpoint's step: what warpRun returns
    bool stop = false;  // a debug stop seen: the run ends at the next boundary

    ZXU_BUS u8 get(u16 a) {
        if (__builtin_expect((z->flags & 2) && a < 0x4000, 0)) return fetchLow(a);
        return m->bank[a >> 13][a & 0x1FFF];
    }
    ZXU_BUS void set(u16 a, u8 v) {
        if (m->bankRW[a >> 13]) m->bank[a >> 13][a & 0x1FFF] = v;
    }
    ZXU_BUS u8 in(u16 port) { return inSlow(port); }
    ZXU_BUS void outF(u16, u8) {}
    ZXU_BUS void outL(u16 port, u8 v) { outSlow(port, v); }
    ZXU_BUS u8 busInt() { return 0xFF; }
    ZXU_BUS u32 con1(u16 a) { return contended[a >> 13] ? contention() : 0; }
    ZXU_BUS u32 con2(u16 a) { return contended[a >> 13] ? contention() : 0; }
    ZXU_BUS u32 conIO(u16 port) { return conIOSlow(port); }
    ZXU_BUS void ack() {}
    ZXU_BUS bool intLine() const { return lines & 1; }
    ZXU_BUS void boundary(u16 pc) {
        if (__builtin_expect(__atomic_load_n(&m->cpuD[pc], __ATOMIC_RELAXED) & 0x0F, 0)) breakpointAt(pc);
    }
    // The step just made its calls and lasts n clocks.
    ZXU_BUS void tick(u32 n) {
        c += n;
        if (__builtin_expect(c >= climit, 0)) longWay(n);
    }

    // The ULA T-state, the clock within it and the time after `k` clocks of the stretch.
    u32 tAt(u32 k) const { return base + ((phase0 + k) >> shift); }
    u32 phaseAt(u32 k) const { return (phase0 + k) & kmask; }
    u64 timeAt(u32 k) const { return time0 + ((u64)k << tshift); }
    // The position and time stored for the record's callbacks.
    void store() {
        m->t = tAt(c);
        m->machine.time = timeAt(c);
    }
    __attribute__((noinline)) u8 fetchLow(u16 a) {
        // A fetch at a DivMMC trap address may page (memRead); elsewhere it reads what the mapping shows.
        if (trapAt(a)) return z->get(z, a);
        return m->bank[a >> 13][a & 0x1FFF];
    }
    __attribute__((noinline)) u32 contention() const {
        const u32 t = tAt(c);
        return (line <= 191 && t <= 127) ? zx::kContention[t & 7] : 0;
    }
    __attribute__((noinline)) u8 inSlow(u16 port) {
        store();
        return z->in(z, port);
    }
    __attribute__((noinline)) void outSlow(u16 port, u8 v) {
        store();
        z->outL(z, port, v);
    }
    __attribute__((noinline)) u32 conIOSlow(u16 port) {
        store();
        return z->conIO(z, port);
    }
    __attribute__((noinline)) void breakpointAt(u16 pc) {
        z->breakHandler(z, pc);
        if (*events != seen) climit = 0;  // the step's long way hands over
    }
    // warpRun's long way for the step of n clocks that ends at `c`: the stretch's end, a breakpoint's hand-over or
    // a debug stop. The warp frame cannot end inside the instruction (kInlinedRoom).
    __attribute__((noinline)) void longWay(u32 n) {
        if (mode != Run::Warp) return masterTicks(n);
        const u32 c0 = c - n;
        u32 t = tAt(c0);
        const u32 ph = phaseAt(c0) + n, u = ph >> shift;
        u64 time = timeAt(c0);
        left -= t - base;
        const bool stopped = __atomic_load_n(status, __ATOMIC_RELAXED) & KVO_STATUS_DEBUG;
        if (*events != seen) {
            // A breakpoint at this step, the instruction's last: its first master tick as the tick loop runs it.
            storeBeam(m, boot, w.tt, w.tlines, left);
            m->t = t;
            m->machine.time = time;
            z->T = n - 1;
            advanceTime(m);
            const bool ended = !(m->machine.time & 7) && (boot ? ulaBootT(m) : ulaT<Run::Warp>(m, nullptr));
            result = ended ? 0 : stopped ? 1 : 2;
            return;
        }
        stop |= stopped;
        time += (u64)n << tshift;
        m->machine.time = time;
        nextStretch(m, w, u, t, line, left, intBit, lines, shown, limit);
        start(t, ph & kmask, time);
    }
    // The frame and audio loops' master ticks for the step of n clocks that started at `time0`: those after the
    // step's first, where the CPU is busy, do the ULA's T-states, the frame ends in the audio loop and its samples.
    // After a breakpoint at this step (the instruction's last) only the first runs, and the CPU's T keeps the
    // rest. Then the lines the CPU gets at the next step's start.
    __attribute__((noinline)) void masterTicks(u32 n) {
        // A breakpoint stops the loop when it set the debug stop (with no controller the run goes on).
        bool hit = false;
        if (__builtin_expect(*events != seen, 0)) {
            seen = *events;
            hit = __atomic_load_n(status, __ATOMIC_RELAXED) & KVO_STATUS_DEBUG;
        }
        const u64 end = time0 + ((u64)(hit ? 1 : n) << tshift);
        bool ended = false;
        for (u64 at = (time0 | 7) + 1; at <= end; at += 8) {
            m->machine.time = at;
            if (mode == Run::Frame) {
                ended |= ulaT<Run::Frame>(m, nullptr);
            } else {
                if (ulaT<Run::Audio>(m, in0)) frameEnd(m, false);
                if (!(at & (kTicksPerSample - 1))) {
                    audioSample(m, m->machine.mixer, in0);
                    --*samples;
                }
            }
        }
        m->machine.time = end;
        if (hit) {
            z->T = n - 1;
            result = ended ? 0 : 1;
        }
        nmiLines();
        line = m->line;
        base = m->t;
        phase0 = (u32)(end & 7) >> tshift;
        time0 = end;
        c = 0;
    }
    // The lines the frame and audio loops give the CPU (nmiLines).
    void nmiLines() {
        takeNmiRequest(m);
        lines = (u8)((ld(m->interrupts) & 1) | (__atomic_load_n(&m->machine.nmiCounter, __ATOMIC_RELAXED) ? 2 : 0));
        st(m->interrupts, lines);
    }
    // Whether the next instruction may run here: in the warp loop, more than kInlinedRoom ULA T-states left in
    // the warp frame. In the frame and audio loops no debug stop seen; the audio loop has more than
    // kInlinedSamples samples to make; the frame loop's end cannot come inside the instruction: that needs the beam
    // line past 279 with the ULA on the v-sync line, or past 344, and an instruction lasts less than 256 ULA
    // T-states, which take the beam at most two lines on (216 T-states at least each) and the ULA too.
    bool room() const {
        if (mode == Run::Warp) return leftNow() > kInlinedRoom;
        if (__atomic_load_n(status, __ATOMIC_RELAXED) & KVO_STATUS_DEBUG) return false;
        if (mode == Run::Audio) return *samples > kInlinedSamples;
        const u32 dl = m->dline;
        if (dl + 2 > 344) return false;
        if (dl + 2 < 280) return true;
        for (u32 k = 0, l = m->line; k < 3; k++) {
            if (l == vsync) return false;
            if (++l >= m->tlines) l = 0;
        }
        return true;
    }
    // A halted CPU in the warp loop: its steps of 4 clocks (R counted, nothing read) up to the one that reaches
    // the stretch's end, at once, when neither an interrupt, contention nor a breakpoint can come in them.
    // Returns the steps made.
    u32 skipHalt() {
        if ((lines & 2) | z->lastnmi | z->nmi) return 0;
        if ((lines & 1) && z->r.iff && !(z->flags & 4) && z->r.iMode <= 2) return 0;
        const u16 pc = z->r.pc;
        if (contended[pc >> 13] || (__atomic_load_n(&m->cpuD[pc], __ATOMIC_RELAXED) & 0x0F) || climit <= c + 4)
            return 0;
        const u32 k = (climit - c - 1) / 4;
        c += 4 * k;
        z->r.r = (u8)((z->r.r & 0x80) | ((z->r.r + k) & 0x7F));
        z->flags = (u8)((z->flags & 5) | 2);
        z->ipc = pc;
        return k;
    }
    // A new stretch from T-state t, clock `phase` within it, at `time`: the clocks that reach `limit`.
    void start(u32 t, u32 phase, u64 time) {
        base = t;
        phase0 = phase;
        time0 = time;
        c = 0;
        climit = limit > t ? ((limit - t) << shift) - phase : 0;
    }
    // ULA T-states left in the warp frame at the current position.
    u32 leftNow() const { return left - (tAt(c) - base); }
};

// Whether the instruction at PC writes no port and is no chain of DD/FD prefixes, as far as the bytes the
// processor will fetch for it show now (a fetch at a DivMMC trap address may change them: such an instruction
// counts as one that does).
bool plainNext(const zxUnoS *m, const z80 *z, bool divmmc) {
    u16 pc = z->r.pc;
    auto at = [&](u16 a, u8 &v) {
        if (divmmc && trapAt(a)) return false;
        v = m->bank[a >> 13][a & 0x1FFF];
        return true;
    };
    u8 op;
    if (!at(pc, op)) return false;
    if (op == 0xDD || op == 0xFD) {
        if (!at(++pc, op) || op == 0xDD || op == 0xFD) return false;
    }
    if (op == 0xD3) return false;                             // OUT (n),A
    if (op != 0xED) return true;
    if (!at(++pc, op)) return false;
    return (op & 0xC7) != 0x41 && (op & 0xE7) != 0xA3;        // OUT (C),r; OUTI, OUTD, OTIR, OTDR
}

// Whole instructions while the loop's room holds and the next one writes no port; halted stretches of the warp
// at once. Returns -1 at a boundary, or the bus's result after a breakpoint.
__attribute__((noinline)) int runInstructions(WarpBus &b, u64 *count) {
    zxUnoS *m = b.m;
    z80 *z = b.z;
    // The mapping changes at the trap addresses only with the DivMMC on; no port is written here to turn it on.
    const bool divmmc = m->masterconf & DIVEN;
    u64 n = 0;
    int r = -1;
    while (b.room() && plainNext(m, z, divmmc)) {
        if ((z->flags & 1) && b.mode == Run::Warp) n += b.skipHalt();
        z80Instruction(z, b, b.lines);
        n++;
        if (b.result >= 0) {
            r = b.result;
            break;
        }
        if (b.stop) break;
    }
    *count += n;
    return r;
}

}  // namespace

int warpInlined(zxUnoS *m, z80 *z, WarpState &w, const u32 *status, const u8 *contended, u32 *events, u64 *count) {
    WarpBus b{m, z, status, contended, events};
    b.w = w.w;
    b.boot = w.boot;
    b.shift = w.shift;
    b.tshift = 3 - w.shift;
    b.kmask = (1u << w.shift) - 1;
    b.seen = w.seen;
    b.line = w.line;
    b.left = w.left - (w.t - w.base);
    b.limit = w.limit;
    b.lines = w.lines;
    b.shown = w.shown;
    b.intBit = w.intBit;
    b.start(w.t, w.phase, w.time);
    int r = runInstructions(b, count);
    if (r < 0 && b.stop) {
        storeBeam(m, b.boot, b.w.tt, b.w.tlines, b.leftNow());
        r = 1;
    }
    if (r < 0 || b.stop) b.store();
    w.t = b.tAt(b.c);
    w.phase = b.phaseAt(b.c);
    w.time = b.timeAt(b.c);
    w.line = b.line;
    w.left = b.left;
    w.base = b.base;
    w.limit = b.limit;
    w.lines = b.lines;
    w.shown = b.shown;
    w.intBit = b.intBit;
    return r;
}

int frameInlined(zxUnoS *m, z80 *z, Run mode, const u32 *status, const u8 *contended, u32 *events, u64 *count,
                 float *in0, u32 *samples) {
    WarpBus b{m, z, status, contended, events};
    b.mode = mode;
    b.shift = m->scandoubler >> 6;
    b.tshift = 3 - b.shift;
    b.kmask = (1u << b.shift) - 1;
    b.seen = *events;
    b.in0 = in0;
    b.samples = samples;
    u32 h;
    syncMarks(m, h, b.vsync);
    b.line = m->line;
    b.base = m->t;
    b.time0 = m->machine.time;
    b.phase0 = (u32)(b.time0 & 7) >> b.tshift;
    b.nmiLines();
    return runInstructions(b, count);
}

}  // namespace zxu
