// transform.cpp -- the transform command: a transformer whose codec
// operations are Tcl scripts (run by transformcall.cpp); its options,
// codec procedures and type.
//
// Every codec operation appends an operation word and a data word to the
// user's command prefix and evaluates the result at the global level of
// the interpreter that created the transformation; what the script returns
// is the operation's output. The write direction is the encoder, the read
// direction the decoder.

#include "transformInt.h"

namespace {

using namespace vok::transform;

// Option record of one transform invocation. The direction comes first:
// the shared direction query reads it.
struct TransformOptionBlock {
    int32_t mode;     // VOK_DIRECTION_UNSET, _ENCODE (write) or _DECODE (read)
    Tcl_Obj *command; // the -command prefix, counted reference, or NULL
};
VOK_DIRECTION_FIRST(TransformOptionBlock, mode);

//                                create          convert  flush          clear          delete
constexpr DirectionWords kWrite = {"create/write", "write", "flush/write", "clear/write",
                                   "delete/write"};
constexpr DirectionWords kRead = {"create/read", "read", "flush/read", "clear/read",
                                  "delete/read"};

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
Vok_CreateOptionProc TransformCreateOptions;
Vok_DeleteOptionProc TransformDeleteOptions;
Vok_CheckOptionProc TransformCheckOptions;
Vok_SetObjOptionProc TransformSetOption;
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

Vok_Options TransformCreateOptions(ClientData) {
    auto *opts = static_cast<TransformOptionBlock *>(VokAlloc(sizeof(TransformOptionBlock)));
    opts->mode = VOK_DIRECTION_UNSET;
    opts->command = nullptr;
    return opts;
}

void TransformDeleteOptions(Vok_Options options, ClientData) {
    auto *opts = static_cast<TransformOptionBlock *>(options);
    if (opts->command != nullptr) Tcl_DecrRefCount(opts->command);
    VokFree(opts);
}

int TransformCheckOptions(Vok_Options options, Tcl_Interp *interp, Vok_BaseOptions *base,
                          ClientData) {
    auto *opts = static_cast<TransformOptionBlock *>(options);
    const char *msg = nullptr;
    Tcl_Size len = 0;
    if (opts->command == nullptr) {
        msg = "command not specified";
    } else if (Tcl_GetStringFromObj(opts->command, &len), len == 0) {
        msg = "command specified, but empty";
    } else if (base->attach == nullptr) {
        if (opts->mode == VOK_DIRECTION_UNSET) msg = "-mode option not set";
    } else if (opts->mode != VOK_DIRECTION_UNSET) {
        msg = "mode illegal for attached transformation";
    } else {
        opts->mode = VOK_DIRECTION_ENCODE;
    }
    if (msg != nullptr) {
        Tcl_AppendResult(interp, msg, nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    }
    return TCL_OK;
}

int TransformSetOption(Vok_Options options, Tcl_Interp *interp, const char *optName,
                       Tcl_Obj *optValue, ClientData) {
    auto *opts = static_cast<TransformOptionBlock *>(options);
    if (vok::MatchesAt(optName, "-command", 1)) {
        Tcl_IncrRefCount(optValue);
        if (opts->command != nullptr) Tcl_DecrRefCount(opts->command);
        opts->command = optValue;
        return TCL_OK;
    }
    if (vok::MatchesAt(optName, "-mode", 1)) {
        const char *value = Tcl_GetString(optValue);
        if (vok::MatchesAt(value, "read", 0)) {
            opts->mode = VOK_DIRECTION_DECODE;
        } else if (vok::MatchesAt(value, "write", 0)) {
            opts->mode = VOK_DIRECTION_ENCODE;
        } else {
            Tcl_AppendResult(interp, "unknown mode '", value, "', should be 'read' or 'write'",
                             nullptr);
            return vok::ErrorCode(interp, vok::kOption);
        }
        return TCL_OK;
    }
    Tcl_AppendResult(interp, "unknown option '", optName, "', should be '-mode' or '-command'",
                     nullptr);
    return vok::ErrorCode(interp, vok::kOption);
}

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
