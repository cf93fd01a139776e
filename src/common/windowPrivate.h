/* windowPrivate.h -- the native tail of a window record and the pump's shared state, for the engine's own
 * window, GL-context and dialog sources (C++ only). */
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <GL/glx.h>

#include <atomic>
#include <mutex>

#include "common/window.h"

struct brxWindowPrivate {
    brxWindow pub;                 /* the declared fields; a record pointer is a private pointer */
    ::Window xwin = 0;             /* the X window, 0 until created */
    GLXFBConfig fbc = nullptr;     /* the frame-buffer configuration the window was made with */
    Visual *visual = nullptr;      /* the X window's visual, and its depth */
    int depth = 0;
    GLXContext ctx = nullptr;      /* the window's GL context (application thread) */
    std::mutex render;             /* held from brxRenderReset to brxRenderPresent/Release */
    u32 presented = 0;             /* frames presented since the context was made */
    i32 extLeft = 0, extTop = 0;   /* window-manager frame extents */
    XIC xic = nullptr;             /* input context */
    Atom dropType = 0;             /* the type accepted for the current drag, 0 = none */
    ::Window dropSource = 0;       /* the drag source that sent "XdndDrop" */
    int dndVersion = 0;            /* XDND protocol version of the current drag source */
    std::mutex hook;               /* guards kcontext/keyDown/keyUp while they change or are called */
    char *reportedTitle = nullptr; /* brxWindowTitle's answer (XFree'd on the next call) */
    u32 gone = 0;                  /* 1 once the X window was destroyed from outside (relaxed atomics; set under
                                    * `render`, so a frame sees one value from its start to its end) */
    u32 destroySeen = 0;           /* the destroy notice was seen in the event queue (by a frame, render held) */
    std::atomic<unsigned long> early{0}; /* the first picture's pixmap, the window's background until its first
                                         * present (0 when none; taken by whoever drops it) */
    i32 earlyW = 0, earlyH = 0;    /* its size */
    std::atomic<bool> wanted{false}; /* shown (brxWindowShow) rather than hidden (brxWindowHide): a window mapped
                                      * while it is meant to be hidden is taken off the screen again */
};

inline brxWindowPrivate *brxWindowPriv(brxWindow *w) { return reinterpret_cast<brxWindowPrivate *>(w); }

/* Whether the window's X window was destroyed from outside: from then on nothing touches it. */
inline bool brxWindowIsGone(brxWindowPrivate *w) { return __atomic_load_n(&w->gone, __ATOMIC_RELAXED) != 0; }

/* The open display, or null before brxLinuxInitVideo succeeded. */
Display *brxWindowDisplay(void);

/* The keyboard hook call the pump makes: `down` selects keyDown or keyUp; nothing when the hook is unset.
 * Shared with the tests that change the hook while a fake pump calls it. */
void brxWindowCallKeyHook(brxWindow *w, u32 usage, bool down);

/* Main thread: handles the X events pending on the pump's connection, GTK's left alone. A file dialog runs it
 * while GTK's own loop has the main thread, so a window destroyed meanwhile is seen at once (its frames then
 * stop drawing into it) and the window's events keep flowing. */
void brxWindowPumpX(void);

/* Any thread. The first picture (brxWindowPutQuads) stops being the window's background and goes: at the first
 * present, when the window takes another size, when it goes. */
void brxWindowDropEarly(brxWindowPrivate *w);

/* Posts a message to the registered queue; when none is registered the payload is released. */
void brxWindowPost(const char *msg, u32 wid, void *payload);

/* Posts a dialog answer or a controller message; false (payload not taken) when no queue is registered. */
bool brxWindowTryPost(const char *msg, u32 wid, void *payload);

/* Tests only: the library dialogInit opens instead of "libgtk-3.so.0". */
void brxDialogUseLibrary(const char *name);
