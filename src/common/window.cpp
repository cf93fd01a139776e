// X11 windows and the main thread's event pump (see window.h).
#include "common/window.h"

#include <X11/Xatom.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xinerama.h>

#include <dlfcn.h>
#include <errno.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/XKBlib.h>

#include <algorithm>
#include <climits>
#include <string>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>
#include <math.h>

#include "common/dialogs.h"
#include "common/render/context.h"
#include "common/render/warmup.h"
#include "common/input/input.h"
#include "common/startupWarm.h"
#include "common/timer.h"
#include "common/windowPrivate.h"
#include "lumo/array.h"
#include "lumo/memory.h"

extern char **environ;

namespace {

// The largest drop the pump reads: a text/uri-list of this many bytes names thousands of files. A source that
// offers more is refused rather than read without bound.
constexpr unsigned long maxDropBytes = 1u << 20;

enum AtomIndex {
    aNetWmState, aNetWmStateFullscreen, aWmProtocols, aWmDeleteWindow, aXdndEnter, aXdndPosition, aXdndStatus,
    aXdndTypeList, aXdndActionCopy, aXdndDrop, aXdndFinished, aXdndSelection, aXdndAware, aPrimary,
    aNetRequestFrameExtents, aNetFrameExtents, aUriList, aNetWmIcon, aNetWmPid, aNetWmName, aUtf8String,
    aNetWorkarea, aNetCurrentDesktop, atomCount
};
const char *const atomNames[atomCount] = {
    "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "WM_PROTOCOLS", "WM_DELETE_WINDOW", "XdndEnter", "XdndPosition",
    "XdndStatus", "XdndTypeList", "XdndActionCopy", "XdndDrop", "XdndFinished", "XdndSelection", "XdndAware",
    "PRIMARY", "_NET_REQUEST_FRAME_EXTENTS", "_NET_FRAME_EXTENTS", "text/uri-list", "_NET_WM_ICON", "_NET_WM_PID",
    "_NET_WM_NAME", "UTF8_STRING", "_NET_WORKAREA", "_NET_CURRENT_DESKTOP",
};

// Process-wide state of the pump. Everything but the window table is touched on the main thread only.
struct Pump {
    Display *dpy = nullptr;
    XIM im = nullptr;
    brxThreadQueue *queue = nullptr;
    float scale = 1.0f;
    Atom atoms[atomCount] = {};
    Cursor cursors[7] = {};
    u8 keyDown[256] = {};       // by X key code
    XKeyEvent lastPress = {};   // the last key press the input method held back, whose key was posted
    bool haveLastPress = false; // ... and it may still come back
    Time lastClick = 0;         // time of the last counted button press, 0 = none
    u32 lastClickWindow = 0;    // ... its window, button and place (a double click is two presses on one spot)
    u32 lastClickButton = 0;
    int lastClickX = 0, lastClickY = 0;
    int lastX = 0, lastY = 0;   // last pointer position, shared by all windows
    bool exclusive = false;     // an exclusive capture is active
    u32 exclusiveId = 0;
    int xiOpcode = -1;          // XInput's major opcode, -1 without XInput 2
    i32 frame[4] = {};          // the frame a window manager last put around one of ours: left, right, top, bottom
    u32 nextId = 0;
    std::mutex tableLock;       // guards `windows` and `destroyed` (the pump, brxInputWindow, the error handler)
    std::unordered_map<::Window, brxWindowPrivate *> windows;
    std::unordered_map<::Window, brxWindowPrivate *> destroyed;  // ours, destroyed from outside (kept: never freed)
};
// Never destroyed: the records and the display live until the process ends, past static destructors.
Pump &pump = *new Pump;

inline void storeRelaxed(u32 *p, u32 v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }
inline void storeRelaxed(i32 *p, i32 v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }
inline i32 loadRelaxed(const i32 *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline u32 loadRelaxed(const u32 *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

// A window has been shown (the file dialogs' and the game controllers' warm-ups wait for it).
std::atomic<bool> windowShown{false};

// Starts the game controllers (GLFW, tens of milliseconds on the main thread) 1.5 s after its first call.
void inputWarmUp() {
    using clock = std::chrono::steady_clock;
    static clock::time_point first = clock::now();
    static bool started = false;
    if (started || clock::now() - first < std::chrono::milliseconds(1500)) return;
    started = true;
    brxInputInit();
}

bool ready(brxWindow *w) { return pump.dpy && w && brxWindowPriv(w)->xwin && !brxWindowIsGone(brxWindowPriv(w)); }

// Whether `id` is (or was) the X window of one of ours: errors about it come from requests that met the window
// after it was destroyed from outside (the pump learns of it later, or a frame was under way).
bool ourWindow(XID id) {
    std::lock_guard<std::mutex> g(pump.tableLock);
    return pump.windows.count(id) || pump.destroyed.count(id);
}

int reportXError(Display *dpy, XErrorEvent *e) {
    // Any error about a window of ours that no longer exists is expected: its DestroyNotify ends the window.
    bool aboutWindow =
        e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code >= FirstExtensionError;
    if (aboutWindow && e->resourceid && ourWindow(e->resourceid)) return 0;
    char text[256];
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    fprintf(stderr, "X error: %s (request %d.%d, resource 0x%lx)\n", text, e->request_code, e->minor_code,
            e->resourceid);
    return 0;
}

brxWindowPrivate *lookup(::Window xw) {
    std::lock_guard<std::mutex> g(pump.tableLock);
    auto it = pump.windows.find(xw);
    return it == pump.windows.end() ? nullptr : it->second;
}

// Width, height and origin of the first screen: Xinerama's, or the root window's when Xinerama has none.
void desktop(u32 *w, u32 *h, i32 *x, i32 *y) {
    Display *dpy = pump.dpy;
    int n = 0;
    XineramaScreenInfo *s = XineramaIsActive(dpy) ? XineramaQueryScreens(dpy, &n) : nullptr;
    if (s && n > 0) {
        *w = (u32)s[0].width, *h = (u32)s[0].height, *x = s[0].x_org, *y = s[0].y_org;
    } else {
        int scr = DefaultScreen(dpy);
        *w = (u32)DisplayWidth(dpy, scr), *h = (u32)DisplayHeight(dpy, scr), *x = 0, *y = 0;
    }
    if (s) XFree(s);
}

void sendClientMessage(::Window to, ::Window about, Atom type, long mask, long l0, long l1, long l2, long l3,
                       long l4) {
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = about;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0, ev.xclient.data.l[1] = l1, ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3, ev.xclient.data.l[4] = l4;
    XSendEvent(pump.dpy, to, False, mask, &ev);
}

char *copyText(const char *s, size_t n) {
    char *c = (char *)lumoAlloc((u32)n + 1);
    memcpy(c, s, n);
    return c;
}

// ---- keyboard -----------------------------------------------------------------------------------------------

u32 modifierFlags(unsigned state) {
    return ((state & ShiftMask) ? 1u : 0u) | ((state & ControlMask) ? 2u : 0u) | ((state & Mod1Mask) ? 4u : 0u);
}

void postKey(const char *msg, brxWindowPrivate *w, u32 usage, u32 repeat, unsigned state) {
    auto *e = (brxKeyboardEvent *)lumoAlloc(sizeof(brxKeyboardEvent));
    e->keycode = usage;
    e->scancode = usage;
    e->repeat = repeat;
    e->magic = (state & Mod1Mask) ? 8 : 0;
    e->flags = modifierFlags(state);
    brxWindowPost(msg, w->pub.id, e);
}

void handleKey(XEvent &ev, brxWindowPrivate *w) {
    XKeyEvent &k = ev.xkey;
    u32 usage = brxWindowKeyUsage(k.keycode);
    bool press = ev.type == KeyPress;
    bool alt = k.state & Mod1Mask;
    if (!alt) brxWindowCallKeyHook(&w->pub, usage, press);
    bool filtered = XFilterEvent(&ev, None);
    u8 &down = pump.keyDown[k.keycode & 0xFF];
    if (!press) {
        if (filtered) return;
        down = 0;
        postKey("keyUp", w, usage, 0, k.state);
        return;
    }
    // An input method that holds a press back hands the same event back later (same key, window, time and serial):
    // its key was posted the first time, only its text is left. Any other press is a press of its own, even one
    // with the time and serial of the last (presses sent by another client carry time 0, and two presses the
    // server handles between two of this client's requests share the serial).
    bool duplicate = pump.haveLastPress && pump.lastPress.time == k.time && pump.lastPress.serial == k.serial &&
                     pump.lastPress.keycode == k.keycode && pump.lastPress.window == k.window;
    pump.haveLastPress = false;
    if (!duplicate) {
        postKey("keyDown", w, usage, down, k.state);
        down = 1;
        if (filtered) {
            pump.lastPress = k;
            pump.haveLastPress = true;
        }
    }
    if (filtered) return;
    char buf[32];
    KeySym sym;
    int n;
    if (w->xic) {
        Status st;
        n = Xutf8LookupString(w->xic, &k, buf, 31, &sym, &st);
        if (st != XLookupChars && st != XLookupBoth) n = 0;
    } else {
        n = XLookupString(&k, buf, 31, &sym, nullptr);
    }
    if (n <= 0 || (u8)buf[0] < 32 || (u8)buf[0] == 127 || (k.state & (ControlMask | Mod1Mask))) return;
    auto *t = (brxTextEvent *)lumoAlloc(sizeof(brxTextEvent));
    t->text = copyText(buf, (size_t)n);
    brxWindowPost("text", w->pub.id, t);
}

// ---- pointer ------------------------------------------------------------------------------------------------

brxMouseEvent *mouseEvent(u32 button, int x, int y) {
    auto *m = (brxMouseEvent *)lumoAlloc(sizeof(brxMouseEvent));
    m->button = button;
    m->x = (float)x, m->y = (float)y;
    return m;
}

void handleButton(XButtonEvent &b, brxWindowPrivate *w, bool press) {
    static const u32 engineButton[4] = {0, 1, 3, 2};  // X's middle is 3, right is 2
    if (b.button >= 1 && b.button <= 3) {
        brxMouseEvent *m = mouseEvent(engineButton[b.button], b.x, b.y);
        if (press) {
            // A second press of the same button on the same spot of the same window within 400 ms; a press
            // elsewhere (a menu's entry just after the button that opened it) starts over.
            bool again = pump.lastClick != 0 && b.time - pump.lastClick <= 400 && pump.lastClickWindow == w->pub.id &&
                         pump.lastClickButton == m->button && abs(b.x - pump.lastClickX) <= 4 &&
                         abs(b.y - pump.lastClickY) <= 4;
            if (again) {
                m->clicks = 2;
                pump.lastClick = 0;
            } else {
                m->clicks = 1;
                pump.lastClick = b.time;
                pump.lastClickWindow = w->pub.id;
                pump.lastClickButton = m->button;
                pump.lastClickX = b.x, pump.lastClickY = b.y;
            }
        } else {
            m->clicks = 1;
        }
        brxWindowPost(press ? "mouseDown" : "mouseUp", w->pub.id, m);
    } else if (press && (b.button == 4 || b.button == 5)) {
        brxMouseEvent *m = mouseEvent(0, b.x, b.y);
        m->sy = b.button == 4 ? -35.0f : 35.0f;
        brxWindowPost("mouseWheel", w->pub.id, m);
    }
}

void postMove(u32 wid, brxMouseEvent *m) {
    if (!pump.queue) {
        lumoFree(m);
        return;
    }
    brxThreadQueuePushOrUpdate(pump.queue, "mouseMove", nullptr, wid, m, nullptr);
}

void handleRawMotion(XGenericEventCookie *c) {
    if (c->evtype != XI_RawMotion || !pump.exclusive) return;
    auto *re = (XIRawEvent *)c->data;
    double v[2] = {0, 0};
    const double *raw = re->raw_values;
    for (int i = 0; i < re->valuators.mask_len * 8; i++) {
        if (!XIMaskIsSet(re->valuators.mask, i)) continue;
        if (i < 2) v[i] = *raw;
        raw++;
    }
    ::Window root, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    XQueryPointer(pump.dpy, DefaultRootWindow(pump.dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    brxMouseEvent *m = mouseEvent(0, rx, ry);
    m->dx = (float)(2 * v[0]);
    m->dy = (float)(2 * v[1]);
    postMove(pump.exclusiveId, m);
}

// ---- drag and drop (XDND version 5, text/uri-list) -----------------------------------------------------------

void dndFinished(brxWindowPrivate *w, ::Window source, bool accepted) {
    if (!source) return;
    sendClientMessage(source, source, pump.atoms[aXdndFinished], NoEventMask, (long)w->xwin, accepted ? 1 : 0,
                      accepted ? (long)pump.atoms[aXdndActionCopy] : (long)None, 0, 0);
}

void dndEnter(XClientMessageEvent &c, brxWindowPrivate *w) {
    ::Window source = (::Window)c.data.l[0];
    w->dndVersion = (int)((unsigned long)c.data.l[1] >> 24);
    w->dropType = 0;
    Atom want = pump.atoms[aUriList];
    if (c.data.l[1] & 1) {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char *data = nullptr;
        // A type list is short; read at most 1024 entries of it.
        if (XGetWindowProperty(pump.dpy, source, pump.atoms[aXdndTypeList], 0, 1024, False, XA_ATOM, &type, &format,
                               &count, &after, &data) == Success && data) {
            if (type == XA_ATOM && format == 32) {
                const long *atoms = (const long *)data;
                for (unsigned long i = 0; i < count && !w->dropType; i++)
                    if ((Atom)atoms[i] == want) w->dropType = want;
            }
            XFree(data);
        }
    } else {
        for (int i = 2; i <= 4 && !w->dropType; i++)
            if ((Atom)c.data.l[i] == want) w->dropType = want;
    }
}

void dndPosition(XClientMessageEvent &c, brxWindowPrivate *w) {
    ::Window source = (::Window)c.data.l[0];
    bool accept = w->dropType != 0;
    sendClientMessage(source, source, pump.atoms[aXdndStatus], NoEventMask, (long)w->xwin, accept ? 1 : 0, 0, 0,
                      accept ? (long)pump.atoms[aXdndActionCopy] : (long)None);
}

void dndDrop(XClientMessageEvent &c, brxWindowPrivate *w) {
    ::Window source = (::Window)c.data.l[0];
    if (!w->dropType) {
        dndFinished(w, source, false);
        return;
    }
    w->dropSource = source;
    Time t = w->dndVersion >= 1 ? (Time)c.data.l[2] : CurrentTime;
    XConvertSelection(pump.dpy, pump.atoms[aXdndSelection], w->dropType, pump.atoms[aPrimary], w->xwin, t);
}

// Reads the whole drop (at most maxDropBytes) from our window's PRIMARY property; false when it is larger or
// cannot be read.
bool readDrop(brxWindowPrivate *w, std::string &out) {
    long offset = 0;
    for (;;) {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(pump.dpy, w->xwin, pump.atoms[aPrimary], offset, 16384, False, AnyPropertyType,
                               &type, &format, &count, &after, &data) != Success)
            return false;
        if (!data) return after == 0;
        if (format != 8 || out.size() + count + after > maxDropBytes) {
            XFree(data);
            return false;
        }
        out.append((const char *)data, count);
        XFree(data);
        if (after == 0) return true;
        offset += (long)(count / 4);
    }
}

void dndSelection(XSelectionEvent &s, brxWindowPrivate *w) {
    if (!w->dropType || s.target != w->dropType) return;
    ::Window source = w->dropSource;
    w->dropSource = 0;
    std::string text;
    bool ok = s.property != None && readDrop(w, text);
    XDeleteProperty(pump.dpy, w->xwin, pump.atoms[aPrimary]);
    if (!ok || !pump.queue) {
        dndFinished(w, source, false);
        return;
    }
    lumoArrayS *list = lumoArrayNew(8, sizeof(char *));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t len = end - start;
        if (len > 0 && text[start + len - 1] == '\r') len--;
        if (len > 0 && text[start] != '#') {
            char *line = copyText(text.data() + start, len);
            lumoArrayAdd(list, &line);
        }
        start = end + 1;
    }
    XSetInputFocus(pump.dpy, w->xwin, RevertToParent, CurrentTime);
    brxThreadQueuePush(pump.queue, "filesDrop", nullptr, w->pub.id, list, nullptr);
    dndFinished(w, source, true);
}

// ---- the rest of the pump -----------------------------------------------------------------------------------

void readFrameExtents(brxWindowPrivate *w) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(pump.dpy, w->xwin, pump.atoms[aNetFrameExtents], 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) != Success || !data)
        return;
    if (type == XA_CARDINAL && format == 32 && count == 4) {
        const long *v = (const long *)data;  // left, right, top, bottom
        storeRelaxed(&w->extLeft, (i32)v[0]);
        storeRelaxed(&w->extTop, (i32)v[2]);
        // (a frame larger than a screen is not believed)
        if (v[0] >= 0 && v[1] >= 0 && v[2] >= 0 && v[3] >= 0 && v[0] + v[1] < 4096 && v[2] + v[3] < 4096)
            for (int i = 0; i < 4; i++) storeRelaxed(&pump.frame[i], (i32)v[i]);
    }
    XFree(data);
}

// A window manager maps a window a while after it was asked to (a map request it gets to later): a window hidden
// meanwhile is withdrawn, not only unmapped (the unmap of a window not yet mapped does nothing), so that the manager
// hears of it and leaves it off the screen; one mapped all the same is withdrawn again when its map is seen.
void withdraw(brxWindowPrivate *w) {
    XWithdrawWindow(pump.dpy, w->xwin, DefaultScreen(pump.dpy));
    XFlush(pump.dpy);
}

// The X window was destroyed by someone else (a window manager, `xdotool windowclose`, a killed session): the
// window ends as if the user had closed it, and nothing touches the X window again. A frame being drawn ends
// first (its errors are expected); later frames, requests and events see the window gone.
void windowDestroyed(brxWindowPrivate *w) {
    {
        std::lock_guard<std::mutex> frame(w->render);
        __atomic_store_n(&w->gone, 1u, __ATOMIC_RELAXED);
    }
    {
        std::lock_guard<std::mutex> g(pump.tableLock);
        pump.windows.erase(w->xwin);
        pump.destroyed[w->xwin] = w;
    }
    if (w->xic) {
        XDestroyIC(w->xic);
        w->xic = nullptr;
    }
    if (pump.exclusive && pump.exclusiveId == w->pub.id) pump.exclusive = false, pump.exclusiveId = 0;
    w->dropType = 0, w->dropSource = 0;
    brxWindowDropEarly(w);
    // The machine's keys held in it are released, as on a focus loss.
    memset(pump.keyDown, 0, sizeof pump.keyDown);
    brxWindowCallKeyHook(&w->pub, 0xFFFFFFFF, false);
    brxWindowPost("close", w->pub.id, nullptr);
}

void handleEvent(XEvent &ev) {
    if (ev.type == GenericEvent) {
        XGenericEventCookie *c = &ev.xcookie;
        if (c->extension == pump.xiOpcode && XGetEventData(pump.dpy, c)) {
            handleRawMotion(c);
            XFreeEventData(pump.dpy, c);
        }
        return;
    }
    brxWindowPrivate *w = lookup(ev.xany.window);
    if (!w) return;  // not one of ours
    u32 id = w->pub.id;
    switch (ev.type) {
    case KeyPress:
    case KeyRelease:
        handleKey(ev, w);
        break;
    case ButtonPress:
    case ButtonRelease:
        handleButton(ev.xbutton, w, ev.type == ButtonPress);
        break;
    case MotionNotify: {
        if (pump.exclusive) break;
        brxMouseEvent *m = mouseEvent(0, ev.xmotion.x, ev.xmotion.y);
        m->dx = (float)(ev.xmotion.x - pump.lastX);
        m->dy = (float)(ev.xmotion.y - pump.lastY);
        pump.lastX = ev.xmotion.x, pump.lastY = ev.xmotion.y;
        postMove(id, m);
        break;
    }
    case LeaveNotify: {
        // The pointer left the window (not a grab's crossing, nor a drag with a button held, which goes on
        // outside): the views it was over hear of it, so their hover looks and tooltips end.
        const XCrossingEvent &c = ev.xcrossing;
        if (pump.exclusive || c.mode != NotifyNormal || (c.state & (Button1Mask | Button2Mask | Button3Mask)))
            break;
        brxWindowPost("mouseLeaveWindow", id, mouseEvent(0, c.x, c.y));
        break;
    }
    case FocusIn:
        if (w->xic) XSetICFocus(w->xic);
        break;
    case FocusOut:
        if (w->xic) XUnsetICFocus(w->xic);
        // Keys released while another window has the focus never reach us: forget them, and release every
        // key of the machine.
        memset(pump.keyDown, 0, sizeof pump.keyDown);
        brxWindowCallKeyHook(&w->pub, 0xFFFFFFFF, false);
        break;
    case Expose:
        if (ev.xexpose.count == 0) brxWindowPost("repaint", id, nullptr);
        break;
    case ConfigureNotify: {
        XConfigureEvent &c = ev.xconfigure;
        if (w->early.load() && (c.width != w->earlyW || c.height != w->earlyH)) brxWindowDropEarly(w);
        if (c.width != loadRelaxed(&w->pub.width) || c.height != loadRelaxed(&w->pub.height)) {
            storeRelaxed(&w->pub.width, c.width);
            storeRelaxed(&w->pub.height, c.height);
            brxWindowPost("repaint", id, nullptr);
        }
        storeRelaxed(&w->pub.x, c.x);
        storeRelaxed(&w->pub.y, c.y);
        break;
    }
    case DestroyNotify:
        if (ev.xdestroywindow.window == w->xwin) windowDestroyed(w);
        break;
    case MapNotify:
        if (ev.xmap.window == w->xwin && !w->wanted.load() && !brxWindowIsGone(w)) withdraw(w);
        break;
    case PropertyNotify:
        if (ev.xproperty.atom == pump.atoms[aNetFrameExtents] && ev.xproperty.state == PropertyNewValue)
            readFrameExtents(w);
        break;
    case ClientMessage: {
        XClientMessageEvent &c = ev.xclient;
        Atom t = c.message_type;
        if (t == pump.atoms[aWmProtocols] && (Atom)c.data.l[0] == pump.atoms[aWmDeleteWindow])
            brxWindowPost("close", id, nullptr);
        else if (t == pump.atoms[aXdndEnter]) dndEnter(c, w);
        else if (t == pump.atoms[aXdndPosition]) dndPosition(c, w);
        else if (t == pump.atoms[aXdndDrop]) dndDrop(c, w);
        break;
    }
    case SelectionNotify:
        dndSelection(ev.xselection, w);
        break;
    default:
        break;
    }
}

void setNormalHints(brxWindowPrivate *w, long flag, int width, int height) {
    XSizeHints *h = XAllocSizeHints();
    long supplied;
    XGetWMNormalHints(pump.dpy, w->xwin, h, &supplied);
    h->flags |= flag;
    if (flag == PMinSize) h->min_width = width, h->min_height = height;
    else h->max_width = width, h->max_height = height;
    XSetWMNormalHints(pump.dpy, w->xwin, h);
    XFree(h);
    XFlush(pump.dpy);
}

void setTitle(brxWindowPrivate *w, const char *title) {
    XStoreName(pump.dpy, w->xwin, title);
    XChangeProperty(pump.dpy, w->xwin, pump.atoms[aNetWmName], pump.atoms[aUtf8String], 8, PropModeReplace,
                    (const unsigned char *)title, (int)strlen(title));
}

// Mesa can run a context's GL calls on a thread of its own: the calling thread only records them and the
// driver's work (with a software GL: vertex processing, triangle setup and binning of every draw) runs beside
// it, which takes most of a frame's drawing off the application thread (it also runs the scripts). The driver
// reads the choice from the environment when GLX first opens the screen; the user's own setting stands
// ("mesa_glthread=false" turns it off). Other drivers ignore the variable.
struct DriverChoice {
    bool threaded = false;  // mesa_glthread set here
    bool quiet = false;     // MESA_DEBUG set here: the driver would report the option on stderr at every start
};
DriverChoice driverChoice;

void askForThreadedDispatch() {
    if (getenv("mesa_glthread")) return;
    setenv("mesa_glthread", "true", 1);
    driverChoice.threaded = true;
    if (!getenv("MESA_DEBUG")) {
        setenv("MESA_DEBUG", "silent", 1);
        driverChoice.quiet = true;
    }
}

// Once GLX has opened the screen: what was set here is not left to the contexts' debug settings or to the
// programs the emulator starts.
void forgetDriverChoice() {
    if (driverChoice.threaded) unsetenv("mesa_glthread");
    if (driverChoice.quiet) unsetenv("MESA_DEBUG");
    driverChoice = {};
}

// Opening GLX's screen the first time loads the GL driver: with Mesa that is a large shared object and its
// compiler library, relocated and initialised, a good part of the program's start. A thread does it on the
// pump's connection once the application thread has started (brxWindowLoadDriver), while the main thread and the
// application thread run the boot scripts, and then makes the default GL context and the first window's
// (brx::warmup::prepareContexts), which the first brxRenderInit takes; a thread it starts once the libraries are
// loaded pays the shader compiler's one-time start meanwhile (brx::warmup::compiler). The driver reads the
// environment set above only there, and it is put back once both have ended; a window's configuration is chosen
// once the contexts are made.
//
// The vendor library keeps each thread's current context in initial-exec thread-local storage whose initial value
// is a placeholder context, never null. The application thread, when it was started while this thread was loading
// that library, now and then read null there and crashed in its first glXMakeCurrent (brxRenderInit; 2 runs in
// 1000 of a GUI script on a busy host): the loader can miss the initial values of a thread that starts during the
// load. So the load starts once the application thread runs, and no thread that calls GL starts before it has
// ended (the spare contexts' warm-up starts after a present, which needs a window, whose configuration waits for
// the load).
struct DriverWarmUp {
    std::thread thread;
    bool started = false;
    std::mutex join;  // (the main thread's first window and a script's brxWindowAwaitDriver may wait at once)
    std::mutex lock;
    std::condition_variable done;
    bool ready = false;  // the driver is loaded and the contexts are made (what windows wait for)
};
DriverWarmUp &warmUp = *new DriverWarmUp;  // never destroyed (a joinable thread must not be)

const int kConfigAttrs[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                            GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                            GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, GLX_DEPTH_SIZE, 16, GLX_STENCIL_SIZE, 8, None};

// A frame-buffer configuration with RGBA8, double buffering, 16-bit depth and 8-bit stencil, whose visual is an
// ordinary 24-bit one (a 32-bit visual would make the window translucent under a compositor); null when the
// screen has none.
GLXFBConfig pickConfig(Display *dpy) {
    int n = 0;
    GLXFBConfig *list = glXChooseFBConfig(dpy, DefaultScreen(dpy), kConfigAttrs, &n);
    if (!list) return nullptr;
    GLXFBConfig pick = n > 0 ? list[0] : nullptr;
    for (int i = 0; i < n; i++) {
        XVisualInfo *vi = glXGetVisualFromFBConfig(dpy, list[i]);
        bool plain = vi && vi->depth == 24;
        if (vi) XFree(vi);
        if (plain) {
            pick = list[i];
            break;
        }
    }
    XFree(list);
    return pick;
}

void startDriverWarmUp(Display *dpy) {
    if (warmUp.started || getenv("KVO_NO_GL_WARMUP")) return;
    warmUp.started = true;
    warmUp.thread = std::thread([dpy] {
        pthread_setname_np(pthread_self(), "glDriverLoad");
        brxTimerTrace("GL driver loading");
        brxStartupLibrariesWarm();
        GLXFBConfig fbc = pickConfig(dpy);
        brxStartupLibrariesLoaded();
        brxTimerTrace("GL driver loaded (configuration chosen)");
        // (the driver's libraries are loaded: a thread may start now)
        std::thread compiler;
        if (fbc)
            compiler = std::thread([dpy, fbc] {
                pthread_setname_np(pthread_self(), "glCompilerWarm");
                brx::warmup::compiler(dpy, fbc);
                brxTimerTrace("shader compiler started");
            });
        if (fbc) brx::warmup::prepareContexts(dpy, fbc);
        brxTimerTrace("GL contexts made");
        {
            std::lock_guard<std::mutex> g(warmUp.lock);
            warmUp.ready = true;
        }
        warmUp.done.notify_all();
        if (compiler.joinable()) compiler.join();
        forgetDriverChoice();  // (once no thread of the driver's start reads the environment any more)
    });
}

// The driver is loaded and the contexts are made (or the warm-up never started).
void awaitDriver() {
    if (!warmUp.started) return;
    std::unique_lock<std::mutex> g(warmUp.lock);
    warmUp.done.wait(g, [] { return warmUp.ready; });
}

// The warm-up thread has ended (or never started).
void endDriverWarmUp() {
    std::lock_guard<std::mutex> g(warmUp.join);
    if (warmUp.thread.joinable()) warmUp.thread.join();
}

// The configuration of every window (see pickConfig).
GLXFBConfig chooseConfig() {
    awaitDriver();
    GLXFBConfig pick = pickConfig(pump.dpy);
    if (!warmUp.started) forgetDriverChoice();
    return pick;
}

}  // namespace

