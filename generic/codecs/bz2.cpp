// bz2.cpp -- the bz2 command: bzip2 streams compressed and decompressed
// through the run-time bound bz table.
//
// Output leaves in rounds of at most kOutSize bytes; input runs go to the
// library whole. The streams are never reset: a cleared instance simply
// continues its stream. Decompressing reads streams one after another, as
// bzip2 -dc does; -flush on an attached compressor ends the stream and
// starts the next one with the data that follows.
//
// An attached reader decodes into the reader's buffer, no more than it
// holds, keeping the input left and the output bzip2 still has for the
// next read; its data ends at the end of a stream that no other follows,
// and what follows is handed back to the channel below.

#include "compress.h"
#include "loader.h"
#include "bz2par.h"
#include "parblock.h"

namespace {

using namespace vok;

constexpr int kOutSize = 32768; // bytes per output round
constexpr int kDefaultLevel = 9;

// Option record of one invocation; the direction must stay first.
struct Bz2Options {
    int32_t mode;  // VOK_DIRECTION_UNSET, _ENCODE (compress) or _DECODE
    int32_t level; // 1..9: bzip2's block size in units of 100k
    int32_t threads; // -threads: 1 (one), 0 (one per core) or more
};
VOK_DIRECTION_FIRST(Bz2Options, mode);

struct Bz2Encoder {
    Vok_WriteProc *writeProc;   // output procedure
    ClientData writeClientData; // its client data
    bz_stream stream;           // bzip2's state, bzip2's own allocator
    int level;                  // block size, for the streams that follow
    int ended;                  // the stream is complete; data starts another
    Bz2ParEnc *par;             // the compressor on threads, or NULL
    unsigned char outBuffer[kOutSize];
};

struct Bz2Decoder {
    Vok_WriteProc *writeProc;   // output procedure
    ClientData writeClientData; // its client data
    bz_stream stream;           // bzip2's state, bzip2's own allocator
    Bz2ParDec *par;             // the decompressor on threads in front, or NULL
    unsigned char outBuffer[kOutSize];
    int lastResult;             // result of the latest bzDecompress of a conversion
    // Decoding into a reader's buffer:
    int pending;                // the buffer filled with no input left: output may wait
    int dataEnded;              // no stream follows the last: no more input wanted
    int failCode;               // bzip2's code for damaged input, or 0
    unsigned char magic[4];     // bytes after a stream's end that may start the next
    int magicLen;               // their count
    unsigned char *rest;        // input after the end of the data, or NULL
    int restLen;                // its length
    unsigned char *held;        // input not decoded yet: the reader's buffer was full
    int heldStart;              // where it starts in held
    int heldLen;                // its length
    int heldRoom;               // bytes allocated for held
};

// A stream starts with "BZh" and its block size, a digit 1 to 9.
constexpr int kMagicLen = 4;
inline bool FitsMagic(int at, unsigned char byte) {
    return at < 3 ? byte == static_cast<unsigned char>("BZh"[at]) : byte >= '1' && byte <= '9';
}

// Texts for bzip2's (negative) result codes, indexed by -code.
constexpr const char *kBz2Texts[] = {
    nullptr,                       // 0
    "sequence error",              // -1 BZ_SEQUENCE_ERROR
    "param error",                 // -2 BZ_PARAM_ERROR
    "not enough memory available", // -3 BZ_MEM_ERROR
    "incoming data corrupted",     // -4 BZ_DATA_ERROR
    "magic number corrupted",      // -5 BZ_DATA_ERROR_MAGIC
    "io error",                    // -6 BZ_IO_ERROR
    "unexpected eof",              // -7 BZ_UNEXPECTED_EOF
    "output buffer full",          // -8 BZ_OUTBUFF_FULL
};
constexpr int kBz2TextCount = sizeof kBz2Texts / sizeof kBz2Texts[0];
static_assert(BZ_OUTBUFF_FULL == -8 && BZ_SEQUENCE_ERROR == -1, "bzip2's codes");

// Appends "bz2lib error (context): text" when there is an interpreter.
void Bz2Error(Tcl_Interp *interp, const char *context, int code) {
    if (interp == nullptr) return;
    const char *text = (code < 0 && -code < kBz2TextCount) ? kBz2Texts[-code] : "?";
    Tcl_AppendResult(interp, "bz2lib error (", context, "): ", text, nullptr);
    vok::ErrorCode(interp, code == BZ_MEM_ERROR ? vok::kLimit : vok::kData,
                   code == BZ_MEM_ERROR ? "MEMORY" : "bz2");
}

// Gives the stream the room of its next round.
inline bool BeginRound(RoundOutput<kOutSize> &out, bz_stream *s) {
    s->next_out = reinterpret_cast<char *>(out.Begin(&s->avail_out));
    return s->next_out != nullptr;
}

// Codec and option procedures, declared through the contract's types.
Vok_CreateOptionProc Bz2CreateOptions;
Vok_SetObjOptionProc Bz2SetOption;
Vok_CheckOptionProc Bz2CheckOptions;
Vok_CreateCtrlBlockProc Bz2EncCreate;
Vok_DeleteCtrlBlockProc Bz2EncDelete;
Vok_TransformBufferProc Bz2EncConvertBuf;
Vok_FlushTransformProc Bz2EncFlush;
Vok_CreateCtrlBlockProc Bz2DecCreate;
Vok_DeleteCtrlBlockProc Bz2DecDelete;
Vok_TransformBufferProc Bz2DecConvertBuf;
Vok_FlushTransformProc Bz2DecFlush;
Vok_QueryMaxReadProc Bz2DecMaxRead;

// ---------------------------------------------------------------- options

Vok_Options Bz2CreateOptions(ClientData) {
    auto *o = static_cast<Bz2Options *>(VokAlloc(sizeof(Bz2Options)));
    o->mode = VOK_DIRECTION_UNSET;
    o->level = kDefaultLevel;
    o->threads = 1;
    return o;
}

int Bz2SetOption(Vok_Options options, Tcl_Interp *interp, const char *optName,
                 Tcl_Obj *optValue, ClientData) {
    auto *o = static_cast<Bz2Options *>(options);
    if (IsOptionWord(optName, "-level")) {
        return SetCompressLevel(interp, optValue, kDefaultLevel, &o->level);
    }
    if (IsOptionWord(optName, "-mode")) return SetCompressMode(interp, optValue, &o->mode);
    if (IsOptionWord(optName, "-threads")) return SetThreadCount(interp, optValue, &o->threads);
    Tcl_AppendResult(interp, "unknown option '", optName,
                     "', should be '-level', '-mode' or '-threads'", nullptr);
    return vok::ErrorCode(interp, vok::kOption);
}

// Binds bzip2 first, on every invocation, then completes -mode.
int Bz2CheckOptions(Vok_Options options, Tcl_Interp *interp, Vok_BaseOptions *base,
                    ClientData) {
    if (VokLoadBZ2lib(interp) != TCL_OK) return TCL_ERROR;
    return CheckCompressMode(interp, base, &static_cast<Bz2Options *>(options)->mode);
}

// ------------------------------------------------------------- compressor

Vok_ControlBlock Bz2EncCreate(ClientData writeClientData, Vok_WriteProc *writeProc,
                              Vok_Options optInfo, Tcl_Interp *interp, ClientData) {
    auto *o = static_cast<Bz2Options *>(optInfo);
    auto *ctrl = NewStreamBlock<Bz2Encoder>(writeClientData, writeProc, interp, "bz2");
    if (ctrl == nullptr) return nullptr;
    ctrl->level = o->level;
    ctrl->ended = 0;
    // On threads when asked, as the side that is written to (or immediate).
    ctrl->par = o->threads == 1 || o->mode != VOK_DIRECTION_ENCODE
                    ? nullptr
                    : Bz2ParEncNew(o->threads, o->level, writeProc, writeClientData, Bz2Error);
    if (ctrl->par != nullptr) return ctrl;
    int r = bz.bzCompressInit(&ctrl->stream, o->level, 0, 0);
    if (r != BZ_OK) {
        Bz2Error(interp, "compressor/init", r);
        VokFree(ctrl);
        return nullptr;
    }
    return ctrl;
}

void Bz2EncDelete(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<Bz2Encoder *>(ctrlBlock);
    if (ctrl->par != nullptr) Bz2ParEncFree(ctrl->par);
    bz.bzCompressEnd(&ctrl->stream);
    VokFree(ctrl);
}

int Bz2EncConvertBuf(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                     Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<Bz2Encoder *>(ctrlBlock);
    bz_stream *s = &ctrl->stream;
    // An empty run is nothing to do; bzip2 would answer it with a param error.
    if (bufLen <= 0) return TCL_OK;
    if (ctrl->par != nullptr) return Bz2ParEncConvert(ctrl->par, buffer, bufLen, interp);
    if (ctrl->ended) {
        bz.bzCompressEnd(s);
        std::memset(s, 0, sizeof *s);
        int r = bz.bzCompressInit(s, ctrl->level, 0, 0);
        if (r != BZ_OK) {
            // Deleting the block ends the stream again: harmless on a
            // stream bzip2 did not set up.
            Bz2Error(interp, "compressor/init", r);
            return TCL_ERROR;
        }
        ctrl->ended = 0;
    }
    s->next_in = reinterpret_cast<char *>(buffer);
    s->avail_in = (unsigned)bufLen;
    RoundOutput<kOutSize> out(ctrl, interp);
    do {
        if (!BeginRound(out, s)) return TCL_ERROR;
        int r = bz.bzCompress(s, BZ_RUN);
        // After a round that filled the buffer exactly, bzip2 reports a
        // round without progress as a param error: nothing is left.
        if (r == BZ_PARAM_ERROR && s->avail_in == 0) break;
        if (r < 0) {
            Bz2Error(interp, "compressor", r);
            return TCL_ERROR;
        }
        int res = out.End(s->avail_out);
        if (res != TCL_OK) return res;
    } while (s->avail_in > 0 || s->avail_out == 0);
    return out.Finish();
}

// Ends the stream; after a -flush with nothing written since, it has
// ended already.
int Bz2EncFlush(Vok_ControlBlock ctrlBlock, Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<Bz2Encoder *>(ctrlBlock);
    bz_stream *s = &ctrl->stream;
    if (ctrl->par != nullptr) return Bz2ParEncFlush(ctrl->par, interp);
    if (ctrl->ended) return TCL_OK;
    s->next_in = nullptr;
    s->avail_in = 0;
    int r;
    RoundOutput<kOutSize> out(ctrl, interp);
    do {
        if (!BeginRound(out, s)) return TCL_ERROR;
        r = bz.bzCompress(s, BZ_FINISH);
        if (r < 0) {
            Bz2Error(interp, "compressor/flush", r);
            return TCL_ERROR;
        }
        int res = out.End(s->avail_out);
        if (res != TCL_OK) return res;
    } while (r != BZ_STREAM_END && s->avail_out == 0);
    ctrl->ended = 1;
    return out.Finish();
}

// -flush of an attached compressor: bzip2 has no flush a decompressor can
// read up to, so the stream ends here and the next data starts a new one.
int Bz2EncFlushNow(Vok_ControlBlock ctrlBlock, int, Tcl_Interp *interp) {
    return Bz2EncFlush(ctrlBlock, interp, nullptr);
}

// ----------------------------------------------------------- decompressor

Vok_ControlBlock Bz2DecCreate(ClientData writeClientData, Vok_WriteProc *writeProc,
                              Vok_Options optInfo, Tcl_Interp *interp, ClientData) {
    auto *o = static_cast<Bz2Options *>(optInfo);
    auto *ctrl = NewStreamBlock<Bz2Decoder>(writeClientData, writeProc, interp, "bz2");
    if (ctrl == nullptr) return nullptr;
    ctrl->lastResult = BZ_OK;
    ctrl->pending = 0;
    ctrl->dataEnded = 0;
    ctrl->failCode = 0;
    ctrl->magicLen = 0;
    ctrl->rest = nullptr;
    ctrl->restLen = 0;
    ctrl->held = nullptr;
    ctrl->heldStart = 0;
    ctrl->heldLen = 0;
    ctrl->heldRoom = 0;
    int r = bz.bzDecompressInit(&ctrl->stream, 0, 0);
    if (r != BZ_OK) {
        Bz2Error(interp, "decompressor/init", r);
        VokFree(ctrl);
        return nullptr;
    }
    // On threads when asked, as the side that is written to (or immediate).
    ctrl->par = o->threads == 1 || o->mode != VOK_DIRECTION_DECODE
                    ? nullptr
                    : Bz2ParDecNew(o->threads, writeProc, writeClientData, Bz2Error,
                                   Bz2DecConvertBuf, ctrl);
    return ctrl;
}

void Bz2DecDelete(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<Bz2Decoder *>(ctrlBlock);
    if (ctrl->par != nullptr) Bz2ParDecFree(ctrl->par);
    bz.bzDecompressEnd(&ctrl->stream);
    if (ctrl->rest != nullptr) VokFree(ctrl->rest);
    if (ctrl->held != nullptr) VokFree(ctrl->held);
    VokFree(ctrl);
}

// Starts the next stream after the end of one: input that follows a
// stream must be another, which bzip2 checks from its first byte.
int NextStream(Bz2Decoder *ctrl, Tcl_Interp *interp) {
    bz_stream *s = &ctrl->stream;
    char *next = s->next_in;
    unsigned avail = s->avail_in;
    bz.bzDecompressEnd(s);
    std::memset(s, 0, sizeof *s);
    int r = bz.bzDecompressInit(s, 0, 0);
    if (r != BZ_OK) {
        Bz2Error(interp, "decompressor/init", r);
        return TCL_ERROR;
    }
    s->next_in = next;
    s->avail_in = avail;
    ctrl->lastResult = BZ_OK;
    return TCL_OK;
}

int Bz2DecConvertBuf(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                     Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<Bz2Decoder *>(ctrlBlock);
    bz_stream *s = &ctrl->stream;
    if (bufLen <= 0) return TCL_OK;
    if (ctrl->par != nullptr && !Bz2ParDecSerial(ctrl->par)) {
        return Bz2ParDecConvert(ctrl->par, buffer, bufLen, interp);
    }
    s->next_in = reinterpret_cast<char *>(buffer);
    s->avail_in = (unsigned)bufLen;
    int r = ctrl->lastResult;
    RoundOutput<kOutSize> out(ctrl, interp);
    // A result is first given the size of the input, which incompressible
    // data needs, then grows as it comes.
    if (s->total_in_lo32 == 0 && s->total_in_hi32 == 0) out.Expect(bufLen);
    do {
        if (r == BZ_STREAM_END && NextStream(ctrl, interp) != TCL_OK) {
            out.FinishAfterFailure();
            return TCL_ERROR;
        }
        if (!BeginRound(out, s)) return TCL_ERROR;
        r = bz.bzDecompress(s);
        ctrl->lastResult = r;
        if (r < 0) {
            Bz2Error(interp, "decompressor", r);
            out.FinishAfterFailure();
            return TCL_ERROR;
        }
        int res = out.End(s->avail_out);
        if (res != TCL_OK) return res;
        // A stream that ended just as the buffer filled has nothing more to
        // give; asking again would be a sequence error.
    } while (s->avail_in > 0 || (s->avail_out == 0 && r != BZ_STREAM_END));
    return out.Finish();
}

// Drains what bzip2 still holds. A stream that has not ended by now was
// cut short: that is an error, not a shorter result; so are the first
// bytes of a stream's magic. A reader that left output or input for its
// next read has gone (closed, unstacked): nothing more is decoded.
int Bz2DecFlush(Vok_ControlBlock ctrlBlock, Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<Bz2Decoder *>(ctrlBlock);
    bz_stream *s = &ctrl->stream;
    if (ctrl->par != nullptr && Bz2ParDecFinish(ctrl->par, interp) != TCL_OK) return TCL_ERROR;
    if (ctrl->pending || ctrl->heldLen > 0 || ctrl->dataEnded) return TCL_OK;
    if (ctrl->lastResult == BZ_STREAM_END) {
        if (ctrl->magicLen == 0) return TCL_OK;
        Bz2Error(interp, "decompressor/flush", BZ_UNEXPECTED_EOF);
        return TCL_ERROR;
    }
    s->next_in = reinterpret_cast<char *>(ctrl->outBuffer);
    s->avail_in = 0;
    int r;
    RoundOutput<kOutSize> out(ctrl, interp);
    do {
        if (!BeginRound(out, s)) return TCL_ERROR;
        r = bz.bzDecompress(s);
        if (r < 0) {
            Bz2Error(interp, "decompressor/flush", r);
            return TCL_ERROR;
        }
        int res = out.End(s->avail_out);
        if (res != TCL_OK) return res;
    } while (r != BZ_STREAM_END && s->avail_out == 0);
    if (out.Finish() != TCL_OK) return TCL_ERROR;
    if (r != BZ_STREAM_END) {
        Bz2Error(interp, "decompressor/flush", BZ_UNEXPECTED_EOF);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// ------------------------------------------- decompressing for a reader

// Keeps the first input after the end of the data, in one or two pieces,
// for the channel below.
void StoreRest(Bz2Decoder *ctrl, const unsigned char *a, int aLen, const unsigned char *b = nullptr,
               int bLen = 0) {
    if (aLen + bLen <= 0 || ctrl->rest != nullptr) return;
    ctrl->rest = static_cast<unsigned char *>(VokAlloc(aLen + bLen));
    if (aLen > 0) std::memcpy(ctrl->rest, a, (size_t)aLen);
    if (bLen > 0) std::memcpy(ctrl->rest + aLen, b, (size_t)bLen);
    ctrl->restLen = aLen + bLen;
}

inline unsigned char *NextIn(const bz_stream *s) {
    return reinterpret_cast<unsigned char *>(s->next_in);
}

// Keeps the input bzip2 has not taken yet; input that lies in held
// already stays where it is.
void HoldInput(Bz2Decoder *ctrl, bool fromHeld) {
    bz_stream *s = &ctrl->stream;
    int n = (int)s->avail_in;
    if (fromHeld) {
        ctrl->heldStart = (int)(NextIn(s) - ctrl->held);
    } else {
        if (n > ctrl->heldRoom) {
            if (ctrl->held != nullptr) VokFree(ctrl->held);
            ctrl->held = static_cast<unsigned char *>(VokAlloc(n));
            ctrl->heldRoom = n;
        }
        std::memcpy(ctrl->held, s->next_in, (size_t)n);
        ctrl->heldStart = 0;
    }
    ctrl->heldLen = n;
}

// Input after the end of a stream: the bytes of a stream's magic (which
// may come in pieces) begin the next stream, which takes them; other bytes
// end the data and, with what follows them, are the rest. True when the
// next stream's input goes on in the stream record.
bool AfterStream(Bz2Decoder *ctrl, Tcl_Interp *interp, int *code) {
    bz_stream *s = &ctrl->stream;
    *code = TCL_OK;
    while (ctrl->magicLen < kMagicLen && s->avail_in > 0) {
        unsigned char byte = *NextIn(s);
        if (!FitsMagic(ctrl->magicLen, byte)) {
            ctrl->dataEnded = 1;
            StoreRest(ctrl, ctrl->magic, ctrl->magicLen, NextIn(s), (int)s->avail_in);
            ctrl->magicLen = 0;
            s->avail_in = 0;
            return false;
        }
        ctrl->magic[ctrl->magicLen++] = byte;
        s->next_in++;
        s->avail_in--;
    }
    if (ctrl->magicLen < kMagicLen) return false;
    if (NextStream(ctrl, interp) != TCL_OK) {
        *code = TCL_ERROR;
        return false;
    }
    char *next = s->next_in;
    unsigned avail = s->avail_in;
    char none;
    s->next_in = reinterpret_cast<char *>(ctrl->magic);
    s->avail_in = kMagicLen;
    s->next_out = &none;
    s->avail_out = 1;
    int r = bz.bzDecompress(s);
    ctrl->magicLen = 0;
    s->next_in = next;
    s->avail_in = avail;
    if (r < 0) {
        Bz2Error(interp, "decompressor", r);
        *code = TCL_ERROR;
        return false;
    }
    return true;
}

// Decodes a reader's run into dest (*made bytes of room). The input left
// once dest is full is held, and a full dest with no input left may leave
// output in bzip2: the next call then passes no input.
int Bz2DecRun(Bz2Decoder *ctrl, unsigned char *buffer, int bufLen, unsigned char *dest, int room,
              int *made, Tcl_Interp *interp) {
    bz_stream *s = &ctrl->stream;
    *made = 0;
    bool fromHeld = bufLen <= 0 && ctrl->heldLen > 0;
    if (fromHeld) {
        buffer = ctrl->held + ctrl->heldStart;
        bufLen = ctrl->heldLen;
        ctrl->heldLen = 0;
    }
    if (ctrl->dataEnded) {
        StoreRest(ctrl, buffer, bufLen);
        return TCL_OK;
    }
    if (bufLen <= 0 && !ctrl->pending) return TCL_OK;
    ctrl->pending = 0;
    s->next_in = reinterpret_cast<char *>(bufLen > 0 ? buffer : ctrl->outBuffer);
    s->avail_in = (unsigned)(bufLen > 0 ? bufLen : 0);
    for (;;) {
        if (ctrl->lastResult == BZ_STREAM_END && s->avail_in == 0) return TCL_OK;
        if (*made >= room) {
            // What follows a stream is held as it is: a reader that goes
            // now leaves the channel below right after the stream.
            if (s->avail_in > 0) {
                HoldInput(ctrl, fromHeld);
            } else {
                ctrl->pending = 1;
            }
            return TCL_OK;
        }
        if (ctrl->lastResult == BZ_STREAM_END) {
            int code;
            if (!AfterStream(ctrl, interp, &code)) return code;
        }
        unsigned inBefore = s->avail_in;
        s->next_out = reinterpret_cast<char *>(dest + *made);
        s->avail_out = (unsigned)(room - *made);
        int r = bz.bzDecompress(s);
        if (r < 0) {
            Bz2Error(interp, "decompressor", r);
            // A failed check ends the stream: what follows it goes back
            // to the channel below as after a sound one.
            if (ctrl->failCode == 0) StoreRest(ctrl, NextIn(s), (int)s->avail_in);
            ctrl->failCode = r;
            return TCL_ERROR;
        }
        ctrl->lastResult = r;
        int produced = room - *made - (int)s->avail_out;
        *made += produced;
        if (r == BZ_STREAM_END) continue;
        // Room is left: bzip2 wants input, or can take no more.
        if (s->avail_out > 0 && (s->avail_in == 0 || (produced == 0 && s->avail_in == inBefore))) {
            return TCL_OK;
        }
    }
}

int Bz2DecConvertInto(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                      unsigned char *dest, int room, int *made, Tcl_Interp *interp) {
    return Bz2DecRun(static_cast<Bz2Decoder *>(ctrlBlock), buffer, bufLen, dest, room, made,
                     interp);
}

int Bz2DecHeld(Vok_ControlBlock ctrlBlock) {
    auto *ctrl = static_cast<Bz2Decoder *>(ctrlBlock);
    return ctrl->heldLen > 0 ? ctrl->heldLen : ctrl->pending;
}

// No limit on the read-ahead, nothing once the data has ended.
int Bz2DecMaxRead(Vok_ControlBlock ctrlBlock, ClientData) {
    return static_cast<Bz2Decoder *>(ctrlBlock)->dataEnded ? 0 : -1;
}

void Bz2DecTakeRest(Vok_ControlBlock ctrlBlock, unsigned char **data, int *len) {
    auto *ctrl = static_cast<Bz2Decoder *>(ctrlBlock);
    *data = ctrl->rest;
    *len = ctrl->restLen;
    ctrl->rest = nullptr;
    ctrl->restLen = 0;
}

// The data the reader did not take ends the finish: the input held for
// it goes back as it is.
int Bz2DataLeft(Bz2Decoder *ctrl, const unsigned char *buf, int len) {
    StoreRest(ctrl, ctrl->held + ctrl->heldStart, ctrl->heldLen, buf, len);
    ctrl->heldLen = 0;
    ctrl->pending = 0;
    ctrl->dataEnded = 1;
    return VOK_FINISH_DONE;
}

// Before an unstack: bzip2 goes on with output room for one byte, so that
// it takes the end of the stream (the end marker and the stream's CRC,
// which it checks) and nothing the reader did not have. Damaged input
// found before is the error again.
int Bz2DecFinish(Vok_ControlBlock ctrlBlock, unsigned char *buf, int len, Tcl_Interp *interp) {
    auto *ctrl = static_cast<Bz2Decoder *>(ctrlBlock);
    bz_stream *s = &ctrl->stream;
    char probe;
    if (ctrl->failCode != 0) {
        Bz2Error(interp, "decompressor", ctrl->failCode);
        ctrl->dataEnded = 1;
        StoreRest(ctrl, buf, len);
        return VOK_FINISH_ERROR;
    }
    if (ctrl->heldLen > 0) return Bz2DataLeft(ctrl, buf, len);
    if (ctrl->pending) {
        // A full buffer: bzip2 may or may not have more output.
        s->next_in = reinterpret_cast<char *>(ctrl->outBuffer);
        s->avail_in = 0;
        s->next_out = &probe;
        s->avail_out = 1;
        int r = bz.bzDecompress(s);
        ctrl->pending = 0;
        if (r >= 0) ctrl->lastResult = r;
        if (r >= 0 && s->avail_out == 0) return Bz2DataLeft(ctrl, buf, len);
    }
    if (ctrl->dataEnded || ctrl->lastResult == BZ_STREAM_END) {
        // Bytes that might have begun another stream go back too.
        StoreRest(ctrl, ctrl->magic, ctrl->magicLen, buf, len);
        ctrl->magicLen = 0;
        ctrl->dataEnded = 1;
        return VOK_FINISH_DONE;
    }
    if (len <= 0) {
        bool started = s->total_in_lo32 != 0 || s->total_in_hi32 != 0;
        return started ? VOK_FINISH_NEED : VOK_FINISH_DONE;
    }
    s->next_in = reinterpret_cast<char *>(buf);
    s->avail_in = (unsigned)len;
    for (;;) {
        unsigned inBefore = s->avail_in;
        s->next_out = &probe;
        s->avail_out = 1;
        int r = bz.bzDecompress(s);
        if (r < 0) {
            Bz2Error(interp, "decompressor", r);
            StoreRest(ctrl, NextIn(s), (int)s->avail_in);
            ctrl->failCode = r;
            return VOK_FINISH_ERROR;
        }
        ctrl->lastResult = r;
        bool stuck = s->avail_out > 0 && s->avail_in == inBefore;
        if (r == BZ_STREAM_END || s->avail_out == 0 || stuck) {
            ctrl->dataEnded = 1;
            StoreRest(ctrl, NextIn(s), (int)s->avail_in);
            return VOK_FINISH_DONE;
        }
        if (s->avail_in == 0) return VOK_FINISH_NEED;
    }
}

const Vok_OptionProcs bz2Options = {
    Bz2CreateOptions, /* createProc */
    VokSharedRelease, /* deleteProc */
    Bz2CheckOptions,  /* checkProc */
    nullptr,          /* setProc */
    Bz2SetOption,     /* setObjProc */
    VokSharedQuery,   /* queryProc */
    nullptr,          /* seekQueryProc */
};

Vok_TransformerType bz2Type = {
    "bz2",   /* name */
    nullptr, /* clientData */
    nullptr, /* options: set by VokInit_BZ2 */
    {
        Bz2EncCreate,     /* createProc */
        Bz2EncDelete,     /* deleteProc */
        ConvertByteAsRun<Bz2EncConvertBuf>, /* convertProc */
        Bz2EncConvertBuf, /* convertBufProc */
        Bz2EncFlush,      /* flushProc */
        VokSharedNoClear, /* clearProc */
        nullptr,          /* maxReadProc */
    },
    {
        Bz2DecCreate,     /* createProc */
        Bz2DecDelete,     /* deleteProc */
        ConvertByteAsRun<Bz2DecConvertBuf>, /* convertProc */
        Bz2DecConvertBuf, /* convertBufProc */
        Bz2DecFlush,      /* flushProc */
        VokSharedNoClear, /* clearProc */
        Bz2DecMaxRead,    /* maxReadProc */
    },
    {0, 0}, /* naturalRatio */
};

constexpr Vok_StreamControls kBz2EncControls = {nullptr, nullptr, nullptr, Bz2EncFlushNow,
                                                nullptr};
constexpr Vok_StreamControls kBz2DecControls = {Bz2DecTakeRest, Bz2DecConvertInto, Bz2DecHeld,
                                                nullptr, Bz2DecFinish};

} // namespace

extern "C" {

const Vok_OptionProcs *VokBZ2Options(void) { return &bz2Options; }

// Creates the command; bzip2 is bound only when the command is used.
int VokInit_BZ2(Tcl_Interp *interp) {
    VokRegisterCapabilities(&bz2Type.encoder, &kBz2EncControls, 0);
    VokRegisterCapabilities(&bz2Type.decoder, &kBz2DecControls, 0);
    return VokRegisterWithOptions(interp, &bz2Type, VokBZ2Options());
}

} // extern "C"
