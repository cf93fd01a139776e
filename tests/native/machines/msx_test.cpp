// The MSX models: slots and pages, the 8255, the AY ports, keyboard and joysticks, the audio run (key click),
// breakpoints through the page's debug bytes, warp against the dot loop, resets, and C-BIOS booting in the
// harness on every model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "app/headless.h"
#include "chips/tms9918Core.h"
#include "common/bufferChain.h"
#include "common/timer.h"
#include "emulation/controller.h"
#include "emulation/mixer.h"
#include "machines/headlessFamily.h"
#include "machines/msx/msx.h"
#include "machines/msx/msxCart.h"
#include "storage/tape.h"
#include "tms_rig.h"

namespace {

// A model under test with its own mixer and frame buffer; the firmware is a JR $ loop at 0 unless given.
template <class R>
struct Rig {
    R *m = nullptr;
    kvoMixer *mixer = nullptr;
    std::vector<u32> buf;
    Rig(R *(*create)(), void (*configure)(R *, kvoMixer *), u32 lines, const std::vector<u8> &rom = {}) {
        mixer = kvoMixerNew(lines * tms::kDots * 2 / 3, 60, 3579545 / 16);
        kvoMixerAddChannels(mixer, 5);
        m = create();
        configure(m, mixer);
        m->ay.audio = mixer->input + 1;
        buf.assign(300 * 320, 0);
        m->machine.video = buf.data();
        starts()[&m->machine] = buf.data();
        m->machine.swap = [](kvoMachine *k) { k->video = starts()[k]; };
        if (rom.empty()) {
            m->rom[0] = 0x18;  // jr $
            m->rom[1] = 0xFE;
        } else {
            memcpy(m->rom, rom.data(), std::min<size_t>(rom.size(), 0x8000));
        }
        m->machine.reset(&m->machine, 1);
    }
    static std::map<kvoMachine *, u32 *> &starts() {
        static std::map<kvoMachine *, u32 *> all;
        return all;
    }
    ~Rig() {
        starts().erase(&m->machine);
        free(m);
        kvoMixerDelete(mixer);
    }
    Rig(const Rig &) = delete;
    void out(u8 port, u8 v) { m->z80.outL(&m->z80, port, v); }
    u8 in(u8 port) { return m->z80.in(&m->z80, port); }
    u8 read(u16 a) { return m->z80.get(&m->z80, a); }
    void write(u16 a, u8 v) { m->z80.set(&m->z80, a, v); }
};

using Hx10 = Rig<kvoMSXHx10>;
using Hx10S = Rig<kvoMSXHx10S>;
std::unique_ptr<Hx10> hx10(const std::vector<u8> &rom = {}) {
    return std::make_unique<Hx10>(kvoMSXHx10CreateMachine, kvoMSXHx10Configure, tms::Pal::lines, rom);
}
std::unique_ptr<Hx10S> hx10s() {
    return std::make_unique<Hx10S>(kvoMSXHx10SCreateMachine, kvoMSXHx10SConfigure, tms::Ntsc::lines);
}

// A cartridge of 64 KB that answers its own address's high byte + 1 and keeps writes.
struct Cart {
    u8 mem[0x10000];
};
template <class R>
void attach(R *m, u32 slot, Cart *c) {
    m->slotTag[slot] = c;
    m->slotMap[slot] = [](R *mm, u32 page) {
        mm->slotR[page] = [](R *, u16 a, void *t) { return ((Cart *)t)->mem[a]; };
        mm->slotRD[page] = [](R *, u16, void *) -> u8 { return 0; };
        mm->slotW[page] = [](R *, u16 a, u8 v, void *t) { ((Cart *)t)->mem[a] = v; };
        mm->slotWD[page] = [](R *, u16, u8, void *) {};
    };
}

std::string cbios(const char *name) {
    const std::string path = std::string("/usr/share/cbios/") + name;
    return access(path.c_str(), R_OK) == 0 ? path : std::string();
}
std::vector<u8> readAll(const std::string &path) {
    std::vector<u8> v;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return v;
    u8 b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) v.insert(v.end(), b, b + n);
    fclose(f);
    return v;
}
std::string temp(const std::string &name) { return testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_" + name; }

TEST(Msx, SlotRegisterSelectsThePages) {
    auto r = hx10();
    Cart cart{};
    for (u32 a = 0; a < 0x10000; a++) cart.mem[a] = (u8)((a >> 8) + 1);
    attach(r->m, 1, &cart);
    r->out(0xAB, 0x82);  // mode 0, port A and C outputs, port B an input
    struct Case {
        u8 slot;
        u8 page[4];  // what 0x?010 of each page reads: 'R' firmware, 'M' RAM, 'C' cartridge, 'F' 0xFF
    } cases[] = {
        {0x00, {'R', 'R', 'F', 'F'}}, {0xAA, {'M', 'M', 'M', 'M'}}, {0x55, {'C', 'C', 'C', 'C'}},
        {0xF0, {'R', 'R', 'F', 'F'}}, {0xA4, {'R', 'C', 'M', 'M'}}, {0xFF, {'F', 'F', 'F', 'F'}},
    };
    r->m->rom[0x4010] = 0x77;
    r->m->rom[0x0010] = 0x66;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slot);
        r->out(0xA8, c.slot);
        EXPECT_EQ(r->m->slot, c.slot);
        EXPECT_EQ(r->in(0xA8), c.slot);
        for (u32 p = 0; p < 4; p++) {
            const u16 a = (u16)(p * 0x4000 + 0x10);
            r->m->ram[a] = 0x55;
            r->write(a, 0x99);  // only RAM and the cartridge keep it
            const u8 v = r->read(a);
            switch (c.page[p]) {
                case 'R': EXPECT_EQ(v, p ? 0x77 : 0x66) << "page " << p; break;
                case 'M': EXPECT_EQ(v, 0x99) << "page " << p; break;
                case 'C': EXPECT_EQ(v, 0x99) << "page " << p; cart.mem[a] = (u8)((a >> 8) + 1); break;
                default: EXPECT_EQ(v, 0xFF) << "page " << p; EXPECT_EQ(r->m->ram[a], 0x55); break;
            }
            EXPECT_EQ(r->m->bankTag[p], c.page[p] == 'C' ? (void *)&cart : nullptr);
        }
    }
}

