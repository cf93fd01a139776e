// Work done while another thread loads a library, as the application thread's is while the GL driver loads at
// start-up: the library of hold_loader.cpp keeps the dynamic loader's locks from the moment it is relocated until
// the work has ended or a minute has passed. (x86-64 Linux: the library makes its system calls itself.)
#pragma once
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kvotest {

// Runs `work` on a thread started before the load (a thread start waits for a load too), while the loader's locks
// are held; true when it ended within a minute. *loadError: why the library did not load (then false).
inline bool whileLoaderHeld(const std::function<void()> &work, std::string *loadError) {
    int held[2], release[2];
    if (pipe(held) != 0) return false;
    if (pipe(release) != 0) {
        close(held[0]), close(held[1]);
        return false;
    }
    // (the descriptors the library's resolver writes and reads)
    if (dup2(held[1], 900) != 900 || dup2(release[0], 901) != 901) {
        for (int fd : {held[0], held[1], release[0], release[1], 900, 901}) close(fd);
        *loadError = "no descriptors 900 and 901";
        return false;
    }
    std::mutex m;
    std::condition_variable cv;
    bool go = false, done = false;
    std::thread worker([&] {
        {
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return go; });
        }
        work();
        std::lock_guard<std::mutex> g(m);
        done = true;
        cv.notify_all();
    });
    void *lib = nullptr;
    std::thread loader([&] {
        lib = dlopen(KVO_HOLD_LOADER, RTLD_NOW | RTLD_LOCAL);
        if (!lib) *loadError = dlerror();
        char loaded = lib ? 2 : 0;  // (after the resolver's 1, or instead of it when it did not run)
        (void)!write(held[1], &loaded, 1);
    });
    char c = 0;
    (void)!read(held[0], &c, 1);  // (1: the library is being relocated, the loader's locks held)
    if (c == 2) *loadError = "the library was loaded already: nothing held the loader";
    bool answered = false;
    {
        std::unique_lock<std::mutex> g(m);
        go = true;
        cv.notify_all();
        if (c == 1) answered = cv.wait_for(g, std::chrono::minutes(1), [&] { return done; });
    }
    c = 0;
    (void)!write(release[1], &c, 1);  // the load ends in every case
    loader.join();
    worker.join();
    for (int fd : {held[0], held[1], release[0], release[1], 900, 901}) close(fd);
    if (lib) dlclose(lib);
    return answered;
}

}  // namespace kvotest
