// parcache.h -- a worker's allocations for a library that makes and frees
// its large arrays for every block (bzip2's compressor, its sorting arrays):
// an array freed is kept for the next one of its size, its pages already
// touched, instead of going back to the system and faulting in again.
// One cache serves one worker at a time; parcache.cpp.

#ifndef VOK_PARCACHE_H
#define VOK_PARCACHE_H

namespace vok {

struct ParCache;

// A cache, or NULL without memory (then the library allocates as it does).
ParCache *ParCacheNew();
// Frees the cache and every array it keeps (none may be in use).
void ParCacheFree(ParCache *c);
// The library's allocation procedures, the cache as their opaque pointer.
void *ParCacheAlloc(void *cache, int items, int size);
void ParCacheRelease(void *cache, void *p);

} // namespace vok

#endif
