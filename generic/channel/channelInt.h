// channelInt.h -- the channel driver's records and the declarations shared
// by its modules: the instance, lifecycle and seek records, the driver
// procedures (type.cpp, attach.cpp, read.cpp, write.cpp, close.cpp,
// events.cpp, options.cpp), access to the channel below (below.cpp) and
// seeking (seek.cpp). Only the driver's modules include it.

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


// The lifecycle of a layer, in the manner of a decoder's mode: each state
// says what the layer is waiting for.
typedef enum Vok_LayerState {
    VOK_LAYER_OPEN,         // waiting for: reads, writes, options, events;
                            // an unstack, Tcl_Close or the end of its thread
    VOK_LAYER_UNDONE,       // an attach is undone: waiting for its unstack,
                            // which flushes nothing into the channel below
    VOK_LAYER_CLOSING,      // Tcl_Close has begun on its stack: waiting for
                            // Tcl's flush of the bytes it holds (the output
                            // procedure), then the close procedure
    VOK_LAYER_FLUSHED,      // closing, the write side's final flush has run:
                            // waiting for the held-back bytes to leave, then
                            // the close procedure
    VOK_LAYER_RELEASED,     // codecs and buffers gone during a driver call:
                            // waiting for the outermost call to return,
                            // which frees the record
    VOK_LAYER_LEFT_IN_CALL, // its thread ended in one of its calls (a
                            // script called exit), or above such a layer:
                            // waiting for Tcl's close; the call never
                            // returns, its codecs are never called again
    VOK_LAYER_LEFT_CLOSED,  // left in a call, then closed by Tcl: waiting
                            // for the calls to end, which frees it
    VOK_LAYER_LEFT_SHELL    // under a layer left in a call, closed in place
                            // at its thread's end: waiting for Tcl to close
                            // the shell, which frees it
} Vok_LayerState;

// Transitions (the procedures that make them):
//
//   (attach) -> OPEN                 the layer is stacked (VokAttach)
//   OPEN -> UNDONE                   a -seekpolicy of the attach failed (VokAttach)
//   OPEN -> CLOSING                  Tcl_Close begins (VokClosingBegins), or
//                                    the thread ends with no layer of the
//                                    stack in a call (VokExitPrepare)
//   CLOSING -> FLUSHED               the write side's final flush, made by
//                                    VokClosingBegins, by the output procedure
//                                    (closing in the background) or by the
//                                    close procedure on its way to RELEASED
//   OPEN, UNDONE, CLOSING, FLUSHED -> RELEASED
//                                    the close procedure (unstack or close,
//                                    VokDriverClose, VokReleaseInstance); an
//                                    unstack's final flush leaves OPEN as it is
//   OPEN, UNDONE, CLOSING, FLUSHED -> LEFT_IN_CALL
//                                    the thread ends with this layer, or one
//                                    below it, in a call (VokExitPrepare)
//   LEFT_IN_CALL -> LEFT_CLOSED      Tcl closes it (CloseLeft)
//   OPEN, CLOSING, FLUSHED -> RELEASED -> LEFT_SHELL
//                                    the thread ends with a layer above in a
//                                    call: closed in place (CloseInPlace)
//   RELEASED, LEFT_CLOSED -> (freed) the outermost driver call returns
//                                    (BusyGuard, MarkFinalBelow)
//   LEFT_SHELL -> (freed)            Tcl closes the shell (CloseLeft)
//   (attach failed) -> (freed)       Tcl_StackChannel failed (VokAttach)
//
// Closing in the background is CLOSING or FLUSHED of a non-blocking layer
// with a write side on top of its stack (variant 2): decided per call by
// VokCloseInBackground, as the stack's top and block mode are Tcl's.
typedef struct Vok_Lifecycle {
    Vok_LayerState state;
    int busy;           // driver calls in progress (BusyGuard), and the
                        // final flushes of layers above (MarkFinalBelow)
    int finalFromAbove; // of those, final flushes of layers above
} Vok_Lifecycle;

// The write side between its output calls: the bytes held back and the
// failures that wait to be reported.
typedef struct Vok_WriteState {
    int writtenDown;     // bytes written below in this output call
    int writeErrno;      // POSIX code of the last failed write below, or 0
    Vok_ResultBuffer pending; // encoded bytes the channel below would not take yet
    int heldErrno;       // POSIX code of the failed write that holds pending, or 0
    int absorbed;        // leading bytes of the next output call already converted
    int closeWriteError; // POSIX code of an output call failed while closing, or 0
    int closeWriteBelow; // that failure was the channel below's
} Vok_WriteState;

