// Window-manager conventions through a fake window manager (a second connection that redirects the root's
// substructure), the display scale and desktop size, foreign property bytes, and start-up without a display.
#include "gui.h"  // first: GoogleTest before the X headers' macros

#include "common/render/gl.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

namespace {

using gui::Gui;

struct FakeWM {
    Display *d = XOpenDisplay(nullptr);
    std::vector<XClientMessageEvent> messages;

    FakeWM() {
        XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(d, False);
    }
    ~FakeWM() { XCloseDisplay(d); }
    Atom atom(const char *n) { return XInternAtom(d, n, False); }

    void serve() {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == MapRequest) XMapWindow(d, ev.xmaprequest.window);
            if (ev.type == ClientMessage) messages.push_back(ev.xclient);
        }
        XFlush(d);
    }
    int countOf(Atom type) {
        int n = 0;
        for (auto &m : messages) n += m.message_type == type;
        return n;
    }
};

class WM : public Gui {
protected:
    FakeWM *wm = nullptr;
    void SetUp() override {
        Gui::SetUp();
        if (!IsSkipped()) wm = new FakeWM();
    }
    void TearDown() override {
        delete wm;
        Gui::TearDown();
    }
    brxWindow *managed(int x, int y) {
        brxWindow *w = brxWindowCreateStruct();
        w->width = 200, w->height = 150, w->x = x, w->y = y, w->title = "managed";
        EXPECT_NE(brxWindowCreate(w), 0u);
        brxWindowShow(w);
        pumpUntil([&] {
            wm->serve();
            return count("repaint", w->id) > 0;
        });
        return w;
    }
};

TEST_F(WM, FullScreenSendsAddThenRemove) {
    brxWindow *w = managed(0, 0);
    brxWindowToggleFullScreen(w);
    EXPECT_EQ(w->flags & 1u, 1u);
    brxWindowToggleFullScreen(w);
    EXPECT_EQ(w->flags & 1u, 0u);
    Atom state = wm->atom("_NET_WM_STATE");
    pumpUntil([&] {
        wm->serve();
        return wm->countOf(state) == 2;
    });
    std::vector<long> actions;
    for (auto &m : wm->messages) {
        if (m.message_type != state) continue;
        EXPECT_EQ(m.window, brxWindowPriv(w)->xwin);
        EXPECT_EQ((Atom)m.data.l[1], wm->atom("_NET_WM_STATE_FULLSCREEN"));
        EXPECT_EQ(m.data.l[3], 1);  // a normal application asks
        actions.push_back(m.data.l[0]);
    }
    EXPECT_EQ(actions, (std::vector<long>{1, 0}));
    EXPECT_EQ(wm->countOf(wm->atom("_NET_REQUEST_FRAME_EXTENTS")), 1);
}

TEST_F(WM, FrameExtentsGiveTheOuterPosition) {
    brxWindow *w = managed(100, 100);
    long extents[4] = {2, 2, 30, 2};  // left, right, top, bottom
    XChangeProperty(wm->d, brxWindowPriv(w)->xwin, wm->atom("_NET_FRAME_EXTENTS"), XA_CARDINAL, 32, PropModeReplace,
                    (unsigned char *)extents, 4);
    XFlush(wm->d);
    pumpUntil([&] { return brxWindowGetSize(w).x == 98; });
    brxWindowPos p = brxWindowGetSize(w);
    EXPECT_EQ(p.x, 98);
    EXPECT_EQ(p.y, 70);
    EXPECT_EQ(p.w, 200u);
    EXPECT_EQ(p.h, 150u);
    // the frame is kept for the windows made later (their size and place leave room for it)
    i32 f[4] = {-1, -1, -1, -1};
    brxWindowGetFrameExtents(&f[0], &f[1], &f[2], &f[3]);
    EXPECT_EQ((std::vector<i32>{f[0], f[1], f[2], f[3]}), (std::vector<i32>{2, 2, 30, 2}));
}

