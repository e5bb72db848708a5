// type.cpp -- the channel type of an attached transformation: its record
// of driver procedures, the one test of whether a channel is a layer of
// this driver, the driver's answers to its codecs (installed in the codec
// kit) and the reasons the codecs give for their failures.
//
// The driver's modules: attach.cpp (attach), read.cpp (input), write.cpp
// (output and -flush), close.cpp (close, unstack and the end of the
// thread), events.cpp (watch, handler, block mode and the read timer),
// options.cpp (options); the channel below is below.cpp's, seeking
// seek.cpp's. The lifecycle of a layer is described in channelInt.h.

#include "channelInt.h"

#include <cerrno>

extern "C" {

// The driver's one test of whether a channel is one of its layers: every
// type made here has this output procedure. Runs no script.
Vok_ChannelInstance *VokLayerOf(Tcl_Channel chan) {
    if (Tcl_ChannelOutputProc(Tcl_GetChannelType(chan)) != VokDriverOutput) return nullptr;
    return static_cast<Vok_ChannelInstance *>(Tcl_GetChannelInstanceData(chan));
}

// The driver's answers to its codecs (through the codec kit), for the
// write procedure of either side. None runs a script.
static void KeepFailure(Tcl_Obj *options, Tcl_Obj **slot) {
    Tcl_IncrRefCount(options);
    if (*slot != nullptr) Tcl_DecrRefCount(*slot);
    *slot = options;
}

static void WriteSideFailed(ClientData writeClientData, Tcl_Obj *options) {
    KeepFailure(options, &static_cast<Vok_ChannelInstance *>(writeClientData)->writeFailure);
}

static void ReadSideFailed(ClientData writeClientData, Tcl_Obj *options) {
    KeepFailure(options, &static_cast<Vok_ChannelInstance *>(writeClientData)->readFailure);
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

// Installs the answers, before the first layer of any type is made (once
// per process: later calls change nothing).
static void InstallWriters() {
    VokInstallWriter(VokWriteDown, &kWriteSideQueries);
    VokInstallWriter(VokWriteToReadBuffer, &kReadSideQueries);
}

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
    t->typeName = typeName;                  /* the transformer's name */
    VokSetCloseProcs(t, VokDriverClose, VokDriverClose2); /* release everything */
    t->inputProc = VokDriverInput;           /* decode from below */
    t->outputProc = VokDriverOutput;         /* encode to below */
    VokSetNarrowSeekProc(t, VokSeekProc);    /* seek policy */
    t->setOptionProc = VokDriverSetOption;   /* -seekpolicy, rest below */
    t->getOptionProc = VokDriverGetOption;   /* seek options, rest below */
    t->watchProc = VokDriverWatch;           /* events and read timer */
    t->getHandleProc = VokDriverGetHandle;   /* handle of the channel below */
    if (patchVariant == VOK_STACK_RAW || !VOK_OLD_CHANNEL_RECORDS) {
        // Version 3 is the first whose wideSeekProc Tcl calls: with 2 it
        // would use seekProc, whose int result cuts positions at 2 GiB.
        t->version = VOK_CHANNEL_VERSION;
        t->blockModeProc = VokDriverBlockMode; /* non-blocking flag */
        if (patchVariant == VOK_STACK_RAW) t->handlerProc = VokDriverHandler; /* events from below */
        t->wideSeekProc = VokWideSeekProc;   /* 64-bit positions */
    } else {
        t->version = reinterpret_cast<Tcl_ChannelTypeVersion>(
            reinterpret_cast<void *>(VokDriverBlockMode));
    }
    return t;
}

// Takes the failure a codec left in slot, or NULL; the caller owns it.
Tcl_Obj *VokTakeFailure(Tcl_Obj **slot) {
    Tcl_Obj *failure = *slot;
    *slot = nullptr;
    return failure;
}

// Gives the codec's reason for the failure being reported to the channel's
// error, so the command that failed shows it; Tcl takes it over from there.
void VokReportFailure(Vok_ChannelInstance *inst, Tcl_Obj **slot) {
    Tcl_Obj *failure = VokTakeFailure(slot);
    if (failure == nullptr) return;
    Tcl_SetChannelError(inst->self, failure);
    Tcl_DecrRefCount(failure);
}

void VokDropFailure(Tcl_Obj **slot) {
    Tcl_Obj *failure = VokTakeFailure(slot);
    if (failure != nullptr) Tcl_DecrRefCount(failure);
}

} // extern "C"
