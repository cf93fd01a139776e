// Script states: standard libraries, LPeg and the searcher that finds built-in bytecode modules.
#include "lumo/init.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <lua.hpp>

extern "C" int luaopen_lpeg(lua_State *L);

// LuaJIT's machine code, kept writable and executable (every program links with --wrap=mprotect, and LuaJIT is
// the only statically linked code that calls mprotect). LuaJIT switches its code area between read-write and
// read-execute around every trace it compiles or links. Taking a permission away makes the kernel flush that
// range from the TLB of every core running one of the process's threads (the GL driver's, the emulation's) and
// wait for all of them: under a loaded or virtualised host each switch costs up to milliseconds, and a window
// of views compiles hundreds of traces a second while it warms up (the debugger workspace spent two thirds of its
// application thread there). Asked for either, the area becomes read-write-execute once; later calls change
// nothing and the kernel returns at once. KVO_JIT_PROTECT=1 in the environment keeps LuaJIT's own switching.
extern "C" int __real_mprotect(void *addr, size_t len, int prot);
extern "C" int __wrap_mprotect(void *addr, size_t len, int prot) {
    static int keep = -1;
    if (keep < 0) {
        const char *e = getenv("KVO_JIT_PROTECT");
        keep = e && e[0] && strcmp(e, "0") != 0;
    }
    if (!keep && (prot == (PROT_READ | PROT_EXEC) || prot == (PROT_READ | PROT_WRITE)))
        prot = PROT_READ | PROT_WRITE | PROT_EXEC;
    return __real_mprotect(addr, len, prot);
}

// The preload searcher, extended: a module with no package.preload entry is looked up in the process's own
// symbol table as "luaJIT_BC_" + name (everything up to the first "-" dropped, "." -> "_") and loaded from
// there. The bytecode keeps the "@code/..." source name it was compiled with. Built-in modules therefore win
// over files of the same name on package.path.
static int searchBuiltin(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    lua_getfield(L, -1, "preload");
    lua_getfield(L, -1, name);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 3);

    const char *dash = strchr(name, '-');
    const char *base = dash ? dash + 1 : name;
    char sym[256];
    int n = snprintf(sym, sizeof sym, "luaJIT_BC_%s", base);
    if (n < 0 || n >= (int)sizeof sym) {
        lua_pushfstring(L, "\n\tno built-in module '%s' (name too long)", name);
        return 1;
    }
    for (char *p = sym; *p; p++)
        if (*p == '.') *p = '_';
    const char *bc = (const char *)dlsym(RTLD_DEFAULT, sym);
    if (!bc) {
        lua_pushfstring(L, "\n\tno field package.preload['%s']\n\tno built-in symbol '%s'", name, sym);
        return 1;
    }
    // Bytecode is self-delimiting: the loader stops at its end.
    if (luaL_loadbuffer(L, bc, ~(size_t)0, name) != 0) return lua_error(L);
    return 1;
}

extern "C" int brxTraceback(lua_State *L) {
    const char *msg = lua_tostring(L, 1);
    if (!msg) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_isstring(L, -1)) return 1;
        msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    lua_getfield(L, -1, "traceback");
    lua_pushstring(L, msg);
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

extern "C" lua_State *brxInitLua(void) { return brxInitLuaWith(nullptr, nullptr); }

// The same state over a caller's allocator (nullptr: LuaJIT's own). The fuzz targets pass one over
// malloc/realloc/free so that AddressSanitizer sees every Lua string and table.
extern "C" lua_State *brxInitLuaWith(lua_Alloc alloc, void *ud) {
    lua_State *L = alloc ? lua_newstate(alloc, ud) : luaL_newstate();
    if (!L) {
        fputs("FATAL: Failed to create a lua state.", stderr);
        exit(-1);
    }
    lua_gc(L, LUA_GCSTOP, 0);
    luaL_openlibs(L);
    lua_gc(L, LUA_GCRESTART, -1);

    // A window of views runs many hot paths: LuaJIT's default limits (512 KB of machine code, 1000 traces) run
    // out, and running out flushes every trace, so the whole program goes back to the interpreter to be
    // compiled again.
    if (luaL_dostring(L, "jit.opt.start('maxmcode=8192', 'maxtrace=4000')") != 0) lua_pop(L, 1);

    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    lua_getfield(L, -1, "loaders");
    lua_pushcfunction(L, searchBuiltin);
    lua_rawseti(L, -2, 1);
    lua_pop(L, 1);

    // LPeg, already loaded under its framework name (and its own, which LPeg's re module asks for).
    lua_getfield(L, -1, "loaded");
    lua_pushcfunction(L, luaopen_lpeg);
    lua_call(L, 0, 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "lumo.text.lpeg");
    lua_setfield(L, -2, "lpeg");
    lua_settop(L, 0);
    return L;
}
