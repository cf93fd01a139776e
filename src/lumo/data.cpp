#include "lumo/data.h"

#include <locale.h>
#include <sha1.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <array>

namespace {

// Output of a crafted stream is bounded: state files and media are far below this.
constexpr u32 kDefaultLimit = 512u << 20;
constexpr u32 kMinChunk = 4096;

void *shrink(void *p, size_t n) {
    void *q = realloc(p, n ? n : 1);
    return q ? q : p;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<i8, 256> makeDecodeTable() {
    std::array<i8, 256> t{};
    for (auto &v : t) v = -1;
    for (int i = 0; i < 64; i++) t[(u8)kAlphabet[i]] = (i8)i;
    return t;
}
constexpr auto kDecode = makeDecodeTable();
static_assert(kDecode['A'] == 0 && kDecode['/'] == 63 && kDecode['='] == -1);

}  // namespace

extern "C" void *lumoZlibGZCompress(void *data, u32 size, u32 *osize) {
    z_stream s{};
    if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    // deflateBound is an upper limit for a single Z_FINISH call, so one block is enough.
    uLong cap = deflateBound(&s, size);
    u8 *out = (u8 *)malloc(cap);
    if (!out) {
        deflateEnd(&s);
        return nullptr;
    }
    s.next_in = (Bytef *)data;
    s.avail_in = size;
    s.next_out = out;
    s.avail_out = (uInt)cap;
    int r = deflate(&s, Z_FINISH);
    deflateEnd(&s);
    if (r != Z_STREAM_END) {
        free(out);
        return nullptr;
    }
    if (osize) *osize = (u32)s.total_out;
    return shrink(out, s.total_out);
}

extern "C" u32 lumoZlibDefaultLimit(void) { return kDefaultLimit; }

extern "C" void *lumoZlibGZDecompressMax(void *data, u32 size, u32 *osize, u32 limit, i32 *err) {
    i32 dummy;
    if (!err) err = &dummy;
    *err = 0;
    if (limit == 0) limit = kDefaultLimit;
    z_stream s{};
    if (inflateInit2(&s, 15) != Z_OK) {
        *err = LUMO_ZLIB_NO_MEMORY;
        return nullptr;
    }
    // Geometric growth: linear steps make large states quadratic.
    size_t cap = (size_t)size * 2;
    if (cap < kMinChunk) cap = kMinChunk;
    if (cap > limit) cap = limit;
    u8 *out = (u8 *)malloc(cap);
    if (!out) {
        inflateEnd(&s);
        *err = LUMO_ZLIB_NO_MEMORY;
        return nullptr;
    }
    s.next_in = (Bytef *)data;
    s.avail_in = size;
    size_t used = 0;
    for (;;) {
        if (used == cap) {
            if (cap >= limit) {
                *err = LUMO_ZLIB_TOO_LARGE;
                break;
            }
            size_t next = cap * 2 > limit ? limit : cap * 2;
            u8 *grown = (u8 *)realloc(out, next);
            if (!grown) {
                *err = LUMO_ZLIB_NO_MEMORY;
                break;
            }
            out = grown;
            cap = next;
        }
        s.next_out = out + used;
        s.avail_out = (uInt)(cap - used);
        int r = inflate(&s, Z_NO_FLUSH);
        used = cap - s.avail_out;
        if (r == Z_STREAM_END) {
            inflateEnd(&s);
            if (osize) *osize = (u32)used;
            return shrink(out, used);
        }
        if (r == Z_OK) continue;
        if (r == Z_BUF_ERROR) {
            if (s.avail_in == 0) {  // no more input and no end of stream
                *err = LUMO_ZLIB_TRUNCATED;
                break;
            }
            if (used == cap) continue;  // only the output was full
        }
        *err = r == Z_MEM_ERROR ? LUMO_ZLIB_NO_MEMORY : LUMO_ZLIB_DAMAGED;
        break;
    }
    inflateEnd(&s);
    free(out);
    return nullptr;
}

extern "C" void *lumoZlibGZDecompress(void *data, u32 size, u32 *osize) {
    return lumoZlibGZDecompressMax(data, size, osize, 0, nullptr);
}

extern "C" u32 lumoZlibCrc32(void *data, u32 size) {
    return (u32)crc32(0L, size ? (const Bytef *)data : Z_NULL, size);
}

extern "C" u8 *lumoSha1(const u8 *s, u32 l) {
    u8 *out = (u8 *)calloc(1, SHA1_DIGEST_LENGTH);
    if (!out) return nullptr;
    SHA1_CTX ctx;
    SHA1Init(&ctx);
    if (l) SHA1Update(&ctx, s, l);
    SHA1Final(out, &ctx);
    return out;
}

extern "C" void lumoBase64Encode(const u8 *data, u64 n, u8 *out) {
    u64 i = 0;
    for (; i + 3 <= n; i += 3) {
        u32 v = (u32)data[i] << 16 | (u32)data[i + 1] << 8 | data[i + 2];
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        u32 v = (u32)data[i] << 16;
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (n - i == 2) {
        u32 v = (u32)data[i] << 16 | (u32)data[i + 1] << 8;
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = '=';
    }
}

extern "C" i64 lumoBase64DecodedSize(const u8 *str, u64 n) {
    if (n % 4) return -1;
    if (n == 0) return 0;
    u64 pad = str[n - 1] == '=' ? (str[n - 2] == '=' ? 2 : 1) : 0;
    for (u64 i = 0; i < n - pad; i++)
        if (kDecode[str[i]] < 0) return -1;
    return (i64)(n / 4 * 3 - pad);
}

extern "C" i64 lumoBase64DecodeN(const u8 *str, u64 n, u8 *out, u64 outSize) {
    i64 total = lumoBase64DecodedSize(str, n);
    if (total < 0) return -1;
    if ((u64)total > outSize) return -2;
    u64 w = 0;
    for (u64 i = 0; i < n; i += 4) {
        u32 v = 0;
        int chars = 0;
        for (int k = 0; k < 4; k++) {
            i8 d = kDecode[str[i + k]];
            if (d >= 0) chars++;
            v = v << 6 | (u32)(d < 0 ? 0 : d);
        }
        const u8 b[3] = {(u8)(v >> 16), (u8)(v >> 8), (u8)v};
        for (int k = 0; k < chars - 1; k++) out[w++] = b[k];
    }
    return (i64)w;
}

extern "C" void lumoBase64Decode(u8 *str, u64 n, u8 *out) {
    // The caller provides n / 4 * 3 bytes; the decoder never writes more than that.
    lumoBase64DecodeN(str, n, out, n / 4 * 3);
}

extern "C" double lumoNumeral(const char *s) {
    // (the "C" locale's decimal point, whatever locale the program runs in)
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    return c ? strtod_l(s, nullptr, c) : strtod(s, nullptr);
}
