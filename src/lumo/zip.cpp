/*
 * Wraps libzip behind a C interface of handles: readers opened on a file descriptor or on a
 * caller's buffer, and writers opened by path. Before any reader reaches libzip, checkDirectory
 * scans the end records in the archive's last 64 KB and refuses member counts or directory sizes
 * past the limits. Every failure stores its text in a thread-local string that lumoZipError
 * returns. A writer gathers members through lumoZipCompress and writes them at lumoZipFinalize,
 * which leaves `za` NULL. lumoZipClose discards whatever archive is still held and frees the
 * handle.
 */
#include "lumo/zip.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lumo/file.h"

// The handle: `za` is NULL once a writer has been finalized; `writer` gates lumoZipCompress and
// whether lumoZipFinalize writes.
struct lumoZip {
    zip_t *za;
    bool writer;
};

namespace {

// Per thread, so a failure on one thread never overwrites another's text; it stays until that
// thread's next failure.
thread_local std::string lastError;

void setError(const std::string &what) { lastError = what; }

// Prefixes libzip's text for the error, e.g. "cannot open the archive: " followed by libzip's
// message.
void setError(const char *what, zip_error_t *e) { setError(std::string(what) + ": " + zip_error_strerror(e)); }

void setError(const char *what, zip_t *za) { setError(what, zip_get_error(za)); }

// Takes ownership of za: on allocation failure it discards the archive, so callers return the NULL
// without cleaning up.
lumoZip *wrap(zip_t *za, bool writer) {
    auto *z = (lumoZip *)calloc(1, sizeof(lumoZip));
    if (!z) {
        zip_discard(za);
        setError("out of memory");
        return nullptr;
    }
    z->za = za;
    z->writer = writer;
    return z;
}

// Little-endian field readers: the bytes 50 4B 05 06 read as 0x06054b50, the end record's
// signature.
u32 le16(const u8 *p) { return p[0] | (u32)p[1] << 8; }
u32 le32(const u8 *p) { return le16(p) | (u32)le16(p + 2) << 16; }
u64 le64(const u8 *p) { return le32(p) | (u64)le32(p + 4) << 32; }

// The archive's bytes at an offset: false when they are not all there.
using ReadAt = std::function<bool(u64 at, u8 *out, size_t n)>;

// "" when every end record in the archive's last 64 KB (libzip makes room for the members each of them counts,
// and the 64-bit record a locator before it points at may count more) states at most LUMO_ZIP_MAX_MEMBERS members,
// and every one whose directory lies before it (libzip reads that one) a directory of at most
// LUMO_ZIP_MAX_DIRECTORY bytes; else the refusal. A directory past these would cost its reading gigabytes.
std::string checkDirectory(u64 size, const ReadAt &readAt) {
    // An end record is 22 bytes plus a comment of up to 65535. For a 1000-byte file, tail is 1000
    // and base is 0.
    const size_t tail = (size_t)std::min<u64>(size, 22 + 65535);
    std::vector<u8> buf(tail);
    // A file too short or unreadable passes, so libzip reports the damage in its own words.
    if (tail < 22 || !readAt(size - tail, buf.data(), tail)) return "";  // (libzip says what is wrong)
    const u64 base = size - tail;
    // Every offset is tried, since a comment may hold the signature bytes; each match is checked,
    // and any one past the limits refuses the archive.
    for (size_t i = 0; i + 22 <= tail; i++) {
        if (le32(&buf[i]) != 0x06054b50) continue;
        // End record fields: total entries at 10, directory size at 12, directory offset at 16.
        u64 members = le16(&buf[i + 10]), bytes = le32(&buf[i + 12]), offset = le32(&buf[i + 16]);
        u8 locator[20], record[56];
        // A ZIP64 locator sits 20 bytes before the end record; its field at 8 locates the 56-byte
        // record, whose total is at 32, size at 40, offset at 48. The larger count and size are
        // kept.
        if (base + i >= 20 && readAt(base + i - 20, locator, 20) && le32(locator) == 0x07064b50 &&
            le64(locator + 8) <= size - 56 && readAt(le64(locator + 8), record, 56) && le32(record) == 0x06064b50) {
            members = std::max(members, le64(record + 32));
            bytes = std::max(bytes, le64(record + 40));
            offset = le64(record + 48);
        }
        // The size limit applies only to a directory that ends at or before this end record. For
        // example, with the end record at 1000 and offset 200, 800 bytes qualifies and 801 does
        // not; the member limit applies either way.
        const bool read = offset <= base + i && bytes <= base + i - offset;
        if (members > LUMO_ZIP_MAX_MEMBERS)
            return "the archive lists " + std::to_string(members) + " members, more than the " +
                   std::to_string(LUMO_ZIP_MAX_MEMBERS) + " an archive may hold";
        if (read && bytes > LUMO_ZIP_MAX_DIRECTORY)
            return "the archive's directory takes " + std::to_string(bytes) + " bytes, more than the " +
                   std::to_string(LUMO_ZIP_MAX_DIRECTORY) + " it may take";
    }
    return "";
}

}  // namespace

