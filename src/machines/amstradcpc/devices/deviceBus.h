// deviceBus.h -- what the CPC add-on boards share (C++ only, never seen by the FFI): the machine behind a
// processor callback or a machine action, the ROM enables, the board in a `devices` slot, the paging chain and
// the bytes the script side writes while the machine runs.
//
// Every board attaches by keeping the callbacks and machine actions it finds and installing its own, which pass
// on what they do not serve; the last board attached sees each access first. The hooks find their record in the
// machine's `devices` slot, so one board of a kind serves a machine at a time.
#pragma once
#include "chips/z80/z80.h"
#include "machines/amstradcpc/amstradcpc.h"

namespace cpcdev {

// `devices` slots.
constexpr u32 kSlotMem = 2, kSlotCartridge = 3, kSlotMouse = 4;

// Every CPC build begins with the fields of the 464's record.
inline amstradCPC464 *machine(z80 *z) { return static_cast<amstradCPC464 *>(z->tag); }
inline amstradCPC464 *machine(kvoMachine *k) { return reinterpret_cast<amstradCPC464 *>(k); }
inline amstradCPC464 *machine(void *m) { return static_cast<amstradCPC464 *>(m); }
// Whether a record handed to a board from outside is a CPC's (an attach refuses any other).
inline bool isCpc(const void *m) { return kvoMachineOfFamily(m, KVO_FAMILY_CPC); }

template <class T>
inline T *board(const amstradCPC464 *m, u32 slot) {
    return static_cast<T *>(m->devices[slot]);
}

inline bool lowerRom(const amstradCPC464 *m) { return !(m->gateArray & 4); }
inline bool upperRom(const amstradCPC464 *m) { return !(m->gateArray & 8); }

// The machine's whole paging chain (every board's mapper above the core's).
inline void remap(amstradCPC464 *m) {
    if (m->machine.mapper) m->machine.mapper(&m->machine);
}

// Reads through callback `get` give the byte the machine's read banks map at every address: the core's read of a
// build without the ASIC, or the X-Mem's while its flash answers plainly and what it passes on does too. A board
// on top whose paging shows its storage through the banks then reads the banks itself instead of passing on.
// Worked out by the boards' paging (every mapper runs after the ones below it), so whatever changes a board's or
// its chip's state from outside reruns the paging; until a board's paging has run it passes everything on.
// Defined with the X-Mem.
bool readsPlain(const amstradCPC464 *m, z80get get);
// True for the core's read callback of a build without the ASIC (defined with the builds).
bool readsBanks(z80get get);
// The `plain` flag (see PlainBoard) of the board whose read hook is `get`, the X-Mem's or the Dandanator's; null
// for any other hook. Defined with the Dandanator, which asks xmemPlainFlag for the X-Mem's.
const bool *plainFlag(const amstradCPC464 *m, z80get get);
const bool *xmemPlainFlag(const amstradCPC464 *m, z80get get);

// A board's record with what its paging works out for the read hook: `plain` while every read through the hook
// gives what the read banks map (the board then reads the banks itself).
template <class R>
struct PlainBoard {
    R r;
    bool plain;
};
template <class R>
inline PlainBoard<R> *plainBoard(R *r) {
    return reinterpret_cast<PlainBoard<R> *>(r);
}

// An access to a board's flash chip: when the chip starts or stops answering reads plainly (`readsPlain`), the
// paging runs again.
template <class Chip, class F>
inline auto onFlash(amstradCPC464 *m, const Chip *chip, u8 (*readsPlain)(const Chip *), F access) {
    const bool before = readsPlain(chip);
    const auto r = access();
    if (before != (bool)readsPlain(chip)) remap(m);
    return r;
}

// A board's memory hooks over the processor's; the callbacks found are kept in the record (pget, pset, pgetD,
// psetD).
template <class R>
inline void chainMemory(z80 *z, R *r, z80get get, z80set set, z80get getD, z80set setD) {
    r->pget = z->get;
    r->pset = z->set;
    r->pgetD = z->getD;
    r->psetD = z->setD;
    z->get = get;
    z->set = set;
    z->getD = getD;
    z->setD = setD;
}

// A board's reset and paging over the machine's; the actions found are kept in the record (preset, pmapper).
template <class R>
inline void chainPaging(amstradCPC464 *m, R *r, kvoMachineActionReset reset, kvoMachineAction mapper) {
    r->preset = m->machine.reset;
    r->pmapper = m->machine.mapper;
    m->machine.reset = reset;
    m->machine.mapper = mapper;
}

// Bytes the script side writes at any time (pointer movement, buttons, joystick bits).
template <class T>
inline T ld(const T &b) {
    return __atomic_load_n(&b, __ATOMIC_RELAXED);
}
template <class T>
inline void st(T &b, T v) {
    __atomic_store_n(&b, v, __ATOMIC_RELAXED);
}
template <class T>
inline T take(T &b) {
    return __atomic_exchange_n(&b, (T)0, __ATOMIC_RELAXED);
}

// Adds d to a byte the machine also changes, keeping the sum within lo..hi (one compare-and-swap loop).
template <class T>
inline void addClamped(T &b, i32 d, i32 lo, i32 hi) {
    T v = ld(b);
    for (;;) {
        i32 n = (i32)v + d;
        n = n < lo ? lo : n > hi ? hi : n;
        if (__atomic_compare_exchange_n(&b, &v, (T)n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) return;
    }
}

// Sets (on) or clears the bits of mask in a byte the machine also reads.
template <class T>
inline void setBits(T &b, T mask, bool on) {
    if (on)
        __atomic_fetch_or(&b, mask, __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&b, (T)~mask, __ATOMIC_RELAXED);
}

}  // namespace cpcdev
