// driver.h -- the playback back ends behind brxAudioDevice (native only, not seen by the scripts).
//
// A back end plays 32-bit float stereo frames at `rate` Hz and calls `period` once per `frames` frames from a
// thread of its own, with a silenced buffer to fill. `start` and `stop` begin and end the calls; `stop` returns
// after the current call (or at once when it is called from inside one, which only asks). Callbacks never
// overlap.
#pragma once
#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <vector>

#include "lumo/types.h"

namespace brxaudio {

using PeriodF = void (*)(void *user, float *out, u32 frames);

// The thread of a back end that calls its period; shared by every back end.
struct PeriodThread {
    pthread_t thread;
    bool live;              // started and not yet joined
    std::atomic<bool> run;  // cleared to ask the thread to end
};

// What every back end keeps: the period it calls with a buffer of one period, and the thread that calls it.
struct PeriodCaller {
    u32 rate, frames;
    PeriodF period;
    void *user;
    std::vector<float> buffer;  // one period of interleaved stereo frames
    PeriodThread th;

    PeriodCaller(u32 rate, u32 frames, PeriodF period, void *user)
        : rate(rate), frames(frames), period(period), user(user), buffer((size_t)frames * 2, 0.0f), th() {}
    // Silences the buffer, calls the period once and returns the buffer it filled.
    float *call() {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        period(user, buffer.data(), frames);
        return buffer.data();
    }
};

// True while the thread runs and has not been asked to end.
bool periodThreadRunning(PeriodThread *t);
// Starts `body` (arg) as a thread named `name`; the thread must call periodThreadEnter first. False on failure.
bool periodThreadStart(PeriodThread *t, void *(*body)(void *), void *arg, const char *name);
// Marks the calling thread as the one of `t`, so that a stop from inside a period only asks.
void periodThreadEnter(PeriodThread *t);
// Asks the thread to end and joins it; from inside a period it only asks and returns false.
bool periodThreadStop(PeriodThread *t);
// Joins a thread that was started and not yet joined.
void periodThreadJoin(PeriodThread *t);

u64 monotonicNs();
void sleepUntilNs(u64 ns);

// A period thread's body that calls the period of the PeriodCaller `arg` every `frames` frames at absolute
// CLOCK_MONOTONIC deadlines, as a sound card's clock would, until asked to end: the null back end, and the JACK
// back end once its server has gone away.
void *pacedPeriods(void *arg);


struct Backend;

struct Driver {
    const char *name;
    // Null, with a reason in err, when the back end cannot play.
    Backend *(*open)(u32 rate, u32 frames, PeriodF period, void *user, const char **err);
    bool (*start)(Backend *b);
    void (*stop)(Backend *b);
    void (*close)(Backend *b);
};

extern const Driver alsaDriver;
extern const Driver jackDriver;
extern const Driver nullDriver;

}  // namespace brxaudio
