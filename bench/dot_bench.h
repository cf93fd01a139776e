// dot_bench.h -- the TMS9918A machines' benchmarks: a busy program through the headless harness, in warp and
// frame by frame, with the figures the harness prints, checked by the program's counters in RAM.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include <cstdio>
#include <string>
#include <vector>

#include <chrono>

#include "app/headless.h"
#include "emulation/mixer.h"
#include "machines/dotMachine.h"

namespace dotbench {

// At 0x0000: DI; LD SP,ram+0x400; display on with sprites and the frame interrupt (R1 = 0xE0, R5 = 0x76); loop:
// a 32-bit count at ram+0 incremented, its low byte out to VRAM, a VRAM byte read, JR loop (the status is read
// only by the handler: a read in the loop as the flag rises would lose that frame's NMI). At 0x0066 the NMI
// handler (the frame interrupt where it is wired to NMI): a 16-bit count at ram+4 incremented, the status read,
// RETN, every register kept. `ramHigh` is the RAM's high address byte, `data` and `ctrl` the video ports, `prefix`
// what the machine runs first (the loop's jumps are relative).
inline std::vector<unsigned char> busy(unsigned char ramHigh, unsigned char data = 0xBE, unsigned char ctrl = 0xBF,
                                       std::vector<unsigned char> prefix = {}) {
    const unsigned char r = ramHigh, d = data, c = ctrl;
    std::vector<unsigned char> code = {
        0xF3, 0x31, 0x00, (unsigned char)(r + 4),                                // DI; LD SP,ram+0x400
        0x3E, 0xE0, 0xD3, c, 0x3E, 0x81, 0xD3, c,                                // R1 = 0xE0
        0x3E, 0x76, 0xD3, c, 0x3E, 0x85, 0xD3, c,                                // R5 = 0x76
        0x2A, 0x00, r, 0x23, 0x22, 0x00, r, 0x7C, 0xB5, 0x20, 0x07,              // loop: count low word, JR NZ
        0x2A, 0x02, r, 0x23, 0x22, 0x02, r,                                      // count high word
        0x7D, 0xD3, d, 0xDB, d, 0x18, 0xE7};                                     // OUT (data); IN (data); JR loop
    code.insert(code.begin(), prefix.begin(), prefix.end());
    code.resize(0x66);
    const std::vector<unsigned char> nmi = {0xF5, 0xE5, 0x2A, 0x04, r, 0x23, 0x22, 0x04, r,  // PUSH AF/HL; count
                                            0xDB, c, 0xE1, 0xF1, 0xED, 0x45};               // IN; POP; RETN
    code.insert(code.end(), nmi.begin(), nmi.end());
    return code;
}

// The idle program: the busy program's set-up, then HALT in a loop (with the interrupt off, or the NMI's handler
// above counting the frames and returning to the loop).
inline std::vector<unsigned char> idle(unsigned char ramHigh, unsigned char data = 0xBE, unsigned char ctrl = 0xBF,
                                       std::vector<unsigned char> prefix = {}) {
    std::vector<unsigned char> code = busy(ramHigh, data, ctrl, prefix);
    const size_t loop = prefix.size() + 20;  // after DI, LD SP and the two register writes
    code[loop] = 0x76;                      // HALT
    code[loop + 1] = 0x18;                  // JR loop
    code[loop + 2] = 0xFD;
    return code;
}

// The burst program: the busy program's set-up and NMI handler, then a loop of video port traffic as a game's
// screen update makes it: an address set-up through the control port, 32 bytes by OTIR, 32 by OUT (data),A in a
// DJNZ loop, then the 32-bit round count at ram+0 incremented (about 1,700 clocks a round). `code` for a program
// placed elsewhere than 0 (a cartridge): its jumps are relative.
inline std::vector<unsigned char> burst(unsigned char ramHigh, unsigned char data = 0xBE, unsigned char ctrl = 0xBF) {
    std::vector<unsigned char> code = busy(ramHigh, data, ctrl);
    const unsigned char r = ramHigh, d = data, c = ctrl;
    const std::vector<unsigned char> loop = {
        0xAF, 0xD3, c, 0x3E, 0x58, 0xD3, c,                     // loop: XOR A; OUT (ctrl),A; LD A,0x58; OUT (ctrl),A
        0x21, 0x00, 0x00, 0x01, d, 0x20, 0xED, 0xB3,             // LD HL,0; LD BC,0x2000+data; OTIR
        0x06, 0x20, 0xD3, d, 0x3C, 0x10, 0xFB,                   // LD B,32; OUT (data),A; INC A; DJNZ
        0x2A, 0x00, r, 0x23, 0x22, 0x00, r, 0x7C, 0xB5, 0x20, 0xDF,  // count low word, JR NZ loop
        0x2A, 0x02, r, 0x23, 0x22, 0x02, r, 0x18, 0xD6};        // count high word, JR loop
    std::copy(loop.begin(), loop.end(), code.begin() + 20);
    return code;
}

inline int harness(std::vector<std::string> args) {
    std::vector<char *> argv{(char *)"kvoheadless"};
    for (std::string &a : args) argv.push_back(a.data());
    return kvoHeadlessRun((int)argv.size(), argv.data());
}

// The harness with its figures printed as always and the last "x real time" ratio in `ratio` (0 when none).
inline int harnessRatio(std::vector<std::string> args, double &ratio) {
    fflush(stdout);
    char path[] = "/tmp/kvo_bench_dot_outXXXXXX";
    const int fd = mkstemp(path);
    const int saved = fd >= 0 ? dup(1) : -1;
    if (saved >= 0) dup2(fd, 1);
    const int rc = harness(args);
    fflush(stdout);
    std::string text;
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
        char buf[4096];
        ssize_t n;
        lseek(fd, 0, SEEK_SET);
        while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    }
    if (fd >= 0) {
        close(fd);
        unlink(path);
    }
    fputs(text.c_str(), stdout);
    ratio = 0;
    const size_t x = text.rfind("x real time");
    if (x != std::string::npos) {
        const size_t sp = text.rfind(' ', x);
        if (sp != std::string::npos) ratio = atof(text.c_str() + sp + 1);
    }
    return rc;
}

