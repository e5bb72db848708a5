// zipwhole.h -- a small zlib, raw or gzip value inflated straight into the
// command result (zipwhole.cpp), the fast path of zip's immediate runs.

#ifndef VOK_ZIPWHOLE_H
#define VOK_ZIPWHOLE_H

#include "codec.h"

namespace vok {

// One stream (one gzip member) that fills the value exactly, inflated with
// zlib's window bits into the interpreter result: TCL_OK. -1, nothing
// set, for anything else (a failure, a dictionary, bytes after the
// stream, a value or result over 16 KiB): the run then gives its own
// outcome.
int InflateWhole(const unsigned char *bytes, Tcl_Size length, int windowBits, Tcl_Interp *interp);

} // namespace vok

#endif
