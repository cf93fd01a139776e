// Device target: a Spectrum model (every 48K-class and paged model; the first byte picks it) driven by a byte
// program (machine.h). The +3 and the Pentagon have a formatted disk in drive A (two tracks of nine 512-byte
// sectors); the second byte's bit 0 starts the Pentagon in TR-DOS, its Beta disk ports live. Its bit 1 attaches
// the DivMMC (`status` from bits 7, 6 and 2, its EEPROM's first bytes from the input); bit 3 puts an SD card over a
// sparse temporary image in slot 0 (read-only when bit 5 is set), bit 4 the same image in slot 1; the interface's
// ports, automap, paging and SPI exchanges are then reached through ports and code the processor runs. The next
// byte picks add-ons attached after it (a sound card, the Kempston mouse, a Multiface, in that order); the
// program's key presses include the NMI key.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "emulation/mixer.h"
#include "machine.h"
#include "machines/spectrum/divmmc.h"
#include "machines/spectrum/devices/aycards.h"
#include "machines/spectrum/devices/kempstonMouse.h"
#include "machines/spectrum/devices/multiface.h"
#include "machines/spectrum/spectrum128Core.h"
#include "storage/disk.h"
#include "storage/upd765.h"

namespace {

std::vector<const zx::ModelInfo *> gModels;
std::vector<uint8_t> gSector(512, 0xE5);
char gPath[64];

kvoDisk *makeDisk() {
    kvoDisk *d = kvoDiskCreate(2, 1, 100);
    kvoDiskSector list[10] = {};
    for (uint16_t t = 0; t < 2; t++) {
        uint8_t *buf = (uint8_t *)kvoDiskCreateTrack(d, t, 6250);
        if (!buf) continue;
        for (uint8_t i = 0; i < 9; i++) list[i] = {(uint8_t)t, 0, (uint8_t)(i + 1), 2, 0xFB, 0, 512, gSector.data()};
        list[9] = {};
        list[9].error = 0xFF;
        kvoDiskEncodeTrack(buf, d->index[t].size * 2, 0, list, 0x4E);
    }
    return d;
}

// The card image, empty again (1 MiB, sparse) before every input that uses it.
bool freshImage() {
    int fd = open(gPath, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, 1 << 20) == 0;
    close(fd);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    for (const zx::ModelInfo *list : {zx::kModels, zx::kPagedModels})
        for (const zx::ModelInfo *i = list; i->name; i++) gModels.push_back(i);
    snprintf(gPath, sizeof gPath, "/tmp/kvofuzz-%d-spectrum-sd.img", (int)getpid());
    atexit([] { unlink(gPath); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Program prog(data, size);
    const zx::ModelInfo *md = gModels[prog.u8() % gModels.size()];
    const uint32_t frameT = md->tm.frameT();
    kvoMixer *mixer = kvoMixerNew(frameT, md->fps, frameT * md->fps / 32);
    kvoMixerAddChannels(mixer, 1);
    zxSpectrumS *m = md->create();
    md->configure(m, mixer);
    m->machine.reset(&m->machine, 1);
    const uint8_t flags = prog.u8();
    kvoDisk *disk = nullptr;
    if (!strcmp(md->name, "plus3")) {
        disk = makeDisk();
        kvoUpd765InsertDisk(((plus3S *)m)->upd765, disk, 0);
    } else if (!strcmp(md->name, "pentagon")) {
        disk = makeDisk();
        zxpentagonS *p = (zxpentagonS *)m;
        p->fdd.disk[0] = disk;
        if (flags & 1) {
            p->memory7f = 0x10;
            p->trrom = 1;
            pentagonMapper(p);
        }
    }
    divmmc *mmc = nullptr;
    sdspiS *cards[2] = {nullptr, nullptr};
    if ((flags & 2) && (mmc = divmmcCreate())) {
        mmc->status = (flags & 0xC4) | 3;
        size_t n = 0;
        const uint8_t *fw = prog.take(prog.u8(), &n);
        memcpy(mmc->rom[0], fw, n);
        if ((flags & 0x18) && freshImage()) {
            if (flags & 8) cards[0] = sdspiOpen(gPath, (flags & 0x20) != 0);
            if (flags & 0x10) cards[1] = sdspiOpen(gPath, 1);
        }
        mmc->cards[0] = cards[0];
        mmc->cards[1] = cards[1];
        divmmcAttach(mmc, m);
    }
    // Add-ons: bits 0-1 sound card (none, Magic AY, TurboSound), bit 2 mouse, bits 3-4 Multiface (none, One, 128, 3).
    const uint8_t addons = prog.u8();
    zxMagicAy *magic = nullptr;
    zxTurbosound *turbo = nullptr;
    zxKempstonMouse *mouse = nullptr;
    kvoMultiface1 *mf1 = nullptr;
    kvoMultiface128 *mf128 = nullptr;
    kvoMultiface3 *mf3 = nullptr;
    const uint32_t first = kvoMixerAddChannels(mixer, 6);
    if ((addons & 3) == 1) {
        magic = zxMagicAyCreate();
        magic->ay.audio = mixer->input + first;
        zxMagicAyAttach(magic, m);
    } else if ((addons & 3) >= 2) {
        turbo = zxTurbosoundCreate();
        turbo->ay0.audio = mixer->input + first;
        turbo->ay1.audio = mixer->input + first + 3;
        zxTurbosoundAttach(turbo, m);
    }
    if (addons & 4) {
        mouse = zxKempstonMouseCreate();
        zxKempstonMouseAttach(mouse, m);
    }
    // (the firmware: a RETN at 0066, so the NMI returns)
    auto firmware = [](u8 *rom) {
        rom[0x66] = 0xED;
        rom[0x67] = 0x45;
    };
    switch ((addons >> 3) & 3) {
        case 1: mf1 = kvoMultiface1Create(); firmware(mf1->rom); kvoMultiface1Attach(mf1, m); break;
        case 2: mf128 = kvoMultiface128Create(); firmware(mf128->rom); kvoMultiface128Attach(mf128, m); break;
        case 3: mf3 = kvoMultiface3Create(); firmware(mf3->rom); kvoMultiface3Attach(mf3, m); break;
        default: break;
    }
    fuzz::driveMachine(prog, &m->machine, m->z80, frameT);
    md->destroy(m);
    divmmcFree(mmc);
    for (sdspiS *c : cards) sdspiFree(c);
    if (disk) kvoDiskFree(disk);
    zxMagicAyFree(magic);
    zxTurbosoundFree(turbo);
    zxKempstonMouseFree(mouse);
    kvoMultiface1Free(mf1);
    kvoMultiface128Free(mf128);
    kvoMultiface3Free(mf3);
    kvoMixerDelete(mixer);
    return 0;
}
