// tms_rig.h -- a TMS9918A machine under test: the record with its own frame buffer and a swap hook that
// rewinds it (no controller, no chain), and helpers to set the chip up directly.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "emulation/controller.h"
#include "emulation/mixer.h"
#include "common/timer.h"
#include "chips/tms9918Core.h"
#include "machines/coleco/colecovision.h"
#include "machines/sega/sg1000.h"
#include "kvo_paths.h"

namespace tmstest {

// The first display pixel (x 0, line 0) in a frame of a locked monitor: 11 dots from the left, and down by the
// lines from the monitor's first visible row (16 after the frame end on the first vertical-sync line) to line 0.
constexpr u32 kLeft = 11;
template <class V>
constexpr u32 kTop = V::lastLine - V::vsyncOn - 16;
static_assert(kTop<tms::Ntsc> == 26 && kTop<tms::Pal> == 52);

template <class Rec, class V>
struct Rig {
    Rec *m = nullptr;
    kvoMixer *mixer = nullptr;
    std::vector<u32> buf, last;
    u32 swaps = 0;

    Rig(Rec *(*create)(), void (*configure)(Rec *, kvoMixer *)) {
        mixer = kvoMixerNew(V::lines * tms::kDots * 2 / 3, 60, 3579545 / 16);
        kvoMixerAddChannels(mixer, 4);
        m = create();
        configure(m, mixer);
        buf.assign((size_t)V::width * V::height, 0);
        m->machine.video = buf.data();
        m->machine.swap = [](kvoMachine *k) {
            Rig *r = rigs()[k];
            r->swaps++;
            r->last = r->buf;
            k->video = r->buf.data();
        };
        rigs()[&m->machine] = this;
        m->machine.reset(&m->machine, 1);
    }
    static std::map<kvoMachine *, Rig *> &rigs() {
        static std::map<kvoMachine *, Rig *> all;
        return all;
    }
    ~Rig() {
        rigs().erase(&m->machine);
        free(m);
        kvoMixerDelete(mixer);
    }
    Rig(const Rig &) = delete;

    void frame() { m->machine.frame(&m->machine); }
    void step() { m->machine.step(&m->machine); }
    void dots(u32 n) {
        for (u32 i = 0; i < n; i++) step();
    }
    // Runs dots until the chip stands before dot `ch` of line `line`.
    void seek(u16 line, u16 ch) {
        for (u32 i = 0; i < 2 * V::lines * tms::kDots && !(m->tmsLine == line && m->tmsChar == ch); i++) step();
        ASSERT_TRUE(m->tmsLine == line && m->tmsChar == ch);
    }
    void reg(u8 r, u8 v) { tms::writeRegister<V>(m, r, v); }
    void poke(u16 a, std::initializer_list<u8> bytes) {
        for (u8 b : bytes) m->tmsMem[a++ & 0x3FFF] = b;
    }
    // The colour of display pixel (x, y) in the last frame (x may be negative: the border).
    u32 pixel(int x, int y) const { return last.at((size_t)(kTop<V> + y) * V::width + kLeft + x) & 0xFFFFFF; }
    // Frames until the monitor has locked (from a reset, a few frames that end at the free-running limit move
    // the beam into the sync window); the last one is in `last`.
    void settle() {
        for (int i = 0; i < 12; i++) frame();
    }
};

using Sg = Rig<kvoSG1000NTSC, tms::Ntsc>;
inline Sg *newSg() { return new Sg(kvoSG1000NTSCCreateMachine, kvoSG1000NTSCConfigure); }

// Assembles a test program with pasmo (tests/native/machines/programs), or returns "" when pasmo is missing.
inline std::string assemble(const std::string &source, const std::string &equs, const std::string &out) {
    if (system("command -v pasmo >/dev/null 2>&1") != 0) return "";
    const std::string src = std::string(KVO_SOURCE_DIR) + "/tests/native/machines/programs/" + source;
    const std::string cmd = "pasmo " + equs + " '" + src + "' '" + out + "' >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "pasmo failed: " << cmd;
        return "";
    }
    return out;
}

// Runs frames (or, with `warp`, the controller's warp thread) until a breakpoint stops the machine, then powers
// the controller off. True when it stopped.
inline bool runToBreakpoint(kvoEmulationController *c, kvoMachine *k, bool warp) {
    if (warp) {
        kvoEmulationControllerStart(c);
        kvoEmulationControllerWarp(c);
        for (int i = 0; i < 5000 && !(kvoEmulationControllerStatus(c) & KVO_STATUS_DEBUG); i++) brxTimerSleep(1);
    } else {
        for (int i = 0; i < 100 && !(kvoEmulationControllerStatus(c) & KVO_STATUS_DEBUG); i++) k->frame(k);
    }
    const bool stopped = kvoEmulationControllerStatus(c) & KVO_STATUS_DEBUG;
    kvoEmulationControllerPowerOff(c);
    return stopped;
}

