#include "lumo/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

i32 fail() { return -(errno ? errno : EIO); }

// Folder of a path for the temporary file of an atomic save: "" becomes ".", "/x" becomes "/".
std::string folderOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// 0 for a regular file, else the code lumoFileCheck gives for what the status describes.
i32 kindCode(mode_t mode) {
    if (S_ISREG(mode)) return 0;
    if (S_ISDIR(mode)) return -EISDIR;
    if (S_ISFIFO(mode)) return LUMO_FILE_FIFO;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return LUMO_FILE_DEVICE;
    if (S_ISSOCK(mode)) return LUMO_FILE_SOCKET;
    return LUMO_FILE_OTHER;
}

// 0, 1, 2 of lumoFileType for a status.
i32 typeOf(mode_t mode) { return S_ISREG(mode) ? 1 : S_ISDIR(mode) ? 0 : 2; }

}  // namespace

extern "C" i32 lumoFileCheck(const char *path, u32 missingOk) {
    struct stat st;
    if (!path || !*path) return -ENOENT;
    // (a link leading nowhere is missing too: a save writes the file it names)
    if (stat(path, &st) != 0) return missingOk && errno == ENOENT ? 0 : fail();
    return kindCode(st.st_mode);
}

extern "C" i32 lumoFileOpen(const char *path, u32 mode) {
    static const int flags[] = {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_CREAT, O_RDWR};
    const int how = mode < 4 ? flags[mode] : O_RDONLY;
    i32 r = lumoFileCheck(path, (how & O_CREAT) != 0);
    if (r < 0) return r;
    // Non-blocking, so that a named pipe put there since the check is refused below instead of waited on.
    int fd = open(path, how | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return fail();
    struct stat st;
    r = fstat(fd, &st) != 0 ? fail() : kindCode(st.st_mode);
    if (r == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) r = fail();
    if (r < 0) {
        close(fd);
        return r;
    }
    return fd;
}

extern "C" const char *lumoFileError(i32 code) {
    switch (code) {
    case LUMO_FILE_FIFO: return "Is a named pipe (FIFO), not a regular file";
    case LUMO_FILE_DEVICE: return "Is a device, not a regular file";
    case LUMO_FILE_SOCKET: return "Is a socket, not a regular file";
    case LUMO_FILE_OTHER: return "Not a regular file";
    case LUMO_FILE_READ_ONLY: return "The file is read-only";
    case LUMO_FILE_IN_USE: return "The file is in use by another writer";
    default: return strerror(code < 0 ? -code : code);
    }
}

extern "C" void lumoFileClose(u32 fd) { close((int)fd); }

extern "C" i32 lumoFileRead(u32 fd, void *pt, u32 size) {
    ssize_t n;
    do n = read((int)fd, pt, size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
    while (n < 0 && errno == EINTR);
    return n < 0 ? fail() : (i32)n;
}

extern "C" i32 lumoFileWrite(u32 fd, const void *pt, u32 size) {
    ssize_t n;
    do n = write((int)fd, pt, size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
    while (n < 0 && errno == EINTR);
    return n < 0 ? fail() : (i32)n;
}

extern "C" i32 lumoFileSync(u32 fd) { return fsync((int)fd) == 0 ? 0 : fail(); }

extern "C" i32 lumoFileTryLock(u32 fd) {
    int r;
    do r = flock((int)fd, LOCK_EX | LOCK_NB);
    while (r < 0 && errno == EINTR);
    return r < 0 ? fail() : 0;
}

extern "C" i64 lumoFileSeek(u32 fd, u64 pos) {
    off_t r = lseek((int)fd, (off_t)pos, SEEK_SET);
    return r < 0 ? fail() : (i64)r;
}

extern "C" i64 lumoFileSeekEnd(u32 fd, u64 pos) {
    off_t r = lseek((int)fd, -(off_t)pos, SEEK_END);
    return r < 0 ? fail() : (i64)r;
}

extern "C" void *lumoFileDirOpen(const char *path) { return opendir(path); }

extern "C" lumoFileDirEntryS *lumoFileDirNext(void *dir) {
    if (!dir) return nullptr;
    struct dirent *e = readdir((DIR *)dir);
    if (!e) return nullptr;
    size_t len = strlen(e->d_name);
    auto *out = (lumoFileDirEntryS *)calloc(1, sizeof(lumoFileDirEntryS) + len + 1);
    if (!out) return nullptr;
    char *name = (char *)(out + 1);
    memcpy(name, e->d_name, len + 1);
    out->name = name;
    unsigned char kind = e->d_type;
    if (kind == DT_UNKNOWN) {
        // The file system did not say: ask for the status of the name itself (a link is not followed).
        struct stat st;
        if (fstatat(dirfd((DIR *)dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            kind = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
    }
    if (kind != DT_DIR) out->type |= 1;
    if (kind == DT_LNK) out->type |= 4;
    if (name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0) out->type |= 2;
    return out;
}

extern "C" void lumoFileDirClose(void *dir) {
    if (dir) closedir((DIR *)dir);
}

extern "C" i32 lumoFileMakeDir(const char *path) { return mkdir(path, 0777) == 0 ? 0 : fail(); }

extern "C" i32 lumoFileMakeDirIfNotExist(const char *path) {
    if (mkdir(path, 0777) == 0) return 0;
    struct stat st;
    if (errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return fail();
}

extern "C" i32 lumoFileRemoveDir(const char *path) { return rmdir(path) == 0 ? 0 : fail(); }

extern "C" i32 lumoFileRemove(const char *path) { return unlink(path) == 0 ? 0 : fail(); }

extern "C" i32 lumoFileRename(const char *oldPath, const char *newPath) {
    return rename(oldPath, newPath) == 0 ? 0 : fail();
}

extern "C" i64 lumoFileSize(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? (i64)st.st_size : fail();
}

extern "C" i64 lumoFileSizeId(i32 fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? (i64)st.st_size : fail();
}

extern "C" i32 lumoFileType(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? typeOf(st.st_mode) : fail();
}

extern "C" i32 lumoFileKind(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) return fail();
    return S_ISDIR(st.st_mode) ? 0 : S_ISREG(st.st_mode) ? 1 : S_ISLNK(st.st_mode) ? 2 : 3;
}

extern "C" i32 lumoFileIdentity(const char *path, char *out, u32 room) {
    struct stat st;
    if (stat(path, &st) != 0) return fail();
    if (!out || room == 0) return -EINVAL;
    snprintf(out, room, "%llx:%llx", (unsigned long long)st.st_dev, (unsigned long long)st.st_ino);
    return 0;
}

extern "C" i32 lumoFileTypeId(i32 fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? typeOf(st.st_mode) : fail();
}

extern "C" const char *lumoHomePath(void) { return getenv("HOME"); }

extern "C" char *lumoCurrentDir(void) { return getcwd(nullptr, 0); }

namespace {

bool refusedWrite(int e) { return e == EACCES || e == EPERM || e == EROFS; }

// Opens an existing regular file for writing without waiting and without changing it; the descriptor, or
// LUMO_FILE_READ_ONLY / another negative code.
int openForWriting(const char *path) {
    i32 r = lumoFileCheck(path, 0);
    if (r < 0) return r;
    int fd = open(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return refusedWrite(errno) ? LUMO_FILE_READ_ONLY : fail();
    struct stat st;
    r = fstat(fd, &st) != 0 ? fail() : kindCode(st.st_mode);
    if (r < 0) {
        close(fd);
        return r;
    }
    return fd;
}

// A write lock on the whole file through the descriptor's open file description: 0, LUMO_FILE_IN_USE when
// another description holds one, or the code of a file system without such locks.
i32 lockWhole(int fd) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    return errno == EAGAIN || errno == EACCES ? LUMO_FILE_IN_USE : fail();
}

// The files this process holds (lumoFileLock): the descriptor carrying the lock and the file it names. An atomic
// save replacing a held file hands the hold over to the new file (lumoFileTempCommit).
struct Hold {
    i32 id;
    int fd;
    dev_t dev;
    ino_t ino;
};
std::mutex holdsMutex;
std::vector<Hold> holds;
i32 nextHold = 1;

}  // namespace

extern "C" i32 lumoFileWritable(const char *path) {
    int fd = openForWriting(path);
    if (fd < 0) return fd;
    close(fd);
    return 0;
}

extern "C" i32 lumoFileLock(const char *path) {
    if (!path || !*path) return -ENOENT;
    // A save may rename another file over the path between the opening and the lock: the lock is then on a file
    // the path no longer names, and the opening is tried again.
    for (int attempt = 0; attempt < 20; attempt++) {
        int fd = openForWriting(path);
        if (fd < 0) return fd;
        struct stat st, now;
        if (fstat(fd, &st) != 0) {
            i32 r = fail();
            close(fd);
            return r;
        }
        std::lock_guard<std::mutex> g(holdsMutex);
        for (const Hold &h : holds) {
            if (h.dev == st.st_dev && h.ino == st.st_ino) {
                close(fd);
                return LUMO_FILE_IN_USE;
            }
        }
        i32 r = lockWhole(fd);
        if (r == LUMO_FILE_IN_USE) {
            close(fd);
            return r;
        }
        // (a file system without locks: the list above still keeps two holders of this process apart)
        if (stat(path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            i32 id = nextHold++;
            if (nextHold <= 0) nextHold = 1;
            holds.push_back({id, fd, st.st_dev, st.st_ino});
            return id;
        }
        close(fd);
    }
    return LUMO_FILE_IN_USE;
}

extern "C" void lumoFileUnlock(i32 hold) {
    std::lock_guard<std::mutex> g(holdsMutex);
    for (size_t i = 0; i < holds.size(); i++) {
        if (holds[i].id == hold) {
            close(holds[i].fd);
            holds.erase(holds.begin() + (long)i);
            return;
        }
    }
}

namespace {

const size_t SUFFIX = 17;  // "." and 16 hexadecimal digits after the file's name

// Whether a folder entry's name has the form of an atomic save's temporary file: ".NAME.<16 hex digits>".
bool temporaryName(const char *name) {
    size_t n = strlen(name);
    if (n < SUFFIX + 2 || name[0] != '.' || name[n - SUFFIX] != '.') return false;
    for (size_t i = n - SUFFIX + 1; i < n; i++) {
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
    }
    return true;
}

}  // namespace

extern "C" i32 lumoFileRemoveStaleTemps(const char *folder, u32 minAge) {
    DIR *dir = folder && *folder ? opendir(folder) : nullptr;
    if (!dir) return folder && *folder ? fail() : -ENOENT;
    const int dfd = dirfd(dir);
    const time_t now = time(nullptr);
    i32 removed = 0;
    while (struct dirent *e = readdir(dir)) {
        if (!temporaryName(e->d_name)) continue;
        // the file itself (a link is never followed), opened without waiting
        int fd = openat(dfd, e->d_name, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat st;
        bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
        if (stale) {
            // A save holds its temporary file locked from its making to its renaming: a lock taken here means
            // the writer is gone. Without locks only the age tells.
            i32 r = lockWhole(fd);
            const time_t age = now - st.st_mtime;
            stale = r == 0 ? age >= (time_t)minAge : r != LUMO_FILE_IN_USE && age >= (time_t)(minAge > 60 ? minAge : 60);
        }
        // (checked again by name: the entry must still be the file examined)
        struct stat again;
        if (stale && fstatat(dfd, e->d_name, &again, AT_SYMLINK_NOFOLLOW) == 0 && again.st_dev == st.st_dev &&
            again.st_ino == st.st_ino && unlinkat(dfd, e->d_name, 0) == 0) {
            removed++;
        }
        close(fd);
    }
    closedir(dir);
    return removed;
}

namespace {

// The file a path leads to: symbolic links followed (a relative target is taken from the link's own folder), up
// to 40 of them; the last name need not exist. 0 or a negative code (-ELOOP for a chain too long).
i32 resolveLinks(const std::string &path, std::string &out) {
    out = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(out.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        std::string target(st.st_size > 0 ? (size_t)st.st_size + 1 : 4096, '\0');
        ssize_t n = readlink(out.c_str(), target.data(), target.size());
        if (n < 0) return fail();
        if ((size_t)n >= target.size()) return -ENAMETOOLONG;
        target.resize((size_t)n);
        if (target.empty()) return -ENOENT;
        out = target[0] == '/' ? target : folderOf(out) + "/" + target;
    }
    return -ELOOP;
}

}  // namespace

extern "C" i32 lumoFileTempOpen(const char *path, char *tmpOut, u32 room) {
    if (!path || !*path) return -ENOENT;
    std::string target;
    i32 r = resolveLinks(path, target);
    if (r < 0) return r;
    r = lumoFileCheck(target.c_str(), 1);
    if (r < 0) return r;
    struct stat old;
    bool replacing = stat(target.c_str(), &old) == 0;
    // (the rename needs only the folder's permission: a file the user could not write in place stays)
    if (replacing && (r = lumoFileWritable(target.c_str())) < 0) return r;

    // The temporary file is created 0644 less the process mask by the kernel itself (the mask is never read or
    // changed: another thread creating a file meanwhile keeps its own permissions); a replaced file's
    // permissions are then given to it with fchmod.
    const std::string stem = folderOf(target) + "/." + target.substr(target.find_last_of('/') + 1) + ".";
    if (!tmpOut || stem.size() + SUFFIX >= room) return -ENAMETOOLONG;
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        u64 rnd = 0;
        if (getrandom(&rnd, sizeof rnd, 0) != (ssize_t)sizeof rnd) rnd = (u64)getpid() * 1000003u + (u64)attempt * 7919u;
        char suffix[17];
        snprintf(suffix, sizeof suffix, "%016llx", (unsigned long long)rnd);
        tmp = stem + suffix;
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return fail();
    }
    if (fd < 0) return -EEXIST;
    // Held until the rename: a temporary file left unlocked is one whose writer is gone (lumoFileRemoveStaleTemps).
    lockWhole(fd);
    if (replacing && fchmod(fd, old.st_mode & 07777) != 0) {
        r = fail();
        close(fd);
        unlink(tmp.c_str());
        return r;
    }
    memcpy(tmpOut, tmp.c_str(), tmp.size() + 1);
    return fd;
}

extern "C" void lumoFileTempAbort(i32 fd, const char *tmp) {
    if (fd >= 0) close(fd);
    if (tmp && *tmp) unlink(tmp);
}

extern "C" i32 lumoFileTempCommit(i32 fd, const char *tmp) {
    // the target is the temporary file's name without its leading "." and its random suffix
    std::string t(tmp ? tmp : "");
    size_t slash = t.find_last_of('/');
    std::string base = t.substr(slash == std::string::npos ? 0 : slash + 1);
    if (fd < 0 || base.size() < SUFFIX + 2 || base[0] != '.' || base[base.size() - SUFFIX] != '.') {
        lumoFileTempAbort(fd, tmp);
        return -EINVAL;
    }
    std::string folder = folderOf(t);
    std::string target = folder + "/" + base.substr(1, base.size() - 1 - SUFFIX);
    i32 err = 0;
    if (fsync(fd) != 0) err = fail();
    if (!err) err = lumoFileCheck(target.c_str(), 1);  // (checked again: something else may be there by now)
    struct stat old;
    const bool replacing = !err && stat(target.c_str(), &old) == 0;
    if (replacing) err = lumoFileWritable(target.c_str());
    {
        // A file this process holds stays held: the temporary file's descriptor, locked since it was made, takes
        // the hold over once it is renamed over the file, and the old file's is closed.
        std::lock_guard<std::mutex> g(holdsMutex);
        if (!err && rename(t.c_str(), target.c_str()) != 0) err = fail();
        if (err) {
            close(fd);
            unlink(t.c_str());
            return err;
        }
        Hold *held = nullptr;
        for (Hold &h : holds) {
            if (replacing && h.dev == old.st_dev && h.ino == old.st_ino) held = &h;
        }
        struct stat now;
        if (held && fstat(fd, &now) == 0) {
            close(held->fd);
            held->fd = fd;
            held->dev = now.st_dev;
            held->ino = now.st_ino;
        } else {
            close(fd);
        }
    }
    // Make the rename itself durable; a folder that cannot be opened or synced does not undo the save.
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

extern "C" i32 lumoFileSaveAtomic(const char *path, const void *data, u64 size) {
    std::string tmp(4096 + 64, '\0');
    int fd = lumoFileTempOpen(path, tmp.data(), (u32)tmp.size());
    if (fd < 0) return fd;
    tmp.resize(strlen(tmp.c_str()));
    const u8 *p = (const u8 *)data;
    u64 left = size;
    while (left > 0) {
        ssize_t n = write(fd, p, left > (1u << 30) ? (1u << 30) : (size_t)left);
        if (n < 0) {
            if (errno == EINTR) continue;
            i32 err = fail();
            lumoFileTempAbort(fd, tmp.c_str());
            return err;
        }
        p += n;
        left -= (u64)n;
    }
    return lumoFileTempCommit(fd, tmp.c_str());
}
