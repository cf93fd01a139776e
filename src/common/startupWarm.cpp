// Memory made ready for the launch: the heap, and the GL driver's libraries as they are loaded.
//
// The heap. On a host where the first touch of each page of the process costs tens of
// microseconds (a paravirtualised guest fills its shadow page tables page by page), the launch's first frame
// spends a good part of its time faulting in fresh heap: the GL driver's window buffers (megabytes, zeroed as
// they are made), its code generation's working memory, the first textures. A page touched once by any thread of
// the process is then free for every other thread, and memory freed and taken again inside the process costs
// nothing again. So a helper thread writes to a heap block while the launch's critical path loads the driver and
// runs the scripts, and frees it: the later allocations of every thread are served from those pages.
//
// With the C library's defaults each thread would allocate from an arena of its own, and blocks of more than
// 128 KB would be mapped apart and unmapped when freed: neither would find the touched pages. Hence one arena for
// all threads, and blocks up to 32 MB served from it. (The Lua states allocate through LuaJIT's own allocator.)
#include "common/startupWarm.h"

#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/timer.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define BRX_SANITIZED 1
#endif
#endif

namespace {

// What the launch to the first frame allocates from the heap, with room to spare: the window's buffers at
// 1920 x 1080 and the driver's work (measured: 16-20 MB on the application thread, a few more on the driver's).
constexpr size_t kBlock = 4u << 20;
constexpr int kBlocks = 12;
constexpr size_t kPage = 4096;

struct Warm {
    void *blocks[kBlocks];
};

void *warm(void *arg) {
    auto *w = static_cast<Warm *>(arg);
    pthread_setname_np(pthread_self(), "heapWarm");
    // Each block is freed once written: the threads that allocate meanwhile can have it at once.
    for (void *b : w->blocks) {
        if (!b) continue;
        auto *p = static_cast<volatile char *>(b);
        for (size_t o = 0; o < kBlock; o += kPage) p[o] = 0;
        free(b);
    }
    delete w;
    brxTimerTrace("heap warmed");
    return nullptr;
}

// The driver's libraries. The dynamic loader maps a library and its dependencies, then relocates each one, writing
// into its writable segments page by page: each first write makes a private copy of a page of the file, and
// with Mesa and its compiler library that is thousands of pages (on the host above, a fifth of the load's
// time). A thread watches the process's mappings while the driver loads and has the system make those copies
// for each writable library segment as soon as it appears (MADV_POPULATE_WRITE: the pages' contents are kept,
// and a segment the loader has meanwhile made read-only or unmapped only makes the call fail).
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

struct LibraryWarm {
    std::thread thread;
    std::atomic<bool> loaded{false};
};
LibraryWarm &libraries = *new LibraryWarm;  // never destroyed (a joinable thread must not be)

// Writable private mappings of shared objects not made ready yet; `done` holds their start addresses.
void warmNewSegments(std::vector<unsigned long> &done) {
    FILE *f = fopen("/proc/self/maps", "r");
    if (!f) return;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        unsigned long from = 0, to = 0;
        char perms[8] = "";
        int path = 0;
        if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &from, &to, perms, &path) < 3 || path == 0) continue;
        if (strcmp(perms, "rw-p") != 0 || !strstr(line + path, ".so")) continue;
        bool seen = false;
        for (unsigned long d : done) seen = seen || d == from;
        if (seen) continue;
        done.push_back(from);
        madvise((void *)from, to - from, MADV_POPULATE_WRITE);
    }
    fclose(f);
}

}  // namespace

extern "C" void brxStartupLibrariesWarm(void) {
    if (libraries.thread.joinable() || getenv("KVO_NO_STARTUP_WARMUP")) return;
    libraries.loaded = false;
    libraries.thread = std::thread([] {
        pthread_setname_np(pthread_self(), "libraryWarm");
        std::vector<unsigned long> done;
        // (the segments mapped before the driver's load are made ready too: the cost of one pass)
        const timespec pause = {0, 1000000};
        for (int i = 0; i < 5000 && !libraries.loaded.load(std::memory_order_relaxed); i++) {
            warmNewSegments(done);
            nanosleep(&pause, nullptr);
        }
    });
}

extern "C" void brxStartupLibrariesLoaded(void) {
    libraries.loaded = true;
    if (libraries.thread.joinable()) libraries.thread.join();
}

extern "C" void brxStartupHeapSetUp(void) {
#ifndef BRX_SANITIZED
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

extern "C" void brxStartupHeapWarm(void) {
#ifndef BRX_SANITIZED
    if (getenv("KVO_NO_STARTUP_WARMUP")) return;
    // (taken here, on the calling thread, so that the blocks lie where the heap's next allocations would)
    auto *w = new Warm;
    for (void *&b : w->blocks) b = malloc(kBlock);
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    if (pthread_create(&t, &a, warm, w) != 0) {
        for (void *b : w->blocks) free(b);
        delete w;
    }
    pthread_attr_destroy(&a);
#endif
}

extern "C" void brxStartupHeapSettle(int software) {
    if (software) {
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return;
    }
#ifndef BRX_SANITIZED
    // (the arena stays shared by the threads that have started; later ones get their own, up to the C library's
    // default number)
    mallopt(M_ARENA_MAX, 8 * (int)sysconf(_SC_NPROCESSORS_ONLN));
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
#endif
}
