// GTK 3 file dialogs loaded at run time (see dialogs.h). The few GTK prototypes are declared here by hand.
#include "common/dialogs.h"

#include <ctype.h>
#include <dlfcn.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <chrono>

#include "common/windowPrivate.h"
#include "lumo/memory.h"

namespace {

typedef int gboolean;
typedef void GtkWidget;

// GtkFileChooserAction and GtkResponseType values.
enum { actionOpen = 0, actionSave = 1, actionSelectFolder = 2 };
enum { responseAccept = -3, responseCancel = -6 };

// The entry points, resolved by dialogInit. Names as GTK spells them.
#define BRX_GTK_ENTRY_POINTS(X)                                                                              \
    X(gboolean, gtk_init_check, (int *, char ***)) \
    X(void, gtk_disable_setlocale, (void)) \
    X(GtkWidget *, gtk_file_chooser_dialog_new, (const char *, void *, int, const char *, ...)) \
    X(void *, gtk_file_chooser_native_new, (const char *, void *, int, const char *, const char *)) \
    X(int, gtk_dialog_run, (void *)) \
    X(int, gtk_native_dialog_run, (void *)) \
    X(char *, gtk_file_chooser_get_filename, (void *)) \
    X(void, g_free, (void *)) \
    X(void, gtk_widget_hide, (void *)) \
    X(void, gtk_widget_destroy, (void *)) \
    X(void, gtk_widget_show, (void *)) \
    X(void, gtk_main, (void)) \
    X(gboolean, gtk_main_iteration, (void)) \
    X(gboolean, gtk_events_pending, (void)) \
    X(void, gtk_file_chooser_set_do_overwrite_confirmation, (void *, gboolean)) \
    X(void, g_object_unref, (void *)) \
    X(unsigned, gtk_get_major_version, (void)) \
    X(unsigned, gtk_get_minor_version, (void)) \
    X(void, gtk_window_set_keep_above, (void *, gboolean)) \
    X(void, gtk_window_set_modal, (void *, gboolean)) \
    X(gboolean, gtk_window_activate_focus, (void *)) \
    X(void, gtk_window_set_focus_on_map, (void *, gboolean)) \
    X(void *, gtk_file_filter_new, (void)) \
    X(void, gtk_file_filter_add_pattern, (void *, const char *)) \
    X(void, gtk_file_chooser_set_filter, (void *, void *)) \
    X(gboolean, gtk_file_chooser_set_current_folder, (void *, const char *)) \
    X(void, gtk_dialog_response, (void *, int)) \
    X(unsigned, g_timeout_add, (unsigned, gboolean (*)(void *), void *)) \
    X(gboolean, g_source_remove, (unsigned))

struct Gtk {
#define BRX_GTK_FIELD(ret, name, args) ret(*name) args = nullptr;
    BRX_GTK_ENTRY_POINTS(BRX_GTK_FIELD)
#undef BRX_GTK_FIELD
    bool ready = false;
    bool tried = false;  // dialogInit ran (GTK started or said why not)
};
Gtk gtk;

enum Kind { openFile, saveFile, selectFolder };
struct KindInfo {
    const char *title, *accept, *answer;
    int action;
};
const KindInfo kinds[3] = {
    {"Open File", "_Open", "openPath", actionOpen},
    {"Save File", "_Save", "savePath", actionSave},
    {"Select Folder", "_Select", "selectFolderPath", actionSelectFolder},
};

// One filter with the pattern of every extension of every group; an extension too long for the pattern
// buffer is left out.
void setFilter(GtkWidget *dlg, brxDialogS *d, bool saving) {
    void *filter = gtk.gtk_file_filter_new();
    if (d && d->ext) {
        for (u32 g = 0; g < lumoArrayCount(d->ext); g++) {
            auto *group = (brxOpenExtensions *)lumoArrayItem(d->ext, g);
            if (!group->extensions) continue;
            for (u32 e = 0; e < lumoArrayCount(group->extensions); e++) {
                const char *ext = *(const char **)lumoArrayItem(group->extensions, e);
                char pattern[1024];
                if (ext && brxDialogPattern(ext, saving, pattern) >= 0) gtk.gtk_file_filter_add_pattern(filter, pattern);
            }
        }
    }
    gtk.gtk_file_chooser_set_filter(dlg, filter);
}

// While a dialog runs, GTK's loop has the main thread and the event pump waits. A watch in that loop handles
// the pump's X events in the meantime: a window destroyed from outside is seen at once, so the application thread
// stops drawing into it (it would go on drawing into the destroyed X window for as long as the dialog stays, and
// the GL driver did not survive that), and the dialog of a window that is gone is cancelled.
struct Watch {
    GtkWidget *dlg;
    brxWindow *w;
    unsigned source;  // the GLib source, 0 once it has ended
};
const unsigned kWatchMs = 15;

gboolean watch(void *p) {
    auto *wt = (Watch *)p;
    brxWindowPumpX();
    if (wt->w && brxWindowIsGone(brxWindowPriv(wt->w))) {
        wt->source = 0;
        gtk.gtk_dialog_response(wt->dlg, responseCancel);
        return 0;  // (the source ends)
    }
    return 1;
}

void run(Kind kind, brxWindow *w, brxDialogS *d) {
    const KindInfo &k = kinds[kind];
    if (w) brxWindowCallKeyHook(w, 0xFFFFFFFF, false);
    dialogInit();  // a dialog asked for before the warm-up started GTK
    char *path = nullptr;
    // (a window already gone gets no dialog: the answer is a cancel)
    if (gtk.ready && !(w && brxWindowIsGone(brxWindowPriv(w)))) {
        GtkWidget *dlg = gtk.gtk_file_chooser_dialog_new(k.title, nullptr, k.action, k.accept, responseAccept,
                                                         "_Cancel", responseCancel, nullptr);
        if (kind != selectFolder) {
            setFilter(dlg, d, kind == saveFile);
            if (d && d->lastFolder) gtk.gtk_file_chooser_set_current_folder(dlg, d->lastFolder);
        }
        if (kind == saveFile) gtk.gtk_file_chooser_set_do_overwrite_confirmation(dlg, 1);
        gtk.gtk_window_set_keep_above(dlg, 1);
        gtk.gtk_widget_show(dlg);
        Watch wt = {dlg, w, 0};
        wt.source = gtk.g_timeout_add(kWatchMs, watch, &wt);
        int answer = gtk.gtk_dialog_run(dlg);
        if (wt.source) gtk.g_source_remove(wt.source);
        if (answer == responseAccept) {
            char *name = gtk.gtk_file_chooser_get_filename(dlg);
            if (name) {
                size_t n = strlen(name);
                path = (char *)lumoAlloc((u32)n + 1);
                memcpy(path, name, n);
                gtk.g_free(name);
            }
        }
        if (kind != saveFile) gtk.gtk_widget_hide(dlg);
        gtk.gtk_widget_destroy(dlg);
        doGtkEvents();
    }
    auto *e = (brxFileEvent *)lumoAlloc(sizeof(brxFileEvent));
    e->path = path;
    if (!brxWindowTryPost(k.answer, w ? w->id : 0, e)) {
        lumoFree(path);
        lumoFree(e);
    }
}

const char *libraryName = "libgtk-3.so.0";

}  // namespace

