// close.cpp -- the close of an attached transformation: the close handler
// that marks the start of Tcl_Close, the close procedures (close and
// unstack), the release of the codecs, and the layers that the end of
// their thread finds in their stack. The lifecycle's states and
// transitions are described in channelInt.h.

#include "channelInt.h"
#include "exitclose.h"

#include <cerrno>

extern "C" {

// Whether a close of a non-blocking channel finishes in the background:
// the final bytes then go through the output procedure, which Tcl calls
// again until the channel below has taken them, as for its own channels.
// Runs no script.
bool VokCloseInBackground(Vok_ChannelInstance *inst) {
    return VokLayerClosing(inst) && (inst->flags & VOK_NONBLOCKING) &&
           inst->writeProcs != nullptr && Tcl_GetTopChannel(inst->self) == inst->self &&
           inst->patchVariant == VOK_STACK_RAW;
}

// Close handler: Tcl runs it when it starts to close the channel's stack,
// before it flushes the output it holds through the output procedure.
// Side effects: may run a script (the final flush, through the guard).
void VokClosingBegins(ClientData clientData) {
    auto *inst = static_cast<Vok_ChannelInstance *>(clientData);
    if (inst->life.state == VOK_LAYER_OPEN) inst->life.state = VOK_LAYER_CLOSING;
    VokExitClosing(inst);
    if (!VokCloseInBackground(inst) || Tcl_OutputBuffered(inst->self) > 0) return;
    // Nothing left for the output procedure: the final bytes are made now.
    // What the channel below does not take at once is kept for one byte of
    // output that stands for them, so that Tcl keeps the channel (and the
    // one below) open until they are written.
    BusyGuard busy(inst);
    int flushed = TCL_OK;
    bool live = busy.Run([&] { flushed = VokFinalWriteFlush(inst); });
    if (flushed != TCL_OK) {
        inst->out.closeWriteError = inst->out.writeErrno != 0 ? inst->out.writeErrno : EINVAL;
        inst->out.closeWriteBelow = inst->out.writeErrno != 0;
        return;
    }
    if (live && inst->out.pending.used > 0) {
        inst->out.absorbed++;
        Tcl_Write(inst->self, "-", 1);
    }
}

// Counts the final flush of a layer on every layer of this driver below
// it: for them it is part of a close (at exit Tcl closes only the top).
// They are held busy meanwhile, so that a script run by the flush cannot
// unstack them (an unstacking layer is no longer reachable from the top).
// Runs no script.
static void MarkFinalBelow(Vok_ChannelInstance *inst, int step) {
    if (inst->patchVariant != VOK_STACK_RAW || inst->below == nullptr) return;
    for (Tcl_Channel c = inst->below; c != nullptr;) {
        Tcl_Channel next = Tcl_GetStackedChannel(c);
        if (Vok_ChannelInstance *layer = VokLayerOf(c)) {
            layer->life.finalFromAbove += step;
            layer->life.busy += step;
            if (step < 0 && layer->life.busy == 0 && VokLayerReleased(layer)) VokFree(layer);
        }
        c = next;
    }
}

// Releases the codecs and the instance (see channelInt.h). Side effects:
// with final set, may run a script (the final flushes and the deletes);
// the caller holds the layer busy, or no script can reach it.
int VokReleaseInstance(Vok_ChannelInstance *inst, bool final, bool *writeFailed,
                       Tcl_Obj **failure) {
    ClientData cd = inst->clientData;
    int err = 0;
    if (writeFailed != nullptr) *writeFailed = false;
    VokExitForget(inst);
    if (failure != nullptr) *failure = nullptr;
    VokTimerCancel(inst);
    if (inst->self != nullptr) Tcl_DeleteCloseHandler(inst->self, VokClosingBegins, inst);
    if (final && inst->writeProcs != nullptr) {
        if (VokFinalWriteFlush(inst) != TCL_OK) {
            err = inst->out.writeErrno != 0 ? inst->out.writeErrno : EINVAL;
            if (writeFailed != nullptr) *writeFailed = inst->out.writeErrno != 0;
            if (failure != nullptr && inst->out.writeErrno == 0) {
                *failure = VokTakeFailure(&inst->writeFailure);
            }
        }
    }
    if (final && inst->out.pending.used > 0) {
        int perr = VokFinishPending(inst);
        if (perr != 0 && err == 0) {
            err = perr;
            if (writeFailed != nullptr) *writeFailed = true;
        }
    }
    if (inst->readProcs != nullptr) VokGiveBackRest(inst);
    if (final && inst->readProcs != nullptr && !inst->readIsFlushed) {
        inst->readIsFlushed = 1;
        inst->readProcs->flushProc(inst->readCtrl, nullptr, cd);
    }
    if (inst->writeProcs != nullptr) inst->writeProcs->deleteProc(inst->writeCtrl, cd);
    if (inst->readProcs != nullptr) inst->readProcs->deleteProc(inst->readCtrl, cd);
    VokResultReset(&inst->readBuffer);
    VokResultReset(&inst->out.pending);
    VokDropFailure(&inst->writeFailure);
    VokDropFailure(&inst->readFailure);
    if (inst->entry != nullptr) VokEntryRelease(inst->entry);
    inst->entry = nullptr;
    inst->writeProcs = nullptr;
    inst->readProcs = nullptr;
    if (inst->life.busy > 0) {
        inst->life.state = VOK_LAYER_RELEASED;
    } else {
        VokFree(inst);
    }
    return err;
}

// Runs no script.
bool VokStackBusy(Tcl_Channel chan) {
    for (Tcl_Channel c = Tcl_GetTopChannel(chan); c != nullptr; c = Tcl_GetStackedChannel(c)) {
        Vok_ChannelInstance *layer = VokLayerOf(c);
        if (layer != nullptr && layer->life.busy > 0) return true;
    }
    return false;
}

// A layer in the middle of one of its own calls, not only held for the
// final flush of a layer above. Runs no script.
static bool InCall(const Vok_ChannelInstance *layer) {
    Vok_LayerState st = layer->life.state;
    return st == VOK_LAYER_LEFT_IN_CALL || st == VOK_LAYER_LEFT_CLOSED ||
           (!VokLayerLeft(layer) && layer->life.busy > layer->life.finalFromAbove);
}

// Closes a layer at the end of its thread without taking it out of its
// stack, under a layer whose call never returns: its final bytes reach
// the channel below, as an unstack would write them, and its codecs go.
// The shell stays, with the channel type the stack still names, until Tcl
// closes it, which it does for a standard channel only. Side effects: may
// run a script (the final flush of a transform whose interpreter is gone
// runs none; another's may).
static void CloseInPlace(Vok_ChannelInstance *inst) {
    Vok_RegistryEntry *entry = inst->entry;
    if (entry != nullptr) VokEntryRetain(entry);
    inst->life.busy++;
    MarkFinalBelow(inst, 1);
    VokReleaseInstance(inst, true);
    MarkFinalBelow(inst, -1);
    inst->entry = entry;
    inst->life.state = VOK_LAYER_LEFT_SHELL;
}

// Side effects: may run a script (CloseInPlace).
bool VokExitPrepare(Tcl_Channel chan) {
    Tcl_Channel top = Tcl_GetTopChannel(chan);
    Tcl_Channel lowest = nullptr;
    for (Tcl_Channel c = top; c != nullptr; c = Tcl_GetStackedChannel(c)) {
        Vok_ChannelInstance *layer = VokLayerOf(c);
        if (layer != nullptr && InCall(layer)) lowest = c;
    }
    if (lowest == nullptr) {
        // Its unstack is its close: what Tcl still holds for it, and its
        // final bytes, pass a transform that can no longer run its script.
        Vok_ChannelInstance *layer = VokLayerOf(top);
        if (layer != nullptr && layer->life.state == VOK_LAYER_OPEN) {
            layer->life.state = VOK_LAYER_CLOSING;
        }
        return true;
    }
    // The calls in progress never return (exit does not): their layers,
    // and the ones above that write or read through them, are left with
    // their codecs as they are; Tcl closes the top of the stack at the end
    // (VokDriverClose releases nothing of it then).
    for (Tcl_Channel c = top;; c = Tcl_GetStackedChannel(c)) {
        Vok_ChannelInstance *layer = VokLayerOf(c);
        if (layer != nullptr && !VokLayerLeft(layer)) {
            layer->life.state = VOK_LAYER_LEFT_IN_CALL;
            VokExitForget(layer);
        }
        if (c == lowest) break;
    }
    for (Tcl_Channel c = Tcl_GetStackedChannel(lowest); c != nullptr;
         c = Tcl_GetStackedChannel(c)) {
        Vok_ChannelInstance *layer = VokLayerOf(c);
        if (layer != nullptr && !VokLayerLeft(layer) && layer->patchVariant == VOK_STACK_RAW) {
            CloseInPlace(layer);
        }
    }
    return false;
}

// The close of a layer that the end of its thread left in its stack. Runs
// no script: nothing of its codecs is called.
static int CloseLeft(Vok_ChannelInstance *inst) {
    if (inst->life.state == VOK_LAYER_LEFT_SHELL) {
        // Closed in place already: only the shell goes.
        Vok_RegistryEntry *entry = inst->entry;
        inst->entry = nullptr;
        if (entry != nullptr) VokEntryRelease(entry);
        if (--inst->life.busy == 0) VokFree(inst);
        return 0;
    }
    // In a call that never returns: nothing of its codecs is called, what
    // they hold goes with the process. Freed if the calls ever end.
    VokExitForget(inst);
    VokTimerCancel(inst);
    if (inst->self != nullptr) Tcl_DeleteCloseHandler(inst->self, VokClosingBegins, inst);
    inst->life.state = VOK_LAYER_LEFT_CLOSED;
    return 0;
}

// Closing runs the final flushes. When the final bytes cannot be written,
// close (and unstack) report it through the interpreter's error bypass
// instead of succeeding with data lost. Side effects: may run a script
// (the final flushes), with the stack held and the layer busy.
int VokDriverClose(ClientData instanceData, Tcl_Interp *interp) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    if (VokLayerLeft(inst)) return CloseLeft(inst);
    // The final scripts run with the stack held and busy: a script that
    // closes the channel during an unstack, or at exit, closes it after.
    BusyGuard busy(inst);
    if (inst->patchVariant != VOK_STACK_RAW && inst->watchMask != 0) {
        VokBelowHandler(inst, inst->watchMask, 0, VokChannelHandler);
    }
    Tcl_Obj *name = Tcl_NewStringObj(Tcl_GetChannelName(VokBelow(inst)), -1);
    Tcl_IncrRefCount(name);
    // A failure of the output Tcl flushed at close comes first.
    int earlyErr = inst->out.closeWriteError;
    bool earlyBelow = inst->out.closeWriteBelow != 0;
    Tcl_Obj *earlyFailure = earlyErr != 0 ? VokTakeFailure(&inst->writeFailure) : nullptr;
    bool writeFailed;
    Tcl_Obj *failure;
    MarkFinalBelow(inst, 1);
    bool final = inst->life.state != VOK_LAYER_UNDONE;
    int err = VokReleaseInstance(inst, final, &writeFailed, &failure);
    MarkFinalBelow(inst, -1); // released, but kept until the guard ends
    if (earlyErr != 0) {
        if (failure != nullptr) Tcl_DecrRefCount(failure);
        failure = earlyFailure;
        err = earlyErr;
        writeFailed = earlyBelow;
    }
    if (failure != nullptr) {
        // The codec said why its final step failed: that is the message.
        if (interp != nullptr) Tcl_SetChannelErrorInterp(interp, failure);
        Tcl_DecrRefCount(failure);
    } else if (err != 0 && interp != nullptr) {
        Tcl_SetErrno(err);
        Tcl_Obj *code = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj("POSIX", -1));
        Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj(Tcl_ErrnoId(), -1));
        Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj(Tcl_ErrnoMsg(err), -1));
        // Return options as Tcl reads them back: the code makes the error
        // code count, so close and unstack report POSIX and its name.
        Tcl_Obj *bypass = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, bypass, Tcl_NewStringObj("-code", -1));
        Tcl_ListObjAppendElement(nullptr, bypass, Tcl_NewIntObj(TCL_ERROR));
        Tcl_ListObjAppendElement(nullptr, bypass, Tcl_NewStringObj("-errorcode", -1));
        Tcl_ListObjAppendElement(nullptr, bypass, code);
        // A write below that failed, or the codec's own final step.
        Tcl_ListObjAppendElement(nullptr, bypass,
                                 Tcl_ObjPrintf("error %s \"%s\": %s",
                                               writeFailed ? "writing" : "flushing",
                                               Tcl_GetString(name), Tcl_ErrnoMsg(err)));
        Tcl_SetChannelErrorInterp(interp, bypass);
    }
    Tcl_DecrRefCount(name);
    return err;
}

// Tcl 9 closes through here, flags 0 for a full close. Tcl refuses to
// half close a stack of channels, but asks the top one to close its read
// side first at every full close: like Tcl's own transformations, this
// layer declines (EINVAL, which Tcl ignores) and closes at the full close.
// Side effects: as VokDriverClose.
int VokDriverClose2(ClientData instanceData, Tcl_Interp *interp, int flags) {
    if ((flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) != 0) return EINVAL;
    return VokDriverClose(instanceData, interp);
}

} // extern "C"
