// md5.h -- the built-in MD5 routines (RFC 1321), reached through the md5f
// table. Includes no Tcl header.

#ifndef VOK_MD5_H
#define VOK_MD5_H

#include <cstddef>
#include <cstdint>

extern "C" {

// The md5 context: 156 bytes, the size the md5 and otp_md5 commands allocate.
typedef struct Vok_Md5Context {
    uint32_t A, B, C, D;   // chaining words
    uint32_t byteCount[2]; // bytes compressed so far, low word first
    uint32_t pending;      // bytes waiting in buffer
    uint32_t buffer[32];   // 128 bytes of waiting input, word-aligned
} Vok_Md5Context;

void md5_init_ctx(void *ctx);
void md5_process_bytes(const void *buffer, size_t len, void *ctx);
// Writes the 16-byte digest to resbuf and returns resbuf; the context is
// left as it is and must be started again before further use.
void *md5_finish_ctx(void *ctx, void *resbuf);

// MD5-based crypt for "$1$" settings (md5crypt.cpp): "$1$", the salt (up
// to 8 characters, ending at "$"), "$" and 22 characters of hash. The
// string lives in static storage until the next call.
char *VokMd5Crypt(const char *key, const char *setting);

} // extern "C"

static_assert(sizeof(Vok_Md5Context) == 156, "md5 context size");

#endif // VOK_MD5_H