TEST(Msx, Hx10sKeepsItsRamInSlotZero) {
    auto r = hx10s();
    r->out(0xAB, 0x82);
    r->out(0xA8, 0x00);
    r->write(0xC123, 0x42);
    EXPECT_EQ(r->m->ram[0x0123], 0x42);
    EXPECT_EQ(r->read(0xC123), 0x42);
    EXPECT_EQ(r->read(0x8123), 0xFF);
    r->write(0x8123, 0x11);
    EXPECT_EQ(r->read(0x8123), 0xFF);
    r->out(0xA8, 0x80);  // page 3 on slot 2: an empty cartridge slot hides the RAM
    EXPECT_EQ(r->read(0xC123), 0xFF);
    r->write(0xC123, 0x00);
    EXPECT_EQ(r->m->ram[0x0123], 0x42);
    r->out(0xA8, 0x00);
    EXPECT_EQ(r->read(0xC123), 0x42);
}

TEST(Msx, ModeWordsAndBitSetReset) {
    auto r = hx10();
    // Port A an input: reads 0xFF, writes ignored, the slot register kept from before the mode set (which cleared
    // it only when port A was an output).
    r->out(0xAB, 0x82);
    r->out(0xA8, 0xA0);
    r->out(0xAB, 0x92);
    EXPECT_EQ(r->m->slot, 0xA0);
    EXPECT_EQ(r->in(0xA8), 0xFF);
    r->out(0xA8, 0x55);
    EXPECT_EQ(r->m->slot, 0xA0);
    r->out(0xAB, 0x82);
    EXPECT_EQ(r->m->slot, 0x00);
    // Port C lower an input: reads 1111 and keeps keySelect; an output: 0 and keySelect 0.
    r->out(0xAA, 0x07);
    EXPECT_EQ(r->m->keySelect, 7);
    r->out(0xAB, 0x83);
    EXPECT_EQ(r->in(0xAA) & 0x0F, 0x0F);
    EXPECT_EQ(r->m->keySelect, 7);
    r->out(0xAA, 0x02);
    EXPECT_EQ(r->m->keySelect, 7) << "lower half an input: writes dropped";
    r->out(0xAB, 0x82);
    EXPECT_EQ(r->in(0xAA) & 0x0F, 0x00);
    EXPECT_EQ(r->m->keySelect, 0);
    // Bit set/reset: the key click (bit 7), the motor (bit 4), the row select (bits 0-3).
    r->out(0xAB, 0x0F);
    EXPECT_EQ(r->m->bepper, 1);
    r->out(0xAB, 0x08);
    EXPECT_EQ(r->m->ctrl & 1, 0u);
    r->out(0xAB, 0x09);
    EXPECT_EQ(r->m->ctrl & 1, 1u);
    r->out(0xAB, 0x0B);
    EXPECT_EQ(r->m->mic, 1);
    r->out(0xAB, 0x03);
    EXPECT_EQ(r->m->keySelect, 2);
    EXPECT_EQ(r->in(0xAA), 0xB2);
    r->out(0xAB, 0x0E);
    EXPECT_EQ(r->m->bepper, 0);
    EXPECT_EQ(r->in(0xAB), 0xFF);
}

