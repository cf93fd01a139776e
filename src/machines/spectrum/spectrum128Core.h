// spectrum128Core.h -- the paged Spectrum models as traits of the one Spectrum design (spectrumCore.h): 128K and
// +2, +2A and +2E, +3 and +3E, Pentagon 128. C++ only, never seen by the FFI.
//
// Each traits struct sets `paged` and answers, through static hooks, what the 48K design leaves to the model:
// memory reads and writes, contention, the I/O ports, the screen page, snow, the per-T-state AY clock, reset and
// the debugger's jump. The hooks are plain functions of the record, so the T-state loop stays one template.
#pragma once
#include "machines/spectrum/spectrum128.h"
#include "machines/spectrum/spectrumCore.h"
#include "storage/upd765.h"

namespace zx {

//                                lineT lines  int line, window  hsync vsync  line s/f   frame s/f  vis x      vis y
constexpr Timing k128        = {228, 311,   248, 2, 35,        188, 248,   440, 472,  279, 344,  32, 401,  16, 303};
constexpr Timing kPentagon   = {224, 320,   239, 161, 192,     181, 250,   432, 464,  280, 345,  42, 405,  16, 303};

// +2A and +3 memory wait states by t & 7.
constexpr u8 kContentionPlus2a[8] = {1, 0, 7, 6, 5, 4, 3, 2};

// The 128K and +2: port 7FFD pages RAM at C000 and picks the ROM; odd banks are contended.
template <class Self, class R>
struct Paged128 : Model48 {
    using Rec = R;
    using Fast = Self;
    static constexpr Timing tm = k128;
    static constexpr bool paged = true, snow = false, contended = true;
    static constexpr u32 romPages = 2, ramPages = 8;
    static constexpr u32 tapeThreshold = KVO_TAPE_STOP;
    static constexpr const u8 *contention = kContention;

    static Rec *of(z80 *z) { return static_cast<Rec *>(z->tag); }
    static const u8 *screen(Rec *m) { return m->ram[(m->memory7f & 8) ? 7 : 5]; }

    static void map(Rec *m) {
        m->bank[0] = m->rom[(m->memory7f >> 4) & 1];
        m->bank[1] = m->ram[5];
        m->bank[2] = m->ram[2];
        m->bank[3] = m->ram[m->memory7f & 7];
    }

    // The idle bus: the screen bytes in the 48K ULA's phase (ulaBusByte), 0xFF between them.
    static u8 floatingBus(Rec *m, u32 t, u32 line) {
        const int v = ulaBusByte(Self::screen(m), Self::busFirst, t, line);
        return v < 0 ? 0xFF : (u8)v;
    }

    static bool contendedAddr(Rec *m, u16 a) {
        return (a & 0xC000) == 0x4000 || ((a & 0xC000) == 0xC000 && (m->memory7f & 1));
    }
    static u32 memCon(z80 *z, u16 a) {
        Rec *m = of(z);
        return (Self::contendedAddr(m, a) && m->line <= 191 && m->t <= 127) ? Self::contention[m->t & 7] : 0;
    }
    static bool highContended(Rec *m, u32 hi) {
        return (hi >= 0x40 && hi <= 0x7F) || (hi >= 0xC0 && (m->memory7f & 1));
    }
    static u8 memRead(z80 *z, u16 a) { return of(z)->bank[a >> 14][a & 0x3FFF]; }
    static void memWrite(z80 *z, u16 a, u8 v) {
        if (a >= 0x4000) of(z)->bank[a >> 14][a & 0x3FFF] = v;
    }

    // Port 7FFD, unless paging is locked.
    static void write7f(Rec *m, u8 v) {
        if (m->memory7f & 0x20) return;
        m->memory7f = v;
        Self::map(m);
    }
    // The ULA port (every even port), as on the 48K.
    static void ulaWrite(Rec *m, u8 v) {
        m->portFe = v;
        m->border = m->palette[v & 7];
        m->mic = (v >> 3) & 1;
        m->ear = (v >> 4) & 1;
    }
    static u8 ulaRead(Rec *m, u16 port) {
        u8 v = 0xFF;
        for (u32 n = 0; n < 8; n++)
            if (!(port & (0x100u << n))) v &= ld(m->keyboard[n]);
        const u8 bit6 = (m->ear ^ m->level) & 1;
        return (u8)((v & ~0x40) | (bit6 << 6));
    }
    static void ayWrite(Rec *m, u16 port, u8 v) {
        if ((port & 0xC002) == 0x8000) {
            catchUpBootChips<Self>(m);
            ay891xOut(&m->ay, m->aySelect, v);
        }
        if ((port & 0xC002) == 0xC000) m->aySelect = v & 0x0F;
    }

