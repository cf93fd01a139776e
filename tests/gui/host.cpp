// The GUI test host: the program's own process entry with `main` = "", so the application thread runs the
// script file named by the first argument (with tests/gui/guitest.lua as its library) instead of the
// application module.
//
//   kvoguihost SCRIPT.lua [ARGS...]
#include <cstdio>

#include "app/runtime.h"

int main(int argc, char **argv) {
    // Each line goes out as it is printed: a failed script's "ERROR IN APP" and its message come before the
    // sanitizer's leak report of the torn-down run, which ends the process without flushing stdio's buffers.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return kvoProcessMain(argc, argv, "");
}
