/* window.h -- the engine's top-level X11 windows, the main thread's event pump and the key tables.
 *
 * Windows are X11 windows driven from the main thread. The application thread makes a record with
 * brxWindowCreateStruct, fills it and asks the main thread (a "createWindow" request) to create the X window;
 * from then on the main thread writes `id`, `flags`, the size and the position, and the application thread
 * polls them (the natives store them with relaxed atomics). The records are never freed.
 *
 * The event pump (brxWindowGetEvent, one pass per turn of the main thread's boot loop) turns X events into
 * named messages on the queue registered with brxWindowRegisterQueue: "keyDown", "keyUp", "text",
 * "mouseDown", "mouseUp", "mouseWheel", "mouseMove" (at most one pending per window), "repaint", "close" and
 * "filesDrop". Payloads come from lumoAlloc and are the receiver's: it frees them with lumoFree (a drop's
 * lumoArrayS with lumoArrayFree after freeing each string). Only this process's own windows are served: an
 * event is matched to its record through an in-process table keyed by the X window, never through anything
 * another client can write.
 *
 * Keyboard hook: while a machine runs in a window, the pump calls the window's `keyDown`/`keyUp` with
 * (`kcontext`, USB HID usage) for every key press and release, auto-repeats included, unless Alt is held; on
 * focus loss it calls `keyUp` with 0xFFFFFFFF (release every key). Change the three fields only with
 * brxWindowSetKeyboardHook: it swaps them under the lock the pump holds while it calls the hook, so a new
 * function never meets an old context.
 *
 * Threads: brxLinuxInitVideo, brxWindowRegisterQueue, brxWindowCreate, brxWindowGetEvent and the request
 * natives run on the main thread. The natives marked "any thread" may be called from the application thread
 * too (X's thread support serialises them). Without a display (brxLinuxInitVideo failed) every window native
 * does nothing and returns zeros. */
#pragma once
#include "common/input/keyboard.h"
#include "common/threads/queue.h"
#include "lumo/array.h"
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN brx.interfaces.window */
/* FFI-REQUIRE brx.interfaces.input.keyboard */
/* FFI-REQUIRE brx.interfaces.thread.queue */
/* FFI-REQUIRE lumo.interfaces.array */
typedef struct brxWindow {
    u32 id;                      /* engine window id (1, 2, ...), 0 until created */
    i32 width, height;           /* client size, device pixels */
    i32 mw, mh;                  /* minimum size */
    i32 MW, MH;                  /* maximum size (2147483647 when none) */
    i32 x, y;                    /* client position as last reported */
    const char *title;           /* title used at creation */
    u32 flags;                   /* bit 0 full screen, bit 3 hidden (scripts), bit 4 shown */
    u32 type;                    /* window kind, kept for the scripts */
    void *thread;                /* owning script thread, kept for the scripts */
    float scale;                 /* display scale */
    u32 dpi;                     /* non-zero: width and height are logical units, times scale at creation */
    void *kcontext;              /* context handed to the keyboard hook (the native machine) */
    brxKeyboardDispatch keyDown; /* keyboard hook, null when none */
    brxKeyboardDispatch keyUp;
} brxWindow;

typedef struct brxKeyboardEvent {
    u32 keycode;  /* USB HID usage (255: none) */
    u32 scancode; /* the same usage */
    u32 repeat;   /* 1 when the key was already down */
    u32 magic;    /* 8 when Alt is held, else 0 */
    u32 flags;    /* bit 0 Shift, bit 1 Ctrl, bit 2 Alt */
} brxKeyboardEvent;

typedef struct brxMouseEvent {
    u32 button;     /* 1 left, 2 right, 3 middle */
    float x, y;     /* window pixels (root pixels under exclusive capture) */
    float sx, sy;   /* wheel step */
    u32 clicks;     /* 1, or 2 for a double click */
    float dx, dy;   /* pointer motion */
} brxMouseEvent;

typedef struct brxTextEvent {
    char *text; /* UTF-8, a copy from lumoAlloc */
} brxTextEvent;

typedef struct brxFileEvent {
    char *path; /* chosen file or folder (lumoAlloc), null when cancelled */
} brxFileEvent;

/* A file-dialog request ("openPanel", "savePanel"): the folder to start in and the extension groups of the
 * filter. It stays the sender's. */
typedef struct brxOpenExtensions {
    const char *name;       /* group name (not shown) */
    lumoArrayS *extensions; /* char* extensions without the dot */
} brxOpenExtensions;

typedef struct brxDialogS {
    const char *lastFolder; /* folder to start in, or null */
    lumoArrayS *ext;        /* brxOpenExtensions groups */
} brxDialogS;

typedef struct brxWindowPoint {
    i32 x, y;
} brxWindowPoint;

typedef struct brxWindowPos {
    i32 x, y;
    u32 w, h;
} brxWindowPos;

typedef struct brxWindowEventS brxWindowEventS;

/* Main thread. Opens the display and prepares the pump; 0 on success, or -1 with the reason in *err (may be
 * null). Calling it again after a success does nothing. */
i32 brxLinuxInitVideo(const char **err);
/* Main thread, once, after brxLinuxInitVideo and after starting the threads that call GL from the start (the
 * application thread): opens the GL driver on a thread of its own, and with it the default context and the first
 * window's. No thread that calls GL may start while the driver's libraries load (see window.cpp). Without this
 * call the first window loads the driver. */