    static u8 ioRead(z80 *z, u16 port) {
        Rec *m = of(z);
        if (!(port & 1)) return ulaRead(m, port);
        if ((port & 0xE0) == 0) return ld(m->kempston);
        if ((port & 0xC002) == 0xC000) return ay891xIn(&m->ay, m->aySelect);
        // The paging latch also takes what the idle bus holds when the port is read.
        const u8 v = floatingBusRead<Self>(m, z);
        if ((port & 0x8002) == 0) write7f(m, v);
        return v;
    }
    static void ioWrite(z80 *z, u16 port, u8 v) {
        Rec *m = of(z);
        if ((port & 0x8002) == 0) write7f(m, v);
        ayWrite(m, port, v);
        if (!(port & 1)) ulaWrite(m, v);
    }

    // Snow: the refresh address replaces the fetch when I points at a contended page; the 128K pairs the
    // half-cell with the line's parity.
    static bool snowAt(Rec *m, z80 *z, u32 t, u32 line) {
        if (!((z->T == 2 || z->T == 3) && (z->flags & 2))) return false;
        const u8 i = z->r.i;
        if (!((i & 0xC0) == 0x40 || (i >= 0xC0 && (m->memory7f & 1)))) return false;
        return (t & 4) ? !(line & 1) : (line & 1);
    }
    // Whether snowAt may answer true at some fetch while I and the paging stay as they are.
    static bool snowRisk(const Rec *m, const z80 *z) {
        const u8 i = z->r.i;
        return (i & 0xC0) == 0x40 || (i >= 0xC0 && (m->memory7f & 1));
    }
    static void fetched(Rec *, u32) {}

    // The AY runs at 1/16 of the CPU clock; its output slots belong to the mixer, when it has them.
    static void perT(Rec *m) {
        if ((m->machine.time & 15) == 0 && m->ay.audio) ay891xStepInline(&m->ay);
    }
    // The AY steps perT takes in the T-states after `from` up to `to`.
    static void catchUp(Rec *m, u64 from, u64 to) {
        if (m->ay.audio && to > from) ay891xStepMany(&m->ay, (to >> 4) - (from >> 4));
    }

    static void resetPaging(Rec *m) {
        m->memory7f = 0;
        m->aySelect = 0;
        Self::map(m);
        for (u16 r = 0; r < 14; r++) ay891xOut(&m->ay, r, 0);
        m->ay.rndg = 1;
    }
    static void reset(Rec *m, u32) { resetPaging(m); }

    // The debugger's jump leaves RAM 0 at C000, the 48 BASIC ROM, the normal screen and paging unlocked: bits
    // 0-3 and 5 are cleared, bit 4 set.
    static void jump(Rec *m) {
        m->memory7f = (u8)((m->memory7f & 0xC0) | 0x10);
        Self::map(m);
    }

    static void configure(Rec *m, kvoMixer *mixer) {
        m->ay.audio = (mixer && mixer->channels >= 4) ? &mixer->input[1] : nullptr;
    }
};

struct Spectrum128k : Paged128<Spectrum128k, zxSpectrum128kS> {};

// The +2A and +3: port 1FFD adds the ROM's high bit, the all-RAM configurations and the disk motor; banks 4-7
// are contended; the I/O ports are never contended; the idle bus keeps the last contended byte.
struct Plus2a;
template <class Self, class R>
struct Plus2aBase : Paged128<Self, R> {
    using B = Paged128<Self, R>;
    using Rec = R;
    using Fast = Plus2a;  // the +3 runs on the +2A's bus (its record begins with the +2A's)
    static constexpr bool con2Zero = true;
    static constexpr u32 romPages = 4;
    static constexpr bool contended = false;  // the I/O ports
    static constexpr const u8 *contention = kContentionPlus2a;

