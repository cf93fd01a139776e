// The program's own symbols answered without the loader: the same address the loader gives for every kind of
// name a script looks up, and nothing for the names the executable only imports or lacks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "common/ownSymbols.h"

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

}  // namespace