TEST_F(WM, IconPidAndClass) {
    brxWindow *w = managed(0, 0);
    std::vector<u8> i32(32 * 32 * 4, 0), i48(48 * 48 * 4, 0), i128(128 * 128 * 4, 0);
    u8 *px = &i48[(7 * 48 + 5) * 4];
    px[0] = 0x12, px[1] = 0x34, px[2] = 0x56, px[3] = 0x78;  // R G B A
    brxWindowSetIcon(w, i32.data(), i48.data(), i128.data());
    ::Window xw = brxWindowPriv(w)->xwin;
    // (the requests are only flushed: the server may serve the fake manager's reads on its own connection first)
    XSync(dpy(), False);

    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    ASSERT_EQ(XGetWindowProperty(wm->d, xw, wm->atom("_NET_WM_ICON"), 0, 100000, False, XA_CARDINAL, &type, &format,
                                 &n, &after, &data),
              Success);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(n, 19718u);
    const long *v = (const long *)data;
    EXPECT_EQ(v[0], 32);
    EXPECT_EQ(v[2 + 1024], 48);
    EXPECT_EQ(v[2 + 1024 + 2 + 2304], 128);
    EXPECT_EQ((unsigned long)v[2 + 1024 + 2 + 7 * 48 + 5], 0x78123456ul);  // A R G B
    XFree(data);

    ASSERT_EQ(XGetWindowProperty(wm->d, xw, wm->atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format, &n,
                                 &after, &data),
              Success);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(*(const long *)data, (long)getpid());
    XFree(data);

    XClassHint cls;
    ASSERT_TRUE(XGetClassHint(wm->d, xw, &cls));
    EXPECT_STREQ(cls.res_name, "Kestova");
    EXPECT_STREQ(cls.res_class, "Kestova");
    XFree(cls.res_name);
    XFree(cls.res_class);

    EXPECT_STREQ(brxWindowTitle(w, "Renamed"), "Renamed");
}

// Another client destroys our X window (a window manager, `xdotool windowclose`): the window ends as one
// "close", nothing touches the X window again (requests on it do nothing, its frames go nowhere), no X error
// is reported for it (not for the frame under way when it went either), and the other window and the default
// context carry on.
TEST_F(WM, DestroyedFromOutsideEndsAsAClose) {
    brxWindow *w = managed(0, 0);
    brxWindow *other = managed(300, 0);
    brxRenderInit(w);
    brxRenderInit(other);
    ::Window xw = brxWindowPriv(w)->xwin;
    testing::internal::CaptureStderr();

    // destroyed while a frame is under way, and asked for things before the pump has heard of it
    brxRenderReset(w);
    XDestroyWindow(wm->d, xw);
    XSync(wm->d, False);
    brxRenderClear(1, 0, 0, 1);
    brxRenderPresent(w);
    brxWindowTitle(w, "too late");
    brxWindowCursor(w, 2);
    XSync(dpy(), False);
    pumpUntil([&] {
        wm->serve();
        return count("close", w->id) > 0;
    });
    EXPECT_EQ(brxWindowCanDraw(w), 0u);
    EXPECT_EQ(brxWindowCanDraw(other), 1u);

    // gone: every request is a no-op, frames draw nowhere
    EXPECT_EQ(brxWindowTitle(w, "gone"), nullptr);
    brxWindowResize(w, 300, 200);
    brxWindowShow(w);
    brxWindowHide(w);
    brxWindowToggleFullScreen(w);
    brxWindowMinimunSize(w, 10, 10);
    brxWindowMaximunSize(w, 1000, 1000);
    brxWindowCursor(w, 3);
    brxWindowBeginCapture(w, 1);
    brxWindowEndCapture(w);
    std::vector<u8> icon(128 * 128 * 4, 0);
    brxWindowSetIcon(w, icon.data(), icon.data(), icon.data());
    i32 mx = 0, my = 0;
    brxWindowMousePos(w, &mx, &my);
    EXPECT_EQ(mx, -1);
    EXPECT_EQ(my, -1);
    for (int i = 0; i < 3; i++) {
        brxRenderReset(w);
        brxRenderResetViewport(w, 200, 150);
        brxRenderClear(0, 1, 0, 1);
        brxRenderPresent(w);
    }
    u32 frames = brxRenderFrameCount(other);
    brxRenderReset(other);
    brxRenderClear(0, 0, 1, 1);
    brxRenderPresent(other);
    EXPECT_EQ(brxRenderFrameCount(other), frames + 1);
    brxRenderDefaultContext(1);
    EXPECT_NE(glXGetCurrentContext(), nullptr);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    brxRenderDefaultContext(0);
    XSync(dpy(), False);
    pumpFor(0.2);
    drain();

    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "");
    EXPECT_EQ(count("close", w->id), 1);
    EXPECT_EQ(count("close", other->id), 0);
}

