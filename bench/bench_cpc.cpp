// bench_cpc -- the CPC 6128 through the headless harness: in warp at the BASIC prompt, bare and with the X-Mem
// and the Dandanator attached, and with a busy program (LDIR over the screen, gate-array colour writes), then the
// frame loop with pixels at the prompt; the 6128 Plus in warp from power-on at its system cartridge's start
// screen, at the BASIC prompt of that cartridge, and running a cartridge (assembled with pasmo) that shows all
// 16 sprites with three DMA channels looping into the PSG, in warp and in the frame loop with pixels. Then the
// 6128's frame and audio loops at the BASIC prompt in this process, as times real time and CPU time per
// emulated second. Prints times real time (4,000,000 ticks a second); the busy programs' and the start screen's
// target is 150x real time in warp, with the idle figures (the BASIC prompts) no lower. The host's load is
// printed first: figures taken under load are no measure of the targets. KVO_BENCH_CASE runs one case alone (for
// a profile): idle, addons, busy, frame, plusstart, plusidle, plusbusy, plusframe, loops. KVO_BENCH_WARP_FRAMES
// sets the frames of the warp runs (3000: about a third of a second each, which the host's frequency steps and
// other processes move by a lot; 30000 gives steadier figures, and at the prompts the boot frames weigh less).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/native/machines/harness.h"
#include "../tests/native/machines/plusCart.h"
#include "emulation/mixer.h"
#include "machines/amstradcpc/amstradcpcCore.h"
#include "kvo_paths.h"

namespace {

using kvotest::harness;

// At 4000h: DI; loop: LD HL,C000h; LD DE,C001h; LD BC,3FFFh; LDIR; LD BC,7F00h; OUT (C),C; LD A,(4050h);
// INC A; LD (4050h),A; AND 1Fh; OR 40h; OUT (C),A; JR loop.
const unsigned char kBusy[] = {0xF3, 0x21, 0x00, 0xC0, 0x11, 0x01, 0xC0, 0x01, 0xFF, 0x3F, 0xED,
                               0xB0, 0x01, 0x00, 0x7F, 0xED, 0x49, 0x3A, 0x50, 0x40, 0x3C, 0x32,
                               0x50, 0x40, 0xE6, 0x1F, 0xF6, 0x40, 0xED, 0x79, 0x18, 0xE1};

// The sprite and DMA cartridge: unlock, register page, a colour RAM of assorted colours, 16 sprites of 32 x 32
// pixels over the screen, three DMA lists (REPEAT 4095: LOAD a tone period, LOOP; STOP) restarted by the
// processor whenever one has stopped.
const std::string kPlusCart = std::string(R"(
        org 0
        di
        ld sp, 0C000h
)") + kvotest::kPlusUnlock + R"(
        ld hl, 6400h
colour: ld a, l
        rlca
        rlca
        xor l
        ld (hl), a
        inc hl
        ld a, l
        cp 40h
        jr nz, colour
        ld hl, 4000h
pixels: ld (hl), l
        inc hl
        ld a, h
        cp 50h
        jr nz, pixels
        ld hl, 6000h
        ld b, 16
        ld c, 0
attr:   ld (hl), c
        inc hl
        ld (hl), 0
        inc hl
        ld (hl), c
        inc hl
        ld (hl), 0
        inc hl
        ld (hl), 0Ah
        ld de, 4
        add hl, de
        ld a, c
        add a, 12
        ld c, a
        djnz attr
        ld hl, lists
        ld de, 8000h
        ld bc, 24
        ldir
main:   ld a, (6C0Fh)
        and 7
        cp 7
        jr z, main
        ld hl, 8000h
        ld (6C00h), hl
        ld hl, 8008h
        ld (6C04h), hl
        ld hl, 8010h
        ld (6C08h), hl
        ld a, 7
        ld (6C0Fh), a
        jr main
lists:  dw 2FFFh, 0064h, 4001h, 4020h
        dw 2FFFh, 0280h, 4001h, 4020h
        dw 2FFFh, 04A0h, 4001h, 4020h
)" + kvotest::kPlusSequence;

// The 6128 booted to the BASIC prompt (100 frames), then 1000 frames' time through the frame loop or the audio
// loop (one 20 ms request of 625 samples, one per 32 ticks, per call). Returns times real time.
double loop(const std::string &fw, bool audio) {
    const cpc::ModelInfo *md = cpc::findModel("amstradCPC6128");
    kvoMixer *mx = kvoMixerNew(2500, 50, 125000);
    amstradCPC464 *m = md ? md->create() : nullptr;
    if (!mx || !m) return 0;
    kvoMixerAddChannels(mx, 4);
    md->configure(m, mx);
    static std::vector<u32> picture(832 * 288 + 64);
    m->machine.swap = [](kvoMachine *k) { k->video = picture.data(); };
    m->machine.video = picture.data();
    const char *roms[] = {"OS_6128_UK.rom", "BASIC_6128_UK.rom", "AMSDOS.rom"};
    for (int i = 0; i < 3; i++) {
        FILE *f = fopen((fw + roms[i]).c_str(), "rb");
        u8 *to = i == 0 ? m->firmware : m->rom[i - 1];
        const bool ok = f && fread(to, 1, 16384, f) == 16384;
        if (f) fclose(f);
        if (!ok) return 0;
    }
    kvoMachine *k = &m->machine;
    k->reset(k, 1);
    for (int i = 0; i < 100; i++) k->frame(k);
    const u64 time0 = k->time;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; i++) {
        if (audio) {
            kvoMixerReset(mx);
            kvoMixerRequest(mx, 2500);
            k->audio(k);
        } else {
            k->frame(k);
        }
    }
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double ratio = (double)(k->time - time0) / 4000000.0 / host;
    printf("amstradCPC6128 %s loop at the BASIC prompt: %.1fx real time, %.2f ms of CPU per emulated second\n",
           audio ? "audio" : "frame", ratio, 1000.0 / ratio);
    md->destroy(m);
    kvoMixerDelete(mx);
    return ratio;
}

}  // namespace

