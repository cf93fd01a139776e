// sms.cpp -- the Master System core: memory and port buses, slots, pads, the FM unit and the entries of the five
// models (one design over the model table below).
#include "machines/sega/sms.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "machines/dotMachine.h"
#include "machines/sega/smsFast.h"
#include "machines/sega/smsVdp.h"

namespace {

using smsf::PlainSlot;
using smsf::WarpAt;

// Warp's loop trials (see `loopSkip`): the stretches to let pass before the next trial; the effects (memory
// writes, port writes, port reads other than the V and H counters) of the steps; and the last loop proved, kept
// while nothing it depends on has changed: the processor as its proving run left it (`at`), the clocks and the R
// steps of one run, the interrupt lines it ran with, whether it reads the V or H counter (`counters`, bits 0
// and 1) and the V or H count it read, the effects counted when it was proved.
struct Probe {
    u8 rest;
    u32 effects;
    bool proved;
    u8 in, counters, hCount, dr;
    u16 vLine;
    u32 len, effectsAt;
    smsf::Held at;
    // the flow found last (`flowOps`, `flowN` + 1 opcode bytes, valid with `flowSet`): a loop tried on every line
    // runs the same opcodes each time
    bool flowSet;
    u32 flowN;
    smsf::Flow flow;
    u8 flowOps[32];
};

// A loop trial runs at most this many instructions.
constexpr u32 kLoopMax = 24;

// Warp's proofs of a V-counter poll by the count it reads (see `countSkip`): a poll of plain instructions
// (smsf::flowOf) that reads no memory but its code and no port but the V counter, run from `pc` with the
// registers it reads (its inputs) the same, goes the same way for the same count and leaves the same registers.
// One trial per count then serves every later line that shows it, while the loop's code is as it was (`code`,
// read again at the first use of each warp run and after any effect). `key` holds the inputs (with `flow`, the
// run's flow from `pc`; `keyed` once a trial has run from there), `at` the addresses of the loop's `n`
// instructions, the first at `pc`; a proof counts while its `gen` is the memo's.
struct CountProof {
    u32 gen;
    u16 len;
    u8 dr, read;
    regs r;         // what the run leaves in the registers (R as 0)
    u8 reads;       // its reads of the V counter (up to four; 0 for more)
    u16 readAt[4];  // their clocks, from the run's first step's (0)
};
// The proof of a run whose reads see a line's count up to the `split`-th and the next line's (`to`) after, where
// a crossing (see `crossLine`) found one: worked out in a dry run (smsf::Bus::dry), `e.len` 0 where it does not
// come back as the loop's runs do.
struct SplitProof {
    CountProof e;
    u8 split, to;
};
struct CountMemo {
    u32 gen;  // 0: no loop
    bool keyed, checked;
    u8 in;
    u16 pc;
    u32 n, effectsAt;
    u16 at[kLoopMax + 1];
    u8 code[kLoopMax + 1][3];
    smsf::Held key;
    smsf::Flow flow;
    CountProof byCount[256];
    SplitProof splits[256];  // by the line's count
    bool holds(u16 a) const {
        for (u32 i = 0; i < n; i++)
            if (at[i] == a) return true;
        return false;
    }
};

// One allocation: the record first (so the record pointer frees it all), then its memories.
template <class R>
struct Storage {
    R rec;
    WarpAt warpAt;
    // set where warp plans its dots over a mode-4 border line's whole-line count that could find no collision then
    // (smsv::warpIdle): a control-port write or a data write to the sprite table's y bytes ends the stretch (the
    // count may then find one), and the warp loop catches the count up after it
    bool countAhead;
    Probe probe;
    CountMemo counts[4];  // (the polls of a round of a game's main loop, the oldest replaced)
    CountMemo *cross;     // the poll the stretch skipped by its proofs (warpSteps, crossLine)
    u32 countGen;
    u8 countNext;
    PlainSlot plain;
    u32 shadow[4096];
    u8 vram[0x4000];
    u8 cpuD[0x10000];
    u8 ram[0x2000];
};

constexpr smsv::Mode smsMode(tms::Mode k) {
    switch (k) {
    case tms::Mode::Step: return smsv::Mode::Step;
    case tms::Mode::Frame: return smsv::Mode::Frame;
    case tms::Mode::Warp: return smsv::Mode::Warp;
    default: return smsv::Mode::Audio;
    }
}

// A model: its record, its video model and whether it has the FM unit.
template <class R, class V, bool Fm>
struct Sms {
    using Rec = R;
    using Video = V;
    using Psg = PsgSega;

    // The record around its processor.
    static Rec *of(z80 *z) { return reinterpret_cast<Rec *>(reinterpret_cast<char *>(z) - offsetof(Rec, z80)); }
    static Storage<Rec> &storage(Rec *m) { return *reinterpret_cast<Storage<Rec> *>(m); }

    // Memory: work RAM over 0xC000-0xFFFF unless the active slot maps its own there; every write also reaches
    // the active slot (its registers at 0xFFFC-0xFFFF). An empty slot reads the last byte read.
    static bool ramAt(const Rec *m, u16 a) { return a >= 0xC000 && (!m->active || !(m->active->ctrl & 1)); }
    static u8 memRead(z80 *z, u16 a) {
        Rec *m = of(z);
        const PlainSlot &plain = storage(m).plain;
        if (a < 0xC000 && plain.rom) return m->lastRead = plain.rom[a & plain.mask];
        if (ramAt(m, a)) return m->lastRead = m->ram[a & 0x1FFF];
        segaCart *c = m->active;
        if (!c) return m->lastRead;
        return m->lastRead = segaCartRead(c, a);
    }
    static void memWrite(z80 *z, u16 a, u8 v) {
        Rec *m = of(z);
        storage(m).probe.effects++;
        if (ramAt(m, a)) m->ram[a & 0x1FFF] = v;
        if (segaCart *c = m->active) c->set(c, a, v);
    }
    // Debug access: what the processor reads, without the open-bus latch; a write reaches work RAM only.
    static u8 peek(Rec *m, u16 a) {
        if (ramAt(m, a)) return m->ram[a & 0x1FFF];
        segaCart *c = m->active;
        return c ? c->get(c, a) : m->lastRead;
    }
    static void poke(Rec *m, u16 a, u8 v) {
        if (ramAt(m, a)) m->ram[a & 0x1FFF] = v;
    }