// The pointer stays valid until this thread's next failure.
extern "C" const char *lumoZipError(void) { return lastError.c_str(); }

extern "C" lumoZip *lumoZipOpen(const char *filename) {
    // a regular file only (opened without waiting), its directory checked before libzip reads it
    const i32 fd = lumoFileOpen(filename ? filename : "", 0);
    if (fd < 0) {
        setError(std::string("cannot open the archive: ") + (filename ? filename : "") + ": " + lumoFileError(fd));
        return nullptr;
    }
    struct stat st;
    // A failed fstat skips the check; pread must return exactly n bytes, so a short read counts as
    // bytes that are not there.
    const std::string refusal = fstat(fd, &st) != 0 ? "" : checkDirectory((u64)st.st_size, [fd](u64 at, u8 *out, size_t n) {
        return pread(fd, out, n, (off_t)at) == (ssize_t)n;
    });
    if (!refusal.empty()) {
        close(fd);
        setError("cannot open the archive: " + refusal);
        return nullptr;
    }
    int code = 0;
    // On success libzip owns fd; only on failure is it closed here.
    zip_t *za = zip_fdopen(fd, 0, &code);
    if (!za) {
        close(fd);
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        setError("cannot open the archive", &e);
        zip_error_fini(&e);
        return nullptr;
    }
    return wrap(za, false);
}

extern "C" lumoZip *lumoZipOpenMem(void *pt, u64 size) {
    const std::string refusal = checkDirectory(size, [pt, size](u64 at, u8 *out, size_t n) {
        // Written as n > size - at so that at + n cannot overflow.
        if (!pt || at > size || n > size - at) return false;
        memcpy(out, (const u8 *)pt + at, n);
        return true;
    });
    if (!refusal.empty()) {
        setError("cannot open the archive: " + refusal);
        return nullptr;
    }
    zip_error_t e;
    zip_error_init(&e);
    // The flag 0 keeps libzip from freeing pt, which is why the caller's bytes must outlive the
    // reader.
    zip_source_t *src = zip_source_buffer_create(pt, size, 0, &e);
    if (!src) {
        setError("cannot read the archive", &e);
        zip_error_fini(&e);
        return nullptr;
    }
    zip_t *za = zip_open_from_source(src, ZIP_RDONLY, &e);
    if (!za) {
        setError("cannot open the archive", &e);
        // A failed zip_open_from_source leaves the source with the caller, so it is freed here.
        zip_source_free(src);
        zip_error_fini(&e);
        return nullptr;
    }
    zip_error_fini(&e);
    return wrap(za, false);
}

extern "C" lumoZip *lumoZipOpenForWrite(const char *filename) {
    // libzip creates nothing until the archive is written: check now that the file can be made.
    std::string path(filename ? filename : "");
    size_t slash = path.find_last_of('/');
    // "a/b.zip" gives "a", "/b.zip" gives "/", and "b.zip" gives ".".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (path.empty() || path.back() == '/') {
        setError("cannot create the archive: no file name");
        return nullptr;
    }
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // A folder that exists but is not a directory is reported with ENOTDIR's text when errno
        // is 0.
        setError("cannot create the archive: " + folder + ": " + strerror(errno ? errno : ENOTDIR));
        return nullptr;
    }
    if (access(folder.c_str(), W_OK) != 0) {
        setError("cannot create the archive: " + folder + ": " + strerror(errno));
        return nullptr;
    }
    if (const i32 r = lumoFileCheck(path.c_str(), 1); r < 0) {
        setError("cannot create the archive: " + path + ": " + lumoFileError(r));
        return nullptr;
    }
    int code = 0;
    // ZIP_TRUNCATE starts from no members; the file itself is only written by zip_close in
    // lumoZipFinalize.
    zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        setError("cannot create the archive", &e);
        zip_error_fini(&e);
        return nullptr;
    }
    return wrap(za, true);
}

extern "C" u32 lumoZipCount(lumoZip *z) {
    if (!z || !z->za) return 0;
    zip_int64_t n = zip_get_num_entries(z->za, 0);
    // A negative count from libzip (an error) is reported as 0.
    return n < 0 ? 0 : (u32)n;
}

