// bzsort.cpp -- the sort of a block's rotations for bzip2's transform.
//
// The rotations are bucketed by their first two bytes, then each bucket is
// sorted by a three-way radix quicksort on 8-byte big-endian words read
// from the block with its start copied after its end, down to kDepth bytes.
// Rotations still equal there (long repeats, periodic data) are finished
// by prefix doubling over the ranks of the groups so far: each pass sorts a
// group by the rank of the rotation h bytes on, which doubles h, until no
// group is left or h reaches the block's length (then the rotations left
// equal are the same, and their order does not matter). A quicksort that
// spends more than its budget (inputs built against its pivots) leaves
// everything to the doubling, from the buckets on: O(n log n) on any input.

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
    uint32_t *sa;
    unsigned char *tie; // tie[k]: sa[k] equals sa[k-1] so far
    long long budget;   // words the quicksort may still read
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
        while (j > 0 && Compare(s.blk, v, a[j - 1], d) < 0) {
            a[j] = a[j - 1];
            j--;
        }
        a[j] = v;
    }
    size_t at = (size_t)(a - s.sa);
    for (uint32_t i = 1; i < n; i++) {
        if (Compare(s.blk, a[i - 1], a[i], d) == 0) s.tie[at + i] = 1;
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
        if (d >= kDepth) {
            size_t at = (size_t)(a - s.sa);
            std::memset(s.tie + at + 1, 1, n - 1);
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
            std::sort(sa + k, sa + e + 1, [&](uint32_t x, uint32_t y) { return key(x) < key(y); });
            for (j = k + 1; j <= e; j++) {
                tie[j] = key(sa[j]) == key(sa[j - 1]);
                more |= tie[j] != 0;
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

uint32_t BzSortBlock(const BzSortArrays &ar, uint32_t n) {
    unsigned char *blk = ar.blk;
    uint32_t *sa = ar.sa;
    for (size_t j = 0; j < kBzSortPad; j++) blk[n + j] = blk[j % n];
    std::memset(ar.tie, 0, n);

    // Buckets by the first two bytes.
    uint32_t *cnt = ar.bucket;
    std::memset(cnt, 0, 65537 * sizeof(uint32_t));
    for (uint32_t i = 0; i < n; i++) cnt[(blk[i] << 8 | blk[i + 1]) + 1]++;
    for (uint32_t b = 1; b <= 65536; b++) cnt[b] += cnt[b - 1];
    for (uint32_t i = 0; i < n; i++) sa[cnt[blk[i] << 8 | blk[i + 1]]++] = i;
    // cnt[b] is now the end of bucket b.

    Sorter s{blk, sa, ar.tie, (long long)n * 128 + (1 << 20)};
    uint32_t start = 0;
    for (uint32_t b = 0; b < 65536 && s.budget >= 0; b++) {
        uint32_t stop = cnt[b];
        if (stop - start > 1) Quick(s, sa + start, stop - start, 2);
        start = stop;
    }
    bool tied = false;
    uint32_t h = kDepth;
    if (s.budget < 0) {
        // Back to the buckets' order; the doubling does the rest.
        for (uint32_t k = 1; k < n; k++) {
            uint32_t x = sa[k], y = sa[k - 1];
            ar.tie[k] = blk[x] == blk[y] && blk[x + 1] == blk[y + 1];
        }
        tied = true;
        h = 2;
    } else {
        for (uint32_t k = 1; k < n && !tied; k++) tied = ar.tie[k] != 0;
    }
    if (tied) Double(ar, n, h);
    for (uint32_t k = 0; k < n; k++) {
        if (sa[k] == 0) return k;
    }
    return 0;
}

} // namespace vok
