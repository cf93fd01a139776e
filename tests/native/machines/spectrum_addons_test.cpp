// The Spectrum add-ons against the machines driven through their processor callbacks and run loops: the
// Kempston mouse, the Multiface One, 128 and 3 (ports, paging, arming, the NMI key taken by every run loop, a
// stand-in firmware entered and left by a running program), the Magic AY and TurboSound (ports, chip selection,
// tone frequencies on their mixer channels) and add-ons chained in attach order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/mixer.h"
#include "harness.h"
#include "machines/spectrum/devices/aycards.h"
#include "machines/spectrum/devices/kempstonMouse.h"
#include "machines/spectrum/devices/multiface.h"
#include "machines/spectrum/spectrum.h"
#include "machines/spectrum/spectrum128Core.h"
#include "kvo_paths.h"

namespace {

struct Rig {
    zxSpectrumS *m;
    kvoMixer *mixer;
    z80 *z;
    Rig() {
        mixer = kvoMixerNew(69888, 50, 109375);
        kvoMixerAddChannels(mixer, 1);
        m = spectrum48kpalCreateMachine();
        configure();
        z = m->z80;
        m->machine.reset(&m->machine, 1);
    }
    ~Rig() {
        spectrum48kpalFree(m);
        kvoMixerDelete(mixer);
    }
    void configure() { spectrum48kpalConfigure(m, mixer); }
    u8 in(u16 port) { return z->in(z, port); }
};

struct Mouse {
    zxKempstonMouse *d = zxKempstonMouseCreate();
    ~Mouse() { zxKempstonMouseFree(d); }
};

TEST(SpectrumKempstonMouse, PortsAnswerAndTheRestGoesToTheMachine) {
    Rig r;
    const u8 before = r.in(0x00FE), kempston = r.in(0x001F);
    Mouse mo;
    zxKempstonMouseAttach(mo.d, r.m);
    mo.d->mouseX = 0x12;
    mo.d->mouseY = 0x34;
    mo.d->mouseB = 0x5D;
    // The decoding looks at port & 0x05FF only: A9 and A11-A15 are free.
    const struct {
        u16 port;
        u8 want;
    } cases[] = {{0xFADF, 0x5D}, {0xFBDF, 0x12}, {0xFFDF, 0x34}, {0x00DF, 0x5D}, {0x01DF, 0x12},
                 {0x05DF, 0x34}, {0x0ADF, 0x5D}, {0x03DF, 0x12}};
    for (const auto &c : cases) EXPECT_EQ(r.in(c.port), c.want) << std::hex << c.port;
    EXPECT_EQ(r.in(0x00FE), before);
    EXPECT_EQ(r.in(0x001F), kempston);
    // Reset: no button, wheel and coordinates 0; the machine's own reset still runs.
    r.z->r.pc = 0x1234;
    r.m->machine.reset(&r.m->machine, 0);
    EXPECT_EQ(r.in(0xFADF), 0x0F);
    EXPECT_EQ(r.in(0xFBDF), 0);
    EXPECT_EQ(r.in(0xFFDF), 0);
    EXPECT_EQ(r.z->r.pc, 0);
}

TEST(SpectrumKempstonMouse, ReattachedAfterEveryConfigurationAndDetached) {
    Rig r;
    Mouse mo;
    const z80in plain = r.z->in;
    zxKempstonMouseAttach(mo.d, r.m);
    mo.d->mouseX = 7;
    r.configure();  // a new configuration drops every hook; the device attaches again
    zxKempstonMouseAttach(mo.d, r.m);
    EXPECT_EQ(r.in(0xFBDF), 7);
    EXPECT_EQ(r.z->in, zxKempstonMouseIn);
    zxKempstonMouseDetach(mo.d, r.m);
    EXPECT_EQ(r.m->devices[4], nullptr);
    r.configure();
    EXPECT_EQ(r.z->in, plain);
}

// ---- a machine of any model, with probes under the add-ons -------------------------------------------------

const std::string kPrograms = std::string(KVO_SOURCE_DIR) + "/tests/native/machines/programs/";

// Assembles a stand-in firmware of tests/native/machines/programs with pasmo; empty when pasmo is missing.
std::vector<u8> assemble(const char *name) {
    if (access("/usr/bin/pasmo", X_OK) != 0) return {};
    const std::string bin = testing::TempDir() + "kvo_addons_" + std::to_string(getpid()) + "_" + name + ".bin";
    const std::string cmd = "pasmo -I '" + kPrograms + "' --bin '" + kPrograms + name + "' '" + bin + "' >/dev/null 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << name;
    std::vector<u8> out;
    kvotest::readFile(bin, out);
    remove(bin.c_str());
    return out;
}

#define NEED_PASMO(code) \
    if ((code).empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)"

// What the machine below the add-ons saw: the probes replace the machine's port callbacks, so a test sees
// exactly what an add-on passes on.
struct Probe {
    static inline u16 lastOutPort = 0, lastInPort = 0;
    static inline u8 lastOut = 0;
    static inline int outs = 0, ins = 0;
    static inline u8 answer = 0x5A;
    static u8 in(z80 *, u16 port) {
        lastInPort = port;
        ins++;
        return answer;
    }
    static void out(z80 *, u16 port, u8 v) {
        lastOutPort = port;
        lastOut = v;
        outs++;
    }
    static void clear() {
        lastOutPort = lastInPort = 0;
        lastOut = 0;
        outs = ins = 0;
    }
};

struct Machine {
    const zx::ModelInfo *md;
    zxSpectrumS *m;
    z80 *z;
    kvoMixer *mixer;
    std::vector<u32> buf;
    static inline Machine *current = nullptr;

