// spectrumFast128.cpp -- the warp's inlined processor over the Spectrum128k bus (spectrumFast.h).
#include "machines/spectrum/spectrumFast.h"

ZX_SPECTRUM_FAST(zx::Spectrum128k)
