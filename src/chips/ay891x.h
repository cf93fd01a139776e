/* ay891x.h -- General Instrument AY-3-8910 / AY-3-8912 programmable sound generator.
 *
 * Three square-wave tone channels, one noise generator, one envelope generator shared by the channels, a
 * 16-step logarithmic volume scale and two 8-bit I/O ports (the 8912 bonds out port A only; the record is the
 * same). The record is embedded in its owner (CPC, Spectrum 128K family, Pentagon, ZX-Uno, MSX, add-ons),
 * which writes and reads registers with ay891xOut / ay891xIn and clocks the chip with ay891xStep at the tone
 * clock (the chip clock divided by 8). Every step writes the three channel levels A, B, C to audio[0..2],
 * normally three consecutive mixer inputs; the levels are unipolar (0 or the volume) and the mixer's filter
 * removes the DC part.
 *
 *   R0-R5  tone periods A, B, C (12 bits: fine, coarse)      R6  noise period (5 bits)
 *   R7     mixer: bits 0-2 tone A-C off, 3-5 noise A-C off,  R8-R10  amplitude A-C (bit 4: envelope)
 *          bit 6 port A output, bit 7 port B output          R11-R12 envelope period (16 bits)
 *   R13    envelope shape: bit 3 continue, 2 attack,         R14-R15 port A / B
 *          1 alternate, 0 hold
 *
 * The envelope runs in 32 steps (level 0-31, amplitude = level / 2), as on the AY's successors; each step
 * shows for one envelope period.
 *
 * Not emulated: the BC2/BDIR bus protocol (the owner decodes its ports), the analog output stage, the 8913's
 * missing ports. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.devices.audio.ay891x */
typedef u8 (*ayDevInF)(void *tag);
typedef void (*ayDevOutF)(void *tag, u8 value);

typedef struct ay891x {
    u8 r[16];        /* R0-R15 as last written, masked */
    u32 aC, bC, cC;  /* tone counters */
    u32 nC;          /* noise counter */
    u32 eC;          /* envelope counter */
    u32 eH;          /* envelope hold: the level no longer moves */
    u32 eRs;         /* envelope restart request, set by a write to R13 */
    u32 aF, bF, cF;  /* tone periods, 12 bits */
    u32 nF;          /* noise period, 5 bits */
    u32 eF;          /* envelope period, 16 bits */
    i32 eI;          /* envelope direction, +1 or -1 */
    u32 aL, bL, cL;  /* tone outputs, 0 or 1 */
    u32 nL;          /* noise output, 0 or 1 */
    u32 eL;          /* envelope level, 0-31 */
    u32 noiseP;      /* noise prescaler phase, 0 or 1 */
    u32 rndg;        /* 17-bit noise shift register */
    float *audio;    /* three output slots A, B, C */
    void *tag;       /* owner's pointer, passed to the port callbacks */
    ayDevInF devARead;
    ayDevInF devBRead;
    ayDevOutF devAWrite;
    ayDevOutF devBWrite;
} ay891x;

void ay891xReset(ay891x *ay);
void ay891xOut(ay891x *ay, u16 reg, u8 value);
u8 ay891xIn(ay891x *ay, u16 reg);
void ay891xStep(ay891x *ay);
/* FFI-END */

/* Amplitude index 0-15 -> output level. */
extern const float ay891xVolume[16];

#ifdef __cplusplus
}

/* The envelope at the end of one of its periods (its counter already restarted). */
static inline void ay891xEnvelopeEvent(ay891x *ay) {
    u32 f = ay->eL;
    if (!ay->eH) ay->eL = (u32)(ay->eL + ay->eI) & 31;
    u8 shape = ay->r[13];
    bool cont = shape & 8, alt = shape & 2, hold = shape & 1;
    bool falling = ay->eI < 0;
    if (!cont) {
        // Shapes 0-7: one ramp, then level 0 for good.
        if ((falling && f == 1) || (!falling && f == 31)) ay->eH = 1;
    } else if (!hold) {
        if (alt) {
            // Triangles: each turnaround keeps the extreme level for two periods.
            if (falling) {
                if (f == 1) ay->eH = 1;
                else if (f == 0) { ay->eH = 0; ay->eI = 1; }
            } else {
                if (f == 30) ay->eH = 1;
                else if (f == 31) { ay->eH = 0; ay->eI = -1; }
            }
        }
        // Saw-tooth: the 5-bit wrap repeats the ramp.
    } else {
        // Shapes 9, 11, 13, 15: one ramp (11 and 15 flip once), then hold.
        if (falling ? (alt ? f == 0 : f == 1) : (alt ? f == 31 : f == 30)) ay->eH = 1;
    }
}

/* The three channel levels into the output slots. R7 bits are "disable" bits: a set bit forces that source's
 * term to 1. */
