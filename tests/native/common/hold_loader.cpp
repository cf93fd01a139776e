// A library for own_symbols_test: its constructor runs while dlopen holds the dynamic loader's lock, and keeps it
// held until the test lets it go. KVO_HOLD_LOADER_FDS="W R": it writes one byte (1) to W once it runs, then waits
// for a byte on R.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void holdLoader() {
    const char *e = getenv("KVO_HOLD_LOADER_FDS");
    int w = -1, r = -1;
    if (!e || sscanf(e, "%d %d", &w, &r) != 2) return;
    char c = 1;
    if (write(w, &c, 1) != 1) return;
    if (read(r, &c, 1) != 1) return;
}

}  // namespace
