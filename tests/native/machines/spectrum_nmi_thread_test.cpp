// The NMI key pressed on another thread while the emulation thread runs a program that arms, disarms and pages
// the Multiface 128 through its ports: the key only raises the request, the machine loop calls the interface's
// NMI hook, so the interface's state has one writer (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "emulation/mixer.h"
#include "machines/spectrum/devices/multiface.h"
#include "machines/spectrum/spectrum128Core.h"

namespace {

TEST(SpectrumNmiThreads, KeyOnTheMainThreadHookOnTheEmulationThread) {
    const zx::ModelInfo *md = zx::findModel("spectrum128k");
    kvoMixer *mixer = kvoMixerNew(md->tm.frameT(), md->fps, md->tm.frameT() * md->fps / 32);
    kvoMixerAddChannels(mixer, 4);
    zxSpectrumS *m = md->create();
    md->configure(m, mixer);
    static std::vector<u32> video;
    video.assign((size_t)md->tm.width() * md->tm.height() + 64, 0);
    m->machine.video = video.data();
    m->machine.swap = [](kvoMachine *k) { k->video = video.data(); };
    kvoMultiface128 *d = kvoMultiface128Create();
    // 0066: LD HL,(2000h); INC HL; LD (2000h),HL; RETN: the entries counted in the interface RAM.
    const u8 entry[] = {0x2A, 0x00, 0x20, 0x23, 0x22, 0x00, 0x20, 0xED, 0x45};
    memcpy(d->rom + 0x66, entry, sizeof entry);
    kvoMultiface128Attach(d, m);
    m->machine.reset(&m->machine, 1);
    // At 8000: DI; loop: LD BC,7FFD; OUT (C),B (screen bit set); IN A,(BF) (pages in when armed); IN A,(3F)
    // (pages out); OUT (3F),A (releases the line, disarms); LD BC,0000 x3; JR loop.
    const u8 prog[] = {0xF3, 0x01, 0xFD, 0x7F, 0xED, 0x41, 0xDB, 0xBF, 0xDB, 0x3F, 0xD3, 0x3F,
                       0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x18, 0xEA};
    for (u32 i = 0; i < sizeof prog; i++) m->z80->setD(m->z80, (u16)(0x8000 + i), prog[i]);
    m->z80->r.pc = 0x8000;

    std::atomic<bool> done{false};
    std::thread emulation([&] {
        for (u32 f = 0; f < 150; f++) m->machine.frame(&m->machine);
        done = true;
    });
    u32 presses = 0;
    while (!done) {
        m->machine.keyDown(m, 74);  // Home: the NMI key
        m->machine.keyUp(m, 74);
        presses++;
        std::this_thread::yield();
    }
    emulation.join();
    EXPECT_GT(presses, 0u);
    // The hook ran on the emulation thread: the armed interface paged in at 0066 and counted the entry.
    EXPECT_GT(d->ram[0] | (d->ram[1] << 8), 0);
    m->machine.keyDown(m, 74);
    EXPECT_EQ(m->nmiRequest, 1);
    m->machine.frame(&m->machine);
    EXPECT_EQ(m->nmiRequest, 0);
    md->destroy(m);
    kvoMultiface128Free(d);
    kvoMixerDelete(mixer);
}

}  // namespace
