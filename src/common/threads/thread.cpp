#include "common/threads/thread.h"

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <lua.hpp>

#include "common/render/context.h"
#include "lumo/init.h"
#include "lumo/memory.h"

namespace {

enum : u32 { stopStarting = 0, stopLooping = 1, stopRequested = 2 };

// The record the scripts see, then the thread's private state.
struct Thread {
    brxThread pub;
    std::recursive_mutex running;  // held by the thread while its body runs
    std::recursive_mutex loop;     // loop threads: held while a doLoop call runs
    pthread_t handle;              // 0 when no system thread was started
    bool started;                  // a system thread exists and has not been joined yet
    bool joined;
    i32 exitValue;
    lua_State *L;                  // touched only by the thread, or under the loop lock
    std::atomic<u32> stop;
    std::atomic<u32> alive;        // set before the system thread starts, cleared as its body ends
    bool isLoop;
    char name[16];                 // the system keeps 15 characters and the terminator; "" for none
};
static_assert(offsetof(Thread, pub) == 0, "a record pointer is a thread pointer");

Thread *priv(brxThread *t) { return reinterpret_cast<Thread *>(t); }

// Calls the function below the `nargs` arguments on top of the stack in protected mode, with debug.traceback
// as handler when `traced`. On failure pushes "threadError" with the text to `inq` and
// returns false. Leaves the stack as it found it.
bool protectedCall(Thread *t, int nargs, bool traced) {
    lua_State *L = t->L;
    int base = lua_gettop(L) - nargs;
    if (traced) {
        lua_pushcfunction(L, brxTraceback);
        lua_insert(L, base);
    }
    int rc = lua_pcall(L, nargs, 0, traced ? base : 0);
    if (traced) lua_remove(L, base);
    if (rc == 0) return true;
    const char *text = lua_tostring(L, -1);
    brxThreadQueuePush(t->pub.inq, "threadError", text ? text : "(error object is not a string)", 0, nullptr,
                       nullptr);
    lua_pop(L, 1);
    return false;
}

void newState(Thread *t) {
    lua_State *L = brxInitLua();
    lua_pushlightuserdata(L, t->pub.inq);
    lua_setfield(L, LUA_GLOBALSINDEX, "__out");
    lua_pushlightuserdata(L, t->pub.out);
    lua_setfield(L, LUA_GLOBALSINDEX, "__in");
    lua_pushlightuserdata(L, &t->pub);
    lua_setfield(L, LUA_GLOBALSINDEX, "__thread");
    t->L = L;
}

// The module is handed to `require` as a value, so that no name can change the chunk that runs.
bool requireModule(Thread *t, bool traced) {
    lua_getfield(t->L, LUA_GLOBALSINDEX, "require");
    lua_pushstring(t->L, t->pub.module);
    return protectedCall(t, 1, traced);
}

bool callDoLoop(Thread *t, bool withId, i32 id) {
    lua_getfield(t->L, LUA_GLOBALSINDEX, "doLoop");
    if (withId) lua_pushinteger(t->L, id);
    return protectedCall(t, withId ? 1 : 0, true);
}

// The thread names itself before anything else runs, so the name is there from its first instruction.
void nameSelf(Thread *t) {
    if (t->name[0]) pthread_setname_np(pthread_self(), t->name);
}

void *standardBody(void *arg) {
    Thread *t = (Thread *)arg;
    nameSelf(t);
    intptr_t rc;
    {
        std::lock_guard<std::recursive_mutex> g(t->running);
        newState(t);
        rc = requireModule(t, false) ? 0 : 1;
        lua_close(t->L);
        t->L = nullptr;
    }
    t->alive.store(0, std::memory_order_release);
    return (void *)rc;
}

void *loopBody(void *arg) {
    Thread *t = (Thread *)arg;
    nameSelf(t);
    {
        std::lock_guard<std::recursive_mutex> g(t->running);
        // The stop word starts at 0 with the record; a stop asked for before the thread got here still counts.
        t->loop.lock();
        newState(t);
        requireModule(t, true);
        u32 expected = stopStarting;
        t->stop.compare_exchange_strong(expected, stopLooping);
        t->loop.unlock();
        for (;;) {
            t->loop.lock();
            bool ok = callDoLoop(t, false, 0);
            t->loop.unlock();
            if (!ok) break;
            brxRenderWaitVSync();
            if (t->stop.load(std::memory_order_acquire) == stopRequested) break;
        }
        // The script's last word on its own thread: a global `doExit`, when the state defines one, runs once after
        // the last doLoop (a script stops what runs outside it, e.g. sound threads reading its natives).
        t->loop.lock();
        lua_getfield(t->L, LUA_GLOBALSINDEX, "doExit");
        if (lua_isfunction(t->L, -1)) {
            protectedCall(t, 0, true);
        } else {
            lua_pop(t->L, 1);
        }
        t->loop.unlock();
        // The state stays open: brxThreadFree closes it once the thread has been joined.
    }
    t->alive.store(0, std::memory_order_release);
    return nullptr;
}

char *copyText(const char *s) {
    size_t n = strlen(s);
    char *c = n < 0xFFFFFFFFu ? (char *)lumoAlloc((u32)n + 1) : nullptr;
    if (c) memcpy(c, s, n);
    return c;
}

brxThread *create(const char *module, const char *name, u32 pause, bool isLoop) {
    Thread *t = new Thread();
    t->pub.out = brxThreadQueueCreate();
    t->pub.inq = brxThreadQueueCreate();
    t->pub.module = copyText(module ? module : "");
    t->pub.pause = pause;
    t->isLoop = isLoop;
    t->stop.store(stopStarting);
    t->alive.store(1);
    if (name) snprintf(t->name, sizeof t->name, "%s", name);
    pthread_t h;
    if (!t->pub.module || pthread_create(&h, nullptr, isLoop ? loopBody : standardBody, t) != 0) {
        t->alive.store(0);
        return &t->pub;  // nothing runs; Wait and StopWait see that no thread was started
    }
    t->handle = h;
    t->started = true;
    return &t->pub;
}

i32 join(Thread *t) {
    if (t->joined) return t->exitValue;
    if (!t->started) return -1;
    void *rc = nullptr;
    if (pthread_join(t->handle, &rc) != 0) return -1;
    t->started = false;
    t->joined = true;
    t->exitValue = (i32)(intptr_t)rc;
    return t->exitValue;
}

}  // namespace