static inline void ay891xOutputs(ay891x *ay) {
    const u8 *r = ay->r;
    u8 mix = r[7];
    u32 env = ay->eL >> 1;
    u32 ga = ((mix & 0x01) || ay->aL) && ((mix & 0x08) || ay->nL);
    u32 gb = ((mix & 0x02) || ay->bL) && ((mix & 0x10) || ay->nL);
    u32 gc = ((mix & 0x04) || ay->cL) && ((mix & 0x20) || ay->nL);
    float *out = ay->audio;
    if (!out) return;
    out[0] = ga ? ay891xVolume[(r[8] & 0x10) ? env : (r[8] & 0x0F)] : 0.0f;
    out[1] = gb ? ay891xVolume[(r[9] & 0x10) ? env : (r[9] & 0x0F)] : 0.0f;
    out[2] = gc ? ay891xVolume[(r[10] & 0x10) ? env : (r[10] & 0x0F)] : 0.0f;
}

/* The pending envelope restart, which a tick takes instead of testing the period (the counter still counts). */
static inline void ay891xEnvelopeRestart(ay891x *ay) {
    if (ay->r[13] & 4) { ay->eL = 0; ay->eI = 1; }
    else { ay->eL = 31; ay->eI = -1; }
    ay->eH = 0;
    ay->eRs = 0;
}

/* One tick of the tone clock, for owners that want it inline in their loops. */
static inline void ay891xStepInline(ay891x *ay) {
    // Tone: a period of 0 behaves like 1; a full wave lasts 2 * period ticks.
    if (++ay->aC >= ay->aF) { ay->aL ^= 1; ay->aC = 0; }
    if (++ay->bC >= ay->bF) { ay->bL ^= 1; ay->bC = 0; }
    if (++ay->cC >= ay->cF) { ay->cL ^= 1; ay->cC = 0; }

    // Noise: the prescaler halves the rate, so the 17-bit register (taps 0 and 3, feedback into bit 16)
    // steps once every 2 * period ticks.
    if (++ay->nC >= ay->nF) {
        ay->nC = 0;
        ay->noiseP ^= 1;
        if (ay->noiseP) {
            u32 fb = (ay->rndg ^ (ay->rndg >> 3)) & 1;
            ay->rndg = (ay->rndg ^ (fb << 17)) >> 1;
            ay->nL = ay->rndg & 1;
        }
    }

    // Envelope.
    ay->eC++;
    if (ay->eRs) {
        ay891xEnvelopeRestart(ay);
    } else if (ay->eC >= ay->eF) {
        ay->eC = 0;
        ay891xEnvelopeEvent(ay);
    }

    ay891xOutputs(ay);
}

/* A counter of ay891xStepInline over n ticks: incremented each tick and restarted at 0 once it reaches
 * `period` (0 counts as 1). Returns the restarts. */
static inline u64 ay891xCountTicks(u32 &counter, u32 period, u64 n) {
    const u32 p = period ? period : 1;
    const u64 first = counter + 1 >= p ? 1 : p - counter;  // ticks up to the first restart
    if (n < first) {
        counter += (u32)n;
        return 0;
    }
    const u64 rest = n - first;
    counter = (u32)(rest % p);
    return 1 + rest / p;
}

/* n ticks in one go, for owners that catch the chip up over many ticks: the chip ends exactly where n calls of
 * ay891xStepInline leave it, its outputs (those of the last tick) included. The counters jump; the noise
 * register runs once per shift and the envelope once per period, until an envelope period changes nothing
 * (then none after it does). */
static inline void ay891xStepMany(ay891x *ay, u64 n) {
    if (n == 0) return;
    if (ay891xCountTicks(ay->aC, ay->aF, n) & 1) ay->aL ^= 1;
    if (ay891xCountTicks(ay->bC, ay->bF, n) & 1) ay->bL ^= 1;
    if (ay891xCountTicks(ay->cC, ay->cF, n) & 1) ay->cL ^= 1;

    // Noise: each restart flips the prescaler, and the register shifts on the restarts that set it.
    const u64 restarts = ay891xCountTicks(ay->nC, ay->nF, n);
    u64 shifts = ay->noiseP ? restarts / 2 : (restarts + 1) / 2;
    ay->noiseP ^= (u32)(restarts & 1);
    if (shifts) {
        u32 g = ay->rndg;
        for (; shifts; shifts--) {
            u32 fb = (g ^ (g >> 3)) & 1;
            g = (g ^ (fb << 17)) >> 1;
        }
        ay->rndg = g;
        ay->nL = g & 1;
    }

    u64 left = n;
    if (ay->eRs) {
        ay->eC++;
        ay891xEnvelopeRestart(ay);
        left--;
    }
    for (u64 events = ay891xCountTicks(ay->eC, ay->eF, left); events; events--) {
        const u32 f = ay->eL, h = ay->eH;
        const i32 i = ay->eI;
        ay891xEnvelopeEvent(ay);
        if (ay->eL == f && ay->eH == h && ay->eI == i) break;
    }

    ay891xOutputs(ay);
}
#endif
