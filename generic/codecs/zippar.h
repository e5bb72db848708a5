// zippar.h -- zip's compressor on several threads (zippar.cpp): one
// ordinary zlib, raw or gzip stream made of 128 KiB blocks deflated at
// once, each with the 32 KiB before it as its dictionary.

#ifndef VOK_ZIPPAR_H
#define VOK_ZIPPAR_H

#include "codec.h"

namespace vok {

struct ZipPar;

// The wrappers, numbered as zip's -format values.
enum ZipParFormat { kZipParZlib, kZipParRaw, kZipParGzip };

// zip's report of a zlib failure: "zlib error (context): text", msg being
// zlib's own text or NULL.
typedef void ZipParReport(Tcl_Interp *interp, const char *context, int code, const char *msg);

// A compressor on threads (0: one per core), or NULL when it would run on
// one thread (one asked for, one core, no worker to be had, a zlib without
// the functions it needs): then zip compresses alone.
ZipPar *ZipParNew(int threads, int level, int format, Vok_WriteProc *writeProc,
                  ClientData writeClientData, ZipParReport *report);
void ZipParFree(ZipPar *z);
int ZipParConvert(ZipPar *z, const unsigned char *bytes, int len, Tcl_Interp *interp);
// Ends the stream: the last block, then the trailer.
int ZipParFinish(ZipPar *z, Tcl_Interp *interp);
// A sync or full flush: everything given so far is written out.
int ZipParFlushNow(ZipPar *z, int full, Tcl_Interp *interp);
// Starts a new stream, forgetting what was not written.
void ZipParClear(ZipPar *z);

} // namespace vok

#endif