TEST(Msx, AyPortsJoysticksAndCassetteBit) {
    auto r = hx10();
    r->out(0xA0, 7);
    r->out(0xA1, 0xBF);  // port B an output (the joystick select), port A an input
    EXPECT_EQ(r->in(0xA2), 0xBF);
    r->in(0xA0);
    EXPECT_EQ(r->m->aySelect, 15);
    r->out(0xA0, 2);
    r->in(0xA1);  // stores 0xFF in the selected register
    EXPECT_EQ(r->m->ay.r[2], 0xFF);
    // Port A: joystick 1 or 2 by port B bit 6, bit 7 the cassette input.
    r->m->joy[0] = 0xFE;
    r->m->joy[1] = 0xFD;
    r->out(0xA0, 15);
    r->out(0xA1, 0x00);
    r->out(0xA0, 14);
    EXPECT_EQ(r->in(0xA2), 0x7E);
    r->out(0xA0, 15);
    r->out(0xA1, 0x40);
    EXPECT_EQ(r->m->joySelect, 1);
    r->out(0xA0, 14);
    EXPECT_EQ(r->in(0xA2), 0x7D);
    r->m->elevel = 1;
    EXPECT_EQ(r->in(0xA2), 0xFD);
    // Motor off (port C bit 4 set): no tape input.
    r->out(0xAB, 0x82);
    r->out(0xAB, 0x09);
    r->m->machine.step(&r->m->machine);
    r->m->machine.step(&r->m->machine);
    EXPECT_EQ(r->m->elevel, 0);
    EXPECT_EQ(r->in(0xA2) & 0x80, 0);
    EXPECT_EQ(r->in(0x42), 0xFF);
}

TEST(Msx, KeyboardMatrixAndJoystickEmulation) {
    auto r = hx10();
    r->out(0xAB, 0x82);
    auto row = [&](u8 n) {
        r->out(0xAA, n);
        return r->in(0xA9);
    };
    struct Key {
        u32 code;
        u8 row, mask;
    } keys[] = {{4, 2, 0x40}, {39, 0, 0x01}, {40, 7, 0x80}, {82, 8, 0x20}, {29, 5, 0x80}, {44, 8, 0x01},
                {225, 6, 0x01}, {229, 6, 0x01}, {255, 6, 0x08}, {60, 6, 0x80}};
    for (const Key &k : keys) {
        SCOPED_TRACE(k.code);
        kvoMSXHx10KeyDown(r->m, k.code);
        EXPECT_EQ(row(k.row), (u8)~k.mask);
        kvoMSXHx10KeyUp(r->m, k.code);
        EXPECT_EQ(row(k.row), 0xFF);
    }
    for (u8 n = 9; n < 16; n++) EXPECT_EQ(row(n), 0xFF);
    kvoMSXHx10KeyDown(r->m, 57);  // Caps Lock maps to nothing
    kvoMSXHx10KeyDown(r->m, 1000);
    for (u8 n = 0; n < 16; n++) EXPECT_EQ(row(n), 0xFF);
    // Joystick emulation on port 1: the cursor keys, Z, X and Space reach joy[0] only.
    r->m->machine.joyEmu = 1;
    for (u32 code : {82u, 81u, 80u, 79u, 29u, 27u}) kvoMSXHx10KeyDown(r->m, code);
    EXPECT_EQ(r->m->joy[0], 0xC0);
    EXPECT_EQ(r->m->joy[1], 0xFF);
    for (u8 n = 0; n < 16; n++) EXPECT_EQ(row(n), 0xFF);
    kvoMSXHx10KeyDown(r->m, 4);
    kvoMSXHx10KeyUp(r->m, 0xFFFFFFFF);  // all keys up, joystick bits kept
    EXPECT_EQ(row(2), 0xFF);
    EXPECT_EQ(r->m->joy[0], 0xC0);
    kvoMSXHx10KeyUp(r->m, 82);
    EXPECT_EQ(r->m->joy[0], 0xC1);
    r->m->machine.joyEmu = 2;
    kvoMSXHx10KeyDown(r->m, 27);
    EXPECT_EQ(r->m->joy[1], 0xDF);
}