// ---- shared with the GL context and dialog sources ----------------------------------------------------------

Display *brxWindowDisplay(void) { return pump.dpy; }

void brxWindowCallKeyHook(brxWindow *w, u32 usage, bool down) {
    brxWindowPrivate *p = brxWindowPriv(w);
    std::lock_guard<std::mutex> g(p->hook);
    brxKeyboardDispatch f = down ? w->keyDown : w->keyUp;
    if (f) f(w->kcontext, usage);
}

void brxWindowPost(const char *msg, u32 wid, void *payload) {
    if (!pump.queue) {
        lumoFree(payload);
        return;
    }
    brxThreadQueuePush(pump.queue, msg, nullptr, wid, payload, nullptr);
}

bool brxWindowTryPost(const char *msg, u32 wid, void *payload) {
    if (!pump.queue) return false;
    brxThreadQueuePush(pump.queue, msg, nullptr, wid, payload, nullptr);
    return true;
}

// ---- main-thread natives ------------------------------------------------------------------------------------

extern "C" i32 brxLinuxInitVideo(const char **err) {
    if (pump.dpy) return 0;
    const char *reason = nullptr;
    // Only the character type comes from the environment (the input method needs it); numbers keep the C
    // locale, so the scripts' number formatting never depends on the user's language.
    setlocale(LC_CTYPE, "");
    askForThreadedDispatch();
    XInitThreads();
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        const char *name = getenv("DISPLAY");
        reason = name && *name ? "cannot open the X display" : "no X display (DISPLAY is not set)";
        if (err) *err = reason;
        return -1;
    }
    XSetErrorHandler(reportXError);
    pump.dpy = dpy;
    XSetLocaleModifiers("");
    pump.im = XOpenIM(dpy, nullptr, nullptr, nullptr);
    if (!pump.im) {
        XSetLocaleModifiers("@im=none");
        pump.im = XOpenIM(dpy, nullptr, nullptr, nullptr);
    }
    XInternAtoms(dpy, (char **)atomNames, atomCount, False, pump.atoms);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy, True, &supported);

    ::Window root = DefaultRootWindow(dpy);
    static char empty[1] = {0};
    Pixmap blank = XCreateBitmapFromData(dpy, root, empty, 1, 1);
    XColor black = {};
    pump.cursors[0] = XCreatePixmapCursor(dpy, blank, blank, &black, &black, 0, 0);
    XFreePixmap(dpy, blank);
    static const unsigned shapes[6] = {XC_left_ptr, XC_sb_h_double_arrow, XC_sb_v_double_arrow, XC_crosshair,
                                       XC_fleur, XC_hand2};
    for (int i = 0; i < 6; i++) pump.cursors[i + 1] = XCreateFontCursor(dpy, shapes[i]);

    int event, error, major = 2, minor = 0;
    if (XQueryExtension(dpy, "XInputExtension", &pump.xiOpcode, &event, &error) &&
        XIQueryVersion(dpy, &major, &minor) == Success) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawMotion);
        XIEventMask mask = {XIAllMasterDevices, (int)sizeof bits, bits};
        XISelectEvents(dpy, root, &mask, 1);
    } else {
        pump.xiOpcode = -1;
    }

    u32 w, h;
    i32 x, y;
    desktop(&w, &h, &x, &y);
    pump.scale = h > 1600 ? 2.0f : h > 1080 ? 1.5f : 1.0f;
    XFlush(dpy);
    return 0;
}

