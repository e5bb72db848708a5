// bzenc.cpp -- bzip2's stream and block layout: the run-length coding of
// the input into blocks, each block's check, its move-to-front and
// zero-run coding after the sort (bzsort.cpp), the tables (bzhuff.cpp) and
// the bits as bzip2 lays them out.

#include "bzenc.h"
#include "bzdec.h" // bzip2's check, BzCrcRun

#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vok {

namespace {

constexpr uint32_t kLevelBlock = 100000;
// A block holds this much less than the level's size after the
// run-length coding, as bzip2 leaves it.
constexpr uint32_t kBlockSlack = 19;
// Bytes a block may pass its limit by: the run that starts below it.
constexpr uint32_t kRunMax = 5;

// Runs of 4 to 255 of a byte as the byte 4 times and the count beyond 4,
// into blk until it holds limit bytes (the last run may pass that by up
// to 4). Returns the input bytes taken; *n is set to blk's length.
size_t Rle1(const unsigned char *in, size_t len, unsigned char *blk, uint32_t limit,
            uint32_t *n) {
    size_t i = 0;
    uint32_t o = 0;
    while (i < len && o < limit) {
        unsigned char c = in[i];
        size_t max = len - i < 255 ? len - i : 255, run = 1;
        while (run < max && in[i + run] == c) run++;
        if (run >= 4) {
            std::memset(blk + o, c, 4);
            blk[o + 4] = (unsigned char)(run - 4);
            o += 5;
        } else {
            for (size_t k = 0; k < run; k++) blk[o + k] = c;
            o += (uint32_t)run;
        }
        i += run;
    }
    *n = o;
    return i;
}

#if defined(__SSE2__)
// Byte masks: kThrough.m[k] selects bytes 0..k of a vector.
struct ThroughMasks {
    unsigned char m[16][16];
};
constexpr ThroughMasks MakeThrough() {
    ThroughMasks u{};
    for (int k = 0; k < 16; k++) {
        for (int b = 0; b <= k; b++) u.m[k][b] = 0xff;
    }
    return u;
}
alignas(16) constexpr ThroughMasks kThrough = MakeThrough();
#endif

// Moves c to the front of the 256-byte list (16-byte aligned), which holds
// it; returns the place it had. With vectors, one pass: each vector before
// c's moves up a byte as it is searched, the one with c up to c.
inline unsigned ToFront(unsigned char *list, unsigned char c) {
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi8((char)c);
    __m128i carry = want; // the vector before, its last byte going first
    for (unsigned at = 0;; at += 16) {
        auto *p = reinterpret_cast<__m128i *>(list + at);
        __m128i v = _mm_load_si128(p);
        unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, want));
        __m128i up = _mm_or_si128(_mm_slli_si128(v, 1), _mm_srli_si128(carry, 15));
        if (m != 0) {
            unsigned k = (unsigned)__builtin_ctz(m);
            __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i *>(kThrough.m[k]));
            _mm_store_si128(p, _mm_or_si128(_mm_and_si128(mask, up), _mm_andnot_si128(mask, v)));
            return at + k;
        }
        _mm_store_si128(p, up);
        carry = v;
    }
#else
    unsigned j = 0;
    while (list[j] != c) j++;
    std::memmove(list + 1, list, j);
    list[0] = c;
    return j;
#endif
}

enum { kRunA = 0, kRunB = 1 };

// The last column: the byte before each sorted rotation, into last; the
// place of rotation 0 and the bytes used.
uint32_t LastColumn(const unsigned char *blk, const uint32_t *sa, uint32_t n,
                    unsigned char *last, bool *used) {
    uint32_t origPtr = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t p = sa[i];
        if (p == 0) {
            origPtr = i;
            p = n;
        }
        last[i] = blk[p - 1];
    }
    for (uint32_t i = 0; i < n; i++) used[blk[i]] = true;
    return origPtr;
}

// Move-to-front over the last column, runs of zeros as RUNA/RUNB digits,
// then the end of block. Returns the symbols made.
int MoveToFront(const unsigned char *last, uint32_t n, const bool *used, int nInUse,
                uint16_t *mtfv, uint32_t *freq) {
    alignas(16) unsigned char list[256];
    int k = 0;
    for (int c = 0; c < 256; c++) {
        if (used[c]) list[k++] = (unsigned char)c;
    }
    for (int c = 0; c < 256; c++) {
        if (!used[c]) list[k++] = (unsigned char)c;
    }
    std::memset(freq, 0, kBzMaxAlpha * sizeof(uint32_t));
    int out = 0;
    uint32_t zeros = 0;
    auto flushZeros = [&]() {
        zeros--;
        for (;;) {
            uint16_t d = (zeros & 1) ? kRunB : kRunA;
            mtfv[out++] = d;
            freq[d]++;
            if (zeros < 2) break;
            zeros = (zeros - 2) / 2;
        }
        zeros = 0;
    };
    for (uint32_t i = 0; i < n; i++) {
        unsigned char c = last[i];
        if (list[0] == c) {
            zeros++;
            continue;
        }
        if (zeros > 0) flushZeros();
        unsigned j = ToFront(list, c);
        mtfv[out++] = (uint16_t)(j + 1);
        freq[j + 1]++;
    }
    if (zeros > 0) flushZeros();
    mtfv[out++] = (uint16_t)(nInUse + 1);
    freq[nInUse + 1]++;
    return out;
}

