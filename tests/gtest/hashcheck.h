// hashcheck.h -- helpers for the digest unit tests: a hash seen through
// the four procedures of a digest description, fed in many splits.
#ifndef VOK_HASHCHECK_H
#define VOK_HASHCHECK_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

struct HashAlgo {
    const char *name;
    size_t contextSize;
    size_t digestSize;
    void (*start)(void *ctx);
    void (*update)(void *ctx, unsigned int character);
    void (*updateBuf)(void *ctx, unsigned char *buffer, int length);
    void (*final)(void *ctx, unsigned char *digest);
};

inline std::string Hex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// One piece of a feeding pattern: n bytes in one buffer call, or n single
// bytes through update when byteWise.
struct Piece {
    int n;
    bool byteWise;
};

// The digest of data fed by repeating the pattern (empty: one buffer).
// The context lives in a heap block of exactly contextSize bytes, so that
// the sanitizer build sees any write beyond it.
inline std::string DigestOf(const HashAlgo &h, const std::string &data,
                            const std::vector<Piece> &pattern = {}) {
    std::vector<unsigned char> bytes(data.begin(), data.end());
    std::vector<unsigned char> ctx(h.contextSize, 0xA5);
    h.start(ctx.data());
    if (pattern.empty()) {
        h.updateBuf(ctx.data(), bytes.data(), (int)bytes.size());
    } else {
        size_t pos = 0;
        for (size_t k = 0; pos < bytes.size(); k = (k + 1) % pattern.size()) {
            const Piece &p = pattern[k];
            size_t n = std::min((size_t)p.n, bytes.size() - pos);
            if (p.byteWise) {
                for (size_t i = 0; i < n; i++) h.update(ctx.data(), bytes[pos + i]);
            } else {
                h.updateBuf(ctx.data(), bytes.data() + pos, (int)n);
            }
            pos += n;
        }
    }
    std::vector<unsigned char> digest(h.digestSize + 8, 0xEE);
    h.final(ctx.data(), digest.data());
    for (size_t i = h.digestSize; i < digest.size(); i++) {
        if (digest[i] != 0xEE) return "wrote past the digest";
    }
    return Hex(digest.data(), h.digestSize);
}

// The splits every hash must be indifferent to: single bytes, pieces
// around the block and buffer sizes, empty buffer calls, and byte-wise and
// buffer-wise updates mixed on one context.
inline const std::vector<std::vector<Piece>> &Splits() {
    static const std::vector<std::vector<Piece>> splits = {
        {{1, true}},
        {{1, false}},
        {{63, false}},
        {{64, false}},
        {{65, false}},
        {{255, false}},
        {{256, false}},
        {{257, false}},
        {{0, false}, {7, false}},
        {{1, true}, {63, false}, {1, true}, {65, false}, {2, true}, {256, false}},
        {{256, false}, {3, true}},
        {{128, false}, {1, true}, {127, false}, {129, true}},
        {{200, true}, {56, false}, {300, false}},
    };
    return splits;
}

// Test data of n bytes, every byte value occurring.
inline std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)((i * 131 + 7) & 0xFF);
    return s;
}

inline std::string Repeat(const std::string &s, size_t times) {
    std::string r;
    for (size_t i = 0; i < times; i++) r += s;
    return r;
}

// Every split gives the one-buffer digest, for all lengths up to maxLen
// and a few long ones.
inline void ExpectSplitInvariant(const HashAlgo &h, size_t maxLen) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= maxLen; n++) lengths.push_back(n);
    lengths.push_back(1000);
    lengths.push_back(4097);
    for (size_t n : lengths) {
        std::string data = Pattern(n);
        std::string whole = DigestOf(h, data);
        for (size_t s = 0; s < Splits().size(); s++) {
            ASSERT_EQ(DigestOf(h, data, Splits()[s]), whole)
                << h.name << ": length " << n << ", split " << s;
        }
    }
}

#endif // VOK_HASHCHECK_H
