// sha.h -- the built-in SHA as first published (the one later called
// SHA-0), for the sha command. Includes no Tcl header.

#ifndef VOK_SHA_H
#define VOK_SHA_H

#include <cstdint>

extern "C" {

// Two layers: bytes gather in buffer, which hands 256-byte pieces to the
// block layer; the block layer assembles 64-byte blocks in block.
typedef struct Vok_ShaContext {
    uint32_t H[5];            // chaining words
    uint32_t bitCountLo;      // bits fed to the block layer, low word
    uint32_t bitCountHi;      // and high word
    uint32_t block[16];       // the block being assembled
    uint16_t pos;             // bytes waiting in buffer, 0 to 256
    unsigned char buffer[256]; // the outer gathering buffer
    unsigned char spare[2];
} Vok_ShaContext;

// The digest procedures, with the signatures a digest description wants.
void VokShaStart(void *ctx);
void VokShaUpdate(void *ctx, unsigned int character);
void VokShaUpdateBuf(void *ctx, unsigned char *buffer, int length);
// Writes the 20-byte digest, words most significant byte first.
void VokShaFinal(void *ctx, unsigned char *digest);

} // extern "C"

static_assert(sizeof(Vok_ShaContext) == 352, "sha context size");

#endif // VOK_SHA_H
