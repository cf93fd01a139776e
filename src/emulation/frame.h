// frame.h -- what a video chip asks of the emulation controller at a frame's end (C++ only): the start of the
// frame buffer chain's current write buffer, for chips that rewind their video pointer there.
#pragma once
#include "lumo/types.h"

struct kvoEmulationController;

// The start of the current write buffer, or NULL when there is no controller (or it has not swapped yet).
extern "C" u32 *kvoEmulationControllerFrameStart(struct kvoEmulationController *c);