    explicit Machine(const char *prefix, bool probes = false) : md(zx::findModel(prefix)) {
        mixer = kvoMixerNew(md->tm.frameT(), md->fps, md->tm.frameT() * md->fps / 32);
        kvoMixerAddChannels(mixer, 4);
        m = md->create();
        buf.assign((size_t)md->tm.width() * md->tm.height() + 64, 0);
        configure();
        z = m->z80;
        if (probes) {
            z->in = Probe::in;
            z->outL = Probe::out;
            Probe::clear();
        }
        for (u32 i = 0; i < md->romPages; i++) memset(m->rom[i], 0x10 + i, 16384);
        m->machine.reset(&m->machine, 1);
    }
    ~Machine() {
        md->destroy(m);
        kvoMixerDelete(mixer);
    }
    void configure() {
        md->configure(m, mixer);
        current = this;
        m->machine.video = buf.data();
        m->machine.swap = [](kvoMachine *k) { k->video = current->buf.data(); };
    }
    u8 fetch(u16 a) {
        z->flags = 2;
        const u8 v = z->get(z, a);
        z->flags = 0;
        return v;
    }
    u8 read(u16 a) { return z->get(z, a); }
    void write(u16 a, u8 v) { z->set(z, a, v); }
    void out(u16 port, u8 v) { z->outL(z, port, v); }
    u8 in(u16 port) { return z->in(z, port); }
    void nmi() { m->machine.nmi(&m->machine); }
    void frames(u32 n) {
        current = this;
        for (u32 i = 0; i < n; i++) m->machine.frame(&m->machine);
    }
};

template <class R>
struct Owned {
    R *d;
    void (*f)(R *);
    Owned(R *p, void (*fr)(R *)) : d(p), f(fr) {}
    ~Owned() { f(d); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    R *operator->() const { return d; }
};

// ---- Multiface --------------------------------------------------------------------------------------------

// Firmware bytes 0xC0 | (a & 15); RAM 0x55 until written; the machine's ROM page 0 reads 0x10.
template <class R>
void fill(R *d) {
    for (u32 a = 0; a < 8192; a++) d->rom[a] = (u8)(0xC0 | (a & 15));
    memset(d->ram, 0x55, 8192);
}

// One script step against a Multiface: an access and what it must give.
struct MfStep {
    char op;   // 'N' NMI hook, 'f' fetch, 'r' read, 'w' write (v), 'i' port read (v expected), 'o' port write (v)
    u16 a;
    int v;       // byte expected ('f', 'r', 'i'; -1 = anything) or written ('w', 'o')
    int paged;   // control bit 0 after the step (-1 = not checked)
    int armed;   // control bit 1 after the step (-1 = not checked)
    int line;    // machine NMI line after the step (-1 = not checked)
};

template <class R>
void runSteps(Machine &r, R *d, const char *name, const std::vector<MfStep> &steps) {
    int i = 0;
    for (const MfStep &s : steps) {
        SCOPED_TRACE(std::string(name) + ", step " + std::to_string(i++));
        int got = -1;
        switch (s.op) {
            case 'N': r.nmi(); break;
            case 'f': got = r.fetch(s.a); break;
            case 'r': got = r.read(s.a); break;
            case 'i': got = r.in(s.a); break;
            case 'w': r.write(s.a, (u8)s.v); break;
            case 'o': r.out(s.a, (u8)s.v); break;
        }
        if (got >= 0 && s.v >= 0) {
            EXPECT_EQ(got, s.v) << std::hex << s.a;
        }
        if (s.paged >= 0) {
            EXPECT_EQ((int)(d->control & 1), s.paged);
        }
        if (s.armed >= 0) {
            EXPECT_EQ((int)((d->control >> 1) & 1), s.armed);
        }
        if (s.line >= 0) {
            EXPECT_EQ((int)r.m->machine.nmiLine, s.line);
        }
    }
}

constexpr int X = -1;
constexpr u8 kRom = 0x10;
constexpr u8 mfRom(u16 a) { return (u8)(0xC0 | (a & 15)); }

TEST(SpectrumMultiface, OnePagingAndNmiLine) {
    const std::vector<MfStep> steps = {
        {'f', 0x0066, mfRom(0x66), 1, X, 0},   // no NMI: the 0066 fetch of a One pages in all the same...
        {'i', 0x001F, 0x5A, 0, X, 0},          // ...and its port pages out again (bit 7 clear)
        {'N', 0, X, 0, X, 1},                  // the NMI holds the line
        {'r', 0x0066, kRom, 0, X, 1},          // a data read pages nothing in
        {'f', 0x0066, mfRom(0x66), 1, X, 1},   // the fetch pages in and reads the firmware
        {'r', 0x1FFF, mfRom(0x1FFF), 1, X, 1},
        {'r', 0x2000, 0x55, 1, X, 1},          // the RAM at 2000-3FFF
        {'w', 0x2001, 0xA7, 1, X, 1},
        {'r', 0x2001, 0xA7, 1, X, 1},
        {'w', 0x0001, 0x99, 1, X, 1},          // 0000-1FFF writes go to the machine (its ROM)
        {'r', 0x0001, mfRom(1), 1, X, 1},
        {'r', 0x4000, X, 1, X, 1},
        {'o', 0x00FE, 0x07, 1, X, 1},          // other ports leave the line held
        {'i', 0x001F, 0x5A, 0, X, 1},          // reading 1F pages out; the machine answers
        {'r', 0x2001, X, 0, X, 1},
        {'i', 0x009F, 0x5A, 1, X, 1},          // 9F pages in
        {'r', 0x2001, 0xA7, 1, X, 1},
        {'i', 0x80BF, 0x5A, 1, X, 1},          // (port & 0x72) != 0x12: the machine's port
        {'o', 0xFF1F, 0x00, 1, X, 0},          // writing the port releases the line
    };
    Machine r("spectrum48kpal", true);
    Owned<kvoMultiface1> d(kvoMultiface1Create(), kvoMultiface1Free);
    kvoMultiface1Attach(d.d, r.m);
    fill(d.d);
    runSteps(r, d.d, "Multiface One", steps);
    EXPECT_EQ(Probe::lastOutPort, 0xFF1F);  // every write also reaches the machine
    // A soft reset keeps the RAM, a hard one clears it; both page out and release the line.
    r.nmi();
    r.m->machine.reset(&r.m->machine, 0);
    EXPECT_EQ(d->control, 0u);
    EXPECT_EQ(r.m->machine.nmiLine, 0u);
    EXPECT_EQ(d->ram[1], 0xA7);
    r.m->machine.reset(&r.m->machine, 1);
    EXPECT_EQ(d->ram[1], 0);
    EXPECT_EQ(r.z->r.pc, 0);  // the machine's own reset ran
}

TEST(SpectrumMultiface, M128ArmingScreenBitAndRelease) {
    const std::vector<MfStep> steps = {
        {'f', 0x0066, kRom, 0, 0, 0},          // not armed: the fetch stays with the machine
        {'i', 0x00BF, 0x5A, 0, 0, 0},          // BF pages in only while armed
        {'N', 0, X, 0, 1, 1},                  // the NMI arms and holds the line
        {'o', 0x7FFD, 0x08, 0, 1, 1},          // 7FFD bit 3 -> control bit 7
        {'i', 0x00BF, 0xDA, 1, 1, 1},          // BF pages in; bit 7 = the shadow-screen bit
        {'i', 0x003F, 0x5A, 0, 1, 1},          // 3F pages out
        {'f', 0x0066, mfRom(0x66), 1, 1, 1},   // armed: the fetch pages in
        {'r', 0x3FFF, 0x55, 1, 1, 1},
        {'o', 0x7FFD, 0x00, 1, 1, 1},          // screen bit cleared...
        {'i', 0x00BF, 0x5A, 1, 1, 1},          // ...and reported
        {'o', 0x00BF, 0x00, 1, 1, 0},          // a write with bit 7 set releases the line, stays armed
        {'o', 0x003F, 0x00, 1, 0, 0},          // bit 7 clear also disarms
        {'i', 0x003F, 0x5A, 0, 0, 0},
        {'i', 0x00BF, 0x5A, 0, 0, 0},          // disarmed: BF pages nothing in
        {'f', 0x0066, kRom, 0, 0, 0},
        {'o', 0x7FFF, 0x08, 0, 0, 0},          // A1 set: not 7FFD, the screen bit stays clear
    };
    Machine r("spectrum128k", true);
    Owned<kvoMultiface128> d(kvoMultiface128Create(), kvoMultiface128Free);
    kvoMultiface128Attach(d.d, r.m);
    fill(d.d);
    runSteps(r, d.d, "Multiface 128", steps);
    EXPECT_EQ(d->control & 0x80, 0u);
    EXPECT_EQ(Probe::outs, 5);  // every write went on to the machine
}

TEST(SpectrumMultiface, M3PortsRecordedAndOwnPortsKept) {
    const std::vector<MfStep> steps = {
        {'o', 0x7FFD, 0x15, 0, 0, 0},          // recorded and passed on
        {'o', 0x1FFD, 0x04, 0, 0, 0},
        {'i', 0x1F3F, 0x5A, 0, 0, 0},          // not armed: the machine's port
        {'N', 0, X, 0, 1, 1},
        {'i', 0x1F3F, 0x04, 1, 1, 1},          // bit 7 clear while armed pages in: m1f...
        {'i', 0x7F3F, 0x15, 1, 1, 1},          // ...m7f
        {'i', 0x233F, 0x5A, 1, 1, 1},          // other high bytes: the machine
        {'i', 0x00BF, 0x5A, 0, 1, 1},          // BF pages out
        {'f', 0x0066, mfRom(0x66), 1, 1, 1},
        {'o', 0x00BF, 0x00, 1, 1, 0},          // releases the line, stays armed
        {'o', 0x003F, 0x00, 1, 0, 0},          // disarms
    };
    Machine r("plus3", true);
    Owned<kvoMultiface3> d(kvoMultiface3Create(), kvoMultiface3Free);
    kvoMultiface3Attach(d.d, r.m);
    fill(d.d);
    runSteps(r, d.d, "Multiface 3", steps);
    EXPECT_EQ(d->m7f, 0x15);
    EXPECT_EQ(d->m1f, 0x04);
    // Its own port writes stop at the interface; the 7FFD and 1FFD writes reached the machine.
    EXPECT_EQ(Probe::outs, 2);
    EXPECT_EQ(Probe::lastOutPort, 0x1FFD);
}

TEST(SpectrumMultiface, DetachDropsTheHookAndTheLine) {
    Machine r("spectrum128k");
    Owned<kvoMultiface128> d(kvoMultiface128Create(), kvoMultiface128Free);
    kvoMultiface128Attach(d.d, r.m);
    kvoMultiface128Attach(d.d, r.m);  // again over its own callbacks: no loop
    EXPECT_EQ(r.m->machine.nmi, kvoMultiface128Nmi);
    r.nmi();
    kvoMultiface128Detach(d.d, r.m);
    EXPECT_EQ(r.m->devices[7], nullptr);
    EXPECT_EQ(r.m->machine.nmi, nullptr);
    EXPECT_EQ(r.m->machine.nmiLine, 0u);
    r.configure();
    EXPECT_NE(r.z->get, kvoMultiface128Get);
}

// A program at 8000 counting in (8100) with interrupts on (IM 1, the ROM's 0038 an EI/RET); its NMI goes to the
// stand-in firmware, which waits for a key and returns.
struct Counting {
    static void load(Machine &r) {
        u8 *rom = r.m->rom[0];
        memset(rom, 0, 16384);
        const u8 boot[] = {0xF3, 0x31, 0x00, 0xFF, 0xED, 0x56, 0xFB, 0xC3, 0x00, 0x80};  // DI; LD SP,FF00; IM 1; EI; JP 8000
        memcpy(rom, boot, sizeof boot);
        rom[0x38] = 0xFB;  // EI
        rom[0x39] = 0xC9;  // RET
        const u8 prog[] = {0x21, 0x00, 0x81, 0x34, 0x18, 0xFD};  // LD HL,8100; loop: INC (HL); JR loop
        for (u32 i = 0; i < sizeof prog; i++) r.write((u16)(0x8000 + i), prog[i]);
        r.write(0x8100, 0);
        r.z->r.pc = 0;
    }
};

TEST(SpectrumMultiface, NmiKeyTakenInEveryRunMode) {
    const std::vector<u8> fw = assemble("mf128.asm");
    NEED_PASMO(fw);
    ASSERT_EQ(fw.size(), 8192u);
    const struct {
        const char *name;
        void (*run)(Machine &);
    } modes[] = {
        {"frame", [](Machine &r) { r.frames(1); }},
        {"audio", [](Machine &r) {
             r.mixer->c = 2200;
             r.m->machine.audio(&r.m->machine);
             kvoMixerReset(r.mixer);
         }},
        {"warp", [](Machine &r) { r.m->machine.warp(&r.m->machine); }},
        {"boot warp", [](Machine &r) { spectrum48kpalDoBootWarp(r.m); }},
    };
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.name);
        Machine r("spectrum48kpal");
        Owned<kvoMultiface128> d(kvoMultiface128Create(), kvoMultiface128Free);
        kvoMultiface128Attach(d.d, r.m);
        memcpy(d->rom, fw.data(), 8192);
        Counting::load(r);
        for (int i = 0; i < 3; i++) mode.run(r);
        const u8 before = r.read(0x8100);
        EXPECT_NE(before, 0);  // the program runs
        r.m->machine.keyDown(r.m, 74);  // Home: the NMI key; only the request is raised here
        EXPECT_EQ(d->control, 0u);
        EXPECT_EQ(r.m->nmiRequest, 1);
        for (int i = 0; i < 2; i++) mode.run(r);
        EXPECT_EQ(r.m->nmiRequest, 0);
        EXPECT_EQ(d->control & 3u, 3u);      // armed by the hook, paged in by the 0066 fetch
        EXPECT_EQ(d->ram[2], 0xA5);          // the firmware ran
        EXPECT_EQ(d->ram[3], 1);
        EXPECT_EQ(r.read(0x5800), 0x68);     // its marker attributes
        const u8 held = r.read(0x8100);
        mode.run(r);
        EXPECT_EQ(r.read(0x8100), held);     // the program waits
        // A key: the firmware puts the screen back, releases the line, pages out and returns.
        zxSpectrumMatrixPress(r.m, 7, 1);
        for (int i = 0; i < 2; i++) mode.run(r);
        zxSpectrumMatrixRelease(r.m, 7, 1);
        EXPECT_EQ(d->control & 3u, 0u);
        EXPECT_EQ(r.m->machine.nmiLine, 0u);
        mode.run(r);
        EXPECT_NE(r.read(0x8100), held);     // counting again
        EXPECT_EQ(r.read(0x5800), 0xFF);     // (the hard reset's pattern, as before the NMI)
        EXPECT_EQ(r.z->r.hl, 0x8100);        // the program's registers came back
    }
}

