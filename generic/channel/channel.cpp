// channel.cpp -- the stacked-channel driver: attach, input, output, close,
// watch, handler, block mode and options of an attached transformation.
//
// One codec instance per open direction; decoded input waits in the read
// buffer. Seeking is seek.cpp's, reaching the channel below is below.cpp's.

#include "channelInt.h"
#include "exitclose.h"

#include <cerrno>
#include <cstdio>

extern "C" {

static int DriverClose(ClientData instanceData, Tcl_Interp *interp);
static int DriverClose2(ClientData instanceData, Tcl_Interp *interp, int flags);
static int DriverInput(ClientData instanceData, char *buf, int toRead, int *errorCodePtr);
static int DriverOutput(ClientData instanceData, const char *buf, int toWrite,
                        int *errorCodePtr);
static int DriverSetOption(ClientData instanceData, Tcl_Interp *interp, const char *optionName,
                           const char *value);
static int DriverGetOption(ClientData instanceData, Tcl_Interp *interp, const char *optionName,
                           Tcl_DString *dsPtr);
static void DriverWatch(ClientData instanceData, int mask);
static void ClosingBegins(ClientData clientData);
static void DropFailure(Tcl_Obj **slot);
static int DriverGetHandle(ClientData instanceData, int direction, ClientData *handlePtr);
static int DriverBlockMode(ClientData instanceData, int mode);
static int DriverHandler(ClientData instanceData, int interestMask);
static void ChannelHandler(ClientData clientData, int mask);
static void TimerSet(Vok_ChannelInstance *inst);
static void TimerCancel(Vok_ChannelInstance *inst);
static void InstallWriters();

// Channel type of one registry entry. Variant 2 gets a version-3 record
// (version 5 on Tcl 9); on 8.6 the older variants read the version slot as
// the block-mode procedure, Tcl 9 takes version 5 records only.
Tcl_ChannelType *VokMakeChannelType(const char *name, int patchVariant) {
    size_t nameLen = std::strlen(name) + 1;
    auto *t = static_cast<Tcl_ChannelType *>(VokAlloc(sizeof(Tcl_ChannelType) + nameLen));
    std::memset(t, 0, sizeof(Tcl_ChannelType));
    InstallWriters();
    char *typeName = reinterpret_cast<char *>(t + 1);
    std::memcpy(typeName, name, nameLen);
    t->typeName = typeName;                 /* the transformer's name */
    VokSetCloseProcs(t, DriverClose, DriverClose2); /* release everything */
    t->inputProc = DriverInput;             /* decode from below */
    t->outputProc = DriverOutput;           /* encode to below */
    VokSetNarrowSeekProc(t, VokSeekProc);   /* seek policy */
    t->setOptionProc = DriverSetOption;     /* -seekpolicy, rest below */
    t->getOptionProc = DriverGetOption;     /* seek options, rest below */
    t->watchProc = DriverWatch;             /* events and read timer */
    t->getHandleProc = DriverGetHandle;     /* handle of the channel below */
    if (patchVariant == VOK_STACK_RAW || !VOK_OLD_CHANNEL_RECORDS) {
        // Version 3 is the first whose wideSeekProc Tcl calls: with 2 it
        // would use seekProc, whose int result cuts positions at 2 GiB.
        t->version = VOK_CHANNEL_VERSION;
        t->blockModeProc = DriverBlockMode; /* non-blocking flag */
        if (patchVariant == VOK_STACK_RAW) t->handlerProc = DriverHandler; /* events from below */
        t->wideSeekProc = VokWideSeekProc;  /* 64-bit positions */
    } else {
        t->version = reinterpret_cast<Tcl_ChannelTypeVersion>(
            reinterpret_cast<void *>(DriverBlockMode));
    }
    return t;
}

// Write-down procedure of the write side: hands the bytes to the channel
// below. The codec has consumed its input, so the bytes may be neither
// refused nor asked for again: what the channel below does not take is
// held back and written first by the next call (or at close). A channel
// below that would block gets them later, as Tcl holds the output of a
// non-blocking channel; one that failed is tried again by the next output
// call, flush or close, which reports the failure when it persists (the
// bytes made meanwhile join the held ones without another try).
static int WriteDown(ClientData clientData, unsigned char *out, int outLen, Tcl_Interp *interp) {
    auto *inst = static_cast<Vok_ChannelInstance *>(clientData);
    inst->out.writtenDown += outLen;
    if (outLen == 0) return TCL_OK;
    int err = inst->out.heldErrno;
    if (err == 0) err = VokDrainPending(inst);
    int n = 0;
    if (err == 0) n = VokBelowWriteAll(inst, out, outLen, &err);
    if (err == 0) return TCL_OK;
    bool wasEmpty = inst->out.pending.used == 0;
    if (VokResultAppend(&inst->out.pending, out + n, outLen - n) == TCL_OK) {
        if (err != EAGAIN) {
            inst->out.heldErrno = err;
        } else if (wasEmpty && inst->patchVariant == VOK_STACK_RAW) {
            // Ask the channel below to report when it can take more, so the
            // held bytes leave in the background, as Tcl's own output does.
            VokBelowWatch(inst, inst->watchMask | TCL_WRITABLE);
        }
        return TCL_OK;
    }
    err = ENOMEM;
    inst->out.writeErrno = err;
    Tcl_SetErrno(err);
    if (interp != nullptr) {
        Tcl_AppendResult(interp, "error writing \"", Tcl_GetChannelName(VokBelow(inst)),
                         "\": ", Tcl_PosixError(interp), nullptr);
    }
    return TCL_ERROR;
}

// The stream controls the codec registered with the kit, or NULL.
static const Vok_StreamControls *ControlsOf(const Vok_CodecProcs *procs) {
    return VokCodecControls(procs);
}

// Hands the input the read side's decoder read past the end of its data
// back to the channel below, so that it reads on from there once this
// layer is gone. At the close of the whole channel Tcl refuses it.
static void GiveBackRest(Vok_ChannelInstance *inst) {
    const Vok_StreamControls *c = ControlsOf(inst->readProcs);
    if (c == nullptr || c->takeRest == nullptr) return;
    unsigned char *rest;
    int len;
    c->takeRest(inst->readCtrl, &rest, &len);
    if (rest == nullptr) return;
    Tcl_Ungets(VokBelow(inst), reinterpret_cast<const char *>(rest), len, 0);
    VokFree(rest);
}

// A decoder that reads ahead holds input not decoded yet, or its data has
// ended: the next read gives bytes or the end of input without the channel
// below, so the event loop must be told.
static bool ReadSideReady(Vok_ChannelInstance *inst) {
    const Vok_StreamControls *c = ControlsOf(inst->readProcs);
    if (c == nullptr || c->takeRest == nullptr) return false;
    if (c->held != nullptr && c->held(inst->readCtrl) > 0) return true;
    return inst->readProcs->maxReadProc(inst->readCtrl, inst->clientData) == 0;
}

// Read-buffer procedure of the read side.
static int WriteToReadBuffer(ClientData clientData, unsigned char *out, int outLen,
                             Tcl_Interp *) {
    auto *inst = static_cast<Vok_ChannelInstance *>(clientData);
    if (VokResultAppend(&inst->readBuffer, out, outLen) == TCL_OK) return TCL_OK;
    // The read that fails says why, not "invalid argument".
    char msg[96];
    std::snprintf(msg, sizeof msg, "not enough memory for %lld bytes of decoded input",
                  (long long)inst->readBuffer.used + outLen);
    static const char *const kOptions[] = {"-code", "1", "-errorcode",
                                           "POSIX ENOMEM {not enough memory}"};
    Tcl_Obj *failure = Tcl_NewListObj(0, nullptr);
    for (const char *word : kOptions) {
        Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewStringObj(word, -1));
    }
    Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewStringObj(msg, -1));
    Tcl_IncrRefCount(failure);
    VokCodecFailed(WriteToReadBuffer, inst, failure);
    Tcl_DecrRefCount(failure);
    return TCL_ERROR;
}

