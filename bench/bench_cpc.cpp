// bench_cpc -- the CPC 6128 through the headless harness: in warp at the BASIC prompt, bare and with the X-Mem
// and the Dandanator attached, and with a busy program (LDIR over the screen, gate-array colour writes), then the
// frame loop with pixels at the prompt; the 6128 Plus in warp at the BASIC prompt of its system cartridge, and
// running a cartridge (assembled with pasmo) that shows all 16 sprites with three DMA channels looping into the
// PSG, in warp and in the frame loop with pixels. Prints
// times real time (4,000,000 ticks a second).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/native/machines/harness.h"
#include "../tests/native/machines/plusCart.h"

namespace {

using kvotest::harness;

// At 4000h: DI; loop: LD HL,C000h; LD DE,C001h; LD BC,3FFFh; LDIR; LD BC,7F00h; OUT (C),C; LD A,(4050h);
// INC A; LD (4050h),A; AND 1Fh; OR 40h; OUT (C),A; JR loop.
const unsigned char kBusy[] = {0xF3, 0x21, 0x00, 0xC0, 0x11, 0x01, 0xC0, 0x01, 0xFF, 0x3F, 0xED,
                               0xB0, 0x01, 0x00, 0x7F, 0xED, 0x49, 0x3A, 0x50, 0x40, 0x3C, 0x32,
                               0x50, 0x40, 0xE6, 0x1F, 0xF6, 0x40, 0xED, 0x79, 0x18, 0xE1};

// The sprite and DMA cartridge: unlock, register page, a colour RAM of assorted colours, 16 sprites of 32 x 32
// pixels over the screen, three DMA lists (REPEAT 4095: LOAD a tone period, LOOP; STOP) restarted by the
// processor whenever one has stopped.
const std::string kPlusCart = std::string(R"(
        org 0
        di
        ld sp, 0C000h
)") + kvotest::kPlusUnlock + R"(
        ld hl, 6400h
colour: ld a, l
        rlca
        rlca
        xor l
        ld (hl), a
        inc hl
        ld a, l
        cp 40h
        jr nz, colour
        ld hl, 4000h
pixels: ld (hl), l
        inc hl
        ld a, h
        cp 50h
        jr nz, pixels
        ld hl, 6000h
        ld b, 16
        ld c, 0
attr:   ld (hl), c
        inc hl
        ld (hl), 0
        inc hl
        ld (hl), c
        inc hl
        ld (hl), 0
        inc hl
        ld (hl), 0Ah
        ld de, 4
        add hl, de
        ld a, c
        add a, 12
        ld c, a
        djnz attr
        ld hl, lists
        ld de, 8000h
        ld bc, 24
        ldir
main:   ld a, (6C0Fh)
        and 7
        cp 7
        jr z, main
        ld hl, 8000h
        ld (6C00h), hl
        ld hl, 8008h
        ld (6C04h), hl
        ld hl, 8010h
        ld (6C08h), hl
        ld a, 7
        ld (6C0Fh), a
        jr main
lists:  dw 2FFFh, 0064h, 4001h, 4020h
        dw 2FFFh, 0280h, 4001h, 4020h
        dw 2FFFh, 04A0h, 4001h, 4020h
)" + kvotest::kPlusSequence;

}  // namespace

int main() {
    const std::string fw = std::string(KVO_SHARED_DIR) + "/firmware/cpc/";
    std::vector<std::string> roms;
    for (const char *r : {"OS_6128_UK.rom", "BASIC_6128_UK.rom", "AMSDOS.rom"}) {
        if (FILE *f = fopen((fw + r).c_str(), "rb")) {
            fclose(f);
        } else {
            printf("skipped: no %s%s\n", fw.c_str(), r);
            return 0;
        }
        roms.push_back("--rom");
        roms.push_back(fw + r);
    }
    const std::string busy = "/tmp/kvo_bench_cpc_busy.bin";
    FILE *f = fopen(busy.c_str(), "wb");
    if (!f || fwrite(kBusy, 1, sizeof kBusy, f) != sizeof kBusy) return 1;
    fclose(f);
    auto with = [&roms](std::vector<std::string> args) {
        std::vector<std::string> a = {"--machine", "amstradCPC6128"};
        a.insert(a.end(), roms.begin(), roms.end());
        a.insert(a.end(), args.begin(), args.end());
        return harness(a);
    };
    int rc = with({"--warp", "--speed", "--frames", "3000"});
    printf("(above: warp, 6128 at the BASIC prompt)\n");
    // Erased flash on both boards; the cartridge does not boot, so the firmware's own prompt comes up.
    rc |= with({"--warp", "--speed", "--frames", "3000", "--xmem", "/dev/null", "--dandanator", "/dev/null",
                "--dandanator-boot", "off"});
    printf("(above: warp, 6128 at the BASIC prompt with the X-Mem and the Dandanator)\n");
    rc |= with({"--warp", "--speed", "--boot-frames", "100", "--load", "0x4000:" + busy, "--jump", "0x4000",
                "--frames", "3000"});
    printf("(above: warp, busy program: LDIR over the screen, gate-array colour writes)\n");
    rc |= with({"--speed", "--frames", "1000"});
    printf("(above: frame loop with pixels, 6128 at the BASIC prompt)\n");
    // The 6128 Plus: F1 on the start screen, then the BASIC prompt. Needs the built-in system cartridge.
    if (harness({"--machine", "amstradCPC6128plus", "--frames", "1"}) == 0) {
        rc |= harness({"--machine", "amstradCPC6128plus", "--warp", "--speed", "--boot-frames", "150", "--keys",
                       "58", "--frames", "3000"});
        printf("(above: warp, 6128 Plus at the BASIC prompt)\n");
    } else {
        printf("skipped: the 6128 Plus (no built-in system cartridge)\n");
    }
    const std::string cart = "/tmp/kvo_bench_cpc_plus.bin";
    if (kvotest::assembleCart(kPlusCart, cart)) {
        rc |= harness({"--machine", "amstradCPC6128plus", "--cart", cart, "--warp", "--speed", "--frames", "3000"});
        printf("(above: warp, 6128 Plus with 16 sprites and three DMA channels)\n");
        rc |= harness({"--machine", "amstradCPC6128plus", "--cart", cart, "--speed", "--frames", "1000"});
        printf("(above: frame loop with pixels, 6128 Plus with 16 sprites and three DMA channels)\n");
        remove(cart.c_str());
    } else {
        printf("skipped: the 6128 Plus sprite and DMA cartridge (pasmo is not installed)\n");
    }
    remove(busy.c_str());
    return rc;
}