TEST(Msx, ResetsKeepOrClearMemory) {
    auto r = hx10();
    r->out(0xAB, 0x82);
    r->out(0xA8, 0xAA);
    r->m->ram[0x1234] = 5;
    r->m->tmsMem[0x100] = 6;
    kvoMSXHx10KeyDown(r->m, 4);
    r->m->machine.reset(&r->m->machine, 0);
    EXPECT_EQ(r->m->slot, 0);
    EXPECT_EQ(r->read(0x0000), 0x18);
    EXPECT_EQ(r->m->keyboard[2], 0xFF);
    EXPECT_EQ(r->m->ram[0x1234], 5);
    EXPECT_EQ(r->m->tmsMem[0x100], 6);
    EXPECT_EQ(r->m->machine.time, 0u);
    r->m->machine.reset(&r->m->machine, 1);
    EXPECT_EQ(r->m->ram[0x1234], 0);
    EXPECT_EQ(r->m->tmsMem[0x100], 0);
}

// A frame end in the dot step completes that dot; frames last 313 (HX-10) and 262 (HX-10D) lines.
TEST(Msx, FrameRates) {
    auto a = hx10();
    auto d = std::make_unique<Rig<kvoMSXHx10D>>(kvoMSXHx10DCreateMachine, kvoMSXHx10DConfigure, tms::Ntsc::lines);
    for (int i = 0; i < 12; i++) a->m->machine.frame(&a->m->machine), d->m->machine.frame(&d->m->machine);
    const u64 ta = a->m->machine.time, td = d->m->machine.time;
    a->m->machine.frame(&a->m->machine);
    d->m->machine.frame(&d->m->machine);
    const double dots = 3579545.0 * 3 / 2;
    EXPECT_NEAR(dots / (double)(a->m->machine.time - ta), 50.0, 0.5);
    EXPECT_NEAR(dots / (double)(d->m->machine.time - td), 60.0, 0.5);
}

// Audio through the controller: exactly the mixer's request; 0 returns at once. The key click is summed only
// inside the audio run: after warp frames with the click on, the first samples carry 16 clocks' worth.
TEST(Msx, AudioRunAndKeyClick) {
    auto r = hx10();
    brxBufferChain *chain = brxBufferChainNew(tms::Pal::width, tms::Pal::height);
    kvoEmulationController *c = kvoEmulationControllerNew(&r->m->machine, chain, nullptr);
    ASSERT_NE(c, nullptr);
    c->audioFrec = 3579545 / 16;
    kvoEmulationControllerSetStatus(c, KVO_STATUS_RUNNING | KVO_STATUS_POWERED);
    r->out(0xAB, 0x82);
    r->out(0xAB, 0x0F);  // key click on
    for (int i = 0; i < 100; i++) r->m->machine.warp(&r->m->machine);
    static std::vector<float> seen;
    seen.clear();
    r->m->cartAudioTag[0] = r->mixer;
    r->m->cartAudio[0] = [](void *t) { seen.push_back(((kvoMixer *)t)->input[0] * 0.03125f); };
    std::vector<float> out(2 * 4096);
    for (int call = 0; call < 3; call++) {
        seen.clear();
        kvoEmulationControllerAudioCallback(out.data(), 1024, c);
        const u32 need = (u32)r->mixer->c;
        ASSERT_GT(need, 0u);
        EXPECT_EQ(r->mixer->i / 2, need);
        ASSERT_EQ(seen.size(), need);
        for (float v : seen) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 0.5f);
        }
    }
    const u64 t = r->m->machine.time;
    r->mixer->c = 0;
    r->m->machine.audio(&r->m->machine);
    EXPECT_EQ(r->m->machine.time, t);
    kvoEmulationControllerFree(c);
    brxBufferChainFree(chain);
}