// (after the input method too: opening it loads its modules, and a load waits for the driver's to end)
extern "C" void brxWindowLoadDriver(void) {
    if (pump.dpy) startDriverWarmUp(pump.dpy);
}

extern "C" void brxWindowAwaitDriver(void) { endDriverWarmUp(); }

extern "C" void brxLinuxSettleVideo(void) {
    endDriverWarmUp();
    brxRenderStopWarmUp();
}

extern "C" void brxWindowRegisterQueue(brxThreadQueue *q) { pump.queue = q; }

extern "C" u32 brxWindowCreate(brxWindow *pw) {
    if (!pump.dpy || !pw) return 0;
    brxWindowPrivate *w = brxWindowPriv(pw);
    Display *dpy = pump.dpy;
    brxTimerTrace("window asked");
    GLXFBConfig fbc = chooseConfig();
    XVisualInfo *vi = fbc ? glXGetVisualFromFBConfig(dpy, fbc) : nullptr;
    if (!vi) {
        fprintf(stderr, "brxWindowCreate: no visual with RGBA8, double buffering, depth and stencil\n");
        return 0;
    }
    w->fbc = fbc;
    w->visual = vi->visual, w->depth = vi->depth;
    ::Window root = RootWindow(dpy, vi->screen);
    pw->scale = pump.scale;
    if (pw->dpi) {
        pw->width = (i32)(pw->width * pump.scale);
        pw->height = (i32)(pw->height * pump.scale);
    }
    int width = pw->width > 0 ? pw->width : 1, height = pw->height > 0 ? pw->height : 1;
    XSetWindowAttributes a = {};
    a.colormap = XCreateColormap(dpy, root, vi->visual, AllocNone);
    a.border_pixel = 0;
    a.event_mask = 0x62806F;  // keys, buttons, leaving, motion, exposure, structure, focus and property changes
    ::Window xw = XCreateWindow(dpy, root, pw->x, pw->y, (unsigned)width, (unsigned)height, 0, vi->depth,
                                InputOutput, vi->visual, CWColormap | CWBorderPixel | CWEventMask, &a);
    XFree(vi);
    w->xwin = xw;

    XSizeHints *hints = XAllocSizeHints();
    hints->flags = USPosition | USSize;
    hints->x = pw->x, hints->y = pw->y, hints->width = width, hints->height = height;
    XSetWMNormalHints(dpy, xw, hints);
    XFree(hints);
    Atom del = pump.atoms[aWmDeleteWindow];
    XSetWMProtocols(dpy, xw, &del, 1);
    setTitle(w, pw->title ? pw->title : "");
    pw->mw = pw->mh = 0;
    pw->MW = pw->MH = INT_MAX;

    if (pump.im)
        w->xic = XCreateIC(pump.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, xw,
                           XNFocusWindow, xw, nullptr);
    XClassHint cls = {(char *)"Kestova", (char *)"Kestova"};
    XSetClassHint(dpy, xw, &cls);
    long version = 5;
    XChangeProperty(dpy, xw, pump.atoms[aXdndAware], XA_ATOM, 32, PropModeReplace, (unsigned char *)&version, 1);
    long pid = getpid();
    XChangeProperty(dpy, xw, pump.atoms[aNetWmPid], XA_CARDINAL, 32, PropModeReplace, (unsigned char *)&pid, 1);
    sendClientMessage(DefaultRootWindow(dpy), xw, pump.atoms[aNetRequestFrameExtents],
                      SubstructureRedirectMask | SubstructureNotifyMask, 0, 0, 0, 0, 0);
    XFlush(dpy);

    {
        std::lock_guard<std::mutex> g(pump.tableLock);
        pump.windows[xw] = w;
    }
    u32 id = ++pump.nextId;
    storeRelaxed(&pw->width, width);
    storeRelaxed(&pw->height, height);
    storeRelaxed(&pw->id, id);
    brxTimerTrace("window made");
    return id;
}