    static bool allRam(Rec *m) { return m->memory1f & 1; }
    static void map(Rec *m) {
        static constexpr u8 kAllRam[4][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {4, 5, 6, 3}, {4, 7, 6, 3}};
        if (allRam(m)) {
            const u8 *p = kAllRam[(m->memory1f >> 1) & 3];
            for (u32 i = 0; i < 4; i++) m->bank[i] = m->ram[p[i]];
        } else {
            m->bank[0] = m->rom[((m->memory7f >> 4) & 1) | ((m->memory1f >> 1) & 2)];
            m->bank[1] = m->ram[5];
            m->bank[2] = m->ram[2];
            m->bank[3] = m->ram[m->memory7f & 7];
        }
    }
    // Only the configuration bits (1-2) of 1FFD choose the contended all-RAM pages; bit 3 is the disk motor.
    static bool contendedAddr(Rec *m, u16 a) {
        if ((a & 0xC000) == 0x4000) return true;
        if ((a & 0xC000) == 0xC000 && (m->memory7f & 4)) return true;
        if (allRam(m)) {
            const u8 cfg = m->memory1f & 6;
            if (cfg == 2) return true;
            if (cfg >= 4 && a < 0xC000) return true;
        }
        return false;
    }
    static bool highContended(Rec *, u32) { return false; }

    static u8 memRead(z80 *z, u16 a) {
        Rec *m = B::of(z);
        const u8 v = m->bank[a >> 14][a & 0x3FFF];
        if (contendedAddr(m, a)) m->fbLatch = v;
        return v;
    }
    static void memWrite(z80 *z, u16 a, u8 v) {
        Rec *m = B::of(z);
        u8 &cell = m->bank[a >> 14][a & 0x3FFF];
        if (contendedAddr(m, a)) m->fbLatch = cell;
        if (a >= 0x4000 || allRam(m)) cell = v;
    }

    // The gate array drives its first screen byte 2 T-states after its wait of 1; between its fetches the idle
    // bus keeps the last contended byte.
    static constexpr u32 busFirst = 2;
    static u8 floatingBus(Rec *m, u32 t, u32 line) {
        const u8 *screen = Self::screen(m);
        const int v = ulaBusByte(screen, busFirst, t, line);
        if (v >= 0) return (u8)v;
        // A read taken after this T-state sees the byte the gate array fetches in it, which the frame loop
        // latches only after the CPU's part of the T-state.
        if (t != m->t || line != m->line) {
            const int f = ulaBusByte(screen, busFirst, m->t, m->line);
            if (f >= 0) return (u8)f;
        }
        return m->fbLatch;
    }
    static void fetched(Rec *m, u32 t) {
        if ((t & 7) == 5) m->fbLatch = (u8)m->attrL;
    }
    static bool snowAt(Rec *, z80 *, u32, u32) { return false; }
    static bool snowRisk(const Rec *, const z80 *) { return false; }

    static u8 ioRead(z80 *z, u16 port) {
        Rec *m = B::of(z);
        if (!(port & 1)) return B::ulaRead(m, port);
        if ((port & 0xE0) == 0) return ld(m->kempston);
        if ((port & 0xC002) == 0xC000) return ay891xIn(&m->ay, m->aySelect);
        // The idle bus shows only on the ports of the printer decoding (0000 xxxx xxxx xx01), with bit 0 set,
        // and not at all once paging is locked (7FFD bit 5).
        if ((port & 0xF003) == 0x0001 && !(m->memory7f & 0x20)) return (u8)(floatingBusRead<Self>(m, z) | 1);
        return 0xFF;
    }
    static void write1f(Rec *m, u8 v) {
        if (m->memory7f & 0x20) return;
        m->memory1f = v;
        Self::map(m);
    }
    static void ioWrite(z80 *z, u16 port, u8 v) {
        Rec *m = B::of(z);
        B::ayWrite(m, port, v);
        if ((port & 0xC002) == 0x4000) B::write7f(m, v);
        if ((port & 0xF002) == 0x1000) write1f(m, v);
        if (!(port & 1)) B::ulaWrite(m, v);
    }

