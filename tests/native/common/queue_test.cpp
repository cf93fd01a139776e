#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <thread>

#include "common/threads/queue.h"
#include "lumo/memory.h"

namespace {

struct QueueTest : ::testing::Test {
    brxThreadQueue *q = brxThreadQueueCreate();
    void TearDown() override { brxThreadQueueFree(q); }

    // Pops one message as "name|submsg|wid" and frees it (not its payloads).
    std::string pop(void **arg1 = nullptr) {
        brxThreadQueueMessage *m = brxThreadQueuePop(q);
        if (!m) return "none";
        std::string s = std::string(m->msg) + "|" + (m->submsg ? m->submsg : "null") + "|" + std::to_string(m->wid);
        if (arg1) *arg1 = m->arg1;
        brxThreadQueueFreeMessage(m);
        return s;
    }
};

TEST_F(QueueTest, FirstInFirstOut) {
    EXPECT_EQ(brxThreadQueuePending(q), 0u);
    brxThreadQueuePush(q, "a", nullptr, 0, nullptr, nullptr);
    brxThreadQueuePush(q, "b", "two", 7, nullptr, nullptr);
    brxThreadQueuePush(q, "c", "", 0, nullptr, nullptr);
    EXPECT_EQ(brxThreadQueuePending(q), 1u);
    EXPECT_EQ(pop(), "a|null|0");
    EXPECT_EQ(pop(), "b|two|7");
    EXPECT_EQ(pop(), "c||0");
    EXPECT_EQ(pop(), "none");
    EXPECT_EQ(brxThreadQueuePending(q), 0u);
}

TEST_F(QueueTest, TextsAreCopied) {
    char name[] = "open", text[] = "file.tap";
    brxThreadQueuePush(q, name, text, 1, nullptr, nullptr);
    name[0] = text[0] = 'X';
    EXPECT_EQ(pop(), "open|file.tap|1");
    brxThreadQueuePush(q, "left", "in the queue", 0, nullptr, nullptr);  // freed with the queue
}

// Pointer moves coalesce per window: the update replaces the sub-message and payloads of the window's latest
// queued move in place and releases the replaced payloads (the sanitizer build's leak checker fails the run when
// one is lost); a move after a press of the same window is queued after it, never merged into the move before it.
TEST_F(QueueTest, PushOrUpdateCoalescesPerWindowAndReleasesReplacedPayloads) {
    brxThreadQueuePush(q, "key", nullptr, 1, nullptr, nullptr);
    void *first = lumoAlloc(16), *second = lumoAlloc(16), *other = lumoAlloc(16), *after = lumoAlloc(16);
    brxThreadQueuePushOrUpdate(q, "mouseMove", "1", 1, first, nullptr);
    brxThreadQueuePushOrUpdate(q, "mouseMove", "2", 1, second, nullptr);  // frees `first`
    brxThreadQueuePushOrUpdate(q, "mouseMove", "3", 2, other, nullptr);   // another window: appended
    brxThreadQueuePushOrUpdate(q, "mouseMove", "2b", 1, second, nullptr); // same payload again: kept
    brxThreadQueuePush(q, "mouseDown", nullptr, 1, nullptr, nullptr);
    brxThreadQueuePushOrUpdate(q, "mouseMove", "4", 1, after, nullptr);   // after the press: appended
    void *arg = nullptr;
    EXPECT_EQ(pop(), "key|null|1");
    EXPECT_EQ(pop(&arg), "mouseMove|2b|1");
    EXPECT_EQ(arg, second);
    lumoFree(arg);
    EXPECT_EQ(pop(&arg), "mouseMove|3|2");
    EXPECT_EQ(arg, other);
    lumoFree(arg);
    EXPECT_EQ(pop(), "mouseDown|null|1");
    EXPECT_EQ(pop(&arg), "mouseMove|4|1");
    EXPECT_EQ(arg, after);
    lumoFree(arg);
    EXPECT_EQ(pop(), "none");
}

// Two producers and one consumer on three threads: every message arrives once, in each producer's order, and
// the coalesced moves leave at most one pending per window (the thread sanitizer build checks the locking,
// including Pop's and Pending's unlocked emptiness checks).
TEST_F(QueueTest, ProducersAndConsumerOnThreeThreads) {
    constexpr int perProducer = 5000;
    auto produce = [this](u32 wid) {
        for (int i = 0; i < perProducer; i++) {
            brxThreadQueuePush(q, "n", std::to_string(i).c_str(), wid, nullptr, nullptr);
            brxThreadQueuePushOrUpdate(q, "mouseMove", nullptr, wid, lumoAlloc(8), nullptr);
        }
    };
    std::thread a(produce, 1), b(produce, 2);
    int next[3] = {0, 0, 0}, moves = 0, outOfOrder = 0;
    while (next[1] < perProducer || next[2] < perProducer) {
        if (!brxThreadQueuePending(q)) continue;
        brxThreadQueueMessage *m = brxThreadQueuePop(q);
        if (!m) continue;
        if (m->msg[0] == 'n') {
            outOfOrder += atoi(m->submsg) != next[m->wid];
            next[m->wid]++;
        } else {
            moves++;
            lumoFree(m->arg1);
        }
        brxThreadQueueFreeMessage(m);
    }
    a.join();
    b.join();
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_GE(moves, 1);
    int left = 0;
    while (brxThreadQueueMessage *m = brxThreadQueuePop(q)) {
        EXPECT_STREQ(m->msg, "mouseMove");
        lumoFree(m->arg1);
        brxThreadQueueFreeMessage(m);
        left++;
    }
    EXPECT_LE(left, 2) << "one pending move per window";
}

}  // namespace
