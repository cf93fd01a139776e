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

/* Runs `scene` on the application thread; `name` labels errors. Returns the process status. */
inline int runSceneScript(const char *scene, char *argv0, const char *name) {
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