// The instance of a layer of this driver, or NULL for another channel.
static Vok_ChannelInstance *Layer(Tcl_Channel chan) {
    if (Tcl_ChannelOutputProc(Tcl_GetChannelType(chan)) != DriverOutput) return nullptr;
    return static_cast<Vok_ChannelInstance *>(Tcl_GetChannelInstanceData(chan));
}

Vok_ChannelInstance *VokLayerOf(Tcl_Channel chan) { return Layer(chan); }

// Runs the write side's final flush once; TCL_OK or TCL_ERROR, with
// writeErrno set when a write below failed.
static int FinalWriteFlush(Vok_ChannelInstance *inst) {
    if (inst->writeProcs == nullptr || inst->life.state == VOK_LAYER_FLUSHED) return TCL_OK;
    // An unstack (OPEN) flushes once, on its way to RELEASED.
    if (inst->life.state == VOK_LAYER_CLOSING) inst->life.state = VOK_LAYER_FLUSHED;
    inst->out.writeErrno = 0;
    DropFailure(&inst->writeFailure);
    return inst->writeProcs->flushProc(inst->writeCtrl, nullptr, inst->clientData);
}

// True when whoever writes into this non-blocking layer retries a refused
// output call with the same bytes first: Tcl's own flush (the layer is the
// top of its stack) or a layer of this driver directly above. Only such a
// writer is told to wait (EAGAIN) while output is held back.
static bool WriterRetries(Vok_ChannelInstance *inst) {
    // A blocking writer expects its bytes taken: a channel below that
    // would block then gets the held bytes with the next call or at close.
    if (inst->patchVariant != VOK_STACK_RAW || !(inst->flags & VOK_NONBLOCKING)) return false;
    for (Tcl_Channel c = Tcl_GetTopChannel(inst->self); c != nullptr; c = Tcl_GetStackedChannel(c)) {
        if (c == inst->self) return true;
        if (Tcl_GetStackedChannel(c) == inst->self) {
            return Layer(c) != nullptr;
        }
    }
    return false;
}

// Whether a close of a non-blocking channel finishes in the background:
// the final bytes then go through the output procedure, which Tcl calls
// again until the channel below has taken them, as for its own channels.
static bool CloseInBackground(Vok_ChannelInstance *inst) {
    return VokLayerClosing(inst) && (inst->flags & VOK_NONBLOCKING) && inst->writeProcs != nullptr &&
           Tcl_GetTopChannel(inst->self) == inst->self &&
           inst->patchVariant == VOK_STACK_RAW;
}