    // The slot that answers, from the memory control register (bits active low): cartridge, card, BIOS.
    static void mapper(Rec *m) {
        const u8 p = m->port3e;
        segaCart *c = !(p & 0x40) ? m->cart : !(p & 0x20) ? m->card : !(p & 0x08) ? m->bios : nullptr;
        m->active = c;
        const bool plain = c && c->get == segaSimpleCartGet;
        storage(m).plain = {plain ? c->rom : nullptr, plain ? reinterpret_cast<segaSimpleCart *>(c)->mask : 0u};
    }

    // I/O control: the TH and TR levels into `j2`; a rising TH latches the H counter. The count the chip takes
    // is that of the dot two after the one the dot counter shows at the write (the latch measured on hardware
    // at known processor clocks reads one count above the write's own dot: 02, 05, 08 ... 92 92 93 E9 EA EA).
    static void ioControl(Rec *m, u8 v) {
        const u8 old = dotm::ld(m->j2);
        const u8 now = (u8)(((v & 0x22) ? 0x40 : 0) | ((v & 0x44) ? 0x08 : 0) | ((v & 0x88) ? 0x80 : 0));
        dotm::clearBits(m->j2, (u8)(0xC8 & ~now));
        dotm::setBits(m->j2, now);
        if (~old & now & 0xC0) {
            const u32 ch = m->vdpChar + 2u;  // dots 342 and 343 are the next line's 0 and 1
            m->vdpHCounter = (u8)((ch + (ch < 319 ? 489 : 147)) >> 1);
        }
    }

    static WarpAt &warpAt(Rec *m) { return storage(m).warpAt; }
    // The chip at the dot of the step running: a warp stretch moves its dot counter only for the port handlers
    // that read it; a stretch of the frame and audio loops draws the chip's dots up to there.
    static void dotNow(Rec *m) {
        const WarpAt &w = warpAt(m);
        if (!w.on) return;
        if (w.draw)
            drawTo(m, dotsFor(w.phase, w.clock));
        else
            m->vdpChar = (u16)(w.char0 + dotsFor(w.phase, w.clock));
    }
    // The chip's dots of a frame or audio stretch up to the n-th (none ends a frame: see aheadDots).
    __attribute__((noinline)) static void drawTo(Rec *m, u32 n) {
        WarpAt &w = warpAt(m);
        for (; w.drawn < n; w.drawn++) smsv::dot<V, smsv::Mode::Frame>(m);
    }
    // The sound of an audio stretch up to the clock before the step running, before the step changes what it
    // plays.
    static void soundNow(Rec *m) {
        const WarpAt &w = warpAt(m);
        if (w.on && w.sound) hearTo(m, w.clock - 1);
    }
    static void hearTo(Rec *m, u32 n) {
        WarpAt &w = warpAt(m);
        kvoMixer *mx = m->machine.mixer;
        for (; w.heard < n; w.heard++) w.samples += audioAt(m, mx, w.cpu0 + w.heard);
    }
    // After a video port access: a change of what the stretch was planned on ends it.
    static void replan(Rec *m) {
        WarpAt &w = warpAt(m);
        if (w.on && smsv::stretchPlan(m->vdpCtrl) != w.plan) w.budget = 0;
    }
    // Breakpoint hook: a stop also ends the stretch after the step.
    static u8 breakpoint(z80 *z, u16 pc) {
        Rec *m = of(z);
        if (m->cpuD[pc] & 0x0F) {
            kvoControllerSetDebugStop(m->machine.controller);
            warpAt(m).budget = 0;
        }
        return 0;
    }

    static u8 ioRead(z80 *z, u16 port) {
        Rec *m = of(z);
        const u8 p = (u8)port;
        if ((p & 0xC0) != 0x40) storage(m).probe.effects++;
        switch (p & 0xC0) {
        case 0x00: return m->lastRead;
        case 0x40:
            if (p & 1) return m->vdpHCounter;
            dotNow(m);
            return smsv::vCounter<V>(m);
        case 0x80: {
            dotNow(m);
            if (p & 1) {
                smsv::catchUp<V>(m);
                smsv::drawForStatus(m);
                const u8 v = smsv::statusRead(m);
                replan(m);
                return v;
            }
            // (a data read changes nothing a stretch is planned on; the deferred work it catches up may)
            if (smsv::catchUpForData<V>(m)) replan(m);
            return smsv::dataRead(m);
        }
        default:
            if (m->port3e & 4) {
                if constexpr (Fm)
                    if (p == 0xF2) return m->audiocfg;
                return m->lastRead;
            }
            return (p & 1) ? dotm::ld(m->j2) : dotm::ld(m->j1);
        }
    }

    // Port writes: the data port's here (a screen update's bursts), the others out of line, which leaves this one
    // saving only the few registers that path needs.
    static void ioWriteL(z80 *z, u16 port, u8 v) {
        Rec *m = of(z);
        storage(m).probe.effects++;
        const u8 p = (u8)port;
        if ((p & 0xC1) == 0x80) {  // the data port
            dotNow(m);
            if (smsv::catchUpForData<V>(m)) replan(m);  // (as for a data read)
            smsv::dataWrite(m, v);
            if (__builtin_expect(storage(m).countAhead, 0)) yWritten(m);
            return;
        }
        otherWrite(m, p, v);
    }
    // A data write in a stretch planned over a border line's count: one to the sprite table's y bytes ends it.
    __attribute__((noinline, cold)) static void yWritten(Rec *m) {
        if (smsv::yWrite(m)) warpAt(m).budget = 0;
    }
    __attribute__((noinline)) static void otherWrite(Rec *m, u8 p, u8 v) {
        switch (p & 0xC0) {
        case 0x00:
            if (p & 1) {
                dotNow(m);
                ioControl(m, v);
            } else {
                m->port3e = v;
                m->machine.mapper(&m->machine);
            }
            break;
        case 0x40:
            soundNow(m);
            psgWrite<PsgSega>(&m->psg, v);
            break;
        case 0x80:
            dotNow(m);
            if (p & 1) {  // (the control port; the data port's writes are taken above)
                smsv::catchUp<V>(m);
                smsv::drawForStatus(m);
                smsv::controlWrite<V>(m, v);
                replan(m);
                if (storage(m).countAhead) warpAt(m).budget = 0;
            }
            break;
        default:
            if constexpr (Fm) {
                soundNow(m);
                if (p == 0xF0 || p == 0xF1)
                    kvoYM2413Write(&m->ym, p, v);
                else if (p == 0xF2)
                    m->audiocfg = v;
            }
            break;
        }
    }

