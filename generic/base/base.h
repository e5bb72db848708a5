// base.h -- the bottom of the package, below the codec kit: allocation,
// assertions, the process-wide lock (base.cpp) and the error codes. Every
// layer may include it; it includes only the public header.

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

#ifdef __cplusplus
namespace vok {

// The classes of Vok's error codes "VOK class ?detail?", as vok.n's ERRORS
// lists them: an option or its value, malformed input, a library that is
// missing, a result or memory limit, a channel that cannot serve, a
// transform script that failed.
enum ErrorClass { kOption, kData, kLibrary, kLimit, kChannel, kScript };

// Gives the error whose message is in interp the code "VOK class" and the
// detail when there is one (a codec's command name, a library's file name,
// MEMORY or VALUE for a limit). Nothing without an interpreter. Returns
// TCL_ERROR.
inline int ErrorCode(Tcl_Interp *interp, ErrorClass cls, const char *detail = nullptr) {
    static const char *const kNames[] = {"OPTION", "DATA", "LIBRARY", "LIMIT", "CHANNEL", "SCRIPT"};
    if (interp != nullptr) Tcl_SetErrorCode(interp, "VOK", kNames[(int)cls], detail, nullptr);
    return TCL_ERROR;
}

} // namespace vok
#endif

#endif // VOK_BASE_H
