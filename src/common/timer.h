/* timer.h -- the monotonic clock and sleeping. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN brx.interfaces.timer */
/* CLOCK_MONOTONIC time in seconds. */
double brxTimerGetTime(void);
/* Sleeps ms milliseconds. */
void brxTimerSleep(u32 ms);
void brxTimerInit(void);
/* The launch trace, on when the environment holds KVO_TRACE_LAUNCH: each call prints a line to the standard error
 * with the time since the process started, the CPU time of the calling thread and of the process, the page faults
 * of the process and of the thread so far, the thread's name and the step. KVO_TRACE_LAUNCH=1 counts from the process's start as the system keeps it (to 10 ms); a
 * number of seconds of CLOCK_MONOTONIC (a launcher's clock when it started the program) counts from then. */
void brxTimerTrace(const char *step);
/* 1 while the launch trace is on. */
u32 brxTimerTracing(void);
/* FFI-END */

#ifdef __cplusplus
}
#endif
