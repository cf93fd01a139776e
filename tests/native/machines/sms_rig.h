// sms_rig.h -- a Master System model under test: a plain cartridge of a test program, and the comparison of
// everything a program can see of two machines.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lumo/memory.h"
#include "machines/sega/sms.h"

namespace smstest {

// A plain cartridge of `image` (padded with 0xFF to 64 KB).
struct Cart {
    std::vector<u8> rom;
    segaSimpleCart *c;
    explicit Cart(const std::vector<u8> &image) {
        rom.assign(0x10000, 0xFF);
        std::copy(image.begin(), image.end(), rom.begin());
        c = segaSimpleCartCreate(rom.data(), 0xFFFF);
        c->cart.reset(&c->cart);
    }
    ~Cart() { lumoFree(c); }
};

// What a program can see: the processor, the clocks, memories, the chip's counters, flags, registers, sprite
// work, and the sound chip.
template <class R>
void expectSame(const R *x, const R *y) {
    EXPECT_EQ(x->machine.time, y->machine.time);
    EXPECT_EQ(x->cputime, y->cputime);
    EXPECT_EQ(memcmp(&x->z80.r, &y->z80.r, sizeof x->z80.r), 0) << "registers";
    EXPECT_EQ(x->z80.T, y->z80.T);
    EXPECT_EQ(x->z80.flags, y->z80.flags);
    EXPECT_EQ(x->z80.ipc, y->z80.ipc);
    EXPECT_EQ(x->z80.uops, y->z80.uops);
    EXPECT_EQ(x->lastRead, y->lastRead);
    EXPECT_EQ(memcmp(x->ram, y->ram, 0x2000), 0) << "RAM";
    EXPECT_EQ(memcmp(x->vdpMem, y->vdpMem, 0x4000), 0) << "VRAM";
    EXPECT_EQ(memcmp(x->vdpCRam, y->vdpCRam, sizeof x->vdpCRam), 0);
    EXPECT_EQ(memcmp(x->vdpSpriteUnits, y->vdpSpriteUnits, sizeof x->vdpSpriteUnits), 0);
    EXPECT_EQ(memcmp(x->vdpSpriteLine, y->vdpSpriteLine, sizeof x->vdpSpriteLine), 0);
    EXPECT_EQ(x->vdpLine, y->vdpLine);
    EXPECT_EQ(x->vdpChar, y->vdpChar);
    EXPECT_EQ(x->vdpCtrl, y->vdpCtrl);
    EXPECT_EQ(x->vdpCtrl2, y->vdpCtrl2);
    EXPECT_EQ(x->vdpStatus, y->vdpStatus);
    EXPECT_EQ(x->vdpAddress, y->vdpAddress);
    EXPECT_EQ(x->vdpData, y->vdpData);
    EXPECT_EQ(x->vdpSprC, y->vdpSprC);
    EXPECT_EQ(x->vdpIntC, y->vdpIntC);
    EXPECT_EQ(x->vdpHCounter, y->vdpHCounter);
    EXPECT_EQ(x->frame, y->frame);
    EXPECT_EQ(x->j2, y->j2);
    EXPECT_EQ(memcmp(&x->psg, &y->psg, sizeof x->psg), 0) << "sound chip";
}

}  // namespace smstest
