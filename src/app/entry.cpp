// The process entry shared by the program and the GUI test host: starts the framework and the main script state,
// lets the main module's console part answer the command lines that need no display (help, lists), then opens
// the display and runs the boot module, which serves the windows until the application ends.
#include <stdio.h>

#include <lua.hpp>

#include "app/runtime.h"
#include "common/dialogs.h"
#include "common/startupWarm.h"
#include "common/timer.h"
#include "common/window.h"
#include "lumo/init.h"

namespace {

// Runs __bootConsole (the globals `main` and `arg` set): true with the exit status when it answered the command
// line.
bool answeredOnConsole(lua_State *L, int *status) {
    lua_getfield(L, LUA_GLOBALSINDEX, "require");
    lua_pushstring(L, "__bootConsole");
    if (kvoCallTraced(L, 1) != 0) {
        fprintf(stderr, "ERROR in bootcode: %s\n", lua_tostring(L, -1));
        *status = 1;
        return true;
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "__consoleStatus");
    bool answered = !lua_isnil(L, -1);
    if (answered) *status = (int)lua_tointeger(L, -1);
    lua_settop(L, 0);
    return answered;
}

}  // namespace

int kvoProcessMain(int argc, char **argv, const char *mainModule) {
    brxStartupHeapSetUp();  // (before any thread starts)
    brxTimerTrace("main");
    lumoInit();
    lua_State *L = brxInitLua();
    brxTimerTrace("main script state made");
    kvoSetArgs(L, argc, argv, 0);
    lua_pushstring(L, mainModule);
    lua_setfield(L, LUA_GLOBALSINDEX, "main");
    int answer = 0;
    if (answeredOnConsole(L, &answer)) {
        lua_close(L);
        return answer;
    }
    brxTimerTrace("command line read");
    brxStartupHeapWarm();
    const char *err = nullptr;
    if (brxLinuxInitVideo(&err) != 0) {
        fprintf(stderr, "ERROR: %s\n", err);
        lua_close(L);
        return 1;
    }
    dialogPrepareLocale();  // GTK itself starts later, from the event pump (dialogWarmUp), as GLFW does
    brxTimerTrace("display open");

    lua_getfield(L, LUA_GLOBALSINDEX, "require");
    lua_pushstring(L, "__boot");
    if (kvoCallTraced(L, 1) != 0) {
        fprintf(stderr, "ERROR in bootcode: %s\n", lua_tostring(L, -1));
        lua_close(L);
        brxLinuxSettleVideo();
        return 1;
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "__exitStatus");
    int status = (int)lua_tointeger(L, -1);
    lua_close(L);
    brxLinuxSettleVideo();
    return status;
}
