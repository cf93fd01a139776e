// spectrumHeadless.h -- what the harness rows of the Spectrum family (the Spectrum models, the ZX-Uno) share: the
// row's machine holder begins with the record, seen as its Spectrum prefix, and the debug access, the jump and the
// tape deck work on the fields every such record begins with.
#pragma once
#include "chips/z80/z80.h"
#include "machines/headlessFamily.h"
#include "machines/spectrum/spectrum.h"
#include "storage/tape.h"

namespace zx::headless {

struct Holder {
    zxSpectrumS *rec = nullptr;
};

inline zxSpectrumS *of(void *p) { return static_cast<Holder *>(p)->rec; }
inline kvoMachine *machine(void *p) { return &of(p)->machine; }
inline u8 peek(void *p, u16 a) { return of(p)->z80->getD(of(p)->z80, a); }
inline void poke(void *p, u16 a, u8 v) { of(p)->z80->setD(of(p)->z80, a, v); }
inline void jump(void *p, u16 a) { of(p)->machine.jump(&of(p)->machine, a); }
// The tape in the deck, playing from the start of the run.
inline void tape(void *p, kvoTapeS *tape) {
    of(p)->tape = tape;
    of(p)->tapeT = 0;
    tape->status = 1;
}

}  // namespace zx::headless
