/* zip.h -- ZIP archives: reading from a file or from memory, and writing.
 *
 * A reader made from memory reads the caller's bytes in place: they must outlive the archive. A writer keeps
 * copies of what it is given and writes the file at lumoZipFinalize (into a temporary file renamed over the
 * target, so a failed write leaves the old file). Functions that fail leave a text for lumoZipError. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN lumo.interfaces.zip */
typedef struct lumoZip lumoZip; /* opaque archive handle, reader or writer */

typedef struct lumoZipStat {
    const char *filename; /* member name, stored in the same block */
    u64 compressed;       /* compressed size, bytes */
    u64 uncompressed;     /* uncompressed size, bytes */
    u32 crc;              /* CRC-32 recorded for the member */
    u32 index;            /* position in the central directory */
} lumoZipStat;

/* The most members an archive may list, and the most bytes its central directory may take: an archive past
 * either is refused before its directory is read (reading it would cost memory and time without bound). */
enum { LUMO_ZIP_MAX_MEMBERS = 65535, LUMO_ZIP_MAX_DIRECTORY = 16 * 1048576 };

/* NULL, with lumoZipError saying why, for anything but a regular file (never waiting on a named pipe), an
 * archive past the limits above, or one libzip cannot read. */
lumoZip *lumoZipOpen(const char *filename);
lumoZip *lumoZipOpenMem(void *pt, u64 size);
/* NULL when the file cannot be created (missing folder, a folder in the way, no permission). */
lumoZip *lumoZipOpenForWrite(const char *filename);
u32 lumoZipCount(lumoZip *z);
lumoZipStat *lumoZipGetStat(lumoZip *z, u32 i);
void lumoZipStatFree(lumoZipStat *s);
/* Reads the member into ptr, which holds size bytes (the member's uncompressed size). Returns the byte count,
 * or -1 when the member is missing, of another size, compressed with an unsupported method, encrypted or
 * damaged (bad data or CRC). */
i32 lumoZipExtract(lumoZip *z, const char *filename, u8 *ptr, u32 size);
/* Adds a member holding a copy of the bytes at the default level; a name ending in "/" with no bytes adds a
 * folder. 0 or -1. */
i32 lumoZipCompress(lumoZip *z, const char *filename, const void *data, u32 size);
/* Writes a writer's archive; 0 or -1. A reader is left as it is. */
i32 lumoZipFinalize(lumoZip *z);
void lumoZipClose(lumoZip *z);
/* Text of this thread's last failure. */
const char *lumoZipError(void);
/* FFI-END */

#ifdef __cplusplus
}
#endif