    static void reset(Rec *m, u32 hard) {
        if (hard) {
            // Power-on RAM: eight bytes 0x00, then eight 0xFF.
            for (u32 p = 0; p < 8; p++)
                for (u32 i = 0; i < 16384; i++) m->ram[p][i] = (i & 8) ? 0xFF : 0x00;
        }
        m->memory1f = 0;
        B::resetPaging(m);
    }
    static void jump(Rec *m) {
        m->memory7f = (u8)((m->memory7f & 0xC0) | 0x10);
        m->memory1f = (u8)((m->memory1f & 0xFA) | 0x04);
        Self::map(m);
    }
    static void configure(Rec *m, kvoMixer *mixer) {
        B::configure(m, mixer);
        m->z80->con2 = zeroCon;  // internal cycles are never contended
    }
};

struct Plus2a : Plus2aBase<Plus2a, plus2aS> {};

// The +3 and +3E: the +2A with the floppy controller on ports 2FFD (status), 3FFD (data) and 1FFD bit 3 (the
// motor, switched by every write, locked paging or not). The controller steps every kPlus3DiskStep T-states
// (4 microseconds): in each T-state whose `time` has passed `ddtime`.
constexpr double kPlus3DiskStep = 14.3;
// Turns of a status-register wait the warp passed over on this thread (Plus3::pollSkip), for the tests.
inline thread_local u64 tPollTurnsSkipped = 0;

struct Plus3 : Plus2aBase<Plus3, plus3S> {
    using P = Plus2aBase<Plus3, plus3S>;
    static constexpr bool disk = true, pollSkips = true;

    static bool attach(Rec *m) {
        m->upd765 = kvoUpd765Create();
        if (!m->upd765) return false;
        m->upd765->tag = &m->machine;
        m->upd765->power = 1;
        m->ddtime = 0;
        return true;
    }
    static void detach(Rec *m) {
        kvoUpd765Free(m->upd765);
        m->upd765 = nullptr;
    }
    static void diskTo(Rec *m, u64 time) {
        const double t = (double)time;
        while (m->ddtime < t) {
            kvoUpd765Step(m->upd765);
            m->ddtime += kPlus3DiskStep;
        }
    }
    static void diskUpTo(Rec *m, u64, u64) { diskTo(m, m->machine.time); }

    // The warp passes over the turns of a wait on the main status register that would all read the same byte,
    // in the two forms +3DOS polls with: IN A,(C) then JP P back to it (22 T-states a turn, R + 3), and IN A,(C),
    // ADD A,A, JR NC back to it (28, R + 4). Each turn reads the register, leaves A and F to what it read
    // (a turn of the second form clears carry before the next IN) and changes nothing else but R; with
    // interrupts disabled, no NMI due, the loop in uncontended memory without breakpoints and the model's own
    // port handler, a run of turns that read the same byte differs from one turn only in R and the time. Called
    // as the I/O wait of an IN A,(C) from 2FFD in warpRun's inlined processor (the read comes 2 T-states after
    // the wait): it steps the controller to each later turn's read while that reads the same byte (up to the
    // run's end and within a line: the bus advances the beam by at most one line per tick), and returns the
    // skipped turns' T-states as the wait, so this IN is the first turn that may read something else.
    static u32 pollSkip(Rec *m, z80 *z, u16 port) {
        const BootChips &c = tBootChips;
        if (c.rec != m || !c.pollUntil || !(port & 1) || !(port & 0xE0) || (port & 0xF002) != 0x2000) return 0;
        if ((z->r.iff & 1) || nmiBit(m) || z->in != zx::ioRead<Plus3>) return 0;
        const u16 x = (u16)(z->r.pc - 2);
        auto at = [m](u16 a) { return m->bank[a >> 14][a & 0x3FFF]; };
        if (at(x) != 0xED || at((u16)(x + 1)) != 0x78) return 0;
        u32 period, rTurn;
        bool add;
        if (at((u16)(x + 2)) == 0xF2 && at((u16)(x + 3)) == (x & 0xFF) && at((u16)(x + 4)) == (x >> 8)) {
            period = 22, rTurn = 3, add = false;
        } else if (at((u16)(x + 2)) == 0x87 && at((u16)(x + 3)) == 0x30 && at((u16)(x + 4)) == 0xFB) {
            period = 28, rTurn = 4, add = true;
        } else {
            return 0;
        }
        for (u16 i = 0; i < 5; i++) {
            const u16 a = (u16)(x + i);
            if (contendedAddr(m, a) || (m->cpuD[a] & 0x0F)) return 0;
        }
        u64 read = m->machine.time + 2;
        diskTo(m, read);
        const u8 v = m->upd765->status;
        if (v & 0x80) return 0;  // this turn leaves the loop
        u32 k = 0;
        while ((k + 1) * period + 2 <= tm.lineT && read + period + 1 <= c.pollUntil) {
            read += period;
            diskTo(m, read);
            k++;
            if (m->upd765->status != v) break;
        }
        if (!k) return 0;
        z->r.r = (u8)((z->r.r & 0x80) | ((z->r.r + k * rTurn) & 0x7F));
        if (add) z->r.f &= (u8)~0x01;  // carry: the last skipped turn's ADD A,A
        tPollTurnsSkipped += k;
        return k * period;
    }
    static void perT(Rec *m) {
        P::perT(m);
        if ((double)m->machine.time > m->ddtime) {
            kvoUpd765Step(m->upd765);
            m->ddtime += kPlus3DiskStep;
        }
    }

