// zstd.cpp -- the zstd command: zstd frames through the run-time bound
// zstdf table, on the stream machinery (stream.h).
//
// Frames carry their checksum unless -checksum 0; -threads gives the
// compressor the library's workers; a decoder's window is bounded by
// -maxmem (the library's own bound by default).

#include "packopts.h"
#include "packlibs.h"

#include <algorithm>

namespace {

using namespace vok;

constexpr int kMinWindowLog = 10;
constexpr int kMaxWindowLog = 31;

struct ZstdEnc {
    ZSTD_CCtx *cctx;
};
struct ZstdDec {
    ZSTD_DCtx *dctx;
};

// Failure codes: the library's error code, negated (never 0).
int Failed(size_t r) { return -1 - (int)zstdf.getErrorCode(r); }
ZSTD_ErrorCode CodeOf(int code) { return (ZSTD_ErrorCode)(-1 - code); }

// The message "zstd error (context): text" with its error code.
void Report(void *, int code, const char *context, Tcl_Interp *interp) {
    const char *text = "unexpected end of input";
    bool memory = false;
    if (code == kCodeTrailing) {
        text = "trailing garbage after the last frame";
    } else if (code != -1) {
        ZSTD_ErrorCode e = CodeOf(code);
        switch (e) {
        case ZSTD_error_prefix_unknown: text = "not in .zst format"; break;
        case ZSTD_error_checksum_wrong: text = "checksum mismatch: the frame is damaged"; break;
        case ZSTD_error_frameParameter_windowTooLarge:
            text = "frame requires more memory than -maxmem allows";
            memory = true;
            break;
        case ZSTD_error_memory_allocation:
            text = "not enough memory available";
            memory = true;
            break;
        default: text = zstdf.getErrorName((size_t)-(int)e);
        }
    }
    PackError(interp, "zstd", context, text, memory);
}

// ------------------------------------------------------------ compressor

int SetC(ZSTD_CCtx *c, ZSTD_cParameter p, int v, Tcl_Interp *interp) {
    size_t r = zstdf.CCtx_setParameter(c, p, v);
    if (!zstdf.isError(r)) return TCL_OK;
    if (interp != nullptr) {
        Tcl_AppendResult(interp, "zstd error (compressor/init): ", zstdf.getErrorName(r), nullptr);
    }
    return ErrorCode(interp, kOption);
}

int EncInit(void *state, const void *options, Tcl_Interp *interp) {
    auto *s = static_cast<ZstdEnc *>(state);
    auto *o = static_cast<const PackOptions *>(options);
    s->cctx = zstdf.createCCtx();
    if (s->cctx == nullptr) {
        return PackNoMemory(interp, "zstd");
    }
    int threads = o->threads == 0 ? PackCores() : o->threads;
    if (SetC(s->cctx, ZSTD_c_compressionLevel, o->level, interp) != TCL_OK ||
        SetC(s->cctx, ZSTD_c_checksumFlag, o->checksum, interp) != TCL_OK ||
        (threads > 1 && SetC(s->cctx, ZSTD_c_nbWorkers, threads, interp) != TCL_OK)) {
        zstdf.freeCCtx(s->cctx);
        return TCL_ERROR;
    }
    return TCL_OK;
}

void EncEnd(void *state) { zstdf.freeCCtx(static_cast<ZstdEnc *>(state)->cctx); }

// A new frame starts by itself after the end of one.
int EncReset(void *, Tcl_Interp *) { return TCL_OK; }

constexpr ZSTD_EndDirective kDirectives[] = {ZSTD_e_continue, ZSTD_e_flush, ZSTD_e_end,
                                             ZSTD_e_end};

int EncStep(void *state, StreamIo *io, int action) {
    auto *s = static_cast<ZstdEnc *>(state);
    ZSTD_inBuffer in = {io->in, io->inLen, 0};
    ZSTD_outBuffer out = {io->out, io->outLen, 0};
    size_t r = zstdf.compressStream2(s->cctx, &out, &in, kDirectives[action]);
    io->in += in.pos;
    io->inLen -= in.pos;
    io->out += out.pos;
    io->outLen -= out.pos;
    if (zstdf.isError(r)) return Failed(r);
    return action != kEncRun && r == 0 ? kStepEnd : kStepOk;
}

long long EncBound(const void *, long long len) {
    return (long long)zstdf.compressBound((size_t)len);
}

// ----------------------------------------------------------- decompressor

int DecInit(void *state, const void *options, Tcl_Interp *interp) {
    auto *s = static_cast<ZstdDec *>(state);
    auto *o = static_cast<const PackOptions *>(options);
    s->dctx = zstdf.createDCtx();
    if (s->dctx == nullptr) {
        return PackNoMemory(interp, "zstd");
    }
    if (o->maxmem > 0) {
        int log = kMinWindowLog;
        while (log < kMaxWindowLog && (2LL << log) <= o->maxmem) log++;
        zstdf.DCtx_setParameter(s->dctx, ZSTD_d_windowLogMax, log);
    }
    return TCL_OK;
}

void DecEnd(void *state) { zstdf.freeDCtx(static_cast<ZstdDec *>(state)->dctx); }

int DecReset(void *state, Tcl_Interp *) {
    zstdf.DCtx_reset(static_cast<ZstdDec *>(state)->dctx, ZSTD_reset_session_only);
    return TCL_OK;
}

// The library answers 0 once a frame is decoded and flushed whole.
int DecStep(void *state, StreamIo *io, int) {
    auto *s = static_cast<ZstdDec *>(state);
    ZSTD_inBuffer in = {io->in, io->inLen, 0};
    ZSTD_outBuffer out = {io->out, io->outLen, 0};
    size_t r = zstdf.decompressStream(s->dctx, &out, &in);
    io->in += in.pos;
    io->inLen -= in.pos;
    io->out += out.pos;
    io->outLen -= out.pos;
    if (zstdf.isError(r)) return Failed(r);
    return r == 0 ? kStepEnd : kStepOk;
}

// Frames start with 28 B5 2F FD.
constexpr auto FitsMagic = FitsFrameOrSkippable<0x28, 0xb5, 0x2f, 0xfd>;

// A frame that tells its size is given it, capped at four times the run
// or 64 MiB, and no less than the run.
long long SizeHint(const void *, const unsigned char *buf, int len) {
    unsigned long long size = zstdf.getFrameContentSize(buf, (size_t)len);
    if (size >= ZSTD_CONTENTSIZE_ERROR) return len;
    long long cap = std::min<long long>(4LL * len, 64LL << 20);
    return std::max<long long>(len, std::min<long long>((long long)size, cap));
}

int FastLevels() { return zstdf.minCLevel(); }

constexpr EncoderLib kZstdEncoder = {sizeof(ZstdEnc), EncInit, EncEnd, EncReset,
                                     EncStep,         Report,  EncBound};
constexpr DecoderLib kZstdDecoder = {
    sizeof(ZstdDec), DecInit, DecEnd, DecReset,  DecStep,        Report, -1,
    4,               FitsMagic, nullptr, nullptr, SizeHint, kTrailingError, 0,
};
constexpr PackCodec kZstdCodec = {"zstd",     1,          19,           3,
                                  kPackChecksum | kPackMaxmem | kPackThreads,
                                  VokLoadZstd, FastLevels, &kZstdEncoder, &kZstdDecoder};

Vok_TransformerType zstdType = PackType(&kZstdCodec);

} // namespace

extern "C" int VokInit_ZSTD(Tcl_Interp *interp) { return PackRegister(interp, &zstdType); }
