// lz4.cpp -- the lz4 command: LZ4 frames through the run-time bound lz4f
// table, on the stream machinery (stream.h).
//
// Frames are written as the lz4 tool writes them (4 MiB independent
// blocks) with their content checksum unless -checksum 0. The frame API
// compresses a block into room that holds its bound: its output is staged
// in the state and handed on from there.

#include "packopts.h"
#include "packlibs.h"

#include <algorithm>

namespace {

using namespace vok;

constexpr size_t kBlock = 4u << 20; // input per compress call: one block

struct Lz4Enc {
    LZ4F_cctx *cctx;
    LZ4F_preferences_t prefs;
    unsigned char *stage; // compressed bytes not handed on yet
    size_t stageRoom, stageAt, stageLen;
    int begun; // the frame header is written
};
struct Lz4Dec {
    LZ4F_dctx *dctx;
};

// Failure codes: the library's error code, negated (-1 is the cut frame).
int Failed(size_t r) { return -2 - (int)(0 - r); }
size_t CodeOf(int code) { return 0 - (size_t)(-2 - code); }

struct NameText {
    const char *name;
    const char *text;
    bool memory; // a lack of memory
};
constexpr NameText kLz4Texts[] = {
    {"ERROR_frameType_unknown", "not in .lz4 format", false},
    {"ERROR_contentChecksum_invalid", "content checksum mismatch: the frame is damaged", false},
    {"ERROR_blockChecksum_invalid", "block checksum mismatch: the frame is damaged", false},
    {"ERROR_headerChecksum_invalid", "header checksum mismatch: the frame is damaged", false},
    {"ERROR_decompressionFailed", "compressed data is corrupt", false},
    {"ERROR_allocation_failed", "not enough memory available", true},
};

// The message "lz4 error (context): text" with its error code.
void Report(void *, int code, const char *context, Tcl_Interp *interp) {
    const char *text = "unexpected end of input";
    bool memory = false;
    if (code == kCodeTrailing) {
        text = "trailing garbage after the last frame";
    } else if (code != -1) {
        text = lz4f.getErrorName(CodeOf(code));
        for (const NameText &t : kLz4Texts) {
            if (std::strcmp(text, t.name) == 0) {
                memory = t.memory;
                text = t.text;
                break;
            }
        }
        if (std::strncmp(text, "ERROR_", 6) == 0) text += 6;
    }
    PackError(interp, "lz4", context, text, memory);
}

// ------------------------------------------------------------ compressor

int EncInit(void *state, const void *options, Tcl_Interp *interp) {
    auto *s = static_cast<Lz4Enc *>(state);
    auto *o = static_cast<const PackOptions *>(options);
    std::memset(&s->prefs, 0, sizeof s->prefs);
    s->prefs.frameInfo.blockSizeID = LZ4F_max4MB;
    s->prefs.frameInfo.blockMode = LZ4F_blockIndependent;
    s->prefs.frameInfo.contentChecksumFlag =
        o->checksum ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
    s->prefs.compressionLevel = o->level;
    s->stageRoom = lz4f.compressBound(kBlock, &s->prefs) + LZ4F_HEADER_SIZE_MAX;
    s->stage = static_cast<unsigned char *>(VokAttemptAlloc(s->stageRoom));
    size_t r = s->stage == nullptr ? 1 : lz4f.createCompressionContext(&s->cctx, LZ4F_VERSION);
    if (s->stage == nullptr || lz4f.isError(r)) {
        if (s->stage != nullptr) VokFree(s->stage);
        return PackNoMemory(interp, "lz4");
    }
    return TCL_OK;
}

void EncEnd(void *state) {
    auto *s = static_cast<Lz4Enc *>(state);
    lz4f.freeCompressionContext(s->cctx);
    VokFree(s->stage);
}

int EncReset(void *state, Tcl_Interp *) {
    auto *s = static_cast<Lz4Enc *>(state);
    s->begun = 0;
    s->stageAt = s->stageLen = 0;
    return TCL_OK;
}

// Hands on staged bytes; true when the stage is empty.
bool Drain(Lz4Enc *s, StreamIo *io) {
    size_t n = std::min(s->stageLen, io->outLen);
    std::memcpy(io->out, s->stage + s->stageAt, n);
    io->out += n;
    io->outLen -= n;
    s->stageAt += n;
    s->stageLen -= n;
    if (s->stageLen == 0) s->stageAt = 0;
    return s->stageLen == 0;
}

int EncStep(void *state, StreamIo *io, int action) {
    auto *s = static_cast<Lz4Enc *>(state);
    for (;;) {
        if (!Drain(s, io)) return kStepOk;
        size_t r;
        if (!s->begun) {
            r = lz4f.compressBegin(s->cctx, s->stage, s->stageRoom, &s->prefs);
            s->begun = 1;
        } else if (io->inLen > 0) {
            size_t n = std::min(io->inLen, kBlock);
            r = lz4f.compressUpdate(s->cctx, s->stage, s->stageRoom, io->in, n, nullptr);
            if (!lz4f.isError(r)) {
                io->in += n;
                io->inLen -= n;
            }
        } else if (action == kEncRun) {
            return kStepOk;
        } else if (action == kEncFinish) {
            if (s->begun == 2) return kStepEnd;
            r = lz4f.compressEnd(s->cctx, s->stage, s->stageRoom, nullptr);
            s->begun = 2;
        } else {
            if (s->begun == 3) {
                s->begun = 1;
                return kStepEnd;
            }
            r = lz4f.flush(s->cctx, s->stage, s->stageRoom, nullptr);
            s->begun = 3;
        }
        if (lz4f.isError(r)) return Failed(r);
        s->stageLen = r;
    }
}

long long EncBound(const void *state, long long len) {
    auto *s = static_cast<const Lz4Enc *>(state);
    return (long long)lz4f.compressBound((size_t)len, &s->prefs) + LZ4F_HEADER_SIZE_MAX;
}

// ----------------------------------------------------------- decompressor

int DecInit(void *state, const void *, Tcl_Interp *interp) {
    auto *s = static_cast<Lz4Dec *>(state);
    if (lz4f.isError(lz4f.createDecompressionContext(&s->dctx, LZ4F_VERSION))) {
        return PackNoMemory(interp, "lz4");
    }
    return TCL_OK;
}

void DecEnd(void *state) { lz4f.freeDecompressionContext(static_cast<Lz4Dec *>(state)->dctx); }

int DecReset(void *state, Tcl_Interp *) {
    lz4f.resetDecompressionContext(static_cast<Lz4Dec *>(state)->dctx);
    return TCL_OK;
}

// The library answers 0 once a frame is decoded whole.
int DecStep(void *state, StreamIo *io, int) {
    auto *s = static_cast<Lz4Dec *>(state);
    size_t outLen = io->outLen, inLen = io->inLen;
    size_t r = lz4f.decompress(s->dctx, io->out, &outLen, io->in, &inLen, nullptr);
    if (lz4f.isError(r)) return Failed(r);
    io->in += inLen;
    io->inLen -= inLen;
    io->out += outLen;
    io->outLen -= outLen;
    return r == 0 ? kStepEnd : kStepOk;
}

// Frames start with 04 22 4D 18.
constexpr auto FitsMagic = FitsFrameOrSkippable<0x04, 0x22, 0x4d, 0x18>;

constexpr EncoderLib kLz4Encoder = {sizeof(Lz4Enc), EncInit, EncEnd, EncReset,
                                    EncStep,        Report,  EncBound};
constexpr DecoderLib kLz4Decoder = {
    sizeof(Lz4Dec), DecInit,   DecEnd,  DecReset, DecStep, Report, -1,
    4,              FitsMagic, nullptr, nullptr,  nullptr, kTrailingError, 0,
};
constexpr PackCodec kLz4Codec = {"lz4",   1,       12,           1,           kPackChecksum,
                                 VokLoadLz4, nullptr, &kLz4Encoder, &kLz4Decoder};

Vok_TransformerType lz4Type = PackType(&kLz4Codec);

} // namespace

extern "C" int VokInit_LZ4(Tcl_Interp *interp) { return PackRegister(interp, &lz4Type); }
