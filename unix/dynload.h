// dynload.h -- the thin layer over the system's dynamic loader (dynload.cpp).
// It remembers every library it opened; what is still open at exit stays
// loaded until the process ends.
// loader.cpp is its only user in the package.

#ifndef VOK_DYNLOAD_H
#define VOK_DYNLOAD_H

#include "base.h"

extern "C" {

// Opens fileName with immediate binding; null on failure (see VokDlError).
void *VokDlOpen(const char *fileName);
// Address of the exact symbol name in the library, or null.
void *VokDlSym(void *handle, const char *symbolName);
// Closes a library this layer opened: 0, or -1 for a handle it does not know.
int VokDlClose(void *handle);
// Why the last open failed; never null. Reading it clears the pending error.
const char *VokDlError(void);

} // extern "C"

#endif
