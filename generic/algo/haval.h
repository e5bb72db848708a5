// haval.h -- the built-in HAVAL with 3 passes and a 256-bit fingerprint
// (version 1), for the haval command. Includes no Tcl header.

#ifndef VOK_HAVAL_H
#define VOK_HAVAL_H

#include <cstdint>

extern "C" {

typedef struct Vok_HavalContext {
    uint32_t bitCount[2];     // bits absorbed, low word first
    uint32_t chain[8];        // chaining words
    uint32_t block[32];       // the 128-byte block being assembled
    unsigned char spare[128]; // unused: block words are read in place
} Vok_HavalContext;

void VokHavalStart(void *ctx);
void VokHavalUpdate(void *ctx, unsigned int character);
void VokHavalUpdateBuf(void *ctx, unsigned char *buffer, int length);
// Writes the 32-byte fingerprint, words least significant byte first, and
// clears the whole context.
void VokHavalFinal(void *ctx, unsigned char *digest);

} // extern "C"

static_assert(sizeof(Vok_HavalContext) == 296, "haval context size");

#endif // VOK_HAVAL_H
