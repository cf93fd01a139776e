// bench_zxuno -- both ZX-Uno models through the headless harness in warp: a tiny boot ROM idling with interrupts,
// then a busy program (a loop copying through contended memory and writing the border) with the CPU at 3.5 MHz
// and at 28 MHz. Prints times real time against the targets (busy at 3.5 MHz at least 150x, at 28 MHz at least
// 20x, idle no lower than busy); the 28 MHz figure is also master ticks per second (28 million each). Then the
// frame and audio loops with the busy program at 3.5 MHz in this process, as times real time and CPU time per
// emulated second.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/native/machines/harness.h"
#include "emulation/mixer.h"
#include "machines/zxuno/zxunoCore.h"

namespace {

using kvotest::harness;

// At 0000: LD SP,C000h; IM 1; EI; HALT; JR -3. At 0038: EI; RET.
std::vector<unsigned char> bootRom() {
    std::vector<unsigned char> rom(0x40, 0x00);
    const unsigned char start[] = {0x31, 0x00, 0xC0, 0xED, 0x56, 0xFB, 0x76, 0x18, 0xFD};
    std::copy(std::begin(start), std::end(start), rom.begin());
    rom[0x38] = 0xFB;
    rom[0x39] = 0xC9;
    return rom;
}

// At 8000h: leave boot mode (register 0 = 0), set the CPU speed (register 0Bh), then DI; loop: LD HL,4000h;
// LD DE,4001h; LD BC,1AFFh; LDIR; LD A,(8050h); INC A; LD (8050h),A; AND 7; OUT (FEh),A; PUSH AF; POP AF; JR loop.
std::vector<unsigned char> busy(unsigned char speed) {
    std::vector<unsigned char> p = {0x01, 0x3B, 0xFC, 0xAF, 0xED, 0x79, 0x04, 0xED, 0x79,   // masterconf = 0
                                    0x05, 0x3E, 0x0B, 0xED, 0x79, 0x04, 0x3E, speed, 0xED, 0x79};  // scandoubler
    const unsigned char loop[] = {0xF3, 0x21, 0x00, 0x40, 0x11, 0x01, 0x40, 0x01, 0xFF, 0x1A, 0xED, 0xB0,
                                  0x3A, 0x50, 0x80, 0x3C, 0x32, 0x50, 0x80, 0xE6, 0x07, 0xD3, 0xFE, 0xF5,
                                  0xF1, 0x18, 0xE6};
    p.insert(p.end(), std::begin(loop), std::end(loop));
    return p;
}

bool write(const std::string &path, const std::vector<unsigned char> &data) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}


// Runs the harness with its output caught, prints the output; the ratio to real time it printed (0 if none).
double run(const std::vector<std::string> &args, int &rc) {
    char path[] = "/tmp/kvo_bench_zxuno_outXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        rc |= 1;
        return 0;
    }
    fflush(stdout);
    const int saved = dup(1);
    dup2(fd, 1);
    rc |= harness(args);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, (size_t)n);
    close(fd);
    remove(path);
    fputs(text.c_str(), stdout);
    const size_t end = text.rfind("x real time");
    if (end == std::string::npos) return 0;
    const size_t start = text.rfind(' ', end);
    return atof(text.c_str() + (start == std::string::npos ? 0 : start + 1));
}

