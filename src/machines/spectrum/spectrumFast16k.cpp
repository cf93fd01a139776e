// spectrumFast16k.cpp -- the warp's inlined processor over the Spectrum16k bus (spectrumFast.h).
#include "machines/spectrum/spectrumFast.h"

ZX_SPECTRUM_FAST(zx::Spectrum16k)
