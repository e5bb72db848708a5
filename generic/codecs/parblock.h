// parblock.h -- the ordered block queue of the parallel compressors
// (parblock.cpp). Input is cut into blocks of the codec's size; each block
// is compressed by a pool worker with, where the codec wants one, the
// data before it as its dictionary; outputs are written in input order by
// the interpreter's thread. ParSlots says how many are in flight.

#ifndef VOK_PARBLOCK_H
#define VOK_PARBLOCK_H

#include "codec.h"
#include "pool.h"

namespace vok {

// How a block ends: within the stream, with a flush the peer can decode up
// to (a full one: the next block sees no data before it), or the stream's end.
enum ParEnd { kParMid, kParSync, kParFull, kParLast };

// The failure code of a block whose buffers could not be had.
constexpr int kParMemory = 1;

// -threads: an integer 0 (one per core) to kPoolMax.
int SetThreadCount(Tcl_Interp *interp, Tcl_Obj *value, int *threads);

// Blocks in flight for a number of threads: besides one per thread, one
// more per thread up to 8, and two, so that the workers go on past a
// block that is slow (its thread preempted) instead of waiting for it to
// be written out, while memory stays flat on many cores.
constexpr int ParSlots(int threads) { return threads + (threads < 8 ? threads : 8) + 2; }

struct ParBlock {
    PoolJob job;                 // the pool's view; first member
    const struct ParCodec *codec;
    int level;                   // the codec's level
    int variant;                 // the codec's kind of stream (zip's format)
    void **states;               // the codec's library states, one per worker (by
                                 // its index), made by the worker on its first block
    unsigned char *in;           // the slot's own input: dictionary, then data
    const unsigned char *dict;   // the dictionary: at in, or in the caller's run
    int dictLen;                 // its bytes
    const unsigned char *data;   // the block's data: after the dictionary at in,
                                 // or in the caller's run
    int len;                     // its bytes
    int end;                     // ParEnd
    unsigned char *out;          // the compressed block
    size_t outRoom;              // bytes allocated for out
    size_t outLen;               // bytes made
    unsigned long check;         // the codec's check value of the data
    int code;                    // 0, or the library's code of a failure
    const char *msg;             // the library's static text for it, or NULL
};

// What a codec's parallel compressor supplies.
struct ParCodec {
    int dictSize;                       // bytes of earlier data a block sees, 0 for none
    void (*compress)(ParBlock *b);      // worker: in to out, sets outLen, check or code
    void (*release)(void *state);       // interpreter's thread: frees a worker's state
    size_t (*bound)(int len);           // out room for len bytes of data
};

// What the stream around the blocks adds (zip's header, check and trailer).
struct ParHooks {
    // Before a sound block's output is written, in order.
    int (*before)(void *owner, const ParBlock *b, Tcl_Interp *interp);
    // A failed block: its message; returns TCL_ERROR. code is the library's,
    // or kParMemory when the block's buffers could not be had.
    int (*fail)(void *owner, int code, const char *msg, Tcl_Interp *interp);
};

class ParEncoder {
  public:
    // False when no worker could be had; then the caller compresses alone.
    bool Init(const ParCodec *codec, int blockSize, int threads, int level, int variant,
              Vok_WriteProc *writeProc, ClientData writeClientData, void *owner,
              const ParHooks *hooks);
    void Release();
    // Takes len bytes; full blocks go to the workers, finished ones out.
    int Write(const unsigned char *bytes, int len, Tcl_Interp *interp);
    // Ends the block being filled as end says (an empty one too, unless
    // empty is false), then writes out every block given so far.
    int End(int end, Tcl_Interp *interp, bool empty = true);
    // Blocks given to the workers so far.
    long long Submitted() const { return submitted_; }
    // Forgets everything not written; the next block sees no earlier data.
    void Reset();
    // Reset, and a failure seen before is forgotten too.
    void Clear();
    // Bytes in the block being filled.
    int Pending() const { return filling_ != nullptr ? filling_->len : 0; }
    // A hint of the output's total size for a lending writer.
    void Expect(long long total);
    // The writer, for the hooks.
    int WriteOut(const unsigned char *bytes, size_t len, Tcl_Interp *interp);

  private:
    ParBlock *Slot(int i) { return &slots_[(head_ + i) % count_]; }
    ParBlock *Open(Tcl_Interp *interp, const unsigned char *run = nullptr, size_t before = 0);
    int Borrow(const unsigned char *run, size_t before, Tcl_Interp *interp);
    int Settle(Tcl_Interp *interp, int res);
    void Submit(int end);
    int Retire(Tcl_Interp *interp, bool wait);
    int Failed(int code, const char *msg, Tcl_Interp *interp);

    const ParCodec *codec_ = nullptr;
    const ParHooks *hooks_ = nullptr;
    void *owner_ = nullptr;
    Vok_WriteProc *writeProc_ = nullptr;
    ClientData writeClientData_ = nullptr;
    int blockSize_ = 0;
    int level_ = 0;
    long long submitted_ = 0;
    long long retired_ = 0;      // blocks written out or forgotten
    long long borrowedTo_ = 0;   // blocks up to this one read the caller's run
    int variant_ = 0;
    ParBlock *slots_ = nullptr;  // count_ slots, a ring
    void **states_ = nullptr;    // kPoolMax library states, by worker
    int count_ = 0;
    int head_ = 0;               // oldest block in flight
    int busy_ = 0;               // blocks in flight
    ParBlock *filling_ = nullptr; // the block taking input, or NULL
    ParBlock *last_ = nullptr;   // the block given to the workers last, or NULL
    int lastEnd_ = kParLast;     // how it ended
    int failCode_ = 0;           // a failure seen: every later call fails with it
    const char *failMsg_ = nullptr;
    bool writerFailed_ = false;
};

} // namespace vok

#endif
