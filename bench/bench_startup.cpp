// Start-up: time from launching the program to the first drawn frame of its window (without options and with
// "-b zx48k": the 48K's emulation window), and the program's CPU time per second while that window runs. Runs the
// kestova program of the same build folder on the display it is given (bench/run.sh gives it a private server).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The viewable top-level window titled `title`, or 0.
Window findWindow(Display *d, const char *title) {
    Window root = DefaultRootWindow(d), r, p, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &r, &p, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && !found; i++) {
        char *name = nullptr;
        if (XFetchName(d, kids[i], &name) && name) {
            XWindowAttributes a;
            if (strcmp(name, title) == 0 && XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
                found = kids[i];
            XFree(name);
        }
    }
    if (kids) XFree(kids);
    return found;
}

// True once the window's ground (a corner pixel) has been drawn: the emulation window's ground is not black.
bool drawn(Display *d, Window w) {
    XImage *img = XGetImage(d, w, 2, 2, 1, 1, AllPlanes, ZPixmap);
    if (!img) return false;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return (p & 0xFFFFFF) != 0;
}

double cpuMs(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return 0;
    char buf[2048];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char *s = strrchr(buf, ')');
    if (!s) return 0;
    unsigned long ut = 0, st = 0;
    // fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    sscanf(s + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st);
    return (ut + st) * 1000.0 / sysconf(_SC_CLK_TCK);
}

void closeWindow(Display *d, Window w) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
}

}  // namespace

int main(int, char **argv) {
    std::string prog = argv[0];
    prog = prog.substr(0, prog.rfind('/') + 1) + "kestova";
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        fprintf(stderr, "bench_startup: no display\n");
        return 1;
    }
    const int runs = 5;
    struct Case {
        const char *label;
        std::vector<const char *> args;
    };
    const Case cases[] = {{"without options", {"-nc"}}, {"-b zx48k", {"-nc", "-b", "zx48k"}}};
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (const Case &c : cases) {
        std::vector<double> first, busy;
        for (int i = 0; i < runs; i++) {
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
            std::vector<char *> args{(char *)prog.c_str()};
            for (const char *a : c.args) args.push_back((char *)a);
            args.push_back(nullptr);
            pid_t pid;
            double t0 = now();
            if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, args.data(), environ) != 0) {
                fprintf(stderr, "bench_startup: cannot start %s\n", prog.c_str());
                return 1;
            }
            posix_spawn_file_actions_destroy(&fa);
            Window w = 0;
            while (now() - t0 < 20000) {
                if (!w) w = findWindow(d, "KVO Emu Window");
                if (w && drawn(d, w)) break;
                usleep(500);
            }
            double t1 = now();
            if (!w) {
                fprintf(stderr, "bench_startup: no window (%s)\n", c.label);
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
                return 1;
            }
            first.push_back(t1 - t0);
            usleep(500000);
            double c0 = cpuMs(pid), w0 = now();
            usleep(2000000);
            busy.push_back((cpuMs(pid) - c0) * 1000.0 / (now() - w0));
            closeWindow(d, w);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        printf("%s: launch to the first drawn frame of the window, %d runs:", c.label, runs);
        for (double m : first) printf(" %.0f", m);
        printf(" ms\n  median %.0f ms (target under 300 ms)\n", median(first));
        printf("  CPU time of the program while the 48K runs: median %.1f ms per second\n", median(busy));
    }
    XCloseDisplay(d);
    return 0;
}
