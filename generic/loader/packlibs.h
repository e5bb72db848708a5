// packlibs.h -- the run-time bound tables of zstd, liblzma and lz4's frame
// API and their binding functions (loadzstd.cpp, loadxz.cpp, loadlz4.cpp).
// The library headers give record layouts and signatures only; the
// package never links these libraries.

#ifndef VOK_PACKLIBS_H
#define VOK_PACKLIBS_H

#include "base.h"

#include <zstd.h>
#include <zstd_errors.h>
#include <lzma.h>
#include <lz4frame.h>

extern "C" {

// libzstd's streaming functions.
typedef struct Vok_ZstdFunctions {
    void *handle; // 0, the failure mark, or the library handle
    ZSTD_CCtx *(*createCCtx)(void);
    size_t (*freeCCtx)(ZSTD_CCtx *cctx);
    size_t (*CCtx_setParameter)(ZSTD_CCtx *cctx, ZSTD_cParameter param, int value);
    size_t (*CCtx_reset)(ZSTD_CCtx *cctx, ZSTD_ResetDirective reset);
    size_t (*compressStream2)(ZSTD_CCtx *cctx, ZSTD_outBuffer *output, ZSTD_inBuffer *input,
                              ZSTD_EndDirective endOp);
    size_t (*compressBound)(size_t srcSize);
    ZSTD_DCtx *(*createDCtx)(void);
    size_t (*freeDCtx)(ZSTD_DCtx *dctx);
    size_t (*DCtx_setParameter)(ZSTD_DCtx *dctx, ZSTD_dParameter param, int value);
    size_t (*DCtx_reset)(ZSTD_DCtx *dctx, ZSTD_ResetDirective reset);
    size_t (*decompressStream)(ZSTD_DCtx *zds, ZSTD_outBuffer *output, ZSTD_inBuffer *input);
    unsigned (*isError)(size_t code);
    const char *(*getErrorName)(size_t code);
    ZSTD_ErrorCode (*getErrorCode)(size_t functionResult);
    int (*minCLevel)(void);
    unsigned long long (*getFrameContentSize)(const void *src, size_t srcSize);
} Vok_ZstdFunctions;

// liblzma's .xz stream functions; the threaded ones and lzma_cputhreads
// are NULL where the library lacks them.
typedef struct Vok_LzmaFunctions {
    void *handle;
    lzma_ret (*easy_encoder)(lzma_stream *strm, uint32_t preset, lzma_check check);
    lzma_ret (*stream_decoder)(lzma_stream *strm, uint64_t memlimit, uint32_t flags);
    lzma_ret (*code)(lzma_stream *strm, lzma_action action);
    void (*end)(lzma_stream *strm);
    lzma_bool (*check_is_supported)(lzma_check check);
    lzma_ret (*stream_encoder_mt)(lzma_stream *strm, const lzma_mt *options);
    lzma_ret (*stream_decoder_mt)(lzma_stream *strm, const lzma_mt *options);
    uint32_t (*cputhreads)(void);
} Vok_LzmaFunctions;

// lz4's frame functions.
typedef struct Vok_Lz4Functions {
    void *handle;
    LZ4F_errorCode_t (*createCompressionContext)(LZ4F_cctx **cctxPtr, unsigned version);
    LZ4F_errorCode_t (*freeCompressionContext)(LZ4F_cctx *cctx);
    size_t (*compressBegin)(LZ4F_cctx *cctx, void *dstBuffer, size_t dstCapacity,
                            const LZ4F_preferences_t *prefsPtr);
    size_t (*compressUpdate)(LZ4F_cctx *cctx, void *dstBuffer, size_t dstCapacity,
                             const void *srcBuffer, size_t srcSize,
                             const LZ4F_compressOptions_t *cOptPtr);
    size_t (*flush)(LZ4F_cctx *cctx, void *dstBuffer, size_t dstCapacity,
                    const LZ4F_compressOptions_t *cOptPtr);
    size_t (*compressEnd)(LZ4F_cctx *cctx, void *dstBuffer, size_t dstCapacity,
                          const LZ4F_compressOptions_t *cOptPtr);
    size_t (*compressBound)(size_t srcSize, const LZ4F_preferences_t *prefsPtr);
    LZ4F_errorCode_t (*createDecompressionContext)(LZ4F_dctx **dctxPtr, unsigned version);
    LZ4F_errorCode_t (*freeDecompressionContext)(LZ4F_dctx *dctx);
    size_t (*decompress)(LZ4F_dctx *dctx, void *dstBuffer, size_t *dstSizePtr,
                         const void *srcBuffer, size_t *srcSizePtr,
                         const LZ4F_decompressOptions_t *dOptPtr);
    void (*resetDecompressionContext)(LZ4F_dctx *dctx);
    unsigned (*isError)(LZ4F_errorCode_t code);
    const char *(*getErrorName)(LZ4F_errorCode_t code);
} Vok_Lz4Functions;

VOK_EXPORT extern Vok_ZstdFunctions zstdf;
VOK_EXPORT extern Vok_LzmaFunctions lzmaf;
VOK_EXPORT extern Vok_Lz4Functions lz4f;

VOK_EXPORT int VokLoadZstd(Tcl_Interp *interp);
VOK_EXPORT int VokLoadLzma(Tcl_Interp *interp);
VOK_EXPORT int VokLoadLz4(Tcl_Interp *interp);

} // extern "C"

// Binds a table of handle word and slots from the library file named,
// once for the process, under the lock; the first required symbols must
// all be there.
int VokBindTable(Tcl_Interp *interp, const char *libName, void *table,
                 const char *const *symbols, int required);

#endif
