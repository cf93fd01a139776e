#include "common/threads/queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string.h>

#include "lumo/memory.h"

namespace {

// The message as the scripts see it, followed by the link to the next one.
struct Node {
    brxThreadQueueMessage m;
    Node *next;
};
static_assert(offsetof(Node, m) == 0, "a message pointer is a node pointer");

// A copy of s (null for null); sets ok to false when memory runs out.
char *copyText(const char *s, bool &ok) {
    if (!s) return nullptr;
    size_t n = strlen(s);
    char *c = n < 0xFFFFFFFFu ? (char *)lumoAlloc((u32)n + 1) : nullptr;
    if (!c) {
        ok = false;
        return nullptr;
    }
    memcpy(c, s, n);
    return c;
}

// A new message, or null when memory runs out (nothing is left allocated).
Node *newNode(const char *msg, const char *submsg, u32 wid, void *arg1, void *arg2) {
    Node *n = (Node *)lumoAlloc(sizeof(Node));
    if (!n) return nullptr;
    bool ok = true;
    n->m.msg = copyText(msg ? msg : "", ok);
    n->m.submsg = copyText(submsg, ok);
    if (!ok) {
        lumoFree(n->m.msg);
        lumoFree(n->m.submsg);
        lumoFree(n);
        return nullptr;
    }
    n->m.wid = wid;
    n->m.arg1 = arg1;
    n->m.arg2 = arg2;
    return n;
}

}  // namespace

struct brxThreadQueue {
    std::atomic<u32> count;  // read without the lock by the emptiness checks
    std::atomic<int> wakeFd;  // the eventfd every push signals, -1 until a reader asks for it
    std::recursive_mutex lock;
    Node *head;
    Node *tail;
};

extern "C" brxThreadQueue *brxThreadQueueCreate(void) {
    brxThreadQueue *q = new brxThreadQueue;
    q->count.store(0, std::memory_order_relaxed);
    q->wakeFd.store(-1, std::memory_order_relaxed);
    q->head = q->tail = nullptr;
    return q;
}

static void append(brxThreadQueue *q, Node *n) {
    std::lock_guard<std::recursive_mutex> g(q->lock);
    if (q->tail) q->tail->next = n;
    else q->head = n;
    q->tail = n;
    q->count.fetch_add(1, std::memory_order_release);
    int fd = q->wakeFd.load(std::memory_order_acquire);
    if (fd >= 0) {
        uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
}

extern "C" u8 brxThreadQueuePush(brxThreadQueue *q, const char *msg, const char *submsg, u32 wid, void *arg1,
                                 void *arg2) {
    Node *n = newNode(msg, submsg, wid, arg1, arg2);
    if (!n) return 0;
    append(q, n);
    return 1;
}

extern "C" u8 brxThreadQueuePushOrUpdate(brxThreadQueue *q, const char *msg, const char *submsg, u32 wid,
                                         void *arg1, void *arg2) {
    const char *name = msg ? msg : "";
    bool ok = true;
    char *text = copyText(submsg, ok);
    if (!ok) return 0;
    char *oldText = nullptr;
    void *old1 = nullptr, *old2 = nullptr;
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> g(q->lock);
        // Only the window's latest queued message is replaced: a move queued before a press, a release or a key
        // of the same window stays where it is, and the new one goes after them (a move merged into the earlier
        // one would reach the receiver ahead of the press).
        Node *latest = nullptr;
        for (Node *n = q->head; n; n = n->next)
            if (n->m.wid == wid) latest = n;
        if (Node *n = latest; n && strcmp(n->m.msg, name) == 0) {
            oldText = n->m.submsg;
            old1 = n->m.arg1;
            old2 = n->m.arg2;
            n->m.submsg = text;
            n->m.arg1 = arg1;
            n->m.arg2 = arg2;
            found = true;
        }
    }
    if (!found) {
        Node *n = newNode(msg, nullptr, wid, arg1, arg2);
        if (!n) {
            lumoFree(text);
            return 0;
        }
        n->m.submsg = text;
        append(q, n);
        return 1;
    }
    // The replaced payloads would never reach the receiver: release them here (each once, and never one
    // that the new message carries again).
    lumoFree(oldText);
    if (old1 && old1 != arg1 && old1 != arg2) lumoFree(old1);
    if (old2 && old2 != old1 && old2 != arg1 && old2 != arg2) lumoFree(old2);
    return 1;
}

extern "C" brxThreadQueueMessage *brxThreadQueuePop(brxThreadQueue *q) {
    if (q->count.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard<std::recursive_mutex> g(q->lock);
    Node *n = q->head;
    if (!n) return nullptr;
    q->head = n->next;
    if (!q->head) q->tail = nullptr;
    n->next = nullptr;
    q->count.fetch_sub(1, std::memory_order_relaxed);
    return &n->m;
}

extern "C" void brxThreadQueueFreeMessage(brxThreadQueueMessage *m) {
    if (!m) return;
    lumoFree(m->msg);
    lumoFree(m->submsg);
    lumoFree(m);
}

extern "C" u32 brxThreadQueuePending(brxThreadQueue *q) {
    return q->count.load(std::memory_order_acquire) != 0 ? 1 : 0;
}

extern "C" int brxThreadQueueWakeFd(brxThreadQueue *q) {
    int fd = q->wakeFd.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    std::lock_guard<std::recursive_mutex> g(q->lock);
    fd = q->wakeFd.load(std::memory_order_relaxed);
    if (fd < 0) {
        fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd >= 0) q->wakeFd.store(fd, std::memory_order_release);
    }
    return fd;
}

extern "C" void brxThreadQueueFree(brxThreadQueue *q) {
    if (!q) return;
    int fd = q->wakeFd.load(std::memory_order_acquire);
    if (fd >= 0) close(fd);
    Node *n = q->head;
    while (n) {
        Node *next = n->next;
        brxThreadQueueFreeMessage(&n->m);
        n = next;
    }
    delete q;
}
