// xcrypt.cpp -- binds libxcrypt's crypt_r and crypt_rn into xcryptf at
// first use, through the loader's library tables (Vok_LoadLibrary).

#include "xcrypt.h"

extern "C" {

Vok_XcryptFunctions xcryptf;

} // extern "C"

namespace {

const char *const kXcryptSymbols[] = {"crypt_r", "crypt_rn", nullptr};
constexpr int kXcryptCount = 2;

static_assert(sizeof(Vok_XcryptFunctions) == (1 + kXcryptCount) * sizeof(void *),
              "xcryptf: handle word and one slot per symbol");

} // namespace

extern "C" {

int VokLoadXcrypt(Tcl_Interp *interp) {
    VokLockIt();
    int res = Vok_LoadLibrary(interp, VOK_XCRYPT_NAME, reinterpret_cast<void **>(&xcryptf),
                              const_cast<char **>(kXcryptSymbols), 1);
    VokUnlockIt();
    return res;
}

} // extern "C"
