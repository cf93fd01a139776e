#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/bufferChain.h"

namespace {

constexpr u32 W = 8, H = 4, N = W * H;

struct BufferChainTest : ::testing::Test {
    brxBufferChain *c = brxBufferChainNew(W, H);
    void TearDown() override { brxBufferChainFree(c); }
    static void fill(u32 *p, u32 v) { std::fill(p, p + N, v); }
    static bool all(const u32 *p, u32 v) { return std::all_of(p, p + N, [v](u32 x) { return x == v; }); }
    // Marks every slot with its number + 100, to see which slot a copy came from.
    void markSlots() {
        for (u32 i = 0; i < 4; i++) fill(c->chain[i].buf, 100 + i);
    }
};

TEST_F(BufferChainTest, NewChain) {
    EXPECT_EQ(c->iw, 2u);
    EXPECT_EQ(c->ir, 0u);
    EXPECT_EQ(c->buf, nullptr);
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(c->chain[i].signa, i);
        EXPECT_TRUE(all(c->chain[i].buf, 0));
    }
    EXPECT_TRUE(all(c->temp, 0) && all(c->f.buf, 0) && all(c->fp.buf, 0));
}

TEST_F(BufferChainTest, FirstSelectShowsSlotOneWithSlotZeroBeforeIt) {
    markSlots();
    EXPECT_EQ(brxBufferChainSelect(c), 2u) << "both frames are new";
    EXPECT_EQ(c->ir, 1u);
    EXPECT_TRUE(all(c->f.buf, 101));
    EXPECT_TRUE(all(c->fp.buf, 100));
}

TEST_F(BufferChainTest, SecondSelectWithoutSwapChangesNothing) {
    markSlots();
    brxBufferChainSelect(c);
    fill(c->chain[1].buf, 7);  // would show if the slot were copied again
    brxBufferChainSelect(c);
    EXPECT_EQ(c->ir, 1u);
    EXPECT_TRUE(all(c->f.buf, 101));
    EXPECT_TRUE(all(c->fp.buf, 100));
}

// iw, ir after each of four swaps from a new chain: the writer reaches the reader at the second swap and
// pushes it one slot past itself every time after that.
TEST_F(BufferChainTest, FourSwapsLapTheReaderWithoutEverMeetingIt) {
    const u32 expected[4][2] = {{3, 0}, {0, 1}, {1, 2}, {2, 3}};
    for (const auto &e : expected) {
        brxBufferChainSwap(c);
        EXPECT_EQ(c->iw, e[0]);
        EXPECT_EQ(c->ir, e[1]);
        EXPECT_NE(c->iw, c->ir);
        EXPECT_EQ(c->buf, c->chain[c->iw].buf);
    }
}

TEST_F(BufferChainTest, ClearZeroesTheSlotsAndKeepsTheSelectedFrames) {
    markSlots();
    fill(c->temp, 9);
    brxBufferChainSelect(c);
    EXPECT_EQ(brxBufferChainClear(c), 0u);
    for (u32 i = 0; i < 4; i++) EXPECT_TRUE(all(c->chain[i].buf, 0));
    EXPECT_TRUE(all(c->f.buf, 101));
    EXPECT_TRUE(all(c->fp.buf, 100));
    EXPECT_TRUE(all(c->temp, 9));
}

// What Select says about fp: 1 only when fp now holds the pixels f held (a display may then reuse f's texture).
TEST_F(BufferChainTest, SelectSaysWhenFpHoldsTheFormerF) {
    markSlots();
    EXPECT_EQ(brxBufferChainSelect(c), 2u);  // ir 1, iw 2
    EXPECT_EQ(brxBufferChainSelect(c), 0u) << "no newer frame";
    brxBufferChainSwap(c);  // iw 3
    EXPECT_EQ(brxBufferChainSelect(c), 1u);
    EXPECT_TRUE(all(c->f.buf, 102) && all(c->fp.buf, 101));
    brxBufferChainSwap(c);  // iw 0
    brxBufferChainSwap(c);  // iw 1
    brxBufferChainSwap(c);  // iw 2 reaches ir: the display is pushed to 3 and slot 2 is written again
    fill(c->buf, 7);
    brxBufferChainSwap(c);  // iw 3 reaches ir again: pushed to 0
    EXPECT_EQ(brxBufferChainSelect(c), 2u) << "the slot f came from was written since";
    EXPECT_TRUE(all(c->fp.buf, 100) && all(c->f.buf, 101));  // ir 1, iw 3
    EXPECT_EQ(brxBufferChainClear(c), 0u);
    brxBufferChainSwap(c);  // iw 0
    EXPECT_EQ(brxBufferChainSelect(c), 2u) << "cleared since";
}