// The frame loop (with its picture) or the audio loop (picture and samples) in this process: the busy program
// at 3.5 MHz after two boot frames, 10 emulated seconds. Returns times real time; prints it with the CPU time per
// emulated second. With `stepLists` the breakpoint callback is wrapped (no longer the machine's own), which keeps
// the loops on the step lists: the figure they had before the inlined form.
double loop(const char *model, bool audio, bool stepLists) {
    const zxu::ModelInfo *md = zxu::findModel(model);
    constexpr u32 kFrameTicks = 312 * 224 * 8, kSamples = kFrameTicks / zxu::kTicksPerSample;
    kvoMixer *mx = kvoMixerNew(kFrameTicks, 50, kFrameTicks * 50 / zxu::kTicksPerSample);
    zxUnoS *m = md ? md->create() : nullptr;
    if (!mx || !m) return 0;
    kvoMixerAddChannels(mx, 8);
    md->configure(m, mx);
    static std::vector<u32> picture((size_t)zxu::kWidth * zxu::kHeight + 16);
    m->machine.swap = [](kvoMachine *k) { k->video = picture.data(); };
    m->machine.video = picture.data();
    const std::vector<unsigned char> rom = bootRom(), program = busy(0x00);
    memcpy(m->rom[0], rom.data(), rom.size());
    kvoMachine *k = &m->machine;
    k->reset(k, 1);
    for (int i = 0; i < 2; i++) k->frame(k);
    for (size_t i = 0; i < program.size(); i++) zxu::write(m, (u16)(0x8000 + i), program[i]);
    k->jump(k, 0x8000);
    if (stepLists)
        m->z80->breakHandler = md->ramPages == 64 ? [](z80 *z, u16 pc) { return zxu::breakpoint<zxu::Uno41>(z, pc); }
                                                  : [](z80 *z, u16 pc) { return zxu::breakpoint<zxu::Uno42>(z, pc); };
    const u64 time0 = k->time;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 500; i++) {
        if (audio) {
            kvoMixerReset(mx);
            mx->c = kSamples;
            k->audio(k);
        } else {
            k->frame(k);
        }
    }
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double emulated = (double)(k->time - time0) / zxu::kMasterClock, ratio = emulated / host;
    printf("%s %s loop%s, busy program at 3.5 MHz: %.1fx real time, %.2f ms of CPU per emulated second\n", model,
           audio ? "audio" : "frame", stepLists ? " on the step lists" : "", ratio, 1000.0 / ratio);
    md->destroy(m);
    kvoMixerDelete(mx);
    return ratio;
}

void verdict(const char *what, double ratio, double target) {
    printf("  %s: %.1fx real time (target >= %.0fx: %s)\n", what, ratio, target, ratio >= target ? "met" : "not met");
}

}  // namespace

int main() {
    const std::string boot = "/tmp/kvo_bench_zxuno_boot.rom", slow = "/tmp/kvo_bench_zxuno_35.bin",
                      fast = "/tmp/kvo_bench_zxuno_28.bin";
    if (!write(boot, bootRom()) || !write(slow, busy(0x00)) || !write(fast, busy(0xC0))) return 1;
    int rc = 0;
    for (const char *model : {"zxuno", "zxuno42"}) {
        const double idle = run({"--machine", model, "--rom", boot, "--warp", "--speed", "--frames", "3000"}, rc);
        printf("(above: boot ROM idling with interrupts, 3.5 MHz)\n");
        const double busy = run({"--machine", model, "--rom", boot, "--warp", "--speed", "--boot-frames", "2",
                                 "--load", "0x8000:" + slow, "--jump", "0x8000", "--frames", "3000"}, rc);
        printf("(above: busy program at 3.5 MHz)\n");
        const double busy28 = run({"--machine", model, "--rom", boot, "--warp", "--speed", "--boot-frames", "2",
                                   "--load", "0x8000:" + fast, "--jump", "0x8000", "--frames", "500"}, rc);
        printf("(above: busy program at 28 MHz; x10 real time = 280 million master ticks per second)\n");
        for (bool stepLists : {false, true}) {
            loop(model, false, stepLists);
            loop(model, true, stepLists);
        }
        printf("%s:\n", model);
        verdict("busy at 3.5 MHz", busy, 150);
        verdict("busy at 28 MHz", busy28, 20);
        verdict("idle at 3.5 MHz (no lower than busy)", idle, busy);
    }
    remove(boot.c_str());
    remove(slow.c_str());
    remove(fast.c_str());
    return rc;
}
