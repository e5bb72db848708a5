// parcache.cpp -- a worker's kept allocations: a few entries, each an array
// of one size, handed out again when one of that size is asked for; an
// array the entries have no room for comes and goes through the system.

#include "parcache.h"

#include <cstddef>
#include <cstdlib>

namespace vok {

namespace {

constexpr int kEntries = 8; // more than bzip2 holds at once (4 compressing)

struct Entry {
    void *p;    // the array, or NULL
    size_t n;   // its size
    bool used;  // handed out
};

} // namespace

struct ParCache {
    Entry entries[kEntries];
};

ParCache *ParCacheNew() { return static_cast<ParCache *>(std::calloc(1, sizeof(ParCache))); }

void ParCacheFree(ParCache *c) {
    for (Entry &e : c->entries) std::free(e.p);
    std::free(c);
}

void *ParCacheAlloc(void *cache, int items, int size) {
    auto *c = static_cast<ParCache *>(cache);
    if (items < 0 || size < 0) return nullptr;
    size_t n = (size_t)items * (size_t)size;
    Entry *empty = nullptr;
    for (Entry &e : c->entries) {
        if (e.p != nullptr && !e.used && e.n == n) {
            e.used = true;
            return e.p;
        }
        if (e.p == nullptr && empty == nullptr) empty = &e;
    }
    void *p = std::malloc(n > 0 ? n : 1);
    if (p != nullptr && empty != nullptr) *empty = {p, n, true};
    return p;
}

void ParCacheRelease(void *cache, void *p) {
    auto *c = static_cast<ParCache *>(cache);
    for (Entry &e : c->entries) {
        if (e.p == p) {
            e.used = false;
            return;
        }
    }
    std::free(p);
}

} // namespace vok
