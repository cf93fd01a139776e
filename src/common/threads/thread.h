/* thread.h -- threads that each own a script state.
 *
 * A thread runs one script module in a fresh script state and talks to its creator only through two queues:
 * `out` (creator to thread, the global `__in` inside the thread) and `inq` (thread to creator, the global
 * `__out` inside the thread). The thread record is also the global `__thread`. A module or `doLoop` error never
 * crosses threads as an exception: it arrives on `inq` as a "threadError" message with the error text.
 *
 * A standard thread requires its module once and ends. A loop thread requires its module, then calls the
 * global `doLoop` over and over under its loop lock, with no wait of its own, until it is asked to stop or
 * `doLoop` raises; then a global `doExit`, when the state defines one, runs once on the thread. System thread
 * names are cut to the 15 characters the system keeps.
 *
 * Records and queues live until brxThreadFree. Free a thread only after Wait or StopWait has returned. */
#pragma once
#include "common/threads/queue.h"
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN brx.interfaces.thread */
/* FFI-REQUIRE brx.interfaces.thread.queue */
typedef struct brxThread {
    brxThreadQueue *out; /* creator to thread */
    brxThreadQueue *inq; /* thread to creator */
    const char *module;  /* copy of the module name the thread requires */
    u32 pause;           /* stored for the creator; the thread does not read it */
} brxThread;

brxThread *brxThreadCreateLua(const char *module, const char *name);
brxThread *brxThreadCreateLuaLoop(const char *module, const char *name, u32 pause);
/* Non-zero from creation until the thread has finished its body (0 when creation failed). */
u32 brxThreadIsRunning(brxThread *t);
/* Asks a loop thread to stop after its current doLoop, joins it and returns its exit value. */
i32 brxThreadStopWait(brxThread *t);
/* Joins the thread and returns its exit value: 0 success, 1 module error; -1 when no system thread was ever
 * started. Waiting again returns the same value. */
i32 brxThreadWait(brxThread *t);
/* Frees both queues, the module copy and the record, and the thread's script state once the thread has been
 * joined. It neither stops nor joins the thread. */
void brxThreadFree(brxThread *t);
/* Runs "doLoop(id)" in the thread's script state under its loop lock; an error becomes "threadError" on inq. */
void brxThreadDoLoopID(brxThread *t, i32 id);
/* FFI-END */

#ifdef __cplusplus
}
#endif