// A breakpoint on a firmware byte (its debug byte in romD) stops the machine only while page 0 shows slot 0,
// in frames and in the controller's warp thread.
TEST(Msx, FirmwareBreakpointFollowsTheSlot) {
    // The firmware's debug byte stops only while page 0 is on slot 0; a debug byte of the RAM slot while page 0 is
    // on that slot. The same on other pages (the processor at `at`), and never for a RAM byte under the firmware
    // slot's empty page 3.
    const struct {
        bool ramSlot, ramByte;
        u16 at;
        const char *name;
    } cases[] = {{false, false, 0, ", page 0 on firmware"},         {true, false, 0, ", page 0 on RAM"},
                 {true, true, 0, ", page 0 on RAM, RAM byte"},       {false, false, 0x4000, ", page 1 on firmware"},
                 {true, true, 0xC000, ", page 3 on RAM, RAM byte"}, {false, true, 0xC000, ", page 3 on firmware"}};
    for (bool warp : {false, true}) {
        for (const auto &k : cases) {
            const bool ramSlot = k.ramSlot, stops = ramSlot == k.ramByte;
            SCOPED_TRACE(std::string(warp ? "warp" : "frames") + k.name);
            auto r = hx10();
            (k.ramByte ? r->m->ramD : r->m->romD)[k.at] = 1;
            if (ramSlot) {
                r->out(0xAB, 0x82);
                r->out(0xA8, 0xAA);
                r->m->ram[k.at] = 0x18;
                r->m->ram[k.at + 1] = 0xFE;
                kvoMSXHx10Jump(r->m, k.at);
            } else if (k.at) {
                kvoMSXHx10Jump(r->m, k.at);
            }
            brxBufferChain *chain = brxBufferChainNew(tms::Pal::width, tms::Pal::height);
            kvoEmulationController *c = kvoEmulationControllerNew(&r->m->machine, chain, nullptr);
            if (warp) {
                kvoEmulationControllerStart(c);
                kvoEmulationControllerWarp(c);
                for (int i = 0; i < (stops ? 5000 : 200) && !(kvoEmulationControllerStatus(c) & KVO_STATUS_DEBUG); i++)
                    brxTimerSleep(1);
            } else {
                for (int i = 0; i < 5 && !(kvoEmulationControllerStatus(c) & KVO_STATUS_DEBUG); i++)
                    r->m->machine.frame(&r->m->machine);
            }
            EXPECT_EQ((kvoEmulationControllerStatus(c) & KVO_STATUS_DEBUG) != 0, stops);
            kvoEmulationControllerPowerOff(c);
            kvoEmulationControllerFree(c);
            brxBufferChainFree(chain);
        }
    }
}

TEST(Msx, WarpMatchesTheDotLoop) {
    const std::string rom = cbios("cbios_main_msx1.rom");
    if (rom.empty()) FAIL() << "cbios is not installed (tools/setup.sh installs it)";
    auto a = hx10(readAll(rom)), b = hx10(readAll(rom));
    // C-BIOS waits in HALT and JR $ loops, which warp skips: compared after every warp frame.
    tmstest::expectWarpMatchesTheDotLoop(*a, *b, 160, 0x10000);
    EXPECT_EQ(a->m->slot, b->m->slot);
}