// Tests only: the library dialogInit opens instead of GTK's (and dialogInit may try again).
void brxDialogUseLibrary(const char *name) {
    libraryName = name;
    if (!gtk.ready) gtk.tried = false;
}

extern "C" void dialogInit(void) {
    if (gtk.tried) return;
    gtk.tried = true;
    void *lib = dlopen(libraryName, RTLD_LAZY | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "no file dialogs: %s\n", dlerror());
        return;
    }
#define BRX_GTK_RESOLVE(ret, name, args)                                                       \
    gtk.name = (decltype(gtk.name))dlsym(lib, #name);                                                        \
    if (!gtk.name) {                                                                             \
        fprintf(stderr, "no file dialogs: %s lacks %s\n", libraryName, #name);                   \
        return;                                                                                  \
    }
    BRX_GTK_ENTRY_POINTS(BRX_GTK_RESOLVE)
#undef BRX_GTK_RESOLVE
    // The process's locale was set at start (dialogPrepareLocale): GTK must not set it again while other
    // threads run.
    gtk.gtk_disable_setlocale();
    if (!gtk.gtk_init_check(nullptr, nullptr)) {
        fprintf(stderr, "no file dialogs: GTK cannot start (no display?)\n");
        return;
    }
    gtk.ready = true;
}

extern "C" void dialogPrepareLocale(void) { setlocale(LC_ALL, ""); }

extern "C" void dialogWarmUp(void) {
    using clock = std::chrono::steady_clock;
    static clock::time_point first = clock::now();
    if (gtk.tried || clock::now() - first < std::chrono::milliseconds(1500)) return;
    dialogInit();
}

extern "C" void doGtkEvents(void) {
    if (!gtk.ready) return;
    while (gtk.gtk_events_pending()) gtk.gtk_main_iteration();
}

extern "C" void brxOpenDialog(brxWindow *w, brxDialogS *d) { run(openFile, w, d); }
extern "C" void brxSaveDialog(brxWindow *w, brxDialogS *d) { run(saveFile, w, d); }
extern "C" void brxSelectFolderDialog(brxWindow *w) { run(selectFolder, w, nullptr); }

extern "C" i32 brxDialogPattern(const char *ext, u32 saving, char *out) {
    out[0] = 0;
    size_t n = strlen(ext);
    if (n > 255) return -1;
    char *o = out;
    *o++ = '*';
    *o++ = '.';
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)ext[i];
        if (c < 128 && isalpha(c)) {
            char up = (char)toupper(c), low = (char)tolower(c);
            char first = saving ? (char)c : up, second = first == up ? low : up;
            *o++ = '[';
            *o++ = first;
            *o++ = second;
            *o++ = ']';
        } else {
            *o++ = (char)c;
        }
    }
    *o = 0;
    return (i32)(o - out);
}
