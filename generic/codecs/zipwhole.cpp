// zipwhole.cpp -- a small value inflated in one call, as Tcl's own zlib
// command does it: no decoder block, no staging, the output made in the
// result object. Values this path leaves alone go through the run.

#include "zipwhole.h"
#include "loader.h"

#include <cstring>

namespace vok {

namespace {

constexpr Tcl_Size kWholeInMost = 16384;    // larger values go through the run
constexpr size_t kWholeOutMost = 1u << 20;  // and so do larger results

} // namespace

int InflateWhole(const unsigned char *bytes, Tcl_Size length, int windowBits, Tcl_Interp *interp) {
    if (length <= 0 || length > kWholeInMost) return -1;
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (zf.inflateInit2_(&s, windowBits, ZLIB_VERSION, (int)sizeof s) != Z_OK) return -1;
    size_t room = (size_t)length * 4 + 64;
    Tcl_Obj *obj = Tcl_NewByteArrayObj(nullptr, (Tcl_Size)room);
    Tcl_IncrRefCount(obj);
    Tcl_Size got;
    unsigned char *out = Tcl_GetByteArrayFromObj(obj, &got);
    s.next_in = const_cast<unsigned char *>(bytes);
    s.avail_in = (uInt)length;
    s.next_out = out;
    s.avail_out = (uInt)room;
    // All input is there: with Z_FINISH inflate keeps no window when the
    // stream ends in this call.
    int r;
    while ((r = zf.inflate(&s, Z_FINISH)) == Z_BUF_ERROR && s.avail_out == 0 &&
           room < kWholeOutMost) {
        size_t made = room;
        room = room * 2 < kWholeOutMost ? room * 2 : kWholeOutMost;
        out = Tcl_SetByteArrayLength(obj, (Tcl_Size)room);
        s.next_out = out + made;
        s.avail_out = (uInt)(room - made);
    }
    size_t made = room - s.avail_out;
    bool whole = r == Z_STREAM_END && s.avail_in == 0;
    zf.inflateEnd(&s);
    if (!whole) {
        Tcl_DecrRefCount(obj);
        return -1;
    }
    Tcl_SetByteArrayLength(obj, (Tcl_Size)made);
    Tcl_SetObjResult(interp, obj);
    Tcl_DecrRefCount(obj);
    return TCL_OK;
}

} // namespace vok
