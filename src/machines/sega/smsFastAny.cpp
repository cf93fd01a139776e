// smsFastAny.cpp -- a Master System warp stretch's instructions on any other lines (smsFastRun.h), in a
// source of its own: it inlines the whole processor.
#include "machines/sega/smsFastRun.h"

namespace smsf::run {

void anyLines(Bus &bus, u32 &ticksAt) { whole<kAnyLines>(bus, ticksAt); }

}  // namespace smsf::run
