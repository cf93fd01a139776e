// multiface.cpp -- the Multiface One, 128 and 3 (multiface.h): one design, three port decodings.
#include "machines/spectrum/devices/multiface.h"

#include <cstdlib>
#include <cstring>

#include "machines/spectrum/spectrum.h"

namespace {

// Emulates the three Multiface models with one set of templates, with the Mf trait choosing the
// port decoding by record type. Attach chains the CPU's memory and port callbacks and the
// machine's reset, installs an NMI handler, and leaves every hook to find the record in devices
// slot 7. The control byte is their shared state: nmi arms the card, a qualifying read of 0x0066
// pages the card over 0x0000-0x3FFF, and port accesses page it in or out, disarm it and lower the
// NMI line.
constexpr u32 kSlot = 7;
// Bits of control: paged in; armed by the card's NMI (128 and 3 only); and, in bit 7, the 128's
// screen bit, returned by its port read.
constexpr u32 kPagedIn = 1, kArmed = 2, kScreen = 0x80;

enum class Kind { One, M128, M3 };

template <class R>
struct Mf;
template <>
struct Mf<kvoMultiface1> {
    static constexpr Kind kind = Kind::One;
};
template <>
struct Mf<kvoMultiface128> {
    static constexpr Kind kind = Kind::M128;
};
template <>
struct Mf<kvoMultiface3> {
    static constexpr Kind kind = Kind::M3;
};

inline zxSpectrumS *machineOf(z80 *z) { return static_cast<zxSpectrumS *>(z->tag); }

template <class R>
inline R *of(z80 *z) {
    return static_cast<R *>(machineOf(z)->devices[kSlot]);
}

template <class R>
inline u8 pagedRead(const R *d, u16 a) {
    // 0x0000-0x1FFF reads ROM and 0x2000-0x3FFF reads RAM, so 0x2005 gives ram[5].
    return a < 0x2000 ? d->rom[a] : d->ram[a - 0x2000];
}

template <class R>
u8 get(z80 *z, u16 a) {
    R *d = of<R>(z);
    // Paging happens before the check below, so the fetch at 0x0066 itself already comes from the
    // card's ROM. The One pages in unconditionally, the others only once nmi has set kArmed.
    if (a == 0x0066 && (z->flags & 2)) {
        if (Mf<R>::kind == Kind::One || (d->control & kArmed)) d->control |= kPagedIn;
    }
    if (a < 0x4000 && (d->control & kPagedIn)) return pagedRead(d, a);
    return d->pget(z, a);
}

template <class R>
u8 getNoMap(z80 *z, u16 a) {
    const R *d = of<R>(z);
    if (a < 0x4000 && (d->control & kPagedIn)) return pagedRead(d, a);
    // Uses the same mapping as get but never pages in, and falls back to getD instead of the saved
    // read callback.
    return z->getD(z, a);
}

template <class R>
void set(z80 *z, u16 a, u8 v) {
    R *d = of<R>(z);
    // Only the RAM half is writable; writes to the ROM half go on to the machine even while the
    // card is paged in.
    if (a >= 0x2000 && a < 0x4000 && (d->control & kPagedIn)) {
        d->ram[a - 0x2000] = v;
        return;
    }
    d->pset(z, a, v);
}

template <class R>
u8 in(z80 *z, u16 port) {
    R *d = of<R>(z);
    if constexpr (Mf<R>::kind == Kind::One) {
        // The One's paged-in bit copies port bit 7, so 0x9F pages in and 0x1F pages out; the read
        // still returns the machine's value.
        if ((port & 0x72) == 0x12) d->control = (d->control & ~kPagedIn) | ((port >> 7) & 1);
        return d->pin(z, port);
    } else {
        if ((port & 0x74) != 0x34) return d->pin(z, port);
        // The 128 pages in on a read with bit 7 set, the 3 with bit 7 clear; the other one pages out.
        const bool pageIn = Mf<R>::kind == Kind::M128 ? (port & 0x80) != 0 : (port & 0x80) == 0;
        if (!pageIn) {
            d->control &= ~kPagedIn;
            return d->pin(z, port);
        }
        // An unarmed card stays paged out, and the read passes through.
        if (!(d->control & kArmed)) return d->pin(z, port);
        d->control |= kPagedIn;
        if constexpr (Mf<R>::kind == Kind::M128) {
            // Bits 0-6 come from the machine, and bit 7 is the screen bit recorded by out.
            return (u8)((d->pin(z, port) & 0x7F) | (d->control & kScreen));
        } else {
            // A read of 0x1F3F returns the last value written through the 0x1FFD decode, and
            // 0x7F3F the 0x7FFD one.
            if ((port >> 8) == 0x1F) return d->m1f;
            if ((port >> 8) == 0x7F) return d->m7f;
            return d->pin(z, port);
        }
    }
}

template <class R>
void out(z80 *z, u16 port, u8 v) {
    R *d = of<R>(z);
    kvoMachine &k = machineOf(z)->machine;
    if constexpr (Mf<R>::kind == Kind::One) {
        if ((port & 0x72) == 0x12) k.nmiLine = 0;
    } else {
        if constexpr (Mf<R>::kind == Kind::M128) {
            // Ports with bits 15 and 1 clear, such as 0x7FFD, copy data bit 3 into bit 7, so v =
            // 0x08 sets kScreen.
            if (!(port & 0x8002)) d->control = (d->control & ~kScreen) | ((v & 8) << 4);
        } else {
            if ((port & 0xC002) == 0x4000) d->m7f = v;
            if ((port & 0xF002) == 0x1000) d->m1f = v;
        }
        if ((port & 0x74) == 0x34) {
            k.nmiLine = 0;
            // Any card-port write lowers the NMI line, and one with bit 7 clear also disarms; the
            // 3 keeps that write from reaching the machine.
            if (!(port & 0x80)) d->control &= ~kArmed;
            if constexpr (Mf<R>::kind == Kind::M3) return;
        }
    }
    d->pout(z, port, v);
}

template <class R>
void reset(kvoMachine *k, u32 hard) {
    zxSpectrumS *m = reinterpret_cast<zxSpectrumS *>(k);
    R *d = static_cast<R *>(m->devices[kSlot]);
    // Only a hard reset wipes the card RAM, while both kinds clear control, which pages the card
    // out and disarms it.
    if (hard) memset(d->ram, 0, sizeof d->ram);
    d->control = 0;
    if constexpr (Mf<R>::kind == Kind::M3) d->m7f = d->m1f = 0;
    k->nmiLine = 0;
    d->reset(k, hard);
}

template <class R>
void nmi(kvoMachine *k) {
    zxSpectrumS *m = reinterpret_cast<zxSpectrumS *>(k);
    R *d = static_cast<R *>(m->devices[kSlot]);
    // After detach the slot is empty, so the NMI is ignored.
    if (!d) return;
    if constexpr (Mf<R>::kind != Kind::One) d->control |= kArmed;
    k->nmiLine = 1;
}

template <class R>
R *create() {
    return static_cast<R *>(calloc(1, sizeof(R)));
}

template <class R, u8 (*G)(z80 *, u16), void (*S)(z80 *, u16, u8), u8 (*I)(z80 *, u16),
          void (*O)(z80 *, u16, u8), void (*Rs)(kvoMachine *, u32), void (*N)(kvoMachine *)>
u32 attach(R *d, void *mp) {
    if (!kvoMachineOfFamily(mp, KVO_FAMILY_SPECTRUM)) return 0;
    auto *m = static_cast<zxSpectrumS *>(mp);
    z80 *z = m->z80;
    m->devices[kSlot] = d;
    m->machine.nmi = N;
    // The hooks are already ours: re-saving would chain them to themselves, so only the slot and
    // NMI handler are refreshed.
    if (z->get == G) return 1;
    d->pget = z->get;
    d->pset = z->set;
    d->pin = z->in;
    d->pout = z->outL;
    d->reset = m->machine.reset;
    z->get = G;
    z->set = S;
    z->in = I;
    z->outL = O;
    m->machine.reset = Rs;
    return 1;
}

template <class R, void (*N)(kvoMachine *)>
void detach(R *d, void *mp) {
    if (!kvoMachineOfFamily(mp, KVO_FAMILY_SPECTRUM)) return;
    auto *m = static_cast<zxSpectrumS *>(mp);
    if (m->devices[kSlot] != d) return;
    m->devices[kSlot] = nullptr;
    // The NMI handler is removed only while it is still this card's; the memory and port hooks
    // stay installed.
    if (m->machine.nmi == N) m->machine.nmi = nullptr;
    m->machine.nmiLine = 0;
}

}  // namespace

