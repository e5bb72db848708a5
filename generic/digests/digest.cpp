// digest.cpp -- the digest framework: Vok_RegisterMessageDigest turns the
// static description of a digest algorithm into a transformer whose
// encoder and decoder are the generic codecs below.
//
// The encoder digests what it is given: immediately the digest is the whole
// output; attached it is appended to the data (absorb) or delivered to a
// variable or a channel (write, transparent). The decoder digests read data
// and, in absorb mode, holds back the last digestSize bytes to compare
// them with the digest of everything before them.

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
    unsigned char *context;         // contextSize bytes, owned
};

// Decoder instance. In absorb mode the last digestSize bytes seen wait in
// held: in arrival order from index 0 when driven by runs, as a ring whose
// oldest byte is at heldPos when driven byte by byte.
struct DigestDecoder {
    Vok_WriteProc *writeProc;       // output procedure
    ClientData writeClientData;     // its client data
    int mode;                       // VOK_MD_ABSORB .. VOK_MD_TRANSPARENT
    char *variableName;             // destination variable, owned, or NULL
    Tcl_Channel channel;            // destination channel, or NULL
    int channelHeld;                // channel is referenced by this instance
    Vok_InterpLink *destinationInterp; // interpreter of variables and match flag
    unsigned char *context;         // contextSize bytes, owned
    char *matchFlag;                // match flag variable (absorb), owned, or NULL
    unsigned char *held;            // digestSize bytes, owned
    int heldPos;                    // next store; the oldest byte once the ring is full
    int heldCount;                  // bytes held, 0 .. digestSize
};

static_assert(std::is_standard_layout_v<DigestEncoder>, "a plain C record");
static_assert(std::is_standard_layout_v<DigestDecoder>, "a plain C record");

const Vok_DigestDescription *Desc(ClientData clientData) {
    return static_cast<const Vok_DigestDescription *>(clientData);
}

// Takes a string over from the option record, which then no longer owns it.
char *TakeOver(char **field) {
    char *s = *field;
    *field = nullptr;
    return s;
}

// Allocates a control block with the algorithm's context (started) and
// extra bytes after it, all in one allocation released with the block.
constexpr size_t kAlign = 16;
constexpr size_t AlignUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// The size of such a block; room given by an immediate run holds it in place.
template <class Block>
size_t BlockSize(const Vok_DigestDescription *desc, size_t extra) {
    return AlignUp(sizeof(Block)) + AlignUp(desc->contextSize) + extra + 1;
}

template <class Block>
Block *NewBlock(const Vok_DigestDescription *desc, size_t extra, unsigned char **extraPtr,
                void *room) {
    size_t contextAt = AlignUp(sizeof(Block));
    size_t size = BlockSize<Block>(desc, extra);
    auto *mem = static_cast<unsigned char *>(room != nullptr ? room : VokAlloc(size));
    std::memset(mem, 0, size);
    size_t extraAt = contextAt + AlignUp(desc->contextSize);
    auto *ctrl = reinterpret_cast<Block *>(mem);
    ctrl->context = mem + contextAt;
    if (extraPtr != nullptr) *extraPtr = mem + extraAt;
    desc->startProc(ctrl->context);
    return ctrl;
}

void Digest(const Vok_DigestDescription *desc, unsigned char *context, unsigned char *buffer,
            int length) {
    if (desc->updateBufProc != nullptr) {
        desc->updateBufProc(context, buffer, length);
        return;
    }
    for (int i = 0; i < length; i++) desc->updateProc(context, buffer[i]);
}

// A destination channel is referenced (when the options say so) so that
// closing it early leaves the handle valid until the digest has been
// delivered.
Tcl_Channel HoldChannel(Tcl_Channel chan, int hold, int *heldPtr) {
    *heldPtr = chan != nullptr && hold;
    if (*heldPtr) Tcl_RegisterChannel(nullptr, chan);
    return chan;
}

// Gives back the reference to a destination channel in its own thread.
struct ReleaseEvent {
    Tcl_Event header;
    Tcl_Channel chan;
};

int ReleaseEventProc(Tcl_Event *event, int) {
    Tcl_UnregisterChannel(nullptr, reinterpret_cast<ReleaseEvent *>(event)->chan);
    return 1;
}

