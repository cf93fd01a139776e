// Device target: the uPD765 and WD1793 floppy controllers over a disk made from the input, as emulated software
// drives them. The input gives the controller, the disk's geometry (1-4 tracks, 1-2 sides), one sector list
// (IDs, size codes, marks, CRC errors, gap) written onto every track, raw cell bytes poked over the tracks, the
// write protection; the controller then seeks every track and reads its IDs and the whole track (when bit 1 of
// the first byte is set: that takes about a second per input here), then runs the rest of the input as a program of register writes and reads, bit-cell steps, motor and disk changes. Work per
// input is bounded: at most 4096 operations and a fixed number of steps.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "program.h"
#include "storage/disk.h"
#include "storage/upd765.h"
#include "storage/wd1793.h"

namespace {

constexpr uint64_t kProgramSteps = 300000;
// Steps a command may take: two and a half revolutions of the disk's longest track (8 cells a byte), which a
// short track (the input picks 256-4351 bytes a side; a real one holds about 6250) keeps small.
uint64_t gCommandSteps;

std::vector<uint8_t> gPattern;

kvoDisk *makeDisk(fuzz::Program &prog) {
    uint16_t tracks = 1 + prog.u8() % 4;
    uint8_t sides = 1 + prog.u8() % 2;
    uint32_t side = 256 + prog.u16() % 4096;
    gCommandSteps = side * 8 * 5 / 2;
    kvoDisk *d = kvoDiskCreate(tracks, sides, 100);
    kvoDiskSector list[20];
    uint32_t n = prog.u8() % 19;
    uint8_t keep = prog.u8();  // bit 0: IDs as given, not the track and side they lie on
    for (uint32_t i = 0; i < n; i++) {
        kvoDiskSector &s = list[i];
        s.track = prog.u8();
        s.side = prog.u8();
        s.sector = prog.u8();
        s.size = prog.u8();
        uint8_t f = prog.u8();
        s.flag = f & 1 ? 0xF8 : 0xFB;
        s.error = (f >> 1) & 3;
        s.rsize = 128u << (s.size & 7);
        if (s.rsize > gPattern.size()) s.rsize = (uint32_t)gPattern.size();
        s.data = gPattern.data();
    }
    list[n] = {};
    list[n].error = 0xFF;
    uint8_t gap3 = prog.u8();
    for (uint16_t t = 0; t < tracks; t++) {
        uint8_t *buf = (uint8_t *)kvoDiskCreateTrack(d, t, side);
        if (!buf) continue;
        for (uint8_t h = 0; h < sides; h++) {
            if (!(keep & 1))
                for (uint32_t i = 0; i < n; i++) list[i].track = (uint8_t)t, list[i].side = h;
            kvoDiskEncodeTrack(buf, d->index[t].size * 2, h, list, gap3);
        }
    }
    for (uint32_t pokes = prog.u8() % 16; pokes > 0; pokes--) {
        kvoDiskTrack &tk = d->index[prog.u8() % tracks];
        uint16_t at = prog.u16();
        uint8_t v = prog.u8();
        if (tk.data) tk.data[at % (tk.size * 2)] = v;
    }
    d->wp = prog.u8() & 1;
    return d;
}

// ---- uPD765 ----

// The command loops poll the status every step: they are left uncounted (program.h).
struct Upd {
    kvoUpd765 *u;
    uint64_t steps = 0;
    void step() {
        kvoUpd765Step(u);
        steps++;
    }
    // Up to n steps, not past `end`.
    KVO_FUZZ_UNCOUNTED void run(uint32_t n, uint64_t end) {
        for (; n > 0 && steps < end; n--) step();
    }
    // Writes a command and its parameters, then reads every execution and result byte until the controller is
    // idle again (or the steps run out).
    KVO_FUZZ_UNCOUNTED void command(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) {
            uint64_t limit = steps + gCommandSteps;
            while ((kvoUpd765ReadStatus(u) & 0xC0) != 0x80 && steps < limit) {
                if (kvoUpd765ReadStatus(u) & 0x40) kvoUpd765ReadData(u);
                step();
            }
            kvoUpd765WriteData(u, b);
        }
        uint64_t limit = steps + gCommandSteps;
        while (steps < limit) {
            uint8_t st = kvoUpd765ReadStatus(u);
            if ((st & 0xC0) == 0xC0) kvoUpd765ReadData(u);
            else if (!(st & 0x10)) break;
            step();
        }
    }
};

