/* resources.h -- built-in resources.
 *
 * The build embeds every file under resources/ and exports one record per file as "resource_" followed by the
 * file's path below resources/ without its extension, with every other character than letters and digits
 * turned into "_" (resources/kvo/version.lson is resource_kvo_version), and one record per row of
 * resources/extra.list under the row's name (firmware, files of Debian packages, generated files). The record is
 * made at link time and points at the file's bytes, which are followed by one NUL byte not counted in `size`. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN brx.interfaces.resources */
typedef struct lumoResourceS {
    u32 size;       /* bytes of the resource */
    const u8 *data; /* the bytes, read-only */
} lumoResourceS;
/* The record of resource NAME (without "resource_"), or null when the build has none of that name. Only the
 * executable is asked: a name it lacks (firmware left out of the build) is answered at once, not looked for in
 * every library by the loader, which would wait for a library being loaded on another thread. */
const lumoResourceS *brxResourceFind(const char *name);
/* FFI-END */

#ifdef __cplusplus
}
#endif