extern "C" brxWindowEventS *brxWindowGetEvent(void) {
    if (!pump.dpy) return nullptr;
    // (GTK and the game controllers start a while after a window is up: started earlier, on a slow or busy
    // machine they could hold the window's first frame back)
    if (windowShown.load(std::memory_order_relaxed)) {
        dialogWarmUp();
        inputWarmUp();
    }
    for (;;) {
        doGtkEvents();  // between X events too, so an open dialog stays alive through long bursts
        if (!XPending(pump.dpy)) break;
        XEvent ev;
        XNextEvent(pump.dpy, &ev);
        handleEvent(ev);
    }
    brxInputCheck();
    return nullptr;
}

extern "C" void brxWindowWaitEvent(brxThreadQueue *q, u32 ms) {
    if (!pump.dpy) {
        brxTimerSleep(ms);
        return;
    }
    int wake = q ? brxThreadQueueWakeFd(q) : -1;
    if (wake >= 0) {
        uint64_t count;
        (void)!read(wake, &count, sizeof count);  // (the pushes seen before this look at the queue)
    }
    if ((q && brxThreadQueuePending(q)) || XPending(pump.dpy)) return;
    pollfd fds[2] = {{ConnectionNumber(pump.dpy), POLLIN, 0}, {wake, POLLIN, 0}};
    poll(fds, wake >= 0 ? 2 : 1, (int)ms);
}