// ---- sound cards ------------------------------------------------------------------------------------------

TEST(SpectrumAyCards, TurboSoundChipSelection) {
    Machine r("spectrum128k", true);
    Owned<zxTurbosound> d(zxTurbosoundCreate(), zxTurbosoundFree);
    zxTurbosoundAttach(d.d, r.m);
    EXPECT_EQ(d->iselect, 0u);  // a new card starts on the second chip
    const struct {
        u16 port;
        u8 v;
        u32 iselect, ayselect;
    } writes[] = {
        {0xFFFD, 0x00, 0, 0}, {0xBFFD, 0x11, 0, 0},   // register 0 of the second chip
        {0xFFFD, 0xFF, 1, 0}, {0xBFFD, 0x22, 1, 0},   // 0xFF: the first chip, the register kept
        {0xFFFD, 0x08, 1, 8}, {0xBFFD, 0x0F, 1, 8},
        {0xFFFD, 0xFE, 0, 8}, {0xBFFD, 0x07, 0, 8},   // 0xFE: the second again
        {0xFFFD, 0x1D, 0, 13},                        // other values: the register, 4 bits
    };
    for (const auto &w : writes) {
        r.out(w.port, w.v);
        EXPECT_EQ(d->iselect, w.iselect) << std::hex << w.port << " " << (int)w.v;
        EXPECT_EQ(d->ayselect, w.ayselect);
    }
    EXPECT_EQ(Probe::outs, 9);  // every write also reached the machine
    EXPECT_EQ(d->ay1.r[0], 0x11);
    EXPECT_EQ(d->ay0.r[0], 0x22);
    EXPECT_EQ(d->ay0.r[8], 0x0F);
    EXPECT_EQ(d->ay1.r[8], 0x07);
    // Reads of FFFD answer the selected chip's register; others go on.
    r.out(0xFFFD, 0x00);
    EXPECT_EQ(r.in(0xFFFD), 0x11);
    r.out(0xFFFD, 0xFF);
    EXPECT_EQ(r.in(0xFFFD), 0x22);
    EXPECT_EQ(r.in(0xBFFD), 0x5A);
    // Reset: registers 0-13 of both cleared, noise seeded.
    d->ay0.rndg = d->ay1.rndg = 77;
    r.m->machine.reset(&r.m->machine, 0);
    EXPECT_EQ(d->ay0.r[0] | d->ay1.r[0] | d->ay0.r[8] | d->ay1.r[8], 0);
    EXPECT_EQ(d->ay0.rndg, 1u);
    EXPECT_EQ(d->ay1.rndg, 1u);
}

