// smsFast.h -- the Master System's warp in whole instructions (the processor's inlined form, z80fast.h): the bus
// the five models share and the run of a warp stretch on it. One copy of the processor serves every model: the
// bus reaches the record through pointers (the models' records differ in layout), and the ports through the
// processor's own callbacks (the video chip's handlers differ by model, and port accesses are few).
#pragma once
#include <cstring>

#include "machines/dotMachine.h"
#include "machines/sega/segaCart.h"

namespace smsf {

// Where a stretch stands (not part of the record): the clock of the step running and the clock budget, counted
// from the stretch's start (a port handler or the breakpoint hook that must end the stretch sets the budget to 0);
// the flag bits the stretch was planned on; the dot counter and the phase at its start; `on` while a stretch runs.
// A stretch of the frame and audio loops (`draw`) has the chip drawing behind the processor: `drawn` dots of it
// done; in the audio loop (`sound`) the sound behind it too: `heard` clocks of it done from processor clock `cpu0`
// on, with `samples` mixer steps among them.
struct WarpAt {
    u32 clock, budget, plan;
    u16 char0;
    u8 phase;
    bool on;
    bool draw, sound;
    u32 drawn, heard, cpu0, samples;
};

// The active slot's image when it is a plain board (its reads need no call), set with the slot.
struct PlainSlot {
    const u8 *rom;
    u32 mask;
};

// The machine's memory, ports and breakpoint hook for z80Instruction, with `clock` of the stretch moved by each
// step's length: the same calls at the same clocks as the steps of a stretch. `last` is the clock of the last
// instruction's last step (the boundary hook starts it), `lines` the interrupt lines the stretch runs with;
// `effects` counts the memory writes, the port writes and the port reads other than the V and H counters,
// `counters` the reads of those (a loop trial's tests: see `loopRun`). `rom`, `mask` and `slot` hold the active
// slot as `plain` and `active` give it, taken at a stretch's start (`take`) and after each write to the memory
// control port's range of ports (nothing else in a stretch changes them).
struct Bus {
    static constexpr bool seesT = false;
    z80 *z;
    WarpAt *w;
    u8 *ram;
    segaCart *const *active;
    u8 *lastRead;
    const u8 *cpuD;
    const PlainSlot *plain;
    u8 lines;
    u32 now = 0, last = 0, effects = 0, counters = 0;
    u32 vReads = 0, vAt[4] = {};  // the reads of the V counter (loopRun's), and the clocks of the first four
    // A dry run (a loop's run worked out, not run): no write, port access or breakpoint reaches the machine (each
    // counts as an effect), and the V counter's reads give `dryOld` up to the `drySplit`-th, `dryNew` after.
    bool dry = false;
    u8 dryOld = 0, dryNew = 0;
    u32 drySplit = 0;
    const u8 *rom = nullptr;
    u32 mask = 0;
    segaCart *slot = nullptr;