// Close handler: Tcl runs it when it starts to close the channel's stack,
// before it flushes the output it holds through the output procedure.
static void ClosingBegins(ClientData clientData) {
    auto *inst = static_cast<Vok_ChannelInstance *>(clientData);
    if (inst->life.state == VOK_LAYER_OPEN) inst->life.state = VOK_LAYER_CLOSING;
    VokExitClosing(inst);
    if (!CloseInBackground(inst) || Tcl_OutputBuffered(inst->self) > 0) return;
    // Nothing left for the output procedure: the final bytes are made now.
    // What the channel below does not take at once is kept for one byte of
    // output that stands for them, so that Tcl keeps the channel (and the
    // one below) open until they are written.
    BusyGuard busy(inst);
    int flushed = TCL_OK;
    bool live = busy.Run([&] { flushed = FinalWriteFlush(inst); });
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

// The driver's answers to its codecs (through the codec kit), for the
// write procedure of either side.
static void CodecFailed(ClientData writeClientData, Tcl_Obj *options, Tcl_Obj **slot) {
    (void)writeClientData;
    Tcl_IncrRefCount(options);
    if (*slot != nullptr) Tcl_DecrRefCount(*slot);
    *slot = options;
}

static void WriteSideFailed(ClientData writeClientData, Tcl_Obj *options) {
    CodecFailed(writeClientData, options,
                &static_cast<Vok_ChannelInstance *>(writeClientData)->writeFailure);
}

static void ReadSideFailed(ClientData writeClientData, Tcl_Obj *options) {
    CodecFailed(writeClientData, options,
                &static_cast<Vok_ChannelInstance *>(writeClientData)->readFailure);
}

static int LayerClosing(ClientData writeClientData) {
    auto *inst = static_cast<Vok_ChannelInstance *>(writeClientData);
    return VokLayerClosing(inst) || inst->life.finalFromAbove > 0;
}

static int WriteOverwrites(ClientData writeClientData) {
    return VokBelowHoldsMore(static_cast<Vok_ChannelInstance *>(writeClientData));
}

static const Vok_WriterQueries kWriteSideQueries = {WriteSideFailed, LayerClosing,
                                                    WriteOverwrites};
static const Vok_WriterQueries kReadSideQueries = {ReadSideFailed, LayerClosing, nullptr};

// Installs the answers, before the first layer of any type is made.
static void InstallWriters() {
    VokInstallWriter(WriteDown, &kWriteSideQueries);
    VokInstallWriter(WriteToReadBuffer, &kReadSideQueries);
}

// Counts the final flush of a layer on every layer of this driver below
// it: for them it is part of a close (at exit Tcl closes only the top).
// They are held busy meanwhile, so that a script run by the flush cannot
// unstack them (an unstacking layer is no longer reachable from the top).
static void MarkFinalBelow(Vok_ChannelInstance *inst, int step) {
    if (inst->patchVariant != VOK_STACK_RAW || inst->below == nullptr) return;
    for (Tcl_Channel c = inst->below; c != nullptr;) {
        Tcl_Channel next = Tcl_GetStackedChannel(c);
        if (Vok_ChannelInstance *layer = Layer(c)) {
            layer->life.finalFromAbove += step;
            layer->life.busy += step;
            if (step < 0 && layer->life.busy == 0 && VokLayerReleased(layer)) VokFree(layer);
        }
        c = next;
    }
}

// Takes the failure a codec left in slot, or NULL; the caller owns it.
static Tcl_Obj *TakeFailure(Tcl_Obj **slot) {
    Tcl_Obj *failure = *slot;
    *slot = nullptr;
    return failure;
}

// Gives the codec's reason for the failure being reported to the channel's
// error, so the command that failed shows it; Tcl takes it over from there.
static void ReportFailure(Vok_ChannelInstance *inst, Tcl_Obj **slot) {
    Tcl_Obj *failure = TakeFailure(slot);
    if (failure == nullptr) return;
    Tcl_SetChannelError(inst->self, failure);
    Tcl_DecrRefCount(failure);
}

static void DropFailure(Tcl_Obj **slot) {
    Tcl_Obj *failure = TakeFailure(slot);
    if (failure != nullptr) Tcl_DecrRefCount(failure);
}

// Releases the codecs and the instance; with final set the codecs are
// flushed first. Returns the POSIX code of a failed final write, or 0;
// *failure receives the write side's reason for a failed final flush, when
// it gave one (owned by the caller).
static int ReleaseInstance(Vok_ChannelInstance *inst, bool final, bool *writeFailed = nullptr,
                           Tcl_Obj **failure = nullptr) {
    ClientData cd = inst->clientData;
    int err = 0;
    if (writeFailed != nullptr) *writeFailed = false;
    VokExitForget(inst);
    if (failure != nullptr) *failure = nullptr;
    TimerCancel(inst);
    if (inst->self != nullptr) Tcl_DeleteCloseHandler(inst->self, ClosingBegins, inst);
    if (final && inst->writeProcs != nullptr) {
        if (FinalWriteFlush(inst) != TCL_OK) {
            err = inst->out.writeErrno != 0 ? inst->out.writeErrno : EINVAL;
            if (writeFailed != nullptr) *writeFailed = inst->out.writeErrno != 0;
            if (failure != nullptr && inst->out.writeErrno == 0) {
                *failure = TakeFailure(&inst->writeFailure);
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
    if (inst->readProcs != nullptr) GiveBackRest(inst);
    if (final && inst->readProcs != nullptr && !inst->readIsFlushed) {
        inst->readIsFlushed = 1;
        inst->readProcs->flushProc(inst->readCtrl, nullptr, cd);
    }
    if (inst->writeProcs != nullptr) inst->writeProcs->deleteProc(inst->writeCtrl, cd);
    if (inst->readProcs != nullptr) inst->readProcs->deleteProc(inst->readCtrl, cd);
    VokResultReset(&inst->readBuffer);
    VokResultReset(&inst->out.pending);
    DropFailure(&inst->writeFailure);
    DropFailure(&inst->readFailure);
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

bool VokStackBusy(Tcl_Channel chan) {
    for (Tcl_Channel c = Tcl_GetTopChannel(chan); c != nullptr; c = Tcl_GetStackedChannel(c)) {
        Vok_ChannelInstance *layer = Layer(c);
        if (layer != nullptr && layer->life.busy > 0) return true;
    }
    return false;
}

// A layer in the middle of one of its own calls, not only held for the
// final flush of a layer above.
static bool InCall(const Vok_ChannelInstance *layer) {
    Vok_LayerState st = layer->life.state;
    return st == VOK_LAYER_LEFT_IN_CALL || st == VOK_LAYER_LEFT_CLOSED ||
           (!VokLayerLeft(layer) && layer->life.busy > layer->life.finalFromAbove);
}

// Closes a layer at the end of its thread without taking it out of its
// stack, under a layer whose call never returns: its final bytes reach
// the channel below, as an unstack would write them, and its codecs go.
// The shell stays, with the channel type the stack still names, until Tcl
// closes it, which it does for a standard channel only.
static void CloseInPlace(Vok_ChannelInstance *inst) {
    Vok_RegistryEntry *entry = inst->entry;
    if (entry != nullptr) VokEntryRetain(entry);
    inst->life.busy++;
    MarkFinalBelow(inst, 1);
    ReleaseInstance(inst, true);
    MarkFinalBelow(inst, -1);
    inst->entry = entry;
    inst->life.state = VOK_LAYER_LEFT_SHELL;
}

bool VokExitPrepare(Tcl_Channel chan) {
    Tcl_Channel top = Tcl_GetTopChannel(chan);
    Tcl_Channel lowest = nullptr;
    for (Tcl_Channel c = top; c != nullptr; c = Tcl_GetStackedChannel(c)) {
        Vok_ChannelInstance *layer = Layer(c);
        if (layer != nullptr && InCall(layer)) lowest = c;
    }
    if (lowest == nullptr) {
        // Its unstack is its close: what Tcl still holds for it, and its
        // final bytes, pass a transform that can no longer run its script.
        Vok_ChannelInstance *layer = Layer(top);
        if (layer != nullptr && layer->life.state == VOK_LAYER_OPEN) {
            layer->life.state = VOK_LAYER_CLOSING;
        }
        return true;
    }
    // The calls in progress never return (exit does not): their layers,
    // and the ones above that write or read through them, are left with
    // their codecs as they are; Tcl closes the top of the stack at the end
    // (DriverClose releases nothing of it then).
    for (Tcl_Channel c = top;; c = Tcl_GetStackedChannel(c)) {
        Vok_ChannelInstance *layer = Layer(c);
        if (layer != nullptr && !VokLayerLeft(layer)) {
            layer->life.state = VOK_LAYER_LEFT_IN_CALL;
            VokExitForget(layer);
        }
        if (c == lowest) break;
    }
    for (Tcl_Channel c = Tcl_GetStackedChannel(lowest); c != nullptr;
         c = Tcl_GetStackedChannel(c)) {
        Vok_ChannelInstance *layer = Layer(c);
        if (layer != nullptr && !VokLayerLeft(layer) && layer->patchVariant == VOK_STACK_RAW) {
            CloseInPlace(layer);
        }
    }
    return false;
}

// The close of a layer that the end of its thread left in its stack.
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
    TimerCancel(inst);
    if (inst->self != nullptr) Tcl_DeleteCloseHandler(inst->self, ClosingBegins, inst);
    inst->life.state = VOK_LAYER_LEFT_CLOSED;
    return 0;
}

// The message of an attach whose own scripts closed the channel.
static int ClosedByScript(Tcl_Interp *interp, const char *name) {
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "the transformation's script closed \"", name, "\"", nullptr);
    return TCL_ERROR;
}

static int AttachHeld(Vok_RegistryEntry *entry, Vok_BaseOptions *base, Vok_Options options,
                      Tcl_Interp *interp, Vok_ChannelHold *hold, Tcl_Obj *name);

int VokAttach(Vok_RegistryEntry *entry, Vok_BaseOptions *base, Vok_Options options,
              Tcl_Interp *interp) {
    if (VokStackBusy(base->attach)) {
        // A script of the stack itself: Tcl is in the middle of its I/O.
        Tcl_AppendResult(interp, "cannot attach to \"", Tcl_GetChannelName(base->attach),
                         "\" while its transformation runs", nullptr);
        return TCL_ERROR;
    }
    // The scripts of the new transformation may close or unstack the
    // channel: it is held until the attach is done.
    Vok_ChannelHold hold;
    VokHoldTake(&hold, base->attach);
    Tcl_Obj *name = Tcl_NewStringObj(Tcl_GetChannelName(base->attach), -1);
    Tcl_IncrRefCount(name);
    int code = AttachHeld(entry, base, options, interp, &hold, name);
    if (VokHoldOrphaned(&hold)) {
        // Closed by a script: the close takes effect now.
        if (code == TCL_OK) {
            code = ClosedByScript(interp, Tcl_GetString(name));
        }
        Tcl_Channel bottom = hold.bottom;
        hold.bottom = nullptr;
        Tcl_UnregisterChannel(nullptr, bottom);
    } else {
        VokHoldRelease(&hold);
    }
    Tcl_DecrRefCount(name);
    return code;
}

static int AttachHeld(Vok_RegistryEntry *entry, Vok_BaseOptions *base, Vok_Options options,
                      Tcl_Interp *interp, Vok_ChannelHold *hold, Tcl_Obj *name) {
    const Vok_TransformerType *type = entry->type;
    ClientData cd = type->clientData;
    int variant = entry->registry != nullptr ? entry->registry->patchVariant : VOK_STACK_RAW;
    if (variant < VOK_STACK_HANDLER || variant > VOK_STACK_RAW) Tcl_Panic("Illegal value for 'patchVariant'");

    auto *inst = static_cast<Vok_ChannelInstance *>(VokAlloc(sizeof(Vok_ChannelInstance)));
    std::memset(inst, 0, sizeof *inst);
    inst->patchVariant = variant;
    inst->clientData = cd;
    inst->mode = Tcl_GetChannelMode(base->attach);
    // Tcl tells a new layer nothing of the stack's block mode: read it.
    Tcl_DString blocking;
    Tcl_DStringInit(&blocking);
    if (Tcl_GetChannelOption(nullptr, base->attach, "-blocking", &blocking) == TCL_OK &&
        std::strcmp(Tcl_DStringValue(&blocking), "0") == 0) {
        inst->flags |= VOK_NONBLOCKING;
    }
    Tcl_DStringFree(&blocking);
    switch (variant) {
    case VOK_STACK_HANDLER: inst->below = base->attach; break;
    case VOK_STACK_SHARED: inst->below = nullptr; break;
    default: inst->below = Tcl_GetTopChannel(base->attach); break;
    }

    bool encoding = options == nullptr || type->options->queryProc(options, cd) != 0;
    const Vok_CodecProcs *writeSide = encoding ? &type->encoder : &type->decoder;
    const Vok_CodecProcs *readSide = encoding ? &type->decoder : &type->encoder;
    if (inst->mode & TCL_WRITABLE) inst->writeProcs = const_cast<Vok_CodecProcs *>(writeSide);
    if (inst->mode & TCL_READABLE) inst->readProcs = const_cast<Vok_CodecProcs *>(readSide);

    if (inst->writeProcs != nullptr) {
        inst->writeCtrl = inst->writeProcs->createProc(inst, WriteDown, options, interp, cd);
        if (inst->writeCtrl == nullptr) {
            VokFree(inst);
            return TCL_ERROR;
        }
    }
    if (inst->readProcs != nullptr) {
        inst->readCtrl = inst->readProcs->createProc(inst, WriteToReadBuffer, options, interp, cd);
        if (inst->readCtrl == nullptr) {
            if (inst->writeProcs != nullptr) inst->writeProcs->deleteProc(inst->writeCtrl, cd);
            VokFree(inst);
            return TCL_ERROR;
        }
    }
    if (VokHoldOrphaned(hold)) {
        if (inst->writeProcs != nullptr) inst->writeProcs->deleteProc(inst->writeCtrl, cd);
        if (inst->readProcs != nullptr) inst->readProcs->deleteProc(inst->readCtrl, cd);
        VokFree(inst);
        return ClosedByScript(interp, Tcl_GetString(name));
    }
    if (hold->bottom != nullptr) {
        // A create script may have unstacked layers: stack onto what is
        // the top now.
        Tcl_Channel top = Tcl_GetTopChannel(hold->bottom);
        if (variant != 1) inst->below = top;
        base->attach = top;
    }
    VokResultClear(&inst->readBuffer);
    inst->readBuffer.seekState = &inst->seekState;
    VokResultClear(&inst->out.pending);

    Tcl_Channel stackOn = variant == 2 ? inst->below : base->attach;
    Tcl_Channel stacked = Tcl_StackChannel(interp, entry->channelType, inst, inst->mode, stackOn);
    if (stacked == nullptr) {
        inst->entry = nullptr;
        ReleaseInstance(inst, false);
        Tcl_AppendResult(interp, "internal error in Tcl_StackChannel", nullptr);
        return TCL_ERROR;
    }
    inst->self = variant == 1 ? base->attach : stacked;
    VokExitTrack(inst);
    Tcl_CreateCloseHandler(inst->self, ClosingBegins, inst);
    // The channel keeps its type (and so the entry) alive until it closes.
    inst->entry = entry;
    VokEntryRetain(entry);

    inst->seekConfig.ratioNatural = type->naturalRatio;
    if (options != nullptr && type->options->seekQueryProc != nullptr) {
        // Busy meanwhile: its script may not unstack the new layer.
        inst->life.busy++;
        type->options->seekQueryProc(interp, options, &inst->seekConfig.ratioNatural, cd);
        inst->life.busy--;
    }
    VokSeekSetup(inst);
    if (VokHoldOrphaned(hold)) {
        // The ratio query's script closed the channel: the caller closes
        // it, this layer with it.
        return ClosedByScript(interp, Tcl_GetString(name));
    }

    if (base->seekPolicy != nullptr &&
        VokSetSeekPolicy(inst, interp, Tcl_GetString(base->seekPolicy)) != TCL_OK) {
        // Undo without a final flush, so nothing reaches the channel below.
        Tcl_Obj *saved = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(saved);
        inst->life.state = VOK_LAYER_UNDONE;
        Tcl_UnstackChannel(interp, inst->self);
        Tcl_SetObjResult(interp, saved);
        Tcl_DecrRefCount(saved);
        return TCL_ERROR;
    }
    Tcl_AppendResult(interp, Tcl_GetChannelName(inst->self), nullptr);
    return TCL_OK;
}

// Closing runs the final flushes. When the final bytes cannot be written,
// close (and unstack) report it through the interpreter's error bypass
// instead of succeeding with data lost.
static int DriverClose(ClientData instanceData, Tcl_Interp *interp) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    if (VokLayerLeft(inst)) return CloseLeft(inst);
    // The final scripts run with the stack held and busy: a script that
    // closes the channel during an unstack, or at exit, closes it after.
    BusyGuard busy(inst);
    if (inst->patchVariant != VOK_STACK_RAW && inst->watchMask != 0) {
        VokBelowHandler(inst, inst->watchMask, 0, ChannelHandler);
    }
    Tcl_Obj *name = Tcl_NewStringObj(Tcl_GetChannelName(VokBelow(inst)), -1);
    Tcl_IncrRefCount(name);
    // A failure of the output Tcl flushed at close comes first.
    int earlyErr = inst->out.closeWriteError;
    bool earlyBelow = inst->out.closeWriteBelow != 0;
    Tcl_Obj *earlyFailure = earlyErr != 0 ? TakeFailure(&inst->writeFailure) : nullptr;
    bool writeFailed;
    Tcl_Obj *failure;
    MarkFinalBelow(inst, 1);
    int err = ReleaseInstance(inst, inst->life.state != VOK_LAYER_UNDONE, &writeFailed, &failure);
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
static int DriverClose2(ClientData instanceData, Tcl_Interp *interp, int flags) {
    if ((flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) != 0) return EINVAL;
    return DriverClose(instanceData, interp);
}

// Counts bytes a decoder made straight into the reader's buffer as if they
// had passed through the (then empty) read buffer.
static void TakeMade(Vok_ChannelInstance *inst, char **buf, int *toRead, int *got, int made) {
    Vok_SeekState *s = &inst->seekState;
    *buf += made;
    *toRead -= made;
    *got += made;
    s->up += made;
    s->upBufStart += made;
    s->upBufEnd += made;
}

// Read-ahead of a decoder that gives back what follows its data.
constexpr int kReadAhead = 16384;

// Input: decoded bytes come from the read buffer; each turn of the loop
//  1. delivers what the buffer holds (past a seek's skipped bytes), done
//     once toRead bytes are delivered;
//  2. reports a read-side failure, after the bytes decoded before it;
//  3. for a decompressor: returns what is delivered, or decodes the
//     input it held first; narrows the read below to what the codec asks
//     for (maxReadProc);
//  4. reads below: an error or would-block ends the call (bytes already
//     delivered first); at the end of input the codec is flushed once and
//     what it gives is delivered; no bytes yet on a non-blocking channel is
//     EAGAIN;
//  5. feeds the raw bytes to the codec, which fills the buffer (a
//     decompressor reads ahead and decodes straight into the caller's
//     buffer), and counts them below.
// A script run by the codec may close the channel: every such step runs
// through the guard's Run, which stops the call when it did.
static int DriverInput(ClientData instanceData, char *buf, int toRead, int *errorCodePtr) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    Vok_SeekState *s = &inst->seekState;
    ClientData cd = inst->clientData;
    int got = 0;
    *errorCodePtr = 0;
    if (toRead <= 0) return 0;
    if (LeftAtExit(inst, errorCodePtr)) return -1;
    BusyGuard busy(inst);
    for (;;) {
        if (s->up > s->upBufStart) VokResultDiscard(&inst->readBuffer, (int)(s->up - s->upBufStart));
        int k = VokResultTake(&inst->readBuffer, reinterpret_cast<unsigned char *>(buf), toRead);
        buf += k;
        toRead -= k;
        got += k;
        s->up += k;
        if (toRead == 0) return got;
        if (inst->readError != 0) {
            // Input could not be decoded or read: report it once the bytes
            // decoded before it have been delivered.
            if (got > 0) return got;
            *errorCodePtr = inst->readError;
            inst->readError = 0;
            ReportFailure(inst, &inst->readFailure);
            return -1;
        }
        // A decompressor's bytes decoded by now are delivered: waiting below
        // for more could block a reader whose peer waits for an answer.
        const Vok_StreamControls *controls = ControlsOf(inst->readProcs);
        if (got > 0 && controls != nullptr) return got;
        // Input the decoder held because the last buffer filled comes first.
        if (controls != nullptr && controls->held != nullptr && controls->held(inst->readCtrl) > 0) {
            int made;
            int converted = controls->convertInto(inst->readCtrl, nullptr, 0,
                                                  reinterpret_cast<unsigned char *>(buf), toRead,
                                                  &made, nullptr);
            TakeMade(inst, &buf, &toRead, &got, made);
            if (converted != TCL_OK) inst->readError = EINVAL;
            continue;
        }
        // The codec may limit how far to read below; the bytes decoded are
        // delivered whatever the limit.
        int want = toRead;
        if (inst->readProcs->maxReadProc != nullptr) {
            int m = -1;
            if (!busy.Run([&] { m = inst->readProcs->maxReadProc(inst->readCtrl, cd); },
                          errorCodePtr)) {
                return -1;
            }
            if (m >= 0 && m < want) want = m;
            if (want <= 0) return got;
        }
        // A decoder that gives back what it reads past its data reads ahead
        // in blocks of kReadAhead bytes, and decodes straight into the
        // caller's buffer, no more than it holds.
        char ahead[kReadAhead];
        char *raw = buf;
        bool direct = controls != nullptr && controls->convertInto != nullptr;
        if (direct) {
            raw = ahead;
            want = kReadAhead;
        }
        int n = VokBelowRead(inst, raw, want);
        if (n < 0) {
            int err = Tcl_GetErrno();
            if (got > 0) {
                // The bytes already in buf are delivered; a real error is
                // reported by the next call, a would-block is not.
                if (err != EAGAIN) inst->readError = err != 0 ? err : EIO;
                return got;
            }
            *errorCodePtr = err;
            return -1;
        }
        if (n == 0) {
            if (VokBelowEof(inst)) {
                if (inst->readIsFlushed) return got;
                inst->readIsFlushed = 1;
                bool live = busy.Run([&] {
                    if (inst->readProcs->flushProc(inst->readCtrl, nullptr, cd) != TCL_OK) {
                        inst->readError = EINVAL;
                    }
                }, errorCodePtr);
                if (!live) return -1;
                if (s->seekable && s->ratio.downBytes > 1) s->downAhead -= s->ratio.downBytes;
                if (inst->readBuffer.used > 0 || inst->readError != 0) continue;
                return got;
            }
            if (got == 0 && (inst->flags & VOK_NONBLOCKING)) {
                *errorCodePtr = EAGAIN;
                return -1;
            }
            return got;
        }
        int converted = TCL_OK;
        bool live = busy.Run([&] {
            if (direct) {
                int made;
                converted = controls->convertInto(
                    inst->readCtrl, reinterpret_cast<unsigned char *>(raw), n,
                    reinterpret_cast<unsigned char *>(buf), toRead, &made, nullptr);
                TakeMade(inst, &buf, &toRead, &got, made);
            } else {
                converted = vok::ConvertRun(inst->readProcs, inst->readCtrl,
                                            reinterpret_cast<unsigned char *>(raw), n, nullptr, cd);
            }
        }, errorCodePtr);
        if (!live) return -1;
        // The raw bytes are consumed either way, so positions stay right.
        s->down += n;
        if (s->seekable) {
            s->downAhead = (s->downAhead + n % s->ratio.downBytes) % s->ratio.downBytes;
        }
        if (converted != TCL_OK) inst->readError = EINVAL;
    }
}

static int DriverOutput(ClientData instanceData, const char *buf, int toWrite,
                        int *errorCodePtr) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    Vok_SeekState *s = &inst->seekState;
    *errorCodePtr = 0;
    if (toWrite == 0) return 0;
    if (LeftAtExit(inst, errorCodePtr)) return -1;
    BusyGuard busy(inst);
    bool placed = true;
    if (!busy.Run([&] { placed = VokRealign(busy); }, errorCodePtr)) return -1;
    if (!placed) {
        *errorCodePtr = EINVAL;
        return -1;
    }
    if (inst->out.pending.used > 0 && (inst->out.heldErrno != 0 || WriterRetries(inst))) {
        // Held-back output first; the writer keeps its bytes meanwhile. A
        // failure is reported before anything more is converted, and the
        // held bytes stay for the next call or the close; the retry of
        // converted bytes that they stood for is over (Tcl drops those).
        int err = VokDrainPending(inst);
        if (err == EAGAIN && !WriterRetries(inst)) err = 0;
        if (err != 0) {
            if (err != EAGAIN) {
                inst->out.heldErrno = err;
                inst->out.absorbed = 0;
            }
            *errorCodePtr = err;
            return -1;
        }
    }
    if (inst->out.absorbed > 0) {
        // The retry of a call whose bytes were converted already.
        int n = toWrite < inst->out.absorbed ? toWrite : inst->out.absorbed;
        inst->out.absorbed -= n;
        return n;
    }
    // Closing in the background: the last bytes Tcl holds come with the
    // final flush, so the final bytes too leave through this procedure.
    bool last = CloseInBackground(inst) && Tcl_OutputBuffered(inst->self) == toWrite;
    inst->out.writtenDown = 0;
    inst->out.writeErrno = 0;
    int converted = TCL_OK;
    if (!busy.Run([&] {
            converted = vok::ConvertRun(inst->writeProcs, inst->writeCtrl,
                                        reinterpret_cast<unsigned char *>(const_cast<char *>(buf)),
                                        toWrite, nullptr, inst->clientData);
        }, errorCodePtr)) {
        return -1;
    }
    if (converted == TCL_OK && last) {
        if (!busy.Run([&] { converted = FinalWriteFlush(inst); }, errorCodePtr)) return -1;
    }
    if (converted != TCL_OK) {
        // Errors of the channel below keep their own code.
        *errorCodePtr = inst->out.writeErrno != 0 ? inst->out.writeErrno : EINVAL;
        if (VokLayerClosing(inst)) {
            // Tcl drops a failure of its final flush into a stacked channel
            // once the layer is closed: the close procedure reports it.
            if (inst->out.closeWriteError == 0) {
                inst->out.closeWriteError = *errorCodePtr;
                inst->out.closeWriteBelow = inst->out.writeErrno != 0;
            }
        } else {
            ReportFailure(inst, &inst->writeFailure);
        }
        return -1;
    }
    s->up += toWrite;
    s->upBufStart = s->upBufEnd = s->up;
    s->down += inst->out.writtenDown;
    inst->out.writtenDown = 0;
    if (inst->out.pending.used > 0 && WriterRetries(inst)) {
        // The bytes are consumed, but the writer is asked to wait until the
        // channel below has taken their output; its retry is answered from
        // absorbed. Tcl so keeps the data and the close in the background.
        inst->out.absorbed = toWrite;
        *errorCodePtr = EAGAIN;
        return -1;
    }
    return toWrite;
}

// Tries again the bytes held by a failed write below; true (the message
// in interp) when that fails too. They stay held.
static bool HeldWriteFails(Vok_ChannelInstance *inst, Tcl_Interp *interp) {
    if (inst->out.heldErrno == 0) return false;
    int err = VokDrainPending(inst);
    if (err == 0 || err == EAGAIN) return false;
    inst->out.heldErrno = err;
    Tcl_SetErrno(err);
    if (interp != nullptr) {
        Tcl_AppendResult(interp, "error writing \"", Tcl_GetChannelName(VokBelow(inst)),
                         "\": ", Tcl_PosixError(interp), nullptr);
    }
    return true;
}

// -flush of an attached compressor: its codec writes out everything given
// so far; the bytes reach the channel below as a write's do.
static int FlushCodec(Vok_ChannelInstance *inst, const Vok_StreamControls *c, Tcl_Interp *interp,
                      const char *value) {
    bool full = std::strcmp(value, "full") == 0;
    if (!full && std::strcmp(value, "sync") != 0) {
        if (interp != nullptr) {
            Tcl_AppendResult(interp, "bad value for -flush \"", value,
                             "\": must be sync or full", nullptr);
        }
        return TCL_ERROR;
    }
    BusyGuard busy(inst);
    if (!busy.Run([&] { VokRealign(busy); })) return TCL_ERROR;
    if (HeldWriteFails(inst, interp)) return TCL_ERROR;
    inst->out.writtenDown = 0;
    inst->out.writeErrno = 0;
    int r = TCL_OK;
    if (!busy.Run([&] { r = c->flush(inst->writeCtrl, full, interp); })) return TCL_ERROR;
    inst->seekState.down += inst->out.writtenDown;
    inst->out.writtenDown = 0;
    // A flush delivers its bytes or says why not.
    if (r == TCL_OK && HeldWriteFails(inst, interp)) r = TCL_ERROR;
    return r;
}

// The option words, without their dashes, that the interpreter's result
// names when it is Tcl_BadChannelOption's message for name, appended to
// the list words; false for any other result.
static bool NamedOptions(Tcl_Interp *interp, const char *name, Tcl_Obj *words) {
    static const char kStart[] = "bad option \"", kEnd[] = "\": should be one of ";
    const char *p = Tcl_GetStringResult(interp);
    size_t nameLen = std::strlen(name);
    if (std::strncmp(p, kStart, sizeof kStart - 1) != 0) return false;
    p += sizeof kStart - 1;
    if (std::strncmp(p, name, nameLen) != 0) return false;
    p += nameLen;
    if (std::strncmp(p, kEnd, sizeof kEnd - 1) != 0) return false;
    for (p += sizeof kEnd - 1; *p != '\0';) {
        while (*p == ' ') p++;
        const char *w = p;
        while (*p != '\0' && *p != ' ') p++;
        int n = (int)(p - w);
        if (n > 0 && w[n - 1] == ',') n--;
        if (n > 1 && w[0] == '-') {
            Tcl_ListObjAppendElement(nullptr, words, Tcl_NewStringObj(w + 1, n - 1));
        }
    }
    return true;
}

// An option that neither this layer nor the channel below knows: the
// channel below names only its own options, so its message is made again
// with the layer's (ours, a list without dashes) before them. Any other
// failure keeps its message. Returns TCL_ERROR.
static int UnknownOption(Tcl_Interp *interp, const char *name, const char *ours) {
    if (interp == nullptr) return TCL_ERROR;
    Tcl_Obj *below = Tcl_NewListObj(0, nullptr), *known = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(below);
    Tcl_IncrRefCount(known);
    if (NamedOptions(interp, name, below)) {
        // What Tcl names for every channel, and the layer's own, once.
        Tcl_BadChannelOption(interp, name, ours);
        NamedOptions(interp, name, known);
        Tcl_DString list;
        Tcl_DStringInit(&list);
        Tcl_DStringAppend(&list, ours, -1);
        Tcl_Size nBelow, nKnown;
        Tcl_Obj **wBelow, **wKnown;
        Tcl_ListObjGetElements(nullptr, below, &nBelow, &wBelow);
        Tcl_ListObjGetElements(nullptr, known, &nKnown, &wKnown);
        for (Tcl_Size i = 0; i < nBelow; i++) {
            bool named = false;
            for (Tcl_Size k = 0; k < nKnown && !named; k++) {
                named = std::strcmp(Tcl_GetString(wBelow[i]), Tcl_GetString(wKnown[k])) == 0;
            }
            if (!named) Tcl_DStringAppendElement(&list, Tcl_GetString(wBelow[i]));
        }
        Tcl_BadChannelOption(interp, name, Tcl_DStringValue(&list));
        Tcl_DStringFree(&list);
    }
    Tcl_DecrRefCount(below);
    Tcl_DecrRefCount(known);
    return TCL_ERROR;
}

static int DriverSetOption(ClientData instanceData, Tcl_Interp *interp, const char *optionName,
                           const char *value) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    int err;
    if (LeftAtExit(inst, &err)) {
        Tcl_SetErrno(err);
        return TCL_ERROR;
    }
    if (std::strcmp(optionName, "-seekpolicy") == 0) return VokSetSeekPolicy(inst, interp, value);
    const Vok_StreamControls *c = ControlsOf(inst->writeProcs);
    if (c != nullptr && c->flush != nullptr && std::strcmp(optionName, "-flush") == 0) {
        return FlushCodec(inst, c, interp, value);
    }
    if (VokBelowSetOption(inst, interp, optionName, value) == TCL_OK) return TCL_OK;
    return UnknownOption(interp, optionName, "seekpolicy");
}

