// read.cpp -- the read side of an attached transformation: the input
// procedure, the read buffer the read side's codec writes into, and what
// a decompressor read past the end of its data.

#include "channelInt.h"

#include <cerrno>
#include <cstdio>

extern "C" {

// Hands the input the read side's decoder read past the end of its data
// back to the channel below, so that it reads on from there once this
// layer is gone. At the close of the whole channel Tcl refuses it.
// Runs no script (the decompressors' controls run none).
void VokGiveBackRest(Vok_ChannelInstance *inst) {
    const Vok_StreamControls *c = VokCodecControls(inst->readProcs);
    if (c == nullptr || c->takeRest == nullptr) return;
    unsigned char *rest;
    int len;
    c->takeRest(inst->readCtrl, &rest, &len);
    if (rest == nullptr) return;
    Tcl_Ungets(VokBelow(inst), reinterpret_cast<const char *>(rest), len, 0);
    VokFree(rest);
}

// A decoder that reads ahead holds input not decoded yet, or its data has
// ended: the next read gives bytes or the end of input without the channel
// below, so the event loop must be told. Runs no script (as above).
bool VokReadSideReady(Vok_ChannelInstance *inst) {
    const Vok_StreamControls *c = VokCodecControls(inst->readProcs);
    if (c == nullptr || c->takeRest == nullptr) return false;
    if (c->held != nullptr && c->held(inst->readCtrl) > 0) return true;
    return inst->readProcs->maxReadProc(inst->readCtrl, inst->clientData) == 0;
}

// Read-buffer procedure of the read side. Runs no script.
int VokWriteToReadBuffer(ClientData clientData, unsigned char *out, int outLen, Tcl_Interp *) {
    auto *inst = static_cast<Vok_ChannelInstance *>(clientData);
    if (VokResultAppend(&inst->readBuffer, out, outLen) == TCL_OK) return TCL_OK;
    // The read that fails says why, not "invalid argument".
    char msg[96];
    std::snprintf(msg, sizeof msg, "not enough memory for %lld bytes of decoded input",
                  (long long)inst->readBuffer.used + outLen);
    static const char *const kOptions[] = {"-code", "1", "-errorcode",
                                           "POSIX ENOMEM {not enough memory}"};
    Tcl_Obj *failure = Tcl_NewListObj(0, nullptr);
    for (const char *word : kOptions) {
        Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewStringObj(word, -1));
    }
    Tcl_ListObjAppendElement(nullptr, failure, Tcl_NewStringObj(msg, -1));
    Tcl_IncrRefCount(failure);
    VokCodecFailed(VokWriteToReadBuffer, inst, failure);
    Tcl_DecrRefCount(failure);
    return TCL_ERROR;
}

// Counts bytes a decoder made straight into the reader's buffer as if they
// had passed through the (then empty) read buffer.
static void TakeMade(Vok_ChannelInstance *inst, char **buf, int *toRead, int *got, int made) {
    Vok_SeekState *s = &inst->seekState;
    *buf += made;
    *toRead -= made;
    *got += made;
    s->up += made;
    s->upBufStart += made;
    s->upBufEnd += made;
}

// Read-ahead of a decoder that gives back what follows its data.
constexpr int kReadAhead = 16384;

