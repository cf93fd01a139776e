/* scene_bench.h -- benchmarks whose scene is a script run by the program's own entry on the application thread,
 * as the GUI tests are: the script is written to a temporary file and handed to kvoProcessMain with an empty
 * main module. */
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "app/runtime.h"

/* Put before every scene: `ffi`, cpu () (the thread's CPU time in seconds) and median (f, n) (f (i) run n times;
 * the median and the 95th percentile of its CPU time, in milliseconds). */
static const char *kScenePrelude = R"LUA(
local ffi = require("ffi")
ffi.cdef [[
typedef struct benchTimespec { long tv_sec; long tv_nsec; } benchTimespec;
int clock_gettime(int clk, benchTimespec *ts);
]]
local ts = ffi.new("benchTimespec")
local function cpu() -- CLOCK_THREAD_CPUTIME_ID
  ffi.C.clock_gettime(3, ts)
  return tonumber(ts.tv_sec) + tonumber(ts.tv_nsec) * 1e-9
end
local function median(f, n)
  local t = {}
  for i = 1, n do
    local c0 = cpu()
    f(i)
    t[i] = cpu() - c0
  end
  table.sort(t)
  return t[math.floor(n / 2) + 1] * 1000, t[math.max(1, math.floor(n * 0.95))] * 1000
end
)LUA";

/* Runs the prelude and `scene` on the application thread; `name` labels errors. Returns the process status. */
inline int runSceneScript(const char *sceneText, char *argv0, const char *name) {
    std::string text = std::string(kScenePrelude) + sceneText;
    const char *scene = text.c_str();
    std::string path = std::string("/tmp/") + name + "_XXXXXX.lua";
    int fd = mkstemps(&path[0], 4);
    if (fd < 0) {
        perror(name);
        return 1;
    }
    size_t n = strlen(scene);
    if (write(fd, scene, n) != (ssize_t)n) {
        perror(name);
        close(fd);
        unlink(path.c_str());
        return 1;
    }
    close(fd);
    char *args[] = {argv0, &path[0], nullptr};
    int status = kvoProcessMain(2, args, "");
    unlink(path.c_str());
    return status;
}
