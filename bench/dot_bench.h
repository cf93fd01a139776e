// dot_bench.h -- the TMS9918A machines' benchmarks: a busy program through the headless harness, in warp and
// frame by frame, with the figures the harness prints.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "app/headless.h"

namespace dotbench {

// At 0x0000: DI; LD SP,ram+0x400; display on with sprites (R1 = 0xE0, R5 = 0x76); loop: LD HL,ram; INC (HL);
// LD A,(HL); OUT (0xBE),A; IN A,(0xBF); JR loop. `ramHigh` is the RAM's high address byte.
inline std::vector<unsigned char> busy(unsigned char ramHigh) {
    return {0xF3, 0x31, 0x00, (unsigned char)(ramHigh + 4), 0x3E, 0xE0, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF,
            0x3E, 0x76, 0xD3, 0xBF, 0x3E, 0x85, 0xD3, 0xBF, 0x21, 0x00, ramHigh, 0x34, 0x7E, 0xD3, 0xBE,
            0xDB, 0xBF, 0x18, 0xF5};
}

inline int harness(std::vector<std::string> args) {
    std::vector<char *> argv{(char *)"kvoheadless"};
    for (std::string &a : args) argv.push_back(a.data());
    return kvoHeadlessRun((int)argv.size(), argv.data());
}

// Writes the program, runs each model with `option` FILE in warp and frame by frame, prints the figures.
inline int run(const std::vector<const char *> &models, const char *option, const std::vector<unsigned char> &code) {
    const std::string file = "/tmp/kvo_bench_dot_" + std::to_string(code[3]) + ".bin";
    FILE *f = fopen(file.c_str(), "wb");
    if (!f || fwrite(code.data(), 1, code.size(), f) != code.size()) return 1;
    fclose(f);
    int rc = 0;
    for (const char *model : models) {
        rc |= harness({"--machine", model, option, file, "--warp", "--speed", "--frames", "3000"});
        printf("(above: warp, busy program)\n");
        rc |= harness({"--machine", model, option, file, "--speed", "--frames", "600"});
        printf("(above: DoFrame, the same program with the picture)\n");
    }
    remove(file.c_str());
    return rc;
}

}  // namespace dotbench
