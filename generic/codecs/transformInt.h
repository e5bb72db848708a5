// transformInt.h -- what the transform command's files share: the codec
// instance and the one procedure that runs its scripts (transformcall.cpp).

#ifndef VOK_TRANSFORMINT_H
#define VOK_TRANSFORMINT_H

#include "codec.h"

namespace vok {
namespace transform {

// The operation words of one direction.
struct DirectionWords {
    const char *create;  // createProc
    const char *convert; // convertBufProc
    const char *flush;   // flushProc
    const char *clear;   // clearProc
    const char *remove;  // deleteProc
};

// One codec instance; both directions share the layout.
struct TransformBlock {
    Vok_WriteProc *writeProc;     // output procedure given to createProc
    ClientData writeClientData;   // its client data
    Tcl_Obj *command;             // the command prefix, counted reference
    Vok_InterpLink *link;         // interpreter every script call runs in
    int maxRead;                  // last answer to "query/maxRead", -1 unknown
    Vok_SeekRatio ratio;          // last answer to "query/ratio"
    const DirectionWords *words;  // operation words of this direction
    int busy;                     // script calls of this block in progress
    int deleted;                  // deleted by one of them, freed when they end
    Tcl_ThreadId thread;          // the thread of the interpreter
};

// What ExecuteCallback makes of a successful script's result.
enum class ResultKind {
    kNone,    // nothing
    kBytes,   // bytes handed on through writeProc
    kMaxRead, // an integer into maxRead
    kRatio,   // a list of two integers into ratio
};

// Evaluates the command prefix with operation and a byte-array data word
// appended; see transformcall.cpp. Side effects: arbitrary, as it calls
// upon a script.
int ExecuteCallback(TransformBlock *ctrl, Tcl_Interp *reportInterp, const char *operation,
                    const unsigned char *data, int dataLen, ResultKind kind, bool keepResult);
// Lets go of an instance at once, in its interpreter's thread.
void FreeBlock(TransformBlock *ctrl);
// Releases an instance, or marks it while one of its script calls runs.
void ReleaseBlock(TransformBlock *ctrl);

} // namespace transform
} // namespace vok

#endif // VOK_TRANSFORMINT_H
