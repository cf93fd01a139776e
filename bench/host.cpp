// Linked into every benchmark program: the host's load average and core count, printed when the program starts
// and again when it ends, so each set of figures says what the machine was doing while they were taken. The start
// line also gives what the first write to a page of fresh memory costs: a program's start touches tens of
// thousands of them (the GL driver's libraries, its buffers and textures, the script heap), and on some virtual
// machines each costs ten microseconds or more, which moves every launch figure.
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Microseconds per page for the first write to 2048 pages of a fresh anonymous mapping, or a negative value.
double freshPageCost() {
    const size_t pages = 2048, page = (size_t)sysconf(_SC_PAGESIZE), n = pages * page;
    void *map = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return -1;
    volatile char *p = (volatile char *)map;
    timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (size_t i = 0; i < n; i += page) p[i] = 1;
    clock_gettime(CLOCK_MONOTONIC, &b);
    munmap(map, n);
    return ((b.tv_sec - a.tv_sec) * 1e6 + (b.tv_nsec - a.tv_nsec) * 1e-3) / pages;
}

void printHost(const char *when) {
    double load[3] = {0, 0, 0};
    int n = getloadavg(load, 3);
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 3) {
        std::printf("host %s: load average unknown, %ld cores\n", when, cores);
    } else {
        std::printf("host %s: load average %.2f %.2f %.2f, %ld cores\n", when, load[0], load[1], load[2], cores);
    }
    std::fflush(stdout);
}

void atEnd() { printHost("at the end"); }

struct HostNote {
    HostNote() {
        printHost("at the start");
        double cost = freshPageCost();
        if (cost >= 0) std::printf("host: first write to a fresh page %.2f us\n", cost);
        std::fflush(stdout);
        atexit(atEnd);
    }
} note;

}  // namespace
