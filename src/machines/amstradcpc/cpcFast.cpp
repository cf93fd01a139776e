// cpcFast.cpp -- the warp's whole-instruction runs: one build of the inlined processor for all seven builds.
#include "machines/amstradcpc/cpcFast.h"

bool cpc::fastRun(FastRun &r) { return fast::run(r); }
