// spectrumFast48.cpp -- the warp's inlined processor over the Spectrum48kPal bus (spectrumFast.h).
#include "machines/spectrum/spectrumFast.h"

ZX_SPECTRUM_FAST(zx::Spectrum48kPal)