typedef struct Vok_ChannelInstance {
    int patchVariant;           // registry's variant at attach time
    Tcl_Channel self;           // the transformation's own channel
    Tcl_Channel below;          // channel directly below (variants 0 and 2)
    Vok_Lifecycle life;         // where the layer is in its life
    int flags;                  // bit 0: non-blocking
    int watchMask;              // mask last given to the watch procedure
    int mode;                   // TCL_READABLE and/or TCL_WRITABLE
    Vok_ControlBlock readCtrl;  // read side codec instance
    Vok_CodecProcs *readProcs;  // its procedures, NULL when not readable
    Vok_ControlBlock writeCtrl; // write side codec instance
    Vok_CodecProcs *writeProcs; // its procedures, NULL when not writable
    ClientData clientData;      // the type's clientData
    Vok_ResultBuffer readBuffer; // decoded bytes not yet delivered
    int readIsFlushed;          // the read side's flushProc has run (until a seek)
    int readError;              // POSIX code of a read-side failure not yet reported
    Vok_WriteState out;         // the write side's held bytes and failures
    Tcl_TimerToken timer;       // pending read-ready timer, or NULL
    Vok_SeekConfig seekConfig;  // seek configuration
    Vok_SeekState seekState;    // positions and ratio in use
    Vok_RegistryEntry *entry;   // held so the channel type outlives the command
    Tcl_Obj *writeFailure;      // why the write side's codec failed, or NULL
    Tcl_Obj *readFailure;       // why the read side's codec failed, or NULL
} Vok_ChannelInstance;

#define VOK_NONBLOCKING 1

// The lifecycle's questions.
// Tcl_Close has begun on the layer's stack (and the layer goes on).
inline bool VokLayerClosing(const Vok_ChannelInstance *inst) {
    return inst->life.state == VOK_LAYER_CLOSING || inst->life.state == VOK_LAYER_FLUSHED;
}
// The layer's codecs are gone: the record waits to be freed.
inline bool VokLayerReleased(const Vok_ChannelInstance *inst) {
    Vok_LayerState st = inst->life.state;
    return st == VOK_LAYER_RELEASED || st == VOK_LAYER_LEFT_CLOSED || st == VOK_LAYER_LEFT_SHELL;
}
// The end of its thread left the layer in its stack: it takes no calls.
inline bool VokLayerLeft(const Vok_ChannelInstance *inst) {
    Vok_LayerState st = inst->life.state;
    return st == VOK_LAYER_LEFT_IN_CALL || st == VOK_LAYER_LEFT_CLOSED ||
           st == VOK_LAYER_LEFT_SHELL;
}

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

// The driver procedures, by module. "May run a script" marks a procedure
// that calls a codec (a transform's script, or a seek ratio query) or
// writes or reads through a channel that may run one; after each such
// step a driver call asks its BusyGuard whether the layer survived.

// type.cpp: the reasons the codecs give for their failures.
// Takes the failure a codec left in slot, or NULL; the caller owns it.
Tcl_Obj *VokTakeFailure(Tcl_Obj **slot);
// Gives the codec's reason for the failure being reported to the
// channel's error, so the command that failed shows it.
void VokReportFailure(Vok_ChannelInstance *inst, Tcl_Obj **slot);
void VokDropFailure(Tcl_Obj **slot);

// read.cpp. Input: may run a script.
int VokDriverInput(ClientData instanceData, char *buf, int toRead, int *errorCodePtr);
// The read side's write procedure (into the read buffer): runs no script.
int VokWriteToReadBuffer(ClientData clientData, unsigned char *out, int outLen, Tcl_Interp *);
// Hands the input read past the end of the decoder's data back to the
// channel below: runs no script.
void VokGiveBackRest(Vok_ChannelInstance *inst);
// A read gives bytes or the end of input without the channel below: runs
// no script (the codecs that answer run none).
bool VokReadSideReady(Vok_ChannelInstance *inst);

// write.cpp. Output: may run a script.
int VokDriverOutput(ClientData instanceData, const char *buf, int toWrite, int *errorCodePtr);
// The write side's write procedure (down): runs no script of this layer.
int VokWriteDown(ClientData clientData, unsigned char *out, int outLen, Tcl_Interp *interp);
// The write side's final flush, once: may run a script.
int VokFinalWriteFlush(Vok_ChannelInstance *inst);
// -flush of an attached compressor: may run a script (of a layer below).
int VokFlushCodec(Vok_ChannelInstance *inst, const Vok_StreamControls *c, Tcl_Interp *interp,
                  const char *value);