static int DriverGetOption(ClientData instanceData, Tcl_Interp *interp, const char *optionName,
                           Tcl_DString *dsPtr) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    if (optionName != nullptr) {
        if (VokGetSeekOption(inst, optionName, dsPtr)) return TCL_OK;
        if (VokBelowGetOption(inst, interp, optionName, dsPtr) == TCL_OK) return TCL_OK;
        return UnknownOption(interp, optionName, "seekpolicy seekcfg seekstate");
    }
    static const char *const kNames[] = {"-seekpolicy", "-seekcfg", "-seekstate"};
    for (const char *name : kNames) {
        Tcl_DString value;
        Tcl_DStringInit(&value);
        VokGetSeekOption(inst, name, &value);
        Tcl_DStringAppendElement(dsPtr, name);
        Tcl_DStringAppendElement(dsPtr, Tcl_DStringValue(&value));
        Tcl_DStringFree(&value);
    }
    return VokBelowGetOption(inst, interp, nullptr, dsPtr);
}

// Channel handler on the channel below (variants 0 and 1).
static void ChannelHandler(ClientData clientData, int mask) {
    auto *inst = static_cast<Vok_ChannelInstance *>(clientData);
    switch (inst->patchVariant) {
    case VOK_STACK_HANDLER:
        Tcl_NotifyChannel(inst->self, mask);
        TimerCancel(inst);
        if ((mask & TCL_READABLE) &&
            (inst->readBuffer.used > 0 || Tcl_InputBuffered(inst->self) > 0)) {
            TimerSet(inst);
        }
        break;
    case VOK_STACK_SHARED:
        TimerCancel(inst);
        if ((mask & TCL_READABLE) && inst->readBuffer.used > 0) TimerSet(inst);
        break;
    default:
        Tcl_Panic("Illegal value for 'patchVariant' in ChannelHandler");
    }
}


