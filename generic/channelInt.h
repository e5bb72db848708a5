// channelInt.h -- declarations shared by the channel driver's modules:
// access to the channel below (below.cpp), seeking (seek.cpp) and the
// driver procedures (channel.cpp).

#ifndef VOK_CHANNEL_INT_H
#define VOK_CHANNEL_INT_H

#include "vokInt.h"

extern "C" {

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
// Input bytes buffered in the channel below (variant 2), else 0.
int VokBelowBuffered(Vok_ChannelInstance *inst);
// Installs, replaces or removes the channel handler of variants 0 and 1.
void VokBelowHandler(Vok_ChannelInstance *inst, int oldMask, int newMask);

// Writes the bytes held back because the channel below would block,
// waiting for it when needed; 0 or the POSIX code of the failure.
int VokFinishPending(Vok_ChannelInstance *inst);

// Seeking and the seek options.
void VokSeekSetup(Vok_ChannelInstance *inst);
void VokRealign(Vok_ChannelInstance *inst);
void VokResetCodecs(Vok_ChannelInstance *inst, int mask);
int VokSeekProc(ClientData instanceData, long offset, int mode, int *errorCodePtr);
Tcl_WideInt VokWideSeekProc(ClientData instanceData, Tcl_WideInt offset, int mode,
                            int *errorCodePtr);
int VokSetSeekPolicy(Vok_ChannelInstance *inst, Tcl_Interp *interp, const char *value);
// Appends the text of one seek option; false when name is not one of them.
bool VokGetSeekOption(Vok_ChannelInstance *inst, const char *name, Tcl_DString *dsPtr);

// Timer handling shared by the watch and handler procedures.
void VokTimerSet(Vok_ChannelInstance *inst);
void VokTimerCancel(Vok_ChannelInstance *inst);

} // extern "C"

// Marks a driver call in progress. A script run by a codec may close the
// channel in the middle of the call; the instance is then freed when the
// outermost call returns, and the call stops at once.
struct BusyGuard {
    Vok_ChannelInstance *inst;
    explicit BusyGuard(Vok_ChannelInstance *i) : inst(i) { inst->busy++; }
    ~BusyGuard() {
        if (--inst->busy == 0 && inst->released) VokFree(inst);
    }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;
};

#endif
