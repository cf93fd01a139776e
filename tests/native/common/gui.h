// Shared pieces of the GUI test programs: a fixture that opens the display (or skips), registers a queue, makes
// windows and pumps events; and xdotool.
#pragma once
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/render/context.h"
#include "common/threads/queue.h"
#include "common/window.h"
#include "common/windowPrivate.h"
#include "lumo/array.h"
#include "lumo/memory.h"

namespace gui {

inline double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// One popped message with a copy of its payload.
struct Msg {
    std::string name;
    u32 wid = 0;
    brxKeyboardEvent key = {};
    brxMouseEvent mouse = {};
    std::string text;
    std::vector<std::string> files;
};

// KVO_TEST_TIME_SCALE (1 when unset): a slower host stretches every deadline of the tests by it.
inline double timeScale() {
    const char *scale = getenv("KVO_TEST_TIME_SCALE");
    return scale && atof(scale) > 0 ? atof(scale) : 1;
}

inline bool haveXdotool() { return system("command -v xdotool >/dev/null 2>&1") == 0; }

// Runs xdotool with the given arguments and waits for it.
inline void xdotool(const std::string &args) {
    std::string cmd = "xdotool " + args;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

class Gui : public ::testing::Test {
protected:
    brxThreadQueue *q = nullptr;
    std::vector<Msg> seen;  // every message popped so far, in order

    void SetUp() override {
        const char *err = nullptr;
        if (brxLinuxInitVideo(&err) != 0) GTEST_SKIP() << "no display: " << err;
        brxWindowLoadDriver();  // as the boot script does once its threads have started
        q = brxThreadQueueCreate();
        brxWindowRegisterQueue(q);
    }

    void TearDown() override {
        if (!q) return;
        brxWindowGetEvent();
        drain();
        brxWindowRegisterQueue(nullptr);
        brxThreadQueueFree(q);
        brxLinuxSettleVideo();  // as the program does before it ends: the driver warm-up is over before exit
    }

    Display *dpy() { return brxWindowDisplay(); }

    // A window created and shown like the boot script does it, waited for until it is on screen.
    brxWindow *window(int w = 200, int h = 150, int x = 0, int y = 0, const char *title = "gui test") {
        brxWindow *win = brxWindowCreateStruct();
        win->width = w, win->height = h, win->x = x, win->y = y, win->title = title;
        EXPECT_NE(brxWindowCreate(win), 0u);
        brxWindowShow(win);
        pumpUntil([&] { return count("repaint", win->id) > 0; });
        return win;
    }

    void focus(brxWindow *w) {
        XSetInputFocus(dpy(), brxWindowPriv(w)->xwin, RevertToParent, CurrentTime);
        XSync(dpy(), False);
        pumpUntil([&] { return brxInputWindow() == w->id; });
    }

    // Pops every queued message into `seen`, copying and freeing its payload.
    void drain() {
        while (brxThreadQueueMessage *m = brxThreadQueuePop(q)) {
            Msg g;
            g.name = m->msg;
            g.wid = m->wid;
            if (m->arg1) {
                if (g.name == "keyDown" || g.name == "keyUp") {
                    g.key = *(brxKeyboardEvent *)m->arg1;
                } else if (g.name.rfind("mouse", 0) == 0) {
                    g.mouse = *(brxMouseEvent *)m->arg1;
                } else if (g.name == "text") {
                    g.text = ((brxTextEvent *)m->arg1)->text;
                    lumoFree(((brxTextEvent *)m->arg1)->text);
                } else if (g.name == "filesDrop") {
                    lumoArrayS *a = (lumoArrayS *)m->arg1;
                    for (u32 i = 0; i < lumoArrayCount(a); i++) {
                        char *s = *(char **)lumoArrayItem(a, i);
                        g.files.push_back(s);
                        lumoFree(s);
                    }
                    lumoArrayFree(a);
                    m->arg1 = nullptr;
                }
                if (m->arg1) lumoFree(m->arg1);
            }
            brxThreadQueueFreeMessage(m);
            seen.push_back(g);
        }
    }

    // Pumps (without draining) for the given seconds.
    void pumpFor(double seconds) {
        double end = now() + seconds;
        while (now() < end) {
            brxWindowGetEvent();
            usleep(2000);
        }
    }

    // Pumps and drains until pred() holds; fails the test, naming `what`, after a minute (times
    // KVO_TEST_TIME_SCALE): CI runs beside other work, where an event can take seconds to arrive.
    void pumpUntil(const std::function<bool()> &pred, const char *what = "a condition") {
        double limit = 60 * timeScale();
        double end = now() + limit;
        for (;;) {
            brxWindowGetEvent();
            drain();
            if (pred()) return;
            if (now() > end) {
                ADD_FAILURE() << "time-out (" << limit << " s) while waiting for " << what;
                return;
            }
            usleep(2000);
        }
    }

    int count(const std::string &name, u32 wid = 0) {
        int n = 0;
        for (auto &m : seen)
            if (m.name == name && (wid == 0 || m.wid == wid)) n++;
        return n;
    }

    std::vector<Msg> only(const std::string &name) {
        std::vector<Msg> out;
        for (auto &m : seen)
            if (m.name == name) out.push_back(m);
        return out;
    }
};

}  // namespace gui
