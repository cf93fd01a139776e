// A byte program read from a fuzz input: the device targets take their operations from it one at a time, and
// every operation's operands come from the bytes after it (0 once the input is used up).
#pragma once
#include <stddef.h>
#include <stdint.h>

// A harness loop run once per emulated step (its own counters and status polls) left out of the coverage
// instrumentation: its compares cost as much as the step's own work and say nothing about the code under test,
// which keeps its coverage. Never inlined: inlined, it would take its caller's instrumentation.
#define KVO_FUZZ_UNCOUNTED __attribute__((noinline, no_sanitize("coverage")))

namespace fuzz {

class Program {
public:
    Program(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ >= end_; }
    uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
    uint16_t u16() {
        uint16_t lo = u8();
        return (uint16_t)(lo | u8() << 8);
    }
    // The bytes left, and a way to take n of them (fewer when the input ends first).
    size_t left() const { return (size_t)(end_ - p_); }
    const uint8_t *take(size_t n, size_t *got) {
        const uint8_t *at = p_;
        *got = n < left() ? n : left();
        p_ += *got;
        return at;
    }

private:
    const uint8_t *p_, *end_;
};

}  // namespace fuzz
