// spectrumFastPentagon.cpp -- the warp's inlined processor over the Pentagon bus (spectrumFast.h).
#include "machines/spectrum/spectrumFast.h"

ZX_SPECTRUM_FAST(zx::Pentagon)