extern "C" brxThread *brxThreadCreateLua(const char *module, const char *name) {
    return create(module, name, 0, false);
}

extern "C" brxThread *brxThreadCreateLuaLoop(const char *module, const char *name, u32 pause) {
    return create(module, name, pause, true);
}

extern "C" u32 brxThreadIsRunning(brxThread *t) { return priv(t)->alive.load(std::memory_order_acquire); }

extern "C" i32 brxThreadStopWait(brxThread *t) {
    priv(t)->stop.store(stopRequested, std::memory_order_release);
    return join(priv(t));
}

extern "C" i32 brxThreadWait(brxThread *t) { return join(priv(t)); }

extern "C" void brxThreadFree(brxThread *t) {
    if (!t) return;
    Thread *p = priv(t);
    if (p->joined && p->L) {
        lua_close(p->L);
        p->L = nullptr;
    }
    if (p->started) pthread_detach(p->handle);  // freed while running: the caller broke the contract
    brxThreadQueueFree(t->out);
    brxThreadQueueFree(t->inq);
    lumoFree((void *)t->module);
    delete p;
}

extern "C" void brxThreadDoLoopID(brxThread *t, i32 id) {
    Thread *p = priv(t);
    if (!p->isLoop) return;  // a standard thread's state is its own while it runs
    std::lock_guard<std::recursive_mutex> g(p->loop);
    if (p->L) callDoLoop(p, true, id);
}
