/* file.h -- synchronous POSIX file access for the scripts: descriptors, directories, status and atomic saves.
 *
 * Functions that can fail return minus the POSIX error number (lumoFileError gives its text). Blocks handed to
 * the caller (directory entries, the current directory) are released with lumoFree. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN lumo.interfaces.file */
typedef struct lumoFileDirEntryS {
    const char *name; /* the entry's name, stored in the same block (valid until the entry is freed) */
    u32 type;         /* 1: not a directory; 2: hidden (the name starts with "." and is not "." or "..");
                         4: a symbolic link (reported as itself, never as what it names: always with 1) */
} lumoFileDirEntryS;

/* Codes of a name that is neither a regular file nor a folder (lumoFileError gives their texts). */
enum {
    LUMO_FILE_FIFO = -4097,   /* a named pipe: opening it would wait for a writer or a reader */
    LUMO_FILE_DEVICE = -4098, /* a character or block device */
    LUMO_FILE_SOCKET = -4099,
    LUMO_FILE_OTHER = -4100,
    LUMO_FILE_READ_ONLY = -4101, /* a file the user may not write: never replaced by a save */
    LUMO_FILE_IN_USE = -4102     /* a file another writer holds (lumoFileLock) */
};

/* Whether path may be opened or replaced as a file: 0 when it names a regular file (symbolic links followed) or,
 * with missingOk, nothing at all; else -EISDIR for a folder, one of the codes above for anything else, or the
 * negative code of the status that could not be read. Every opening and save below refuses what it refuses, and
 * every native that opens a host file of the user's itself asks it first. */
i32 lumoFileCheck(const char *path, u32 missingOk);
/* mode 0 "r" read only, 1 "w" write/create/truncate, 2 "rw" read and write/create, 3 read and write an existing
 * file; permissions 0644. Only a regular file is opened (lumoFileCheck's codes otherwise), and the opening never
 * waits: a named pipe put in the file's place meanwhile is refused too. */
i32 lumoFileOpen(const char *path, u32 mode);
const char *lumoFileError(i32 code);
void lumoFileClose(u32 fd);
i32 lumoFileRead(u32 fd, void *pt, u32 size);
i32 lumoFileWrite(u32 fd, const void *pt, u32 size);
i64 lumoFileSeek(u32 fd, u64 pos);
/* Flushes the file's data to the disk (fsync); 0 or a negative code. */
i32 lumoFileSync(u32 fd);
/* Takes the advisory lock of the file open on fd for this opening, never waiting (flock, exclusive): 0, or
 * -EWOULDBLOCK while another opening of the file (another program) holds it, or another negative code. The lock
 * is let go when the descriptor is closed or the program ends. */
i32 lumoFileTryLock(u32 fd);
i64 lumoFileSeekEnd(u32 fd, u64 pos);
void *lumoFileDirOpen(const char *path);
lumoFileDirEntryS *lumoFileDirNext(void *dir);
void lumoFileDirClose(void *dir);
i32 lumoFileMakeDir(const char *path);
i32 lumoFileMakeDirIfNotExist(const char *path);
i32 lumoFileRemoveDir(const char *path);
i32 lumoFileRemove(const char *path);
i32 lumoFileRename(const char *oldPath, const char *newPath);
i64 lumoFileSize(const char *path);
i64 lumoFileSizeId(i32 fd);
/* 1 for a regular file, 0 for a folder, 2 for anything else (a named pipe, a device, a socket), links
 * followed; or a negative code. */
i32 lumoFileType(const char *path);
i32 lumoFileTypeId(i32 fd);
/* What the name itself is, a symbolic link not followed: 0 a directory, 1 a regular file, 2 a symbolic link,
 * 3 anything else; or a negative code. */
i32 lumoFileKind(const char *path);
/* An identity of what a path names (links followed), the same for two paths to one file or folder: device and
 * inode in one text of up to 40 bytes written to out; 0 or a negative code. */
i32 lumoFileIdentity(const char *path, char *out, u32 room);
/* HOME, or NULL when it is not set. */
const char *lumoHomePath(void);
char *lumoCurrentDir(void);
/* Whether the existing regular file at path may be written in place by this user: 0, LUMO_FILE_READ_ONLY when
 * its permissions, its attributes or its file system forbid it, or another code (lumoFileCheck's, a missing
 * file). The test opens the file for writing, without waiting and without changing it. */
i32 lumoFileWritable(const char *path);
/* Holds the file at path for writing: an advisory lock on it (an open file description lock, so that two holders in
 * one process exclude each other as two processes do), kept across the atomic saves of this process that
 * replace the file, until lumoFileUnlock. Readers are not affected. A positive hold number; LUMO_FILE_IN_USE when
 * another holder has the file (this process or another), LUMO_FILE_READ_ONLY when the user may not write it, or
 * another negative code. On a file system without locks the hold still excludes a second holder in this process. */
i32 lumoFileLock(const char *path);
void lumoFileUnlock(i32 hold);
/* Removes from folder the temporary files atomic saves left when their process was stopped part way: names
 * ".NAME.<16 hexadecimal digits>", regular files owned by this user, that no save is writing (a save holds a
 * lock on its temporary file until it is renamed) and last changed at least minAge seconds ago (at least a
 * minute where the file system has no locks). Nothing else is touched. The number removed, or a negative code
 * when the folder cannot be read. */
i32 lumoFileRemoveStaleTemps(const char *folder, u32 minAge);
/* Replaces path with size bytes: they go to a temporary file in the same folder, which is flushed to disk and
 * renamed over path. On failure the old file is left as it was and no temporary file remains. Returns 0 or a
 * negative code. A new file gets permissions 0644 (less the process mask), a replaced one keeps its own. A path
 * that is a symbolic link (or a chain of them) is saved where the link leads: the temporary file is made beside
 * the real file and renamed over it, and the link stays a link. A path naming anything but a regular file (a
 * folder, a named pipe, a device) is refused with lumoFileCheck's code and left as it is, and an existing file the
 * user could not have written in place (lumoFileWritable) with LUMO_FILE_READ_ONLY: the rename only needs the
 * folder's permission, and must not replace a file the user may not change. */
i32 lumoFileSaveAtomic(const char *path, const void *data, u64 size);
/* The same save written in pieces: lumoFileTempOpen makes the temporary file for path (links resolved, a random
 * name, created exclusively, the old file's permissions, locked until the rename) and writes its name to tmp (room
 * bytes); it returns the descriptor or a negative code (LUMO_FILE_READ_ONLY for a file the user may not write). lumoFileTempCommit flushes and closes the descriptor and renames the temporary
 * file over the file it was made for (0 or a negative code; on failure the temporary file is removed and the old
 * file stays); a file this process holds (lumoFileLock) stays held once replaced. lumoFileTempAbort closes the descriptor and removes the temporary file. */
i32 lumoFileTempOpen(const char *path, char *tmp, u32 room);
i32 lumoFileTempCommit(i32 fd, const char *tmp);
void lumoFileTempAbort(i32 fd, const char *tmp);
/* FFI-END */

#ifdef __cplusplus
}
#endif
