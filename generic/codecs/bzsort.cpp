// bzsort.cpp -- the sort of a block's rotations for bzip2's transform.
//
// The rotations are bucketed by their first two bytes. The big buckets
// (by the first byte) are then taken smallest first: each small bucket of
// the big one not in order yet is sorted by a three-way radix quicksort on
// 8-byte big-endian words read from the block with its start copied after
// its end, down to kDepth bytes; then the big bucket, in order, puts in
// order every small bucket that ends with its byte (a rotation one byte
// before each of its rotations), its own included, as a scan of it.
// Rotations still equal at kDepth bytes (long repeats, periodic data) are
// finished by prefix doubling over the ranks of the groups so far: each
// pass sorts a group by the rank of the rotation h bytes on, which doubles
// h, until no group is left or h reaches the block's length (then the
// rotations left equal are the same, and their order does not matter). A
// quicksort that spends more than its budget (inputs built against its
// pivots) leaves everything to the doubling, from the buckets on: O(n log
// n) on any input.

#include "bzenc.h"

#include <algorithm>
#include <cstring>

namespace vok {

namespace {

// Bytes compared by the quicksort before the doubling takes over: two of
// the buckets, then 16 words.
constexpr uint32_t kDepth = 2 + 8 * 16;
static_assert(kDepth + 16 <= kBzSortPad, "the words read stay in the block's tail");

// Groups this small are sorted by insertion.
constexpr uint32_t kSmall = 16;

inline uint64_t Word(const unsigned char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap64(v);
#endif
}

struct Sorter {
    const unsigned char *blk;
    long long budget; // words the quicksort may still read
    bool tied;        // rotations were left equal at kDepth bytes
};

// Rotations a and b compared from byte d to kDepth.
inline int Compare(const unsigned char *blk, uint32_t a, uint32_t b, uint32_t d) {
    for (; d < kDepth; d += 8) {
        uint64_t x = Word(blk + a + d), y = Word(blk + b + d);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

void Insertion(Sorter &s, uint32_t *a, uint32_t n, uint32_t d) {
    for (uint32_t i = 1; i < n; i++) {
        uint32_t v = a[i], j = i;
        for (; j > 0; j--) {
            int c = Compare(s.blk, v, a[j - 1], d);
            if (c == 0) s.tied = true;
            if (c >= 0) break;
            a[j] = a[j - 1];
        }
        a[j] = v;
    }
}

inline uint64_t Median3(uint64_t a, uint64_t b, uint64_t c) {
    if (a < b) return b < c ? b : (a < c ? c : a);
    return a < c ? a : (b < c ? c : b);
}

uint64_t Pivot(const unsigned char *blk, const uint32_t *a, uint32_t n, uint32_t d) {
    auto k = [&](uint32_t i) { return Word(blk + a[i] + d); };
    if (n < 128) return Median3(k(0), k(n / 2), k(n - 1));
    uint32_t e = n / 8;
    return Median3(Median3(k(0), k(e), k(2 * e)), Median3(k(3 * e), k(4 * e), k(5 * e)),
                   Median3(k(6 * e), k(7 * e), k(n - 1)));
}

// Sorts a[0..n) of rotations equal in their first d bytes.
void Quick(Sorter &s, uint32_t *a, uint32_t n, uint32_t d) {
    while (n > 1) {
        if (s.budget < 0) return;
        if (d >= kDepth) { // the doubling's part
            s.tied = true;
            return;
        }
        if (n <= kSmall) {
            Insertion(s, a, n, d);
            return;
        }
        s.budget -= n;
        uint64_t v = Pivot(s.blk, a, n, d);
        uint32_t lt = 0, i = 0, gt = n;
        while (i < gt) {
            uint64_t k = Word(s.blk + a[i] + d);
            if (k < v) {
                std::swap(a[lt++], a[i++]);
            } else if (k > v) {
                std::swap(a[i], a[--gt]);
            } else {
                i++;
            }
        }
        // The two smaller parts by recursion, the largest in the loop.
        uint32_t nl = lt, ne = gt - lt, ng = n - gt;
        if (ne >= nl && ne >= ng) {
            Quick(s, a, nl, d);
            Quick(s, a + gt, ng, d);
            a += lt;
            n = ne;
            d += 8;
        } else if (nl >= ng) {
            Quick(s, a + lt, ne, d + 8);
            Quick(s, a + gt, ng, d);
            n = nl;
        } else {
            Quick(s, a, nl, d);
            Quick(s, a + lt, ne, d + 8);
            a += gt;
            n = ng;
        }
    }
}

// One pass of a radix sort: src to dst by the digit of `bits` bits at
// shift, keeping the order of equal digits.
template <int bits>
void RadixPass(const uint64_t *src, uint64_t *dst, uint32_t m, int shift) {
    constexpr uint32_t kMask = (1u << bits) - 1;
    uint32_t cnt[1u << bits] = {};
    for (uint32_t i = 0; i < m; i++) cnt[(src[i] >> shift) & kMask]++;
    uint32_t sum = 0;
    for (uint32_t &c : cnt) {
        uint32_t t = c;
        c = sum;
        sum += t;
    }
    for (uint32_t i = 0; i < m; i++) dst[cnt[(src[i] >> shift) & kMask]++] = src[i];
}

// Sorts m words by their high half (below 2^24): by insertion when m is
// small, else by a radix sort of 24 bits through tmp (m more words). (A
// quicksort's pivots the regular keys of periodic data defeat.)
static_assert(9 * 100000 < (1 << 24), "a rank has 24 bits");
void SortKeys(uint64_t *w, uint32_t m, uint64_t *tmp) {
    if (m < 32) {
        for (uint32_t i = 1; i < m; i++) {
            uint64_t v = w[i];
            uint32_t j = i;
            for (; j > 0 && w[j - 1] > v; j--) w[j] = w[j - 1];
            w[j] = v;
        }
    } else if (m < 8192) {
        RadixPass<8>(w, tmp, m, 32);
        RadixPass<8>(tmp, w, m, 40);
        RadixPass<8>(w, tmp, m, 48);
        std::memcpy(w, tmp, m * sizeof(uint64_t));
    } else {
        RadixPass<12>(w, tmp, m, 32);
        RadixPass<12>(tmp, w, m, 44);
    }
}

// Prefix doubling over the groups the tie marks leave, sa sorted by the
// first h bytes of each rotation.
void Double(const BzSortArrays &ar, uint32_t n, uint32_t h) {
    uint32_t *sa = ar.sa, *rank = ar.rank;
    unsigned char *tie = ar.tie;
    // A rotation's rank: the last place of its group.
    uint32_t end = n - 1;
    for (uint32_t k = n; k-- > 0;) {
        if (k + 1 < n && !tie[k + 1]) end = k;
        rank[sa[k]] = end;
    }
    bool more = true;
    while (more && h < n) {
        more = false;
        auto key = [&](uint32_t p) {
            uint32_t q = p + h;
            return rank[q >= n ? q - n : q];
        };
        for (uint32_t k = 0; k < n;) {
            uint32_t e = rank[sa[k]];
            if (e == k) {
                k++;
                continue;
            }
            uint32_t first = key(sa[k]);
            uint32_t j = k + 1;
            while (j <= e && key(sa[j]) == first) j++;
            if (j > e) { // all equal: the group stays as it is
                more = true;
                k = e + 1;
                continue;
            }
            // Sorted as words: the key above the start.
            uint64_t *w = ar.keys;
            uint32_t m = e - k + 1;
            for (j = 0; j < m; j++) w[j] = (uint64_t)key(sa[k + j]) << 32 | sa[k + j];
            SortKeys(w, m, w + m);
            sa[k] = (uint32_t)w[0];
            for (j = 1; j < m; j++) {
                sa[k + j] = (uint32_t)w[j];
                tie[k + j] = (w[j] >> 32) == (w[j - 1] >> 32);
                more |= tie[k + j] != 0;
            }
            uint32_t last = e;
            for (j = e + 1; j-- > k;) {
                if (j < e && !tie[j + 1]) last = j;
                rank[sa[j]] = last;
            }
            k = e + 1;
        }
        h *= 2;
    }
}

} // namespace

namespace {

// The block's rotations into sa by their first two bytes; bucket[b] is
// where small bucket b starts (bucket[65536] = n).
void Buckets(const BzSortArrays &ar, uint32_t n) {
    const unsigned char *blk = ar.blk;
    uint32_t *cnt = ar.bucket;
    std::memset(cnt, 0, 65537 * sizeof(uint32_t));
    for (uint32_t i = 0; i < n; i++) cnt[(blk[i] << 8 | blk[i + 1]) + 1]++;
    for (uint32_t b = 1; b <= 65536; b++) cnt[b] += cnt[b - 1];
    for (uint32_t i = 0; i < n; i++) ar.sa[cnt[blk[i] << 8 | blk[i + 1]]++] = i;
    for (uint32_t b = 65536; b > 0; b--) cnt[b] = cnt[b - 1];
    cnt[0] = 0;
}

// Sorts by buckets, quicksort and the scans; false when the quicksort ran
// out of budget. *tied is set when rotations were left equal at kDepth
// bytes, maybe out of order, and so the scans' rotations one byte before.
bool SortBuckets(const BzSortArrays &ar, uint32_t n, bool *tied) {
    const unsigned char *blk = ar.blk;
    uint32_t *sa = ar.sa, *start = ar.bucket;
    unsigned char *done = ar.done;
    std::memset(done, 0, 65536);
    int order[256];
    auto big = [&](int c) { return start[(c + 1) << 8] - start[c << 8]; };
    for (int c = 0; c < 256; c++) order[c] = c;
    std::sort(order, order + 256, [&](int x, int y) { return big(x) < big(y); });
    bool bigDone[256] = {};
    Sorter s{blk, ar.doublingOnly ? -1 : (long long)n * 128 + (1 << 20), false};
    for (int ss : order) {
        for (int j = 0; j < 256; j++) {
            int b = ss << 8 | j;
            if (j == ss || done[b]) continue;
            uint32_t lo = start[b], m = start[b + 1] - lo;
            if (m > 1) Quick(s, sa + lo, m, 2);
            if (s.budget < 0) return false;
            done[b] = 1;
        }
        *tied |= s.tied;
        // The small buckets (c, ss) from the big bucket ss, in its order:
        // from its ends inwards, (ss, ss) being filled as it is scanned.
        long long head[256], tail[256];
        for (int c = 0; c < 256; c++) {
            head[c] = start[c << 8 | ss];
            tail[c] = (long long)start[(c << 8 | ss) + 1] - 1;
        }
        long long lo = start[ss << 8], hi = (long long)start[(ss + 1) << 8] - 1;
        for (long long j = lo; j < head[ss]; j++) {
            uint32_t k = sa[j] == 0 ? n - 1 : sa[j] - 1;
            unsigned char c = blk[k];
            if (!bigDone[c]) sa[head[c]++] = k;
        }
        for (long long j = hi; j > tail[ss]; j--) {
            uint32_t k = sa[j] == 0 ? n - 1 : sa[j] - 1;
            unsigned char c = blk[k];
            if (!bigDone[c]) sa[tail[c]--] = k;
        }
        for (int c = 0; c < 256; c++) done[c << 8 | ss] = 1;
        bigDone[ss] = true;
    }
    return true;
}

} // namespace

void BzSortBlock(const BzSortArrays &ar, uint32_t n) {
    unsigned char *blk = ar.blk;
    uint32_t *sa = ar.sa;
    unsigned char *tie = ar.tie;
    for (size_t j = 0; j < kBzSortPad; j++) blk[n + j] = blk[j % n];
    Buckets(ar, n);
    uint32_t h = kDepth;
    bool tied = false;
    tie[0] = 0;
    if (SortBuckets(ar, n, &tied)) {
        // Neighbours still equal at kDepth bytes.
        for (uint32_t k = 1; k < n && tied; k++) {
            uint32_t x = sa[k - 1], y = sa[k];
            tie[k] = blk[x] == blk[y] && blk[x + 1] == blk[y + 1] && Compare(blk, x, y, 2) == 0;
        }
    } else {
        // Back to the buckets' order; the doubling does the rest.
        Buckets(ar, n);
        for (uint32_t k = 1; k < n; k++) {
            uint32_t x = sa[k], y = sa[k - 1];
            tie[k] = blk[x] == blk[y] && blk[x + 1] == blk[y + 1];
        }
        tied = true;
        h = 2;
    }
    if (tied) Double(ar, n, h);
}

} // namespace vok