// After every warp frame, with a program that keeps the video chip busy (write bursts, reads, status reads, five
// sprites on a line, modes and the interrupt output switched while the picture runs): the HX-10 with page 3 on
// its RAM slot, the HX-10S with its 16 KB in slot 0, and the HX-10 running it from a plain 64 KB cartridge in
// slot 1 (pages 0-2; the whole-instruction path reads its image in place).
TEST(Msx, WarpMatchesTheDotLoopOnABusyChip) {
    const std::string out = testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_msxstress.bin";
    for (int kind = 0; kind < 3; kind++) {
        const bool small = kind == 1, cart = kind == 2;
        SCOPED_TRACE(cart ? "HX-10, cartridge" : small ? "HX-10S" : "HX-10");
        const std::string equs = std::string("--equ RAM=0xC000 --equ VD=0x98 --equ VC=0x99 --equ SLOTS=") +
                                 (cart ? "2" : small ? "0" : "1");
        if (tmstest::assemble("tmsstress.asm", equs, out).empty())
            FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
        const std::vector<u8> program = readAll(out);
        remove(out.c_str());
        if (cart) {
            auto a = hx10(program), b = hx10(program);
            std::vector<kvoMSXCart *> boards;
            for (Hx10 *r : {a.get(), b.get()}) {
                kvoMSXCart *c = kvoMSXCartCreate(0x10000);
                ASSERT_NE(c, nullptr);
                boards.push_back(c);
                kvoMSXCartFlashAll(c, program.data(), (u32)program.size());
                kvoMSXCartAttach(r->m, c, 1);
                r->m->machine.reset(&r->m->machine, 1);
            }
            tmstest::expectWarpMatchesTheDotLoop(*a, *b, 30, 0x10000);
            EXPECT_EQ(a->m->slot, 0x95);
            EXPECT_GT(a->m->ram[0xC005], 10) << "frame interrupts taken";
            for (kvoMSXCart *c : boards) kvoMSXCartFree(c);
        } else if (small) {
            auto a = hx10s(), b = hx10s();
            for (auto *r : {a.get(), b.get()}) {
                memcpy(r->m->rom, program.data(), program.size());
                r->m->machine.reset(&r->m->machine, 1);
            }
            tmstest::expectWarpMatchesTheDotLoop(*a, *b, 30, 0x4000);
        } else {
            auto a = hx10(program), b = hx10(program);
            tmstest::expectWarpMatchesTheDotLoop(*a, *b, 30, 0x10000);
            EXPECT_EQ(a->m->slot, b->m->slot);
            EXPECT_GT(a->m->ram[0xC005], 10) << "frame interrupts taken";
        }
    }
}

// Long runs of data writes with no other port access between them, on the HX-10 with page 3 on its RAM slot.
TEST(Msx, WarpTakesWriteBurstsAsTheDotLoop) {
    const std::string out = testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_msxburst.bin";
    if (tmstest::assemble("tmsburst.asm", "--equ RAM=0xC000 --equ VD=0x98 --equ VC=0x99 --equ SLOTS=1", out).empty())
        FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::vector<u8> program = readAll(out);
    remove(out.c_str());
    auto a = hx10(program), b = hx10(program);
    tmstest::expectWarpMatchesTheDotLoop(*a, *b, 30, 0x10000);
    EXPECT_GT(a->m->ram[0xC005], 10) << "frame interrupts taken";
}

// Idle loops between frame interrupts (with the M1 wait state), which warp skips up to the next interrupt: the
// dot loop's state after every warp frame. The loops run from the firmware slot, then from a Konami SCC
// cartridge (pages 0-2 on slot 1: its start banks 2 and 3, which hold the program, show at 0).
TEST(Msx, WarpSkipsIdleLoopsExactly) {
    for (const bool cart : {false, true}) {
        SCOPED_TRACE(cart ? "from the cartridge" : "from the firmware");
        const std::string out = testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_msxidle.bin";
        const std::string equs = std::string("--equ RAM=0xC000 --equ VD=0x98 --equ VC=0x99 --equ SLOTS=") +
                                 (cart ? "2" : "1");
        if (tmstest::assemble("tmsidle.asm", equs, out).empty())
            FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
        const std::vector<u8> program = readAll(out);
        remove(out.c_str());
        std::vector<u8> image(0x40000, 0x76);  // HALT
        std::copy(program.begin(), program.end(), image.begin() + 0x4000);
        auto a = hx10(program), b = hx10(program);
        std::vector<kvoMSXCartKonamiSCC *> boards;
        if (cart) {
            for (Hx10 *r : {a.get(), b.get()}) {
                kvoMSXCartKonamiSCC *c = kvoMSXCartCreateKonamiSCC();
                ASSERT_NE(c, nullptr);
                boards.push_back(c);
                kvoMSXCartFlashAll((kvoMSXCart *)c, image.data(), (u32)image.size());
                kvoMSXCartAttachKonamiSCC(r->m, c, 1);
                r->m->machine.reset(&r->m->machine, 1);
            }
        }
        tmstest::expectWarpMatchesTheDotLoop(*a, *b, 40, 0x10000);
        EXPECT_GE(a->m->ram[0xC005], 38) << "an interrupt every frame";
        if (cart) {
            EXPECT_EQ(a->m->slot, 0x95);
        }
        for (kvoMSXCartKonamiSCC *c : boards) kvoMSXCartFree(c);
    }
}

