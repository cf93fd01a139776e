// controllerPrivate.h -- the controller's native state after its declared fields (C++ only).
#pragma once
#include <mutex>

#include "emulation/controller.h"

struct kvoControllerPrivate : kvoEmulationController {
    std::recursive_mutex lock;  // the controller lock
    u32 *frameStart = nullptr;  // start of the chain's current write buffer, kept at every swap
    std::mutex warpMutex;       // guards `t` and warpDone between the control functions and the warp loop
    bool warpDone = false;      // the warp loop decided to end (its thread may still need joining)
    const char *error = nullptr;  // the last failure the control functions met, for kvoEmulationControllerError
};

inline kvoControllerPrivate *kvoControllerPriv(kvoEmulationController *c) {
    return static_cast<kvoControllerPrivate *>(c);
}
