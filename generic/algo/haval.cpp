// haval.cpp -- HAVAL, 3 passes of 32 steps, 256-bit fingerprint, version 1.
//
// Blocks are 128 bytes of little-endian words; the last block carries a
// 10-byte tail (version, passes, fingerprint length, bit count).

#include "haval.h"

#include <cstring>

#include "wordbits.h"

namespace {

using vok::LoadLE32;
using vok::Ror;

constexpr int kPasses = 3;
constexpr int kFingerprintBits = 256;
constexpr int kVersion = 1;

// Message word of each step; pass 1 takes the words in order.
static constexpr uint8_t kWord[96] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, // pass 1
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
    5,  14, 26, 18, 11, 28, 7,  16, 0,  23, 20, 22, 1,  10, 4,  8,  // pass 2
    30, 3,  21, 9,  17, 24, 29, 6,  19, 12, 15, 13, 2,  25, 31, 27,
    19, 9,  4,  20, 28, 17, 8,  22, 29, 14, 25, 12, 24, 30, 16, 26, // pass 3
    31, 15, 7,  3,  1,  0,  18, 27, 13, 6,  21, 10, 23, 11, 5,  2,
};

// Step constants of passes 2 and 3: the fractional part of pi, continuing
// after the 256 bits of the initial chaining value.
static constexpr uint32_t kConstant[64] = {
    0x452821e6, 0x38d01377, 0xbe5466cf, 0x34e90c6c, 0xc0ac29b7, 0xc97c50dd, 0x3f84d5b5, 0xb5470917, // pass 2
    0x9216d5d9, 0x8979fb1b, 0xd1310ba6, 0x98dfb5ac, 0x2ffd72db, 0xd01adfb7, 0xb8e1afed, 0x6a267e96,
    0xba7c9045, 0xf12c7f99, 0x24a19947, 0xb3916cf7, 0x0801f2e2, 0x858efc16, 0x636920d8, 0x71574e69,
    0xa458fea3, 0xf4933d7e, 0x0d95748f, 0x728eb658, 0x718bcd58, 0x82154aee, 0x7b54a41d, 0xc25a59b5,
    0x9c30d539, 0x2af26013, 0xc5d1b023, 0x286085f0, 0xca417918, 0xb8db38ef, 0x8e79dcb0, 0x603a180e, // pass 3
    0x6c9e0e8b, 0xb01e8a3e, 0xd71577c1, 0xbd314b27, 0x78af2fda, 0x55605c60, 0xe65525f3, 0xaa55ab94,
    0x57489862, 0x63e81440, 0x55ca396a, 0x2aab10b6, 0xb4cc5c34, 0x1141e8ce, 0xa15486af, 0x7c72e993,
    0xb3ee1411, 0x636fbc2a, 0x2ba9c55d, 0x741831f6, 0xce5c3e16, 0x9b87931e, 0xafd6ba33, 0x6c24cf5c,
};

// The boolean functions of the three passes, arguments x6 .. x0.
constexpr uint32_t F1(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2,
                      uint32_t x1, uint32_t x0) {
    return (x1 & (x0 ^ x4)) ^ (x2 & x5) ^ (x3 & x6) ^ x0;
}
constexpr uint32_t F2(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2,
                      uint32_t x1, uint32_t x0) {
    return (x2 & ((x1 & ~x3) ^ (x4 & x5) ^ x6 ^ x0)) ^ (x4 & (x1 ^ x5)) ^ (x3 & x5) ^ x0;
}
constexpr uint32_t F3(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2,
                      uint32_t x1, uint32_t x0) {
    return (x3 & ((x1 & x2) ^ x6 ^ x0)) ^ (x1 & x4) ^ (x2 & x5) ^ x0;
}

