#include "common/audio/drivers/driver.h"

#include <errno.h>
#include <time.h>

namespace brxaudio {

// The period thread the calling thread is, if any.
static thread_local const PeriodThread *ownThread = nullptr;

bool periodThreadRunning(PeriodThread *t) { return t->live && t->run.load(); }

bool periodThreadStart(PeriodThread *t, void *(*body)(void *), void *arg, const char *name) {
    periodThreadJoin(t);
    t->run.store(true, std::memory_order_release);
    if (pthread_create(&t->thread, nullptr, body, arg) != 0) {
        t->run.store(false);
        return false;
    }
    pthread_setname_np(t->thread, name);
    t->live = true;
    return true;
}

void periodThreadEnter(PeriodThread *t) { ownThread = t; }

bool periodThreadStop(PeriodThread *t) {
    t->run.store(false, std::memory_order_release);
    if (ownThread == t) return false;  // inside a period: only ask
    periodThreadJoin(t);
    return true;
}

void periodThreadJoin(PeriodThread *t) {
    if (t->live) {
        pthread_join(t->thread, nullptr);
        t->live = false;
    }
}

u64 monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000000u + (u64)ts.tv_nsec;
}

void sleepUntilNs(u64 ns) {
    timespec ts{(time_t)(ns / 1000000000u), (long)(ns % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// The pace never drifts however long each call takes, and periods delayed by a busy system are made up at once.
// After a stall of more than 200 ms (a debugger, a suspended process) it starts counting afresh instead of
// calling back in a long burst.
void *pacedPeriods(void *arg) {
    PeriodCaller *b = (PeriodCaller *)arg;
    periodThreadEnter(&b->th);
    const u64 stall = 20;  // periods behind before the count restarts
    u64 t0 = monotonicNs(), k = 0;
    while (b->th.run.load(std::memory_order_acquire)) {
        b->call();
        k++;
        u64 deadline = t0 + (u64)((unsigned __int128)k * b->frames * 1000000000u / b->rate);
        u64 now = monotonicNs();
        if (now > deadline + stall * (u64)b->frames * 1000000000u / b->rate) {
            t0 = now;
            k = 0;
            continue;
        }
        sleepUntilNs(deadline);
    }
    return nullptr;
}

}  // namespace brxaudio
