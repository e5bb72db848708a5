// crypto.h -- libcrypto's EVP digests and key derivations, bound at run time
// (crypto.cpp). The header gives signatures only: the contexts are opaque.

#ifndef VOK_CRYPTO_H
#define VOK_CRYPTO_H

#include "base.h"

#include <openssl/evp.h>

#include <cstdint>

extern "C" {

typedef struct Vok_EvpFunctions {
    void *handle; // 0, the failure mark, or the library handle
    EVP_MD *(*EVP_MD_fetch)(OSSL_LIB_CTX *ctx, const char *algorithm, const char *properties);
    EVP_MD_CTX *(*EVP_MD_CTX_new)(void);
    void (*EVP_MD_CTX_free)(EVP_MD_CTX *ctx);
    int (*EVP_DigestInit_ex)(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *impl);
    int (*EVP_DigestUpdate)(EVP_MD_CTX *ctx, const void *d, size_t cnt);
    int (*EVP_DigestFinal_ex)(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *s);
    int (*EVP_DigestFinalXOF)(EVP_MD_CTX *ctx, unsigned char *md, size_t len);
    int (*EVP_MD_CTX_copy_ex)(EVP_MD_CTX *out, const EVP_MD_CTX *in);
    // Optional: NULL where the library lacks them.
    int (*EVP_PBE_scrypt)(const char *pass, size_t passlen, const unsigned char *salt,
                          size_t saltlen, uint64_t N, uint64_t r, uint64_t p, uint64_t maxmem,
                          unsigned char *key, size_t keylen);
    void (*ERR_clear_error)(void);
} Vok_EvpFunctions;

extern Vok_EvpFunctions evpf;

// Binds evpf from the crypto library once for the process: TCL_OK, or
// TCL_ERROR with the loader's message.
int VokLoadEvp(Tcl_Interp *interp);

} // extern "C"

#endif
