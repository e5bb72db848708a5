// deliver.cpp -- where a finished digest goes besides the data: a
// global variable or a channel, the channel referenced while a codec
// needs it and given back in the thread that owns it.

#include "digestInt.h"

namespace {

// Gives back the reference to a destination channel in its own thread.
struct ReleaseEvent {
    Tcl_Event header;
    Tcl_Channel chan;
};

int ReleaseEventProc(Tcl_Event *event, int) {
    Tcl_UnregisterChannel(nullptr, reinterpret_cast<ReleaseEvent *>(event)->chan);
    return 1;
}

} // namespace

namespace vok {

// A destination channel is referenced (when the options say so) so that
// closing it early leaves the handle valid until the digest has been
// delivered.
Tcl_Channel HoldChannel(Tcl_Channel chan, int hold, int *heldPtr) {
    *heldPtr = chan != nullptr && hold;
    if (*heldPtr) Tcl_RegisterChannel(nullptr, chan);
    return chan;
}

// A channel of another thread (the attached channel was moved there) is
// released by an event of that thread.
void ReleaseChannel(Tcl_Channel chan, int held) {
    if (!held) return;
    Tcl_ThreadId owner = Tcl_GetChannelThread(chan);
    if (owner == Tcl_GetCurrentThread()) {
        Tcl_UnregisterChannel(nullptr, chan);
        return;
    }
    auto *event = reinterpret_cast<ReleaseEvent *>(ckalloc(sizeof(ReleaseEvent)));
    event->header.proc = ReleaseEventProc;
    event->header.nextPtr = nullptr;
    event->chan = chan;
    Tcl_ThreadQueueEvent(owner, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(owner);
}

// Delivers a finished digest to a global variable (array elements
// included) or a channel; with neither there is nothing to do. A message
// goes to interp when it is given. A variable of an interpreter that is
// gone, or of another thread, cannot be set, nor a channel of another
// thread written.
int WriteDigest(Tcl_Interp *interp, const char *variableName, Tcl_Channel channel,
                unsigned char *digest, int size) {
    if (variableName != nullptr) {
        if (interp == nullptr) return TCL_ERROR;
        Tcl_Obj *name = Tcl_NewStringObj(variableName, -1);
        Tcl_Obj *value = Tcl_NewByteArrayObj(digest, size);
        Tcl_IncrRefCount(name);
        Tcl_IncrRefCount(value);
        Tcl_Obj *set = Tcl_ObjSetVar2(interp, name, nullptr, value,
                                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG | VOK_PARSE_PART1);
        Tcl_DecrRefCount(value);
        Tcl_DecrRefCount(name);
        return set != nullptr ? TCL_OK : TCL_ERROR;
    }
    if (channel != nullptr) {
        if (Tcl_GetChannelThread(channel) != Tcl_GetCurrentThread()) return TCL_ERROR;
        if (Tcl_Write(channel, reinterpret_cast<const char *>(digest), size) < 0) {
            if (interp != nullptr) {
                Tcl_AppendResult(interp, "error writing \"", Tcl_GetChannelName(channel), "\": ",
                                 Tcl_PosixError(interp), nullptr);
            }
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

} // namespace vok