// The timer of variant 0 runs the channel handler with the watched mask;
// the others tell the user's channel that input is waiting.
static void TimerFired(ClientData clientData) {
    auto *inst = static_cast<Vok_ChannelInstance *>(clientData);
    inst->timer = nullptr;
    if (inst->patchVariant == VOK_STACK_HANDLER) {
        ChannelHandler(inst, inst->watchMask);
    } else {
        Tcl_NotifyChannel(inst->self, TCL_READABLE);
    }
}

// Milliseconds before decoded input that waits in the read buffer is
// announced again: the channel below sends no event for it.
constexpr int kReadTimerMs = 5;

static void TimerSet(Vok_ChannelInstance *inst) {
    if (inst->timer == nullptr) inst->timer = Tcl_CreateTimerHandler(kReadTimerMs, TimerFired, inst);
}

static void TimerCancel(Vok_ChannelInstance *inst) {
    if (inst->timer != nullptr) {
        Tcl_DeleteTimerHandler(inst->timer);
        inst->timer = nullptr;
    }
}

static void DriverWatch(ClientData instanceData, int mask) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    switch (inst->patchVariant) {
    case VOK_STACK_RAW:
        inst->watchMask = mask;
        VokBelowWatch(inst, mask | (inst->out.pending.used > 0 && inst->out.heldErrno == 0 ? TCL_WRITABLE : 0));
        break;
    case VOK_STACK_HANDLER:
    case VOK_STACK_SHARED:
        if (mask == inst->watchMask) return;
        VokBelowHandler(inst, inst->watchMask, mask, ChannelHandler);
        inst->watchMask = mask;
        break;
    default:
        Tcl_Panic("Illegal value for 'patchVariant'");
    }
    if ((mask & TCL_READABLE) && (inst->readBuffer.used > 0 || ReadSideReady(inst))) {
        TimerSet(inst);
    } else {
        TimerCancel(inst);
    }
}

