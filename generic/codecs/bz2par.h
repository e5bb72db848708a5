// bz2par.h -- bz2 on several threads (bz2par.cpp): the compressor cuts the
// input into blocks of the level's size, each compressed as a stream of
// its own (the multi-stream form bzip2 reads); the decompressor decodes
// the streams of a multi-stream file at once.

#ifndef VOK_BZ2PAR_H
#define VOK_BZ2PAR_H

#include "codec.h"

namespace vok {

struct Bz2ParEnc;
struct Bz2ParDec;

// bz2's report of a bzip2 failure: "bz2lib error (context): text".
typedef void Bz2ParReport(Tcl_Interp *interp, const char *context, int code);

// A compressor on threads (0: one per core), or NULL when it would run on
// one thread: then bz2 compresses alone.
Bz2ParEnc *Bz2ParEncNew(int threads, int level, Vok_WriteProc *writeProc,
                        ClientData writeClientData, Bz2ParReport *report);
void Bz2ParEncFree(Bz2ParEnc *e);
int Bz2ParEncConvert(Bz2ParEnc *e, const unsigned char *bytes, int len, Tcl_Interp *interp);
// Ends the stream: everything given is written out (and an empty stream
// when nothing was given since the start or the last end).
int Bz2ParEncFlush(Bz2ParEnc *e, Tcl_Interp *interp);

// A decompressor on threads in front of bz2's own (serialCtrl, decoding
// through serialConvert): the streams that another follows are decoded
// by workers, the last and anything the workers cannot place exactly by
// bz2's own decoder. NULL when it would run on one thread.
Bz2ParDec *Bz2ParDecNew(int threads, Vok_WriteProc *writeProc, ClientData writeClientData,
                        Bz2ParReport *report, Vok_TransformBufferProc *serialConvert,
                        Vok_ControlBlock serialCtrl);
void Bz2ParDecFree(Bz2ParDec *d);
// True once everything goes to bz2's own decoder.
bool Bz2ParDecSerial(const Bz2ParDec *d);
int Bz2ParDecConvert(Bz2ParDec *d, const unsigned char *bytes, int len, Tcl_Interp *interp);
// Before bz2's own flush: writes out the workers' streams, then hands the
// rest to bz2's decoder.
int Bz2ParDecFinish(Bz2ParDec *d, Tcl_Interp *interp);

} // namespace vok

#endif