    static void keyDown(Rec *m, u32 code) { dotm::padKeyDown(m, code); }
    // Key-up -1 releases every pad bit; a held pause stays held.
    static void keyUp(Rec *m, u32 code) { dotm::padKeyUp(m, code, false); }

    static void reset(Rec *m, u32 hard) {
        z80_reset(&m->z80);
        m->z80.r.sp = 0xDFF0;
        smsv::reset<V>(m, hard);
        if (hard) {
            memset(m->ram, 0, 0x2000);
            m->port3e = m->bios ? 0xF7 : 0xAB;
        }
        psgReset<PsgSega>(&m->psg);
        if constexpr (Fm) {
            kvoYM2413Reset(&m->ym);
            m->ymc = 0;
            m->audiocfg = 0;
        }
        __atomic_store_n(&m->j1, (u8)0xFF, __ATOMIC_RELAXED);
        __atomic_store_n(&m->j2, (u8)0xFF, __ATOMIC_RELAXED);
        for (segaCart *c : {m->bios, m->card, m->cart, m->exp})
            if (c) c->reset(c);
        m->machine.time = 0;
        m->machine.mapper(&m->machine);
    }

    // INT: the video chip's line and frame requests; NMI: the pause line.
    static u8 lines(const Rec *m) { return (u8)((smsv::interrupt(m) ? 1 : 0) | (dotm::ld(m->ctrl) & 2)); }

    template <tms::Mode K>
    static bool dot(Rec *m) {
        return smsv::dot<V, smsMode(K)>(m);
    }
    static void lockBeam(Rec *) {}
    // Whether the monitor's beam stands where a locked monitor's would: at the start of a frame that ended on
    // the sync dot of the line the chip's counter jumps to, where the warp beam ends its frames.
    static bool beamLocked(const Rec *m) {
        return m->dline == 0 && m->dclock == 0 && m->vdpChar == smsv::kSyncDot + 1 &&
               m->vdpLine == smsv::kLineEvents[V::pal][smsv::mode224<V>(m)].jumpTo;
    }

