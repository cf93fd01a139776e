// A library for the tests of look-ups and thread starts while another thread loads a library (the GL driver at
// start-up). It holds the dynamic loader's locks while it is being relocated: the loader calls the resolver of its
// indirect function below then, and the resolver waits. It writes one byte (1) to descriptor 900 once it runs,
// then waits for a byte on descriptor 901 (hold_loader.h). The library's own calls are not relocated yet at that
// point: the resolver makes the two system calls itself.
extern "C" {

static long systemCall(long number, long a, long b, long c) {
    long result;
    __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return result;
}

static void probeItself() {}

typedef void (*Probe)();

__attribute__((used)) static Probe resolveProbe() {
    char c = 1;
    if (systemCall(1 /* write */, 900, (long)&c, 1) == 1) systemCall(0 /* read */, 901, (long)&c, 1);
    return probeItself;
}

void kvoHoldLoaderProbe() __attribute__((ifunc("resolveProbe")));

// (a pointer the loader fills in while it relocates the library: the resolver runs then)
Probe kvoHoldLoaderProbeAt = kvoHoldLoaderProbe;
}
