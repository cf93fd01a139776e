// msxHeadless.cpp -- the MSX row of the headless harness: HX-10, HX-10D and HX-10S with the built-in C-BIOS, and
// a cartridge of any board in slot 1.
#include <cstring>
#include <string>

#include "machines/dotHeadless.h"
#include "machines/msx/msx.h"
#include "machines/msx/msxCart.h"
#include "storage/tape.h"

namespace {

using namespace kvo::headless;

// The three models share one record layout; each has its own entries.
struct Entries {
    kvoMSXHx10 *(*create)();
    void (*configure)(kvoMSXHx10 *, kvoMixer *);
    void (*free)(kvoMSXHx10 *);
    u8 (*peek)(kvoMSXHx10 *, u16);
    void (*poke)(kvoMSXHx10 *, u16, u8);
    void (*jump)(kvoMSXHx10 *, u16);
    bool pal;
};

template <class R>
constexpr Entries entries(R *(*create)(), void (*configure)(R *, kvoMixer *), void (*fr)(R *), u8 (*peek)(R *, u16),
                          void (*poke)(R *, u16, u8), void (*jump)(R *, u16), bool pal) {
    return {(kvoMSXHx10 * (*)()) create,           (void (*)(kvoMSXHx10 *, kvoMixer *))configure,
            (void (*)(kvoMSXHx10 *))fr,            (u8(*)(kvoMSXHx10 *, u16))peek,
            (void (*)(kvoMSXHx10 *, u16, u8))poke, (void (*)(kvoMSXHx10 *, u16))jump,
            pal};
}

const Entries kHx10 = entries(kvoMSXHx10CreateMachine, kvoMSXHx10Configure, kvoMSXHx10Free, kvoMSXHx10MemPeek,
                              kvoMSXHx10MemPoke, kvoMSXHx10Jump, true);
const Entries kHx10D = entries(kvoMSXHx10DCreateMachine, kvoMSXHx10DConfigure, kvoMSXHx10DFree, kvoMSXHx10DMemPeek,
                               kvoMSXHx10DMemPoke, kvoMSXHx10DJump, false);
const Entries kHx10S = entries(kvoMSXHx10SCreateMachine, kvoMSXHx10SConfigure, kvoMSXHx10SFree, kvoMSXHx10SMemPeek,
                               kvoMSXHx10SMemPoke, kvoMSXHx10SJump, false);

constexpr Firmware kEu[] = {{"kvo_rom_msx_cbios_eu", 0x8000}, {}};
constexpr Firmware kJp[] = {{"kvo_rom_msx_cbios", 0x8000}, {}};
const Model kModels[] = {
    {"kvoMSXHx10", tms::Pal::width, tms::Pal::height, 50, kEu, &kHx10},
    {"kvoMSXHx10D", tms::Ntsc::width, tms::Ntsc::height, 60, kJp, &kHx10D},
    {"kvoMSXHx10S", tms::Ntsc::width, tms::Ntsc::height, 60, kJp, &kHx10S},
    {}};
constexpr Option kOptions[] = {
    {"--dump-vram", "FILE", "write the 16 KB of video memory"},
    {"--cart", "FILE", "cartridge image in slot 1, 1 byte to 4 MB"},
    {"--mapper", "TYPE", "the cartridge's board (default: plain below 64 KB, else ascii16)"},
    {}};

// The cartridge boards by type string: how each is made, loaded, attached and freed.
enum class Board { Plain, Ascii8, Ascii16, RType, Konami, KonamiSCC, KonamiSRam, CrossBlaim, Ascii8SRam8, Ascii8SRam2 };
struct Type {
    const char *name;
    Board board;
};
constexpr Type kTypes[] = {
    {"auto", Board::Plain},         {"basic", Board::Plain},          {"0x4000", Board::Plain},
    {"0x8000", Board::Plain},       {"0x0000", Board::Plain},         {"ascii8", Board::Ascii8},
    {"ascii16", Board::Ascii16},    {"r-type", Board::RType},         {"konami", Board::Konami},
    {"konamiscc", Board::KonamiSCC}, {"gamemaster2", Board::KonamiSRam}, {"crossblaim", Board::CrossBlaim},
    {"ascii8sram8", Board::Ascii8SRam8}, {"ascii8sram2", Board::Ascii8SRam2},
};

struct Machine {
    const Entries *e = nullptr;
    kvoMSXHx10 *m = nullptr;
    kvoMixer *mixer = nullptr;
    kvoMSXCart *cart = nullptr;
    void (*freeCart)(kvoMSXCart *) = nullptr;
};

void destroy(void *p) {
    Machine *s = (Machine *)p;
    if (s->m) s->e->free(s->m);
    if (s->cart) s->freeCart(s->cart);
    if (s->mixer) kvoMixerDelete(s->mixer);
    delete s;
}

Board boardOf(const Setup &setup, size_t size) {
    const std::vector<std::string> types = setup.values("--mapper");
    if (types.empty()) return size < 0x10000 ? Board::Plain : Board::Ascii16;
    if (types.size() > 1) fail("one --mapper at a time");
    std::string all;
    for (const Type &t : kTypes) {
        if (types[0] == t.name) return t.board;
        all += std::string(all.empty() ? "" : ", ") + t.name;
    }
    fail("unknown cartridge type " + types[0] + " (types: " + all + ")");
}

void freeOf(kvoMSXCart *c) { kvoMSXCartFree(c); }

// Keeps a new board (NULL when memory ran out) and attaches it to slot 1.
template <class C>
C *put(Machine *s, C *c, void (*attach)(void *, C *, u32)) {
    s->cart = (kvoMSXCart *)c;
    if (c) attach(s->m, c, 1);
    return c;
}

// Makes the board, loads the image and attaches it to slot 1; a Konami SCC board's sound goes to mixer input 5.
void insert(Machine *s, const std::vector<u8> &image, Board board) {
    if (image.empty()) return;
    const u32 n = (u32)image.size();
    kvoMSXHx10 *m = s->m;
    s->freeCart = freeOf;
    switch (board) {
        case Board::Plain:
            if (put(s, kvoMSXCartCreate(0x10000), kvoMSXCartAttach)) kvoMSXCartFlash(s->cart, image.data(), n);
            return;
        case Board::Ascii8: put(s, kvoMSXCartCreateAscii8(n), kvoMSXCartAttachAscii8); break;
        case Board::Ascii16: put(s, kvoMSXCartCreateAscii16(n), kvoMSXCartAttachAscii16); break;
        case Board::RType: put(s, kvoMSXCartCreateRType(), kvoMSXCartAttachRType); break;
        case Board::Konami: put(s, kvoMSXCartCreateKonami(n), kvoMSXCartAttachKonami); break;
        case Board::CrossBlaim: put(s, kvoMSXCartCreateCrossBlaim(), kvoMSXCartAttachCrossBlaim); break;
        case Board::KonamiSCC:
            if (kvoMSXCartKonamiSCC *c = put(s, kvoMSXCartCreateKonamiSCC(), kvoMSXCartAttachKonamiSCC)) {
                const u32 in = kvoMixerAddChannels(s->mixer, 1);
                c->scc.out = s->mixer->input + in;
                s->mixer->inputVol[in] = 0.33f;
                m->cartAudio[0] = [](void *t) { kvoSCCStep((kvoSCC *)t); };
                m->cartAudioReset[0] = [](void *t) { kvoSCCReset((kvoSCC *)t); };
                m->cartAudioTag[0] = &c->scc;
            }
            break;
        case Board::KonamiSRam:
            put(s, kvoMSXCartCreateKonamiSRam(), kvoMSXCartAttachKonamiSRam);
            s->freeCart = [](kvoMSXCart *p) { kvoMSXCartFreeKonamiSRam((kvoMSXCartKonamiSRam *)p); };
            break;
        case Board::Ascii8SRam8:
        case Board::Ascii8SRam2:
            put(s, kvoMSXCartCreateAscii8SRam(n, board == Board::Ascii8SRam8 ? 0x2000 : 0x800),
                kvoMSXCartAttachAscii8SRam);
            s->freeCart = [](kvoMSXCart *p) { kvoMSXCartFreeAscii8SRam((kvoMSXCartAscii8SRam *)p); };
            break;
    }
    if (s->cart) kvoMSXCartFlashAll(s->cart, image.data(), n);
}

// Mixer inputs: 0 key click, 1-3 the AY, 4 the cassette, 5 the SCC of a Konami SCC cartridge.
void *create(const Model &model, const Setup &setup) {
    const std::vector<u8> &rom = setup.pages.at(0);
    if (rom.empty() || rom.size() > 0x8000) fail("firmware: 1 to 32768 bytes");
    const std::vector<u8> image = dotm::cartridge(setup, dotm::kCartLimit);
    if (image.empty() && setup.has("--mapper")) fail("--mapper needs --cart");
    const Board board = image.empty() ? Board::Plain : boardOf(setup, image.size());
    Machine *s = new Machine;
    s->e = (const Entries *)model.info;
    s->mixer = s->e->pal ? kvoMixerNew(tms::Pal::lines * tms::kDots * 2 / 3, 50, 3579545 / 16)
                         : kvoMixerNew(tms::Ntsc::lines * tms::kDots * 2 / 3, 60, 3579545 / 16);
    s->m = s->e->create();
    if (!s->mixer || !s->m) {
        destroy(s);
        fail("out of memory");
    }
    kvoMixerAddChannels(s->mixer, 5);
    s->e->configure(s->m, s->mixer);
    memset(s->m->rom, 0xFF, 0x8000);
    memcpy(s->m->rom, rom.data(), rom.size());
    insert(s, image, board);
    if (!image.empty() && !s->cart) {
        destroy(s);
        fail("out of memory");
    }
    s->m->ay.audio = s->mixer->input + 1;
    return s;
}

kvoMSXHx10 *of(void *p) { return ((Machine *)p)->m; }

const Family kMsx = {
    "MSX",
    kModels,
    kOptions,
    create,
    destroy,
    [](void *p) { return &of(p)->machine; },
    [](void *p, u16 a) { return ((Machine *)p)->e->peek(of(p), a); },
    [](void *p, u16 a, u8 v) { ((Machine *)p)->e->poke(of(p), a, v); },
    [](void *p, u16 a) { ((Machine *)p)->e->jump(of(p), a); },
    nullptr,
    [](void *p, kvoTapeS *tape) {
        of(p)->tape = tape;
        of(p)->tapeT = 0;
        tape->status = 1;
    },
    [](void *p, const Setup &setup, FILE *) { dotm::dumpVram(of(p)->tmsMem, setup); },
};

}  // namespace

KVO_HEADLESS_FAMILY(kMsx);