    // Warp, from one processor step to the next: the video chip runs the dots up to the one whose clock
    // starts the next instruction (in strides, smsVdp.h), then the processor steps. The processor acts on the
    // chip only inside its steps (ports, the interrupt lines it samples), so this ends in the dot loop's state.
    // Per phase of `time` mod 3: the dot offsets of the first two processor clocks (none on phase 2).
    static constexpr u32 kClockAt[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    // Dots from phase p to the c-th clock (c >= 1), that dot included.
    static constexpr u32 dotsFor(u32 p, u32 c) { return 3 * ((c - 1) / 2) + kClockAt[p][(c - 1) & 1] + 1; }
    // Clocks in n dots from phase p.
    static constexpr u32 clocksIn(u32 p, u32 n) {
        constexpr u32 part[3][3] = {{0, 1, 2}, {0, 1, 1}, {0, 0, 1}};
        return 2 * (n / 3) + part[p][n % 3];
    }

    static void warp(Rec *m) {
        storage(m).probe.proved = false;  // (what changed between two runs is not counted)
        for (CountMemo &c : storage(m).counts) c.checked = false;
        smsv::deferFrom(m);
        warpSteps(m);
        storage(m).countAhead = false;
        smsv::endDefer<V>(m);
    }
    // The steps of a stretch from clock `ticks` on, up to its budget; with `One`, only up to the end of the
    // instruction running.
    template <bool One>
    __attribute__((always_inline)) static void runSteps(Rec *m, u8 in, u32 &ticks) {
        z80 *z = &m->z80;
        WarpAt &w = warpAt(m);
        for (;;) {
            const u32 s = ticks + z->T + 1;  // the clock of the next step
            if (s > w.budget) return;
            w.clock = s;
            z->T = 0;
            z80_step(z, in);
            z->T--;
            ticks = s;
            if (One && !*z->uops) return;
        }
    }

    // Whether the instruction at `a` reads or sets R (LD A,R, LD R,A, behind any prefixes).
    static u8 code(const Rec *m, u16 a) {
        if (ramAt(m, a)) return m->ram[a & 0x1FFF];
        return m->active ? segaCartRead(m->active, a) : m->lastRead;
    }
    static bool touchesR(const Rec *m, u16 a) {
        u8 op = code(m, a);
        for (u32 i = 0; (op == 0xDD || op == 0xFD) && i < 4; i++) op = code(m, ++a);
        if (op != 0xDD && op != 0xFD && op != 0xED) return false;
        const u8 n = code(m, (u16)(a + 1));
        return op != 0xED || n == 0x4F || n == 0x5F;
    }

    // A loop whose only inputs are memory without read effects and the V and H counters: inside a stretch those stay as
    // they are (the H counter moves at an I/O-control write; the V counter at dot kVCountDot, which the runs skipped do
    // not pass: see countNow), as do the interrupt lines. At an instruction boundary, the processor runs on in whole
    // instructions until it stands at the same address again (at most kLoopMax of them); when that one run of the loop
    // read nothing else, wrote nothing and left the processor's registers and state and the open-bus byte as they were
    // but for R, every further run does the same, and those that fit in the stretch move only R and the clocks. A run
    // of plain instructions (smsf::flowOf) needs only to leave its inputs as they were: the registers it writes before
    // it reads them hold after it what every further run leaves there too (a V-counter wait proves itself on the run
    // that reads a line's new count). A halted processor and `JR $` are loops of one instruction; a V-counter poll one
    // of several. The proof holds for later stretches while the processor stands as the proving run left it, the steps
    // and the instructions had no effect since, the interrupt lines are the same and a counter the loop reads shows the
    // same count: those stretches skip the loop without a run. Skipped: a loop was skipped; Again: the run came back
    // changed (the first run after the V counter moved); No: no loop here.
    enum class Trial { Skipped, Again, No };
    // (and no trial in a stretch shorter than kLoopRoom clocks, nor in the kLoopRest stretches after one
    // that found no loop)
    static constexpr u32 kLoopRoom = 48, kLoopRest = 8;
    // The V counter shows a line's count from dot kVCountDot of the line before to that dot of the line: a
    // stretch's steps up to the last clock `ownCount` gives read the line's own count, the later ones the next
    // line's (the stretch ends before the line end). A loop that reads it is proved for the count its run read,
    // and its runs are skipped only where the steps read that count.
    static u32 ownCount(const Rec *m) {
        const WarpAt &w = warpAt(const_cast<Rec *>(m));
        return w.char0 < smsv::kVCountDot ? clocksIn(w.phase, smsv::kVCountDot - 1 - w.char0) : 0;
    }
    // The count the steps from the boundary after clock `ticks` read (up to the clock `countEnd` gives).
    static u8 countNow(const Rec *m, u32 ticks) {
        return ticks + m->z80.T + 1 <= ownCount(m) ? (u8)m->vdpLine : smsv::nextCount<V>(m);
    }
    static u32 countEnd(const Rec *m, u32 ticks) {
        const u32 own = ownCount(m);
        return ticks + m->z80.T + 1 <= own ? own : warpAt(const_cast<Rec *>(m)).budget;
    }
    // The loop's runs that fit in the rest of the stretch from clock `ticks` (one that reads the V counter: in
    // the clocks that read the count it read), skipped.
    static Trial skip(Rec *m, const Probe &pr, u32 &ticks) {
        z80 *z = &m->z80;
        const WarpAt &w = warpAt(m);
        const u32 end = (pr.counters & 1) ? std::min(countEnd(m, ticks), w.budget) : w.budget;
        const u32 k = end > ticks ? (end - ticks) / pr.len : 0, r = z->r.r;
        ticks += k * pr.len;
        z->r.r = (u8)((r & 0x80) | ((r + k * pr.dr) & 0x7F));
        return Trial::Skipped;
    }
    // Whether the loop proved last holds here (the boundary after clock `ticks`).
    static bool stillProved(Rec *m, const Probe &pr, u32 effects, u8 in, u32 ticks) {
        if (!pr.proved || pr.effectsAt != effects || pr.in != in) return false;
        if (pr.counters & 2 && m->vdpHCounter != pr.hCount) return false;
        if (pr.counters & 1 && countNow(m, ticks) != pr.vLine) return false;
        return pr.at == smsf::held(&m->z80, m->lastRead);
    }
    // The chip's dot at the boundary after clock `ticks` of the stretch.
    static u32 chipDot(const Rec *m, u32 ticks) {
        const WarpAt &w = warpAt(const_cast<Rec *>(m));
        return w.char0 + dotsFor(w.phase, ticks + m->z80.T + 1) - 1;
    }
    static Trial loopSkip(Rec *m, smsf::Bus &bus, u8 in, u32 &ticks) {
        z80 *z = &m->z80;
        WarpAt &w = warpAt(m);
        Probe &pr = storage(m).probe;
        if (pr.rest) {
            pr.rest--;
            return Trial::No;
        }
        if (*z->uops || z->nmi || z->lastnmi || (in & 2) || ticks + kLoopRoom > w.budget) return Trial::No;
        if (const segaCart *c = m->active)  // the boards whose reads have no effect
            if (c->get != segaSimpleCartGet && c->get != segaSmsCartGet) return Trial::No;
        const u32 effects = pr.effects + bus.effects;
        if (stillProved(m, pr, effects, in, ticks)) return skip(m, pr, ticks);
        switch (countSkip(m, bus, in, ticks, effects)) {
        case Poll::Skipped: return Trial::Skipped;
        case Poll::Moved: return Trial::Again;  // (from where the processor stands now)
        case Poll::No: break;
        }
        pr.proved = false;
        pr.at = smsf::held(z, m->lastRead);
        const u8 r0 = z->r.r;
        const u16 at = z->r.pc;
        const u32 first = ticks + z->T + 1;
        const u8 count = countNow(m, ticks);
        u16 starts[kLoopMax];  // where the loop's other instructions start
        u8 ops[kLoopMax + 1];  // the opcode bytes of all of them
        u32 n, counters;
        bus.lines = in;
        const bool halted = z->flags & 1;
        if (!smsf::loopRun(bus, ticks, starts, ops, kLoopMax, n, counters, at)) {
            pr.rest = kLoopRest;
            return Trial::No;
        }
        if (ticks >= w.budget) return Trial::No;
        // A run of plain instructions whose inputs it left as it found them is proved by itself: the next runs
        // go the same way and leave what it left (the first run after the V counter moved, say, which leaves
        // the new count in the registers it reads it into). Others must come back to the state they left.
        const smsf::Held now = smsf::held(z, m->lastRead);
        static_assert(kLoopMax + 1 <= sizeof pr.flowOps);
        smsf::Flow flow{false, 0, 0};
        if (!halted) {
            if (pr.flowSet && pr.flowN == n && memcmp(pr.flowOps, ops, n + 1) == 0) {
                flow = pr.flow;
            } else {
                flow = smsf::flowOf(ops, n + 1);
                pr.flowSet = true;
                pr.flowN = n;
                pr.flow = flow;
                memcpy(pr.flowOps, ops, n + 1);
            }
        }
        bool fixed;
        if (flow.known) {
            fixed = smsf::sameInputs(pr.at, now, flow);
        } else {
            fixed = pr.at == now && !touchesR(m, at);
            for (u32 i = 0; fixed && i < n; i++) fixed = !touchesR(m, starts[i]);
        }
        if (!fixed) return Trial::Again;
        // (a loop that reads the V counter is kept only when its run read one count: its steps all before the
        // count turns, or all after)
        const u32 own = ownCount(m);
        const bool oneCount = ticks <= own || first > own;
        if (flow.known && counters == 1 && oneCount)
            countProved(m, at, starts, ops, n, in, effects, pr.at, flow,
                        proofOf(bus, ticks + z->T + 1 - first, (u8)(z->r.r - r0), first, now), count);
        pr.at = now;
        pr.proved = !(counters & 1) || oneCount;
        pr.in = in;
        pr.counters = (u8)counters;
        pr.hCount = m->vdpHCounter;
        pr.vLine = count;
        pr.dr = (u8)(z->r.r - r0);
        pr.len = ticks + z->T + 1 - first;
        pr.effectsAt = effects;
        return skip(m, pr, ticks);
    }

    // A V-counter poll proved by counts (CountMemo). A stretch that finds the processor inside its loop runs it
    // to the loop's start in whole instructions (Moved: it could not); there, with the inputs of the proofs, a
    // count the V counter shows that has been proved skips the runs that fit in the stretch's clocks that read
    // it, with the registers as that count's run leaves them, and the loop counts as proved while the count
    // shows. No: a trial from where the processor stands (at the start, it proves the count).
    enum class Poll { No, Moved, Skipped };
    static Poll countSkip(Rec *m, smsf::Bus &bus, u8 in, u32 &ticks, u32 effects) {
        z80 *z = &m->z80;
        Storage<Rec> &st = storage(m);
        CountMemo *c = nullptr;
        for (CountMemo &x : st.counts)
            if (x.gen && x.in == in && x.holds(z->r.pc)) c = &x;
        if (!c) return Poll::No;
        if (!c->checked || c->effectsAt != effects) {
            for (u32 i = 0; i < c->n; i++) {
                if (m->cpuD[c->at[i]] & 0x0F) return Poll::No;  // (a breakpoint: each run steps there)
                for (u32 j = 0; j < 3; j++)
                    if (code(m, (u16)(c->at[i] + j)) != c->code[i][j]) {
                        c->gen = 0;
                        return Poll::No;
                    }
            }
            c->checked = true;
            c->effectsAt = effects;
        }
        const WarpAt &w = warpAt(m);
        if (z->r.pc != c->pc) {
            u16 starts[kLoopMax];
            u8 ops[kLoopMax + 1];
            u32 n, counters;
            bus.lines = in;
            const u32 before = bus.effects;
            if (!smsf::loopRun(bus, ticks, starts, ops, kLoopMax, n, counters, c->pc) || bus.effects != before ||
                (counters & 2) || ticks + kLoopRoom > w.budget)
                return Poll::Moved;
        }
        if (!c->keyed) return Poll::No;
        const smsf::Held now = smsf::held(z, m->lastRead);
        if (!smsf::sameRun(c->key, now, c->flow)) return Poll::No;
        const u8 count = countNow(m, ticks);
        const CountProof &e = c->byCount[count];
        const u32 end = std::min(countEnd(m, ticks), w.budget);
        const u32 k = end > ticks ? (end - ticks) / (e.len ? e.len : 1) : 0;
        if (e.gen != c->gen || !k) return Poll::No;
        const u8 r = z->r.r;
        smsf::applyRun(z->r, e.r, c->flow);
        z->r.r = (u8)((r & 0x80) | ((r + k * e.dr) & 0x7F));
        m->lastRead = e.read;
        ticks += k * e.len;
        Probe &pr = st.probe;
        pr.proved = true;
        pr.at = smsf::held(z, m->lastRead);
        pr.in = in;
        pr.counters = 1;
        pr.hCount = m->vdpHCounter;
        pr.vLine = count;
        pr.dr = e.dr;
        pr.len = e.len;
        pr.effectsAt = effects;
        st.cross = c;
        return Poll::Skipped;
    }

    // A poll skipped by its proofs in a stretch that ends at the line end, the processor at the poll's start:
    // the runs from there across the line end by the proofs of the line's count and the next line's (and of a
    // run whose reads see both, `splitProof`), while no read falls within two dots of the first dot that shows
    // the new count (kVCountDot), up to a run's start from which the runs read only the new count (the next
    // stretch's, which shows to that dot of the next line).
    // Only where the line end and the next line's first dots change no interrupt line and end no frame: the chip
    // runs them after the stretch (warpSteps). Returns the clocks of the runs (0: none), with the processor as
    // the last one leaves it.
    static u32 crossLine(Rec *m, smsf::Bus &bus, CountMemo &c, u32 ticks) {
        z80 *z = &m->z80;
        const WarpAt &w = warpAt(m);
        const u16 line = m->vdpLine, next = (u16)(line + 1);
        const bool big = smsv::mode224<V>(m);
        const u32 cc = m->vdpCtrl;
        if (line == smsv::kLineEvents[V::pal][big].vsyncOn || next == (big ? 225 : 193) ||
            m->dline + 2 >= V::frameFree || ((cc & smsv::LineIntOn) && !(cc & smsv::LineReq)))
            return 0;
        const CountProof &e0 = c.byCount[(u8)line], &e1 = c.byCount[smsv::nextCount<V>(m)];
        if (e0.gen != c.gen || !e0.reads) return 0;
        // (the dot a read at a clock of the stretch sees, counted from this line's dot 0)
        constexpr u32 kNew = smsv::kVCountDot, kSpare = 2, kReach = smsv::kDots + 300;
        static_assert(kReach + kSpare < smsv::kDots + kNew);  // (the next line's turn lies beyond the runs)
        const auto seen = [&w](u32 clock) { return w.char0 + dotsFor(w.phase, clock); };
        const u32 s0 = ticks + z->T + 1;
        u32 s = s0, dr = 0;
        const CountProof *last = nullptr;
        for (u32 i = 0; i < 8 && seen(s) < kNew + kSpare; i++) {
            // the reads that see the line's count (a run's reads go as the line's runs go up to the first that
            // sees the next line's)
            u32 old = 0;
            bool clear = true;
            for (; old < e0.reads; old++) {
                const u32 d = seen(s + e0.readAt[old]);
                clear = d + kSpare < kNew || d >= kNew + kSpare;
                if (!clear || d >= kNew) break;
            }
            if (!clear) break;
            const CountProof *e = old == e0.reads ? &e0 : old == 0 ? &e1 : splitProof(m, bus, c, old);
            if (!e || e->gen != c.gen || !e->reads || !e->len || seen(s + e->len) >= kReach) break;
            s += e->len;
            dr += e->dr;
            last = e;
        }
        if (!last || seen(s) <= smsv::kDots) return 0;  // (the runs end before the line end: the stretch's own)
        const u8 r = z->r.r;
        smsf::applyRun(z->r, last->r, c.flow);
        z->r.r = (u8)((r & 0x80) | ((r + dr) & 0x7F));
        m->lastRead = last->read;
        return s - s0;
    }
    // The proof of a run from the poll's start whose first `split` reads see the line's count and the others the
    // next line's, from a dry run of it the first time (the processor stands at the start with the inputs of the
    // proofs). Null where that run does not come back as the loop's do: with an effect, another read, or a flow
    // that reads or writes registers the loop's runs do not.
    static const CountProof *splitProof(Rec *m, smsf::Bus &bus, CountMemo &c, u32 split) {
        const u8 was = (u8)m->vdpLine, to = smsv::nextCount<V>(m);
        SplitProof &x = c.splits[was];
        if (x.e.gen != c.gen || x.split != split || x.to != to) {
            z80 *z = &m->z80;
            WarpAt &w = warpAt(m);
            const z80 saved = *z;
            const u8 read = m->lastRead;
            const WarpAt at = w;
            w.budget = 1u << 30;
            bus.lines = c.in;
            bus.dry = true;
            bus.drySplit = split;
            bus.dryOld = was;
            bus.dryNew = to;
            const u32 effects = bus.effects;
            u32 t = 0, n, counters;
            const u32 first = t + z->T + 1;
            u16 starts[kLoopMax];
            u8 ops[kLoopMax + 1];
            const bool back = smsf::loopRun(bus, t, starts, ops, kLoopMax, n, counters, c.pc);
            const smsf::Flow f = smsf::flowOf(ops, n + 1);
            x = {proofOf(bus, t + z->T + 1 - first, (u8)(z->r.r - saved.r.r), first, smsf::held(z, m->lastRead)),
                 (u8)split, to};
            x.e.gen = c.gen;
            if (!back || bus.effects != effects || counters != 1 || !f.known || smsf::readsData(ops, n + 1) ||
                (f.inputs & ~c.flow.inputs) || (f.written & ~c.flow.written))
                x.e.len = 0;
            bus.dry = false;
            bus.effects = effects;
            *z = saved;
            m->lastRead = read;
            w = at;
        }
        return x.e.len ? &x.e : nullptr;
    }

    // A count's proof from a run just made (loopRun): `len` clocks and `dr` R steps from the clock `first` of its
    // first step, leaving `after`.
    static CountProof proofOf(const smsf::Bus &bus, u32 len, u8 dr, u32 first, const smsf::Held &after) {
        CountProof e{0, (u16)len, dr, after.read, after.r, 0, {}};
        if (bus.vReads <= 4) {
            e.reads = (u8)bus.vReads;
            for (u32 i = 0; i < e.reads; i++) e.readAt[i] = (u16)(bus.vAt[i] - first);
        }
        return e;
    }
    // A trial proved a V-counter poll from `at` (the processor at its start `start`) at the count its run read, `e` its
    // run: the proof of that count, where the loop is a memo's, from the memo's start with its inputs (with other
    // inputs, or a run of another flow from there, the memo starts again with this one's). A loop that is no memo's
    // gets one: its start is the first instruction from which a run reads none of the registers it writes (a run from
    // there starts the same whatever count the run before it read), and the proofs start with the first trial from
    // there.
    static void countProved(Rec *m, u16 at, const u16 *starts, const u8 *ops, u32 n, u8 in, u32 effects,
                            const smsf::Held &start, const smsf::Flow &flow, CountProof e, u8 count) {
        if (e.len > 0x3FFF || smsf::readsData(ops, n + 1)) return;
        Storage<Rec> &st = storage(m);
        for (CountMemo &c : st.counts) {
            if (!c.gen || c.in != in || !c.holds(at)) continue;
            if (c.pc != at) return;  // (the next line runs it to its start)
            if (!c.keyed || c.flow.inputs != flow.inputs || c.flow.written != flow.written ||
                !smsf::sameRun(c.key, start, flow)) {
                c.gen = ++st.countGen;
                c.key = start;
                c.flow = flow;
                c.keyed = true;
            }
            e.gen = c.gen;
            c.byCount[count] = e;
            return;
        }
        // the loop's instructions from each in turn: the first whose run reads none of the registers it writes
        u16 addr[kLoopMax + 1];
        addr[0] = at;
        for (u32 i = 0; i < n; i++) addr[i + 1] = starts[i];
        u32 from = n + 1;
        for (u32 j = 0; j <= n && from > n; j++) {
            u8 turned[kLoopMax + 1];
            for (u32 i = 0; i <= n; i++) turned[i] = ops[(i + j) % (n + 1)];
            const smsf::Flow f = smsf::flowOf(turned, n + 1);
            if (f.known && !(f.inputs & f.written)) from = j;
        }
        if (from > n) return;
        for (u32 i = 0; i <= n; i++)
            if (!ramAt(m, addr[i]) && !m->active) return;  // (code from the open bus)
        CountMemo &c = st.counts[st.countNext];
        st.countNext = (u8)((st.countNext + 1) % 4);
        c.gen = ++st.countGen;
        c.in = in;
        c.pc = addr[from];
        c.n = n + 1;
        for (u32 i = 0; i <= n; i++) {
            c.at[i] = addr[i];
            for (u32 j = 0; j < 3; j++) c.code[i][j] = code(m, (u16)(addr[i] + j));
        }
        c.checked = true;
        c.effectsAt = effects;
        c.keyed = from == 0;
        if (c.keyed) {
            c.key = start;
            c.flow = flow;
            e.gen = c.gen;
            c.byCount[count] = e;
        }
    }

    // Whether whole instructions may run: a plain Z80 with the machine's own callbacks (not replaced by an
    // add-on or a script).
    static bool fastReady(const Rec *m) {
        const z80 *z = &m->z80;
        return z->nInst != nInstN && z->get == memRead && z->set == memWrite && z->in == ioRead &&
               z->outL == ioWriteL && z->outF == dotm::noOutF && z->con1 == con1 && z->con2 == con2 &&
               z->conIO == conIO && z->busInt == dotm::busFF && z->iAknowlegde == dotm::noAck &&
               z->breakHandler == breakpoint;
    }

    static void warpSteps(Rec *m) {
        z80 *z = &m->z80;
        const void *c = m->machine.controller;
        u32 p = dotm::phaseOf<Sms>(m);
        Storage<Rec> &st = storage(m);
        const bool fast = fastReady(m);
        smsf::Bus bus{z, &st.warpAt, m->ram, &m->active, &m->lastRead, m->cpuD, &st.plain, 0};
        for (;;) {
            // Steps whose dots all lie before the chip's next dot with work: the counters move with them, the
            // rest of the chip waits (its port handlers catch it up). A port access that changes the interrupt
            // bits or registers 0 and 1 ends the stretch, as does a breakpoint. (No stretch where the next step
            // does not fit: one ends so before each line end, and another would run nothing.)
            const u32 idle = smsv::warpIdle<V>(m, &st.countAhead);
            if (idle && clocksIn(p, idle) > z->T) {
                const u8 in = lines(m);
                WarpAt &w = warpAt(m);
                w = {0, clocksIn(p, idle), smsv::stretchPlan(m->vdpCtrl), m->vdpChar, (u8)p, true};
                u32 ticks = 0;  // clocks run in the stretch
                u32 crossed = 0;  // clocks of a poll's runs across the line end (crossLine)
                if (*z->uops) runSteps<true>(m, in, ticks);  // to the instruction's end first
                if (fast) {
                    st.cross = nullptr;
                    for (u32 tries = 0; tries < 3 && loopSkip(m, bus, in, ticks) == Trial::Again; tries++) {
                    }
                    if (st.cross && w.char0 + idle == smsv::kDots - 1) {
                        crossed = crossLine(m, bus, *st.cross, ticks);
                        ticks += crossed;
                    }
                    // whole instructions where they fit, the steps for the rest
                    bus.lines = in;
                    for (;;) {
                        if (!*z->uops) smsf::stretch(bus, ticks);
                        if (ticks + z->T + 1 > w.budget) break;
                        runSteps<true>(m, in, ticks);
                    }
                } else {
                    runSteps<false>(m, in, ticks);
                }
                w.on = false;
                const u32 used = ticks ? dotsFor(p, ticks) : 0;
                p = (p + used) % 3;
                m->cputime += ticks;
                m->machine.time += used;
                m->vdpChar = w.char0;
                if (crossed) {
                    // the line end and the next line's dots the poll's runs crossed (a border line's count the
                    // stretch went past is caught up at the line end)
                    smsv::warpSkip(m, idle);
                    bool end;
                    smsv::warpDots<V>(m, used - idle, end, smsv::warpIdle<V>(m));
                } else {
                    smsv::warpSkip(m, used);
                }
                // (a mode-4 border line's count the stretch went past uncounted, caught up here, where the chip's
                // counters are its own: a collision it finds marks the ring from there, see smsv::collideSince)
                if (st.countAhead) {
                    st.countAhead = false;
                    if (smsv::countBehind(m)) smsv::catchUp<V>(m);
                }
                if (kvoControllerDebugStop(c)) return;
                if (used) continue;
            }
            const u32 clocks = z->T + 1;  // the step comes with the clock after the T still running
            const u32 want = dotsFor(p, clocks);
            bool end;
            // (the chip as `idle` found it: a stretch that ran no clock changed nothing)
            const u32 done = smsv::warpDots<V>(m, want, end, idle);
            const u32 got = done == want ? clocks : clocksIn(p, done);
            z->T -= got == clocks ? clocks - 1 : got;
            if (got == clocks) {
                z80_step(z, lines(m));
                z->T--;
            }
            m->cputime += got;
            m->machine.time += done;
            p = (p + done) % 3;
            if (end) return;
            if (kvoControllerDebugStop(c)) return;
        }
    }

    // ---- the frame and audio loops with the processor ahead of the chip ------------------------------------
    // The processor sees the chip only through its ports and the interrupt lines: between two dots that may
    // change the lines or end the run, it runs a stretch as in warp (whole instructions where they fit, the
    // steps for the rest) with the lines it had at the stretch's start, while the chip draws behind it, caught
    // up (the dot loop's own dots) at each video or I/O-control port access and at the stretch's end. In the audio
    // loop the sound runs behind it as well, caught up before each sound write and at the stretch's end. The dots
    // that end a stretch run one at a time as in the dot loop, so a frame ends, and a run stops at a breakpoint,
    // after the same dot.

    // The dot loop's dot: the chip, the processor's clock, in the audio loop the sound.
    template <tms::Mode K>
    __attribute__((always_inline)) static bool oneDot(Rec *m, u32 &phase, kvoMixer *mx, u32 &samples) {
        const bool end = smsv::dot<V, smsMode(K)>(m);
        if (phase != 2) {
            z80 *z = &m->z80;
            if (z->T == 0) z80_step(z, lines(m));
            z->T--;
            if constexpr (K == tms::Mode::Audio) samples += audioAt(m, mx, m->cputime);
            m->cputime++;
            phase++;
        } else {
            phase = 0;
        }
        m->machine.time++;
        return end;
    }

    // The dots from the current one on that a stretch may cover (0: the current dot may change the interrupt
    // lines): up to the dot that raises a frame or line request, the line end (the V counter), and in a frame
    // run, from the line before the monitor may end a frame, its next line end (at its 350th dot, or from its
    // 334th on a horizontal-sync dot, 303 to 328).
    static u32 aheadDots(const Rec *m, bool frame) {
        const u32 ch = m->vdpChar, line = m->vdpLine;
        const bool big = smsv::mode224<V>(m);
        u32 next = 341;
        if (ch <= 1 && line <= (big ? 224u : 192u) && m->vdpIntC == 0) next = 1;
        if (frame && m->dline + 1 >= V::frameSync) {
            if (((m->vdpCtrl & smsv::HSync) != 0) != (ch >= 303 && ch <= 328)) return 0;
            const int d = (int)m->dclock, at = (int)ch;
            int end = at + 349 - d;
            const int sync = std::max({at, 303, at + 333 - d});
            if (sync <= 328 && sync < end) end = sync;
            if (end < (int)next) next = (u32)end;
        }
        return next > ch ? next - ch : 0;
    }

    // A frame (K Frame: up to the dot that ends it) or the audio loop's request (K Audio: up to the clock of the
    // last mixer step asked for) with the processor ahead.
    template <tms::Mode K>
    static void aheadRun(Rec *m) {
        constexpr bool audio = K == tms::Mode::Audio;
        z80 *z = &m->z80;
        const void *c = m->machine.controller;
        kvoMixer *mx = m->machine.mixer;
        u32 need = 0, samples = 0;
        if constexpr (audio) {
            if (!mx) return;
            need = (u32)mx->c;
        }
        u32 p = dotm::phaseOf<Sms>(m);
        Storage<Rec> &st = storage(m);
        WarpAt &w = st.warpAt;
        smsf::Bus bus{z, &w, m->ram, &m->active, &m->lastRead, m->cpuD, &st.plain, 0};
        for (;;) {
            if (audio && samples >= need) return;
            if (const u32 n = aheadDots(m, !audio)) {
                const u8 in = lines(m);
                u32 budget = clocksIn(p, n);
                if constexpr (audio) {
                    // the clocks before that of the last mixer step (one where cputime is a multiple of 16)
                    const u64 last = ((16 - (m->cputime & 15)) & 15) + 16 * (u64)(need - samples - 1);
                    if (last < budget) budget = (u32)last;
                }
                w = {0, budget, smsv::stretchPlan(m->vdpCtrl), m->vdpChar, (u8)p, true, true, audio, 0, 0,
                     m->cputime, 0};
                u32 ticks = 0;  // clocks run in the stretch
                if (*z->uops) runSteps<true>(m, in, ticks);
                bus.lines = in;
                for (;;) {
                    if (!*z->uops) smsf::stretch(bus, ticks);
                    if (ticks + z->T + 1 > w.budget) break;
                    runSteps<true>(m, in, ticks);
                }
                const u32 used = ticks ? dotsFor(p, ticks) : 0;
                drawTo(m, used);
                if constexpr (audio) {
                    hearTo(m, ticks);
                    samples += w.samples;
                }
                w.on = false;
                p = (p + used) % 3;
                m->cputime += ticks;
                m->machine.time += used;
                if (kvoControllerDebugStop(c)) return;
                if (used) continue;
            }
            if (oneDot<K>(m, p, mx, samples) && !audio) return;
            if (kvoControllerDebugStop(c)) return;
        }
    }

    // The frame and audio loops: with the processor ahead where whole instructions may run (fastReady), dot by
    // dot otherwise and on a thread that asks for it (dotm::dotByDot).
    static void frame(Rec *m) {
        if (dotm::dotByDot || !fastReady(m))
            dotm::doFrameDots<Sms>(m);
        else
            aheadRun<tms::Mode::Frame>(m);
    }
    static void audio(Rec *m) {
        if (dotm::dotByDot || !fastReady(m))
            dotm::doAudioDots<Sms>(m);
        else
            aheadRun<tms::Mode::Audio>(m);
    }

    // The sound step of processor clock t in an audio run: the PSG and a mixer step every 16 processor clocks; on
    // the FM model a YM2413 sample every 72 clocks, mixed into input 4 as below. True with a mixer step.
    static bool audioClock(Rec *m, kvoMixer *mx) { return audioAt(m, mx, m->cputime); }
    static bool audioAt(Rec *m, kvoMixer *mx, u32 t) {
        if constexpr (Fm) {
            if (t & 7) return false;
            if (m->ymc++ == 8) {
                m->ymc = 0;
                kvoYM2413Step(&m->ym);
            }
            if (t & 15) {
                if (m->audiocfg & 1) mx->input[4] = m->ymo;
                return false;
            }
            float psg[4];
            psgTick<PsgSega>(&m->psg, psg);
            const u8 on = m->audiocfg & 3;
            if (on == 0 || on == 3) memcpy(mx->input, psg, sizeof psg);
            mx->input[4] = (mx->input[4] + m->ymo) * 0.5f;
        } else {
            if (t & 15) return false;
            psgTick<PsgSega>(&m->psg, mx->input);
        }
        kvoMixerStepInline(mx);
        return true;
    }

    static constexpr z80Contention con1 = z80NoWait, con2 = z80NoWait, conIO = z80NoWait;

    static Rec *create() {
        auto *s = (Storage<Rec> *)calloc(1, sizeof(Storage<Rec>));
        if (!s) return nullptr;
        Rec *m = &s->rec;
        z80Init(&m->z80, 0);
        m->vdpShadow = s->shadow;
        m->vdpMem = s->vram;
        m->cpuD = s->cpuD;
        m->ram = s->ram;
        if constexpr (Fm) kvoYM2413Init(&m->ym);
        return m;
    }

    static void configure(Rec *m, kvoMixer *mixer, void (*mapperEntry)(kvoMachine *)) {
        dotm::Entries<Sms>::install(m, mixer);
        m->machine.warp = [](kvoMachine *k) { warp(reinterpret_cast<Rec *>(k)); };
        m->machine.frame = [](kvoMachine *k) { frame(reinterpret_cast<Rec *>(k)); };
        m->machine.audio = [](kvoMachine *k) { audio(reinterpret_cast<Rec *>(k)); };
        m->z80.breakHandler = breakpoint;
        z80Fuse(&m->z80, 0);  // no wait states: the processor's steps are only those that call the machine
        m->machine.mapper = mapperEntry;
        if constexpr (Fm) m->ym.output = &m->ymo;
    }
};

using SmsNtsc = Sms<kvoSMSNTSC, smsv::Ntsc, false>;
using SmsPal = Sms<kvoSMSPAL, smsv::Pal, false>;
using Sms2Ntsc = Sms<kvoSMS2NTSC, smsv::Ntsc2, false>;
using Sms2Pal = Sms<kvoSMS2PAL, smsv::Pal2, false>;
using SmsJap = Sms<kvoSMSJAP, smsv::Ntsc, true>;

}  // namespace

#define KVO_SMS_DEFINE(P, M) \
    M::Rec *P##CreateMachine(void) { return M::create(); } \
    void P##Free(M::Rec *m) { free(m); } \
    void P##Mapper(M::Rec *m) { M::mapper(m); } \
    void P##Configure(M::Rec *m, kvoMixer *mixer) { \
        M::configure(m, mixer, [](kvoMachine *k) { M::mapper(reinterpret_cast<M::Rec *>(k)); }); \
    } \
    void P##DoFrame(M::Rec *m) { M::frame(m); } \
    void P##DoStep(M::Rec *m) { dotm::doStep<M>(m); } \
    void P##DoStepI(M::Rec *m) { dotm::doStepI<M>(m); } \
    void P##DoWarp(M::Rec *m) { M::warp(m); } \
    u32 P##WarpMatchesFrame(M::Rec *m) { return dotm::warpMatchesFrame<M>(m); } \
    void P##DoAudio(M::Rec *m) { M::audio(m); } \
    void P##Reset(M::Rec *m, u32 hard) { M::reset(m, hard); } \
    void P##KeyDown(M::Rec *m, u32 code) { M::keyDown(m, code); } \
    void P##KeyUp(M::Rec *m, u32 code) { M::keyUp(m, code); } \
    u8 P##MemRead(z80 *z, u16 a) { return M::memRead(z, a); } \
    void P##MemWrite(z80 *z, u16 a, u8 v) { M::memWrite(z, a, v); } \
    u8 P##MemPeek(M::Rec *m, u16 a) { return M::peek(m, a); } \
    void P##MemPoke(M::Rec *m, u16 a, u8 v) { M::poke(m, a, v); } \
    u8 P##IORead(z80 *z, u16 p) { return M::ioRead(z, p); } \
    void P##IOWrite(z80 *, u16, u8) {} \
    void P##IOWriteL(z80 *z, u16 p, u8 v) { M::ioWriteL(z, p, v); } \
    u8 P##Breakpoint(z80 *z, u16 pc) { return M::breakpoint(z, pc); } \
    void P##Jump(M::Rec *m, u16 a) { dotm::jump<M>(m, a); }

extern "C" {
KVO_SMS_DEFINE(kvoSMSNTSC, SmsNtsc)
KVO_SMS_DEFINE(kvoSMSPAL, SmsPal)
KVO_SMS_DEFINE(kvoSMS2NTSC, Sms2Ntsc)
KVO_SMS_DEFINE(kvoSMS2PAL, Sms2Pal)
KVO_SMS_DEFINE(kvoSMSJAP, SmsJap)
}
