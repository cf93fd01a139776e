/* runtime.h -- what the program and the script runner share: running script code with a traceback. */
#pragma once

struct lua_State;

/* Calls the function below `nargs` arguments on the stack with a traceback handler. On an error, leaves the
 * message with its traceback on the stack and returns non-zero; otherwise leaves no results. */
int kvoCallTraced(struct lua_State *L, int nargs);

/* Sets the global `arg`: argv[first] becomes arg[0], later ones arg[1..], earlier ones negative indexes. */
void kvoSetArgs(struct lua_State *L, int argc, char **argv, int first);

/* The source folder of the build (what `__basepath` is set to). Exported for the boot scripts. */
extern "C" const char *kvoSourceDir(void);

/* Sets the globals `dbg` (the script debugger's breakpoint) and `__basepath` (the source folder of the build,
 * where the debugger finds the sources of the built-in modules). Returns non-zero, with the message on the
 * stack, when the debugger cannot be loaded. */
int kvoInstallDebugger(struct lua_State *L);

/* The process entry: opens the display (a failure is reported and gives status 1), starts the framework and
 * the main script state with `arg` and `main` = mainModule set, and runs the boot module. Returns the process
 * exit status: 0 after a normal end, non-zero when start-up or the application thread failed. */
int kvoProcessMain(int argc, char **argv, const char *mainModule);
