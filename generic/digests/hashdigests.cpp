// hashdigests.cpp -- the hash digest commands md5, md2, sha, sha1, haval,
// ripemd160 and ripemd128: one description each, their kinds (with the
// block size HMAC needs) in one table, and their initialisers; and the
// running hash over any description.
//
// md5, md2 and sha1 call their algorithm through the run-time tables md5f,
// md2f and sha1f, which their check procedure binds; the others call the
// built-in routines directly.

#include "hashdigests.h"

#include "haval.h"
#include "md2.h"
#include "md5.h"
#include "ripemd.h"
#include "sha.h"

#include "digestInt.h"

#include <climits>
#include <new>

static_assert(sizeof(SHA_CTX) <= 96, "the sha1 context fits the sha1 description");

extern "C" {

// Goes through md5f, so the check procedure must have succeeded before a hash of this kind is
// made: the DescriptionHash constructor calls the start procedure at once.
void VokMd5Start(void *ctx) { md5f.md5_init_ctx(ctx); }

// Keeps only the low eight bits of character and hands them on as a one-byte buffer, so 0x141 is
// hashed as 0x41.
void VokMd5Update(void *ctx, unsigned int character) {
    unsigned char byte = (unsigned char)character;
    md5f.md5_process_bytes(&byte, 1, ctx);
}

// length must not be negative, since the cast would turn it into a huge count;
// DescriptionHash::Update passes 1 to INT_MAX.
void VokMd5UpdateBuf(void *ctx, unsigned char *buffer, int length) {
    md5f.md5_process_bytes(buffer, (size_t)length, ctx);
}

void VokSha1Start(void *ctx) { sha1f.SHA1_Init(static_cast<SHA_CTX *>(ctx)); }

void VokSha1Update(void *ctx, unsigned int character) {
    unsigned char byte = (unsigned char)character;
    sha1f.SHA1_Update(static_cast<SHA_CTX *>(ctx), &byte, 1);
}

void VokSha1UpdateBuf(void *ctx, unsigned char *buffer, int length) {
    sha1f.SHA1_Update(static_cast<SHA_CTX *>(ctx), buffer, (size_t)length);
}

} // extern "C"

