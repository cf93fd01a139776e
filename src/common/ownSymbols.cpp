// Look-ups of the program's own exported symbols without the dynamic loader's lock (see ownSymbols.h).
#include "common/ownSymbols.h"

#include "common/resources.h"

#include <dlfcn.h>
#include <stdio.h>
#include <elf.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>

namespace {

// The executable's dynamic symbol table, found once from its program headers (no loader call, no lock).
struct OwnTable {
    ElfW(Addr) bias = 0;
    const ElfW(Sym) *symbols = nullptr;
    const char *strings = nullptr;
    const ElfW(Half) *versions = nullptr;  // DT_VERSYM, or null
    // DT_GNU_HASH
    uint32_t buckets = 0, symbolOffset = 0, bloomSize = 0, bloomShift = 0;
    const ElfW(Addr) *bloom = nullptr;
    const uint32_t *bucket = nullptr, *chain = nullptr;
    bool usable = false;
};

OwnTable readOwnTable() {
    OwnTable t;
    const char *off = getenv("KVO_OWN_SYMBOLS");
    if (off && strcmp(off, "0") == 0) return t;
    const ElfW(Phdr) *phdr = (const ElfW(Phdr) *)getauxval(AT_PHDR);
    size_t count = getauxval(AT_PHNUM);
    if (!phdr || !count) return t;
    const ElfW(Phdr) *dynamic = nullptr;
    bool biased = false;
    for (size_t i = 0; i < count; i++) {
        if (phdr[i].p_type == PT_PHDR) {
            t.bias = (ElfW(Addr))phdr - phdr[i].p_vaddr;
            biased = true;
        } else if (phdr[i].p_type == PT_DYNAMIC) {
            dynamic = &phdr[i];
        }
    }
    if (!biased || !dynamic) return t;
    // The loader rewrites some entries of the dynamic section to run-time addresses and leaves others as they
    // are in the file: an address below the load bias is still the file's.
    auto at = [&t](ElfW(Addr) a) { return a < t.bias ? a + t.bias : a; };
    const uint32_t *gnuHash = nullptr;
    for (const ElfW(Dyn) *d = (const ElfW(Dyn) *)(t.bias + dynamic->p_vaddr); d->d_tag != DT_NULL; d++) {
        switch (d->d_tag) {
        case DT_SYMTAB: t.symbols = (const ElfW(Sym) *)at(d->d_un.d_ptr); break;
        case DT_STRTAB: t.strings = (const char *)at(d->d_un.d_ptr); break;
        case DT_VERSYM: t.versions = (const ElfW(Half) *)at(d->d_un.d_ptr); break;
        case DT_GNU_HASH: gnuHash = (const uint32_t *)at(d->d_un.d_ptr); break;
        default: break;
        }
    }
    if (!t.symbols || !t.strings || !gnuHash) return t;
    t.buckets = gnuHash[0];
    t.symbolOffset = gnuHash[1];
    t.bloomSize = gnuHash[2];
    t.bloomShift = gnuHash[3];
    if (!t.buckets || !t.bloomSize) return t;
    t.bloom = (const ElfW(Addr) *)(gnuHash + 4);
    t.bucket = (const uint32_t *)(t.bloom + t.bloomSize);
    t.chain = t.bucket + t.buckets;
    t.usable = true;
    return t;
}

const OwnTable &ownTable() {
    static const OwnTable table = readOwnTable();
    return table;
}

uint32_t gnuHashOf(const char *name) {
    uint32_t h = 5381;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) h = h * 33 + *p;
    return h;
}

// A definition the loader would bind a look-up to as it is: plain data or code, global or weak, not a hidden
// version. Anything else (TLS, indirect functions, unique symbols) is left to the loader.
bool plainDefinition(const OwnTable &t, uint32_t index) {
    const ElfW(Sym) &s = t.symbols[index];
    if (s.st_shndx == SHN_UNDEF || s.st_value == 0) return false;
    unsigned type = ELF64_ST_TYPE(s.st_info), bind = ELF64_ST_BIND(s.st_info);
    if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) return false;
    if (bind != STB_GLOBAL && bind != STB_WEAK) return false;
    if (t.versions && (t.versions[index] & 0x8000)) return false;
    return true;
}

}  // namespace

extern "C" void *kvoOwnSymbol(const char *name) {
    const OwnTable &t = ownTable();
    if (!t.usable || !name) return nullptr;
    const uint32_t h = gnuHashOf(name);
    constexpr uint32_t bits = sizeof(ElfW(Addr)) * 8;
    const ElfW(Addr) word = t.bloom[(h / bits) % t.bloomSize];
    const ElfW(Addr) mask = ((ElfW(Addr))1 << (h % bits)) | ((ElfW(Addr))1 << ((h >> t.bloomShift) % bits));
    if ((word & mask) != mask) return nullptr;
    uint32_t i = t.bucket[h % t.buckets];
    if (i < t.symbolOffset) return nullptr;
    for (;; i++) {
        const uint32_t entry = t.chain[i - t.symbolOffset];
        if ((entry | 1) == (h | 1) && strcmp(t.strings + t.symbols[i].st_name, name) == 0 && plainDefinition(t, i))
            return (void *)(t.bias + t.symbols[i].st_value);
        if (entry & 1) return nullptr;
    }
}

extern "C" const lumoResourceS *brxResourceFind(const char *name) {
    char sym[256];
    int n = name ? snprintf(sym, sizeof sym, "resource_%s", name) : -1;
    if (n < 0 || n >= (int)sizeof sym) return nullptr;
    // (a resource record is plain data of the executable: when its table can be read, it has the last word)
    if (ownTable().usable) return (const lumoResourceS *)kvoOwnSymbol(sym);
    return (const lumoResourceS *)dlsym(RTLD_DEFAULT, sym);
}

// Every program links with --wrap=dlsym (but those of the fuzz build): the calls of LuaJIT's FFI (ffi.C), of the
// module searcher and of the resource look-ups come here.
#ifndef KVO_NO_DLSYM_WRAP
extern "C" void *__real_dlsym(void *handle, const char *name);
extern "C" void *__wrap_dlsym(void *handle, const char *name) {
    if (handle == RTLD_DEFAULT) {
        if (void *own = kvoOwnSymbol(name)) return own;
    }
    return __real_dlsym(handle, name);
}
#endif
