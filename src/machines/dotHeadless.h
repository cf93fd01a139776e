// dotHeadless.h -- what the harness rows of the TMS9918A machines share: the mixer, the cartridge file and the
// video memory dump.
#pragma once
#include <string>
#include <vector>

#include "chips/tms9918Core.h"
#include "emulation/mixer.h"
#include "machines/headlessFamily.h"

namespace dotm {

// The largest cartridge file any row reads.
constexpr size_t kCartLimit = 4u << 20;

// A mixer for the four sound chip channels, one step per 16 processor clocks.
template <class V>
kvoMixer *newMixer(u32 fps) {
    kvoMixer *mx = kvoMixerNew(V::lines * tms::kDots * 2 / 3, fps, 3579545 / 16);
    if (mx) kvoMixerAddChannels(mx, 4);
    return mx;
}

// The --cart file, at most `limit` bytes; empty when none is given. An empty file is refused.
inline std::vector<u8> cartridge(const kvo::headless::Setup &setup, size_t limit) {
    const std::vector<std::string> carts = setup.values("--cart");
    if (carts.empty()) return {};
    if (carts.size() > 1) kvo::headless::fail("one --cart at a time");
    std::vector<u8> image = kvo::headless::readFile(carts[0], "cartridge", limit);
    if (image.empty()) kvo::headless::fail("cartridge " + carts[0] + " is empty");
    return image;
}

// --dump-vram FILE: the 16 KB of video memory.
inline void dumpVram(const u8 *vram, const kvo::headless::Setup &setup) {
    for (const std::string &file : setup.values("--dump-vram")) kvo::headless::writeFile(file, vram, 0x4000);
}

}  // namespace dotm