    static u8 ioRead(z80 *z, u16 port) {
        Rec *m = of(z);
        if ((port & 1) && (port & 0xE0)) {
            if ((port & 0xF002) == 0x2000) {
                catchUpBootChips<Plus3>(m);
                return kvoUpd765ReadStatus(m->upd765);
            }
            if ((port & 0xF002) == 0x3000) {
                catchUpBootChips<Plus3>(m);
                return kvoUpd765ReadData(m->upd765);
            }
        }
        return P::ioRead(z, port);
    }
    static void ioWrite(z80 *z, u16 port, u8 v) {
        Rec *m = of(z);
        if ((port & 0xF002) == 0x3000) {
            catchUpBootChips<Plus3>(m);
            kvoUpd765WriteData(m->upd765, v);
        }
        if ((port & 0xF002) == 0x1000) {
            catchUpBootChips<Plus3>(m);
            kvoUpd765Motor(m->upd765, (u8)((v >> 3) & 1));
        }
        P::ioWrite(z, port, v);
    }

    static void reset(Rec *m, u32 hard) {
        P::reset(m, hard);
        kvoUpd765Reset(m->upd765);
        kvoUpd765Motor(m->upd765, 0);
        m->ddtime = 0;  // emulated time restarts at 0
    }
};

// The Pentagon 128: no contention, no snow, the border follows every write at once; reset keeps RAM.
//
// Its Beta disk interface: the WD1793 (`fdd`) answers ports 1F, 3F, 5F and 7F (its registers) and FF (the
// system register), decoded on (port & 0xE3), only while the TR-DOS ROM is active (`trrom`). An opcode fetch
// from 3D00-3DFF with the 48 BASIC ROM selected pages TR-DOS in before the byte is read; one from 4000 or above
// pages it out; a 7FFD write selecting the 128 BASIC ROM leaves it too. The controller steps whenever `time`
// reaches a multiple of kPentagonDiskStep (4 microseconds), in every run mode.
constexpr u32 kPentagonDiskStep = 14;

struct Pentagon : Paged128<Pentagon, zxpentagonS> {
    using B = Paged128<Pentagon, zxpentagonS>;
    static constexpr Timing tm = kPentagon;
    static constexpr bool contended = false, borderEveryT = true, keepRamOnReset = true;
    static constexpr u32 romPages = 3;
    static constexpr bool disk = true;

    static bool attach(Rec *m) {
        m->fdd.tag = &m->machine;
        m->fdd.control = 0x1000u;  // drive A switched on
        kvoWD1793Reset(&m->fdd);
        return true;
    }
    static void detach(Rec *m) { kvoWD1793Forget(&m->fdd); }

