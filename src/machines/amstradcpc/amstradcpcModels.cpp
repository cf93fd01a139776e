// amstradcpcModels.cpp -- the seven CPC builds, one prefix each, all from amstradcpcCore.h.
#include <cstring>

#include "machines/amstradcpc/amstradcpcCore.h"
#include "machines/amstradcpc/devices/deviceBus.h"

// Seven CPC machine builds are stamped out by macro, and C entry points let outside code switch
// and query the CRTC variant, convert palette indices to colours and press or release keys in the
// keyboard matrix. A constexpr info template turns each model type's compile-time flags and
// create, configure and destroy routines into a ModelInfo record. The records sit in the kModels
// table, which findModel searches by name.
AMSTRAD_CPC_DEFINE(amstradCPC464, cpc::Cpc464)
AMSTRAD_CPC_DEFINE(amstradCPC664, cpc::Cpc664)
AMSTRAD_CPC_DEFINE(amstradCPC6128, cpc::Cpc6128)
AMSTRAD_CPC_DEFINE(amstradCPC464plus, cpc::Cpc464Plus)
AMSTRAD_CPC_DEFINE(amstradCPC6128plus, cpc::Cpc6128Plus)
AMSTRAD_CPC_DEFINE(amstradGX4000, cpc::Gx4000)
AMSTRAD_CPC_DEFINE(amstradGX4000mod128, cpc::Gx4000Mod128)

extern "C" void amstradCPC464ChangeCRTC(amstradCPC464 *m, u32 type) {
    crtc &c = m->crtc;
    // Type 0 selects the Crtc0 handlers and any other value selects Crtc1, so a type of 5 reads
    // back as 1. All four pointers change together because amstradCPC464CRTCType checks only step.
    if (type == 0) {
        c.step = kvoCrtc0Step;
        c.read = kvoCrtc0Read;
        c.readStatus = kvoCrtc0ReadStatus;
        c.write = kvoCrtc0Write;
    } else {
        c.step = kvoCrtc1Step;
        c.read = kvoCrtc1Read;
        c.readStatus = kvoCrtc1ReadStatus;
        c.write = kvoCrtc1Write;
    }
}

bool cpcdev::readsBanks(z80get get) {
    // This is true only for the memRead instantiations of the 464, 664 and 6128.
    return get == cpc::memRead<cpc::Cpc464> || get == cpc::memRead<cpc::Cpc664> || get == cpc::memRead<cpc::Cpc6128>;
}

extern "C" u32 amstradCPC464CRTCType(amstradCPC464 *m) { return m->crtc.step == kvoCrtc0Step ? 0 : 1; }

// The index is masked to 5 bits, so n=33 reads entry 1, and alpha is forced to 0xFF.
extern "C" u32 amstradCPC464Colour(u32 n) { return cpc::gateArrayPalette[n & 0x1F] | 0xFF000000u; }

extern "C" void amstradCPC464MatrixPress(amstradCPC464 *m, u32 row, u32 bit) {
    // Keys are active-low, so a press clears the bit and a release sets it. An out-of-range row or
    // bit is ignored.
    if (row < 10 && bit < 8) __atomic_fetch_and(&m->keyboard[row], (u8)~(1u << bit), __ATOMIC_RELAXED);
}

extern "C" void amstradCPC464MatrixRelease(amstradCPC464 *m, u32 row, u32 bit) {
    if (row < 10 && bit < 8) __atomic_fetch_or(&m->keyboard[row], (u8)(1u << bit), __ATOMIC_RELAXED);
}

namespace cpc {

template <class M>
constexpr ModelInfo info(const char *name) {
    using R = typename M::Rec;
    kvoUpd765 *(*fdc)(amstradCPC464 *) = nullptr;
    // The accessor stays nullptr for models without an FDC, and pal below does the same for models
    // without ram128.
    if constexpr (M::fdc) fdc = [](amstradCPC464 *m) { return ((R *)m)->upd765; };
    u8 *(*pal)(amstradCPC464 *) = nullptr;
    if constexpr (M::ram128) pal = [](amstradCPC464 *m) { return &((R *)m)->pal; };
    return {name,
            M::fdc,
            M::ram128,
            M::asic,
            M::keyboard,
            M::romPages,
            [] { return (amstradCPC464 *)create<M>(); },
            [](amstradCPC464 *m, kvoMixer *mixer) { configure<M>((R *)m, mixer); },
            [](amstradCPC464 *m) { destroy<M>((R *)m); },
            fdc,
            pal,
            [](amstradCPC464 *m) { return &storage<M>((R *)m)->stepLists; },
            [](amstradCPC464 *m) { return (const FastRun *)&storage<M>((R *)m)->fast; }};
}

// The empty final entry has a null name, which ends the findModel loop.
const ModelInfo kModels[] = {
    info<Cpc464>("amstradCPC464"),
    info<Cpc664>("amstradCPC664"),
    info<Cpc6128>("amstradCPC6128"),
    info<Cpc464Plus>("amstradCPC464plus"),
    info<Cpc6128Plus>("amstradCPC6128plus"),
    info<Gx4000>("amstradGX4000"),
    info<Gx4000Mod128>("amstradGX4000mod128"),
    {},
};

const ModelInfo *findModel(const char *prefix) {
    for (const ModelInfo *i = kModels; i->name; i++)
        if (!strcmp(i->name, prefix)) return i;
    return nullptr;
}

}  // namespace cpc
