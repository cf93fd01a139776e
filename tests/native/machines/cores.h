// The machine cores as the tests that go through every one of them list them: one row a core (its prefix, its
// record type and its family), for a test's own table of entry points, and the processor of a record, which
// holds it as a member or through a pointer.
//
//   #define ROW(P, R, F) Entry{#P, Family::F, [] { return (void *)P##CreateMachine(); }, ...},
//   const std::vector<Entry> all = {KVO_EACH_CORE(ROW)};
#pragma once

#include <type_traits>

#include "chips/z80/z80.h"

namespace kvotest {

// The families the tests tell apart (the ZX-Uno is one of its own, although its record begins with the
// Spectrum's fields).
enum class Family { Spectrum, ZxUno, Cpc, Msx, Sms, Sg1000, Coleco };

template <class R>
z80 *cpuOf(R *m) {
    if constexpr (std::is_pointer_v<std::remove_reference_t<decltype(m->z80)>>)
        return m->z80;
    else
        return &m->z80;
}

}  // namespace kvotest

// X(prefix, record, family) for each of the 31 machine cores.
#define KVO_EACH_CORE(X)                                \
    X(spectrum48kpal, zxSpectrumS, Spectrum)            \
    X(spectrum48kntsc, zxSpectrum48kntscS, Spectrum)    \
    X(spectrum48ki2, zxspectrum48ki2S, Spectrum)        \
    X(spectrum16k, zxSpectrum16kS, Spectrum)            \
    X(tk90xpalm, tk90xpalmS, Spectrum)                  \
    X(tk90xpaln, tk90xpalnS, Spectrum)                  \
    X(inves, zxinvesS, Spectrum)                        \
    X(spectrum128k, zxSpectrum128kS, Spectrum)          \
    X(plus2a, plus2aS, Spectrum)                        \
    X(plus3, plus3S, Spectrum)                          \
    X(pentagon, zxpentagonS, Spectrum)                  \
    X(zxuno, zxUnoS, ZxUno)                             \
    X(zxuno42, zxUno42S, ZxUno)                         \
    X(amstradCPC464, amstradCPC464, Cpc)                \
    X(amstradCPC664, amstradCPC664, Cpc)                \
    X(amstradCPC6128, amstradCPC6128, Cpc)              \
    X(amstradCPC464plus, amstradCPC464plus, Cpc)        \
    X(amstradCPC6128plus, amstradCPC6128plus, Cpc)      \
    X(amstradGX4000, amstradGX4000, Cpc)                \
    X(amstradGX4000mod128, amstradGX4000mod128, Cpc)    \
    X(kvoMSXHx10, kvoMSXHx10, Msx)                      \
    X(kvoMSXHx10D, kvoMSXHx10D, Msx)                    \
    X(kvoMSXHx10S, kvoMSXHx10S, Msx)                    \
    X(kvoSMSNTSC, kvoSMSNTSC, Sms)                      \
    X(kvoSMSPAL, kvoSMSPAL, Sms)                        \
    X(kvoSMS2NTSC, kvoSMS2NTSC, Sms)                    \
    X(kvoSMS2PAL, kvoSMS2PAL, Sms)                      \
    X(kvoSMSJAP, kvoSMSJAP, Sms)                        \
    X(kvoSG1000NTSC, kvoSG1000NTSC, Sg1000)             \
    X(kvoColecovisionNTSC, kvoColecovisionNTSC, Coleco) \
    X(kvoColecovisionPAL, kvoColecovisionPAL, Coleco)
