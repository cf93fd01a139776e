// Drives a machine of any family through its kvoMachine entries and its processor's bus callbacks with a byte
// program, as emulated software would: port writes and reads, memory writes, runs of clock steps, whole frames
// (drawn or in warp), resets, key presses and releases, code poked into memory and jumped to, instruction steps.
// Work is bounded: at most 4096 operations and `frames` frames' worth (`frameSteps` clock steps each) of steps.
#pragma once
#include <stdint.h>

#include <vector>

#include "chips/z80/z80.h"
#include "emulation/machine.h"
#include "program.h"

namespace fuzz {

// A frame buffer the machines draw into; each frame end puts the write pointer back at its start.
inline std::vector<uint32_t> &frameBuffer() {
    static std::vector<uint32_t> buf(1024 * 640);
    return buf;
}

inline void frameSwap(kvoMachine *m) { m->video = frameBuffer().data(); }

// Up to n clock steps within the budget (uncounted: program.h).
KVO_FUZZ_UNCOUNTED inline void runSteps(kvoMachine *km, uint32_t n, uint64_t &budget) {
    for (; n > 0 && budget > 0; n--, budget--) km->step(km);
}

inline void driveMachine(Program &prog, kvoMachine *km, z80 *z, uint32_t frameSteps, uint32_t frames = 8) {
    km->swap = frameSwap;
    km->video = frameBuffer().data();
    uint64_t budget = (uint64_t)frames * frameSteps;
    for (int ops = 0; ops < 4096 && !prog.done() && budget > 0; ops++) {
        switch (prog.u8() % 10) {
        case 0: {
            uint16_t port = prog.u16();
            uint8_t v = prog.u8();
            if (z->outF) z->outF(z, port, v);
            if (z->outL) z->outL(z, port, v);
            break;
        }
        case 1: z->in(z, prog.u16()); break;
        case 2: {
            uint16_t a = prog.u16();
            z->set(z, a, prog.u8());
            break;
        }
        case 3: runSteps(km, 1 + prog.u16(), budget); break;
        case 4:
            // A frame drawn, or one through the warp entry (no picture).
            if (budget < frameSteps) return;
            budget -= frameSteps;
            if (prog.u8() & 1)
                km->warp(km);
            else
                km->frame(km);
            break;
        case 5:
            // The beam starts again: so does the picture (as the controller's frame chain would).
            km->reset(km, prog.u8() & 1);
            km->video = frameBuffer().data();
            break;
        case 6: {
            uint8_t hid = prog.u8();
            if (hid & 0x80) km->keyUp(km, hid & 0x7F);
            else km->keyDown(km, hid);
            break;
        }
        case 7: {
            // Code: an address, a length and the bytes, poked there; then the processor jumps to it.
            uint16_t at = prog.u16();
            size_t n = 0;
            const uint8_t *code = prog.take(prog.u8(), &n);
            z80set poke = z->setD ? z->setD : z->set;  // the debugger's poke where the family has one
            for (size_t i = 0; i < n; i++) poke(z, (uint16_t)(at + i), code[i]);
            km->jump(km, at);
            break;
        }
        case 8: z->in(z, prog.u8()); break;
        case 9:
            if (budget < 64) return;
            budget -= 64;
            km->stepI(km);
            break;
        }
    }
}

}  // namespace fuzz
