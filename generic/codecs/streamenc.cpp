// streamenc.cpp -- the compressor shared by the compressors (stream.h):
// runs, flushes and the end of a frame over a library's adapter, output in
// rounds through the kit's output.

#include "stream.h"

#include <cstddef>

namespace vok {

namespace {

// Steps the library under an action until the input is taken and, for a
// flush or finish, the library reports it complete.
int EncRun(StreamEncoder *e, const unsigned char *buf, size_t len, int action,
           const char *context, Tcl_Interp *interp) {
    const EncoderLib *lib = e->lib;
    if (e->ended) {
        if (lib->reset(e->state, interp) != TCL_OK) return TCL_ERROR;
        e->ended = 0;
    }
    RoundOutput<kStreamStage> out(e, interp);
    // A result of the compressed size at most, made once, when the first
    // run is all of the input.
    if (!e->started && action == kEncRun && lib->bound != nullptr) {
        out.Expect(lib->bound(e->state, (long long)len));
    }
    e->started = 1;
    StreamIo io = {buf, len, nullptr, 0};
    for (;;) {
        unsigned avail;
        io.out = out.Begin(&avail);
        if (io.out == nullptr) return TCL_ERROR;
        io.outLen = avail;
        size_t inBefore = io.inLen;
        int r = lib->step(e->state, &io, action);
        if (r < 0) {
            lib->report(e->state, r, context, interp);
            out.FinishAfterFailure();
            return TCL_ERROR;
        }
        bool progress = io.outLen < avail || io.inLen < inBefore;
        int res = out.End((unsigned)io.outLen);
        if (res != TCL_OK) return res;
        if (action == kEncRun) {
            if (io.inLen == 0 && (io.outLen > 0 || !progress)) break;
        } else if (r == kStepEnd && io.inLen == 0) {
            break;
        }
    }
    if (action == kEncFinish) e->ended = 1;
    return out.Finish();
}

int FlushNow(Vok_ControlBlock ctrl, int full, Tcl_Interp *interp) {
    auto *e = static_cast<StreamEncoder *>(ctrl);
    if (e->ended) return TCL_OK;
    return EncRun(e, nullptr, 0, full ? kEncFullFlush : kEncFlush, "compressor/flush", interp);
}

} // namespace

const Vok_StreamControls kStreamEncControls = {nullptr, nullptr, nullptr, FlushNow, nullptr};

StreamEncoder *StreamEncCreate(const EncoderLib *lib, ClientData writeClientData,
                               Vok_WriteProc *writeProc, const void *options,
                               Tcl_Interp *interp, const char *what) {
    void *room = AllocCodecBlock(StateOffset(sizeof(StreamEncoder)) + lib->stateSize, interp, what);
    if (room == nullptr) return nullptr;
    StreamEncoder *e = PlaceStreamBlock<StreamEncoder>(room, lib, writeClientData, writeProc);
    if (lib->init(e->state, options, interp) != TCL_OK) {
        VokFree(e);
        return nullptr;
    }
    return e;
}

void StreamEncDelete(Vok_ControlBlock ctrl, ClientData) {
    auto *e = static_cast<StreamEncoder *>(ctrl);
    e->lib->end(e->state);
    VokFree(e);
}

int StreamEncConvertBuf(Vok_ControlBlock ctrl, unsigned char *buf, int len, Tcl_Interp *interp,
                        ClientData) {
    if (len <= 0) return TCL_OK;
    return EncRun(static_cast<StreamEncoder *>(ctrl), buf, (size_t)len, kEncRun, "compressor",
                  interp);
}

// Ends the frame; after a -flush that ended it with nothing written since,
// it has ended already.
int StreamEncFlush(Vok_ControlBlock ctrl, Tcl_Interp *interp, ClientData) {
    auto *e = static_cast<StreamEncoder *>(ctrl);
    if (e->ended) return TCL_OK;
    return EncRun(e, nullptr, 0, kEncFinish, "compressor/flush", interp);
}

void StreamEncClear(Vok_ControlBlock ctrl, ClientData) {
    auto *e = static_cast<StreamEncoder *>(ctrl);
    (void)e->lib->reset(e->state, nullptr);
    e->ended = 0;
}

} // namespace vok
