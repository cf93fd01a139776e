// msxCore.h -- the MSX core: slots and pages, the 8255, the AY ports, keyboard and joysticks, the cassette, the
// audio step, and KVO_MSX_DEFINE, the entries of one model's prefix. One design, three models, each defined in a
// file of its own (msx.cpp kvoMSXHx10, msxHx10D.cpp, msxHx10S.cpp), so that their warp loops, each with the
// processor inlined, are compiled in parallel. Included by those files only (C++ only).
#pragma once
#include <cstdlib>
#include <cstring>

#include "machines/dotMachine.h"
#include "machines/msx/msx.h"
#include "machines/msx/msxCart.h"
#include "storage/tape.h"

namespace msxm {

// Keyboard matrix by USB HID usage: (row << 8) | mask + 1, 0 = no key. Row 6 bit 3 (CAPS) takes usage 255,
// what the platform delivers for host keys without a usage code.
constexpr auto makeKeys() {
    struct {
        u16 v[256];
    } k{};
    constexpr u8 rows[9][8] = {
        {39, 30, 31, 32, 33, 34, 35, 36}, {37, 38, 56, 45, 46, 47, 48, 51}, {52, 49, 54, 55, 53, 0, 4, 5},
        {6, 7, 8, 9, 10, 11, 12, 13},     {14, 15, 16, 17, 18, 19, 20, 21}, {22, 23, 24, 25, 26, 27, 28, 29},
        {225, 224, 230, 255, 228, 58, 59, 60}, {61, 62, 41, 43, 77, 42, 75, 40}, {44, 74, 78, 76, 80, 82, 81, 79},
    };
    for (u32 r = 0; r < 9; r++)
        for (u32 b = 0; b < 8; b++)
            if (rows[r][b]) k.v[rows[r][b]] = (u16)((r << 8) | (1u << b));
    k.v[229] = k.v[225];  // right Shift
    return k;
}
constexpr auto kKeys = makeKeys();

// Joystick emulation: the key's joystick bit, 0 when it is not a joystick key.
constexpr u8 joyBit(u32 code) {
    switch (code) {
        case 82: return 0x01;  // Up
        case 81: return 0x02;  // Down
        case 80: return 0x04;  // Left
        case 79: return 0x08;  // Right
        case 29: case 44: return 0x10;  // Z, Space: trigger A
        case 27: return 0x20;  // X: trigger B
        default: return 0;
    }
}

// One allocation: the record first, then its memories.
template <class R, u32 RamSize>
struct Storage {
    R rec;
    u8 vram[0x4000];
    u8 cpuD[0x10000];
    u8 ram[RamSize];
    u8 rom[0x8000];
    u8 ramD[0x10000];
    u8 romD[0x8000];
    // The breakpoint hook's view of the pages (Msx::makePages): per page the reader the mapper left there and, where
    // that reader is the firmware slot's, the RAM slot's, a plain cartridge's (plainPage) or none, the page's debug
    // bytes by the address's low 14 bits.
    const void *pageReader[4];
    const u8 *pageD[4];
    // The whole-instruction path's memory (Msx::fastRead, fastWrite), made with the pages: per page its 16 KB where
    // the reader is the firmware slot's, the RAM slot's, a plain cartridge's or none (open bus), and where the writer
    // is the RAM slot's; null where the page has another handler (asked through it).
    const u8 *readPage[4];
    u8 *writePage[4];
};

template <class R, class V, bool Small>
struct Msx {
    using Rec = R;
    using Video = V;
    static constexpr u32 ramSize = Small ? 0x4000 : 0x10000;

    static Rec *of(z80 *z) { return dotm::rec<Rec>(z); }

