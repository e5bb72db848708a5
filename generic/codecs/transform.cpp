// transform.cpp -- the transform command: a transformer whose codec
// operations are Tcl scripts.
//
// Every codec operation appends an operation word and a data word to the
// user's command prefix and evaluates the result at the global level of
// the interpreter that created the transformation; what the script returns
// is the operation's output. The write direction is the encoder, the read
// direction the decoder.

#include "transform.h"

#include <array>

namespace {

using namespace vok::transform;

// Prefix words that fit the evaluated command without an allocation.
constexpr int kInlineWords = 16;


// The operation words of one direction.
struct DirectionWords {
    const char *create;  // createProc
    const char *convert; // convertBufProc
    const char *flush;   // flushProc
    const char *clear;   // clearProc
    const char *remove;  // deleteProc
};

//                                create          convert  flush          clear          delete
constexpr DirectionWords kWrite = {"create/write", "write", "flush/write", "clear/write",
                                   "delete/write"};
constexpr DirectionWords kRead = {"create/read", "read", "flush/read", "clear/read",
                                  "delete/read"};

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

// Hands a block released in another thread to its own thread.
struct FreeEvent {
    Tcl_Event header;
    TransformBlock *ctrl;
};

// What ExecuteCallback makes of a successful script's result.
enum class ResultKind {
    kNone,    // nothing
    kBytes,   // bytes handed on through writeProc
    kMaxRead, // an integer into maxRead
    kRatio,   // a list of two integers into ratio
};

void FreeBlock(TransformBlock *ctrl);

int FreeEventProc(Tcl_Event *event, int) {
    FreeBlock(reinterpret_cast<FreeEvent *>(event)->ctrl);
    return 1;
}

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

// Creates one instance and runs the direction's create word. Returns NULL
// with the script's message in interp when the script fails.
Vok_ControlBlock CreateBlock(const DirectionWords *words, ClientData writeClientData,
                             Vok_WriteProc *writeProc, Vok_Options optInfo,
                             Tcl_Interp *interp) {
    auto *opts = static_cast<TransformOptionBlock *>(optInfo);
    VOK_ASSERT("transform", opts != NULL && opts->command != NULL);
    auto *ctrl = static_cast<TransformBlock *>(VokAlloc(sizeof(TransformBlock)));
    ctrl->writeProc = writeProc;
    ctrl->writeClientData = writeClientData;
    ctrl->command = opts->command;
    Tcl_IncrRefCount(ctrl->command);
    ctrl->link = VokInterpLinkGet(interp);
    ctrl->maxRead = -1;
    ctrl->ratio = {0, 0};
    ctrl->words = words;
    ctrl->busy = 0;
    ctrl->deleted = 0;
    ctrl->thread = Tcl_GetCurrentThread();
    if (ExecuteCallback(ctrl, interp, words->create, nullptr, 0, ResultKind::kNone,
                        false) != TCL_OK) {
        ReleaseBlock(ctrl);
        return nullptr;
    }
    return ctrl;
}

// Codec and option procedures, declared through the contract's types.
Vok_CreateCtrlBlockProc TransformCreateWrite;
Vok_CreateCtrlBlockProc TransformCreateRead;
Vok_DeleteCtrlBlockProc TransformDelete;
Vok_TransformBufferProc TransformConvert;
Vok_FlushTransformProc TransformFlush;
Vok_ClearCtrlBlockProc TransformClear;
Vok_QueryMaxReadProc TransformMaxRead;
Vok_SeekQueryOptionProc TransformSeekQuery;

Vok_ControlBlock TransformCreateWrite(ClientData writeClientData, Vok_WriteProc *writeProc,
                                      Vok_Options optInfo, Tcl_Interp *interp,
                                      ClientData) {
    return CreateBlock(&kWrite, writeClientData, writeProc, optInfo, interp);
}

Vok_ControlBlock TransformCreateRead(ClientData writeClientData, Vok_WriteProc *writeProc,
                                     Vok_Options optInfo, Tcl_Interp *interp, ClientData) {
    return CreateBlock(&kRead, writeClientData, writeProc, optInfo, interp);
}

// Runs the delete word and releases the instance. Like the clear word it
// keeps the interpreter result: channels delete and clear from within
// other commands (close, seek), and the core deletes an instance also
// while another one's creation message waits there.
void TransformDelete(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<TransformBlock *>(ctrlBlock);
    ExecuteCallback(ctrl, nullptr, ctrl->words->remove, nullptr, 0, ResultKind::kNone,
                    true);
    ReleaseBlock(ctrl);
}

int TransformConvert(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                     Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<TransformBlock *>(ctrlBlock);
    return ExecuteCallback(ctrl, interp, ctrl->words->convert, buffer, bufLen,
                           ResultKind::kBytes, true);
}

int TransformFlush(Vok_ControlBlock ctrlBlock, Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<TransformBlock *>(ctrlBlock);
    return ExecuteCallback(ctrl, interp, ctrl->words->flush, nullptr, 0, ResultKind::kBytes,
                           true);
}

// Runs the clear word; the interpreter result stays as it was (a seek
// does not return the script's message).
void TransformClear(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<TransformBlock *>(ctrlBlock);
    ExecuteCallback(ctrl, nullptr, ctrl->words->clear, nullptr, 0, ResultKind::kNone, true);
}

// The read-ahead limit the script answers; -1 (no limit) when it answers
// no integer or fails.
int TransformMaxRead(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<TransformBlock *>(ctrlBlock);
    ctrl->maxRead = -1;
    // Kept while the answer is read: the script may delete the block.
    ctrl->busy++;
    ExecuteCallback(ctrl, nullptr, "query/maxRead", nullptr, 0, ResultKind::kMaxRead,
                    true);
    ctrl->busy--;
    int maxRead = ctrl->maxRead;
    if (ctrl->deleted) {
        if (ctrl->busy == 0) FreeBlock(ctrl);
        return -1;
    }
    return maxRead;
}

// ------------------------------------------------------------------ options

// Asks the script for the channel's ratio; a failing or odd answer gives
// 0:0.
void TransformSeekQuery(Tcl_Interp *interp, Vok_Options options, Vok_SeekRatio *ratio,
                        ClientData) {
    auto *opts = static_cast<TransformOptionBlock *>(options);
    TransformBlock query;
    query.writeProc = nullptr;
    query.writeClientData = nullptr;
    query.command = opts->command;
    Tcl_IncrRefCount(query.command);
    query.link = VokInterpLinkGet(interp);
    query.maxRead = -1;
    query.ratio = *ratio;
    query.words = &kWrite;
    query.busy = 0;
    query.deleted = 0;
    query.thread = Tcl_GetCurrentThread();
    ExecuteCallback(&query, interp, "query/ratio", nullptr, 0, ResultKind::kRatio,
                    true);
    *ratio = query.ratio;
    Tcl_DecrRefCount(query.command);
    VokInterpLinkRelease(query.link);
}

const Vok_OptionProcs transformOptions = {
    TransformCreateOptions, /* createProc */
    TransformDeleteOptions, /* deleteProc */
    TransformCheckOptions,  /* checkProc */
    nullptr,                /* setProc */
    TransformSetOption,     /* setObjProc */
    VokSharedQuery,         /* queryProc: write is the encoding direction */
    TransformSeekQuery,     /* seekQueryProc */
};

Vok_TransformerType transformType = {
    "transform", /* name */
    nullptr,     /* clientData */
    nullptr,     /* options: set by the initialiser */
    {TransformCreateWrite, TransformDelete, nullptr /* convertProc */, TransformConvert,
     TransformFlush, TransformClear, TransformMaxRead},
    {TransformCreateRead, TransformDelete, nullptr /* convertProc */, TransformConvert,
     TransformFlush, TransformClear, TransformMaxRead},
    {0, 0}, /* naturalRatio */
};

} // namespace

extern "C" {

const Vok_OptionProcs *VokTransformOptions(void) { return &transformOptions; }

// Creates the command. Both sides run the user's scripts.
int VokInit_Transform(Tcl_Interp *interp) {
    VokRegisterCapabilities(&transformType.encoder, nullptr, VOK_CAP_RUNS_SCRIPT);
    VokRegisterCapabilities(&transformType.decoder, nullptr, VOK_CAP_RUNS_SCRIPT);
    return VokRegisterWithOptions(interp, &transformType, VokTransformOptions());
}

} // extern "C"
