// The null back end: no sound, real-time pace. A thread calls the period every `frames` frames at absolute
// CLOCK_MONOTONIC deadlines (start + k periods, computed in whole nanoseconds from the period count: see
// pacedPeriods).

#include "common/audio/drivers/driver.h"

namespace brxaudio {
namespace {

struct NullBackend : PeriodCaller {
    using PeriodCaller::PeriodCaller;
};

Backend *open(u32 rate, u32 frames, PeriodF period, void *user, const char **err) {
    return (Backend *)new NullBackend(rate, frames, period, user);
}

bool start(Backend *be) {
    NullBackend *b = (NullBackend *)be;
    if (periodThreadRunning(&b->th)) return true;
    return periodThreadStart(&b->th, pacedPeriods, (PeriodCaller *)b, "audioNull");
}

void stop(Backend *be) {
    periodThreadStop(&((NullBackend *)be)->th);
}

void close(Backend *be) {
    NullBackend *b = (NullBackend *)be;
    stop(be);
    periodThreadJoin(&b->th);
    delete b;
}

}  // namespace

const Driver nullDriver = {"null", open, start, stop, close};

}  // namespace brxaudio
