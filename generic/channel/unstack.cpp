// unstack.cpp -- the unstack command: removes the topmost stacked channel.
//
// A decompressor on top first takes the end of its stream from below, so
// that the channel below stands right after the stream once it is gone.

#include "channelInt.h"

#include <cerrno>

extern "C" {

// Bytes read below per step of a stream's end: what follows the stream
// goes back to the channel below.
constexpr int kFinishRead = 16384;

// Sets the block mode of every channel below the layer, for one read.
static void BelowBlockMode(Vok_ChannelInstance *inst, int mode) {
    for (Tcl_Channel c = inst->below; c != nullptr; c = Tcl_GetStackedChannel(c)) {
        Tcl_DriverBlockModeProc *proc = Tcl_ChannelBlockModeProc(Tcl_GetChannelType(c));
        if (proc != nullptr) proc(Tcl_GetChannelInstanceData(c), mode);
    }
}

// Reads below for the end of a stream: the reader has had the data, so
// the rest of the stream is on its way; a non-blocking channel below waits
// for it in blocking mode, as a close waits for the last output.
static int ReadForEnd(Vok_ChannelInstance *inst, unsigned char *buf) {
    bool raw = inst->patchVariant == VOK_STACK_RAW;
    bool toggle = raw && (inst->flags & VOK_NONBLOCKING) != 0;
    if (toggle) BelowBlockMode(inst, TCL_MODE_BLOCKING);
    // Tcl's read of the other variants waits for all the bytes asked for.
    int n = VokBelowRead(inst, reinterpret_cast<char *>(buf), raw ? kFinishRead : 1);
    int err = Tcl_GetErrno();
    if (toggle) BelowBlockMode(inst, TCL_MODE_NONBLOCKING);
    Tcl_SetErrno(err);
    return n;
}

// A damaged or cut stream fails as a read would: the codec's message and
// the POSIX error EINVAL.
static int EndFailed(Tcl_Interp *interp) {
    Tcl_SetErrorCode(interp, "POSIX", "EINVAL", Tcl_ErrnoMsg(EINVAL), nullptr);
    return TCL_ERROR;
}

// The read side of a decompressor whose reader took exactly the data may
// stand inside the end of the stream (its trailer cut by the read-ahead's
// edge): the rest of the end is read and checked now.
static int FinishStream(Tcl_Interp *interp, Tcl_Channel top) {
    Vok_ChannelInstance *inst = VokLayerOf(top);
    if (inst == nullptr || inst->readProcs == nullptr) return TCL_OK;
    const Vok_StreamControls *c = VokCodecControls(inst->readProcs);
    if (c == nullptr || c->finish == nullptr) return TCL_OK;
    BusyGuard busy(inst);
    // Without input, finish fails only for damaged input a read found.
    int state = c->finish(inst->readCtrl, nullptr, 0, interp);
    if (inst->readError != 0) {
        // A failure that no read has reported yet (its read delivered the
        // bytes before it) is reported now, as the next read would have.
        int err = inst->readError;
        inst->readError = 0;
        if (state == VOK_FINISH_ERROR) return EndFailed(interp);
        Tcl_ResetResult(interp);
        Tcl_SetErrno(err);
        Tcl_AppendResult(interp, "error reading \"", Tcl_GetChannelName(inst->self), "\": ",
                         Tcl_PosixError(interp), nullptr);
        return TCL_ERROR;
    }
    if (state == VOK_FINISH_ERROR) {
        // A read has reported it.
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (inst->readIsFlushed) return TCL_OK;
    unsigned char buf[kFinishRead];
    while (state == VOK_FINISH_NEED) {
        // The read below may run a script of a layer below.
        int n = 0;
        if (!busy.Run([&] { n = ReadForEnd(inst, buf); })) return TCL_OK;
        if (n < 0) {
            Tcl_AppendResult(interp, "error reading \"", Tcl_GetChannelName(VokBelow(inst)),
                             "\": ", Tcl_PosixError(interp), nullptr);
            return TCL_ERROR;
        }
        if (n == 0) {
            if (!VokBelowEof(inst)) return TCL_OK;
            // The channel below ends inside the stream: it was cut short.
            inst->readIsFlushed = 1;
            if (inst->readProcs->flushProc(inst->readCtrl, interp, inst->clientData) == TCL_OK) {
                return TCL_OK;
            }
            return EndFailed(interp);
        }
        state = c->finish(inst->readCtrl, buf, n, interp);
    }
    return state == VOK_FINISH_ERROR ? EndFailed(interp) : TCL_OK;
}

static int UnstackObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (tclStubsPtr->tcl_UnstackChannel == nullptr) {
        Tcl_AppendResult(interp, Tcl_GetString(objv[0]), " is not available as the required ",
                         "patch to the core was not applied", nullptr);
        return vok::ErrorCode(interp, vok::kLibrary, "Tcl");
    }
    if (objc != 2) {
        Tcl_AppendResult(interp, "wrong # args: should be \"unstack channel\"", nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    }
    Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(objv[1]), nullptr);
    if (chan == nullptr) return TCL_ERROR;
    if (VokStackBusy(chan)) {
        // A script of the stack itself: Tcl is in the middle of its I/O.
        Tcl_AppendResult(interp, "cannot unstack \"", Tcl_GetString(objv[1]),
                         "\" while its transformation runs", nullptr);
        Tcl_SetErrorCode(interp, "POSIX", "EBUSY", Tcl_ErrnoMsg(EBUSY), nullptr);
        return TCL_ERROR;
    }
    // A damaged end of the stream is reported once the layer is gone.
    Tcl_InterpState endFailure = nullptr;
    if (FinishStream(interp, Tcl_GetTopChannel(chan)) != TCL_OK) {
        endFailure = Tcl_SaveInterpState(interp, TCL_ERROR);
    }
    if (Tcl_UnstackChannel(interp, chan) != TCL_OK) {
        // The final output of the removed transformation was not written.
        if (*Tcl_GetStringResult(interp) == '\0') {
            Tcl_AppendResult(interp, "error unstacking \"", Tcl_GetString(objv[1]),
                             "\": ", Tcl_PosixError(interp), nullptr);
        }
        if (endFailure != nullptr) Tcl_DiscardInterpState(endFailure);
        return TCL_ERROR;
    }
    if (endFailure != nullptr) return Tcl_RestoreInterpState(interp, endFailure);
    return TCL_OK;
}

int VokInit_Unstack(Tcl_Interp *interp) {
    Tcl_CreateObjCommand(interp, "unstack", UnstackObjCmd, nullptr, nullptr);
    return TCL_OK;
}

} // extern "C"
