/* fslist.h -- the chain of mounted drives of a virtual file system, kept in native memory.
 *
 * A script state that mounts a drive (a host folder, a disk or SD-card image) appends one node describing it:
 * enough for another script state to rebuild the same drive from the node alone (the drive class's fromPointer).
 * The nodes belong to no script state: they are allocated here, zero-filled, and never freed. A drive that is
 * unmounted is unlinked from its chain; its node stays valid, so a state still holding the pointer reads a
 * consistent record. The texts are copies owned by the node.
 *
 * A node points at memory its drive owns (the native disk, the image's bytes): when the drive is unmounted, or
 * collected with the script state that mounted it, kvoFSListKill marks the node dead and clears those pointers.
 * A dead node is refused by every state (kvoFSListDead), so no state reaches the freed memory through it. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.fs */
typedef struct kvoFSList {
    u32 fd;                     /* the drive's file descriptor, 0 when it has none */
    u64 offset;                 /* always 0 */
    u32 type;                   /* the drive's type number, 0 when it has none */
    void *handle;               /* the drive's native handle (a disk image), or NULL */
    void *data;                 /* bytes of the drive's image held in memory, or NULL */
    u32 sz;                     /* size of `data`, 0 when there is none */
    const char *name;           /* the mount name */
#ifdef __cplusplus
    const char *class_;         /* the drive's class name ("class" to the scripts) */
#else
    const char *class;          /* the drive's class name, the module that rebuilds it */
#endif
    const char *path;           /* the drive's path (host file, or archive "@:zip:@" member) */
    char **vpath;               /* always NULL */
    struct kvoFSList *next;     /* next mounted drive, NULL at the end */
} kvoFSList;

/* A new zero-filled node holding copies of the three texts (NULL is stored as an empty text); NULL when memory
 * runs out. The node is never freed. */
kvoFSList *kvoFSListNew(const char *name, const char *className, const char *path);
/* Marks the node dead: `handle`, `data` and `sz` cleared, the texts kept; a NULL node is ignored. */
void kvoFSListKill(kvoFSList *node);
/* 1 when the node was killed (or is NULL), else 0. */
u32 kvoFSListDead(const kvoFSList *node);
/* FFI-END */

#ifdef __cplusplus
}
#endif
