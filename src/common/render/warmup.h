/* warmup.h -- contexts made ready before a window needs one (native only, application thread unless said).
 *
 * A software GL (llvmpipe) compiles the machine code of each program for each context and each state it is
 * drawn with (blend, stencil, the formats and filters of the textures it samples, the target's format, the
 * vertex layout): a new window's first frame compiled them all again, hundreds of milliseconds on the
 * application thread. The draw functions note every such combination they draw with (gpu.cpp); once the set
 * has been still for a while after a present, a thread makes a spare context (sharing objects with the default
 * one) and draws each combination not yet drawn in it once, into a never-shown window of the same
 * configuration. brxRenderInit takes the spare for the next window instead of making a fresh one.
 * KVO_NO_GL_WARMUP turns it off. The compiled code stays with the context that drew: draws that views will make
 * can be noted ahead (brxRenderWarmAhead) for the spare, and each window makes them in its own context at the
 * start of a frame, one at a time, before a panel opened in it needs them (brxRenderWarmAheadHere). */
#pragma once
#include <GL/glx.h>

#include "lumo/types.h"

namespace brx::warmup {

// The state notes (application thread): the program, blend mode (brxRenderBlend's), stencil operation (0 keep,
// 1 increment, 2 decrement) and write mask, the texture on a unit (textureKey, 0 none), the
// target (0 the window, else the textureKey of the framebuffer's colour texture).
// The context made current (null: none), whose state the notes then follow.
void context(const void *ctx);
void program(u32 pid);
void blend(u32 mode);
void stencilOp(u32 op);
void stencilMask(u32 mask);
void texture(u32 unit, u32 key);
void target(u32 key);
// (w, h: the driver compiles other code for sides that are powers of two)
u32 textureKey(u32 format, u32 filter, bool clamp, u32 w, u32 h);
// A draw with the noted state: layout 0 a mesh's, 1 a batch's; mode the GL primitive.
void draw(u32 layout, u32 mode);
// A mesh's draw expected later: the program sampling a texture of key `texture` on unit 0 with blend mode
// `blend` into the target of key `target` (0: a window), the stencil as a frame starts with it
// (brxRenderWarmAhead, brxRenderWarmAheadInto).
void ahead(u32 program, u32 texture, u32 mode, u32 blend = 0, u32 target = 0);
// Draws one combination noted ahead that the current context has not drawn (brxRenderWarmAheadHere); 0 when
// there is none left, or the context is not in a frame's start state.
u32 drawAheadHere();
// Whether the current context has drawn the combination ahead() would note with these arguments.
bool drawnHere(u32 program, u32 texture, u32 mode, u32 blend = 0, u32 target = 0);

// The draws brxRenderNoteOnly turned into notes: collect adds the current state with that layout and mode (once
// each); takeCollected hands the list over (null when empty) to replayCollected, which draws each once in the
// current context (any thread) as replay does; dropCollected frees it.
void collect(u32 layout, u32 mode);
struct Collected;
Collected *takeCollected();
size_t replayCollected(const Collected *c);
void dropCollected(Collected *c);

// The blend functions of brxRenderBlend's mode (any thread, a context current).
void applyBlend(u32 mode);

// Draws the combinations [from, to) of the list once each, in the current context (the warm-up thread), and
// puts back the state a new context starts with. Returns how many it drew.
size_t replay(size_t from, size_t to);
// The count of combinations noted, and the monotonic time (seconds) of the last new one.
size_t noted(double *lastNew);

// Before the first window, on the thread that loads the driver: makes the default context and the first
// window's context (of configuration fbc on dpy) so that brxRenderInit finds them made; nothing if they are
// made already or cannot be (brxRenderInit then makes them or reports why).
void prepareContexts(Display *dpy, GLXFBConfig fbc);
// After prepareContexts, on the same thread: compiles and links a small program in a context of its own, so that
// the compiler's one-time start is not paid by the first window's first program.
void compiler(Display *dpy, GLXFBConfig fbc);

}  // namespace brx::warmup
