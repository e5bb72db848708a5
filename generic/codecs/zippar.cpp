// zippar.cpp -- zip's compressor on several threads.
//
// Every block is deflated as raw data after deflateSetDictionary with the
// 32 KiB before it, and ends with a sync flush (the last with finish), so
// that the blocks' outputs, written one after another, are one deflate
// stream. The wrapper is written here: the header as deflate writes it for
// the level, the check value combined from the blocks' own
// (crc32_combine, adler32_combine) and the trailer.

#include "zippar.h"
#include "parblock.h"
#include "loader.h"

#include <cstdlib>
#include <new>

namespace vok {

struct ZipPar {
    ParEncoder enc;
    int format;           // ZipParFormat
    int level;            // 1..9 or Z_DEFAULT_COMPRESSION
    ZipParReport *report; // zip's message for a failure
    const char *context;  // "compressor" or "compressor/flush", for it
    bool started;         // the header is written
    bool given;           // data was given since the start or the last flush
    unsigned long check;  // CRC-32 or Adler-32 of the data written out
    unsigned long total;  // its length, modulo 2^32
};

namespace {

constexpr int kBlockSize = 128 * 1024;   // input bytes per block
constexpr int kDictSize = 32 * 1024;     // deflate's window
constexpr unsigned char kGzipOsCode = 3; // the header's OS byte, as zlib writes it on Unix

// deflate's worst case for len bytes (stored blocks), the flush marker and
// slack.
size_t ZipBound(int len) {
    return (size_t)len + (size_t)len / 1000 + 5 * ((size_t)len / 16383 + 1) + 64;
}

// In a worker: its deflate state, made on its first block (NULL: the
// failure is in b->code).
z_stream *ZipState(ParBlock *b) {
    void *&state = b->states[b->job.worker];
    if (state != nullptr) return static_cast<z_stream *>(state);
    auto *s = static_cast<z_stream *>(std::calloc(1, sizeof(z_stream)));
    if (s == nullptr) {
        b->code = Z_MEM_ERROR;
        return nullptr;
    }
    int r = zf.deflateInit2_(s, b->level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                             ZLIB_VERSION, (int)sizeof(z_stream));
    if (r != Z_OK) {
        std::free(s);
        b->code = r;
        return nullptr;
    }
    state = s;
    return s;
}

void ZipRelease(void *state) {
    auto *s = static_cast<z_stream *>(state);
    zf.deflateEnd(s);
    std::free(s);
}

// In a worker: the block through deflate, then its check value.
void ZipCompress(ParBlock *b) {
    z_stream *s = ZipState(b);
    if (s == nullptr) return;
    int r = zf.deflateReset(s);
    if (r == Z_OK && b->dictLen > 0) r = zf.deflateSetDictionary(s, b->dict, (uInt)b->dictLen);
    int flush = b->end == kParLast ? Z_FINISH : b->end == kParFull ? Z_FULL_FLUSH : Z_SYNC_FLUSH;
    s->next_in = const_cast<unsigned char *>(b->data);
    s->avail_in = (uInt)b->len;
    s->next_out = b->out;
    s->avail_out = (uInt)b->outRoom;
    while (r == Z_OK) {
        r = zf.deflate(s, flush);
        if (r != Z_OK || s->avail_out > 0) break;
        // The bound was short: more room, and deflate goes on.
        size_t made = b->outRoom;
        auto *grown = static_cast<unsigned char *>(std::realloc(b->out, b->outRoom * 2));
        if (grown == nullptr) {
            r = Z_MEM_ERROR;
            break;
        }
        b->out = grown;
        b->outRoom *= 2;
        s->next_out = b->out + made;
        s->avail_out = (uInt)(b->outRoom - made);
    }
    if (r != Z_OK && r != Z_STREAM_END) {
        b->code = r;
        b->msg = s->msg;
        return;
    }
    b->outLen = b->outRoom - s->avail_out;
    const unsigned char *data = b->data;
    if (b->variant == kZipParGzip) {
        b->check = zf.crc32(0, data, (uInt)b->len);
    } else if (b->variant == kZipParZlib) {
        b->check = zf.adler32(1, data, (uInt)b->len);
    }
}

const ParCodec kZipCodec = {kDictSize, ZipCompress, ZipRelease, ZipBound};

// The header zlib's deflate writes for the level: gzip's without name or
// time, with the extra flags of the level; zlib's with the level's flags.
int WriteHeader(ZipPar *z, Tcl_Interp *interp) {
    int level = z->level == Z_DEFAULT_COMPRESSION ? 6 : z->level;
    if (z->format == kZipParGzip) {
        unsigned char xfl = level == 9 ? 2 : level < 2 ? 4 : 0;
        const unsigned char head[10] = {0x1f, 0x8b, Z_DEFLATED, 0, 0, 0, 0, 0, xfl, kGzipOsCode};
        return z->enc.WriteOut(head, sizeof head, interp);
    }
    if (z->format == kZipParZlib) {
        unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
        unsigned h = (0x78u << 8) | (flags << 6);
        h += 31 - h % 31;
        const unsigned char head[2] = {(unsigned char)(h >> 8), (unsigned char)h};
        return z->enc.WriteOut(head, sizeof head, interp);
    }
    return TCL_OK;
}

int ZipBefore(void *owner, const ParBlock *b, Tcl_Interp *interp) {
    auto *z = static_cast<ZipPar *>(owner);
    if (!z->started) {
        z->started = true;
        if (WriteHeader(z, interp) != TCL_OK) return TCL_ERROR;
    }
    if (z->format == kZipParGzip) {
        z->check = zf.crc32_combine(z->check, b->check, b->len);
    } else if (z->format == kZipParZlib) {
        z->check = zf.adler32_combine(z->check, b->check, b->len);
    }
    z->total += (unsigned long)b->len;
    return TCL_OK;
}

int ZipFail(void *owner, int code, const char *msg, Tcl_Interp *interp) {
    auto *z = static_cast<ZipPar *>(owner);
    z->report(interp, z->context, code == kParMemory ? Z_MEM_ERROR : code, msg);
    return TCL_ERROR;
}

const ParHooks kZipHooks = {ZipBefore, ZipFail};

// The trailer: gzip's CRC-32 and length, low byte first; zlib's Adler-32,
// high byte first.
int WriteTrailer(ZipPar *z, Tcl_Interp *interp) {
    unsigned char t[8];
    unsigned long c = z->check & 0xffffffffUL, n = z->total & 0xffffffffUL;
    if (z->format == kZipParGzip) {
        for (int i = 0; i < 4; i++) {
            t[i] = (unsigned char)(c >> (8 * i));
            t[4 + i] = (unsigned char)(n >> (8 * i));
        }
        return z->enc.WriteOut(t, 8, interp);
    }
    if (z->format == kZipParZlib) {
        for (int i = 0; i < 4; i++) t[i] = (unsigned char)(c >> (24 - 8 * i));
        return z->enc.WriteOut(t, 4, interp);
    }
    return TCL_OK;
}

void StartStream(ZipPar *z) {
    z->started = false;
    z->given = true;
    z->check = z->format == kZipParGzip ? 0 : 1;
    z->total = 0;
}

} // namespace

ZipPar *ZipParNew(int threads, int level, int format, Vok_WriteProc *writeProc,
                  ClientData writeClientData, ZipParReport *report) {
    if (threads <= 0) threads = PoolCores();
    if (threads < 2 || zf.deflateSetDictionary == nullptr || zf.crc32_combine == nullptr ||
        zf.adler32_combine == nullptr) {
        return nullptr;
    }
    auto *z = static_cast<ZipPar *>(std::calloc(1, sizeof(ZipPar)));
    if (z == nullptr) return nullptr;
    new (&z->enc) ParEncoder();
    if (!z->enc.Init(&kZipCodec, kBlockSize, threads, level, format, writeProc, writeClientData, z,
                     &kZipHooks)) {
        z->enc.~ParEncoder();
        std::free(z);
        return nullptr;
    }
    z->format = format;
    z->level = level;
    z->report = report;
    z->context = "compressor";
    StartStream(z);
    return z;
}

void ZipParFree(ZipPar *z) {
    z->enc.Release();
    z->enc.~ParEncoder();
    std::free(z);
}

int ZipParConvert(ZipPar *z, const unsigned char *bytes, int len, Tcl_Interp *interp) {
    if (len <= 0) return TCL_OK;
    // A result of the compressed size at most, made once: the bound of the
    // whole input, known when the first run is all of it.
    if (!z->started && z->total == 0 && z->enc.Pending() == 0) {
        z->enc.Expect((long long)len + len / 1000 + 5LL * (len / 16383 + 1) + 64 +
                      16LL * (len / kBlockSize + 1));
    }
    z->context = "compressor";
    z->given = true;
    return z->enc.Write(bytes, len, interp);
}

int ZipParFinish(ZipPar *z, Tcl_Interp *interp) {
    z->context = "compressor/flush";
    int res = z->enc.End(kParLast, interp);
    if (res == TCL_OK) {
        // A header still unwritten: no block reached the writer.
        if (!z->started) res = WriteHeader(z, interp);
        if (res == TCL_OK) res = WriteTrailer(z, interp);
    }
    StartStream(z);
    return res;
}

int ZipParFlushNow(ZipPar *z, int full, Tcl_Interp *interp) {
    z->context = "compressor/flush";
    // Nothing given since the last flush: deflate would add nothing either.
    if (!z->given) return TCL_OK;
    z->given = false;
    return z->enc.End(full ? kParFull : kParSync, interp);
}

void ZipParClear(ZipPar *z) {
    z->enc.Clear();
    StartStream(z);
}

} // namespace vok
