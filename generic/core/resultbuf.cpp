// resultbuf.cpp -- the growable byte buffer behind command results and the
// read buffer of attached channels.
//
// When linked to a seek state, the buffer keeps the up positions of its
// first and last byte current.

#include "vokInt.h"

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
        Tcl_SetByteArrayLength(obj, r->used);
        r->data = nullptr;
        r->allocated = 0;
        r->used = 0;
    }
    return obj;
}

// Grows the allocation to want bytes; false when that is impossible.
static bool Grow(Vok_ResultBuffer *r, long long want) {
    if (want > VOK_MAX_VALUE_BYTES) return false;
    if (r->inObj && r->obj == nullptr) {
        // Made at its first size: one allocation for a small result.
        r->obj = Tcl_NewByteArrayObj(nullptr, (int)want);
        Tcl_IncrRefCount(r->obj);
        Tcl_Size length;
        r->data = Tcl_GetByteArrayFromObj(r->obj, &length);
    } else if (r->inObj) {
        unsigned char *p = Tcl_SetByteArrayLength(r->obj, (int)want);
        if (p == nullptr) return false;
        r->data = p;
    } else {
        void *p = (r->data == nullptr) ? VokAttemptAlloc((size_t)want)
                                       : VokAttemptRealloc(r->data, (size_t)want);
        if (p == nullptr) return false;
        r->data = static_cast<unsigned char *>(p);
    }
    r->allocated = (int)want;
    return true;
}

long long VokResultGrowTo(long long allocated, long long used, long long n, int geometric) {
    if (used + n > VOK_MAX_VALUE_BYTES) return 0;
    long long want = allocated + n + 512;
    if (geometric && want < allocated + allocated / 2) want = allocated + allocated / 2;
    return want < VOK_MAX_VALUE_BYTES ? want : VOK_MAX_VALUE_BYTES;
}

unsigned char *VokResultRoom(Vok_ResultBuffer *r, int n) {
    if ((long long)r->used + n + 1 > r->allocated) {
        long long want = VokResultGrowTo(r->allocated, r->used, n, r->inObj);
        if (want == 0) return nullptr;
        if (want > r->allocated && !Grow(r, want)) return nullptr;
    }
    return r->data + r->used;
}

// Appends n bytes, keeping one byte spare below the largest size. TCL_ERROR
// when the allocation fails or the bytes would not fit in a Tcl value; the
// buffer is unchanged.
int VokResultAppend(Vok_ResultBuffer *r, const unsigned char *bytes, int n) {
    if (n <= 0) return TCL_OK;
    if (VokResultRoom(r, n) == nullptr) return TCL_ERROR;
    std::memcpy(r->data + r->used, bytes, (size_t)n);
    r->used += n;
    if (r->seekState != nullptr) r->seekState->upBufEnd += n;
    return TCL_OK;
}

int VokResultReserve(Vok_ResultBuffer *r, long long size) {
    if (size > VOK_MAX_VALUE_BYTES) size = VOK_MAX_VALUE_BYTES;
    if (size <= r->allocated) return TCL_OK;
    return Grow(r, size) ? TCL_OK : TCL_ERROR;
}

int VokResultTake(Vok_ResultBuffer *r, unsigned char *dest, int n) {
    if (r->used == 0 || n <= 0) return 0;
    int k = n < r->used ? n : r->used;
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