void brxWindowPumpX(void) {
    if (!pump.dpy) return;
    while (XPending(pump.dpy)) {
        XEvent ev;
        XNextEvent(pump.dpy, &ev);
        handleEvent(ev);
    }
}

extern "C" void brxWindowToggleFullScreen(brxWindow *pw) {
    if (!ready(pw)) return;
    u32 was = __atomic_fetch_xor(&pw->flags, 1u, __ATOMIC_RELAXED) & 1u;
    sendClientMessage(DefaultRootWindow(pump.dpy), brxWindowPriv(pw)->xwin, pump.atoms[aNetWmState],
                      SubstructureRedirectMask | SubstructureNotifyMask, was ? 0 : 1,
                      (long)pump.atoms[aNetWmStateFullscreen], 0, 1, 0);
    XFlush(pump.dpy);
}

extern "C" const char *brxWindowTitle(brxWindow *pw, const char *title) {
    if (!ready(pw)) return nullptr;
    brxWindowPrivate *w = brxWindowPriv(pw);
    setTitle(w, title ? title : "");
    if (w->reportedTitle) XFree(w->reportedTitle);
    w->reportedTitle = nullptr;
    XFetchName(pump.dpy, w->xwin, &w->reportedTitle);
    return w->reportedTitle;
}

extern "C" void brxWindowMinimunSize(brxWindow *pw, i32 width, i32 height) {
    if (!ready(pw)) return;
    pw->mw = width, pw->mh = height;
    setNormalHints(brxWindowPriv(pw), PMinSize, width, height);
}

