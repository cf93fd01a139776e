// The inlined processor on every Spectrum model: a busy program run through warp frames, and through the frame
// and audio loops, with the machine's own callbacks (whole instructions inlined) and with a breakpoint hook in
// front of them (the step lists) must leave the same machine after every call, the same picture and sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/bufferChain.h"
#include "emulation/controller.h"
#include "emulation/mixer.h"
#include "machines/spectrum/spectrum128Core.h"
#include "harness.h"
#include "plusCart.h"

namespace {

using zx::ModelInfo;

// At 6000h (RAM on every model, the 16K included), with IM 2 interrupts counted at 7E21h: LDIR over the
// screen, IX and IY arithmetic (indexed bit operations too), the idle bus, the border, the paging and AY ports,
// a chain of 200 DD/FD prefixes (longer than the room the inlined form keeps before a frame end), and a HALT
// every fourth round.
const char *kBusy = R"(
        org 6000h
        di
        ld sp,7F00h
        ld a,7Ch
        ld i,a
        im 2
        ld ix,4000h
        ld iy,7E00h
        ei
loop:   ld hl,4000h
        ld de,4001h
        ld bc,0200h
        ldir
        inc (ix+5)
        ld a,(iy+3)
        add a,(ix+7)
        ld (ix+16),a
        set 0,(iy+1)
        rl (ix+2)
        in a,(0FFh)
        ld (7E10h),a
        ld a,(7E20h)
        inc a
        ld (7E20h),a
        and 7
        out (0FEh),a
        ld a,(7E20h)
        and 0Fh
        or 10h
        ld bc,7FFDh
        out (c),a
        ld a,(7E20h)
        and 0Fh
        ld bc,0FFFDh
        out (c),a
        ld b,0BFh
        out (c),a
        in a,(c)
        ld (7E11h),a
        rept 100
        db 0FDh, 0DDh
        endm
        ld ix,4000h
        ld a,(7E20h)
        and 3
        jr nz,skip
        halt
skip:   jp loop

        org 7A00h
irq:    push af
        push hl
        ld hl,7E21h
        inc (hl)
        pop hl
        pop af
        ei
        reti

        org 7CFFh
        dw irq
)";

// The program with I = `i` for its IM 2 table (7Ch: the table at 7CFFh; 00h: the vector at 00FFh, which the
// test puts in every ROM page).
std::vector<u8> busyProgram(u8 i = 0x7C) {
    std::string source = kBusy;
    char ld[16];
    snprintf(ld, sizeof ld, "ld a,%02Xh", i);
    source.replace(source.find("ld a,7Ch"), 8, ld);
    const std::string bin = testing::TempDir() + "spectrum_fast_busy.bin";
    std::vector<u8> out;
    if (kvotest::assembleCart(source.c_str(), bin)) kvotest::readFile(bin, out);
    return out;
}

// Whether a model's memory, wait and breakpoint callbacks let the warp run the inlined form.
template <class M>
bool ownOf(const z80 *z) {
    return zx::ownMemory<M>(z);
}
// Whether the frame and audio loops would run whole instructions from here.
template <class M>
bool readyOf(zxSpectrumS *m) {
    return zx::frameFastReady<M>((typename M::Rec *)m, m->z80);
}
enum Kind { K48, K128, K2a, K3, KPentagon };
struct Model {
    const char *name;
    bool (*own)(const z80 *);  // nullptr: the step lists only
    Kind kind;
    bool (*ready)(zxSpectrumS *);
};
#define ZX_MODEL(P, M, K) {P, ownOf<zx::M>, K, readyOf<zx::M>}
const Model kFamily[] = {
    ZX_MODEL("spectrum48kpal", Spectrum48kPal, K48), ZX_MODEL("spectrum48ki2", Spectrum48kI2, K48),
    ZX_MODEL("spectrum48kntsc", Spectrum48kNtsc, K48), ZX_MODEL("spectrum16k", Spectrum16k, K48),
    ZX_MODEL("tk90xpalm", Tk90xPalM, K48), ZX_MODEL("tk90xpaln", Tk90xPalN, K48),
    {"inves", nullptr, K48, readyOf<zx::Inves>}, ZX_MODEL("spectrum128k", Spectrum128k, K128),
    ZX_MODEL("plus2a", Plus2a, K2a), ZX_MODEL("plus3", Plus3, K3),
    ZX_MODEL("pentagon", Pentagon, KPentagon),
};
#undef ZX_MODEL

u8 (*gBreak)(z80 *, u16);
u8 hookInFront(z80 *z, u16 pc) { return gBreak(z, pc); }

