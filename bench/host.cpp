// Linked into every benchmark program: the host's load average and core count, printed when the program starts
// and again when it ends, so each set of figures says what the machine was doing while they were taken.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace {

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
        atexit(atEnd);
    }
} note;

}  // namespace
