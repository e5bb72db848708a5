// md5.cpp -- the built-in MD5 (RFC 1321): initialise, absorb, finish.
//
// Input is gathered in a 128-byte buffer; whole blocks of a large update
// are compressed straight from the caller's data (unaligned loads are
// safe). The md5 digests and md5crypt use these routines.

#include "md5.h"

#include "wordbits.h"

namespace {

using vok::LoadLE32;
using vok::Rol;

// Message word of each of the 64 steps.
static constexpr uint8_t kWord[64] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, // round 1
    1, 6, 11, 0,  5,  10, 15, 4,  9,  14, 3,  8,  13, 2,  7,  12, // round 2
    5, 8, 11, 14, 1,  4,  7,  10, 13, 0,  3,  6,  9,  12, 15, 2,  // round 3
    0, 7, 14, 5,  12, 3,  10, 1,  8,  15, 6,  13, 4,  11, 2,  9,  // round 4
};

// Left rotation of each step.
static constexpr uint8_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, // round 1
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, // round 2
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, // round 3
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, // round 4
};

// T[i] = floor(2^32 * |sin(i + 1)|).
static constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Compresses nBlocks 64-byte blocks at p and counts them in byteCount.
void Md5Blocks(Vok_Md5Context *ctx, const unsigned char *p, size_t nBlocks) {
    uint32_t v[4] = {ctx->A, ctx->B, ctx->C, ctx->D};
    for (size_t n = 0; n < nBlocks; n++, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; i++) x[i] = LoadLE32(p + 4 * i);
        const uint32_t a0 = v[0], b0 = v[1], c0 = v[2], d0 = v[3];
        // Step j updates the word that plays "a"; the roles move by one
        // word per step instead of the words moving.
        vok::Unroll<64>([&](auto j) {
            constexpr size_t J = decltype(j)::value;
            constexpr size_t a = (4 - J % 4) % 4, b = (a + 1) % 4, c = (a + 2) % 4,
                             d = (a + 3) % 4;
            // v[b] is the word the last step made: what does not need it
            // is summed first, so that each step waits on few operations.
            // Round 2's (b & d) | (c & ~d) has no common bits, so it is
            // also (c & ~d) + (b & d).
            uint32_t t = v[a] + x[kWord[J]] + kSine[J];
            if constexpr (J < 16) {
                t += v[d] ^ (v[b] & (v[c] ^ v[d]));
            } else if constexpr (J < 32) {
                t += v[c] & ~v[d];
                t += v[b] & v[d];
            } else if constexpr (J < 48) {
                t += v[b] ^ (v[c] ^ v[d]);
            } else {
                t += v[c] ^ (v[b] | ~v[d]);
            }
            v[a] = v[b] + Rol(t, kShift[J]);
        });
        v[0] += a0;
        v[1] += b0;
        v[2] += c0;
        v[3] += d0;
    }
    ctx->A = v[0];
    ctx->B = v[1];
    ctx->C = v[2];
    ctx->D = v[3];
    uint64_t count = ((uint64_t)ctx->byteCount[1] << 32 | ctx->byteCount[0]) + 64 * (uint64_t)nBlocks;
    ctx->byteCount[0] = (uint32_t)count;
    ctx->byteCount[1] = (uint32_t)(count >> 32);
}

} // namespace

extern "C" {

void md5_init_ctx(void *c) {
    auto *ctx = static_cast<Vok_Md5Context *>(c);
    ctx->A = 0x67452301;
    ctx->B = 0xefcdab89;
    ctx->C = 0x98badcfe;
    ctx->D = 0x10325476;
    ctx->byteCount[0] = ctx->byteCount[1] = 0;
    ctx->pending = 0;
}

void md5_process_bytes(const void *buffer, size_t len, void *c) {
    auto *ctx = static_cast<Vok_Md5Context *>(c);
    auto *buf = reinterpret_cast<unsigned char *>(ctx->buffer);
    auto *p = static_cast<const unsigned char *>(buffer);
    if (len == 0) return;

    if (ctx->pending != 0) {
        size_t add = len < 128 - ctx->pending ? len : 128 - ctx->pending;
        std::memcpy(buf + ctx->pending, p, add);
        ctx->pending += (uint32_t)add;
        if (ctx->pending > 64) {
            size_t whole = ctx->pending & ~63u;
            Md5Blocks(ctx, buf, whole / 64);
            ctx->pending &= 63;
            std::memcpy(buf, buf + whole, ctx->pending);
        }
        p += add;
        len -= add;
    }
    // The buffer is now empty or holds everything there was.
    if (len > 64) {
        size_t whole = len & ~(size_t)63;
        Md5Blocks(ctx, p, whole / 64);
        p += whole;
        len -= whole;
    }
    if (len > 0) {
        std::memcpy(buf, p, len);
        ctx->pending = (uint32_t)len;
    }
}

void *md5_finish_ctx(void *c, void *resbuf) {
    auto *ctx = static_cast<Vok_Md5Context *>(c);
    auto *buf = reinterpret_cast<unsigned char *>(ctx->buffer);
    uint32_t bytes = ctx->pending;
    uint32_t pad = bytes >= 56 ? 64 + 56 - bytes : 56 - bytes;

    uint64_t total = ((uint64_t)ctx->byteCount[1] << 32 | ctx->byteCount[0]) + bytes;
    ctx->byteCount[0] = (uint32_t)total;
    ctx->byteCount[1] = (uint32_t)(total >> 32);
    buf[bytes] = 0x80;
    std::memset(buf + bytes + 1, 0, pad - 1);
    vok::StoreLE32(buf + bytes + pad, (uint32_t)(total << 3));
    vok::StoreLE32(buf + bytes + pad + 4, (uint32_t)(total >> 29));
    Md5Blocks(ctx, buf, (bytes + pad + 8) / 64);

    auto *out = static_cast<unsigned char *>(resbuf);
    vok::StoreLE32(out, ctx->A);
    vok::StoreLE32(out + 4, ctx->B);
    vok::StoreLE32(out + 8, ctx->C);
    vok::StoreLE32(out + 12, ctx->D);
    return resbuf;
}

} // extern "C"
