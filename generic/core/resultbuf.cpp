// resultbuf.cpp -- the growable byte buffer behind command results and the
// read buffer of attached channels.
//
// When linked to a seek state, the buffer keeps the up positions of its
// first and last byte current.

#include "vokInt.h"

#include <sys/mman.h>

extern "C" {

void VokResultClear(Vok_ResultBuffer *r) {
    r->data = nullptr;
    r->allocated = 0;
    r->used = 0;
    r->seekState = nullptr;
    r->obj = nullptr;
    r->inObj = 0;
}

void VokResultClearObj(Vok_ResultBuffer *r) {
    VokResultClear(r);
    r->inObj = 1;
}

Tcl_Obj *VokResultTakeObj(Vok_ResultBuffer *r) {
    Tcl_Obj *obj = nullptr;
    if (r->data != nullptr) {
        obj = r->obj;
        r->obj = nullptr;
        // The object's length is the allocation; a full one keeps it.
        if (r->used != r->allocated) Tcl_SetByteArrayLength(obj, r->used);
        r->data = nullptr;
        r->allocated = 0;
        r->used = 0;
    }
    return obj;
}

// Tcl makes and grows byte arrays with allocations that end the process
// when they fail. A size that outside data decides is therefore first
// mapped and given back, with the header of a byte array beside it and
// the block held so far still held, so that Tcl's reallocation finds room
// wherever it moves the block. The mapping is the system's own: a block
// of malloc given back would move glibc's threshold for blocks mapped on
// their own, and keep later ones of such sizes in its heap. Smaller sizes
// are not worth the round.
constexpr long long kProbeFrom = 65536; // sizes below this are allocated straight away
constexpr size_t kArrayHeader = 64;     // more than Tcl's byte-array header takes

static bool CanAllocate(long long size) {
    if (size < kProbeFrom) return true;
    size_t bytes = (size_t)size + kArrayHeader;
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, bytes);
    return true;
}

// Makes the allocation size bytes; false, the buffer unchanged, when that
// cannot be done.
static bool Resize(Vok_ResultBuffer *r, long long size) {
    if (r->inObj) {
        if (!CanAllocate(size)) return false;
        if (r->obj == nullptr) {
            // Made at its first size: one allocation for a small result.
            r->obj = Tcl_NewByteArrayObj(nullptr, (Tcl_Size)size);
            Tcl_IncrRefCount(r->obj);
            Tcl_Size length;
            r->data = Tcl_GetByteArrayFromObj(r->obj, &length);
        } else {
            r->data = Tcl_SetByteArrayLength(r->obj, (Tcl_Size)size);
        }
    } else {
        void *p = (r->data == nullptr) ? VokAttemptAlloc((size_t)size)
                                       : VokAttemptRealloc(r->data, (size_t)size);
        if (p == nullptr) return false;
        r->data = static_cast<unsigned char *>(p);
    }
    r->allocated = (Tcl_Size)size;
    return true;
}

// Grows the allocation to want bytes, or when memory does not allow that,
// by ever smaller steps down to need bytes; false, the buffer unchanged,
// when not even those can be had.
static bool Grow(Vok_ResultBuffer *r, long long want, long long need) {
    if (want > VOK_MAX_VALUE_BYTES) return false;
    for (long long size = want;;) {
        if (Resize(r, size)) return true;
        if (size <= need) return false;
        long long step = (size - r->allocated) / 2;
        size = r->allocated + step > need ? r->allocated + step : need;
    }
}

long long VokResultGrowTo(long long allocated, long long used, long long n, int geometric) {
    if (used + n > VOK_MAX_VALUE_BYTES) return 0;
    long long want = allocated + n + 512;
    if (geometric && want < allocated + allocated / 2) want = allocated + allocated / 2;
    return want < VOK_MAX_VALUE_BYTES ? want : VOK_MAX_VALUE_BYTES;
}

unsigned char *VokResultRoom(Vok_ResultBuffer *r, int n) {
    long long need = (long long)r->used + n;
    if (need > r->allocated) {
        long long want = VokResultGrowTo(r->allocated, r->used, n, r->inObj);
        if (want == 0 || !Grow(r, want, need)) return nullptr;
    }
    return r->data + r->used;
}

// Appends n bytes. TCL_ERROR when the allocation fails or the bytes would
// not fit in a Tcl value; the buffer is unchanged.
int VokResultAppend(Vok_ResultBuffer *r, const unsigned char *bytes, int n) {
    if (n <= 0) return TCL_OK;
    if (r->inObj && r->obj == nullptr && n < kProbeFrom) {
        // The first bytes of a command result (often all of it, as a
        // digest's): the object is made holding them, at their size.
        r->obj = Tcl_NewByteArrayObj(bytes, n);
        Tcl_IncrRefCount(r->obj);
        Tcl_Size length;
        r->data = Tcl_GetByteArrayFromObj(r->obj, &length);
        r->allocated = n;
        r->used = n;
        if (r->seekState != nullptr) r->seekState->upBufEnd += n;
        return TCL_OK;
    }
    if (VokResultRoom(r, n) == nullptr) return TCL_ERROR;
    std::memcpy(r->data + r->used, bytes, (size_t)n);
    r->used += n;
    if (r->seekState != nullptr) r->seekState->upBufEnd += n;
    return TCL_OK;
}

int VokResultReserve(Vok_ResultBuffer *r, long long size) {
    if (size > VOK_MAX_VALUE_BYTES) size = VOK_MAX_VALUE_BYTES;
    if (size <= r->allocated) return TCL_OK;
    return Resize(r, size) ? TCL_OK : TCL_ERROR;
}

int VokResultTake(Vok_ResultBuffer *r, unsigned char *dest, int n) {
    if (r->used == 0 || n <= 0) return 0;
    int k = n < r->used ? n : (int)r->used;
    std::memcpy(dest, r->data, (size_t)k);
    std::memmove(r->data, r->data + k, (size_t)(r->used - k));
    r->used -= k;
    if (r->seekState != nullptr) r->seekState->upBufStart += k;
    return k;
}

void VokResultReset(Vok_ResultBuffer *r) {
    r->used = 0;
    if (r->obj != nullptr) {
        Tcl_DecrRefCount(r->obj);
        r->obj = nullptr;
        r->data = nullptr;
        r->allocated = 0;
    } else if (r->data != nullptr) {
        VokFree(r->data);
        r->data = nullptr;
        r->allocated = 0;
    }
    if (r->seekState != nullptr) {
        r->seekState->upBufStart = r->seekState->up;
        r->seekState->upBufEnd = r->seekState->up;
    }
}

void VokResultDiscard(Vok_ResultBuffer *r, int n) {
    if (r->used == 0) return;
    if (n > r->used) {
        VokResultReset(r);
        return;
    }
    std::memmove(r->data, r->data + n, (size_t)(r->used - n));
    r->used -= n;
    if (r->seekState != nullptr) r->seekState->upBufStart += n;
}

} // extern "C"