// The cassette: a program counts the level changes at AY port A bit 7 while a tape of 200 pulses plays. With the
// motor on it sees every pulse (the last one's fall included, when the tape ends); with the motor off none.
TEST(Msx, CassetteInputFollowsTheTapeWithTheMotorOn) {
    for (bool motorOn : {true, false}) {
        SCOPED_TRACE(motorOn ? "motor on" : "motor off");
        // DI; mode 0x82; port C bit 4 reset (motor on) or set; page 3 on the RAM slot; AY register 14;
        // HL = 0, B = 0; loop: IN A,(0xA2); AND 0x80; CP B; JR Z,loop; LD B,A; INC HL; LD (0xC000),HL; JR loop.
        std::vector<u8> code = {0xF3, 0x3E, 0x82, 0xD3, 0xAB, 0x3E, (u8)(motorOn ? 0x08 : 0x09), 0xD3, 0xAB,
                                0x3E, 0xA0, 0xD3, 0xA8, 0x3E, 0x0E, 0xD3, 0xA0, 0x21, 0x00, 0x00, 0x06, 0x00};
        const size_t loop = code.size();
        for (u8 b : {0xDB, 0xA2, 0xE6, 0x80, 0xB8, 0x28}) code.push_back(b);
        code.push_back((u8)(loop - (code.size() + 1)));
        for (u8 b : {0x47, 0x23, 0x22, 0x00, 0xC0, 0x18}) code.push_back(b);
        code.push_back((u8)(loop - (code.size() + 1)));
        auto r = hx10(code);
        kvoTapeS *t = kvoTapeCreate();
        ASSERT_NE(t, nullptr);
        kvoTapeBlockS *b = kvoTapeCreateBlock(1);
        ASSERT_NE(b, nullptr);
        b->pulses[0] = {200, 1500};
        b->index = 1;
        b->tsize = 200 * 1500;
        kvoTapeAppendBlock(t, b);
        t->status = 1;
        r->m->tape = t;
        for (int i = 0; i < 8; i++) r->m->machine.frame(&r->m->machine);
        EXPECT_EQ(r->m->ram[0xC000] | (r->m->ram[0xC001] << 8), motorOn ? 200 : 0);
        EXPECT_EQ(t->status, motorOn ? 0u : 1u) << "the tape plays to its end only with the motor on";
        EXPECT_EQ(r->m->elevel, 0);
        r->m->tape = nullptr;
        kvoTapeFree(t);
    }
}

int harness(std::vector<std::string> args) {
    std::vector<char *> argv{(char *)"kvoheadless"};
    for (std::string &s : args) argv.push_back(s.data());
    return kvoHeadlessRun((int)argv.size(), argv.data());
}

// The pulses of a tape image as the harness's --tape reads it (its format class in a script state of its own, so
// the pauses' pulses come out the same), counted over the runs that take time. -1 when it cannot be read.
long tapePulses(const std::string &path) {
    lua_State *L = kvo::headless::newScriptState();
    const std::string err = kvo::headless::runScript(L,
                                                     "local images = require('kvo.devices.storage.tape.images')\n"
                                                     "__tape = images.detach(images.open(...))\n",
                                                     path);
    kvoTapeS *tape = nullptr;
    if (err.empty()) {
        lua_getglobal(L, "__tape");
        tape = (kvoTapeS *)(uintptr_t)lua_tonumber(L, -1);
    }
    lua_close(L);
    if (!tape) {
        ADD_FAILURE() << "cannot read " << path << ": " << err;
        return -1;
    }
    long n = 0;
    for (kvoTapeBlockS *b = tape->head; b; b = b->next)
        for (u64 i = 0; i < b->index; i++)
            if (b->pulses[i].duration && b->pulses[i].duration < KVO_TAPE_MARKER) n += b->pulses[i].count;
    kvoTapeFree(tape);
    return n;
}

