// Device target: a Spectrum model (every 48K-class and paged model; the first byte picks it) driven by a byte
// program (machine.h). The +3 and the Pentagon have a formatted disk in drive A (two tracks of nine 512-byte
// sectors); the second byte's bit 0 starts the Pentagon in TR-DOS, its Beta disk ports live.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "emulation/mixer.h"
#include "machine.h"
#include "machines/spectrum/spectrum128Core.h"
#include "storage/disk.h"
#include "storage/upd765.h"

namespace {

std::vector<const zx::ModelInfo *> gModels;
std::vector<uint8_t> gSector(512, 0xE5);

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    for (const zx::ModelInfo *list : {zx::kModels, zx::kPagedModels})
        for (const zx::ModelInfo *i = list; i->name; i++) gModels.push_back(i);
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
    fuzz::driveMachine(prog, &m->machine, m->z80, frameT);
    md->destroy(m);
    if (disk) kvoDiskFree(disk);
    kvoMixerDelete(mixer);
    return 0;
}
