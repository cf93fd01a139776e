// bench_sms -- the five Master System models through the headless harness: a busy cartridge, a demo with the
// Sega mapper and a homebrew game, each in warp and frame by frame, and the burst cartridge (the video ports in a
// tight loop) in warp; and the busy cartridge through the frame and audio loops on a machine made here, with the
// processor ahead of the chip and dot by dot.
#include <time.h>
#include <unistd.h>

#include "dot_bench.h"
#include "lumo/memory.h"
#include "machines/sega/sms.h"
#include "kvo_paths.h"

namespace {

double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

// The busy program through DoFrame (600 frames) and DoAudio (a frame's samples per call, as many), each with the
// processor ahead of the chip and dot by dot (the loops' reference), as ratios to real time by this thread's CPU
// time (steadier than the wall clock on a loaded host).
template <class R>
int loops(const char *model, R *(*create)(), void (*configure)(R *, kvoMixer *), const std::vector<unsigned char> &code,
          unsigned lines, unsigned fps) {
    std::vector<unsigned char> rom(0x10000, 0xFF);
    std::copy(code.begin(), code.end(), rom.begin());
    segaSimpleCart *cart = segaSimpleCartCreate(rom.data(), 0xFFFF);
    kvoMixer *mixer = kvoMixerNew(lines * 342 * 2 / 3, fps, 3579545 / 16);
    R *m = create();
    if (!cart || !mixer || !m) return 1;
    kvoMixerAddChannels(mixer, 5);
    configure(m, mixer);
    m->cart = &cart->cart;
    static std::vector<unsigned> frame(300 * 300);
    m->machine.video = frame.data();
    m->machine.swap = [](kvoMachine *k) { k->video = frame.data(); };
    const int frames = 600;
    const unsigned perFrame = 3579545 / 16 / fps;
    double ratio[2][2] = {};  // [audio][dot by dot]
    for (int audio = 0; audio < 2; audio++) {
        for (int dots = 0; dots < 2; dots++) {
            cart->cart.reset(&cart->cart);
            m->machine.reset(&m->machine, 1);
            for (int i = 0; i < 20; i++) m->machine.frame(&m->machine);
            dotm::dotByDot = dots;
            const double t0 = threadSeconds();
            const unsigned long c0 = m->cputime;
            for (int i = 0; i < frames; i++) {
                if (audio) {
                    kvoMixerReset(mixer);
                    kvoMixerRequest(mixer, perFrame);
                    m->machine.audio(&m->machine);
                } else {
                    m->machine.frame(&m->machine);
                }
            }
            const double s = threadSeconds() - t0;
            dotm::dotByDot = false;
            ratio[audio][dots] = (double)(m->cputime - c0) / 3579545 / s;
        }
    }
    printf("%s: busy program through DoFrame %.1fx real time (dot by dot %.1fx), through DoAudio %.1fx (dot by dot "
           "%.1fx), by CPU time\n", model, ratio[0][0], ratio[0][1], ratio[1][0], ratio[1][1]);
    free(m);
    kvoMixerDelete(mixer);
    lumoFree(cart);
    return 0;
}

}  // namespace

int main() {
    const std::vector<const char *> models = {"kvoSMSNTSC", "kvoSMSPAL", "kvoSMS2NTSC", "kvoSMS2PAL", "kvoSMSJAP"};
    int rc = dotbench::run(models, "--cart", dotbench::busy(0xC0), dotbench::idle(0xC0), 0xC0);
    rc |= dotbench::runBursts(models, "--cart", dotbench::burst(0xC0), 0xC0, false, 20, "VDP burst program");
    const std::vector<unsigned char> busy = dotbench::busy(0xC0);
    rc |= loops("kvoSMSNTSC", kvoSMSNTSCCreateMachine, kvoSMSNTSCConfigure, busy, 262, 60);
    rc |= loops("kvoSMSPAL", kvoSMSPALCreateMachine, kvoSMSPALConfigure, busy, 313, 50);
    rc |= loops("kvoSMS2NTSC", kvoSMS2NTSCCreateMachine, kvoSMS2NTSCConfigure, busy, 262, 60);
    rc |= loops("kvoSMS2PAL", kvoSMS2PALCreateMachine, kvoSMS2PALConfigure, busy, 313, 50);
    rc |= loops("kvoSMSJAP", kvoSMSJAPCreateMachine, kvoSMSJAPConfigure, busy, 262, 60);
    const std::string shared = std::string(KVO_SHARED_DIR) + "/testdata/";
    for (const char *cart : {"sms/technical/Chkstate Demo by Dave (PD).sms", "media/sms-cartridge/blockhead.sms"}) {
        const std::string file = shared + cart;
        if (access(file.c_str(), R_OK) != 0) {
            printf("(%s is not there: skipped)\n", file.c_str());
            continue;
        }
        for (const char *model : models) {
            rc |= dotbench::harness({"--machine", model, "--cart", file, "--warp", "--speed", "--frames", "3000"});
            printf("(above: warp, %s)\n", cart);
            rc |= dotbench::harness({"--machine", model, "--cart", file, "--speed", "--frames", "600"});
            printf("(above: DoFrame, %s, with the picture)\n", cart);
        }
    }
    return rc;
}
