// Device target: the ZX-Uno (v4.1 and v4.2; bit 0 of the first byte picks one), with an SD card over a sparse
// temporary image in the slot when bit 1 is set, driven by a byte program (machine.h): the register file, the
// SPI flash and SD bus, the DivMMC, the two AY chips, ULAplus, the radastan mode, the DMA engine and the turbo
// speeds are all reached through ports and code the processor runs.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "emulation/mixer.h"
#include "fresh.h"
#include "machine.h"
#include "machines/zxuno/zxunoCore.h"

namespace {

constexpr uint32_t kFrameTicks = 312 * 224 * 8;  // machine ticks per frame (the harness's figure)
char gPath[64];

// Each model's machine is made once (fresh.h): every input starts from the bytes its creation left (the record with
// its RAM, ROM and debug bytes, the processor's record, the flash chip as made), then is configured and reset as a
// new machine is. Creation allocates nothing else.
template <class M>
struct Kept {
    zxUnoS *m = nullptr;
    std::vector<uint8_t> made;
    z80 cpu{};
    fuzz::SerialFlashAsMade flash;

    zxUnoS *fresh() {
        if (!m) {
            if (!(m = zxu::create<M>())) return nullptr;
            const uint8_t *s = (const uint8_t *)zxu::storage<M>(m);
            made.assign(s, s + sizeof(zxu::Storage<M>));
            cpu = *m->z80;
            flash.keep(m->flash);
            return m;
        }
        memcpy((void *)zxu::storage<M>(m), made.data(), made.size());
        *m->z80 = cpu;
        flash.restore(m->flash);
        return m;
    }
    void destroy() { zxu::destroy<M>(m); }
};
Kept<zxu::Uno41> gUno41;
Kept<zxu::Uno42> gUno42;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    snprintf(gPath, sizeof gPath, "/tmp/kvofuzz-%d-zxuno-sd.img", (int)getpid());
    int fd = open(gPath, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        if (ftruncate(fd, 64 << 20) != 0) perror("ftruncate");
        close(fd);
    }
    atexit([] {
        unlink(gPath);
        gUno41.destroy();
        gUno42.destroy();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Program prog(data, size);
    uint8_t how = prog.u8();
    const zxu::ModelInfo *md = &zxu::kModels[how & 1];
    kvoMixer *mixer = kvoMixerNew(kFrameTicks, 50, kFrameTicks * 50 / zxu::kTicksPerSample);
    kvoMixerAddChannels(mixer, 8);
    zxUnoS *m = how & 1 ? gUno42.fresh() : gUno41.fresh();
    if (!m) {
        kvoMixerDelete(mixer);
        return 0;
    }
    md->configure(m, mixer);
    sdspiS *card = how & 2 ? sdspiCreate(gPath) : nullptr;
    m->cards[0] = card;
    m->machine.reset(&m->machine, 1);
    fuzz::driveMachine(prog, &m->machine, m->z80, kFrameTicks);
    if (card) sdspiFree(card);
    kvoMixerDelete(mixer);
    return 0;
}
