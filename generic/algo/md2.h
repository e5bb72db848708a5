// md2.h -- the built-in MD2 (RFC 1319), used by md2 when the crypto library
// offers none. Includes no Tcl header.

#ifndef VOK_MD2_H
#define VOK_MD2_H

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct Vok_Md2Context {
    uint32_t pending;           // bytes waiting in block
    unsigned char block[16];    // the block being gathered
    unsigned char checksum[16]; // running checksum
    unsigned char state[48];    // the 48-byte state X
} Vok_Md2Context;

// The crypto library's calling convention: each returns 1.
int vok_md2_init(void *ctx);
int vok_md2_update(void *ctx, const unsigned char *data, size_t len);
// Writes the 16-byte digest to md; the context must be started again.
int vok_md2_final(unsigned char *md, void *ctx);

} // extern "C"

// The md2 command allocates 148 bytes, the crypto library's record size.
#define VOK_MD2_CONTEXT_SIZE 148
static_assert(sizeof(Vok_Md2Context) <= VOK_MD2_CONTEXT_SIZE, "md2 context fits the md2 description");

#endif // VOK_MD2_H
