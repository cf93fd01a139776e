// bench_msx -- the MSX models through the headless harness: C-BIOS at its start screen on the HX-10 and the
// HX-10D, a busy program (page 3 on the RAM slot), in warp and frame by frame, a plain cartridge that writes the
// video ports in a tight loop (the burst program) in warp, and a Konami SCC cartridge that switches banks every
// frame while its wave plays, in warp and through the audio run.
#include <chrono>
#include <cstring>

#include "chips/tms9918Core.h"
#include "dot_bench.h"
#include "emulation/mixer.h"
#include "machines/msx/msx.h"
#include "machines/msx/msxCart.h"

namespace {

const char *kCbios = "/usr/share/cbios/cbios_main_msx1.rom";

// A 256 KB Konami SCC image: the "AB" header with INIT at 0x4010, where the program puts the cartridge's slot in
// page 2, fills wave 0 with a ramp, starts channel 1 at full volume, then per frame (the video status flag) writes
// the next bank number to 0x9000 and reads the window.
std::vector<unsigned char> sccCartridge() {
    std::vector<unsigned char> image(0x40000);
    for (size_t i = 0; i < image.size(); i++) image[i] = (unsigned char)(i >> 13);
    const std::vector<unsigned char> code = {
        'A', 'B', 0x10, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0xF3, 0xDB, 0xA8, 0x47, 0xE6, 0x0C, 0x87, 0x87, 0x4F, 0x78, 0xE6, 0xCF, 0xB1, 0xD3, 0xA8,  // page 2
        0x21, 0x00, 0x98, 0x06, 0x20, 0x70, 0x23, 0x10, 0xFC,  // LD HL,0x9800; LD B,32; LD (HL),B; INC HL; DJNZ
        0x3E, 0x40, 0x32, 0x80, 0x98, 0x3E, 0x0F, 0x32, 0x8A, 0x98, 0x3E, 0x01, 0x32, 0x8F, 0x98,  // period, volume, on
        0x0E, 0x00,                                        // LD C,0
        0xDB, 0x99, 0x07, 0x30, 0xFB,                      // wait: IN A,(0x99); RLCA; JR NC,wait
        0x0C, 0x79, 0x32, 0x00, 0x90, 0x3A, 0x00, 0x9F,    // INC C; LD A,C; LD (0x9000),A; LD A,(0x9F00)
        0x18, 0xF1};                                       // JR wait
    std::copy(code.begin(), code.end(), image.begin());
    return image;
}

// The cartridge under C-BIOS on an HX-10 of our own, through DoAudio (one frame's samples per call).
int audioRun(const std::vector<unsigned char> &image) {
    std::vector<unsigned char> firmware(0x8000, 0xFF);
    FILE *f = fopen(kCbios, "rb");
    if (!f) return 1;
    const size_t n = fread(firmware.data(), 1, firmware.size(), f);
    fclose(f);
    if (!n) return 1;
    kvoMixer *mixer = kvoMixerNew(tms::Pal::lines * tms::kDots * 2 / 3, 50, 3579545 / 16);
    kvoMSXHx10 *m = kvoMSXHx10CreateMachine();
    kvoMSXCartKonamiSCC *c = kvoMSXCartCreateKonamiSCC();
    if (!mixer || !m || !c) return 1;
    const u32 in = kvoMixerAddChannels(mixer, 6) + 5;
    kvoMSXHx10Configure(m, mixer);
    m->ay.audio = mixer->input + 1;
    static std::vector<u32> frame(300 * 320);  // each frame drawn from its start
    m->machine.video = frame.data();
    m->machine.swap = [](kvoMachine *k) { k->video = frame.data(); };
    memcpy(m->rom, firmware.data(), 0x8000);
    kvoMSXCartFlashAll((kvoMSXCart *)c, image.data(), (u32)image.size());
    kvoMSXCartAttachKonamiSCC(m, c, 1);
    c->scc.out = mixer->input + in;
    m->cartAudio[0] = [](void *t) { kvoSCCStep((kvoSCC *)t); };
    m->cartAudioReset[0] = [](void *t) { kvoSCCReset((kvoSCC *)t); };
    m->cartAudioTag[0] = &c->scc;
    m->machine.reset(&m->machine, 1);
    for (int i = 0; i < 200; i++) m->machine.frame(&m->machine);
    const int frames = 1500;
    const u32 perFrame = 3579545 / 16 / 50;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++) {
        kvoMixerRequest(mixer, perFrame);
        mixer->i = 0;
        m->machine.audio(&m->machine);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double emulated = (double)frames * perFrame * 16 / 3579545;
    printf("kvoMSXHx10 Konami SCC, DoAudio: %d frames of %u samples in %.2f s, %.1fx real time (SCC %s)\n", frames,
           perFrame, s, emulated / s, c->scc.ctrl ? "on" : "off");
    kvoMSXHx10Free(m);
    kvoMSXCartFree(c);
    kvoMixerDelete(mixer);
    return 0;
}

}  // namespace

