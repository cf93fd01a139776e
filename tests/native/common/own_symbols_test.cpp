// The program's own symbols answered without the loader: the same address the loader gives for every kind of
// name a script looks up, and nothing for the names the executable only imports or lacks.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <lua.hpp>
#include <mutex>
#include <string>
#include <thread>

#include "common/ownSymbols.h"
#include "lumo/init.h"

extern "C" void *__real_dlsym(void *handle, const char *name);

namespace {

TEST(OwnSymbols, AnswersAsTheLoaderDoes) {
    struct Case {
        const char *name;
        bool own;  // defined and exported by the executable
    };
    const Case cases[] = {
        {"brxInitLua", true},               // a native the FFI calls
        {"luaJIT_BC_brx_resources", true},  // a bytecode module
        {"resource_kvo_version", true},     // a resource record (data)
        {"kvoOwnSymbol", true},
        {"XOpenDisplay", false},           // imported by the executable: its symbol table lists it undefined
        {"glXGetProcAddressARB", false},
        {"clock_gettime", false},          // the C library's, reached through ffi.C
        {"memcpy", false},                 // an indirect function of the C library
        {"luaJIT_BC_no_such_module", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *loader = __real_dlsym(RTLD_DEFAULT, c.name);
        EXPECT_EQ(dlsym(RTLD_DEFAULT, c.name), loader);
        void *own = kvoOwnSymbol(c.name);
        if (c.own) {
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(own, loader);
        } else {
            EXPECT_EQ(own, nullptr);
        }
    }
}

// Other handles than the default one go to the loader.
TEST(OwnSymbols, OtherHandlesGoToTheLoader) {
    void *self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(dlsym(self, "brxInitLua"), __real_dlsym(RTLD_DEFAULT, "brxInitLua"));
    EXPECT_EQ(dlsym(RTLD_NEXT, "brxInitLua"), __real_dlsym(RTLD_NEXT, "brxInitLua"));
    dlclose(self);
}

// At start-up a thread loads the GL driver while the application thread runs its scripts, and a dlopen holds the
// loader's lock from start to end. The scripts' look-ups of the program's own names, a resource the build left
// out (firmware not found) included, are answered without waiting for that load.
TEST(OwnSymbols, ScriptLookupsDoNotWaitForALibraryBeingLoaded) {
    lua_State *L = brxInitLua();
    ASSERT_NE(L, nullptr);
    int held[2], release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    setenv("KVO_HOLD_LOADER_FDS", (std::to_string(held[1]) + " " + std::to_string(release[0])).c_str(), 1);
    void *lib = nullptr;
    std::string loadError;
    std::thread loader([&] {
        lib = dlopen(KVO_HOLD_LOADER, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            loadError = dlerror();
            char failed = 0;
            (void)!write(held[1], &failed, 1);
        }
    });
    char c = 0;
    (void)!read(held[0], &c, 1);  // (1: the library's constructor runs, the loader's lock held)

    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string result;
    std::thread lookups;
    if (c == 1)
        lookups = std::thread([&] {
            const char *script =
                "local resources = require('brx.resources')\n"
                "local r = resources.named('kvo_version')\n"
                "return tostring(resources.named('kvo_rom_no_such_firmware') == nil) .. ' ' .. "
                "tostring(r ~= nil and r.size > 0)";
            std::string out = luaL_dostring(L, script) == 0 ? lua_tostring(L, -1)
                                                            : std::string("error: ") + lua_tostring(L, -1);
            std::lock_guard<std::mutex> g(m);
            result = out;
            done = true;
            cv.notify_all();
        });
    bool answered = false;
    if (lookups.joinable()) {
        std::unique_lock<std::mutex> g(m);
        answered = cv.wait_for(g, std::chrono::minutes(1), [&] { return done; });
    }
    c = 0;
    (void)!write(release[1], &c, 1);  // the library's load ends in every case
    if (lookups.joinable()) lookups.join();
    loader.join();
    unsetenv("KVO_HOLD_LOADER_FDS");
    for (int fd : {held[0], held[1], release[0], release[1]}) close(fd);
    ASSERT_TRUE(loadError.empty()) << loadError;
    EXPECT_TRUE(answered) << "the look-ups waited for the library being loaded";
    EXPECT_EQ(result, "true true");
    if (lib) dlclose(lib);
    lua_close(L);
}

}  // namespace
