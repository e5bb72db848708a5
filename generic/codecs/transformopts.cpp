// transformopts.cpp -- the transform command's options: -command and
// -mode write|read, checked against the attachment.

#include "transform.h"

namespace vok {
namespace transform {

// Keeps the options of one invocation in a heap record that is created blank, filled one option at
// a time, checked as a whole and finally freed. The record owns one reference to the command
// prefix, so setting and deleting must keep that count balanced. The mode stays unset until the
// user gives it, because only the check knows whether an attachment requires or forbids it.
Vok_Options TransformCreateOptions(ClientData) {
    auto *opts = static_cast<TransformOptionBlock *>(VokAlloc(sizeof(TransformOptionBlock)));
    opts->mode = VOK_DIRECTION_UNSET;
    opts->command = nullptr;
    return opts;
}

void TransformDeleteOptions(Vok_Options options, ClientData) {
    auto *opts = static_cast<TransformOptionBlock *>(options);
    if (opts->command != nullptr) Tcl_DecrRefCount(opts->command);
    VokFree(opts);
}

int TransformCheckOptions(Vok_Options options, Tcl_Interp *interp, Vok_BaseOptions *base,
                          ClientData) {
    auto *opts = static_cast<TransformOptionBlock *>(options);
    const char *msg = nullptr;
    Tcl_Size len = 0;
    // The command is judged before the mode, so a call wrong in both reports the command. The NULL
    // test must come first, as the next one reads the object's string.
    if (opts->command == nullptr) {
        msg = "command not specified";
    } else if (Tcl_GetStringFromObj(opts->command, &len), len == 0) {
        msg = "command specified, but empty";
    } else if (base->attach == nullptr) {
        if (opts->mode == VOK_DIRECTION_UNSET) msg = "-mode option not set";
    } else if (opts->mode != VOK_DIRECTION_UNSET) {
        msg = "mode illegal for attached transformation";
    } else {
        // Filling in the direction makes this a one-time check: a second pass over the same
        // attached record would find the mode set and refuse it.
        opts->mode = VOK_DIRECTION_ENCODE;
    }
    if (msg != nullptr) {
        Tcl_AppendResult(interp, msg, nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    }
    return TCL_OK;
}

int TransformSetOption(Vok_Options options, Tcl_Interp *interp, const char *optName,
                       Tcl_Obj *optValue, ClientData) {
    auto *opts = static_cast<TransformOptionBlock *>(options);
    if (vok::MatchesAt(optName, "-command", 1)) {
        // Taking the new reference before dropping the old keeps a value alive that is set twice:
        // held only here, its count goes 1, 2, 1 and never reaches 0.
        Tcl_IncrRefCount(optValue);
        if (opts->command != nullptr) Tcl_DecrRefCount(opts->command);
        opts->command = optValue;
        return TCL_OK;
    }
    if (vok::MatchesAt(optName, "-mode", 1)) {
        const char *value = Tcl_GetString(optValue);
        if (vok::MatchesAt(value, "read", 0)) {
            opts->mode = VOK_DIRECTION_DECODE;
        } else if (vok::MatchesAt(value, "write", 0)) {
            opts->mode = VOK_DIRECTION_ENCODE;
        } else {
            // A bad value leaves the earlier mode in place.
            Tcl_AppendResult(interp, "unknown mode '", value, "', should be 'read' or 'write'",
                             nullptr);
            return vok::ErrorCode(interp, vok::kOption);
        }
        return TCL_OK;
    }
    Tcl_AppendResult(interp, "unknown option '", optName, "', should be '-mode' or '-command'",
                     nullptr);
    return vok::ErrorCode(interp, vok::kOption);
}

} // namespace transform
} // namespace vok
