// spectrumKeys.cpp -- host keys to the Spectrum's 40-key matrix, joystick emulation, the NMI key and the
// Recreated keyboard. Shared by every Spectrum model. The handlers run on the main thread without the
// controller lock and only flip bits of single bytes with relaxed atomics.
//
// Matrix (row: bits 0-4), read when address line A(8+row) is low:
//   0 CapsShift Z X C V   1 A S D F G   2 Q W E R T   3 1 2 3 4 5
//   4 0 9 8 7 6           5 P O I U Y   6 Enter L K J H   7 Space SymbolShift M N B
#include <initializer_list>

#include "machines/spectrum/spectrumCore.h"

namespace zx {
namespace {

struct Key {
    u8 row, mask;
};

constexpr Key CS{0, 0x01}, SS{7, 0x02}, ENTER{6, 0x01}, SPACE{7, 0x01}, NMI{8, 0x00};

// Letters a-z (HID 4-29).
constexpr Key kLetters[26] = {
    {1, 0x01}, {7, 0x10}, {0, 0x08}, {1, 0x04}, {2, 0x04}, {1, 0x08}, {1, 0x10}, {6, 0x10}, {5, 0x04},  // a-i
    {6, 0x08}, {6, 0x04}, {6, 0x02}, {7, 0x04}, {7, 0x08}, {5, 0x02}, {5, 0x01}, {2, 0x01}, {2, 0x08},  // j-r
    {1, 0x02}, {2, 0x10}, {5, 0x08}, {0, 0x10}, {2, 0x02}, {0, 0x04}, {5, 0x10}, {0, 0x02},             // s-z
};
// Digits 1-9, 0 (HID 30-39 and keypad 89-98).
constexpr Key kDigits[10] = {
    {3, 0x01}, {3, 0x02}, {3, 0x04}, {3, 0x08}, {3, 0x10}, {4, 0x10}, {4, 0x08}, {4, 0x04}, {4, 0x02}, {4, 0x01},
};
constexpr Key L(char c) { return kLetters[c - 'a']; }
constexpr Key D(int d) { return kDigits[d == 0 ? 9 : d - 1]; }

struct KeyTable {
    i8 v[256][16];
};

constexpr KeyTable makeKeys() {
    KeyTable k{};
    for (auto &e : k.v) e[0] = (i8)0x80;  // no entry
    auto set = [&k](u32 hid, std::initializer_list<Key> keys) {
        u32 i = 0;
        for (const Key &key : keys) {
            k.v[hid][i++] = (i8)key.row;
            k.v[hid][i++] = (i8)key.mask;
        }
        if (i < 16) k.v[hid][i] = (i8)0x80;
    };
    for (u32 i = 0; i < 26; i++) set(4 + i, {kLetters[i]});
    for (u32 i = 0; i < 10; i++) {
        set(30 + i, {kDigits[i]});
        set(89 + i, {kDigits[i]});
    }
    set(40, {ENTER});
    set(88, {ENTER});
    set(44, {SPACE});
    set(225, {CS});
    set(229, {CS});
    set(224, {SS});
    set(228, {SS});
    set(230, {CS, SS});                       // Extend
    set(41, {CS, SPACE});                     // Break
    set(42, {CS, D(0)});                      // Delete
    set(43, {CS, D(1)});                      // Edit
    set(57, {CS, D(2)});                      // Caps Lock
    set(45, {CS, D(3)});                      // True Video
    set(46, {CS, D(4)});                      // Inverse Video
    set(53, {CS, D(9)});                      // Graphics
    set(100, {CS, D(9)});
    set(80, {CS, D(5)});                      // cursor left
    set(81, {CS, D(6)});                      // cursor down
    set(82, {CS, D(7)});                      // cursor up
    set(79, {CS, D(8)});                      // cursor right
    set(51, {SS, L('o')});                    // ;
    set(52, {SS, L('p')});                    // "
    set(54, {SS, L('n')});                    // ,
    set(55, {SS, L('m')});                    // .
    set(99, {SS, L('m')});
    set(84, {SS, L('v')});                    // keypad /
    set(85, {SS, L('b')});                    // keypad *
    set(86, {SS, L('j')});                    // keypad -
    set(87, {SS, L('k')});                    // keypad +
    set(103, {SS, L('l')});                   // keypad =
    set(58, {L('q'), L('a'), L('z'), L('p'), L('l'), L('m')});  // F1: TEST
    set(74, {NMI});                           // Home: NMI
    return k;
}

struct RecreatedTable {
    u8 v[512][2];
};

// Each Spectrum key is pressed by one host key and released by another; with `shift` both are sent with the
// host's left Shift held (225 is added to the index).
constexpr RecreatedTable makeRecreated() {
    RecreatedTable r{};
    for (auto &e : r.v) e[0] = 0xFF, e[1] = 0;
    auto set = [&r](Key key, u32 press, u32 release) {
        r.v[press][0] = key.row;
        r.v[press][1] = key.mask;
        r.v[release][0] = key.row | 0x10;
        r.v[release][1] = key.mask;
    };
    constexpr u32 S = 225;
    auto h = [](char c) -> u32 { return 4 + (c - 'a'); };  // HID of a letter
    auto n = [](int d) -> u32 { return d == 0 ? 39 : 29 + d; };  // HID of a digit
    set(D(1), h('a'), h('b'));
    set(D(2), h('c'), h('d'));
    set(D(3), h('e'), h('f'));
    set(D(4), h('g'), h('h'));
    set(D(5), h('i'), h('j'));
    set(D(6), h('k'), h('l'));
    set(D(7), h('m'), h('n'));
    set(D(8), h('o'), h('p'));
    set(D(9), h('q'), h('r'));
    set(D(0), h('s'), h('t'));
    set(L('q'), h('u'), h('v'));
    set(L('w'), h('w'), h('x'));
    set(L('e'), h('y'), h('z'));
    set(L('r'), S + h('a'), S + h('b'));
    set(L('t'), S + h('c'), S + h('d'));
    set(L('y'), S + h('e'), S + h('f'));
    set(L('u'), S + h('g'), S + h('h'));
    set(L('i'), S + h('i'), S + h('j'));
    set(L('o'), S + h('k'), S + h('l'));
    set(L('p'), S + h('m'), S + h('n'));
    set(L('a'), S + h('o'), S + h('p'));
    set(L('s'), S + h('q'), S + h('r'));
    set(L('d'), S + h('s'), S + h('t'));
    set(L('f'), S + h('u'), S + h('v'));
    set(L('g'), S + h('w'), S + h('x'));
    set(L('h'), S + h('y'), S + h('z'));
    set(L('j'), n(0), n(1));
    set(L('k'), n(2), n(3));
    set(L('l'), n(4), n(5));
    set(ENTER, n(6), n(7));
    set(CS, n(8), n(9));
    set(L('z'), S + 54, S + 55);   // Shift+, / Shift+.
    set(L('x'), 45, 46);           // - / =
    set(L('c'), 47, 48);           // [ / ]
    set(L('v'), 51, S + 51);       // ; / Shift+;
    set(L('b'), 54, 55);           // , / .
    set(L('n'), 56, S + 56);       // / / Shift+/
    set(L('m'), S + 47, S + 48);   // Shift+[ / Shift+]
    set(SS, S + n(1), S + n(4));
    set(SPACE, S + n(5), S + n(6));
    return r;
}

// Host keys typed with Shift. A US keyboard's Shift turns the digits and these symbol keys into other
// characters; the Spectrum types each of them with Symbol Shift, so the host Shift must not also hold Caps Shift
// (Caps Shift with Symbol Shift is Extended mode; Caps Shift with a digit is an editing key: Shift+8 for * was
// cursor right, which on the 128's editor leaves the line and enters it). Keys whose character the Spectrum types
// only in Extended mode ({ } | ~ on [ ] \ `) are left out: no held combination gives them. Shift with letters
// and the other keys still means Caps Shift (capitals); the editing keys have their own host keys (cursor keys,
// Backspace, Tab, Caps Lock). The keypad keys type the same character with or without Shift.
struct Shifted {
    u8 hid;
    Key key;  // pressed with Symbol Shift
};
constexpr Shifted kShifted[] = {
    {30, D(1)},      // Shift+1: !
    {31, D(2)},      // Shift+2: @
    {32, D(3)},      // Shift+3: #
    {33, D(4)},      // Shift+4: $
    {34, D(5)},      // Shift+5: %
    {35, L('h')},    // Shift+6: ^ (the Spectrum's up arrow, the same code)
    {36, D(6)},      // Shift+7: &
    {37, L('b')},    // Shift+8: *
    {38, D(8)},      // Shift+9: (
    {39, D(9)},      // Shift+0: )
    {45, D(0)},      // Shift+-: _
    {46, L('k')},    // Shift+=: +
    {51, L('z')},    // Shift+;: :
    {52, L('p')},    // Shift+': "
    {54, L('r')},    // Shift+,: <
    {55, L('t')},    // Shift+.: >
    {56, L('c')},    // Shift+/: ?
    {84, L('v')},    // keypad /
    {85, L('b')},    // keypad *
    {86, L('j')},    // keypad -
    {87, L('k')},    // keypad +
    {99, L('m')},    // keypad .
    {103, L('l')},   // keypad =
};
static_assert(sizeof kShifted / sizeof kShifted[0] <= 32, "one bit of shiftedKeys and plainKeys per entry");

// The entry of kShifted by HID usage, -1 for none.
struct ShiftedIndex {
    i8 v[256];
};
constexpr ShiftedIndex makeShiftedIndex() {
    ShiftedIndex x{};
    for (i8 &e : x.v) e = -1;
    for (u32 i = 0; i < sizeof kShifted / sizeof kShifted[0]; i++) x.v[kShifted[i].hid] = (i8)i;
    return x;
}

constexpr KeyTable kKeys = makeKeys();
constexpr ShiftedIndex kShiftedIndex = makeShiftedIndex();
constexpr RecreatedTable kRecreated = makeRecreated();
static_assert(kKeys.v[4][0] == 1 && kKeys.v[4][1] == 1 && kKeys.v[4][2] == (i8)0x80);
static_assert(kRecreated.v[4][0] == 3 && kRecreated.v[5][0] == (3 | 0x10));

// Joystick emulation: the host's cursor keys, Z and Space by mode (1 Kempston, 2 Sinclair 1, 3 Sinclair 2,
// 4 Cursor). Kempston entries are port bits; the others are matrix keys.
enum Dir { Right, Left, Down, Up, Fire };
int joyDir(u32 hid) {
    switch (hid) {
        case 79: return Right;
        case 80: return Left;
        case 81: return Down;
        case 82: return Up;
        case 29:
        case 44: return Fire;
        default: return -1;
    }
}
constexpr int kJoyDigits[3][5] = {
    {7, 6, 8, 9, 0},  // Sinclair port 1
    {2, 1, 3, 4, 5},  // Sinclair port 2
    {8, 5, 6, 7, 0},  // Cursor
};

void press(zxSpectrumS *m, Key k) { __atomic_fetch_and(&m->keyboard[k.row & 7], (u8)~k.mask, __ATOMIC_RELAXED); }
void release(zxSpectrumS *m, Key k) { __atomic_fetch_or(&m->keyboard[k.row & 7], k.mask, __ATOMIC_RELAXED); }

// The key handlers' own state (hostShift, shiftedKeys, plainKeys) is only touched on the main thread.
template <class T>
T get(const T &v) {
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
template <class T>
void put(T &v, T x) {
    __atomic_store_n(&v, x, __ATOMIC_RELAXED);
}

// Host Shift holds Caps Shift unless a symbol key typed with Shift is down.
void syncCapsShift(zxSpectrumS *m) {
    if (get(m->hostShift) && !get(m->shiftedKeys)) press(m, CS);
}

// A symbol key of kShifted (entry i) goes down: the character is chosen at the first press and kept by the
// auto-repeats, whatever Shift does meanwhile. True when the key was handled here.
bool shiftedDown(zxSpectrumS *m, int i) {
    const u32 bit = 1u << i;
    const bool shifted = (get(m->shiftedKeys) & bit) || (!(get(m->plainKeys) & bit) && get(m->hostShift));
    if (!shifted) {
        put(m->plainKeys, get(m->plainKeys) | bit);
        return false;
    }
    put(m->shiftedKeys, get(m->shiftedKeys) | bit);
    release(m, CS);
    press(m, SS);
    press(m, kShifted[i].key);
    return true;
}

// Applies a joystick key; false when the key is not one the current mode takes.
bool joystick(zxSpectrumS *m, u32 hid, bool down) {
    const u32 mode = __atomic_load_n(&m->machine.joyEmu, __ATOMIC_RELAXED);
    const int dir = joyDir(hid);
    if (mode < 1 || mode > 4 || dir < 0) return false;
    if (mode == 1) {
        const u8 bit = (u8)(1u << dir);
        if (down)
            __atomic_fetch_or(&m->kempston, bit, __ATOMIC_RELAXED);
        else
            __atomic_fetch_and(&m->kempston, (u8)~bit, __ATOMIC_RELAXED);
    } else {
        const Key k = D(kJoyDigits[mode - 2][dir]);
        down ? press(m, k) : release(m, k);
    }
    return true;
}

}  // namespace

void keyDown(zxSpectrumS *m, u32 hid) {
    if (hid > 255) return;
    const i8 *e = kKeys.v[hid];
    if (e[0] == 8) {
        // Only the request: the machine loop calls the add-on's NMI hook on the emulation thread.
        __atomic_store_n(&m->nmiRequest, (u8)1, __ATOMIC_RELAXED);
        __atomic_store_n(&m->machine.nmiCounter, 3u, __ATOMIC_RELAXED);
        return;
    }
    if (__atomic_load_n(&m->recreated, __ATOMIC_RELAXED)) {
        if (hid == 225) {
            __atomic_store_n(&m->recreatedShift, (u8)225, __ATOMIC_RELAXED);
            return;
        }
        const u8 *r = kRecreated.v[__atomic_load_n(&m->recreatedShift, __ATOMIC_RELAXED) + hid];
        if (r[0] == 0xFF) return;
        if (r[0] & 0x10)
            release(m, {(u8)(r[0] & 7), r[1]});
        else
            press(m, {r[0], r[1]});
        return;
    }
    if (joystick(m, hid, true)) return;
    if (hid == 225 || hid == 229) {
        put(m->hostShift, (u8)(get(m->hostShift) | (hid == 225 ? 1 : 2)));
        syncCapsShift(m);
        return;
    }
    const int s = kShiftedIndex.v[hid];
    if (s >= 0 && shiftedDown(m, s)) return;
    for (u32 i = 0; i < 16 && !(e[i] & 0x80); i += 2) press(m, {(u8)e[i], (u8)e[i + 1]});
}

void keyUp(zxSpectrumS *m, u32 hid) {
    if (hid == 0xFFFFFFFFu) {
        for (u8 &row : m->keyboard) __atomic_store_n(&row, (u8)0xFF, __ATOMIC_RELAXED);
        put(m->hostShift, (u8)0);
        put(m->shiftedKeys, 0u);
        put(m->plainKeys, 0u);
        return;
    }
    if (hid > 255) return;
    if (__atomic_load_n(&m->recreated, __ATOMIC_RELAXED)) {
        if (hid == 225) __atomic_store_n(&m->recreatedShift, (u8)0, __ATOMIC_RELAXED);
        return;
    }
    if (joystick(m, hid, false)) return;
    if (hid == 225 || hid == 229) put(m->hostShift, (u8)(get(m->hostShift) & (hid == 225 ? ~1 : ~2)));
    const int s = kShiftedIndex.v[hid];
    if (s >= 0) {
        const u32 bit = 1u << s;
        put(m->plainKeys, get(m->plainKeys) & ~bit);
        if (get(m->shiftedKeys) & bit) {
            const u32 rest = get(m->shiftedKeys) & ~bit;
            put(m->shiftedKeys, rest);
            release(m, SS);
            release(m, kShifted[s].key);
            // (another symbol still down keeps Symbol Shift, and its key where two share one)
            for (u32 i = 0; i < sizeof kShifted / sizeof kShifted[0]; i++)
                if (rest & (1u << i)) press(m, SS), press(m, kShifted[i].key);
            syncCapsShift(m);
            return;
        }
    }
    const i8 *e = kKeys.v[hid];
    for (u32 i = 0; i < 16 && !(e[i] & 0x80); i += 2) {
        if (e[i] == 8)
            __atomic_fetch_and(&m->interrupts, (u8)~2, __ATOMIC_RELAXED);
        else
            release(m, {(u8)e[i], (u8)e[i + 1]});
    }
    syncCapsShift(m);
}

}  // namespace zx

extern "C" {
void zxSpectrumMatrixPress(zxSpectrumS *m, u32 row, u8 mask) {
    if (row < 8) __atomic_fetch_and(&m->keyboard[row], (u8)~mask, __ATOMIC_RELAXED);
}
void zxSpectrumMatrixRelease(zxSpectrumS *m, u32 row, u8 mask) {
    if (row < 8) __atomic_fetch_or(&m->keyboard[row], mask, __ATOMIC_RELAXED);
}
void zxSpectrumKempston(zxSpectrumS *m, u8 mask, u32 down) {
    if (down)
        __atomic_fetch_or(&m->kempston, mask, __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&m->kempston, (u8)~mask, __ATOMIC_RELAXED);
}
void zxSpectrumSetRecreated(zxSpectrumS *m, u32 on) {
    __atomic_store_n(&m->recreatedShift, (u8)0, __ATOMIC_RELAXED);
    __atomic_store_n(&m->recreated, (u8)(on ? 1 : 0), __ATOMIC_RELAXED);
}
}
