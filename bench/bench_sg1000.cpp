// bench_sg1000 -- the SG-1000 through the headless harness: a busy cartridge in warp and frame by frame, the burst
// cartridge (the video ports in a tight loop) in warp, and the busy one through the audio loop.
#include "dot_bench.h"
#include "machines/sega/sg1000.h"

int main() {
    int rc = dotbench::run({"kvoSG1000NTSC"}, "--cart", dotbench::busy(0xC0), dotbench::idle(0xC0), 0xC0);
    rc |= dotbench::runBursts({"kvoSG1000NTSC"}, "--cart", dotbench::burst(0xC0), 0xC0, false, 20, "VDP burst program");
    return rc | dotbench::audioLoop("kvoSG1000NTSC", kvoSG1000NTSCCreateMachine, kvoSG1000NTSCConfigure,
                                    &kvoSG1000NTSC::rom, dotbench::busy(0xC0), 262, 60);
}
