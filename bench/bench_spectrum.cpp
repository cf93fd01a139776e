// bench_spectrum -- the 48K through the headless harness in warp: its ROM idling at the start-up screen, then a
// busy program (a loop copying through contended memory and writing the border), then the same program with the
// DivMMC attached (the stand-in firmware of the tests, an SD card in slot 0); the 128K with a TurboSound and a
// Multiface 128 in warp (harness), and through the audio entry with the card's two AYs and the machine's own
// stepping (host time per emulated second); the +3 reading a disk over and over and the Pentagon reading a TRD
// through its stand-in TR-DOS, both with --disk, in warp; the busy program on the 48K and the 128K through the
// frame loop and the audio entry (CPU time per emulated second). Prints times real time.
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/native/machines/diskPrograms.h"
#include "../tests/native/machines/harness.h"
#include "emulation/mixer.h"
#include "machines/spectrum/devices/aycards.h"
#include "machines/spectrum/devices/multiface.h"
#include "machines/spectrum/spectrum128Core.h"
#include "kvo_paths.h"

namespace {

using kvotest::harness;

// At 8000h: DI; loop: LD HL,4000h; LD DE,4001h; LD BC,1AFFh; LDIR; LD A,(8050h); INC A; LD (8050h),A;
// AND 7; OUT (FEh),A; PUSH AF; POP AF; JR loop.
const unsigned char kBusy[] = {0xF3, 0x21, 0x00, 0x40, 0x11, 0x01, 0x40, 0x01, 0xFF, 0x1A, 0xED, 0xB0,
                               0x3A, 0x50, 0x80, 0x3C, 0x32, 0x50, 0x80, 0xE6, 0x07, 0xD3, 0xFE, 0xF5,
                               0xF1, 0x18, 0xE6};

// The 128K with both add-ons through its audio entry for `seconds` emulated seconds, a frame's samples per call
// (as the audio callback asks): host seconds per emulated second.
double audioRun(const std::string &rom0, const std::string &rom1, u32 seconds) {
    const zx::ModelInfo *md = zx::findModel("spectrum128k");
    const u32 frameT = md->tm.frameT();
    kvoMixer *mixer = kvoMixerNew(frameT, md->fps, 44100);
    kvoMixerAddChannels(mixer, 4);
    zxSpectrumS *m = md->create();
    md->configure(m, mixer);
    std::vector<u8> page;
    const std::string roms[2] = {rom0, rom1};
    for (u32 i = 0; i < 2; i++)
        if (kvotest::readFile(roms[i], page, 16384) && page.size() == 16384) memcpy(m->rom[i], page.data(), 16384);
    auto *z = (zxSpectrum128kS *)m;
    zxTurbosound *ts = zxTurbosoundCreate();
    const u32 first = kvoMixerAddChannels(mixer, 6);
    z->ay.audio = mixer->input + 1;  // (after the channels are added: adding them moves the inputs)
    ts->ay0.audio = mixer->input + first;
    ts->ay1.audio = mixer->input + first + 3;
    zxTurbosoundAttach(ts, m);
    kvoMultiface128 *mf = kvoMultiface128Create();
    mf->rom[0x66] = 0xED;
    mf->rom[0x67] = 0x45;
    kvoMultiface128Attach(mf, m);
    std::vector<u32> video((size_t)md->tm.width() * md->tm.height() + 64);
    static u32 *start;
    start = video.data();
    m->machine.video = start;
    m->machine.swap = [](kvoMachine *k) { k->video = start; };
    m->machine.reset(&m->machine, 1);
    const u32 frames = seconds * md->fps;
    const auto t0 = std::chrono::steady_clock::now();
    for (u32 f = 0; f < frames; f++) {
        mixer->c = (float)(44100 / md->fps);
        m->machine.audio(&m->machine);
        kvoMixerReset(mixer);
    }
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    md->destroy(m);
    zxTurbosoundFree(ts);
    kvoMultiface128Free(mf);
    kvoMixerDelete(mixer);
    return host / seconds;
}

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

u8 (*gBreak)(z80 *, u16);
u8 breakInFront(z80 *z, u16 pc) { return gBreak(z, pc); }

// The busy program on a model without add-ons (its ROMs from `roms`) through the frame loop, or the audio entry
// with a frame's samples per call, for `seconds` emulated seconds: CPU seconds per emulated second. `steps`: with
// the breakpoint callback wrapped, so that the loops keep to the step lists (the figure before the inlined form).
double loopRun(const char *model, const std::vector<std::string> &roms, bool audio, bool steps, u32 seconds) {
    const zx::ModelInfo *md = zx::findModel(model);
    // The machine makes a sample every 32 T-states: a frame's samples per call.
    const u32 frameT = md->tm.frameT();
    kvoMixer *mixer = kvoMixerNew(frameT, md->fps, frameT * md->fps / 32);
    kvoMixerAddChannels(mixer, 4);
    zxSpectrumS *m = md->create();
    md->configure(m, mixer);
    std::vector<u8> page;
    for (u32 i = 0; i < roms.size() && i < md->romPages; i++)
        if (kvotest::readFile(roms[i], page, 16384) && page.size() == 16384) memcpy(m->rom[i], page.data(), 16384);
    std::vector<u32> video((size_t)md->tm.width() * md->tm.height() + 64);
    static u32 *start;
    start = video.data();
    m->machine.video = start;
    m->machine.swap = [](kvoMachine *k) { k->video = start; };
    m->machine.reset(&m->machine, 1);
    for (u32 f = 0; f < 100; f++) m->machine.frame(&m->machine);  // past the ROM's start-up
    for (u32 i = 0; i < sizeof kBusy; i++) m->z80->setD(m->z80, (u16)(0x8000 + i), kBusy[i]);
    m->machine.jump(&m->machine, 0x8000);
    if (steps) {
        gBreak = m->z80->breakHandler;
        m->z80->breakHandler = breakInFront;
    }
    const u32 frames = seconds * md->fps;
    const double t0 = cpuSeconds();
    for (u32 f = 0; f < frames; f++) {
        if (audio) {
            mixer->c = (float)(frameT / 32);
            m->machine.audio(&m->machine);
            kvoMixerReset(mixer);
        } else {
            m->machine.frame(&m->machine);
        }
    }
    const double host = cpuSeconds() - t0;
    md->destroy(m);
    kvoMixerDelete(mixer);
    return host / seconds;
}

void loopRows(const std::string &rom48, const std::string &dir) {
    const struct {
        const char *model, *name;
        std::vector<std::string> roms;
    } rows[] = {{"spectrum48kpal", "48K", {rom48}}, {"spectrum128k", "128K", {dir + "128-0.rom", dir + "128-1.rom"}}};
    for (const auto &r : rows) {
        for (bool audio : {false, true}) {
            for (bool steps : {false, true}) {
                const double perSecond = loopRun(r.model, r.roms, audio, steps, 20);
                printf("%s busy program, %s%s: %.4f CPU s per emulated s (%.1fx real time)\n", r.name,
                       audio ? "audio entry" : "frame loop", steps ? " on the step lists" : "", perSecond,
                       1.0 / perSecond);
            }
        }
    }
}

// The +3 (its ROMs from `dir`) reading sector 1 of a CP/M disk over and over, and the Pentagon reading sector 9
// of a TRD through the stand-in TR-DOS over and over, in warp. Needs pasmo, dskform (cpmtools) and the shared
// TRD sample; a run whose material is missing says so and is skipped.
int diskRuns(const std::string &dir) {
    int rc = 0;
    const std::string tmp = "/tmp/kvo_bench_disk";
    const std::string dsk = tmp + ".dsk", reader = tmp + "_reader.bin";
    if (system(("dskform -format pcw180 -type edsk '" + dsk + "' >/dev/null 2>&1").c_str()) != 0 ||
        !kvotest::assembleCart(kvotest::kPlus3Reader, reader)) {
        printf("skipped: the +3 disk run needs dskform (cpmtools) and pasmo\n");
    } else {
        std::vector<std::string> args{"--machine", "plus3", "--disk", dsk, "--boot-frames", "100", "--load",
                                      "0x8000:" + reader, "--jump", "0x8000", "--warp", "--speed", "--frames", "3000"};
        for (int p = 0; p < 4; p++) args.insert(args.end(), {"--rom", dir + "plus3-" + std::to_string(p) + ".rom"});
        rc |= harness(args);
        printf("(above: +3 reading a disk sector over and over, warp)\n");
    }
    remove(dsk.c_str());
    remove(reader.c_str());
    const std::string gz = std::string(KVO_SHARED_DIR) + "/testdata/media/spectrum-disk/sjasmplus-trd/savetrd1.trd.gz";
    const std::string trd = tmp + ".trd";
    const std::vector<std::string> roms = kvotest::pentagonRoms(true, "/tmp/", "bench");
    if (roms.empty() || system(("gzip -dc '" + gz + "' > '" + trd + "' 2>/dev/null").c_str()) != 0) {
        printf("skipped: the Pentagon disk run needs pasmo and %s\n", gz.c_str());
    } else {
        std::vector<std::string> args{"--machine", "pentagon", "--disk", trd, "--warp", "--speed", "--frames", "3000"};
        for (const std::string &r : roms) args.insert(args.end(), {"--rom", r});
        rc |= harness(args);
        printf("(above: Pentagon reading a TRD sector over and over through the stand-in TR-DOS, warp)\n");
    }
    remove(trd.c_str());
    for (const std::string &r : roms) remove(r.c_str());
    return rc;
}

}  // namespace

