// channelInt.h -- the channel driver's records and the declarations shared
// by its modules: the instance and seek records, access to the channel
// below (below.cpp), seeking (seek.cpp) and the driver procedures
// (channel.cpp). Only the driver's modules include it.

#ifndef VOK_CHANNEL_INT_H
#define VOK_CHANNEL_INT_H

#include "vokInt.h"

#include <cerrno>

extern "C" {

typedef struct Vok_SeekConfig {
    int overideAllowed;         // the policy may be changed by the user
    Vok_SeekRatio ratioNatural; // the transformer's ratio after seekQueryProc
    Vok_SeekRatio ratioChosen;  // default ratio; 0:0 when it cannot seek
    int identityForced;         // the user set the policy "identity"
} Vok_SeekConfig;


typedef struct Vok_ChannelInstance {
    int patchVariant;           // registry's variant at attach time
    Tcl_Channel self;           // the transformation's own channel
    Tcl_Channel below;          // channel directly below (variants 0 and 2)
    int readIsFlushed;          // the read side's flushProc has run
    int flags;                  // bit 0: non-blocking
    int watchMask;              // mask last given to the watch procedure
    int mode;                   // TCL_READABLE and/or TCL_WRITABLE
    Vok_ControlBlock readCtrl;  // read side codec instance
    Vok_CodecProcs *readProcs;  // its procedures, NULL when not readable
    Vok_ControlBlock writeCtrl; // write side codec instance
    Vok_CodecProcs *writeProcs; // its procedures, NULL when not writable
    ClientData clientData;      // the type's clientData
    Vok_ResultBuffer readBuffer; // decoded bytes not yet delivered
    int writtenDown;            // bytes written below in this output call
    Tcl_TimerToken timer;       // pending read-ready timer, or NULL
    Vok_SeekConfig seekConfig;  // seek configuration
    Vok_SeekState seekState;    // positions and ratio in use
    Vok_RegistryEntry *entry;   // held so the channel type outlives the command
    int writeErrno;             // POSIX code of the last failed write below, or 0
    int readError;              // POSIX code of a read-side failure not yet reported
    int discardOnClose;         // an undone attach: close without final flushes
    int busy;                   // driver calls in progress on this instance
    int released;               // closed during such a call: freed when it returns
    Vok_ResultBuffer pending;   // encoded bytes the channel below would not take yet
    int heldErrno;              // POSIX code of the failed write that holds pending, or 0
    Tcl_Obj *writeFailure;      // why the write side's codec failed, or NULL
    Tcl_Obj *readFailure;       // why the read side's codec failed, or NULL
    int closing;                // Tcl_Close has begun on the channel's stack
    int closeWriteError;        // POSIX code of an output call failed while closing, or 0
    int closeWriteBelow;        // that failure was the channel below's
    int absorbed;               // leading bytes of the next output call already converted
    int writeFlushed;           // the write side's final flush has run
    int finalFromAbove;         // a layer above is writing its final bytes into this one
    int leftAtExit;             // VOK_LEFT_IN_CALL, VOK_LEFT_SHELL (exitclose.cpp) or 0
} Vok_ChannelInstance;

#define VOK_NONBLOCKING 1

// How the end of its thread left a layer in its stack: in the middle of
// one of its calls (a script called exit), its codecs untouched since; or
// under such a layer, closed in place, an empty shell. Either takes no
// more calls.
#define VOK_LEFT_IN_CALL 1
#define VOK_LEFT_SHELL 2


// Access to the channel below; the stacking variant is handled here only.
Tcl_Channel VokBelow(Vok_ChannelInstance *inst);
int VokBelowRead(Vok_ChannelInstance *inst, char *buf, int toRead);
int VokBelowWrite(Vok_ChannelInstance *inst, const char *buf, int toWrite);
Tcl_WideInt VokBelowSeek(Vok_ChannelInstance *inst, Tcl_WideInt offset, int mode, int *errPtr);
int VokBelowSetOption(Vok_ChannelInstance *inst, Tcl_Interp *interp, const char *name,
                      const char *value);
int VokBelowGetOption(Vok_ChannelInstance *inst, Tcl_Interp *interp, const char *name,
                      Tcl_DString *dsPtr);
void VokBelowWatch(Vok_ChannelInstance *inst, int mask);
void VokBelowBlockMode(Vok_ChannelInstance *inst, int mode);
int VokBelowEof(Vok_ChannelInstance *inst);
// True when the channel below is a channel of its own (variant 2, nothing
// stacked under it) that can seek and holds bytes after its position,
// where it is left.
bool VokBelowHoldsMore(Vok_ChannelInstance *inst);
// Input bytes buffered in the channel below (variant 2), else 0.
int VokBelowBuffered(Vok_ChannelInstance *inst);
// Installs, replaces or removes the driver's channel handler proc of
// variants 0 and 1 on the channel below.
void VokBelowHandler(Vok_ChannelInstance *inst, int oldMask, int newMask, Tcl_ChannelProc *proc);

// Writes bytes below until all are taken or the channel below refuses:
// the count written; *err is 0, EAGAIN (it would block) or the POSIX code
// of the failure.
int VokBelowWriteAll(Vok_ChannelInstance *inst, const unsigned char *out, int outLen, int *err);
// The bytes held back (inst->pending) because the channel below would
// block or failed after the codec had converted them (heldErrno).
// VokDrainPending tries once to write them: 0, EAGAIN or the POSIX code of
// the failure (heldErrno is cleared once all are written).
// VokFinishPending writes them, waiting for the channel below when
// needed: 0 or the POSIX code of the failure.
int VokDrainPending(Vok_ChannelInstance *inst);
int VokFinishPending(Vok_ChannelInstance *inst);

// Seeking and the seek options.
void VokSeekSetup(Vok_ChannelInstance *inst);
// False when the user's position has no place below (nothing is moved).
bool VokRealign(Vok_ChannelInstance *inst);
void VokResetCodecs(Vok_ChannelInstance *inst, int mask);
int VokSeekProc(ClientData instanceData, long offset, int mode, int *errorCodePtr);
Tcl_WideInt VokWideSeekProc(ClientData instanceData, Tcl_WideInt offset, int mode,
                            int *errorCodePtr);
int VokSetSeekPolicy(Vok_ChannelInstance *inst, Tcl_Interp *interp, const char *value);
// Appends the text of one seek option; false when name is not one of them.
bool VokGetSeekOption(Vok_ChannelInstance *inst, const char *name, Tcl_DString *dsPtr);

// A reference to a channel's stack, held while scripts may run: a script
// that closes the channel then only drops its name, and the close takes
// effect once the call has returned (Tcl's own I/O routines go on using
// the channel after a driver procedure returns). Standard channels and
// channels no interpreter holds are not held.
struct Vok_ChannelHold {
    Tcl_Channel bottom; // the stack's bottom channel, NULL when not held
    int referenced;     // something else held the stack when it was taken
};
void VokHoldTake(Vok_ChannelHold *hold, Tcl_Channel chan);
// True when every other reference went while it was held.
bool VokHoldOrphaned(const Vok_ChannelHold *hold);
// Gives the reference back; an orphaned stack is closed from the event
// loop (or at thread exit), never from within the call.
void VokHoldRelease(Vok_ChannelHold *hold);
// True while a driver call or the close of a layer of chan's stack runs.
bool VokStackBusy(Tcl_Channel chan);
// Readies chan's stack for its close at the end of the thread: true when
// its top can be unstacked now, which then counts as its close. False when
// layers of it are in the middle of their own calls: those and the layers
// above them are left as they are, the layers below them closed in place.
bool VokExitPrepare(Tcl_Channel chan);
// The instance of chan when it is a layer of this driver, else NULL.
Vok_ChannelInstance *VokLayerOf(Tcl_Channel chan);

} // extern "C"

// Marks a driver call in progress. A script run by a codec may close the
// channel in the middle of the call; the channel stays open until the call
// has returned, and an instance released meanwhile (unstacked) is freed
// when the outermost call returns, and the call stops at once.
struct BusyGuard {
    Vok_ChannelInstance *inst;
    Vok_ChannelHold hold;
    explicit BusyGuard(Vok_ChannelInstance *i) : inst(i) {
        VokHoldTake(&hold, inst->self);
        inst->busy++;
    }
    ~BusyGuard() {
        if (--inst->busy == 0 && inst->released) VokFree(inst);
        VokHoldRelease(&hold);
    }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;
};

// True when a script closed (unstacked) the instance during the driver
// call that holds its BusyGuard: the call then fails at once with EBADF.
inline bool ClosedDuringCall(const Vok_ChannelInstance *inst, int *errorCodePtr) {
    if (!inst->released) return false;
    *errorCodePtr = EBADF;
    return true;
}

// True for a layer that the end of its thread left in its stack: a call
// of it fails at once with EBADF.
inline bool LeftAtExit(const Vok_ChannelInstance *inst, int *errorCodePtr) {
    if (inst->leftAtExit == 0) return false;
    *errorCodePtr = EBADF;
    return true;
}

#endif