    // ---- slot 0 and the RAM slot ----
    static u8 romRead(Rec *m, u16 a, void *) {
        if (a < 0x8000) return m->rom[a];
        if (Small && a >= 0xC000) return m->ram[a & 0x3FFF];
        return 0xFF;
    }
    static u8 romReadD(Rec *m, u16 a, void *) {
        if (a < 0x8000) return m->romD[a];
        if (Small && a >= 0xC000) return m->ramD[a & 0x3FFF];
        return 0;
    }
    static void romWrite(Rec *m, u16 a, u8 v, void *) {
        if (Small && a >= 0xC000) m->ram[a & 0x3FFF] = v;
    }
    static void romWriteD(Rec *m, u16 a, u8 v, void *) {
        if (a < 0x8000)
            m->romD[a] = v;
        else if (Small && a >= 0xC000)
            m->ramD[a & 0x3FFF] = v;
    }
    static u8 ramRead(Rec *m, u16 a, void *) { return m->ram[a]; }
    static u8 ramReadD(Rec *m, u16 a, void *) { return m->ramD[a]; }
    static void ramWrite(Rec *m, u16 a, u8 v, void *) { m->ram[a] = v; }
    static void ramWriteD(Rec *m, u16 a, u8 v, void *) { m->ramD[a] = v; }

    // The four pages' handlers from the slot register.
    static void mapper(Rec *m) {
        for (u32 p = 0; p < 4; p++) {
            const u32 s = (m->slot >> (2 * p)) & 3;
            m->slotR[p] = nullptr;
            m->slotRD[p] = nullptr;
            m->slotW[p] = nullptr;
            m->slotWD[p] = nullptr;
            m->bankTag[p] = nullptr;
            if (s == 0) {
                m->slotR[p] = romRead;
                m->slotRD[p] = romReadD;
                m->slotW[p] = romWrite;
                m->slotWD[p] = romWriteD;
            } else if (s == 2 && !Small) {
                m->slotR[p] = ramRead;
                m->slotRD[p] = ramReadD;
                m->slotW[p] = ramWrite;
                m->slotWD[p] = ramWriteD;
            } else if (m->slotMap[s]) {
                m->slotMap[s](m, p);
                m->bankTag[p] = m->slotTag[s];
            }
        }
        makePages(m);
    }
    // The debug bytes of the pages for the breakpoint hook and the pages of the whole-instruction path, made where
    // the mapper has set the pages' handlers.
    static constexpr u8 kNoDebug[0x4000] = {};
    static constexpr struct OpenBus {
        u8 v[0x4000];
        constexpr OpenBus() : v() {
            for (u8 &b : v) b = 0xFF;
        }
    } kOpenBus{};
    static Storage<Rec, ramSize> &storage(Rec *m) { return *reinterpret_cast<Storage<Rec, ramSize> *>(m); }
    static void makePages(Rec *m) {
        auto &s = storage(m);
        for (u32 p = 0; p < 4; p++) {
            const auto r = m->slotR[p];
            if (r == romRead)
                s.readPage[p] = p < 2 ? m->rom + p * 0x4000 : (Small && p == 3) ? m->ram : kOpenBus.v;
            else if (r == ramRead)
                s.readPage[p] = m->ram + p * 0x4000;
            else if (const u8 *b = plainPage<false>(m, p))
                s.readPage[p] = b;
            else
                s.readPage[p] = r ? nullptr : kOpenBus.v;
            const auto w = m->slotW[p];
            if (w == ramWrite)
                s.writePage[p] = m->ram + p * 0x4000;
            else
                s.writePage[p] = (w == romWrite && Small && p == 3) ? m->ram : nullptr;
        }
        for (u32 p = 0; p < 4; p++) {
            const auto r = m->slotRD[p];
            s.pageReader[p] = (const void *)r;
            if (r == romReadD)
                s.pageD[p] = p < 2 ? m->romD + p * 0x4000 : (Small && p == 3) ? m->ramD : kNoDebug;
            else if (r == ramReadD)
                s.pageD[p] = m->ramD + p * 0x4000;
            else if (!r)
                s.pageD[p] = kNoDebug;
            else if (const u8 *b = plainPage<true>(m, p))
                s.pageD[p] = b;
            else {  // a cartridge's: asked through the slot's handlers (no reader is the table's address)
                s.pageReader[p] = (const void *)s.pageD;
                s.pageD[p] = nullptr;
            }
        }
    }
    // The plain board's 16 KB at page p (its debug bytes with `Debug`) where its image covers the page without a
    // repeat inside it, else null: what its handler reads there (a & mask) at one place.
    template <bool Debug>
    static const u8 *plainPage(const Rec *m, u32 p) {
        if ((const void *)(Debug ? (const void *)m->slotRD[p] : (const void *)m->slotR[p]) !=
            (Debug ? (const void *)kvoMSXCartReadD : (const void *)kvoMSXCartRead))
            return nullptr;
        const kvoMSXCart *c = (const kvoMSXCart *)m->bankTag[p];
        if (c->mask < 0x3FFF || ((c->mask + 1) & c->mask)) return nullptr;
        return (Debug ? c->romD : c->rom) + ((p << 14) & c->mask);
    }
    static void runMapper(Rec *m) {
        if (m->machine.mapper) {
            m->machine.mapper(&m->machine);
            makePages(m);  // (whatever the mapper left)
        } else {
            mapper(m);
        }
    }

