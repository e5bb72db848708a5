// attach.cpp -- attaching a transformation to a channel: the instance,
// its codecs, and its stacking onto the channel.

#include "channelInt.h"
#include "exitclose.h"

#include <cerrno>

extern "C" {

// The message of an attach whose own scripts closed the channel. Runs no
// script.
static int ClosedByScript(Tcl_Interp *interp, const char *name) {
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "the transformation's script closed \"", name, "\"", nullptr);
    return vok::ErrorCode(interp, vok::kChannel);
}

static int AttachHeld(Vok_RegistryEntry *entry, Vok_BaseOptions *base, Vok_Options options,
                      Tcl_Interp *interp, Vok_ChannelHold *hold, Tcl_Obj *name);

// Attaches the transformation of entry to base->attach. Side effects: may
// run a script (the codecs' create procedures and the seek ratio query of
// a transform), which may close or unstack the channel meanwhile.
int VokAttach(Vok_RegistryEntry *entry, Vok_BaseOptions *base, Vok_Options options,
              Tcl_Interp *interp) {
    if (VokStackBusy(base->attach)) {
        // A script of the stack itself: Tcl is in the middle of its I/O.
        Tcl_AppendResult(interp, "cannot attach to \"", Tcl_GetChannelName(base->attach),
                         "\" while its transformation runs", nullptr);
        return vok::ErrorCode(interp, vok::kChannel);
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
        inst->writeCtrl = inst->writeProcs->createProc(inst, VokWriteDown, options, interp, cd);
        if (inst->writeCtrl == nullptr) {
            VokFree(inst);
            return TCL_ERROR;
        }
    }
    if (inst->readProcs != nullptr) {
        inst->readCtrl = inst->readProcs->createProc(inst, VokWriteToReadBuffer, options, interp, cd);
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
        if (variant != VOK_STACK_SHARED) inst->below = top;
        base->attach = top;
    }
    VokResultClear(&inst->readBuffer);
    inst->readBuffer.seekState = &inst->seekState;
    VokResultClear(&inst->out.pending);

    Tcl_Channel stackOn = variant == VOK_STACK_RAW ? inst->below : base->attach;
    Tcl_Channel stacked = Tcl_StackChannel(interp, entry->channelType, inst, inst->mode, stackOn);
    if (stacked == nullptr) {
        inst->entry = nullptr;
        VokReleaseInstance(inst, false);
        Tcl_AppendResult(interp, "internal error in Tcl_StackChannel", nullptr);
        return vok::ErrorCode(interp, vok::kChannel);
    }
    inst->self = variant == VOK_STACK_SHARED ? base->attach : stacked;
    VokExitTrack(inst);
    Tcl_CreateCloseHandler(inst->self, VokClosingBegins, inst);
    // The channel keeps its type (and so the entry) alive until it closes.
    inst->entry = entry;
    VokEntryRetain(entry);

    inst->seekConfig.ratioNatural = type->naturalRatio;
    if (options != nullptr && type->options->seekQueryProc != nullptr) {
        // Busy meanwhile: its script may not unstack the new layer. Held
        // busy by hand, not by a BusyGuard: the attach holds the stack
        // itself, and the layer cannot be released meanwhile (an unstack
        // is refused, a close waits for the hold), which is checked after.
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
        // Undo without a final flush, so nothing reaches the channel below;
        // the policy's message and code stand.
        Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_ERROR);
        inst->life.state = VOK_LAYER_UNDONE;
        Tcl_UnstackChannel(interp, inst->self);
        return Tcl_RestoreInterpState(interp, saved);
    }
    Tcl_AppendResult(interp, Tcl_GetChannelName(inst->self), nullptr);
    return TCL_OK;
}

} // extern "C"
