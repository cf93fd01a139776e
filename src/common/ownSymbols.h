/* ownSymbols.h -- the program's own exported symbols, looked up without the dynamic loader.
 *
 * Scripts reach the natives, the bytecode modules and the built-in resources by name (dlsym with RTLD_DEFAULT:
 * the module searcher, LuaJIT's ffi.C, the resource records). dlsym takes the loader's lock, which a dlopen
 * holds from start to end: while a thread loads the GL driver (a large library and its compiler library,
 * relocated and initialised), every script look-up of the application thread waited for it. The executable
 * comes first in a default look-up, so a name it defines is answered from its own dynamic symbol table
 * (the GNU hash section, read from its program headers) without the loader; every other look-up goes to the
 * loader as before. Every program links with --wrap=dlsym, which routes dlsym here; KVO_OWN_SYMBOLS=0 in the
 * environment sends every look-up to the loader. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The address of a symbol the executable defines and exports (function or data, default version), or null
 * when it defines none of that name (or the look-up is one this table leaves to the loader). */
void *kvoOwnSymbol(const char *name);

#ifdef __cplusplus
}
#endif
