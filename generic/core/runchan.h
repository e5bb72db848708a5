// runchan.h -- the -in and -out channels of an immediate run (runchan.cpp).

#ifndef VOK_RUNCHAN_H
#define VOK_RUNCHAN_H

#include "vokInt.h"

namespace vok {

// One channel of an immediate run, held for the run's length: a script of
// the run that closes it takes only its name, the real close happens when
// the run lets go (End), so the handle stays valid to the end. For the run
// a non-blocking channel is put in blocking mode, as Tcl's own fcopy does
// in the foreground (-in then reads up to the end of the input, not to the
// first read that finds nothing yet, and -out writes every byte), and
// buffers smaller than 64 KiB grow to that size (with Tcl's default of
// 4 KiB every block read or written would be a system call); End puts
// both back. Only the size of buffers made from then on changes, so
// nothing the channel holds moves.
class RunChannel {
public:
    RunChannel() = default;
    RunChannel(const RunChannel &) = delete;
    RunChannel &operator=(const RunChannel &) = delete;
    ~RunChannel() { End(); }

    // Holds chan and sets its blocking mode; TCL_ERROR, with the message
    // in interp, when the mode cannot be set (the channel is held all the
    // same, until End).
    int Begin(Tcl_Interp *interp, Tcl_Channel chan);
    // Gives the channel its larger buffers.
    void GrowBuffers();
    // True when Begin switched the channel to blocking mode.
    bool Switched() const { return blockingSwitched_; }
    // Puts back the buffer size and the mode, and lets go of the channel.
    void End() {
        if (chan_ != nullptr) Release();
    }

private:
    void Release();

    Tcl_Channel chan_ = nullptr;
    bool blockingSwitched_ = false;
    int oldBuffers_ = 0; // the size to put back, or 0
};

} // namespace vok

#endif // VOK_RUNCHAN_H
