// Device target: the CPC add-on boards (X-Mem, CPC Dandanator or ROMBA, AMX mouse or Multiplay) attached to a CPC
// build and driven by a byte program, as emulated software and the script side drive them: port writes and reads
// (the boards' ports taken from a table half of the time), memory writes and reads, opcode fetches (the
// Dandanator's command sequences), debug peeks and pokes, keyboard row reads, clock steps, frames, resets, code
// poked and jumped to, record fields set to any value (a state restore, a panel switch, pointer input) and the
// machine configured again with the boards re-attached. At most 4096 operations and 2 frames of steps per input.
//
// Input: byte 0 picks the build; byte 1 the boards (bit 0 X-Mem, bit 1 a cartridge: bit 2 ROMBA, else
// Dandanator; bit 3 a pointing device: bit 4 Multiplay, else AMX mouse); byte 2 the switches (bits 0-2 the
// X-Mem's, bits 3-4 the Dandanator's Boot and Boot High); byte 3 the image length in 256-byte units, then the
// image (the Dandanator's slot 0, the X-Mem's slot 7 and the ROMBA's page 7: the code each boots into), then the
// program. At the end a copy the ROMBA holds the processor for must finish within its 65536 bytes (abort
// otherwise).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "emulation/mixer.h"
#include "machine.h"
#include "machines/amstradcpc/amstradcpcCore.h"
#include "machines/amstradcpc/devices/amxMouse.h"
#include "machines/amstradcpc/devices/cpcDandanator.h"
#include "machines/amstradcpc/devices/multiplay.h"
#include "machines/amstradcpc/devices/romba.h"
#include "machines/amstradcpc/devices/xmem.h"

namespace {

std::vector<const cpc::ModelInfo *> gModels;
constexpr uint32_t kFrameSteps = 4000000 / 50;

// The boards' ports and the machine's paging ports.
constexpr uint16_t kPorts[] = {0x7F00, 0xDF00, 0xFC00, 0xFC01, 0xFC02, 0xFC04, 0xFC05, 0xFC06, 0xFC07,
                               0xFC08, 0xFC09, 0xFC0A, 0xDC00, 0xF990, 0xF991, 0xF992, 0xF993, 0xF994,
                               0xF995, 0xF996, 0xF600, 0xF400, 0xF700, 0xBC00, 0xBD00, 0x7FC0};
constexpr uint8_t kValues[] = {0xC0, 0xC2, 0xC4, 0xC7, 0xCA, 0xFF, 0x40, 0x47, 0x80, 0x84, 0x88, 0x8C, 0x09,
                               0x05, 0x25, 0x00, 0x01, 0x02, 0x07, 0x1F, 0x20, 0x81, 0x83, 0xC3, 0xC6};
// Flash unlock addresses through the windows, zone and window edges.
constexpr uint16_t kAddresses[] = {0x5555, 0x2AAA, 0xD555, 0xEAAA, 0x0000, 0x3FFF, 0x4000, 0x8000, 0xBF00, 0xC000,
                                   0xFFFF, 0x1555};
// Instruction bytes the Dandanator watches.
constexpr uint8_t kOpcodes[] = {0xFD, 0xFD, 0xFD, 0x70, 0x71, 0x77, 0xC9};

// An operand: odd selector byte, an entry of the table; even, the raw operand that follows.
template <class T, size_t N>
T pick(fuzz::Program &p, const T (&table)[N]) {
    const uint8_t k = p.u8();
    if (k & 1) return table[(k >> 1) % N];
    return sizeof(T) == 1 ? (T)p.u8() : (T)p.u16();
}

uint16_t port(fuzz::Program &p) { return pick(p, kPorts); }
uint8_t value(fuzz::Program &p) { return pick(p, kValues); }
uint16_t address(fuzz::Program &p) { return pick(p, kAddresses); }

struct Boards {
    kvoXmem *xmem = nullptr;
    kvoCPCDandanator *dan = nullptr;
    kvoCPCRomba *romba = nullptr;
    cpcAmxMouse *amx = nullptr;
    kvoCpcMultiplay *multi = nullptr;
    float dac = 0;