namespace {

// Digest procedures, declared through the contract's types.
Vok_MDFinal Md5Final;
Vok_MDStart Md2Start;
Vok_MDUpdate Md2Update;
Vok_MDUpdateBuf Md2UpdateBuf;
Vok_MDFinal Md2Final;
Vok_MDFinal Sha1Final;

void Md5Final(void *ctx, unsigned char *digest) { md5f.md5_finish_ctx(ctx, digest); }

void Md2Start(void *ctx) { md2f.MD2_Init(ctx); }

void Md2Update(void *ctx, unsigned int character) {
    unsigned char byte = (unsigned char)character;
    md2f.MD2_Update(ctx, &byte, 1);
}

void Md2UpdateBuf(void *ctx, unsigned char *buffer, int length) {
    md2f.MD2_Update(ctx, buffer, (size_t)length);
}

// The library takes the digest first and the context second, the reverse of the contract's order;
// both are plain pointers here, so the compiler would not notice a swap.
void Md2Final(void *ctx, unsigned char *digest) { md2f.MD2_Final(digest, ctx); }

void Sha1Final(void *ctx, unsigned char *digest) {
    sha1f.SHA1_Final(digest, static_cast<SHA_CTX *>(ctx));
}

// Each: name, contextSize, digestSize, start, update, updateBuf, final, check.
const Vok_DigestDescription md5Description = {
    "md5", sizeof(Vok_Md5Context), 16, VokMd5Start, VokMd5Update, VokMd5UpdateBuf, Md5Final,
    VokLoadMD5};
const Vok_DigestDescription md2Description = {
    "md2", VOK_MD2_CONTEXT_SIZE, 16, Md2Start, Md2Update, Md2UpdateBuf, Md2Final, VokLoadMD2};
// With no check procedure there is nothing to bind, and VokPrepareDescription succeeds at once.
const Vok_DigestDescription shaDescription = {
    "sha", sizeof(Vok_ShaContext), 20, VokShaStart, VokShaUpdate, VokShaUpdateBuf, VokShaFinal,
    nullptr};
const Vok_DigestDescription sha1Description = {
    "sha1", sizeof(SHA_CTX), 20, VokSha1Start, VokSha1Update, VokSha1UpdateBuf, Sha1Final,
    VokLoadSHA1};
const Vok_DigestDescription havalDescription = {
    "haval", sizeof(Vok_HavalContext), 32, VokHavalStart, VokHavalUpdate, VokHavalUpdateBuf,
    VokHavalFinal, nullptr};
const Vok_DigestDescription ripemd160Description = {
    "ripemd160", sizeof(Vok_RipemdContext), 20, VokRipemd160Start, VokRipemd160Update,
    VokRipemd160UpdateBuf, VokRipemd160Final, nullptr};
const Vok_DigestDescription ripemd128Description = {
    "ripemd128", sizeof(Vok_RipemdContext), 16, VokRipemd128Start, VokRipemd128Update,
    VokRipemd128UpdateBuf, VokRipemd128Final, nullptr};

// The running hash of a description: its context follows the object in
// the same allocation.
class DescriptionHash final : public vok::Hash {
public:
    // The object must sit at the start of a block of at least VokDescriptionHashSize bytes: the
    // context is reached by offset from this, and a plain new would leave it outside the
    // allocation.
    explicit DescriptionHash(const Vok_DigestDescription *desc)
        : Hash(desc->digestSize), desc_(desc),
          context_(reinterpret_cast<unsigned char *>(this) + ContextAt()) {
        desc_->startProc(context_);
    }
    // The context can hold state derived from a secret, as under HMAC, so it is wiped. The memory
    // itself is left to whoever supplied it.
    ~DescriptionHash() override { vok::Wipe(context_, desc_->contextSize); }
    // Rounds the object size up to a multiple of 16, so that the context is 16-byte aligned
    // whenever the room is: a size of 40 gives 55, masked down to 48, while 32 stays 32.
    static size_t ContextAt() { return (sizeof(DescriptionHash) + 15) & ~size_t{15}; }
    void Start() override { desc_->startProc(context_); }
    void Update(const unsigned char *data, size_t length) override {
        // The contract's buffer procedure takes a non-const pointer; the cast is only for its
        // signature, and a procedure must not write to the caller's data.
        auto *p = const_cast<unsigned char *>(data);
        if (desc_->updateBufProc == nullptr) {
            for (size_t i = 0; i < length; i++) desc_->updateProc(context_, p[i]);
            return;
        }
        // The buffer procedure counts in int, so longer input goes in pieces: 3000000000 bytes
        // become 2147483647 and then 852516353. Empty input makes no call.
        while (length > 0) {
            int n = length > (size_t)INT_MAX ? INT_MAX : (int)length;
            desc_->updateBufProc(context_, p, n);
            p += n;
            length -= (size_t)n;
        }
    }
    // The description's final procedure returns nothing, so no failure can be reported here. out
    // needs room for digestSize bytes.
    bool Final(unsigned char *out) override {
        desc_->finalProc(context_, out);
        return true;
    }
    // A byte copy of the context, so both hashes must share one description, and a context must
    // hold no pointer into itself or to memory it owns. The cast is unchecked.
    void CopyFrom(const Hash &other) override {
        std::memcpy(context_, static_cast<const DescriptionHash &>(other).context_,
                    desc_->contextSize);
    }

private:
    const Vok_DigestDescription *desc_;
    // Points into the object's own block, so it is never freed separately.
    unsigned char *context_;
};

// The built-in digests' kinds: name, description, own options, HMAC block
// size, prepare, make, row.
constexpr VokDigestKind kBuiltinKinds[] = {
    {"md5", &md5Description, 0, 64, VokPrepareDescription, VokMakeDescriptionHash, nullptr},
    {"md2", &md2Description, 0, 16, VokPrepareDescription, VokMakeDescriptionHash, nullptr},
    {"sha", &shaDescription, 0, 64, VokPrepareDescription, VokMakeDescriptionHash, nullptr},
    {"sha1", &sha1Description, 0, 64, VokPrepareDescription, VokMakeDescriptionHash, nullptr},
    {"haval", &havalDescription, 0, 128, VokPrepareDescription, VokMakeDescriptionHash,
     nullptr},
    {"ripemd160", &ripemd160Description, 0, 64, VokPrepareDescription, VokMakeDescriptionHash,
     nullptr},
    {"ripemd128", &ripemd128Description, 0, 64, VokPrepareDescription, VokMakeDescriptionHash,
     nullptr},
};
// Indexes into kBuiltinKinds, in the same order as its rows: kHaval is 4, the fifth row.
// Reordering one without the other would register the wrong digest for a command.
enum { kMd5, kMd2, kSha, kSha1, kHaval, kRipemd160, kRipemd128 };

} // namespace

