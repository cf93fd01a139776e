// dot_bench.h -- the TMS9918A machines' benchmarks: a busy program through the headless harness, in warp and
// frame by frame, with the figures the harness prints, checked by the program's counters in RAM.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/headless.h"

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

inline int harness(std::vector<std::string> args) {
    std::vector<char *> argv{(char *)"kvoheadless"};
    for (std::string &a : args) argv.push_back(a.data());
    return kvoHeadlessRun((int)argv.size(), argv.data());
}

// Runs `model` for `frames` frames (in warp or not) with the RAM dumped after, and checks the busy program kept
// running: its loop counted at least 300 rounds a frame, and where `nmi` the handler counted every frame.
inline int runChecked(const char *model, const char *option, const std::string &file, const char *frames,
                      bool warp, unsigned char ramHigh, bool nmi) {
    const std::string dump = file + ".ram";
    std::vector<std::string> args{"--machine", model, option, file, "--speed", "--frames", frames, "--dump-ram", dump};
    if (warp) args.push_back("--warp");
    int rc = harness(args);
    std::vector<unsigned char> ram(65536);
    FILE *f = fopen(dump.c_str(), "rb");
    const bool read = f && fread(ram.data(), 1, ram.size(), f) == ram.size();
    if (f) fclose(f);
    remove(dump.c_str());
    const unsigned at = ramHigh << 8;
    const unsigned long rounds = ram[at] | ram[at + 1] << 8 | ram[at + 2] << 16 | (unsigned long)ram[at + 3] << 24;
    const long n = std::stol(frames), counted = ram[at + 4] | ram[at + 5] << 8;
    if (!read || rounds < (unsigned long)n * 300 || (nmi && (counted < n - 2 || counted > n + 2))) {
        fprintf(stderr, "%s: the busy program stopped (%lu rounds, %ld frame interrupts in %ld frames)\n", model,
                rounds, counted, n);
        rc = 1;
    } else {
        printf("(checked: %lu loop rounds, %ld frame interrupts)\n", rounds, counted);
    }
    return rc;
}

// Writes `code` (busy() for `ramHigh`), runs each model with `option` FILE in warp and frame by frame, prints the
// figures. `nmi`: the machine wires the frame interrupt to NMI, and the handler must have counted every frame.
inline int run(const std::vector<const char *> &models, const char *option, const std::vector<unsigned char> &code,
               unsigned char ramHigh, bool nmi = false) {
    const std::string file = "/tmp/kvo_bench_dot_" + std::to_string(ramHigh) + "_" + std::to_string(getpid()) + ".bin";
    FILE *f = fopen(file.c_str(), "wb");
    if (!f || fwrite(code.data(), 1, code.size(), f) != code.size()) return 1;
    fclose(f);
    int rc = 0;
    for (const char *model : models) {
        rc |= runChecked(model, option, file, "3000", true, ramHigh, nmi);
        printf("(above: warp, busy program)\n");
        rc |= runChecked(model, option, file, "600", false, ramHigh, nmi);
        printf("(above: DoFrame, the same program with the picture)\n");
    }
    remove(file.c_str());
    return rc;
}

}  // namespace dotbench
