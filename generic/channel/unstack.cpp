// unstack.cpp -- the unstack command: removes the topmost stacked channel.

#include "channelInt.h"

#include <cerrno>

extern "C" {

static int UnstackObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (tclStubsPtr->tcl_UnstackChannel == nullptr) {
        Tcl_AppendResult(interp, Tcl_GetString(objv[0]), " is not available as the required ",
                         "patch to the core was not applied", nullptr);
        return TCL_ERROR;
    }
    if (objc != 2) {
        Tcl_AppendResult(interp, "wrong # args: should be \"unstack channel\"", nullptr);
        return TCL_ERROR;
    }
    Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(objv[1]), nullptr);
    if (chan == nullptr) return TCL_ERROR;
    if (VokStackBusy(chan)) {
        // A script of the stack itself: Tcl is in the middle of its I/O.
        Tcl_AppendResult(interp, "cannot unstack \"", Tcl_GetString(objv[1]),
                         "\" while its transformation runs", nullptr);
        Tcl_SetErrorCode(interp, "POSIX", "EBUSY", Tcl_ErrnoMsg(EBUSY), nullptr);
        return TCL_ERROR;
    }
    if (Tcl_UnstackChannel(interp, chan) != TCL_OK) {
        // The final output of the removed transformation was not written.
        if (*Tcl_GetStringResult(interp) == '\0') {
            Tcl_AppendResult(interp, "error unstacking \"", Tcl_GetString(objv[1]),
                             "\": ", Tcl_PosixError(interp), nullptr);
        }
        return TCL_ERROR;
    }
    return TCL_OK;
}

int VokInit_Unstack(Tcl_Interp *interp) {
    Tcl_CreateObjCommand(interp, "unstack", UnstackObjCmd, nullptr, nullptr);
    return TCL_OK;
}

} // extern "C"
