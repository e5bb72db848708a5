// bzdec.cpp -- bzip2 streams decoded in memory (bzdec.h): the stream
// header, each block's header, bitmap, code tables and selectors, and its
// Huffman data with the zero runs and the inverse MTF, into the bytes the
// inverse BWT takes (bzbwt.cpp); then the end of stream and the combined
// check. Every count and index read is bounded before it is used: no
// input makes it read or write outside its arrays.

#include "bzdec.h"

#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vok {

namespace {

constexpr int kMaxGroups = 6;
constexpr int kMaxAlpha = 258;     // 256 MTF values, RUNB and the end of block
constexpr int kMaxSelectors = 18002;
constexpr int kGroupSize = 50;     // symbols per selector
constexpr int kMaxCodeLen = 20;
constexpr int kLookBits = 10;      // the direct lookup's bits
constexpr int kMaxRunDigits = 21;  // bzip2 refuses a longer zero run's count
constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;

// The input's bits, most significant first: buf holds n of them at its
// top and nothing below. Past the input's end it reads zeros and counts
// them in over: the caller checks that none were taken.
struct Bits {
    const uint8_t *p;   // next byte not in buf
    const uint8_t *end;
    uint64_t buf;
    int n;
    size_t over;        // zero bytes read past end
};

inline uint64_t LoadBe64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// At least 56 bits in buf.
inline void Refill(Bits &b) {
    if (b.end - b.p >= 8) {
        b.buf |= LoadBe64(b.p) >> b.n;
        b.p += (63 - b.n) >> 3;
        b.n |= 56;
        return;
    }
    while (b.n <= 56) {
        uint64_t byte = 0;
        if (b.p < b.end) {
            byte = *b.p++;
        } else {
            b.over++;
        }
        b.buf |= byte << (56 - b.n);
        b.n += 8;
    }
}

// Takes k bits (1..32) after a Refill.
inline uint32_t Take(Bits &b, int k) {
    uint32_t v = (uint32_t)(b.buf >> (64 - k));
    b.buf <<= k;
    b.n -= k;
    return v;
}

inline uint32_t Get(Bits &b, int k) {
    Refill(b);
    return Take(b, k);
}

// Bits taken past the input's end: none may be.
inline bool Overrun(const Bits &b) { return (size_t)b.n < b.over * 8; }

// A group's Huffman code, canonical: codes of one length in symbol order.
struct Table {
    uint16_t look[1 << kLookBits]; // symbol << 5 | length, 0 for a longer code
    uint32_t limit[kMaxCodeLen + 2]; // one past the last code of each length
    int32_t offset[kMaxCodeLen + 2]; // perm index of a length's code minus the code
    uint16_t perm[kMaxAlpha];        // symbols by code
    int maxLen;
};

// Builds t from the lengths (1..20 each); false unless they make a whole
// prefix code, the only kind bzip2's encoders write.
bool BuildTable(Table *t, const uint8_t *len, int alphaSize) {
    int count[kMaxCodeLen + 1] = {0};
    for (int i = 0; i < alphaSize; i++) count[len[i]]++;
    uint32_t kraft = 0;
    for (int l = 1; l <= kMaxCodeLen; l++) kraft += (uint32_t)count[l] << (kMaxCodeLen - l);
    if (kraft != 1u << kMaxCodeLen) return false;
    int index[kMaxCodeLen + 1];
    uint32_t code = 0;
    int at = 0;
    t->maxLen = 0;
    for (int l = 1; l <= kMaxCodeLen; l++) {
        index[l] = at;
        t->offset[l] = at - (int32_t)code;
        code += (uint32_t)count[l];
        t->limit[l] = code;
        at += count[l];
        if (count[l] > 0) t->maxLen = l;
        code <<= 1;
    }
    for (int i = 0; i < alphaSize; i++) t->perm[index[len[i]]++] = (uint16_t)i;
    std::memset(t->look, 0, sizeof t->look);
    for (int l = 1; l <= kLookBits; l++) {
        for (int k = index[l] - count[l]; k < index[l]; k++) {
            uint32_t c = (uint32_t)(k + 0) - (uint32_t)t->offset[l];
            uint32_t first = c << (kLookBits - l);
            uint16_t e = (uint16_t)(t->perm[k] << 5 | l);
            for (uint32_t j = 0; j < (1u << (kLookBits - l)); j++) t->look[first + j] = e;
        }
    }
    return true;
}

// The next symbol; needs 20 bits in b.
inline int Decode(const Table *t, Bits &b) {
    uint32_t e = t->look[b.buf >> (64 - kLookBits)];
    if (e != 0) {
        int l = (int)(e & 31);
        b.buf <<= l;
        b.n -= l;
        return (int)(e >> 5);
    }
    uint32_t v = (uint32_t)(b.buf >> (64 - kMaxCodeLen));
    for (int l = kLookBits + 1; l <= t->maxLen; l++) {
        uint32_t c = v >> (kMaxCodeLen - l);
        if (c < t->limit[l]) {
            b.buf <<= l;
            b.n -= l;
            return t->perm[(int32_t)c + t->offset[l]];
        }
    }
    return -1; // not reached for a whole code
}

// The per-block state besides the scratch arrays.
struct Header {
    uint8_t selectors[kMaxSelectors];
    Table tables[kMaxGroups];
    uint8_t bytes[256]; // the bytes in use, in order
    int nInUse;
    int nGroups;
    int nSelectors;
};

} // namespace

