/* z80_bus.h -- a flat 64 KB test machine around the Z80 core that logs every callback with its T-state; it runs
 * the step lists or (with `fast`) the inlined form of z80fast.h. */
#pragma once
#include "chips/z80/z80.h"
#include "chips/z80/z80fast.h"

#include <stdio.h>
#include <string.h>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include "kvo_paths.h"

namespace z80test {

/* One callback as the core made it: kind, T-state (counted from the start of the run), address, value. */
struct Ev {
    enum Kind : char { Con1 = 'C', Con2 = 'c', ConIO = 'P', Read = 'R', Write = 'W', In = 'I', OutF = 'F', OutL = 'O',
                       Ack = 'A', Break = 'B', BusInt = 'V', NextReg = 'N' };
    char kind;
    unsigned long long t;
    u16 addr;
    u8 value;
    bool m1;   /* flags bit 1 was set during the call */
    u32 T = 0;                    /* what the processor's T held during the call */
    unsigned long long end = 0;   /* where the step that made the call ends */
};

struct Bus {
    z80 cpu{};                 /* first member: the callbacks cast the processor back to the bus */
    u8 mem[65536]{};
    unsigned long long t = 0;  /* T-states clocked so far */
    std::vector<Ev> log;
    bool logging = true;
    u8 busByte = 0xFF;         /* data bus during an interrupt acknowledge */
    std::vector<std::pair<u16, u8>> portIn; /* answers to port reads, in order; the high byte of the port after */
    size_t portPos = 0;
    u32 con1Wait = 0, con2Wait = 0, conIOWait = 0;  /* fixed wait states, to see where they land */
    bool waitsInM1Only = false;                     /* ... added only while flags bit 1 is set */
    bool fast = false;         /* run whole instructions with z80Instruction instead of z80_step */
    std::function<u8(unsigned long long)> linesAt;  /* the lines at a T-state, for the inlined form's INT samples
                                                       inside an instruction (else the lines at its start) */
    unsigned long long busy = 0;   /* fast: clocks left of the instruction it ran */
    size_t ended = 0;              /* events up to here have their `end` */

    static Bus *of(z80 *z) { return reinterpret_cast<Bus *>(z); }
    void note(char k, u16 a, u8 v = 0) {
        if (logging) log.push_back(Ev{k, t, a, v, (cpu.flags & 2) != 0, cpu.T});
    }

    static u8 get(z80 *z, u16 a) { Bus *b = of(z); u8 v = b->mem[a]; b->note(Ev::Read, a, v); return v; }
    static void set(z80 *z, u16 a, u8 v) { Bus *b = of(z); b->mem[a] = v; b->note(Ev::Write, a, v); }
    static u8 in(z80 *z, u16 p) {
        Bus *b = of(z);
        u8 v = (u8)(p >> 8);
        if (b->portPos < b->portIn.size()) v = b->portIn[b->portPos++].second;
        b->note(Ev::In, p, v);
        return v;
    }
    static void outF(z80 *z, u16 p, u8 v) { of(z)->note(Ev::OutF, p, v); }
    static void outL(z80 *z, u16 p, u8 v) { of(z)->note(Ev::OutL, p, v); }
    static u8 busInt(z80 *z) { Bus *b = of(z); b->note(Ev::BusInt, 0, b->busByte); return b->busByte; }
    u32 wait(u32 w) const { return waitsInM1Only && !(cpu.flags & 2) ? 0 : w; }
    static u32 con1(z80 *z, u16 a) { Bus *b = of(z); b->note(Ev::Con1, a); return b->wait(b->con1Wait); }
    static u32 con2(z80 *z, u16 a) { Bus *b = of(z); b->note(Ev::Con2, a); return b->wait(b->con2Wait); }
    static u32 conIO(z80 *z, u16 a) { Bus *b = of(z); b->note(Ev::ConIO, a); return b->wait(b->conIOWait); }
    static void ack(z80 *z) { of(z)->note(Ev::Ack, 0); }
    static u8 brk(z80 *z, u16 pc) { of(z)->note(Ev::Break, pc); return 0; }
    static void nextR(z80 *z, u16 r, u8 v) { of(z)->note(Ev::NextReg, r, v); }