// Bits out, the first in a byte's high bit; the buffer grows on Room.
struct BitOut {
    unsigned char **buf;
    size_t *room;
    size_t at;    // bytes written
    uint64_t acc; // the low n bits are pending
    int n;

    bool Room(size_t bytes) {
        size_t want = at + bytes + 16;
        if (want <= *room) return true;
        size_t r = *room * 2 > want ? *room * 2 : want;
        auto *grown = static_cast<unsigned char *>(std::realloc(*buf, r));
        if (grown == nullptr) return false;
        *buf = grown;
        *room = r;
        return true;
    }
    // k <= 32 bits of v.
    inline void Put(uint32_t v, int k) {
        acc = acc << k | v;
        n += k;
        if (n >= 32) {
            n -= 32;
            uint32_t w = (uint32_t)(acc >> n);
            unsigned char *p = *buf + at;
            p[0] = (unsigned char)(w >> 24);
            p[1] = (unsigned char)(w >> 16);
            p[2] = (unsigned char)(w >> 8);
            p[3] = (unsigned char)w;
            at += 4;
        }
    }
    void Finish() {
        while (n >= 8) {
            n -= 8;
            (*buf)[at++] = (unsigned char)(acc >> n);
        }
        if (n > 0) (*buf)[at++] = (unsigned char)(acc << (8 - n));
        n = 0;
    }
};

} // namespace

struct BzEncScratch {
    int level;
    uint32_t cap;            // bytes a block may hold after run-length coding
    unsigned char *blk;      // the block, with the sort's room after it
    uint32_t *sa;
    uint32_t *rank;
    uint32_t *bucket;
    unsigned char *done;
    uint64_t *keys;
    unsigned char *tie;
    uint16_t *mtfv;          // the block's symbols
    unsigned char *selector; // a table per 50 of them
    BzTables tables;
};

BzEncScratch *BzEncScratchNew(int level) {
    auto *s = static_cast<BzEncScratch *>(std::calloc(1, sizeof(BzEncScratch)));
    if (s == nullptr) return nullptr;
    s->level = level;
    s->cap = kLevelBlock * (uint32_t)level;
    size_t cap = s->cap;
    s->blk = static_cast<unsigned char *>(std::malloc(cap + kBzSortPad));
    s->sa = static_cast<uint32_t *>(std::malloc(cap * sizeof(uint32_t)));
    s->rank = static_cast<uint32_t *>(std::malloc(cap * sizeof(uint32_t)));
    s->bucket = static_cast<uint32_t *>(std::malloc(65537 * sizeof(uint32_t)));
    s->done = static_cast<unsigned char *>(std::malloc(65536));
    s->keys = static_cast<uint64_t *>(std::malloc(2 * cap * sizeof(uint64_t)));
    s->tie = static_cast<unsigned char *>(std::malloc(cap));
    s->mtfv = static_cast<uint16_t *>(std::malloc((cap + 1) * sizeof(uint16_t)));
    s->selector = static_cast<unsigned char *>(std::malloc(cap / kBzGroupSize + 2));
    if (!s->blk || !s->sa || !s->rank || !s->bucket || !s->done || !s->keys || !s->tie || !s->mtfv || !s->selector) {
        BzEncScratchFree(s);
        return nullptr;
    }
    return s;
}

void BzEncScratchFree(BzEncScratch *s) {
    std::free(s->blk);
    std::free(s->sa);
    std::free(s->rank);
    std::free(s->bucket);
    std::free(s->done);
    std::free(s->keys);
    std::free(s->tie);
    std::free(s->mtfv);
    std::free(s->selector);
    std::free(s);
}