void brxWindowLoadDriver(void);
/* Before the process ends: waits for the start-up's background opening of the GL driver (brxWindowLoadDriver
 * begins it; the first window's screen waits for it too) and closes its connection. */
void brxLinuxSettleVideo(void);
/* Any thread. Waits until the start-up's background opening of the GL driver has ended (the driver reads the
 * environment meanwhile: a script that changes it calls this first). */
void brxWindowAwaitDriver(void);
void brxWindowRegisterQueue(brxThreadQueue *q);
/* Creates the (hidden) X window, stores the new id in w->id and returns it; 0 without a display. */
u32 brxWindowCreate(brxWindow *w);
/* Main thread, between passes of the event pump: returns when an X event arrives, when a message is pushed on q
 * (may be null), or after ms milliseconds at the latest (the dialogs' and game controllers' own events are seen
 * only at the passes). */
void brxWindowWaitEvent(brxThreadQueue *q, u32 ms);
/* One pass of the event pump; always null (events travel as queue messages). */
brxWindowEventS *brxWindowGetEvent(void);
void brxWindowToggleFullScreen(brxWindow *w);
/* Sets the title; returns it as the X server now reports it (valid until the next call for this window). */
const char *brxWindowTitle(brxWindow *w, const char *title);
void brxWindowMinimunSize(brxWindow *w, i32 width, i32 height);
void brxWindowMaximunSize(brxWindow *w, i32 width, i32 height);
void brxWindowShow(brxWindow *w);
void brxWindowHide(brxWindow *w);
void brxWindowBeginCapture(brxWindow *w, u32 exclusive);
void brxWindowEndCapture(brxWindow *w);
void brxWindowMinimize(brxWindow *w);
void brxWindowMaximize(brxWindow *w);
void brxWindowBeginDragging(brxWindow *w);
void brxWindowEndDragging(brxWindow *w);
void brxWindowRegisterDropFileTarget(brxWindow *w);

/* Any thread. */
brxWindow *brxWindowCreateStruct(void);
void brxWindowSetKeyboardHook(brxWindow *w, void *context, brxKeyboardDispatch keyDown, brxKeyboardDispatch keyUp);
void brxWindowResize(brxWindow *w, i32 width, i32 height);
void brxWindowClose(brxWindow *w);
void brxWindowGetDesktopSize(u32 *w, u32 *h, i32 *x, i32 *y);
/* The part of the screen windows may cover, in root coordinates: the first monitor (Xinerama's first screen, else
 * the whole root window) less what the window manager keeps for its panels (_NET_WORKAREA of the current desktop);
 * zeros without a display. */
void brxWindowGetWorkArea(i32 *x, i32 *y, u32 *w, u32 *h);
/* The frame (title bar and borders) the window manager last put around one of the program's windows, in pixels:
 * zeros before one is known, and without a window manager. */
void brxWindowGetFrameExtents(i32 *left, i32 *right, i32 *top, i32 *bottom);
brxWindowPos brxWindowGetSize(brxWindow *w);
void brxWindowMousePos(brxWindow *w, i32 *x, i32 *y);
void brxWindowCursor(brxWindow *w, u32 n);
/* Three square RGBA images of 32, 48 and 128 pixels. */
void brxWindowSetIcon(brxWindow *w, const u8 *image32, const u8 *image48, const u8 *image128);
/* Starts "xdg-open url" without a shell; 0, or a negative errno when it could not be started. */
i32 brxWindowOpenURL(const char *url);
float brxWindowScale(brxWindow *w);
u32 brxWindowCanDraw(brxWindow *w);
/* A picture put on the window by the X server, without GL: the window's first frame, shown while the GL driver
 * is still generating the code of that frame's draws (a launch with an empty shader cache waits tens of
 * milliseconds for it). Each quad is an RGBA8 picture of tw x th pixels, rows from the top, drawn over the
 * rectangle x0..x1, y0..y1 (window pixels, y down) with texture coordinates u0..u1, v0..v1 and nearest sampling
 * at the pixels' centres, as the GL draw of a textured quad does; the quads go in order over black, opaque.
 * Application thread, inside a frame (between brxRenderReset and brxRenderPresent). 1 when it was put (a window
 * not yet mapped shows it at its mapping); 0 when the window is gone, its visual is not 24-bit true colour, or a
 * quad is not usable. */
typedef struct brxWindowQuad {
    const u8 *pixels;
    i32 tw, th;
    float x0, y0, x1, y1;
    float u0, u1, v0, v1;
} brxWindowQuad;
u32 brxWindowPutQuads(brxWindow *w, const brxWindowQuad *quads, u32 n);
/* Name of a USB HID usage (0-282), null when it has none. */
const char *brxWindowScancodeName(u32 usage);
const char *brxWindowKeyName(u32 usage);
/* Id of the engine window that has the keyboard focus, 0xFFFFFFFF when none of ours has it. */
u32 brxInputWindow(void);
/* USB HID usage of an X key code (evdev), 255 when it has none. */
u32 brxWindowKeyUsage(u32 xkeycode);
/* FFI-END */

#ifdef __cplusplus
}
#endif
