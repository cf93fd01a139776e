// cpcHeadless.cpp -- the CPC family's row of the headless harness: the 464, 664 and 6128, their CRTC type, the
// Plus and GX4000 models with their cartridge (the GX4000's keys on the joystick), disks in the floppy drives,
// the tape through the motor relay, a printer port recorder and the X-Mem and Dandanator boards with flash images.
#include <cstring>
#include <map>
#include <string>

#include "emulation/mixer.h"
#include "machines/amstradcpc/amstradcpcCore.h"
#include "machines/amstradcpc/devices/cpcDandanator.h"
#include "machines/amstradcpc/devices/xmem.h"
#include "machines/headlessFamily.h"
#include "storage/tape.h"
#include "storage/upd765.h"

#include <lua.hpp>

namespace {

using kvo::headless::Firmware;
using kvo::headless::Model;

// Pages in --rom order: OS (lower ROM), BASIC, then AMSDOS.
constexpr Firmware k464[] = {{"kvo_rom_amstradcpc_cpc464_f", 16384}, {"kvo_rom_amstradcpc_cpc464_0", 16384}, {}};
constexpr Firmware k664[] = {{"kvo_rom_amstradcpc_cpc664_f", 16384},
                             {"kvo_rom_amstradcpc_cpc664_0", 16384},
                             {"kvo_rom_amstradcpc_amsdos_0_5", 16384},
                             {}};
constexpr Firmware k6128[] = {{"kvo_rom_amstradcpc_cpc6128_f", 16384},
                              {"kvo_rom_amstradcpc_cpc6128_0", 16384},
                              {"kvo_rom_amstradcpc_amsdos_0_5", 16384},
                              {}};

constexpr u32 kWidth = 832, kHeight = 288;
constexpr u64 kClock = 4000000;

const Model kModels[] = {
    {"amstradCPC464", kWidth, kHeight, 50, k464, cpc::findModel("amstradCPC464"), kClock},
    {"amstradCPC664", kWidth, kHeight, 50, k664, cpc::findModel("amstradCPC664"), kClock},
    {"amstradCPC6128", kWidth, kHeight, 50, k6128, cpc::findModel("amstradCPC6128"), kClock},
    // All ROM is in the cartridge: --cart, else the built-in system cartridge (no --rom pages).
    {"amstradCPC464plus", kWidth, kHeight, 50, nullptr, cpc::findModel("amstradCPC464plus"), kClock},
    {"amstradCPC6128plus", kWidth, kHeight, 50, nullptr, cpc::findModel("amstradCPC6128plus"), kClock},
    {"amstradGX4000", kWidth, kHeight, 50, nullptr, cpc::findModel("amstradGX4000"), kClock},
    {"amstradGX4000mod128", kWidth, kHeight, 50, nullptr, cpc::findModel("amstradGX4000mod128"), kClock},
    {},
};

const kvo::headless::Option kOptions[] = {
    {"--crtc", "0|1", "CRTC type (default 1; not on the Plus and GX4000 models)"},
    {"--cart", "FILE", "a CPR or raw .bin cartridge (Plus and GX4000; default: the built-in system cartridge)"},
    {"--disk", "FILE[:UNIT]", "a DSK, EDSK or HFE image in drive UNIT (0 or 1, default 0; 664 and 6128)"},
    {"--printer", "FILE", "write the characters sent to the printer port"},
    {"--xmem", "FILE", "an X-Mem board whose flash holds FILE (up to 512 KB, the rest erased; ROM Enabled)"},
    {"--dandanator", "FILE", "a CPC Dandanator cartridge whose flash holds FILE (up to 512 KB, the rest erased)"},
    {"--dandanator-boot", "MODE", "boot switches: low (default: zone 0 on slot 0), high (slot 31), off"},
    {},
};

struct Machine {
    const cpc::ModelInfo *md = nullptr;
    amstradCPC464 *m = nullptr;
    kvoMixer *mixer = nullptr;
    z80out out = nullptr;  // the port-write callback the printer hook passes writes on to
    u8 strobe = 0;         // bit 7 of the last printer-port write
    std::string printed;
    lua_State *L = nullptr;  // owns the disk images for the run
    kvoXmem *xmem = nullptr;
    kvoCPCDandanator *dandanator = nullptr;
};

// The machines with a printer hook, by record.
std::map<const void *, Machine *> &printers() {
    static std::map<const void *, Machine *> all;
    return all;
}

// Port writes with A12 = 0 reach the printer port: data in bits 6-0, the strobe in bit 7. A character is taken
// when the strobe bit rises.
void printerOut(z80 *z, u16 port, u8 v) {
    Machine *s = printers().at(z->tag);
    if (!(port & 0x1000)) {
        if ((v & 0x80) && !s->strobe) s->printed.push_back((char)(v & 0x7F));
        s->strobe = v & 0x80;
    }
    s->out(z, port, v);
}

void destroy(void *p) {
    Machine *s = (Machine *)p;
    if (s->m) {
        printers().erase(s->m);
        s->md->destroy(s->m);
    }
    if (s->L) lua_close(s->L);
    if (s->mixer) kvoMixerDelete(s->mixer);
    kvoXmemFree(s->xmem);
    kvoCPCDandanatorFree(s->dandanator);
    delete s;
}

// The disk images of --disk FILE[:UNIT], read by their script classes and put in the drives.
void insertDisks(Machine *s, const kvo::headless::Setup &setup, const char *prefix) {
    for (const std::string &v : setup.values("--disk")) {
        if (!s->md->upd765) kvo::headless::fail(std::string(prefix) + " has no floppy controller for --disk");
        const kvo::headless::DiskArg d = kvo::headless::loadDisk(s->L, v, 2, "dsk hfe trd");
        kvoUpd765 *u = s->md->upd765(s->m);
        kvoUpd765InsertDisk(u, d.disk, (u8)d.unit);
        u->power |= (u8)(1u << d.unit);
    }
}

// The cartridge of an ASIC build, through the script cartridge rules: --cart FILE, else the English system
// cartridge. A refused file stops the run with the reason.
void loadCartridge(Machine *s, const kvo::headless::Setup &setup) {
    const std::vector<std::string> carts = setup.values("--cart");
    if (carts.size() > 1) kvo::headless::fail("--cart: one cartridge, not " + std::to_string(carts.size()));
    if (!s->L) s->L = kvo::headless::newScriptState();
    lua_pushnumber(s->L, (double)(uintptr_t)s->m);
    lua_setglobal(s->L, "__cartRec");
    if (carts.empty()) {
        const std::string err = kvo::headless::runScript(
            s->L, "require('kvo.machine.amstradcpc.cartridge').system(__cartRec, 'en')\n", "");
        if (!err.empty()) kvo::headless::fail(err);
        return;
    }
    const std::string &path = carts[0];
    const std::vector<u8> data = kvo::headless::readFile(path, "cartridge", 16u << 20);
    lua_pushlstring(s->L, path.data(), path.size());
    lua_setglobal(s->L, "__cartPath");
    const std::string err = kvo::headless::runScript(
        s->L, "require('kvo.machine.amstradcpc.cartridge').insert(__cartRec, ..., __cartPath)\n",
        std::string(data.begin(), data.end()));
    if (!err.empty()) kvo::headless::fail("cannot load the cartridge " + path + ": " + err);
}

// The boards of --xmem and --dandanator, attached in that order above the machine.
void attachBoards(Machine *s, const kvo::headless::Setup &setup) {
    auto image = [](const std::string &path, u8 *flash) {
        const std::vector<u8> data = kvo::headless::readFile(path, "flash image", 0x80000);
        memcpy(flash, data.data(), data.size());
    };
    for (const std::string &v : setup.values("--xmem")) {
        if (!s->xmem && !(s->xmem = kvoXmemCreate())) kvo::headless::fail("out of memory");
        image(v, s->xmem->flash->mem);
    }
    for (const std::string &v : setup.values("--dandanator")) {
        if (!s->dandanator && !(s->dandanator = kvoCPCDandanatorCreate())) kvo::headless::fail("out of memory");
        image(v, s->dandanator->flash->mem);
    }
    for (const std::string &v : setup.values("--dandanator-boot")) {
        if (!s->dandanator) kvo::headless::fail("--dandanator-boot without --dandanator");
        const u32 boot = 1u << 24, high = 1u << 25;
        if (v != "low" && v != "high" && v != "off") kvo::headless::fail("--dandanator-boot takes low, high or off");
        s->dandanator->control = (s->dandanator->control & ~(boot | high)) | (v == "off" ? 0 : boot) |
                                 (v == "high" ? high : 0);
    }
    if (s->xmem) kvoXmemAttach(s->xmem, s->m);
    if (s->dandanator) kvoCPCDandanatorAttach(s->dandanator, s->m);
}

void *create(const Model &model, const kvo::headless::Setup &setup) {
    Machine *s = new Machine;
    s->md = (const cpc::ModelInfo *)model.info;
    for (const auto &page : setup.pages)
        if (page.size() != 16384) {
            destroy(s);
            kvo::headless::fail("a CPC ROM holds 16384 bytes, not " + std::to_string(page.size()));
        }
    u32 type = 1;
    if (s->md->asic && setup.has("--crtc")) {
        destroy(s);
        kvo::headless::fail(std::string(model.prefix) + " has the ASIC's own CRTC: no --crtc");
    }
    if (!s->md->asic && setup.has("--cart")) {
        destroy(s);
        kvo::headless::fail(std::string(model.prefix) + " takes no cartridge (--cart)");
    }
    for (const std::string &v : setup.values("--crtc")) {
        if (v != "0" && v != "1") {
            destroy(s);
            kvo::headless::fail("--crtc takes 0 or 1, not " + v);
        }
        type = v == "0" ? 0 : 1;
    }
    s->mixer = kvoMixerNew(2500, 50, 125000);
    s->m = s->md->create();
    if (!s->mixer || !s->m) {
        destroy(s);
        kvo::headless::fail("out of memory");
    }
    kvoMixerAddChannels(s->mixer, 4);
    s->md->configure(s->m, s->mixer);
    // The GX4000 has no keyboard: the keys of --keys drive joystick 1, as in the emulation window.
    if (!s->md->keyboard) s->m->machine.joyEmu = 1;
    if (!s->md->asic) {
        memcpy(s->m->firmware, setup.pages[0].data(), 16384);
        for (size_t i = 1; i < setup.pages.size(); i++) memcpy(s->m->rom[i - 1], setup.pages[i].data(), 16384);
        amstradCPC464ChangeCRTC(s->m, type);
    }
    try {
        if (s->md->asic) loadCartridge(s, setup);
        insertDisks(s, setup, model.prefix);
        attachBoards(s, setup);
    } catch (...) {
        destroy(s);
        throw;
    }
    if (setup.has("--printer")) {
        printers()[s->m] = s;
        s->out = s->m->z80->outF;
        s->m->z80->outF = printerOut;
    }
    return s;
}

amstradCPC464 *of(void *p) { return ((Machine *)p)->m; }

const kvo::headless::Family kCpc = {
    "CPC",
    kModels,
    kOptions,
    create,
    destroy,
    [](void *p) { return &of(p)->machine; },
    // Memory through the write banks: RAM, also where a ROM is paged in for reading.
    [](void *p, u16 a) { return of(p)->bankW[a >> 14][a & 0x3FFF]; },
    [](void *p, u16 a, u8 v) { of(p)->bankW[a >> 14][a & 0x3FFF] = v; },
    [](void *p, u16 a) { of(p)->machine.jump(&of(p)->machine, a); },
    nullptr,
    [](void *p, kvoTapeS *tape) {
        // Tape time counts 3.5 MHz T-states; the CPC ticks at 4 MHz. The deck plays while the motor runs.
        tape->compensation = 8.0 / 7.0;
        of(p)->tape = tape;
        of(p)->tapeT = 0;
        tape->status = 1;
    },
    [](void *p, const kvo::headless::Setup &setup, FILE *) {
        for (const std::string &file : setup.values("--printer")) {
            const std::string &text = ((Machine *)p)->printed;
            kvo::headless::writeFile(file, text.data(), text.size());
        }
    },
};

}  // namespace

KVO_HEADLESS_FAMILY(kCpc);
