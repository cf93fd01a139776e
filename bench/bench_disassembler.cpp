/* Disassembler speed: a full 64 KB listing (65536 instructions, as the disassembly view starts with) through
 * the text client, over the 48K ROM followed by pseudo-random bytes. Prints instructions per second and the
 * time of one listing on one host core. */
#include "script_bench.h"
#include "kvo_paths.h"

static const char *SETUP = R"(
local dasm = require("kvo.devices.cpu.z80.disassembler")
local mem = {}
local f = io.open(KVO_ROM, "rb")
local rom = f and f:read("*a") or ""
if f then f:close() end
local seed = 12345
for a = 0, 65535 do
  if a < #rom then mem[a] = rom:byte(a + 1)
  else seed = (seed * 1103515245 + 12345) % 2147483648; mem[a] = seed % 256 end
end
local function get(a) return mem[a] end
return function()
  local c = dasm.textClient(get, 0)
  dasm.disN(c, 65536)
  return #c.lines
end
)";

int main() {
    std::string setup = std::string("local KVO_ROM = \"") + KVO_SHARED_DIR + "/firmware/spectrum/48.rom\"\n" + SETUP;
    double n = 0;
    double best = scriptBenchBest(setup.c_str(), 10, &n);
    if (best < 0) return 1;
    printf("disassembler: %.0f instructions in %.1f ms, %.2f M instructions/s\n", n, best * 1e3, n / best / 1e6);
    return 0;
}
