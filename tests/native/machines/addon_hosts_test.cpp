// Every add-on's attach on every machine core: it hooks into the cores of its own family and refuses every other
// (returns 0) without writing a byte of the record or of its processor, whatever a script hands it; a detach from
// a core of another family leaves that core as it was too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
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

template <class R>
z80 *cpuOf(R *m) {
    if constexpr (std::is_pointer_v<std::remove_reference_t<decltype(m->z80)>>)
        return m->z80;
    else
        return &m->z80;
}

#define HOST_CORE(P, R, F)                                                                                   \
    Core {                                                                                                   \
        #P, F, [] { return (void *)P##CreateMachine(); }, [](void *m, kvoMixer *x) { P##Configure((R *)m, x); }, \
            [](void *m) { P##Free((R *)m); }, sizeof(R), [](void *m) { return cpuOf((R *)m); } \
    }

const std::vector<Core> &cores() {
    static const std::vector<Core> all = {
        HOST_CORE(spectrum48kpal, zxSpectrumS, KVO_FAMILY_SPECTRUM),
        HOST_CORE(spectrum48kntsc, zxSpectrum48kntscS, KVO_FAMILY_SPECTRUM),
        HOST_CORE(spectrum48ki2, zxspectrum48ki2S, KVO_FAMILY_SPECTRUM),
        HOST_CORE(spectrum16k, zxSpectrum16kS, KVO_FAMILY_SPECTRUM),
        HOST_CORE(tk90xpalm, tk90xpalmS, KVO_FAMILY_SPECTRUM),
        HOST_CORE(tk90xpaln, tk90xpalnS, KVO_FAMILY_SPECTRUM),
        HOST_CORE(inves, zxinvesS, KVO_FAMILY_SPECTRUM),
        HOST_CORE(spectrum128k, zxSpectrum128kS, KVO_FAMILY_SPECTRUM),
        HOST_CORE(plus2a, plus2aS, KVO_FAMILY_SPECTRUM),
        HOST_CORE(plus3, plus3S, KVO_FAMILY_SPECTRUM),
        HOST_CORE(pentagon, zxpentagonS, KVO_FAMILY_SPECTRUM),
        // (the ZX-Uno's record begins with the Spectrum's fields, but it is a family of its own: no add-on)
        HOST_CORE(zxuno, zxUnoS, KVO_FAMILY_NONE),
        HOST_CORE(zxuno42, zxUno42S, KVO_FAMILY_NONE),
        HOST_CORE(amstradCPC464, amstradCPC464, KVO_FAMILY_CPC),
        HOST_CORE(amstradCPC664, amstradCPC664, KVO_FAMILY_CPC),
        HOST_CORE(amstradCPC6128, amstradCPC6128, KVO_FAMILY_CPC),
        HOST_CORE(amstradCPC464plus, amstradCPC464plus, KVO_FAMILY_CPC),
        HOST_CORE(amstradCPC6128plus, amstradCPC6128plus, KVO_FAMILY_CPC),
        HOST_CORE(amstradGX4000, amstradGX4000, KVO_FAMILY_CPC),
        HOST_CORE(amstradGX4000mod128, amstradGX4000mod128, KVO_FAMILY_CPC),
        HOST_CORE(kvoMSXHx10, kvoMSXHx10, KVO_FAMILY_NONE),
        HOST_CORE(kvoMSXHx10D, kvoMSXHx10D, KVO_FAMILY_NONE),
        HOST_CORE(kvoMSXHx10S, kvoMSXHx10S, KVO_FAMILY_NONE),
        HOST_CORE(kvoSMSNTSC, kvoSMSNTSC, KVO_FAMILY_NONE),
        HOST_CORE(kvoSMSPAL, kvoSMSPAL, KVO_FAMILY_NONE),
        HOST_CORE(kvoSMS2NTSC, kvoSMS2NTSC, KVO_FAMILY_NONE),
        HOST_CORE(kvoSMS2PAL, kvoSMS2PAL, KVO_FAMILY_NONE),
        HOST_CORE(kvoSMSJAP, kvoSMSJAP, KVO_FAMILY_NONE),
        HOST_CORE(kvoSG1000NTSC, kvoSG1000NTSC, KVO_FAMILY_NONE),
        HOST_CORE(kvoColecovisionNTSC, kvoColecovisionNTSC, KVO_FAMILY_NONE),
        HOST_CORE(kvoColecovisionPAL, kvoColecovisionPAL, KVO_FAMILY_NONE),
    };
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

#define ADDON(N, F, R, CREATE, ATTACH, DETACH, FREE)                                                         \
    Addon {                                                                                                  \
        N, F, [] { return (void *)CREATE(); }, [](void *d, void *m) { return ATTACH((R *)d, m); }, DETACH,    \
            [](void *d) { FREE((R *)d); }                                                                    \
    }
#define DETACH_OF(R, DETACH) [](void *d, void *m) { DETACH((R *)d, m); }

const std::vector<Addon> &addons() {
    static const std::vector<Addon> all = {
        ADDON("Kempston mouse", KVO_FAMILY_SPECTRUM, zxKempstonMouse, zxKempstonMouseCreate, zxKempstonMouseAttach,
              DETACH_OF(zxKempstonMouse, zxKempstonMouseDetach), zxKempstonMouseFree),
        ADDON("Magic AY", KVO_FAMILY_SPECTRUM, zxMagicAy, zxMagicAyCreate, zxMagicAyAttach,
              DETACH_OF(zxMagicAy, zxMagicAyDetach), zxMagicAyFree),
        ADDON("TurboSound", KVO_FAMILY_SPECTRUM, zxTurbosound, zxTurbosoundCreate, zxTurbosoundAttach,
              DETACH_OF(zxTurbosound, zxTurbosoundDetach), zxTurbosoundFree),
        ADDON("Multiface One", KVO_FAMILY_SPECTRUM, kvoMultiface1, kvoMultiface1Create, kvoMultiface1Attach,
              DETACH_OF(kvoMultiface1, kvoMultiface1Detach), kvoMultiface1Free),
        ADDON("Multiface 128", KVO_FAMILY_SPECTRUM, kvoMultiface128, kvoMultiface128Create, kvoMultiface128Attach,
              DETACH_OF(kvoMultiface128, kvoMultiface128Detach), kvoMultiface128Free),
        ADDON("Multiface 3", KVO_FAMILY_SPECTRUM, kvoMultiface3, kvoMultiface3Create, kvoMultiface3Attach,
              DETACH_OF(kvoMultiface3, kvoMultiface3Detach), kvoMultiface3Free),
        Addon{"DivMMC", KVO_FAMILY_SPECTRUM, [] { return (void *)divmmcCreate(); },
              [](void *d, void *m) { return divmmcAttach((divmmc *)d, (zxSpectrumS *)m); }, nullptr,
              [](void *d) { divmmcFree((divmmc *)d); }},
        ADDON("X-Mem", KVO_FAMILY_CPC, kvoXmem, kvoXmemCreate, kvoXmemAttach, nullptr, kvoXmemFree),
        ADDON("CPC Dandanator", KVO_FAMILY_CPC, kvoCPCDandanator, kvoCPCDandanatorCreate, kvoCPCDandanatorAttach,
              nullptr, kvoCPCDandanatorFree),
        ADDON("ROMBA", KVO_FAMILY_CPC, kvoCPCRomba, kvoCPCRombaCreate, kvoCPCRombaAttach, nullptr, kvoCPCRombaFree),
        ADDON("AMX mouse", KVO_FAMILY_CPC, cpcAmxMouse, cpcAmxMouseCreate, cpcAmxMouseAttach, nullptr,
              cpcAmxMouseFree),
        ADDON("Multiplay", KVO_FAMILY_CPC, kvoCpcMultiplay, kvoCpcMultiplayCreate, kvoCpcMultiplayAttach, nullptr,
              kvoCpcMultiplayFree),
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