extern "C" lumoZipStat *lumoZipGetStat(lumoZip *z, u32 i) {
    if (!z || !z->za) return nullptr;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z->za, i, 0, &st) != 0) {
        setError("cannot read the member", z->za);
        return nullptr;
    }
    const char *name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
    size_t len = strlen(name);
    // The name is stored right after the record in the same block, so lumoZipStatFree's single
    // free releases both.
    auto *out = (lumoZipStat *)calloc(1, sizeof(lumoZipStat) + len + 1);
    if (!out) return nullptr;
    char *copy = (char *)(out + 1);
    memcpy(copy, name, len + 1);
    out->filename = copy;
    out->compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    out->uncompressed = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    out->crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
    out->index = i;
    return out;
}

extern "C" void lumoZipStatFree(lumoZipStat *s) { free(s); }

extern "C" i32 lumoZipExtract(lumoZip *z, const char *filename, u8 *ptr, u32 size) {
    if (!z || !z->za || !filename) {
        setError("no archive");
        return -1;
    }
    zip_int64_t idx = zip_name_locate(z->za, filename, 0);
    if (idx < 0) {
        setError(std::string("no member named ") + filename);
        return -1;
    }
    zip_stat_t st;
    if (zip_stat_index(z->za, (zip_uint64_t)idx, 0, &st) != 0) {
        setError("cannot read the member", z->za);
        return -1;
    }
    // The size must match exactly: a 10-byte member asked for with size 12 fails before any read.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size != size) {
        setError(std::string("the member ") + filename + " is not of the expected size");
        return -1;
    }
    zip_file_t *f = zip_fopen_index(z->za, (zip_uint64_t)idx, 0);
    if (!f) {
        setError((std::string("cannot extract ") + filename).c_str(), z->za);
        return -1;
    }
    u64 got = 0;
    i32 result = (i32)size;
    // zip_fread may return fewer bytes than asked, so the loop repeats; a return of 0 before size
    // bytes means the data ended early.
    while (got < size) {
        zip_int64_t n = zip_fread(f, ptr + got, size - got);
        if (n < 0) {
            setError((std::string("cannot extract ") + filename).c_str(), zip_file_get_error(f));
            result = -1;
            break;
        }
        if (n == 0) {
            setError(std::string("the member ") + filename + " ends early");
            result = -1;
            break;
        }
        got += (u64)n;
    }
    if (result >= 0) {
        // Reading past the end lets libzip compare the CRC of what it produced with the recorded one.
        u8 extra;
        zip_int64_t n = zip_fread(f, &extra, 1);
        if (n != 0) {
            if (n < 0)
                setError((std::string("cannot extract ") + filename).c_str(), zip_file_get_error(f));
            else
                setError(std::string("the member ") + filename + " is longer than recorded");
            result = -1;
        }
    }
    zip_fclose(f);
    return result;
}

extern "C" i32 lumoZipCompress(lumoZip *z, const char *filename, const void *data, u32 size) {
    if (!z || !z->za || !z->writer || !filename || !*filename) {
        setError("no archive open for writing");
        return -1;
    }
    size_t len = strlen(filename);
    // len is at least 1, since empty names were refused above, so filename[len - 1] is in range.
    if (size == 0 && filename[len - 1] == '/') {
        if (zip_dir_add(z->za, filename, ZIP_FL_ENC_UTF_8) < 0) {
            setError("cannot add the folder", z->za);
            return -1;
        }
        return 0;
    }
    // At least one byte is allocated so an empty member still has a buffer; the flag 1 passed
    // below makes libzip free the copy.
    void *copy = malloc(size ? size : 1);
    if (!copy) {
        setError("out of memory");
        return -1;
    }
    if (size) memcpy(copy, data, size);
    zip_source_t *src = zip_source_buffer(z->za, copy, size, 1);
    if (!src) {
        free(copy);
        setError("cannot add the member", z->za);
        return -1;
    }
    zip_int64_t idx = zip_file_add(z->za, filename, src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
        // A failed zip_file_add leaves the source with the caller, which frees it and the copy
        // with it.
        zip_source_free(src);
        setError("cannot add the member", z->za);
        return -1;
    }
    zip_set_file_compression(z->za, (zip_uint64_t)idx, ZIP_CM_DEFLATE, 0);
    return 0;
}

extern "C" i32 lumoZipFinalize(lumoZip *z) {
    if (!z || !z->za) {
        setError("no archive");
        return -1;
    }
    // A reader has nothing to write and stays open until lumoZipClose.
    if (!z->writer) return 0;
    // zip_close writes the archive; when it fails, libzip still holds it, so it is discarded here.
    // In both cases za becomes NULL, so lumoZipClose does not discard it again.
    if (zip_close(z->za) != 0) {
        setError("cannot write the archive", z->za);
        zip_discard(z->za);
        z->za = nullptr;
        return -1;
    }
    z->za = nullptr;
    return 0;
}

extern "C" void lumoZipClose(lumoZip *z) {
    if (!z) return;
    // A writer that was never finalized is discarded here, so nothing is written.
    if (z->za) zip_discard(z->za);
    free(z);
}
