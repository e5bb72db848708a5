// zipwhole.cpp -- a small value inflated in one call, as Tcl's own zlib
// command does it: no decoder block, no staging, the output made on the
// stack and copied into the result. Values it leaves alone go through the
// run.

#include "zipwhole.h"
#include "loader.h"

#include <cstring>

namespace vok {

namespace {

// Larger values, and values whose result does not fit here, go through the
// run; the bytes made here are then thrown away, so the bound is small.
constexpr Tcl_Size kWholeInMost = 16384;
constexpr size_t kWholeOutMost = 16384;

} // namespace

int InflateWhole(const unsigned char *bytes, Tcl_Size length, int windowBits, Tcl_Interp *interp) {
    if (length <= 0 || length > kWholeInMost) return -1;
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (zf.inflateInit2_(&s, windowBits, ZLIB_VERSION, (int)sizeof s) != Z_OK) return -1;
    unsigned char out[kWholeOutMost];
    s.next_in = const_cast<unsigned char *>(bytes);
    s.avail_in = (uInt)length;
    s.next_out = out;
    s.avail_out = (uInt)sizeof out;
    // All input is there: with Z_FINISH inflate keeps no window when the
    // stream ends in this call.
    int r = zf.inflate(&s, Z_FINISH);
    bool whole = r == Z_STREAM_END && s.avail_in == 0;
    size_t made = sizeof out - s.avail_out;
    zf.inflateEnd(&s);
    if (!whole) return -1;
    VokSetSmallResult(interp, out, (Tcl_Size)made);
    return TCL_OK;
}

} // namespace vok