    // The cartridge boards whose byte (or debug byte, `Debug`) at a is the plain board's image or a window's bank,
    // read here without a call: the byte, or -1 when page p has another handler. The same bytes the boards'
    // handlers read (msxCart.cpp).
    template <bool Debug>
    static int cartByte(const Rec *m, u32 p, u16 a) {
        const void *r = Debug ? (const void *)m->slotRD[p] : (const void *)m->slotR[p];
        const void *t = m->bankTag[p];
        if (r == (Debug ? (const void *)kvoMSXCartReadD : (const void *)kvoMSXCartRead)) {
            const kvoMSXCart *c = (const kvoMSXCart *)t;
            return (Debug ? c->romD : c->rom)[a & c->mask];
        }
        if (r == (Debug ? (const void *)kvoMSXCartReadDKonami : (const void *)kvoMSXCartReadKonami) ||
            r == (Debug ? (const void *)kvoMSXCartReadDAscii8 : (const void *)kvoMSXCartReadAscii8)) {
            const kvoMSXCartAscii8 *c = (const kvoMSXCartAscii8 *)t;
            return (Debug ? c->bD : c->b)[(a >> 13) & 3][a & 0x1FFF];
        }
        if (r == (Debug ? (const void *)kvoMSXCartReadDKonamiSCC : (const void *)kvoMSXCartReadKonamiSCC)) {
            const kvoMSXCartKonamiSCC *c = (const kvoMSXCartKonamiSCC *)t;
            return (Debug ? c->bD : c->b)[(a >> 13) & 3][a & 0x1FFF];
        }
        if (r == (Debug ? (const void *)kvoMSXCartReadDAscii16 : (const void *)kvoMSXCartReadAscii16)) {
            const kvoMSXCartAscii16 *c = (const kvoMSXCartAscii16 *)t;
            return (Debug ? c->bD : c->b)[(a >> 14) & 1][a & 0x3FFF];
        }
        return -1;
    }

    // ---- bus ----
    // (the firmware and RAM slots' handlers and the common cartridge boards are known here and run without a call)
    // (small enough to be inlined into every opcode of the warp loop; the cartridges' pages out of line)
    __attribute__((always_inline)) static u8 memRead(z80 *z, u16 a) {
        Rec *m = of(z);
        const u32 p = a >> 14;
        const auto r = m->slotR[p];
        if (r == ramRead) return m->ram[a];
        if (r == romRead) return romRead(m, a, nullptr);
        return cartRead(m, a);
    }
    __attribute__((noinline)) static u8 cartRead(Rec *m, u16 a) {
        const u32 p = a >> 14;
        const auto r = m->slotR[p];
        if (!r) return 0xFF;
        const int b = cartByte<false>(m, p, a);
        return b >= 0 ? (u8)b : r(m, a, m->bankTag[p]);
    }
    // The whole-instruction path's reads and writes: through the pages made with the handlers (fastPages keeps them
    // where a run of whole instructions begins; in it only the mapper changes the handlers).
    __attribute__((always_inline)) static u8 fastRead(Rec *m, u16 a) {
        if (const u8 *b = storage(m).readPage[a >> 14]; __builtin_expect(b != nullptr, 1)) return b[a & 0x3FFF];
        return cartRead(m, a);
    }
    __attribute__((always_inline)) static void fastWrite(Rec *m, u16 a, u8 v) {
        if (u8 *b = storage(m).writePage[a >> 14]; __builtin_expect(b != nullptr, 1))
            b[a & 0x3FFF] = v;
        else
            memWrite(&m->z80, a, v);
    }
    static void fastPages(Rec *m) { makePages(m); }