int main() {
    const char *only = getenv("KVO_BENCH_CASE");
    auto want = [only](const char *name) { return !only || !*only || !strcmp(only, name); };
    const std::string fw = std::string(KVO_SHARED_DIR) + "/firmware/cpc/";
    std::vector<std::string> roms;
    for (const char *r : {"OS_6128_UK.rom", "BASIC_6128_UK.rom", "AMSDOS.rom"}) {
        if (FILE *f = fopen((fw + r).c_str(), "rb")) {
            fclose(f);
        } else {
            printf("skipped: no %s%s\n", fw.c_str(), r);
            return 0;
        }
        roms.push_back("--rom");
        roms.push_back(fw + r);
    }
    const std::string busy = "/tmp/kvo_bench_cpc_busy.bin";
    FILE *f = fopen(busy.c_str(), "wb");
    if (!f || fwrite(kBusy, 1, sizeof kBusy, f) != sizeof kBusy) return 1;
    fclose(f);
    const std::string erased = "/tmp/kvo_bench_cpc_erased.bin";  // an empty flash image: every byte erased
    if (FILE *e = fopen(erased.c_str(), "wb")) fclose(e);
    else return 1;
    auto with = [&roms](std::vector<std::string> args) {
        std::vector<std::string> a = {"--machine", "amstradCPC6128"};
        a.insert(a.end(), roms.begin(), roms.end());
        a.insert(a.end(), args.begin(), args.end());
        return harness(a);
    };
    const char *wf = getenv("KVO_BENCH_WARP_FRAMES");
    const std::string frames = wf && atoi(wf) > 0 ? std::to_string(atoi(wf)) : "3000";
    int rc = 0;
    if (want("idle")) {
        rc |= with({"--warp", "--speed", "--frames", frames});
        printf("(above: warp, 6128 at the BASIC prompt: the idle figure, to be no lower than the busy one)\n");
    }
    if (want("addons")) {
        // Erased flash on both boards; the cartridge does not boot, so the firmware's own prompt comes up.
        rc |= with({"--warp", "--speed", "--frames", frames, "--xmem", erased, "--dandanator", erased,
                    "--dandanator-boot", "off"});
        printf("(above: warp, 6128 at the BASIC prompt with the X-Mem and the Dandanator)\n");
    }
    if (want("busy")) {
        rc |= with({"--warp", "--speed", "--boot-frames", "100", "--load", "0x4000:" + busy, "--jump", "0x4000",
                    "--frames", frames});
        printf("(above: warp, busy program: LDIR over the screen, gate-array colour writes; target >= 150x real "
               "time)\n");
    }
    if (want("frame")) {
        rc |= with({"--speed", "--frames", "1000"});
        printf("(above: frame loop with pixels, 6128 at the BASIC prompt)\n");
    }
    // The 6128 Plus from power-on: its system cartridge's start screen, whose menu polls the keys and the time
    // through the firmware's jumpblock (two gate-array ROM switches a call) until its time-out starts the game
    // after about 1,700 frames; then F1 on the start screen and the BASIC prompt. Needs the built-in system
    // cartridge.
    const bool plus = (want("plusstart") || want("plusidle")) &&
                      harness({"--machine", "amstradCPC6128plus", "--frames", "1"}) == 0;
    if (!want("plusstart") && !want("plusidle")) {
    } else if (!plus) {
        printf("skipped: the 6128 Plus (no built-in system cartridge)\n");
    }
    if (plus && want("plusstart")) {
        const std::string start = std::to_string(atoi(frames.c_str()) < 1500 ? atoi(frames.c_str()) : 1500);
        rc |= harness({"--machine", "amstradCPC6128plus", "--warp", "--speed", "--frames", start});
        printf("(above: warp, 6128 Plus from power-on at its system cartridge's start screen, at most 1,500 frames: "
               "target >= 150x real time)\n");
    }
    if (plus && want("plusidle")) {
        rc |= harness({"--machine", "amstradCPC6128plus", "--warp", "--speed", "--boot-frames", "150", "--keys",
                       "58", "--frames", frames});
        printf("(above: warp, 6128 Plus at the BASIC prompt: the Plus idle figure)\n");
    }
    const std::string cart = "/tmp/kvo_bench_cpc_plus.bin";
    if (!want("plusbusy") && !want("plusframe")) {
    } else if (kvotest::assembleCart(kPlusCart, cart)) {
        if (want("plusbusy")) {
            rc |= harness({"--machine", "amstradCPC6128plus", "--cart", cart, "--warp", "--speed", "--frames",
                           frames});
            printf("(above: warp, 6128 Plus with 16 sprites and three DMA channels: the Plus busy figure; target >= "
                   "150x real time)\n");
        }
        if (want("plusframe")) {
            rc |= harness({"--machine", "amstradCPC6128plus", "--cart", cart, "--speed", "--frames", "1000"});
            printf("(above: frame loop with pixels, 6128 Plus with 16 sprites and three DMA channels)\n");
        }
        remove(cart.c_str());
    } else {
        printf("skipped: the 6128 Plus sprite and DMA cartridge (pasmo is not installed)\n");
    }
    remove(busy.c_str());
    if (want("loops") && (loop(fw, false) <= 0 || loop(fw, true) <= 0)) rc = 1;
    return rc;
}
