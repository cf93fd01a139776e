// diskPrograms.h -- Z80 programs that read floppy disks, assembled with pasmo by the disk tests and bench_spectrum:
// a +3 program reading through the uPD765, and stand-in ROM pages for the Pentagon (no Pentagon or TR-DOS image
// is at hand): page 0 boots into a stub that calls the TR-DOS entry 3D13, page 2 reads a sector there through the
// Beta disk ports.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "plusCart.h"

namespace kvotest {

// Reads sector 1 of track 0 into C000 over and over through ports 2FFD and 3FFD (polling RQM), its result bytes
// into BF00, and counts the reads in BE00.
inline const char *kPlus3Reader = R"(
        org 8000h
        di
        ld sp, 0bff0h
        ld hl, 0
        ld (0be00h), hl
        ld bc, 1ffdh
        ld a, 8
        out (c), a
loop:   ld hl, cmd
        ld e, 9
send:   ld bc, 2ffdh
w1:     in a, (c)
        jp p, w1
        ld a, (hl)
        inc hl
        ld b, 3fh
        out (c), a
        dec e
        jr nz, send
        ld hl, 0c000h
exec:   ld bc, 2ffdh
w2:     in a, (c)
        jp p, w2
        and 20h
        jr z, result
        ld b, 3fh
        in a, (c)
        ld (hl), a
        inc hl
        jr exec
result: ld hl, 0bf00h
r1:     ld bc, 2ffdh
r2:     in a, (c)
        jp p, r2
        and 10h
        jr z, done
        ld b, 3fh
        in a, (c)
        ld (hl), a
        inc hl
        jr r1
done:   ld hl, (0be00h)
        inc hl
        ld (0be00h), hl
        jr loop
cmd:    db 46h, 0, 0, 0, 1, 2, 1, 2ah, 0ffh
)";

// Every page: at 0 a boot that copies the stub to 8000 and runs it; the stub selects the 48 BASIC ROM, calls
// the TR-DOS entry 3D13 (the sector reader), counts the reads at 9202 and marks the return at 9200; it
// calls again and again with `loop`, else it waits. At 3D2F each page records
// which page ran (9000) and what port 1F read (9010 + page) after a data read above 3FFF, then returns.
inline std::string pentagonRomSource(int page, bool loop) {
    std::string s = R"(
        org 0
        di
        ld sp, 0bff0h
        ld hl, stub
        ld de, 8000h
        ld bc, stubEnd - stub
        ldir
        jp 8000h
stub:   ld bc, 7ffdh
        ld a, 10h
        out (c), a
again:  call 3d13h
        ld hl, (9202h)
        inc hl
        ld (9202h), hl
        ld a, 0aah
        ld (9200h), a
        ld a, )" + std::string(loop ? "1" : "0") + R"(
        or a
        jr nz, again
        jr $
stubEnd:
)";
    if (page == 2) s += R"(
; The reader: drive A side 0, Restore, then Read Sector 9 of track 0 into C000; the end status at 9001.
reader: ld a, 3ch
        out (0ffh), a
        ld a, 08h
        out (1fh), a
r1:     in a, (1fh)
        and 1
        jr nz, r1
        ld a, 9
        out (5fh), a
        ld a, 80h
        out (1fh), a
        ld de, 0c000h
rd:     in a, (0ffh)
        and 0c0h
        jr z, rd
        jp m, done
        in a, (7fh)
        ld (de), a
        inc de
        jr rd
done:   in a, (1fh)
        ld (9001h), a
        ret
)";
    s += "        org 3d13h\n";
    s += page == 2 ? "        jp reader\n" : "        ret\n";
    s += "        org 3d2fh\n        ld hl, (0c000h)\n        in a, (1fh)\n        ld (" +
         std::to_string(0x9010 + page) + "), a\n        ld a, " + std::to_string(page) +
         "\n        ld (9000h), a\n        ret\n";
    return s;
}

// The three stand-in pages, 16384 bytes each, written to files in `dir` named after `tag` (one set per test:
// the tests run side by side); empty when pasmo is missing.
inline std::vector<std::string> pentagonRoms(bool loop, const std::string &dir, const std::string &tag) {
    std::vector<std::string> out;
    for (int p = 0; p < 3; p++) {
        const std::string bin = dir + "kvo_pentagon_" + tag + "_rom" + std::to_string(p) + ".bin";
        if (!assembleCart(pentagonRomSource(p, loop), bin)) return {};
        std::vector<u8> data;
        readFile(bin, data, 16384);
        data.resize(16384, 0);
        FILE *f = fopen(bin.c_str(), "wb");
        if (!f) return {};
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        out.push_back(bin);
    }
    return out;
}

}  // namespace kvotest
