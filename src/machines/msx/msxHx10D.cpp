// msxHx10D.cpp -- the MSX model HX-10D (NTSC): its entries (the core in msxCore.h).
#include "machines/msx/msxCore.h"

extern "C" {
KVO_MSX_DEFINE(kvoMSXHx10D, msxm::Hx10D)
}  // extern "C"
