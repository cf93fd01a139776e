#include "emulation/mixer.h"

#include <cstdlib>
#include <cstring>

#include "lumo/memory.h"

namespace {

constexpr u32 kArrays = 9;  // input, inputVol, inputPan, accum, ll, rr, a, o, m
// The channels one mixer holds (the most a machine uses with its add-ons is 10), and so the floats of each array:
// a multiple of 4, so that every array starts 16-byte aligned.
constexpr u32 kStride = 32;
static_assert(kStride % 4 == 0);

float *zeroedFloats(u32 n) { return (float *)lumoAlloc(n * sizeof(float)); }

// The one aligned block of the nine per-channel arrays, room for kStride channels each, made once with the mixer:
// the sources keep pointers into `input` (an AY's `audio`, a DAC's output), so the block never moves, however
// many channels are added or removed after it.
bool allocChannels(kvoMixer *m) {
    float *block = (float *)aligned_alloc(16, (size_t)kArrays * kStride * sizeof(float));
    if (!block) return false;
    memset(block, 0, (size_t)kArrays * kStride * sizeof(float));
    m->input = block;
    m->inputVol = block + kStride;
    m->inputPan = block + 2 * kStride;
    m->accum = block + 3 * kStride;
    m->ll = block + 4 * kStride;
    m->rr = block + 5 * kStride;
    m->a = block + 6 * kStride;
    m->o = block + 7 * kStride;
    m->m = block + 8 * kStride;
    return true;
}

void setRate(kvoMixer *m) {
    u32 product = m->clock * m->frames;  // 32-bit unsigned on purpose, as the machines compute it
    m->rate = m->frec ? (float)product / (float)m->frec : 0.0f;
}

}  // namespace

extern "C" kvoMixer *kvoMixerNew(u32 clock, u32 frames, u32 frec) {
    if (frames == 0 || frec == 0) return nullptr;
    kvoMixer *m = (kvoMixer *)lumoAlloc(sizeof(kvoMixer));
    if (!m) return nullptr;
    m->clock = clock;
    m->frames = frames;
    m->frec = frec;
    setRate(m);
    m->irate = m->rate != 0.0f ? 1.0f / m->rate : 0.0f;
    m->size = (frec / frames) * 2;
    m->output = zeroedFloats(KVO_MIXER_OUTPUT_FLOATS);
    m->tl = zeroedFloats(KVO_MIXER_SCOPE_FLOATS);
    m->tlf = zeroedFloats(KVO_MIXER_SCOPE_FLOATS);
    if (!m->output || !m->tl || !m->tlf || !allocChannels(m)) {
        kvoMixerDelete(m);
        return nullptr;
    }
    return m;
}

extern "C" u32 kvoMixerAddChannels(kvoMixer *m, u32 n) {
    u32 first = m->channels;
    if (n > kStride - first) return first;  // no room: the count stays, nothing changes
    m->channels = first + n;
    // All inputs, settings and statistics start afresh, the old channels' included; the arrays stay where they are.
    memset(m->input, 0, (size_t)kArrays * kStride * sizeof(float));
    for (u32 k = 0; k < m->channels; k++) {
        m->inputVol[k] = 1.0f;
        m->inputPan[k] = 0.5f;
    }
    return first;
}

extern "C" void kvoMixerResetChannels(kvoMixer *m) { m->channels = 0; }

extern "C" void kvoMixerReset(kvoMixer *m) {
    float previous = m->c;
    m->next -= m->c;
    m->c = 0.0f;
    m->i = 0;
    m->mLevelL = m->mLevelR = 0.0f;
    for (u32 k = 0; k < m->channels; k++) {
        float pan = m->inputPan[k];
        float l = pan < 0.5f ? 1.0f : 1.0f - (pan - 0.5f) * 2.0f;
        float r = pan > 0.5f ? 1.0f : pan * 2.0f;
        m->ll[k] = l;
        m->rr[k] = r;
        // Average minus minimum: the channel's swing over the last buffer. Nothing to average after the
        // first reset (no samples yet): report 0 then.
        float o = previous > 0.0f ? m->a[k] / previous - m->m[k] : 0.0f;
        if (!(o > 0.0f)) o = 0.0f;
        m->o[k] = o;
        m->mLevelL += o * l;
        m->mLevelR += o * r;
        m->a[k] = 0.0f;
        m->m[k] = 1000000.0f;
    }
}

extern "C" u32 kvoMixerRequest(kvoMixer *m, u32 frames) {
    if (frames > KVO_MIXER_MAX_FRAMES) frames = KVO_MIXER_MAX_FRAMES;
    m->c = (float)frames;
    return frames;
}

extern "C" void kvoMixerEndFrame(kvoMixer *m) {
    float *t = m->tl;
    m->tl = m->tlf;
    m->tlf = t;
    m->tlast = m->ti / 2;
    m->ti = 0;
}

extern "C" void kvoMixerClock(kvoMixer *m, u32 clock) {
    m->clock = clock;
    setRate(m);
}

extern "C" void kvoMixerDelete(kvoMixer *m) {
    if (!m) return;
    free(m->input);
    lumoFree(m->output);
    lumoFree(m->tl);
    lumoFree(m->tlf);
    lumoFree(m);
}

extern "C" void kvoMixerStep(kvoMixer *m) { kvoMixerStepInline(m); }