    static void memWrite(z80 *z, u16 a, u8 v) {
        Rec *m = of(z);
        const u32 p = a >> 14;
        const auto w = m->slotW[p];
        if (w == ramWrite)
            ramWrite(m, a, v, nullptr);
        else if (w)
            w(m, a, v, m->bankTag[p]);
    }
    // One wait state per opcode fetch.
    static u32 memCon(z80 *z, u16) { return (z->flags & 2) ? 1 : 0; }

    // Port C upper half: motor, cassette output, key click.
    static void portCHigh(Rec *m, u8 n) {
        m->i8255C = (u8)((m->i8255C & 0x0F) | (n & 0xF0));
        m->ctrl = (m->ctrl & ~1u) | ((n >> 4) & 1);
        m->mic = (n >> 5) & 1;
        m->bepper = (n >> 7) & 1;
    }
    static void portCLow(Rec *m, u8 n) {
        m->i8255C = (u8)((m->i8255C & 0xF0) | (n & 0x0F));
        m->keySelect = n & 0x0F;
    }

    static void ppiWrite(Rec *m, u32 port, u8 v) {
        const u8 c = m->i8255Ctrl;
        switch (port) {
            case 0:
                if ((c & 0x70) == 0) {
                    m->i8255A = v;
                    m->slot = v;
                    runMapper(m);
                }
                break;
            case 1:
                if ((c & 0x07) == 0) m->i8255B = v;
                break;
            case 2:
                if ((c & 0x05) == 0) portCLow(m, v);
                if ((c & 0x68) == 0) portCHigh(m, v);
                break;
            default:
                if (v & 0x80) {
                    m->i8255Ctrl = v;
                    m->i8255A = m->i8255B = m->i8255C = 0;
                    if (!(v & 0x10)) {
                        m->slot = 0;
                        runMapper(m);
                    }
                    if (v & 0x01)
                        m->i8255C |= 0x0F;
                    else
                        m->keySelect = 0;
                    if ((v & 0x68) == 0x08) {
                        m->i8255C |= 0xF0;
                    } else {
                        m->ctrl &= ~1u;
                        m->mic = 0;
                        m->bepper = 0;
                    }
                } else {
                    const u32 b = (v >> 1) & 7;
                    const u8 n = (v & 1) ? (u8)(m->i8255C | (1u << b)) : (u8)(m->i8255C & ~(1u << b));
                    if (b < 4) {
                        if (!(c & 0x01)) portCLow(m, n);
                    } else if (!(c & 0x08)) {
                        portCHigh(m, n);
                    }
                }
        }
    }

    static u8 ppiRead(Rec *m, u32 port) {
        const u8 c = m->i8255Ctrl;
        switch (port) {
            case 0:
                if ((c & 0x70) == 0x10) m->i8255A = 0xFF;
                return m->i8255A;
            case 1:
                if ((c & 0x06) == 0x02) m->i8255B = dotm::ld(m->keyboard[m->keySelect]);
                return m->i8255B;
            case 2: return m->i8255C;
            default: return 0xFF;
        }
    }

    static u8 ioRead(z80 *z, u16 port) {
        Rec *m = of(z);
        const u8 p = (u8)port;
        switch (p & 0xF8) {
            case 0x98: return (p & 1) ? tms::statusRead(m) : tms::dataRead(m);
            case 0xA0:
                switch (p & 0x0F) {
                    case 0: m->aySelect = 15; return 0xFF;
                    case 1:
                        dotm::soundSync(m);
                        ay891xOut(&m->ay, m->aySelect, 0xFF);
                        return 0xFF;
                    case 2: return ay891xIn(&m->ay, m->aySelect);
                    default: return 0xFF;
                }
            case 0xA8: return ppiRead(m, p & 3);
            default: return 0xFF;
        }
    }

    static void ioWriteL(z80 *z, u16 port, u8 v) {
        Rec *m = of(z);
        const u8 p = (u8)port;
        switch (p & 0xF8) {
            case 0x98:
                if (p & 1)
                    tms::controlWrite<V>(m, v);
                else
                    tms::dataWrite(m, v);
                break;
            case 0xA0:
                if ((p & 7) == 0) {
                    m->aySelect = v & 0x0F;
                } else if ((p & 7) == 1) {
                    dotm::soundSync(m);
                    ay891xOut(&m->ay, m->aySelect, v);
                }
                break;
            case 0xA8:
                dotm::soundSync(m);  // (the key click and the cassette output)
                ppiWrite(m, p & 3, v);
                break;
            default: break;
        }
    }

