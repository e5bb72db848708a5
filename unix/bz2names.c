/*
 * bz2names.c -- a tiny shared library that offers bzip2's stream functions
 * under the names Vok's loader binds (bzCompress ... bzDecompressInit).
 *
 * The system's libbz2 exports them only with a "BZ2_" prefix. This library
 * forwards each call, is installed beside libvok and is found through
 * libvok's run path; it pulls in libbz2 when the loader opens it, so the
 * package itself never links bzip2.
 */

#include <bzlib.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int bzCompressInit(bz_stream *strm, int blockSize100k, int verbosity, int workFactor) {
    return BZ2_bzCompressInit(strm, blockSize100k, verbosity, workFactor);
}

EXPORT int bzCompress(bz_stream *strm, int action) {
    return BZ2_bzCompress(strm, action);
}

EXPORT int bzCompressEnd(bz_stream *strm) {
    return BZ2_bzCompressEnd(strm);
}

EXPORT int bzDecompressInit(bz_stream *strm, int verbosity, int small) {
    return BZ2_bzDecompressInit(strm, verbosity, small);
}

EXPORT int bzDecompress(bz_stream *strm) {
    return BZ2_bzDecompress(strm);
}

EXPORT int bzDecompressEnd(bz_stream *strm) {
    return BZ2_bzDecompressEnd(strm);
}
