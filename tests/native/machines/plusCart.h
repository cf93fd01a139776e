// plusCart.h -- test cartridges of the Plus and GX4000 models, assembled with pasmo, for the machine tests and
// bench_cpc.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kvotest {

// Assembler lines that unlock the ASIC and map its register page with RMR2 0xB8 (lower ROM page 0 at 0x0000);
// the cartridge must also hold kPlusSequence.
inline const char *const kPlusUnlock = R"(
        ld bc, 0BC00h
        ld hl, sequence
        ld e, 16
unlock: ld a, (hl)
        out (c), a
        inc hl
        dec e
        jr nz, unlock
        ld bc, 7FB8h
        out (c), c
)";

// The unlock sequence, labelled `sequence`.
inline const char *const kPlusSequence = R"(
sequence: db 00h, 0FFh, 77h, 0B3h, 51h, 0A8h, 0D4h, 62h, 39h, 9Ch, 46h, 2Bh, 15h, 8Ah, 0CDh, 0EEh
)";

// Assembler lines that point every IM 2 vector at `label`: the table at 8000h (I = 80h) all 85h, a JP at 8585h.
inline std::string plusVectors(const std::string &label) {
    return R"(
        ld hl, 8000h
        ld de, 8001h
        ld bc, 256
        ld (hl), 85h
        ldir
        ld a, 0C3h
        ld (8585h), a
        ld hl, )" + label + R"(
        ld (8586h), hl
        ld a, 80h
        ld i, a
)";
}

// Assembles `source` with pasmo into the raw file `bin` (the source goes beside it); false when pasmo is
// missing or refuses the source.
inline bool assembleCart(const std::string &source, const std::string &bin) {
    const std::string src = bin + ".asm";
    FILE *f = fopen(src.c_str(), "w");
    if (!f) return false;
    fputs(source.c_str(), f);
    fclose(f);
    remove(bin.c_str());
    return system(("pasmo '" + src + "' '" + bin + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace kvotest
