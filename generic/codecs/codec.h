// codec.h -- what a transformer module needs; never installed.
//
// Built on the base (base.h: allocation, assertions, the process-wide
// lock): the codecs' capabilities and the queries about their writer, the
// codec's error helpers, interpreter links, the shared option and release procedures,
// registration with options, the per-command initialisers, and the C++ kit
// of option-word matching, zeroed control blocks and runs. Its code is in
// codec.cpp; the core (vokInt.h) and the channel driver (channelInt.h)
// build on it, never the reverse.
//
// Linkage: a module's own procedures live in an anonymous namespace, each
// codec, option and digest procedure first declared through its vok.h type
// (Vok_TransformBufferProc EncConvertBuf;) so that the compiler checks it,
// and only the exported entry points (VokInit_* and the like) are extern "C".

#ifndef VOK_CODEC_H
#define VOK_CODEC_H

#include "base.h"
#include "inits.h"
#include "vok.h"
#include "tclcompat.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __cplusplus
extern "C" {
#endif

// ------------------------------------------------- the codec's writer
//
// A writer (the channel driver, the core) installs answers for its write
// procedures; a codec asks through these, never the writer itself.
typedef struct Vok_WriterQueries {
    // The codec's reason for a failure, kept for the writer's report.
    void (*failed)(ClientData writeClientData, Tcl_Obj *options);
    // True while the writer's channel stack is being closed.
    int (*closing)(ClientData writeClientData);
    // True when the bytes written overwrite bytes that follow in a file.
    int (*overwrites)(ClientData writeClientData);
} Vok_WriterQueries;
// Installs the answers for one write procedure (once per process; again
// changes nothing). Any slot may be NULL.
void VokInstallWriter(Vok_WriteProc *writeProc, const Vok_WriterQueries *queries);

// A codec tells its writer why it failed: options is a list of return
// options ending with the message, as Tcl_SetChannelError takes it.
// Ignored by a writer that installed no answer.
void VokCodecFailed(Vok_WriteProc *writeProc, ClientData writeClientData, Tcl_Obj *options);
// True when the codec writes into a channel whose stack is being closed.
int VokCodecClosing(Vok_WriteProc *writeProc, ClientData writeClientData);
// True when the codec writes into a file that holds bytes after the place
// written to: what it writes now overwrites them.
int VokCodecOverwrites(Vok_WriteProc *writeProc, ClientData writeClientData);
// Channel controls of the built-in compressors beyond the codec procedures.
// None runs a script; flush writes through the codec's write procedure,
// which may (a channel below that runs one).
typedef struct Vok_StreamControls {
    // Read side: hands over the input read past the end of the stream
    // (*data allocated with VokAlloc, now the caller's; NULL when none).
    void (*takeRest)(Vok_ControlBlock ctrl, unsigned char **data, int *len);
    // Read side: converts a run into dest, at most room bytes (*made of
    // them), holding the input left once dest is full; with no input it
    // goes on with the input held.
    // A failure's message goes to interp when there is one.
    int (*convertInto)(Vok_ControlBlock ctrl, unsigned char *buf, int len, unsigned char *dest,
                       int room, int *made, Tcl_Interp *interp);
    // Read side: bytes of input held by convertInto, or 1 when it filled
    // dest and may have more output without input; then the next call
    // passes no input.
    int (*held)(Vok_ControlBlock ctrl);
    // Write side: writes out everything given so far in a form the peer
    // can decode at once; full asks for the stronger form where there is one.
    int (*flush)(Vok_ControlBlock ctrl, int full, Tcl_Interp *interp);
    // Read side, before an unstack: takes the input that ends the stream
    // whose data the reader has had (a trailer cut by the read-ahead's
    // edge), checking it, so that what follows the stream becomes the
    // rest. Called first without input, then with the input it asks for;
    // returns a VOK_FINISH_ code. Input it does not use is kept as the rest.
    int (*finish)(Vok_ControlBlock ctrl, unsigned char *buf, int len, Tcl_Interp *interp);
} Vok_StreamControls;

// Results of finish: done (the stream has ended, or data of it follows
// that the reader did not take: nothing more is taken), more input needed,
// or a damaged end (message in interp).
enum { VOK_FINISH_DONE, VOK_FINISH_NEED, VOK_FINISH_ERROR };

// ------------------------------------------------------ capabilities
//
// What a codec offers beyond its procedures, registered with the kit by
// its initialiser; the core and the driver ask the kit. A codec that
// registers nothing has no controls and reads the caller's bytes in place.
enum {
    // Its procedures may run a script, which could change the caller's
    // value: it is never handed the caller's bytes without a copy.
    VOK_CAP_RUNS_SCRIPT = 1,
};
typedef struct Vok_CodecCapabilities {
    const Vok_CodecProcs *procs;        // the codec
    const Vok_StreamControls *controls; // its stream controls, or NULL
    int flags;                          // VOK_CAP_ bits
} Vok_CodecCapabilities;
// Registers the capabilities of the codec with these procedures, once per
// process (again changes nothing).
void VokRegisterCapabilities(const Vok_CodecProcs *procs, const Vok_StreamControls *controls,
                             int flags);
// The capabilities of the codec with these procedures, or NULL (none
// registered, or procs NULL).
const Vok_CodecCapabilities *VokCodecCapabilities(const Vok_CodecProcs *procs);
// Its stream controls, or NULL.
const Vok_StreamControls *VokCodecControls(const Vok_CodecProcs *procs);
// True when the codec may be handed the caller's bytes themselves.
int VokCodecReadsInPlace(const Vok_CodecProcs *procs);

// ------------------------------------------------------ records in place
//
// An immediate run keeps the option record and the control block of a
// codec of the package in room of its own (on its stack) when the kit
// knows how to make them there; attached channels, and every record the
// kit knows nothing about, live on the heap. A record is known by the
// procedures that make and release it on the heap: the run places it
// only for a codec or option set whose procedures are these.
typedef struct Vok_OptionsInPlace {
    Vok_CreateOptionProc *createProc; // the option set's createProc
    Vok_DeleteOptionProc *deleteProc; // and its deleteProc
    size_t size;                      // bytes the record takes
    // As createProc, the record made in room (size bytes, 16-byte aligned).
    void (*place)(void *room, ClientData clientData);
    // As deleteProc, the room left alone; NULL when nothing is to release.
    void (*clear)(Vok_Options options, ClientData clientData);
} Vok_OptionsInPlace;

typedef struct Vok_BlockInPlace {
    Vok_CreateCtrlBlockProc *createProc; // the codec's createProc
    Vok_DeleteCtrlBlockProc *deleteProc; // and its deleteProc
    size_t (*size)(ClientData clientData); // bytes the block of this type takes
    // As createProc, the block made in room (size bytes, 16-byte aligned).
    Vok_ControlBlock (*place)(void *room, ClientData writeClientData, Vok_WriteProc *writeProc,
                              Vok_Options options, Tcl_Interp *interp, ClientData clientData);
    // As deleteProc, the room left alone; NULL when nothing is to release.
    void (*clear)(Vok_ControlBlock ctrl, ClientData clientData);
    // An immediate run over a whole value into the command result, the
    // codec's own block and writes left out, with the same outcome as the
    // run; -1, nothing done, when it leaves the value to the run. NULL:
    // every value goes through the run. Called only where no script runs.
    int (*whole)(const unsigned char *bytes, Tcl_Size length, Vok_Options options,
                 Tcl_Interp *interp, ClientData clientData);
} Vok_BlockInPlace;
// Makes a small result (a whole run's, a few KiB at most) the command
// result, in the interpreter's own result object when no one shares it.
void VokSetSmallResult(Tcl_Interp *interp, const unsigned char *bytes, Tcl_Size length);
// The same, the bytes left for the caller to write: where they go.
unsigned char *VokSmallResultRoom(Tcl_Interp *interp, Tcl_Size length);

// Registers how records are made in place, once per process (again
// changes nothing); the record must live as long as the process.
void VokRegisterOptionsInPlace(const Vok_OptionsInPlace *inPlace);
void VokRegisterBlockInPlace(const Vok_BlockInPlace *inPlace);
// How the records of these procedures are made in place, or NULL.
const Vok_OptionsInPlace *VokFindOptionsInPlace(const Vok_OptionProcs *procs);
const Vok_BlockInPlace *VokFindBlockInPlace(const Vok_CodecProcs *procs);

// Registration of a transformer type with the interpreter's registry:
// the core installs it before it runs the initialisers.
typedef int Vok_RegistrarProc(Tcl_Interp *interp, const Vok_TransformerType *type);
void VokInstallRegistrar(Vok_RegistrarProc *proc);
// Registers a type of the package through the installed registrar.
int VokRegisterType(Tcl_Interp *interp, const Vok_TransformerType *type);

// ------------------------------------------------------- interpreter links

// An interpreter that codecs call back into, forgotten when it is deleted.
typedef struct Vok_InterpLink {
    Tcl_Interp *interp;  // NULL once the interpreter has been deleted
    int refCount;        // one for the interpreter, one per holder (atomic)
    Tcl_ThreadId thread; // the interpreter's thread
} Vok_InterpLink;

// The interpreter's link, created on first use, with a reference for the
// caller; NULL for a NULL interpreter.
Vok_InterpLink *VokInterpLinkGet(Tcl_Interp *interp);
void VokInterpLinkRelease(Vok_InterpLink *link);
// The linked interpreter while it may still be called into, else NULL;
// NULL too when called from a thread other than the interpreter's, and
// once the scripts of the calling thread have ended.
Tcl_Interp *VokInterpLinkLive(const Vok_InterpLink *link);
// Ends the scripts of the calling thread: from now on no link of it gives
// its interpreter, as if every one had been deleted. The exit close calls
// it before Tcl closes the channels of an ending thread (exitclose.cpp);
// Tcl resets it with the rest of the thread's data.
void VokInterpLinksEnd(void);

// ------------------------------------------------------------ shared procs

// The direction that opens the option records of the converters,
// transform, zip and bz2, as a 32-bit member (VOK_DIRECTION_FIRST checks
// it): VokSharedQuery answers true for VOK_DIRECTION_ENCODE (encode, write,
// compress).
enum { VOK_DIRECTION_UNSET = 0, VOK_DIRECTION_ENCODE = 1, VOK_DIRECTION_DECODE = 2 };
#define VOK_DIRECTION_FIRST(Record, member)                                                   \
    static_assert(offsetof(Record, member) == 0 && sizeof(((Record *)nullptr)->member) == 4, \
                  "the shared direction query reads the first 32-bit member")

// Shared release procedure: hands the pointer to the allocator.
void VokSharedRelease(ClientData ptr, ClientData clientData);
// Shared direction query: the first 32-bit member of the record equals 1.
int VokSharedQuery(Vok_Options options, ClientData clientData);
// Shared no-op clear procedure.
void VokSharedNoClear(Vok_ControlBlock ctrl, ClientData clientData);

// Byte helpers shared by the 3-to-4 codecs.
VOK_EXPORT void VokSplit3to4(const unsigned char *in, unsigned char *out, int length);
VOK_EXPORT void VokMerge4to3(const unsigned char *in, unsigned char *out);
VOK_EXPORT void VokApplyEncoding(unsigned char *buf, int length, const char *table);
VOK_EXPORT int VokReverseEncoding(unsigned char *buf, int length, const char *reverseTable,
                                  int padChar, int *padCount);

// Option vectors of the families.
VOK_EXPORT const Vok_OptionProcs *VokZIPOptions(void);
VOK_EXPORT const Vok_OptionProcs *VokBZ2Options(void);
VOK_EXPORT const Vok_OptionProcs *VokTransformOptions(void);
VOK_EXPORT Vok_OptionProcs *VokMDOptions(void);

// Registers a converter type: stores the converter options under the lock.
int VokRegisterWithOptions(Tcl_Interp *interp, Vok_TransformerType *type,
                           const Vok_OptionProcs *options);

#ifdef __cplusplus
}

