// stream.cpp -- the decompressor shared by the compressors (stream.h):
// frames one after another, the held input and pending output of a reader,
// the rest after the end of the data, the finish before an unstack.

#include "stream.h"

#include <cstddef>

namespace vok {

namespace {

// Keeps the first input after the end of the data, in one or two pieces,
// for the channel below.
void StoreRest(StreamDecoder *d, const unsigned char *a, int aLen,
               const unsigned char *b = nullptr, int bLen = 0) {
    if (aLen < 0) aLen = 0;
    if (bLen < 0) bLen = 0;
    if (aLen + bLen <= 0 || d->rest != nullptr) return;
    d->rest = static_cast<unsigned char *>(VokAlloc(aLen + bLen));
    if (aLen > 0) std::memcpy(d->rest, a, (size_t)aLen);
    if (bLen > 0) std::memcpy(d->rest + aLen, b, (size_t)bLen);
    d->restLen = aLen + bLen;
}

bool MoreFrames(const StreamDecoder *d) {
    return d->lib->moreFrames == nullptr || d->lib->moreFrames(d->state);
}

// Input after the end of the data: noted as trailing where that is an
// error, and kept.
void KeepRest(StreamDecoder *d, const unsigned char *a, int aLen,
              const unsigned char *b = nullptr, int bLen = 0) {
    if (aLen + bLen <= 0) return;
    if (d->lib->trailing != kTrailingKeep && MoreFrames(d)) d->trailing = 1;
    StoreRest(d, a, aLen, b, bLen);
}

// Keeps what follows the data when the bytes after a frame start none:
// the zero bytes taken as padding so far (which were none), the magic
// bytes gathered and the input.
void KeepPaddedRest(StreamDecoder *d, StreamIo *io) {
    if (d->padLen == 0 || d->padLen > kMaxRun) {
        KeepRest(d, d->magic, d->magicLen, io->in, (int)io->inLen);
        return;
    }
    int zeros = (int)d->padLen;
    int n = zeros + d->magicLen;
    auto *front = static_cast<unsigned char *>(VokAlloc((size_t)n));
    std::memset(front, 0, (size_t)zeros);
    if (d->magicLen > 0) std::memcpy(front + zeros, d->magic, (size_t)d->magicLen);
    KeepRest(d, front, n, io->in, (int)io->inLen);
    VokFree(front);
}

// Keeps the input the library has not taken yet; input that lies in held
// already stays where it is.
void HoldInput(StreamDecoder *d, const StreamIo &io, bool fromHeld) {
    int n = (int)io.inLen;
    if (fromHeld) {
        d->heldStart = (int)(io.in - d->held);
    } else {
        if (n > d->heldRoom) {
            if (d->held != nullptr) VokFree(d->held);
            d->held = static_cast<unsigned char *>(VokAlloc(n));
            d->heldRoom = n;
        }
        std::memcpy(d->held, io.in, (size_t)n);
        d->heldStart = 0;
    }
    d->heldLen = n;
}

// Starts the next frame: the library is readied and takes the magic
// bytes gathered, with output room for one byte (no magic makes output).
int NextFrame(StreamDecoder *d, Tcl_Interp *interp) {
    const DecoderLib *lib = d->lib;
    if (lib->reset(d->state, interp) != TCL_OK) return TCL_ERROR;
    d->frameEnded = 0;
    d->frameIn = 0;
    StreamIo io = {d->magic, (size_t)d->magicLen, nullptr, 0};
    int n = d->magicLen;
    d->magicLen = 0;
    d->padLen = 0;
    while (io.inLen > 0) {
        unsigned char probe;
        io.out = &probe;
        io.outLen = 1;
        size_t before = io.inLen;
        int r = lib->step(d->state, &io, 0);
        if (r < 0) {
            lib->report(d->state, r, "decompressor", interp);
            d->failCode = r;
            return TCL_ERROR;
        }
        if (io.inLen == before) break;
    }
    d->frameIn = n - (long long)io.inLen;
    return TCL_OK;
}

// After the end of a frame: gathers the bytes that may start the next
// one (they may come in pieces). Returns 1 when the next frame goes on
// with the input, 0 when the input is used up or the data has ended (the
// rest kept), -1 on a failure.
int AfterFrame(StreamDecoder *d, StreamIo *io, bool immediate, Tcl_Interp *interp) {
    const DecoderLib *lib = d->lib;
    if (!MoreFrames(d)) {
        d->dataEnded = 1;
        StoreRest(d, io->in, (int)io->inLen);
        io->inLen = 0;
        return 0;
    }
    while (d->magicLen < lib->magicLen && io->inLen > 0) {
        unsigned char byte = *io->in;
        bool padding = lib->padUnit > 0 && d->magicLen == 0;
        if (padding && byte == 0) {
            d->padLen++;
            io->in++;
            io->inLen--;
            continue;
        }
        if (!lib->fitsMagic(d->magic, d->magicLen, byte) ||
            (padding && d->padLen % lib->padUnit != 0)) {
            if (immediate && lib->trailing == kTrailingFeed) break;
            d->dataEnded = 1;
            KeepPaddedRest(d, io);
            d->magicLen = 0;
            io->inLen = 0;
            return 0;
        }
        d->magic[d->magicLen++] = byte;
        io->in++;
        io->inLen--;
    }
    if (d->magicLen < lib->magicLen && io->inLen == 0) return 0;
    return NextFrame(d, interp) == TCL_OK ? 1 : -1;
}

// Decodes a run. With dest, output fills dest (*made says how much), the
// input left once it is full is held, and a full dest with no input left
// may leave output in the library: the next call then passes no input.
// Without dest, output leaves in rounds through the write procedure.
int Run(StreamDecoder *d, unsigned char *buffer, int bufLen, unsigned char *dest, int room,
        int *made, Tcl_Interp *interp) {
    const DecoderLib *lib = d->lib;
    *made = 0;
    bool fromHeld = bufLen <= 0 && d->heldLen > 0;
    if (fromHeld) {
        buffer = d->held + d->heldStart;
        bufLen = d->heldLen;
        d->heldLen = 0;
    }
    if (d->dataEnded) {
        KeepRest(d, buffer, bufLen);
        return TCL_OK;
    }
    if (bufLen <= 0 && !d->pending) return TCL_OK;
    if (bufLen < 0) bufLen = 0;
    d->pending = 0;
    bool first = !d->started && bufLen > 0;
    if (first) {
        d->started = 1;
        if (lib->begin != nullptr) lib->begin(d->state, buffer, bufLen);
    }
    StreamIo io = {buffer, (size_t)bufLen, nullptr, 0};
    RoundOutput<kStreamStage> out(d, interp);
    bool direct = dest != nullptr;
    if (!direct && d->frameIn == 0 && !d->frameEnded && bufLen > 0) {
        out.Expect(lib->sizeHint != nullptr ? lib->sizeHint(d->state, buffer, bufLen) : bufLen);
    }
    for (;;) {
        if (d->frameEnded) {
            if (io.inLen == 0) return direct ? TCL_OK : out.Finish();
            if (direct && *made >= room) {
                // What follows a frame is held as it is: a reader that goes
                // now leaves the channel below right after the frame.
                HoldInput(d, io, fromHeld);
                return TCL_OK;
            }
            int next = AfterFrame(d, &io, !direct, interp);
            if (next < 0) {
                if (!direct) out.FinishAfterFailure();
                return TCL_ERROR;
            }
            if (next == 0) return direct ? TCL_OK : out.Finish();
        }
        unsigned avail = 0;
        if (direct) {
            if (*made >= room) {
                if (io.inLen > 0) {
                    HoldInput(d, io, fromHeld);
                } else {
                    d->pending = 1;
                }
                return TCL_OK;
            }
            io.out = dest + *made;
            io.outLen = (size_t)(room - *made);
        } else {
            io.out = out.Begin(&avail);
            if (io.out == nullptr) return TCL_ERROR;
            io.outLen = avail;
        }
        size_t inBefore = io.inLen, outBefore = io.outLen;
        int r = lib->step(d->state, &io, !direct && out.Lends() ? kStepAllOut : 0);
        if (r < 0) {
            lib->report(d->state, r, "decompressor", interp);
            // A failed check ends the frame: what follows it goes back to
            // the channel below as after a sound one.
            if (d->failCode == 0) StoreRest(d, io.in, (int)io.inLen);
            d->failCode = r;
            if (!direct) out.FinishAfterFailure();
            return TCL_ERROR;
        }
        d->frameIn += (long long)(inBefore - io.inLen);
        size_t produced = outBefore - io.outLen;
        if (direct) {
            *made += (int)produced;
        } else {
            int res = out.End((unsigned)io.outLen);
            if (res != TCL_OK) return res;
        }
        if (r == kStepEnd) {
            d->frameEnded = 1;
            if (!MoreFrames(d)) {
                d->dataEnded = 1;
                StoreRest(d, io.in, (int)io.inLen);
                return direct ? TCL_OK : out.Finish();
            }
            continue;
        }
        // Room is left: the library wants input, or can take no more.
        if (io.outLen > 0 && (io.inLen == 0 || (produced == 0 && io.inLen == inBefore))) {
            return direct ? TCL_OK : out.Finish();
        }
    }
}

int ConvertInto(Vok_ControlBlock ctrl, unsigned char *buf, int len, unsigned char *dest,
                int room, int *made, Tcl_Interp *interp) {
    return Run(static_cast<StreamDecoder *>(ctrl), buf, len, dest, room, made, interp);
}

int Held(Vok_ControlBlock ctrl) {
    auto *d = static_cast<StreamDecoder *>(ctrl);
    return d->heldLen > 0 ? d->heldLen : d->pending;
}

void TakeRest(Vok_ControlBlock ctrl, unsigned char **data, int *len) {
    auto *d = static_cast<StreamDecoder *>(ctrl);
    *data = d->rest;
    *len = d->restLen;
    d->rest = nullptr;
    d->restLen = 0;
}

// The data the reader did not take ends the finish: the input held for
// it goes back as it is.
int DataLeft(StreamDecoder *d, const unsigned char *buf, int len) {
    StoreRest(d, d->held + d->heldStart, d->heldLen, buf, len);
    d->heldLen = 0;
    d->pending = 0;
    d->dataEnded = 1;
    return VOK_FINISH_DONE;
}

// Before an unstack: the library goes on with output room for one byte,
// so that it takes the end of the frame (its trailer, which it checks)
// and nothing the reader did not have. Damaged input found before is the
// error again.
int Finish(Vok_ControlBlock ctrl, unsigned char *buf, int len, Tcl_Interp *interp) {
    auto *d = static_cast<StreamDecoder *>(ctrl);
    const DecoderLib *lib = d->lib;
    unsigned char probe;
    if (d->failCode != 0) {
        lib->report(d->state, d->failCode, "decompressor", interp);
        d->dataEnded = 1;
        StoreRest(d, buf, len);
        return VOK_FINISH_ERROR;
    }
    if (d->heldLen > 0) return DataLeft(d, buf, len);
    if (d->pending) {
        // A full buffer: the library may or may not have more output.
        StreamIo io = {nullptr, 0, &probe, 1};
        int r = lib->step(d->state, &io, 0);
        d->pending = 0;
        if (r == kStepEnd) d->frameEnded = 1;
        if (r >= 0 && io.outLen == 0) return DataLeft(d, buf, len);
    }
    if (d->dataEnded || d->frameEnded) {
        // Bytes that might have begun another frame go back too.
        StoreRest(d, d->magic, d->magicLen, buf, len);
        d->magicLen = 0;
        d->dataEnded = 1;
        return VOK_FINISH_DONE;
    }
    if (len <= 0) return d->frameIn > 0 ? VOK_FINISH_NEED : VOK_FINISH_DONE;
    StreamIo io = {buf, (size_t)len, nullptr, 0};
    for (;;) {
        size_t inBefore = io.inLen;
        io.out = &probe;
        io.outLen = 1;
        int r = lib->step(d->state, &io, 0);
        if (r < 0) {
            lib->report(d->state, r, "decompressor", interp);
            StoreRest(d, io.in, (int)io.inLen);
            d->failCode = r;
            return VOK_FINISH_ERROR;
        }
        d->frameIn += (long long)(inBefore - io.inLen);
        bool stuck = io.outLen > 0 && io.inLen == inBefore;
        if (r == kStepEnd || io.outLen == 0 || stuck) {
            d->frameEnded = r == kStepEnd;
            d->dataEnded = 1;
            StoreRest(d, io.in, (int)io.inLen);
            return VOK_FINISH_DONE;
        }
        if (io.inLen == 0) return VOK_FINISH_NEED;
    }
}

} // namespace

const Vok_StreamControls kStreamDecControls = {TakeRest, ConvertInto, Held, nullptr, Finish};

size_t StreamDecSize(const DecoderLib *lib) {
    return StateOffset(sizeof(StreamDecoder)) + lib->stateSize;
}

StreamDecoder *StreamDecCreate(const DecoderLib *lib, ClientData writeClientData,
                               Vok_WriteProc *writeProc, const void *options,
                               Tcl_Interp *interp, const char *what) {
    void *room = AllocCodecBlock(StreamDecSize(lib), interp, what);
    if (room == nullptr) return nullptr;
    StreamDecoder *d = StreamDecPlace(lib, room, writeClientData, writeProc, options, interp);
    if (d == nullptr) VokFree(room);
    return d;
}

StreamDecoder *StreamDecPlace(const DecoderLib *lib, void *room, ClientData writeClientData,
                              Vok_WriteProc *writeProc, const void *options,
                              Tcl_Interp *interp) {
    StreamDecoder *d = PlaceStreamBlock<StreamDecoder>(room, lib, writeClientData, writeProc);
    return lib->init(d->state, options, interp) == TCL_OK ? d : nullptr;
}

void StreamDecRelease(Vok_ControlBlock ctrl, ClientData) {
    auto *d = static_cast<StreamDecoder *>(ctrl);
    if (d->front != nullptr) d->frontProcs->release(d->front);
    d->lib->end(d->state);
    if (d->rest != nullptr) VokFree(d->rest);
    if (d->held != nullptr) VokFree(d->held);
}

void StreamDecDelete(Vok_ControlBlock ctrl, ClientData cd) {
    StreamDecRelease(ctrl, cd);
    VokFree(ctrl);
}

int StreamDecConvertOwn(Vok_ControlBlock ctrl, unsigned char *buf, int len, Tcl_Interp *interp,
                        ClientData) {
    int made;
    return Run(static_cast<StreamDecoder *>(ctrl), buf, len, nullptr, 0, &made, interp);
}

int StreamDecConvertBuf(Vok_ControlBlock ctrl, unsigned char *buf, int len, Tcl_Interp *interp,
                        ClientData cd) {
    auto *d = static_cast<StreamDecoder *>(ctrl);
    if (d->front != nullptr && len > 0 && !d->frontProcs->serial(d->front)) {
        return d->frontProcs->convert(d->front, buf, len, interp);
    }
    return StreamDecConvertOwn(ctrl, buf, len, interp, cd);
}

// At the end of the data: drains what the library still holds. Data that
// ends inside a frame was cut short: that is an error, not a shorter
// result; so are the first bytes of a frame's magic, and input after the
// last frame where that is an error. A reader that left output or input
// for its next read has gone (closed, unstacked): nothing more is decoded.
int StreamDecFlush(Vok_ControlBlock ctrl, Tcl_Interp *interp, ClientData) {
    auto *d = static_cast<StreamDecoder *>(ctrl);
    const DecoderLib *lib = d->lib;
    if (d->front != nullptr && d->frontProcs->finish(d->front, interp) != TCL_OK) return TCL_ERROR;
    if (d->pending || d->heldLen > 0) return TCL_OK;
    if (d->trailing && d->restLen > 0) {
        lib->report(d->state, kCodeTrailing, "decompressor/flush", interp);
        return TCL_ERROR;
    }
    if (d->dataEnded) return TCL_OK;
    if (d->frameEnded) {
        if (d->magicLen == 0 && (lib->padUnit == 0 || d->padLen % lib->padUnit == 0)) {
            return TCL_OK;
        }
        lib->report(d->state, d->magicLen == 0 ? kCodeTrailing : lib->cutCode,
                    "decompressor/flush", interp);
        return TCL_ERROR;
    }
    RoundOutput<kStreamStage> out(d, interp);
    StreamIo io = {d->outBuffer, 0, nullptr, 0};
    int r;
    for (;;) {
        unsigned avail;
        io.out = out.Begin(&avail);
        if (io.out == nullptr) return TCL_ERROR;
        io.outLen = avail;
        r = lib->step(d->state, &io, kStepFinish);
        if (r < 0) {
            lib->report(d->state, r, "decompressor/flush", interp);
            out.FinishAfterFailure();
            return TCL_ERROR;
        }
        bool progress = io.outLen < avail;
        int res = out.End((unsigned)io.outLen);
        if (res != TCL_OK) return res;
        if (r == kStepEnd || (!progress && io.outLen > 0)) break;
    }
    if (out.Finish() != TCL_OK) return TCL_ERROR;
    if (r == kStepEnd) {
        d->frameEnded = 1;
        return TCL_OK;
    }
    lib->report(d->state, lib->cutCode, "decompressor/flush", interp);
    return TCL_ERROR;
}

void StreamDecClear(Vok_ControlBlock ctrl, ClientData) {
    auto *d = static_cast<StreamDecoder *>(ctrl);
    (void)d->lib->reset(d->state, nullptr);
    d->frameIn = 0;
    d->started = 0;
    d->heldLen = 0;
    d->pending = 0;
    d->frameEnded = 0;
    d->dataEnded = 0;
    d->trailing = 0;
    d->failCode = 0;
    d->magicLen = 0;
    d->padLen = 0;
    if (d->rest != nullptr) VokFree(d->rest);
    d->rest = nullptr;
    d->restLen = 0;
}

// No limit on the read-ahead (the channel driver reads in blocks and gets
// back what follows the data), nothing once the data has ended.
int StreamDecMaxRead(Vok_ControlBlock ctrl, ClientData) {
    return static_cast<StreamDecoder *>(ctrl)->dataEnded ? 0 : -1;
}

} // namespace vok
