// Key tables under a real X server, and keyboard input injected with xdotool.
#include "gui.h"  // first: GoogleTest before the X headers' macros

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <map>
#include <mutex>

namespace {

using gui::Gui;

// The usage each key's unshifted keysym stands for (US layout on the evdev key codes).
const std::map<KeySym, u32> &keysymUsage() {
    static const std::map<KeySym, u32> m = [] {
        std::map<KeySym, u32> t;
        for (int i = 0; i < 26; i++) t[XK_a + i] = 4 + i;
        for (int i = 1; i <= 9; i++) t[XK_0 + i] = 29 + i;
        t[XK_0] = 39;
        for (int i = 0; i < 12; i++) t[XK_F1 + i] = 58 + i;
        const std::pair<KeySym, u32> rest[] = {
            {XK_Escape, 41}, {XK_minus, 45}, {XK_equal, 46}, {XK_BackSpace, 42}, {XK_Tab, 43},
            {XK_bracketleft, 47}, {XK_bracketright, 48}, {XK_Return, 40}, {XK_Control_L, 224},
            {XK_semicolon, 51}, {XK_apostrophe, 52}, {XK_grave, 53}, {XK_Shift_L, 225}, {XK_backslash, 49},
            {XK_comma, 54}, {XK_period, 55}, {XK_slash, 56}, {XK_Shift_R, 229}, {XK_KP_Multiply, 85},
            {XK_Alt_L, 226}, {XK_space, 44}, {XK_Caps_Lock, 57}, {XK_Num_Lock, 83}, {XK_Scroll_Lock, 71},
            {XK_KP_Home, 95}, {XK_KP_Up, 96}, {XK_KP_Prior, 97}, {XK_KP_Subtract, 86}, {XK_KP_Left, 92},
            {XK_KP_Begin, 93}, {XK_KP_Right, 94}, {XK_KP_Add, 87}, {XK_KP_End, 89}, {XK_KP_Down, 90},
            {XK_KP_Next, 91}, {XK_KP_Insert, 98}, {XK_KP_Delete, 99}, {XK_less, 100}, {XK_KP_Enter, 88},
            {XK_Control_R, 228}, {XK_KP_Divide, 84}, {XK_Print, 70}, {XK_Alt_R, 230}, {XK_Home, 74},
            {XK_Up, 82}, {XK_Prior, 75}, {XK_Left, 80}, {XK_Right, 79}, {XK_End, 77}, {XK_Down, 81},
            {XK_Next, 78}, {XK_Insert, 73}, {XK_Delete, 76}, {XK_KP_Equal, 103}, {XK_Pause, 72},
            {XK_Super_L, 227}, {XK_Super_R, 231}, {XK_Menu, 118},
        };
        for (auto &p : rest) t[p.first] = p.second;
        return t;
    }();
    return m;
}

// Every mapped key code gives the keysym of its usage; F13-F24, which the evdev keymap binds to launcher
// keysyms, are checked by their key names (FK13-FK24) instead.
TEST_F(Gui, KeyTableMatchesTheServersKeysyms) {
    XkbDescPtr xkb = XkbGetMap(dpy(), 0, XkbUseCoreKbd);
    ASSERT_NE(xkb, nullptr);
    ASSERT_EQ(XkbGetNames(dpy(), XkbKeyNamesMask, xkb), Success);
    int mapped = 0;
    for (u32 code = 0; code < 256; code++) {
        u32 usage = brxWindowKeyUsage(code);
        if (usage == 255) continue;
        mapped++;
        if (code >= 191 && code <= 202) {
            char want[8];
            snprintf(want, sizeof want, "FK%u", code - 191 + 13);
            EXPECT_EQ(std::string(xkb->names->keys[code].name, strnlen(xkb->names->keys[code].name, 4)), want);
            EXPECT_EQ(usage, 104 + (code - 191));
            continue;
        }
        KeySym sym = XkbKeycodeToKeysym(dpy(), (KeyCode)code, 0, 0);
        auto it = keysymUsage().find(sym);
        if (it == keysymUsage().end()) {
            ADD_FAILURE() << "code " << code << " gives keysym " << XKeysymToString(sym);
            continue;
        }
        EXPECT_EQ(usage, it->second) << "code " << code << " (" << XKeysymToString(sym) << ")";
    }
    XkbFreeKeyboard(xkb, 0, True);
    EXPECT_EQ(mapped, 118);
    // Codes outside the table have no usage.
    for (u32 code : {0u, 8u, 92u, 93u, 97u, 109u, 120u, 126u, 190u, 203u, 255u, 256u, 1000u})
        EXPECT_EQ(brxWindowKeyUsage(code), 255u) << code;
}

TEST(KeyNames, Table) {
    const std::pair<u32, const char *> named[] = {
        {4, "A"}, {29, "Z"}, {30, "1"}, {39, "0"}, {40, "Return"}, {49, "\\"}, {52, "'"}, {53, "`"},
        {58, "F1"}, {69, "F12"}, {99, "Keypad ."}, {101, "Application"}, {104, "F13"}, {115, "F24"},
        {134, "Keypad = (AS400)"}, {158, "Return"}, {221, "Keypad Hexadecimal"}, {224, "Left Ctrl"},
        {231, "Right GUI"}, {257, "ModeSwitch"}, {282, "Sleep"},
    };
    for (auto &n : named) {
        ASSERT_NE(brxWindowKeyName(n.first), nullptr) << n.first;
        EXPECT_STREQ(brxWindowKeyName(n.first), n.second) << n.first;
        EXPECT_STREQ(brxWindowScancodeName(n.first), n.second) << n.first;
    }
    for (u32 u : {0u, 1u, 3u, 100u, 130u, 222u, 232u, 256u, 283u, 1000u, 0xFFFFFFFFu})
        EXPECT_EQ(brxWindowKeyName(u), nullptr) << u;
}

// A keyboard hook that records what the pump hands a machine.
// A window's keyboard hook recording its calls, set for the hook's life: the fixture's windows outlive a test (a
// later test in the same process would otherwise call into a hook gone with the earlier one's stack).
struct Hook {
    brxWindow *w;
    explicit Hook(brxWindow *win) : w(win) { brxWindowSetKeyboardHook(w, this, down, up); }
    ~Hook() { brxWindowSetKeyboardHook(w, nullptr, nullptr, nullptr); }
    std::mutex m;
    std::vector<std::pair<bool, u32>> calls;  // (down, usage)
    static void down(void *c, u32 u) { ((Hook *)c)->add(true, u); }
    static void up(void *c, u32 u) { ((Hook *)c)->add(false, u); }
    void add(bool d, u32 u) {
        std::lock_guard<std::mutex> g(m);
        calls.emplace_back(d, u);
    }
    int countOf(bool d, u32 u) {
        int n = 0;
        for (auto &c : calls) n += c.first == d && c.second == u;
        return n;
    }
};

TEST_F(Gui, HeldKeyRepeatsAndReachesTheHook) {
    if (!gui::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
    brxWindow *w = window();
    Hook hook(w);
    // (the test servers start with the auto-repeat off: on for this one)
    XKeyboardControl kc{};
    kc.auto_repeat_mode = AutoRepeatModeOn;
    XChangeKeyboardControl(dpy(), KBAutoRepeatMode, &kc);
    XSync(dpy(), False);
    focus(w);
    // (held until the repeats have come: a loaded server repeats later than every 40 ms)
    gui::xdotool("keydown a");
    pumpUntil([&] { return count("keyDown") >= 5; });
    gui::xdotool("keyup a");
    pumpUntil([&] { return count("keyUp") >= 1; });
    auto downs = only("keyDown");
    ASSERT_GE(downs.size(), 5u);  // first press, then repeats every 40 ms after about 660 ms
    EXPECT_EQ(downs[0].key.repeat, 0u);
    for (size_t i = 1; i < downs.size(); i++) EXPECT_EQ(downs[i].key.repeat, 1u);
    for (auto &d : downs) {
        EXPECT_EQ(d.key.keycode, 4u);
        EXPECT_EQ(d.key.scancode, 4u);
        EXPECT_EQ(d.wid, w->id);
    }
    auto ups = only("keyUp");
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].key.keycode, 4u);
    EXPECT_EQ(ups[0].key.repeat, 0u);
    EXPECT_EQ(hook.countOf(true, 4), (int)downs.size());  // every press, auto-repeats included
    EXPECT_EQ(hook.countOf(false, 4), 1);
}

