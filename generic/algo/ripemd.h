// ripemd.h -- the built-in RIPEMD-160 and RIPEMD-128, one module for the
// pair. Includes no Tcl header.

#ifndef VOK_RIPEMD_H
#define VOK_RIPEMD_H

#include <cstdint>

extern "C" {

// One layout for both (RIPEMD-128 uses the first four chaining words).
typedef struct Vok_RipemdContext {
    uint32_t chain[5];        // chaining words
    unsigned char block[64];  // bytes waiting
    uint8_t pending;          // their number, 0 to 63
    unsigned char spare[3];
    uint32_t byteCountLo;     // bytes compressed, low word
    uint32_t byteCountHi;     // and high word
} Vok_RipemdContext;

void VokRipemd160Start(void *ctx);
void VokRipemd160Update(void *ctx, unsigned int character);
void VokRipemd160UpdateBuf(void *ctx, unsigned char *buffer, int length);
void VokRipemd160Final(void *ctx, unsigned char *digest); // 20 bytes

void VokRipemd128Start(void *ctx);
void VokRipemd128Update(void *ctx, unsigned int character);
void VokRipemd128UpdateBuf(void *ctx, unsigned char *buffer, int length);
void VokRipemd128Final(void *ctx, unsigned char *digest); // 16 bytes

} // extern "C"

static_assert(sizeof(Vok_RipemdContext) == 96, "ripemd context size");

#endif // VOK_RIPEMD_H