    // ---- AY ports ----
    static u8 ayARead(void *t) {
        Rec *m = (Rec *)t;
        return (u8)((dotm::ld(m->joy[m->joySelect & 1]) & 0x7F) | (m->elevel << 7));
    }
    static u8 ayBRead(void *) { return 0xFF; }
    static void ayBWrite(void *t, u8 v) {
        Rec *m = (Rec *)t;
        m->ay15 = v;
        m->joySelect = (v >> 6) & 1;
    }

    // ---- run loop hooks ----
    static u8 lines(const Rec *m) { return tms::interrupt(m) ? 1 : 0; }
    static constexpr bool linesOfChip = true;

    // The cassette, every processor clock: playing sets the input level, recording samples the output.
    static void beforeClock(Rec *m) {
        kvoTapeS *t = (kvoTapeS *)m->tape;
        if (t && t->status && !(m->ctrl & 1)) {
            if (t->status == 1) {
                if (m->tapeT == 0)
                    m->tapeT = kvoTapeStep(t, &m->level, 0xFFFFFFFFu);
                else
                    m->tapeT--;
                m->elevel = m->level;
            } else {
                kvoTapeRecordStep(t, m->mic);
            }
        } else {
            m->level = 0;
            m->elevel = 0;
        }
    }

    // Whether the audio loop's sound may run behind the processor: no cartridge sound unit (its registers are
    // written through the cartridge's memory).
    static bool audioAhead(const Rec *m) { return !m->cartAudio[0] && !m->cartAudio[1]; }

    // Whether a run without a tape may leave its clocks' work to one call (the cassette input is then 0).
    static bool clocksQuiet(const Rec *m) { return !m->tape; }
    // n processor clocks of the cassette at once (the warp loop): one by one only while a tape moves.
    static void beforeClocks(Rec *m, u64 n) {
        const kvoTapeS *t = (const kvoTapeS *)m->tape;
        if (t && t->status && !(m->ctrl & 1)) {
            for (u64 j = 0; j < n; j++) beforeClock(m);
        } else if (n) {
            m->level = 0;
            m->elevel = 0;
        }
    }

    // The audio loop's share of a processor clock: the key click and the cassette signal summed into inputs 0
    // and 4 (only here, so running outside the audio loop leaves nothing behind), and every 16 clocks the AY, the
    // cartridge sound units and a mixer step. True when a mixer step ran.
    static bool audioClock(Rec *m, kvoMixer *mx) {
        float *in = mx->input;
        in[0] += (float)m->bepper;
        in[4] += (float)(m->mic ^ m->elevel);
        if (m->cputime & 15) return false;
        ay891xStepInline(&m->ay);
        if (m->cartAudio[0]) m->cartAudio[0](m->cartAudioTag[0]);
        if (m->cartAudio[1]) m->cartAudio[1](m->cartAudioTag[1]);
        in[0] *= 0.03125f;
        in[4] *= 0.03125f;
        kvoMixerStepInline(mx);
        in[0] = 0;
        in[4] = 0;
        return true;
    }

    // ---- keys ----
    static bool joyKey(Rec *m, u32 code, bool down) {
        const u32 e = m->machine.joyEmu;
        if (e != 1 && e != 2) return false;
        const u8 b = code <= 255 ? joyBit(code) : 0;
        if (!b) return false;
        if (down)
            dotm::clearBits(m->joy[e - 1], b);
        else
            dotm::setBits(m->joy[e - 1], b);
        return true;
    }
    static void keyDown(Rec *m, u32 code) {
        if (code > 255 || joyKey(m, code, true)) return;
        const u16 e = kKeys.v[code];
        if (e) dotm::clearBits(m->keyboard[e >> 8], (u8)e);
    }
    static void keyUp(Rec *m, u32 code) {
        if (code == 0xFFFFFFFFu) {
            for (u8 &row : m->keyboard) __atomic_store_n(&row, (u8)0xFF, __ATOMIC_RELAXED);
            return;
        }
        if (code > 255 || joyKey(m, code, false)) return;
        const u16 e = kKeys.v[code];
        if (e) dotm::setBits(m->keyboard[e >> 8], (u8)e);
    }