    // In the order of a device list: memory, cartridge, pointer.
    void attach(amstradCPC464 *m) {
        if (xmem) kvoXmemAttach(xmem, m);
        if (dan) kvoCPCDandanatorAttach(dan, m);
        if (romba) kvoCPCRombaAttach(romba, m);
        if (amx) cpcAmxMouseAttach(amx, m);
        if (multi) kvoCpcMultiplayAttach(multi, m);
    }
    void release() {
        kvoXmemFree(xmem);
        kvoCPCDandanatorFree(dan);
        kvoCPCRombaFree(romba);
        cpcAmxMouseFree(amx);
        kvoCpcMultiplayFree(multi);
    }
};

// A record field set to a value from the program, as a state restore, a switch or pointer input would.
void setField(fuzz::Program &p, Boards &b, amstradCPC464 *m) {
    const uint8_t which = p.u8();
    const uint32_t v = (uint32_t)p.u16() | (uint32_t)p.u16() << 16;
    switch (which % 24) {
    case 0: if (b.xmem) b.xmem->control = v & 7; break;
    case 1: if (b.xmem) b.xmem->rom = (u8)v; break;
    case 2: if (b.xmem) b.xmem->romW = (u8)v; break;
    case 3: if (b.xmem) b.xmem->pal = (u8)v; break;
    case 4: if (b.dan) b.dan->control = v; break;
    case 5: if (b.dan) b.dan->controlL = v; break;
    case 6: if (b.dan) b.dan->s0a = v; break;
    case 7: if (b.dan) b.dan->s1a = v; break;
    case 8: if (b.dan) b.dan->edc = (u8)v, b.dan->frzone = (u8)(v >> 8); break;
    case 9: if (b.romba) b.romba->src = v; break;
    case 10: if (b.romba) b.romba->dst = (u16)v, b.romba->len = (u16)(v >> 16); break;
    case 11: if (b.romba) b.romba->ctrl = (u8)v, b.romba->div = (u8)(v >> 8), b.romba->c = (u16)(v >> 16); break;
    case 12: if (b.romba) b.romba->romSel = (u16)v, b.romba->state = (u16)(v >> 16); break;
    case 13: if (b.amx) b.amx->mouseX = (i8)v, b.amx->mouseY = (i8)(v >> 8), b.amx->mouseB = (u8)(v >> 16); break;
    case 14: if (b.amx) b.amx->value = (u8)v, b.amx->control = v >> 8; break;
    case 15: if (b.multi) memcpy(b.multi->mouseX, &v, 2), memcpy(b.multi->mouseY, (u8 *)&v + 2, 2); break;
    case 16: if (b.multi) memcpy(b.multi->joy, &v, 2); break;
    case 17: m->keyboardLine = (u8)v; break;
    default: break;
    }
    // The script reruns the paging after a restore or a switch.
    if (b.xmem)
        kvoXmemMapper(m, b.xmem);
    else if (m->machine.mapper)
        m->machine.mapper(&m->machine);
}

// A copy holds the processor for at most 65536 bytes of four ticks each.
void copyEnds(kvoMachine *km, amstradCPC464 *m) {
    for (uint32_t n = 0; m->controlLines & 0x20; n++) {
        if (n > 65536u * 4 + 64) abort();
        km->step(km);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    for (const cpc::ModelInfo *i = cpc::kModels; i->name; i++) gModels.push_back(i);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Program prog(data, size);
    const cpc::ModelInfo *md = gModels[prog.u8() % gModels.size()];
    const uint8_t which = prog.u8(), switches = prog.u8();
    size_t n = 0;
    const uint8_t *image = prog.take((size_t)prog.u8() * 256, &n);

    Boards b;
    if (which & 1) {
        if (!(b.xmem = kvoXmemCreate())) return 0;
        b.xmem->control = switches & 7;
        memcpy(b.xmem->flash->mem + 0x1C000, image, n);
    }
    if (which & 2) {
        if (which & 4) {
            b.romba = kvoCPCRombaCreate();
            if (b.romba) {
                memcpy(b.romba->rom + 0x1C000, image, n);
                b.romba->dac = &b.dac;
            }
        } else {
            b.dan = kvoCPCDandanatorCreate();
            if (b.dan) {
                b.dan->control = (uint32_t)(switches >> 3 & 3) << 24;
                memcpy(b.dan->flash->mem, image, n);
            }
        }
        if (!b.romba && !b.dan) {
            b.release();
            return 0;
        }
    }
    if (which & 8) {
        if (which & 16)
            b.multi = kvoCpcMultiplayCreate();
        else
            b.amx = cpcAmxMouseCreate();
        if (!b.multi && !b.amx) {
            b.release();
            return 0;
        }
    }

    kvoMixer *mixer = kvoMixerNew(2500, 50, 125000);
    kvoMixerAddChannels(mixer, 4);
    amstradCPC464 *m = md->create();
    md->configure(m, mixer);
    b.attach(m);
    kvoMachine *km = &m->machine;
    z80 *z = m->z80;
    km->swap = fuzz::frameSwap;
    km->video = fuzz::frameBuffer().data();
    km->reset(km, 1);

    uint64_t budget = 2ull * kFrameSteps;
    for (int ops = 0; ops < 4096 && !prog.done() && budget > 0; ops++) {
        switch (prog.u8() % 14) {
        case 0: {
            const uint16_t pt = port(prog);
            z->outF(z, pt, value(prog));
            break;
        }
        case 1: z->in(z, port(prog)); break;
        case 2: {
            const uint16_t a = address(prog);
            z->set(z, a, prog.u8() & 1 ? pick(prog, kOpcodes) : value(prog));
            break;
        }
        case 3:
            z->flags = 0;
            z->get(z, address(prog));
            break;
        case 4:
            // An opcode fetch, as the processor makes one.
            z->flags = 2;
            z->get(z, address(prog));
            z->flags = 0;
            break;
        case 5:
            fuzz::runSteps(km, 1 + prog.u8() * 16u, budget);
            break;
        case 6:
            if (budget < kFrameSteps) break;
            budget -= kFrameSteps;
            km->frame(km);
            break;
        case 7:
            km->reset(km, prog.u8() & 1);
            km->video = fuzz::frameBuffer().data();
            break;
        case 8: {
            const uint16_t at = address(prog);
            size_t got = 0;
            const uint8_t *code = prog.take(prog.u8() & 63, &got);
            for (size_t i = 0; i < got; i++) z->set(z, (uint16_t)(at + i), code[i]);
            if (budget < 64) break;
            budget -= 64;
            km->jump(km, at);
            break;
        }
        case 9: setField(prog, b, m); break;
        case 10:
            // The machine is configured again (its own callbacks back) and the boards re-attached.
            md->configure(m, mixer);
            b.attach(m);
            km->swap = fuzz::frameSwap;
            break;
        case 11:
            if (budget < 64) break;
            budget -= 64;
            km->stepI(km);
            break;
        case 12: {
            // The debugger's peek and poke of debug bytes.
            const uint16_t a = address(prog);
            if (prog.u8() & 1)
                z->setD(z, a, prog.u8());
            else
                z->getD(z, a);
            break;
        }
        case 13:
            // The keyboard row the PSG's port A reads (the AMX mouse answers on row 9).
            m->ay.devARead(m->ay.tag);
            break;
        }
    }
    copyEnds(km, m);
    md->destroy(m);
    kvoMixerDelete(mixer);
    b.release();
    return 0;
}
