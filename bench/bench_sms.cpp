// bench_sms -- the five Master System models through the headless harness: a busy cartridge, a demo with the
// Sega mapper and a homebrew game, each in warp and frame by frame.
#include <unistd.h>

#include "dot_bench.h"

int main() {
    const std::vector<const char *> models = {"kvoSMSNTSC", "kvoSMSPAL", "kvoSMS2NTSC", "kvoSMS2PAL", "kvoSMSJAP"};
    int rc = dotbench::run(models, "--cart", dotbench::busy(0xC0), 0xC0);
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