// SkipSame takes the finished frames a Select would not change f and fp with (their pixels those of f, which fp
// holds too), copying nothing, and stops at the first that differs, which Select then shows.
TEST_F(BufferChainTest, SkipSameTakesOnlyFramesThatChangeNothingShown) {
    struct Case {
        const char *what;
        u32 f, fp;      // what the display shows
        u32 slots[2];   // the two finished frames waiting
        u32 taken;      // frames SkipSame takes
    };
    const Case cases[] = {
        {"a still picture: both waiting frames", 5, 5, {5, 5}, 2},
        {"a change in the second frame stops there", 5, 5, {5, 6}, 1},
        {"a changed first frame", 5, 5, {6, 5}, 0},
        {"fp still to catch up with f", 5, 4, {5, 5}, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        brxBufferChain *ch = brxBufferChainNew(W, H);
        brxBufferChainSelect(ch);  // ir 1
        brxBufferChainSwap(ch);
        brxBufferChainSwap(ch);  // iw 0: slots 2 and 3 finished after the reader's 1
        ASSERT_EQ(ch->ir, 1u);
        ASSERT_EQ(ch->iw, 0u);
        fill(ch->chain[1].buf, k.f);
        fill(ch->f.buf, k.f);
        fill(ch->fp.buf, k.fp);
        for (u32 i = 0; i < 2; i++) fill(ch->chain[2 + i].buf, k.slots[i]);
        EXPECT_EQ(brxBufferChainSkipSame(ch), k.taken);
        EXPECT_EQ(ch->ir, 1 + k.taken);
        EXPECT_TRUE(all(ch->f.buf, k.f) && all(ch->fp.buf, k.fp)) << "nothing copied";
        if (k.taken < 2) {
            // the frame that differs is the next Select's, with the frame shown passed on as the previous one
            EXPECT_EQ(brxBufferChainSelect(ch), 1u);
            EXPECT_TRUE(all(ch->f.buf, k.slots[k.taken]));
            EXPECT_TRUE(all(ch->fp.buf, k.f));
        } else {
            EXPECT_EQ(brxBufferChainSelect(ch), 0u) << "nothing left";
        }
        brxBufferChainFree(ch);
    }
}

// A writer thread draws numbered frames (every pixel the frame number) into `buf` without the lock and swaps;
// a reader selects as fast as it can. The reader must never copy the slot being written (the copy would be
// torn, and the thread sanitizer build reports the unsynchronised access), must see frames in order, and the
// previous frame must always be the one just before the selected one.
// A second display peeks at the newest finished frame: the selecting display still gets every frame.
TEST_F(BufferChainTest, PeekCopiesTheNewestFinishedFrameAndLeavesEveryFrameToSelect) {
    std::vector<u32> seen(N);
    u32 number = 0;
    for (u32 frame = 0; frame < 6; frame++) {
        markSlots();
        u32 done = c->iw;
        brxBufferChainSwap(c);
        u32 n = brxBufferChainPeek(c, seen.data(), number);
        EXPECT_NE(n, number) << "a swap makes a new newest frame, frame " << frame;
        EXPECT_NE(n, 0u);
        number = n;
        EXPECT_TRUE(all(seen.data(), 100 + done)) << "frame " << frame;
        u32 before = c->ir;
        brxBufferChainSelect(c);
        EXPECT_EQ(c->ir, (before + 1) & 3) << "the selecting display advanced by one, frame " << frame;
    }
}

// A peek given the number of the frame it has copies nothing until a swap or a clear makes a newer one; a
// Select between them changes nothing for it (the peeked slot is the writer's, not the reader's).
TEST_F(BufferChainTest, PeekSkipsTheCopyOfAFrameAlreadySeen) {
    std::vector<u32> out(N, 0);
    markSlots();
    const u32 first = brxBufferChainPeek(c, out.data(), 0);
    EXPECT_NE(first, 0u) << "0 is never a frame's number: a caller that saw nothing gets a copy";
    EXPECT_TRUE(all(out.data(), 101));
    fill(out.data(), 7);
    brxBufferChainSelect(c);
    EXPECT_EQ(brxBufferChainPeek(c, out.data(), first), first);
    EXPECT_TRUE(all(out.data(), 7)) << "the same frame again: nothing copied";
    EXPECT_EQ(brxBufferChainPeek(c, out.data(), first + 1), first) << "another number copies";
    EXPECT_TRUE(all(out.data(), 101));
    struct Step {
        const char *what;
        void (*change)(brxBufferChain *);
        u32 pixels;
    };
    const Step steps[] = {
        {"swap", [](brxBufferChain *ch) { brxBufferChainSwap(ch); }, 102},
        {"clear", [](brxBufferChain *ch) { brxBufferChainClear(ch); }, 0},
    };
    u32 number = first;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        fill(out.data(), 7);
        s.change(c);
        u32 n = brxBufferChainPeek(c, out.data(), number);
        EXPECT_NE(n, number);
        EXPECT_TRUE(all(out.data(), s.pixels));
        number = n;
    }
}

TEST(BufferChainStress, ReaderNeverCopiesTheSlotBeingWritten) {
    constexpr u32 frames = 3000;
    brxBufferChain *c = brxBufferChainNew(W, H);
    std::atomic<bool> done{false}, readerRunning{false};
    std::thread writer([&] {
        brxBufferChainSwap(c);  // the first swap hands the machine its first buffer
        // On a loaded machine the writer could finish every frame before the reader is scheduled at all.
        while (!readerRunning.load()) std::this_thread::yield();
        for (u32 f = 1; f <= frames; f++) {
            for (u32 i = 0; i < N; i++) c->buf[i] = f;  // pixel by pixel, as a machine draws
            if (f % 7 == 0) std::this_thread::yield();
            brxBufferChainSwap(c);
        }
        done.store(true);
    });
    u32 last = 0, selects = 0, torn = 0, backwards = 0, notConsecutive = 0, keptWrong = 0, empty = 0;
    while (!done.load()) {
        u32 before = c->f.buf[0];
        u32 r = brxBufferChainSelect(c);
        empty += r == 0 && c->f.buf[0] != before;
        keptWrong += r == 1 && c->fp.buf[0] != before;  // "fp holds what f held" must be true when said
        selects++;
        readerRunning.store(true);
        u32 f = c->f.buf[0], p = c->fp.buf[0];
        for (u32 i = 1; i < N; i++) torn += c->f.buf[i] != f || c->fp.buf[i] != p;
        backwards += f < last;
        notConsecutive += f > 1 && p != f - 1;
        last = f;
    }
    writer.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    EXPECT_EQ(notConsecutive, 0u);
    EXPECT_EQ(keptWrong, 0u);
    EXPECT_EQ(empty, 0u);
    EXPECT_GT(selects, 0u);
    brxBufferChainFree(c);
}

}  // namespace