    static void reset(Rec *m, u32 hard) {
        z80_reset(&m->z80);
        m->i8255A = m->i8255B = m->i8255C = 0;
        m->slot = 0;
        runMapper(m);
        tms::reset(m, hard);
        for (u8 &row : m->keyboard) __atomic_store_n(&row, (u8)0xFF, __ATOMIC_RELAXED);
        if (hard) memset(m->ram, 0, ramSize);
        m->bepper = 0;
        for (u16 r = 0; r < 15; r++) ay891xOut(&m->ay, r, 0);
        m->ay.rndg = 1;
        m->joySelect = 0;
        __atomic_store_n(&m->joy[0], (u8)0xFF, __ATOMIC_RELAXED);
        __atomic_store_n(&m->joy[1], (u8)0xFF, __ATOMIC_RELAXED);
        if (m->cartAudioReset[0]) m->cartAudioReset[0](m->cartAudioTag[0]);
        if (m->cartAudioReset[1]) m->cartAudioReset[1](m->cartAudioTag[1]);
        ay891xReset(&m->ay);
        m->machine.time = 0;
    }

    static constexpr z80Contention con1 = memCon, con2 = z80NoWait, conIO = z80NoWait;

    // The firmware slot, the RAM slot and the cartridge boards: reads without side effects (another handler,
    // e.g. one a script installs, is not looked at).
    static int idleByte(Rec *m, u16 a, u64) {
        const u32 p = a >> 14;
        const auto r = m->slotR[p];
        if (r == romRead || r == ramRead) return r(m, a, nullptr);
        if (!r) return -1;
        if (const int b = cartByte<false>(m, p, a); b >= 0) return b;
        return kvoMSXCartQuietRead((const void *)r) ? r(m, a, m->bankTag[p]) : -1;
    }

    // The breakpoint hook: the page's debug byte, or the processor-address map. The page's debug bytes where the
    // mapper left a reader of the firmware or RAM slot (or none) and the page still has it, else the reader's.
    __attribute__((aligned(64))) static u8 breakpoint(z80 *z, u16 pc) {
        Rec *m = of(z);
        const u32 p = pc >> 14;
        const auto &s = *reinterpret_cast<const Storage<Rec, ramSize> *>(m);
        if (__builtin_expect((const void *)m->slotRD[p] != s.pageReader[p], 0)) return readerBreakpoint(m, pc);
        if ((m->cpuD[pc] | s.pageD[p][pc & 0x3FFF]) & 0x0F) kvoControllerSetDebugStop(m->machine.controller);
        return 0;
    }
    // The same in a run of whole instructions, where the pages stay as the mapper made them (fastPages).
    __attribute__((always_inline)) static u8 fastBreakpoint(z80 *z, u16 pc) {
        Rec *m = of(z);
        const u8 *d = storage(m).pageD[pc >> 14];
        if (__builtin_expect(d == nullptr, 0)) return readerBreakpoint(m, pc);
        if ((m->cpuD[pc] | d[pc & 0x3FFF]) & 0x0F) kvoControllerSetDebugStop(m->machine.controller);
        return 0;
    }
    // (the firmware and RAM slots' debug readers run without a call; the others through one that ends the hook)
    __attribute__((noinline)) static u8 readerBreakpoint(Rec *m, u16 pc) {
        const u32 p = pc >> 14;
        u8 d = m->cpuD[pc];
        const auto r = m->slotRD[p];
        if (r == romReadD)
            d |= romReadD(m, pc, nullptr);
        else if (r == ramReadD)
            d |= ramReadD(m, pc, nullptr);
        else if (const int b = r ? cartByte<true>(m, p, pc) : -1; b >= 0)
            d |= (u8)b;
        else
            return pageBreakpoint(m, pc, d);
        if (d & 0x0F) kvoControllerSetDebugStop(m->machine.controller);
        return 0;
    }
    __attribute__((noinline)) static u8 pageBreakpoint(Rec *m, u16 pc, u8 d) {
        const u32 p = pc >> 14;
        if (m->slotRD[p]) d |= m->slotRD[p](m, pc, m->bankTag[p]);
        if (d & 0x0F) kvoControllerSetDebugStop(m->machine.controller);
        return 0;
    }

