// base.h -- the bottom of the package, below the codec kit: allocation,
// assertions and the process-wide lock (base.cpp). Every layer may include
// it; it includes only the public header.

#ifndef VOK_BASE_H
#define VOK_BASE_H

#include "vok.h"

#include <cstddef>

#ifdef __cplusplus
extern "C" {
#endif

// Allocation. Everything the package owns comes from here. The sanitizer
// build routes it to the system allocator, so that overruns are seen.
#ifdef VOK_SYSTEM_ALLOC
void *VokSysAlloc(size_t size);
void *VokSysRealloc(void *ptr, size_t size);
void VokSysFree(void *ptr);
#define VokAlloc(n) VokSysAlloc(n)
#define VokAttemptAlloc(n) VokSysAlloc(n)
#define VokRealloc(p, n) VokSysRealloc((p), (n))
#define VokAttemptRealloc(p, n) VokSysRealloc((p), (n))
#define VokFree(p) VokSysFree(p)
#else
#define VokAlloc(n) ((void *)Tcl_Alloc((unsigned)(n)))
#define VokAttemptAlloc(n) ((void *)Tcl_AttemptAlloc((unsigned)(n)))
#define VokRealloc(p, n) ((void *)Tcl_Realloc((char *)(p), (unsigned)(n)))
#define VokAttemptRealloc(p, n) ((void *)Tcl_AttemptRealloc((char *)(p), (unsigned)(n)))
#define VokFree(p) Tcl_Free((char *)(p))
#endif

// Assertion of the calling code: quotes the condition and the module.
#define VOK_ASSERT(module, cond) \
    ((cond) ? (void)0 : VokAssertFailed(module, #cond, __FILE__, __LINE__))
#define VOK_IMPLY(a, b) (!(a) || (b))
void VokAssertFailed(const char *module, const char *cond, const char *file, int line);

// The process-wide lock: taken around every first binding of a library
// and every store into a shared static record.
VOK_EXPORT void VokLockIt(void);
VOK_EXPORT void VokUnlockIt(void);

#ifdef __cplusplus
}
#endif

#endif // VOK_BASE_H