extern "C" void brxWindowMaximunSize(brxWindow *pw, i32 width, i32 height) {
    if (!ready(pw)) return;
    pw->MW = width, pw->MH = height;
    setNormalHints(brxWindowPriv(pw), PMaxSize, width, height);
}

extern "C" void brxWindowShow(brxWindow *pw) {
    if (!ready(pw)) return;
    windowShown.store(true, std::memory_order_relaxed);
    brxWindowPriv(pw)->wanted.store(true);
    XMapRaised(pump.dpy, brxWindowPriv(pw)->xwin);
    __atomic_fetch_or(&pw->flags, 16u, __ATOMIC_RELAXED);
    XFlush(pump.dpy);
    brxTimerTrace("window mapped");
}

extern "C" void brxWindowHide(brxWindow *pw) {
    if (!ready(pw)) return;
    brxWindowPriv(pw)->wanted.store(false);
    withdraw(brxWindowPriv(pw));
}

extern "C" void brxWindowBeginCapture(brxWindow *pw, u32 exclusive) {
    if (!ready(pw)) return;
    XGrabPointer(pump.dpy, brxWindowPriv(pw)->xwin, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                 GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (exclusive) {
        pump.exclusive = true;
        pump.exclusiveId = pw->id;
    }
    XFlush(pump.dpy);
}

extern "C" void brxWindowEndCapture(brxWindow *pw) {
    if (!pump.dpy) return;
    XUngrabPointer(pump.dpy, CurrentTime);
    pump.exclusive = false;
    pump.exclusiveId = 0;
    XFlush(pump.dpy);
}

extern "C" void brxWindowMinimize(brxWindow *) {}
extern "C" void brxWindowMaximize(brxWindow *) {}
extern "C" void brxWindowBeginDragging(brxWindow *) {}
extern "C" void brxWindowEndDragging(brxWindow *) {}
extern "C" void brxWindowRegisterDropFileTarget(brxWindow *) {}

// ---- natives for any thread ---------------------------------------------------------------------------------

extern "C" brxWindow *brxWindowCreateStruct(void) {
    auto *w = new brxWindowPrivate();  // value-initialised: the declared fields are zero
    return &w->pub;
}

extern "C" void brxWindowSetKeyboardHook(brxWindow *w, void *context, brxKeyboardDispatch keyDown,
                                         brxKeyboardDispatch keyUp) {
    if (!w) return;
    std::lock_guard<std::mutex> g(brxWindowPriv(w)->hook);
    w->kcontext = context;
    w->keyDown = keyDown;
    w->keyUp = keyUp;
}

extern "C" void brxWindowResize(brxWindow *pw, i32 width, i32 height) {
    if (!ready(pw) || width <= 0 || height <= 0) return;
    XResizeWindow(pump.dpy, brxWindowPriv(pw)->xwin, (unsigned)width, (unsigned)height);
    XFlush(pump.dpy);
}

extern "C" void brxWindowClose(brxWindow *pw) { brxWindowHide(pw); }

extern "C" void brxWindowGetDesktopSize(u32 *w, u32 *h, i32 *x, i32 *y) {
    u32 dw = 0, dh = 0;
    i32 dx = 0, dy = 0;
    if (pump.dpy) desktop(&dw, &dh, &dx, &dy);
    if (w) *w = dw;
    if (h) *h = dh;
    if (x) *x = dx;
    if (y) *y = dy;
}

// One CARDINAL list property of the root window: up to `max` values, the count read.
static int rootCardinals(Atom property, long *out, int max) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(pump.dpy, DefaultRootWindow(pump.dpy), property, 0, max, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success || !data)
        return 0;
    int n = 0;
    if (type == XA_CARDINAL && format == 32)
        for (; n < (int)count && n < max; n++) out[n] = ((const long *)data)[n];
    XFree(data);
    return n;
}