TEST(SpectrumAyCards, MagicAyPorts) {
    Machine r("spectrum48kpal", true);
    Owned<zxMagicAy> d(zxMagicAyCreate(), zxMagicAyFree);
    zxMagicAyAttach(d.d, r.m);
    EXPECT_EQ(d->ay.rndg, 1u);
    r.out(0xFFFD, 0x37);  // register select, 4 bits
    EXPECT_EQ(d->ayselect, 7u);
    r.out(0xBFFD, 0x38);
    EXPECT_EQ(d->ay.r[7], 0x38);
    EXPECT_EQ(r.in(0xFFFD), 0x38);
    EXPECT_EQ(r.in(0xBFFD), 0x5A);  // only FFFD reads are the card's
    EXPECT_EQ(r.in(0x00FE), 0x5A);
    EXPECT_EQ(Probe::outs, 2);
}

// Two add-ons claiming port reads: the last attached answers first and passes the rest on.
TEST(SpectrumAyCards, ChainedInAttachOrder) {
    Machine r("spectrum128k", true);
    Owned<zxTurbosound> ts(zxTurbosoundCreate(), zxTurbosoundFree);
    Mouse mo;
    zxTurbosoundAttach(ts.d, r.m);
    zxKempstonMouseAttach(mo.d, r.m);
    EXPECT_EQ(r.z->in, zxKempstonMouseIn);
    mo.d->mouseX = 0x42;
    r.out(0xFFFD, 0x01);
    r.out(0xBFFD, 0x0C);
    EXPECT_EQ(r.in(0xFBDF), 0x42);   // the mouse
    EXPECT_EQ(r.in(0xFFFD), 0x0C);   // passed on to the card
    EXPECT_EQ(r.in(0x00FE), 0x5A);   // passed on to the machine
    // A reset runs through both and the machine's.
    mo.d->mouseX = 9;
    r.z->r.pc = 0x4444;
    r.m->machine.reset(&r.m->machine, 0);
    EXPECT_EQ(mo.d->mouseX, 0);
    EXPECT_EQ(ts->ay1.r[1], 0);
    EXPECT_EQ(r.z->r.pc, 0);
}