TEST_F(Gui, AltKeysSkipTheHookAndCarryMagic) {
    if (!gui::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
    brxWindow *w = window();
    Hook hook(w);
    focus(w);
    gui::xdotool("keydown alt keydown b keyup b keyup alt");
    pumpUntil([&] { return count("keyUp") >= 2; });
    bool found = false;
    for (auto &d : only("keyDown")) {
        if (d.key.keycode != 5) continue;
        found = true;
        EXPECT_EQ(d.key.magic, 8u);
        EXPECT_EQ(d.key.flags & 4u, 4u);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(hook.countOf(true, 5), 0);
    EXPECT_EQ(hook.countOf(false, 5), 0);
    EXPECT_EQ(count("text"), 0);
}

TEST_F(Gui, PrintableKeysGiveTextButNotWithCtrl) {
    if (!gui::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
    brxWindow *w = window();
    focus(w);
    gui::xdotool("key a shift+b ctrl+c Return 1");
    pumpUntil([&] { return count("keyUp") >= 7; });
    std::string text;
    for (auto &t : only("text")) text += t.text;
    EXPECT_EQ(text, "aB1");
    auto downs = only("keyDown");
    bool shifted = false;
    for (auto &d : downs)
        if (d.key.keycode == 5) shifted = (d.key.flags & 1u) != 0;
    EXPECT_TRUE(shifted);
}

// Presses another client sends (as a test tool does to a window without the focus) carry time 0, and the server
// stamps every event it hands this client between two of its requests with one serial: each is still a key.
TEST_F(Gui, SentPressesSharingTimeAndSerialAreEachAKey) {
    brxWindow *w = window();
    Display *other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ::Window xwin = brxWindowPriv(w)->xwin;
    for (KeySym sym : {XK_a, XK_b, XK_Return, XK_c}) {
        for (int type : {KeyPress, KeyRelease}) {
            XEvent ev = {};
            ev.xkey.type = type;
            ev.xkey.display = other;
            ev.xkey.window = xwin;
            ev.xkey.root = DefaultRootWindow(other);
            ev.xkey.time = CurrentTime;
            ev.xkey.same_screen = True;
            ev.xkey.keycode = XKeysymToKeycode(other, sym);
            XSendEvent(other, xwin, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
        }
    }
    XSync(other, False);
    XCloseDisplay(other);
    pumpUntil([&] { return count("keyUp") >= 4; });
    std::vector<u32> downs;
    for (auto &d : only("keyDown")) downs.push_back(d.key.keycode);
    EXPECT_EQ(downs, (std::vector<u32>{4, 5, 40, 6}));
    std::string text;
    for (auto &t : only("text")) text += t.text;
    EXPECT_EQ(text, "abc");
}

TEST_F(Gui, FocusLossReleasesEveryKeyOfTheMachine) {
    brxWindow *w = window();
    Hook hook(w);
    focus(w);
    XSetInputFocus(dpy(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(dpy(), False);
    pumpUntil([&] {
        std::lock_guard<std::mutex> g(hook.m);
        return hook.countOf(false, 0xFFFFFFFF) == 1;
    });
    EXPECT_EQ(brxInputWindow(), 0xFFFFFFFFu);
}

}  // namespace