struct Machine {
    const ModelInfo *md;
    zxSpectrumS *m;
    kvoMixer *mixer;
    explicit Machine(const ModelInfo *info) : md(info) {
        mixer = kvoMixerNew(md->tm.frameT(), md->fps, md->tm.frameT() * md->fps / 32);
        kvoMixerAddChannels(mixer, 4);
        m = md->create();
        md->configure(m, mixer);
        m->machine.video = nullptr;
        m->machine.reset(&m->machine, 1);
    }
    ~Machine() {
        md->destroy(m);
        kvoMixerDelete(mixer);
    }
    u8 peek(u32 a) const { return m->z80->getD(m->z80, (u16)a); }
};

TEST(SpectrumFast, WarpMatchesTheStepListsOnEveryModel) {
    const std::vector<u8> program = busyProgram();
    if (program.empty()) GTEST_SKIP() << "pasmo is not installed";
    for (const Model &model : kFamily) {
        SCOPED_TRACE(model.name);
        const ModelInfo *md = zx::findModel(model.name);
        ASSERT_NE(md, nullptr);
        Machine fast(md), steps(md);
        for (Machine *k : {&fast, &steps}) {
            for (size_t i = 0; i < program.size(); i++) k->m->z80->setD(k->m->z80, (u16)(0x6000 + i), program[i]);
            k->m->machine.jump(&k->m->machine, 0x6000);
        }
        gBreak = steps.m->z80->breakHandler;
        steps.m->z80->breakHandler = hookInFront;
        if (model.own) {
            EXPECT_TRUE(model.own(fast.m->z80)) << "the warp would not run the inlined form";
            EXPECT_FALSE(model.own(steps.m->z80));
        }
        for (int frame = 0; frame < 40; frame++) {
            SCOPED_TRACE(frame);
            fast.m->machine.warp(&fast.m->machine);
            steps.m->machine.warp(&steps.m->machine);
            const zxSpectrumS *a = fast.m, *b = steps.m;
            ASSERT_EQ(a->machine.time, b->machine.time);
            ASSERT_TRUE(a->t == b->t && a->line == b->line && a->dline == b->dline && a->dclock == b->dclock);
            ASSERT_TRUE(a->interrupts == b->interrupts && a->border == b->border && a->portFe == b->portFe &&
                        a->ear == b->ear && a->mic == b->mic);
            ASSERT_EQ(memcmp(&a->z80->r, &b->z80->r, sizeof a->z80->r), 0) << "pc " << a->z80->r.pc << " / "
                                                                            << b->z80->r.pc;
            ASSERT_TRUE(a->z80->T == b->z80->T && a->z80->uops == b->z80->uops && a->z80->ipc == b->z80->ipc &&
                        a->z80->nmi == b->z80->nmi && (a->z80->flags & 7) == (b->z80->flags & 7))
                << "T " << a->z80->T << "/" << b->z80->T << " ipc " << a->z80->ipc << "/" << b->z80->ipc << " flags "
                << (int)a->z80->flags << "/" << (int)b->z80->flags << " nmi " << (int)a->z80->nmi << "/"
                << (int)b->z80->nmi;
            for (u32 addr = 0; addr < 65536; addr++) ASSERT_EQ(fast.peek(addr), steps.peek(addr)) << addr;
            if (model.kind != K48) {
                auto *pa = (const zxSpectrum128kS *)a, *pb = (const zxSpectrum128kS *)b;
                ASSERT_EQ(pa->memory7f, pb->memory7f);
                for (u32 p = 0; p < 8; p++) ASSERT_EQ(memcmp(pa->ram[p], pb->ram[p], 16384), 0) << "page " << p;
                ASSERT_EQ(pa->aySelect, pb->aySelect);
                ASSERT_EQ(memcmp(&pa->ay, &pb->ay, offsetof(ay891x, audio)), 0);
                if (model.kind == K2a || model.kind == K3) {
                    auto *qa = (const plus2aS *)a, *qb = (const plus2aS *)b;
                    ASSERT_TRUE(qa->memory1f == qb->memory1f && qa->fbLatch == qb->fbLatch);
                }
                if (model.kind == K3) {
                    ASSERT_EQ(((const plus3S *)a)->ddtime, ((const plus3S *)b)->ddtime);
                }
                if (model.kind == KPentagon) {
                    auto *qa = (const zxpentagonS *)a, *qb = (const zxpentagonS *)b;
                    ASSERT_EQ(qa->trrom, qb->trrom);
                    ASSERT_TRUE(qa->fdd.status == qb->fdd.status && qa->fdd.track == qb->fdd.track &&
                                qa->fdd.control == qb->fdd.control);
                }
            }
        }
        // The program went round: interrupts taken, the prefix chain and the HALT passed many times.
        EXPECT_GT(fast.peek(0x7E21), 20);
        EXPECT_GT(fast.peek(0x7E20) + 0, 0);
    }
}

}  // namespace

