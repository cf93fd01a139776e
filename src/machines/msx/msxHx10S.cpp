// msxHx10S.cpp -- the MSX model HX-10S (NTSC, 16 KB of RAM in slot 0): its entries (the core in msxCore.h).
#include "machines/msx/msxCore.h"

extern "C" {
KVO_MSX_DEFINE(kvoMSXHx10S, msxm::Hx10S)
}  // extern "C"