// How option words and values match, for every option procedure: the whole
// word must be a prefix of the full name, so a longer word never matches.
namespace vok {

// The whole word is a prefix of full (the empty word included).
inline bool IsPrefixOf(const char *word, const char *full) {
    // A word longer than full meets full's terminator.
    for (; *word != '\0'; word++, full++) {
        if (*word != *full) return false;
    }
    return true;
}

// The word agrees with full at position pos (so it is at least pos + 1
// long) and is a prefix of it: "-m" to "-mode" (pos 1), "d" to "decode"
// (pos 0).
inline bool MatchesAt(const char *word, const char *full, size_t pos) {
    size_t i = 0;
    for (; word[i] != '\0'; i++) {
        if (word[i] != full[i]) return false;
    }
    return i > pos;
}

// A decoder's message on bad data, with the code "VOK DATA codec":
// replaces the interpreter result, or nothing under a channel, which gives
// no interpreter. Returns TCL_ERROR.
inline int CodecError(Tcl_Interp *interp, const char *msg, const char *codec) {
    if (interp != nullptr) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, msg, nullptr);
    }
    return ErrorCode(interp, kData, codec);
}

// The createProc of a codec whose control block starts all zero but for
// its output procedure (released with VokSharedRelease).
template <typename Block>
Vok_ControlBlock CreateZeroedBlock(ClientData writeClientData, Vok_WriteProc *writeProc,
                                   Vok_Options, Tcl_Interp *, ClientData) {
    auto *b = static_cast<Block *>(VokAlloc(sizeof(Block)));
    std::memset(b, 0, sizeof *b);
    b->writeProc = writeProc;
    b->writeClientData = writeClientData;
    return b;
}

