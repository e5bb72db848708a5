// sha.cpp -- SHA as first published (SHA-0): the 80-step compression whose
// message schedule has no rotation, behind a 256-byte gathering buffer.
//
// The outer layer hands the block layer 256-byte pieces only, until the
// final call; the block layer keeps a partial block for the padding.

#include "sha.h"

#include <cstring>

#include "wordbits.h"

namespace {

using vok::LoadBE32;
using vok::Rol;

constexpr int kPiece = 256; // outer buffer size

// Compresses one block of sixteen host-order words.
void ShaCompress(uint32_t H[5], const uint32_t block[16]) {
    // The schedule in a ring of sixteen words.
    uint32_t w[16];
    std::memcpy(w, block, 64);

    uint32_t v[5] = {H[0], H[1], H[2], H[3], H[4]};
    // Step t writes its result into the word that played "e"; that word
    // becomes the next "a", so the roles move back by one word per step.
    vok::Unroll<80>([&](auto step) {
        constexpr size_t T = decltype(step)::value;
        constexpr size_t a = (5 - T % 5) % 5, b = (a + 1) % 5, c = (a + 2) % 5,
                         d = (a + 3) % 5, e = (a + 4) % 5;
        uint32_t f, k;
        if constexpr (T < 20) {
            f = v[d] ^ (v[b] & (v[c] ^ v[d]));
            k = 0x5a827999;
        } else if constexpr (T < 40) {
            f = v[b] ^ v[c] ^ v[d];
            k = 0x6ed9eba1;
        } else if constexpr (T < 60) {
            f = (v[b] & v[c]) | (v[d] & (v[b] | v[c]));
            k = 0x8f1bbcdc;
        } else {
            f = v[b] ^ v[c] ^ v[d];
            k = 0xca62c1d6;
        }
        if constexpr (T >= 16) {
            w[T % 16] = w[(T - 3) % 16] ^ w[(T - 8) % 16] ^ w[(T - 14) % 16] ^ w[T % 16];
        }
        v[e] += Rol(v[a], 5) + f + w[T % 16] + k;
        v[b] = Rol(v[b], 30);
    });
    for (int i = 0; i < 5; i++) H[i] += v[i];
}

// The block layer: whole blocks are read as big-endian words and
// compressed; a final partial block stays in ctx->block as it came.
void ShaBlocks(Vok_ShaContext *ctx, const unsigned char *p, size_t len) {
    uint64_t bits = ((uint64_t)ctx->bitCountHi << 32 | ctx->bitCountLo) + 8 * (uint64_t)len;
    ctx->bitCountLo = (uint32_t)bits;
    ctx->bitCountHi = (uint32_t)(bits >> 32);
    for (; len >= 64; p += 64, len -= 64) {
        for (int i = 0; i < 16; i++) ctx->block[i] = LoadBE32(p + 4 * i);
        ShaCompress(ctx->H, ctx->block);
    }
    std::memcpy(ctx->block, p, len);
}

// Reverses the bytes of the first n words of block: raw bytes become
// big-endian words (on a little-endian host; a no-op conversion otherwise).
void ShaWordsFromBytes(uint32_t *block, int n) {
    for (int i = 0; i < n; i++) {
        block[i] = LoadBE32(reinterpret_cast<const unsigned char *>(block + i));
    }
}

} // namespace

extern "C" {

void VokShaStart(void *c) {
    auto *ctx = static_cast<Vok_ShaContext *>(c);
    std::memset(ctx, 0, sizeof *ctx);
    ctx->H[0] = 0x67452301;
    ctx->H[1] = 0xefcdab89;
    ctx->H[2] = 0x98badcfe;
    ctx->H[3] = 0x10325476;
    ctx->H[4] = 0xc3d2e1f0;
}

void VokShaUpdate(void *c, unsigned int character) {
    auto *ctx = static_cast<Vok_ShaContext *>(c);
    if (ctx->pos == kPiece) {
        ShaBlocks(ctx, ctx->buffer, kPiece);
        ctx->pos = 0;
    }
    ctx->buffer[ctx->pos++] = (unsigned char)character;
    if (ctx->pos == kPiece) {
        ShaBlocks(ctx, ctx->buffer, kPiece);
        ctx->pos = 0;
    }
}

void VokShaUpdateBuf(void *c, unsigned char *buffer, int length) {
    auto *ctx = static_cast<Vok_ShaContext *>(c);
    const unsigned char *p = buffer;
    if (length <= 0) return;
    size_t len = (size_t)length;
    if (ctx->pos + len < (size_t)kPiece) {
        std::memcpy(ctx->buffer + ctx->pos, p, len);
        ctx->pos = (uint16_t)(ctx->pos + len);
        return;
    }
    if (ctx->pos > 0) {
        size_t fill = kPiece - ctx->pos;
        std::memcpy(ctx->buffer + ctx->pos, p, fill);
        ShaBlocks(ctx, ctx->buffer, kPiece);
        p += fill;
        len -= fill;
    }
    // Keep 1 to 256 bytes back, so the buffer may be left exactly full.
    if (len > (size_t)kPiece) {
        size_t pieces = (len - 1) / kPiece;
        ShaBlocks(ctx, p, pieces * kPiece);
        p += pieces * kPiece;
        len -= pieces * kPiece;
    }
    std::memcpy(ctx->buffer, p, len);
    ctx->pos = (uint16_t)len;
}

void VokShaFinal(void *c, unsigned char *digest) {
    auto *ctx = static_cast<Vok_ShaContext *>(c);
    if (ctx->pos > 0) ShaBlocks(ctx, ctx->buffer, ctx->pos);
    ctx->pos = 0;

    auto *bytes = reinterpret_cast<unsigned char *>(ctx->block);
    size_t i = (ctx->bitCountLo / 8) % 64;
    bytes[i] = 0x80;
    if (i + 1 > 56) {
        std::memset(bytes + i + 1, 0, 63 - i);
        ShaWordsFromBytes(ctx->block, 16);
        ShaCompress(ctx->H, ctx->block);
        std::memset(bytes, 0, 56);
    } else {
        std::memset(bytes + i + 1, 0, 55 - i);
    }
    ShaWordsFromBytes(ctx->block, 14);
    ctx->block[14] = ctx->bitCountHi;
    ctx->block[15] = ctx->bitCountLo;
    ShaCompress(ctx->H, ctx->block);

    for (int k = 0; k < 5; k++) vok::StoreBE32(digest + 4 * k, ctx->H[k]);
}

} // extern "C"
