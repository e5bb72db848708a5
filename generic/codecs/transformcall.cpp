// transformcall.cpp -- the script calls of the transform command: one
// procedure evaluates the user's command prefix with an operation word and
// a data word, and hands the result on as the operation needs; the release
// of an instance in its own thread; the error codes of failed scripts.

#include "transformInt.h"

#include <array>

namespace vok {
namespace transform {

namespace {

// Prefix words that fit the evaluated command without an allocation.
constexpr int kInlineWords = 16;

// Hands a block released in another thread to its own thread.
struct FreeEvent {
    Tcl_Event header;
    TransformBlock *ctrl;
};

int FreeEventProc(Tcl_Event *event, int) {
    FreeBlock(reinterpret_cast<FreeEvent *>(event)->ctrl);
    return 1;
}

// The failure of a call from a thread other than the interpreter's: the
// channel was moved there. Nothing of the interpreter is touched.
int ForeignThread(TransformBlock *ctrl, Tcl_Interp *reportInterp, ResultKind kind) {
    static const char kMessage[] =
        "transform script not run: the channel was moved out of the thread that made it";
    if (reportInterp != nullptr) {
        Tcl_SetObjResult(reportInterp, Tcl_NewStringObj(kMessage, -1));
        Tcl_SetErrorCode(reportInterp, "VOK", "THREAD", nullptr);
    } else if (kind == ResultKind::kBytes && ctrl->writeProc != nullptr) {
        Tcl_Obj *failure = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewStringObj("-code", -1));
        Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewIntObj(TCL_ERROR));
        Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewStringObj("-errorcode", -1));
        Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewStringObj("VOK THREAD", -1));
        Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewStringObj(kMessage, -1));
        Tcl_IncrRefCount(failure);
        VokCodecFailed(ctrl->writeProc, ctrl->writeClientData, failure);
        Tcl_DecrRefCount(failure);
    }
    return TCL_ERROR;
}

// The message of a script that ended with break, continue or return.
Tcl_Obj *ScriptMessage(int code) {
    return Tcl_ObjPrintf("transform script returned with code %d", code);
}

// The error code of the interpreter's error, held (the caller releases
// it), or NULL.
Tcl_Obj *HeldErrorCode(Tcl_Interp *interp) {
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *errorCode = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &errorCode);
    if (errorCode != nullptr) Tcl_IncrRefCount(errorCode);
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return errorCode;
}

// The error code of a failed script call, held: the script's own, or VOK
// SCRIPT when it set none (NONE) or ended with break, continue or return.
Tcl_Obj *ScriptErrorCode(Tcl_Interp *interp, int code) {
    Tcl_Obj *errorCode = code == TCL_ERROR ? HeldErrorCode(interp) : nullptr;
    if (errorCode != nullptr && std::strcmp(Tcl_GetString(errorCode), "NONE") == 0) {
        Tcl_DecrRefCount(errorCode);
        errorCode = nullptr;
    }
    if (errorCode == nullptr) {
        errorCode = Tcl_NewStringObj("VOK SCRIPT", -1);
        Tcl_IncrRefCount(errorCode);
    }
    return errorCode;
}

// Gives the interpreter's error the code of the failed script call.
void SetScriptErrorCode(Tcl_Interp *interp, int code) {
    Tcl_Obj *errorCode = ScriptErrorCode(interp, code);
    Tcl_SetObjErrorCode(interp, errorCode);
    Tcl_DecrRefCount(errorCode);
}

// The return options of a failed script call as a channel error takes
// them: -code, -errorcode and the message last. break, continue and return
// say what they are, as they leave no message.
Tcl_Obj *ScriptFailure(Tcl_Interp *interp, int code) {
    Tcl_Obj *failure = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewStringObj("-code", -1));
    Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewIntObj(TCL_ERROR));
    Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewStringObj("-errorcode", -1));
    Tcl_Obj *errorCode = ScriptErrorCode(interp, code);
    Tcl_ListObjAppendElement(nullptr, failure, errorCode);
    Tcl_DecrRefCount(errorCode);
    Tcl_ListObjAppendElement(nullptr, failure,
                             code == TCL_ERROR ? Tcl_GetObjResult(interp) : ScriptMessage(code));
    return failure;
}

} // namespace

