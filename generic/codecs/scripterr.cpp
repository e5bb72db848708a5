// scripterr.cpp -- the error codes and channel failures of transform
// script calls that failed.

#include "transform.h"

namespace vok {
namespace transform {

Tcl_Obj *HeldErrorCode(Tcl_Interp *interp) {
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *errorCode = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &errorCode);
    if (errorCode != nullptr) Tcl_IncrRefCount(errorCode);
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return errorCode;
}

Tcl_Obj *ScriptMessage(int code) {
    return Tcl_ObjPrintf("transform script returned with code %d", code);
}

// The error code of a failed script call, held: the script's own, or VOK
// SCRIPT when it set none (NONE) or ended with break, continue or return.
Tcl_Obj *ScriptErrorCode(Tcl_Interp *interp, int code) {
    Tcl_Obj *errorCode = code == TCL_ERROR ? HeldErrorCode(interp) : nullptr;
    if (errorCode != nullptr && std::strcmp(Tcl_GetString(errorCode), "NONE") == 0) {
        Tcl_DecrRefCount(errorCode);
        errorCode = nullptr;
    }
    if (errorCode == nullptr) {
        errorCode = Tcl_NewStringObj("VOK SCRIPT", -1);
        Tcl_IncrRefCount(errorCode);
    }
    return errorCode;
}

// Gives the interpreter's error the code of the failed script call.
void SetScriptErrorCode(Tcl_Interp *interp, int code) {
    Tcl_Obj *errorCode = ScriptErrorCode(interp, code);
    Tcl_SetObjErrorCode(interp, errorCode);
    Tcl_DecrRefCount(errorCode);
}

// The return options of a failed script call as a channel error takes
// them: -code, -errorcode and the message last. break, continue and return
// say what they are, as they leave no message.
Tcl_Obj *ScriptFailure(Tcl_Interp *interp, int code) {
    Tcl_Obj *failure = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewStringObj("-code", -1));
    Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewIntObj(TCL_ERROR));
    Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewStringObj("-errorcode", -1));
    Tcl_Obj *errorCode = ScriptErrorCode(interp, code);
    Tcl_ListObjAppendElement(nullptr, failure, errorCode);
    Tcl_DecrRefCount(errorCode);
    Tcl_ListObjAppendElement(nullptr, failure,
                             code == TCL_ERROR ? Tcl_GetObjResult(interp) : ScriptMessage(code));
    return failure;
}

} // namespace transform
} // namespace vok