// The block of CreateZeroedBlock made in place, and its registration:
// the codec's procedures are CreateZeroedBlock<Block> and VokSharedRelease.
template <typename Block>
Vok_ControlBlock PlaceZeroedBlock(void *room, ClientData writeClientData, Vok_WriteProc *writeProc,
                                  Vok_Options, Tcl_Interp *, ClientData) {
    auto *b = static_cast<Block *>(room);
    std::memset(b, 0, sizeof *b);
    b->writeProc = writeProc;
    b->writeClientData = writeClientData;
    return b;
}
template <typename Block>
size_t ZeroedBlockSize(ClientData) { return sizeof(Block); }
template <typename Block>
inline constexpr Vok_BlockInPlace kZeroedInPlace = {
    CreateZeroedBlock<Block>, VokSharedRelease, ZeroedBlockSize<Block>, PlaceZeroedBlock<Block>,
    nullptr, nullptr};
// Registers the zeroed blocks of an encoder and a decoder for runs in place.
template <typename EncoderBlock, typename DecoderBlock>
void RegisterZeroedInPlace() {
    VokRegisterBlockInPlace(&kZeroedInPlace<EncoderBlock>);
    VokRegisterBlockInPlace(&kZeroedInPlace<DecoderBlock>);
}

// The longest run handed to a codec or write procedure at once: their
// lengths are int, longer data (Tcl 9 values) goes in several runs.
constexpr Tcl_Size kMaxRun = INT_MAX;

