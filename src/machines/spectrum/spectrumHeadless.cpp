// spectrumHeadless.cpp -- the Spectrum family's row of the headless harness: the 48K-class and the paged models.
#include <cstring>

#include "emulation/mixer.h"
#include "machines/spectrum/spectrum128Core.h"
#include "machines/spectrum/spectrumHeadless.h"

namespace {

using kvo::headless::Firmware;
using kvo::headless::Model;

constexpr Firmware k48[] = {{"kvo_rom_zxspectrum_zxspectrum48k", 16384}, {}};
constexpr Firmware kTk90x[] = {{"kvo_rom_zxspectrum_tk90x1", 16384}, {}};
constexpr Firmware kInves[] = {{"kvo_rom_zxspectrum_inves", 16384}, {}};
constexpr Firmware k128[] = {{"kvo_rom_zxspectrum_128k_0", 16384}, {"kvo_rom_zxspectrum_128k_1", 16384}, {}};
constexpr Firmware kPlus3[] = {{"kvo_rom_zxspectrum_plus3_4_0_0", 16384}, {"kvo_rom_zxspectrum_plus3_4_0_1", 16384},
                               {"kvo_rom_zxspectrum_plus3_4_0_2", 16384}, {"kvo_rom_zxspectrum_plus3_4_0_3", 16384},
                               {}};
constexpr Firmware kPentagon[] = {{"kvo_rom_zxspectrum_pentagon0", 16384},
                                  {"kvo_rom_zxspectrum_pentagon1", 16384},
                                  {"kvo_rom_zxspectrum_pentagontr", 16384},
                                  {}};

// The firmware of each model: the pages of its default machine class.
const Firmware *firmwareOf(const char *prefix) {
    if (!strcmp(prefix, "tk90xpalm") || !strcmp(prefix, "tk90xpaln")) return kTk90x;
    if (!strcmp(prefix, "inves")) return kInves;
    if (!strcmp(prefix, "spectrum128k")) return k128;
    if (!strcmp(prefix, "plus2a") || !strcmp(prefix, "plus3")) return kPlus3;
    if (!strcmp(prefix, "pentagon")) return kPentagon;
    return k48;
}

const Model *models() {
    static std::vector<Model> all = [] {
        std::vector<Model> v;
        for (const zx::ModelInfo *list : {zx::kModels, zx::kPagedModels})
            for (const zx::ModelInfo *i = list; i->name; i++)
                v.push_back({i->name, i->tm.width(), i->tm.height(), i->fps, firmwareOf(i->name), i});
        v.push_back({});
        return v;
    }();
    return all.data();
}

struct Machine : zx::headless::Holder {
    const zx::ModelInfo *md = nullptr;
    kvoMixer *mixer = nullptr;
};

void destroy(void *p) {
    Machine *s = (Machine *)p;
    if (s->rec) s->md->destroy(s->rec);
    if (s->mixer) kvoMixerDelete(s->mixer);
    delete s;
}

void *create(const Model &model, const kvo::headless::Setup &setup) {
    Machine *s = new Machine;
    s->md = (const zx::ModelInfo *)model.info;
    const u32 frameT = s->md->tm.frameT();
    s->mixer = kvoMixerNew(frameT, s->md->fps, frameT * s->md->fps / 32);
    s->rec = s->md->create();
    if (!s->mixer || !s->rec) {
        destroy(s);
        kvo::headless::fail("out of memory");
    }
    kvoMixerAddChannels(s->mixer, 1);
    s->md->configure(s->rec, s->mixer);
    for (size_t i = 0; i < setup.pages.size() && i < s->md->romPages; i++)
        memcpy(s->rec->rom[i], setup.pages[i].data(), setup.pages[i].size());
    return s;
}

const kvo::headless::Family kSpectrum = {
    "Spectrum",
    models(),
    nullptr,
    create,
    destroy,
    zx::headless::machine,
    zx::headless::peek,
    zx::headless::poke,
    zx::headless::jump,
    nullptr,
    zx::headless::tape,
    nullptr,
};

}  // namespace

KVO_HEADLESS_FAMILY(kSpectrum);
