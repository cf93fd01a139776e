/* controller.h -- the emulation controller: runs one machine in real time from the audio device's callback, or
 * as fast as it can from a warp thread, hands its frames to the display through the frame buffer chain and
 * keeps the status bits the machine loops read to stop at breakpoints.
 *
 * Threads: the audio device thread (callback: device lock, then controller lock), the warp thread (controller
 * lock around each step), the application thread (scripts: Lock/Unlock around every change of a running
 * machine; the control functions below) and the main thread (key handlers, no lock). `status` is read and
 * written by all of them: native code uses relaxed atomics on it (kvoControllerStatus and friends).
 *
 * Lock order, outermost first: audio device lock, controller lock, frame buffer chain lock. The control
 * functions that stop or start the audio device (Start, Stop, TogglePause, Warp, WarpOff, PowerOff) must not be
 * called while the controller lock is held.
 *
 * The same file holds kvoDiff, the byte difference used to store large memories as a delta against a built-in
 * image. */
#pragma once
#include "emulation/machine.h"
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.controller.emulation */
/* FFI-REQUIRE kvo.interfaces.machine */
struct brxBufferChain;
struct brxAudioDevice;
struct brxAudioResampler;

#define KVO_STATUS_RUNNING 1u
#define KVO_STATUS_POWERED 2u
#define KVO_STATUS_WARP 4u
#define KVO_STATUS_DEBUG 8u
#define KVO_STATUS_PAUSED 16u

typedef struct kvoEmulationController {
    u32 status;                     /* bit 0 running, 1 powered, 2 warp, 3 debug stop, 4 paused */
    kvoMachine *machine;            /* the machine it runs */
    u64 audioFrec;                  /* the machine's sample rate, Hz (its mixer's output rate) */
    void *t;                        /* the warp thread, NULL when none runs */
    struct brxBufferChain *chain;   /* the machine's frame buffer chain */
    struct brxAudioDevice *audio;   /* the audio device whose callback runs the machine */
    u64 frame;                      /* frames completed (swaps), 1 after creation */
    u64 ti;                         /* divisor of the running mean `ta` */
    double tm, tM, ta;              /* minimum, maximum and running mean of one warp step, seconds */
    double fTLast;                  /* monotonic time of the last frame swap, seconds; 0 before the first */
    double fTAvg;                   /* running mean of the interval between swaps, seconds */
    struct brxAudioResampler *resampler; /* machine rate -> device rate */
} kvoEmulationController;

kvoEmulationController *kvoEmulationControllerNew(kvoMachine *machine, struct brxBufferChain *chain,
                                                  struct brxAudioDevice *dev);
void kvoEmulationControllerStart(kvoEmulationController *c);
void kvoEmulationControllerStop(kvoEmulationController *c);
void kvoEmulationControllerTogglePause(kvoEmulationController *c);
void kvoEmulationControllerWarp(kvoEmulationController *c);
void kvoEmulationControllerWarpOff(kvoEmulationController *c);
void kvoEmulationControllerPowerOff(kvoEmulationController *c);
void kvoEmulationControllerReset(kvoEmulationController *c, u32 hard);
void kvoEmulationControllerLock(kvoEmulationController *c);
void kvoEmulationControllerUnlock(kvoEmulationController *c);
void kvoEmulationControllerActualFrame(kvoEmulationController *c);
void kvoEmulationControllerSwap(kvoMachine *m);
void kvoEmulationControllerAudioCallback(float *out, u32 frames, void *context);
void kvoEmulationControllerWarpLoop(kvoEmulationController *c);
/* Status word, atomically: set and clear bits, and read it (scripts may also use the field directly). */
u32 kvoEmulationControllerStatus(kvoEmulationController *c);
void kvoEmulationControllerSetStatus(kvoEmulationController *c, u32 bits);
void kvoEmulationControllerClearStatus(kvoEmulationController *c, u32 bits);
/* The last failure of a control function (a warp thread that could not start), or NULL; reading it clears it.
 * After such a failure the machine is left paused. */
const char *kvoEmulationControllerError(kvoEmulationController *c);
/* Releases a stopped controller (after PowerOff): the resampler and the record. */
void kvoEmulationControllerFree(kvoEmulationController *c);

/* dst[i] = src1[i] - src2[i] (mod 256) for i < dist1, then src2[dist1 .. dist2) copied when dist2 > dist1.
 * Every length is checked against the sizes given: returns 0, or -22 (EINVAL) and writes nothing when dist1 or
 * dist2 do not fit the buffers. */
i32 kvoDiff(u8 *dst, u64 dstSize, const u8 *src1, u64 src1Size, const u8 *src2, u64 src2Size, u64 dist1,
            u64 dist2);
/* FFI-END */

#ifdef __cplusplus
}

/* Native side: the status word with relaxed atomics (it is shared by the audio, warp, application and main
 * threads); the start of the current write buffer for machines that rewind their video pointer (frame.h) and the
 * audio device of their mechanism sounds (machineSound.h). */
#include "emulation/frame.h"
#include "emulation/machineSound.h"

inline u32 kvoControllerStatus(const void *controller) {
    return controller ? __atomic_load_n(&((const kvoEmulationController *)controller)->status, __ATOMIC_RELAXED)
                      : 0u;
}
inline bool kvoControllerDebugStop(const void *controller) {
    return (kvoControllerStatus(controller) & KVO_STATUS_DEBUG) != 0;
}
inline void kvoControllerSetDebugStop(void *controller) {
    if (controller)
        __atomic_fetch_or(&((kvoEmulationController *)controller)->status, KVO_STATUS_DEBUG, __ATOMIC_RELAXED);
}
#endif
