// Every test program keeps its files in a folder of its own, made under the build tree's test folder
// (TEST_TMPDIR) before the tests start: ctest runs test programs side by side, and two tests writing a file of
// the same name there (an assembled program, a dump) would read each other's bytes. The folder is removed at exit
// when the tests left nothing in it (the pictures some save for a look stay).
//
// A run whose tests all skipped (a suite needing firmware this build lacks) ends with status 77, ctest's skip:
// ctest runs a suite at a time, and a suite that ran nothing must not read as passed.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct OwnTempDir {
    std::string dir;
    OwnTempDir() {
        const char *base = getenv("TEST_TMPDIR");
        std::string b = base && *base ? base : "/tmp/";
        if (b.back() != '/') b += '/';
        std::string pattern = b + "kvo.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) return;
        dir = name.data();
        setenv("TEST_TMPDIR", (dir + "/").c_str(), 1);
    }
    ~OwnTempDir() {
        if (dir.empty()) return;
        std::error_code ec;
        std::filesystem::remove(dir, ec);
    }
};

OwnTempDir own;

struct AllSkipped : testing::EmptyTestEventListener {
    void OnTestProgramEnd(const testing::UnitTest &u) override {
        if (u.failed_test_count() == 0 && u.successful_test_count() == 0 && u.skipped_test_count() > 0) {
            fflush(stdout);
            exit(77);
        }
    }
};

const bool listening = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new AllSkipped);
    return true;
}();

}  // namespace
