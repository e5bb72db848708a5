// parblock.cpp -- the ordered block queue of the parallel compressors.
//
// The slots form a ring: head_ is the oldest block in flight, busy_ blocks
// follow it, and the block being filled (when there is one) is the slot
// after them. A block is written out only when every block before it has
// been; a full ring first writes its oldest. Buffers come from the system
// allocator, made once per slot; workers touch only their block and their
// own library state, kept warm in their cache from block to block.

#include "parblock.h"

#include <cstdlib>

namespace vok {

namespace {

void RunBlock(PoolJob *job) {
    ParBlock *b = reinterpret_cast<ParBlock *>(job);
    b->codec->compress(b);
}

} // namespace

int SetThreadCount(Tcl_Interp *interp, Tcl_Obj *value, int *threads) {
    int n;
    if (Tcl_GetIntFromObj(interp, value, &n) != TCL_OK) return ErrorCode(interp, kOption);
    if (n < 0 || n > kPoolMax) {
        Tcl_AppendResult(interp, "threads out of range 0..256", nullptr);
        return ErrorCode(interp, kOption);
    }
    *threads = n;
    return TCL_OK;
}

bool ParEncoder::Init(const ParCodec *codec, int blockSize, int threads, int level, int variant,
                      Vok_WriteProc *writeProc, ClientData writeClientData, void *owner,
                      const ParHooks *hooks) {
    int workers = PoolReserve(threads);
    if (workers < 2) return false;
    if (threads > workers) threads = workers;
    count_ = ParSlots(threads);
    slots_ = static_cast<ParBlock *>(std::calloc((size_t)count_, sizeof(ParBlock)));
    states_ = static_cast<void **>(std::calloc((size_t)kPoolMax, sizeof(void *)));
    if (slots_ == nullptr || states_ == nullptr) {
        std::free(slots_);
        std::free(states_);
        slots_ = nullptr;
        states_ = nullptr;
        return false;
    }
    codec_ = codec;
    hooks_ = hooks;
    owner_ = owner;
    writeProc_ = writeProc;
    writeClientData_ = writeClientData;
    blockSize_ = blockSize;
    level_ = level;
    variant_ = variant;
    return true;
}

void ParEncoder::Release() {
    Reset();
    for (int i = 0; i < count_; i++) {
        ParBlock *b = &slots_[i];
        std::free(b->in);
        std::free(b->out);
    }
    for (int i = 0; i < kPoolMax; i++) {
        if (states_[i] != nullptr) codec_->release(states_[i]);
    }
    std::free(slots_);
    std::free(states_);
    slots_ = nullptr;
    states_ = nullptr;
}

int ParEncoder::WriteOut(const unsigned char *bytes, size_t len, Tcl_Interp *interp) {
    if (len == 0) return TCL_OK;
    int res = WriteRun(writeProc_, writeClientData_, const_cast<unsigned char *>(bytes),
                       (Tcl_Size)len, interp);
    if (res != TCL_OK) writerFailed_ = true;
    return res;
}

void ParEncoder::Expect(long long total) {
    Output out(writeProc_, writeClientData_, nullptr, nullptr, 0);
    out.Expect(total);
}

int ParEncoder::Failed(int code, const char *msg, Tcl_Interp *interp) {
    if (failCode_ == 0) {
        failCode_ = code;
        failMsg_ = msg;
    }
    return hooks_->fail(owner_, failCode_, failMsg_, interp);
}

// The slot that takes the next input, with the dictionary the block sees:
// the end of the data before it, unless a full flush or the stream's end
// came between. A block whose data is read in place from a run (run, with
// before bytes of it ahead of the block's data) sees the run's own bytes
// when enough of them come before it; else the dictionary is copied to
// the slot.
ParBlock *ParEncoder::Open(Tcl_Interp *interp, const unsigned char *run, size_t before) {
    if (busy_ == count_ && Retire(interp, true) != TCL_OK) return nullptr;
    ParBlock *b = Slot(busy_);
    if (b->in == nullptr) {
        b->in = static_cast<unsigned char *>(
            std::malloc((size_t)codec_->dictSize + (size_t)blockSize_));
        b->outRoom = codec_->bound(blockSize_);
        b->out = static_cast<unsigned char *>(std::malloc(b->outRoom));
        b->codec = codec_;
        b->level = level_;
        b->variant = variant_;
        b->states = states_;
        if (b->in == nullptr || b->out == nullptr) {
            std::free(b->in);
            std::free(b->out);
            b->in = b->out = nullptr;
            Failed(kParMemory, nullptr, interp);
            return nullptr;
        }
    }
    b->dict = b->in;
    b->dictLen = 0;
    b->len = 0;
    int want = codec_->dictSize;
    if (want > 0 && last_ != nullptr && lastEnd_ != kParFull && lastEnd_ != kParLast) {
        if (run != nullptr && before >= (size_t)want) {
            b->dict = run + before - want;
            b->dictLen = want;
        } else {
            // The last bytes of the block before: its data's end, then
            // its dictionary's when the data is shorter.
            int have = last_->dictLen + last_->len;
            int n = have < want ? have : want;
            int fromData = n < last_->len ? n : last_->len;
            int fromDict = n - fromData;
            std::memcpy(b->in, last_->dict + last_->dictLen - fromDict, (size_t)fromDict);
            std::memcpy(b->in + fromDict, last_->data + last_->len - fromData, (size_t)fromData);
            b->dictLen = n;
        }
    }
    b->data = b->in + b->dictLen;
    filling_ = b;
    return b;
}

void ParEncoder::Submit(int end) {
    ParBlock *b = filling_;
    filling_ = nullptr;
    b->end = end;
    b->code = 0;
    b->msg = nullptr;
    b->outLen = 0;
    b->job.run = RunBlock;
    busy_++;
    submitted_++;
    last_ = b;
    lastEnd_ = end;
    PoolSubmit(&b->job);
}

// Writes out the oldest block in flight when it is done (or, with wait,
// once it is). A failed block fails the call and every later one.
int ParEncoder::Retire(Tcl_Interp *interp, bool wait) {
    ParBlock *b = Slot(0);
    if (wait) {
        PoolWait(&b->job);
    } else if (!PoolDone(&b->job)) {
        return TCL_CONTINUE;
    }
    head_ = (head_ + 1) % count_;
    busy_--;
    retired_++;
    if (b->code != 0) return Failed(b->code, b->msg, interp);
    if (hooks_->before != nullptr && hooks_->before(owner_, b, interp) != TCL_OK) {
        writerFailed_ = true;
        return TCL_ERROR;
    }
    return WriteOut(b->out, b->outLen, interp);
}

// Gives the workers a block read in place: the blockSize_ bytes at
// run + before.
int ParEncoder::Borrow(const unsigned char *run, size_t before, Tcl_Interp *interp) {
    filling_ = nullptr; // an empty block opened before: its slot takes this one
    ParBlock *b = Open(interp, run, before);
    if (b == nullptr) return TCL_ERROR;
    b->data = run + before;
    b->len = blockSize_;
    Submit(kParMid);
    borrowedTo_ = submitted_;
    return TCL_OK;
}

// Before a call that gave blocks read in place returns (with res): every
// such block is done, a later block's dictionary is copied while the run
// is there, and after a failure nothing is left in flight.
int ParEncoder::Settle(Tcl_Interp *interp, int res) {
    if (res == TCL_OK && codec_->dictSize > 0 && filling_ == nullptr && last_ != nullptr &&
        submitted_ == borrowedTo_ && Open(interp) == nullptr) {
        res = TCL_ERROR;
    }
    while (res == TCL_OK && retired_ < borrowedTo_) res = Retire(interp, true);
    if (res != TCL_OK) Reset();
    return res;
}

int ParEncoder::Write(const unsigned char *bytes, int len, Tcl_Interp *interp) {
    if (failCode_ != 0) return Failed(failCode_, failMsg_, interp);
    if (writerFailed_) return TCL_ERROR;
    // A run long enough to fill every slot is read in place by the
    // workers, block by block; the call then waits for them (as the
    // blocks written out later would make it do), so nothing is copied.
    const unsigned char *run = bytes;
    bool borrow = (long long)len >= (long long)count_ * blockSize_;
    bool borrowed = false;
    while (len > 0) {
        if (borrow && len >= blockSize_ && (filling_ == nullptr || filling_->len == 0)) {
            int res = Borrow(run, (size_t)(bytes - run), interp);
            borrowed = true;
            if (res != TCL_OK) return Settle(interp, res);
            bytes += blockSize_;
            len -= blockSize_;
        } else {
            // A block filled here outlives the call: its dictionary is copied.
            ParBlock *b = filling_ != nullptr ? filling_ : Open(interp);
            if (b == nullptr) return borrowed ? Settle(interp, TCL_ERROR) : TCL_ERROR;
            int n = blockSize_ - b->len;
            if (n > len) n = len;
            std::memcpy(b->in + b->dictLen + b->len, bytes, (size_t)n);
            b->len += n;
            bytes += n;
            len -= n;
            if (b->len < blockSize_) break;
            Submit(kParMid);
        }
        // Blocks that are done leave at once, so that output flows.
        int res;
        while (busy_ > 0 && (res = Retire(interp, false)) != TCL_CONTINUE) {
            if (res != TCL_OK) return borrowed ? Settle(interp, res) : res;
        }
    }
    return borrowed ? Settle(interp, TCL_OK) : TCL_OK;
}

int ParEncoder::End(int end, Tcl_Interp *interp, bool empty) {
    if (failCode_ != 0) return Failed(failCode_, failMsg_, interp);
    if (writerFailed_) return TCL_ERROR;
    if (empty || Pending() > 0) {
        if (filling_ == nullptr && Open(interp) == nullptr) return TCL_ERROR;
        Submit(end);
    }
    while (busy_ > 0) {
        int res = Retire(interp, true);
        if (res != TCL_OK) {
            Reset();
            return res;
        }
    }
    return TCL_OK;
}

void ParEncoder::Reset() {
    while (busy_ > 0) {
        PoolWait(&Slot(0)->job);
        head_ = (head_ + 1) % count_;
        busy_--;
        retired_++;
    }
    filling_ = nullptr;
    last_ = nullptr;
    lastEnd_ = kParLast;
}

void ParEncoder::Clear() {
    Reset();
    failCode_ = 0;
    failMsg_ = nullptr;
    writerFailed_ = false;
}

} // namespace vok
