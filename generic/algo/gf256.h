// gf256.h -- arithmetic in GF(256) over x^8 + x^4 + x^3 + x^2 + 1 (0x11D)
// and the (255,249) Reed-Solomon block code that rs_ecc is built on.
//
// Pure computation, no Tcl: the field tables, the generator polynomial and
// the feedback table of the encoder are all built at compile time. The
// block layout (check bytes first, then the count, then the data reversed)
// and the decoder's closed forms for up to three errors live here; rsecc.cpp
// only cuts runs into blocks and hands the bytes on.

#ifndef VOK_GF256_H
#define VOK_GF256_H

#include <cstdint>
#include <cstring>

namespace vok {
namespace gf256 {

constexpr unsigned kPolynomial = 0x11D; // x^8 + x^4 + x^3 + x^2 + 1
constexpr uint8_t kLogZero = 255;       // log[0]: never used in a computation

// exp[i] = alpha^i for i = 0 ... 255 (alpha = 2, so exp[255] = 1 again);
// log[x] = the i in 0 ... 254 with exp[i] = x.
struct Tables {
    uint8_t exp[256];
    uint8_t log[256];
    constexpr Tables() : exp(), log() {
        unsigned x = 1;
        for (int i = 0; i < 256; i++) {
            exp[i] = (uint8_t)x;
            x <<= 1;
            if (x & 0x100) x ^= kPolynomial;
        }
        log[0] = kLogZero;
        for (int i = 0; i < 255; i++) log[exp[i]] = (uint8_t)i;
    }
};

inline constexpr Tables kTables{};

static_assert(kTables.exp[255] == 1, "alpha has order 255");
static_assert(kTables.exp[8] == 0x1D, "alpha^8 reduces by the polynomial");

constexpr uint8_t Exp(unsigned i) noexcept { return kTables.exp[i % 255]; }
constexpr uint8_t Log(uint8_t x) noexcept { return kTables.log[x]; }

constexpr uint8_t Mul(uint8_t a, uint8_t b) noexcept {
    return (a == 0 || b == 0) ? 0 : kTables.exp[(kTables.log[a] + kTables.log[b]) % 255];
}

// Inverse of a non-zero element.
constexpr uint8_t Inv(uint8_t a) noexcept { return kTables.exp[255 - kTables.log[a]]; }

// a / b for non-zero b.
constexpr uint8_t Div(uint8_t a, uint8_t b) noexcept { return Mul(a, Inv(b)); }

// a^n; 0 for a = 0 whatever n is.
constexpr uint8_t Pow(uint8_t a, unsigned n) noexcept {
    return a == 0 ? 0 : kTables.exp[(kTables.log[a] * (unsigned long)n) % 255];
}

} // namespace gf256

namespace rs {

constexpr int kCheckBytes = 6;    // check bytes r0 ... r5 at block bytes 0 ... 5
constexpr int kCountByte = 6;     // block byte that holds the count m248
constexpr int kDataBytes = 248;   // data bytes m0 ... m247 of one piece
constexpr int kMessageBytes = 249; // data plus the count
constexpr int kBlockBytes = 255;  // one codeword

// Low coefficients g0 ... g5 of
// g(x) = (x + a)(x + a^2)(x + a^3)(x + a^4)(x + a^5)(x + a^6), g6 = 1.
inline constexpr uint8_t kGenerator[kCheckBytes] = {117, 49, 58, 158, 4, 126};

// The same coefficients multiplied out from the roots, to hold the table
// above to the rule.
struct GeneratorFromRoots {
    uint8_t g[kCheckBytes + 1];
    constexpr GeneratorFromRoots() : g() {
        g[0] = 1;
        for (int k = 1; k <= kCheckBytes; k++) {
            uint8_t root = gf256::Exp((unsigned)k);
            g[k] = g[k - 1];
            for (int j = k - 1; j > 0; j--) g[j] = (uint8_t)(g[j - 1] ^ gf256::Mul(g[j], root));
            g[0] = gf256::Mul(g[0], root);
        }
    }
};
inline constexpr GeneratorFromRoots kGeneratorFromRoots{};

constexpr bool GeneratorTableHoldsToItsRoots() {
    for (int j = 0; j < kCheckBytes; j++) {
        if (kGeneratorFromRoots.g[j] != kGenerator[j]) return false;
    }
    return kGeneratorFromRoots.g[kCheckBytes] == 1;
}
static_assert(GeneratorTableHoldsToItsRoots(), "generator coefficients match the roots");

// The six remainder registers r0 ... r5 packed into one word, rj at bits
// 8j ... 8j+7. feedback[f] packs mul(f, g0) ... mul(f, g5), so one division
// step (f = m XOR r5; rj = r(j-1) XOR mul(f, gj); r0 = mul(f, g0)) is a
// shift, a lookup and an XOR.
constexpr uint64_t kRegisterMask = 0xFFFFFFFFFFFFull;

struct FeedbackTable {
    uint64_t row[256];
    constexpr FeedbackTable() : row() {
        for (int f = 0; f < 256; f++) {
            uint64_t v = 0;
            for (int j = 0; j < kCheckBytes; j++) {
                v |= (uint64_t)gf256::Mul((uint8_t)f, kGenerator[j]) << (8 * j);
            }
            row[f] = v;
        }
    }
};
inline constexpr FeedbackTable kFeedback{};

inline uint64_t DivisionStep(uint64_t r, uint8_t m) noexcept {
    return ((r << 8) & kRegisterMask) ^ kFeedback.row[(m ^ (r >> 40)) & 0xFF];
}

// Four division steps at once, as CRCs are sliced: by linearity, the
// feedback of the t-th byte of a group, followed by 3 - t steps with zero
// input, is a table of its own (slice[3 - t]), and the four lookups are
// independent of one another.
struct SlicedTables {
    uint64_t slice[4][256];
    constexpr SlicedTables() : slice() {
        for (int f = 0; f < 256; f++) {
            uint64_t v = kFeedback.row[f];
            for (int s = 0; s < 4; s++) {
                slice[s][f] = v;
                v = ((v << 8) & kRegisterMask) ^ kFeedback.row[(v >> 40) & 0xFF];
            }
        }
    }
};
inline constexpr SlicedTables kSliced{};

// Four division steps for the bytes p[0], p[Step], p[2 Step], p[3 Step].
template <int Step>
inline uint64_t SlicedStep(uint64_t r, const uint8_t *p) noexcept {
    return ((r << 32) & kRegisterMask) ^ kSliced.slice[3][(p[0] ^ (r >> 40)) & 0xFF] ^
           kSliced.slice[2][(p[Step] ^ (r >> 32)) & 0xFF] ^
           kSliced.slice[1][(p[2 * Step] ^ (r >> 24)) & 0xFF] ^
           kSliced.slice[0][(p[3 * Step] ^ (r >> 16)) & 0xFF];
}

// Division steps for the bytes m0 = p[0], m1 = p[step], m2 = p[2 step], ...
// (step 1 or -1), n bytes in all.
template <int Step>
inline uint64_t DivisionRun(uint64_t r, const uint8_t *p, int n) noexcept {
    for (; n >= 4; n -= 4, p += 4 * Step) r = SlicedStep<Step>(r, p);
    for (; n > 0; n--, p += Step) r = DivisionStep(r, p[0]);
    return r;
}

// Block bytes 7 ... 254 of a piece: its data m247 down to m0, reversed
// eight bytes at a time.
static_assert(kDataBytes % 8 == 0, "the data reverses in words of eight bytes");
inline void PlaceReversed(const uint8_t *data, uint8_t *out) noexcept {
    uint8_t *end = out + kBlockBytes;
    for (int i = 0; i < kDataBytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        w = __builtin_bswap64(w);
        std::memcpy(end - 8 - i, &w, 8);
    }
}

// The rest of a block once its data has been divided into the registers
// r: the count m248 divided in, then the check bytes and the count written.
inline void FinishBlock(uint64_t r, uint8_t count, uint8_t *out) noexcept {
    r = DivisionStep(r, count);
    out[kCountByte] = count;
    for (int j = 0; j < kCheckBytes; j++) out[j] = (uint8_t)(r >> (8 * j));
}

// Encodes one piece: data holds m0 ... m247, count is m248. Writes the 255
// bytes of the block: r0 ... r5, the count, then m247 down to m0.
inline void EncodeBlock(const uint8_t *data, uint8_t count, uint8_t *out) noexcept {
    PlaceReversed(data, out);
    FinishBlock(DivisionRun<1>(0, data, kDataBytes), count, out);
}

// Encodes four full pieces (count 248), at data, data + 248, ..., into the
// four blocks at out, out + 255, ...: as EncodeBlock does each, but with
// the four division chains interleaved, since none waits for another.
inline void EncodeFourBlocks(const uint8_t *data, uint8_t *out) noexcept {
    uint64_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
    for (int i = 0; i < kDataBytes; i += 4) {
        r0 = SlicedStep<1>(r0, data + i);
        r1 = SlicedStep<1>(r1, data + kDataBytes + i);
        r2 = SlicedStep<1>(r2, data + 2 * kDataBytes + i);
        r3 = SlicedStep<1>(r3, data + 3 * kDataBytes + i);
    }
    const uint64_t r[4] = {r0, r1, r2, r3};
    for (int k = 0; k < 4; k++) {
        PlaceReversed(data + k * kDataBytes, out + k * kBlockBytes);
        FinishBlock(r[k], kDataBytes, out + k * kBlockBytes);
    }
}

// Remainder of the received block (as the polynomial sum of b[k] x^k)
// divided by g(x), packed like the registers. Zero exactly for a codeword.
inline uint64_t BlockRemainder(const uint8_t *b) noexcept {
    uint64_t r = DivisionRun<-1>(0, b + kBlockBytes - 1, kBlockBytes - kCheckBytes);
    for (int j = 0; j < kCheckBytes; j++) r ^= (uint64_t)b[j] << (8 * j);
    return r;
}

// Syndromes S1 ... S6 (s[1] ... s[6]; s[0] unused): the block evaluated at
// alpha^1 ... alpha^6. As g(alpha^j) = 0, the remainder has the same values,
// and it has only six coefficients.
inline void Syndromes(uint64_t remainder, uint8_t s[kCheckBytes + 1]) noexcept {
    s[0] = 0;
    for (int j = 1; j <= kCheckBytes; j++) {
        uint8_t v = 0;
        for (int k = 0; k < kCheckBytes; k++) {
            uint8_t c = (uint8_t)(remainder >> (8 * k));
            if (c != 0) v ^= gf256::Exp(gf256::Log(c) + (unsigned)(j * k));
        }
        s[j] = v;
    }
}

// What the decoder found in one block.
struct Correction {
    int status;          // 0 correct, 1 ... 3 errors corrected, 4 uncorrectable
    int count;           // positions to repair, 0 ... 3
    uint8_t position[3]; // block byte of each (6 ... 254; check bytes need no repair)
    uint8_t value[3];    // XOR that repairs it
};

constexpr int kUncorrectable = 4;

namespace detail {

inline void AddRepair(Correction *c, uint8_t position, uint8_t value) noexcept {
    if (position < kCheckBytes) return;
    c->position[c->count] = position;
    c->value[c->count] = value;
    c->count++;
}

// Roots of the monic polynomial a[0] + a[1] z + ... + z^nu among alpha^0
// ... alpha^254, in increasing exponent; at most nu of them exist.
inline int FindRoots(const uint8_t *a, int nu, uint8_t *roots) noexcept {
    using namespace gf256;
    unsigned e[3];   // running exponent of term k at z = alpha^i
    bool zero[3];    // coefficient a[k] is 0
    for (int k = 0; k < nu; k++) {
        zero[k] = a[k] == 0;
        e[k] = zero[k] ? 0 : Log(a[k]);
    }
    unsigned top = 0; // exponent of z^nu
    int found = 0;
    for (unsigned i = 0; i < 255; i++) {
        uint8_t v = kTables.exp[top];
        for (int k = 0; k < nu; k++) {
            if (!zero[k]) v ^= kTables.exp[e[k]];
            e[k] += (unsigned)k;
            if (e[k] >= 255) e[k] -= 255;
        }
        top += (unsigned)nu;
        if (top >= 255) top -= 255;
        if (v == 0) {
            roots[found++] = kTables.exp[i];
            if (found == nu) break;
        }
    }
    return found;
}

} // namespace detail

// Decides the errors of one received block of 255 bytes: the syndromes,
// the number of errors nu from the determinants D3 and D2, Lambda in closed
// form, its roots and the error values. Nothing is changed; the caller
// applies the repairs to its copy of the message.
inline Correction AnalyseBlock(const uint8_t *b) noexcept {
    using namespace gf256;
    Correction c = {0, 0, {0, 0, 0}, {0, 0, 0}};
    uint64_t rem = BlockRemainder(b);
    if (rem == 0) return c;
    uint8_t S[kCheckBytes + 1];
    Syndromes(rem, S);
    auto sq = [](uint8_t x) { return Mul(x, x); };
    auto m3 = [](uint8_t x, uint8_t y, uint8_t z) { return Mul(Mul(x, y), z); };

    uint8_t d3 = (uint8_t)(m3(S[2], S[4], S[6]) ^ Mul(S[2], sq(S[5])) ^ Mul(sq(S[3]), S[6]) ^
                           m3(S[4], S[4], S[4]));
    uint8_t d2 = (uint8_t)(Mul(S[2], S[4]) ^ sq(S[3]));
    int nu = d3 != 0 ? 3 : d2 != 0 ? 2 : S[1] != 0 ? 1 : 0;
    if (nu == 0) {
        c.status = kUncorrectable;
        return c;
    }
    if (nu == 1) {
        if (S[2] == 0) {
            c.status = kUncorrectable;
            return c;
        }
        detail::AddRepair(&c, Log(Div(S[2], S[1])), Div(sq(S[1]), S[2]));
        c.status = 1;
        return c;
    }

    uint8_t a[3] = {0, 0, 0};
    if (nu == 2) {
        a[0] = Div((uint8_t)(Mul(S[1], S[3]) ^ sq(S[2])), d2);
        a[1] = Div((uint8_t)(Mul(S[2], S[3]) ^ Mul(S[1], S[4])), d2);
    } else {
        a[0] = Div((uint8_t)(m3(S[1], S[3], S[5]) ^ Mul(S[1], sq(S[4])) ^ m3(S[3], S[3], S[3]) ^
                             Mul(sq(S[2]), S[5])),
                   d3);
        a[1] = Div((uint8_t)(m3(S[1], S[3], S[6]) ^ m3(S[1], S[4], S[5]) ^ Mul(sq(S[3]), S[4]) ^
                             Mul(S[2], sq(S[4])) ^ m3(S[2], S[3], S[5]) ^ Mul(sq(S[2]), S[6])),
                   d3);
        a[2] = Div((uint8_t)(m3(S[1], S[4], S[6]) ^ Mul(S[1], sq(S[5])) ^ Mul(sq(S[3]), S[5]) ^
                             Mul(S[3], sq(S[4])) ^ m3(S[2], S[4], S[5]) ^ m3(S[2], S[3], S[6])),
                   d3);
    }
    uint8_t roots[3];
    if (detail::FindRoots(a, nu, roots) != nu) {
        c.status = kUncorrectable;
        return c;
    }
    // Omega(z) = S(z) Lambda(z) mod z^nu, Lambda'(z) from the derivative.
    uint8_t w0 = Mul(a[0], S[1]);
    uint8_t w1 = (uint8_t)(Mul(a[0], S[2]) ^ Mul(a[1], S[1]));
    uint8_t w2 = (uint8_t)(Mul(a[0], S[3]) ^ Mul(a[1], S[2]) ^ Mul(a[2], S[1]));
    for (int k = 0; k < nu; k++) {
        uint8_t R = roots[k];
        uint8_t omega = (uint8_t)(w0 ^ Mul(w1, R));
        uint8_t deriv = a[1];
        if (nu == 3) {
            omega ^= Mul(w2, sq(R));
            deriv ^= sq(R);
        }
        detail::AddRepair(&c, Log(Inv(R)), Div(omega, deriv));
    }
    c.status = nu;
    return c;
}

// Decodes one received block into data (at least 248 bytes): the message
// bytes m0 ... m(n-1) after correction, n = min(count, 248). Returns n.
inline int DecodeBlock(const uint8_t *b, uint8_t *data, int *status = nullptr) noexcept {
    Correction c = AnalyseBlock(b);
    if (status != nullptr) *status = c.status;
    int count = b[kCountByte];
    for (int k = 0; k < c.count; k++) {
        if (c.position[k] == kCountByte) count ^= c.value[k];
    }
    int n = count < kDataBytes ? count : kDataBytes;
    const uint8_t *rev = b + kBlockBytes - 1;
    for (int i = 0; i < n; i++) data[i] = rev[-i];
    for (int k = 0; k < c.count; k++) {
        int i = kBlockBytes - 1 - c.position[k];
        if (i < n) data[i] ^= c.value[k];
    }
    return n;
}

} // namespace rs
} // namespace vok

#endif // VOK_GF256_H