// Runs `model` for `frames` frames (in warp or not) with the RAM dumped after, and checks the busy program kept
// running: its loop counted at least `perFrame` rounds a frame, and where `nmi` the handler counted every frame.
// `ratio`: the run's ratio to real time. With `idle`, only the frame interrupts are checked. `extra`: more of the
// harness's arguments.
inline int runChecked(const char *model, const char *option, const std::string &file, const char *frames,
                      bool warp, unsigned char ramHigh, bool nmi, double &ratio, bool idle = false,
                      unsigned long perFrame = 300, const std::vector<std::string> &extra = {}) {
    const std::string dump = file + ".ram";
    std::vector<std::string> args{"--machine", model, option, file, "--speed", "--frames", frames, "--dump-ram", dump};
    args.insert(args.end(), extra.begin(), extra.end());
    if (warp) args.push_back("--warp");
    int rc = harnessRatio(args, ratio);
    std::vector<unsigned char> ram(65536);
    FILE *f = fopen(dump.c_str(), "rb");
    const bool read = f && fread(ram.data(), 1, ram.size(), f) == ram.size();
    if (f) fclose(f);
    remove(dump.c_str());
    const unsigned at = ramHigh << 8;
    const unsigned long rounds = ram[at] | ram[at + 1] << 8 | ram[at + 2] << 16 | (unsigned long)ram[at + 3] << 24;
    const long n = std::stol(frames), counted = ram[at + 4] | ram[at + 5] << 8;
    if (!read || (!idle && rounds < (unsigned long)n * perFrame) || (nmi && (counted < n - 2 || counted > n + 2))) {
        fprintf(stderr, "%s: the busy program stopped (%lu rounds, %ld frame interrupts in %ld frames)\n", model,
                rounds, counted, n);
        rc = 1;
    } else {
        printf("(checked: %lu loop rounds, %ld frame interrupts)\n", rounds, counted);
    }
    return rc;
}

// The warp cases run in kRounds rounds: a figure's median and its rounds as text.
constexpr int kRounds = 3;
inline double median(std::array<double, kRounds> x) {
    std::sort(x.begin(), x.end());
    return x[kRounds / 2];
}
inline std::string roundsText(const std::array<double, kRounds> &x) {
    std::string t;
    for (double v : x) t += (t.empty() ? "" : " ") + std::to_string((int)(v + 0.5));
    return t;
}

