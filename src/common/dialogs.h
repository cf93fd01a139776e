/* dialogs.h -- open, save and select-folder dialogs: the desktop's GTK 3 file choosers, loaded at run time.
 *
 * dialogInit (main thread, once) opens "libgtk-3.so.0" and starts GTK; without it (no library, a missing entry
 * point, GTK cannot start) it says so once on standard error and every dialog request is answered at once with
 * a null path, so the requesting window leaves its dialog state. Starting GTK costs a good part of a launch, so
 * the program does not wait for it: the event pump starts it (dialogWarmUp) once the windows have been up for
 * a moment, or the first dialog request does. The locale GTK would set is set at start instead
 * (dialogPrepareLocale), before any other thread runs. The dialogs run modally
 * on the main thread and answer on the registered window queue: "openPath", "savePath", "selectFolderPath"
 * with the window's id and a brxFileEvent (path from lumoAlloc, null when cancelled; the receiver frees both).
 * Any answer but accept counts as a cancel. Before a dialog runs, the window's keyboard hook is told to release
 * every key. While the dialog is open the pump's X events are still handled (brxWindowPumpX, every 15 ms): a
 * window destroyed from outside meanwhile is seen at once, and its dialog is cancelled; a window already gone gets
 * no dialog, only the cancel. */
#pragma once
#include "common/window.h"
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN brx.interfaces.window.dialogs */
/* FFI-REQUIRE brx.interfaces.window */
void dialogInit(void);
/* setlocale(LC_ALL, "") as GTK would: call at start, before other threads run. */
void dialogPrepareLocale(void);
/* Called by the event pump once a window has been shown: starts GTK (dialogInit) once 1.5 s have passed since
 * its first call. */
void dialogWarmUp(void);
/* Runs GTK's pending events (the event pump's first step). */
void doGtkEvents(void);
void brxOpenDialog(brxWindow *w, brxDialogS *d);
void brxSaveDialog(brxWindow *w, brxDialogS *d);
void brxSelectFolderDialog(brxWindow *w);
/* The case-insensitive pattern of one extension: "*." and each letter as a bracket pair of both cases (upper
 * case first when opening, the given letter first when saving), into out (1024 bytes). Returns its length, or
 * -1 when the extension is longer than 255 characters (out is then ""). */
i32 brxDialogPattern(const char *ext, u32 saving, char *out);
/* FFI-END */

#ifdef __cplusplus
}
#endif
