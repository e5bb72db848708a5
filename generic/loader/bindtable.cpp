// bindtable.cpp -- binds a library's function table through the loader's
// Vok_LoadLibrary, under the process-wide lock: once bound (or failed for
// good) a call only reads the handle word again.

#include "packlibs.h"
#include "vok.h"

int VokBindTable(Tcl_Interp *interp, const char *libName, void *table,
                 const char *const *symbols, int required) {
    VokLockIt();
    int res = Vok_LoadLibrary(interp, libName, static_cast<void **>(table),
                              const_cast<char **>(symbols), required);
    VokUnlockIt();
    return res;
}
