// ripemd.cpp -- RIPEMD-160 and RIPEMD-128: two parallel lines of rounds
// over 64-byte blocks of little-endian words.
//
// Written once: RIPEMD-160 has five chaining words and five rounds a line,
// RIPEMD-128 four and four; word orders and rotations are shared, and only
// the step's use of a fifth word and the constants differ.

#include "ripemd.h"

#include <cstring>

#include "wordbits.h"

namespace {

using vok::LoadLE32;
using vok::Rol;

// Message word of each step, left and right line (five rounds of 16).
static constexpr uint8_t kWordLeft[80] = {
    0, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, // round 1
    7, 4,  13, 1,  10, 6,  15, 3,  12, 0,  9,  5,  2,  14, 11, 8,  // round 2
    3, 10, 14, 4,  9,  15, 8,  1,  2,  7,  0,  6,  13, 11, 5,  12, // round 3
    1, 9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15, 14, 5,  6,  2,  // round 4
    4, 0,  5,  9,  7,  12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13, // round 5
};
static constexpr uint8_t kWordRight[80] = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, // round 1
    6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,  // round 2
    15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13, // round 3
    8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14, // round 4
    12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11, // round 5
};

// Left rotation of each step.
static constexpr uint8_t kShiftLeft[80] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  // round 1
    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12, // round 2
    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,  // round 3
    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12, // round 4
    9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6,  // round 5
};
static constexpr uint8_t kShiftRight[80] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  // round 1
    9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11, // round 2
    9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,  // round 3
    15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,  // round 4
    8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11, // round 5
};

// The five boolean functions; the left line uses them in order, the right
// line in reverse order. The two selections are written with one operation
// fewer: (x & y) | (~x & z) is z ^ (x & (y ^ z)), and (x & z) | (y & ~z)
// is y ^ (z & (x ^ y)).
template <int N>
constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    if constexpr (N == 1) return x ^ y ^ z;
    if constexpr (N == 2) return z ^ (x & (y ^ z));
    if constexpr (N == 3) return (x | ~y) ^ z;
    if constexpr (N == 4) return y ^ (z & (x ^ y));
    return x ^ (y | ~z);
}

// One member of the pair.
struct Variant {
    int words;                 // chaining words = rounds per line
    uint32_t rightConstant[5]; // right line constants by round
};
constexpr Variant kRipemd160 = {5, {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0}};
constexpr Variant kRipemd128 = {4, {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0, 0}};

constexpr uint32_t kLeftConstant[5] = {0, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e};

template <const Variant &V>
struct Ripemd {
    static constexpr int W = V.words;

    // Step J of one line over x; v holds its W words. Step J updates the
    // word that plays "a"; the roles move back by one word per step.
    template <bool Right, size_t J>
    __attribute__((always_inline)) static void Step(uint32_t v[W], const uint32_t x[16]) {
        constexpr int round = (int)J / 16;
        constexpr size_t a = (W - J % W) % W, b = (a + 1) % W, c = (a + 2) % W, d = (a + 3) % W;
        constexpr int fn = Right ? W - round : round + 1;
        constexpr uint32_t k = Right ? V.rightConstant[round] : kLeftConstant[round];
        constexpr uint8_t word = Right ? kWordRight[J] : kWordLeft[J];
        constexpr uint8_t shift = Right ? kShiftRight[J] : kShiftLeft[J];
        // The sum that does not wait for the last step's word comes first.
        uint32_t t = (v[a] + x[word] + k) + F<fn>(v[b], v[c], v[d]);
        if constexpr (W == 5) {
            constexpr size_t e = (a + 4) % W;
            v[a] = Rol(t, shift) + v[e];
            v[c] = Rol(v[c], 10);
        } else {
            v[a] = Rol(t, shift);
        }
    }

    // The two lines are independent: their steps alternate, so that the
    // processor works on both at once. They work on local words, which the
    // compiler keeps in registers.
    static void Compress(uint32_t chain[W], const unsigned char *p) {
        uint32_t x[16];
        for (int i = 0; i < 16; i++) x[i] = LoadLE32(p + 4 * i);
        uint32_t left[W], right[W];
        std::memcpy(left, chain, sizeof left);
        std::memcpy(right, chain, sizeof right);
        vok::Unroll<16 * W>([&](auto step) {
            constexpr size_t J = decltype(step)::value;
            Step<false, J>(left, x);
            Step<true, J>(right, x);
        });
        uint32_t h0 = chain[1] + left[2 % W] + right[3 % W];
        for (int i = 1; i < W; i++) {
            chain[i] = chain[(i + 1) % W] + left[(i + 2) % W] + right[(i + 3) % W];
        }
        chain[0] = h0;
    }

