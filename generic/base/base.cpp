// base.cpp -- the code of the package's base (base.h): the assertion
// failure, the system allocator of the sanitizer build and the one
// process-wide lock.

#include "base.h"

#include <cstdlib>

namespace {

// The one process-wide lock.
Tcl_Mutex vokLock;

} // namespace

extern "C" {

void VokAssertFailed(const char *module, const char *cond, const char *file, int line) {
    Tcl_Panic("assertion failed in module %s (%s:%d): %s", module, file, line, cond);
}

#ifdef VOK_SYSTEM_ALLOC
void *VokSysAlloc(size_t size) { return std::malloc(size ? size : 1); }
void *VokSysRealloc(void *ptr, size_t size) { return std::realloc(ptr, size ? size : 1); }
void VokSysFree(void *ptr) { std::free(ptr); }
#endif

void VokLockIt(void) { Tcl_MutexLock(&vokLock); }
void VokUnlockIt(void) { Tcl_MutexUnlock(&vokLock); }

} // extern "C"
