// loadzstd.cpp -- binds libzstd's streaming functions into zstdf.

#include "packlibs.h"

#ifndef VOK_ZSTD_NAME
#define VOK_ZSTD_NAME "libzstd.so.1"
#endif

extern "C" {
// Static storage zeroes the table, so handle starts at 0 and the slots are null until VokLoadZstd
// binds them.
Vok_ZstdFunctions zstdf;
}

namespace {

const char *const kZstdSymbols[] = {
    "ZSTD_createCCtx", "ZSTD_freeCCtx", "ZSTD_CCtx_setParameter", "ZSTD_CCtx_reset",
    "ZSTD_compressStream2", "ZSTD_compressBound", "ZSTD_createDCtx", "ZSTD_freeDCtx",
    "ZSTD_DCtx_setParameter", "ZSTD_DCtx_reset", "ZSTD_decompressStream", "ZSTD_isError",
    "ZSTD_getErrorName", "ZSTD_getErrorCode", "ZSTD_minCLevel", "ZSTD_getFrameContentSize",
    nullptr,
};
constexpr int kZstdCount = 16;
// A slot added to the struct alone stops the build here: 1 handle + 16 slots = 17 pointer-sized
// words.
static_assert(sizeof(Vok_ZstdFunctions) == (1 + kZstdCount) * sizeof(void *),
              "zstdf: handle word and one slot per symbol");
// The extra entry is the closing nullptr, which kZstdCount leaves out.
static_assert(sizeof kZstdSymbols / sizeof kZstdSymbols[0] == kZstdCount + 1, "zstd list");

} // namespace

extern "C" int VokLoadZstd(Tcl_Interp *interp) {
    return VokBindTable(interp, VOK_ZSTD_NAME, &zstdf, kZstdSymbols, kZstdCount);
}
