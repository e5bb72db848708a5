// events.cpp -- events of an attached transformation: the watch procedure,
// the handler of events from below (variant 2) or the channel handler on
// the channel below (variants 0 and 1), the block mode, the handle and the
// timer that announces decoded input waiting in the read buffer. None of
// them calls a codec that runs a script; the channel below's procedures
// they call (a reflected channel's) and the channel handlers that
// Tcl_NotifyChannel runs may run scripts of their own.

#include "channelInt.h"

#include <cerrno>

extern "C" {

// The timer of variant 0 runs the channel handler with the watched mask;
// the others tell the user's channel that input is waiting.
static void TimerFired(ClientData clientData) {
    auto *inst = static_cast<Vok_ChannelInstance *>(clientData);
    inst->timer = nullptr;
    if (inst->patchVariant == VOK_STACK_HANDLER) {
        VokChannelHandler(inst, inst->watchMask);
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

void VokTimerCancel(Vok_ChannelInstance *inst) {
    if (inst->timer != nullptr) {
        Tcl_DeleteTimerHandler(inst->timer);
        inst->timer = nullptr;
    }
}

// Channel handler on the channel below (variants 0 and 1). Side effects:
// Tcl_NotifyChannel runs the user's channel handlers.
void VokChannelHandler(ClientData clientData, int mask) {
    auto *inst = static_cast<Vok_ChannelInstance *>(clientData);
    switch (inst->patchVariant) {
    case VOK_STACK_HANDLER:
        Tcl_NotifyChannel(inst->self, mask);
        VokTimerCancel(inst);
        if ((mask & TCL_READABLE) &&
            (inst->readBuffer.used > 0 || Tcl_InputBuffered(inst->self) > 0)) {
            TimerSet(inst);
        }
        break;
    case VOK_STACK_SHARED:
        VokTimerCancel(inst);
        if ((mask & TCL_READABLE) && inst->readBuffer.used > 0) TimerSet(inst);
        break;
    default:
        Tcl_Panic("Illegal value for 'patchVariant' in ChannelHandler");
    }
}


// Watch procedure: the channel below is asked for the events, and a
// timer set for decoded input that waits. Calls no script of its own.
void VokDriverWatch(ClientData instanceData, int mask) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    switch (inst->patchVariant) {
    case VOK_STACK_RAW:
        inst->watchMask = mask;
        VokBelowWatch(inst, mask | (inst->out.pending.used > 0 && inst->out.heldErrno == 0 ? TCL_WRITABLE : 0));
        break;
    case VOK_STACK_HANDLER:
    case VOK_STACK_SHARED:
        if (mask == inst->watchMask) return;
        VokBelowHandler(inst, inst->watchMask, mask, VokChannelHandler);
        inst->watchMask = mask;
        break;
    default:
        Tcl_Panic("Illegal value for 'patchVariant'");
    }
    if ((mask & TCL_READABLE) && (inst->readBuffer.used > 0 || VokReadSideReady(inst))) {
        TimerSet(inst);
    } else {
        VokTimerCancel(inst);
    }
}

// Calls no script.
int VokDriverGetHandle(ClientData instanceData, int direction, ClientData *handlePtr) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    return Tcl_GetChannelHandle(VokBelow(inst), direction, handlePtr);
}

// Calls no script of its own.
int VokDriverBlockMode(ClientData instanceData, int mode) {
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
// passed up only when the user asked for writable events too. Calls no
// script of its own (writes below may run a reflected channel's).
int VokDriverHandler(ClientData instanceData, int interestMask) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    VokTimerCancel(inst);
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
