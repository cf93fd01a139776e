// libFuzzer entry for the script readers: one program, run by the name fuzz_<name> (a link to it) for the target
// tests/fuzz/targets/<name>.lua, whose chunk sets fuzzRun(bytes) over one input (a Lua string).
//
// Outcomes: a normal return, or an error raised with the reader's own message, passes. An error raised by the
// runtime itself ("attempt to ...", "bad argument ...", "stack overflow") is a fault in the reader and aborts, as
// does fuzz.fail() (a broken property). Sanitizer reports, crashes, timeouts and memory limits are libFuzzer's.
//
// The state runs over malloc/realloc/free so that AddressSanitizer sees Lua's own memory. With the JIT off, a line
// hook counts each (chunk, line) pair into libFuzzer's extra counters: coverage of the script code. KVO_FUZZ_SPEED=1
// leaves the JIT on and the hook out (speed runs).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include <lua.hpp>

#include "app/runtime.h"
#include "lumo/init.h"
#include "kvo_paths.h"

namespace {

std::string gTarget;  // the target's name: the program's own name without "fuzz_"

constexpr size_t kCounters = 1 << 16;
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t gLineCounters[kCounters];

lua_State *gL;
int gRun = LUA_NOREF;
unsigned gCalls;

// The chunk's part of a line's counter hash: the chunk name's address (the same for every function of a chunk),
// mixed. The debug information that gives it ("S") copies the chunk name on every call, so it is kept per running
// function in a direct-mapped cache. The allocator drops a function's entry when the function is freed, so an
// address taken again by another function never finds an entry of the old one.
// The harness's own per-line and per-allocation work gives libFuzzer no coverage of its own (its branches follow the
// cache, not the input).
#define KVO_UNCOUNTED __attribute__((no_sanitize("coverage")))

struct ChunkEntry {
    const void *fn;
    uintptr_t chunk;
};
constexpr size_t kChunkSlots = 1 << 12;
ChunkEntry gChunks[kChunkSlots];

KVO_UNCOUNTED size_t chunkSlot(const void *fn) { return ((uintptr_t)fn >> 4) * 0x9E3779B1u >> 20 & (kChunkSlots - 1); }

KVO_UNCOUNTED void forgetChunk(const void *p) {
    ChunkEntry &e = gChunks[chunkSlot(p)];
    if (e.fn == p) e.fn = nullptr;
}

KVO_UNCOUNTED void *allocate(void *, void *ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        if (ptr) forgetChunk(ptr);
        free(ptr);
        return nullptr;
    }
    return realloc(ptr, nsize);
}

KVO_UNCOUNTED bool chunkOf(lua_State *L, lua_Debug *ar, uintptr_t *chunk) {
    if (!lua_getinfo(L, "f", ar)) return false;
    const void *fn = lua_topointer(L, -1);
    ChunkEntry &e = gChunks[chunkSlot(fn)];
    if (e.fn == fn && fn) {
        lua_pop(L, 1);
        *chunk = e.chunk;
        return true;
    }
    lua_Debug info;
    if (!lua_getinfo(L, ">S", &info)) return false;  // pops the function
    // Only the low 31 bits of the sum in countLine reach the counter index: 32 bits of the product are kept.
    e.fn = fn;
    e.chunk = *chunk = (uint32_t)((uintptr_t)info.source * 0x9E3779B1u);
    return true;
}

KVO_UNCOUNTED void countLine(lua_State *L, lua_Debug *ar) {
    uintptr_t chunk;
    if (!chunkOf(L, ar, &chunk)) return;
    uintptr_t h = chunk + (uintptr_t)ar->currentline * 0x85EBCA77u;
    h ^= h >> 15;
    uint8_t &c = gLineCounters[h & (kCounters - 1)];
    if (c != 0xff) c++;
}

[[noreturn]] void fault(const char *what, const char *msg) {
    fprintf(stderr, "\n==fuzz== %s (%s)\n%s\n", what, gTarget.c_str(), msg);
    abort();
}

int failProperty(lua_State *L) {
    fault("broken property", luaL_optstring(L, 1, "(no message)"));
}

bool gCoverage;

// fuzzNative.coverage(on): the line hook off while a target does its own bookkeeping (building and comparing what
// a property needs), on again after; nothing in speed runs.
int setCoverage(lua_State *L) {
    if (gCoverage) {
        if (lua_toboolean(L, 1)) lua_sethook(L, countLine, LUA_MASKLINE, 0);
        else lua_sethook(L, nullptr, 0, 0);
    }
    return 0;
}