struct BzScratch {
    uint8_t *ll;   // the block's bytes, room for level blocks
    uint32_t *tt;  // the inverse BWT's vector, as many
    uint8_t *text; // the text, as many
    int level;     // the level the arrays hold, 0 before the first
    Header h;      // the block header being read
};

BzScratch *BzScratchNew() { return static_cast<BzScratch *>(std::calloc(1, sizeof(BzScratch))); }

void BzScratchFree(BzScratch *s) {
    if (s == nullptr) return;
    std::free(s->ll);
    std::free(s->tt);
    std::free(s->text);
    std::free(s);
}

namespace {

// The bitmap, the code tables and the selectors; false on a fault.
bool ReadHeader(Bits &b, Header *h) {
    uint32_t used16 = Get(b, 16);
    h->nInUse = 0;
    for (int i = 0; i < 16; i++) {
        if (!(used16 & (0x8000u >> i))) continue;
        uint32_t used = Get(b, 16);
        for (int j = 0; j < 16; j++) {
            if (used & (0x8000u >> j)) h->bytes[h->nInUse++] = (uint8_t)(i * 16 + j);
        }
    }
    if (h->nInUse == 0) return false;
    int alphaSize = h->nInUse + 2;
    h->nGroups = (int)Get(b, 3);
    if (h->nGroups < 2 || h->nGroups > kMaxGroups) return false;
    h->nSelectors = (int)Get(b, 15);
    if (h->nSelectors < 1 || h->nSelectors > kMaxSelectors) return false;
    uint8_t mtf[kMaxGroups] = {0, 1, 2, 3, 4, 5};
    for (int i = 0; i < h->nSelectors; i++) {
        Refill(b);
        int j = 0;
        // Unary, at most nGroups - 1 ones: 56 bits are enough.
        while (Take(b, 1)) {
            if (++j >= h->nGroups) return false;
        }
        uint8_t g = mtf[j];
        for (; j > 0; j--) mtf[j] = mtf[j - 1];
        mtf[0] = g;
        h->selectors[i] = g;
        if (Overrun(b)) return false;
    }
    uint8_t len[kMaxAlpha];
    for (int t = 0; t < h->nGroups; t++) {
        int curr = (int)Get(b, 5);
        for (int i = 0; i < alphaSize; i++) {
            for (;;) {
                if (curr < 1 || curr > kMaxCodeLen) return false;
                if (b.n < 2) Refill(b);
                if (!Take(b, 1)) break;
                curr += Take(b, 1) ? -1 : 1;
            }
            len[i] = (uint8_t)curr;
        }
        if (Overrun(b) || !BuildTable(&h->tables[t], len, alphaSize)) return false;
    }
    return !Overrun(b);
}

#ifdef __SSE2__
// keep[k]: the bytes of a 16-byte row above position k.
struct alignas(16) KeepMasks {
    uint8_t m[16][16];
};

constexpr KeepMasks BuildKeep() {
    KeepMasks t{};
    for (int k = 0; k < 16; k++) {
        for (int i = 0; i < 16; i++) t.m[k][i] = i > k ? 0xFF : 0;
    }
    return t;
}

constexpr KeepMasks kKeep = BuildKeep();
#endif

// The inverse MTF's step: the value at k (1..255) moves to the front, the
// ones before it one place up. The first 16 (the usual case but for
// data like random bytes) as one row with SSE2, the list aligned to 16.
inline uint8_t MoveToFront(uint8_t *mtf, int k) {
    uint8_t c = mtf[k];
#ifdef __SSE2__
    if (k < 16) {
        auto *row = reinterpret_cast<__m128i *>(mtf);
        __m128i cur = _mm_load_si128(row);
        __m128i moved = _mm_or_si128(_mm_slli_si128(cur, 1), _mm_cvtsi32_si128(c));
        __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i *>(kKeep.m[k]));
        _mm_store_si128(row, _mm_or_si128(_mm_and_si128(keep, cur), _mm_andnot_si128(keep, moved)));
        return c;
    }
#endif
    std::memmove(mtf + 1, mtf, (size_t)k);
    mtf[0] = c;
    return c;
}

