// zip.cpp -- the zip command: zlib streams, raw deflate data or gzip
// members, compressed and decompressed through the run-time bound zf table.
//
// Output leaves in rounds of at most kOutSize bytes; input runs go to zlib
// whole. A decompressor keeps the input that follows the end of its data,
// so an attached one reads ahead in blocks and still hands what follows
// back to the channel below when it is removed.

#include "compress.h"
#include <algorithm>
#include "loader.h"
#include "parblock.h"
#include "zippar.h"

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

struct ZipDecoder {
    Vok_WriteProc *writeProc;      // output procedure
    ClientData writeClientData;    // its client data
    int format;                    // ZipFormat
    z_stream stream;               // zlib's state, zlib's own allocator
    int memberEnded;               // inflate has reported the end of a stream or member
    int dataEnded;                 // no further member follows: no more input wanted
    int gzipData;                  // the data is gzip (the auto format decides it)
    int trailing;                  // gzip: bytes that start no member followed the last
    int failCode;                  // inflate's code for damaged input, or 0
    unsigned char *rest;           // input after the end of the data, or NULL
    int restLen;                   // its length
    unsigned char *held;           // input not decoded yet: the reader's buffer was full
    int heldStart;                 // where it starts in held
    int heldLen;                   // its length
    int heldRoom;                  // bytes allocated for held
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
    switch (format) {
    case kFormatRaw: return -MAX_WBITS;
    case kFormatGzip: return MAX_WBITS + 16;
    case kFormatAuto: return MAX_WBITS + 32;
    default: return MAX_WBITS;
    }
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
Vok_DeleteCtrlBlockProc ZipDecDelete;
Vok_TransformBufferProc ZipDecConvertBuf;
Vok_FlushTransformProc ZipDecFlush;
Vok_ClearCtrlBlockProc ZipDecClear;
Vok_QueryMaxReadProc ZipDecMaxRead;

// ---------------------------------------------------------------- options

Vok_Options ZipCreateOptions(ClientData) {
    auto *o = static_cast<ZipOptions *>(VokAlloc(sizeof(ZipOptions)));
    o->mode = VOK_DIRECTION_UNSET;
    o->level = Z_DEFAULT_COMPRESSION;
    o->nowrap = -1;
    o->format = kFormatUnset;
    o->threads = 1;
    return o;
}

int ZipSetOption(Vok_Options options, Tcl_Interp *interp, const char *optName,
                 Tcl_Obj *optValue, ClientData) {
    auto *o = static_cast<ZipOptions *>(options);
    if (IsOptionWord(optName, "-level")) {
        return SetCompressLevel(interp, optValue, Z_DEFAULT_COMPRESSION, &o->level);
    }
    if (IsOptionWord(optName, "-mode")) return SetCompressMode(interp, optValue, &o->mode);
    if (IsOptionWord(optName, "-nowrap")) {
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
    if (IsOptionWord(optName, "-format")) {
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
    if (IsOptionWord(optName, "-threads")) return SetThreadCount(interp, optValue, &o->threads);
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

Vok_ControlBlock ZipDecCreate(ClientData writeClientData, Vok_WriteProc *writeProc,
                              Vok_Options optInfo, Tcl_Interp *interp, ClientData) {
    auto *o = static_cast<ZipOptions *>(optInfo);
    auto *ctrl = NewStreamBlock<ZipDecoder>(writeClientData, writeProc, interp, "zip");
    if (ctrl == nullptr) return nullptr;
    ctrl->format = o->format;
    ctrl->memberEnded = 0;
    ctrl->dataEnded = 0;
    ctrl->gzipData = o->format == kFormatGzip;
    ctrl->trailing = 0;
    ctrl->failCode = 0;
    ctrl->rest = nullptr;
    ctrl->restLen = 0;
    ctrl->held = nullptr;
    ctrl->heldStart = 0;
    ctrl->heldLen = 0;
    ctrl->heldRoom = 0;
    int r = zf.inflateInit2_(&ctrl->stream, WindowBits(o->format), ZLIB_VERSION,
                             (int)sizeof(z_stream));
    if (r != Z_OK) {
        ZipError(interp, "decompressor/init", &ctrl->stream, r);
        VokFree(ctrl);
        return nullptr;
    }
    return ctrl;
}

void ZipDecDelete(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<ZipDecoder *>(ctrlBlock);
    zf.inflateEnd(&ctrl->stream);
    if (ctrl->rest != nullptr) VokFree(ctrl->rest);
    if (ctrl->held != nullptr) VokFree(ctrl->held);
    VokFree(ctrl);
}

// Keeps the first run of input that the data does not use, for the
// channel below.
void StoreRest(ZipDecoder *ctrl, const unsigned char *bytes, int len) {
    if (len <= 0 || ctrl->rest != nullptr) return;
    ctrl->rest = static_cast<unsigned char *>(VokAlloc(len));
    std::memcpy(ctrl->rest, bytes, len);
    ctrl->restLen = len;
}

// Input that arrives after the end of the data: gzip data notes it as
// trailing garbage.
void KeepRest(ZipDecoder *ctrl, const unsigned char *bytes, int len) {
    if (len <= 0) return;
    if (ctrl->gzipData) ctrl->trailing = 1;
    StoreRest(ctrl, bytes, len);
}

// After the end of a member: gzip data goes on with the next member when
// the next byte starts one; otherwise the data has ended.
bool NextMember(ZipDecoder *ctrl) {
    z_stream *s = &ctrl->stream;
    if (!ctrl->gzipData || s->next_in[0] != kGzipMagic0) {
        ctrl->dataEnded = 1;
        return false;
    }
    zf.inflateReset(s);
    ctrl->memberEnded = 0;
    return true;
}

// Keeps the input inflate has not taken yet; input that lies in held
// already stays where it is.
void HoldInput(ZipDecoder *ctrl, bool fromHeld) {
    z_stream *s = &ctrl->stream;
    int n = (int)s->avail_in;
    if (fromHeld) {
        ctrl->heldStart = (int)(s->next_in - ctrl->held);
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

// The size a result of decoding the run is first given: a gzip member's
// own size (ISIZE, its last four bytes when the run is all of it) as a
// hint capped at four times the run or 64 MiB, whichever is less, and no
// less than the run; else the run's, which incompressible data needs.
long long SizeHint(const ZipDecoder *ctrl, const unsigned char *buf, int len) {
    long long hint = len;
    if (ctrl->format == kFormatGzip || (ctrl->format == kFormatAuto && ctrl->gzipData)) {
        if (len >= 18) {
            const unsigned char *t = buf + len - 4;
            long long isize = t[0] | (t[1] << 8) | (t[2] << 16) | ((long long)t[3] << 24);
            long long cap = std::min<long long>(4LL * len, 64LL << 20);
            hint = std::max<long long>(len, std::min(isize, cap));
        }
    }
    return hint;
}

// Decodes a run. With dest, output fills dest (*made says how much) and
// the input left once it is full is held for the next call, which passes
// no input of its own; without, output leaves in rounds through the write
// procedure.
int ZipDecRun(ZipDecoder *ctrl, unsigned char *buffer, int bufLen, unsigned char *dest,
              int room, int *made, Tcl_Interp *interp) {
    z_stream *s = &ctrl->stream;
    *made = 0;
    bool fromHeld = bufLen <= 0 && ctrl->heldLen > 0;
    if (fromHeld) {
        buffer = ctrl->held + ctrl->heldStart;
        bufLen = ctrl->heldLen;
        ctrl->heldLen = 0;
    }
    if (bufLen <= 0) return TCL_OK;
    if (ctrl->dataEnded) {
        KeepRest(ctrl, buffer, bufLen);
        return TCL_OK;
    }
    // The auto format reads gzip when the data starts as a member does
    // (no zlib header can start with that byte).
    if (ctrl->format == kFormatAuto && s->total_in == 0 && !ctrl->memberEnded) {
        ctrl->gzipData = buffer[0] == kGzipMagic0;
    }
    s->next_in = buffer;
    s->avail_in = (uInt)bufLen;
    if (ctrl->memberEnded && !NextMember(ctrl)) {
        KeepRest(ctrl, s->next_in, (int)s->avail_in);
        return TCL_OK;
    }
    // Without dest, through the kit's output: a result is first given the
    // size the stream tells, or that of the input, then grows as it comes.
    RoundOutput<kOutSize> out(ctrl, interp);
    if (dest == nullptr && s->total_in == 0 && !ctrl->memberEnded) {
        out.Expect(SizeHint(ctrl, buffer, bufLen));
    }
    do {
        if (dest != nullptr && *made >= room && s->avail_in > 0) {
            HoldInput(ctrl, fromHeld);
            return TCL_OK;
        }
        bool direct = dest != nullptr;
        int offered = room - *made;
        if (direct) {
            s->next_out = dest + *made;
            s->avail_out = (uInt)offered;
        } else {
            s->next_out = out.Begin(&s->avail_out);
            if (s->next_out == nullptr) return TCL_ERROR;
        }
        // Into a lending writer's room, which holds all the output when the
        // size hint was right, inflate is told that all input is there: it
        // then keeps no window of its own. It reports a call that does not
        // end the stream, progress or not, as Z_BUF_ERROR.
        int mode = direct || !out.Lends() ? Z_NO_FLUSH : Z_FINISH;
        uInt inBefore = s->avail_in, outBefore = s->avail_out;
        int r = zf.inflate(s, mode);
        if (mode == Z_FINISH && r == Z_BUF_ERROR &&
            (s->avail_in != inBefore || s->avail_out != outBefore)) {
            r = Z_OK;
        }
        // A round after a full buffer may find nothing left to produce.
        if (r == Z_BUF_ERROR && s->avail_in == 0) break;
        if (r < 0 || r == Z_NEED_DICT) {
            ZipError(interp, "decompressor", s, r, ctrl->gzipData != 0);
            // A failed check ends the stream: what follows it goes back
            // to the channel below as after a sound one.
            if (ctrl->failCode == 0) StoreRest(ctrl, s->next_in, (int)s->avail_in);
            ctrl->failCode = r;
            return TCL_ERROR;
        }
        if (direct) {
            *made += offered - (int)s->avail_out;
        } else {
            int res = out.End(s->avail_out);
            if (res != TCL_OK) return res;
        }
        if (r == Z_STREAM_END) {
            ctrl->memberEnded = 1;
            if (s->avail_in == 0) {
                // Only the next input tells whether another member follows.
                if (!ctrl->gzipData) ctrl->dataEnded = 1;
                return out.Finish();
            }
            if (!NextMember(ctrl)) {
                KeepRest(ctrl, s->next_in, (int)s->avail_in);
                return out.Finish();
            }
        }
    } while (s->avail_in > 0 || s->avail_out == 0);
    return out.Finish();
}

int ZipDecConvertBuf(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                     Tcl_Interp *interp, ClientData) {
    int made;
    return ZipDecRun(static_cast<ZipDecoder *>(ctrlBlock), buffer, bufLen, nullptr, 0, &made,
                     interp);
}

int ZipDecConvertInto(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                      unsigned char *dest, int room, int *made, Tcl_Interp *interp) {
    return ZipDecRun(static_cast<ZipDecoder *>(ctrlBlock), buffer, bufLen, dest, room, made,
                     interp);
}

// After a complete stream inflate answers Z_STREAM_END again and produces
// nothing; after a truncated one it fails. Bytes after the last gzip
// member that start no member are an error: they are not gzip data.
int ZipDecFlush(Vok_ControlBlock ctrlBlock, Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<ZipDecoder *>(ctrlBlock);
    z_stream *s = &ctrl->stream;
    if (ctrl->trailing && ctrl->restLen > 0) {
        if (interp != nullptr) {
            Tcl_AppendResult(interp, "zlib error (decompressor/flush): ",
                             "trailing garbage after the last gzip member", nullptr);
        }
        return vok::ErrorCode(interp, vok::kData, "zip");
    }
    // An ended stream has nothing more to give (inflate would answer
    // Z_STREAM_END again): a result that fits it exactly is not grown.
    if (ctrl->memberEnded) return TCL_OK;
    s->next_in = ctrl->outBuffer;
    s->avail_in = 0;
    RoundOutput<kOutSize> out(ctrl, interp);
    int r;
    do {
        s->next_out = out.Begin(&s->avail_out);
        if (s->next_out == nullptr) return TCL_ERROR;
        r = zf.inflate(s, Z_FINISH);
        if (r < 0 || r == Z_NEED_DICT) {
            ZipError(interp, "decompressor/flush", s, r, ctrl->gzipData != 0);
            return TCL_ERROR;
        }
        int res = out.End(s->avail_out);
        if (res != TCL_OK) return res;
    } while (r != Z_STREAM_END && s->avail_out == 0);
    return out.Finish();
}

void ZipDecClear(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<ZipDecoder *>(ctrlBlock);
    zf.inflateReset(&ctrl->stream);
    ctrl->heldLen = 0;
    ctrl->memberEnded = 0;
    ctrl->dataEnded = 0;
    ctrl->trailing = 0;
    ctrl->failCode = 0;
    if (ctrl->rest != nullptr) VokFree(ctrl->rest);
    ctrl->rest = nullptr;
    ctrl->restLen = 0;
}

// No limit on the read-ahead (the channel driver reads in blocks and gets
// back what follows the data), nothing once the data has ended.
int ZipDecMaxRead(Vok_ControlBlock ctrlBlock, ClientData) {
    return static_cast<ZipDecoder *>(ctrlBlock)->dataEnded ? 0 : -1;
}

int ZipDecHeld(Vok_ControlBlock ctrlBlock) {
    return static_cast<ZipDecoder *>(ctrlBlock)->heldLen;
}

// Before an unstack: inflate goes on with output room for one byte, so
// that it takes the end of the stream (the rest of the last block, the
// trailer, which it checks) and nothing that the reader did not have.
// A gzip member that has ended is the end: no next member is started.
// Damaged input found before is the error again, with its message.
int ZipDecFinish(Vok_ControlBlock ctrlBlock, unsigned char *buf, int len, Tcl_Interp *interp) {
    auto *ctrl = static_cast<ZipDecoder *>(ctrlBlock);
    z_stream *s = &ctrl->stream;
    if (ctrl->failCode != 0) {
        ZipError(interp, "decompressor", s, ctrl->failCode, ctrl->gzipData != 0);
        ctrl->dataEnded = 1;
        StoreRest(ctrl, buf, len);
        return VOK_FINISH_ERROR;
    }
    if (ctrl->heldLen > 0) {
        // Held because the reader's buffer was full: data is left.
        StoreRest(ctrl, ctrl->held + ctrl->heldStart, ctrl->heldLen);
        ctrl->heldLen = 0;
        ctrl->dataEnded = 1;
    }
    if (ctrl->dataEnded || ctrl->memberEnded) {
        ctrl->dataEnded = 1;
        StoreRest(ctrl, buf, len);
        return VOK_FINISH_DONE;
    }
    if (len <= 0) return s->total_in == 0 ? VOK_FINISH_DONE : VOK_FINISH_NEED;
    s->next_in = buf;
    s->avail_in = (uInt)len;
    for (;;) {
        unsigned char probe;
        s->next_out = &probe;
        s->avail_out = 1;
        int r = zf.inflate(s, Z_NO_FLUSH);
        if (r == Z_BUF_ERROR && s->avail_in == 0) return VOK_FINISH_NEED;
        if ((r < 0 && r != Z_BUF_ERROR) || r == Z_NEED_DICT) {
            ZipError(interp, "decompressor", s, r, ctrl->gzipData != 0);
            StoreRest(ctrl, s->next_in, (int)s->avail_in);
            ctrl->failCode = r;
            return VOK_FINISH_ERROR;
        }
        // No progress with input given: nothing more can be taken.
        if (r == Z_STREAM_END || s->avail_out == 0 || r == Z_BUF_ERROR) {
            // The end, or data the reader did not take: the rest follows.
            ctrl->memberEnded = r == Z_STREAM_END;
            ctrl->dataEnded = 1;
            StoreRest(ctrl, s->next_in, (int)s->avail_in);
            return VOK_FINISH_DONE;
        }
        if (s->avail_in == 0) return VOK_FINISH_NEED;
    }
}

void ZipDecTakeRest(Vok_ControlBlock ctrlBlock, unsigned char **data, int *len) {
    auto *ctrl = static_cast<ZipDecoder *>(ctrlBlock);
    *data = ctrl->rest;
    *len = ctrl->restLen;
    ctrl->rest = nullptr;
    ctrl->restLen = 0;
}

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
        ZipDecCreate,     /* createProc */
        ZipDecDelete,     /* deleteProc */
        ConvertByteAsRun<ZipDecConvertBuf>, /* convertProc */
        ZipDecConvertBuf, /* convertBufProc */
        ZipDecFlush,      /* flushProc */
        ZipDecClear,      /* clearProc */
        ZipDecMaxRead,    /* maxReadProc */
    },
    {0, 0}, /* naturalRatio */
};

constexpr Vok_StreamControls kZipEncControls = {nullptr, nullptr, nullptr, ZipEncFlushNow,
                                                nullptr};
constexpr Vok_StreamControls kZipDecControls = {ZipDecTakeRest, ZipDecConvertInto, ZipDecHeld,
                                                nullptr, ZipDecFinish};

} // namespace

extern "C" {

const Vok_OptionProcs *VokZIPOptions(void) { return &zipOptions; }

// Creates the command; zlib is bound only when the command is used. The
// decoder writes straight into a result.
int VokInit_ZIP(Tcl_Interp *interp) {
    VokRegisterCapabilities(&zipType.encoder, &kZipEncControls, 0);
    VokRegisterCapabilities(&zipType.decoder, &kZipDecControls, 0);
    return VokRegisterWithOptions(interp, &zipType, VokZIPOptions());
}

} // extern "C"
