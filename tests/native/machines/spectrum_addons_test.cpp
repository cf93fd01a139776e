// The Spectrum add-ons against a 48K driven through its processor callbacks: the Kempston mouse's ports, its
// reset, and its chaining onto the machine's port read and reset.
#include <gtest/gtest.h>

#include "emulation/mixer.h"
#include "machines/spectrum/devices/kempstonMouse.h"
#include "machines/spectrum/spectrum.h"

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

}  // namespace
