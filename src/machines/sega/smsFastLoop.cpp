// smsFastLoop.cpp -- a loop trial's run of the Master System's warp (smsFast.h), in a source of its own: it
// inlines the whole processor (smsFastRun.h).
#include <cstring>

#include "machines/sega/smsFastRun.h"

namespace smsf {

using namespace run;

bool loopRun(Bus &bus, u32 &ticksAt, u16 *starts, u8 *ops, u32 max, u32 &n, u32 &counters, u16 stop) {
    Bus b = bus;
    b.take();
    b.counters = 0;
    b.vReads = 0;
    z80 *z = b.z;
    const WarpAt &w = *b.w;
    const u32 effects = b.effects;
    Clocks c(z, ticksAt);
    bool back = false;
    n = 0;
    while (instruction<kAnyLines>(b, z, w, c.s, &ops[n]) && b.effects == effects) {
        if (z->r.pc == stop) {
            back = true;
            break;
        }
        if (n == max) break;
        starts[n++] = z->r.pc;
    }
    c.done(b);
    bus.effects = b.effects;
    bus.vReads = b.vReads;
    memcpy(bus.vAt, b.vAt, sizeof b.vAt);
    counters = b.counters;
    return back;
}

}  // namespace smsf
