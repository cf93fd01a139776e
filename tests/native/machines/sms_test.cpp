// The Master System core and its video chip's timing: the memory bus and slots, ports, the H-counter latch,
// pads, resets, the FM unit, the audio run through the controller, the slot schedules, control-port sequences,
// interrupts, and the V counter of every model read by an assembled cartridge through the harness.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/headless.h"
#include "common/bufferChain.h"
#include "common/timer.h"
#include "emulation/controller.h"
#include "lumo/memory.h"
#include "machines/sega/sms.h"
#include "machines/sega/smsVdp.h"
#include "tms_rig.h"
#include "kvo_paths.h"

namespace {

using tmstest::assemble;
using tmstest::readAll;
using tmstest::runToBreakpoint;

std::string temp(const std::string &name) { return testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_" + name; }

int harness(std::vector<std::string> args) {
    std::vector<char *> argv{(char *)"kvoheadless"};
    for (std::string &a : args) argv.push_back(a.data());
    return kvoHeadlessRun((int)argv.size(), argv.data());
}

// A machine of model R with a mixer, reset hard.
template <class R>
struct Rig {
    R *m;
    kvoMixer *mixer;
    Rig(R *(*create)(), void (*configure)(R *, kvoMixer *), u32 channels = 4) {
        mixer = kvoMixerNew(262 * smsv::kDots * 2 / 3, 60, 3579545 / 16);
        kvoMixerAddChannels(mixer, channels);
        m = create();
        configure(m, mixer);
        m->machine.reset(&m->machine, 1);
    }
    ~Rig() {
        free(m);
        kvoMixerDelete(mixer);
    }
    z80 *z() { return &m->z80; }
    void out(u8 port, u8 v) { m->z80.outL(&m->z80, port, v); }
    u8 in(u8 port) { return m->z80.in(&m->z80, port); }
    void step() { m->machine.step(&m->machine); }
    void seek(u16 line, u16 ch) {
        for (u32 i = 0; i < 2 * 313 * smsv::kDots && !(m->vdpLine == line && m->vdpChar == ch); i++) step();
        ASSERT_TRUE(m->vdpLine == line && m->vdpChar == ch);
    }
};
using Ntsc = Rig<kvoSMSNTSC>;
std::unique_ptr<Ntsc> ntsc() { return std::make_unique<Ntsc>(kvoSMSNTSCCreateMachine, kvoSMSNTSCConfigure); }

// A plain cartridge of `image` (padded with 0xFF to 64 KB).
struct Cart {
    std::vector<u8> rom;
    segaSimpleCart *c;
    explicit Cart(std::vector<u8> image = {}) {
        rom.assign(0x10000, 0xFF);
        std::copy(image.begin(), image.end(), rom.begin());
        c = segaSimpleCartCreate(rom.data(), 0xFFFF);
        c->cart.reset(&c->cart);
    }
    ~Cart() { lumoFree(c); }
    segaCart *operator&() { return &c->cart; }
};

TEST(Sms, MemoryBusSlotsAndOpenBus) {
    auto r = ntsc();
    kvoSMSNTSC *m = r->m;
    z80 *z = r->z();
    EXPECT_EQ(m->port3e, 0xAB);
    EXPECT_EQ(m->active, nullptr);
    // Empty slots: the last byte read answers, and stays.
    m->ram[0x10] = 0x5A;
    EXPECT_EQ(kvoSMSNTSCMemRead(z, 0xE010), 0x5A);
    EXPECT_EQ(kvoSMSNTSCMemRead(z, 0x0000), 0x5A);
    EXPECT_EQ(kvoSMSNTSCMemRead(z, 0x0000), 0x5A);
    // The slot chosen by the memory control register.
    Cart cart({0xC1}), card({0xCA}), bios({0xB1});
    m->cart = &cart;
    m->card = &card;
    m->bios = &bios;
    struct Case {
        u8 port3e;
        int expect;  // byte at 0x0000, or -1 for none (open bus)
    };
    for (Case c : {Case{0xAB, 0xC1}, Case{0xCB, 0xCA}, Case{0xF7, 0xB1}, Case{0xFF, -1}}) {
        SCOPED_TRACE(c.port3e);
        r->out(0x3E, c.port3e);
        m->lastRead = 0x77;
        EXPECT_EQ(kvoSMSNTSCMemRead(z, 0x0000), c.expect < 0 ? 0x77 : c.expect);
        EXPECT_EQ(kvoSMSNTSCMemPeek(m, 0x0000), c.expect < 0 ? 0x77 : c.expect);
    }
    // RAM over 0xC000 unless the slot maps its own there (ctrl bit 0); writes reach the slot either way.
    r->out(0x3E, 0xAB);
    kvoSMSNTSCMemWrite(z, 0xC000, 0x11);
    EXPECT_EQ(m->ram[0], 0x11);
    cart.c->cart.ctrl = 1;
    kvoSMSNTSCMemWrite(z, 0xC000, 0x22);
    EXPECT_EQ(m->ram[0], 0x11);
    EXPECT_EQ(kvoSMSNTSCMemRead(z, 0xC000), 0xFF);  // the plain cartridge's byte
    cart.c->cart.ctrl = 0;
    // Soft reset keeps RAM and the register; hard reset without a BIOS: 0xAB and RAM cleared.
    m->bios = nullptr;
    r->out(0x3E, 0xCB);
    m->machine.reset(&m->machine, 0);
    EXPECT_EQ(m->port3e, 0xCB);
    EXPECT_EQ(m->ram[0], 0x11);
    EXPECT_EQ(m->active, &card);
    EXPECT_EQ(m->z80.r.sp, 0xDFF0);
    m->machine.reset(&m->machine, 1);
    EXPECT_EQ(m->port3e, 0xAB);
    EXPECT_EQ(m->ram[0], 0);
    EXPECT_EQ(m->active, &cart);
    m->cart = m->card = nullptr;
}

TEST(Sms, PortsHCounterLatchAndPads) {
    auto r = ntsc();
    kvoSMSNTSC *m = r->m;
    // The H counter is latched on a rising TH edge only: 0x20 after reset, 0x00 then 0x20, 0x20 again. The
    // count taken is that of the dot two after the dot counter's.
    r->seek(5, 21);
    r->out(0x3F, 0x20);
    EXPECT_EQ(r->in(0x7F), 0x00) << "no edge: nothing latched (reset value)";
    r->out(0x3F, 0x00);
    EXPECT_EQ(m->j2 & 0xC8, 0x00);
    r->out(0x3F, 0x20);
    EXPECT_EQ(r->in(0x7F), 0x00) << "dot 23";
    EXPECT_EQ(m->j2 & 0x40, 0x40);
    for (auto [ch, expect] : {std::pair{0, 0xF5}, {316, 0x93}, {317, 0xE9}, {340, 0xF4}, {341, 0xF5}}) {
        r->seek(6, (u16)ch);
        const u8 before = r->in(0x7F);
        r->out(0x3F, 0x20);
        EXPECT_EQ(r->in(0x7F), before) << "no new edge at dot " << ch;
        r->out(0x3F, 0x00);
        r->out(0x3F, 0x20);
        EXPECT_EQ(r->in(0x7F), expect) << "dot " << ch;
    }
    // The V counter (at dot 341 of line 6: line 7's count, shown from dot 339), and the pads; I/O disable gives
    // the last byte read.
    EXPECT_EQ(r->in(0x7E), 7);
    EXPECT_EQ(r->in(0x40), 7);
    kvoSMSNTSCKeyDown(m, 82);  // Up
    kvoSMSNTSCKeyDown(m, 27);  // X: button 2
    EXPECT_EQ(r->in(0xDC), 0xFF & ~0x21);
    EXPECT_EQ(r->in(0xC0), 0xFF & ~0x21);
    m->port3e = 0xAB | 4;
    m->lastRead = 0x42;
    EXPECT_EQ(r->in(0xDC), 0x42);
    m->port3e = 0xAB;
    // Key-up -1 releases every pad bit but not a held pause.
    kvoSMSNTSCKeyDown(m, 41);
    EXPECT_EQ(m->ctrl & 2, 2u);
    kvoSMSNTSCKeyUp(m, 0xFFFFFFFFu);
    EXPECT_EQ(m->j1, 0xFF);
    EXPECT_EQ(m->ctrl & 2, 2u);
    kvoSMSNTSCKeyUp(m, 19);
    EXPECT_EQ(m->ctrl & 2, 0u);
    // Keyboard emulation of pad 2: Up is j1 bit 6, X is j2 bit 3.
    m->machine.joyEmu = 1;
    kvoSMSNTSCKeyDown(m, 82);
    kvoSMSNTSCKeyDown(m, 27);
    EXPECT_EQ(m->j1, 0xBF);
    EXPECT_EQ(m->j2 & 0x08, 0);
    kvoSMSNTSCKeyUp(m, 82);
    kvoSMSNTSCKeyUp(m, 27);
    EXPECT_EQ(m->j1, 0xFF);
    EXPECT_EQ(m->j2 & 0x08, 0x08);
    kvoSMSNTSCKeyDown(m, 1000);  // beyond the table: nothing
    EXPECT_EQ(m->j1, 0xFF);
}

TEST(Sms, FmUnitPorts) {
    Rig<kvoSMSJAP> r(kvoSMSJAPCreateMachine, kvoSMSJAPConfigure, 5);
    r.out(0xF2, 0x03);
    EXPECT_EQ(r.m->audiocfg, 3);
    EXPECT_EQ(r.in(0xF2), 0xFF) << "port 0xF2 reads j1 with I/O enabled";
    r.out(0x3E, 0xAB | 4);
    EXPECT_EQ(r.in(0xF2), 0x03);
    r.m->lastRead = 0x33;
    EXPECT_EQ(r.in(0xF3), 0x33);
    r.out(0xF0, 0x10);
    r.out(0xF1, 0x55);
    EXPECT_EQ(r.m->ym.reg[0x10], 0x55);
    EXPECT_EQ(r.m->ym.output, &r.m->ymo);
}

TEST(Sms, AudioRunsExactlyTheRequestedSteps) {
    for (bool fm : {false, true}) {
        SCOPED_TRACE(fm ? "FM" : "PSG");
        std::unique_ptr<Ntsc> plain;
        std::unique_ptr<Rig<kvoSMSJAP>> jap;
        kvoMachine *k;
        kvoMixer *mx;
        u32 *cputime;
        if (fm) {
            jap = std::make_unique<Rig<kvoSMSJAP>>(kvoSMSJAPCreateMachine, kvoSMSJAPConfigure, 5);
            k = &jap->m->machine, mx = jap->mixer, cputime = &jap->m->cputime;
        } else {
            plain = ntsc();
            k = &plain->m->machine, mx = plain->mixer, cputime = &plain->m->cputime;
        }
        brxBufferChain *chain = brxBufferChainNew(smsv::Ntsc::width, smsv::Ntsc::height);
        kvoEmulationController *c = kvoEmulationControllerNew(k, chain, nullptr);
        ASSERT_NE(c, nullptr);
        c->audioFrec = 3579545 / 16;
        kvoEmulationControllerSetStatus(c, KVO_STATUS_RUNNING | KVO_STATUS_POWERED);
        std::vector<float> out(2 * 4096);
        for (int call = 0; call < 3; call++) {
            const u32 c0 = *cputime;
            kvoEmulationControllerAudioCallback(out.data(), 1024, c);
            const u32 need = (u32)mx->c;
            ASSERT_GT(need, 0u);
            EXPECT_EQ(mx->i / 2, need);
            // Each call ends right after its last mixer step's clock: the next continues with the clock after it.
            if (call == 0)
                EXPECT_EQ(*cputime - c0, 16 * (need - 1) + 1);
            else
                EXPECT_EQ(*cputime - c0, 16 * need);
        }
        const u64 t = k->time;
        mx->c = 0;
        k->audio(k);
        EXPECT_EQ(k->time, t);
        kvoEmulationControllerFree(c);
        brxBufferChainFree(chain);
        k->video = nullptr;
    }
}

TEST(SmsVdp, TheCpuSlotsOfAModeFourLine) {
    std::vector<u32> slots;
    for (u32 d = 0; d < smsv::kDots; d += 2) {
        const u32 e = smsv::kCharCMD.e[d / 2] | smsv::kSprCMD.e[d / 2];
        if (smsv::cpuSlot(e >> 8, true, false)) slots.push_back(d);
    }
    const std::vector<u32> expect = {18,  50,  82,  114, 146, 178, 210, 242, 272, 274, 278, 284, 290, 296,
                                     302, 304, 306, 308, 310, 312, 318, 324, 330, 334, 336, 338, 340};
    EXPECT_EQ(slots, expect);
    // The schedules never overlap.
    for (u32 s = 0; s < smsv::kSlots; s++) EXPECT_FALSE(smsv::kCharCMD.e[s] && smsv::kSprCMD.e[s]) << s;
}

TEST(SmsVdp, ControlDataAndStatusPorts) {
    auto r = ntsc();
    kvoSMSNTSC *m = r->m;
    // Display on, mode 4, on a background line: accesses wait for CPU slots.
    r->out(0xBF, 0x40), r->out(0xBF, 0x81);
    r->out(0xBF, 0x04), r->out(0xBF, 0x80);
    EXPECT_EQ(m->vdpCtrl >> smsv::R1Shift & 0xFF, 0x40u);
    r->out(0xBF, 0x00), r->out(0xBF, 0x81);
    EXPECT_EQ(m->vdpCtrl >> smsv::R1Shift & 0xFF, 0x00u);
    r->out(0xBF, 0x40), r->out(0xBF, 0x81);
    r->out(0xBF, 0x34), r->out(0xBF, 0x40);
    EXPECT_EQ(m->vdpAddress, 0x0034);
    EXPECT_EQ(m->vdpCtrl & smsv::Pending, 0u);
    // A read-ahead of VRAM 0x0010, returned after the next CPU slot.
    m->vdpMem[0x10] = 0x9C;
    r->out(0xBF, 0x10), r->out(0xBF, 0x00);
    r->seek(10, 18);
    r->step();
    EXPECT_EQ(r->in(0xBE), 0x9C);
    EXPECT_EQ(m->vdpAddress, 0x0011);
    // CRAM entry 3 takes colour 0x3F (white); the address moves to 4.
    r->out(0xBF, 0x03), r->out(0xBF, 0xC0);
    r->out(0xBE, 0x3F);
    r->seek(11, 20);
    EXPECT_EQ(m->vdpCRam[3], 0xFFFFFFu);
    EXPECT_EQ(m->vdpAddress, 0x0004);
    // Two writes between the same two slots: only the second lands, the address moves once.
    r->out(0xBF, 0x00), r->out(0xBF, 0x50);
    r->seek(12, 20);
    r->out(0xBE, 0x11);
    r->out(0xBE, 0x22);
    r->seek(12, 52);
    EXPECT_EQ(m->vdpMem[0x1000], 0x22);
    EXPECT_EQ(m->vdpMem[0x1001], 0x00);
    EXPECT_EQ(m->vdpAddress, 0x1001);
    EXPECT_EQ(m->vdpShadow[0x400], 0x00000000u + (smsv::kConv.v[0x22]));
    // A data write while the control latch holds a first byte clears the latch, and prints nothing.
    testing::internal::CaptureStdout();
    r->out(0xBF, 0x00);
    r->out(0xBE, 0x33);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(m->vdpCtrl & smsv::Latch, 0u);
    // Status: bit 7 once per frame; reading clears both requests even when disabled.
    r->seek(193, 6);
    EXPECT_NE(m->vdpCtrl & smsv::FrameReq, 0u);
    EXPECT_EQ(r->in(0xBF) & 0x80, 0x80);
    EXPECT_EQ(r->in(0xBF) & 0x80, 0x00);
    EXPECT_EQ(m->vdpCtrl & (smsv::FrameReq | smsv::LineReq), 0u);
}

// Line requests with register 10 = n: lines n, 2n + 1, ... up to 192.
TEST(SmsVdp, LineAndFrameInterrupts) {
    for (u8 n : {0, 1, 9}) {
        SCOPED_TRACE(n);
        auto r = ntsc();
        kvoSMSNTSC *m = r->m;
        r->out(0xBF, n), r->out(0xBF, 0x8A);
        r->out(0xBF, 0x10), r->out(0xBF, 0x80);  // line interrupts on
        r->seek(0xFFFF, 10);
        std::vector<u32> lines;
        for (u32 d = 0; d < 262 * smsv::kDots; d++) {
            r->step();
            if (smsv::interrupt(m)) {
                lines.push_back(m->vdpLine);
                r->in(0xBF);
            }
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], n);
        for (size_t i = 1; i < lines.size(); i++) EXPECT_EQ(lines[i] - lines[i - 1], n + 1u);
        EXPECT_LE(lines.back(), 192u);
        EXPECT_GT(lines.back(), 192u - (n + 1));
    }
}

// The dot at which each event of the chip first shows to a port read or on the interrupt line, and the count a
// rising TH latches at that dot: the frame interrupt (count 0xF5) and the line interrupt (0xF6) rise where the
// counts hardware latches in an interrupt handler come out (the processor takes an interrupt at the end of its
// instruction, after the instruction's port access); the V counter shows the next line's count from dot 339 of
// a line (0xF4) and the frame flag and the sprite overflow flag rise one dot later, the frame flag three dots
// before the frame interrupt, where the public VDP test program finds them (see VdpTestProgramPassesOnTheSecond-
// Generation); a status read between the frame flag and the interrupt takes both down; the collision flag two
// dots ahead of where it stood before the latch took the count of the dot two on (the same count latched).
// The second generation in PAL and NTSC, and the first.
template <class R>
void eventsAgainstTheLatch(Rig<R> &r) {
    R *m = r.m;
    struct Seen {
        u16 line, ch;
        u8 count;
    };
    const auto first = [&](auto visible) {
        for (u32 i = 0; i < 2 * 313 * smsv::kDots; i++) {
            if (visible()) {
                r.out(0x3F, 0x00);
                r.out(0x3F, 0x20);
                return Seen{m->vdpLine, m->vdpChar, r.in(0x7F)};
            }
            r.step();
        }
        ADD_FAILURE() << "the event never came";
        return Seen{};
    };
    const auto expect = [](Seen s, u16 line, u16 ch, u8 count, const char *what) {
        EXPECT_EQ(s.line, line) << what;
        EXPECT_EQ(s.ch, ch) << what;
        EXPECT_EQ(s.count, count) << what;
    };
    // Mode 4, 192 lines, display, frame and line interrupts (register 10 = 0: every line). Nine sprites of an
    // opaque tile on lines 50-57, the first two at the same place.
    for (auto [v, reg] : {std::pair{0x14, 0x80}, {0x60, 0x81}, {0x7F, 0x85}, {0xFB, 0x86}, {0x00, 0x8A}})
        r.out(0xBF, (u8)v), r.out(0xBF, (u8)reg);
    for (u16 a = 0; a < 32; a++) smsv::vramWrite(m, a, 0xFF);
    for (u16 i = 0; i < 9; i++) {
        smsv::vramWrite(m, (u16)(0x3F00 + i), 49);
        smsv::vramWrite(m, (u16)(0x3F80 + 2 * i), (u8)(i ? 96 + 10 * i : 100));
        smsv::vramWrite(m, (u16)(0x3F81 + 2 * i), 0);
    }
    smsv::vramWrite(m, 0x3F09, 0xD0);

    r.seek(30, 300);
    expect(first([&] { return r.in(0x7E) == 31; }), 30, 339, 0xF4, "V counter");
    r.seek(20, 300);
    r.in(0xBF);
    expect(first([&] { return smsv::interrupt(m); }), 21, 2, 0xF6, "line interrupt");
    r.seek(49, 300);
    r.in(0xBF);
    expect(first([&] { return (m->vdpStatus & 0x40) != 0; }), 49, 340, 0xF4, "sprite overflow");
    expect(first([&] { return (m->vdpStatus & 0x20) != 0; }), 50, 139, 0x3B, "sprite collision");
    r.out(0xBF, 0x00), r.out(0xBF, 0x80);  // line interrupts off
    r.seek(192, 300);
    r.in(0xBF);
    expect(first([&] { return (m->vdpStatus & 0x80) != 0; }), 192, 340, 0xF4, "frame flag");
    expect(first([&] { return smsv::interrupt(m); }), 193, 0, 0xF5, "frame interrupt");
    // A status read between the frame flag and the frame interrupt takes both down: the request follows the flag.
    r.seek(192, 340);
    r.in(0xBF);
    r.seek(193, 2);
    EXPECT_FALSE(smsv::interrupt(m)) << "a frame interrupt after the status read that took the flag";
    EXPECT_EQ(m->vdpStatus & 0x80, 0);
}

TEST(SmsVdp, EventsAgainstTheLatchedHCounter) {
    {
        SCOPED_TRACE("SMS2 NTSC");
        Rig<kvoSMS2NTSC> r(kvoSMS2NTSCCreateMachine, kvoSMS2NTSCConfigure);
        eventsAgainstTheLatch(r);
    }
    {
        SCOPED_TRACE("SMS2 PAL");
        Rig<kvoSMS2PAL> r(kvoSMS2PALCreateMachine, kvoSMS2PALConfigure);
        eventsAgainstTheLatch(r);
    }
    {
        SCOPED_TRACE("SMS NTSC");
        Rig<kvoSMSNTSC> r(kvoSMSNTSCCreateMachine, kvoSMSNTSCConfigure);
        eventsAgainstTheLatch(r);
    }
}

TEST(SmsVdp, TheSecondGenerationsLineModes) {
    Rig<kvoSMS2NTSC> r(kvoSMS2NTSCCreateMachine, kvoSMS2NTSCConfigure);
    r.out(0xBF, 0x06), r.out(0xBF, 0x80);
    r.out(0xBF, 0x50), r.out(0xBF, 0x81);
    EXPECT_EQ(r.m->vdpVideoMode, 1);
    r.seek(224, 0);
    EXPECT_EQ(r.m->vdpStatus & 0x80, 0);
    r.seek(225, 6);
    EXPECT_EQ(r.m->vdpStatus & 0x80, 0x80);
    r.out(0xBF, 0x58), r.out(0xBF, 0x81);  // register 1 bit 3: back to 192 lines
    EXPECT_EQ(r.m->vdpVideoMode, 0);
}

// The V counter of every model and line mode, as a cartridge reads it through port 0x7E (one byte per change).
TEST(SmsHarness, VCounterSequences) {
    const std::string bin = temp("vcount.bin");
    if (assemble("smsvcount.asm", "--equ R0=0x06 --equ R1=0x50 --equ COUNT=700", bin).empty())
        FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    struct Case {
        const char *model;
        u32 lines, jumpLine, jumpTo;  // after line jumpLine (V counter) comes jumpTo
    };
    for (Case c : {Case{"kvoSMSNTSC", 262, 0xDA, 0xD5}, Case{"kvoSMSPAL", 313, 0xF2, 0xBA},
                   Case{"kvoSMSJAP", 262, 0xDA, 0xD5}, Case{"kvoSMS2NTSC", 262, 0xEA, 0xE5},
                   Case{"kvoSMS2PAL", 313, 258, 0xCA}}) {
        SCOPED_TRACE(c.model);
        const std::string ram = temp(std::string(c.model) + ".ram");
        ASSERT_EQ(harness({"--machine", c.model, "--cart", bin, "--frames", "6", "--dump-ram", ram}), 0);
        const std::vector<u8> all = readAll(ram);
        remove(ram.c_str());
        ASSERT_EQ(all.size(), 0x10000u);
        auto v = [&](u32 line) { return (u8)(line <= c.jumpLine ? line : c.jumpTo + line - c.jumpLine - 1); };
        // The program starts on the line before line 0 (0xFF): its first change is line 0.
        for (u32 i = 0; i < 700; i++) ASSERT_EQ(all[0xC000 + i], v(i % c.lines)) << "change " << i;
    }
    remove(bin.c_str());
}

// The H counter a cartridge latches through TH at known processor clocks (smshlatch.asm), against the values a
// timing test measured on hardware: one sample a line and 4 clocks reads the counts three apart from 0x02 on
// (0x00-0x93, then 0xE9-0xFF), one a line and 1 clock reads 92 92 93 E9 EA EA across the jump (its third to
// eighth samples). Every model, through the frame loop and through warp.
TEST(SmsHarness, HCounterLatchedAtKnownClocks) {
    const std::string bin = temp("hlatch.bin");
    if (assemble("smshlatch.asm", "--equ LEAD=42 --equ GAP=47 --equ SCAN=8", bin).empty())
        GTEST_SKIP() << "pasmo is not installed (tools/setup.sh installs it)";
    std::vector<u8> counts;  // the counter's 171 values in a line
    for (u32 c = 0; c < 256; c++)
        if (c <= 0x93 || c >= 0xE9) counts.push_back((u8)c);
    const u8 jump[] = {0x92, 0x92, 0x93, 0xE9, 0xEA, 0xEA};
    for (const char *model : {"kvoSMSNTSC", "kvoSMSPAL", "kvoSMSJAP", "kvoSMS2NTSC", "kvoSMS2PAL"})
        for (bool warp : {false, true}) {
            SCOPED_TRACE(testing::Message() << model << (warp ? " warp" : ""));
            const std::string ram = temp(std::string(model) + ".hram");
            std::vector<std::string> args = {"--machine", model, "--cart", bin, "--frames", "2", "--dump-ram", ram};
            if (warp) args.push_back("--warp");
            ASSERT_EQ(harness(args), 0);
            const std::vector<u8> all = readAll(ram);
            remove(ram.c_str());
            ASSERT_EQ(all.size(), 0x10000u);
            for (u32 i = 0; i < 57; i++) EXPECT_EQ(all[0xC000 + i], counts[(2 + 3 * i) % counts.size()]) << i;
            for (u32 i = 0; i < 6; i++) EXPECT_EQ(all[0xC000 + 59 + i], jump[i]) << "scan " << i + 2;
        }
    remove(bin.c_str());
}

// Where the V counter's step, the frame flag and the sprite overflow flag show, as a timing test program finds
// them (smsevent.asm): it reads the port twice a round, latches the H counter through TH right after the second
// read, and each round comes a frame and one clock after the one before, so that the first round whose second
// read shows the event read it within a clock of its rise. The next line's count shows from dot 339 of a line
// and the flags from dot 340, where the public VDP test program finds them (three and two dots before the frame
// interrupt at the next line's dot 0): the count latched 12 clocks after such a read is 0xFD for all three,
// where events two and three dots after the frame interrupt read 0xFF and 0x00. The second generation in NTSC
// and PAL, frame loop and warp.
TEST(SmsHarness, VideoEventsFoundByATimingProgram) {
    struct Model {
        const char *name;
        u32 lines;
    };
    struct Event {
        const char *what;
        const char *port, *line;  // the port read and the V count waited for (the event at that line's end)
        u8 mask;                  // the status bit, or 0: the V counter's change
        u8 count;                 // the count latched right after the first read that sees the event
    };
    const Event events[] = {{"V counter change", "0x7E", "0x40", 0x00, 0xFD},
                            {"frame flag", "0xBF", "0xC0", 0x80, 0xFD},
                            {"sprite overflow flag", "0xBF", "0x31", 0x40, 0xFD}};
    const u32 rounds = 100;
    for (Model md : {Model{"kvoSMS2NTSC", 262}, Model{"kvoSMS2PAL", 313}})
        for (const Event &e : events) {
            // A round of a frame and one clock: 167 + 4 * WIN + 24 * COUNT + 4 * NOPS + EXTRA clocks.
            const u32 win = 4, rest = md.lines * 228 + 1 - 167 - 4 * win;
            u32 count = rest / 24, pad = rest % 24;
            if (pad < 4) count--, pad += 24;
            const u32 extra = pad % 4 == 0 ? 0 : pad % 4 + 4, nops = (pad - extra) / 4;
            const std::string bin = temp(std::string(md.name) + "_event.bin");
            const std::string equ = std::string("--equ PORT=") + e.port + " --equ LINE=" + e.line +
                                    " --equ LEAD=27 --equ WIN=" + std::to_string(win) +
                                    " --equ ROUNDS=" + std::to_string(rounds) + " --equ COUNT=" +
                                    std::to_string(count) + " --equ NOPS=" + std::to_string(nops) +
                                    " --equ EXTRA=" + std::to_string(extra);
            if (assemble("smsevent.asm", equ, bin).empty())
                GTEST_SKIP() << "pasmo is not installed (tools/setup.sh installs it)";
            for (bool warp : {false, true}) {
                SCOPED_TRACE(testing::Message() << md.name << " " << e.what << (warp ? " warp" : ""));
                const std::string ram = temp(std::string(md.name) + ".eram");
                std::vector<std::string> args = {"--machine", md.name, "--cart", bin, "--frames", "120",
                                                 "--dump-ram", ram};
                if (warp) args.push_back("--warp");
                ASSERT_EQ(harness(args), 0);
                const std::vector<u8> all = readAll(ram);
                remove(ram.c_str());
                ASSERT_EQ(all.size(), 0x10000u);
                u32 seen = rounds;
                for (u32 i = 0; i < rounds && seen == rounds; i++) {
                    const u8 *r = &all[0xC000 + 3 * i];  // latched count, second read, first read
                    if (e.mask ? (r[1] & e.mask) != 0 : r[1] != r[2]) seen = i;
                }
                // The sweep starts well before the event (the rounds before it read nothing) and finds it.
                ASSERT_GT(seen, 10u);
                ASSERT_LT(seen, rounds);
                EXPECT_EQ(all[0xC000 + 3 * seen], e.count) << "round " << seen;
            }
            remove(bin.c_str());
        }
}

// The text rows of a mode-4 screen whose name table is at 0x3800 and whose tiles 0-95 hold the characters 0x20
// to 0x7F (as the VDP test program loads its font), from a dump of video memory; '?' for any other tile, trailing
// blanks dropped.
std::vector<std::string> screenText(const std::vector<u8> &vram) {
    std::vector<std::string> rows;
    for (u32 r = 0; r < 28 && vram.size() == 0x4000; r++) {
        std::string s;
        for (u32 c = 0; c < 32; c++) {
            const u32 a = 0x3800 + 64 * r + 2 * c, tile = vram[a] | (vram[a + 1] & 1) << 8;
            s += tile < 96 ? (char)(0x20 + tile) : '?';
        }
        rows.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
    }
    return rows;
}

std::string trimmed(const std::string &s) {
    const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The public VDP test program on the second generation in NTSC and PAL, through the frame loop and warp, as a
// user runs it: button 1 on its first menu entry runs the data test, and each later press the next page's tests
// (misc, then sprites); every result line of each page, read from the name table the page leaves in video memory,
// says "Ok." (the V counter values' line with the standard's name). The program takes a press once its menu is
// up (after some three seconds) and shows a page's results within two seconds of the press, with a prompt for
// the next: each run lets 400 frames pass before the first press and 300 after each, and checks that the page
// came and finished. The pages' PNGs stay in the test's temporary directory for a look.
TEST(SmsHarness, VdpTestProgramPassesOnTheSecondGeneration) {
    const std::string rom = std::string(KVO_SHARED_DIR) + "/testdata/sms/technical/VDPTEST.sms";
    if (access(rom.c_str(), R_OK) != 0) GTEST_SKIP() << "no VDP test program at " << rom;
    struct Page {
        const char *name, *title;
        std::vector<const char *> lines;
    };
    const Page pages[] = {
        {"data",
         "SMS VDP data test",
         {"Normal read/write", "Read after code1 wr", "Read after code2 wr", "Read after code3 wr",
          "Write after code0 wr", "Write after code2 wr", "Write after code3 wr", "Mixed read/write",
          "VRAM wr set VDPbuffer", "CRAM wr set VDPbuffer", "1byte wr sets rd adr", "1byte wr sets wr adr",
          "1byte wr keeps wr mode", "Address wraps at $3FFF", "VRAM & CRAM share adr", "Rd VDPCtrl reset latch",
          "Rd VDPData reset latch", "Wr VDPData reset latch", "Unused regs, no effect"}},
        {"misc",
         "SMS VDP misc test",
         {"VCounter values", "HCounter keeps value", "HC change on TH 0->1", "HCounter correct", "VCounter chg time",
          "VDP Register mirrors", "VDP data mirrors", "VDP ctrl mirrors", "VCounter mirrors", "HCounter mirrors",
          "Frame IRQ VCount", "Frame IRQ HCount", "Line IRQ VCount", "Line IRQ HCount", "VINT flag HCount",
          "VINT flag keept"}},
        {"sprite",
         "SMS VDP sprite test",
         {"No sprite collision", "No disp, no spr col", "9th sprite no col", "Transp pixl, no col",
          "Offscreen X, no col", "Offscreen Y, col", "Sprite collision", "Colflag keept in vbl",
          "Spr col behind tile", "Spr col correct line", "Spr col many lines", "Spr col correct HC",
          "No sprite overflow", "No disp, spr ovr", "Offscreen Y, no ovr", "Sprite overflow", "Ovrflag keept in vbl",
          "Spr ovr correct line", "Spr ovr many lines", "Spr ovr correct HC"}},
    };
    for (const char *model : {"kvoSMS2NTSC", "kvoSMS2PAL"})
        for (bool warp : {false, true}) {
            const bool pal = std::string(model) == "kvoSMS2PAL";
            std::string keys;
            for (const Page &page : pages) {
                SCOPED_TRACE(testing::Message() << model << (warp ? " warp" : "") << ", " << page.name << " tests");
                keys += std::string(keys.empty() ? "" : ",") + "44,w300";
                const std::string vram = temp("vdptest.vram");
                const std::string png =
                    temp(std::string("vdptest_") + model + (warp ? "_warp_" : "_") + page.name + ".png");
                std::vector<std::string> args = {"--machine", model, "--cart", rom, "--boot-frames", "400", "--keys",
                                                 keys, "--dump-vram", vram, "--png", png};
                if (warp) args.push_back("--warp");
                ASSERT_EQ(harness(args), 0);
                const std::vector<std::string> rows = screenText(readAll(vram));
                remove(vram.c_str());
                ASSERT_EQ(rows.size(), 28u);
                ASSERT_EQ(trimmed(rows[0]), page.title) << "the page did not come (" << png << ")";
                const auto prompt = [](const std::string &r) { return trimmed(r) == "Push any button to continue!"; };
                ASSERT_NE(std::find_if(rows.begin(), rows.end(), prompt), rows.end())
                    << "the page's tests did not finish (" << png << ")";
                std::vector<std::string> labels;
                for (const std::string &r : rows) {
                    const size_t colon = r.find(':');
                    if (colon == std::string::npos) continue;
                    const std::string label = trimmed(r.substr(0, colon)), result = trimmed(r.substr(colon + 1));
                    labels.push_back(label);
                    const std::string want = label != "VCounter values" ? "Ok." : pal ? "PAL Ok." : "NTSC Ok.";
                    EXPECT_EQ(result, want) << label;
                }
                EXPECT_EQ(labels, std::vector<std::string>(page.lines.begin(), page.lines.end()));
            }
        }
}

// The technical test programs of 48 KB or less run 300 warp frames on every model without a fault (their
// pictures are checked with the picture stages).
TEST(SmsHarness, TechnicalProgramsRun) {
    const std::string dir = std::string(KVO_SHARED_DIR) + "/testdata/sms/technical/";
    const char *programs[] = {"ColorCheck.sms", "FullscreenPaletteTestProgram.sms",
                              "PFR Detect V2.00 by Eric R. Quinn (PD).sms", "PauseTest.sms", "SMSSoundTest1.1.sms",
                              "V Counter Test by Charles MacDonald (PD).sms", "smspal.sms"};
    if (access((dir + programs[0]).c_str(), R_OK) != 0) GTEST_SKIP() << "no test programs in " << dir;
    for (const char *p : programs)
        for (const char *model : {"kvoSMSNTSC", "kvoSMSPAL", "kvoSMS2NTSC", "kvoSMS2PAL", "kvoSMSJAP"}) {
            SCOPED_TRACE(std::string(p) + " on " + model);
            EXPECT_EQ(harness({"--machine", model, "--cart", dir + p, "--frames", "300", "--warp"}), 0);
        }
}

TEST(SmsHarness, CartridgeRefusals) {
    const std::string empty = temp("empty.sms");
    FILE *f = fopen(empty.c_str(), "wb");
    fclose(f);
    EXPECT_NE(harness({"--machine", "kvoSMSNTSC", "--cart", empty}), 0);
    EXPECT_NE(harness({"--machine", "kvoSMSNTSC", "--cart", temp("missing.sms")}), 0);
    remove(empty.c_str());
}

// Warp (in strides, the sprite work and the data-port accesses deferred) and the dot loop end in the same
// state: the V-counter program, a busy loop with the display and sprites on that writes video memory (the sprite
// table included) and reads the status (sprite overflow, number and collision) all the time, one that
// rewrites the sprite table's positions while the line's sprites are looked up, and ones that move sprites over
// each other on border lines about the line's sprite count.
TEST(Sms, WarpMatchesTheDotLoop) {
    const std::string bin = temp("vcountw.bin");
    if (assemble("smsvcount.asm", "--equ R0=0x06 --equ R1=0x50 --equ COUNT=700", bin).empty())
        FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::vector<u8> vcount = readAll(bin);
    remove(bin.c_str());
    // DI; LD SP,0xC400; R0 = mode; R1 = 0xE2 (display, frame interrupt, 8x16); R5 = 0x76 (sprites at 0x3B00);
    // writes from 0x3B00 on; LD DE,0xC100; then the loop: with `writes` LD HL,0xC000; INC (HL); LD A,(HL);
    // OUT (0xBE),A; and IN A,(0xBF); NOP; NOP; LD (DE),A; INC DE; RES 5,D; JR back (the status reads of the
    // last frames stay in RAM).
    auto busy = [](u8 mode, bool writes) {
        std::vector<u8> p = {0xF3, 0x31, 0x00, 0xC4, 0x3E, mode, 0xD3, 0xBF, 0x3E, 0x80, 0xD3, 0xBF,
                             0x3E, 0xE2, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF, 0x3E, 0x76, 0xD3, 0xBF,
                             0x3E, 0x85, 0xD3, 0xBF, 0x3E, 0x00, 0xD3, 0xBF, 0x3E, 0x7B, 0xD3, 0xBF,
                             0x11, 0x00, 0xC1};
        if (writes) p.insert(p.end(), {0x21, 0x00, 0xC0, 0x34, 0x7E, 0xD3, 0xBE});
        p.insert(p.end(), {0xDB, 0xBF, 0x00, 0x00, 0x12, 0x13, 0xCB, 0xAA, 0x18, (u8)(writes ? 0xEF : 0xF6)});
        return p;
    };
    // The sprite table rewritten all the time, each data write after the first of a pass while the one before
    // still waits for its slot: DI; LD SP,0xC400; R0 = mode; R1 = 0xE2; R5 = 0x76; LD DE,0xC100; then the loop:
    // address 0x3B00 (write); C toggles between -4 and 0x7C; 32 times IN A,(0x7E); ADD A,C; OUT (0xBE),A (sprite
    // positions on the current line or far from it); IN A,(0xBF); NOP; NOP; LD (DE),A; INC DE; RES 5,D; JR back.
    // With `reads`, IN A,(0xBE) after each write: the read waiting for its slot when the next write comes.
    auto rewrites = [](u8 mode, bool reads = false) {
        std::vector<u8> p{0xF3, 0x31, 0x00, 0xC4, 0x3E, mode, 0xD3, 0xBF, 0x3E, 0x80, 0xD3, 0xBF, 0x3E,
                          0xE2, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF, 0x3E, 0x76, 0xD3, 0xBF, 0x3E, 0x85,
                          0xD3, 0xBF, 0x11, 0x00, 0xC1, 0x0E, 0xFC, 0x3E, 0x00, 0xD3, 0xBF, 0x3E, 0x7B,
                          0xD3, 0xBF, 0x79, 0xEE, 0x80, 0x4F, 0x06, 0x20, 0xDB, 0x7E, 0x81, 0xD3, 0xBE,
                          0x10, 0xF9, 0xDB, 0xBF, 0x00, 0x00, 0x12, 0x13, 0xCB, 0xAA, 0x18, 0xE1};
        if (reads) {
            p.insert(p.begin() + 52, {0xDB, 0xBE});
            p[53 + 2] = 0xF7;
            p.back() = 0xDF;
        }
        return p;
    };
    // Line interrupts switched on and off while the line counter raises a request every line (R10 = 0): DI;
    // LD SP,0xC400; IM 1; R10 = 0; R1 = 0xC0 (display, no frame interrupt); EI; then the loop: R0 = 0x10; a
    // DJNZ delay of about two lines; R0 = 0x00; INC (0xC000); a short delay; JR back. At 0x38: the status read,
    // INC (0xC001), EI; RETI.
    std::vector<u8> lineToggle = {0xF3, 0x31, 0x00, 0xC4, 0xED, 0x56, 0x3E, 0x00, 0xD3, 0xBF, 0x3E, 0x8A, 0xD3,
                                  0xBF, 0x3E, 0xC0, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF, 0xFB, 0x3E, 0x10, 0xD3,
                                  0xBF, 0x3E, 0x80, 0xD3, 0xBF, 0x06, 0x28, 0x10, 0xFE, 0x3E, 0x00, 0xD3, 0xBF,
                                  0x3E, 0x80, 0xD3, 0xBF, 0x21, 0x00, 0xC0, 0x34, 0x06, 0x07, 0x10, 0xFE, 0x18,
                                  0xE2};
    lineToggle.resize(0x38);
    lineToggle.insert(lineToggle.end(), {0xF5, 0xE5, 0xDB, 0xBF, 0x21, 0x01, 0xC0, 0x34, 0xE1, 0xF1, 0xFB, 0xED, 0x4D});
    // Sprites over each other on many lines: DI; LD SP,0xC400; R0 = mode; R6 = 6 (sprite patterns at 0x3000, tiles
    // 256 on in mode 4); R5 = 0x7F (sprites at 0x3F00, 0x3F80 in the legacy modes); with the display off, video
    // memory from 0x2800 on filled with `first` + its address (mode 4: sprite i at y = `first` + i, x two dots
    // after sprite i - 1, up to 0x3F (sixteen on a line), 0xD0 ends the table; legacy: four dots apart, y four
    // lines apart); R1 = r1; LD DE,0xC100; then the loop: IN A,(0xBF); LD (DE),A; INC DE; RES 5,D; JR back. With
    // `delay`, the status read twice in a row, then LD B,delay; DJNZ $: the collision flag stays up over lines,
    // the first read takes it down anywhere in one, the second shows the collisions of the dots between.
    auto overlap = [](u8 mode, u8 r1, u8 first, u8 delay = 0) {
        std::vector<u8> p{0xF3, 0x31, 0x00, 0xC4, 0x3E, mode, 0xD3, 0xBF, 0x3E, 0x80, 0xD3, 0xBF, 0x3E, 0x06,
                          0xD3, 0xBF, 0x3E, 0x86, 0xD3, 0xBF, 0x3E, 0x7F, 0xD3, 0xBF, 0x3E, 0x85, 0xD3, 0xBF,
                          0xAF, 0xD3, 0xBF, 0x3E, 0x68, 0xD3, 0xBF, 0x3E, first, 0x0E, 0x18, 0x06, 0x00, 0xD3,
                          0xBE, 0x3C, 0x10, 0xFB, 0x0D, 0x20, 0xF8, 0x3E, r1, 0xD3, 0xBF, 0x3E, 0x81, 0xD3,
                          0xBF, 0x11, 0x00, 0xC1, 0xDB, 0xBF, 0x12, 0x13, 0xCB, 0xAA, 0x18, 0xF8};
        if (delay) {
            p.insert(p.end() - 4, {0xDB, 0xBF, 0x12, 0x13});
            p.insert(p.end() - 2, {0x06, delay, 0x10, 0xFE});
            p.back() = 0xF0;
        }
        return p;
    };
    // Collisions right of a mode-4 border line's whole-line count (dot 170), a sprite moved onto the line and off
    // again: DI; LD SP,0xC400; R0 = 4; R6 = 6 (sprite tiles at 0x2000); R5 = 0x7F (sprites at 0x3F00); with the
    // display off, 0x2000-0x27FF set to 0xFF; sprite 0 at y 0xC8 (border lines), x x0, sprite 1 at y y1, x x1,
    // then the table's end; R1 = 0xC2 (display, 8x16); LD DE,0xC100; then `moves`.
    auto border = [](u8 x0, u8 y1, u8 x1, std::initializer_list<u8> moves) {
        std::vector<u8> p{0xF3, 0x31, 0x00, 0xC4, 0x3E, 0x04, 0xD3, 0xBF, 0x3E, 0x80, 0xD3, 0xBF, 0x3E, 0x06, 0xD3,
                          0xBF, 0x3E, 0x86, 0xD3, 0xBF, 0x3E, 0x7F, 0xD3, 0xBF, 0x3E, 0x85, 0xD3, 0xBF, 0xAF, 0xD3,
                          0xBF, 0x3E, 0x60, 0xD3, 0xBF, 0x3E, 0xFF, 0x0E, 0x08, 0x06, 0x00, 0xD3, 0xBE, 0x10, 0xFC,
                          0x0D, 0x20, 0xF7, 0xAF, 0xD3, 0xBF, 0x3E, 0x7F, 0xD3, 0xBF, 0x3E, 0xC8, 0xD3, 0xBE, 0x3E,
                          y1,   0xD3, 0xBE, 0x3E, 0xD0, 0xD3, 0xBE, 0x3E, 0x80, 0xD3, 0xBF, 0x3E, 0x7F, 0xD3, 0xBF,
                          0x3E, x0,   0xD3, 0xBE, 0xAF, 0xD3, 0xBE, 0x3E, x1,   0xD3, 0xBE, 0xAF, 0xD3, 0xBE, 0x3E,
                          0xC2, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF, 0x11, 0x00, 0xC1};
        p.insert(p.end(), moves);
        return p;
    };
    // LD H,0xC8; then the loop: H toggles between 0x40 and 0xC8 and goes to sprite 1's y (address 0x3F01);
    // IN A,(0xBF); LD (DE),A; INC DE; RES 5,D; LD B,delay; DJNZ $; JR back.
    auto borderToggle = [&](u8 delay) {
        return border(0xC0, 0x40, 0xC4, {0x26, 0xC8, 0x7C, 0xEE, 0x88, 0x67, 0x3E, 0x01, 0xD3, 0xBF, 0x3E, 0x7F, 0xD3, 0xBF, 0x7C,
                       0xD3, 0xBE, 0xDB, 0xBF, 0x12, 0x13, 0xCB, 0xAA, 0x06, delay, 0x10, 0xFE, 0x18, 0xE5});
    };
    // On every line, its first video memory write near the count, by an OTIR whose repeat runs on past the write
    // and past the count (sprites 0 and 1 at x 0xAC and 0xB2, over each other at dots 170 and 171 only):
    // IN A,(0x7E); LD B,A; a wait until the V counter moves; LD B,1; DJNZ $; address 0x3F01; LD HL,0x94;
    // LD BC,0x02BE; OTIR (sprite 1 to y 0xC8, on the line, then the table's end again); sprite 1 back to 0x40;
    // IN A,(0xBF); LD (DE),A; INC DE; RES 5,D; JR back; at 0x94 the bytes 0xC8, 0xD0.
    const std::vector<u8> borderLine =
        border(0xAC, 0x40, 0xB2, {0xDB, 0x7E, 0x47, 0xDB, 0x7E, 0xB8, 0x28, 0xFB, 0x06, 0x01, 0x10, 0xFE, 0x3E, 0x01, 0xD3, 0xBF,
                0x3E, 0x7F, 0xD3, 0xBF, 0x21, 0x94, 0x00, 0x01, 0xBE, 0x02, 0xED, 0xB3, 0x3E, 0x01, 0xD3, 0xBF,
                0x3E, 0x7F, 0xD3, 0xBF, 0x3E, 0x40, 0xD3, 0xBE, 0xDB, 0xBF, 0x12, 0x13, 0xCB, 0xAA, 0x18, 0xD0,
                0xC8, 0xD0});
    // The same with the sprite size: sprite 1 at y 0xC0 reaches sprite 0's first lines in 8x16 only. On every line:
    // the wait; LD B,2; DJNZ $; LD HL,0x88; LD BC,0x04BF; OTIR (R1 = 0xC2, 8x16, by the OTIR's second write,
    // then address 0x3F01); R1 = 0xC0 (8x8); IN A,(0xBF); LD (DE),A; INC DE; RES 5,D; JR back; at 0x88 the bytes
    // 0xC2, 0x81, 0x01, 0x7F.
    const std::vector<u8> borderSize =
        border(0xAC, 0xC0, 0xB2, {0xDB, 0x7E, 0x47, 0xDB, 0x7E, 0xB8, 0x28, 0xFB, 0x06, 0x02, 0x10, 0xFE, 0x21, 0x88,
                                  0x00, 0x01, 0xBF, 0x04, 0xED, 0xB3, 0x3E, 0xC0, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF,
                                  0xDB, 0xBF, 0x12, 0x13, 0xCB, 0xAA, 0x18, 0xDC, 0xC2, 0x81, 0x01, 0x7F});
    const struct {
        const char *what;
        std::vector<u8> program;
        bool collisions = false;  // the logged status bytes show some
    } cases[] = {{"vcount", vcount},
                 {"line interrupts switched on and off", lineToggle},
                 {"legacy, writes", busy(0x00, true)},
                 {"mode 4, writes", busy(0x04, true)},
                 {"legacy, status", busy(0x00, false)},
                 {"mode 4, status", busy(0x04, false)},
                 {"legacy, sprite table rewritten", rewrites(0x00)},
                 {"mode 4, sprite table rewritten", rewrites(0x04)},
                 {"legacy, sprite table rewritten and read", rewrites(0x00, true)},
                 {"mode 4, sprite table rewritten and read", rewrites(0x04, true)},
                 {"legacy, sprites over each other", overlap(0x00, 0xE2, 0x00), true},
                 {"legacy, zoomed sprites over each other", overlap(0x00, 0xE3, 0xC0), true},
                 {"legacy, sprites over each other, the status read now and then", overlap(0x00, 0xE2, 0x00, 37),
                  true},
                 {"mode 4, sprites over each other", overlap(0x04, 0xE2, 0x00), true},
                 {"mode 4, zoomed, left column blank, early clock", overlap(0x2C, 0xE3, 0x00), true},
                 {"mode 4, sprites over each other in the border", overlap(0x04, 0xE2, 0xC0), true},
                 {"mode 4, a sprite moved over another right of the border's count, often", borderToggle(7), true},
                 {"mode 4, a sprite moved over another right of the border's count, now and then", borderToggle(61),
                  true},
                 {"mode 4, a sprite moved over another near the border's count", borderLine, true},
                 {"mode 4, sprites over each other by their size near the border's count", borderSize, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<u8> *program = &c.program;
        Cart cart(*program);
        auto a = ntsc(), b = ntsc();
        for (auto *r : {a.get(), b.get()}) {
            r->m->cart = &cart;
            r->m->machine.reset(&r->m->machine, 1);
        }
        for (int i = 0; i < 5; i++) a->m->machine.warp(&a->m->machine);
        while (b->m->machine.time < a->m->machine.time) b->step();
        EXPECT_EQ(a->m->machine.time, b->m->machine.time);
        EXPECT_EQ(a->m->cputime, b->m->cputime);
        EXPECT_EQ(a->m->z80.r.pc, b->m->z80.r.pc);
        EXPECT_EQ(a->m->z80.T, b->m->z80.T);
        EXPECT_EQ(memcmp(a->m->ram, b->m->ram, 0x2000), 0);
        EXPECT_EQ(memcmp(a->m->vdpMem, b->m->vdpMem, 0x4000), 0);
        EXPECT_EQ(memcmp(a->m->vdpSpriteLine, b->m->vdpSpriteLine, sizeof a->m->vdpSpriteLine), 0);
        EXPECT_EQ(a->m->vdpLine, b->m->vdpLine);
        EXPECT_EQ(a->m->vdpChar, b->m->vdpChar);
        EXPECT_EQ(a->m->vdpCtrl, b->m->vdpCtrl);
        EXPECT_EQ(a->m->vdpCtrl2, b->m->vdpCtrl2);
        EXPECT_EQ(a->m->vdpStatus, b->m->vdpStatus);
        EXPECT_EQ(memcmp(a->m->vdpColLatch, b->m->vdpColLatch, sizeof a->m->vdpColLatch), 0);
        EXPECT_EQ(a->m->vdpColRead, b->m->vdpColRead);
        if (c.collisions)
            EXPECT_TRUE(std::any_of(b->m->ram + 0x100, b->m->ram + 0x2000, [](u8 s) { return s & 0x20; }));
        EXPECT_EQ(a->m->vdpAddress, b->m->vdpAddress);
        EXPECT_EQ(a->m->vdpSprC, b->m->vdpSprC);
        EXPECT_EQ(a->m->frame, 5u);
        if (c.program == lineToggle) EXPECT_GT(a->m->ram[1], 100) << "line interrupts taken";
        a->m->cart = b->m->cart = nullptr;
    }
}

// The frame-by-frame guard of warp's shortcuts (a halted processor, "jr $" and V-counter polls skipped to the
// end of a stretch, a loop proved once skipped again in later stretches, the strides, the deferred sprite
// work): after every warp frame of `program` the dot loop, run to the same dot, leaves the same processor,
// memories and chip. `seen` gets the instructions the dot loop ran halted, the interrupts it took and its RAM.
struct Seen {
    u32 halted = 0, interrupts = 0;
    std::vector<u8> ram;
};
template <class R>
void warpFrameByFrame(R *(*create)(), void (*configure)(R *, kvoMixer *), const std::vector<u8> &program,
                      Seen &seen) {
    Cart cart(program);
    Rig<R> a(create, configure), b(create, configure);
    for (Rig<R> *r : {&a, &b}) {
        r->m->cart = &cart;
        r->m->machine.reset(&r->m->machine, 1);
    }
    u32 halted = 0, interrupts = 0;
    for (int f = 0; f < 24; f++) {
        SCOPED_TRACE("frame " + std::to_string(f));
        a.m->machine.warp(&a.m->machine);
        while (b.m->machine.time < a.m->machine.time) {
            const u16 pc = b.m->z80.ipc;
            b.step();
            halted += b.m->z80.flags & 1;
            interrupts += pc != 0x38 && b.m->z80.ipc == 0x38;
        }
        const R *x = a.m, *y = b.m;
        ASSERT_EQ(x->machine.time, y->machine.time);
        EXPECT_EQ(x->cputime, y->cputime);
        // (the core's scratch words aside: each instruction writes them before it reads them, and a skipped
        // poll leaves there what its proving run did)
        regs rx = x->z80.r, ry = y->z80.r;
        rx.tm = ry.tm = rx.aux = ry.aux = 0;
        EXPECT_EQ(memcmp(&rx, &ry, sizeof rx), 0);
        EXPECT_EQ(x->z80.T, y->z80.T);
        EXPECT_EQ(x->z80.flags, y->z80.flags);
        EXPECT_EQ(x->z80.ipc, y->z80.ipc);
        EXPECT_EQ(x->z80.uops, y->z80.uops);
        EXPECT_EQ(x->lastRead, y->lastRead);
        EXPECT_EQ(memcmp(x->ram, y->ram, 0x2000), 0);
        EXPECT_EQ(memcmp(x->vdpMem, y->vdpMem, 0x4000), 0);
        EXPECT_EQ(memcmp(x->vdpCRam, y->vdpCRam, sizeof x->vdpCRam), 0);
        EXPECT_EQ(memcmp(x->vdpSpriteUnits, y->vdpSpriteUnits, sizeof x->vdpSpriteUnits), 0);
        EXPECT_EQ(memcmp(x->vdpSpriteLine, y->vdpSpriteLine, sizeof x->vdpSpriteLine), 0);
        EXPECT_EQ(x->vdpLine, y->vdpLine);
        EXPECT_EQ(x->vdpChar, y->vdpChar);
        EXPECT_EQ(x->vdpCtrl, y->vdpCtrl);
        EXPECT_EQ(x->vdpCtrl2, y->vdpCtrl2);
        EXPECT_EQ(x->vdpStatus & 0xDF, y->vdpStatus & 0xDF);
        EXPECT_EQ(x->vdpAddress, y->vdpAddress);
        EXPECT_EQ(x->vdpData, y->vdpData);
        EXPECT_EQ(x->vdpSprC, y->vdpSprC);
        EXPECT_EQ(x->vdpIntC, y->vdpIntC);
        EXPECT_EQ(x->vdpHCounter, y->vdpHCounter);
        EXPECT_EQ(x->frame, (u32)f + 1);
    }
    seen = {halted, interrupts, std::vector<u8>(b.m->ram, b.m->ram + 0x2000)};
    a.m->cart = b.m->cart = nullptr;
}

// A program that halts, spins on "jr $", polls the V counter with the interrupt line held (in a loop that only
// reads, and in one that also counts in RAM) and takes line and frame interrupts that write the sprite table.
template <class R>
void haltProgram(R *(*create)(), void (*configure)(R *, kvoMixer *), const std::vector<u8> &program) {
    Seen seen;
    warpFrameByFrame<R>(create, configure, program, seen);
    // The program did what it is for: interrupts, halted stretches, the counting poll.
    EXPECT_GT(seen.interrupts, 200u);
    EXPECT_GT(seen.halted, 100000u);
    EXPECT_GT(seen.ram[4], 0u);
}

TEST(Sms, WarpMatchesTheDotLoopEveryFrameWhileHalted) {
    const std::string bin = temp("halt.bin");
    for (const char *mode : {"--equ R0=0x14 --equ R1=0xE2", "--equ R0=0x16 --equ R1=0xF2"}) {
        SCOPED_TRACE(mode);
        if (assemble("smshalt.asm", std::string("--equ LINE=23 ") + mode, bin).empty())
            FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
        const std::vector<u8> program = readAll(bin);
        remove(bin.c_str());
        {
            SCOPED_TRACE("NTSC");  // (192 lines in both)
            haltProgram<kvoSMSNTSC>(kvoSMSNTSCCreateMachine, kvoSMSNTSCConfigure, program);
        }
        {
            SCOPED_TRACE("Master System 2 PAL");
            haltProgram<kvoSMS2PAL>(kvoSMS2PALCreateMachine, kvoSMS2PALConfigure, program);
        }
    }
}

// warpFrameByFrame on the NTSC first generation and the PAL second, `check` given what each run saw.
template <class F>
void onBothStandards(const std::vector<u8> &program, F check) {
    for (int pal = 0; pal < 2; pal++) {
        SCOPED_TRACE(pal ? "Master System 2 PAL" : "NTSC");
        Seen seen;
        if (pal)
            warpFrameByFrame<kvoSMS2PAL>(kvoSMS2PALCreateMachine, kvoSMS2PALConfigure, program, seen);
        else
            warpFrameByFrame<kvoSMSNTSC>(kvoSMSNTSCCreateMachine, kvoSMSNTSCConfigure, program, seen);
        check(seen);
    }
}

// A program that waits as games do: for a line by reading the V counter twice until two reads agree (from every
// point of a line in turn), then for the frame interrupt by polling a flag in RAM that the handler sets; between
// the two it uploads to the sprite table with OUTI. Both waits are loops that warp proves and skips, the flag's
// loop again in later stretches until the handler's write.
TEST(Sms, WarpMatchesTheDotLoopEveryFrameWhileWaiting) {
    const std::string bin = temp("wait.bin");
    if (assemble("smswait.asm", "", bin).empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::vector<u8> program = readAll(bin);
    remove(bin.c_str());
    onBothStandards(program, [](const Seen &seen) {
        EXPECT_GE(seen.interrupts, 23u);
        EXPECT_GE(seen.ram[0] | seen.ram[1] << 8, 20) << "main-loop rounds";
    });
}

// A program whose main loop waits for the same lines every round, as a game waits once a frame (smspoll.asm):
// a poll that reads the V counter twice, one that reads it once, and one in work RAM whose compared count is its
// own immediate byte, rewritten after each wait; with the frame interrupt, then with line interrupts as well.
// Warp proves each poll once per count it reads and skips the later rounds' lines by those proofs, which the
// rewritten poll must not outlive.
TEST(Sms, WarpMatchesTheDotLoopEveryFrameWhilePollingTheSameLines) {
    const std::string bin = temp("poll.bin");
    for (const char *equ : {"", "--equ LINES=1"}) {
        SCOPED_TRACE(equ);
        if (assemble("smspoll.asm", equ, bin).empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
        const std::vector<u8> program = readAll(bin);
        remove(bin.c_str());
        onBothStandards(program, [&](const Seen &seen) {
            EXPECT_GE(seen.ram[0] | seen.ram[1] << 8, 8) << "main-loop rounds";
            EXPECT_GE(seen.ram[2], *equ ? 100 : 20) << "interrupts taken";
        });
    }
}

// A program that switches the cartridge off and on through the memory control port from work RAM, reading the
// same cartridge address after each switch (the open bus, then the cartridge) into a sum in RAM: warp's whole
// instructions read through the slot the port write left.
TEST(Sms, WarpMatchesTheDotLoopEveryFrameAcrossSlotSwitches) {
    // DI; LD SP,0xC400; LD HL,stub; LD DE,0xC200; LD BC,23; LDIR; JP 0xC200. The stub: LD HL,0xC100; then the
    // loop: LD A,0xEB; OUT (0x3E),A (no slot); LD A,(0x0100); ADD A,(HL); LD (HL),A; LD A,0xAB; OUT (0x3E),A (the
    // cartridge); LD A,(0x0100); ADD A,(HL); LD (HL),A; JR loop. 0x5A at 0x0100.
    std::vector<u8> program = {0xF3, 0x31, 0x00, 0xC4, 0x21, 0x12, 0x00, 0x11, 0x00, 0xC2, 0x01, 0x17, 0x00,
                               0xED, 0xB0, 0xC3, 0x00, 0xC2, 0x21, 0x00, 0xC1, 0x3E, 0xEB, 0xD3, 0x3E, 0x3A,
                               0x00, 0x01, 0x86, 0x77, 0x3E, 0xAB, 0xD3, 0x3E, 0x3A, 0x00, 0x01, 0x86, 0x77,
                               0x18, 0xEC};
    program.resize(0x101, 0xFF);
    program[0x100] = 0x5A;
    Seen seen;
    warpFrameByFrame<kvoSMSNTSC>(kvoSMSNTSCCreateMachine, kvoSMSNTSCConfigure, program, seen);
    EXPECT_NE(seen.ram[0x100], 0) << "the loop ran";
}

// A program of NOP runs, as games wait between video memory accesses: OUTI with six NOPs after it, a run of 16
// NOPs at the end of the cartridge's image that goes on into work RAM (20 more there, then INC (HL) and RET),
// and one of 300 (longer than a line) in the image; R read into RAM after each round. Warp runs NOPs in one go
// where it can: each must move R, PC and the open-bus byte as its own run does, and stop where the stretch does.
std::vector<u8> nopProgram() {
    // DI; LD SP,0xC400; R1 = 0xE2; LD HL,0x0200; LD DE,0xC000; LD BC,0x20; LDIR; then the loop: address 0x3B00
    // (write); LD HL,0x0100; LD B,0x40; LD C,0xBE; OUTI; six NOPs; JP NZ back; CALL 0xBFF0; CALL 0x0300; LD A,R;
    // LD (0xC100),A; JR loop.
    std::vector<u8> p = {0xF3, 0x31, 0x00, 0xC4, 0x3E, 0xE2, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF, 0x21, 0x00,
                         0x02, 0x11, 0x00, 0xC0, 0x01, 0x20, 0x00, 0xED, 0xB0, 0xAF, 0xD3, 0xBF, 0x3E, 0x7B,
                         0xD3, 0xBF, 0x21, 0x00, 0x01, 0x06, 0x40, 0x0E, 0xBE, 0xED, 0xA3, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0xC2, 0x25, 0x00, 0xCD, 0xF0, 0xBF, 0xCD, 0x00, 0x03, 0xED, 0x5F,
                         0x32, 0x00, 0xC1, 0x18, 0xDA};
    p.resize(0xC000, 0xFF);
    for (u32 i = 0; i < 0x40; i++) p[0x100 + i] = (u8)(3 * i + 1);
    std::fill(p.begin() + 0x200, p.begin() + 0x214, 0x00);  // the stub copied to 0xC000: 20 NOPs,
    p[0x214] = 0x21, p[0x215] = 0x01, p[0x216] = 0xC1, p[0x217] = 0x34, p[0x218] = 0xC9;  // LD HL,0xC101; INC (HL); RET
    std::fill(p.begin() + 0x300, p.begin() + 0x42C, 0x00);
    p[0x42C] = 0xC9;
    std::fill(p.begin() + 0xBFF0, p.end(), 0x00);
    return p;
}

TEST(Sms, WarpMatchesTheDotLoopEveryFrameThroughNopRuns) {
    Seen seen;
    warpFrameByFrame<kvoSMSNTSC>(kvoSMSNTSCCreateMachine, kvoSMSNTSCConfigure, nopProgram(), seen);
    EXPECT_GT(seen.ram[0x101], 0) << "the rounds ran";
}

// A breakpoint inside a run of NOPs, on its last one and on the instruction after it stops warp with `ipc` there,
// as it stops the frame loop.
TEST(Sms, BreakpointsInARunOfNops) {
    Cart cart(nopProgram());
    const struct {
        u16 at;
        const char *what;
    } cases[] = {{0x0396, "inside the long run"},  {0x042B, "on the long run's last NOP"},
                 {0x042C, "after the long run"},    {0x002A, "inside the six after OUTI"},
                 {0xC005, "inside the run in RAM"}, {0xC000, "where the run goes on into RAM"}};
    for (const auto &k : cases) {
        for (bool warp : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (warp ? ", warp" : ", frames"));
            auto r = ntsc();
            r->m->cart = &cart;
            r->m->machine.reset(&r->m->machine, 1);
            brxBufferChain *chain = brxBufferChainNew(smsv::Ntsc::width, smsv::Ntsc::height);
            kvoEmulationController *c = kvoEmulationControllerNew(&r->m->machine, chain, nullptr);
            r->m->cpuD[k.at] = 1;
            kvoMachine *m = &r->m->machine;
            for (int i = 0; i < 20 && !(kvoEmulationControllerStatus(c) & KVO_STATUS_DEBUG); i++)
                (warp ? m->warp : m->frame)(m);
            EXPECT_TRUE(kvoEmulationControllerStatus(c) & KVO_STATUS_DEBUG);
            EXPECT_EQ(r->m->z80.ipc, k.at);
            kvoEmulationControllerPowerOff(c);
            kvoEmulationControllerFree(c);
            brxBufferChainFree(chain);
            r->m->machine.video = nullptr;
            r->m->machine.swap = nullptr;
            r->m->cart = nullptr;
        }
    }
}

// A breakpoint on the program's final loop stops a frame run and a warp run of the controller's warp thread
// with `ipc` at its address; the jump hook then ends the instruction and sets PC.
TEST(Sms, BreakpointAndJump) {
    const std::string bin = temp("vcountb.bin");
    if (assemble("smsvcount.asm", "--equ R0=0 --equ R1=0 --equ COUNT=700", bin).empty())
        FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::vector<u8> program = readAll(bin);
    remove(bin.c_str());
    ASSERT_GE(program.size(), 2u);
    const u16 at = (u16)(program.size() - 2);  // "done: jr done"
    ASSERT_EQ(program[at], 0x18);
    Cart cart(program);
    for (bool warp : {false, true}) {
        SCOPED_TRACE(warp ? "warp thread" : "frames");
        auto r = ntsc();
        r->m->cart = &cart;
        r->m->machine.reset(&r->m->machine, 1);
        brxBufferChain *chain = brxBufferChainNew(smsv::Ntsc::width, smsv::Ntsc::height);
        kvoEmulationController *c = kvoEmulationControllerNew(&r->m->machine, chain, nullptr);
        r->m->cpuD[at] = 1;
        EXPECT_TRUE(runToBreakpoint(c, &r->m->machine, warp));
        EXPECT_EQ(r->m->z80.ipc, at);
        kvoEmulationControllerFree(c);
        brxBufferChainFree(chain);
        r->m->machine.video = nullptr;
        r->m->machine.swap = nullptr;
        r->m->z80.flags |= 1;
        kvoSMSNTSCJump(r->m, 0x1234);
        EXPECT_EQ(r->m->z80.r.pc, 0x1234);
        EXPECT_EQ(r->m->z80.r.iMode, 1);
        EXPECT_EQ(r->m->z80.flags, 0);
        EXPECT_EQ(r->m->z80.T, 0u);
        r->m->cart = nullptr;
    }
}

}  // namespace
