#include "app/runtime.h"

#include <lua.hpp>

#include "lumo/init.h"
#include "kvo_paths.h"

int kvoCallTraced(lua_State *L, int nargs) {
    int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, brxTraceback);
    lua_insert(L, base);
    int rc = lua_pcall(L, nargs, 0, base);
    lua_remove(L, base);
    return rc;
}

void kvoSetArgs(lua_State *L, int argc, char **argv, int first) {
    lua_createtable(L, argc - first, first + 1);
    for (int i = 0; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - first);
    }
    lua_setfield(L, LUA_GLOBALSINDEX, "arg");
}

extern "C" const char *kvoSourceDir(void) { return KVO_SOURCE_DIR; }

int kvoInstallDebugger(lua_State *L) {
    lua_getglobal(L, "require");
    lua_pushstring(L, "lumo.debugger");
    int rc = lua_pcall(L, 1, 1, 0);
    if (rc != 0) return rc;
    lua_getfield(L, -1, "install");
    lua_remove(L, -2);
    lua_pushstring(L, KVO_SOURCE_DIR);
    return kvoCallTraced(L, 1);
}