void runUpd765(fuzz::Program &prog, kvoDisk *d, bool readAll) {
    Upd c{kvoUpd765Create()};
    kvoUpd765Reset(c.u);
    kvoUpd765InsertDisk(c.u, d, 0);
    kvoUpd765Motor(c.u, 1);
    c.command({0x03, 0xAF, 0x03});  // Specify
    c.command({0x07, 0x00});        // Recalibrate
    c.command({0x08});              // Sense Interrupt Status
    for (uint8_t t = 0; readAll && t < d->tracks; t++) {
        c.command({0x0F, 0x00, t});
        c.command({0x08});
        for (uint8_t h = 0; h < d->sides; h++) {
            c.command({0x4A, (uint8_t)(h << 2)});                                     // Read ID
            c.command({0x42, (uint8_t)(h << 2), t, h, 0xC1, 0x02, 0x09, 0x2A, 0xFF});  // Read Track
        }
    }
    const uint64_t end = c.steps + kProgramSteps;
    for (int ops = 0; ops < 4096 && !prog.done() && c.steps < end; ops++) {
        switch (prog.u8() % 8) {
        case 0: kvoUpd765WriteData(c.u, prog.u8()); break;
        case 1: kvoUpd765ReadData(c.u); break;
        case 2: kvoUpd765ReadStatus(c.u); break;
        case 3:
            c.run(1 + prog.u16(), end);
            break;
        case 4: kvoUpd765Motor(c.u, prog.u8()); break;
        case 5: kvoUpd765InsertDisk(c.u, prog.u8() & 1 ? nullptr : d, prog.u8() % 3); break;
        case 6: kvoUpd765Reset(c.u); break;
        case 7: {
            // A whole command: the command byte and eight parameters.
            uint8_t b[9];
            for (uint8_t &x : b) x = prog.u8();
            c.command({b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8]});
            break;
        }
        }
    }
    kvoUpd765Free(c.u);
}

// ---- WD1793 ----

struct Wd {
    kvoWD1793 wd{};
    uint64_t steps = 0;
    void step() {
        kvoWD1793Step(&wd);
        steps++;
    }
    KVO_FUZZ_UNCOUNTED void run(uint32_t n, uint64_t end) {
        for (; n > 0 && steps < end; n--) step();
    }
    // Writes the command, reads every data request until the command ends (or the steps run out).
    KVO_FUZZ_UNCOUNTED void command(uint8_t cmd) {
        kvoWD1793Write(&wd, 0, cmd);
        uint64_t limit = steps + gCommandSteps;
        while (steps < limit) {
            uint8_t st = kvoWD1793Read(&wd, 0);
            if (st & 0x02) kvoWD1793Read(&wd, 3);
            if (!(st & 0x01)) break;
            step();
        }
    }
};

void runWd1793(fuzz::Program &prog, kvoDisk *d, bool readAll) {
    Wd c;
    kvoWD1793Reset(&c.wd);
    c.wd.disk[0] = d;
    c.wd.control |= 0xF000;  // every drive enabled, as the system port sets them
    c.command(0x08);         // Restore, spin-up
    for (uint8_t t = 0; readAll && t < d->tracks; t++) {
        kvoWD1793Write(&c.wd, 3, t);
        c.command(0x18);  // Seek
        for (uint8_t h = 0; h < d->sides; h++) {
            c.wd.side = h;
            c.command(0xC0);  // Read Address
            c.command(0xE0);  // Read Track
            kvoWD1793Write(&c.wd, 2, 1);
            c.command(0x90);  // Read Sector, multiple
        }
    }
    const uint64_t end = c.steps + kProgramSteps;
    for (int ops = 0; ops < 4096 && !prog.done() && c.steps < end; ops++) {
        switch (prog.u8() % 7) {
        case 0: {
            uint8_t a = prog.u8() & 3;
            kvoWD1793Write(&c.wd, a, prog.u8());
            break;
        }
        case 1: kvoWD1793Read(&c.wd, prog.u8() & 3); break;
        case 2:
            c.run(1 + prog.u16(), end);
            break;
        case 3: c.wd.side = prog.u8() & 1; break;
        case 4: c.wd.diskS = prog.u8() & 3; break;
        case 5: c.wd.disk[prog.u8() & 3] = prog.u8() & 1 ? nullptr : d; break;
        case 6: c.command(prog.u8()); break;
        }
    }
    kvoWD1793Forget(&c.wd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    gPattern.resize(16384);
    for (size_t i = 0; i < gPattern.size(); i++) gPattern[i] = (uint8_t)(i * 7 + (i >> 8));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Program prog(data, size);
    uint8_t how = prog.u8();
    kvoDisk *d = makeDisk(prog);
    if (how & 1) runWd1793(prog, d, how & 2);
    else runUpd765(prog, d, how & 2);
    kvoDiskFree(d);
    return 0;
}
