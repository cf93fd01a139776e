// Device target: a Spectrum model (every 48K-class and paged model; the first byte picks it) driven by a byte
// program (machine.h).
#include <stdint.h>

#include <vector>

#include "emulation/mixer.h"
#include "machine.h"
#include "machines/spectrum/spectrum128Core.h"

namespace {

std::vector<const zx::ModelInfo *> gModels;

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
    fuzz::driveMachine(prog, &m->machine, m->z80, frameT);
    md->destroy(m);
    kvoMixerDelete(mixer);
    return 0;
}
