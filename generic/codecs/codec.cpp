// codec.cpp -- the code of the codec kit (codec.h): the option set shared by all
// converters (-mode encode|decode), the shared release, query and no-op
// clear procedures, registration with options, and the tables of the
// codecs' capabilities and of their writers' answers.

#include "codec.h"

#include <atomic>

namespace {

// Option record of the converters; the direction is its first member.
struct ConverterOptionBlock {
    int32_t mode; // VOK_DIRECTION_UNSET, _ENCODE or _DECODE
};
// VokSharedQuery copies the first four bytes of the record without knowing its type, so mode has
// to stay the first member and keep its 32 bits.
VOK_DIRECTION_FIRST(ConverterOptionBlock, mode);

// Option procedures, declared through the contract's types.
Vok_CreateOptionProc ConvCreateOptions;
Vok_CheckOptionProc ConvCheckOptions;
Vok_SetObjOptionProc ConvSetOption;
Vok_SeekQueryOptionProc ConvSeekQuery;

// The direction starts unset so that ConvCheckOptions can tell a missing -mode from a given one.
// The record comes from VokAlloc and goes back through VokSharedRelease, which calls VokFree.
Vok_Options ConvCreateOptions(ClientData) {
    auto *o = static_cast<ConverterOptionBlock *>(VokAlloc(sizeof(ConverterOptionBlock)));
    o->mode = VOK_DIRECTION_UNSET;
    return o;
}

// With base->attach set, a missing -mode becomes encode, while a mode given explicitly is kept.
// Without it there is no default: an unset mode leaves a message in interp and returns the error
// code.
int ConvCheckOptions(Vok_Options options, Tcl_Interp *interp,
                     Vok_BaseOptions *base, ClientData) {
    auto *o = static_cast<ConverterOptionBlock *>(options);
    if (base->attach != nullptr) {
        if (o->mode == VOK_DIRECTION_UNSET) o->mode = VOK_DIRECTION_ENCODE;
        return TCL_OK;
    }
    if (o->mode == VOK_DIRECTION_UNSET) {
        Tcl_AppendResult(interp, "-mode option not set", nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    }
    return TCL_OK;
}

// The mode is written only once the value has matched; an unknown option or value leaves the
// record as it was.
int ConvSetOption(Vok_Options options, Tcl_Interp *interp, const char *optName,
                  Tcl_Obj *optValue, ClientData) {
    auto *o = static_cast<ConverterOptionBlock *>(options);
    if (!vok::MatchesAt(optName, "-mode", 1)) {
        Tcl_AppendResult(interp, "unknown option '", optName, "', should be '-mode'", nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    }
    const char *v = Tcl_GetString(optValue);
    if (vok::MatchesAt(v, "decode", 0)) {
        o->mode = VOK_DIRECTION_DECODE;
    } else if (vok::MatchesAt(v, "encode", 0)) {
        o->mode = VOK_DIRECTION_ENCODE;
    } else {
        Tcl_AppendResult(interp, "unknown mode '", v, "', should be 'encode' or 'decode'",
                         nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    }
    return TCL_OK;
}

// The ratio arrives as it holds for encoding, and decoding swaps its two sides: upBytes 3 and
// downBytes 4 become 4 and 3. An unset mode is treated like encode and changes nothing.
void ConvSeekQuery(Tcl_Interp *, Vok_Options options, Vok_SeekRatio *ratio,
                   ClientData) {
    if (static_cast<ConverterOptionBlock *>(options)->mode == VOK_DIRECTION_DECODE) {
        int t = ratio->upBytes;
        ratio->upBytes = ratio->downBytes;
        ratio->downBytes = t;
    }
}

// Gives the caller's room the same starting state as ConvCreateOptions, without allocating. Both
// must change together when the record gains a member.
void ConvPlaceOptions(void *room, ClientData) {
    static_cast<ConverterOptionBlock *>(room)->mode = VOK_DIRECTION_UNSET;
}

// VokFindOptionsInPlace finds this entry by its create and release procedures, so these two must
// stay the same pair as in converterOptions below.
const Vok_OptionsInPlace converterOptionsInPlace = {
    ConvCreateOptions, VokSharedRelease, sizeof(ConverterOptionBlock), ConvPlaceOptions, nullptr};

const Vok_OptionProcs converterOptions = {
    ConvCreateOptions, /* createProc */
    VokSharedRelease,  /* deleteProc */
    ConvCheckOptions,  /* checkProc */
    nullptr,           /* setProc */
    ConvSetOption,     /* setObjProc */
    VokSharedQuery,    /* queryProc */
    ConvSeekQuery,     /* seekQueryProc */
};

// A table filled at init: an entry is written under the lock before the
// count that publishes it, and never changes after, so readers scan it
// without the lock.
template <typename Entry, int N>
struct InitTable {
    Entry entries[N];
    std::atomic<int> count{0};

    // The acquire load pairs with the release store in Add: a reader that sees count n also sees
    // the first n entries complete. The pointer returned stays good, since entries are neither
    // moved nor removed.
    template <typename Match>
    const Entry *Find(Match match) const {
        int n = count.load(std::memory_order_acquire);
        for (int i = 0; i < n; i++) {
            if (match(entries[i])) return &entries[i];
        }
        return nullptr;
    }
    // Adds the entry unless one matching exists; panics when full (a
    // fixed number of built-in codecs and writers register).
    template <typename Match>
    void Add(const Entry &entry, Match match) {
        // Looked up first without the lock, so that repeated registrations cost only a scan. The
        // second look under the lock is needed because another thread may have added the same
        // entry in between.
        if (Find(match) != nullptr) return;
        VokLockIt();
        if (Find(match) == nullptr) {
            // A relaxed load is enough here, as the count is changed only under the lock now held.
            int n = count.load(std::memory_order_relaxed);
            if (n == N) Tcl_Panic("codec kit: table of %d entries full", N);
            entries[n] = entry;
            count.store(n + 1, std::memory_order_release);
        }
        VokUnlockIt();
    }
};

struct WriterEntry {
    Vok_WriteProc *writeProc;
    const Vok_WriterQueries *queries;
};

// Capabilities and writer entries are held by value, the two in-place tables hold bare pointers.
// Whatever a stored pointer leads to must therefore outlive the table.
InitTable<Vok_CodecCapabilities, 32> capabilities;
InitTable<const Vok_OptionsInPlace *, 8> optionsInPlace;
InitTable<const Vok_BlockInPlace *, 32> blocksInPlace;
InitTable<WriterEntry, 8> writers;
std::atomic<Vok_RegistrarProc *> registrar{nullptr};

// Null for a writer that was never installed; the callers below then take their default answer.
const Vok_WriterQueries *QueriesOf(Vok_WriteProc *writeProc) {
    const WriterEntry *e =
        writers.Find([writeProc](const WriterEntry &w) { return w.writeProc == writeProc; });
    return e != nullptr ? e->queries : nullptr;
}

} // namespace

extern "C" {

// The first registration of a procs pointer stays: a later call with other controls or flags
// changes nothing.
void VokRegisterCapabilities(const Vok_CodecProcs *procs, const Vok_StreamControls *controls,
                             int flags) {
    capabilities.Add({procs, controls, flags},
                     [procs](const Vok_CodecCapabilities &c) { return c.procs == procs; });
}

const Vok_CodecCapabilities *VokCodecCapabilities(const Vok_CodecProcs *procs) {
    if (procs == nullptr) return nullptr;
    return capabilities.Find([procs](const Vok_CodecCapabilities &c) { return c.procs == procs; });
}

const Vok_StreamControls *VokCodecControls(const Vok_CodecProcs *procs) {
    const Vok_CodecCapabilities *c = VokCodecCapabilities(procs);
    return c != nullptr ? c->controls : nullptr;
}

// A codec without an entry, or a null procs, counts as reading in place; only the flag
// VOK_CAP_RUNS_SCRIPT in a registered entry gives 0.
int VokCodecReadsInPlace(const Vok_CodecProcs *procs) {
    const Vok_CodecCapabilities *c = VokCodecCapabilities(procs);
    return c == nullptr || (c->flags & VOK_CAP_RUNS_SCRIPT) == 0;
}

void VokRegisterOptionsInPlace(const Vok_OptionsInPlace *inPlace) {
    optionsInPlace.Add(inPlace, [inPlace](const Vok_OptionsInPlace *o) { return o == inPlace; });
}

void VokRegisterBlockInPlace(const Vok_BlockInPlace *inPlace) {
    blocksInPlace.Add(inPlace, [inPlace](const Vok_BlockInPlace *b) { return b == inPlace; });
}

// Matched by the create and delete procedures together, not by the address of procs, so separate
// option tables sharing that pair get the same entry. The table holds pointers, hence the extra
// dereference on return.
const Vok_OptionsInPlace *VokFindOptionsInPlace(const Vok_OptionProcs *procs) {
    if (procs == nullptr) return nullptr;
    const Vok_OptionsInPlace *const *o =
        optionsInPlace.Find([procs](const Vok_OptionsInPlace *e) {
            return e->createProc == procs->createProc && e->deleteProc == procs->deleteProc;
        });
    return o != nullptr ? *o : nullptr;
}

const Vok_BlockInPlace *VokFindBlockInPlace(const Vok_CodecProcs *procs) {
    if (procs == nullptr) return nullptr;
    const Vok_BlockInPlace *const *b = blocksInPlace.Find([procs](const Vok_BlockInPlace *e) {
        return e->createProc == procs->createProc && e->deleteProc == procs->deleteProc;
    });
    return b != nullptr ? *b : nullptr;
}

// A shared result must not be modified, so it is replaced by a new object; an unshared one is
// resized and reused. The bytes are not initialised: the caller has to fill all length of them,
// and use the pointer only while the result stays unchanged.
unsigned char *VokSmallResultRoom(Tcl_Interp *interp, Tcl_Size length) {
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    if (Tcl_IsShared(result)) {
        result = Tcl_NewByteArrayObj(nullptr, length);
        Tcl_SetObjResult(interp, result);
    } else {
        Tcl_SetByteArrayObj(result, nullptr, length);
    }
    Tcl_Size got;
    return Tcl_GetByteArrayFromObj(result, &got);
}

// The room is made before the copy, so bytes must not point into the interpreter's current result.
// With length 0 bytes is not read and may be null.
void VokSetSmallResult(Tcl_Interp *interp, const unsigned char *bytes, Tcl_Size length) {
    unsigned char *p = VokSmallResultRoom(interp, length);
    if (length > 0) std::memcpy(p, bytes, (size_t)length);
}

void VokInstallWriter(Vok_WriteProc *writeProc, const Vok_WriterQueries *queries) {
    writers.Add({writeProc, queries},
                [writeProc](const WriterEntry &w) { return w.writeProc == writeProc; });
}

void VokCodecFailed(Vok_WriteProc *writeProc, ClientData writeClientData, Tcl_Obj *options) {
    const Vok_WriterQueries *q = QueriesOf(writeProc);
    if (q != nullptr && q->failed != nullptr) q->failed(writeClientData, options);
}

// Answers 0 when the writer is not installed or has no closing query.
int VokCodecClosing(Vok_WriteProc *writeProc, ClientData writeClientData) {
    const Vok_WriterQueries *q = QueriesOf(writeProc);
    return q != nullptr && q->closing != nullptr ? q->closing(writeClientData) : 0;
}

int VokCodecOverwrites(Vok_WriteProc *writeProc, ClientData writeClientData) {
    const Vok_WriterQueries *q = QueriesOf(writeProc);
    return q != nullptr && q->overwrites != nullptr ? q->overwrites(writeClientData) : 0;
}

void VokInstallRegistrar(Vok_RegistrarProc *proc) {
    // Stored once; later calls find it set and write nothing.
    if (registrar.load(std::memory_order_acquire) == proc) return;
    VokLockIt();
    registrar.store(proc, std::memory_order_release);
    VokUnlockIt();
}

// VokInstallRegistrar must have run before the first registration, which the assertion checks.
int VokRegisterType(Tcl_Interp *interp, const Vok_TransformerType *type) {
    Vok_RegistrarProc *proc = registrar.load(std::memory_order_acquire);
    VOK_ASSERT("codec kit", proc != nullptr);
    return proc(interp, type);
}

void VokSharedRelease(ClientData ptr, ClientData) { VokFree(ptr); }

// The client data is the lender itself, and it is handed on to its own write procedure, which
// finds its state there.
int VokLenderWrite(ClientData clientData, unsigned char *out, int outLen, Tcl_Interp *interp) {
    auto *lender = static_cast<Vok_Lender *>(clientData);
    return lender->write(lender, out, outLen, interp);
}

// Copied with memcpy so that one procedure serves option records of different types, as long as
// each begins with a 32-bit direction.
int VokSharedQuery(Vok_Options options, ClientData) {
    int32_t first;
    std::memcpy(&first, options, sizeof first);
    return first == 1;
}

void VokSharedNoClear(Vok_ControlBlock, ClientData) {}

// Safe to call repeatedly: the table adds the in-place entry once and later calls only find it.
const Vok_OptionProcs *Vok_ConverterOptions(void) {
    VokRegisterOptionsInPlace(&converterOptionsInPlace);
    return &converterOptions;
}

int VokRegisterWithOptions(Tcl_Interp *interp, Vok_TransformerType *type,
                           const Vok_OptionProcs *options) {
    // Stored once: every later initialiser (of any thread) finds it set
    // under the lock and leaves it alone, so the unlocked reads of the
    // record in Vok_Register never meet a write.
    VokLockIt();
    if (type->options != options) type->options = const_cast<Vok_OptionProcs *>(options);
    VokUnlockIt();
    return VokRegisterType(interp, type);
}

} // extern "C"