// Feeds a run to a codec: through its convertBufProc when it has one, else
// byte by byte, stopping at the first failure.
inline int ConvertRun(const Vok_CodecProcs *procs, Vok_ControlBlock ctrl, unsigned char *buf,
                      Tcl_Size len, Tcl_Interp *interp, ClientData cd) {
    for (; len > kMaxRun; buf += kMaxRun, len -= kMaxRun) {
        int res = ConvertRun(procs, ctrl, buf, (int)kMaxRun, interp, cd);
        if (res != TCL_OK) return res;
    }
    if (procs->convertBufProc != nullptr) {
        return procs->convertBufProc(ctrl, buf, (int)len, interp, cd);
    }
    for (int i = 0; i < (int)len; i++) {
        int res = procs->convertProc(ctrl, buf[i], interp, cd);
        if (res != TCL_OK) return res;
    }
    return TCL_OK;
}

// Hands bytes to a write procedure in runs that fit its int length.
inline int WriteRun(Vok_WriteProc *writeProc, ClientData writeData, unsigned char *buf,
                    Tcl_Size len, Tcl_Interp *interp) {
    for (; len > kMaxRun; buf += kMaxRun, len -= kMaxRun) {
        int res = writeProc(writeData, buf, (int)kMaxRun, interp);
        if (res != TCL_OK) return res;
    }
    return writeProc(writeData, buf, (int)len, interp);
}

// The convertBufProc of a codec that works byte by byte: each byte of the
// run through Convert, stopping at the first failure.
template <Vok_TransformCharacterProc *Convert>
int ConvertRunByteWise(Vok_ControlBlock ctrl, unsigned char *buf, int len, Tcl_Interp *interp,
                       ClientData cd) {
    for (int i = 0; i < len; i++) {
        int res = Convert(ctrl, buf[i], interp, cd);
        if (res != TCL_OK) return res;
    }
    return TCL_OK;
}

// The convertProc of a codec whose convertBufProc does all the work: one
// byte is a run of one.
template <Vok_TransformBufferProc *ConvertBuf>
int ConvertByteAsRun(Vok_ControlBlock ctrl, int character, Tcl_Interp *interp, ClientData cd) {
    unsigned char byte = (unsigned char)character;
    return ConvertBuf(ctrl, &byte, 1, interp, cd);
}

} // namespace vok
#endif


