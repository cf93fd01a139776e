// Device target: an Amstrad CPC build (464, 664, 6128, and the ASIC builds 464 Plus, 6128 Plus, GX4000; the first
// byte picks one, the second the CRTC type 0 or 1) driven by a byte program (machine.h): the gate array, the CRTC, the PPI and AY, the ASIC's
// registers (sprites, DMA) once software unlocks them, and the floppy controller where there is one.
#include <stdint.h>

#include <vector>

#include "emulation/mixer.h"
#include "machine.h"
#include "machines/amstradcpc/amstradcpcCore.h"

namespace {

std::vector<const cpc::ModelInfo *> gModels;
constexpr uint32_t kFrameSteps = 4000000 / 50;  // machine time units per frame (4 MHz, 50 Hz)

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    for (const cpc::ModelInfo *i = cpc::kModels; i->name; i++) gModels.push_back(i);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Program prog(data, size);
    const cpc::ModelInfo *md = gModels[prog.u8() % gModels.size()];
    uint8_t crtc = prog.u8() & 1;
    kvoMixer *mixer = kvoMixerNew(2500, 50, 125000);  // as the harness: one mixer step per 32 clocks
    kvoMixerAddChannels(mixer, 4);
    amstradCPC464 *m = md->create();
    md->configure(m, mixer);
    amstradCPC464ChangeCRTC(m, crtc);
    m->machine.reset(&m->machine, 1);
    fuzz::driveMachine(prog, &m->machine, m->z80, kFrameSteps);
    md->destroy(m);
    kvoMixerDelete(mixer);
    return 0;
}
