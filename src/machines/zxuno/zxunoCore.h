// zxunoCore.h -- the ZX-Uno design, built once per model (C++ only, never seen by the FFI).
//
// A model is a traits struct (RAM pages, flash type, boot-mode page mask); the master tick is a template over
// the traits and the run mode (frame, single step, warp, audio), so each loop is compiled with its own constants
// and no mode tests inside. zxunoModels.cpp writes the extern "C" wrappers per prefix; zxunoFast.cpp holds the
// warp's bus for the Z80's inlined form, one for both models and every CPU speed. The keyboard handlers,
// the key table, the screen row table and the colours are the Spectrum family's (spectrumCore.h).
#pragma once
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "chips/ay891x.h"
#include "chips/z80/z80.h"
#include "emulation/controller.h"
#include "emulation/mixer.h"
#include "lumo/memory.h"
#include "machines/spectrum/divmmc.h"
#include "machines/spectrum/spectrumCore.h"
#include "machines/zxuno/zxuno.h"
#include "storage/flash.h"
#include "storage/sdspi.h"
#include "storage/tape.h"

namespace zxu {

using zx::ld;
using zx::Run;
using zx::st;
using zx::takeNmiRequest;

struct Uno41 {
    static constexpr u32 ramPages = 64;     // 8 KB pages: 512 KB
    static constexpr u32 flashType = 0;     // W25Q32, 4 MB
    static constexpr u8 bootPageMask = 0x1F;
};
struct Uno42 {
    static constexpr u32 ramPages = 256;    // 2 MB
    static constexpr u32 flashType = 1;     // W25Q128, 16 MB
    static constexpr u8 bootPageMask = 0x7F;
};

// ---- bits of the registers ----------------------------------------------------------------------------------
enum : u8 {
    BOOTM = 1, DIVEN = 2, DISNMI = 4, I2KB = 8, T128 = 0x10, DISCONT = 0x20, TPENT = 0x40, LOCK = 0x80,  // masterconf
    DIAY = 1, DITAY = 2, DI7FFD = 4, DI1FFD = 8, DIROM7F = 0x10, DIROM1F = 0x20, ENMMU = 0x40, DISD = 0x80,  // devctrl
    DIULAPLUS = 1, DITIMEX = 2, DIRADAS = 4,  // devctrl2
    RLINE8 = 1, ENARINT = 2, DISVINT = 4,     // rasterCtrl
};

// ---- timing ---------------------------------------------------------------------------------------------------
struct TimingRow {
    u16 lines, lineT, intLine, intFrom, intTo;
};
// By (masterconf >> 4) & 5: 48K, 128K (bit 4), Pentagon (bit 6, also with bit 4). Rows 2 and 3 cannot be chosen.
constexpr TimingRow kTiming[6] = {
    {312, 224, 248, 0, 32},    {311, 228, 248, 2, 34},    {312, 224, 248, 0, 32},
    {312, 224, 248, 0, 32},    {320, 224, 239, 161, 193}, {320, 224, 239, 161, 193},
};

// The master clock: 28 MHz; a ULA T-state every 8 ticks; one audio sample every 128.
constexpr u64 kMasterClock = 28000000;
constexpr u32 kTicksPerSample = 128;

// Monitor: 4 pixels per ULA T-state; the stored window is pixels 92-819 of monitor lines 16-303.
constexpr u32 kWinX0 = 92, kWinX1 = 819, kWinY0 = 16, kWinY1 = 303;
constexpr u32 kWidth = kWinX1 - kWinX0 + 1, kHeight = kWinY1 - kWinY0 + 1;
static_assert(kWidth == 728 && kHeight == 288);

// ULAplus colour of each palette byte GGGRRRBB, as 0x00BBGGRR.
constexpr auto makeUlaPlus() {
    struct {
        u32 v[256];
    } r{};
    constexpr u32 c3[8] = {0x00, 0x24, 0x49, 0x6D, 0x92, 0xB6, 0xDB, 0xFF};
    constexpr u32 c2[4] = {0x00, 0x6D, 0xB6, 0xFF};
    for (u32 i = 0; i < 256; i++) r.v[i] = c3[(i >> 2) & 7] | (c3[i >> 5] << 8) | (c2[i & 3] << 16);
    return r;
}
constexpr auto kUlaPlus = makeUlaPlus();
static_assert(kUlaPlus.v[0xFF] == 0xFFFFFF && kUlaPlus.v[0x1C] == 0xFF && kUlaPlus.v[0xE0] == 0xFF00 &&
              kUlaPlus.v[0x02] == 0xB60000);

// The text the core identifies itself with, then four zero bytes.
constexpr char kCoreId[17] = "EXP26-040418\0\0\0\0";


// ---- storage --------------------------------------------------------------------------------------------------
// One allocation per machine: the record first (the record pointer frees it all), then the page tables, the
// debug map, the boot ROM and the RAM.
template <class M>
struct Storage {
    zxUnoS rec;
    u32 events;  // port writes and breakpoint stops so far: the warp loop's sign to hand over
    u64 inlined; // instructions the warp ran in the Z80's inlined form (warpInlined)
    u8 *ramP[M::ramPages];
    u8 *romP[1];
    u8 *bankP[8];
    u8 cpuD[65536];
    u8 rom[8192];
    u8 ram[M::ramPages][8192];
    u8 contended[8]; // per 8 KB slot of addresses: the ULA delays its accesses (kept by the mapper)
};

template <class M>
inline Storage<M> *storage(zxUnoS *m) {
    return reinterpret_cast<Storage<M> *>(m);
}

// The instructions the warp has run in the inlined form (the fields before the RAM pages are at the same place in
// every model).
inline u64 inlinedInstructions(zxUnoS *m) { return storage<Uno41>(m)->inlined; }

inline zxUnoS *rec(z80 *z) { return static_cast<zxUnoS *>(z->tag); }

// The 16 KB bank the ULA shows: 5, or 7 with 7FFD bit 3.
inline const u8 *screen(const zxUnoS *m) { return m->ram[(m->memory7f & 8) ? 14 : 10]; }

// ---- mapping --------------------------------------------------------------------------------------------------
// Whether the ULA delays an access to address (or port) a: by address range, Timex pages and 7FFD.
inline bool contendedAddress(const zxUnoS *m, u16 a) {
    const u8 tx = m->memoryTimex;
    switch (a >> 13) {
        case 2: return !(tx & 0x04);
        case 3: return !(tx & 0x08);
        case 6: return !(tx & 0x40) && (m->memory7f & 5) == 5;
        case 7: return !(tx & 0x80) && (m->memory7f & 5) == 5;
        default: return false;
    }
}

template <class M>
void mapper(zxUnoS *m) {
    for (u32 slot = 0; slot < 8; slot++)
        storage<M>(m)->contended[slot] = !(m->masterconf & DISCONT) && contendedAddress(m, (u16)(slot << 13));
    u8 **bank = m->bank;
    u8 *rw = m->bankRW;
    auto bank16 = [&](u32 slot, u32 b) {
        bank[slot] = m->ram[2 * b];
        bank[slot + 1] = m->ram[2 * b + 1];
    };
    for (u32 s = 2; s < 8; s++) rw[s] = 1;
    if (m->masterconf & BOOTM) {
        bank[0] = bank[1] = m->rom[0];
        rw[0] = rw[1] = 0;
        bank16(2, 5);
        bank16(4, 2);
        const u32 p = m->mastermapper & M::bootPageMask;
        bank[6] = m->ram[2 * p];
        bank[7] = m->ram[2 * p + 1];
        return;
    }
    if (m->memory1f & 1) {
        static constexpr u8 kSpecial[4][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {4, 5, 6, 3}, {4, 7, 6, 3}};
        const u8 *b = kSpecial[(m->memory1f >> 1) & 3];
        for (u32 i = 0; i < 4; i++) bank16(2 * i, b[i]);
        rw[0] = rw[1] = 1;
    } else {
        u32 r = 0;
        if (!(m->devctrl & DIROM7F)) r |= (m->memory7f >> 4) & 1;
        if (!(m->devctrl & DIROM1F)) r |= (m->memory1f >> 1) & 2;
        bank[0] = m->ram[16 + 2 * r];
        bank[1] = m->ram[17 + 2 * r];
        rw[0] = rw[1] = 0;
        bank16(2, 5);
        bank16(4, 2);
        bank16(6, m->memory7f & 7);
    }
    if (const u8 tx = m->memoryTimex) {
        const u32 base = ((m->devctrl & ENMMU) && (m->configTimex & 0x80)) ? 56 : 48;
        for (u32 n = 0; n < 8; n++) {
            if (!(tx & (1u << n))) continue;
            bank[n] = m->ram[base + n];
            if (n < 2) rw[n] = 1;
        }
    }
    if ((m->masterconf & DIVEN) && ((m->mmcStatus & 4) || (m->mmcCtrl & 0x80))) {
        bank[0] = m->ram[(m->mmcCtrl & 0xC0) == 0x40 ? 35 : 24];
        rw[0] = 0;
        bank[1] = m->ram[32 + (m->mmcCtrl & 15)];
        rw[1] = 1;
    }
}

// ---- memory ---------------------------------------------------------------------------------------------------
inline u8 peek(const zxUnoS *m, u16 a) { return m->bank[a >> 13][a & 0x1FFF]; }

inline void write(zxUnoS *m, u16 a, u8 v) {
    if (m->bankRW[a >> 13]) m->bank[a >> 13][a & 0x1FFF] = v;
}

// An opcode fetch (M1) in the lower 16 KB: the DivMMC's automatic paging.
template <class M>
u8 fetchLow(zxUnoS *m, u16 a) {
    if (divmmcInstantPoint(a)) {
        m->mmcStatus |= 4;
        mapper<M>(m);
    }
    u8 status = m->mmcStatus;
    if ((status & 4 || m->mmcCtrl & 0x80) && divmmcExitPoint(a)) status &= ~4;
    if (divmmcEntryPoint(a)) status |= 4;
    const u8 v = peek(m, a);
    if (status != m->mmcStatus) {
        m->mmcStatus = status;
        mapper<M>(m);
    }
    return v;
}

template <class M>
u8 memRead(z80 *z, u16 a) {
    zxUnoS *m = rec(z);
    // flags bit 1: this read is the opcode fetch of an M1 cycle.
    if (__builtin_expect((z->flags & 2) && a < 0x4000, 0)) return fetchLow<M>(m, a);
    return peek(m, a);
}

inline void memWrite(z80 *z, u16 a, u8 v) { write(rec(z), a, v); }
inline u8 memPeek(z80 *z, u16 a) { return peek(rec(z), a); }

// ULA wait states at (t, line).
inline u32 contentionAt(u32 t, u32 line) { return (line <= 191 && t <= 127) ? zx::kContention[t & 7] : 0; }

template <class M>
u32 memCon(z80 *z, u16 a) {
    zxUnoS *m = rec(z);
    if (!storage<M>(m)->contended[a >> 13]) return 0;
    return contentionAt(m->t, m->line);
}

inline u32 ioCon(z80 *z, u16 port) {
    const zxUnoS *m = rec(z);
    if (m->masterconf & DISCONT) return 0;
    const bool even = !(port & 1) || (port | 0x4000) == 0xFF3B;
    const bool high = contendedAddress(m, port);
    if (!high) return even ? contentionAt(m->t, m->line) : 0;
    // From the T-state before the current one, each check at the previous position plus its delay plus one.
    u32 t = m->t, line = m->line;
    const u32 tt = m->tt, lines = m->tlines;
    if (t == 0) {
        t = tt - 1;
        line = line == 0 ? lines - 1 : line - 1;
    } else {
        t--;
    }
    u32 total = 0;
    for (int i = 0, n = even ? 2 : 4; i < n; i++) {
        const u32 c = contentionAt(t, line);
        total += c;
        t += c + 1;
        while (t >= tt) {
            t -= tt;
            if (++line >= lines) line = 0;
        }
    }
    return total;
}

// The byte the ULA leaves on the idle bus at (t, line).
inline u8 floatingBusAt(const zxUnoS *m, u32 t, u32 line) {
    if (line > 191 || t > 127) return 0xFF;
    const u32 k = t & 7;
    if (k < 2 || k > 5) return 0xFF;
    const u8 *s = screen(m);
    return (k == 2 || k == 4) ? s[zx::kTLine.v[line] + t / 4] : s[0x1800 + (line / 8) * 32 + t / 4];
}

// ---- SPI bus: the flash (register 0x02/0x03) and the SD card (ports 3F/EB, 1F/E7) -------------------------------
inline bool flashDeselected(const zxUnoS *m) { return m->flash->control & 1; }

inline u8 sdRead(zxUnoS *m) {
    sdspiS *card = m->cards[0];
    if (!card || (m->mmcStatus & 1)) return 0xFF;
    return card->bus(card, 0xFF);
}

inline void sdWrite(zxUnoS *m, u8 v) {
    sdspiS *card = m->cards[0];
    if (!card) return;
    if (m->mmcStatus & 1)
        card->clock(card);
    else
        card->bus(card, v);
}

// ---- DMA ------------------------------------------------------------------------------------------------------
template <class M>
void dmaStart(zxUnoS *m, u8 ctrl) {
    m->dmasrcC = m->dmasrc;
    m->dmadstC = m->dmadst;
    m->dmalenC = m->dmalen;
    m->dmapreC = m->dmapre;
    m->dmaMasterCtrl = ctrl;
}

// ---- register file --------------------------------------------------------------------------------------------
template <class M>
void loadTiming(zxUnoS *m) {
    const TimingRow &r = kTiming[(m->masterconf >> 4) & 5];
    m->tlines = r.lines;
    m->tt = r.lineT;
    m->iline = r.intLine;
    m->itst = r.intFrom;
    m->iten = r.intTo;
}

inline void shift16(u16 &reg, u8 v) { reg = (u16)(v * 256 + (reg >> 8)); }

template <class M>
void regWrite(zxUnoS *m, u8 v) {
    const bool locked = m->masterconf & LOCK;
    switch (m->zxunor) {
        case 0x00:
            m->masterconf = locked ? (u8)((m->masterconf & 0x83) | (v & 0x78)) : v;
            loadTiming<M>(m);
            mapper<M>(m);
            break;
        case 0x01:
            if (m->masterconf & BOOTM) {
                m->mastermapper = v;
                mapper<M>(m);
            }
            break;
        case 0x02:
            if (locked) break;
            if (flashDeselected(m)) {
                sdWrite(m, v);
            } else {
                u8 dummy;
                w25qxDo(m->flash, v, &dummy, m->machine.time);
            }
            break;
        case 0x03:
            if (locked) break;
            m->mmcStatus |= 1;
            w25qxCS(m->flash, v & 1);
            break;
        case 0x06: m->joyconf = v; break;
        case 0x07:
            m->keymap[m->kaddr & 0x3FFF] = v;
            m->kaddr++;
            break;
        case 0x0B: m->scandoubler = v; break;
        case 0x0C: m->rasterLine = v; break;
        // Bits 0-2 (line bit 8, ENARINT, DISVINT) from the value; bits 3-7 kept.
        case 0x0D: m->rasterCtrl = (u8)((m->rasterCtrl & 0xF8) | (v & 7)); break;
        case 0x0E:
            m->devctrl = v;
            mapper<M>(m);
            break;
        case 0x0F: m->devctrl2 = v; break;
        case 0x40: m->radasctrl = v & 3; break;
        case 0x41:
            if (m->radasoffsetI & 1)
                m->radasoffset = (u16)((m->radasoffset & 0xFF) | ((v & 0x3F) << 8));
            else
                m->radasoffset = (u16)((m->radasoffset & 0xFF00) | v);
            m->radasoffsetI++;
            break;
        case 0x42: m->radaspadding = v; break;
        case 0x43: m->radaspalbank = v & 7; break;
        case 0x80: m->hoffs48k = v; break;
        case 0x81: m->voffs48k = v; break;
        case 0x82: m->hoffs128k = v; break;
        case 0x83: m->voffs128k = v; break;
        case 0x84: m->hoffsPEN = v; break;
        case 0x85: m->voffsPEN = v; break;
        case 0xA0: {
            const u8 old = m->dmactrl;
            m->dmactrl = v;
            if ((v & 3) && !(old & 3)) dmaStart<M>(m, v);
            break;
        }
        case 0xA1: shift16(m->dmasrc, v); break;
        case 0xA2: shift16(m->dmadst, v); break;
        case 0xA3: shift16(m->dmapre, v); break;
        case 0xA4: shift16(m->dmalen, v); break;
        case 0xA5: shift16(m->dmaprob, v); break;
        case 0xFE: m->scratch = v; break;
        default: break;
    }
}

// A register read; -1 when the register answers as an undecoded port (the port read goes on).
template <class M>
int regRead(zxUnoS *m) {
    const bool locked = m->masterconf & LOCK;
    switch (m->zxunor) {
        case 0x00: return m->masterconf;
        case 0x01: return m->mastermapper;
        case 0x02: {
            if (locked) return -1;
            if (flashDeselected(m)) return sdRead(m);
            const u8 v = m->flashLatch;
            w25qxDo(m->flash, 0xFF, &m->flashLatch, m->machine.time);
            return v;
        }
        case 0x03: return 0xFF;
        case 0x04: return -1;
        case 0x06: return m->joyconf;
        case 0x07: return m->keymap[m->kaddr++ & 0x3FFF];
        case 0x08: return m->nmie;
        case 0x0B: return m->scandoubler;
        case 0x0C: return m->rasterLine;
        case 0x0D: {
            const u32 rl = (m->rasterCtrl & RLINE8) * 256u + m->rasterLine;
            const bool on = (m->rasterCtrl & ENARINT) && m->line == rl && m->t >= m->itst && m->t < m->iten;
            return on ? (m->rasterCtrl | 0x80) : m->rasterCtrl;
        }
        case 0x0E: return m->devctrl;
        case 0x0F: return m->devctrl2;
        case 0x40: return m->radasctrl;
        case 0x41: {
            const u8 v = (m->radasoffsetI & 1) ? (u8)(m->radasoffset >> 8) : (u8)m->radasoffset;
            m->radasoffsetI++;
            return v;
        }
        case 0x42: return m->radaspadding;
        case 0x43: return m->radaspalbank;
        case 0x80: return m->hoffs48k;
        case 0x81: return m->voffs48k;
        case 0x82: return m->hoffs128k;
        case 0x83: return m->voffs128k;
        case 0x84: return m->hoffsPEN;
        case 0x85: return m->voffsPEN;
        case 0xA0: return m->dmactrl;
        case 0xA1: return (u8)m->dmasrc;
        case 0xA2: return (u8)m->dmadst;
        case 0xA3: return (u8)m->dmapre;
        case 0xA4: return (u8)m->dmalen;
        case 0xA5: return (u8)m->dmaprob;
        case 0xA6: {
            const u8 v = m->dmastat;
            m->dmastat = 0;
            return v;
        }
        case 0xFC: return 0;
        case 0xFE: return m->scratch;
        case 0xFF: return m->coreid[m->coreidpt++ & 15];
        default: return 0xFF;
    }
}

inline bool ulaPlusOn(const zxUnoS *m) { return !(m->devctrl2 & DIULAPLUS) && (m->ulaPlusCtrl & 2); }
inline bool radastanOn(const zxUnoS *m) { return !(m->devctrl2 & DIRADAS) && m->radasctrl == 3; }

// ---- ports ----------------------------------------------------------------------------------------------------
template <class M>
u8 ioRead(z80 *z, u16 port) {
    zxUnoS *m = rec(z);
    const u8 lo = (u8)port;
    if (port == 0xFD3B) {
        const int v = regRead<M>(m);
        if (v >= 0) return (u8)v;
    } else if (port == 0xFC3B) {
        return m->zxunor;
    }
    if (lo == 0xF4 && (m->devctrl & ENMMU)) return m->memoryTimex;
    if (!(lo & 0xE0)) return ld(m->kempston);
    if ((port & 0xC002) == 0xC000) return ay891xIn(m->iselect ? &m->ay1 : &m->ay0, (u16)m->ayselect);
    if (!(m->devctrl & DISD) && (lo == 0x3F || lo == 0xEB)) return sdRead(m);
    if (port == 0xFF3B && !(m->devctrl2 & DIULAPLUS))
        return (m->ulaPlusCtrl & 1) ? (u8)((m->ulaPlusCtrl >> 1) & 1) : m->ulaPlusPalette[m->ulaPlusReg & 63];
    if (lo == 0xFF && (m->devctrl & ENMMU) && !(m->devctrl2 & DITIMEX)) return m->configTimex;
    if ((port & 1) || lo == 0xF4) {
        if (!(m->devctrl & DI1FFD)) return 0xFF;
        if ((port & 0x0720) == 0x0700) return m->mouseY;
        if ((port & 0x0720) == 0x0300) return m->mouseX;
        if ((port & 0x0320) == 0x0200) return m->mouseB;
        return floatingBusAt(m, m->t, m->line);
    }
    u8 v = 0xFF;
    for (u32 n = 0; n < 8; n++)
        if (!(port & (0x100u << n))) v &= ld(m->keyboard[n]);
    u8 e = m->ear;
    if (m->masterconf & I2KB) e |= m->mic;
    const u8 bit6 = (u8)((e != 0) ^ (m->level != 0));
    return (u8)((v & ~0x40) | (bit6 << 6));
}

template <class M>
void ioWrite(z80 *z, u16 port, u8 v) {
    zxUnoS *m = rec(z);
    storage<M>(m)->events++;
    const u8 lo = (u8)port;
    if (port == 0xFC3B) {
        m->zxunor = v;
        m->kaddr = 0;
        m->coreidpt = 0;
        if (v == 0x41) m->radasoffsetI = 0;
    } else if (port == 0xFD3B) {
        regWrite<M>(m, v);
    }
    if (lo == 0xE3) {
        m->mmcCtrl = (u8)(v | (m->mmcCtrl & 0x40));
        mapper<M>(m);
    }
    // Paging: nothing but the Timex port while 7FFD bit 5 locks it.
    const u8 dc = m->devctrl;
    const bool timex = lo == 0xF4 && (dc & ENMMU);
    const bool locked = m->memory7f & 0x20;
    auto set7f = [&] {
        m->memory7f = (dc & DIROM7F) ? (u8)(v & ~0x10) : v;
        mapper<M>(m);
    };
    if (dc & DI1FFD) {
        if (!locked && !(dc & DI7FFD) && !(port & 0x8002) && !timex) {
            set7f();
        } else if (timex) {
            m->memoryTimex = v;
            mapper<M>(m);
        }
    } else if (!locked && !timex) {
        if ((port & 0xF002) == 0x1000) {
            m->memory1f = (dc & DIROM1F) ? (u8)(v & ~4) : v;
            mapper<M>(m);
        } else if ((port & 0xC002) == 0x4000) {
            set7f();
        }
    }
    if (!(dc & DIAY)) {
        if ((port & 0xC002) == 0x8000) {
            ay891xOut(m->iselect ? &m->ay1 : &m->ay0, (u16)m->ayselect, v);
        } else if ((port & 0xC002) == 0xC000) {
            if ((dc & DITAY) || v < 0xFE)
                m->ayselect = v & 15;
            else
                m->iselect = v & 1;
        }
    }
    if (lo == 0xFF && !(m->devctrl2 & DITIMEX)) {
        m->configTimex = v;
        mapper<M>(m);
    }
    if (!(dc & DISD)) {
        if (lo == 0x1F || lo == 0xE7) {
            m->mmcStatus = (u8)((m->mmcStatus & ~1) | (v & 1));
            w25qxCS(m->flash, 1);
        } else if (lo == 0x3F || lo == 0xEB) {
            sdWrite(m, v);
        }
    }
    if (!(m->devctrl2 & DIULAPLUS)) {
        if (port == 0xBF3B) {
            if ((v >> 6) == 1) {
                m->ulaPlusCtrl |= 1;
            } else if ((v >> 6) == 0) {
                m->ulaPlusReg = v & 0x3F;
                m->ulaPlusCtrl &= ~1;
            }
        } else if (port == 0xFF3B) {
            if (m->ulaPlusCtrl & 1) {
                m->ulaPlusCtrl = (u8)((m->ulaPlusCtrl & ~2) | ((v & 1) << 1));
            } else {
                m->ulaPlusPalette[m->ulaPlusReg & 63] = v;
                m->ulaPlusPaletteARGB[m->ulaPlusReg & 63] = kUlaPlus.v[v];
            }
        }
    }
    if (!(port & 1) && lo != 0xF4) {
        m->portFe = v;
        m->border = m->palette[v & 7];
        m->mic = (v >> 3) & 1;
        m->ear = (v >> 4) & 1;
    }
    if (lo == 0xDF) {
        if ((port >> 8) != 0x24 || v == 0x24) m->covox = v;
    } else if (lo == 0xFB) {
        m->covox = v;
    }
}

// ---- DMA transfers --------------------------------------------------------------------------------------------
// One transfer of the transfer in progress. DMA reads are never opcode fetches: no automatic paging.
template <class M>
void dmaTransfer(zxUnoS *m) {
    z80 *z = m->z80;
    const u8 ctrl = m->dmaMasterCtrl;
    u8 v;
    if (ctrl & 8) {
        v = ioRead<M>(z, m->dmasrcC);
    } else {
        if (m->dmasrcC == m->dmaprob) m->dmastat = 0x80;
        v = peek(m, m->dmasrcC++);
    }
    if (ctrl & 4) {
        ioWrite<M>(z, m->dmadstC, v);
    } else {
        if (m->dmadstC == m->dmaprob) m->dmastat = 0x80;
        write(m, m->dmadstC++, v);
    }
    m->dmapreC = m->dmapre;
    if (--m->dmalenC == 0) {
        if ((m->dmaMasterCtrl & 3) == 3) {
            dmaStart<M>(m, m->dmactrl);
        } else {
            m->dmaMasterCtrl &= ~3;
            m->dmactrl &= ~3;
        }
    }
}

// The DMA's share of master tick `time`; true when the CPU loses the tick.
template <class M>
bool dmaTick(zxUnoS *m, u64 time) {
    const u32 mode = m->dmaMasterCtrl & 3;
    if (!mode) return false;
    const bool eligible = !(time & 3) && (!(time & 7) || !(m->dmaMasterCtrl & 0x0C));
    if (mode == 1) {
        if (eligible) dmaTransfer<M>(m);
        return true;
    }
    if (!eligible) return false;
    if (m->dmapreC-- != 0) return false;
    dmaTransfer<M>(m);
    return true;
}

// ---- the ULA T-state ------------------------------------------------------------------------------------------
inline bool intAt(const zxUnoS *m, u32 t, u32 line) {
    const u8 rc = m->rasterCtrl;
    if (!(rc & DISVINT) && line == m->iline && t >= m->itst && t < m->iten) return true;
    if (rc & ENARINT) {
        if (t < 128 || t > 159) return false;
        const u32 rl = (rc & RLINE8) * 256u + m->rasterLine;
        return line + 1 == rl || (rl == 0 && line + 1 == m->tlines);
    }
    return false;
}

inline void tapeT(zxUnoS *m) {
    kvoTapeS *tape = m->tape;
    if (tape && tape->status == 1) {
        if (m->tapeT == 0)
            m->tapeT = kvoTapeStep(tape, &m->level, 0xFFFFFFFFu);
        else
            m->tapeT--;
    } else if (tape && tape->status == 2) {
        kvoTapeRecordStep(tape, m->mic);
    } else {
        m->level = 0;
    }
}

// The monitor's sync positions: the h-sync T-state and the v-sync line.
inline void syncMarks(const zxUnoS *m, u32 &h, u32 &v) {
    if (m->masterconf & TPENT) {
        h = (u32)(290 - 2 * (i8)m->hoffsPEN);
        v = (u32)(252 - 2 * (i8)m->voffsPEN);
    } else if (m->masterconf & T128) {
        h = (u32)(297 - 2 * (i8)m->hoffs128k);
        v = (u32)(248 - 2 * (i8)m->voffs128k);
    } else {
        h = (u32)(290 - 2 * (i8)m->hoffs48k);
        v = (u32)(248 - 2 * (i8)m->voffs48k);
    }
}

inline u32 borderColour(const zxUnoS *m) {
    const u8 ct = m->configTimex;
    if (radastanOn(m)) return m->ulaPlusPaletteARGB[((m->radaspalbank * 16) & 0x30) + (m->radaspalbank & 4) * 2 + (m->portFe & 7)];
    if (!ulaPlusOn(m)) return (ct & 4) ? m->palette[(~(ct >> 3)) & 7] : m->border;
    if (ct & 4) return m->ulaPlusPaletteARGB[((ct >> 3) & 7) ^ 0x1F];
    return m->ulaPlusPaletteARGB[8 + (m->portFe & 7)];
}

// The picture of a display line at T-state t: fetch and shift, four pixels into px.
inline void picture(zxUnoS *m, u32 t, u32 line, u32 px[4]) {
    const u8 ct = m->configTimex;
    const bool radas = radastanOn(m), plus = ulaPlusOn(m), hires = ct & 4;
    if ((t & 3) == 1 && t <= 131) {
        if (t >= 5) {
            if (radas || hires) {
                m->ulaHR = (u16)(m->pixelL * 256 + m->attrL);
                const u32 c = (ct >> 3) & 7;
                if (plus) {
                    m->fg = m->ulaPlusPaletteARGB[24 + c];
                    m->bg = m->ulaPlusPaletteARGB[c ^ 0x1F];
                } else {
                    m->fg = m->palette[c];
                    m->bg = m->palette[c ^ 7];
                }
            } else {
                m->pixel = m->pixelL;
                const u32 a = m->attr = m->attrL;
                if (plus) {
                    const u32 clut = (a >> 6) * 16;
                    m->fg = m->ulaPlusPaletteARGB[(a & 7) + clut];
                    m->bg = m->ulaPlusPaletteARGB[8 + ((a >> 3) & 7) + clut];
                } else {
                    m->fg = m->palette[((a >> 3) & 8) | (a & 7)];
                    m->bg = m->palette[(a >> 3) & 15];
                    if ((a & 0x80) && (m->frame & 16)) {
                        const u32 s = m->fg;
                        m->fg = m->bg;
                        m->bg = s;
                    }
                }
            }
        }
        if (t <= 127) {
            const u8 *s = screen(m);
            if (radas) {
                const u32 y = line / 2;
                const u32 a = m->radasoffset + y * 64 + ((t >> 1) & 0xFFFE) + (ct & 1) * 0x2000 + y * m->radaspadding;
                m->pixelL = s[a & 0x3FFF];
                m->attrL = s[(a + 1) & 0x3FFF];
            } else {
                u32 b = zx::kTLine.v[line] + t / 4, at = 0x1800 + (line / 8) * 32 + t / 4;
                if (!(m->devctrl2 & DITIMEX)) {
                    if (ct & 2) at = b + 0x2000;
                    if (ct & 1) b += 0x2000;
                }
                m->pixelL = s[b];
                m->attrL = s[at];
            }
        }
    }
    if (t >= 5 && t <= 132) {
        if (radas) {
            const u32 c = m->ulaPlusPaletteARGB[(m->ulaHR >> 12) + ((m->radaspalbank * 16) & 0x30)];
            px[0] = px[1] = px[2] = px[3] = c;
            m->ulaHR = (u16)(m->ulaHR << 4);
        } else if (hires) {
            const u32 h = m->ulaHR;
            for (u32 k = 0; k < 4; k++) px[k] = (h & (0x8000u >> k)) ? m->fg : m->bg;
            m->ulaHR = (u16)(h << 4);
        } else {
            px[0] = px[1] = (m->pixel & 0x80) ? m->fg : m->bg;
            px[2] = px[3] = (m->pixel & 0x40) ? m->fg : m->bg;
            m->pixel <<= 2;
        }
    }
}

inline void advanceT(zxUnoS *m) {
    if (++m->t >= m->tt) {
        m->t = 0;
        if (++m->line >= m->tlines) m->line = 0;
    }
}

inline void setInt(zxUnoS *m, bool on) { st(m->interrupts, (u8)((ld(m->interrupts) & ~1) | (on ? 1 : 0))); }

// The warp frame end: the warp beam at the frame start, the video pointer at the current write buffer.
inline void warpFrameEnd(zxUnoS *m) {
    m->dline = 0;
    m->dclock = 0;
    m->frame++;
    if (u32 *start = kvoEmulationControllerFrameStart((kvoEmulationController *)m->machine.controller))
        m->machine.video = start;
}

// The monitor's beam as the frame and audio loops move it: dclock gains 4 in each ULA T-state; the line ends in the
// T-state that finds dclock at kLineSync or more with the ULA at the h-sync T-state, or at kLineFree; the frame
// ends when such a line end finds dline at kFrameSync or more with the ULA on the v-sync line, or past kFrameFree.
// A locked monitor's lines last one ULA line each and its frames one ULA frame; after a reset it runs free a few
// lines and frames before it locks.
constexpr u32 kLineSync = 864, kLineFree = 928, kFrameSync = 280, kFrameFree = 344;

// The beam's counters with the ULA position, and what moves them: the sync marks and the timing.
struct MonitorBeam {
    u32 t, line, dclock, dline;
};
struct MonitorSync {
    u32 h, v, tt, tlines;
};

inline MonitorSync monitorSync(const zxUnoS *m) {
    MonitorSync s{0, 0, m->tt, m->tlines};
    syncMarks(m, s.h, s.v);
    return s;
}

// Moves the beam over up to k ULA T-states, as that many ULA T-states of the frame loop move it with these marks
// and this timing, and stops at the frame end. Returns the T-states moved; `ended` says whether the last one
// ended the frame (the counters are then 0). Whole lines at a time, and while the monitor is locked (a line just
// ended at the h-sync T-state and each ULA line reaches kLineSync but not kLineFree) whole frames of lines.
inline u32 monitorRun(MonitorBeam &b, const MonitorSync &s, u32 k, bool &ended) {
    const u32 tt = s.tt, tl = s.tlines;
    ended = false;
    // The position j T-states on, as advanceT moves it (a position past a shorter timing wraps at its next step).
    auto move = [&](u32 j) {
        if (!j) return;
        if (++b.t >= tt) {
            b.t = 0;
            if (++b.line >= tl) b.line = 0;
        }
        b.t += j - 1;
        if (b.t >= tt) {
            const u32 c = b.t / tt;
            b.t %= tt;
            b.line = b.line >= tl ? (c - 1) % tl : (b.line + c) % tl;
        }
    };
    // A line end at the T-state just moved over (on line `line`): true at the frame end.
    auto lineEnd = [&](u32 line) {
        b.dclock = 0;
        b.dline++;
        if ((b.dline >= kFrameSync && line == s.v) || b.dline > kFrameFree) {
            b.dline = 0;
            ended = true;
        }
        return ended;
    };
    u32 n = 0;
    while (n < k) {
        if (b.t >= tt) {
            // (one T-state from a position past the timing)
            const u32 line = b.line;
            const bool hmark = b.t == s.h;
            move(1);
            n++;
            b.dclock += 4;
            if (((b.dclock >= kLineSync && hmark) || b.dclock >= kLineFree) && lineEnd(line)) return n;
            continue;
        }
        if (b.dclock == 0 && s.h < tt && b.t == (s.h + 1) % tt && 4 * tt >= kLineSync && 4 * tt <= kLineFree &&
            b.line < tl) {
            // Locked: line i from here ends at the h-sync T-state of ULA line l1 + i - 1.
            const u32 l1 = b.t == 0 ? b.line : (b.line + 1) % tl;
            const u32 lastB = b.dline >= kFrameFree ? 1 : kFrameFree + 1 - b.dline;
            u32 last = lastB;
            if (s.v < tl) {
                const u32 first = b.dline >= kFrameSync ? 1 : kFrameSync - b.dline;
                const u32 at = first + (s.v + tl - (l1 + first - 1) % tl) % tl;
                if (at < last) last = at;
            }
            const u32 whole = (k - n) / tt;
            if (whole >= last) {
                move(last * tt);
                n += last * tt;
                b.dclock = b.dline = 0;
                ended = true;
                return n;
            }
            move(whole * tt);
            n += whole * tt;
            b.dline += whole;
            const u32 r = k - n;
            move(r);
            b.dclock += 4 * r;
            return k;
        }
        // The line ends in T-state j from here (0 the next): the first at h-sync once dclock reaches kLineSync,
        // or the one that brings it to kLineFree.
        const u32 j0 = b.dclock + 4 >= kLineSync ? 0 : (kLineSync - b.dclock + 3) / 4 - 1;
        u32 j = b.dclock + 4 >= kLineFree ? 0 : (kLineFree - b.dclock + 3) / 4 - 1;
        if (s.h < tt && j0 <= j) {
            const u32 js = j0 + (s.h + tt - (b.t + j0) % tt) % tt;
            if (js < j) j = js;
        }
        if (k - n <= j) {
            const u32 r = k - n;
            move(r);
            b.dclock += 4 * r;
            return k;
        }
        move(j);
        const u32 line = b.line;
        move(1);
        n += j + 1;
        if (lineEnd(line)) return n;
    }
    return n;
}

// The frame end of the frame loop in the boot warp, the picture aside: the beam at the frame start, the NMI
// countdown, the video pointer at the current write buffer (the caller swaps).
inline void bootFrameEnd(zxUnoS *m) {
    m->dline = 0;
    m->dclock = 0;
    m->frame++;
    const u32 n = __atomic_load_n(&m->machine.nmiCounter, __ATOMIC_RELAXED);
    if (n) __atomic_store_n(&m->machine.nmiCounter, n - 1, __ATOMIC_RELAXED);
    if (u32 *start = kvoEmulationControllerFrameStart((kvoEmulationController *)m->machine.controller))
        m->machine.video = start;
}

// One ULA T-state of the boot warp: the frame loop's, the picture aside. True at the frame end (ended here).
inline bool ulaBootT(zxUnoS *m) {
    tapeT(m);
    const u32 t = m->t, line = m->line;
    u32 h, v;
    syncMarks(m, h, v);
    setInt(m, intAt(m, t, line));
    advanceT(m);
    m->dclock += 4;
    if ((m->dclock >= kLineSync && t == h) || m->dclock >= kLineFree) {
        m->dclock = 0;
        if ((++m->dline >= kFrameSync && line == v) || m->dline > kFrameFree) {
            bootFrameEnd(m);
            return true;
        }
    }
    return false;
}

// One ULA T-state. Returns true at a frame end (the caller ends the frame; warp frames end here).
template <Run R>
inline bool ulaT(zxUnoS *m, float *beeper) {
    tapeT(m);
    const u32 t = m->t, line = m->line;
    if constexpr (R == Run::Warp) {
        setInt(m, intAt(m, t, line));
        advanceT(m);
        m->dclock += 4;
        if (m->dclock >= 4u * m->tt) {
            m->dclock = 0;
            if (++m->dline >= m->tlines) {
                warpFrameEnd(m);
                return true;
            }
        }
        return false;
    } else {
        if constexpr (R == Run::Audio) *beeper += zx::kSoundLevel[m->mic + 2 * ((m->ear | m->level) != 0)];
        if ((m->masterconf & TPENT) || (t & 3) == 1) m->borderLatch = borderColour(m);
        u32 px[4] = {m->borderLatch, m->borderLatch, m->borderLatch, m->borderLatch};
        if (line < 192) picture(m, t, line, px);
        u32 h, v;
        syncMarks(m, h, v);
        const bool hmark = t == h, vmark = line == v;
        setInt(m, intAt(m, t, line));
        advanceT(m);
        const u32 oc = m->dclock, ol = m->dline;
        m->dclock = oc + 4;
        if ((m->dclock >= kLineSync && hmark) || m->dclock >= kLineFree) {
            m->dclock = 0;
            m->dline++;
            if ((m->dline >= kFrameSync && vmark) || m->dline > kFrameFree) return true;
        } else if (oc >= kWinX0 && oc <= kWinX1 && ol >= kWinY0 && ol <= kWinY1) {
            if (u32 *out = m->machine.video) {
                struct Quad {
                    u32 p[4];
                } q = {{px[0] | 0xFF000000u, px[1] | 0xFF000000u, px[2] | 0xFF000000u, px[3] | 0xFF000000u}};
                memcpy(out, &q, sizeof q);
                m->machine.video = out + 4;
            }
        }
        return false;
    }
}

// ---- the master tick ------------------------------------------------------------------------------------------
inline u8 nmiLines(zxUnoS *m) {
    takeNmiRequest(m);
    const u8 lines = (u8)((ld(m->interrupts) & 1) | (__atomic_load_n(&m->machine.nmiCounter, __ATOMIC_RELAXED) ? 2 : 0));
    st(m->interrupts, lines);
    return lines;
}

// Master ticks per CPU clock: 8, 4, 2, 1 for 3.5, 7, 14, 28 MHz.
inline u32 cpuDivider(const zxUnoS *m) { return 8u >> (m->scandoubler >> 6); }

// Time after the current tick: the next multiple of the CPU's divider (of 4 at most while DMA runs).
inline void advanceTime(zxUnoS *m) {
    u32 d = cpuDivider(m);
    if ((m->dmaMasterCtrl & 3) && d > 4) d = 4;
    m->machine.time = (m->machine.time + d) & ~(u64)(d - 1);
}

// Audio at every 128th tick: both AY chips, the DAC, the add-on hook, one mixer sample from the beeper's sum.
inline void audioSample(zxUnoS *m, kvoMixer *mx, float *in0) {
    if (m->ay0.audio) ay891xStepInline(&m->ay0);
    if (m->ay1.audio) ay891xStepInline(&m->ay1);
    if (mx->channels >= 8) mx->input[7] = m->covox / 255.0f;
    if (void *dev = m->devices[1]) (*(zxDeviceStep *)dev)(dev, (zxSpectrumS *)m);
    *in0 *= 0.03125f;
    kvoMixerStepInline(mx);
    *in0 = 0.0f;
}

// One master tick: DMA, NMI line, CPU, time, and the ULA on every 8th tick (the boot warp's with Boot). True at a
// frame end.
template <class M, Run R, bool Boot = false>
inline bool masterTick(zxUnoS *m, z80 *z, float *beeper) {
    const u64 time = m->machine.time;
    const bool held = (m->dmaMasterCtrl & 3) && dmaTick<M>(m, time);
    const u8 lines = nmiLines(m);
    if (!held && !(time & (cpuDivider(m) - 1))) {
        if (z->T == 0) z80_step(z, lines);
        z->T--;
    }
    advanceTime(m);
    if (m->machine.time & 7) return false;
    if constexpr (Boot) return ulaBootT(m);
    return ulaT<R>(m, beeper);
}

inline void frameEnd(zxUnoS *m, bool nmiCountdown) {
    m->dline = 0;
    m->frame++;
    if (m->machine.swap) m->machine.swap(&m->machine);
    if (nmiCountdown) {
        const u32 n = __atomic_load_n(&m->machine.nmiCounter, __ATOMIC_RELAXED);
        if (n) __atomic_store_n(&m->machine.nmiCounter, n - 1, __ATOMIC_RELAXED);
    }
}

template <class M>
void doStep(zxUnoS *m) {
    if (masterTick<M, Run::Step>(m, m->z80, nullptr)) frameEnd(m, true);
}

inline bool atBoundary(const z80 *z) { return z->T == 0 && *z->uops == nullptr; }

template <class M>
void doStepI(zxUnoS *m) {
    while (!atBoundary(m->z80)) doStep<M>(m);
}


// ---- warp -----------------------------------------------------------------------------------------------------
// The rest of a CPU step in one go: the step's remaining clocks at the current divider, the ULA T-states they
// cross (tape, INT line, position, warp beam) and the time, cut at the warp frame end. Nothing else moves
// between two CPU steps when no DMA transfer runs and the deck does not record: the registers change only inside
// a step. Returns true at the warp frame end.
inline bool warpRest(zxUnoS *m, z80 *z, u32 shift) {
    const u64 time = m->machine.time;
    const u32 n = z->T;
    const u64 end = time + ((u64)n << (3 - shift));
    u32 u = (u32)((end >> 3) - (time >> 3));  // ULA T-states crossed
    // T-states left in the warp frame: the rest of this beam line, then whole lines.
    const u32 tt = m->tt;
    const u32 inLine = m->dclock >= 4 * tt ? 1 : tt - m->dclock / 4;
    const u32 r = m->dline + 1 >= m->tlines ? inLine : inLine + (m->tlines - 1 - m->dline) * tt;
    const bool frameEnds = u >= r;
    u64 newTime = end;
    if (frameEnds) {
        u = r;
        newTime = ((time >> 3) + r) << 3;
        z->T = n - (u32)((newTime - time) >> (3 - shift));
    } else {
        z->T = 0;
    }
    if (!u) {
        m->machine.time = newTime;
        return false;
    }
    kvoTapeS *tape = m->tape;
    if (tape && tape->status == 1) {
        for (u32 k = u; k && tape->status == 1;) {
            if (m->tapeT == 0) {
                m->tapeT = kvoTapeStep(tape, &m->level, 0xFFFFFFFFu);
                k--;
            } else {
                const u32 d = m->tapeT < k ? m->tapeT : k;
                m->tapeT -= d;
                k -= d;
            }
        }
        if (tape->status != 1) m->level = 0;
    } else {
        m->level = 0;
    }
    // Position of the last T-state crossed, and the position after it.
    u32 t = m->t + u - 1, line = m->line;
    while (t >= tt) {
        t -= tt;
        if (++line >= m->tlines) line = 0;
    }
    setInt(m, intAt(m, t, line));
    if (++t >= tt) {
        t = 0;
        if (++line >= m->tlines) line = 0;
    }
    m->t = t;
    m->line = line;
    m->machine.time = newTime;
    if (frameEnds) {
        warpFrameEnd(m);
        return true;
    }
    if (u < inLine) {
        m->dclock += 4 * u;
    } else {
        const u32 rest = u - inLine;
        m->dline += 1 + rest / tt;
        m->dclock = (rest % tt) * 4;
    }
    return false;
}

// The warp loop's state between two CPU steps (warpRun): the INT windows of intAt, fixed while no port is written
// (the frame interrupt's line and T-states, the raster interrupt's line, T-states 128-159; ~0 for a window that
// is off), the ULA position, the CPU clock within the ULA T-state, the ULA T-states left in the warp frame counted
// from T-state `base` of the current line, the end of the current stretch, the lines given to the CPU and as
// stored in `interrupts`.
struct IntWindows {
    u32 tt, tlines, frameLine, from, width, rasterLine;
    u8 at(u32 t, u32 line) const {
        return (line == frameLine && t - from < width) || (line == rasterLine && t - 128 < 32);
    }
};
// The boot warp's frame is the frame loop's: the monitor's beam where the run started, the marks and timing it
// moves with until a port is written (which hands over), and the ULA T-states from there to the frame end.
struct BootBeam {
    MonitorBeam b;
    MonitorSync s;
    u32 left;
};

// The beam `left` ULA T-states before the frame end: the warp's (a frame of tlines lines of tt T-states), or with
// a boot beam the monitor's.
inline void storeBeam(zxUnoS *m, const BootBeam *boot, u32 tt, u32 tlines, u32 left) {
    if (boot) {
        MonitorBeam b = boot->b;
        bool ended;
        monitorRun(b, boot->s, boot->left - left, ended);
        m->dline = b.dline;
        m->dclock = b.dclock;
        return;
    }
    const u32 pos = tt * tlines - left;
    m->dline = pos / tt;
    m->dclock = (pos % tt) * 4;
}

struct WarpState {
    IntWindows w;
    u32 shift, seen;
    u32 t, line, phase, left, base, limit;
    u64 time;
    u8 lines, shown, intBit;
    const BootBeam *boot;  // the boot warp's frame, or null
};

// The long way's common part after a step that crossed u ULA T-states from (t, line): the ULA moves over them
// (the INT line is the last one's), the NMI line is read and the lines given to the CPU stored, and the next
// stretch is set: to the line end, the next edge of an INT window on this line, the warp frame end; one T-state
// when the INT line changes with the next one.
inline void nextStretch(zxUnoS *m, const IntWindows &w, u32 u, u32 &t, u32 &line, u32 &left, u8 &intBit, u8 &lines,
                        u8 &shown, u32 &limit) {
    const u32 tt = w.tt, tlines = w.tlines;
    if (u) {
        left -= u;
        t += u - 1;
        if (t >= tt) {
            t -= tt;
            if (++line >= tlines) line = 0;
        }
        intBit = w.at(t, line);
        if (++t >= tt) {
            t = 0;
            if (++line >= tlines) line = 0;
        }
        m->line = line;
    }
    m->t = t;
    takeNmiRequest(m);
    lines = (u8)(intBit | (__atomic_load_n(&m->machine.nmiCounter, __ATOMIC_RELAXED) ? 2 : 0));
    if (lines != shown) st(m->interrupts, shown = lines);
    limit = tt;
    auto edge = [&](u32 e) {
        if (e > t && e < limit) limit = e;
    };
    if (line == w.frameLine) {
        edge(w.from);
        edge(w.from + w.width);
    }
    if (line == w.rasterLine) {
        edge(128);
        edge(160);
    }
    if (left < limit - t) limit = t + left;
    if (intBit != w.at(t, line)) limit = t + 1;
}

// No instruction or interrupt entry lasts 256 ULA T-states: 23 T-states and fewer than 16 delays of at most 6.
constexpr u32 kInlinedRoom = 256;

// Whole instructions in the Z80's inlined form from an instruction boundary (zxunoFast.cpp), with the warp loop's
// work after each CPU step done in the bus's step: while the warp frame has more than kInlinedRoom ULA T-states
// left and the next instruction writes no port (the instructions that may change the speed, the timing, the INT
// windows or start the DMA run in the step lists, which hand over to the tick loop after them). Returns -1 to go
// on with the step lists at a boundary, 1 on a debug stop (at a boundary), or, after a breakpoint in the last
// instruction, what warpRun returns after such a step (its first master tick run, the CPU's T the rest).
int warpInlined(zxUnoS *m, z80 *z, WarpState &w, const u32 *status, const u8 *contended, u32 *events, u64 *count);

// Audio samples the audio loop must still make for whole instructions to run: no instruction or interrupt
// entry crosses more (kInlinedRoom ULA T-states of 8 master ticks, a sample every kTicksPerSample), so the last
// sample of a call is never made inside one.
constexpr u32 kInlinedSamples = kInlinedRoom * 8 / kTicksPerSample + 1;

// Whole instructions in the inlined form for the frame loop (mode Run::Frame) or the audio loop (Run::Audio,
// `samples` the samples still to make, counted down; `in0` the beeper's input), from an instruction boundary
// at the start of a CPU clock with no DMA transfer: after each CPU step the master ticks it lasts run as the tick
// loop runs them (the ULA's T-states with the picture, the tape and the INT line; the audio samples and the
// frame ends in the audio loop). The run stops at a boundary before an instruction that writes a port, before
// one that might reach the frame end (the frame loop) or the last kInlinedSamples samples (the audio loop), and
// on a debug stop seen at a boundary. Returns -1 to go on in the tick loop; after a breakpoint in the last
// instruction, with its step's first master tick run and the CPU's T the rest: 0 when that tick ended the frame
// (the frame loop), else 1.
int frameInlined(zxUnoS *m, z80 *z, Run mode, const u32 *status, const u8 *contended, u32 *events, u64 *count,
                 float *in0, u32 *samples);

inline void ioWriteF(z80 *, u16, u8) {}
inline u8 busInt(z80 *) { return 0xFF; }
inline void ack(z80 *) {}
template <class M>
u8 breakpoint(z80 *z, u16 pc);

// The record's callbacks are the machine's own (no add-on has put its own in front of them).
template <class M>
bool ownCallbacks(const z80 *z) {
    return z->get == memRead<M> && z->set == memWrite && z->in == ioRead<M> && z->outF == ioWriteF &&
           z->outL == ioWrite<M> && z->busInt == busInt && z->con1 == memCon<M> && z->con2 == memCon<M> &&
           z->conIO == ioCon && z->iAknowlegde == ack && z->breakHandler == breakpoint<M>;
}

// Warp from one CPU step to the next while the CPU alone moves the machine: no DMA, the tape deck idle, the time
// on a CPU clock, the CPU at a step's start. Each step runs whole: its clocks, the ULA T-states it crosses and the
// INT line of the last one, cut at the warp frame end; the time and the ULA T-state are stored before the next
// step (contention, the floating bus and the flash read them). A step that wrote a port (a register may have
// changed) or stopped at a breakpoint ends its first master tick as the tick loop does and hands over to it.
// The loop keeps to a stretch of the current line in which nothing but the T-state moves: the INT line stays as it
// is, and neither the line end, an edge of an INT window nor the warp frame end comes; a step that reaches the
// stretch's end takes the long way, which also reads the NMI counter and a debug stop from another thread.
// At an instruction boundary with the machine's own callbacks, whole instructions run in the inlined form
// (warpInlined) with the same work after each step, up to one that writes a port or comes near the frame end.
// Returns 0 at the warp frame end, 1 on a debug stop, 2 to go on in the tick loop.
// With Boot the frame is the frame loop's: it ends where the monitor's beam ends it (doBootWarp), and the beam's
// counters are the monitor's.
template <class M, u32 shift, bool Boot = false>
int warpRun(zxUnoS *m, z80 *z, const u32 *status) {
    u32 &events = storage<M>(m)->events;
    constexpr u32 tshift = 3 - shift, kmask = (1u << shift) - 1;
    const u32 tt = m->tt, tlines = m->tlines;
    // The INT windows of intAt, fixed while no port is written: the frame interrupt's line and T-states, the
    // raster interrupt's line (T-states 128-159); ~0 for a window that is off.
    const u32 rl = (m->rasterCtrl & RLINE8) * 256u + m->rasterLine;
    const IntWindows win{tt,
                         tlines,
                         (m->rasterCtrl & DISVINT) ? ~0u : m->iline,
                         m->itst,
                         (u32)(m->iten - m->itst),
                         !(m->rasterCtrl & ENARINT) ? ~0u : rl == 0 ? tlines - 1u : rl - 1u};
    u32 t = m->t, line = m->line;
    u32 phase = (u32)(m->machine.time & 7) >> tshift;
    // ULA T-states left in the warp frame, counted from T-state `base` of the current line.
    u32 left, base = t;
    BootBeam bootBeam{};
    const BootBeam *boot = nullptr;
    if constexpr (Boot) {
        bootBeam.b = {t, line, m->dclock, m->dline};
        bootBeam.s = monitorSync(m);
        MonitorBeam b = bootBeam.b;
        bool ended;
        left = bootBeam.left = monitorRun(b, bootBeam.s, ~0u, ended);
        boot = &bootBeam;
    } else {
        left = tt * tlines - (m->dline * tt + m->dclock / 4);
    }
    u8 shown = ld(m->interrupts), intBit = shown & 1;  // the lines as stored in `interrupts`
    takeNmiRequest(m);
    u8 lines = (u8)(intBit | (__atomic_load_n(&m->machine.nmiCounter, __ATOMIC_RELAXED) ? 2 : 0));
    if (lines != shown) st(m->interrupts, shown = lines);
    u64 time = m->machine.time;
    m->level = 0;
    const u32 seen = events;
    u32 limit = 0;  // the stretch's end: a T-state of this line (the first step takes the long way)
    const bool inlined = ownCallbacks<M>(z) && z->nInst != nInstN;
    for (;;) {
        if (inlined && *z->uops == nullptr && left - (t - base) > kInlinedRoom) {
            WarpState w{win, shift, seen, t, line, phase, left, base, limit, time, lines, shown, intBit, boot};
            const int r = warpInlined(m, z, w, status, storage<M>(m)->contended, &events, &storage<M>(m)->inlined);
            t = w.t;
            line = w.line;
            phase = w.phase;
            left = w.left;
            base = w.base;
            limit = w.limit;
            time = w.time;
            lines = w.lines;
            shown = w.shown;
            intBit = w.intBit;
            if (r >= 0) return r;
        }
        z80_step(z, lines);
        const u32 n = z->T, ph = phase + n, u = ph >> shift;
        if (__builtin_expect(events != seen || t + u >= limit, 0)) {
            left -= t - base;
            const bool stop = __atomic_load_n(status, __ATOMIC_RELAXED) & KVO_STATUS_DEBUG;
            if (events != seen || stop || u >= left) {
                storeBeam(m, boot, tt, tlines, left);
                if (events != seen || stop) {
                    // The first master tick of the step, as the tick loop runs it; the tick loop goes on.
                    z->T--;
                    advanceTime(m);
                    if (!(m->machine.time & 7)) {
                        if constexpr (Boot) {
                            if (ulaBootT(m)) return 0;
                        } else if (ulaT<Run::Warp>(m, nullptr)) {
                            return 0;
                        }
                    }
                    return stop ? 1 : 2;
                }
                // The warp frame ends inside the step: its clocks up to the last ULA T-state of the frame.
                const u32 ticks = (left << shift) - phase;
                z->T = n - ticks;
                m->machine.time += (u64)ticks << tshift;
                for (u32 k = 0; k + 1 < left; k++) advanceT(m);
                setInt(m, intAt(m, m->t, m->line));
                advanceT(m);
                if constexpr (Boot)
                    bootFrameEnd(m);
                else
                    warpFrameEnd(m);
                return 0;
            }
            z->T = 0;
            if constexpr (shift) phase = ph & kmask;
            time += (u64)n << tshift;
            m->machine.time = time;
            nextStretch(m, win, u, t, line, left, intBit, lines, shown, limit);
            base = t;
            continue;
        }
        z->T = 0;
        if constexpr (shift) phase = ph & kmask;
        time += (u64)n << tshift;
        m->machine.time = time;
        t += u;
        m->t = t;
    }
}

// Whether the frame and audio loops may run whole instructions in the inlined form now: at an instruction
// boundary at the start of a CPU clock, no DMA transfer running, the record's callbacks the machine's own.
template <class M>
bool frameInlinedReady(const zxUnoS *m, const z80 *z) {
    return z->T == 0 && *z->uops == nullptr && z->nInst != nInstN && !(m->dmaMasterCtrl & 3) &&
           !(m->machine.time & (cpuDivider(m) - 1)) && ownCallbacks<M>(z);
}

template <class M>
void doFrame(zxUnoS *m) {
    z80 *z = m->z80;
    const void *c = m->machine.controller;
    const u32 *status = zx::debugWord(c);
    Storage<M> *s = storage<M>(m);
    for (;;) {
        if (frameInlinedReady<M>(m, z)) {
            const int r = frameInlined(m, z, Run::Frame, status, s->contended, &s->events, &s->inlined, nullptr, nullptr);
            if (r == 0) {
                frameEnd(m, true);
                return;
            }
            if (r > 0) return;
        }
        if (masterTick<M, Run::Frame>(m, z, nullptr)) {
            frameEnd(m, true);
            return;
        }
        if (kvoControllerDebugStop(c)) return;
    }
}

template <class M>
void doAudio(zxUnoS *m) {
    kvoMixer *mx = m->machine.mixer;
    if (!mx) return;
    z80 *z = m->z80;
    const void *c = m->machine.controller;
    const u32 *status = zx::debugWord(c);
    Storage<M> *s = storage<M>(m);
    float spare = 0.0f;
    float *in0 = mx->channels ? &mx->input[0] : &spare;
    const u32 need = (u32)mx->c;
    u32 count = 0;
    while (count < need) {
        if (need - count > kInlinedSamples && frameInlinedReady<M>(m, z)) {
            u32 samples = need - count;
            const int r = frameInlined(m, z, Run::Audio, status, s->contended, &s->events, &s->inlined, in0, &samples);
            count = need - samples;
            if (r > 0) return;
        }
        if (masterTick<M, Run::Audio>(m, z, in0)) frameEnd(m, false);
        if (!(m->machine.time & (kTicksPerSample - 1))) {
            audioSample(m, mx, in0);
            if (++count == need) {
                const u32 n = __atomic_load_n(&m->machine.nmiCounter, __ATOMIC_RELAXED);
                if (n) __atomic_store_n(&m->machine.nmiCounter, n - 1, __ATOMIC_RELAXED);
            }
        }
        if (kvoControllerDebugStop(c)) return;
    }
}

template <class M>
void doWarp(zxUnoS *m) {
    z80 *z = m->z80;
    const void *c = m->machine.controller;
    const u32 *status = zx::debugWord(c);
    for (;;) {
        if (z->T == 0 && !(m->dmaMasterCtrl & 3) && !(m->tape && m->tape->status) &&
            !(m->machine.time & ((8u >> (m->scandoubler >> 6)) - 1)) && m->dclock < 4u * m->tt && m->dline < m->tlines) {
            int r;
            switch (m->scandoubler >> 6) {
                case 0: r = warpRun<M, 0>(m, z, status); break;
                case 1: r = warpRun<M, 1>(m, z, status); break;
                case 2: r = warpRun<M, 2>(m, z, status); break;
                default: r = warpRun<M, 3>(m, z, status); break;
            }
            if (r < 2) return;
        }
        // A master tick: the CPU step starts in it; its rest runs in one go when nothing stands in the way.
        if (masterTick<M, Run::Warp>(m, z, nullptr)) return;
        if (kvoControllerDebugStop(c)) return;
        const u32 shift = m->scandoubler >> 6;
        if (z->T && !(m->dmaMasterCtrl & 3) && !(m->machine.time & ((8u >> shift) - 1)) &&
            !(m->tape && m->tape->status == 2)) {
            if (warpRest(m, z, shift)) return;
            if (kvoControllerDebugStop(c)) return;
        }
    }
}

// The boot warp: a frame that ends where the frame loop's frame from here ends, in the same state but for the
// picture and its latches, also while the monitor still runs free after a reset. The warp loop runs the CPU steps
// with the monitor's frame end (warpRun's Boot form, which hands over at every port write: the marks and the
// timing may change there); the tick loop runs the rest with the monitor's beam (ulaBootT). The caller swaps.
template <class M>
void doBootWarp(zxUnoS *m) {
    z80 *z = m->z80;
    const void *c = m->machine.controller;
    const u32 *status = zx::debugWord(c);
    for (;;) {
        if (z->T == 0 && !(m->dmaMasterCtrl & 3) && !(m->tape && m->tape->status) &&
            !(m->machine.time & (cpuDivider(m) - 1))) {
            int r;
            switch (m->scandoubler >> 6) {
                case 0: r = warpRun<M, 0, true>(m, z, status); break;
                case 1: r = warpRun<M, 1, true>(m, z, status); break;
                case 2: r = warpRun<M, 2, true>(m, z, status); break;
                default: r = warpRun<M, 3, true>(m, z, status); break;
            }
            if (r < 2) return;
        }
        if (masterTick<M, Run::Warp, true>(m, z, nullptr)) return;
        if (kvoControllerDebugStop(c)) return;
    }
}

// ---- reset, jump ----------------------------------------------------------------------------------------------
template <class M>
void reset(zxUnoS *m, u32 hard) {
    z80_reset(m->z80);
    for (u8 &rw : m->bankRW) rw = 1;
    m->zxunor = 0;
    m->memory7f = m->memory1f = 0;
    if (hard) {
        m->dline = m->dclock = m->t = m->line = 0;
        m->masterconf = BOOTM;
        m->mastermapper = 0;
        m->scandoubler = 0;
        m->devctrl = m->devctrl2 = 0;
        m->hoffs48k = 0x38;
        m->voffs48k = 0;
        m->hoffs128k = 0x39;
        m->voffs128k = 0;
        m->hoffsPEN = 0x37;
        m->voffsPEN = 0;
        m->scratch = 0;
        m->joyconf = 0x21;
        m->mmcCtrl = m->mmcStatus = 0;
        memset(storage<M>(m)->ram, 0, sizeof storage<M>(m)->ram);
        loadTiming<M>(m);
        m->border = m->palette[2];
        m->dWidth = 448;
    }
    m->rasterLine = 0xFF;
    m->rasterCtrl = 0x01;
    m->radasctrl = 0;
    m->nmie = 0;
    m->kaddr = 0;
    m->flashLatch = 0;
    m->memoryTimex = m->configTimex = 0;
    m->radasoffset = 0;
    m->radaspadding = m->radaspalbank = m->radasoffsetI = 0;
    w25qxReset(m->flash);
    for (ay891x *ay : {&m->ay0, &m->ay1}) {
        for (u16 r = 0; r < 14; r++) ay891xOut(ay, r, 0);
        ay->rndg = 1;
    }
    m->ulaPlusReg = m->ulaPlusCtrl = 0;
    memset(m->ulaPlusPalette, 0, sizeof m->ulaPlusPalette);
    memset(m->ulaPlusPaletteARGB, 0, sizeof m->ulaPlusPaletteARGB);
    if (sdspiS *card = m->cards[0]) card->reset(card);
    m->covox = 0;
    m->iselect = 0;
    m->dmasrc = m->dmadst = m->dmalen = m->dmapre = m->dmaprob = 0;
    m->dmactrl = m->dmastat = m->dmaMasterCtrl = 0;
    m->dmasrcC = m->dmadstC = m->dmalenC = m->dmapreC = 0;
    m->mouseX = m->mouseY = 0;
    m->mouseB = 0xFF;
    mapper<M>(m);
    if (u32 *start = kvoEmulationControllerFrameStart((kvoEmulationController *)m->machine.controller))
        m->machine.video = start;
    for (u8 &row : m->keyboard) st(row, 0xFF);
    __atomic_store_n(&m->machine.nmiCounter, 0u, __ATOMIC_RELAXED);
    m->machine.nmiLine = 0;
    st(m->nmiRequest, 0);
    st(m->interrupts, (u8)(ld(m->interrupts) & ~2));
    // Emulated time counts from the last reset.
    m->machine.time = 0;
}

template <class M>
u8 breakpoint(z80 *z, u16 pc) {
    zxUnoS *m = rec(z);
    if (__atomic_load_n(&m->cpuD[pc], __ATOMIC_RELAXED) & 0x0F) {
        kvoControllerSetDebugStop(m->machine.controller);
        storage<M>(m)->events++;
    }
    return 0;
}

// The Spectrum 48K's jump: the bus cycle in progress completes, then interrupt mode 1 with no line asserted.
template <class M>
void jump(zxUnoS *m, u16 address) {
    doStepI<M>(m);
    z80 *z = m->z80;
    z->flags = 0;
    z->r.iMode = 1;
    st(m->interrupts, 0);
    z->r.pc = address;
}

// ---- debug renders --------------------------------------------------------------------------------------------
enum class Render { Ula, Attr, Bitmap };

template <Render K>
u32 *render(zxUnoS *m, const u8 *vram) {
    if (!vram) vram = screen(m);
    u32 *out = (u32 *)lumoAlloc(256 * 192 * 4);
    if (!out) return nullptr;
    const bool plus = ulaPlusOn(m);
    for (u32 y = 0; y < 192; y++) {
        for (u32 cx = 0; cx < 32; cx++) {
            const u8 a = vram[6144 + (y / 8) * 32 + cx];
            const u8 bits = K == Render::Attr ? zx::kAttPattern[y & 7] : vram[zx::kTLine.v[y] + cx];
            u32 ink, paper;
            if (plus) {
                ink = m->ulaPlusPaletteARGB[(a >> 6) * 16 + (a & 7)];
                paper = m->ulaPlusPaletteARGB[(a >> 6) * 16 + 8 + ((a >> 3) & 7)];
            } else {
                ink = m->palette[((a >> 3) & 8) | (a & 7)];
                paper = m->palette[(a >> 3) & 15];
            }
            ink |= 0xFF000000u;
            paper |= 0xFF000000u;
            for (u32 b = 0; b < 8; b++) {
                const bool set = bits & (0x80 >> b);
                out[y * 256 + cx * 8 + b] = K == Render::Bitmap ? (set ? 0xFFFFFFFFu : 0u) : (set ? ink : paper);
            }
        }
    }
    return out;
}

inline u32 *renderRadas(zxUnoS *m, const u8 *vram, u32 half) {
    if (!vram) vram = screen(m);
    u32 *out = (u32 *)lumoAlloc(128 * 96 * 4);
    if (!out) return nullptr;
    const u32 bankOff = (m->radaspalbank * 16) & 0x30;
    for (u32 y = 0; y < 96; y++)
        for (u32 x = 0; x < 128; x++) {
            const u32 a = ((x >> 1) + y * 64 + (half & 1) * 0x2000 + m->radasoffset + y * m->radaspadding) & 0x3FFF;
            const u32 nib = (x & 1) ? (vram[a] & 15) : (vram[a] >> 4);
            out[y * 128 + x] = m->ulaPlusPaletteARGB[nib + bankOff] | 0xFF000000u;
        }
    return out;
}

// ---- creation and configuration -------------------------------------------------------------------------------
template <class M>
zxUnoS *create() {
    auto *s = (Storage<M> *)calloc(1, sizeof(Storage<M>));
    if (!s) return nullptr;
    zxUnoS *m = &s->rec;
    m->z80 = z80Create(0);
    m->flash = w25qxCreate(M::flashType);
    if (!m->z80 || !m->flash) {
        free(m->z80);
        w25qxFree(m->flash);
        free(s);
        return nullptr;
    }
    for (u32 p = 0; p < M::ramPages; p++) s->ramP[p] = s->ram[p];
    s->romP[0] = s->rom;
    m->ram = s->ramP;
    m->rom = s->romP;
    m->bank = s->bankP;
    m->cpuD = s->cpuD;
    memcpy(m->coreid, kCoreId, 16);
    for (u32 i = 0; i < 8; i++) s->bankP[i] = s->rom;
    return m;
}

template <class M>
void destroy(zxUnoS *m) {
    if (!m) return;
    free(m->z80);
    w25qxFree(m->flash);
    free(storage<M>(m));
}

template <class M>
struct Entries {
    static zxUnoS *of(kvoMachine *k) { return reinterpret_cast<zxUnoS *>(k); }
    static void frame(kvoMachine *k) { doFrame<M>(of(k)); }
    static void warp(kvoMachine *k) { doWarp<M>(of(k)); }
    static void resetE(kvoMachine *k, u32 hard) { reset<M>(of(k), hard); }
    static void step(kvoMachine *k) { doStep<M>(of(k)); }
    static void stepI(kvoMachine *k) { doStepI<M>(of(k)); }
    static void audio(kvoMachine *k) { doAudio<M>(of(k)); }
    static void jumpE(kvoMachine *k, u16 a) { jump<M>(of(k), a); }
    static void mapperE(kvoMachine *k) { mapper<M>(of(k)); }
    static void down(void *k, u32 hid) { zx::keyDown((zxSpectrumS *)k, hid); }
    static void up(void *k, u32 hid) { zx::keyUp((zxSpectrumS *)k, hid); }
};


template <class M>
void configure(zxUnoS *m, kvoMixer *mixer) {
    using E = Entries<M>;
    kvoMachine &k = m->machine;
    k.frame = E::frame;
    k.reset = E::resetE;
    k.warp = E::warp;
    k.audio = E::audio;
    k.step = E::step;
    k.stepI = E::stepI;
    k.jump = E::jumpE;
    k.mapper = E::mapperE;
    k.mixer = mixer;
    k.keyDown = E::down;
    k.keyUp = E::up;
    z80 *z = m->z80;
    z->get = memRead<M>;
    z->set = memWrite;
    z->getD = memPeek;
    z->setD = memWrite;
    z->in = ioRead<M>;
    z->outL = ioWrite<M>;
    z->outF = ioWriteF;
    z->con1 = z->con2 = memCon<M>;
    z->conIO = ioCon;
    z->busInt = busInt;
    z->iAknowlegde = ack;
    z->breakHandler = breakpoint<M>;
    z->tag = m;
    // Mixer inputs: 0 beeper, 1-3 the first AY, 4-6 the second, 7 the DAC.
    const bool channels = mixer && mixer->channels >= 8;
    m->ay0.audio = channels ? &mixer->input[1] : nullptr;
    m->ay1.audio = channels ? &mixer->input[4] : nullptr;
    memcpy(m->palette, zx::kPalette, sizeof zx::kPalette);
    for (u8 &row : m->keyboard) st(row, 0xFF);
}

}  // namespace zxu

