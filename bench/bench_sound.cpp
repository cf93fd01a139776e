// Host cost of one emulated second of each sound chip at its machine clock, feeding a mixer as the machine
// loops do (one mixer step per chip sample, the mixer reset once per 1,024-sample device buffer).
#include <chrono>
#include <cstdio>
#include <functional>

#include "chips/ay891x.h"
#include "chips/scc.h"
#include "chips/sn76489.h"
#include "chips/ym2413.h"
#include "emulation/mixer.h"

namespace {

kvoMixer *newMixer(u32 clock, u32 frames, u32 rate, u32 channels) {
    kvoMixer *m = kvoMixerNew(clock, frames, rate);
    kvoMixerAddChannels(m, channels);
    // A gentle low-pass, as the controller sets it.
    m->a0 = 0.2f; m->a1 = 0.4f; m->a2 = 0.2f; m->b1 = -0.6f; m->b2 = 0.2f;
    m->gainL = m->gainR = 0.8f;
    kvoMixerReset(m);
    kvoMixerRequest(m, 1024);
    return m;
}

// Runs `second` (one emulated second) repeatedly for about half a second of host time; prints the cost.
void report(const char *name, const char *clock, std::function<void()> second) {
    using clk = std::chrono::steady_clock;
    second();  // warm up
    int runs = 0;
    auto start = clk::now();
    double elapsed = 0;
    do {
        second();
        runs++;
        elapsed = std::chrono::duration<double>(clk::now() - start).count();
    } while (elapsed < 0.5);
    double perSecond = elapsed / runs;
    std::printf("%-8s %-28s %8.3f ms per emulated second  %6.3f %% of one core\n", name, clock,
                perSecond * 1e3, perSecond * 100.0);
}

inline void mix(kvoMixer *m, u32 &n) {
    kvoMixerStepInline(m);
    if (++n == 1024) {
        n = 0;
        kvoMixerReset(m);
        kvoMixerRequest(m, 1024);
    }
}

}  // namespace

int main() {
    {  // AY-3-8912 on the CPC: 1 MHz chip clock, 125 kHz tone clock.
        kvoMixer *m = newMixer(19968, 50, 125000, 4);
        ay891x ay{};
        ay.audio = m->input;
        ay891xReset(&ay);
        const u8 regs[][2] = {{0, 0x40}, {1, 1}, {2, 0x95}, {4, 0x33}, {5, 2}, {6, 9}, {7, 0x30},
                              {8, 15}, {9, 0x10}, {10, 12}, {11, 0x80}, {13, 14}};
        for (auto &r : regs) ay891xOut(&ay, r[0], r[1]);
        u32 n = 0;
        report("AY", "1 MHz (125,000 ticks)", [&] {
            for (int i = 0; i < 125000; i++) {
                ay891xStepInline(&ay);
                mix(m, n);
            }
        });
        kvoMixerDelete(m);
    }
    {  // SN76489 on the Master System: 3.579545 MHz / 16.
        kvoMixer *m = newMixer(59736, 60, 223721, 4);
        kvoPSG p{};
        psgReset<PsgSega>(&p);
        for (u8 b : {0x8E, 0x0F, 0x90, 0xA5, 0x08, 0xB4, 0xC2, 0x1A, 0xD8, 0xE4, 0xF3}) psgWrite<PsgSega>(&p, b);
        u32 n = 0;
        report("SN76489", "3.58 MHz / 16 (223,722 ticks)", [&] {
            for (int i = 0; i < 223722; i++) {
                psgTick<PsgSega>(&p, m->input);
                mix(m, n);
            }
        });
        kvoMixerDelete(m);
    }
    {  // YM2413 on the Japanese Master System: one sample per 72 CPU cycles, all nine channels playing.
        kvoMixer *m = newMixer(59736, 60, 49716, 5);
        static kvoYM2413 ym{};
        ym.output = &m->input[4];
        kvoYM2413Init(&ym);
        auto reg = [](u8 r, u8 v) { kvoYM2413Write(&ym, 0, r); kvoYM2413Write(&ym, 1, v); };
        for (int ch = 0; ch < 9; ch++) {
            reg((u8)(0x30 + ch), (u8)(((ch + 1) << 4) | 2));
            reg((u8)(0x10 + ch), (u8)(0x40 + ch * 17));
            reg((u8)(0x20 + ch), 0x19);
        }
        u32 n = 0;
        report("YM2413", "3.58 MHz / 72 (49,716 samples)", [&] {
            for (int i = 0; i < 49716; i++) {
                kvoYM2413Step(&ym);
                mix(m, n);
            }
        });
        kvoMixerDelete(m);
    }
    {  // Konami SCC on the MSX: one step (16 chip clocks) per mixer sample at 3.58 MHz / 16.
        kvoMixer *m = newMixer(59736, 60, 223722, 5);
        kvoSCC scc{};
        scc.out = &m->input[4];
        for (int i = 0; i < 128; i++) kvoSCCWrite(&scc, (u8)i, (u8)(i * 13));
        for (int k = 0; k < 5; k++) {
            kvoSCCWrite(&scc, (u8)(0x80 + 2 * k), (u8)(0x40 + k * 9));
            kvoSCCWrite(&scc, (u8)(0x8A + k), 12);
        }
        kvoSCCWrite(&scc, 0x8F, 0x1F);
        u32 n = 0;
        report("SCC", "3.58 MHz / 16 (223,722 steps)", [&] {
            for (int i = 0; i < 223722; i++) {
                kvoSCCStep(&scc);
                mix(m, n);
            }
        });
        kvoMixerDelete(m);
    }
    return 0;
}