// What a program can see of a TMS9918A machine, for warp against the dot loop after as many dots (warp leaves out
// the fetches that only feed pixels; the monitor's beam is not the program's): the processor, the counters, the
// chip's registers, delay ring, flags, sprite search, sprite line (its collisions to come) and video memory, and
// `ramSize` bytes of RAM.
template <class R>
void expectSameToAProgram(const R *a, const R *b, size_t ramSize) {
    EXPECT_EQ(a->machine.time, b->machine.time);
    EXPECT_EQ(a->cputime, b->cputime);
    EXPECT_EQ(memcmp(&a->z80.r, &b->z80.r, sizeof a->z80.r), 0) << "registers";
    EXPECT_EQ(a->z80.T, b->z80.T);
    EXPECT_EQ(a->z80.flags, b->z80.flags);
    EXPECT_EQ(a->z80.uops, b->z80.uops);
    EXPECT_EQ(memcmp(a->tmsR, b->tmsR, sizeof a->tmsR), 0);
    EXPECT_EQ(a->tmsCtrl, b->tmsCtrl);
    EXPECT_EQ(a->tmsLine, b->tmsLine);
    EXPECT_EQ(a->tmsChar, b->tmsChar);
    EXPECT_EQ(a->tmsAddress, b->tmsAddress);
    EXPECT_EQ(a->tmsData, b->tmsData);
    EXPECT_EQ(a->tmsTemp, b->tmsTemp);
    EXPECT_EQ(a->tmsStatus, b->tmsStatus);
    EXPECT_EQ(a->tmsReadB, b->tmsReadB);
    EXPECT_EQ(a->tmsWriteB, b->tmsWriteB);
    EXPECT_EQ(a->tmsSprC, b->tmsSprC);
    EXPECT_EQ(memcmp(a->tmsDataBuffer, b->tmsDataBuffer, sizeof a->tmsDataBuffer), 0) << "delay ring";
    for (int i = 0; i < 4; i++) EXPECT_EQ(a->tmsSpriteUnits[i].sp, b->tmsSpriteUnits[i].sp) << "unit " << i;
    EXPECT_EQ(memcmp(a->tmsSpriteLine, b->tmsSpriteLine, sizeof a->tmsSpriteLine), 0) << "sprite line";
    EXPECT_EQ(memcmp(a->tmsMem, b->tmsMem, 0x4000), 0) << "video memory";
    EXPECT_EQ(memcmp(a->ram, b->ram, ramSize), 0) << "RAM";
}

// Warp frames of `a` one at a time, `b` stepped dot by dot to the same time after each, compared each time.
template <class Rig>
void expectWarpMatchesTheDotLoop(Rig &a, Rig &b, int frames, size_t ramSize) {
    for (int f = 0; f < frames && !testing::Test::HasFailure(); f++) {
        SCOPED_TRACE("warp frame " + std::to_string(f));
        a.m->machine.warp(&a.m->machine);
        while (b.m->machine.time < a.m->machine.time) b.m->machine.step(&b.m->machine);
        expectSameToAProgram(a.m, b.m, ramSize);
    }
}

// Frames from a reset on `frames`, and a fast boot's on `boot` (rigs holding their record in `m`): each of the
// first n - drawn through warp and the frame-end swap once the machine says a warp frame ends where a frame would
// (its monitor locked), the rest drawn. Returns how many went through warp.
template <class A, class R>
int bootBeside(A &frames, A &boot, u32 (*warpMatchesFrame)(R *), int n, int drawn) {
    int warped = 0;
    for (int f = 0; f < n; f++) {
        frames.m->machine.frame(&frames.m->machine);
        kvoMachine *k = &boot.m->machine;
        if (f < n - drawn && warpMatchesFrame(boot.m)) {
            k->warp(k);
            k->swap(k);
            warped++;
        } else {
            k->frame(k);
        }
    }
    return warped;
}

inline std::vector<u8> readAll(const std::string &path) {
    std::vector<u8> v;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return v;
    int c;
    while ((c = fgetc(f)) != EOF) v.push_back((u8)c);
    fclose(f);
    return v;
}

}  // namespace tmstest
