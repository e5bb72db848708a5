// zip.cpp -- the zip command: zlib streams (or raw deflate data with
// -nowrap) compressed and decompressed through the run-time bound zf table.
//
// Output leaves in rounds of at most kOutSize bytes; input runs go to zlib
// whole. An attached decompressor reads one byte at a time until its
// stream ends, so whatever follows the stream stays in the channel below.

#include "compress.h"
#include "loader.h"

namespace {

using namespace vok;

constexpr int kOutSize = 32768; // bytes per output round

// Option record of one invocation; the direction must stay first.
struct ZipOptions {
    int32_t mode;   // CompressMode
    int32_t level;  // 1..9, or -1 for zlib's default
    int32_t nowrap; // raw deflate data without header and checksum
};
static_assert(offsetof(ZipOptions, mode) == 0, "the shared direction query reads the first member");

struct ZipEncoder {
    Vok_WriteProc *writeProc;      // output procedure
    ClientData writeClientData;    // its client data
    z_stream stream;               // zlib's state, zlib's own allocator
    unsigned char outBuffer[kOutSize];
};

struct ZipDecoder {
    Vok_WriteProc *writeProc;      // output procedure
    ClientData writeClientData;    // its client data
    int nowrap;                    // raw deflate data
    z_stream stream;               // zlib's state, zlib's own allocator
    unsigned char outBuffer[kOutSize];
    int streamEnded;               // inflate has reported the end of the stream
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

// Appends "zlib error (context): text" when there is an interpreter.
void ZipError(Tcl_Interp *interp, const char *context, const z_stream *stream, int code) {
    if (interp == nullptr) return;
    const char *text = stream->msg;
    if (text == nullptr) {
        text = "?";
        for (const CodeText &t : kZlibTexts) {
            if (t.code == code) text = t.text;
        }
    }
    Tcl_AppendResult(interp, "zlib error (", context, "): ", text, nullptr);
}

int WindowBits(int nowrap) { return nowrap ? -MAX_WBITS : MAX_WBITS; }

extern "C" {

// ---------------------------------------------------------------- options

static Vok_Options ZipCreateOptions(ClientData) {
    auto *o = static_cast<ZipOptions *>(VokAlloc(sizeof(ZipOptions)));
    o->mode = kModeUnset;
    o->level = Z_DEFAULT_COMPRESSION;
    o->nowrap = 0;
    return o;
}

static int ZipSetOption(Vok_Options options, Tcl_Interp *interp, const char *optName,
                        Tcl_Obj *optValue, ClientData) {
    auto *o = static_cast<ZipOptions *>(options);
    if (IsOptionWord(optName, "-level")) {
        return SetCompressLevel(interp, optValue, Z_DEFAULT_COMPRESSION, &o->level);
    }
    if (IsOptionWord(optName, "-mode")) return SetCompressMode(interp, optValue, &o->mode);
    if (IsOptionWord(optName, "-nowrap")) {
        if (IsPrefixOf(Tcl_GetString(optValue), "default")) {
            o->nowrap = 0;
            return TCL_OK;
        }
        int flag;
        if (Tcl_GetBooleanFromObj(interp, optValue, &flag) != TCL_OK) return TCL_ERROR;
        o->nowrap = flag;
        return TCL_OK;
    }
    Tcl_AppendResult(interp, "unknown option '", optName,
                     "', should be '-level', '-mode' or '-nowrap'", nullptr);
    return TCL_ERROR;
}

// Binds zlib first, on every invocation, then completes -mode.
static int ZipCheckOptions(Vok_Options options, Tcl_Interp *interp, Vok_BaseOptions *base,
                           ClientData) {
    if (VokLoadZlib(interp) != TCL_OK) return TCL_ERROR;
    return CheckCompressMode(interp, base, &static_cast<ZipOptions *>(options)->mode);
}

// ------------------------------------------------------------- compressor

static Vok_ControlBlock ZipEncCreate(ClientData writeClientData, Vok_WriteProc *writeProc,
                                     Vok_Options optInfo, Tcl_Interp *interp, ClientData) {
    auto *o = static_cast<ZipOptions *>(optInfo);
    auto *ctrl = NewStreamBlock<ZipEncoder>(writeClientData, writeProc, interp, "zip");
    if (ctrl == nullptr) return nullptr;
    int r = zf.deflateInit2_(&ctrl->stream, o->level, Z_DEFLATED, WindowBits(o->nowrap),
                             MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                             (int)sizeof(z_stream));
    if (r != Z_OK) {
        ZipError(interp, "compressor/init", &ctrl->stream, r);
        VokFree(ctrl);
        return nullptr;
    }
    return ctrl;
}

static void ZipEncDelete(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<ZipEncoder *>(ctrlBlock);
    zf.deflateEnd(&ctrl->stream);
    VokFree(ctrl);
}

// Runs deflate over the stream's input until it is consumed and a round
// leaves room in the output buffer; every round's output is written.
static int ZipEncRun(ZipEncoder *ctrl, int flush, const char *context, Tcl_Interp *interp) {
    z_stream *s = &ctrl->stream;
    int r;
    do {
        s->next_out = ctrl->outBuffer;
        s->avail_out = kOutSize;
        r = zf.deflate(s, flush);
        if (r < 0) {
            ZipError(interp, context, s, r);
            return TCL_ERROR;
        }
        int res = WriteRound(ctrl, kOutSize - (int)s->avail_out, interp);
        if (res != TCL_OK) return res;
    } while (r != Z_STREAM_END && (s->avail_in > 0 || s->avail_out == 0));
    return TCL_OK;
}

static int ZipEncConvertBuf(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                            Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<ZipEncoder *>(ctrlBlock);
    // An empty run is nothing to do; older zlib answers it with Z_BUF_ERROR.
    if (bufLen <= 0) return TCL_OK;
    ctrl->stream.next_in = buffer;
    ctrl->stream.avail_in = (uInt)bufLen;
    return ZipEncRun(ctrl, Z_NO_FLUSH, "compressor", interp);
}

static int ZipEncFlush(Vok_ControlBlock ctrlBlock, Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<ZipEncoder *>(ctrlBlock);
    ctrl->stream.next_in = nullptr;
    ctrl->stream.avail_in = 0;
    return ZipEncRun(ctrl, Z_FINISH, "compressor/flush", interp);
}

static void ZipEncClear(Vok_ControlBlock ctrlBlock, ClientData) {
    zf.deflateReset(&static_cast<ZipEncoder *>(ctrlBlock)->stream);
}

// ----------------------------------------------------------- decompressor

static Vok_ControlBlock ZipDecCreate(ClientData writeClientData, Vok_WriteProc *writeProc,
                                     Vok_Options optInfo, Tcl_Interp *interp, ClientData) {
    auto *o = static_cast<ZipOptions *>(optInfo);
    auto *ctrl = NewStreamBlock<ZipDecoder>(writeClientData, writeProc, interp, "zip");
    if (ctrl == nullptr) return nullptr;
    ctrl->nowrap = o->nowrap;
    ctrl->streamEnded = 0;
    int r = zf.inflateInit2_(&ctrl->stream, WindowBits(o->nowrap), ZLIB_VERSION,
                             (int)sizeof(z_stream));
    if (r != Z_OK) {
        ZipError(interp, "decompressor/init", &ctrl->stream, r);
        VokFree(ctrl);
        return nullptr;
    }
    return ctrl;
}

static void ZipDecDelete(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<ZipDecoder *>(ctrlBlock);
    zf.inflateEnd(&ctrl->stream);
    VokFree(ctrl);
}

static int ZipDecConvertBuf(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                            Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<ZipDecoder *>(ctrlBlock);
    z_stream *s = &ctrl->stream;
    if (bufLen <= 0) return TCL_OK;
    s->next_in = buffer;
    s->avail_in = (uInt)bufLen;
    do {
        s->next_out = ctrl->outBuffer;
        s->avail_out = kOutSize;
        int r = zf.inflate(s, Z_NO_FLUSH);
        // A round after a full buffer may find nothing left to produce.
        if (r == Z_BUF_ERROR && s->avail_in == 0) break;
        if (r < 0 || r == Z_NEED_DICT) {
            ZipError(interp, "decompressor", s, r);
            return TCL_ERROR;
        }
        int res = WriteRound(ctrl, kOutSize - (int)s->avail_out, interp);
        if (res != TCL_OK) return res;
        if (r == Z_STREAM_END) {
            // Whatever follows the stream in this run is dropped.
            ctrl->streamEnded = 1;
            return TCL_OK;
        }
    } while (s->avail_in > 0 || s->avail_out == 0);
    return TCL_OK;
}

// After a complete stream inflate answers Z_STREAM_END again and produces
// nothing; after a truncated one it fails.
static int ZipDecFlush(Vok_ControlBlock ctrlBlock, Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<ZipDecoder *>(ctrlBlock);
    z_stream *s = &ctrl->stream;
    s->next_in = ctrl->outBuffer;
    s->avail_in = 0;
    int r;
    do {
        s->next_out = ctrl->outBuffer;
        s->avail_out = kOutSize;
        r = zf.inflate(s, Z_FINISH);
        if (r < 0 || r == Z_NEED_DICT) {
            ZipError(interp, "decompressor/flush", s, r);
            return TCL_ERROR;
        }
        int res = WriteRound(ctrl, kOutSize - (int)s->avail_out, interp);
        if (res != TCL_OK) return res;
    } while (r != Z_STREAM_END && s->avail_out == 0);
    return TCL_OK;
}

static void ZipDecClear(Vok_ControlBlock ctrlBlock, ClientData) {
    zf.inflateReset(&static_cast<ZipDecoder *>(ctrlBlock)->stream);
}

// One byte at a time until the stream has ended, then nothing.
static int ZipDecMaxRead(Vok_ControlBlock ctrlBlock, ClientData) {
    return static_cast<ZipDecoder *>(ctrlBlock)->streamEnded ? 0 : 1;
}

} // extern "C"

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

} // namespace

extern "C" {

const Vok_OptionProcs *VokZIPOptions(void) { return &zipOptions; }

// Creates the command; zlib is bound only when the command is used.
int VokInit_ZIP(Tcl_Interp *interp) {
    return VokRegisterWithOptions(interp, &zipType, VokZIPOptions());
}

} // extern "C"
