// loadlz4.cpp -- binds lz4's frame functions into lz4f.

#include "packlibs.h"

#ifndef VOK_LZ4_NAME
#define VOK_LZ4_NAME "liblz4.so.1"
#endif

extern "C" {
Vok_Lz4Functions lz4f;
}

namespace {

// Names pair with the slots of Vok_Lz4Functions by position, so both must keep the same order; the
// asserts below compare only counts, and two swapped names would still compile.
const char *const kLz4Symbols[] = {
    "LZ4F_createCompressionContext", "LZ4F_freeCompressionContext", "LZ4F_compressBegin",
    "LZ4F_compressUpdate", "LZ4F_flush", "LZ4F_compressEnd", "LZ4F_compressBound",
    "LZ4F_createDecompressionContext", "LZ4F_freeDecompressionContext", "LZ4F_decompress",
    "LZ4F_resetDecompressionContext", "LZ4F_isError", "LZ4F_getErrorName", nullptr,
};
constexpr int kLz4Count = 13;
static_assert(sizeof(Vok_Lz4Functions) == (1 + kLz4Count) * sizeof(void *),
              "lz4f: handle word and one slot per symbol");
static_assert(sizeof kLz4Symbols / sizeof kLz4Symbols[0] == kLz4Count + 1, "lz4 list");

} // namespace

extern "C" int VokLoadLz4(Tcl_Interp *interp) {
    // Passing the full count makes all 13 symbols required, so lz4f has no optional slots.
    return VokBindTable(interp, VOK_LZ4_NAME, &lz4f, kLz4Symbols, kLz4Count);
}
