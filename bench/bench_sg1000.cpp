// bench_sg1000 -- the SG-1000 through the headless harness: a busy cartridge in warp and frame by frame.
#include "dot_bench.h"

int main() { return dotbench::run({"kvoSG1000NTSC"}, "--cart", dotbench::busy(0xC0), 0xC0); }
