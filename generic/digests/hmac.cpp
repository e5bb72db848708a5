// hmac.cpp -- HMAC (RFC 2104) over any hash of a built-in or a libcrypto
// digest, computed here from the hash's own start, update and final, so
// that HMAC of a built-in digest needs no library; and the hmac digest
// command, whose -digest and -key choose the hash and the key.

#include "digestInt.h"

#include <new>

namespace {

// The hashes -digest takes, in the order the message lists them: every
// digest with a block, not the XOFs.
constexpr const char *kHmacDigests[] = {
    "md5",        "md2",        "sha",      "sha1",     "haval",    "ripemd160",
    "ripemd128",  "sha224",     "sha256",   "sha384",   "sha512",   "sha512-224",
    "sha512-256", "sha3-224",   "sha3-256", "sha3-384", "sha3-512", "blake2b",
    "blake2s",
};

const VokDigestKind *FindKind(const char *name) {
    for (const char *n : kHmacDigests) {
        if (std::strcmp(n, name) != 0) continue;
        const VokDigestKind *kind = VokFindBuiltinKind(name);
        return kind != nullptr ? kind : VokFindEvpKind(name);
    }
    return nullptr;
}

constexpr unsigned char kInnerPad = 0x36;
constexpr unsigned char kOuterPad = 0x5c;

// HMAC: the inner and outer hashes are started on the padded keys once;
// each run starts from a copy of the inner one. No copy of the key stays.
class HmacHash final : public vok::Hash {
public:
    HmacHash(const VokDigestKind *kind, const unsigned char *key, size_t keyLength)
        : Hash(0), inner_(kind->make(kind, nullptr)), outer_(kind->make(kind, nullptr)),
          work_(kind->make(kind, nullptr)) {
        size_t block = (size_t)kind->blockSize;
        auto *k0 = static_cast<unsigned char *>(VokAlloc(block));
        std::memset(k0, 0, block);
        bool ok = true;
        if (keyLength > block) {
            // A key longer than a block is hashed first (RFC 2104, 3).
            work_->Update(key, keyLength);
            ok = work_->Final(k0);
        } else if (keyLength > 0) {
            std::memcpy(k0, key, keyLength);
        }
        for (size_t i = 0; i < block; i++) k0[i] ^= kInnerPad;
        inner_->Update(k0, block);
        for (size_t i = 0; i < block; i++) k0[i] ^= kInnerPad ^ kOuterPad;
        outer_->Update(k0, block);
        vok::Wipe(k0, block);
        VokFree(k0);
        keyFailed_ = !ok;
        SetSize(inner_->Size());
        Start();
    }
    ~HmacHash() override {
        vok::DestroyHash(inner_);
        vok::DestroyHash(outer_);
        vok::DestroyHash(work_);
    }
    void Start() override { work_->CopyFrom(*inner_); }
    void Update(const unsigned char *data, size_t length) override {
        work_->Update(data, length);
    }
    bool Final(unsigned char *out) override {
        // The inner digest is written into out first: no other buffer
        // holds it.
        bool ok = work_->Final(out);
        work_->CopyFrom(*outer_);
        work_->Update(out, (size_t)Size());
        ok = work_->Final(out) && ok;
        return ok && !keyFailed_;
    }
    void CopyFrom(const Hash &other) override {
        work_->CopyFrom(*static_cast<const HmacHash &>(other).work_);
    }

private:
    vok::Hash *inner_;
    vok::Hash *outer_;
    vok::Hash *work_;
    bool keyFailed_ = false;
};

// hmac: -digest and -key are required; the hash's library is bound when
// -digest is read.
int PrepareHmac(Tcl_Interp *interp, const VokDigestKind *, Vok_DigestOptions *o) {
    const char *missing = o == nullptr || o->inner == nullptr ? "-digest"
                          : o->key == nullptr                 ? "-key"
                                                              : nullptr;
    if (missing == nullptr) return TCL_OK;
    Tcl_AppendResult(interp, "hmac: ", missing, " not defined", nullptr);
    return vok::ErrorCode(interp, vok::kOption);
}

vok::Hash *MakeHmac(const VokDigestKind *, const Vok_DigestOptions *o) {
    VOK_ASSERT("hmac", o != nullptr && o->inner != nullptr && o->key != nullptr);
    return VokMakeHmac(o->inner, o->key, (size_t)o->keyLength);
}

constexpr VokDigestKind kHmacKind = {"hmac", nullptr, VOK_MDX_HMAC, 0,
                                     PrepareHmac, MakeHmac, nullptr};

} // namespace

vok::Hash *VokMakeHmac(const VokDigestKind *kind, const unsigned char *key, size_t keyLength) {
    return new (VokAlloc(sizeof(HmacHash))) HmacHash(kind, key, keyLength);
}

const VokDigestKind *VokHmacDigest(Tcl_Interp *interp, const char *name) {
    const VokDigestKind *kind = FindKind(name);
    if (kind == nullptr) {
        Tcl_AppendResult(interp, "unknown digest '", name, "', should be ", nullptr);
        constexpr size_t kLast = sizeof kHmacDigests / sizeof kHmacDigests[0] - 1;
        for (size_t i = 0; i <= kLast; i++) {
            Tcl_AppendResult(interp, i == 0 ? "" : i == kLast ? " or " : ", ", kHmacDigests[i],
                             nullptr);
        }
        vok::ErrorCode(interp, vok::kOption);
        return nullptr;
    }
    if (kind->prepare != nullptr && kind->prepare(interp, kind, nullptr) != TCL_OK) {
        return nullptr;
    }
    return kind;
}

extern "C" {

int VokInit_HMAC(Tcl_Interp *interp) { return VokRegisterDigestKind(interp, &kHmacKind); }

} // extern "C"