// A CAS file through the harness: a RAM program (--load, --jump) counts the level changes at AY port A bit 7
// while the tape plays. With the motor on it sees every pulse of the tape; with the motor off none. The firmware
// only turns the motor off and puts pages 2 and 3 on the RAM slot, so that the program can be loaded.
TEST(MsxHarness, CasFilePlaysThroughTheCassetteInput) {
    const std::string cas = temp("count.cas"), rom = temp("count.rom"), prog = temp("count.bin"),
                      ram = temp("count.ram");
    auto write = [](const std::string &path, const std::vector<u8> &v) {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(v.data(), 1, v.size(), f);
        fclose(f);
    };
    const std::vector<u8> marker = {0x1F, 0xA6, 0xDE, 0xBA, 0xCC, 0x13, 0x7D, 0x74};
    std::vector<u8> image = marker;
    for (u8 b : {0x55, 0x00, 0xFF, 0x3C}) image.push_back(b);
    write(cas, image);
    // DI; mode 0x82; port C bit 4 set (motor off); pages 2 and 3 on slot 2; JR $.
    write(rom, {0xF3, 0x3E, 0x82, 0xD3, 0xAB, 0x3E, 0x09, 0xD3, 0xAB, 0x3E, 0xA0, 0xD3, 0xA8, 0x18, 0xFE});
    const long pulses = tapePulses(cas);
    ASSERT_GT(pulses, 15872);
    for (bool motorOn : {true, false}) {
        SCOPED_TRACE(motorOn ? "motor on" : "motor off");
        // At 0xC000: DI; port C bit 4 reset (motor on) or set; AY register 14; HL = 0, B = 0;
        // loop: IN A,(0xA2); AND 0x80; CP B; JR Z,loop; LD B,A; INC HL; LD (0xC100),HL; JR loop.
        write(prog, {0xF3, 0x3E, (u8)(motorOn ? 0x08 : 0x09), 0xD3, 0xAB, 0x3E, 0x0E, 0xD3, 0xA0, 0x21, 0x00, 0x00,
                     0x06, 0x00, 0xDB, 0xA2, 0xE6, 0x80, 0xB8, 0x28, 0xF9, 0x47, 0x23, 0x22, 0x00, 0xC1, 0x18, 0xF2});
        ASSERT_EQ(harness({"--machine", "kvoMSXHx10", "--rom", rom, "--boot-frames", "1", "--load",
                           "0xC000:" + prog, "--jump", "0xC000", "--tape", cas, "--warp", "--frames", "260",
                           "--dump-ram", ram}),
                  0);
        const std::vector<u8> seen = readAll(ram);
        ASSERT_EQ(seen.size(), 0x10000u);
        EXPECT_EQ(seen[0xC100] | (seen[0xC101] << 8), motorOn ? pulses : 0);
    }
    for (const std::string &f : {cas, rom, prog, ram}) remove(f.c_str());
}

// Every model boots its C-BIOS image to the "No cartridge found." screen.
TEST(MsxHarness, BootsCbiosOnEveryModel) {
    if (cbios("cbios_main_msx1.rom").empty()) FAIL() << "cbios is not installed (tools/setup.sh installs it)";
    struct Case {
        const char *prefix, *localization;
    } cases[] = {{"kvoMSXHx10", "EU/INT"}, {"kvoMSXHx10D", "JP"}, {"kvoMSXHx10S", "JP"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix);
        const std::string vram = temp(std::string(c.prefix) + ".vram"), png = temp(std::string(c.prefix) + ".png");
        ASSERT_EQ(harness({"--machine", c.prefix, "--frames", "300", "--dump-vram", vram, "--png", png}), 0);
        const std::vector<u8> v = readAll(vram);
        ASSERT_EQ(v.size(), 0x4000u);
        const std::string text(v.begin(), v.end());
        EXPECT_NE(text.find("No cartridge found."), std::string::npos);
        EXPECT_NE(text.find(std::string("Localization: ") + c.localization), std::string::npos);
        remove(vram.c_str());
    }
    // A firmware file too large is refused.
    const std::string big = temp("big.rom");
    FILE *f = fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<u8> z(0x8001, 0);
    fwrite(z.data(), 1, z.size(), f);
    fclose(f);
    EXPECT_NE(harness({"--machine", "kvoMSXHx10", "--rom", big}), 0);
    remove(big.c_str());
}

}  // namespace