// An error of the runtime itself starts with the position it happened at ("code/x.lua:12: attempt to index
// ..."): a reader's own message that merely quotes such words from its input does not count.
bool runtimeError(const char *msg) {
    static const char *const kinds[] = {"attempt to ", "bad argument", "stack overflow", "C stack overflow"};
    const char *p = msg;
    while (*p && *p != ' ' && *p != '\n') {
        if (p[0] == ':' && p[1] >= '0' && p[1] <= '9') {
            const char *q = p + 1;
            while (*q >= '0' && *q <= '9') q++;
            if (q[0] == ':' && q[1] == ' ') {
                for (const char *k : kinds)
                    if (strncmp(q + 2, k, strlen(k)) == 0) return true;
                return false;
            }
        }
        p++;
    }
    return strncmp(msg, "stack overflow", 14) == 0 || strncmp(msg, "C stack overflow", 16) == 0;
}

// Natives a target keeps for the whole process (a controller, an audio device) are freed by its fuzzClose.
void closeState() {
    if (!gL) return;
    lua_getfield(gL, LUA_GLOBALSINDEX, "fuzzClose");
    if (lua_isfunction(gL, -1)) {
        if (kvoCallTraced(gL, 0) != 0) fprintf(stderr, "fuzzClose: %s\n", lua_tostring(gL, -1));
    }
    lua_settop(gL, 0);
    lua_close(gL);
    gL = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    const char *self = *argc > 0 ? (*argv)[0] : "";
    const char *base = strrchr(self, '/');
    base = base ? base + 1 : self;
    if (strncmp(base, "fuzz_", 5) != 0 || base[5] == '\0') {
        fprintf(stderr, "%s: run as fuzz_NAME (a link to this program) for the target tests/fuzz/targets/NAME.lua\n", self);
        exit(1);
    }
    gTarget = base + 5;
    lumoInit();
    gL = brxInitLuaWith(allocate, nullptr);
    lua_State *L = gL;
    kvoSetArgs(L, *argc, *argv, 0);
    // tests/fuzz/ holds the targets' shared helpers (fuzz.lua).
    luaL_dostring(L, "package.path = '" KVO_SOURCE_DIR "/tests/fuzz/?.lua;' .. package.path");
    lua_newtable(L);
    lua_pushcfunction(L, failProperty);
    lua_setfield(L, -2, "fail");
    lua_pushcfunction(L, setCoverage);
    lua_setfield(L, -2, "coverage");
    lua_setfield(L, LUA_GLOBALSINDEX, "fuzzNative");
    const char *speed = getenv("KVO_FUZZ_SPEED");
    if (!(speed && *speed == '1')) {
        gCoverage = true;
        luaL_dostring(L, "jit.off()");
        lua_sethook(L, countLine, LUA_MASKLINE, 0);
    }
    const std::string target = std::string(KVO_SOURCE_DIR) + "/tests/fuzz/targets/" + gTarget + ".lua";
    if (luaL_loadfile(L, target.c_str()) != 0 ||
        kvoCallTraced(L, 0) != 0) {
        fprintf(stderr, "%s\n", lua_tostring(L, -1));
        exit(1);
    }
    // kvoCallTraced keeps no results: the chunk stores its entry in the global fuzzRun.
    lua_getfield(L, LUA_GLOBALSINDEX, "fuzzRun");
    if (!lua_isfunction(L, -1)) {
        fprintf(stderr, "%s: the target script sets no fuzzRun function\n", gTarget.c_str());
        exit(1);
    }
    gRun = luaL_ref(L, LUA_REGISTRYINDEX);
    atexit(closeState);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    lua_State *L = gL;
    if (gCoverage) lua_sethook(L, countLine, LUA_MASKLINE, 0);  // whatever the last run left
    lua_pushcfunction(L, brxTraceback);
    lua_rawgeti(L, LUA_REGISTRYINDEX, gRun);
    lua_pushlstring(L, (const char *)data, size);
    if (lua_pcall(L, 1, 0, -3) != 0) {
        const char *msg = lua_tostring(L, -1);
        if (msg && runtimeError(msg)) fault("runtime error in a reader", msg);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // Decks, disks and archives are native memory freed by finalizers.
    if (++gCalls % 16 == 0) lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