// close.cpp. Close procedures and the close handler: may run a script.
int VokDriverClose(ClientData instanceData, Tcl_Interp *interp);
int VokDriverClose2(ClientData instanceData, Tcl_Interp *interp, int flags);
void VokClosingBegins(ClientData clientData);
// Closing in the background (see the transitions): runs no script.
bool VokCloseInBackground(Vok_ChannelInstance *inst);
// Releases the codecs and the instance; with final set the codecs are
// flushed first (may run a script). Returns the POSIX code of a failed
// final write, or 0; *failure receives the write side's reason for a
// failed final flush, when it gave one (owned by the caller).
int VokReleaseInstance(Vok_ChannelInstance *inst, bool final, bool *writeFailed = nullptr,
                       Tcl_Obj **failure = nullptr);

// events.cpp: watch, handler, block mode, handle and the read timer. They
// run no script.
void VokDriverWatch(ClientData instanceData, int mask);
int VokDriverGetHandle(ClientData instanceData, int direction, ClientData *handlePtr);
int VokDriverBlockMode(ClientData instanceData, int mode);
int VokDriverHandler(ClientData instanceData, int interestMask);
void VokChannelHandler(ClientData clientData, int mask);
void VokTimerCancel(Vok_ChannelInstance *inst);

// options.cpp. Setting -flush may run a script; the rest runs none of
// this layer's (the channel below's options are its own).
int VokDriverSetOption(ClientData instanceData, Tcl_Interp *interp, const char *optionName,
                       const char *value);
int VokDriverGetOption(ClientData instanceData, Tcl_Interp *interp, const char *optionName,
                       Tcl_DString *dsPtr);

} // extern "C"

// Marks a driver call in progress. A script run by a codec may close the
// channel in the middle of the call; the channel stays open until the call
// has returned, and an instance released meanwhile (unstacked) is freed
// when the outermost call returns, and the call stops at once.
//
// Every step that may run a script runs through Run, which answers
// whether the layer survived it: the check cannot be left out, and no
// other code asks.
struct BusyGuard {
    Vok_ChannelInstance *inst;
    Vok_ChannelHold hold;
    explicit BusyGuard(Vok_ChannelInstance *i) : inst(i) {
        VokHoldTake(&hold, inst->self);
        inst->life.busy++;
    }
    ~BusyGuard() {
        if (--inst->life.busy == 0 && VokLayerReleased(inst)) VokFree(inst);
        VokHoldRelease(&hold);
    }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

    // Runs a step that may run a script: true when the layer lives on;
    // false when a script closed (unstacked) it meanwhile, and the call
    // must stop at once (with EBADF, into *errorCodePtr when given).
    template <typename Step>
    [[nodiscard]] bool Run(Step &&step, int *errorCodePtr = nullptr) {
        step();
        if (!VokLayerReleased(inst)) return true;
        if (errorCodePtr != nullptr) *errorCodePtr = EBADF;
        return false;
    }
};

// True for a layer that the end of its thread left in its stack: a call
// of it fails at once with EBADF.
inline bool LeftAtExit(const Vok_ChannelInstance *inst, int *errorCodePtr) {
    if (!VokLayerLeft(inst)) return false;
    *errorCodePtr = EBADF;
    return true;
}

// Seeking and the seek options (seek.cpp).
extern "C" {
void VokSeekSetup(Vok_ChannelInstance *inst);
// False when the user's position has no place below (nothing is moved).
// May run a script (the read side's clear procedure): run through busy.
bool VokRealign(BusyGuard &busy);
// Clears the codecs of the sides in mask: may run a script; false when
// the layer did not survive it.
[[nodiscard]] bool VokResetCodecs(BusyGuard &busy, int mask);
int VokSeekProc(ClientData instanceData, long offset, int mode, int *errorCodePtr);
// May run a script (the codecs' clear procedures).
Tcl_WideInt VokWideSeekProc(ClientData instanceData, Tcl_WideInt offset, int mode,
                            int *errorCodePtr);
// May run a script when the policy moves the channel back to the user's
// bytes.
int VokSetSeekPolicy(Vok_ChannelInstance *inst, Tcl_Interp *interp, const char *value);
// Appends the text of one seek option; false when name is not one of them.
bool VokGetSeekOption(Vok_ChannelInstance *inst, const char *name, Tcl_DString *dsPtr);
} // extern "C"

#endif