int main() {
    int rc = 0;
    for (const char *model : {"kvoMSXHx10", "kvoMSXHx10D"}) {
        rc |= dotbench::harness({"--machine", model, "--warp", "--speed", "--frames", "3000"});
        printf("(above: warp, C-BIOS start screen)\n");
    }
    // DI; LD A,0xA0; OUT (0xA8),A (page 3 on slot 2, the RAM); then the busy loop on the MSX's video ports.
    const std::vector<unsigned char> slots = {0xF3, 0x3E, 0xA0, 0xD3, 0xA8};
    rc |= dotbench::run({"kvoMSXHx10", "kvoMSXHx10D"}, "--rom", dotbench::busy(0xC0, 0x98, 0x99, slots),
                        dotbench::idle(0xC0, 0x98, 0x99, slots), 0xC0);
    rc |= dotbench::audioLoop("kvoMSXHx10", kvoMSXHx10CreateMachine, kvoMSXHx10Configure, &kvoMSXHx10::rom,
                              dotbench::busy(0xC0, 0x98, 0x99, slots), 313, 50);

    // The cartridges (need C-BIOS to start them).
    FILE *probe = fopen(kCbios, "rb");
    if (!probe) {
        printf("VDP burst and Konami SCC cartridges: skipped, cbios is not installed\n");
        return rc;
    }
    fclose(probe);
    // A plain 16 KB cartridge ("AB", INIT at 0x4010) whose INIT is the burst program: the video ports in a
    // tight loop, run from the cartridge's slot under C-BIOS.
    std::vector<unsigned char> burst(0x4000, 0xFF);
    const std::vector<unsigned char> header = {'A', 'B', 0x10, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<unsigned char> program = dotbench::burst(0xC0, 0x98, 0x99);
    std::copy(header.begin(), header.end(), burst.begin());
    std::copy(program.begin(), program.end(), burst.begin() + 0x10);
    rc |= dotbench::runBursts({"kvoMSXHx10", "kvoMSXHx10D"}, "--cart", burst, 0xC0, false, 20,
                              "VDP burst cartridge", {"--rom", kCbios});

    const std::vector<unsigned char> image = sccCartridge();
    const std::string file = "/tmp/kvo_bench_msx_scc.rom";
    FILE *f = fopen(file.c_str(), "wb");
    if (!f || fwrite(image.data(), 1, image.size(), f) != image.size()) return 1;
    fclose(f);
    rc |= dotbench::harness({"--machine", "kvoMSXHx10", "--cart", file, "--mapper", "konamiscc", "--rom", kCbios,
                             "--warp", "--speed", "--frames", "3000"});
    printf("(above: warp, Konami SCC cartridge switching banks every frame)\n");
    remove(file.c_str());
    return rc | audioRun(image);
}