// The GL driver asks the window's size with XGetGeometry in the middle of a frame and uses the answer even when
// the request fails: for a window of ours destroyed meanwhile, the answer is its last known geometry, never what
// happened to lie in the caller's variables.
TEST_F(WM, GeometryOfADestroyedWindowIsItsLastOne) {
    brxWindow *w = managed(0, 0);
    ::Window xw = brxWindowPriv(w)->xwin;
    // (the function a library loaded later resolves, as the driver does)
    using Fn = Status (*)(Display *, Drawable, ::Window *, int *, int *, unsigned *, unsigned *, unsigned *,
                          unsigned *);
    auto geometry = (Fn)dlsym(RTLD_DEFAULT, "XGetGeometry");
    ASSERT_NE(geometry, nullptr);
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned gw = 0, gh = 0, border = 0, depth = 0;
    ASSERT_NE(geometry(dpy(), xw, &root, &x, &y, &gw, &gh, &border, &depth), 0);
    EXPECT_EQ(gw, 200u);
    EXPECT_EQ(gh, 150u);
    unsigned depthBefore = depth;

    testing::internal::CaptureStderr();
    XDestroyWindow(wm->d, xw);
    XSync(wm->d, False);
    const unsigned junk = 0xDEADBEEF;
    root = junk, x = y = (int)junk, gw = gh = border = depth = junk;
    EXPECT_EQ(geometry(dpy(), xw, &root, &x, &y, &gw, &gh, &border, &depth), 0);
    EXPECT_EQ(gw, 200u);
    EXPECT_EQ(gh, 150u);
    EXPECT_EQ(depth, depthBefore);
    // a drawable never measured: zeros
    gw = gh = junk;
    EXPECT_EQ(geometry(dpy(), xw + 12345, &root, &x, &y, &gw, &gh, &border, &depth), 0);
    EXPECT_EQ(gw, 0u);
    EXPECT_EQ(gh, 0u);
    XSync(dpy(), False);
    pumpUntil([&] {
        wm->serve();
        return count("close", w->id) > 0;
    });
    drain();
    std::string errors = testing::internal::GetCapturedStderr();
    // (the error about a window of ours that is gone is expected and not reported; the other one is)
    char ours[48];
    snprintf(ours, sizeof ours, "resource 0x%lx)", xw);
    EXPECT_EQ(errors.find(ours), std::string::npos) << errors;
}

// The work area: the window manager's for the current desktop, the whole screen without one, and the whole
// screen when the manager's numbers lie outside it.
TEST_F(WM, WorkAreaOfTheCurrentDesktop) {
    int sw = DisplayWidth(dpy(), DefaultScreen(dpy())), sh = DisplayHeight(dpy(), DefaultScreen(dpy()));
    ::Window root = DefaultRootWindow(wm->d);
    struct Case {
        long desktop;           // _NET_CURRENT_DESKTOP, -1: none
        std::vector<long> area; // _NET_WORKAREA, empty: none
        i32 x, y;
        u32 w, h;
    } cases[] = {
        {-1, {}, 0, 0, (u32)sw, (u32)sh},
        {-1, {0, 30, (long)sw, (long)sh - 30}, 0, 30, (u32)sw, (u32)sh - 30},
        {1, {0, 0, 100, 100, 50, 40, 300, 200}, 50, 40, 300, 200},
        {3, {0, 0, 100, 100}, 0, 0, (u32)sw, (u32)sh},  // a desktop past the list: the whole screen
        {-1, {-5, 0, (long)sw + 100, 100}, 0, 0, (u32)sw, (u32)sh},
    };
    for (const Case &c : cases) {
        XDeleteProperty(wm->d, root, wm->atom("_NET_CURRENT_DESKTOP"));
        XDeleteProperty(wm->d, root, wm->atom("_NET_WORKAREA"));
        if (c.desktop >= 0)
            XChangeProperty(wm->d, root, wm->atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                            (const unsigned char *)&c.desktop, 1);
        if (!c.area.empty())
            XChangeProperty(wm->d, root, wm->atom("_NET_WORKAREA"), XA_CARDINAL, 32, PropModeReplace,
                            (const unsigned char *)c.area.data(), (int)c.area.size());
        XSync(wm->d, False);
        i32 x = -1, y = -1;
        u32 w = 0, h = 0;
        brxWindowGetWorkArea(&x, &y, &w, &h);
        EXPECT_EQ((std::vector<long>{x, y, (long)w, (long)h}), (std::vector<long>{c.x, c.y, (long)c.w, (long)c.h}))
            << "desktop " << c.desktop << ", " << c.area.size() << " values";
    }
    XDeleteProperty(wm->d, root, wm->atom("_NET_CURRENT_DESKTOP"));
    XDeleteProperty(wm->d, root, wm->atom("_NET_WORKAREA"));
    XSync(wm->d, False);
}

