// The CPC 6128 with the X-Mem and the Multiplay running in warp on the emulation controller's thread while this
// thread changes the X-Mem's switches under the controller's lock (as the panel does) and moves the Multiplay's
// mouse and presses its buttons without it (as the window does): built with ThreadSanitizer, any race fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "common/bufferChain.h"
#include "emulation/controller.h"
#include "emulation/mixer.h"
#include "machines/amstradcpc/amstradcpc.h"
#include "machines/amstradcpc/devices/multiplay.h"
#include "machines/amstradcpc/devices/xmem.h"

namespace {

// At 0: LD BC,#F992; loop: IN A,(C); INC C; IN A,(C); DEC C; JR loop (the Multiplay's port A movement).
constexpr u8 kProgram[] = {0x01, 0x92, 0xF9, 0xED, 0x78, 0x0C, 0xED, 0x78, 0x0D, 0x18, 0xF8};

TEST(CpcAddonsThreads, SwitchesAndMouseWhileTheMachineRuns) {
    kvoMixer *mixer = kvoMixerNew(2500, 50, 125000);
    kvoMixerAddChannels(mixer, 4);
    amstradCPC6128 *m = amstradCPC6128CreateMachine();
    ASSERT_NE(m, nullptr);
    amstradCPC6128Configure(m, mixer);
    kvoXmem *x = kvoXmemCreate();
    kvoCpcMultiplay *p = kvoCpcMultiplayCreate();
    kvoXmemAttach(x, m);
    kvoCpcMultiplayAttach(p, m);
    amstradCPC6128Reset(m, 1);
    memcpy(m->firmware, kProgram, sizeof kProgram);
    m->machine.mapper(&m->machine);
    brxBufferChain *chain = brxBufferChainNew(832, 288);
    kvoEmulationController *c = kvoEmulationControllerNew(&m->machine, chain, nullptr);
    const u64 start = m->machine.time;
    kvoEmulationControllerStart(c);
    kvoEmulationControllerWarp(c);
    for (u32 round = 0; round < 30; round++) {
        kvoEmulationControllerLock(c);
        x->control ^= 4;            // "ROM Enabled"
        x->control ^= round & 1;    // "Boot"
        kvoXmemMapper(m, x);
        kvoEmulationControllerUnlock(c);
        kvoCpcMultiplayMove(p, 0, 3, -2);
        kvoCpcMultiplayJoy(p, 1, 0x10, round & 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // (on a loaded host the machine's thread may not have run yet: it is waited for, up to a minute)
    u64 ran = start;
    for (int i = 0; i < 60000 && ran == start; i++) {
        kvoEmulationControllerLock(c);
        ran = m->machine.time;
        kvoEmulationControllerUnlock(c);
        if (ran == start) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kvoEmulationControllerPowerOff(c);
    EXPECT_GT(m->machine.time, start) << "the machine ran";
    kvoEmulationControllerFree(c);
    brxBufferChainFree(chain);
    kvoCpcMultiplayFree(p);
    kvoXmemFree(x);
    amstradCPC6128Free(m);
    kvoMixerDelete(mixer);
}

}  // namespace