    explicit Bus(u32 type = 0) {
        z80Init(&cpu, type);
        cpu.get = get; cpu.set = set; cpu.in = in; cpu.outF = outF; cpu.outL = outL; cpu.busInt = busInt;
        cpu.con1 = con1; cpu.con2 = con2; cpu.conIO = conIO; cpu.iAknowlegde = ack; cpu.breakHandler = brk;
        cpu.nextR = nextR;
        z80_reset(&cpu);
    }

    /* Makes this a new bus, as Bus(type) would, keeping the memory its event log and port answers had: a run's
     * log is megabytes, and tests that make a bus for each of thousands of runs spent more time on the first
     * touch of fresh memory than on the runs. */
    void renew(u32 type = 0) {
        std::vector<Ev> keepLog = std::move(log);
        std::vector<std::pair<u16, u8>> keepPorts = std::move(portIn);
        this->~Bus();
        new (this) Bus(type);
        keepLog.clear();
        keepPorts.clear();
        log = std::move(keepLog);
        portIn = std::move(keepPorts);
    }

    void load(u16 at, std::initializer_list<u8> bytes) { for (u8 b : bytes) mem[at++] = b; }

    /* The bus of the inlined form: the same callbacks, the clock moved by each step's length. (Out of line:
     * the logging need not be compiled into every step.) */
    struct Fast {
        static constexpr bool seesT = true;
        Bus &bus;
        u8 lines;
#define KVO_OUT __attribute__((noinline))
        KVO_OUT u8 get(u16 a) { return Bus::get(&bus.cpu, a); }
        KVO_OUT void set(u16 a, u8 v) { Bus::set(&bus.cpu, a, v); }
        KVO_OUT u8 in(u16 p) { return Bus::in(&bus.cpu, p); }
        KVO_OUT void outF(u16 p, u8 v) { Bus::outF(&bus.cpu, p, v); }
        KVO_OUT void outL(u16 p, u8 v) { Bus::outL(&bus.cpu, p, v); }
        KVO_OUT u8 busInt() { return Bus::busInt(&bus.cpu); }
        KVO_OUT u32 con1(u16 a) { return Bus::con1(&bus.cpu, a); }
        KVO_OUT u32 con2(u16 a) { return Bus::con2(&bus.cpu, a); }
        KVO_OUT u32 conIO(u16 a) { return Bus::conIO(&bus.cpu, a); }
        KVO_OUT void ack() { Bus::ack(&bus.cpu); }
        KVO_OUT void boundary(u16 pc) { Bus::brk(&bus.cpu, pc); }
        KVO_OUT void tick(u32 n) { bus.stepEnds(bus.t + n); bus.t += n; }
        KVO_OUT bool intLine() { return ((bus.linesAt ? bus.linesAt(bus.t) : lines) & 1) != 0; }
#undef KVO_OUT
    };
    /* z80Instruction through Fast: compiled once, in z80_fuse_test.cpp (the inlined form is a large instantiation). */
    void fastInstruction(u8 lines);
    void stepEnds(unsigned long long end) {
        for (; ended < log.size(); ended++) log[ended].end = end;
    }

