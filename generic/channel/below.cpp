// below.cpp -- how an attached transformation reaches the channel below it.
//
// Variant 2 reads and writes raw and calls the driver procedures of the
// channel below directly; variants 0 and 1 go through the ordinary channel
// calls and a channel handler. This file is the only place that differs.
// It also writes the output held back while the channel below would
// block, and holds a channel's stack while scripts run. It calls nothing
// of the driver above it: the driver hands in its channel handler.

#include "channelInt.h"

#include <cerrno>

extern "C" {

Tcl_Channel VokBelow(Vok_ChannelInstance *inst) {
    if (inst->patchVariant != VOK_STACK_SHARED) return inst->below;
    // Variant 1: the transformation keeps the identity of the channel it
    // was stacked on, so the layer below is found by walking the stack.
    for (Tcl_Channel c = inst->self; c != nullptr; c = Tcl_GetStackedChannel(c)) {
        if (Tcl_GetChannelInstanceData(c) == inst) {
            Tcl_Channel b = Tcl_GetStackedChannel(c);
            return b != nullptr ? b : inst->self;
        }
    }
    return inst->self;
}

int VokBelowRead(Vok_ChannelInstance *inst, char *buf, int toRead) {
    if (inst->patchVariant == VOK_STACK_RAW) return Tcl_ReadRaw(inst->below, buf, toRead);
    return Tcl_Read(VokBelow(inst), buf, toRead);
}

int VokBelowWrite(Vok_ChannelInstance *inst, const char *buf, int toWrite) {
    if (inst->patchVariant == VOK_STACK_RAW) return Tcl_WriteRaw(inst->below, buf, toWrite);
    return Tcl_Write(VokBelow(inst), buf, toWrite);
}

// Variant 2: the seek procedure of the driver below.
static Tcl_WideInt DriverSeek(Vok_ChannelInstance *inst, Tcl_WideInt offset, int mode,
                              int *errPtr) {
    const Tcl_ChannelType *t = Tcl_GetChannelType(inst->below);
    ClientData data = Tcl_GetChannelInstanceData(inst->below);
    Tcl_DriverWideSeekProc *wide = Tcl_ChannelWideSeekProc(t);
    if (wide != nullptr) return wide(data, offset, mode, errPtr);
    VokNarrowSeekProc *seek = VokChannelNarrowSeek(t);
    if (seek == nullptr) {
        *errPtr = EINVAL;
        return -1;
    }
    if (offset != (long)offset) {
        *errPtr = EOVERFLOW;
        return -1;
    }
    return seek(data, (long)offset, mode, errPtr);
}

Tcl_WideInt VokBelowSeek(Vok_ChannelInstance *inst, Tcl_WideInt offset, int mode, int *errPtr) {
    *errPtr = 0;
    // Output held back belongs before the new position.
    if (inst->out.pending.used > 0 && (*errPtr = VokFinishPending(inst)) != 0) return -1;
    if (inst->patchVariant != VOK_STACK_RAW) {
        Tcl_WideInt r = Tcl_Seek(VokBelow(inst), offset, mode);
        if (r < 0) *errPtr = Tcl_GetErrno();
        return r;
    }
    return DriverSeek(inst, offset, mode, errPtr);
}

int VokBelowSetOption(Vok_ChannelInstance *inst, Tcl_Interp *interp, const char *name,
                      const char *value) {
    if (inst->patchVariant != VOK_STACK_RAW) return Tcl_SetChannelOption(interp, VokBelow(inst), name, value);
    Tcl_DriverSetOptionProc *p = Tcl_ChannelSetOptionProc(Tcl_GetChannelType(inst->below));
    if (p == nullptr) {
        // Nothing below takes options: name the ones this layer offers.
        return Tcl_BadChannelOption(interp, name, "seekpolicy");
    }
    return p(Tcl_GetChannelInstanceData(inst->below), interp, name, value);
}

int VokBelowGetOption(Vok_ChannelInstance *inst, Tcl_Interp *interp, const char *name,
                      Tcl_DString *dsPtr) {
    if (inst->patchVariant != VOK_STACK_RAW) return Tcl_GetChannelOption(interp, VokBelow(inst), name, dsPtr);
    Tcl_DriverGetOptionProc *p = Tcl_ChannelGetOptionProc(Tcl_GetChannelType(inst->below));
    if (p == nullptr) {
        if (name == nullptr) return TCL_OK;
        return Tcl_BadChannelOption(interp, name, "seekpolicy seekcfg seekstate");
    }
    return p(Tcl_GetChannelInstanceData(inst->below), interp, name, dsPtr);
}

void VokBelowWatch(Vok_ChannelInstance *inst, int mask) {
    Tcl_DriverWatchProc *p = Tcl_ChannelWatchProc(Tcl_GetChannelType(inst->below));
    if (p != nullptr) p(Tcl_GetChannelInstanceData(inst->below), mask);
}

void VokBelowBlockMode(Vok_ChannelInstance *inst, int mode) {
    if (inst->patchVariant == VOK_STACK_RAW) return;
    Tcl_SetChannelOption(nullptr, VokBelow(inst), "-blocking",
                         mode == TCL_MODE_NONBLOCKING ? "0" : "1");
}

int VokBelowEof(Vok_ChannelInstance *inst) { return Tcl_Eof(VokBelow(inst)); }

bool VokBelowHoldsMore(Vok_ChannelInstance *inst) {
    // A transformation below is not asked: seeking may reset its codecs.
    if (inst->patchVariant != VOK_STACK_RAW || Tcl_GetStackedChannel(inst->below) != nullptr) {
        return false;
    }
    int err;
    Tcl_WideInt here = DriverSeek(inst, 0, SEEK_CUR, &err);
    if (here < 0) return false;
    Tcl_WideInt end = DriverSeek(inst, 0, SEEK_END, &err);
    if (end < 0) return false;
    if (end != here) DriverSeek(inst, here, SEEK_SET, &err);
    // The bytes held back go first, from here.
    return end > here + inst->out.pending.used;
}

int VokBelowBuffered(Vok_ChannelInstance *inst) {
    return inst->patchVariant == VOK_STACK_RAW ? Tcl_ChannelBuffered(inst->below) : 0;
}

void VokBelowHandler(Vok_ChannelInstance *inst, int oldMask, int newMask, Tcl_ChannelProc *proc) {
    Tcl_Channel b = VokBelow(inst);
    if (oldMask != 0) Tcl_DeleteChannelHandler(b, proc, inst);
    if (newMask != 0) Tcl_CreateChannelHandler(b, newMask, proc, inst);
}

// Writes bytes below until all are taken or the channel below refuses.
// Returns the count written; *err is 0, EAGAIN (it would block) or the
// POSIX code of the failure. A raw write goes straight to the driver
// below, which may take only part of the bytes, or be interrupted by a
// signal (EINTR) before it took any: that write is made again here, as
// Tcl makes its own, since the caller's bytes are already converted.
int VokBelowWriteAll(Vok_ChannelInstance *inst, const unsigned char *out, int outLen, int *err) {
    int done = 0;
    *err = 0;
    while (done < outLen) {
        int n = VokBelowWrite(inst, reinterpret_cast<const char *>(out) + done, outLen - done);
        if (n > 0) {
            done += n;
            continue;
        }
        int code = n == 0 ? EAGAIN : Tcl_GetErrno();
        if (code == EINTR) continue;
        *err = code != 0 ? code : EIO;
        break;
    }
    return done;
}

// Tries once to write the bytes held back; 0, EAGAIN or the failure.
// Once they are all written, the failure that held them is over.
int VokDrainPending(Vok_ChannelInstance *inst) {
    if (inst->out.pending.used == 0) return 0;
    int err;
    int n = VokBelowWriteAll(inst, inst->out.pending.data, inst->out.pending.used, &err);
    VokResultDiscard(&inst->out.pending, n);
    if (inst->out.pending.used == 0) inst->out.heldErrno = 0;
    return err;
}

// Writes that a blocking channel below may still refuse (a driver that
// ignores its block mode) before the held-back bytes are given up on.
constexpr int kFinishTries = 100;

int VokFinishPending(Vok_ChannelInstance *inst) {
    int err = VokDrainPending(inst);
    if (err != EAGAIN || inst->patchVariant != VOK_STACK_RAW) return err;
    // The bytes must reach the channel below before it moves or the
    // transformation goes: wait for it in blocking mode, then restore.
    const Tcl_ChannelType *t = Tcl_GetChannelType(inst->below);
    Tcl_DriverBlockModeProc *blockMode = Tcl_ChannelBlockModeProc(t);
    ClientData data = Tcl_GetChannelInstanceData(inst->below);
    if (blockMode != nullptr) blockMode(data, TCL_MODE_BLOCKING);
    for (int tries = 0; err == EAGAIN && tries < kFinishTries; tries++) err = VokDrainPending(inst);
    if (blockMode != nullptr) blockMode(data, TCL_MODE_NONBLOCKING);
    return err;
}

static Tcl_Channel Bottom(Tcl_Channel chan) {
    for (Tcl_Channel below; (below = Tcl_GetStackedChannel(chan)) != nullptr; chan = below) {
    }
    return chan;
}

void VokHoldTake(Vok_ChannelHold *hold, Tcl_Channel chan) {
    hold->bottom = nullptr;
    hold->referenced = 0;
    if (chan == nullptr) return;
    Tcl_Channel bottom = Bottom(chan);
    if (Tcl_IsStandardChannel(bottom) || Tcl_IsStandardChannel(Tcl_GetTopChannel(bottom))) return;
    Tcl_RegisterChannel(nullptr, bottom);
    hold->bottom = bottom;
    hold->referenced = Tcl_IsChannelShared(bottom);
}

bool VokHoldOrphaned(const Vok_ChannelHold *hold) {
    return hold->bottom != nullptr && hold->referenced && !Tcl_IsChannelShared(hold->bottom);
}

static void CloseAtExit(ClientData clientData);

// The deferred close of a stack whose last name went while it was held.
static void CloseLater(ClientData clientData) {
    Tcl_DeleteThreadExitHandler(CloseAtExit, clientData);
    Tcl_UnregisterChannel(nullptr, static_cast<Tcl_Channel>(clientData));
}

static void CloseAtExit(ClientData clientData) {
    Tcl_CancelIdleCall(CloseLater, clientData);
    Tcl_UnregisterChannel(nullptr, static_cast<Tcl_Channel>(clientData));
}

void VokHoldRelease(Vok_ChannelHold *hold) {
    if (hold->bottom == nullptr) return;
    Tcl_Channel bottom = hold->bottom;
    hold->bottom = nullptr;
    if (hold->referenced && !Tcl_IsChannelShared(bottom)) {
        // The reference stays until the close runs.
        Tcl_DoWhenIdle(CloseLater, bottom);
        Tcl_CreateThreadExitHandler(CloseAtExit, bottom);
        return;
    }
    // Never closes: the stack had other references, or none at all.
    Tcl_DetachChannel(nullptr, bottom);
}

} // extern "C"
