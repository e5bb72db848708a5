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

// Room for a codec block; NULL, with "not enough memory for " and what,
// when memory runs out.
inline void *AllocCodecBlock(size_t size, Tcl_Interp *interp, const char *what) {
    void *room = VokAttemptAlloc(size);
    if (room == nullptr) {
        if (interp != nullptr) Tcl_AppendResult(interp, "not enough memory for ", what, nullptr);
        vok::ErrorCode(interp, vok::kLimit, "MEMORY");
    }
    return room;
}

// A codec block with its output procedure kept and its library stream
// cleared; NULL, with the message above, when memory runs out.
template <typename Ctrl>
Ctrl *NewStreamBlock(ClientData writeClientData, Vok_WriteProc *writeProc, Tcl_Interp *interp,
                     const char *what) {
    auto *ctrl = static_cast<Ctrl *>(AllocCodecBlock(sizeof(Ctrl), interp, what));
    if (ctrl == nullptr) return nullptr;
    ctrl->writeProc = writeProc;
    ctrl->writeClientData = writeClientData;
    std::memset(&ctrl->stream, 0, sizeof ctrl->stream);
    return ctrl;
}

// The output of one call of a compressor, a round of the library at a
// time, through the kit's output: each round writes into room lent by the
// writer (a command result), else into the block's outBuffer (kStage
// bytes), whose bytes are handed on before the next round and at Finish.
template <int kStage>
class RoundOutput {
  public:
    static constexpr int kLendRoom = 65536; // room asked of a lending writer per round

    template <typename Ctrl>
    RoundOutput(Ctrl *ctrl, Tcl_Interp *interp)
        : out_(ctrl->writeProc, ctrl->writeClientData, interp, ctrl->outBuffer, kStage) {}

    // Room for the next round (*avail bytes); NULL when handing on the
    // bytes of the last round failed.
    unsigned char *Begin(unsigned *avail) {
        int got = 0;
        unsigned char *p = out_.Room(out_.Lends() ? 1 : kStage, kLendRoom, &got);
        offered_ = p != nullptr ? got : 0;
        *avail = (unsigned)offered_;
        return p;
    }
    // The round left availLeft of its room.
    int End(unsigned availLeft) { return out_.Advance(offered_ - (int)availLeft); }
    // Hands on what the rounds left; the write procedure's result.
    int Finish() { return out_.Flush(); }
    // Hands on what the rounds left before a failure whose message is set.
    void FinishAfterFailure() { (void)out_.FlushTo(nullptr); }
    // A hint of the output's total size for a lending writer.
    void Expect(long long total) { out_.Expect(total); }
    // The rounds go into a lending writer's room.
    bool Lends() const { return out_.Lends(); }

  private:
    Output out_;
    int offered_ = 0;
};

} // namespace vok

#endif
