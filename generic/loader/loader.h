// loader.h -- the run-time bound function tables and their binding
// functions (loader.cpp). Library headers are used for record layouts and
// signatures only; the package never links these libraries.

#ifndef VOK_LOADER_H
#define VOK_LOADER_H

#include "base.h"

#include <zlib.h>
#include <bzlib.h>
#include <openssl/sha.h>

extern "C" {

// zlib, bound from the library file or the "zlibtcl" package.
typedef struct Vok_ZlibFunctions {
    void *handle; // 0, the failure mark, or the library handle
    int (*deflate)(z_streamp strm, int flush);
    int (*deflateEnd)(z_streamp strm);
    int (*deflateInit2_)(z_streamp strm, int level, int method, int windowBits, int memLevel,
                         int strategy, const char *version, int streamSize);
    int (*deflateReset)(z_streamp strm);
    int (*inflate)(z_streamp strm, int flush);
    int (*inflateEnd)(z_streamp strm);
    int (*inflateInit2_)(z_streamp strm, int windowBits, const char *version, int streamSize);
    int (*inflateReset)(z_streamp strm);
    uLong (*adler32)(uLong adler, const Bytef *buf, uInt len);
    uLong (*crc32)(uLong crc, const Bytef *buf, uInt len);
    // Optional (NULL when the library or "zlibtcl" lacks them): zip's
    // compressor on several threads needs them.
    int (*deflateSetDictionary)(z_streamp strm, const Bytef *dictionary, uInt dictLength);
    uLong (*adler32_combine)(uLong adler1, uLong adler2, z_off_t len2);
    uLong (*crc32_combine)(uLong crc1, uLong crc2, z_off_t len2);
} Vok_ZlibFunctions;

// bzip2's stream functions.
typedef struct Vok_Bz2Functions {
    void *handle;
    int (*bzCompress)(bz_stream *strm, int action);
    int (*bzCompressEnd)(bz_stream *strm);
    int (*bzCompressInit)(bz_stream *strm, int blockSize100k, int verbosity, int workFactor);
    int (*bzDecompress)(bz_stream *strm);
    int (*bzDecompressEnd)(bz_stream *strm);
    int (*bzDecompressInit)(bz_stream *strm, int verbosity, int small);
} Vok_Bz2Functions;

// MD2 with the context of the crypto library or of the built-in routines.
typedef struct Vok_Md2Functions {
    int loaded;
    int (*MD2_Init)(void *ctx);
    int (*MD2_Update)(void *ctx, const unsigned char *data, size_t len);
    int (*MD2_Final)(unsigned char *md, void *ctx);
} Vok_Md2Functions;

typedef struct Vok_Sha1Functions {
    int loaded;
    int (*SHA1_Init)(SHA_CTX *ctx);
    int (*SHA1_Update)(SHA_CTX *ctx, const void *data, size_t len);
    int (*SHA1_Final)(unsigned char *md, SHA_CTX *ctx);
} Vok_Sha1Functions;

// The built-in MD5 routines and the MD5-based crypt.
typedef struct Vok_Md5Functions {
    int loaded;
    void (*md5_init_ctx)(void *ctx);
    void (*md5_process_bytes)(const void *buffer, size_t len, void *ctx);
    void *(*md5_finish_ctx)(void *ctx, void *resbuf);
    char *(*crypt)(const char *key, const char *salt);
} Vok_Md5Functions;

VOK_EXPORT extern Vok_ZlibFunctions zf;
VOK_EXPORT extern Vok_Bz2Functions bz;
VOK_EXPORT extern Vok_Md2Functions md2f;
VOK_EXPORT extern Vok_Sha1Functions sha1f;
VOK_EXPORT extern Vok_Md5Functions md5f;

VOK_EXPORT int VokLoadZlib(Tcl_Interp *interp);
VOK_EXPORT int VokLoadBZ2lib(Tcl_Interp *interp);
VOK_EXPORT int VokLoadMD2(Tcl_Interp *interp);
VOK_EXPORT int VokLoadSHA1(Tcl_Interp *interp);
VOK_EXPORT int VokLoadMD5(Tcl_Interp *interp);

} // extern "C"

#endif
