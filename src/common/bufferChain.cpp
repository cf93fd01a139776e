#include "common/bufferChain.h"

#include <mutex>
#include <new>
#include <string.h>

#include "lumo/memory.h"

namespace {

struct Chain {
    brxBufferChain pub;
    std::recursive_mutex lock;
    // The slot f was copied from may have changed since that copy: Swap pushed the read slot past the writer
    // (which then writes into it) or Clear zeroed the slots. Until the next Select.
    bool moved = true;
    // The number of the newest finished frame (the slot before the one being written): counted by every Swap
    // and Clear, never 0, so a peeking display that saw it can skip the copy.
    u32 newest = 1;
};
static_assert(offsetof(Chain, pub) == 0, "a chain pointer is a record pointer");

Chain *priv(brxBufferChain *c) { return reinterpret_cast<Chain *>(c); }

void bump(Chain *p) {
    if (++p->newest == 0) p->newest = 1;
}

size_t frameBytes(const brxBufferChain *c) { return (size_t)c->w * c->h * 4; }

}  // namespace

extern "C" brxBufferChain *brxBufferChainNew(u32 w, u32 h) {
    Chain *p = new (std::nothrow) Chain();
    if (!p) return nullptr;
    brxBufferChain *c = &p->pub;
    c->w = w;
    c->h = h;
    size_t n = frameBytes(c);
    if (n == 0 || n > 0xFFFFFFFFu) {
        delete p;
        return nullptr;
    }
    bool ok = true;
    for (u32 i = 0; i < 4; i++) {
        c->chain[i].buf = (u32 *)lumoAlloc((u32)n);
        c->chain[i].signa = i;
        ok = ok && c->chain[i].buf;
    }
    c->temp = (u32 *)lumoAlloc((u32)n);
    c->f.buf = (u32 *)lumoAlloc((u32)n);
    c->fp.buf = (u32 *)lumoAlloc((u32)n);
    if (!ok || !c->temp || !c->f.buf || !c->fp.buf) {
        brxBufferChainFree(c);
        return nullptr;
    }
    c->iw = 2;
    c->ir = 0;
    return c;
}

extern "C" void brxBufferChainSwap(brxBufferChain *c) {
    std::lock_guard<std::recursive_mutex> g(priv(c)->lock);
    u32 a = c->iw;
    c->iw = (a + 1) & 3;
    if (c->iw == c->ir) {
        c->ir = (a + 2) & 3;  // push the display past the writer: the oldest frame is dropped
        priv(c)->moved = true;
    }
    c->buf = c->chain[c->iw].buf;
    bump(priv(c));
}

extern "C" u32 brxBufferChainSelect(brxBufferChain *c) {
    std::lock_guard<std::recursive_mutex> g(priv(c)->lock);
    u32 a = c->ir;
    u32 n = (a + 1) & 3;
    if (n == c->iw) return 0;  // no newer finished frame: f and fp stay
    // Slot a is the one f was copied from unless it moved since: fp then gets the pixels f had.
    u32 kept = priv(c)->moved ? 2 : 1;
    priv(c)->moved = false;
    c->ir = n;
    memcpy(c->f.buf, c->chain[n].buf, frameBytes(c));
    memcpy(c->fp.buf, c->chain[a].buf, frameBytes(c));
    return kept;
}

extern "C" u32 brxBufferChainSkipSame(brxBufferChain *c) {
    std::lock_guard<std::recursive_mutex> g(priv(c)->lock);
    const size_t n = frameBytes(c);
    u32 taken = 0;
    for (u32 next = (c->ir + 1) & 3; next != c->iw; next = (next + 1) & 3) {
        // (f against fp once, and only when a frame waits: a changing picture usually differs at its first
        // rows, a still one costs two compares of a frame per frame, against the two copies of a Select)
        if (taken == 0 && memcmp(c->f.buf, c->fp.buf, n) != 0) break;
        if (memcmp(c->chain[next].buf, c->f.buf, n) != 0) break;
        // f now stands for this slot, which holds its pixels: the next Select may pass f on as fp
        c->ir = next;
        priv(c)->moved = false;
        taken++;
    }
    return taken;
}

extern "C" u32 brxBufferChainPeek(brxBufferChain *c, u32 *out, u32 seen) {
    std::lock_guard<std::recursive_mutex> g(priv(c)->lock);
    u32 n = priv(c)->newest;
    if (n != seen) memcpy(out, c->chain[(c->iw + 3) & 3].buf, frameBytes(c));
    return n;
}

extern "C" u32 brxBufferChainClear(brxBufferChain *c) {
    std::lock_guard<std::recursive_mutex> g(priv(c)->lock);
    for (u32 i = 0; i < 4; i++) memset(c->chain[i].buf, 0, frameBytes(c));
    priv(c)->moved = true;
    bump(priv(c));
    return 0;
}

extern "C" void brxBufferChainFree(brxBufferChain *c) {
    if (!c) return;
    for (u32 i = 0; i < 4; i++) lumoFree(c->chain[i].buf);
    lumoFree(c->temp);
    lumoFree(c->f.buf);
    lumoFree(c->fp.buf);
    delete priv(c);
}
