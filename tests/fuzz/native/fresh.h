// A device made once per fuzz process and brought back to the state its creation left before every input, instead
// of made again: for the devices whose creation costs most of a run (megabytes allocated and zeroed, the
// sanitizer's bookkeeping of them, the page faults over them). Their memory stays the same heap blocks, checked as
// before.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "storage/flash.h"

namespace fuzz {

// n bytes at p zeroed: the whole pages inside by dropping them (they read as zeros again, so the cost is the pages
// the input touched), the ends by memset.
inline void zeroPages(uint8_t *p, size_t n) {
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t b = ((uintptr_t)p + page - 1) & ~(page - 1), e = ((uintptr_t)p + n) & ~(page - 1);
    if (e <= b || madvise((void *)b, e - b, MADV_DONTNEED) != 0) {
        memset(p, 0, n);
        return;
    }
    memset(p, 0, b - (uintptr_t)p);
    memset((void *)e, 0, (uintptr_t)p + n - e);
}

// A serial flash chip as w25qxCreate left it: its record (the unique id the one drawn then) and zeroed memory.
struct SerialFlashAsMade {
    w25qx made{};
    void keep(const w25qx *f) { made = *f; }
    void restore(w25qx *f) const {
        zeroPages(f->mem, (size_t)made.mask + 1);
        *f = made;
    }
};

}  // namespace fuzz
