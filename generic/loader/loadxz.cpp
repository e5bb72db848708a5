// loadxz.cpp -- binds liblzma's .xz stream functions into lzmaf; the
// threaded coders are bound where the library has them.

#include "packlibs.h"

#ifndef VOK_LZMA_NAME
#define VOK_LZMA_NAME "liblzma.so.5"
#endif

extern "C" {
Vok_LzmaFunctions lzmaf;
}

namespace {

const char *const kLzmaSymbols[] = {
    "lzma_easy_encoder", "lzma_stream_decoder", "lzma_code", "lzma_end",
    "lzma_check_is_supported",
    // optional
    "lzma_stream_encoder_mt", "lzma_stream_decoder_mt", "lzma_cputhreads", nullptr,
};
constexpr int kLzmaCount = 8;
constexpr int kLzmaRequired = 5;
static_assert(sizeof(Vok_LzmaFunctions) == (1 + kLzmaCount) * sizeof(void *),
              "lzmaf: handle word and one slot per symbol");
static_assert(sizeof kLzmaSymbols / sizeof kLzmaSymbols[0] == kLzmaCount + 1, "lzma list");

} // namespace

extern "C" int VokLoadLzma(Tcl_Interp *interp) {
    return VokBindTable(interp, VOK_LZMA_NAME, &lzmaf, kLzmaSymbols, kLzmaRequired);
}