extern "C" void brxWindowGetWorkArea(i32 *x, i32 *y, u32 *w, u32 *h) {
    i32 ax = 0, ay = 0;
    u32 aw = 0, ah = 0;
    if (pump.dpy) {
        int scr = DefaultScreen(pump.dpy);
        long sw = DisplayWidth(pump.dpy, scr), sh = DisplayHeight(pump.dpy, scr);
        // the first monitor (the one windows open on): Xinerama's, else the whole root window
        u32 dw = 0, dh = 0;
        i32 dx = 0, dy = 0;
        desktop(&dw, &dh, &dx, &dy);
        long mx = dx, my = dy, mw = dw, mh = dh;
        if (mw <= 0 || mh <= 0 || mx < 0 || my < 0 || mx + mw > sw || my + mh > sh) mx = 0, my = 0, mw = sw, mh = sh;
        long desktopN = 0;
        if (rootCardinals(pump.atoms[aNetCurrentDesktop], &desktopN, 1) != 1 || desktopN < 0 || desktopN > 63)
            desktopN = 0;
        long v[64 * 4];
        int n = rootCardinals(pump.atoms[aNetWorkarea], v, 64 * 4);
        long l = mx, t = my, r = mx + mw, b = my + mh;
        if (n >= 4 * (desktopN + 1)) {
            const long *a = v + 4 * desktopN;  // x, y, width, height
            // (a work area that a broken window manager put outside the screen is not believed; one that spans
            // several monitors is cut to the first one's part)
            if (a[2] > 0 && a[3] > 0 && a[0] >= 0 && a[1] >= 0 && a[0] + a[2] <= sw && a[1] + a[3] <= sh) {
                long al = std::max(l, a[0]), at = std::max(t, a[1]);
                long ar = std::min(r, a[0] + a[2]), ab = std::min(b, a[1] + a[3]);
                if (ar > al && ab > at) l = al, t = at, r = ar, b = ab;
            }
        }
        ax = (i32)l, ay = (i32)t, aw = (u32)(r - l), ah = (u32)(b - t);
    }
    if (x) *x = ax;
    if (y) *y = ay;
    if (w) *w = aw;
    if (h) *h = ah;
}

extern "C" void brxWindowGetFrameExtents(i32 *left, i32 *right, i32 *top, i32 *bottom) {
    i32 *out[4] = {left, right, top, bottom};
    for (int i = 0; i < 4; i++)
        if (out[i]) *out[i] = loadRelaxed(&pump.frame[i]);
}

extern "C" brxWindowPos brxWindowGetSize(brxWindow *pw) {
    brxWindowPos p = {0, 0, 0, 0};
    if (!pw) return p;
    brxWindowPrivate *w = brxWindowPriv(pw);
    p.x = loadRelaxed(&pw->x) - loadRelaxed(&w->extLeft);
    p.y = loadRelaxed(&pw->y) - loadRelaxed(&w->extTop);
    p.w = (u32)loadRelaxed(&pw->width);
    p.h = (u32)loadRelaxed(&pw->height);
    return p;
}

extern "C" void brxWindowMousePos(brxWindow *pw, i32 *x, i32 *y) {
    int wx = -1, wy = -1;
    if (ready(pw)) {
        ::Window root, child;
        int rx, ry;
        unsigned mask;
        if (!XQueryPointer(pump.dpy, brxWindowPriv(pw)->xwin, &root, &child, &rx, &ry, &wx, &wy, &mask))
            wx = wy = -1;
    }
    if (x) *x = wx;
    if (y) *y = wy;
}

extern "C" void brxWindowCursor(brxWindow *pw, u32 n) {
    if (!ready(pw)) return;
    // Cursor numbers: 0 blank, 1 arrow, 2 horizontal resize, 3 vertical resize, 4 crosshair, 5 move, 6 hand.
    XDefineCursor(pump.dpy, brxWindowPriv(pw)->xwin, pump.cursors[n <= 6 ? n : 1]);
    XFlush(pump.dpy);
}

extern "C" void brxWindowSetIcon(brxWindow *pw, const u8 *image32, const u8 *image48, const u8 *image128) {
    if (!ready(pw) || !image32 || !image48 || !image128) return;
    const u8 *images[3] = {image32, image48, image128};
    static const int sizes[3] = {32, 48, 128};
    enum { total = 3 * 2 + 32 * 32 + 48 * 48 + 128 * 128 };  // 19718 values
    auto *v = new long[total];
    long *o = v;
    for (int i = 0; i < 3; i++) {
        int s = sizes[i];
        *o++ = s;
        *o++ = s;
        const u8 *p = images[i];
        for (int k = 0; k < s * s; k++, p += 4)
            *o++ = (long)(((unsigned long)p[3] << 24) | ((unsigned long)p[0] << 16) | ((unsigned long)p[1] << 8) |
                          p[2]);
    }
    XChangeProperty(pump.dpy, brxWindowPriv(pw)->xwin, pump.atoms[aNetWmIcon], XA_CARDINAL, 32, PropModeReplace,
                    (unsigned char *)v, total);
    XFlush(pump.dpy);
    delete[] v;
}

