// spectrumHeadless.cpp -- the Spectrum family's row of the headless harness: the 48K-class and the paged models.
#include <cstring>
#include <string>

#include "emulation/mixer.h"
#include "lumo/file.h"
#include "machines/spectrum/devices/aycards.h"
#include "machines/spectrum/devices/multiface.h"
#include "machines/spectrum/divmmc.h"
#include "machines/spectrum/spectrum128Core.h"
#include "machines/spectrum/spectrumHeadless.h"
#include "storage/upd765.h"
#include <lua.hpp>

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

const kvo::headless::Option kOptions[] = {
    {"--divmmc", "FILE", "DivMMC with this firmware (at most 8 KB, the rest erased) and its ROM enabled"},
    {"--sd", "IMAGE[:N]", "SD card image in DivMMC slot N (0 or 1, default 0); without --divmmc the DivMMC has no firmware"},
    {"--disk", "FILE[:UNIT]",
     "a disk image in drive UNIT (default 0): plus3 DSK, EDSK or HFE in 0-1; pentagon TRD, SCL, DSK or HFE in 0-3"},
    {"--turbosound", nullptr, "TurboSound card: two AYs on the AY ports, on mixer channels 1-6"},
    {"--multiface128", "FILE", "Multiface 128 with this firmware (at most 8 KB); the NMI key (Home) enters it"},
    {},
};

struct Machine : zx::headless::Holder {
    const zx::ModelInfo *md = nullptr;
    kvoMixer *mixer = nullptr;
    divmmc *dev = nullptr;
    sdspiS *cards[2] = {};
    zxTurbosound *turbo = nullptr;
    kvoMultiface128 *mf = nullptr;
    lua_State *L = nullptr;  // owns the disk images for the run
};

void destroy(void *p) {
    Machine *s = (Machine *)p;
    if (s->rec) s->md->destroy(s->rec);
    if (s->dev) divmmcFree(s->dev);
    zxTurbosoundFree(s->turbo);
    kvoMultiface128Free(s->mf);
    for (sdspiS *c : s->cards)
        if (c) sdspiFree(c);
    if (s->L) lua_close(s->L);
    if (s->mixer) kvoMixerDelete(s->mixer);
    delete s;
}

// The DivMMC of --divmmc and --sd: the firmware file, then the cards (IMAGE or IMAGE:N).
void addDivmmc(Machine *s, const kvo::headless::Setup &setup) {
    const std::vector<std::string> fw = setup.values("--divmmc"), sd = setup.values("--sd");
    if (fw.empty() && sd.empty()) return;
    std::vector<u8> rom;
    if (!fw.empty()) rom = kvo::headless::readFile(fw.back(), "DivMMC firmware", 8192);
    for (const std::string &v : sd) {
        std::string path = v;
        u32 slot = 0;
        const size_t colon = v.rfind(':');
        if (colon != std::string::npos && colon + 2 == v.size() && (v[colon + 1] == '0' || v[colon + 1] == '1')) {
            path = v.substr(0, colon);
            slot = (u32)(v[colon + 1] - '0');
        }
        if (s->cards[slot]) sdspiFree(s->cards[slot]);
        i32 why = 0;
        s->cards[slot] = sdspiOpenWhy(path.c_str(), 0, &why);
        if (!s->cards[slot]) kvo::headless::fail("cannot open SD image " + path + ": " + lumoFileError(why));
    }
    s->dev = divmmcCreate();
    if (!s->dev) kvo::headless::fail("out of memory");
    if (!rom.empty()) memcpy(s->dev->rom[0], rom.data(), rom.size());
    s->dev->status = fw.empty() ? 0x40 : 0xC0;
    for (u32 i = 0; i < 2; i++) s->dev->cards[i] = s->cards[i];
    divmmcAttach(s->dev, s->rec);
}

// --turbosound and --multiface128 FILE, attached in that order (after the DivMMC).
void addAddons(Machine *s, const kvo::headless::Setup &setup) {
    if (!setup.values("--turbosound").empty()) {
        s->turbo = zxTurbosoundCreate();
        if (!s->turbo) kvo::headless::fail("out of memory");
        const u32 first = kvoMixerAddChannels(s->mixer, 6);
        s->turbo->ay0.audio = s->mixer->input + first;
        s->turbo->ay1.audio = s->mixer->input + first + 3;
        zxTurbosoundAttach(s->turbo, s->rec);
    }
    const std::vector<std::string> mf = setup.values("--multiface128");
    if (!mf.empty()) {
        const std::vector<u8> rom = kvo::headless::readFile(mf.back(), "Multiface 128 firmware", 8192);
        s->mf = kvoMultiface128Create();
        if (!s->mf) kvo::headless::fail("out of memory");
        memcpy(s->mf->rom, rom.data(), rom.size());
        kvoMultiface128Attach(s->mf, s->rec);
    }
}

// The disk images of --disk FILE[:UNIT], read by their script classes and put in the drives of the +3
// (uPD765, drives 0-1) or the Pentagon (Beta disk, drives 0-3).
void insertDisks(Machine *s, const kvo::headless::Setup &setup, const char *prefix) {
    for (const std::string &v : setup.values("--disk")) {
        if (!strcmp(prefix, "plus3")) {
            const kvo::headless::DiskArg d = kvo::headless::loadDisk(s->L, v, 2, "dsk hfe");
            kvoUpd765 *u = ((plus3S *)s->rec)->upd765;
            kvoUpd765InsertDisk(u, d.disk, (u8)d.unit);
            u->power |= (u8)(1u << d.unit);
        } else if (!strcmp(prefix, "pentagon")) {
            const kvo::headless::DiskArg d = kvo::headless::loadDisk(s->L, v, 4, "trd scl dsk hfe");
            kvoWD1793 &fdd = ((zxpentagonS *)s->rec)->fdd;
            fdd.disk[d.unit] = d.disk;
            fdd.control |= 0x1000u << d.unit;  // the drive switched on
        } else {
            kvo::headless::fail(std::string(prefix) + " has no floppy controller for --disk");
        }
    }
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
    try {
        addDivmmc(s, setup);
        addAddons(s, setup);
        insertDisks(s, setup, model.prefix);
    } catch (...) {
        destroy(s);
        throw;
    }
    return s;
}

const kvo::headless::Family kSpectrum = {
    "Spectrum",
    models(),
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

KVO_HEADLESS_FAMILY(kSpectrum);