// Rising edges of a mixer input sampled every T-state over `seconds` of emulated time, as a frequency.
double toneFrequency(Machine &r, u32 channel, double seconds, double tstatesPerSecond) {
    const u32 n = (u32)(seconds * tstatesPerSecond);
    float last = r.mixer->input[channel];
    u32 edges = 0;
    for (u32 i = 0; i < n; i++) {
        r.m->machine.step(&r.m->machine);
        const float v = r.mixer->input[channel];
        if (v > last) edges++;
        last = v;
    }
    return edges / seconds;
}

// Tone A with period p at full volume, the other channels off (register writes through the card's ports).
void programTone(Machine &r, u16 period) {
    r.out(0xFFFD, 7);
    r.out(0xBFFD, 0x3E);  // tone A only
    r.out(0xFFFD, 0);
    r.out(0xBFFD, (u8)(period & 0xFF));
    r.out(0xFFFD, 1);
    r.out(0xBFFD, (u8)(period >> 8));
    r.out(0xFFFD, 8);
    r.out(0xBFFD, 0x0F);
}

TEST(SpectrumAyCards, ToneFrequenciesOnTheirChannels) {
    // The AY clock is half the CPU clock; a tone of period p is clock / (16 p).
    {
        SCOPED_TRACE("Magic AY on the 48K");
        Machine r("spectrum48kpal");
        Owned<zxMagicAy> d(zxMagicAyCreate(), zxMagicAyFree);
        const u32 first = kvoMixerAddChannels(r.mixer, 3);  // (all inputs start afresh: configured again)
        r.configure();
        zxMagicAyAttach(d.d, r.m);
        d->ay.audio = r.mixer->input + first;
        r.write(0x8000, 0x76);  // the CPU halts (interrupts off); the card counts T-states
        r.z->r.pc = 0x8000;
        programTone(r, 250);
        const double f = toneFrequency(r, first, 0.2, 3500000.0);
        EXPECT_NEAR(f, 1750000.0 / (16 * 250), 10.0);
    }
    {
        SCOPED_TRACE("TurboSound on the 128K");
        Machine r("spectrum128k");
        Owned<zxTurbosound> d(zxTurbosoundCreate(), zxTurbosoundFree);
        const u32 first = kvoMixerAddChannels(r.mixer, 6);
        r.configure();
        zxTurbosoundAttach(d.d, r.m);
        d->ay0.audio = r.mixer->input + first;
        d->ay1.audio = r.mixer->input + first + 3;
        r.write(0x8000, 0x76);
        r.z->r.pc = 0x8000;
        r.out(0xFFFD, 0xFF);
        programTone(r, 200);  // the first chip (and the machine's own AY, which the script mutes)
        r.out(0xFFFD, 0xFE);
        programTone(r, 100);  // the second chip
        const double clock = 3546900.0;
        EXPECT_NEAR(toneFrequency(r, first, 0.2, clock), clock / 2 / (16 * 200), 10.0);
        EXPECT_NEAR(toneFrequency(r, first + 3, 0.2, clock), clock / 2 / (16 * 100), 10.0);
    }
}

}  // namespace
