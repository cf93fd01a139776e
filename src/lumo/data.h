/* data.h -- the natives behind the script byte buffer: zlib streams, CRC-32, SHA-1 and Base64.
 *
 * Every block these functions return comes from the C allocator and is released by the caller with
 * lumoFree (the script buffers made from them own it). None of them keeps state; all are thread-safe. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN lumo.interfaces.data */
/* Error codes of lumoZlibGZDecompressMax. */
enum {
    LUMO_ZLIB_DAMAGED = -1,   /* not a zlib stream, or its data or checksum is wrong */
    LUMO_ZLIB_TRUNCATED = -2, /* the input ended before the end of the stream */
    LUMO_ZLIB_TOO_LARGE = -3, /* the output would exceed the caller's limit */
    LUMO_ZLIB_NO_MEMORY = -4
};

/* zlib stream (RFC 1950) of the input at the default level; its size in *osize. NULL when deflate cannot start. */
void *lumoZlibGZCompress(void *data, u32 size, u32 *osize);
/* Inflates a zlib stream; the output size in *osize. NULL on any error or beyond the default limit. */
void *lumoZlibGZDecompress(void *data, u32 size, u32 *osize);
/* The same with an explicit output limit (0: the default) and the reason of a failure in *err (0 on success). */
void *lumoZlibGZDecompressMax(void *data, u32 size, u32 *osize, u32 limit, i32 *err);
/* The default output limit of decompression, bytes. */
u32 lumoZlibDefaultLimit(void);
u32 lumoZlibCrc32(void *data, u32 size);
/* New 20-byte block with the SHA-1 digest of l bytes. */
u8 *lumoSha1(const u8 *s, u32 l);

/* Writes ceil(n / 3) * 4 characters (RFC 4648, "=" padding) to out. */
void lumoBase64Encode(const u8 *data, u64 n, u8 *out);
/* Decoded size of n Base64 characters, or -1 when they are not valid Base64: the length must be a multiple of
 * four, every character in the alphabet, and "=" only as the last one or two characters. */
i64 lumoBase64DecodedSize(const u8 *str, u64 n);
/* Decodes valid Base64 (as lumoBase64DecodedSize checks it) into out, writing at most outSize bytes; returns the
 * byte count, or -1 for invalid input or -2 when out is too small (nothing is written then). */
i64 lumoBase64DecodeN(const u8 *str, u64 n, u8 *out, u64 outSize);
/* Decodes into out, which must hold n / 4 * 3 bytes; invalid input writes nothing. */
void lumoBase64Decode(u8 *str, u64 n, u8 *out);

/* The number a decimal numeral spells (digits, an optional fraction, an optional exponent; NUL-terminated),
 * correctly rounded and read the same in every locale. Its cost grows with the numeral's length only: LuaJIT's
 * own conversion spends up to a hundred microseconds on a large exponent or many digits. */
double lumoNumeral(const char *s);
/* FFI-END */

#ifdef __cplusplus
}
#endif