// ============================================================ output path
//
// The one way a codec writes its output, as a sink that lends room: the
// codec asks its vok::Output for room, writes there and appends what it
// wrote. A writer of the package that has room of its own (the result of
// an immediate run) hands codecs VokLenderWrite as their write procedure
// and a Vok_Lender as its client data; the output then lends the writer's
// room and the bytes are written once. With any other write procedure
// (a third party's codec sees only Vok_WriteProc either way) the bytes
// collect in a staging buffer that goes to the write procedure.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Vok_Lender Vok_Lender;
struct Vok_Lender {
    // The writer's own write procedure: as Vok_WriteProc, on the lender.
    int (*write)(Vok_Lender *lender, unsigned char *out, int outLen, Tcl_Interp *interp);
    // Room for at least min bytes at the writer's end, *got of them: grown
    // towards want when grow is set, else only the room already free.
    // NULL when that cannot be had; write then reports why.
    unsigned char *(*lend)(Vok_Lender *lender, int min, int want, int grow, int *got);
    // The first n bytes of the room lent last are output.
    void (*commit)(Vok_Lender *lender, int n);
    // The output will likely come to total bytes: a writer that is still
    // empty may take room for them at once (a hint; failure is no error).
    void (*expect)(Vok_Lender *lender, long long total);
};

// The write procedure of every lending writer: its client data is the
// Vok_Lender, whose write it calls.
int VokLenderWrite(ClientData clientData, unsigned char *out, int outLen, Tcl_Interp *interp);

#ifdef __cplusplus
}

namespace vok {

// A codec's output for one call: room lent by the writer where it lends,
// else the staging buffer given (stage bytes at stageBuf), handed to the
// write procedure when full and at Flush. The codec calls Flush before it
// returns; bytes appended after a failure of the writer are dropped.
class Output {
  public:
    Output(Vok_WriteProc *proc, ClientData cd, Tcl_Interp *interp, unsigned char *stageBuf,
           int stage)
        : proc_(proc), cd_(cd), interp_(interp), stage_(stageBuf), stageSize_(stage),
          lender_(proc == VokLenderWrite ? static_cast<Vok_Lender *>(cd) : nullptr) {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Room for at least min (<= the stage size) bytes, *got of them, at
    // most want asked of a lending writer (which grows for it). NULL when
    // handing on staged bytes failed (Flush's result says why).
    unsigned char *Room(int min, int want, int *got) {
        if (lender_ != nullptr) {
            lent_ = lender_->lend(lender_, min, want > min ? want : min, 1, got);
            if (lent_ != nullptr) return lent_;
        }
        return Stage(min, got);
    }
    // As Room, but a lending writer lends only the room it has free: a
    // codec that writes in fixed steps takes the tail through the stage,
    // so that a result sized once is never grown for a step's slack.
    unsigned char *FreeRoom(int min, int *got) {
        if (lender_ != nullptr) {
            lent_ = lender_->lend(lender_, min, min, 0, got);
            if (lent_ != nullptr) return lent_;
        }
        return Stage(min, got);
    }
    // n bytes written at the room given last are output.
    int Advance(int n) {
        if (lent_ != nullptr) {
            lender_->commit(lender_, n);
            lent_ = nullptr;
            return TCL_OK;
        }
        used_ += n;
        return used_ >= stageSize_ ? Flush() : TCL_OK;
    }
    // Copies n bytes out.
    int Append(const unsigned char *bytes, int n) {
        while (n > 0) {
            int got;
            unsigned char *p = Room(1, n, &got);
            if (p == nullptr) return TCL_ERROR;
            int k = n < got ? n : got;
            std::memcpy(p, bytes, (size_t)k);
            int res = Advance(k);
            if (res != TCL_OK) return res;
            bytes += k;
            n -= k;
        }
        return TCL_OK;
    }
    // Hands the staged bytes to the write procedure (interp NULL keeps a
    // message already set).
    int Flush() { return FlushTo(interp_); }
    int FlushTo(Tcl_Interp *interp) {
        if (failed_) return TCL_ERROR;
        if (used_ == 0) return TCL_OK;
        int n = used_;
        used_ = 0;
        int res = proc_(cd_, stage_, n, interp);
        if (res != TCL_OK) failed_ = true;
        return res;
    }
    // A hint of the output's total size for a lending writer.
    void Expect(long long total) {
        if (lender_ != nullptr && lender_->expect != nullptr) lender_->expect(lender_, total);
    }
    bool Lends() const { return lender_ != nullptr; }

  private:
    unsigned char *Stage(int min, int *got) {
        if (failed_) return nullptr;
        if (stageSize_ - used_ < min && Flush() != TCL_OK) return nullptr;
        *got = stageSize_ - used_;
        return stage_ + used_;
    }

    Vok_WriteProc *proc_;
    ClientData cd_;
    Tcl_Interp *interp_;
    unsigned char *stage_;
    int stageSize_;
    Vok_Lender *lender_;
    unsigned char *lent_ = nullptr;
    int used_ = 0;
    bool failed_ = false;
};

} // namespace vok
#endif
// ======================================================== end output path

#endif // VOK_CODEC_H
