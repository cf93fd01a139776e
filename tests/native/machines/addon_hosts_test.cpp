// Every add-on's attach on every machine core: it hooks into the cores of its own family and refuses every other
// (returns 0) without writing a byte of the record or of its processor, whatever a script hands it; a detach from
// a core of another family leaves that core as it was too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chips/z80/z80.h"
#include "emulation/mixer.h"
#include "machines/amstradcpc/amstradcpc.h"
#include "machines/amstradcpc/devices/amxMouse.h"
#include "machines/amstradcpc/devices/cpcDandanator.h"
#include "machines/amstradcpc/devices/multiplay.h"
#include "machines/amstradcpc/devices/romba.h"
#include "machines/amstradcpc/devices/xmem.h"
#include "machines/coleco/colecovision.h"
#include "machines/msx/msx.h"
#include "machines/sega/sg1000.h"
#include "machines/sega/sms.h"
#include "machines/spectrum/devices/aycards.h"
#include "machines/spectrum/devices/kempstonMouse.h"
#include "machines/spectrum/devices/multiface.h"
#include "machines/spectrum/divmmc.h"
#include "machines/spectrum/spectrum128.h"
#include "machines/zxuno/zxuno.h"

#include "cores.h"

namespace {

// A machine core: its family, its entry points, the size of its record and its processor.
struct Core {
    const char *prefix;
    u32 family;
    void *(*create)();
    void (*configure)(void *m, kvoMixer *mixer);
    void (*destroy)(void *m);
    size_t size;
    z80 *(*cpu)(void *m);
};

// The add-on family of a core: the ZX-Uno, the MSX, Sega and ColecoVision machines take no add-on.
constexpr u32 addonFamily(kvotest::Family f) {
    return f == kvotest::Family::Spectrum ? KVO_FAMILY_SPECTRUM
           : f == kvotest::Family::Cpc    ? KVO_FAMILY_CPC
                                          : KVO_FAMILY_NONE;
}

#define HOST_CORE(P, R, F)                                                                                  \
    Core{#P, addonFamily(kvotest::Family::F), [] { return (void *)P##CreateMachine(); },                      \
         [](void *m, kvoMixer *x) { P##Configure((R *)m, x); }, [](void *m) { P##Free((R *)m); }, sizeof(R), \
         [](void *m) { return kvotest::cpuOf((R *)m); }},

const std::vector<Core> &cores() {
    static const std::vector<Core> all = {KVO_EACH_CORE(HOST_CORE)};
    return all;
}

// An add-on: the family it belongs to and its native entry points (detach: null for the boards that have none).
struct Addon {
    const char *name;
    u32 family;
    void *(*create)();
    u32 (*attach)(void *d, void *machine);
    void (*detach)(void *d, void *machine);
    void (*destroy)(void *d);
};

// An add-on whose record type R names its entry points: RCreate, RAttach, RFree, and RDetach with DETACHED.
#define ADDON_ENTRIES(N, F, R, DETACH)                                                                 \
    Addon{N, F, [] { return (void *)R##Create(); }, [](void *d, void *m) { return R##Attach((R *)d, m); }, \
          DETACH, [](void *d) { R##Free((R *)d); }}
#define ADDON(N, F, R) ADDON_ENTRIES(N, F, R, nullptr)
#define DETACHED(N, F, R) ADDON_ENTRIES(N, F, R, [](void *d, void *m) { R##Detach((R *)d, m); })

const std::vector<Addon> &addons() {
    static const std::vector<Addon> all = {
        DETACHED("Kempston mouse", KVO_FAMILY_SPECTRUM, zxKempstonMouse),
        DETACHED("Magic AY", KVO_FAMILY_SPECTRUM, zxMagicAy),
        DETACHED("TurboSound", KVO_FAMILY_SPECTRUM, zxTurbosound),
        DETACHED("Multiface One", KVO_FAMILY_SPECTRUM, kvoMultiface1),
        DETACHED("Multiface 128", KVO_FAMILY_SPECTRUM, kvoMultiface128),
        DETACHED("Multiface 3", KVO_FAMILY_SPECTRUM, kvoMultiface3),
        Addon{"DivMMC", KVO_FAMILY_SPECTRUM, [] { return (void *)divmmcCreate(); },
              [](void *d, void *m) { return divmmcAttach((divmmc *)d, (zxSpectrumS *)m); }, nullptr,
              [](void *d) { divmmcFree((divmmc *)d); }},
        ADDON("X-Mem", KVO_FAMILY_CPC, kvoXmem),
        ADDON("CPC Dandanator", KVO_FAMILY_CPC, kvoCPCDandanator),
        ADDON("ROMBA", KVO_FAMILY_CPC, kvoCPCRomba),
        ADDON("AMX mouse", KVO_FAMILY_CPC, cpcAmxMouse),
        ADDON("Multiplay", KVO_FAMILY_CPC, kvoCpcMultiplay),
    };
    return all;
}

// A configured core and copies of its record and processor, to tell what an attach wrote.
struct Host {
    const Core &core;
    kvoMixer *mixer;
    void *m;
    std::string record, cpu;
    explicit Host(const Core &c) : core(c) {
        mixer = kvoMixerNew(69888, 50, 44100);
        kvoMixerAddChannels(mixer, 16);
        m = c.create();
        c.configure(m, mixer);
        keep();
    }
    ~Host() {
        core.destroy(m);
        kvoMixerDelete(mixer);
    }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;
    void keep() {
        record.assign((const char *)m, core.size);
        cpu.assign((const char *)core.cpu(m), sizeof(z80));
    }
    bool same() const {
        return !memcmp(record.data(), m, core.size) && !memcmp(cpu.data(), core.cpu(m), sizeof(z80));
    }
};

TEST(AddonHosts, EveryCoreIsMadeWithItsFamily) {
    for (const Core &c : cores()) {
        Host h(c);
        EXPECT_EQ(((kvoMachine *)h.m)->family, c.family) << c.prefix;
        // (a reset keeps it: the family is the record's, not the machine's state)
        ((kvoMachine *)h.m)->reset((kvoMachine *)h.m, 1);
        EXPECT_EQ(((kvoMachine *)h.m)->family, c.family) << c.prefix << " after a reset";
    }
}

TEST(AddonHosts, AnAttachTakesItsOwnFamilyAndRefusesEveryOtherUntouched) {
    for (const Core &c : cores()) {
        for (const Addon &a : addons()) {
            const std::string what = std::string(a.name) + " on " + c.prefix;
            Host h(c);
            void *d = a.create();
            ASSERT_NE(d, nullptr) << what;
            const u32 got = a.attach(d, h.m);
            if (a.family == c.family) {
                EXPECT_EQ(got, 1u) << what;
                EXPECT_FALSE(h.same()) << what << ": attached, yet nothing in the machine changed";
            } else {
                EXPECT_EQ(got, 0u) << what;
                EXPECT_TRUE(h.same()) << what << ": refused, yet the machine was written";
                if (a.detach) {
                    a.detach(d, h.m);
                    EXPECT_TRUE(h.same()) << what << ": a detach wrote into the machine";
                }
            }
            a.destroy(d);
        }
    }
}

// No record at all: refused too.
TEST(AddonHosts, ANullHostIsRefused) {
    for (const Addon &a : addons()) {
        void *d = a.create();
        EXPECT_EQ(a.attach(d, nullptr), 0u) << a.name;
        if (a.detach) a.detach(d, nullptr);
        a.destroy(d);
    }
}

}  // namespace
