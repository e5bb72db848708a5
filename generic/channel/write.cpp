// write.cpp -- the write side of an attached transformation: the output
// procedure, the write-down procedure its codec writes through, the bytes
// held back while the channel below would not take them, the final flush
// and -flush.

#include "channelInt.h"

#include <cerrno>

extern "C" {

// Write-down procedure of the write side: hands the bytes to the channel
// below. The codec has consumed its input, so the bytes may be neither
// refused nor asked for again: what the channel below does not take is
// held back and written first by the next call (or at close). A channel
// below that would block gets them later, as Tcl holds the output of a
// non-blocking channel; one that failed is tried again by the next output
// call, flush or close, which reports the failure when it persists (the
// bytes made meanwhile join the held ones without another try).
// Side effects: may run a script of a layer below it writes through.
int VokWriteDown(ClientData clientData, unsigned char *out, int outLen, Tcl_Interp *interp) {
    auto *inst = static_cast<Vok_ChannelInstance *>(clientData);
    inst->out.writtenDown += outLen;
    if (outLen == 0) return TCL_OK;
    int err = inst->out.heldErrno;
    if (err == 0) err = VokDrainPending(inst);
    int n = 0;
    if (err == 0) n = VokBelowWriteAll(inst, out, outLen, &err);
    if (err == 0) return TCL_OK;
    bool wasEmpty = inst->out.pending.used == 0;
    if (VokResultAppend(&inst->out.pending, out + n, outLen - n) == TCL_OK) {
        if (err != EAGAIN) {
            inst->out.heldErrno = err;
        } else if (wasEmpty && inst->patchVariant == VOK_STACK_RAW) {
            // Ask the channel below to report when it can take more, so the
            // held bytes leave in the background, as Tcl's own output does.
            VokBelowWatch(inst, inst->watchMask | TCL_WRITABLE);
        }
        return TCL_OK;
    }
    err = ENOMEM;
    inst->out.writeErrno = err;
    Tcl_SetErrno(err);
    if (interp != nullptr) {
        Tcl_AppendResult(interp, "error writing \"", Tcl_GetChannelName(VokBelow(inst)),
                         "\": ", Tcl_PosixError(interp), nullptr);
    }
    return TCL_ERROR;
}

// Runs the write side's final flush once; TCL_OK or TCL_ERROR, with
// writeErrno set when a write below failed. Side effects: may run a
// script (the codec's); the caller runs it through its guard.
int VokFinalWriteFlush(Vok_ChannelInstance *inst) {
    if (inst->writeProcs == nullptr || inst->life.state == VOK_LAYER_FLUSHED) return TCL_OK;
    // An unstack (OPEN) flushes once, on its way to RELEASED.
    if (inst->life.state == VOK_LAYER_CLOSING) inst->life.state = VOK_LAYER_FLUSHED;
    inst->out.writeErrno = 0;
    VokDropFailure(&inst->writeFailure);
    return inst->writeProcs->flushProc(inst->writeCtrl, nullptr, inst->clientData);
}

// True when whoever writes into this non-blocking layer retries a refused
// output call with the same bytes first: Tcl's own flush (the layer is the
// top of its stack) or a layer of this driver directly above. Only such a
// writer is told to wait (EAGAIN) while output is held back. Runs no
// script.
static bool WriterRetries(Vok_ChannelInstance *inst) {
    // A blocking writer expects its bytes taken: a channel below that
    // would block then gets the held bytes with the next call or at close.
    if (inst->patchVariant != VOK_STACK_RAW || !(inst->flags & VOK_NONBLOCKING)) return false;
    for (Tcl_Channel c = Tcl_GetTopChannel(inst->self); c != nullptr; c = Tcl_GetStackedChannel(c)) {
        if (c == inst->self) return true;
        if (Tcl_GetStackedChannel(c) == inst->self) {
            return VokLayerOf(c) != nullptr;
        }
    }
    return false;
}

// Output: the writer's bytes through the write side's codec, after the
// bytes held back. Side effects: may run a script (the codec's, or a
// layer's below), each such step through the guard's Run.
int VokDriverOutput(ClientData instanceData, const char *buf, int toWrite, int *errorCodePtr) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    Vok_SeekState *s = &inst->seekState;
    *errorCodePtr = 0;
    if (toWrite == 0) return 0;
    if (LeftAtExit(inst, errorCodePtr)) return -1;
    BusyGuard busy(inst);
    bool placed = true;
    if (!busy.Run([&] { placed = VokRealign(busy); }, errorCodePtr)) return -1;
    if (!placed) {
        *errorCodePtr = EINVAL;
        return -1;
    }
    if (inst->out.pending.used > 0 && (inst->out.heldErrno != 0 || WriterRetries(inst))) {
        // Held-back output first; the writer keeps its bytes meanwhile. A
        // failure is reported before anything more is converted, and the
        // held bytes stay for the next call or the close; the retry of
        // converted bytes that they stood for is over (Tcl drops those).
        int err = VokDrainPending(inst);
        if (err == EAGAIN && !WriterRetries(inst)) err = 0;
        if (err != 0) {
            if (err != EAGAIN) {
                inst->out.heldErrno = err;
                inst->out.absorbed = 0;
            }
            *errorCodePtr = err;
            return -1;
        }
    }
    if (inst->out.absorbed > 0) {
        // The retry of a call whose bytes were converted already.
        int n = toWrite < inst->out.absorbed ? toWrite : inst->out.absorbed;
        inst->out.absorbed -= n;
        return n;
    }
    // Closing in the background: the last bytes Tcl holds come with the
    // final flush, so the final bytes too leave through this procedure.
    bool last = VokCloseInBackground(inst) && Tcl_OutputBuffered(inst->self) == toWrite;
    inst->out.writtenDown = 0;
    inst->out.writeErrno = 0;
    int converted = TCL_OK;
    if (!busy.Run([&] {
            converted = vok::ConvertRun(inst->writeProcs, inst->writeCtrl,
                                        reinterpret_cast<unsigned char *>(const_cast<char *>(buf)),
                                        toWrite, nullptr, inst->clientData);
        }, errorCodePtr)) {
        return -1;
    }
    if (converted == TCL_OK && last) {
        if (!busy.Run([&] { converted = VokFinalWriteFlush(inst); }, errorCodePtr)) return -1;
    }
    if (converted != TCL_OK) {
        // Errors of the channel below keep their own code.
        *errorCodePtr = inst->out.writeErrno != 0 ? inst->out.writeErrno : EINVAL;
        if (VokLayerClosing(inst)) {
            // Tcl drops a failure of its final flush into a stacked channel
            // once the layer is closed: the close procedure reports it.
            if (inst->out.closeWriteError == 0) {
                inst->out.closeWriteError = *errorCodePtr;
                inst->out.closeWriteBelow = inst->out.writeErrno != 0;
            }
        } else {
            VokReportFailure(inst, &inst->writeFailure);
        }
        return -1;
    }
    s->up += toWrite;
    s->upBufStart = s->upBufEnd = s->up;
    s->down += inst->out.writtenDown;
    inst->out.writtenDown = 0;
    if (inst->out.pending.used > 0 && WriterRetries(inst)) {
        // The bytes are consumed, but the writer is asked to wait until the
        // channel below has taken their output; its retry is answered from
        // absorbed. Tcl so keeps the data and the close in the background.
        inst->out.absorbed = toWrite;
        *errorCodePtr = EAGAIN;
        return -1;
    }
    return toWrite;
}