    /* One CPU clock of the owner's loop. In the inlined form the clock that starts an instruction runs all of it
     * (its callbacks logged at their T-states) and the clocks after it count its length down. */
    void tick(u8 lines = 0) {
        if (fast) {
            if (busy == 0) {
                const unsigned long long t0 = t;
                fastInstruction(lines);
                busy = t - t0;
                t = t0;
            }
            cpu.T = (u32)--busy;
            t++;
            return;
        }
        if (cpu.T == 0) {
            z80_step(&cpu, lines);
            stepEnds(t + cpu.T);
        }
        cpu.T--;
        t++;
    }
    bool atBoundary() const { return cpu.T == 0 && *cpu.uops == NULL; }
    /* Clocks one whole instruction (or interrupt entry); returns its T-states. */
    unsigned long long instruction(u8 lines = 0) {
        unsigned long long t0 = t;
        do tick(lines); while (!atBoundary());
        return t - t0;
    }
    void clearLog() { log.clear(); ended = 0; }
    std::vector<Ev> only(char kind) const {
        std::vector<Ev> r;
        for (const Ev &e : log) if (e.kind == kind) r.push_back(e);
        return r;
    }
};

/* Test material from the shared folder; empty when it is absent. */
inline std::string testdata(const char *rel) {
    std::string p = std::string(KVO_SHARED_DIR) + "/testdata/z80/" + rel;
    FILE *f = fopen(p.c_str(), "rb");
    if (!f) return std::string();
    fclose(f);
    return p;
}

inline std::string readAll(const std::string &path) {
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

/* Runs a CP/M program loaded at 0x100 with BDOS functions 2 and 9 at 0x0005 and a stop at 0x0000; returns
 * what it printed and the T-states it took: with the plain step lists, z80Fuse's, or the inlined form. */
struct CpmResult { std::string out; unsigned long long tstates = 0; bool finished = false; };
enum class Form { Plain, Fused, Fast };

struct Cpm : Bus {
    std::string out;
    bool done = false;
    static u8 bdos(z80 *z, u16 pc) {
        Cpm *m = static_cast<Cpm *>(of(z));
        if (pc == 5) {
            if (z->r.c == 2) m->out += (char)z->r.e;
            else if (z->r.c == 9)
                for (u16 a = z->r.de; m->mem[a] != '$' && m->out.size() < 100000; a++) m->out += (char)m->mem[a];
        } else if (pc == 0) {
            m->done = true;
        }
        return 0;
    }
    static u8 rd(z80 *z, u16 a) { return of(z)->mem[a]; }
    static void wr(z80 *z, u16 a, u8 v) { of(z)->mem[a] = v; }
};

/* The inlined form's bus of runCpm: memory and the BDOS hook, nothing logged. */
struct CpmBus {
    static constexpr bool seesT = false;
    Cpm &m;
    unsigned long long &t;
    u8 get(u16 a) { return m.mem[a]; }
    void set(u16 a, u8 v) { m.mem[a] = v; }
    u8 in(u16 p) { return (u8)(p >> 8); }
    void outF(u16, u8) {}
    void outL(u16, u8) {}
    u8 busInt() { return 0xFF; }
    u32 con1(u16) { return 0; }
    u32 con2(u16) { return 0; }
    u32 conIO(u16) { return 0; }
    void ack() {}
    void boundary(u16 pc) { if (__builtin_expect(pc <= 5, 0)) Cpm::bdos(&m.cpu, pc); }
    void tick(u32 n) { t += n; }
    bool intLine() { return false; }
};

inline CpmResult runCpm(const std::string &path, unsigned long long limit, Form form = Form::Plain) {
    CpmResult r;
    std::string bin = readAll(path);
    if (bin.empty() || bin.size() > 0xF000) return r;
    auto m = std::make_unique<Cpm>();
    m->logging = false;
    m->cpu.get = Cpm::rd; m->cpu.set = Cpm::wr;
    m->cpu.con1 = m->cpu.con2 = m->cpu.conIO = z80NoWait;   /* (the other tests install counting callbacks) */
    m->cpu.breakHandler = Cpm::bdos;
    if (form == Form::Fused) z80Fuse(&m->cpu, 0);
    memcpy(m->mem + 0x100, bin.data(), bin.size());
    m->mem[0] = 0x76;      /* HALT: the warm boot ends the run */
    m->mem[5] = 0xC9;      /* RET after the BDOS call was served */
    m->mem[6] = 0x00; m->mem[7] = 0xF0;   /* top of the TPA for programs that read it */
    m->cpu.r.pc = 0x100;
    m->cpu.r.sp = 0xF000;
    z80 *z = &m->cpu;
    unsigned long long t = 0;
#ifdef Z80_BUS_CPM_FAST   /* (defined by the program that runs the exercisers in the inlined form) */
    if (form == Form::Fast) {
        CpmBus bus{*m, t};
        while (!m->done && t < limit) z80Instruction(z, bus, 0);
    } else
#endif
    {
        while (!m->done && t < limit) {
            if (z->T == 0) z80_step(z, 0);
            z->T--;
            t++;
        }
    }
    r.out = m->out;
    r.tstates = t;
    r.finished = m->done;
    return r;
}

/* The program prints LF CR line ends; the expected files use LF. */
inline std::string plainLines(const std::string &s) {
    std::string r;
    for (char c : s) if (c != '\r') r += c;
    return r;
}

} // namespace z80test