// The Huffman data up to the end of block: the zero runs and the inverse
// MTF into blk->ll and its counts; false on a fault.
bool ReadData(Bits &b, const Header *h, BzBlock *blk, uint32_t maxBlock) {
    alignas(16) uint8_t mtf[256]; // the values in use, then zeros
    std::memset(mtf, 0, sizeof mtf);
    std::memcpy(mtf, h->bytes, (size_t)h->nInUse);
    uint32_t *counts = blk->counts;
    std::memset(counts, 0, sizeof blk->counts);
    uint8_t *ll = blk->ll;
    uint32_t n = 0;
    const int eob = h->nInUse + 1;
    int group = 0;
    int left = 0;             // symbols before the next selector
    const Table *t = nullptr;
    uint32_t run = 0;         // a zero run's length so far
    int digits = 0;           // and its digits
    for (;;) {
        if (left == 0) {
            if (group >= h->nSelectors) return false;
            t = &h->tables[h->selectors[group++]];
            left = kGroupSize;
        }
        left--;
        Refill(b);
        int sym = Decode(t, b);
        if (sym <= 1) {
            if (sym < 0 || digits >= kMaxRunDigits) return false;
            run += (uint32_t)(sym + 1) << digits;
            digits++;
            continue;
        }
        if (digits > 0) {
            if (run > maxBlock - n) return false;
            uint8_t c = mtf[0];
            std::memset(ll + n, c, run);
            counts[c] += run;
            n += run;
            run = 0;
            digits = 0;
        }
        if (sym == eob) break;
        if (n >= maxBlock) return false;
        uint8_t c = MoveToFront(mtf, sym - 1);
        ll[n++] = c;
        counts[c]++;
        if (b.over > 0 && Overrun(b)) return false;
    }
    if (Overrun(b) || blk->origPtr >= n) return false;
    blk->n = n;
    return true;
}

// Arrays for blocks of the level.
bool Reserve(BzScratch *s, int level) {
    if (s->level >= level) return true;
    size_t n = (size_t)level * kBzLevelBlock;
    std::free(s->ll);
    std::free(s->tt);
    std::free(s->text);
    s->ll = static_cast<uint8_t *>(std::malloc(n + kBzPoolExtra));
    s->tt = static_cast<uint32_t *>(std::malloc(n * sizeof(uint32_t)));
    s->text = static_cast<uint8_t *>(std::malloc(n));
    if (s->ll == nullptr || s->tt == nullptr || s->text == nullptr) {
        std::free(s->ll);
        std::free(s->tt);
        std::free(s->text);
        s->ll = nullptr;
        s->tt = nullptr;
        s->text = nullptr;
        s->level = 0;
        return false;
    }
    s->level = level;
    return true;
}

// One stream from in; its length in bytes (the last one's spare bits
// included) in *used. False on a fault.
bool DecodeStream(BzScratch *s, Header *h, const uint8_t *in, size_t len, BzOut *out,
                  size_t *used) {
    if (len < 4 || in[0] != 'B' || in[1] != 'Z' || in[2] != 'h' || in[3] < '1' || in[3] > '9') {
        return false;
    }
    int level = in[3] - '0';
    if (!Reserve(s, level)) return false;
    Bits b = {in + 4, in + len, 0, 0, 0};
    BzBlock blk;
    blk.ll = s->ll;
    blk.tt = s->tt;
    blk.text = s->text;
    uint32_t combined = 0;
    for (;;) {
        uint64_t magic = (uint64_t)Get(b, 24) << 24;
        magic |= Get(b, 24);
        uint32_t crc = Get(b, 32);
        if (Overrun(b)) return false;
        if (magic == kEndMagic) {
            if (crc != combined) return false;
            break;
        }
        if (magic != kBlockMagic) return false;
        blk.crc = crc;
        // A randomised block is left to bzip2.
        if (Get(b, 1) != 0) return false;
        blk.origPtr = Get(b, 24);
        if (!ReadHeader(b, h) || !ReadData(b, h, &blk, (uint32_t)level * kBzLevelBlock)) {
            return false;
        }
        if (!BzBlockOutput(&blk, out)) return false;
        combined = (combined << 1 | combined >> 31) ^ crc;
    }
    // Bits still held are the input's next ones, whole bytes of them
    // after the last byte's spare bits.
    size_t held = (size_t)b.n / 8 - b.over;
    *used = (size_t)(b.p - in) - held;
    return true;
}

} // namespace

bool BzDecode(BzScratch **scratch, const unsigned char *in, size_t len, BzOut *out) {
    if (*scratch == nullptr) *scratch = BzScratchNew();
    BzScratch *s = *scratch;
    if (s == nullptr || len == 0) return false;
    while (len > 0) {
        size_t used = 0;
        if (!DecodeStream(s, &s->h, in, len, out, &used)) return false;
        in += used;
        len -= used;
    }
    return true;
}

} // namespace vok
