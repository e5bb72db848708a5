// xz.cpp -- the xz command: .xz streams through the run-time bound lzmaf
// table, on the stream machinery (stream.h).
//
// Streams carry a CRC64 unless -check says otherwise; -threads gives the
// coders liblzma's workers; a decoder's memory is bounded by -maxmem.
// Each stream is decoded on its own, so that an attached reader stops at
// the end of the last one.

#include "packopts.h"
#include "packlibs.h"

namespace {

using namespace vok;

constexpr lzma_check kChecks[] = {LZMA_CHECK_NONE, LZMA_CHECK_CRC32, LZMA_CHECK_CRC64,
                                  LZMA_CHECK_SHA256};
// Memory a decoder may use without -maxmem: streams of every preset fit.
constexpr uint64_t kDefaultLimit = 1ULL << 30;

struct XzState {
    lzma_stream stream;
    PackOptions options; // for the streams that follow
    int threaded;        // the stream runs liblzma's threaded coder
};

// Texts for liblzma's codes, in the tool's words where it has them.
struct CodeText {
    lzma_ret code;
    const char *text;
};
constexpr CodeText kXzTexts[] = {
    {LZMA_MEM_ERROR, "not enough memory available"},
    {LZMA_MEMLIMIT_ERROR, "memory usage limit reached"},
    {LZMA_FORMAT_ERROR, "not in .xz format"},
    {LZMA_OPTIONS_ERROR, "unsupported options"},
    {LZMA_DATA_ERROR, "compressed data is corrupt"},
    {LZMA_BUF_ERROR, "unexpected end of input"},
    {LZMA_UNSUPPORTED_CHECK, "unsupported type of integrity check"},
    {LZMA_PROG_ERROR, "internal error (bug)"},
};

// The message "xz error (context): text" with its error code.
void Report(void *, int code, const char *context, Tcl_Interp *interp) {
    const char *text = "?";
    auto ret = (lzma_ret)-code;
    if (code == kCodeTrailing) text = "trailing garbage after the last stream";
    for (const CodeText &t : kXzTexts) {
        if (t.code == ret) text = t.text;
    }
    bool memory = ret == LZMA_MEM_ERROR || ret == LZMA_MEMLIMIT_ERROR;
    PackError(interp, "xz", context, text, memory);
}

int Threads(const PackOptions *o) {
    if (o->threads != 0) return o->threads;
    uint32_t n = lzmaf.cputhreads != nullptr ? lzmaf.cputhreads() : 0;
    return n > 0 ? (int)n : PackCores();
}

// Sets the stream up (again): a failure's message goes to interp.
int Setup(XzState *s, bool encoder, Tcl_Interp *interp) {
    const PackOptions *o = &s->options;
    int threads = Threads(o);
    lzma_ret r;
    std::memset(&s->stream, 0, sizeof s->stream);
    lzma_mt mt;
    std::memset(&mt, 0, sizeof mt);
    mt.threads = (uint32_t)threads;
    mt.check = kChecks[o->check];
    mt.preset = (uint32_t)o->level | (o->extreme ? LZMA_PRESET_EXTREME : 0);
    uint64_t limit = o->maxmem > 0 ? (uint64_t)o->maxmem : kDefaultLimit;
    mt.memlimit_threading = limit;
    mt.memlimit_stop = limit;
    bool haveMt = encoder ? lzmaf.stream_encoder_mt != nullptr : lzmaf.stream_decoder_mt != nullptr;
    s->threaded = threads > 1 && haveMt;
    if (encoder) {
        if (lzmaf.check_is_supported(mt.check) == 0) {
            r = LZMA_UNSUPPORTED_CHECK;
        } else if (s->threaded) {
            r = lzmaf.stream_encoder_mt(&s->stream, &mt);
        } else {
            r = lzmaf.easy_encoder(&s->stream, mt.preset, mt.check);
        }
    } else if (s->threaded) {
        r = lzmaf.stream_decoder_mt(&s->stream, &mt);
    } else {
        r = lzmaf.stream_decoder(&s->stream, limit, 0);
    }
    if (r == LZMA_OK) return TCL_OK;
    Report(nullptr, -(int)r, encoder ? "compressor/init" : "decompressor/init", interp);
    return TCL_ERROR;
}

// One lzma_code call; LZMA_BUF_ERROR (no progress) is no failure here:
// the driver sees that nothing moved.
int Code(XzState *s, StreamIo *io, lzma_action action) {
    lzma_stream *z = &s->stream;
    z->next_in = io->in;
    z->avail_in = io->inLen;
    z->next_out = io->out;
    z->avail_out = io->outLen;
    lzma_ret r = lzmaf.code(z, action);
    io->in = z->next_in;
    io->inLen = z->avail_in;
    io->out = z->next_out;
    io->outLen = z->avail_out;
    if (r == LZMA_OK || r == LZMA_BUF_ERROR) return kStepOk;
    if (r == LZMA_STREAM_END) return kStepEnd;
    return -(int)r;
}

int EncInit(void *state, const void *options, Tcl_Interp *interp) {
    auto *s = static_cast<XzState *>(state);
    s->options = *static_cast<const PackOptions *>(options);
    return Setup(s, true, interp);
}
int DecInit(void *state, const void *options, Tcl_Interp *interp) {
    auto *s = static_cast<XzState *>(state);
    s->options = *static_cast<const PackOptions *>(options);
    return Setup(s, false, interp);
}
void End(void *state) { lzmaf.end(&static_cast<XzState *>(state)->stream); }
int EncReset(void *state, Tcl_Interp *interp) {
    End(state);
    return Setup(static_cast<XzState *>(state), true, interp);
}
int DecReset(void *state, Tcl_Interp *interp) {
    End(state);
    return Setup(static_cast<XzState *>(state), false, interp);
}

// The threaded encoder has no sync flush: it flushes fully instead.
int EncStep(void *state, StreamIo *io, int action) {
    auto *s = static_cast<XzState *>(state);
    lzma_action a = LZMA_RUN;
    if (action == kEncFlush) a = s->threaded ? LZMA_FULL_FLUSH : LZMA_SYNC_FLUSH;
    if (action == kEncFullFlush) a = LZMA_FULL_FLUSH;
    if (action == kEncFinish) a = LZMA_FINISH;
    return Code(s, io, a);
}

int DecStep(void *state, StreamIo *io, int flags) {
    return Code(static_cast<XzState *>(state), io, flags & kStepFinish ? LZMA_FINISH : LZMA_RUN);
}

// Streams start with FD 37 7A 58 5A 00.
// Stream padding: zero bytes between and after streams, in groups of four.
constexpr int kPadUnit = 4;

bool FitsMagic(const unsigned char *, int at, unsigned char byte) {
    static constexpr unsigned char kMagic[] = {0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00};
    return byte == kMagic[at];
}

// Worst case of the container around incompressible data.
long long EncBound(const void *, long long len) { return len + len / 64 + 4096; }


constexpr EncoderLib kXzEncoder = {sizeof(XzState), EncInit, End, EncReset,
                                   EncStep,         Report,  EncBound};
constexpr DecoderLib kXzDecoder = {
    sizeof(XzState), DecInit,   End,     DecReset, DecStep, Report, -(int)LZMA_BUF_ERROR,
    6,               FitsMagic, nullptr, nullptr,  nullptr, kTrailingError, kPadUnit,
};
constexpr PackCodec kXzCodec = {"xz",    0,       9,          6,
                                kPackCheck | kPackExtreme | kPackMaxmem | kPackThreads,
                                VokLoadLzma, nullptr, &kXzEncoder, &kXzDecoder};

Vok_TransformerType xzType = PackType(&kXzCodec);

} // namespace

extern "C" int VokInit_XZ(Tcl_Interp *interp) { return PackRegister(interp, &xzType); }
