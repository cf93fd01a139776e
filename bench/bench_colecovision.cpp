// bench_colecovision -- the ColecoVision NTSC and PAL through the headless harness: a busy program as the BIOS
// (no cartridge), with the frame interrupt on (the NMI, which the program's handler counts and returns from), in
// warp and frame by frame, and through the audio loop; the burst program (the video ports in a tight loop) in warp.
#include "dot_bench.h"
#include "machines/coleco/colecovision.h"

int main() {
    int rc = dotbench::run({"kvoColecovisionNTSC", "kvoColecovisionPAL"}, "--rom", dotbench::busy(0x60),
                           dotbench::idle(0x60), 0x60, true);
    rc |= dotbench::runBursts({"kvoColecovisionNTSC", "kvoColecovisionPAL"}, "--rom", dotbench::burst(0x60), 0x60,
                              true, 20, "VDP burst program");
    rc |= dotbench::audioLoop("kvoColecovisionNTSC", kvoColecovisionNTSCCreateMachine, kvoColecovisionNTSCConfigure,
                              &kvoColecovisionNTSC::bios, dotbench::busy(0x60), 262, 60);
    return rc | dotbench::audioLoop("kvoColecovisionPAL", kvoColecovisionPALCreateMachine,
                                    kvoColecovisionPALConfigure, &kvoColecovisionPAL::bios, dotbench::busy(0x60), 313,
                                    50);
}
