// harness.h -- helpers of the machine tests that drive the headless harness.
#pragma once
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/headless.h"
#include "lumo/types.h"

namespace kvotest {

// Runs the harness with these arguments (the program name is added); its exit status.
inline int harness(std::vector<std::string> args) { return kvoHeadlessRunArgs(std::move(args)); }

// Whether the build holds a resource (the firmware list leaves absent firmware out): asked before a run that
// needs it, so the test skips instead of failing.
inline bool builtIn(const char *name) {
    return dlsym(RTLD_DEFAULT, (std::string("resource_") + name).c_str()) != nullptr;
}

// At most `size` bytes of a file; false when it cannot be opened.
inline bool readFile(const std::string &path, std::vector<u8> &out, size_t size = 1 << 20) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    // The buffer no larger than the file: a fresh megabyte for each 16 KB ROM was most of some suites' time under
    // the sanitizers (the first touch of each page of new memory is a page fault).
    if (fseek(f, 0, SEEK_END) == 0) {
        const long len = ftell(f);
        if (len >= 0 && (size_t)len < size) size = (size_t)len;
        rewind(f);
    }
    out.assign(size, 0);
    const size_t n = fread(out.data(), 1, size, f);
    fclose(f);
    out.resize(n);
    return true;
}

// Writes a whole file; false when it cannot be written.
inline bool writeFile(const std::string &path, const std::vector<u8> &data) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// The text of the Spectrum screen's bottom row in a 64 KB dump of what the CPU sees, read back with the ROM's own
// character set (at 3D00); '?' where no character matches.
inline std::string bottomLine(const std::vector<u8> &ram) {
    std::string s;
    for (u32 col = 0; col < 32; col++) {
        char found = '?';
        for (u32 ch = 0x20; ch < 0x80; ch++) {
            bool same = true;
            for (u32 k = 0; k < 8 && same; k++) {
                const u32 y = 184 + k, row = (y & 7) * 256 + ((y >> 3) & 7) * 32 + (y >> 6) * 2048;
                same = ram[0x4000 + row + col] == ram[0x3D00 + (ch - 0x20) * 8 + k];
            }
            if (same) {
                found = (char)ch;
                break;
            }
        }
        s += found;
    }
    return s;
}

}  // namespace kvotest
