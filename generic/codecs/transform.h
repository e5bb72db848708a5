// transform.h -- what the transform command's modules share: its option
// record and option procedures (transformopts.cpp) and the error codes of
// failed script calls (scripterr.cpp).

#ifndef VOK_TRANSFORM_H
#define VOK_TRANSFORM_H

#include "codec.h"

namespace vok {
namespace transform {

// Option record of one transform invocation. The direction comes first:
// the shared direction query reads it.
struct TransformOptionBlock {
    int32_t mode;     // VOK_DIRECTION_UNSET, _ENCODE (write) or _DECODE (read)
    Tcl_Obj *command; // the -command prefix, counted reference, or NULL
};
VOK_DIRECTION_FIRST(TransformOptionBlock, mode);

Vok_CreateOptionProc TransformCreateOptions;
Vok_DeleteOptionProc TransformDeleteOptions;
Vok_CheckOptionProc TransformCheckOptions;
Vok_SetObjOptionProc TransformSetOption;

// The error code of the interpreter's error, held (the caller releases
// it), or NULL.
Tcl_Obj *HeldErrorCode(Tcl_Interp *interp);
// The message of a script that ended with break, continue or return.
Tcl_Obj *ScriptMessage(int code);
// The error code of a failed script call, held: the script's own, or VOK
// SCRIPT when it set none (NONE) or ended with break, continue or return.
Tcl_Obj *ScriptErrorCode(Tcl_Interp *interp, int code);
// Gives the interpreter's error the code of the failed script call.
void SetScriptErrorCode(Tcl_Interp *interp, int code);
// The return options of a failed script call as a channel error takes
// them: -code, -errorcode and the message last.
Tcl_Obj *ScriptFailure(Tcl_Interp *interp, int code);

} // namespace transform
} // namespace vok

#endif