// A channel of another thread (the attached channel was moved there) is
// released by an event of that thread.
void ReleaseChannel(Tcl_Channel chan, int held) {
    if (!held) return;
    Tcl_ThreadId owner = Tcl_GetChannelThread(chan);
    if (owner == Tcl_GetCurrentThread()) {
        Tcl_UnregisterChannel(nullptr, chan);
        return;
    }
    auto *event = reinterpret_cast<ReleaseEvent *>(ckalloc(sizeof(ReleaseEvent)));
    event->header.proc = ReleaseEventProc;
    event->header.nextPtr = nullptr;
    event->chan = chan;
    Tcl_ThreadQueueEvent(owner, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(owner);
}

// Delivers a finished digest to a global variable (array elements
// included) or a channel; with neither there is nothing to do. A message
// goes to interp when it is given. A variable of an interpreter that is
// gone, or of another thread, cannot be set, nor a channel of another
// thread written.
int WriteDigest(Tcl_Interp *interp, const char *variableName, Tcl_Channel channel,
                unsigned char *digest, const Vok_DigestDescription *desc) {
    if (variableName != nullptr) {
        if (interp == nullptr) return TCL_ERROR;
        Tcl_Obj *name = Tcl_NewStringObj(variableName, -1);
        Tcl_Obj *value = Tcl_NewByteArrayObj(digest, desc->digestSize);
        Tcl_IncrRefCount(name);
        Tcl_IncrRefCount(value);
        Tcl_Obj *set = Tcl_ObjSetVar2(interp, name, nullptr, value,
                                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG | VOK_PARSE_PART1);
        Tcl_DecrRefCount(value);
        Tcl_DecrRefCount(name);
        return set != nullptr ? TCL_OK : TCL_ERROR;
    }
    if (channel != nullptr) {
        if (Tcl_GetChannelThread(channel) != Tcl_GetCurrentThread()) return TCL_ERROR;
        if (Tcl_Write(channel, reinterpret_cast<const char *>(digest), desc->digestSize) < 0) {
            if (interp != nullptr) {
                Tcl_AppendResult(interp, "error writing \"", Tcl_GetChannelName(channel), "\": ",
                                 Tcl_PosixError(interp), nullptr);
            }
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// A finished digest. The buffer has two spare bytes beyond digestSize,
// which no algorithm uses; it lives on the stack unless the digest is long.
class FinishedDigest {
public:
    FinishedDigest(const Vok_DigestDescription *desc, void *context)
        : bytes_(desc->digestSize + 2u <= sizeof local_
                     ? local_
                     : static_cast<unsigned char *>(VokAlloc(desc->digestSize + 2u))) {
        desc->finalProc(context, bytes_);
    }
    ~FinishedDigest() {
        if (bytes_ != local_) VokFree(bytes_);
    }
    FinishedDigest(const FinishedDigest &) = delete;
    FinishedDigest &operator=(const FinishedDigest &) = delete;
    unsigned char *bytes() { return bytes_; }

private:
    unsigned char local_[66];
    unsigned char *bytes_;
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

Vok_ControlBlock DigestEncPlace(void *room, ClientData writeClientData, Vok_WriteProc *writeProc,
                                Vok_Options optInfo, Tcl_Interp *, ClientData cd) {
    auto *o = static_cast<Vok_DigestOptions *>(optInfo);
    auto *ctrl = NewBlock<DigestEncoder>(Desc(cd), 0, nullptr, room);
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
}

void DigestEncDelete(Vok_ControlBlock ctrlBlock, ClientData cd) {
    DigestEncRelease(ctrlBlock, cd);
    VokFree(ctrlBlock);
}

bool PassesData(int mode) { return mode == VOK_MD_ABSORB || mode == VOK_MD_TRANSPARENT; }

int DigestEncConvert(Vok_ControlBlock ctrlBlock, int character, Tcl_Interp *interp,
                     ClientData cd) {
    auto *ctrl = static_cast<DigestEncoder *>(ctrlBlock);
    Desc(cd)->updateProc(ctrl->context, (unsigned)character & 0xFFu);
    if (!PassesData(ctrl->mode)) return TCL_OK;
    unsigned char byte = (unsigned char)character;
    return ctrl->writeProc(ctrl->writeClientData, &byte, 1, interp);
}

int DigestEncConvertBuf(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                        Tcl_Interp *interp, ClientData cd) {
    auto *ctrl = static_cast<DigestEncoder *>(ctrlBlock);
    Digest(Desc(cd), ctrl->context, buffer, bufLen);
    if (!PassesData(ctrl->mode)) return TCL_OK;
    return ctrl->writeProc(ctrl->writeClientData, buffer, bufLen, interp);
}

int DigestEncFlush(Vok_ControlBlock ctrlBlock, Tcl_Interp *interp, ClientData cd) {
    auto *ctrl = static_cast<DigestEncoder *>(ctrlBlock);
    const Vok_DigestDescription *desc = Desc(cd);
    FinishedDigest finished(desc, ctrl->context);
    if (ctrl->mode == VOK_MD_WRITE || ctrl->mode == VOK_MD_TRANSPARENT) {
        return WriteDigest(VokInterpLinkLive(ctrl->destinationInterp), ctrl->variableName, ctrl->channel,
                           finished.bytes(), desc);
    }
    return ctrl->writeProc(ctrl->writeClientData, finished.bytes(), desc->digestSize, interp);
}

void DigestEncClear(Vok_ControlBlock ctrlBlock, ClientData cd) {
    Desc(cd)->startProc(static_cast<DigestEncoder *>(ctrlBlock)->context);
}

// ---------------------------------------------------------------- decoder

Vok_ControlBlock DigestDecCreate(ClientData writeClientData, Vok_WriteProc *writeProc,
                                 Vok_Options optInfo, Tcl_Interp *, ClientData cd) {
    const Vok_DigestDescription *desc = Desc(cd);
    auto *o = static_cast<Vok_DigestOptions *>(optInfo);
    unsigned char *held;
    auto *ctrl = NewBlock<DigestDecoder>(desc, desc->digestSize, &held, nullptr);
    ctrl->held = held;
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
    ctrl->heldPos = 0;
    ctrl->heldCount = 0;
    return ctrl;
}

void DigestDecDelete(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<DigestDecoder *>(ctrlBlock);
    ReleaseChannel(ctrl->channel, ctrl->channelHeld);
    VokInterpLinkRelease(ctrl->destinationInterp);
    if (ctrl->variableName != nullptr) VokFree(ctrl->variableName);
    if (ctrl->matchFlag != nullptr) VokFree(ctrl->matchFlag);
    VokFree(ctrl);
}

// Absorb mode, one byte: the ring fills first; once full, the oldest byte
// leaves it, is digested and passed on.
int AbsorbByte(DigestDecoder *ctrl, unsigned char byte, Tcl_Interp *interp,
               const Vok_DigestDescription *desc) {
    int size = desc->digestSize;
    if (ctrl->heldCount < size) {
        ctrl->held[ctrl->heldPos] = byte;
        ctrl->heldPos = (ctrl->heldPos + 1) % size;
        ctrl->heldCount++;
        return TCL_OK;
    }
    unsigned char oldest = ctrl->held[ctrl->heldPos];
    ctrl->held[ctrl->heldPos] = byte;
    ctrl->heldPos = (ctrl->heldPos + 1) % size;
    desc->updateProc(ctrl->context, oldest);
    return ctrl->writeProc(ctrl->writeClientData, &oldest, 1, interp);
}

int DigestDecConvert(Vok_ControlBlock ctrlBlock, int character, Tcl_Interp *interp,
                     ClientData cd) {
    auto *ctrl = static_cast<DigestDecoder *>(ctrlBlock);
    const Vok_DigestDescription *desc = Desc(cd);
    auto byte = (unsigned char)character;
    if (ctrl->mode == VOK_MD_ABSORB) return AbsorbByte(ctrl, byte, interp, desc);
    desc->updateProc(ctrl->context, byte);
    if (ctrl->mode != VOK_MD_TRANSPARENT) return TCL_OK;
    return ctrl->writeProc(ctrl->writeClientData, &byte, 1, interp);
}

// Absorb mode, one run: of the held bytes and the new ones, all but the
// last digestSize leave, oldest first, in at most two writes. The area then
// holds the last digestSize bytes of the stream, in order from index 0.
int AbsorbRun(DigestDecoder *ctrl, unsigned char *buffer, int bufLen, Tcl_Interp *interp,
              const Vok_DigestDescription *desc) {
    if (bufLen <= 0) return TCL_OK;
    int size = desc->digestSize;
    int held = ctrl->heldCount;
    if (held + bufLen <= size) {
        std::memcpy(ctrl->held + held, buffer, (size_t)bufLen);
        ctrl->heldCount = held + bufLen;
        return TCL_OK;
    }
    int leaving = held + bufLen - size;
    if (held > 0) {
        int n = std::min(leaving, held);
        desc->updateBufProc(ctrl->context, ctrl->held, n);
        int res = ctrl->writeProc(ctrl->writeClientData, ctrl->held, n, interp);
        std::memmove(ctrl->held, ctrl->held + n, (size_t)(held - n));
        ctrl->heldCount = held - n;
        if (res != TCL_OK) return res;
    }
    int res = TCL_OK;
    if (leaving > held) {
        int n = leaving - held;
        desc->updateBufProc(ctrl->context, buffer, n);
        res = ctrl->writeProc(ctrl->writeClientData, buffer, n, interp);
        buffer += n;
        bufLen -= n;
    }
    std::memcpy(ctrl->held + ctrl->heldCount, buffer, (size_t)bufLen);
    ctrl->heldCount += bufLen;
    return res;
}

int DigestDecConvertBuf(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                        Tcl_Interp *interp, ClientData cd) {
    auto *ctrl = static_cast<DigestDecoder *>(ctrlBlock);
    const Vok_DigestDescription *desc = Desc(cd);
    if (ctrl->mode == VOK_MD_ABSORB) {
        if (desc->updateBufProc != nullptr) return AbsorbRun(ctrl, buffer, bufLen, interp, desc);
        for (int i = 0; i < bufLen; i++) {
            int res = AbsorbByte(ctrl, buffer[i], interp, desc);
            if (res != TCL_OK) return res;
        }
        return TCL_OK;
    }
    Digest(desc, ctrl->context, buffer, bufLen);
    if (ctrl->mode != VOK_MD_TRANSPARENT) return TCL_OK;
    return ctrl->writeProc(ctrl->writeClientData, buffer, bufLen, interp);
}

int DigestDecFlush(Vok_ControlBlock ctrlBlock, Tcl_Interp *interp, ClientData cd) {
    auto *ctrl = static_cast<DigestDecoder *>(ctrlBlock);
    const Vok_DigestDescription *desc = Desc(cd);
    int size = desc->digestSize;
    if (ctrl->mode == VOK_MD_ABSORB && ctrl->heldCount < size) {
        if (interp != nullptr) Tcl_AppendResult(interp, "not enough bytes in input", nullptr);
        return vok::ErrorCode(interp, vok::kData, desc->name);
    }
    FinishedDigest finished(desc, ctrl->context);
    if (ctrl->mode != VOK_MD_ABSORB) {
        return WriteDigest(VokInterpLinkLive(ctrl->destinationInterp), ctrl->variableName, ctrl->channel,
                           finished.bytes(), desc);
    }
    // The held bytes in arrival order, oldest (at heldPos) first.
    bool match = true;
    for (int i = 0; i < size; i++) {
        if (ctrl->held[(ctrl->heldPos + i) % size] != finished.bytes()[i]) match = false;
    }
    // The outcome of setting the flag is not examined; an interpreter that
    // has been deleted is not called at all.
    if (ctrl->matchFlag == nullptr) return TCL_OK;
    Tcl_Interp *dest = VokInterpLinkLive(ctrl->destinationInterp);
    if (dest == nullptr) return TCL_ERROR;
    Tcl_SetVar(dest, ctrl->matchFlag, match ? "ok" : "failed", TCL_GLOBAL_ONLY);
    return TCL_OK;
}

void DigestDecClear(Vok_ControlBlock ctrlBlock, ClientData cd) {
    auto *ctrl = static_cast<DigestDecoder *>(ctrlBlock);
    const Vok_DigestDescription *desc = Desc(cd);
    ctrl->heldPos = 0;
    ctrl->heldCount = 0;
    desc->startProc(ctrl->context);
    std::memset(ctrl->held, 0, desc->digestSize);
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

// An immediate run digests with the encoder, its block in the run's room.
size_t DigestEncSize(ClientData cd) { return BlockSize<DigestEncoder>(Desc(cd), 0); }

constexpr Vok_BlockInPlace kEncoderInPlace = {DigestEncCreate, DigestEncDelete, DigestEncSize,
                                              DigestEncPlace, DigestEncRelease};

// A registered digest type. A type depends only on its description, so
// there is one per description for the whole process, shared by every
// interpreter that registers it; the list keeps each of them reachable
// for the life of the process.
struct DigestType {
    Vok_TransformerType type; // what the core sees
    DigestType *next;         // the type registered before it
};

DigestType *digestTypes = nullptr; // guarded by VokLockIt

// The type of a description, made on its first registration.
const Vok_TransformerType *TypeOf(const Vok_DigestDescription *desc) {
    VokRegisterBlockInPlace(&kEncoderInPlace);
    Vok_OptionProcs *options = VokMDOptions(); // registers itself, under the lock
    VokLockIt();
    DigestType *t = digestTypes;
    while (t != nullptr && (t->type.clientData != desc || t->type.name != desc->name)) {
        t = t->next;
    }
    if (t == nullptr) {
        t = static_cast<DigestType *>(VokAlloc(sizeof(DigestType)));
        t->type.name = desc->name;
        t->type.clientData = const_cast<Vok_DigestDescription *>(desc);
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
    return VokRegisterType(interp, TypeOf(desc));
}

} // extern "C"
