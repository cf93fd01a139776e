// GTK file dialogs on a private Xvfb server, driven with xdotool from a helper process: the dialog is found by
// its title, a path is typed, and the answer must come back as a window message.
#include "gui.h"  // first: GoogleTest before the X headers' macros

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "common/dialogs.h"

extern char **environ;

namespace {

using gui::Gui;

class Dialogs : public Gui {
protected:
    brxWindow *w = nullptr;
    std::string dir;
    std::vector<u32> hookCalls;
    static void up(void *c, u32 u) { ((Dialogs *)c)->hookCalls.push_back(u); }

    void SetUp() override {
        Gui::SetUp();
        if (IsSkipped()) return;
        if (!gui::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
        char tmpl[] = "/tmp/kvo-dialog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // GTK's home (where it keeps recent files, and the folder Alt+Home opens) is the test's own folder.
        setenv("HOME", dir.c_str(), 1);
        dialogInit();
        w = window();
        brxWindowSetKeyboardHook(w, this, nullptr, up);
    }
    void TearDown() override {
        if (!dir.empty()) system(("rm -rf '" + dir + "'").c_str());
        Gui::TearDown();
    }

    // Starts the helper that waits for the dialog titled `title`, focuses it and runs the shell `commands`
    // (xdotool's "type" takes the rest of its command line as text, so each step is a command of its own), then
    // waits for the dialog to go. A loaded machine takes seconds to close a dialog, and may drop keys that come
    // before GTK is ready for them: keys (`tries` > 1) are sent again only when the dialog is still up 20 s after
    // them; after the last try the helper waits a minute, then closes the dialog with Escape and fails. An action
    // that cannot be dropped (a window closed) is sent once (`tries` 1). Every deadline is stretched by
    // KVO_TEST_TIME_SCALE. The helper says on stderr why it failed or tried again: where the focus was, and any
    // message the dialog put up over itself. Such a message (GTK's error for a name it cannot take, from keys a
    // loaded machine mixed up) is modal and takes every key from the dialog, Escape too: the helper closes it before
    // the next try. When it gives up with the dialog
    // still up (never focused, or staying after Escape) it destroys the test's window, which the program answers
    // by cancelling the dialog: the test then fails on the answer instead of waiting in the dialog for ever.
    pid_t drive(const std::string &title, const std::string &commands, int tries = 3) {
        const double scale = gui::timeScale();
        const std::string again = std::to_string((int)(20 * scale)), last = std::to_string((int)(60 * scale));
        const std::string search = "xdotool search --onlyvisible --name '^" + title + "$'";
        const std::string xwin = std::to_string(brxWindowPriv(w)->xwin);
        std::string script =
            // (up: the dialog is shown; gone N: waits up to N s for it to go; giveup: the dialog ended from outside)
            "say() { echo \"dialog helper: $*\" >&2; }; up() { " + search + " >/dev/null 2>&1; }; "
            "gone() { end=$(($(date +%s) + $1)); while up; do [ $(date +%s) -lt $end ] || return 1; sleep 0.1; "
            "done; }; "
            "giveup() { say 'the test window destroyed, which cancels the dialog'; xdotool windowclose " + xwin +
            "; exit 1; }; "
            // (ids: the dialog's windows; messages: the windows it shows over itself, such as GTK's error message
            // for a name it cannot take: modal, so the dialog takes no key while one is up)
            "ids() { " + search + " 2>/dev/null; }; "
            "messages() { for d in $(ids); do t=$(printf '# 0x%x' $d); "
            "  for m in $(xdotool search --onlyvisible --name '' 2>/dev/null); do "
            "    xprop -id $m WM_TRANSIENT_FOR 2>/dev/null | grep -q \"$t\\$\" && echo $m; done; done; }; "
            // (why a try was not taken: where the keys went, and any message of the dialog, closed before the next)
            "report() { say \"the focus on window $(xdotool getwindowfocus 2>/dev/null), the dialog's $(ids | tr '\\n' ' ')\"; "
            "  for m in $(messages); do say \"a message of the dialog up (window $m), closed with Escape\"; "
            "    timeout " + last + " xdotool windowfocus --sync $m key Escape; done; }; "
            "timeout " + last + " xdotool search --sync --onlyvisible --name '^" + title +
            "$' windowfocus --sync >/dev/null || { say 'no dialog shown and focused in " + last +
            " s'; giveup; }; sleep 1; "
            "try=1; while :; do "
            "  if [ $try -lt " + std::to_string(tries) + " ]; then limit=" + again + "; else limit=" + last + "; fi; "
            "  if " + commands + "; then "
            "    gone $limit && exit 0; say \"the dialog still up $limit s after try $try\"; report; "
            // (a step that fails after the dialog went, a confirmation that never came, fails the helper)
            "  else up || { say \"try $try failed, the dialog gone\"; exit 1; }; say \"try $try failed\"; report; fi; "
            "  [ $try -lt " + std::to_string(tries) + " ] || break; try=$((try + 1)); "
            "  up || exit 0; timeout " + last + " " + search + " windowfocus --sync >/dev/null; "
            "done; "
            "up && timeout " + last + " " + search + " windowfocus --sync >/dev/null; "
            "xdotool key Escape; gone " + last + " || { say 'the dialog stays after Escape'; report; giveup; }; exit 1";
        const char *argv[] = {"sh", "-c", script.c_str(), nullptr};
        pid_t pid;
        EXPECT_EQ(posix_spawnp(&pid, "sh", nullptr, nullptr, (char **)argv, environ), 0);
        return pid;
    }
    int finish(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    // The answer of the dialog: (message name, path or "(null)").
    std::pair<std::string, std::string> answer() {
        brxThreadQueueMessage *m = brxThreadQueuePop(q);
        while (m && strncmp(m->msg, "open", 4) && strncmp(m->msg, "save", 4) && strncmp(m->msg, "select", 6)) {
            lumoFree(m->arg1);
            brxThreadQueueFreeMessage(m);
            m = brxThreadQueuePop(q);
        }
        if (!m) return {"(none)", ""};
        auto *e = (brxFileEvent *)m->arg1;
        std::pair<std::string, std::string> r{m->msg, e->path ? e->path : "(null)"};
        EXPECT_EQ(m->wid, w->id);
        lumoFree(e->path);
        lumoFree(e);
        brxThreadQueueFreeMessage(m);
        return r;
    }
    void touch(const std::string &path) { std::ofstream(path) << "x"; }
    // Opens the location entry, types a name in the dialog's current folder and presses Return. (A short name
    // in a folder of its own: a long path would open completion pop-ups that take the keyboard for a while.)
    // The entry completes names of existing files as they are typed and may leave the rest of a completion
    // after the cursor: it is cut first.
    static std::string typeName(const std::string &path) {
        return "xdotool key ctrl+l && sleep 0.5 && xdotool key ctrl+a && xdotool type --delay 40 '" + path +
               "' && sleep 1 && xdotool key shift+End Delete && sleep 0.3 && xdotool key Return";
    }
};

// A filter of one group with the given extensions (the request stays ours to free).
struct Request {
    brxDialogS d{};
    lumoArrayS *groups = lumoArrayNew(2, sizeof(brxOpenExtensions));
    lumoArrayS *exts = lumoArrayNew(4, sizeof(char *));
    Request(const char *folder, std::vector<const char *> extensions) {
        for (const char *e : extensions) lumoArrayAdd(exts, &e);
        brxOpenExtensions g = {"Tapes", exts};
        lumoArrayAdd(groups, &g);
        d.lastFolder = folder;
        d.ext = groups;
    }
    ~Request() {
        lumoArrayFree(exts);
        lumoArrayFree(groups);
    }
};

TEST_F(Dialogs, OpenWithFilterAnswersThePath) {
    std::string file = dir + "/game.TAP";
    touch(file);
    Request r(dir.c_str(), {"tap", "tzx"});
    pid_t helper = drive("Open File", typeName("game.TAP"));
    brxOpenDialog(w, &r.d);
    EXPECT_EQ(finish(helper), 0);
    EXPECT_EQ(answer(), std::make_pair(std::string("openPath"), file));
    ASSERT_FALSE(hookCalls.empty());
    EXPECT_EQ(hookCalls[0], 0xFFFFFFFFu);  // every key of the machine released before the dialog ran
}

TEST_F(Dialogs, EscapeCancelsWithANullPath) {
    Request r(nullptr, {"tap"});
    pid_t helper = drive("Open File", "xdotool key Escape");
    brxOpenDialog(w, &r.d);
    EXPECT_EQ(finish(helper), 0);
    EXPECT_EQ(answer(), std::make_pair(std::string("openPath"), std::string("(null)")));
}

TEST_F(Dialogs, SavingOverAFileAsksFirst) {
    std::string file = dir + "/state.kvostate";
    touch(file);
    Request r(dir.c_str(), {"kvostate"});
    // The first Return meets the confirmation; it is found by its own window, then accepted.
    std::string confirm = "xdotool search --onlyvisible --name '^Save File$'";
    pid_t helper =
        drive("Save File", typeName("state.kvostate") + " && sleep 1.5 && " + confirm + " && xdotool key Return");
    brxSaveDialog(w, &r.d);
    EXPECT_EQ(finish(helper), 0);
    EXPECT_EQ(answer(), std::make_pair(std::string("savePath"), file));
}

TEST_F(Dialogs, FolderDialogAnswersTheFolder) {
    std::string sub = dir + "/disks";
    mkdir(sub.c_str(), 0755);
    // The chooser starts in its recent-files view, where a typed folder is not taken: go home (the test's
    // folder) first, then type the folder's path and select it.
    pid_t helper = drive("Select Folder", "xdotool key alt+Home && sleep 1 && " + typeName("disks/") +
                                              " && sleep 1 && xdotool key alt+s");
    brxSelectFolderDialog(w);
    EXPECT_EQ(finish(helper), 0);
    EXPECT_EQ(answer(), std::make_pair(std::string("selectFolderPath"), sub));
}

// The window destroyed from outside while its dialog is up (GTK's loop has the main thread): the pump sees it at
// once, and the dialog is cancelled. A dialog asked for by a window already gone answers a cancel without showing.
TEST_F(Dialogs, WindowDestroyedMeanwhileCancelsTheDialog) {
    Request r(nullptr, {"tap"});
    std::string xwin = std::to_string(brxWindowPriv(w)->xwin);
    pid_t helper = drive("Open File", "xdotool windowclose " + xwin, 1);
    brxOpenDialog(w, &r.d);
    EXPECT_EQ(finish(helper), 0);
    EXPECT_EQ(brxWindowCanDraw(w), 0u);
    EXPECT_EQ(answer(), std::make_pair(std::string("openPath"), std::string("(null)")));
    brxOpenDialog(w, &r.d);
    EXPECT_EQ(answer(), std::make_pair(std::string("openPath"), std::string("(null)")));
}

}  // namespace