// Input: decoded bytes come from the read buffer; each turn of the loop
//  1. delivers what the buffer holds (past a seek's skipped bytes), done
//     once toRead bytes are delivered;
//  2. reports a read-side failure, after the bytes decoded before it;
//  3. for a decompressor: returns what is delivered, or decodes the
//     input it held first; narrows the read below to what the codec asks
//     for (maxReadProc);
//  4. reads below: an error or would-block ends the call (bytes already
//     delivered first); at the end of input the codec is flushed once and
//     what it gives is delivered; no bytes yet on a non-blocking channel is
//     EAGAIN;
//  5. feeds the raw bytes to the codec, which fills the buffer (a
//     decompressor reads ahead and decodes straight into the caller's
//     buffer), and counts them below.
// Side effects: may run a script (the read side's codec, a read below
// through a layer that runs one). Such a script may close the channel:
// every such step runs through the guard's Run, which stops the call when
// it did.
int VokDriverInput(ClientData instanceData, char *buf, int toRead, int *errorCodePtr) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    Vok_SeekState *s = &inst->seekState;
    ClientData cd = inst->clientData;
    int got = 0;
    *errorCodePtr = 0;
    if (toRead <= 0) return 0;
    if (LeftAtExit(inst, errorCodePtr)) return -1;
    BusyGuard busy(inst);
    for (;;) {
        if (s->up > s->upBufStart) VokResultDiscard(&inst->readBuffer, (int)(s->up - s->upBufStart));
        int k = VokResultTake(&inst->readBuffer, reinterpret_cast<unsigned char *>(buf), toRead);
        buf += k;
        toRead -= k;
        got += k;
        s->up += k;
        if (toRead == 0) return got;
        if (inst->readError != 0) {
            // Input could not be decoded or read: report it once the bytes
            // decoded before it have been delivered.
            if (got > 0) return got;
            *errorCodePtr = inst->readError;
            inst->readError = 0;
            VokReportFailure(inst, &inst->readFailure);
            return -1;
        }
        // A decompressor's bytes decoded by now are delivered: waiting below
        // for more could block a reader whose peer waits for an answer.
        const Vok_StreamControls *controls = VokCodecControls(inst->readProcs);
        if (got > 0 && controls != nullptr) return got;
        // Input the decoder held because the last buffer filled comes first.
        if (controls != nullptr && controls->held != nullptr && controls->held(inst->readCtrl) > 0) {
            int made;
            int converted = controls->convertInto(inst->readCtrl, nullptr, 0,
                                                  reinterpret_cast<unsigned char *>(buf), toRead,
                                                  &made, nullptr);
            TakeMade(inst, &buf, &toRead, &got, made);
            if (converted != TCL_OK) inst->readError = EINVAL;
            continue;
        }
        // The codec may limit how far to read below; the bytes decoded are
        // delivered whatever the limit.
        int want = toRead;
        if (inst->readProcs->maxReadProc != nullptr) {
            int m = -1;
            if (!busy.Run([&] { m = inst->readProcs->maxReadProc(inst->readCtrl, cd); },
                          errorCodePtr)) {
                return -1;
            }
            if (m >= 0 && m < want) want = m;
            if (want <= 0) return got;
        }
        // A decoder that gives back what it reads past its data reads ahead
        // in blocks of kReadAhead bytes, and decodes straight into the
        // caller's buffer, no more than it holds.
        char ahead[kReadAhead];
        char *raw = buf;
        bool direct = controls != nullptr && controls->convertInto != nullptr;
        if (direct) {
            raw = ahead;
            want = kReadAhead;
        }
        int n = VokBelowRead(inst, raw, want);
        if (n < 0) {
            int err = Tcl_GetErrno();
            if (got > 0) {
                // The bytes already in buf are delivered; a real error is
                // reported by the next call, a would-block is not.
                if (err != EAGAIN) inst->readError = err != 0 ? err : EIO;
                return got;
            }
            *errorCodePtr = err;
            return -1;
        }
        if (n == 0) {
            if (VokBelowEof(inst)) {
                if (inst->readIsFlushed) return got;
                inst->readIsFlushed = 1;
                bool live = busy.Run([&] {
                    if (inst->readProcs->flushProc(inst->readCtrl, nullptr, cd) != TCL_OK) {
                        inst->readError = EINVAL;
                    }
                }, errorCodePtr);
                if (!live) return -1;
                if (s->seekable && s->ratio.downBytes > 1) s->downAhead -= s->ratio.downBytes;
                if (inst->readBuffer.used > 0 || inst->readError != 0) continue;
                return got;
            }
            if (got == 0 && (inst->flags & VOK_NONBLOCKING)) {
                *errorCodePtr = EAGAIN;
                return -1;
            }
            return got;
        }
        int converted = TCL_OK;
        bool live = busy.Run([&] {
            if (direct) {
                int made;
                converted = controls->convertInto(
                    inst->readCtrl, reinterpret_cast<unsigned char *>(raw), n,
                    reinterpret_cast<unsigned char *>(buf), toRead, &made, nullptr);
                TakeMade(inst, &buf, &toRead, &got, made);
            } else {
                converted = vok::ConvertRun(inst->readProcs, inst->readCtrl,
                                            reinterpret_cast<unsigned char *>(raw), n, nullptr, cd);
            }
        }, errorCodePtr);
        if (!live) return -1;
        // The raw bytes are consumed either way, so positions stay right.
        s->down += n;
        if (s->seekable) {
            s->downAhead = (s->downAhead + n % s->ratio.downBytes) % s->ratio.downBytes;
        }
        if (converted != TCL_OK) inst->readError = EINVAL;
    }
}

} // extern "C"