// Tries again the bytes held by a failed write below; true (the message
// in interp) when that fails too. They stay held. Side effects: may run a
// script of a layer below.
static bool HeldWriteFails(Vok_ChannelInstance *inst, Tcl_Interp *interp) {
    if (inst->out.heldErrno == 0) return false;
    int err = VokDrainPending(inst);
    if (err == 0 || err == EAGAIN) return false;
    inst->out.heldErrno = err;
    Tcl_SetErrno(err);
    if (interp != nullptr) {
        Tcl_AppendResult(interp, "error writing \"", Tcl_GetChannelName(VokBelow(inst)),
                         "\": ", Tcl_PosixError(interp), nullptr);
    }
    return true;
}

// -flush of an attached compressor: its codec writes out everything given
// so far; the bytes reach the channel below as a write's do. Side
// effects: may run a script (a layer's below, a clear procedure's).
int VokFlushCodec(Vok_ChannelInstance *inst, const Vok_StreamControls *c, Tcl_Interp *interp,
                  const char *value) {
    bool full = std::strcmp(value, "full") == 0;
    if (!full && std::strcmp(value, "sync") != 0) {
        if (interp != nullptr) {
            Tcl_AppendResult(interp, "bad value for -flush \"", value,
                             "\": must be sync or full", nullptr);
            vok::ErrorCode(interp, vok::kOption);
        }
        return TCL_ERROR;
    }
    BusyGuard busy(inst);
    if (!busy.Run([&] { VokRealign(busy); })) return TCL_ERROR;
    if (HeldWriteFails(inst, interp)) return TCL_ERROR;
    inst->out.writtenDown = 0;
    inst->out.writeErrno = 0;
    int r = TCL_OK;
    if (!busy.Run([&] { r = c->flush(inst->writeCtrl, full, interp); })) return TCL_ERROR;
    inst->seekState.down += inst->out.writtenDown;
    inst->out.writtenDown = 0;
    // A flush delivers its bytes or says why not.
    if (r == TCL_OK && HeldWriteFails(inst, interp)) r = TCL_ERROR;
    return r;
}

} // extern "C"
