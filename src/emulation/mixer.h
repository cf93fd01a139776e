/* mixer.h -- the per-machine stereo mixer every sound source of a machine feeds.
 *
 * Each source (beeper, tape noise, AY channel, SN76489 channel, SCC, FM, DAC) owns one channel and writes its
 * current level into input[k] whenever it ticks; the machine's audio loop then runs one mixer step per output
 * sample. A step sums the channels with their volume and pan, filters each side through a biquad low-pass
 * (transposed direct form II), applies the output gains and appends the stereo sample to `output` and to the
 * oscilloscope buffer `tl`, gathering per-channel swing figures for the level meters on the way.
 *
 * The emulation controller resets the mixer once per audio-device buffer, sets `c` (the stereo samples that
 * buffer needs, at most KVO_MIXER_MAX_FRAMES: use kvoMixerRequest, which clamps) and swaps the oscilloscope
 * buffers at every video frame with kvoMixerEndFrame.
 *
 * The nine per-channel arrays share one 16-byte-aligned block so the per-channel loop can be vectorised.
 * Nothing here locks: reset, step and end of frame run on the emulation thread under the controller's lock. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.audio.mixer */
#define KVO_MIXER_OUTPUT_FLOATS 65536 /* interleaved stereo output buffer, floats */
#define KVO_MIXER_MAX_FRAMES 32768    /* stereo samples one buffer can hold */
#define KVO_MIXER_SCOPE_FLOATS 16384  /* each oscilloscope buffer, floats (wraps) */

typedef struct kvoMixer {
    float *input;    /* per channel: current input value, written by the sound sources */
    float *inputPan; /* per channel: 0 left, 0.5 centre, 1 right */
    float *inputVol; /* per channel: volume factor */
    float *accum;    /* per channel: scratch for the sources, not used by the mixer */
    float *output;   /* interleaved stereo output, KVO_MIXER_OUTPUT_FLOATS */
    float *ll;       /* per channel: left gain derived from the pan at the last reset */
    float *rr;       /* per channel: right gain derived from the pan at the last reset */
    u32 clock;       /* CPU T-states per video frame */
    u32 frec;        /* output sample rate, Hz */
    u32 frames;      /* video frames per second */
    u32 channels;    /* channels in use */
    float rate;      /* clock * frames / frec: T-states per output sample */
    float irate;     /* 1 / rate, set at creation */
    float next;      /* running value, decreased by c at each reset */
    float c;         /* stereo samples the current buffer needs */
    u32 i;           /* write index into output, floats */
    u32 size;        /* frec / frames * 2: output floats per video frame */
    u32 oc;          /* output frames the controller produced from the last buffer */
    u32 ti;          /* write index into tl, floats */
    u32 tlast;       /* stereo points in the last completed oscilloscope frame */
    float a0, a1, a2, b1, b2;  /* biquad coefficients */
    float z1l, z2l, z1r, z2r;  /* biquad state, left and right */
    float mLevelL, mLevelR;    /* level meters of the last buffer */
    float *a;        /* per channel: sum of the weighted input over the current buffer */
    float *m;        /* per channel: minimum of the weighted input over the current buffer */
    float *o;        /* per channel: level of the last buffer */
    float *out;      /* not set by the mixer */
    float *tl;       /* oscilloscope buffer being filled, KVO_MIXER_SCOPE_FLOATS */
    float *tlf;      /* oscilloscope buffer of the last completed frame */
    u32 control;     /* not used by the mixer */
    float gainL, gainR; /* output gains */
} kvoMixer;

kvoMixer *kvoMixerNew(u32 clock, u32 frames, u32 frec);
u32 kvoMixerAddChannels(kvoMixer *m, u32 n);
void kvoMixerResetChannels(kvoMixer *m);
void kvoMixerReset(kvoMixer *m);
u32 kvoMixerRequest(kvoMixer *m, u32 frames);
void kvoMixerEndFrame(kvoMixer *m);
void kvoMixerClock(kvoMixer *m, u32 clock);
void kvoMixerDelete(kvoMixer *m);
void kvoMixerStep(kvoMixer *m);
/* FFI-END */

#ifdef __cplusplus
}

/* The step, for machine loops that want it inline. One stereo sample; see kvoMixerStep. */
static inline void kvoMixerStepInline(kvoMixer *m) {
    float L = 0.0f, R = 0.0f;
    const float *in = m->input, *vol = m->inputVol, *ll = m->ll, *rr = m->rr;
    float *a = m->a, *mn = m->m;
    for (u32 k = 0; k < m->channels; k++) {
        float s = in[k] * vol[k];
        a[k] += s;
        if (s < mn[k]) mn[k] = s;
        L += s * ll[k];
        R += s * rr[k];
    }
    float yl = m->a0 * L + m->z1l;
    m->z1l = m->a1 * L + m->z2l - m->b1 * yl;
    m->z2l = m->a2 * L - m->b2 * yl;
    float yr = m->a0 * R + m->z1r;
    m->z1r = m->a1 * R + m->z2r - m->b1 * yr;
    m->z2r = m->a2 * R - m->b2 * yr;
    float ol = m->gainL * yl, orr = m->gainR * yr;
    /* The buffer holds KVO_MIXER_MAX_FRAMES samples: the samples of a caller that steps further are dropped
     * instead of written past the buffer. */
    if (m->i + 2 <= KVO_MIXER_OUTPUT_FLOATS) {
        m->output[m->i] = ol;
        m->output[m->i + 1] = orr;
        m->i += 2;
    }
    m->tl[m->ti] = (float)(((double)m->gainL * yl + 1.0) * 0.5);
    m->tl[m->ti + 1] = (float)(((double)m->gainR * yr + 1.0) * 0.5);
    m->ti = (m->ti + 2) & (KVO_MIXER_SCOPE_FLOATS - 1);
}
#endif