    static Rec *create() {
        using S = Storage<Rec, ramSize>;
        S *s = (S *)calloc(1, sizeof(S));
        if (!s) return nullptr;
        Rec *m = &s->rec;
        z80Init(&m->z80, 0);
        m->tmsMem = s->vram;
        m->cpuD = s->cpuD;
        m->ram = s->ram;
        m->rom = s->rom;
        m->ramD = s->ramD;
        m->romD = s->romD;
        m->ay.tag = m;
        makePages(m);
        return m;
    }

    static void configure(Rec *m, kvoMixer *mixer) {
        dotm::Entries<Msx>::install(m, mixer);
        // The one wait state comes in the opcode fetches' M1 cycles: the processor's steps are only those that
        // call the machine.
        z80Fuse(&m->z80, 1);
        m->machine.mapper = [](kvoMachine *k) { mapper(reinterpret_cast<Rec *>(k)); };
        m->machine.device = nullptr;
        m->z80.breakHandler = breakpoint;
        m->ay.tag = m;
        m->ay.devARead = ayARead;
        m->ay.devBRead = ayBRead;
        m->ay.devBWrite = ayBWrite;
        m->ay.devAWrite = nullptr;
    }

    static u8 peek(Rec *m, u16 a) {
        const u32 p = a >> 14;
        return m->slotR[p] ? m->slotR[p](m, a, m->bankTag[p]) : 0xFF;
    }
    static void poke(Rec *m, u16 a, u8 v) {
        const u32 p = a >> 14;
        if (m->slotW[p]) m->slotW[p](m, a, v, m->bankTag[p]);
    }
};

using Hx10 = Msx<kvoMSXHx10, tms::Pal, false>;
using Hx10D = Msx<kvoMSXHx10D, tms::Ntsc, false>;
using Hx10S = Msx<kvoMSXHx10S, tms::Ntsc, true>;

}  // namespace msxm

#define KVO_MSX_DEFINE(P, T) \
    P *P##CreateMachine(void) { return T::create(); } \
    void P##Free(P *m) { free(m); } \
    void P##Configure(P *m, kvoMixer *mixer) { T::configure(m, mixer); } \
    void P##Mapper(P *m) { T::mapper(m); } \
    void P##DoFrame(P *m) { dotm::doFrame<T>(m); } \
    void P##DoStep(P *m) { dotm::doStep<T>(m); } \
    void P##DoStepI(P *m) { dotm::doStepI<T>(m); } \
    void P##DoWarp(P *m) { dotm::doWarp<T>(m); } \
    u32 P##WarpMatchesFrame(P *m) { return dotm::warpMatchesFrame<T>(m); } \
    void P##DoAudio(P *m) { dotm::doAudio<T>(m); } \
    void P##Reset(P *m, u32 hard) { T::reset(m, hard); } \
    void P##KeyDown(P *m, u32 code) { T::keyDown(m, code); } \
    void P##KeyUp(P *m, u32 code) { T::keyUp(m, code); } \
    u8 P##MemRead(z80 *z, u16 a) { return T::memRead(z, a); } \
    void P##MemWrite(z80 *z, u16 a, u8 v) { T::memWrite(z, a, v); } \
    u8 P##MemPeek(P *m, u16 a) { return T::peek(m, a); } \
    void P##MemPoke(P *m, u16 a, u8 v) { T::poke(m, a, v); } \
    u8 P##IORead(z80 *z, u16 p) { return T::ioRead(z, p); } \
    void P##IOWrite(z80 *, u16, u8) {} \
    void P##IOWriteL(z80 *z, u16 p, u8 v) { T::ioWriteL(z, p, v); } \
    u8 P##AyARead(void *m) { return T::ayARead(m); } \
    u8 P##AyBRead(void *m) { return T::ayBRead(m); } \
    void P##AyBWrite(void *m, u8 v) { T::ayBWrite(m, v); } \
    u8 P##Breakpoint(z80 *z, u16 pc) { return T::breakpoint(z, pc); } \
    void P##Jump(P *m, u16 a) { dotm::jump<T>(m, a); }

