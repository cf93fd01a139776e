// zxunoHeadless.cpp -- the ZX-Uno's row of the headless harness: v4.1 (zxuno) and v4.2 (zxuno42), booted from a
// boot ROM file, with a flash image and an SD card image of the user's.
#include <cstring>

#include "emulation/mixer.h"
#include "lumo/file.h"
#include "machines/spectrum/spectrumHeadless.h"
#include "machines/zxuno/zxunoCore.h"

namespace {

using kvo::headless::Firmware;
using kvo::headless::Model;

// The boot ROM is not built in: no image with stated terms exists, so --rom gives it.
constexpr Firmware kBoot[] = {{"kvo_rom_zxuno_bootrom", 8192}, {}};

// 48K timing: 312 lines of 224 T-states, 8 master ticks each.
constexpr u32 kFrameTicks = 312 * 224 * 8;

const Model kModels[] = {
    {"zxuno", zxu::kWidth, zxu::kHeight, 50, kBoot, &zxu::kModels[0], zxu::kMasterClock},
    {"zxuno42", zxu::kWidth, zxu::kHeight, 50, kBoot, &zxu::kModels[1], zxu::kMasterClock},
    {},
};

const kvo::headless::Option kOptions[] = {
    {"--flash", "FILE", "flash image, copied into the flash from offset 0 (at most 4 MB, 16 MB on zxuno42)"},
    {"--sd", "FILE", "SD card image in the slot"},
    {},
};

// The record is held as its Spectrum prefix (zx::headless::Holder); `m` is the whole record.
struct Machine : zx::headless::Holder {
    const zxu::ModelInfo *md = nullptr;
    zxUnoS *m = nullptr;
    kvoMixer *mixer = nullptr;
    sdspiS *card = nullptr;
};

void destroy(void *p) {
    Machine *s = (Machine *)p;
    if (s->m) s->md->destroy(s->m);
    if (s->card) sdspiFree(s->card);
    if (s->mixer) kvoMixerDelete(s->mixer);
    delete s;
}

void *create(const Model &model, const kvo::headless::Setup &setup) {
    const zxu::ModelInfo *md = (const zxu::ModelInfo *)model.info;
    // Files first: a bad one stops the run before anything is built.
    std::vector<u8> flash;
    for (const std::string &f : setup.values("--flash")) flash = kvo::headless::readFile(f, "flash image", md->flashSize);
    const std::vector<std::string> sd = setup.values("--sd");
    Machine *s = new Machine;
    s->md = md;
    if (!sd.empty()) {
        i32 why = 0;
        s->card = sdspiOpenWhy(sd.back().c_str(), 0, &why);
        if (!s->card) {
            destroy(s);
            kvo::headless::fail("cannot open SD image " + sd.back() + ": " + lumoFileError(why));
        }
    }
    s->mixer = kvoMixerNew(kFrameTicks, 50, kFrameTicks * 50 / zxu::kTicksPerSample);
    s->m = md->create();
    if (!s->mixer || !s->m) {
        destroy(s);
        kvo::headless::fail("out of memory");
    }
    kvoMixerAddChannels(s->mixer, 8);
    md->configure(s->m, s->mixer);
    if (!setup.pages.empty()) memcpy(s->m->rom[0], setup.pages[0].data(), setup.pages[0].size());
    if (!flash.empty()) memcpy(s->m->flash->mem, flash.data(), flash.size());
    s->m->cards[0] = s->card;
    s->rec = (zxSpectrumS *)s->m;
    return s;
}

const kvo::headless::Family kZxUno = {
    "ZX-Uno",
    kModels,
    kOptions,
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

KVO_HEADLESS_FAMILY(kZxUno);
