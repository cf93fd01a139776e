// spectrum128Models.cpp -- the paged Spectrum models, one prefix each, from spectrumCore.h and the traits of
// spectrum128Core.h, and their mappers.
#include "machines/spectrum/spectrum128Core.h"

ZX_SPECTRUM_DEFINE(spectrum128k, zx::Spectrum128k)
ZX_SPECTRUM_DEFINE(plus2a, zx::Plus2a)
ZX_SPECTRUM_DEFINE(plus3, zx::Plus3)
ZX_SPECTRUM_DEFINE(pentagon, zx::Pentagon)

extern "C" {
void spectrum128kMapper(zxSpectrum128kS *m) { zx::Spectrum128k::map(m); }
void plus2aMapper(plus2aS *m) { zx::Plus2a::map(m); }
void plus3Mapper(plus3S *m) { zx::Plus3::map(m); }
void plus3DiskClock(plus3S *m) { m->ddtime = (double)m->machine.time; }
void pentagonMapper(zxpentagonS *m) { zx::Pentagon::map(m); }
}
