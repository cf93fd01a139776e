// Device target: the three flash chips driven by a byte program, as emulated software drives them. The first
// byte picks the chip (W25Q32, W25Q128 over SPI; W29C040 and SST39SF040 on a parallel bus); then each operation
// is a chip-select change or an SPI byte, or a read or write at an address (unlock addresses and the chip's
// commands are taken from a short table half of the time so that command sequences are met), a reset, or time
// passing. At most 4096 operations per input.
#include <stdint.h>
#include <stdlib.h>

#include "fresh.h"
#include "program.h"
#include "storage/flash.h"

namespace {

// The serial chips (4 and 16 MiB) are made once (fresh.h): every input starts from the chip as made.
struct Serial {
    w25qx *chip = nullptr;
    fuzz::SerialFlashAsMade made;
};
Serial gSerial[2];

w25qx *freshSerial(uint32_t type) {
    Serial &s = gSerial[type];
    if (!s.chip) {
        if (!(s.chip = w25qxCreate(type))) return nullptr;
        s.made.keep(s.chip);
    } else {
        s.made.restore(s.chip);
    }
    return s.chip;
}

// Addresses and values of the parallel chips' command sequences.
constexpr uint32_t kAddr[] = {0x5555, 0x2AAA, 0x0000, 0x1000, 0x7FFFF, 0x40000, 0x10000};
constexpr uint8_t kValue[] = {0xAA, 0x55, 0x80, 0x90, 0xA0, 0x10, 0x30, 0x20, 0x40, 0xF0, 0x00, 0xFF};
// SPI commands of the serial chip.
constexpr uint8_t kSpi[] = {0x03, 0x02, 0x20, 0x52, 0xD8, 0x60, 0xC7, 0x05, 0x35, 0x06,
                            0x04, 0x50, 0x9F, 0xAB, 0xB9, 0x75, 0x7A, 0x90, 0x4B, 0x00};

uint32_t address(fuzz::Program &p) {
    uint8_t k = p.u8();
    if (k & 1) return kAddr[(k >> 1) % (sizeof kAddr / sizeof *kAddr)];
    uint32_t a = p.u16();
    return a | (uint32_t)(p.u8() & 7) << 16;
}

uint8_t value(fuzz::Program &p) {
    uint8_t k = p.u8();
    return k & 1 ? kValue[(k >> 1) % sizeof kValue] : p.u8();
}

template <class Chip, class Read, class Write, class Reset>
void parallel(fuzz::Program &p, Chip *f, Read rd, Write wr, Reset reset) {
    uint64_t time = 0;
    for (int ops = 0; ops < 4096 && !p.done(); ops++) {
        switch (p.u8() % 5) {
        case 0: rd(f, address(p), time); break;
        case 1: {
            uint32_t a = address(p);
            wr(f, a, value(p), time);
            break;
        }
        case 2: time += p.u16(); break;
        case 3: time += (uint64_t)p.u16() << 12; break;
        case 4: reset(f); break;
        }
        time += 4;
    }
}

void serial(fuzz::Program &p, w25qx *f) {
    uint64_t time = 0;
    uint8_t out;
    for (int ops = 0; ops < 4096 && !p.done(); ops++) {
        switch (p.u8() % 5) {
        case 0: w25qxCS(f, p.u8() & 1); break;
        case 1: {
            uint8_t k = p.u8();
            w25qxDo(f, k & 1 ? kSpi[(k >> 1) % sizeof kSpi] : p.u8(), &out, time);
            break;
        }
        case 2: w25qxDo(f, p.u8(), &out, time); break;
        case 3: time += (uint64_t)p.u16() << (p.u8() & 15); break;
        case 4: w25qxReset(f); break;
        }
        time += 8;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    atexit([] {
        for (Serial &s : gSerial) w25qxFree(s.chip);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Program p(data, size);
    switch (p.u8() % 4) {
    case 0:
    case 1: {
        w25qx *f = freshSerial(data[0] & 1);
        if (!f) return 0;
        w25qxReset(f);
        w25qxCS(f, 1);
        serial(p, f);
        break;
    }
    case 2: {
        w29c040 *f = kvoW29c040Create();
        if (!f) return 0;
        f->status = p.u8() & 3;
        parallel(p, f, kvoW29c040Read, kvoW29c040Write, kvoW29c040Reset);
        kvoW29c040Free(f);
        break;
    }
    case 3: {
        sst39sf040 *f = kvoSST39sf040Create();
        if (!f) return 0;
        parallel(p, f, kvoSST39sf040Read, kvoSST39sf040Write, kvoSST39sf040Reset);
        kvoSST39sf040Free(f);
        break;
    }
    }
    return 0;
}