// The block comes from VokAlloc, so DestroyHash can release it. The options are ignored because
// these digests have a fixed size.
vok::Hash *VokMakeDescriptionHash(const VokDigestKind *kind, const Vok_DigestOptions *) {
    return VokPlaceDescriptionHash(kind, VokAlloc(VokDescriptionHashSize(kind)));
}

size_t VokDescriptionHashSize(const VokDigestKind *kind) {
    return DescriptionHash::ContextAt() + (size_t)kind->desc->contextSize;
}

// Nothing is allocated, so DestroyHash must not be used on room that did not come from VokAlloc.
vok::Hash *VokPlaceDescriptionHash(const VokDigestKind *kind, void *room) {
    return new (room) DescriptionHash(kind->desc);
}

int VokPrepareDescription(Tcl_Interp *interp, const VokDigestKind *kind, Vok_DigestOptions *) {
    Vok_MDCheck *check = kind->desc->checkProc;
    return check != nullptr ? check(interp) : TCL_OK;
}

// Matches the whole name, case included, so "sha" does not find "sha1". Finding a kind does not
// bind its library; prepare must still succeed before make is called.
const VokDigestKind *VokFindBuiltinKind(const char *name) {
    for (const VokDigestKind &k : kBuiltinKinds) {
        if (std::strcmp(k.name, name) == 0) return &k;
    }
    return nullptr;
}

extern "C" {

// Like the initialisers below, passes a row of a static table, which meets the rule that a
// registered kind lives for the process.
int VokInit_MD5(Tcl_Interp *interp) {
    return VokRegisterDigestKind(interp, &kBuiltinKinds[kMd5]);
}
int VokInit_MD2(Tcl_Interp *interp) {
    return VokRegisterDigestKind(interp, &kBuiltinKinds[kMd2]);
}
int VokInit_SHA(Tcl_Interp *interp) {
    return VokRegisterDigestKind(interp, &kBuiltinKinds[kSha]);
}
int VokInit_SHA1(Tcl_Interp *interp) {
    return VokRegisterDigestKind(interp, &kBuiltinKinds[kSha1]);
}
int VokInit_HAVAL(Tcl_Interp *interp) {
    return VokRegisterDigestKind(interp, &kBuiltinKinds[kHaval]);
}
int VokInit_RIPEMD160(Tcl_Interp *interp) {
    return VokRegisterDigestKind(interp, &kBuiltinKinds[kRipemd160]);
}
int VokInit_RIPEMD128(Tcl_Interp *interp) {
    return VokRegisterDigestKind(interp, &kBuiltinKinds[kRipemd128]);
}

} // extern "C"
