// diff.cpp -- kvoDiff and the controller's engine-free helpers.
#include <cerrno>

#include "emulation/controllerPrivate.h"

extern "C" {

i32 kvoDiff(u8 *dst, u64 dstSize, const u8 *src1, u64 src1Size, const u8 *src2, u64 src2Size, u64 dist1,
            u64 dist2) {
    // Lengths may come from files: every one must fit every buffer it indexes, or nothing is written.
    if (dist1 > dstSize || dist1 > src1Size || dist1 > src2Size) return -EINVAL;
    if (dist2 > dist1 && (dist2 > dstSize || dist2 > src2Size)) return -EINVAL;
    if ((dist1 && (!dst || !src1 || !src2)) || (dist2 > dist1 && (!dst || !src2))) return -EINVAL;
    for (u64 i = 0; i < dist1; i++) dst[i] = (u8)(src1[i] - src2[i]);
    for (u64 i = dist1; i < dist2; i++) dst[i] = src2[i];
    return 0;
}

u32 kvoEmulationControllerStatus(kvoEmulationController *c) { return kvoControllerStatus(c); }

void kvoEmulationControllerSetStatus(kvoEmulationController *c, u32 bits) {
    __atomic_fetch_or(&c->status, bits, __ATOMIC_RELAXED);
}

void kvoEmulationControllerClearStatus(kvoEmulationController *c, u32 bits) {
    __atomic_fetch_and(&c->status, ~bits, __ATOMIC_RELAXED);
}

u32 *kvoEmulationControllerFrameStart(kvoEmulationController *c) {
    return c ? kvoControllerPriv(c)->frameStart : nullptr;
}

brxAudioDevice *kvoMachineAudioDevice(const void *machine) {
    const kvoMachine *m = (const kvoMachine *)machine;
    if (!m || !m->controller) return nullptr;
    return ((const kvoEmulationController *)m->controller)->audio;
}

}  // extern "C"
