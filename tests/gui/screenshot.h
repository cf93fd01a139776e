/* screenshot.h -- what the GUI tests read back from a window: the frame being drawn (glReadPixels before the
 * present) and PNG files. Linked into the GUI test host and the GUI test programs, never into the program. */
#pragma once
#include "common/window.h"
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The current context's back buffer as the window shows it (opaque: alpha 255), w x h RGBA bytes, top row first,
 * into out (w * h * 4 bytes). */
void kvoTestScreenshot(u32 w, u32 h, u8 *out);
/* What the X server shows of the window (not GL's buffers: the window's own pixels), w x h RGBA bytes from its top
 * left, opaque, into out; 0 when it cannot be read (no display, a window gone or of another visual). */
u32 kvoTestWindowImage(brxWindow *win, u32 w, u32 h, u8 *out);
/* Writes w x h RGBA bytes as a PNG; 0 on success, -1 on failure. */
i32 kvoTestWritePNG(const char *path, u32 w, u32 h, const u8 *rgba);
/* Reads a PNG as RGBA bytes (free with kvoTestFreeImage); null when it cannot be read. */
u8 *kvoTestReadPNG(const char *path, u32 *w, u32 *h);
void kvoTestFreeImage(u8 *pixels);

#ifdef __cplusplus
}
#endif