    // TR-DOS is active only over the 48 BASIC ROM (bit 4): `trrom` is 1 exactly while ROM page 2 is paged in.
    static void map(Rec *m) {
        if (!(m->memory7f & 0x10)) m->trrom = 0;
        const u32 r = (m->memory7f & 0x10) ? (m->trrom ? 2 : 1) : 0;
        m->bank[0] = m->rom[r];
        m->bank[1] = m->ram[5];
        m->bank[2] = m->ram[2];
        m->bank[3] = m->ram[m->memory7f & 7];
    }
    static u8 memRead(z80 *z, u16 a) {
        Rec *m = of(z);
        if (z->flags & 2) {
            if ((a & 0xFF00) == 0x3D00) {
                if (!m->trrom && (m->memory7f & 0x10)) {
                    m->trrom = 1;
                    map(m);
                }
            } else if (a >= 0x4000 && m->trrom) {
                m->trrom = 0;
                map(m);
            }
        }
        return m->bank[a >> 14][a & 0x3FFF];
    }
    static u32 memCon(z80 *, u16) { return 0; }
    static bool highContended(Rec *, u32) { return false; }
    static bool snowAt(Rec *, z80 *, u32, u32) { return false; }
    static bool snowRisk(const Rec *, const z80 *) { return false; }

    static bool beta(Rec *m, u16 port) { return m->trrom && (port & 0x83) == 0x03; }
    static bool betaSystem(u16 port) { return (port & 0xE3) == 0xE3; }

    // Reads never change the paging.
    static u8 ioRead(z80 *z, u16 port) {
        Rec *m = of(z);
        if (beta(m, port) || (m->trrom && betaSystem(port))) {
            catchUpBootChips<Pentagon>(m);
            if (betaSystem(port)) {
                const u32 c = m->fdd.control;
                return (u8)(((c & 0x420u) ? 0x80 : 0) | ((c & 0x100u) ? 0x40 : 0));
            }
            return kvoWD1793Read(&m->fdd, (u8)((port >> 5) & 3));
        }
        if (!(port & 1)) return ulaRead(m, port);
        if ((port & 0xE0) == 0) return ld(m->kempston);
        if ((port & 0xC002) == 0xC000) return ay891xIn(&m->ay, m->aySelect);
        return floatingBusRead<Pentagon>(m, z);
    }
    // The system register: bit 2 = 0 resets the controller; then the drive (bits 0-1), bit 3 to `control` bit
    // 2, the side (bit 4 = 0 selects side 1) and bit 6 to `control` bit 1.
    static void systemWrite(Rec *m, u8 v) {
        kvoWD1793 *wd = &m->fdd;
        if (!(v & 4)) kvoWD1793Reset(wd);
        wd->diskS = v & 3;
        wd->control = (wd->control & ~6u) | ((v & 8) ? 4u : 0) | ((v & 0x40) ? 2u : 0);
        wd->side = (v & 0x10) ? 0 : 1;
    }
    static void ioWrite(z80 *z, u16 port, u8 v) {
        Rec *m = of(z);
        if (beta(m, port) || (m->trrom && betaSystem(port))) {
            catchUpBootChips<Pentagon>(m);
            if (betaSystem(port))
                systemWrite(m, v);
            else
                kvoWD1793Write(&m->fdd, (u8)((port >> 5) & 3), v);
            return;
        }
        B::ioWrite(z, port, v);
    }

    static void perT(Rec *m) {
        B::perT(m);
        if (m->machine.time % kPentagonDiskStep == 0) kvoWD1793Step(&m->fdd);
    }
    // The steps of the multiples of kPentagonDiskStep after `from` up to `to`.
    static void diskUpTo(Rec *m, u64 from, u64 to) {
        for (u64 n = to / kPentagonDiskStep - from / kPentagonDiskStep; n; n--) kvoWD1793Step(&m->fdd);
    }

    static void reset(Rec *m, u32 hard) {
        if (hard) m->trrom = 0;
        resetPaging(m);
        kvoWD1793Reset(&m->fdd);
    }
};

// The paged models as the headless harness and the tests see them (ends with a null name); findModel finds them
// too.
extern const ModelInfo kPagedModels[];

}  // namespace zx