// The command prefix is an object of the interpreter's thread: it is let
// go there. A channel moved to another thread releases its blocks through
// an event of their own thread.
void FreeBlock(TransformBlock *ctrl) {
    if (ctrl->thread != Tcl_GetCurrentThread()) {
        auto *event = reinterpret_cast<FreeEvent *>(ckalloc(sizeof(FreeEvent)));
        event->header.proc = FreeEventProc;
        event->header.nextPtr = nullptr;
        event->ctrl = ctrl;
        Tcl_ThreadQueueEvent(ctrl->thread, &event->header, TCL_QUEUE_TAIL);
        Tcl_ThreadAlert(ctrl->thread);
        return;
    }
    Tcl_DecrRefCount(ctrl->command);
    VokInterpLinkRelease(ctrl->link);
    VokFree(ctrl);
}

// Evaluates the command prefix with operation and a byte-array data word
// appended, at the global level of the block's interpreter, and uses the
// script's result as kind says. With keepResult the interpreter's result
// and error state are as before the call, in success and failure, except
// that a failing data or flush word of an immediate run (reportInterp is
// the block's interpreter) leaves the script's message and error code,
// and one of channel I/O (reportInterp NULL) hands them to the channel
// driver. Otherwise the result is empty on success and the script's
// message on failure. reportInterp receives the messages of the write
// procedure; it is the block's interpreter or NULL. Returns TCL_OK or TCL_ERROR; fails
// without running anything when the interpreter has been deleted (but
// while the channel closes, see below).
int ExecuteCallback(TransformBlock *ctrl, Tcl_Interp *reportInterp, const char *operation,
                    const unsigned char *data, int dataLen, ResultKind kind,
                    bool keepResult) {
    static const unsigned char kNoData = 0;
    if (ctrl->thread != Tcl_GetCurrentThread()) return ForeignThread(ctrl, reportInterp, kind);
    Tcl_Interp *interp = VokInterpLinkLive(ctrl->link);
    if (interp == nullptr) {
        // No script can run any more. While the channel closes, the bytes
        // pass unchanged, so that the final bytes of the layers above
        // still reach the channel below.
        if (kind != ResultKind::kBytes || ctrl->writeProc == nullptr ||
            !VokCodecClosing(ctrl->writeProc, ctrl->writeClientData)) {
            return TCL_ERROR;
        }
        if (dataLen == 0) return TCL_OK;
        return ctrl->writeProc(ctrl->writeClientData, const_cast<unsigned char *>(data), dataLen,
                               reportInterp);
    }

    // A prefix that is no list fails like a script; the calls that keep
    // the result report nothing.
    Tcl_Size prefixLen;
    Tcl_Obj **prefix;
    if (Tcl_ListObjGetElements(keepResult ? nullptr : reportInterp, ctrl->command,
                               &prefixLen, &prefix) != TCL_OK) {
        return TCL_ERROR;
    }
    std::array<Tcl_Obj *, kInlineWords> inlineWords;
    Tcl_Obj **words = inlineWords.data();
    if (prefixLen + 2 > kInlineWords) {
        words = static_cast<Tcl_Obj **>(VokAlloc(sizeof(Tcl_Obj *) * (size_t)(prefixLen + 2)));
    }
    std::memcpy(words, prefix, sizeof(Tcl_Obj *) * (size_t)prefixLen);
    words[prefixLen] = Tcl_NewStringObj(operation, -1);
    words[prefixLen + 1] = Tcl_NewByteArrayObj(data != nullptr ? data : &kNoData, dataLen);
    Tcl_Obj *cmd = Tcl_NewListObj(prefixLen + 2, words);
    if (words != inlineWords.data()) VokFree(words);

    // The script may delete the interpreter; it stays valid until Release.
    Tcl_Preserve(interp);
    Tcl_InterpState saved = keepResult ? Tcl_SaveInterpState(interp, TCL_OK) : nullptr;
    Tcl_IncrRefCount(cmd);
    ctrl->busy++;
    int code = Tcl_EvalObjEx(interp, cmd, TCL_EVAL_GLOBAL);
    ctrl->busy--;
    Tcl_DecrRefCount(cmd);

    // break, continue and return count as failures too. A block that its
    // own script deleted (by closing the channel) hands nothing on: its
    // write target is gone.
    if (code != TCL_OK || ctrl->deleted) {
        if (keepResult) {
            if (!ctrl->deleted && kind == ResultKind::kBytes) {
                if (reportInterp == interp) {
                    // An immediate run: its result is replaced anyway, so
                    // the script's message and error code stand.
                    Tcl_DiscardInterpState(saved);
                    saved = nullptr;
                    if (code != TCL_ERROR) Tcl_SetObjResult(interp, ScriptMessage(code));
                    SetScriptErrorCode(interp, code);
                } else if (reportInterp == nullptr) {
                    // Channel I/O keeps the interpreter as it was; the
                    // message goes to the channel's error instead.
                    Tcl_Obj *failure = ScriptFailure(interp, code);
                    Tcl_IncrRefCount(failure);
                    VokCodecFailed(ctrl->writeProc, ctrl->writeClientData, failure);
                    Tcl_DecrRefCount(failure);
                }
            }
            if (saved != nullptr) Tcl_RestoreInterpState(interp, saved);
        } else if (code != TCL_OK) {
            SetScriptErrorCode(interp, code);
        }
        Tcl_Release(interp);
        if (ctrl->deleted && ctrl->busy == 0) FreeBlock(ctrl);
        return TCL_ERROR;
    }

    Tcl_Obj *result = Tcl_GetObjResult(interp);
    Tcl_Obj *writeMessage = nullptr; // why handing the bytes on failed
    Tcl_Obj *writeCode = nullptr;    // and its error code
    switch (kind) {
    case ResultKind::kBytes: {
        // Held, so that a message the write procedure leaves cannot move
        // the bytes while they are written; the message stands alone.
        Tcl_IncrRefCount(result);
        Tcl_ResetResult(interp);
        Tcl_Size len;
        unsigned char *bytes = Tcl_GetBytesFromObj(reportInterp, result, &len);
        if (bytes == nullptr) {
            code = TCL_ERROR; // a character that is no byte (Tcl 9)
        } else if (len > 0) {
            code = vok::WriteRun(ctrl->writeProc, ctrl->writeClientData, bytes, len, reportInterp);
        }
        if (code != TCL_OK && reportInterp == interp) {
            writeMessage = Tcl_GetObjResult(interp);
            Tcl_IncrRefCount(writeMessage);
            writeCode = HeldErrorCode(interp);
        }
        Tcl_DecrRefCount(result);
        break;
    }
    case ResultKind::kMaxRead: {
        int value;
        if (Tcl_GetIntFromObj(nullptr, result, &value) == TCL_OK) ctrl->maxRead = value;
        break;
    }
    case ResultKind::kRatio: {
        ctrl->ratio = {0, 0};
        Tcl_Size n;
        Tcl_Obj **elems;
        if (Tcl_ListObjGetElements(nullptr, result, &n, &elems) != TCL_OK) {
            code = TCL_ERROR;
        } else if (n >= 2) {
            int value;
            if (Tcl_GetIntFromObj(nullptr, elems[0], &value) == TCL_OK) ctrl->ratio.upBytes = value;
            if (Tcl_GetIntFromObj(nullptr, elems[1], &value) == TCL_OK) {
                ctrl->ratio.downBytes = value;
            }
        }
        break;
    }
    case ResultKind::kNone:
        break;
    }

    if (keepResult) {
        Tcl_RestoreInterpState(interp, saved);
    } else {
        Tcl_ResetResult(interp);
    }
    if (writeMessage != nullptr) {
        // A failed hand-on (an -out channel that cannot be written) keeps
        // its message and code; only the script's own result is put back.
        Tcl_AppendResult(interp, Tcl_GetString(writeMessage), nullptr);
        Tcl_DecrRefCount(writeMessage);
        if (writeCode != nullptr) {
            Tcl_SetObjErrorCode(interp, writeCode);
            Tcl_DecrRefCount(writeCode);
        }
    }
    Tcl_Release(interp);
    return code;
}

// Releases an instance, or marks it when one of its script calls is still
// running; the last of them frees it.
void ReleaseBlock(TransformBlock *ctrl) {
    if (ctrl->busy > 0) {
        ctrl->deleted = 1;
        return;
    }
    FreeBlock(ctrl);
}

} // namespace transform
} // namespace vok