// Compresses one block of 32 words.
void HavalCompress(uint32_t chain[8], const uint32_t *w) {
    uint32_t t[8];
    std::memcpy(t, chain, sizeof t);
    // Step s replaces the word that plays x7 (word 7 - s mod 8); the other
    // roles follow it down by one word per step. Each pass feeds its
    // function the words in the order of its permutation for 3 passes.
    vok::Unroll<96>([&](auto step) {
        constexpr size_t S = decltype(step)::value;
        constexpr size_t r7 = (7 - S % 8 + 8) % 8;
        constexpr size_t r6 = (r7 + 7) % 8, r5 = (r7 + 6) % 8, r4 = (r7 + 5) % 8,
                         r3 = (r7 + 4) % 8, r2 = (r7 + 3) % 8, r1 = (r7 + 2) % 8,
                         r0 = (r7 + 1) % 8;
        uint32_t f;
        uint32_t k = 0;
        if constexpr (S < 32) {
            f = F1(t[r1], t[r0], t[r3], t[r5], t[r6], t[r2], t[r4]);
        } else if constexpr (S < 64) {
            f = F2(t[r4], t[r2], t[r1], t[r0], t[r5], t[r3], t[r6]);
            k = kConstant[S - 32];
        } else {
            f = F3(t[r6], t[r1], t[r2], t[r3], t[r4], t[r5], t[r0]);
            k = kConstant[S - 32];
        }
        t[r7] = Ror(f, 7) + Ror(t[r7], 11) + w[kWord[S]] + k;
    });
    for (int i = 0; i < 8; i++) chain[i] += t[i];
}

// Compresses the 128-byte block at p (any alignment).
void HavalBlock(Vok_HavalContext *ctx, const unsigned char *p) {
    uint32_t w[32];
    for (int i = 0; i < 32; i++) w[i] = LoadLE32(p + 4 * i);
    HavalCompress(ctx->chain, w);
}

} // namespace

extern "C" {

void VokHavalStart(void *c) {
    static constexpr uint32_t kInitial[8] = {0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344,
                                             0xa4093822, 0x299f31d0, 0x082efa98, 0xec4e6c89};
    auto *ctx = static_cast<Vok_HavalContext *>(c);
    ctx->bitCount[0] = ctx->bitCount[1] = 0;
    std::memcpy(ctx->chain, kInitial, sizeof kInitial);
}

void VokHavalUpdateBuf(void *c, unsigned char *buffer, int length) {
    auto *ctx = static_cast<Vok_HavalContext *>(c);
    auto *block = reinterpret_cast<unsigned char *>(ctx->block);
    const unsigned char *p = buffer;
    if (length <= 0) return;
    size_t len = (size_t)length;
    size_t r = (ctx->bitCount[0] >> 3) & 127;

    uint64_t bits = ((uint64_t)ctx->bitCount[1] << 32 | ctx->bitCount[0]) + 8 * (uint64_t)len;
    ctx->bitCount[0] = (uint32_t)bits;
    ctx->bitCount[1] = (uint32_t)(bits >> 32);

    if (r + len < 128) {
        std::memcpy(block + r, p, len);
        return;
    }
    size_t fill = 128 - r;
    std::memcpy(block + r, p, fill);
    HavalBlock(ctx, block);
    p += fill;
    len -= fill;
    for (; len >= 128; p += 128, len -= 128) HavalBlock(ctx, p);
    std::memcpy(block, p, len);
}

void VokHavalUpdate(void *c, unsigned int character) {
    unsigned char byte = (unsigned char)character;
    VokHavalUpdateBuf(c, &byte, 1);
}

void VokHavalFinal(void *c, unsigned char *digest) {
    auto *ctx = static_cast<Vok_HavalContext *>(c);
    unsigned char tail[10];
    tail[0] = (unsigned char)(((kFingerprintBits & 3) << 6) | ((kPasses & 7) << 3) |
                              (kVersion & 7));
    tail[1] = (unsigned char)(kFingerprintBits >> 2);
    vok::StoreLE32(tail + 2, ctx->bitCount[0]);
    vok::StoreLE32(tail + 6, ctx->bitCount[1]);

    size_t r = (ctx->bitCount[0] >> 3) & 127;
    unsigned char padding[246] = {0x01};
    VokHavalUpdateBuf(ctx, padding, (int)(r < 118 ? 118 - r : 246 - r));
    VokHavalUpdateBuf(ctx, tail, sizeof tail);

    for (int i = 0; i < 8; i++) vok::StoreLE32(digest + 4 * i, ctx->chain[i]);
    std::memset(ctx, 0, sizeof *ctx);
}

} // extern "C"
