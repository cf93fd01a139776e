// Reader target: MSX cartridge images on every board (the plain placement by the image's header, the eight
// bank-switching boards, the battery RAM sizes), attached to slot 1 of an HX-10 and driven by a byte program of
// reads, writes, debug reads and writes, slot register changes and SCC steps, at most 4096 operations.
//
// Input: byte 0 picks the board; bytes 1-2 give how much of the input is the image (times 16 bytes); for the
// ASCII 8 SRAM board of any RAM size the next two bytes are the RAM size asked; the rest is the program. A debug
// write must land in the cell the debug read then gives back (abort otherwise).
#include <stdint.h>
#include <stdlib.h>

#include "machines/msx/msx.h"
#include "machines/msx/msxCart.h"
#include "program.h"

namespace {

// Board registers, the SCC window and the RAM windows, taken half of the time.
constexpr uint16_t kAddresses[] = {0x4045, 0x5000, 0x6000, 0x6800, 0x7000, 0x7800, 0x7FFF, 0x8000,
                                   0x9000, 0x9800, 0x988F, 0xA000, 0xB000, 0xB123, 0x0123, 0xC123};

uint16_t address(fuzz::Program &p) {
    uint8_t k = p.u8();
    return k & 1 ? kAddresses[(k >> 1) % (sizeof kAddresses / sizeof *kAddresses)] : p.u16();
}

struct Board {
    kvoMSXCart *cart = nullptr;
    void (*release)(kvoMSXCart *) = [](kvoMSXCart *c) { kvoMSXCartFree(c); };
    kvoSCC *scc = nullptr;
};

// Makes the board of kind k for an image of n bytes and attaches it to slot 1.
Board make(kvoMSXHx10 *m, uint8_t k, u32 n, u32 ramAsked) {
    Board b;
    switch (k % 11) {
        case 0:
            if ((b.cart = kvoMSXCartCreate(n))) kvoMSXCartAttach(m, b.cart, 1);
            break;
        case 1:
            if (auto *c = kvoMSXCartCreateAscii8(n)) b.cart = (kvoMSXCart *)c, kvoMSXCartAttachAscii8(m, c, 1);
            break;
        case 2:
            if (auto *c = kvoMSXCartCreateAscii16(n)) b.cart = (kvoMSXCart *)c, kvoMSXCartAttachAscii16(m, c, 1);
            break;
        case 3:
            if (auto *c = kvoMSXCartCreateRType()) b.cart = (kvoMSXCart *)c, kvoMSXCartAttachRType(m, c, 1);
            break;
        case 4:
            if (auto *c = kvoMSXCartCreateKonami(n)) b.cart = (kvoMSXCart *)c, kvoMSXCartAttachKonami(m, c, 1);
            break;
        case 5:
            if (auto *c = kvoMSXCartCreateKonamiSCC()) {
                b.cart = (kvoMSXCart *)c;
                b.scc = &c->scc;
                kvoMSXCartAttachKonamiSCC(m, c, 1);
            }
            break;
        case 6:
            if (auto *c = kvoMSXCartCreateKonamiSRam()) {
                b.cart = (kvoMSXCart *)c;
                b.release = [](kvoMSXCart *p) { kvoMSXCartFreeKonamiSRam((kvoMSXCartKonamiSRam *)p); };
                kvoMSXCartAttachKonamiSRam(m, c, 1);
            }
            break;
        case 7:
            if (auto *c = kvoMSXCartCreateCrossBlaim()) b.cart = (kvoMSXCart *)c, kvoMSXCartAttachCrossBlaim(m, c, 1);
            break;
        default: {
            const u32 ram = k % 11 == 8 ? 0x2000 : k % 11 == 9 ? 0x800 : ramAsked;
            if (auto *c = kvoMSXCartCreateAscii8SRam(n, ram)) {
                b.cart = (kvoMSXCart *)c;
                b.release = [](kvoMSXCart *p) { kvoMSXCartFreeAscii8SRam((kvoMSXCartAscii8SRam *)p); };
                kvoMSXCartAttachAscii8SRam(m, c, 1);
            }
            break;
        }
    }
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Program head(data, size);
    const uint8_t kind = head.u8();
    const size_t want = (size_t)head.u16() * 16;
    const u32 ramAsked = kind % 11 == 10 ? head.u16() : 0;
    size_t n = 0;
    const uint8_t *image = head.take(want, &n);
    kvoMSXHx10 *m = kvoMSXHx10CreateMachine();
    if (!m) return 0;
    Board b = make(m, kind, (u32)n, ramAsked);
    if (!b.cart) {
        kvoMSXHx10Free(m);
        return 0;
    }
    if (kind % 11 == 0)
        kvoMSXCartFlash(b.cart, image, (u32)n);
    else
        kvoMSXCartFlashAll(b.cart, image, (u32)n);
    float out = 0;
    if (b.scc) b.scc->out = &out;
    m->slot = 0x55;
    kvoMSXHx10Mapper(m);
    for (int ops = 0; ops < 4096 && !head.done(); ops++) {
        const uint8_t op = head.u8();
        const uint16_t a = address(head);
        const uint32_t p = a >> 14;
        switch (op % 6) {
            case 0: kvoMSXHx10MemPeek(m, a); break;
            case 1: kvoMSXHx10MemPoke(m, a, head.u8()); break;
            case 2:
                if (m->slotRD[p]) m->slotRD[p](m, a, m->bankTag[p]);
                break;
            case 3:
                if (m->slotWD[p] && m->bankTag[p] == b.cart) {
                    const uint8_t v = head.u8();
                    m->slotWD[p](m, a, v, m->bankTag[p]);
                    const uint8_t back = m->slotRD[p](m, a, m->bankTag[p]);
                    // Only Cross Blaim has addresses without a debug byte (outside 0x4000-0xBFFF).
                    if (back != v && !(kind % 11 == 7 && (p == 0 || p == 3))) abort();
                }
                break;
            case 4:
                m->slot = head.u8();
                kvoMSXHx10Mapper(m);
                break;
            case 5:
                if (b.scc) kvoSCCStep(b.scc);
                break;
        }
    }
    b.release(b.cart);
    kvoMSXHx10Free(m);
    return 0;
}