extern "C" i32 brxWindowOpenURL(const char *url) {
    if (!url) return -EINVAL;
    char *argv[] = {(char *)"xdg-open", (char *)url, nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (rc != 0) return -rc;
    // Reap it whenever it ends, without making the caller wait.
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

extern "C" float brxWindowScale(brxWindow *w) { return w ? w->scale : pump.scale; }

extern "C" u32 brxWindowCanDraw(brxWindow *w) { return w && brxWindowIsGone(brxWindowPriv(w)) ? 0 : 1; }

// ---- the first picture ----------------------------------------------------------------------------------------

namespace {

// Where a 24-bit true-colour visual keeps each 8-bit channel of a 32-bit pixel; false for any other visual.
struct Channels {
    int r = 0, g = 0, b = 0;
};
bool channelsOf(Visual *v, int depth, Channels &c) {
    if (!v || v->c_class != TrueColor || (depth != 24 && depth != 32)) return false;
    auto shift = [](unsigned long mask, int &s) {
        if (!mask) return false;
        for (s = 0; !(mask >> s & 1); s++) {
        }
        return (mask >> s) == 0xFF;
    };
    return shift(v->red_mask, c.r) && shift(v->green_mask, c.g) && shift(v->blue_mask, c.b);
}

bool usable(const brxWindowQuad &q) {
    auto finite = [](float f) { return f == f && f > -1e7f && f < 1e7f; };
    return q.pixels && q.tw > 0 && q.th > 0 && (i64)q.tw * q.th <= 0x4000000 && finite(q.x0) && finite(q.x1) &&
           finite(q.y0) && finite(q.y1) && finite(q.u0) && finite(q.u1) && finite(q.v0) && finite(q.v1) &&
           q.x1 > q.x0 && q.y1 > q.y0;
}

// A texel index along one side: nearest sampling at the pixel's centre `c` of the span a..b mapped to t0..t1.
int texel(float c, float a, float b, float t0, float t1, int n) {
    float t = t0 + (c - a) / (b - a) * (t1 - t0);
    int i = (int)floorf(t * (float)n);
    return i < 0 ? 0 : i >= n ? n - 1 : i;
}

// Rows band0..band1 of the quad drawn into `out` (W pixels a row, its first row band0) as the GL rasteriser
// covers it: the pixels whose centres fall in [x0, x1) x [y0, y1). A row sampling the same texture row as the one
// above it in the band is a copy of it.
void drawQuad(u32 *out, int W, int band0, int band1, const brxWindowQuad &q, const Channels &ch,
              std::vector<int> &cols) {
    int px0 = (int)ceilf(q.x0 - 0.5f), px1 = (int)ceilf(q.x1 - 0.5f);
    int py0 = (int)ceilf(q.y0 - 0.5f), py1 = (int)ceilf(q.y1 - 0.5f);
    px0 = px0 < 0 ? 0 : px0, py0 = py0 < band0 ? band0 : py0;
    px1 = px1 > W ? W : px1, py1 = py1 > band1 ? band1 : py1;
    if (px0 >= px1 || py0 >= py1) return;
    cols.resize((size_t)(px1 - px0));
    for (int x = px0; x < px1; x++) cols[(size_t)(x - px0)] = texel(x + 0.5f, q.x0, q.x1, q.u0, q.u1, q.tw);
    int last = -1;
    for (int y = py0; y < py1; y++) {
        int row = texel(y + 0.5f, q.y0, q.y1, q.v0, q.v1, q.th);
        u32 *o = out + (size_t)(y - band0) * W + px0;
        if (row == last) {
            memcpy(o, o - W, (size_t)(px1 - px0) * 4);
            continue;
        }
        last = row;
        const u8 *src = q.pixels + (size_t)row * q.tw * 4;
        for (int x = 0; x < px1 - px0; x++) {
            const u8 *p = src + (size_t)cols[(size_t)x] * 4;
            o[x] = (u32)p[0] << ch.r | (u32)p[1] << ch.g | (u32)p[2] << ch.b;
        }
    }
}

}  // namespace

void brxWindowDropEarly(brxWindowPrivate *w) {
    unsigned long p = w->early.exchange(0);
    if (!p) return;
    Display *dpy = pump.dpy;
    if (!brxWindowIsGone(w)) XSetWindowBackgroundPixmap(dpy, w->xwin, None);
    XFreePixmap(dpy, (Pixmap)p);
    XFlush(dpy);
}

// The composed picture becomes the window's background: the server shows it at once when the window is viewable,
// and at its mapping otherwise (a window manager maps it a while after the request).
extern "C" u32 brxWindowPutQuads(brxWindow *pw, const brxWindowQuad *quads, u32 n) {
    if (!ready(pw) || !quads || n == 0 || n > 64) return 0;
    brxWindowPrivate *w = brxWindowPriv(pw);
    Channels ch;
    if (!channelsOf(w->visual, w->depth, ch)) return 0;
    for (u32 i = 0; i < n; i++)
        if (!usable(quads[i])) return 0;
    int W = loadRelaxed(&pw->width), H = loadRelaxed(&pw->height);
    if (W <= 0 || H <= 0 || W > 16384 || H > 16384) return 0;
    // (composed and sent a band of rows at a time: a whole window's worth of fresh memory would cost more than
    // the composing)
    const int band = 32;
    u32 *pixels = (u32 *)malloc((size_t)W * band * 4);
    if (!pixels) return 0;
    Display *dpy = pump.dpy;
    XImage *img = XCreateImage(dpy, w->visual, (unsigned)w->depth, ZPixmap, 0, (char *)pixels, (unsigned)W,
                               (unsigned)band, 32, W * 4);
    if (!img || img->bits_per_pixel != 32) {
        if (img) XDestroyImage(img);  // (frees the pixels)
        else free(pixels);
        return 0;
    }
    img->byte_order = LSBFirst;  // (the pixels are this host's 32-bit words; Xlib swaps them for the server)
    brxWindowDropEarly(w);
    Pixmap pm = XCreatePixmap(dpy, w->xwin, (unsigned)W, (unsigned)H, (unsigned)w->depth);
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    std::vector<int> cols;
    for (int y = 0; y < H; y += band) {
        int rows = H - y < band ? H - y : band;
        memset(pixels, 0, (size_t)W * rows * 4);
        for (u32 i = 0; i < n; i++) drawQuad(pixels, W, y, y + rows, quads[i], ch, cols);
        XPutImage(dpy, pm, gc, img, 0, 0, 0, y, (unsigned)W, (unsigned)rows);
    }
    XFreeGC(dpy, gc);
    XDestroyImage(img);
    w->earlyW = W, w->earlyH = H;
    XSetWindowBackgroundPixmap(dpy, w->xwin, pm);
    XClearWindow(dpy, w->xwin);
    w->early.store(pm);
    XFlush(dpy);
    brxTimerTrace("first picture put");
    return 1;
}

extern "C" u32 brxInputWindow(void) {
    if (!pump.dpy) return 0xFFFFFFFF;
    ::Window focus;
    int revert;
    XGetInputFocus(pump.dpy, &focus, &revert);
    brxWindowPrivate *w = lookup(focus);
    return w ? loadRelaxed(&w->pub.id) : 0xFFFFFFFF;
}

// The software GL driver asks a window's size with XGetGeometry each time it checks its buffers, and uses the
// answer even when the request failed (Xlib then leaves the outputs unset). A window destroyed from outside in the
// middle of a frame thus handed the driver a size made of stack garbage, and its rasteriser threads wrote past the
// buffers. The program's own XGetGeometry, which every library of the process reaches first, answers as Xlib
// does and, when the request fails for a window of ours, fills in that window's last known geometry (zeros for a
// drawable never measured), so a frame under way finishes into the buffers it had.
namespace {
struct Geometry {
    ::Window root;
    int x, y;
    unsigned w, h, border, depth;
};
std::mutex geometryLock;
std::unordered_map<Drawable, Geometry> &geometries = *new std::unordered_map<Drawable, Geometry>;
}  // namespace

extern "C" Status XGetGeometry(Display *dpy, Drawable d, ::Window *root, int *x, int *y, unsigned *w, unsigned *h,
                               unsigned *border, unsigned *depth) {
    using Fn = Status (*)(Display *, Drawable, ::Window *, int *, int *, unsigned *, unsigned *, unsigned *,
                          unsigned *);
    static const Fn real = (Fn)dlsym(RTLD_NEXT, "XGetGeometry");
    Geometry g = {};
    Status ok = real ? real(dpy, d, &g.root, &g.x, &g.y, &g.w, &g.h, &g.border, &g.depth) : 0;
    if (ok) {
        if (ourWindow(d)) {
            std::lock_guard<std::mutex> l(geometryLock);
            if (geometries.size() > 256) geometries.clear();
            geometries[d] = g;
        }
    } else {
        g = {};
        std::lock_guard<std::mutex> l(geometryLock);
        auto it = geometries.find(d);
        if (it != geometries.end()) g = it->second;
    }
    *root = g.root, *x = g.x, *y = g.y, *w = g.w, *h = g.h, *border = g.border, *depth = g.depth;
    return ok;
}
