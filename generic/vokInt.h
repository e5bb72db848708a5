// vokInt.h -- internal declarations of the Vok package; never installed.
//
// The records of the core (registry, result buffer, channel instance and
// seek records), the allocation wrappers, the process-wide lock and the
// exported internal functions every module may call.

#ifndef VOK_INT_H
#define VOK_INT_H

#include "vok.h"
#include "tclcompat.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __cplusplus
extern "C" {
#endif

// Allocation. Everything the package owns comes from here. The sanitizer
// build routes it to the system allocator, so that overruns are seen.
#ifdef VOK_SYSTEM_ALLOC
void *VokSysAlloc(size_t size);
void *VokSysRealloc(void *ptr, size_t size);
void VokSysFree(void *ptr);
#define VokAlloc(n) VokSysAlloc(n)
#define VokAttemptAlloc(n) VokSysAlloc(n)
#define VokRealloc(p, n) VokSysRealloc((p), (n))
#define VokAttemptRealloc(p, n) VokSysRealloc((p), (n))
#define VokFree(p) VokSysFree(p)
#else
#define VokAlloc(n) ((void *)Tcl_Alloc((unsigned)(n)))
#define VokAttemptAlloc(n) ((void *)Tcl_AttemptAlloc((unsigned)(n)))
#define VokRealloc(p, n) ((void *)Tcl_Realloc((char *)(p), (unsigned)(n)))
#define VokAttemptRealloc(p, n) ((void *)Tcl_AttemptRealloc((char *)(p), (unsigned)(n)))
#define VokFree(p) Tcl_Free((char *)(p))
#endif

// Assertion of the calling code: quotes the condition and the module.
#define VOK_ASSERT(module, cond) \
    ((cond) ? (void)0 : VokAssertFailed(module, #cond, __FILE__, __LINE__))
#define VOK_IMPLY(a, b) (!(a) || (b))
void VokAssertFailed(const char *module, const char *cond, const char *file,
                                int line);

// ---------------------------------------------------------------- registry

typedef struct Vok_Registry {
    Tcl_HashTable *table; // transformer name -> Vok_RegistryEntry*
    int patchVariant;     // 0, 1 or 2: the channel-stacking variant
} Vok_Registry;

typedef struct Vok_RegistryEntry {
    Vok_Registry *registry;          // the registry that holds it (NULL once detached)
    const Vok_TransformerType *type; // the static description
    Tcl_ChannelType *channelType;    // owned, shared with the channels using it
    Tcl_Command commandToken;        // the transformer's command
    Tcl_Interp *interp;              // interpreter of the registration
    int refCount;                    // 1 for the command + 1 per attached channel; atomic
    int foreign;                     // registered through the stub table (a third party's)
} Vok_RegistryEntry;

VOK_EXPORT Vok_Registry *VokGetRegistry(Tcl_Interp *interp);
VOK_EXPORT Vok_Registry *VokPeekForRegistry(Tcl_Interp *interp);
VOK_EXPORT void VokLockIt(void);
VOK_EXPORT void VokUnlockIt(void);

// Version to channel-stacking variant; -1 for a core below 8.0.
int VokPatchVariant(int major, int minor, int patchLevel, int releaseType);

// The registrations of the stub table: as Vok_Register and
// Vok_RegisterMessageDigest, the entry marked foreign.
int VokRegisterForeign(Tcl_Interp *interp, const Vok_TransformerType *type);
int VokRegisterForeignDigest(Tcl_Interp *interp, const Vok_DigestDescription *desc);

// Entry references: the command holds one, every attached channel one.
void VokEntryRetain(Vok_RegistryEntry *entry);
void VokEntryRelease(Vok_RegistryEntry *entry);

// ---------------------------------------------------------- result buffer

typedef struct Vok_SeekState Vok_SeekState;

typedef struct Vok_ResultBuffer {
    unsigned char *data;     // the bytes, NULL when nothing is allocated
    int allocated;           // size of the allocation
    int used;                // valid bytes from the start of data
    Vok_SeekState *seekState; // positions kept up to date, or NULL
    Tcl_Obj *obj;            // byte array holding data, or NULL
    int inObj;               // data lives in obj, made on the first growth (command results)
} Vok_ResultBuffer;

void VokResultClear(Vok_ResultBuffer *r);
// Clears the buffer and keeps its bytes in a byte-array object (made when
// the first bytes come), so the command result needs no final copy.
void VokResultClearObj(Vok_ResultBuffer *r);
// Hands over the byte-array object holding the used bytes (or NULL when
// nothing was allocated); the buffer is cleared.
Tcl_Obj *VokResultTakeObj(Vok_ResultBuffer *r);
// The most bytes a Tcl value holds.
#define VOK_MAX_VALUE_BYTES 0x7fffffffLL

// The allocation a buffer grows to when n bytes arrive with used of its
// allocated bytes taken: n + 512 beyond the allocation, and with geometric
// (command results) at least half again, so that many small appends stay
// linear; capped at VOK_MAX_VALUE_BYTES. 0 when used + n is past the cap.
long long VokResultGrowTo(long long allocated, long long used, long long n, int geometric);
int VokResultAppend(Vok_ResultBuffer *r, const unsigned char *bytes, int n);
// Makes room for size bytes in all (capped at VOK_MAX_VALUE_BYTES) in one
// allocation; TCL_ERROR when it fails, the buffer then unchanged.
int VokResultReserve(Vok_ResultBuffer *r, long long size);
int VokResultTake(Vok_ResultBuffer *r, unsigned char *dest, int n);
void VokResultDiscard(Vok_ResultBuffer *r, int n);
void VokResultReset(Vok_ResultBuffer *r);

// -------------------------------------------------------- attached channel

typedef struct Vok_SeekConfig {
    int overideAllowed;         // the policy may be changed by the user
    Vok_SeekRatio ratioNatural; // the transformer's ratio after seekQueryProc
    Vok_SeekRatio ratioChosen;  // default ratio; 0:0 when it cannot seek
    int identityForced;         // the user set the policy "identity"
} Vok_SeekConfig;

struct Vok_SeekState {
    Vok_SeekRatio ratio; // the ratio in use
    int seekable;        // both counts of ratio are non-zero
    Tcl_WideInt up;         // position of the channel's user
    Tcl_WideInt upBufStart; // up position of the first byte of readBuffer
    Tcl_WideInt upBufEnd;   // up position just after readBuffer
    Tcl_WideInt down;       // position in the channel below
    Tcl_WideInt downBase;   // position below that corresponds to up 0
    Tcl_WideInt downAhead;  // raw bytes beyond the last complete group
    int changed;            // an identity seek moved the channel below
};

typedef struct Vok_ChannelInstance {
    int patchVariant;           // registry's variant at attach time
    Tcl_Channel self;           // the transformation's own channel
    Tcl_Channel below;          // channel directly below (variants 0 and 2)
    int readIsFlushed;          // the read side's flushProc has run
    int flags;                  // bit 0: non-blocking
    int watchMask;              // mask last given to the watch procedure
    int mode;                   // TCL_READABLE and/or TCL_WRITABLE
    Vok_ControlBlock readCtrl;  // read side codec instance
    Vok_CodecProcs *readProcs;  // its procedures, NULL when not readable
    Vok_ControlBlock writeCtrl; // write side codec instance
    Vok_CodecProcs *writeProcs; // its procedures, NULL when not writable
    ClientData clientData;      // the type's clientData
    Vok_ResultBuffer readBuffer; // decoded bytes not yet delivered
    int writtenDown;            // bytes written below in this output call
    Tcl_TimerToken timer;       // pending read-ready timer, or NULL
    Vok_SeekConfig seekConfig;  // seek configuration
    Vok_SeekState seekState;    // positions and ratio in use
    Vok_RegistryEntry *entry;   // held so the channel type outlives the command
    int writeErrno;             // POSIX code of the last failed write below, or 0
    int readError;              // POSIX code of a read-side failure not yet reported
    int discardOnClose;         // an undone attach: close without final flushes
    int busy;                   // driver calls in progress on this instance
    int released;               // closed during such a call: freed when it returns
    Vok_ResultBuffer pending;   // encoded bytes the channel below would not take yet
    int drainError;             // POSIX code of a failed background write of pending
    Tcl_Obj *writeFailure;      // why the write side's codec failed, or NULL
    Tcl_Obj *readFailure;       // why the read side's codec failed, or NULL
    int closing;                // Tcl_Close has begun on the channel's stack
    int closeWriteError;        // POSIX code of an output call failed while closing, or 0
    int closeWriteBelow;        // that failure was the channel below's
    int absorbed;               // leading bytes of the next output call already converted
    int writeFlushed;           // the write side's final flush has run
    int finalFromAbove;         // a layer above is writing its final bytes into this one
} Vok_ChannelInstance;

#define VOK_NONBLOCKING 1

// A codec tells the channel driver why it failed: options is a list of
// return options ending with the message, as Tcl_SetChannelError takes
// it. Ignored unless writeProc is one of the driver's.
void VokCodecFailed(Vok_WriteProc *writeProc, ClientData writeClientData, Tcl_Obj *options);
// True when the codec writes into a channel whose stack is being closed.
int VokCodecClosing(Vok_WriteProc *writeProc, ClientData writeClientData);

// Channel controls of the built-in compressors beyond the codec procedures.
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
    // Read side: bytes of input held by convertInto.
    int (*held)(Vok_ControlBlock ctrl);
    // Write side: writes out everything given so far in a form the peer
    // can decode at once; full asks for the stronger form where there is one.
    int (*flush)(Vok_ControlBlock ctrl, int full, Tcl_Interp *interp);
} Vok_StreamControls;

// The controls of the codec with these procedures, or NULL.
const Vok_StreamControls *VokZipControls(const Vok_CodecProcs *procs);
const Vok_StreamControls *VokBz2Controls(const Vok_CodecProcs *procs);

// Builds the channel type of an entry for a stacking variant.
Tcl_ChannelType *VokMakeChannelType(const char *name, int patchVariant);
// The attach operation of the command procedure.
int VokAttach(Vok_RegistryEntry *entry, Vok_BaseOptions *base, Vok_Options options,
              Tcl_Interp *interp);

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
// NULL too when called from a thread other than the interpreter's.
Tcl_Interp *VokInterpLinkLive(const Vok_InterpLink *link);

// ------------------------------------------------------------ shared procs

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

// Per-command initialisers, in the order Vok_Init calls them.
VOK_EXPORT int VokInit_Unstack(Tcl_Interp *interp);
VOK_EXPORT int VokInit_Info(Tcl_Interp *interp);
VOK_EXPORT int VokInit_RS_ECC(Tcl_Interp *interp);
VOK_EXPORT int VokInit_ZIP(Tcl_Interp *interp);
VOK_EXPORT int VokInit_BZ2(Tcl_Interp *interp);
VOK_EXPORT int VokInit_CRC(Tcl_Interp *interp);
VOK_EXPORT int VokInit_ADLER(Tcl_Interp *interp);
VOK_EXPORT int VokInit_CRC_ZLIB(Tcl_Interp *interp);
VOK_EXPORT int VokInit_MD5(Tcl_Interp *interp);
VOK_EXPORT int VokInit_OTP_MD5(Tcl_Interp *interp);
VOK_EXPORT int VokInit_MD2(Tcl_Interp *interp);
VOK_EXPORT int VokInit_HAVAL(Tcl_Interp *interp);
VOK_EXPORT int VokInit_SHA(Tcl_Interp *interp);
VOK_EXPORT int VokInit_SHA1(Tcl_Interp *interp);
VOK_EXPORT int VokInit_OTP_SHA1(Tcl_Interp *interp);
VOK_EXPORT int VokInit_RIPEMD160(Tcl_Interp *interp);
VOK_EXPORT int VokInit_RIPEMD128(Tcl_Interp *interp);
VOK_EXPORT int VokInit_Transform(Tcl_Interp *interp);
VOK_EXPORT int VokInit_Crypt(Tcl_Interp *interp);
VOK_EXPORT int VokInit_Ascii85(Tcl_Interp *interp);
VOK_EXPORT int VokInit_UU(Tcl_Interp *interp);
VOK_EXPORT int VokInit_B64(Tcl_Interp *interp);
VOK_EXPORT int VokInit_Bin(Tcl_Interp *interp);
VOK_EXPORT int VokInit_Oct(Tcl_Interp *interp);
VOK_EXPORT int VokInit_OTP_WORDS(Tcl_Interp *interp);
VOK_EXPORT int VokInit_QP(Tcl_Interp *interp);
VOK_EXPORT int VokInit_Hex(Tcl_Interp *interp);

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
    size_t len = std::strlen(word);
    return len <= std::strlen(full) && std::strncmp(word, full, len) == 0;
}

// The word agrees with full at position pos (so it is at least pos + 1
// long) and is a prefix of it: "-m" to "-mode" (pos 1), "d" to "decode"
// (pos 0).
inline bool MatchesAt(const char *word, const char *full, size_t pos) {
    return std::strlen(word) > pos && word[pos] == full[pos] && IsPrefixOf(word, full);
}

// A decoder's message on bad data: replaces the interpreter result, or
// nothing under a channel, which gives no interpreter. Returns TCL_ERROR.
inline int CodecError(Tcl_Interp *interp, const char *msg) {
    if (interp != nullptr) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, msg, nullptr);
    }
    return TCL_ERROR;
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

// The convertProc of a codec whose convertBufProc does all the work: one
// byte is a run of one.
template <Vok_TransformBufferProc *ConvertBuf>
int ConvertByteAsRun(Vok_ControlBlock ctrl, int character, Tcl_Interp *interp, ClientData cd) {
    unsigned char byte = (unsigned char)character;
    return ConvertBuf(ctrl, &byte, 1, interp, cd);
}

} // namespace vok
#endif

#endif // VOK_INT_H
