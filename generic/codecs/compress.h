// compress.h -- what zip and bz2 share: the option words -mode
// compress|decompress and -level 1..9|default, and the hand-on of what one
// library round produced.

#ifndef VOK_COMPRESS_H
#define VOK_COMPRESS_H

#include "codec.h"

namespace vok {

// Option word selected by its second character: the whole word must be a
// prefix of the option's full name ("-l" ... "-level").
inline bool IsOptionWord(const char *word, const char *full) { return MatchesAt(word, full, 1); }

// -mode: a non-empty prefix of "compress" (VOK_DIRECTION_ENCODE) or
// "decompress" (VOK_DIRECTION_DECODE).
inline int SetCompressMode(Tcl_Interp *interp, Tcl_Obj *value, int *mode) {
    const char *v = Tcl_GetString(value);
    if (v[0] == 'c' && IsPrefixOf(v, "compress")) {
        *mode = VOK_DIRECTION_ENCODE;
    } else if (v[0] == 'd' && IsPrefixOf(v, "decompress")) {
        *mode = VOK_DIRECTION_DECODE;
    } else {
        Tcl_AppendResult(interp, "unknown mode '", v, "', should be 'compress' or 'decompress'",
                         nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    }
    return TCL_OK;
}

// -level: a prefix of "default" (the empty value included) gives
// defaultLevel, otherwise an integer 1 to 9.
inline int SetCompressLevel(Tcl_Interp *interp, Tcl_Obj *value, int defaultLevel, int *level) {
    if (IsPrefixOf(Tcl_GetString(value), "default")) {
        *level = defaultLevel;
        return TCL_OK;
    }
    int n;
    if (Tcl_GetIntFromObj(interp, value, &n) != TCL_OK) return vok::ErrorCode(interp, vok::kOption);
    if (n < 1 || n > 9) {
        Tcl_AppendResult(interp, "level out of range ", "1", "..", "9", nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    }
    *level = n;
    return TCL_OK;
}

// Completes -mode after the library is bound: attached, compress by
// default; immediate, it must be given.
inline int CheckCompressMode(Tcl_Interp *interp, const Vok_BaseOptions *base, int *mode) {
    if (base->attach != nullptr) {
        if (*mode == VOK_DIRECTION_UNSET) *mode = VOK_DIRECTION_ENCODE;
        return TCL_OK;
    }
    if (*mode == VOK_DIRECTION_UNSET) {
        Tcl_AppendResult(interp, "-mode option not set", nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    }
    return TCL_OK;
}

// A codec block with its output procedure kept and its library stream
// cleared; NULL, with "not enough memory for " and what, when memory runs
// out.
template <typename Ctrl>
Ctrl *NewStreamBlock(ClientData writeClientData, Vok_WriteProc *writeProc, Tcl_Interp *interp,
                     const char *what) {
    auto *ctrl = static_cast<Ctrl *>(VokAttemptAlloc(sizeof(Ctrl)));
    if (ctrl == nullptr) {
        if (interp != nullptr) Tcl_AppendResult(interp, "not enough memory for ", what, nullptr);
        vok::ErrorCode(interp, vok::kLimit, "MEMORY");
        return nullptr;
    }
    ctrl->writeProc = writeProc;
    ctrl->writeClientData = writeClientData;
    std::memset(&ctrl->stream, 0, sizeof ctrl->stream);
    return ctrl;
}

// Writes what one round left in the output buffer of a codec block (its
// writeProc, writeClientData and outBuffer), if it left anything.
template <typename Ctrl>
int WriteRound(Ctrl *ctrl, int produced, Tcl_Interp *interp) {
    if (produced <= 0) return TCL_OK;
    return ctrl->writeProc(ctrl->writeClientData, ctrl->outBuffer, produced, interp);
}

} // namespace vok

#endif
