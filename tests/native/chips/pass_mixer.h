// A pass-through mixer for the chip tests: a0 = 1 and unit gains, so what a chip writes into its input slots
// comes out unfiltered. Null when the mixer cannot be made.
#pragma once
#include "emulation/mixer.h"

inline kvoMixer *newPassMixer(u32 frames, u32 framesSec, u32 rate, u32 channels) {
    kvoMixer *m = kvoMixerNew(frames, framesSec, rate);
    if (!m) return nullptr;
    kvoMixerAddChannels(m, channels);
    m->a0 = 1.0f;
    m->gainL = m->gainR = 1.0f;
    kvoMixerReset(m);
    return m;
}
