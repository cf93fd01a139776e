/* Z80 core speed: runs ZEXDOC (CP/M, BDOS functions 2 and 9) with the owner's minimal loop -- if T is 0 call
 * z80_step, then count one T-state down -- or with the inlined form (z80Instruction with the memory and the
 * BDOS hook inlined), and prints the emulated clock rate on one host core, with the load average and the
 * number of cores it ran with.
 *
 *   bench_z80 [path/to/zexdoc.com] [max T-states] [plain|fused|fast]
 *
 * Without the third argument it runs ZEXDOC three times: with the plain step lists, with z80Fuse's (the lists of
 * a machine whose wait callbacks are all z80NoWait), and in the inlined form.
 */
#include "chips/z80/z80.h"
#include "chips/z80/z80fast.h"

#include <chrono>
#include <memory>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include "kvo_paths.h"

namespace {

struct Machine {
    z80 cpu;            /* first member: callbacks cast back */
    u8 mem[65536];
    bool done;
    std::string out;
};

Machine *of(z80 *z) { return reinterpret_cast<Machine *>(z); }
u8 rd(z80 *z, u16 a) { return of(z)->mem[a]; }
void wr(z80 *z, u16 a, u8 v) { of(z)->mem[a] = v; }
u8 in(z80 *, u16) { return 0xFF; }
void out(z80 *, u16, u8) {}
u8 bus(z80 *) { return 0xFF; }
void ack(z80 *) {}
__attribute__((noinline)) void bdosCall(z80 *z, u16 pc) {
    Machine *m = of(z);
    if (pc == 5) {
        if (z->r.c == 2) m->out += (char)z->r.e;
        else if (z->r.c == 9) for (u16 a = z->r.de; m->mem[a] != '$'; a++) m->out += (char)m->mem[a];
    } else if (pc == 0) {
        m->done = true;
    }
}
/* the boundary hook: BDOS at 0x0005, warm boot at 0x0000 */
u8 bdos(z80 *z, u16 pc) {
    if (__builtin_expect(pc <= 5, 0)) bdosCall(z, pc);
    return 0;
}

/* The inlined form's bus: the same memory and BDOS hook, no ports, no waits. */
struct FastBus {
    static constexpr bool seesT = false;
    Machine &m;
    unsigned long long ticks = 0;
    u8 get(u16 a) { return m.mem[a]; }
    void set(u16 a, u8 v) { m.mem[a] = v; }
    u8 in(u16) { return 0xFF; }
    void outF(u16, u8) {}
    void outL(u16, u8) {}
    u8 busInt() { return 0xFF; }
    u32 con1(u16) { return 0; }
    u32 con2(u16) { return 0; }
    u32 conIO(u16) { return 0; }
    void ack() {}
    void boundary(u16 pc) { bdos(&m.cpu, pc); }
    void tick(u32 n) { ticks += n; }
    bool intLine() { return false; }
};

enum class Form { Plain, Fused, Fast };
const char *const kFormName[] = {"plain steps", "fused steps", "inlined form"};

/* One ZEXDOC run from the start in one form; false when a group failed. */
bool run(const std::string &image, unsigned long long limit, Form form) {
    auto owned = std::make_unique<Machine>();
    Machine &m = *owned;
    memcpy(m.mem + 0x100, image.data(), image.size());
    z80 *z = &m.cpu;
    z80Init(z, 0);
    z->get = rd; z->set = wr; z->in = in; z->outF = out; z->outL = out; z->busInt = bus;
    z->con1 = z80NoWait; z->con2 = z80NoWait; z->conIO = z80NoWait; z->iAknowlegde = ack; z->breakHandler = bdos;
    if (form == Form::Fused) z80Fuse(z, 0);
    z80_reset(z);
    m.mem[0] = 0x76;  /* warm boot: stop */
    m.mem[5] = 0xC9;  /* BDOS returns */
    z->r.pc = 0x100;
    z->r.sp = 0xF000;

    auto t0 = std::chrono::steady_clock::now();
    /* The owner loop proper is the two lines marked; the T-states are totalled once per step. */
    unsigned long long ticks = 0;
    if (form == Form::Fast) {
        FastBus bus{m};
        while (!m.done && bus.ticks < limit) z80Instruction(z, bus, 0);
        ticks = bus.ticks;
    } else for (;;) {
        if (z->T == 0) {                           /* owner loop */
            if (m.done || ticks >= limit) break;
            z80_step(z, 0);                        /* owner loop */
            ticks += z->T;
        }
        z->T--;                                    /* owner loop */
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int ok = 0, failed = 0;
    for (size_t p = 0; (p = m.out.find("OK", p)) != std::string::npos; p++) ok++;
    for (size_t p = 0; (p = m.out.find("ERROR", p)) != std::string::npos; p++) failed++;
    double load[3] = {0, 0, 0};
    if (FILE *f = fopen("/proc/loadavg", "r")) {
        if (fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = 0;
        fclose(f);
    }
    printf("z80: ZEXDOC %s, %s, %d groups OK, %d failed, %llu T-states in %.2f s: %.0f emulated MHz "
           "(load average %.2f, %ld cores)\n",
           m.done ? "complete" : "stopped at the limit", kFormName[(int)form], ok, failed, ticks, s, ticks / s / 1e6,
           load[0], sysconf(_SC_NPROCESSORS_ONLN));
    /* A figure of a core that computes wrong results is no figure: failing groups fail the run. */
    if (failed) printf("z80: ZEXDOC output:\n%s\n", m.out.c_str());
    return failed == 0;
}

} // namespace

int main(int argc, char **argv) {
    std::string path = argc > 1 && *argv[1] ? argv[1] : std::string(KVO_SHARED_DIR) + "/testdata/z80/zex/zexdoc.com";
    unsigned long long limit = argc > 2 ? strtoull(argv[2], nullptr, 10) : ~0ull;
    const std::string which = argc > 3 ? argv[3] : "";
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        printf("z80: %s not found, nothing measured\n", path.c_str());
        return 0;
    }
    std::string image(0xE000, '\0');
    size_t n = fread(image.data(), 1, image.size(), f);
    fclose(f);
    if (n == 0) { printf("z80: %s is empty\n", path.c_str()); return 1; }
    image.resize(n);
    bool ok = true;
    if (which.empty() || which == "plain") ok = run(image, limit, Form::Plain) && ok;
    if (which.empty() || which == "fused") ok = run(image, limit, Form::Fused) && ok;
    if (which.empty() || which == "fast") ok = run(image, limit, Form::Fast) && ok;
    return ok ? 0 : 1;
}
