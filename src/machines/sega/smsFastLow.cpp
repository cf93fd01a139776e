// smsFastLow.cpp -- a Master System warp stretch's instructions on INT low and no NMI to see (smsFastRun.h), in a
// source of its own: it inlines the whole processor.
#include "machines/sega/smsFastRun.h"

namespace smsf::run {

void intLow(Bus &bus, u32 &ticksAt) { whole<kIntLow>(bus, ticksAt); }

}  // namespace smsf::run
