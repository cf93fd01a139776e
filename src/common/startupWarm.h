/* startupWarm.h -- memory made ready for the launch while its critical path does other work. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the C library's heap up for the launch: one arena for every thread, blocks up to 32 MB taken from it
 * rather than mapped on their own, and freed memory kept. Called first thing in the process, before any thread
 * starts. */
void brxStartupHeapSetUp(void);
/* Takes a block of the heap and starts a thread that writes to each of its pages once and then
 * frees it, so that the launch's later allocations (the GL driver's window buffers, its code generation, the
 * first frame's textures) find pages the process has touched already. Does nothing in the sanitizer builds or
 * when the environment holds KVO_NO_STARTUP_WARMUP. */
void brxStartupHeapWarm(void);
/* Once the GL driver is known: `software` 1 for a driver that draws on the processor (it allocates and frees
 * megabytes per frame: freed memory up to 64 MB stays with the process), 0 for any other (freed memory goes back
 * to the system as the C library does by default). */
void brxStartupHeapSettle(int software);

/* While the GL driver's libraries are loaded (between the two calls): a thread makes the private copies of their
 * writable segments as they are mapped, before the dynamic loader writes its relocations there page by page
 * (not when the environment holds KVO_NO_STARTUP_WARMUP). */
void brxStartupLibrariesWarm(void);
void brxStartupLibrariesLoaded(void);

#ifdef __cplusplus
}
#endif