// Bytes another client writes into our window's properties change nothing: events still reach their record,
// and a foreign window holding the same bytes is not taken for ours.
TEST_F(Gui, ForeignPropertiesChangeNothing) {
    brxWindow *w = window();
    Display *other = XOpenDisplay(nullptr);
    ::Window xw = brxWindowPriv(w)->xwin;
    const char junk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    XChangeProperty(other, xw, XInternAtom(other, "__neptr", False), XA_STRING, 8, PropModeReplace,
                    (const unsigned char *)junk, 16);
    ::Window foreign = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    XChangeProperty(other, foreign, XInternAtom(other, "__neptr", False), XA_STRING, 8, PropModeReplace,
                    (const unsigned char *)junk, 16);
    XMapWindow(other, foreign);
    XSync(other, False);

    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = xw;
    ev.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(other, "WM_DELETE_WINDOW", False);
    XSendEvent(other, xw, False, NoEventMask, &ev);
    XSync(other, False);
    pumpUntil([&] { return count("close") == 1; });
    EXPECT_EQ(only("close")[0].wid, w->id);

    focus(w);
    XSetInputFocus(other, foreign, RevertToParent, CurrentTime);
    XSync(other, False);
    pumpUntil([&] { return brxInputWindow() == 0xFFFFFFFF; });
    XCloseDisplay(other);
}

// The scale follows the first screen's height; without Xinerama the root window gives the desktop. Run on
// servers of several sizes by the build (KVO_EXPECT_SCALE, KVO_EXPECT_DESKTOP = "WxH").
TEST_F(Gui, ScaleAndDesktopOfTheServer) {
    const char *scale = getenv("KVO_EXPECT_SCALE");
    const char *desk = getenv("KVO_EXPECT_DESKTOP");
    if (!scale || !desk) GTEST_SKIP() << "run by the build on servers of given sizes";
    u32 dw = 0, dh = 0;
    i32 dx = -1, dy = -1;
    brxWindowGetDesktopSize(&dw, &dh, &dx, &dy);
    EXPECT_EQ(std::to_string(dw) + "x" + std::to_string(dh), desk);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    brxWindow *w = window();
    EXPECT_FLOAT_EQ(brxWindowScale(w), (float)atof(scale));
    EXPECT_FLOAT_EQ(w->scale, (float)atof(scale));
}

TEST(NoDisplay, InitFailsCleanly) {
    // (the child runs in a fresh process of its own: one forked after earlier tests would have their display
    // open and the driver's threads gone)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            const char *err = nullptr;
            int rc = brxLinuxInitVideo(&err);
            brxWindow *w = brxWindowCreateStruct();
            bool quiet = brxWindowCreate(w) == 0 && brxWindowGetEvent() == nullptr && brxInputWindow() == 0xFFFFFFFF;
            brxWindowShow(w);
            brxWindowSetIcon(w, nullptr, nullptr, nullptr);
            fprintf(stderr, "%s\n", err ? err : "(no reason)");
            exit(rc == -1 && quiet ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "DISPLAY is not set");
}

}  // namespace
