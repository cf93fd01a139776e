#include "common/timer.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

extern "C" double brxTimerGetTime(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

extern "C" void brxTimerSleep(u32 ms) {
    timespec ts{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

extern "C" void brxTimerInit(void) {}

namespace {

double seconds(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// The monotonic time of the process's start: the system keeps it in clock ticks since boot (field 22 of
// /proc/self/stat), on the boot-time clock; 0 when it cannot be read.
double processStart() {
    FILE *f = fopen("/proc/self/stat", "r");
    if (!f) return 0;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char *p = nullptr;
    for (size_t i = n; i > 0; i--)
        if (buf[i - 1] == ')') {
            p = buf + i;
            break;
        }
    if (!p) return 0;
    // fields after the name: state (3) ... starttime (22)
    unsigned long long start = 0;
    int field = 2;
    for (; *p && field < 22; p++)
        if (*p == ' ') field++;
    if (field != 22 || sscanf(p, "%llu", &start) != 1) return 0;
    double age = seconds(CLOCK_BOOTTIME) - (double)start / (double)sysconf(_SC_CLK_TCK);
    return seconds(CLOCK_MONOTONIC) - age;
}

struct LaunchTrace {
    bool on = false;
    double t0 = 0;
    std::mutex lock;
};

LaunchTrace &launchTrace() {
    static LaunchTrace *t = [] {
        auto *t = new LaunchTrace;  // never destroyed: threads may trace while the process ends
        const char *e = getenv("KVO_TRACE_LAUNCH");
        if (!e || !*e) return t;
        t->on = true;
        char *end = nullptr;
        double given = strtod(e, &end);
        bool launcher = end != e && *end == 0 && given > 1;
        t->t0 = launcher ? given : processStart();
        double load[3] = {0, 0, 0};
        if (getloadavg(load, 3) < 3) load[0] = load[1] = load[2] = -1;
        fprintf(stderr, "launch trace: times from %s; load average %.2f %.2f %.2f on %ld cores\n",
                launcher ? "the launcher's clock" : "the process's start (to 10 ms)", load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
        fprintf(stderr, "launch trace:    wall   thread CPU  process CPU  page faults (thread's)  thread        step\n");
        return t;
    }();
    return *t;
}

}  // namespace

extern "C" u32 brxTimerTracing(void) { return launchTrace().on ? 1 : 0; }

extern "C" void brxTimerTrace(const char *step) {
    LaunchTrace &t = launchTrace();
    if (!t.on) return;
    double now = seconds(CLOCK_MONOTONIC), thread = seconds(CLOCK_THREAD_CPUTIME_ID),
           process = seconds(CLOCK_PROCESS_CPUTIME_ID);
    // (the process's page faults: on a host where the first write to a page is slow, fresh memory is a cost)
    struct rusage use = {}, own = {};
    getrusage(RUSAGE_SELF, &use);
    getrusage(RUSAGE_THREAD, &own);
    char name[16] = "?";
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> g(t.lock);
    fprintf(stderr, "launch trace: %7.1f ms %7.1f ms %9.1f ms  %11ld (%7ld)  %-12s  %s\n", (now - t.t0) * 1000,
            thread * 1000, process * 1000, use.ru_minflt + use.ru_majflt, own.ru_minflt + own.ru_majflt, name,
            step ? step : "");
}
