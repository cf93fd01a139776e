/* context.h -- the GL context of each engine window, the shared default context and the GL state every
 * context starts with.
 *
 * Every window gets a GLX context of its own (brxRenderInit, application thread), sharing objects with the
 * default context (made with the first window's, current only on a never-shown window of the same
 * configuration), so textures, buffers and programs made for one window serve all. A frame is brxRenderReset ... drawing ... brxRenderPresent (or brxRenderRelease): the window's render
 * lock is held and its context current in between. Between frames the application thread makes the default
 * context current around event handling and view updates (brxRenderDefaultContext). No context stays current
 * across loop turns. All GL work runs on the application thread.
 *
 * GL entry points beyond 1.1 are resolved when the first context is made (common/render/gl.h); the driver must
 * offer OpenGL 2.1 with vertex-array and framebuffer objects, or the program stops with a message naming what
 * is missing.
 *
 * Presents are synchronised with the display (swap interval 1) where the driver offers swap control; where it
 * does not (a virtual display), the frame loop's own pacing at brxRenderRefreshRate keeps them to the refresh. */
#pragma once
#include "common/window.h"
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN brx.interfaces.render.context */
/* FFI-REQUIRE brx.interfaces.window */
/* Creates the window's context; a failure prints "FATAL: ..." on standard error and ends the process. */
void brxRenderInit(brxWindow *w);
/* on != 0: makes the default context current (on its never-shown window); 0: releases the current context. Nothing before
 * the first context exists. */
void brxRenderDefaultContext(u32 on);
/* Begins a frame: takes the render lock, makes the context current, clears depth and stencil and lets every
 * fragment pass the stencil test. */
void brxRenderReset(brxWindow *w);
/* Ends a frame: swaps buffers, releases the context, counts the frame, releases the render lock. */
void brxRenderPresent(brxWindow *w);
/* Ends a frame without presenting. */
void brxRenderRelease(brxWindow *w);
/* Frames presented since the window's context was made. */
u32 brxRenderFrameCount(brxWindow *w);
void brxRenderResetViewport(brxWindow *w, u32 width, u32 height);
void brxRenderViewport(u32 width, u32 height);
/* Clear colour, then clears colour, depth and stencil. */
void brxRenderClear(float r, float g, float b, float a);
/* The blend equations: 0 the usual source-alpha blend, 1 the same for the colour with the alpha accumulated as
 * coverage (one minus the product of one minus each alpha), which leaves premultiplied colour and alpha in a
 * target cleared to transparent, 2 premultiplied source over the target (drawing such a target's texture). */
void brxRenderBlend(u32 mode);
/* Stencil operation increment (non-zero) or decrement (0) for fail, depth fail and pass; write mask 0xFF. */
void brxRenderStencilWrite(u32 increment);
/* A fragment passes when ref <= the stored stencil value; write mask 0. */
void brxRenderStencilGreater(u32 ref);
/* Clears depth and stencil (write mask 0xFF for the clear, then 0). */
void brxRenderStencilClear(void);
/* Limits drawing to the box of pixels x..x+w-1, y..y+h-1 of the target (GL's window coordinates: row 0 at the
 * bottom) and turns the scissor test on. Clears are limited too: turn it off first. */
void brxRenderScissor(i32 x, i32 y, i32 w, i32 h);
/* Turns the scissor test off (a new frame starts with it off). */
void brxRenderScissorOff(void);
const char *brxRenderVendor(void);
const char *brxRenderRenderer(void);
const char *brxRenderVersion(void);
/* The refresh rate of the window's display in Hz, as the driver reports it; 60 when it reports none (a virtual
 * display). The frame loop presents a window no more often than this. */
float brxRenderRefreshRate(brxWindow *w);
/* Returns at once; the loop thread calls it after every doLoop. */
void brxRenderWaitVSync(void);
/* After a frame of the window in which draws were only noted (brxRenderNoteOnly): a thread makes the window's
 * context current and draws each of them once, covering no pixel, so that the driver compiles their code there
 * while the application thread goes on; 1 when it started (0: nothing noted, a warm-up of another window under
 * way, or warm-ups are off). The application thread draws no frame of the window while brxRenderWarming says 1. */
u32 brxRenderWarmWindow(brxWindow *w);
/* 1 while the window's context is being warmed (brxRenderWarmWindow); 0 once it is free again. */
u32 brxRenderWarming(brxWindow *w);
/* At a turn of the frame loop that draws no frame (no context current): warms the spare context as a present
 * does once the combinations noted have been still for a while (see warmup.h), so that a window whose picture
 * stands still still gets it ready for the next window. Nothing before the first context exists. */
void brxRenderWarmIdle(void);
/* The state combinations drawn in the spare context the next window will take (0: no spare); waits for a
 * warm-up under way. */
u32 brxRenderSpareWarmed(void);
/* FFI-END */
/* Waits for a spare context's warm-up under way (before the program ends; see warmup.h). */
void brxRenderStopWarmUp(void);

#ifdef __cplusplus
}
#endif
