// The program's own symbols answered without the loader: the same address the loader gives for every kind of
// name a script looks up, and nothing for the names the executable only imports or lacks.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lua.hpp>
#include <string>

#include "common/ownSymbols.h"
#include "hold_loader.h"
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

// At start-up a thread loads the GL driver while the application thread runs its scripts, and the loader holds
// its lock all through a load. The scripts' look-ups of the program's own names, a resource the build left out
// (firmware not found) included, are answered without waiting for that load.
TEST(OwnSymbols, ScriptLookupsDoNotWaitForALibraryBeingLoaded) {
    lua_State *L = brxInitLua();
    ASSERT_NE(L, nullptr);
    std::string result, loadError;
    bool answered = kvotest::whileLoaderHeld(
        [&] {
            const char *script =
                "local resources = require('brx.resources')\n"
                "local r = resources.named('kvo_version')\n"
                "return tostring(resources.named('kvo_rom_no_such_firmware') == nil) .. ' ' .. "
                "tostring(r ~= nil and r.size > 0)";
            result = luaL_dostring(L, script) == 0 ? lua_tostring(L, -1) : std::string("error: ") + lua_tostring(L, -1);
        },
        &loadError);
    ASSERT_TRUE(loadError.empty()) << loadError;
    EXPECT_TRUE(answered) << "the look-ups waited for the library being loaded";
    EXPECT_EQ(result, "true true");
    lua_close(L);
}

}  // namespace
