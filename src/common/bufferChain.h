/* bufferChain.h -- four frame buffers between the thread that runs a machine and the display.
 *
 * The machine (audio device thread or warp thread) writes pixels into `buf`, the current write slot, without
 * the lock, and calls Swap at every frame end. The display (application thread) calls Select once per draw,
 * which advances the read slot by one finished frame and copies it to `f` and the frame before it to `fp`.
 * Swap never leaves the write slot equal to the read slot: a writer that reaches the reader pushes it one slot
 * past itself, dropping the oldest finished frame. So the writer waits for the display at most for the two
 * copies of one Select, and the display never copies the slot being written.
 *
 * Swap, Select and Clear take the chain lock, the third lock of the engine's order (audio device, emulation
 * controller, buffer chain, queue). Pixels are 32-bit 0xAABBGGRR words. The chain is never released by the
 * program; brxBufferChainFree exists for tests and tools. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN brx.interfaces.render.bufferChain */
typedef struct brxBuffer {
    u32 *buf;  /* w * h pixels */
    u32 signa; /* the slot's number, 0 to 3 */
} brxBuffer;

typedef struct brxBufferChain {
    brxBuffer chain[4]; /* the slots */
    u32 iw;             /* slot being written by the machine */
    u32 ir;             /* slot most recently taken by the display */
    u32 w, h;           /* frame size in pixels */
    u32 *temp;          /* scratch frame: the partly drawn current frame */
    u32 *buf;           /* the machine's write buffer, the buf of slot iw; null until the first Swap */
    brxBuffer f;        /* copy of the frame most recently selected (f.buf only) */
    brxBuffer fp;       /* copy of the frame selected before it (fp.buf only) */
} brxBufferChain;

/* All seven pixel buffers zero-filled; iw = 2, ir = 0. Null when memory runs out. */
brxBufferChain *brxBufferChainNew(u32 w, u32 h);
/* Producer: the frame in slot iw is finished. */
void brxBufferChainSwap(brxBufferChain *c);
/* Consumer: takes the next finished frame, if any. 0 when there was none (f and fp unchanged), 1 when fp now
 * holds exactly the pixels f held before (a display keeping f's texture can pass it on as fp's), 2 when both are
 * new (the first Select, or the read slot was pushed past the writer or cleared since the last one). */
u32 brxBufferChainSelect(brxBufferChain *c);
/* Consumer, before a draw: takes every finished frame that holds exactly the pixels of f while fp holds them too
 * (a picture standing still: a Select would leave f and fp as they are), without copying anything. Returns the
 * number of frames taken; a frame that differs and those after it are left for Select. */
u32 brxBufferChainSkipSame(brxBufferChain *c);
/* Reader that takes nothing: copies the newest finished frame (the slot before the one being written) into
 * `out` (w * h pixels) without moving the read slot, so a second display of the same chain (a debugger monitor)
 * leaves every frame to the one that selects. Returns that frame's number, which every Swap and Clear changes
 * and which is never 0; when it equals `seen` (the number a former Peek returned) nothing is copied, as `out`
 * holds that frame already. */
u32 brxBufferChainPeek(brxBufferChain *c, u32 *out, u32 seen);
/* Zeroes the four slots; temp, f and fp keep their contents. Returns 0. */
u32 brxBufferChainClear(brxBufferChain *c);
void brxBufferChainFree(brxBufferChain *c);
/* FFI-END */

#ifdef __cplusplus
}
#endif