    KVO_FAST_CALL void take() {
        rom = plain->rom;
        mask = plain->mask;
        slot = *active;
    }
    KVO_FAST_CALL bool ramAt(u16 a) const { return a >= 0xC000 && (!slot || !(slot->ctrl & 1)); }
    KVO_FAST_CALL u8 get(u16 a) {
        if (a < 0xC000 && rom) return *lastRead = rom[a & mask];
        if (ramAt(a)) return *lastRead = ram[a & 0x1FFF];
        if (!slot) return *lastRead;
        return *lastRead = segaCartRead(slot, a);
    }
    KVO_FAST_CALL void set(u16 a, u8 v) {
        effects++;
        if (dry) return;
        if (ramAt(a)) ram[a & 0x1FFF] = v;
        if (slot) slot->set(slot, a, v);
    }
    // What a fetch at `a` reads, without the open-bus latch.
    KVO_FAST_CALL u8 code(u16 a) const {
        if (a < 0xC000 && rom) return rom[a & mask];
        if (ramAt(a)) return ram[a & 0x1FFF];
        return slot ? segaCartRead(slot, a) : *lastRead;
    }
    KVO_FAST_CALL u8 in(u16 p) {
        if (((u8)p & 0xC0) != 0x40) {
            effects++;
            if (dry) return 0xFF;
        } else {
            counters |= 1u << (p & 1);
            if (!(p & 1)) {
                if (vReads < 4) vAt[vReads] = now;
                if (dry) return vReads++ < drySplit ? dryOld : dryNew;
                vReads++;
            } else if (dry) {
                return 0;
            }
        }
        w->clock = now;
        return z->in(z, p);
    }
    KVO_FAST_CALL void outF(u16, u8) {}
    KVO_FAST_CALL void outL(u16 p, u8 v) {
        effects++;
        if (dry) return;
        w->clock = now;
        z->outL(z, p, v);
        if (!(p & 0xC1)) take();  // (the memory control port)
    }
    KVO_FAST_CALL u8 busInt() { return 0xFF; }
    KVO_FAST_CALL u32 con1(u16) { return 0; }
    KVO_FAST_CALL u32 con2(u16) { return 0; }
    KVO_FAST_CALL u32 conIO(u16) { return 0; }
    KVO_FAST_CALL void ack() {}
    KVO_FAST_CALL void boundary(u16 pc) {
        last = now;
        if (cpuD[pc] & 0x0F) {
            if (dry) {
                effects++;
                return;
            }
            w->clock = now;
            z->breakHandler(z, pc);
        }
    }
    // The step at `now` lasts n clocks and another of the instruction follows unless it was the last (the
    // boundary hook's): with INT asserted, that one sees it (flags bit 3), as the step lists record it at each
    // step after the fetch, for a stop at a breakpoint to show.
    KVO_FAST_CALL void tick(u32 n) {
        if (__builtin_expect(lines & 1, 0) && now != last) z->flags |= 8;
        now += n;
    }
    KVO_FAST_CALL bool intLine() { return lines & 1; }
};

// Whole instructions of a warp stretch from the boundary after clock `ticks` on (`ticks` and the processor's T
// as the steps leave them), while the longest instruction still fits in the budget. Returns at the first
// instruction the steps must run: one that may not fit, a chain of DD/FD prefixes (one instruction of any
// length), a block input (its port read, which may end the stretch, comes before its memory write).
void stretch(Bus &b, u32 &ticks);

// What a run of a loop must leave as it found at an instruction boundary: the processor's registers but R, its
// step state and the open-bus byte.
struct Held {
    regs r;  // (R as 0)
    u32 T;
    u8 flags, lastnmi, nmi, read;
    bool operator==(const Held &o) const {
        return memcmp(&r, &o.r, sizeof r) == 0 && T == o.T && flags == o.flags && lastnmi == o.lastnmi &&
               nmi == o.nmi && read == o.read;
    }
};
inline Held held(const z80 *z, u8 read) {
    Held h{z->r, z->T, (u8)(z->flags & 7), z->lastnmi, z->nmi, read};
    h.r.r = 0;
    return h;
}

// A loop trial's run: whole instructions from the boundary after clock `ticks` on, as `stretch` runs them, until
// the processor stands at `stop` (for a trial the address it started from: it came back) after one of them
// (returns true), an instruction had an effect (b.effects moved), the next one may not fit in the budget or must
// run as steps, or `max` instructions have run without coming back. The addresses of the instructions after
// the first go to `starts`, their number to `n`; the opcode bytes of all of them, the first one's first, to
// `ops`. `counters` gets the reads of the V counter (bit 0) and the H counter (bit 1); b.vReads the number of
// reads of the V counter and b.vAt the clocks of the first four.
bool loopRun(Bus &b, u32 &ticks, u16 *starts, u8 *ops, u32 max, u32 &n, u32 &counters, u16 stop);

// The registers a run of a loop reads before it writes them (its inputs) and those it writes, found from its
// opcode bytes in the order they ran, when every one is a plain instruction of the kinds a polling loop is made
// of (loads, arithmetic, jumps, IN A,(n)); otherwise `known` is false. Bits as `kRegA` and on. IN A,(n) does
// not read A: the machine's ports decode the low address byte only. None of these instructions reads R, the
// alternate registers, I, the IFFs, the interrupt mode, MEMPTR or Q, and the core's scratch words (`tm`, `aux`)
// are written before they are read inside each instruction: a second run from registers whose inputs are the
// same as the first's runs the same way and leaves the same registers.
constexpr u32 kRegA = 1, kRegF = 2, kRegB = 4, kRegC = 8, kRegD = 16, kRegE = 32, kRegH = 64, kRegL = 128,
              kRegSP = 256;
struct Flow {
    bool known;
    u32 inputs, written;
};
Flow flowOf(const u8 *ops, u32 n);
// Whether any of those opcodes reads memory other than its own code (LD A,(BC), LD r,(HL), ADD A,(HL) ...).
bool readsData(const u8 *ops, u32 n);

// Whether two states at the loop's start run a loop of flow `f` the same way (its inputs the same) and leave
// it the same: the registers but the loop's outputs (those it writes before reading them) and the core's
// hidden and scratch words, and the step state.
bool sameInputs(const Held &a, const Held &b, const Flow &f);

// Whether a run of a loop of flow `f` from `b` goes as one from `a` went, for the same reads: the same address,
// step state, interrupt flip-flops and mode, and inputs (the registers the run does not read may differ).
bool sameRun(const Held &a, const Held &b, const Flow &f);
// The registers after a run of flow `f` from `r` that went as one that left `after`: the registers it writes and
// the core's hidden and scratch words as `after` has them, the others as they were (R left to the caller).
void applyRun(regs &r, const regs &after, const Flow &f);

}  // namespace smsf
