// runchan.cpp -- the -in and -out channels of an immediate run: held for
// the run, in blocking mode and with large buffers while it lasts.

#include "runchan.h"

#include <cstdio>

namespace {

constexpr int kRunBuffers = 65536;
constexpr char kRunBuffersWord[] = "65536";

} // namespace

namespace vok {

int RunChannel::Begin(Tcl_Interp *interp, Tcl_Channel chan) {
    Tcl_RegisterChannel(nullptr, chan);
    chan_ = chan;
    Tcl_DString mode;
    Tcl_DStringInit(&mode);
    int res = Tcl_GetChannelOption(interp, chan, "-blocking", &mode);
    int blocking = 1;
    if (res == TCL_OK) res = Tcl_GetBoolean(interp, Tcl_DStringValue(&mode), &blocking);
    Tcl_DStringFree(&mode);
    if (res != TCL_OK || blocking) return res;
    if (Tcl_SetChannelOption(interp, chan, "-blocking", "1") != TCL_OK) return TCL_ERROR;
    blockingSwitched_ = true;
    return TCL_OK;
}

void RunChannel::GrowBuffers() {
    Tcl_DString size;
    Tcl_DStringInit(&size);
    int old = 0;
    if (Tcl_GetChannelOption(nullptr, chan_, "-buffersize", &size) == TCL_OK &&
        Tcl_GetInt(nullptr, Tcl_DStringValue(&size), &old) == TCL_OK && old > 0 &&
        old < kRunBuffers &&
        Tcl_SetChannelOption(nullptr, chan_, "-buffersize", kRunBuffersWord) == TCL_OK) {
        oldBuffers_ = old;
    }
    Tcl_DStringFree(&size);
}

void RunChannel::Release() {
    if (oldBuffers_ > 0) {
        char size[16];
        std::snprintf(size, sizeof size, "%d", oldBuffers_);
        Tcl_SetChannelOption(nullptr, chan_, "-buffersize", size);
    }
    if (blockingSwitched_) Tcl_SetChannelOption(nullptr, chan_, "-blocking", "0");
    // The last reference closes a channel that a script of the run closed.
    Tcl_UnregisterChannel(nullptr, chan_);
    chan_ = nullptr;
    blockingSwitched_ = false;
    oldBuffers_ = 0;
}

} // namespace vok
