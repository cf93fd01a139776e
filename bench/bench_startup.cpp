// Start-up. The library window through the program's own start path (no options), with HOME in a fresh folder:
// empty (with Mesa's shader cache empty, then again with the cache the first run left), then holding 50
// machines; per run the time from the process start to the first drawn frame (its picture put on the window by
// the X server, or GL's present when that is sooner), then, once the opening is over,
// the application thread's CPU time per drawn frame and the drawn frames per second over 3 s, and (empty
// library) the time from the about command to the about window's first drawn frame. Then "-b zx48k" launched as
// a program five times with the shader cache empty at each launch (cold), and five times with one cache a first
// launch filled (warm): the time from the launch to the first drawn frame of its window and the program's CPU
// time per second while the 48K runs (only these with the argument "launch"). bench/run.sh gives this program a
// private server.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/runtime.h"

extern char **environ;

namespace {

// Runs on the application thread of the program's boot scripts (GUI test mode: the main module is this file).
// arg: mode ("prepare" or "library"), home, t0, number of machines.
const char *kScript = R"LUA(
local ffi = require("ffi")
ffi.cdef [[
typedef struct { long tv_sec; long tv_nsec; } kvoBenchTime;
int clock_gettime(int clock, kvoBenchTime *t);
int setenv(const char *name, const char *value, int overwrite);
]]
local C = ffi.C
local ts = ffi.new("kvoBenchTime")
local function clock(id)
  C.clock_gettime(id, ts)
  return tonumber(ts.tv_sec) + tonumber(ts.tv_nsec) * 1e-9
end
local MONO, THREAD = 1, 3
local mode, home, t0, count = arg[2], arg[3], tonumber(arg[4]), tonumber(arg[5])
C.setenv("HOME", home, 1)
C.setenv("XDG_DATA_HOME", home .. "/.local/share", 1)
C.setenv("KVO_AUDIO_DRIVER", "null", 1)
local startup = require("kvo.startup")
startup.globals()

if mode == "prepare" then
  -- the library's machine files and list, made by the library controller without a window
  local Main = require("kvo.controller.main")
  local ctl = Main.make { noUpdateCheck = true }
  function ctl:message(text) print(text) end
  local arch = require("kvo.architectures")
  local ids = { "zx48k", "zx128k", "zx+3" }
  local folder = require("kvo.settings").folder()
  for i = 1, count do
    local _, leaf = arch.find(ids[(i - 1) % #ids + 1])
    assert(ctl:createAt(leaf, string.format("%s/machine %02d", folder.data, i)))
  end
  os.exit(0)
end

local win = startup.startWindow()
local ctl = _mainController
ctl.noUpdateCheck = true
local firstDraw, firstCpu, drawn = nil, nil, 0
-- (the first frame is shown when its picture is put on the window by the X server, before GL presents it)
local firstPut
local putEarly = win.putEarly
function win:putEarly(...)
  putEarly(self, ...)
  if self.earlyPut and not firstPut then firstPut = clock(MONO) end
end
local draw = win.draw
function win:draw(...)
  local r = draw(self, ...)
  drawn = drawn + 1
  if not firstDraw then firstDraw, firstCpu = clock(MONO), clock(THREAD) end
  return r
end
local stats, aboutAsked, aboutShown
local update = ctl.update
function ctl:update(dt, fps)
  local now = clock(MONO)
  if firstDraw and not stats and now - firstDraw > 5 then
    stats = { t = now, thread = clock(THREAD), drawn = drawn }
    self.window:invalidate()
  elseif stats and not stats.done and now - stats.t > 3 then
    stats.done = true
    local draws = drawn - stats.drawn
    print(string.format("library window, %d machines, window %d x %d:", count, self.window.w, self.window.h))
    print(string.format("  launch to the first drawn frame: %.0f ms (target under 300 ms), application thread CPU"
      .. " %.0f ms%s", (math.min(firstPut or firstDraw, firstDraw) - t0) * 1000, firstCpu * 1000,
      firstPut and string.format(" (its picture put by the X server; GL's present at %.0f ms)", (firstDraw - t0) * 1000)
      or ""))
    print(string.format("  after the opening, over 3 s: %d frames drawn, application thread %.2f ms per drawn frame"
      .. " (target under 2 ms), %.2f ms per second", draws, (clock(THREAD) - stats.thread) * 1000 / math.max(draws, 1),
      (clock(THREAD) - stats.thread) * 1000 / (now - stats.t)))
    if count == 0 then
      aboutAsked = clock(MONO)
      local about = self:about()
      local adraw = about.window.draw
      function about.window:draw(...)
        local r = adraw(self, ...)
        if not aboutShown then aboutShown = clock(MONO) end
        return r
      end
    else
      startup.exit(0)
    end
  elseif aboutShown and aboutAsked then
    print(string.format("  about command to the about window's first drawn frame: %.0f ms (target under 300 ms)",
      (aboutShown - aboutAsked) * 1000))
    aboutAsked = nil
    startup.exit(0)
  end
  self.window:invalidate()
  return update(self, dt, fps)
end
)LUA";

double monotonic() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Runs the script in a process of its own; true when it ended with status 0. cache: Mesa's shader cache folder
// (MESA_SHADER_CACHE_DIR), or empty for the default.
bool runScript(char *self, const std::string &script, const char *mode, const std::string &home, int machines,
               const std::string &cache = "") {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (!cache.empty()) setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
        char t0[32], n[16];
        snprintf(t0, sizeof t0, "%.6f", monotonic());
        snprintf(n, sizeof n, "%d", machines);
        char *args[] = {self, (char *)script.c_str(), (char *)mode, (char *)home.c_str(), t0, n, nullptr};
        int rc = kvoProcessMain(6, args, "");
        fflush(stdout);
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bench_startup: %s run (%d machines) failed (status %d)\n", mode, machines, status);
        return false;
    }
    return true;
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

double now() { return monotonic() * 1e3; }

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

// Errors of requests about other clients' windows (one destroyed between listing it and asking for its name) are
// expected while the program starts: Xlib's default handler would end the benchmark.
int ignoreXError(Display *, XErrorEvent *) { return 0; }

// "-b zx48k" launched as a program: five runs, each with Mesa's shader cache in a fresh folder below `home`
// (cold), or after an unmeasured first launch filled one (warm).
int emulationWindowRuns(const std::string &prog, const std::string &home, bool cold) {
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        fprintf(stderr, "bench_startup: no display\n");
        return 1;
    }
    XSetErrorHandler(ignoreXError);
    const int runs = 5;
    std::vector<double> first, busy;
    std::string homeVar = "HOME=" + home, cacheVar;
    for (int i = cold ? 0 : -1; i < runs; i++) {
        cacheVar = "MESA_SHADER_CACHE_DIR=" + home + "/shader-cache" + (cold ? std::to_string(i) : std::string());
        std::vector<char *> env;
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "HOME=", 5) != 0 && strncmp(*e, "MESA_SHADER_CACHE_DIR=", 22) != 0) env.push_back(*e);
        env.push_back((char *)homeVar.c_str());
        env.push_back((char *)cacheVar.c_str());
        env.push_back((char *)"KVO_AUDIO_DRIVER=null");
        env.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        char *args[] = {(char *)prog.c_str(), (char *)"-nc", (char *)"-b", (char *)"zx48k", nullptr};
        pid_t pid;
        double t0 = now();
        if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, args, env.data()) != 0) {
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
            fprintf(stderr, "bench_startup: no emulation window\n");
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            return 1;
        }
        usleep(500000);
        if (i >= 0) {
            first.push_back(t1 - t0);
            double c0 = cpuMs(pid), w0 = now();
            usleep(2000000);
            busy.push_back((cpuMs(pid) - c0) * 1000.0 / (now() - w0));
        }
        closeWindow(d, w);
        waitpid(pid, nullptr, 0);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    printf("-b zx48k, shader cache %s: launch to the first drawn frame of the window, %d runs:",
           cold ? "empty (cold)" : "filled (warm)", runs);
    for (double m : first) printf(" %.0f", m);
    printf(" ms\n  median %.0f ms (target under 300 ms)\n", median(first));
    printf("  CPU time of the program while the 48K runs: median %.1f ms per second\n", median(busy));
    XCloseDisplay(d);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // (with the argument "launch", only the runs of "-b zx48k" launched as a program)
    const bool launchOnly = argc > 1 && strcmp(argv[1], "launch") == 0;
    char dir[] = "/tmp/kvo-bench-startup-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("bench_startup: mkdtemp");
        return 1;
    }
    std::string script = std::string(dir) + "/startup.lua";
    FILE *f = fopen(script.c_str(), "w");
    if (!f) return 1;
    fputs(kScript, f);
    fclose(f);
    int failures = 0;
    std::string empty = std::string(dir) + "/empty", full = std::string(dir) + "/full";
    mkdir(empty.c_str(), 0700);
    mkdir(full.c_str(), 0700);
    // (the library window with Mesa's shader cache empty, then with what that run left in it)
    std::string cache = std::string(dir) + "/shader-cache";
    if (!launchOnly) {
        printf("shader cache empty (cold):\n");
        if (!runScript(argv[0], script, "library", empty, 0, cache)) failures++;
        printf("shader cache filled (warm):\n");
        if (!runScript(argv[0], script, "library", empty, 0, cache)) failures++;
    }
    if (!launchOnly &&
        (!runScript(argv[0], script, "prepare", full, 50) || !runScript(argv[0], script, "library", full, 50)))
        failures++;
    std::string prog = argv[0];
    prog = prog.substr(0, prog.rfind('/') + 1) + "kestova";
    std::string emu = std::string(dir) + "/emu";
    mkdir(emu.c_str(), 0700);
    if (emulationWindowRuns(prog, emu, true) != 0 || emulationWindowRuns(prog, emu, false) != 0) failures++;
    std::string rm = std::string("rm -rf '") + dir + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "bench_startup: cannot remove %s\n", dir);
    return failures ? 1 : 0;
}
