#include "chips/scc.h"

#include <cstring>

extern "C" void kvoSCCWrite(kvoSCC *s, u8 address, u8 value) {
    if (address < 0x80) {
        s->memb[address] = value;
        s->mem[address] = (double)(i8)value / 2048.0;
    } else if (address < 0x8A) {
        u32 k = (address >> 1) & 7;
        if (address & 1) s->f[k] = (u16)((s->f[k] & 0x0FF) | ((value & 0x0F) << 8));
        else s->f[k] = (u16)((s->f[k] & 0xF00) | value);
    } else if (address < 0x8F) {
        s->v[address - 0x8A] = value & 0x0F;
    } else if (address == 0x8F) {
        s->ctrl = value & 0x1F;
    }
}

extern "C" u8 kvoSCCRead(kvoSCC *s, u8 address) { return address < 0x80 ? s->memb[address] : 0xFF; }

extern "C" void kvoSCCReset(kvoSCC *s) {
    float *out = s->out;
    memset(s, 0, sizeof *s);
    s->out = out;
}

// The sum in whole units of 1 / 2048: every term is v x (signed byte) / 2048 and the 80 terms of a step add up
// to less than 2^18 units, so the doubles of the wave memory summed in any order give exactly this sum (the wave
// memory's two forms agree: kvoSCCWrite stores both, the snapshot loader checks them).
//
// A channel's 16 clocks in runs: the clocks its counter still counts down hold the sample it shows; the clock
// where the counter is 0 reloads it with the period and moves to the next sample, which the following `period`
// clocks hold too (a run of period + 1 clocks). A channel that is off only moves its counter and position.
extern "C" void kvoSCCStep(kvoSCC *s) {
    // Channel k plays waveform k; channel 5 (k = 4) shares waveform 3.
    static constexpr u32 wave[5] = {0, 32, 64, 96, 96};
    i32 sum = 0;
    for (u32 k = 0; k < 5; k++) {
        u32 c = s->c[k], p = s->p[k];
        if (c >= 16) {  // no sample step within these 16 clocks
            s->c[k] = (u16)(c - 16);
            if (s->ctrl & (1u << k)) sum += s->v[k] * 16 * ((const i8 *)s->memb)[wave[k] + p];
            continue;
        }
        const u32 run = s->f[k] + 1u;
        u32 n = 16 - c;  // the clocks from the first reload on, 1-16
        if (s->ctrl & (1u << k)) {
            const i8 *w = (const i8 *)s->memb + wave[k];
            i32 acc = (i32)c * w[p];
            for (; n > run; n -= run) {
                p = (p + 1) & 31;
                acc += (i32)run * w[p];
            }
            p = (p + 1) & 31;
            acc += (i32)n * w[p];
            sum += s->v[k] * acc;
        } else {
            const u32 full = (n - 1) / run;  // whole runs before the last one
            p = (p + 1 + full) & 31;
            n -= full * run;
        }
        s->c[k] = (u16)(run - n);
        s->p[k] = (u8)p;
    }
    if (s->out) *s->out = (float)((double)sum / 65536.0);
}

extern "C" void kvoSCCStepUnit(void *s) { kvoSCCStep(static_cast<kvoSCC *>(s)); }

extern "C" void kvoSCCResetUnit(void *s) { kvoSCCReset(static_cast<kvoSCC *>(s)); }
