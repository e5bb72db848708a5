// zip.cpp -- the zip command: zlib streams, raw deflate data or gzip
// members, compressed and decompressed through the run-time bound zf table.
//
// Output leaves in rounds of at most kOutSize bytes; input runs go to zlib
// whole. A decompressor keeps the input that follows the end of its data,
// so an attached one reads ahead in blocks and still hands what follows
// back to the channel below when it is removed.

#include "stream.h"
#include <algorithm>
#include "loader.h"
#include "parblock.h"
#include "zippar.h"
#include "zipwhole.h"

namespace {

using namespace vok;

constexpr int kOutSize = 32768; // bytes per output round

// -format values; kFormatUnset until the check completes it.
enum ZipFormat { kFormatUnset = -1, kFormatZlib, kFormatRaw, kFormatGzip, kFormatAuto };
constexpr const char *kFormatNames[] = {"zlib", "raw", "gzip", "auto"};
constexpr int kGzipMagic0 = 0x1f; // first byte of every gzip member

// Option record of one invocation; the direction must stay first.
struct ZipOptions {
    int32_t mode;   // VOK_DIRECTION_UNSET, _ENCODE (compress) or _DECODE
    int32_t level;  // 1..9, or -1 for zlib's default
    int32_t nowrap; // -nowrap: 1, 0, or -1 when not given
    int32_t format; // ZipFormat
    int32_t threads; // -threads: 1 (one), 0 (one per core) or more
};
VOK_DIRECTION_FIRST(ZipOptions, mode);

struct ZipEncoder {
    Vok_WriteProc *writeProc;      // output procedure
    ClientData writeClientData;    // its client data
    z_stream stream;               // zlib's state, zlib's own allocator
    int lastFlush;                 // flush of the latest deflate call
    ZipPar *par;                   // the compressor on threads, or NULL
    unsigned char outBuffer[kOutSize];
};

// Texts for zlib's result codes when the stream carries no message.
struct CodeText {
    int code;
    const char *text;
};
constexpr CodeText kZlibTexts[] = {
    {Z_OK, "ok"},
    {Z_STREAM_END, "stream ends here, flushed out"},
    {Z_NEED_DICT, "dictionary required"},
    {Z_STREAM_ERROR, "inconsistent stream state"},
    {Z_DATA_ERROR, "incoming data corrupted"},
    {Z_MEM_ERROR, "not enough memory available"},
    {Z_BUF_ERROR, "no progress was possible"},
    {Z_VERSION_ERROR, "inconsistent version"},
};

// zlib's words for a failed gzip trailer, and what they say about it.
constexpr CodeText kGzipTrailerTexts[] = {
    {0, "incorrect data check"},
    {1, "incorrect length check"},
};
constexpr const char *kGzipTrailerSays[] = {
    "wrong CRC-32 in the gzip trailer",
    "wrong length in the gzip trailer",
};

// Appends "zlib error (context): text" when there is an interpreter; a
// failed gzip trailer check names the field that failed.
void ZipError(Tcl_Interp *interp, const char *context, const z_stream *stream, int code,
              bool gzip = false) {
    if (interp == nullptr) return;
    const char *text = stream->msg;
    if (text == nullptr) {
        text = "?";
        for (const CodeText &t : kZlibTexts) {
            if (t.code == code) text = t.text;
        }
    } else if (gzip) {
        for (const CodeText &t : kGzipTrailerTexts) {
            if (std::strcmp(text, t.text) == 0) text = kGzipTrailerSays[t.code];
        }
    }
    Tcl_AppendResult(interp, "zlib error (", context, "): ", text, nullptr);
    vok::ErrorCode(interp, code == Z_MEM_ERROR ? vok::kLimit : vok::kData,
                   code == Z_MEM_ERROR ? "MEMORY" : "zip");
}

// The same for the compressor on threads, which keeps only zlib's code
// and its text.
void ZipParError(Tcl_Interp *interp, const char *context, int code, const char *msg) {
    z_stream s;
    s.msg = const_cast<char *>(msg);
    ZipError(interp, context, &s, code);
}

// zlib's window bits for a format: negative for raw data, +16 for gzip,
// +32 for the header detection of inflate.
int WindowBits(int format) {
    static constexpr int kBits[] = {MAX_WBITS, -MAX_WBITS, MAX_WBITS + 16, MAX_WBITS + 32};
    return format >= kFormatZlib && format <= kFormatAuto ? kBits[format] : MAX_WBITS;
}

// Codec and option procedures, declared through the contract's types.
Vok_CreateOptionProc ZipCreateOptions;
Vok_SetObjOptionProc ZipSetOption;
Vok_CheckOptionProc ZipCheckOptions;
Vok_CreateCtrlBlockProc ZipEncCreate;
Vok_DeleteCtrlBlockProc ZipEncDelete;
Vok_TransformBufferProc ZipEncConvertBuf;
Vok_FlushTransformProc ZipEncFlush;
Vok_ClearCtrlBlockProc ZipEncClear;
Vok_CreateCtrlBlockProc ZipDecCreate;

// ---------------------------------------------------------------- options

void ZipPlaceOptions(void *room, ClientData) {
    auto *o = static_cast<ZipOptions *>(room);
    o->mode = VOK_DIRECTION_UNSET;
    o->level = Z_DEFAULT_COMPRESSION;
    o->nowrap = -1;
    o->format = kFormatUnset;
    o->threads = 1;
}

Vok_Options ZipCreateOptions(ClientData cd) {
    void *o = VokAlloc(sizeof(ZipOptions));
    ZipPlaceOptions(o, cd);
    return o;
}

int ZipSetOption(Vok_Options options, Tcl_Interp *interp, const char *optName,
                 Tcl_Obj *optValue, ClientData) {
    auto *o = static_cast<ZipOptions *>(options);
    // The option words differ in their second character.
    switch (optName[0] == '-' ? optName[1] : '\0') {
    case 'l':
        if (!IsOptionWord(optName, "-level")) break;
        return SetCompressLevel(interp, optValue, Z_DEFAULT_COMPRESSION, &o->level);
    case 'm':
        if (!IsOptionWord(optName, "-mode")) break;
        return SetCompressMode(interp, optValue, &o->mode);
    case 'n': {
        if (!IsOptionWord(optName, "-nowrap")) break;
        if (IsPrefixOf(Tcl_GetString(optValue), "default")) {
            o->nowrap = -1;
            return TCL_OK;
        }
        int flag;
        if (Tcl_GetBooleanFromObj(interp, optValue, &flag) != TCL_OK) {
            return vok::ErrorCode(interp, vok::kOption);
        }
        o->nowrap = flag;
        return TCL_OK;
    }
    case 'f': {
        if (!IsOptionWord(optName, "-format")) break;
        const char *v = Tcl_GetString(optValue);
        for (int f = kFormatZlib; f <= kFormatAuto; f++) {
            if (v[0] != '\0' && IsPrefixOf(v, kFormatNames[f])) {
                o->format = f;
                return TCL_OK;
            }
        }
        Tcl_AppendResult(interp, "unknown format '", v,
                         "', should be 'zlib', 'raw', 'gzip' or 'auto'", nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    }
    case 't':
        if (!IsOptionWord(optName, "-threads")) break;
        return SetThreadCount(interp, optValue, &o->threads);
    default: break;
    }
    Tcl_AppendResult(interp, "unknown option '", optName,
                     "', should be '-format', '-level', '-mode', '-nowrap' or '-threads'",
                     nullptr);
    return vok::ErrorCode(interp, vok::kOption);
}

// Binds zlib first, on every invocation, then completes -mode and the
// format: -nowrap 1 is -format raw, and the two must agree when both are
// given.
int ZipCheckOptions(Vok_Options options, Tcl_Interp *interp, Vok_BaseOptions *base,
                    ClientData) {
    auto *o = static_cast<ZipOptions *>(options);
    if (VokLoadZlib(interp) != TCL_OK) return TCL_ERROR;
    if (CheckCompressMode(interp, base, &o->mode) != TCL_OK) return TCL_ERROR;
    if (o->format == kFormatUnset) {
        o->format = o->nowrap == 1 ? kFormatRaw : kFormatZlib;
    } else if (o->nowrap != -1 && (o->nowrap == 1) != (o->format == kFormatRaw)) {
        Tcl_AppendResult(interp, "-nowrap ", o->nowrap ? "1" : "0", " contradicts -format ",
                         kFormatNames[o->format], ": -nowrap 1 means -format raw", nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    }
    return TCL_OK;
}

// ------------------------------------------------------------- compressor

Vok_ControlBlock ZipEncCreate(ClientData writeClientData, Vok_WriteProc *writeProc,
                              Vok_Options optInfo, Tcl_Interp *interp, ClientData) {
    auto *o = static_cast<ZipOptions *>(optInfo);
    if (o->format == kFormatAuto) {
        if (interp != nullptr) {
            Tcl_AppendResult(interp, "-format auto only decompresses: ",
                             "compress with zlib, raw or gzip", nullptr);
            vok::ErrorCode(interp, vok::kOption);
        }
        return nullptr;
    }
    auto *ctrl = NewStreamBlock<ZipEncoder>(writeClientData, writeProc, interp, "zip");
    if (ctrl == nullptr) return nullptr;
    ctrl->lastFlush = Z_NO_FLUSH;
    // On threads when asked, as the side that is written to (or immediate).
    static_assert((int)kFormatZlib == kZipParZlib && (int)kFormatGzip == kZipParGzip, "formats");
    ctrl->par = o->threads == 1 || o->mode != VOK_DIRECTION_ENCODE
                    ? nullptr
                    : ZipParNew(o->threads, o->level, o->format, writeProc, writeClientData,
                                ZipParError);
    if (ctrl->par != nullptr) return ctrl;
    // zlib's own gzip header: no name, no time, no extra fields.
    int r = zf.deflateInit2_(&ctrl->stream, o->level, Z_DEFLATED, WindowBits(o->format),
                             MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                             (int)sizeof(z_stream));
    if (r != Z_OK) {
        ZipError(interp, "compressor/init", &ctrl->stream, r);
        VokFree(ctrl);
        return nullptr;
    }
    return ctrl;
}

void ZipEncDelete(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<ZipEncoder *>(ctrlBlock);
    if (ctrl->par != nullptr) ZipParFree(ctrl->par);
    zf.deflateEnd(&ctrl->stream);
    VokFree(ctrl);
}

// zlib's bound of deflate's output for len bytes of input at any level
// (deflateBound's for the default memory level), with a gzip or zlib
// wrapper and the stored blocks of incompressible data.
long long CompressBound(unsigned len) {
    long long n = len;
    return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + 18 + 5 * (n / 16383 + 1);
}

// Runs deflate over the stream's input until it is consumed and a round
// leaves room in the output buffer; every round's output is written.
// deflate answers a call that can make no progress (nothing new since a
// flush of the same kind, or a buffer filled exactly) with Z_BUF_ERROR:
// with the input consumed, nothing is left.
int ZipEncRun(ZipEncoder *ctrl, int flush, const char *context, Tcl_Interp *interp) {
    z_stream *s = &ctrl->stream;
    RoundOutput<kOutSize> out(ctrl, interp);
    // A result of the compressed size at most, made once: the bound of
    // the whole input, known when the first run is all of it.
    if (s->total_in == 0 && flush == Z_NO_FLUSH) out.Expect(CompressBound(s->avail_in));
    int r;
    do {
        s->next_out = out.Begin(&s->avail_out);
        if (s->next_out == nullptr) return TCL_ERROR;
        r = zf.deflate(s, flush);
        if (r == Z_BUF_ERROR && s->avail_in == 0 && flush != Z_FINISH) break;
        if (r < 0) {
            ZipError(interp, context, s, r);
            return TCL_ERROR;
        }
        int res = out.End(s->avail_out);
        if (res != TCL_OK) return res;
    } while (r != Z_STREAM_END && (s->avail_in > 0 || s->avail_out == 0));
    ctrl->lastFlush = flush;
    return out.Finish();
}

int ZipEncConvertBuf(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                     Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<ZipEncoder *>(ctrlBlock);
    // An empty run is nothing to do; older zlib answers it with Z_BUF_ERROR.
    if (bufLen <= 0) return TCL_OK;
    if (ctrl->par != nullptr) return ZipParConvert(ctrl->par, buffer, bufLen, interp);
    ctrl->stream.next_in = buffer;
    ctrl->stream.avail_in = (uInt)bufLen;
    return ZipEncRun(ctrl, Z_NO_FLUSH, "compressor", interp);
}

int ZipEncFlush(Vok_ControlBlock ctrlBlock, Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<ZipEncoder *>(ctrlBlock);
    if (ctrl->par != nullptr) return ZipParFinish(ctrl->par, interp);
    ctrl->stream.next_in = nullptr;
    ctrl->stream.avail_in = 0;
    return ZipEncRun(ctrl, Z_FINISH, "compressor/flush", interp);
}

void ZipEncClear(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<ZipEncoder *>(ctrlBlock);
    if (ctrl->par != nullptr) return ZipParClear(ctrl->par);
    zf.deflateReset(&ctrl->stream);
}

// -flush of an attached compressor: zlib's sync or full flush, which ends
// the data given so far on a byte boundary the peer can decode up to.
int ZipEncFlushNow(Vok_ControlBlock ctrlBlock, int full, Tcl_Interp *interp) {
    auto *ctrl = static_cast<ZipEncoder *>(ctrlBlock);
    if (ctrl->par != nullptr) return ZipParFlushNow(ctrl->par, full, interp);
    ctrl->stream.next_in = nullptr;
    ctrl->stream.avail_in = 0;
    return ZipEncRun(ctrl, full ? Z_FULL_FLUSH : Z_SYNC_FLUSH, "compressor/flush", interp);
}

// ----------------------------------------------------------- decompressor
//
// On the stream machinery (stream.h): this adapter steps inflate. Gzip
// members follow one another; a zlib stream or raw data is one frame.

struct ZipInflate {
    z_stream stream; // zlib's state, zlib's own allocator
    int format;      // ZipFormat
    int gzipData;    // the data is gzip (the auto format decides it)
};

// inflate's Z_NEED_DICT, as a failure code.
constexpr int kNeedDict = -100;

int InflateInit(void *state, const void *options, Tcl_Interp *interp) {
    auto *z = static_cast<ZipInflate *>(state);
    auto *o = static_cast<const ZipOptions *>(options);
    z->format = o->format;
    z->gzipData = o->format == kFormatGzip;
    int r = zf.inflateInit2_(&z->stream, WindowBits(o->format), ZLIB_VERSION,
                             (int)sizeof(z_stream));
    if (r != Z_OK) {
        ZipError(interp, "decompressor/init", &z->stream, r);
        return TCL_ERROR;
    }
    return TCL_OK;
}

void InflateEnd(void *state) { zf.inflateEnd(&static_cast<ZipInflate *>(state)->stream); }

int InflateReset(void *state, Tcl_Interp *) {
    zf.inflateReset(&static_cast<ZipInflate *>(state)->stream);
    return TCL_OK;
}

// Into a lending writer's room, which holds all the output when the size
// hint was right, inflate is told that all input is there: it then keeps
// no window of its own. It reports a call that does not end the stream,
// progress or not, as Z_BUF_ERROR; a call without progress is no failure
// here (the driver sees that nothing moved).
int InflateStep(void *state, StreamIo *io, int flags) {
    z_stream *s = &static_cast<ZipInflate *>(state)->stream;
    s->next_in = const_cast<unsigned char *>(io->in);
    s->avail_in = (uInt)io->inLen;
    s->next_out = io->out;
    s->avail_out = (uInt)io->outLen;
    int r = zf.inflate(s, flags != 0 ? Z_FINISH : Z_NO_FLUSH);
    io->in = s->next_in;
    io->inLen = s->avail_in;
    io->out = s->next_out;
    io->outLen = s->avail_out;
    if (r == Z_STREAM_END) return kStepEnd;
    if (r == Z_NEED_DICT) return kNeedDict;
    return r == Z_BUF_ERROR || r >= 0 ? kStepOk : r;
}

void InflateReport(void *state, int code, const char *context, Tcl_Interp *interp) {
    auto *z = static_cast<ZipInflate *>(state);
    if (code == kCodeTrailing) {
        if (interp != nullptr) {
            Tcl_AppendResult(interp, "zlib error (", context, "): ",
                             "trailing garbage after the last gzip member", nullptr);
        }
        vok::ErrorCode(interp, vok::kData, "zip");
        return;
    }
    ZipError(interp, context, &z->stream, code == kNeedDict ? Z_NEED_DICT : code,
             z->gzipData != 0);
}

// A member starts with the first byte of the gzip magic.
bool GzipMagic(const unsigned char *, int, unsigned char byte) { return byte == kGzipMagic0; }

bool MoreMembers(const void *state) { return static_cast<const ZipInflate *>(state)->gzipData; }

// The auto format reads gzip when the data starts as a member does (no
// zlib header can start with that byte).
void InflateBegin(void *state, const unsigned char *buf, int) {
    auto *z = static_cast<ZipInflate *>(state);
    if (z->format == kFormatAuto) z->gzipData = buf[0] == kGzipMagic0;
}

// The size a result of decoding the run is first given: a gzip member's
// own size (ISIZE, its last four bytes when the run is all of it) as a
// hint capped at four times the run or 64 MiB, whichever is less, and no
// less than the run; else the run's, which incompressible data needs.
long long SizeHint(const void *state, const unsigned char *buf, int len) {
    long long hint = len;
    if (static_cast<const ZipInflate *>(state)->gzipData && len >= 18) {
        const unsigned char *t = buf + len - 4;
        long long isize = t[0] | (t[1] << 8) | (t[2] << 16) | ((long long)t[3] << 24);
        long long cap = std::min<long long>(4LL * len, 64LL << 20);
        hint = std::max<long long>(len, std::min(isize, cap));
    }
    return hint;
}

constexpr DecoderLib kZipInflate = {
    sizeof(ZipInflate), InflateInit, InflateEnd,   InflateReset, InflateStep,
    InflateReport,      Z_BUF_ERROR, 1,            GzipMagic,    MoreMembers,
    InflateBegin,       SizeHint,    kTrailingError, 0,
};

Vok_ControlBlock ZipDecCreate(ClientData writeClientData, Vok_WriteProc *writeProc,
                              Vok_Options optInfo, Tcl_Interp *interp, ClientData) {
    return StreamDecCreate(&kZipInflate, writeClientData, writeProc, optInfo, interp, "zip");
}

// An immediate run's decoder block in room the run keeps for it.
size_t ZipDecSize(ClientData) { return StreamDecSize(&kZipInflate); }

Vok_ControlBlock ZipDecPlace(void *room, ClientData writeClientData, Vok_WriteProc *writeProc,
                             Vok_Options optInfo, Tcl_Interp *interp, ClientData) {
    return StreamDecPlace(&kZipInflate, room, writeClientData, writeProc, optInfo, interp);
}

int ZipDecWhole(const unsigned char *bytes, Tcl_Size length, Vok_Options options,
                Tcl_Interp *interp, ClientData) {
    return InflateWhole(bytes, length, WindowBits(static_cast<ZipOptions *>(options)->format),
                        interp);
}

constexpr Vok_BlockInPlace kZipDecInPlace = {ZipDecCreate, StreamDecDelete, ZipDecSize,
                                             ZipDecPlace,  StreamDecRelease, ZipDecWhole};

constexpr Vok_OptionsInPlace kZipOptionsInPlace = {ZipCreateOptions, VokSharedRelease,
                                                   sizeof(ZipOptions), ZipPlaceOptions, nullptr};

const Vok_OptionProcs zipOptions = {
    ZipCreateOptions, /* createProc */
    VokSharedRelease, /* deleteProc */
    ZipCheckOptions,  /* checkProc */
    nullptr,          /* setProc */
    ZipSetOption,     /* setObjProc */
    VokSharedQuery,   /* queryProc */
    nullptr,          /* seekQueryProc */
};

Vok_TransformerType zipType = {
    "zip",   /* name */
    nullptr, /* clientData */
    nullptr, /* options: set by VokInit_ZIP */
    {
        ZipEncCreate,     /* createProc */
        ZipEncDelete,     /* deleteProc */
        ConvertByteAsRun<ZipEncConvertBuf>, /* convertProc */
        ZipEncConvertBuf, /* convertBufProc */
        ZipEncFlush,      /* flushProc */
        ZipEncClear,      /* clearProc */
        nullptr,          /* maxReadProc */
    },
    {
        ZipDecCreate,        /* createProc */
        StreamDecDelete,     /* deleteProc */
        ConvertByteAsRun<StreamDecConvertBuf>, /* convertProc */
        StreamDecConvertBuf, /* convertBufProc */
        StreamDecFlush,      /* flushProc */
        StreamDecClear,      /* clearProc */
        StreamDecMaxRead,    /* maxReadProc */
    },
    {0, 0}, /* naturalRatio */
};

constexpr Vok_StreamControls kZipEncControls = {nullptr, nullptr, nullptr, ZipEncFlushNow,
                                                nullptr};

} // namespace

extern "C" {

const Vok_OptionProcs *VokZIPOptions(void) {
    VokRegisterOptionsInPlace(&kZipOptionsInPlace);
    return &zipOptions;
}

// Creates the command; zlib is bound only when the command is used. The
// decoder writes straight into a result.
int VokInit_ZIP(Tcl_Interp *interp) {
    VokRegisterCapabilities(&zipType.encoder, &kZipEncControls, 0);
    VokRegisterCapabilities(&zipType.decoder, &kStreamDecControls, 0);
    VokRegisterBlockInPlace(&kZipDecInPlace);
    return VokRegisterWithOptions(interp, &zipType, VokZIPOptions());
}

} // extern "C"
