// Device target: the TMS9918A machines, SG-1000, ColecoVision (NTSC and PAL) and the MSX1 machines (HX-10 PAL,
// HX-10D and HX-10S NTSC); the first byte picks one. The second byte gives a code length (times 64 bytes); that
// many bytes of the input become the cartridge (SG-1000, ColecoVision: the rest of the cartridge area reads 0xFF)
// or the firmware (MSX) the processor runs, so fuzzed code drives the video chip, the sound chips, the slots and
// the ports; a ColecoVision cartridge is bank-switched when the third byte says so (the image is then the input's
// bytes repeated over 128 KB, 8 banks). Then the rest of the input is a byte program (machine.h).
#include <stdint.h>
#include <string.h>

#include <vector>

#include "chips/tms9918Core.h"
#include "emulation/mixer.h"
#include "machine.h"
#include "machines/coleco/colecovision.h"
#include "machines/msx/msx.h"
#include "machines/sega/sg1000.h"

namespace {

template <class V>
kvoMixer *mixer(uint32_t fps) {
    kvoMixer *mx = kvoMixerNew(V::lines * tms::kDots * 2 / 3, fps, 3579545 / 16);
    if (mx) kvoMixerAddChannels(mx, 4);
    return mx;
}

template <class V>
constexpr uint32_t frameDots() { return V::lines * tms::kDots; }

void sg1000(fuzz::Program &prog, const uint8_t *cart, size_t n) {
    kvoMixer *mx = mixer<tms::Ntsc>(60);
    kvoSG1000NTSC *m = kvoSG1000NTSCCreateMachine();
    kvoSG1000NTSCConfigure(m, mx);
    memset(m->rom, 0xFF, 0xC000);
    memcpy(m->rom, cart, n < 0xC000 ? n : 0xC000);
    kvoSG1000NTSCReset(m, 1);
    fuzz::driveMachine(prog, &m->machine, &m->z80, frameDots<tms::Ntsc>());
    kvoSG1000NTSCFree(m);
    kvoMixerDelete(mx);
}

template <class V, kvoColecovisionNTSC *(*Create)(), void (*Configure)(kvoColecovisionNTSC *, kvoMixer *),
          void (*Insert)(kvoColecovisionNTSC *, u8 *, u32), void (*Reset)(kvoColecovisionNTSC *, u32),
          void (*Free)(kvoColecovisionNTSC *)>
void coleco(fuzz::Program &prog, const uint8_t *cart, size_t n, bool banked, uint32_t fps) {
    kvoMixer *mx = mixer<V>(fps);
    kvoColecovisionNTSC *m = Create();
    Configure(m, mx);
    std::vector<u8> image(banked ? 8 * 16384 : 32768, 0xFF);
    for (size_t i = 0; n > 0 && i < image.size(); i++) {
        if (!banked && i >= n) break;
        image[i] = cart[i % n];
    }
    Insert(m, image.data(), banked ? 7 : 0);
    Reset(m, 1);
    fuzz::driveMachine(prog, &m->machine, &m->z80, frameDots<V>());
    Free(m);
    kvoMixerDelete(mx);
}

template <class R, class V, R *(*Create)(), void (*Configure)(R *, kvoMixer *), void (*Reset)(R *, u32),
          void (*Free)(R *)>
void msx(fuzz::Program &prog, const uint8_t *rom, size_t n, uint32_t fps) {
    kvoMixer *mx = mixer<V>(fps);
    R *m = Create();
    memset(m->rom, 0xFF, 32768);
    memcpy(m->rom, rom, n < 32768 ? n : 32768);
    Configure(m, mx);
    Reset(m, 1);
    fuzz::driveMachine(prog, &m->machine, &m->z80, frameDots<V>());
    Free(m);
    kvoMixerDelete(mx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Program prog(data, size);
    uint8_t which = prog.u8() % 6;
    size_t want = (size_t)prog.u8() * 64;
    bool banked = prog.u8() & 1;
    size_t n = 0;
    const uint8_t *cart = prog.take(want, &n);
    switch (which) {
    case 0: sg1000(prog, cart, n); break;
    case 1:
        coleco<tms::Ntsc, kvoColecovisionNTSCCreateMachine, kvoColecovisionNTSCConfigure,
               kvoColecovisionNTSCInsertRom, kvoColecovisionNTSCReset, kvoColecovisionNTSCFree>(prog, cart, n, banked,
                                                                                                 60);
        break;
    case 2:
        coleco<tms::Pal, kvoColecovisionPALCreateMachine, kvoColecovisionPALConfigure, kvoColecovisionPALInsertRom,
               kvoColecovisionPALReset, kvoColecovisionPALFree>(prog, cart, n, banked, 50);
        break;
    case 3:
        msx<kvoMSXHx10, tms::Pal, kvoMSXHx10CreateMachine, kvoMSXHx10Configure, kvoMSXHx10Reset, kvoMSXHx10Free>(
            prog, cart, n, 50);
        break;
    case 4:
        msx<kvoMSXHx10D, tms::Ntsc, kvoMSXHx10DCreateMachine, kvoMSXHx10DConfigure, kvoMSXHx10DReset,
            kvoMSXHx10DFree>(prog, cart, n, 60);
        break;
    case 5:
        msx<kvoMSXHx10S, tms::Ntsc, kvoMSXHx10SCreateMachine, kvoMSXHx10SConfigure, kvoMSXHx10SReset,
            kvoMSXHx10SFree>(prog, cart, n, 60);
        break;
    }
    return 0;
}