int main() {
    const std::string rom = std::string(KVO_SHARED_DIR) + "/firmware/spectrum/48.rom";
    if (FILE *f = fopen(rom.c_str(), "rb")) {
        fclose(f);
    } else {
        printf("skipped: no 48K ROM at %s\n", rom.c_str());
        return 0;
    }
    const std::string busy = "/tmp/kvo_bench_busy.bin";
    FILE *f = fopen(busy.c_str(), "wb");
    if (!f || fwrite(kBusy, 1, sizeof kBusy, f) != sizeof kBusy) return 1;
    fclose(f);
    int rc = harness({"--machine", "spectrum48kpal", "--rom", rom, "--warp", "--speed", "--frames", "3000"});
    printf("(above: 48K ROM at its start-up screen)\n");
    rc |= harness({"--machine", "spectrum48kpal", "--rom", rom, "--warp", "--speed", "--boot-frames", "100",
                   "--load", "0x8000:" + busy, "--jump", "0x8000", "--frames", "3000"});
    printf("(above: busy program: LDIR over the screen, border writes)\n");
    // The DivMMC: its firmware boots (paints its marker screen and parks), then the busy program runs with every
    // memory access and port going through the interface first.
    const std::string fw = "/tmp/kvo_bench_divmmcfw.bin", card = "/tmp/kvo_bench_divmmc_sd.img";
    const std::string as = "pasmo --bin '" + std::string(KVO_SOURCE_DIR) +
                           "/tests/native/machines/programs/divmmcfw.asm' '" + fw + "' >/dev/null 2>&1";
    if (access("/usr/bin/pasmo", X_OK) == 0 && system(as.c_str()) == 0) {
        FILE *c = fopen(card.c_str(), "wb");
        const bool made = c && fclose(c) == 0 && truncate(card.c_str(), 16 << 20) == 0;
        if (made) {
            rc |= harness({"--machine", "spectrum48kpal", "--rom", rom, "--divmmc", fw, "--sd", card + ":0", "--warp",
                           "--speed", "--boot-frames", "100", "--load", "0x8000:" + busy, "--jump", "0x8000",
                           "--frames", "3000"});
            printf("(above: busy program with the DivMMC: stand-in firmware, an SD card in slot 0)\n");
        } else {
            printf("skipped: the DivMMC row (no card image at %s)\n", card.c_str());
        }
        remove(card.c_str());
        remove(fw.c_str());
    } else {
        printf("skipped: the DivMMC row (pasmo is not installed)\n");
    }
    remove(busy.c_str());
    // The 128K with a TurboSound and a Multiface 128 (a firmware that only returns from the NMI).
    const std::string dir = std::string(KVO_SHARED_DIR) + "/firmware/spectrum/";
    const std::string mfrom = "/tmp/kvo_bench_mf128.rom";
    std::vector<u8> image(8192, 0);
    image[0x66] = 0xED;
    image[0x67] = 0x45;
    if (!kvotest::writeFile(mfrom, image)) return 1;
    rc |= harness({"--machine", "spectrum128k", "--rom", dir + "128-0.rom", "--rom", dir + "128-1.rom", "--turbosound",
                   "--multiface128", mfrom, "--warp", "--speed", "--frames", "3000"});
    printf("(above: 128K with TurboSound and Multiface 128, warp)\n");
    remove(mfrom.c_str());
    const double perSecond = audioRun(dir + "128-0.rom", dir + "128-1.rom", 20);
    printf("128K with TurboSound and Multiface 128, audio entry (three AYs stepping): %.4f host s per emulated s"
           " (%.1fx real time)\n", perSecond, 1.0 / perSecond);
    loopRows(rom, dir);
    rc |= diskRuns(dir);
    return rc;
}
