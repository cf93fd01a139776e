// cpcScreen.h -- the text on a CPC screen and disk images out of ZIP archives, for the machine tests.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include <zip.h>

#include "lumo/types.h"

namespace kvotest {

// The text of a mode 1 screen at 0xC000 (no hardware scroll), one line per character row, read against the
// character set at 0x3800 of the OS ROM. The cursor's inverted cell reads as its character too.
inline std::vector<std::string> cpcScreenText(const std::vector<u8> &ram, const std::vector<u8> &os) {
    std::vector<std::string> lines;
    for (u32 row = 0; row < 25; row++) {
        std::string s;
        for (u32 col = 0; col < 40; col++) {
            u8 cell[8];
            for (u32 k = 0; k < 8; k++) {
                u32 bits = 0;
                for (u32 b = 0; b < 2; b++) {
                    const u8 v = ram[0xC000 + k * 0x800 + row * 80 + col * 2 + b];
                    for (u32 i = 0; i < 4; i++)
                        if (((v >> (7 - i)) & 1) | ((v >> (3 - i)) & 1)) bits |= 0x80u >> (b * 4 + i);
                }
                cell[k] = (u8)bits;
            }
            char found = '?';
            for (u32 ch = 0x20; ch < 0x7F && found == '?'; ch++) {
                bool same = true, inverse = true;
                for (u32 k = 0; k < 8; k++) {
                    same = same && cell[k] == os[0x3800 + ch * 8 + k];
                    inverse = inverse && (u8)~cell[k] == os[0x3800 + ch * 8 + k];
                }
                if (same || inverse) found = (char)ch;
            }
            s.push_back(found);
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        lines.push_back(s);
    }
    return lines;
}

// True when one of the lines is exactly `want`.
inline bool hasLine(const std::vector<std::string> &lines, const std::string &want) {
    for (const std::string &l : lines)
        if (l == want) return true;
    return false;
}

// The lines joined for a failure message.
inline std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines) s += l + "\n";
    return s;
}

// A member of a ZIP archive written to a file in the test folder; false when the archive is absent.
inline bool unzipMember(const std::string &zipPath, const char *member, const std::string &out) {
    int err = 0;
    zip_t *z = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
    if (!z) return false;
    std::vector<u8> data;
    if (zip_file_t *f = zip_fopen(z, member, 0)) {
        u8 buf[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
        zip_fclose(f);
    }
    zip_close(z);
    FILE *o = fopen(out.c_str(), "wb");
    if (!o || data.empty()) {
        if (o) fclose(o);
        return false;
    }
    fwrite(data.data(), 1, data.size(), o);
    fclose(o);
    return true;
}

}  // namespace kvotest
