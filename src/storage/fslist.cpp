#include "storage/fslist.h"

#include "lumo/memory.h"

#include <mutex>
#include <stddef.h>
#include <string.h>
#include <vector>

namespace {

// A node and what only this file sees of it: whether it was killed.
struct Node {
    kvoFSList pub;
    u32 dead;
};
static_assert(offsetof(Node, pub) == 0, "a node's pointer is its public record's");

// Every node ever made. Nodes outlive the script states that mount drives and are never freed; the registry
// keeps them reachable for the whole run.
std::mutex nodesLock;
std::vector<kvoFSList *> &nodes() {
    static auto *all = new std::vector<kvoFSList *>();  // never destroyed: the nodes stay reachable at exit
    return *all;
}

char *copyText(const char *s) {
    if (!s) s = "";
    size_t n = strlen(s);
    auto *p = (char *)lumoAlloc((u32)(n + 1));
    if (p) memcpy(p, s, n + 1);
    return p;
}

}  // namespace

extern "C" kvoFSList *kvoFSListNew(const char *name, const char *className, const char *path) {
    auto *node = (kvoFSList *)lumoAlloc(sizeof(Node));
    if (!node) return nullptr;
    node->name = copyText(name);
    node->class_ = copyText(className);
    node->path = copyText(path);
    if (!node->name || !node->class_ || !node->path) {
        lumoFree((void *)node->name);
        lumoFree((void *)node->class_);
        lumoFree((void *)node->path);
        lumoFree(node);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(nodesLock);
    nodes().push_back(node);
    return node;
}

extern "C" void kvoFSListKill(kvoFSList *node) {
    if (!node) return;
    __atomic_store_n(&((Node *)node)->dead, 1u, __ATOMIC_RELEASE);
    node->handle = nullptr;
    node->data = nullptr;
    node->sz = 0;
}

extern "C" u32 kvoFSListDead(const kvoFSList *node) {
    return !node || __atomic_load_n(&((const Node *)node)->dead, __ATOMIC_ACQUIRE) ? 1u : 0u;
}