static int DriverGetHandle(ClientData instanceData, int direction, ClientData *handlePtr) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    return Tcl_GetChannelHandle(VokBelow(inst), direction, handlePtr);
}

static int DriverBlockMode(ClientData instanceData, int mode) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    if (mode == TCL_MODE_NONBLOCKING) {
        inst->flags |= VOK_NONBLOCKING;
    } else {
        inst->flags &= ~VOK_NONBLOCKING;
    }
    VokBelowBlockMode(inst, mode);
    return 0;
}

// Events from below. A writable event drains the bytes held back; it is
// passed up only when the user asked for writable events too.
static int DriverHandler(ClientData instanceData, int interestMask) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    TimerCancel(inst);
    if ((interestMask & TCL_WRITABLE) && inst->out.pending.used > 0 && inst->out.heldErrno == 0) {
        int err = VokDrainPending(inst);
        // A failure: the bytes stay held, for the next write or the close
        // to try again and report.
        if (err != 0 && err != EAGAIN) inst->out.heldErrno = err;
        if (inst->out.pending.used == 0 || inst->out.heldErrno != 0) VokBelowWatch(inst, inst->watchMask);
        if (!(inst->watchMask & TCL_WRITABLE) || (inst->out.pending.used > 0 && inst->out.heldErrno == 0)) {
            interestMask &= ~TCL_WRITABLE;
        }
    }
    return interestMask;
}

} // extern "C"
