// bz2par.cpp -- bz2 on several threads.
//
// Compressing: each block of the level's size is a stream of its own,
// compressed by a worker with Vok's own encoder (bzenc.h; parblock.h keeps
// the order).
//
// Decompressing: the input is cut where a stream starts ("BZh", the block
// size digit and the first block's magic, on a byte boundary); each piece
// before the last start goes to a worker, which decodes its streams. A
// piece must end exactly where its last stream does: then the next piece
// starts where a stream does, as bz2's own decoder would find it. A piece
// that does not (a start found inside compressed data) and the last piece
// go to bz2's own decoder, which then takes everything that follows, so
// the result is always the one-thread result. Outputs are written in
// order; a piece's damage fails the call with bzip2's code after the bytes
// decoded before it.

#include "bz2par.h"
#include "bzdec.h"
#include "bzenc.h"
#include "parblock.h"
#include "loader.h"

#include <cstdlib>
#include <new>

namespace vok {

// ------------------------------------------------------------- compressor

struct Bz2ParEnc {
    ParEncoder enc;
    Bz2ParReport *report; // bz2's message for a failure
    const char *context;  // "compressor" or "compressor/flush", for it
    bool ended;           // the stream has ended; data starts another
    long long mark;       // blocks given when it last ended
};

namespace {

constexpr int kLevelBlock = 100000; // bzip2's block size unit

size_t Bz2Bound(int len) { return (size_t)len + (size_t)len / 100 + 600; }

void Bz2Release(void *state) { BzEncScratchFree(static_cast<BzEncScratch *>(state)); }

// In a worker: the block as a whole stream, by Vok's own encoder, with the
// worker's arrays in states[worker] (made on its first block).
void Bz2Compress(ParBlock *b) {
    void *&state = b->states[b->job.worker];
    if (state == nullptr) state = BzEncScratchNew(b->level);
    auto *s = static_cast<BzEncScratch *>(state);
    if (s == nullptr || !BzEncodeStream(b->data, (size_t)b->len, b->level, s, &b->out,
                                        &b->outRoom, &b->outLen)) {
        b->code = BZ_MEM_ERROR;
    }
}

const ParCodec kBz2Codec = {0, Bz2Compress, Bz2Release, Bz2Bound};

int Bz2EncFail(void *owner, int code, const char *, Tcl_Interp *interp) {
    auto *e = static_cast<Bz2ParEnc *>(owner);
    e->report(interp, e->context, code == kParMemory ? BZ_MEM_ERROR : code);
    return TCL_ERROR;
}

const ParHooks kBz2Hooks = {nullptr, Bz2EncFail};

int Threads(int threads) { return threads <= 0 ? PoolCores() : threads; }

} // namespace

Bz2ParEnc *Bz2ParEncNew(int threads, int level, Vok_WriteProc *writeProc,
                        ClientData writeClientData, Bz2ParReport *report) {
    threads = Threads(threads);
    if (threads < 2) return nullptr;
    auto *e = static_cast<Bz2ParEnc *>(std::calloc(1, sizeof(Bz2ParEnc)));
    if (e == nullptr) return nullptr;
    new (&e->enc) ParEncoder();
    if (!e->enc.Init(&kBz2Codec, level * kLevelBlock, threads, level, 0, writeProc,
                     writeClientData, e, &kBz2Hooks)) {
        e->enc.~ParEncoder();
        std::free(e);
        return nullptr;
    }
    e->report = report;
    e->context = "compressor";
    return e;
}

void Bz2ParEncFree(Bz2ParEnc *e) {
    e->enc.Release();
    e->enc.~ParEncoder();
    std::free(e);
}

int Bz2ParEncConvert(Bz2ParEnc *e, const unsigned char *bytes, int len, Tcl_Interp *interp) {
    if (len <= 0) return TCL_OK;
    e->ended = false;
    e->context = "compressor";
    return e->enc.Write(bytes, len, interp);
}

int Bz2ParEncFlush(Bz2ParEnc *e, Tcl_Interp *interp) {
    if (e->ended) return TCL_OK;
    e->context = "compressor/flush";
    bool none = e->enc.Submitted() == e->mark;
    int res = e->enc.End(kParLast, interp, none);
    e->mark = e->enc.Submitted();
    e->ended = true;
    return res;
}

// ----------------------------------------------------------- decompressor

namespace {

// Grows a worker's output buffer to twice its room; false without memory.
bool Grow(unsigned char **buf, size_t *room) {
    auto *grown = static_cast<unsigned char *>(std::realloc(*buf, *room * 2));
    if (grown == nullptr) return false;
    *buf = grown;
    *room *= 2;
    return true;
}

// A piece's result besides bzip2's (negative) codes.
enum { kPieceWhole = 0, kPieceShort = 1 };

struct Piece {
    PoolJob job;         // the pool's view; first member
    unsigned char *in;   // the piece's input
    size_t inLen;        // its length
    size_t inRoom;       // bytes allocated for in
    unsigned char *out;  // its output
    size_t outLen;       // bytes made
    size_t outRoom;      // bytes allocated for out
    int result;          // kPieceWhole, kPieceShort or bzip2's code
    bool last;           // the input's end: only a whole result counts
    BzScratch **scratch; // Vok's decoder's arrays, one per worker (by index)
};

// A stream start: "BZh", the size digit, the first block's magic number.
constexpr unsigned char kBlockMagic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr size_t kStartLen = 10;
// Input kept for the last piece beyond which no start is looked for: the
// rest is one long stream, bz2's own decoder takes it as it comes.
constexpr size_t kMaxTail = 32u << 20;

// A whole stream of no data, as bzip2 writes it: the header, the end of
// stream's magic number and a combined check of 0.
constexpr unsigned char kEmptyStream[14] = {'B', 'Z', 'h', '9', 0x17, 0x72, 0x45,
                                            0x38, 0x50, 0x90, 0, 0, 0, 0};

bool StartsStream(const unsigned char *p) {
    return p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9' &&
           std::memcmp(p + 4, kBlockMagic, sizeof kBlockMagic) == 0;
}

// bz2's own decoder's output round: a call that fails loses its round
// there, so it does here, and a damaged stream leaves the same bytes.
constexpr size_t kRound = 32768;

// In a worker: the piece's streams one after another, as bz2 reads them:
// by Vok's decoder, or where it refuses the piece (damage, a piece cut
// short, a randomised block) by bzip2 from the start, so that the result
// and the bytes are bzip2's.
void DecodePiece(PoolJob *job) {
    Piece *p = reinterpret_cast<Piece *>(job);
    p->outLen = 0;
    if (p->out == nullptr) {
        p->outRoom = p->inLen * 4 + 2 * kRound;
        p->out = static_cast<unsigned char *>(std::malloc(p->outRoom));
        if (p->out == nullptr) {
            p->result = BZ_MEM_ERROR;
            return;
        }
    }
    BzOut own = {p->out, 0, p->outRoom};
    bool whole = BzDecode(&p->scratch[job->worker], p->in, p->inLen, &own);
    p->out = own.buf; // grown, never below its first room
    p->outRoom = own.room;
    if (whole) {
        p->outLen = own.len;
        p->result = kPieceWhole;
        return;
    }
    bz_stream s;
    std::memset(&s, 0, sizeof s);
    int r = bz.bzDecompressInit(&s, 0, 0);
    s.next_in = reinterpret_cast<char *>(p->in);
    s.avail_in = (unsigned)p->inLen;
    while (r == BZ_OK) {
        if (p->outRoom - p->outLen < kRound && !Grow(&p->out, &p->outRoom)) {
            r = BZ_MEM_ERROR;
            break;
        }
        unsigned inBefore = s.avail_in;
        s.next_out = reinterpret_cast<char *>(p->out + p->outLen);
        s.avail_out = (unsigned)kRound;
        r = bz.bzDecompress(&s);
        if (r < 0) break;
        p->outLen += kRound - s.avail_out;
        if (r == BZ_STREAM_END) {
            if (s.avail_in == 0) break;
            // The next stream starts right after, or bzip2 says why not.
            char *next = s.next_in;
            unsigned avail = s.avail_in;
            bz.bzDecompressEnd(&s);
            std::memset(&s, 0, sizeof s);
            r = bz.bzDecompressInit(&s, 0, 0);
            s.next_in = next;
            s.avail_in = avail;
            continue;
        }
        // Room left and no input taken: the input ends inside a stream.
        if (s.avail_out > 0 && (s.avail_in == 0 || s.avail_in == inBefore)) r = kPieceShort;
    }
    bz.bzDecompressEnd(&s);
    p->result = r == BZ_STREAM_END ? kPieceWhole : r;
}

} // namespace

struct Bz2ParDec {
    Vok_WriteProc *writeProc;
    ClientData writeClientData;
    Bz2ParReport *report;
    Vok_TransformBufferProc *serialConvert; // bz2's own decoder
    Vok_ControlBlock serialCtrl;
    Piece *pieces;          // count pieces, a ring
    int count;
    int head;               // oldest piece in flight
    int busy;               // pieces in flight
    unsigned char *tail;    // input not decoded yet
    size_t start;           // its bytes given to workers already
    size_t tailLen;         // its length
    size_t tailRoom;        // bytes allocated for it
    size_t scanned;         // tail bytes looked at for a start
    bool serial;            // everything goes to bz2's own decoder
    int failCode;           // a piece's damage, or 0
    BzScratch **scratch;    // kPoolMax: each worker's decoder arrays
};

namespace {

Piece *Oldest(Bz2ParDec *d) { return &d->pieces[d->head]; }

// Feeds bytes to bz2's own decoder in runs of its int length.
int FeedSerial(Bz2ParDec *d, const unsigned char *bytes, size_t len, Tcl_Interp *interp) {
    while (len > 0) {
        int n = len > (size_t)kMaxRun ? (int)kMaxRun : (int)len;
        int res = d->serialConvert(d->serialCtrl, const_cast<unsigned char *>(bytes), n, interp,
                                   nullptr);
        if (res != TCL_OK) return res;
        bytes += n;
        len -= (size_t)n;
    }
    return TCL_OK;
}

// From the piece given on, bz2's own decoder takes all input: the pieces
// still in flight, then the tail, then whatever comes.
int GoSerial(Bz2ParDec *d, const Piece *from, Tcl_Interp *interp) {
    d->serial = true;
    int res = from != nullptr ? FeedSerial(d, from->in, from->inLen, interp) : TCL_OK;
    while (d->busy > 0) {
        Piece *p = Oldest(d);
        PoolWait(&p->job);
        d->head = (d->head + 1) % d->count;
        d->busy--;
        if (res == TCL_OK) res = FeedSerial(d, p->in, p->inLen, interp);
    }
    if (res == TCL_OK) res = FeedSerial(d, d->tail + d->start, d->tailLen - d->start, interp);
    d->tailLen = 0;
    d->start = 0;
    d->scanned = 0;
    return res;
}

// Writes out the oldest piece once it is done (wait) or if it is.
int Retire(Bz2ParDec *d, bool wait, Tcl_Interp *interp) {
    Piece *p = Oldest(d);
    if (wait) {
        PoolWait(&p->job);
    } else if (!PoolDone(&p->job)) {
        return TCL_CONTINUE;
    }
    d->head = (d->head + 1) % d->count;
    d->busy--;
    if (p->result == kPieceShort || (p->last && p->result != kPieceWhole)) {
        return GoSerial(d, p, interp);
    }
    if (p->outLen > 0) {
        int res = WriteRun(d->writeProc, d->writeClientData, p->out, (Tcl_Size)p->outLen, interp);
        if (res != TCL_OK) {
            d->failCode = BZ_IO_ERROR;
            return res;
        }
    }
    if (p->result != kPieceWhole) {
        d->failCode = p->result;
        d->report(interp, "decompressor", p->result);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Gives the next n bytes of the tail to a worker as a piece (the last
// one of the input when last is set).
int Cut(Bz2ParDec *d, size_t n, Tcl_Interp *interp, bool last = false) {
    if (d->busy == d->count) {
        int res = Retire(d, true, interp);
        if (res != TCL_OK || d->serial) return res;
    }
    Piece *p = &d->pieces[(d->head + d->busy) % d->count];
    if (p->inRoom < n) {
        std::free(p->in);
        p->in = static_cast<unsigned char *>(std::malloc(n));
        p->inRoom = p->in != nullptr ? n : 0;
        if (p->in == nullptr) {
            d->report(interp, "decompressor", BZ_MEM_ERROR);
            d->failCode = BZ_MEM_ERROR;
            return TCL_ERROR;
        }
    }
    std::memcpy(p->in, d->tail + d->start, n);
    d->start += n;
    p->inLen = n;
    p->last = last;
    p->job.run = DecodePiece;
    d->busy++;
    PoolSubmit(&p->job);
    return TCL_OK;
}

bool Append(Bz2ParDec *d, const unsigned char *bytes, size_t len) {
    if (d->tailLen + len > d->tailRoom) {
        size_t room = d->tailRoom * 2 > d->tailLen + len ? d->tailRoom * 2 : d->tailLen + len;
        auto *grown = static_cast<unsigned char *>(std::realloc(d->tail, room));
        if (grown == nullptr) return false;
        d->tail = grown;
        d->tailRoom = room;
    }
    std::memcpy(d->tail + d->tailLen, bytes, len);
    d->tailLen += len;
    return true;
}

} // namespace

Bz2ParDec *Bz2ParDecNew(int threads, Vok_WriteProc *writeProc, ClientData writeClientData,
                        Bz2ParReport *report, Vok_TransformBufferProc *serialConvert,
                        Vok_ControlBlock serialCtrl) {
    threads = Threads(threads);
    if (threads < 2) return nullptr;
    int workers = PoolReserve(threads);
    if (workers < 2) return nullptr;
    if (threads > workers) threads = workers;
    auto *d = static_cast<Bz2ParDec *>(std::calloc(1, sizeof(Bz2ParDec)));
    if (d == nullptr) return nullptr;
    d->count = ParSlots(threads);
    d->pieces = static_cast<Piece *>(std::calloc((size_t)d->count, sizeof(Piece)));
    d->scratch = static_cast<BzScratch **>(std::calloc((size_t)kPoolMax, sizeof(BzScratch *)));
    if (d->pieces == nullptr || d->scratch == nullptr) {
        std::free(d->pieces);
        std::free(d->scratch);
        std::free(d);
        return nullptr;
    }
    for (int i = 0; i < d->count; i++) d->pieces[i].scratch = d->scratch;
    d->writeProc = writeProc;
    d->writeClientData = writeClientData;
    d->report = report;
    d->serialConvert = serialConvert;
    d->serialCtrl = serialCtrl;
    return d;
}

void Bz2ParDecFree(Bz2ParDec *d) {
    while (d->busy > 0) {
        PoolWait(&Oldest(d)->job);
        d->head = (d->head + 1) % d->count;
        d->busy--;
    }
    for (int i = 0; i < d->count; i++) {
        std::free(d->pieces[i].in);
        std::free(d->pieces[i].out);
    }
    for (int i = 0; i < kPoolMax; i++) BzScratchFree(d->scratch[i]);
    std::free(d->scratch);
    std::free(d->pieces);
    std::free(d->tail);
    std::free(d);
}

bool Bz2ParDecSerial(const Bz2ParDec *d) { return d->serial; }

int Bz2ParDecConvert(Bz2ParDec *d, const unsigned char *bytes, int len, Tcl_Interp *interp) {
    if (d->failCode != 0) {
        if (d->failCode != BZ_IO_ERROR) d->report(interp, "decompressor", d->failCode);
        return TCL_ERROR;
    }
    if (len <= 0) return TCL_OK;
    if (!Append(d, bytes, (size_t)len)) {
        d->report(interp, "decompressor", BZ_MEM_ERROR);
        d->failCode = BZ_MEM_ERROR;
        return TCL_ERROR;
    }
    // Starts after the first byte of the tail (the piece's own start).
    size_t at = d->scanned > 0 ? d->scanned : 1;
    while (at + kStartLen <= d->tailLen) {
        auto *hit = static_cast<const unsigned char *>(
            std::memchr(d->tail + at, 'B', d->tailLen - kStartLen + 1 - at));
        if (hit == nullptr) {
            at = d->tailLen - kStartLen + 1;
            break;
        }
        at = (size_t)(hit - d->tail);
        if (StartsStream(hit)) {
            int res = Cut(d, at - d->start, interp);
            if (res != TCL_OK || d->serial) return res;
        }
        at++;
    }
    // What the pieces took leaves the tail.
    std::memmove(d->tail, d->tail + d->start, d->tailLen - d->start);
    d->tailLen -= d->start;
    d->scanned = at - d->start;
    d->start = 0;
    // Pieces that are done leave at once, so that output flows.
    int res;
    while (d->busy > 0 && (res = Retire(d, false, interp)) != TCL_CONTINUE) {
        if (res != TCL_OK || d->serial) return res;
    }
    if (d->tailLen > kMaxTail) return GoSerial(d, nullptr, interp);
    return TCL_OK;
}

int Bz2ParDecFinish(Bz2ParDec *d, Tcl_Interp *interp) {
    if (d->serial) return TCL_OK;
    if (d->failCode != 0) {
        if (d->failCode != BZ_IO_ERROR) d->report(interp, "decompressor", d->failCode);
        return TCL_ERROR;
    }
    // The last stream goes to a worker as well, beside the pieces still in
    // flight. Whole, it leaves bz2's own decoder nothing but the end of a
    // stream (an empty one, which adds no byte); else that decoder takes
    // the piece from its start, as it takes a piece cut short.
    if (d->tailLen > 0) {
        int res = Cut(d, d->tailLen, interp, true);
        if (res != TCL_OK || d->serial) return res;
    }
    bool cut = d->busy > 0;
    while (d->busy > 0) {
        int res = Retire(d, true, interp);
        if (res != TCL_OK || d->serial) return res;
    }
    if (cut) {
        d->serial = true;
        return FeedSerial(d, kEmptyStream, sizeof kEmptyStream, interp);
    }
    return GoSerial(d, nullptr, interp);
}

} // namespace vok
