// The native share of the start-to-first-window budget: time from opening the display to the first presented
// frame of a window (display, window, mapping, GL context, one cleared frame, swap). Each measurement is a
// fresh process (the display is opened once per process); prints the runs and their median.
//
//   bench_window [RUNS]     (needs a display: bench/run.sh runs it on a private Xvfb server)
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/render/context.h"
#include "gl_bench.h"
#include "common/window.h"
#include "lumo/memory.h"

extern char **environ;

static double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

// One start: prints milliseconds from init to the first presented frame.
static int once() {
    double t0 = now();
    brxWindow *w = glBenchWindow(800, 600, "bench_window");
    if (!w) return 1;
    brxRenderInit(w);
    brxRenderReset(w);
    brxRenderResetViewport(w, 800, 600);
    brxRenderClear(0.1f, 0.2f, 0.3f, 1);
    brxRenderPresent(w);
    printf("%.2f\n", now() - t0);
    return 0;
}

int main(int argc, char **argv) {
    if (argc > 1 && !strcmp(argv[1], "--once")) return once();
    int runs = argc > 1 ? atoi(argv[1]) : 9;
    std::vector<double> ms;
    for (int i = 0; i < runs; i++) {
        int fd[2];
        if (pipe(fd) != 0) return 1;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
        posix_spawn_file_actions_addclose(&fa, fd[0]);
        char *args[] = {argv[0], (char *)"--once", nullptr};
        pid_t pid;
        if (posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, args, environ) != 0) return 1;
        close(fd[1]);
        // The child prints the host's load lines around its figure: read to the end (a pipe closed early
        // would end the child on SIGPIPE at its last line) and take the line that is a number.
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = read(fd[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
        close(fd[0]);
        int status;
        waitpid(pid, &status, 0);
        double figure = -1;
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            if (out[at] >= '0' && out[at] <= '9') figure = atof(out.c_str() + at);
            at = end + 1;
        }
        if (figure < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "bench_window: run %d failed\n", i + 1);
            return 1;
        }
        ms.push_back(figure);
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    printf("init to first presented frame (800x600 window), %d runs:", runs);
    for (double m : ms) printf(" %.1f", m);
    printf(" ms\nmedian %.1f ms, fastest %.1f ms\n", sorted[sorted.size() / 2], sorted[0]);
    return 0;
}