    static void AddLength(Vok_RipemdContext *ctx, uint32_t n) {
        uint32_t lo = ctx->byteCountLo + n;
        if (lo < ctx->byteCountLo) ctx->byteCountHi++;
        ctx->byteCountLo = lo;
    }

    static void Start(void *c) {
        auto *ctx = static_cast<Vok_RipemdContext *>(c);
        static constexpr uint32_t kInitial[5] = {0x67452301, 0xefcdab89, 0x98badcfe,
                                                 0x10325476, 0xc3d2e1f0};
        std::memcpy(ctx->chain, kInitial, 4 * W);
        std::memset(ctx->block, 0, sizeof ctx->block);
        ctx->pending = 0;
        ctx->byteCountLo = ctx->byteCountHi = 0;
    }

    static void Update(void *c, unsigned int character) {
        auto *ctx = static_cast<Vok_RipemdContext *>(c);
        ctx->block[ctx->pending++] = (unsigned char)character;
        if (ctx->pending == 64) {
            AddLength(ctx, 64);
            Compress(ctx->chain, ctx->block);
            ctx->pending = 0;
        }
    }

    static void UpdateBuf(void *c, unsigned char *buffer, int length) {
        auto *ctx = static_cast<Vok_RipemdContext *>(c);
        const unsigned char *p = buffer;
        if (length <= 0) return;
        size_t len = (size_t)length;
        if (ctx->pending + len < 64) {
            std::memcpy(ctx->block + ctx->pending, p, len);
            ctx->pending = (uint8_t)(ctx->pending + len);
            return;
        }
        if (ctx->pending > 0) {
            size_t fill = 64 - ctx->pending;
            std::memcpy(ctx->block + ctx->pending, p, fill);
            AddLength(ctx, 64);
            Compress(ctx->chain, ctx->block);
            p += fill;
            len -= fill;
        }
        for (; len >= 64; p += 64, len -= 64) {
            AddLength(ctx, 64);
            Compress(ctx->chain, p);
        }
        std::memcpy(ctx->block, p, len);
        ctx->pending = (uint8_t)len;
    }

    static void Final(void *c, unsigned char *digest) {
        auto *ctx = static_cast<Vok_RipemdContext *>(c);
        AddLength(ctx, ctx->pending);
        // The padding block is built as bytes: waiting bytes, 0x80, zeros,
        // then the bit length in words 14 and 15.
        unsigned char x[64] = {};
        std::memcpy(x, ctx->block, ctx->pending);
        x[ctx->byteCountLo % 64] ^= 0x80;
        if (ctx->byteCountLo % 64 > 55) {
            Compress(ctx->chain, x);
            std::memset(x, 0, sizeof x);
        }
        vok::StoreLE32(x + 56, ctx->byteCountLo << 3);
        vok::StoreLE32(x + 60, (ctx->byteCountLo >> 29) | (ctx->byteCountHi << 3));
        Compress(ctx->chain, x);
        for (int i = 0; i < W; i++) vok::StoreLE32(digest + 4 * i, ctx->chain[i]);
    }
};

using R160 = Ripemd<kRipemd160>;
using R128 = Ripemd<kRipemd128>;

} // namespace

extern "C" {

void VokRipemd160Start(void *ctx) { R160::Start(ctx); }
void VokRipemd160Update(void *ctx, unsigned int character) { R160::Update(ctx, character); }
void VokRipemd160UpdateBuf(void *ctx, unsigned char *buffer, int length) {
    R160::UpdateBuf(ctx, buffer, length);
}
void VokRipemd160Final(void *ctx, unsigned char *digest) { R160::Final(ctx, digest); }

void VokRipemd128Start(void *ctx) { R128::Start(ctx); }
void VokRipemd128Update(void *ctx, unsigned int character) { R128::Update(ctx, character); }
void VokRipemd128UpdateBuf(void *ctx, unsigned char *buffer, int length) {
    R128::UpdateBuf(ctx, buffer, length);
}
void VokRipemd128Final(void *ctx, unsigned char *digest) { R128::Final(ctx, digest); }

} // extern "C"
