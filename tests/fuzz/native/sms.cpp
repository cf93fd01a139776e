// Device target: the Master System models (SMS NTSC/PAL, SMS 2 NTSC/PAL, the Japanese model with its FM unit; the
// first byte picks one) with a cartridge made from the input through the loading rules (the next two bytes give
// its length in 64-byte units, so the mapper detection and the Sega and Codemasters boards are met), running the
// cartridge's code; the rest of the input is a byte program (machine.h) reaching the video chip, the sound chips,
// the memory control port and the boards' registers.
#include <stdint.h>
#include <stdio.h>

#include "emulation/mixer.h"
#include "lumo/memory.h"
#include "machine.h"
#include "machines/sega/sms.h"
#include "machines/sega/smsVdp.h"

namespace {

template <class R, class V, R *(*Create)(), void (*Configure)(R *, kvoMixer *), void (*Mapper)(R *),
          void (*Reset)(R *, u32), void (*Free)(R *)>
void run(fuzz::Program &prog, segaCart *cart, uint32_t fps, uint32_t channels) {
    kvoMixer *mx = kvoMixerNew(V::lines * smsv::kDots * 2 / 3, fps, 3579545 / 16);
    kvoMixerAddChannels(mx, channels);
    R *m = Create();
    Configure(m, mx);
    m->cart = cart;
    Mapper(m);
    Reset(m, 1);
    fuzz::driveMachine(prog, &m->machine, &m->z80, V::lines * smsv::kDots);
    Free(m);
    kvoMixerDelete(mx);
}

}  // namespace

// The cartridge loader prints the type it found on standard output: not wanted for every input.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!freopen("/dev/null", "w", stdout)) perror("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Program prog(data, size);
    uint8_t which = prog.u8() % 5;
    size_t n = 0;
    const uint8_t *file = prog.take((size_t)prog.u16() * 64, &n);
    u8 *image = nullptr;
    u32 imageSize = 0;
    const char *type = nullptr;
    segaCart *cart = segaCartLoad(file, (u32)n, &image, &imageSize, &type);
    if (!cart) return 0;
    switch (which) {
    case 0:
        run<kvoSMSNTSC, smsv::Ntsc, kvoSMSNTSCCreateMachine, kvoSMSNTSCConfigure, kvoSMSNTSCMapper, kvoSMSNTSCReset,
            kvoSMSNTSCFree>(prog, cart, 60, 4);
        break;
    case 1:
        run<kvoSMSPAL, smsv::Pal, kvoSMSPALCreateMachine, kvoSMSPALConfigure, kvoSMSPALMapper, kvoSMSPALReset,
            kvoSMSPALFree>(prog, cart, 50, 4);
        break;
    case 2:
        run<kvoSMS2NTSC, smsv::Ntsc, kvoSMS2NTSCCreateMachine, kvoSMS2NTSCConfigure, kvoSMS2NTSCMapper,
            kvoSMS2NTSCReset, kvoSMS2NTSCFree>(prog, cart, 60, 4);
        break;
    case 3:
        run<kvoSMS2PAL, smsv::Pal, kvoSMS2PALCreateMachine, kvoSMS2PALConfigure, kvoSMS2PALMapper, kvoSMS2PALReset,
            kvoSMS2PALFree>(prog, cart, 50, 4);
        break;
    case 4:
        run<kvoSMSJAP, smsv::Ntsc, kvoSMSJAPCreateMachine, kvoSMSJAPConfigure, kvoSMSJAPMapper, kvoSMSJAPReset,
            kvoSMSJAPFree>(prog, cart, 60, 5);
        break;
    }
    lumoFree(cart);
    lumoFree(image);
    return 0;
}
