// Host keys on the Spectrum's matrix: what a sequence of host key presses and releases (USB HID usages, as the
// window's key hook hands them over) leaves pressed. A US keyboard's Shift with a symbol key types the symbol
// the way the Spectrum does (Symbol Shift and a key, no Caps Shift), and so do the digits; with letters and the
// editing keys it is Caps Shift. Every model (and the ZX-Uno) shares these handlers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "machines/spectrum/spectrumCore.h"

namespace {

// The 40 keys by row (read with address line A8+row low), bit 0 first.
const char *const kMatrix[8][5] = {
    {"CS", "Z", "X", "C", "V"}, {"A", "S", "D", "F", "G"}, {"Q", "W", "E", "R", "T"}, {"1", "2", "3", "4", "5"},
    {"0", "9", "8", "7", "6"},  {"P", "O", "I", "U", "Y"}, {"EN", "L", "K", "J", "H"}, {"SP", "SS", "M", "N", "B"},
};

// The keys held down in matrix order, e.g. "CS A".
std::string pressed(const u8 rows[8]) {
    std::string s;
    for (int r = 0; r < 8; r++)
        for (int b = 0; b < 5; b++)
            if (!(rows[r] & (1 << b))) s += (s.empty() ? "" : " ") + std::string(kMatrix[r][b]);
    return s;
}

// The same order for a list of key names written in any order.
std::string canonical(const std::string &names) {
    u8 rows[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::istringstream in(names);
    std::string n;
    while (in >> n) {
        bool found = false;
        for (int r = 0; r < 8; r++)
            for (int b = 0; b < 5; b++)
                if (n == kMatrix[r][b]) rows[r] &= (u8) ~(1 << b), found = true;
        EXPECT_TRUE(found) << "no key " << n;
    }
    return pressed(rows);
}

// Host keys (HID usages); an event is +usage (down) or -usage (up); kFocusLost releases every key.
enum : int {
    kA = 4, k1 = 30, k6 = 35, k8 = 37, k9 = 38, k0 = 39, kBackspace = 42, kMinus = 45, kEquals = 46, kLeftBracket = 47, kSemicolon = 51,
    kQuote = 52, kGrave = 53, kComma = 54, kDot = 55, kSlash = 56, kLeft = 80, kPadPlus = 87,
    kLShift = 225, kRShift = 229, kFocusLost = 0,
};

struct Case {
    const char *what;
    std::vector<int> events;
    const char *held;  // the Spectrum keys down afterwards
};

const Case kCases[] = {
    // a US keyboard's shifted symbols
    {"Shift+= types +", {kLShift, kEquals}, "SS K"},
    {"Shift+- types _", {kLShift, kMinus}, "SS 0"},
    {"Shift+; types :", {kLShift, kSemicolon}, "SS Z"},
    {"Shift+' types a double quote", {kLShift, kQuote}, "SS P"},
    {"Shift+, types <", {kLShift, kComma}, "SS R"},
    {"Shift+. types >", {kLShift, kDot}, "SS T"},
    {"Shift+/ types ?", {kLShift, kSlash}, "SS C"},
    {"Shift+1 types !", {kLShift, k1}, "SS 1"},
    {"Shift+6 types ^ (the up arrow)", {kLShift, k6}, "SS H"},
    {"Shift+8 types *", {kLShift, k8}, "SS B"},
    {"Shift+9 types (", {kLShift, k9}, "SS 8"},
    {"Shift+0 types )", {kLShift, k0}, "SS 9"},
    {"the right Shift as the left", {kRShift, kEquals}, "SS K"},
    {"keypad + with Shift stays +", {kLShift, kPadPlus}, "SS K"},
    {"two symbols under one Shift", {kLShift, kEquals, kComma}, "SS K R"},
    {"one of two symbols let go", {kLShift, kEquals, kComma, -kEquals}, "SS R"},
    {"one of two symbols on the same key let go", {kLShift, kEquals, kPadPlus, -kPadPlus}, "SS K"},
    // the same keys without Shift keep their entries
    {"= alone is Inverse Video", {kEquals}, "CS 4"},
    {"- alone is True Video", {kMinus}, "CS 3"},
    {"; alone", {kSemicolon}, "SS O"},
    {"8 alone", {k8}, "8"},
    {"keypad + alone", {kPadPlus}, "SS K"},
    // Shift with everything else is Caps Shift
    {"Shift+a: a capital", {kLShift, kA}, "CS A"},
    {"Shift+Backspace: Delete", {kLShift, kBackspace}, "CS 0"},
    {"Shift+cursor left", {kLShift, kLeft}, "CS 5"},
    {"Shift+[: { has no held combination, Caps Shift only", {kLShift, kLeftBracket}, "CS"},
    {"Shift+` stays Graphics", {kLShift, kGrave}, "CS 9"},
    // Caps Shift follows the host Shift around the symbols
    {"the symbol let go: Caps Shift again", {kLShift, kEquals, -kEquals}, "CS"},
    {"a letter after the symbol is a capital", {kLShift, kEquals, -kEquals, kA}, "CS A"},
    {"Shift let go first: the + stays until its key goes up", {kLShift, kEquals, -kLShift}, "SS K"},
    {"then nothing", {kLShift, kEquals, -kLShift, -kEquals}, ""},
    {"Shift pressed again over a held symbol adds no Caps Shift", {kLShift, kEquals, -kLShift, kLShift}, "SS K"},
    {"an auto-repeat keeps the first press's character", {kLShift, kEquals, -kLShift, kEquals}, "SS K"},
    {"= held, then Shift: its auto-repeat stays Inverse Video", {kEquals, kLShift, kEquals}, "CS 4"},
    {"its release leaves Caps Shift to the held Shift", {kEquals, kLShift, kEquals, -kEquals}, "CS"},
    {"an editing key let go under Shift leaves Caps Shift", {kLShift, kBackspace, -kBackspace}, "CS"},
    {"both Shifts, one let go", {kLShift, kRShift, -kRShift}, "CS"},
    {"both Shifts let go", {kLShift, kRShift, -kRShift, -kLShift}, ""},
    {"focus lost forgets the Shift", {kLShift, kEquals, kFocusLost, kEquals}, "CS 4"},
};

TEST(SpectrumKeys, HostShiftWithSymbolAndOtherKeys) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        zxSpectrumS m{};  // (the key handlers use only the matrix, the Kempston byte and their own fields)
        for (u8 &row : m.keyboard) row = 0xFF;
        for (int e : c.events) {
            if (e == kFocusLost)
                zx::keyUp(&m, 0xFFFFFFFFu);
            else if (e > 0)
                zx::keyDown(&m, (u32)e);
            else
                zx::keyUp(&m, (u32)-e);
        }
        EXPECT_EQ(pressed(m.keyboard), canonical(c.held));
    }
}

}  // namespace