namespace {

// One block of n bytes (in s->blk) of check crc.
bool WriteBlock(BzEncScratch *s, uint32_t n, uint32_t crc, BitOut &bo) {
    BzSortArrays ar{s->blk, s->sa, s->rank, s->tie, s->bucket, s->done, s->keys, false};
    BzSortBlock(ar, n);

    bool used[256] = {};
    // The sort's tie marks are done with: the column goes there.
    unsigned char *last = s->tie;
    uint32_t origPtr = LastColumn(s->blk, s->sa, n, last, used);
    int nInUse = 0;
    unsigned used16 = 0;
    for (int c = 0; c < 256; c++) {
        if (used[c]) {
            nInUse++;
            used16 |= 0x8000u >> (c / 16);
        }
    }
    int alphaSize = nInUse + 2;
    uint32_t mtfFreq[kBzMaxAlpha];
    int nMTF = MoveToFront(last, n, used, nInUse, s->mtfv, mtfFreq);
    BzTables &t = s->tables;
    BzChooseTables(s->mtfv, nMTF, alphaSize, mtfFreq, &t, s->selector);

    // The selectors move-to-front coded, in place.
    unsigned char order[kBzMaxGroups] = {0, 1, 2, 3, 4, 5};
    uint64_t bits = 48 + 32 + 1 + 24 + 16 + 3 + 15;
    for (int c = 0; c < 16; c++) bits += (used16 >> (15 - c) & 1) ? 16 : 0;
    for (int i = 0; i < t.nSelectors; i++) {
        unsigned char v = s->selector[i], j = 0;
        while (order[j] != v) j++;
        for (unsigned char k = j; k > 0; k--) order[k] = order[k - 1];
        order[0] = v;
        s->selector[i] = j;
        bits += j + 1u;
    }
    for (int g = 0; g < t.nGroups; g++) {
        int curr = t.len[g][0];
        bits += 5;
        for (int v = 0; v < alphaSize; v++) {
            int l = t.len[g][v];
            bits += 2u * (unsigned)(l > curr ? l - curr : curr - l) + 1;
            curr = l;
            bits += (uint64_t)t.freq[g][v] * (unsigned)l;
        }
    }
    if (!bo.Room((size_t)(bits / 8 + 8))) return false;

    bo.Put(0x314159, 24);
    bo.Put(0x265359, 24);
    bo.Put(crc, 32);
    bo.Put(0, 1); // never randomised
    bo.Put(origPtr, 24);
    bo.Put(used16, 16);
    for (int c = 0; c < 16; c++) {
        if (!(used16 >> (15 - c) & 1)) continue;
        unsigned m = 0;
        for (int k = 0; k < 16; k++) m |= used[c * 16 + k] ? 0x8000u >> k : 0;
        bo.Put(m, 16);
    }
    bo.Put((uint32_t)t.nGroups, 3);
    bo.Put((uint32_t)t.nSelectors, 15);
    for (int i = 0; i < t.nSelectors; i++) {
        int j = s->selector[i];
        bo.Put((1u << (j + 1)) - 2, j + 1);
    }
    for (int g = 0; g < t.nGroups; g++) {
        int curr = t.len[g][0];
        bo.Put((uint32_t)curr, 5);
        for (int v = 0; v < alphaSize; v++) {
            int l = t.len[g][v];
            for (; curr < l; curr++) bo.Put(2, 2);
            for (; curr > l; curr--) bo.Put(3, 2);
            bo.Put(0, 1);
        }
    }
    // The symbols: the selectors' original values are gone, so they are
    // followed through the move-to-front again.
    unsigned char mtf[kBzMaxGroups] = {0, 1, 2, 3, 4, 5};
    for (int i = 0, sel = 0; i < nMTF; i += kBzGroupSize, sel++) {
        unsigned char j = s->selector[sel], g = mtf[j];
        for (; j > 0; j--) mtf[j] = mtf[j - 1];
        mtf[0] = g;
        const unsigned char *len = t.len[g];
        const uint32_t *code = t.code[g];
        int e = i + kBzGroupSize < nMTF ? i + kBzGroupSize : nMTF;
        for (int k = i; k < e; k++) {
            uint16_t v = s->mtfv[k];
            bo.Put(code[v], len[v]);
        }
    }
    return true;
}

} // namespace

bool BzEncodeStream(const unsigned char *in, size_t len, int level, BzEncScratch *s,
                    unsigned char **out, size_t *outRoom, size_t *outLen) {
    if (level < 1 || level > s->level) return false;
    BitOut bo{out, outRoom, 0, 0, 0};
    if (!bo.Room(32)) return false;
    bo.Put('B' << 16 | 'Z' << 8 | 'h', 24);
    bo.Put((uint32_t)('0' + level), 8);
    uint32_t limit = kLevelBlock * (uint32_t)level - kBlockSlack;
    static_assert(kBlockSlack >= kRunMax, "a block stays within the level's size");
    uint32_t combined = 0;
    for (size_t at = 0; at < len;) {
        uint32_t n;
        size_t took = Rle1(in + at, len - at, s->blk, limit, &n);
        uint32_t crc = ~BzCrcRun(0xFFFFFFFFu, in + at, took); // the block's check
        combined = (combined << 1 | combined >> 31) ^ crc;
        if (!WriteBlock(s, n, crc, bo)) return false;
        at += took;
    }
    if (!bo.Room(16)) return false;
    bo.Put(0x177245, 24);
    bo.Put(0x385090, 24);
    bo.Put(combined, 32);
    bo.Finish();
    *outLen = bo.at;
    return true;
}

} // namespace vok
