#include "lumo/zip.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <string>

struct lumoZip {
    zip_t *za;
    bool writer;
};

namespace {

thread_local std::string lastError;

void setError(const std::string &what) { lastError = what; }

void setError(const char *what, zip_error_t *e) { setError(std::string(what) + ": " + zip_error_strerror(e)); }

void setError(const char *what, zip_t *za) { setError(what, zip_get_error(za)); }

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

}  // namespace

extern "C" const char *lumoZipError(void) { return lastError.c_str(); }

extern "C" lumoZip *lumoZipOpen(const char *filename) {
    int code = 0;
    zip_t *za = zip_open(filename, ZIP_RDONLY, &code);
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        setError("cannot open the archive", &e);
        zip_error_fini(&e);
        return nullptr;
    }
    return wrap(za, false);
}

extern "C" lumoZip *lumoZipOpenMem(void *pt, u64 size) {
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t *src = zip_source_buffer_create(pt, size, 0, &e);
    if (!src) {
        setError("cannot read the archive", &e);
        zip_error_fini(&e);
        return nullptr;
    }
    zip_t *za = zip_open_from_source(src, ZIP_RDONLY, &e);
    if (!za) {
        setError("cannot open the archive", &e);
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
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (path.empty() || path.back() == '/') {
        setError("cannot create the archive: no file name");
        return nullptr;
    }
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        setError("cannot create the archive: " + folder + ": " + strerror(errno ? errno : ENOTDIR));
        return nullptr;
    }
    if (access(folder.c_str(), W_OK) != 0) {
        setError("cannot create the archive: " + folder + ": " + strerror(errno));
        return nullptr;
    }
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        setError("cannot create the archive: " + path + " is not a file");
        return nullptr;
    }
    int code = 0;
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
    if (size == 0 && filename[len - 1] == '/') {
        if (zip_dir_add(z->za, filename, ZIP_FL_ENC_UTF_8) < 0) {
            setError("cannot add the folder", z->za);
            return -1;
        }
        return 0;
    }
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
    if (!z->writer) return 0;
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
    if (z->za) zip_discard(z->za);
    free(z);
}
