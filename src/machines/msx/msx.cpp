// msx.cpp -- the MSX model HX-10 (PAL): its entries (the core in msxCore.h).
#include "machines/msx/msxCore.h"

extern "C" {
KVO_MSX_DEFINE(kvoMSXHx10, msxm::Hx10)
}  // extern "C"