// The extern "C" entries of one model prefix.
#define ZX_UNO_DEFINE(P, M)                                                                                   \
    extern "C" {                                                                                              \
    zxUnoS *P##CreateMachine(void) { return zxu::create<M>(); }                                               \
    void P##Free(zxUnoS *m) { zxu::destroy<M>(m); }                                                           \
    void P##Configure(zxUnoS *m, kvoMixer *mixer) { zxu::configure<M>(m, mixer); }                            \
    void P##Mapper(zxUnoS *m) { zxu::mapper<M>(m); }                                                          \
    void P##DoFrame(zxUnoS *m) { zxu::doFrame<M>(m); }                                                        \
    void P##DoStep(zxUnoS *m) { zxu::doStep<M>(m); }                                                          \
    void P##DoStepI(zxUnoS *m) { zxu::doStepI<M>(m); }                                                        \
    void P##DoWarp(zxUnoS *m) { zxu::doWarp<M>(m); }                                                          \
    void P##DoBootWarp(zxUnoS *m) { zxu::doBootWarp<M>(m); }                                                  \
    void P##DoAudio(zxUnoS *m) { zxu::doAudio<M>(m); }                                                        \
    void P##Reset(zxUnoS *m, u32 hard) { zxu::reset<M>(m, hard); }                                            \
    void P##KeyDown(zxUnoS *m, u32 hid) { zx::keyDown((zxSpectrumS *)m, hid); }                               \
    void P##KeyUp(zxUnoS *m, u32 hid) { zx::keyUp((zxSpectrumS *)m, hid); }                                   \
    u8 P##MemRead(z80 *z, u16 a) { return zxu::memRead<M>(z, a); }                                            \
    void P##MemWrite(z80 *z, u16 a, u8 v) { zxu::memWrite(z, a, v); }                                         \
    u8 P##MemPeek(z80 *z, u16 a) { return zxu::memPeek(z, a); }                                               \
    void P##MemPoke(z80 *z, u16 a, u8 v) { zxu::memWrite(z, a, v); }                                          \
    u32 P##MemCon(z80 *z, u16 a) { return zxu::memCon<M>(z, a); }                                              \
    u32 P##ZeroMemCon(z80 *z, u16 a) { return 0; }                                              \
    u8 P##IORead(z80 *z, u16 p) { return zxu::ioRead<M>(z, p); }                                              \
    void P##IOWrite(z80 *z, u16 p, u8 v) { zxu::ioWrite<M>(z, p, v); }                                        \
    void P##IOWriteF(z80 *z, u16 p, u8 v) {}                                                                  \
    u32 P##IOCon(z80 *z, u16 p) { return zxu::ioCon(z, p); }                                                  \
    u8 P##BusInt(z80 *z) { return 0xFF; }                                                                     \
    void P##Ack(z80 *z) {}                                                                                    \
    u8 P##FloatingBus(zxUnoS *m) { return zxu::floatingBusAt(m, m->t, m->line); }                             \
    u32 *P##DoULA(zxUnoS *m, u8 *vram) { return zxu::render<zxu::Render::Ula>(m, vram); }                     \
    u32 *P##DoULAAttr(zxUnoS *m, u8 *vram) { return zxu::render<zxu::Render::Attr>(m, vram); }                \
    u32 *P##DoULABitmap(zxUnoS *m, u8 *vram) { return zxu::render<zxu::Render::Bitmap>(m, vram); }            \
    u32 *P##DoULARadas(zxUnoS *m, u8 *vram, u32 half) { return zxu::renderRadas(m, vram, half); }             \
    u8 P##Breakpoint(z80 *z, u16 pc) { return zxu::breakpoint<M>(z, pc); }                                    \
    void P##Jump(zxUnoS *m, u16 a) { zxu::jump<M>(m, a); }                                                    \
    u32 P##PictureRoom(u32 dline, u32 dclock) {                                                               \
        return zx::pictureRoomAt(zxu::kWinX0, zxu::kWinX1, zxu::kWinY0, zxu::kWinY1, 4, dline, dclock);        \
    }                                                                                                         \
    }

namespace zxu {

// A model as the headless harness and the tests see it.
struct ModelInfo {
    const char *name;
    u32 ramPages;
    u32 flashSize;
    zxUnoS *(*create)();
    void (*configure)(zxUnoS *m, kvoMixer *mixer);
    void (*destroy)(zxUnoS *m);
};

extern const ModelInfo kModels[];  // ended by a null name
const ModelInfo *findModel(const char *prefix);

}  // namespace zxu
