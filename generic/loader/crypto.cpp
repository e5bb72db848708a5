// crypto.cpp -- binds libcrypto's EVP digest functions and scrypt into evpf
// at first use, through the loader's library tables (Vok_LoadLibrary).

#include "crypto.h"

extern "C" {

Vok_EvpFunctions evpf;

} // extern "C"

namespace {

// One name per slot of evpf, in order; the first kRequired must be there.
const char *const kEvpSymbols[] = {
    "EVP_MD_fetch",       "EVP_MD_CTX_new",     "EVP_MD_CTX_free",
    "EVP_DigestInit_ex",  "EVP_DigestUpdate",   "EVP_DigestFinal_ex",
    "EVP_DigestFinalXOF", "EVP_MD_CTX_copy_ex", "EVP_PBE_scrypt",
    "ERR_clear_error",    nullptr,
};
constexpr int kEvpCount = 10;
constexpr int kRequired = 8;

static_assert(sizeof(Vok_EvpFunctions) == (1 + kEvpCount) * sizeof(void *),
              "evpf: handle word and one slot per symbol");
static_assert(sizeof kEvpSymbols / sizeof kEvpSymbols[0] == kEvpCount + 1, "EVP list");

} // namespace

extern "C" {

int VokLoadEvp(Tcl_Interp *interp) {
    VokLockIt();
    int res = Vok_LoadLibrary(interp, VOK_CRYPTO_NAME, reinterpret_cast<void **>(&evpf),
                              const_cast<char **>(kEvpSymbols), kRequired);
    VokUnlockIt();
    return res;
}

} // extern "C"
