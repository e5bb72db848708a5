// digest.cpp -- the digest framework: a kind of digest (a static
// description given to Vok_RegisterMessageDigest, a libcrypto digest,
// hmac) becomes a transformer whose encoder and decoder are the generic
// codecs below, driving the kind's running hash (vok::Hash).
//
// The encoder digests what it is given: immediately the digest is the whole
// output; attached it is appended to the data (absorb) or delivered to a
// variable or a channel (write, transparent). The decoder digests read data
// and, in absorb mode, holds back the last digestSize bytes to compare
// them with the digest of everything before them. The digest's size is the
// instance's: shake's -length and hmac's -digest choose it per command.

#include "digestInt.h"

#include <algorithm>

namespace {

// Encoder instance.
struct DigestEncoder {
    Vok_WriteProc *writeProc;       // output procedure
    ClientData writeClientData;     // its client data
    int mode;                       // 0 immediate, else VOK_MD_ABSORB .. VOK_MD_TRANSPARENT
    char *variableName;             // destination variable, owned, or NULL
    Tcl_Channel channel;            // destination channel, or NULL
    int channelHeld;                // channel is referenced by this instance
    Vok_InterpLink *destinationInterp; // interpreter of variableName, or NULL
    vok::Hash *hash;                // the running hash, owned
    int hashPlaced;                 // hash lives in the block's room, after the block
};

// Decoder instance. In absorb mode the last bytes seen (as many as the
// digest has) wait in held, in arrival order from index 0.
struct DigestDecoder {
    Vok_WriteProc *writeProc;       // output procedure
    ClientData writeClientData;     // its client data
    int mode;                       // VOK_MD_ABSORB .. VOK_MD_TRANSPARENT
    char *variableName;             // destination variable, owned, or NULL
    Tcl_Channel channel;            // destination channel, or NULL
    int channelHeld;                // channel is referenced by this instance
    Vok_InterpLink *destinationInterp; // interpreter of variables and match flag
    vok::Hash *hash;                // the running hash, owned
    char *matchFlag;                // match flag variable (absorb), owned, or NULL
    unsigned char *held;            // the digest's size in bytes, in the block
    int heldCount;                  // bytes held, 0 .. the digest's size
};

static_assert(std::is_standard_layout_v<DigestEncoder>, "a plain C record");
static_assert(std::is_standard_layout_v<DigestDecoder>, "a plain C record");

const VokDigestKind *Kind(ClientData clientData) {
    return static_cast<const VokDigestKind *>(clientData);
}

// Takes a string over from the option record, which then no longer owns it.
char *TakeOver(char **field) {
    char *s = *field;
    *field = nullptr;
    return s;
}

// Allocates a zeroed control block with extra bytes after it (in room,
// which holds the block and one byte, when it has no extra bytes), and the
// kind's started hash for the options (its own allocation).
template <class Block>
Block *NewBlock(const VokDigestKind *kind, const Vok_DigestOptions *o, bool held,
                void *room = nullptr) {
    vok::Hash *hash = kind->make(kind, o);
    VOK_ASSERT("digest", hash != nullptr);
    size_t extra = held ? (size_t)hash->Size() : 0;
    VOK_ASSERT("digest", room == nullptr || extra == 0);
    size_t size = sizeof(Block) + extra + 1;
    auto *mem = static_cast<unsigned char *>(room != nullptr ? room : VokAlloc(size));
    std::memset(mem, 0, size);
    auto *ctrl = reinterpret_cast<Block *>(mem);
    ctrl->hash = hash;
    return ctrl;
}

using vok::HoldChannel;
using vok::ReleaseChannel;
using vok::WriteDigest;

// A finished digest. The buffer has two spare bytes beyond the size,
// which no algorithm uses; it lives on the stack unless the digest is long.
// A library that failed leaves ok() false and a message for interp.
class FinishedDigest {
public:
    FinishedDigest(const VokDigestKind *kind, vok::Hash *hash)
        : size_(hash->Size()),
          bytes_(size_ + 2u <= sizeof local_
                     ? local_
                     : static_cast<unsigned char *>(VokAlloc(size_ + 2u))),
          ok_(hash->Final(bytes_)), kind_(kind) {}
    ~FinishedDigest() {
        if (bytes_ != local_) VokFree(bytes_);
    }
    FinishedDigest(const FinishedDigest &) = delete;
    FinishedDigest &operator=(const FinishedDigest &) = delete;
    unsigned char *bytes() { return bytes_; }
    int size() const { return size_; }
    // TCL_OK, or TCL_ERROR with the library's failure in interp.
    int Check(Tcl_Interp *interp) {
        if (ok_) return TCL_OK;
        if (interp != nullptr) {
            Tcl_AppendResult(interp, kind_->name, ": the library failed to compute the digest",
                             nullptr);
        }
        return vok::ErrorCode(interp, vok::kLibrary, kind_->name);
    }

private:
    unsigned char local_[66];
    int size_;
    unsigned char *bytes_;
    bool ok_;
    const VokDigestKind *kind_;
};

// Codec procedures, declared through the contract's types.
Vok_CreateCtrlBlockProc DigestEncCreate;
Vok_DeleteCtrlBlockProc DigestEncDelete;
Vok_TransformCharacterProc DigestEncConvert;
Vok_TransformBufferProc DigestEncConvertBuf;
Vok_FlushTransformProc DigestEncFlush;
Vok_ClearCtrlBlockProc DigestEncClear;
Vok_CreateCtrlBlockProc DigestDecCreate;
Vok_DeleteCtrlBlockProc DigestDecDelete;
Vok_TransformCharacterProc DigestDecConvert;
Vok_TransformBufferProc DigestDecConvertBuf;
Vok_FlushTransformProc DigestDecFlush;
Vok_ClearCtrlBlockProc DigestDecClear;

// ---------------------------------------------------------------- encoder

// Where the hash of a description goes in the room of a placed encoder.
constexpr size_t kPlacedHashAt = (sizeof(DigestEncoder) + 1 + 15) & ~size_t{15};

bool PlacesHash(const VokDigestKind *kind) { return kind->make == VokMakeDescriptionHash; }

Vok_ControlBlock DigestEncPlace(void *room, ClientData writeClientData, Vok_WriteProc *writeProc,
                                Vok_Options optInfo, Tcl_Interp *, ClientData cd) {
    auto *o = static_cast<Vok_DigestOptions *>(optInfo);
    const VokDigestKind *kind = Kind(cd);
    DigestEncoder *ctrl;
    if (room != nullptr && PlacesHash(kind)) {
        // The room is as large as DigestEncSize says: the block, then the
        // hash, so that a run allocates nothing for either.
        std::memset(room, 0, sizeof(DigestEncoder) + 1);
        ctrl = static_cast<DigestEncoder *>(room);
        ctrl->hash = VokPlaceDescriptionHash(kind, static_cast<unsigned char *>(room) +
                                                       kPlacedHashAt);
        ctrl->hashPlaced = 1;
    } else {
        ctrl = NewBlock<DigestEncoder>(kind, o, false, room);
    }
    ctrl->writeProc = writeProc;
    ctrl->writeClientData = writeClientData;
    ctrl->mode = (o == nullptr || o->behaviour == VOK_MD_IMMEDIATE) ? 0 : o->mode;
    ctrl->variableName = nullptr;
    ctrl->channel = nullptr;
    ctrl->channelHeld = 0;
    ctrl->destinationInterp = nullptr;
    if (ctrl->mode == VOK_MD_WRITE || ctrl->mode == VOK_MD_TRANSPARENT) {
        if (o->writeType == VOK_MD_CHANNEL) {
            ctrl->channel = HoldChannel(o->writeChannel, o->holdWriteChannel, &ctrl->channelHeld);
        } else {
            ctrl->variableName = TakeOver(&o->writeDestination);
            ctrl->destinationInterp = VokInterpLinkGet(o->destinationInterp);
        }
    }
    return ctrl;
}

Vok_ControlBlock DigestEncCreate(ClientData writeClientData, Vok_WriteProc *writeProc,
                                 Vok_Options optInfo, Tcl_Interp *interp, ClientData cd) {
    return DigestEncPlace(nullptr, writeClientData, writeProc, optInfo, interp, cd);
}

void DigestEncRelease(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<DigestEncoder *>(ctrlBlock);
    ReleaseChannel(ctrl->channel, ctrl->channelHeld);
    VokInterpLinkRelease(ctrl->destinationInterp);
    if (ctrl->variableName != nullptr) VokFree(ctrl->variableName);
    if (ctrl->hashPlaced) {
        ctrl->hash->~Hash();
    } else {
        vok::DestroyHash(ctrl->hash);
    }
}

void DigestEncDelete(Vok_ControlBlock ctrlBlock, ClientData cd) {
    DigestEncRelease(ctrlBlock, cd);
    VokFree(ctrlBlock);
}

bool PassesData(int mode) { return mode == VOK_MD_ABSORB || mode == VOK_MD_TRANSPARENT; }

int DigestEncConvertBuf(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                        Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<DigestEncoder *>(ctrlBlock);
    if (bufLen <= 0) return TCL_OK;
    ctrl->hash->Update(buffer, (size_t)bufLen);
    if (!PassesData(ctrl->mode)) return TCL_OK;
    return ctrl->writeProc(ctrl->writeClientData, buffer, bufLen, interp);
}

int DigestEncConvert(Vok_ControlBlock ctrlBlock, int character, Tcl_Interp *interp,
                     ClientData cd) {
    unsigned char byte = (unsigned char)character;
    return DigestEncConvertBuf(ctrlBlock, &byte, 1, interp, cd);
}

int DigestEncFlush(Vok_ControlBlock ctrlBlock, Tcl_Interp *interp, ClientData cd) {
    auto *ctrl = static_cast<DigestEncoder *>(ctrlBlock);
    FinishedDigest finished(Kind(cd), ctrl->hash);
    if (finished.Check(interp) != TCL_OK) return TCL_ERROR;
    if (ctrl->mode == VOK_MD_WRITE || ctrl->mode == VOK_MD_TRANSPARENT) {
        return WriteDigest(VokInterpLinkLive(ctrl->destinationInterp), ctrl->variableName,
                           ctrl->channel, finished.bytes(), finished.size());
    }
    return ctrl->writeProc(ctrl->writeClientData, finished.bytes(), finished.size(), interp);
}

void DigestEncClear(Vok_ControlBlock ctrlBlock, ClientData) {
    static_cast<DigestEncoder *>(ctrlBlock)->hash->Start();
}

// ---------------------------------------------------------------- decoder

Vok_ControlBlock DigestDecCreate(ClientData writeClientData, Vok_WriteProc *writeProc,
                                 Vok_Options optInfo, Tcl_Interp *, ClientData cd) {
    auto *o = static_cast<Vok_DigestOptions *>(optInfo);
    auto *ctrl = NewBlock<DigestDecoder>(Kind(cd), o, true);
    ctrl->held = reinterpret_cast<unsigned char *>(ctrl + 1);
    ctrl->writeProc = writeProc;
    ctrl->writeClientData = writeClientData;
    ctrl->matchFlag = TakeOver(&o->matchFlag);
    ctrl->destinationInterp = VokInterpLinkGet(o->destinationInterp);
    ctrl->mode = o->mode;
    ctrl->variableName = nullptr;
    ctrl->channel = nullptr;
    ctrl->channelHeld = 0;
    if (ctrl->mode == VOK_MD_WRITE || ctrl->mode == VOK_MD_TRANSPARENT) {
        if (o->readType == VOK_MD_CHANNEL) {
            ctrl->channel = HoldChannel(o->readChannel, o->holdReadChannel, &ctrl->channelHeld);
        } else {
            ctrl->variableName = TakeOver(&o->readDestination);
        }
    }
    ctrl->heldCount = 0;
    return ctrl;
}

void DigestDecDelete(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<DigestDecoder *>(ctrlBlock);
    ReleaseChannel(ctrl->channel, ctrl->channelHeld);
    VokInterpLinkRelease(ctrl->destinationInterp);
    if (ctrl->variableName != nullptr) VokFree(ctrl->variableName);
    if (ctrl->matchFlag != nullptr) VokFree(ctrl->matchFlag);
    vok::DestroyHash(ctrl->hash);
    VokFree(ctrl);
}

// Absorb mode, one run: of the held bytes and the new ones, all but the
// last size leave, oldest first, in at most two writes. The area then
// holds the last size bytes of the stream, in order from index 0.
int AbsorbRun(DigestDecoder *ctrl, unsigned char *buffer, int bufLen, Tcl_Interp *interp) {
    if (bufLen <= 0) return TCL_OK;
    int size = ctrl->hash->Size();
    int held = ctrl->heldCount;
    if (held + bufLen <= size) {
        std::memcpy(ctrl->held + held, buffer, (size_t)bufLen);
        ctrl->heldCount = held + bufLen;
        return TCL_OK;
    }
    int leaving = held + bufLen - size;
    if (held > 0) {
        int n = std::min(leaving, held);
        ctrl->hash->Update(ctrl->held, (size_t)n);
        int res = ctrl->writeProc(ctrl->writeClientData, ctrl->held, n, interp);
        std::memmove(ctrl->held, ctrl->held + n, (size_t)(held - n));
        ctrl->heldCount = held - n;
        if (res != TCL_OK) return res;
    }
    int res = TCL_OK;
    if (leaving > held) {
        int n = leaving - held;
        ctrl->hash->Update(buffer, (size_t)n);
        res = ctrl->writeProc(ctrl->writeClientData, buffer, n, interp);
        buffer += n;
        bufLen -= n;
    }
    std::memcpy(ctrl->held + ctrl->heldCount, buffer, (size_t)bufLen);
    ctrl->heldCount += bufLen;
    return res;
}

int DigestDecConvertBuf(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                        Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<DigestDecoder *>(ctrlBlock);
    if (ctrl->mode == VOK_MD_ABSORB) return AbsorbRun(ctrl, buffer, bufLen, interp);
    if (bufLen <= 0) return TCL_OK;
    ctrl->hash->Update(buffer, (size_t)bufLen);
    if (ctrl->mode != VOK_MD_TRANSPARENT) return TCL_OK;
    return ctrl->writeProc(ctrl->writeClientData, buffer, bufLen, interp);
}

int DigestDecConvert(Vok_ControlBlock ctrlBlock, int character, Tcl_Interp *interp,
                     ClientData cd) {
    auto byte = (unsigned char)character;
    return DigestDecConvertBuf(ctrlBlock, &byte, 1, interp, cd);
}

int DigestDecFlush(Vok_ControlBlock ctrlBlock, Tcl_Interp *interp, ClientData cd) {
    auto *ctrl = static_cast<DigestDecoder *>(ctrlBlock);
    const VokDigestKind *kind = Kind(cd);
    int size = ctrl->hash->Size();
    if (ctrl->mode == VOK_MD_ABSORB && ctrl->heldCount < size) {
        if (interp != nullptr) Tcl_AppendResult(interp, "not enough bytes in input", nullptr);
        return vok::ErrorCode(interp, vok::kData, kind->name);
    }
    FinishedDigest finished(kind, ctrl->hash);
    if (finished.Check(interp) != TCL_OK) return TCL_ERROR;
    if (ctrl->mode != VOK_MD_ABSORB) {
        return WriteDigest(VokInterpLinkLive(ctrl->destinationInterp), ctrl->variableName,
                           ctrl->channel, finished.bytes(), size);
    }
    // Every byte compared, so that the time taken tells nothing of where a
    // forged digest differs.
    unsigned char diff = 0;
    for (int i = 0; i < size; i++) diff |= ctrl->held[i] ^ finished.bytes()[i];
    // The outcome of setting the flag is not examined; an interpreter that
    // has been deleted is not called at all.
    if (ctrl->matchFlag == nullptr) return TCL_OK;
    Tcl_Interp *dest = VokInterpLinkLive(ctrl->destinationInterp);
    if (dest == nullptr) return TCL_ERROR;
    Tcl_SetVar(dest, ctrl->matchFlag, diff == 0 ? "ok" : "failed", TCL_GLOBAL_ONLY);
    return TCL_OK;
}

void DigestDecClear(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<DigestDecoder *>(ctrlBlock);
    ctrl->heldCount = 0;
    ctrl->hash->Start();
    std::memset(ctrl->held, 0, (size_t)ctrl->hash->Size());
}

constexpr Vok_CodecProcs kEncoderProcs = {
    DigestEncCreate,     /* createProc */
    DigestEncDelete,     /* deleteProc */
    DigestEncConvert,    /* convertProc */
    DigestEncConvertBuf, /* convertBufProc */
    DigestEncFlush,      /* flushProc */
    DigestEncClear,      /* clearProc */
    nullptr,             /* maxReadProc */
};

constexpr Vok_CodecProcs kDecoderProcs = {
    DigestDecCreate,     /* createProc */
    DigestDecDelete,     /* deleteProc */
    DigestDecConvert,    /* convertProc */
    DigestDecConvertBuf, /* convertBufProc */
    DigestDecFlush,      /* flushProc */
    DigestDecClear,      /* clearProc */
    nullptr,             /* maxReadProc */
};

// An immediate run digests with the encoder, its block in the run's room,
// with the hash of a description after it.
size_t DigestEncSize(ClientData cd) {
    const VokDigestKind *kind = Kind(cd);
    if (!PlacesHash(kind)) return sizeof(DigestEncoder) + 1;
    return kPlacedHashAt + VokDescriptionHashSize(kind);
}

// The digest of a whole value, as the immediate run makes it, the hash of
// a description on the stack; the other kinds go through the run.
int DigestEncWhole(const unsigned char *bytes, Tcl_Size length, Vok_Options, Tcl_Interp *interp,
                   ClientData cd) {
    const VokDigestKind *kind = Kind(cd);
    constexpr size_t kRoom = 256;
    if (!PlacesHash(kind) || VokDescriptionHashSize(kind) > kRoom) return -1;
    alignas(16) unsigned char room[kRoom];
    vok::Hash *hash = VokPlaceDescriptionHash(kind, room);
    if (length > 0) hash->Update(bytes, (size_t)length);
    int res;
    {
        FinishedDigest finished(kind, hash);
        res = finished.Check(interp);
        if (res == TCL_OK) VokSetSmallResult(interp, finished.bytes(), finished.size());
    }
    hash->~Hash();
    return res;
}

constexpr Vok_BlockInPlace kEncoderInPlace = {DigestEncCreate, DigestEncDelete, DigestEncSize,
                                              DigestEncPlace, DigestEncRelease, DigestEncWhole};

// A registered digest type. A type depends only on its kind, so there is
// one per kind for the whole process, shared by every interpreter that
// registers it; the list keeps each of them reachable for the life of the
// process. A description given to Vok_RegisterMessageDigest gets its kind
// here, in ownKind.
struct DigestType {
    Vok_TransformerType type; // what the core sees
    VokDigestKind ownKind;    // the kind of a description, or unused
    DigestType *next;         // the type registered before it
};

DigestType *digestTypes = nullptr; // guarded by VokLockIt

// The type of a kind (or, with kind NULL, of the description's own kind),
// made on its first registration.
const Vok_TransformerType *TypeOf(const VokDigestKind *kind, const Vok_DigestDescription *desc) {
    VokRegisterBlockInPlace(&kEncoderInPlace);
    Vok_OptionProcs *options = VokMDOptions(); // registers itself, under the lock
    VokLockIt();
    DigestType *t = digestTypes;
    for (; t != nullptr; t = t->next) {
        if (kind != nullptr && t->type.clientData == kind) break;
        if (kind == nullptr && t->type.clientData == &t->ownKind && t->ownKind.desc == desc &&
            t->ownKind.name == desc->name) {
            break;
        }
    }
    if (t == nullptr) {
        t = static_cast<DigestType *>(VokAlloc(sizeof(DigestType)));
        std::memset(t, 0, sizeof(DigestType));
        if (kind == nullptr) {
            t->ownKind = {desc->name, desc, 0, 0, VokPrepareDescription, VokMakeDescriptionHash,
                          nullptr};
            kind = &t->ownKind;
        }
        t->type.name = kind->name;
        t->type.clientData = const_cast<VokDigestKind *>(kind);
        t->type.options = options;
        t->type.encoder = kEncoderProcs;
        t->type.decoder = kDecoderProcs;
        t->type.naturalRatio = {0, 0};
        t->next = digestTypes;
        digestTypes = t;
    }
    VokUnlockIt();
    return &t->type;
}

} // namespace

extern "C" {

/*
 *----------------------------------------------------------------------
 * Vok_RegisterMessageDigest --
 *	Builds a transformer type around a digest description: the digest
 *	options, the generic digest encoder and decoder, no seek ratio.
 *	Results: the result of Vok_Register for that type.
 *	Side effects: the type (one per description, shared by every
 *	interpreter) lives for the rest of the process; the description
 *	must, too.
 *----------------------------------------------------------------------
 */
int Vok_RegisterMessageDigest(Tcl_Interp *interp, const Vok_DigestDescription *desc) {
    VOK_ASSERT("digest", desc->name);
    VOK_ASSERT("digest", desc->digestSize > 0);
    VOK_ASSERT("digest", desc->startProc);
    VOK_ASSERT("digest", desc->updateProc);
    VOK_ASSERT("digest", desc->finalProc);
    return VokRegisterType(interp, TypeOf(nullptr, desc));
}

} // extern "C"

int VokRegisterDigestKind(Tcl_Interp *interp, const VokDigestKind *kind) {
    VOK_ASSERT("digest", kind->name);
    VOK_ASSERT("digest", kind->make);
    return VokRegisterType(interp, TypeOf(kind, nullptr));
}
