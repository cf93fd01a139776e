// bench_colecovision -- the ColecoVision NTSC and PAL through the headless harness: a busy program as the BIOS
// (no cartridge), with the frame interrupt on (the NMI, which the program's handler counts and returns from), in
// warp and frame by frame.
#include "dot_bench.h"

int main() { return dotbench::run({"kvoColecovisionNTSC", "kvoColecovisionPAL"}, "--rom", dotbench::busy(0x60), 0x60, true); }