// Writes `code` (busy() for `ramHigh`), runs each model with `option` FILE in warp and frame by frame, prints the
// figures. `nmi`: the machine wires the frame interrupt to NMI, and the handler must have counted every frame.
// `idleCode`: the idle program (idle()) for the same machine, run in warp after the busy one; the busy program's
// warp figure is printed against the target of 150x real time, the idle one against the busy one. The warp runs
// last a few tenths of a second each, so one descheduling on a shared host costs a third of a figure: they run in
// kRounds rounds over the models in turn, and each figure printed against a target is the median of its rounds
// (every round printed with it).
inline int run(const std::vector<const char *> &models, const char *option, const std::vector<unsigned char> &code,
               const std::vector<unsigned char> &idleCode, unsigned char ramHigh, bool nmi = false) {
    const std::string base = "/tmp/kvo_bench_dot_" + std::to_string(ramHigh) + "_" + std::to_string(getpid());
    const std::string file = base + ".bin", idleFile = base + "_idle.bin";
    for (const auto &[name, bytes] : {std::pair{file, &code}, std::pair{idleFile, &idleCode}}) {
        FILE *f = fopen(name.c_str(), "wb");
        if (!f || fwrite(bytes->data(), 1, bytes->size(), f) != bytes->size()) return 1;
        fclose(f);
    }
    int rc = 0;
    std::vector<std::array<double, kRounds>> busyX(models.size()), idleX(models.size());
    for (int r = 0; r < kRounds; r++) {
        for (size_t i = 0; i < models.size(); i++) {
            const char *model = models[i];
            rc |= runChecked(model, option, file, "3000", true, ramHigh, nmi, busyX[i][r]);
            printf("(above: warp, busy program, round %d of %d)\n", r + 1, kRounds);
            if (r == 0) {
                double frameX = 0;
                rc |= runChecked(model, option, file, "600", false, ramHigh, nmi, frameX);
                printf("(above: DoFrame, the same program with the picture)\n");
            }
            rc |= runChecked(model, option, idleFile, "3000", true, ramHigh, nmi, idleX[i][r], true);
            printf("(above: warp, idle program, round %d of %d)\n", r + 1, kRounds);
        }
    }
    for (size_t i = 0; i < models.size(); i++) {
        const double busy = median(busyX[i]), idle = median(idleX[i]);
        printf("%s: busy program in warp %.1fx real time (median of rounds %s; target >= 150x: %s), idle program "
               "%.1fx (rounds %s; %s the busy figure)\n", models[i], busy, roundsText(busyX[i]).c_str(),
               busy >= 150 ? "met at this load" : "not met at this load", idle, roundsText(idleX[i]).c_str(),
               idle >= busy ? "not below" : "BELOW");
    }
    remove(file.c_str());
    remove(idleFile.c_str());
    return rc;
}

// The burst program (or another of `perFrame` rounds a frame at least) as `option` FILE on each model, 3000 warp
// frames in kRounds rounds over the models in turn: each round's figure and the median against the target of 150x.
inline int runBursts(const std::vector<const char *> &models, const char *option, const std::vector<unsigned char> &code,
                     unsigned char ramHigh, bool nmi, unsigned long perFrame, const char *what,
                     const std::vector<std::string> &extra = {}) {
    const std::string file = "/tmp/kvo_bench_burst_" + std::to_string(ramHigh) + "_" + std::to_string(getpid()) + ".bin";
    FILE *f = fopen(file.c_str(), "wb");
    if (!f || fwrite(code.data(), 1, code.size(), f) != code.size()) return 1;
    fclose(f);
    int rc = 0;
    std::vector<std::array<double, kRounds>> x(models.size());
    for (int r = 0; r < kRounds; r++) {
        for (size_t i = 0; i < models.size(); i++) {
            rc |= runChecked(models[i], option, file, "3000", true, ramHigh, nmi, x[i][r], false, perFrame, extra);
            printf("(above: warp, %s, round %d of %d)\n", what, r + 1, kRounds);
        }
    }
    remove(file.c_str());
    for (size_t i = 0; i < models.size(); i++) {
        const double v = median(x[i]);
        printf("%s: %s in warp %.1fx real time (median of rounds %s; target >= 150x: %s)\n", models[i], what, v,
               roundsText(x[i]).c_str(), v >= 150 ? "met at this load" : "not met at this load");
    }
    return rc;
}

// The busy program `code` through the audio loop (DoAudio, a frame's samples per call, the picture drawn) on a
// machine made here, once with the processor ahead of the chip and the sound and once dot by dot (the loop's
// reference), each printed as its ratio to real time. `lines` and `fps`: the model's timing; `mem`: where the
// program goes.
template <class R>
int audioLoop(const char *model, R *(*create)(), void (*configure)(R *, kvoMixer *), unsigned char *R::*mem,
              const std::vector<unsigned char> &code, unsigned lines, unsigned fps) {
    kvoMixer *mixer = kvoMixerNew(lines * 342 * 2 / 3, fps, 3579545 / 16);
    R *m = create();
    if (!mixer || !m) return 1;
    kvoMixerAddChannels(mixer, 5);
    configure(m, mixer);
    if constexpr (requires { m->ay; }) m->ay.audio = mixer->input + 1;
    std::vector<unsigned> frame(300 * 320);
    m->machine.video = frame.data();
    static unsigned *start = nullptr;
    start = frame.data();
    m->machine.swap = [](kvoMachine *k) { k->video = start; };
    const int frames = 600;
    const unsigned perFrame = 3579545 / 16 / fps;
    double ratio[2] = {0, 0};
    for (int dots = 0; dots < 2; dots++) {
        memcpy(m->*mem, code.data(), code.size());
        m->machine.reset(&m->machine, 1);
        for (int i = 0; i < 20; i++) m->machine.frame(&m->machine);
        dotm::dotByDot = dots;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; i++) {
            kvoMixerReset(mixer);
            kvoMixerRequest(mixer, perFrame);
            m->machine.audio(&m->machine);
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        dotm::dotByDot = false;
        ratio[dots] = (double)frames * perFrame * 16 / 3579545 / s;
    }
    printf("%s: busy program through DoAudio %.1fx real time (dot by dot %.1fx)\n", model, ratio[0], ratio[1]);
    free(m);
    kvoMixerDelete(mixer);
    return 0;
}

}  // namespace dotbench
