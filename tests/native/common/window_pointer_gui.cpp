// Pointer input injected with xdotool: clicks, double clicks, the wheel, coalesced motion and raw motion under
// an exclusive capture.
#include "gui.h"  // first: GoogleTest before the X headers' macros

namespace {

using gui::Gui;

class Pointer : public Gui {
protected:
    brxWindow *w = nullptr;
    void SetUp() override {
        Gui::SetUp();
        if (IsSkipped()) return;
        if (!gui::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
        w = window(200, 150, 0, 0);
        focus(w);
        gui::xdotool("mousemove 50 60");
        pumpUntil([&] { return count("mouseMove") > 0; });
        seen.clear();
    }
};

TEST_F(Pointer, ClicksCountDoublesAndStartOver) {
    gui::xdotool("click --repeat 3 --delay 300 1");
    pumpUntil([&] { return count("mouseUp") == 3; });
    auto downs = only("mouseDown");
    ASSERT_EQ(downs.size(), 3u);
    const u32 clicks[] = {1, 2, 1};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(downs[i].mouse.clicks, clicks[i]) << i;
        EXPECT_EQ(downs[i].mouse.button, 1u);
        EXPECT_EQ(downs[i].mouse.x, 50.0f);
        EXPECT_EQ(downs[i].mouse.y, 60.0f);
    }
    for (auto &u : only("mouseUp")) EXPECT_EQ(u.mouse.clicks, 1u);
}

// A double click is two presses of one button on one spot of one window: a press elsewhere, of another button or
// in another window soon after (a menu's entry chosen just after the button that opened it) starts a new count.
TEST_F(Pointer, PressesElsewhereStartANewCount) {
    brxWindow *other = window(200, 150, 300, 0, "other");
    gui::xdotool("click 1 mousemove 90 60 click 1 click 3 click 1 mousemove 350 60 click 1");
    pumpUntil([&] { return count("mouseUp") == 5; });
    auto downs = only("mouseDown");
    ASSERT_EQ(downs.size(), 5u);
    struct Press {
        u32 wid, button;
        float x;
    };
    const Press want[] = {{w->id, 1, 50}, {w->id, 1, 90}, {w->id, 2, 90}, {w->id, 1, 90}, {other->id, 1, 50}};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(downs[i].wid, want[i].wid) << i;
        EXPECT_EQ(downs[i].mouse.button, want[i].button) << i;
        EXPECT_EQ(downs[i].mouse.x, want[i].x) << i;
        EXPECT_EQ(downs[i].mouse.clicks, 1u) << i;
    }
}

TEST_F(Pointer, ButtonsAndWheel) {
    gui::xdotool("click 3 click 2 click 4 click 5");
    pumpUntil([&] { return count("mouseWheel") == 2 && count("mouseUp") == 2; });
    auto downs = only("mouseDown");
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].mouse.button, 2u);  // X's right button
    EXPECT_EQ(downs[1].mouse.button, 3u);  // X's middle button
    auto wheel = only("mouseWheel");
    EXPECT_EQ(wheel[0].mouse.sy, -35.0f);
    EXPECT_EQ(wheel[1].mouse.sy, 35.0f);
    EXPECT_EQ(wheel[0].mouse.x, 50.0f);
}

TEST_F(Pointer, MotionBurstLeavesOneMovePerWindow) {
    gui::xdotool("mousemove 60 60 mousemove 70 70 mousemove 80 75 mousemove 90 80");
    XSync(dpy(), False);
    pumpFor(0.2);  // pump without popping: the moves pile up in the queue
    drain();
    auto moves = only("mouseMove");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].mouse.x, 90.0f);
    EXPECT_EQ(moves[0].mouse.y, 80.0f);
    EXPECT_EQ(moves[0].mouse.dx, 10.0f);  // the last step
    EXPECT_EQ(moves[0].mouse.dy, 5.0f);
}

TEST_F(Pointer, ExclusiveCaptureReportsRawMotion) {
    brxWindowBeginCapture(w, 1);
    pumpFor(0.05);
    drain();
    seen.clear();
    gui::xdotool("mousemove_relative 10 5");
    // (a busy server may hand the device's motion over in more than one raw event: the sum is what counts)
    float dx = 0, dy = 0;
    auto sum = [&] {
        dx = dy = 0;
        for (auto &m : only("mouseMove")) {
            EXPECT_EQ(m.wid, w->id);
            dx += m.mouse.dx;
            dy += m.mouse.dy;
        }
        return dx >= 20.0f && dy >= 10.0f;
    };
    pumpUntil(sum);
    pumpFor(0.05);
    sum();
    EXPECT_EQ(dx, 20.0f);
    EXPECT_EQ(dy, 10.0f);
    brxWindowEndCapture(w);
}

}  // namespace