// Emits the C entry points for one model, instantiating Attach with that model's own functions so
// its installed-hook check compares against them.
#define KVO_MULTIFACE_DEFINE(P, R)                                                                          \
    extern "C" {                                                                                            \
    R *P##Create(void) { return create<R>(); }                                                              \
    void P##Free(R *d) { free(d); }                                                                         \
    u8 P##Get(z80 *z, u16 a) { return get<R>(z, a); }                                                       \
    u8 P##GetNoMap(z80 *z, u16 a) { return getNoMap<R>(z, a); }                                             \
    void P##Set(z80 *z, u16 a, u8 v) { set<R>(z, a, v); }                                                  \
    u8 P##In(z80 *z, u16 p) { return in<R>(z, p); }                                                         \
    void P##Out(z80 *z, u16 p, u8 v) { out<R>(z, p, v); }                                                   \
    void P##Reset(kvoMachine *k, u32 hard) { reset<R>(k, hard); }                                           \
    void P##Nmi(kvoMachine *k) { nmi<R>(k); }                                                               \
    u32 P##Attach(R *d, void *m) { return attach<R, P##Get, P##Set, P##In, P##Out, P##Reset, P##Nmi>(d, m); } \
    void P##Detach(R *d, void *m) { detach<R, P##Nmi>(d, m); }                                              \
    }

KVO_MULTIFACE_DEFINE(kvoMultiface1, kvoMultiface1)
KVO_MULTIFACE_DEFINE(kvoMultiface128, kvoMultiface128)
KVO_MULTIFACE_DEFINE(kvoMultiface3, kvoMultiface3)