namespace {

// The frames a machine's picture loop completed (a hash each) and the picture being drawn.
struct Picture {
    std::vector<u32> buf = std::vector<u32>(400 * 320);
    std::vector<u64> frames;
};
std::map<const kvoMachine *, Picture *> gPictures;
void swapPicture(kvoMachine *k) {
    Picture *p = gPictures.at(k);
    u64 h = 1469598103934665603ull;
    for (const u32 *q = p->buf.data(); q < k->video; q++) h = (h ^ *q) * 1099511628211ull;
    p->frames.push_back(h);
    k->video = p->buf.data();
}

// A machine with a controller (for debug stops) and its picture.
struct Shown : Machine {
    brxBufferChain *chain;
    kvoEmulationController *c;
    Picture pic;
    explicit Shown(const ModelInfo *info) : Machine(info) {
        chain = brxBufferChainNew(64, 64);
        c = kvoEmulationControllerNew(&m->machine, chain, nullptr);
        m->machine.swap = swapPicture;
        m->machine.video = pic.buf.data();
        gPictures[&m->machine] = &pic;
    }
    ~Shown() {
        gPictures.erase(&m->machine);
        kvoEmulationControllerFree(c);
        m->machine.controller = nullptr;
        m->machine.swap = nullptr;
        brxBufferChainFree(chain);
    }
    Shown(const Shown &) = delete;
    bool stopped() const { return (kvoEmulationControllerStatus(c) & KVO_STATUS_DEBUG) != 0; }
    void audio() {
        kvoMixerReset(mixer);
        kvoMixerRequest(mixer, md->tm.frameT() / 32);
        m->machine.audio(&m->machine);
    }
};

// Everything the two machines' runs may have changed: processor, ULA and monitor, picture, memory, chips, sound.
void expectSame(const Shown &fast, const Shown &steps, Kind kind) {
    const zxSpectrumS *a = fast.m, *b = steps.m;
    ASSERT_EQ(a->machine.time, b->machine.time);
    ASSERT_TRUE(a->t == b->t && a->line == b->line && a->dline == b->dline && a->dclock == b->dclock &&
                a->frame == b->frame)
        << a->line << ":" << a->t << " / " << b->line << ":" << b->t;
    ASSERT_TRUE(a->interrupts == b->interrupts && a->border == b->border && a->borderLatch == b->borderLatch &&
                a->portFe == b->portFe && a->ear == b->ear && a->mic == b->mic && a->level == b->level);
    ASSERT_TRUE(a->pixelL == b->pixelL && a->attrL == b->attrL && a->pixel == b->pixel && a->attr == b->attr &&
                a->fg == b->fg && a->bg == b->bg);
    ASSERT_EQ(memcmp(&a->z80->r, &b->z80->r, sizeof a->z80->r), 0) << "pc " << a->z80->r.pc << " / " << b->z80->r.pc;
    ASSERT_TRUE(a->z80->T == b->z80->T && a->z80->uops == b->z80->uops && a->z80->ipc == b->z80->ipc &&
                a->z80->nmi == b->z80->nmi && (a->z80->flags & 7) == (b->z80->flags & 7))
        << "T " << a->z80->T << "/" << b->z80->T << " ipc " << a->z80->ipc << "/" << b->z80->ipc;
    // The picture: the frames completed and the one being drawn.
    ASSERT_EQ(fast.pic.frames, steps.pic.frames);
    const ptrdiff_t drawn = a->machine.video - fast.pic.buf.data();
    ASSERT_EQ(drawn, b->machine.video - steps.pic.buf.data());
    ASSERT_EQ(memcmp(fast.pic.buf.data(), steps.pic.buf.data(), drawn * sizeof(u32)), 0);
    // The sound of the last audio call.
    ASSERT_EQ(fast.mixer->i, steps.mixer->i);
    ASSERT_EQ(memcmp(fast.mixer->output, steps.mixer->output, fast.mixer->i * sizeof(float)), 0);
    ASSERT_EQ(fast.mixer->input[0], steps.mixer->input[0]);
    for (u32 addr = 0; addr < 65536; addr++) ASSERT_EQ(fast.peek(addr), steps.peek(addr)) << addr;
    if (kind != K48) {
        auto *pa = (const zxSpectrum128kS *)a, *pb = (const zxSpectrum128kS *)b;
        ASSERT_EQ(pa->memory7f, pb->memory7f);
        for (u32 p = 0; p < 8; p++) ASSERT_EQ(memcmp(pa->ram[p], pb->ram[p], 16384), 0) << "page " << p;
        ASSERT_EQ(pa->aySelect, pb->aySelect);
        ASSERT_EQ(memcmp(&pa->ay, &pb->ay, offsetof(ay891x, audio)), 0);
        if (kind == K2a || kind == K3) {
            auto *qa = (const plus2aS *)a, *qb = (const plus2aS *)b;
            ASSERT_TRUE(qa->memory1f == qb->memory1f && qa->fbLatch == qb->fbLatch);
        }
        if (kind == K3) {
            ASSERT_EQ(((const plus3S *)a)->ddtime, ((const plus3S *)b)->ddtime);
        }
        if (kind == KPentagon) {
            auto *qa = (const zxpentagonS *)a, *qb = (const zxpentagonS *)b;
            ASSERT_EQ(qa->trrom, qb->trrom);
            ASSERT_TRUE(qa->fdd.status == qb->fdd.status && qa->fdd.track == qb->fdd.track &&
                        qa->fdd.control == qb->fdd.control);
        }
    }
}

// The address of the first instruction with these bytes in the program at 6000h.
u16 find(const std::vector<u8> &program, std::initializer_list<u8> bytes) {
    const auto at = std::search(program.begin(), program.end(), bytes.begin(), bytes.end());
    return (u16)(0x6000 + (at - program.begin()));
}

// The frame and audio loops run whole instructions with the machine's own callbacks: against the step lists,
// after every call, and at a breakpoint in each loop. With I = 7Ch the 48K-class and 128K models' snow may show,
// so they keep to the step lists there; with I = 00h every model but the Inves runs the inlined form.
TEST(SpectrumFast, FrameAndAudioMatchTheStepListsOnEveryModel) {
    for (u8 i : {0x00, 0x7C}) {
        const std::vector<u8> program = busyProgram(i);
        if (program.empty()) GTEST_SKIP() << "pasmo is not installed";
        const u16 stopFrame = find(program, {0xDD, 0x34, 0x05});        // inc (ix+5)
        const u16 stopAudio = find(program, {0xFD, 0xCB, 0x01, 0xC6});  // set 0,(iy+1)
        for (const Model &model : kFamily) {
            SCOPED_TRACE(std::string(model.name) + (i ? " I=7C" : " I=00"));
            const ModelInfo *md = zx::findModel(model.name);
            ASSERT_NE(md, nullptr);
            Shown fast(md), steps(md);
            for (Shown *k : {&fast, &steps}) {
                for (u32 p = 0; p < md->romPages; p++) {
                    k->m->rom[p][0xFF] = 0x00;  // the IM 2 vector of I = 00h: 7A00h
                    k->m->rom[p][0x100] = 0x7A;
                }
                for (size_t n = 0; n < program.size(); n++)
                    k->m->z80->setD(k->m->z80, (u16)(0x6000 + n), program[n]);
                k->m->machine.jump(&k->m->machine, 0x6000);
            }
            gBreak = steps.m->z80->breakHandler;
            steps.m->z80->breakHandler = hookInFront;
            for (int round = 0; round < 8; round++) {
                SCOPED_TRACE("round " + std::to_string(round));
                for (int call = 0; call < 4; call++) {
                    SCOPED_TRACE(call < 2 ? "frame" : "audio");
                    for (Shown *k : {&fast, &steps}) {
                        if (call < 2)
                            k->m->machine.frame(&k->m->machine);
                        else
                            k->audio();
                    }
                    ASSERT_NO_FATAL_FAILURE(expectSame(fast, steps, model.kind));
                }
                if (round == 0 && i == 0 && model.own) {
                    EXPECT_FALSE(model.ready(steps.m));
                    EXPECT_TRUE(model.ready(fast.m)) << "the frame loop would not run the inlined form";
                }
                if (round == 3 || round == 6) {
                    // A breakpoint stops both in the same call, one T-state into the step before the instruction.
                    const bool frame = round == 3;
                    const u16 at = frame ? stopFrame : stopAudio;
                    SCOPED_TRACE(frame ? "stop in the frame loop" : "stop in the audio loop");
                    fast.m->cpuD[at] = steps.m->cpuD[at] = 1;
                    for (int call = 0; call < 3 && !fast.stopped(); call++) {
                        for (Shown *k : {&fast, &steps}) frame ? k->m->machine.frame(&k->m->machine) : k->audio();
                        ASSERT_EQ(fast.stopped(), steps.stopped());
                    }
                    ASSERT_TRUE(fast.stopped());
                    EXPECT_EQ(fast.m->z80->ipc, at);
                    ASSERT_NO_FATAL_FAILURE(expectSame(fast, steps, model.kind));
                    fast.m->cpuD[at] = steps.m->cpuD[at] = 0;
                    for (Shown *k : {&fast, &steps}) kvoEmulationControllerClearStatus(k->c, KVO_STATUS_DEBUG);
                }
            }
            EXPECT_GT(fast.peek(0x7E21), 20);
            EXPECT_GT(fast.pic.frames.size(), 20u);
        }
    }
}

}  // namespace
