// spectrumFastPlus2a.cpp -- the warp's inlined processor over the Plus2a bus (spectrumFast.h).
#include "machines/spectrum/spectrumFast.h"

ZX_SPECTRUM_FAST(zx::Plus2a)
