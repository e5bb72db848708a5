// evpdigests.cpp -- the digest commands of libcrypto's EVP interface:
// SHA-2 (FIPS 180-4), SHA-3 and the SHAKE XOFs (FIPS 202), BLAKE2b and
// BLAKE2s (RFC 7693, unkeyed, at their full length as b2sum gives them).
// One table row per digest; the library and each algorithm are bound at
// the first use of a command, never at load.

#include "crypto.h"
#include "digestInt.h"

#include <array>
#include <new>
#include <utility>

namespace {

// One EVP digest: the command, libcrypto's name, the digest's bytes (an
// XOF's default -length), its block for HMAC (0 for an XOF) and whether
// it is an XOF.
struct EvpRow {
    const char *name;
    const char *evpName;
    int size;
    int blockSize;
    bool xof;
};

constexpr EvpRow kRows[] = {
    {"sha224", "SHA224", 28, 64, false},
    {"sha256", "SHA256", 32, 64, false},
    {"sha384", "SHA384", 48, 128, false},
    {"sha512", "SHA512", 64, 128, false},
    {"sha512-224", "SHA512-224", 28, 128, false},
    {"sha512-256", "SHA512-256", 32, 128, false},
    {"sha3-224", "SHA3-224", 28, 144, false},
    {"sha3-256", "SHA3-256", 32, 136, false},
    {"sha3-384", "SHA3-384", 48, 104, false},
    {"sha3-512", "SHA3-512", 64, 72, false},
    {"shake128", "SHAKE128", 32, 0, true},
    {"shake256", "SHAKE256", 64, 0, true},
    {"blake2b", "BLAKE2B-512", 64, 128, false},
    {"blake2s", "BLAKE2S-256", 32, 64, false},
};
constexpr int kRowCount = sizeof kRows / sizeof kRows[0];

// The algorithms fetched from the library, one per row, kept for the
// process: written once under the lock, read after an acquiring load.
const EVP_MD *fetched[kRowCount];

int RowIndex(const VokDigestKind *kind) {
    return (int)(static_cast<const EvpRow *>(kind->row) - kRows);
}

// The running hash of an EVP digest.
class EvpHash final : public vok::Hash {
public:
    EvpHash(const EVP_MD *md, int size, bool xof)
        : Hash(size), md_(md), xof_(xof), ctx_(evpf.EVP_MD_CTX_new()) {
        Start();
    }
    ~EvpHash() override {
        if (ctx_ != nullptr) evpf.EVP_MD_CTX_free(ctx_);
    }
    void Start() override {
        failed_ = ctx_ == nullptr || evpf.EVP_DigestInit_ex(ctx_, md_, nullptr) != 1;
    }
    void Update(const unsigned char *data, size_t length) override {
        if (!failed_ && evpf.EVP_DigestUpdate(ctx_, data, length) != 1) failed_ = true;
    }
    bool Final(unsigned char *out) override {
        if (failed_) return false;
        int ok = xof_ ? evpf.EVP_DigestFinalXOF(ctx_, out, (size_t)Size())
                      : evpf.EVP_DigestFinal_ex(ctx_, out, nullptr);
        failed_ = true; // until the next Start or CopyFrom
        return ok == 1;
    }
    void CopyFrom(const Hash &other) override {
        const auto &from = static_cast<const EvpHash &>(other);
        failed_ = from.failed_ || ctx_ == nullptr ||
                  evpf.EVP_MD_CTX_copy_ex(ctx_, from.ctx_) != 1;
    }

private:
    const EVP_MD *md_;
    bool xof_;
    bool failed_ = false;
    EVP_MD_CTX *ctx_;
};

// Binds the library and fetches the row's algorithm, once.
int PrepareEvp(Tcl_Interp *interp, const VokDigestKind *kind, Vok_DigestOptions *) {
    int index = RowIndex(kind);
    if (__atomic_load_n(&fetched[index], __ATOMIC_ACQUIRE) != nullptr) return TCL_OK;
    if (VokLoadEvp(interp) != TCL_OK) return TCL_ERROR;
    VokLockIt();
    if (fetched[index] == nullptr) {
        EVP_MD *md = evpf.EVP_MD_fetch(nullptr, kRows[index].evpName, nullptr);
        if (md == nullptr && evpf.ERR_clear_error != nullptr) evpf.ERR_clear_error();
        __atomic_store_n(&fetched[index], md, __ATOMIC_RELEASE);
    }
    bool have = fetched[index] != nullptr;
    VokUnlockIt();
    if (have) return TCL_OK;
    Tcl_AppendResult(interp, kind->name, " is not available: ", VOK_CRYPTO_NAME, " has no ",
                     kRows[index].evpName, nullptr);
    return vok::ErrorCode(interp, vok::kLibrary, VOK_CRYPTO_NAME);
}

vok::Hash *MakeEvp(const VokDigestKind *kind, const Vok_DigestOptions *o) {
    int index = RowIndex(kind);
    const EVP_MD *md = __atomic_load_n(&fetched[index], __ATOMIC_ACQUIRE);
    VOK_ASSERT("evp digest", md != nullptr);
    const EvpRow &row = kRows[index];
    int size = row.xof && o != nullptr && o->length > 0 ? o->length : row.size;
    return new (VokAlloc(sizeof(EvpHash))) EvpHash(md, size, row.xof);
}

// The kinds, in the order of kRows.
template <size_t... I>
constexpr auto MakeKinds(std::index_sequence<I...>) {
    return std::array<VokDigestKind, sizeof...(I)>{
        {{kRows[I].name, nullptr, kRows[I].xof ? VOK_MDX_LENGTH : 0, kRows[I].blockSize,
          PrepareEvp, MakeEvp, &kRows[I]}...}};
}
constexpr auto kKinds = MakeKinds(std::make_index_sequence<kRowCount>{});

} // namespace

const VokDigestKind *VokFindEvpKind(const char *name) {
    for (const VokDigestKind &k : kKinds) {
        if (std::strcmp(k.name, name) == 0) return &k;
    }
    return nullptr;
}

extern "C" {

int VokInit_Evp(Tcl_Interp *interp) {
    for (const VokDigestKind &k : kKinds) {
        if (VokRegisterDigestKind(interp, &k) != TCL_OK) return TCL_ERROR;
    }
    return TCL_OK;
}

} // extern "C"
