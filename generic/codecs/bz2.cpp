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

#include "stream.h"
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
//
// On the stream machinery (stream.h): this adapter steps bzDecompress.
// Input after a stream must be another, whose magic the library checks
// from its first byte in an immediate run; a reader's data ends before
// bytes that start no stream.

int DecInit(void *state, const void *, Tcl_Interp *interp) {
    int r = bz.bzDecompressInit(static_cast<bz_stream *>(state), 0, 0);
    if (r != BZ_OK) {
        Bz2Error(interp, "decompressor/init", r);
        return TCL_ERROR;
    }
    return TCL_OK;
}

void DecEnd(void *state) { bz.bzDecompressEnd(static_cast<bz_stream *>(state)); }

// The next stream: bzip2 has no reset, the stream is set up anew.
int DecReset(void *state, Tcl_Interp *interp) {
    auto *s = static_cast<bz_stream *>(state);
    bz.bzDecompressEnd(s);
    std::memset(s, 0, sizeof *s);
    return DecInit(s, nullptr, interp);
}

int DecStep(void *state, StreamIo *io, int) {
    auto *s = static_cast<bz_stream *>(state);
    char none;
    s->next_in = io->inLen > 0 ? reinterpret_cast<char *>(const_cast<unsigned char *>(io->in))
                               : &none;
    s->avail_in = (unsigned)io->inLen;
    s->next_out = reinterpret_cast<char *>(io->out);
    s->avail_out = (unsigned)io->outLen;
    int r = bz.bzDecompress(s);
    io->in += io->inLen - s->avail_in;
    io->inLen = s->avail_in;
    io->out = reinterpret_cast<unsigned char *>(s->next_out);
    io->outLen = s->avail_out;
    if (r == BZ_STREAM_END) return kStepEnd;
    return r < 0 ? r : kStepOk;
}

void DecReport(void *, int code, const char *context, Tcl_Interp *interp) {
    Bz2Error(interp, context, code);
}

bool Bz2Magic(const unsigned char *, int at, unsigned char byte) { return FitsMagic(at, byte); }

constexpr DecoderLib kBz2Decompress = {
    sizeof(bz_stream), DecInit, DecEnd,  DecReset, DecStep, DecReport,    BZ_UNEXPECTED_EOF,
    kMagicLen,         Bz2Magic, nullptr, nullptr, nullptr, kTrailingFeed, 0,
};

// The decompressor on threads, in front of the stream decoder.
constexpr DecoderFront kBz2ParFront = {
    [](const void *f) { return Bz2ParDecSerial(static_cast<const Bz2ParDec *>(f)); },
    [](void *f, const unsigned char *bytes, int len, Tcl_Interp *interp) {
        return Bz2ParDecConvert(static_cast<Bz2ParDec *>(f), bytes, len, interp);
    },
    [](void *f, Tcl_Interp *interp) {
        return Bz2ParDecFinish(static_cast<Bz2ParDec *>(f), interp);
    },
    [](void *f) { Bz2ParDecFree(static_cast<Bz2ParDec *>(f)); },
};

Vok_ControlBlock Bz2DecCreate(ClientData writeClientData, Vok_WriteProc *writeProc,
                              Vok_Options optInfo, Tcl_Interp *interp, ClientData) {
    auto *o = static_cast<Bz2Options *>(optInfo);
    StreamDecoder *d =
        StreamDecCreate(&kBz2Decompress, writeClientData, writeProc, optInfo, interp, "bz2");
    // On threads when asked, as the side that is written to (or immediate).
    if (d != nullptr && o->threads != 1 && o->mode == VOK_DIRECTION_DECODE) {
        d->front = Bz2ParDecNew(o->threads, writeProc, writeClientData, Bz2Error,
                                StreamDecConvertOwn, d);
        if (d->front != nullptr) d->frontProcs = &kBz2ParFront;
    }
    return d;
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
        Bz2DecCreate,        /* createProc */
        StreamDecDelete,     /* deleteProc */
        ConvertByteAsRun<StreamDecConvertBuf>, /* convertProc */
        StreamDecConvertBuf, /* convertBufProc */
        StreamDecFlush,      /* flushProc */
        VokSharedNoClear,    /* clearProc */
        StreamDecMaxRead,    /* maxReadProc */
    },
    {0, 0}, /* naturalRatio */
};

constexpr Vok_StreamControls kBz2EncControls = {nullptr, nullptr, nullptr, Bz2EncFlushNow,
                                                nullptr};

} // namespace

extern "C" {

const Vok_OptionProcs *VokBZ2Options(void) { return &bz2Options; }

// Creates the command; bzip2 is bound only when the command is used.
int VokInit_BZ2(Tcl_Interp *interp) {
    VokRegisterCapabilities(&bz2Type.encoder, &kBz2EncControls, 0);
    VokRegisterCapabilities(&bz2Type.decoder, &kStreamDecControls, 0);
    return VokRegisterWithOptions(interp, &bz2Type, VokBZ2Options());
}

} // extern "C"
