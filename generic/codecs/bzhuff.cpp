// bzhuff.cpp -- bzip2's Huffman stage: the tables of a block and the
// table chosen for each run of 50 symbols. The first tables split the
// alphabet into ranges of about equal counts; then a few passes give each
// run the table that codes it shortest and remake every table from the
// symbols it was given.

#include "bzenc.h"

#include <algorithm>
#include <cstring>

namespace vok {

namespace {

constexpr int kPasses = 4;
constexpr int kMaxLen = 17; // longest code made (the format allows 20)

// Code lengths of a Huffman code for freq (a count of 0 taken as 1), none
// longer than kMaxLen: while one is, the counts are halved (rounded up) and
// the code made again.
void MakeLengths(unsigned char *len, const uint32_t *freq, int alphaSize) {
    uint32_t w[kBzMaxAlpha];
    for (int i = 0; i < alphaSize; i++) w[i] = freq[i] == 0 ? 1 : freq[i];
    int order[kBzMaxAlpha];
    uint64_t nodeW[2 * kBzMaxAlpha];
    int parent[2 * kBzMaxAlpha];
    unsigned char depth[2 * kBzMaxAlpha];
    for (;;) {
        for (int i = 0; i < alphaSize; i++) order[i] = i;
        std::sort(order, order + alphaSize, [&](int a, int b) { return w[a] < w[b]; });
        int m = alphaSize;
        for (int i = 0; i < m; i++) nodeW[i] = w[order[i]];
        // Two queues: the leaves in order, and the inner nodes as made (in
        // order too); a leaf goes first on equal weights.
        int leaf = 0, inner = m;
        for (int next = m; next < 2 * m - 1; next++) {
            int pick[2];
            for (int &p : pick) {
                if (leaf < m && (inner >= next || nodeW[leaf] <= nodeW[inner])) {
                    p = leaf++;
                } else {
                    p = inner++;
                }
            }
            nodeW[next] = nodeW[pick[0]] + nodeW[pick[1]];
            parent[pick[0]] = parent[pick[1]] = next;
        }
        depth[2 * m - 2] = 0;
        int longest = 0;
        for (int i = 2 * m - 3; i >= 0; i--) {
            int d = depth[parent[i]] + 1;
            depth[i] = (unsigned char)(d > 255 ? 255 : d);
            if (i < m && d > longest) longest = d;
        }
        if (longest <= kMaxLen) {
            for (int i = 0; i < m; i++) len[order[i]] = depth[i];
            return;
        }
        for (int i = 0; i < alphaSize; i++) w[i] = 1 + w[i] / 2;
    }
}

// Canonical codes as bzip2's decoder reads them: by length, then symbol.
void AssignCodes(uint32_t *code, const unsigned char *len, int alphaSize) {
    uint32_t vec = 0;
    for (int n = 1; n <= kMaxLen; n++) {
        for (int i = 0; i < alphaSize; i++) {
            if (len[i] == n) code[i] = vec++;
        }
        vec <<= 1;
    }
}

int GroupsFor(int nMTF) {
    if (nMTF < 200) return 2;
    if (nMTF < 600) return 3;
    if (nMTF < 1200) return 4;
    if (nMTF < 2400) return 5;
    return 6;
}

} // namespace

void BzChooseTables(const uint16_t *mtfv, int nMTF, int alphaSize, const uint32_t *mtfFreq,
                    BzTables *t, unsigned char *selector) {
    const int nGroups = GroupsFor(nMTF);
    t->nGroups = nGroups;
    // First tables: cheap inside a range of symbols of about equal counts.
    int nPart = nGroups, gs = 0;
    long remF = nMTF;
    while (nPart > 0) {
        long tFreq = remF / nPart, aFreq = 0;
        int ge = gs - 1;
        while (aFreq < tFreq && ge < alphaSize - 1) aFreq += mtfFreq[++ge];
        if (ge > gs && nPart != nGroups && nPart != 1 && (nGroups - nPart) % 2 == 1) {
            aFreq -= mtfFreq[ge--];
        }
        for (int v = 0; v < alphaSize; v++) {
            t->len[nPart - 1][v] = (unsigned char)(v >= gs && v <= ge ? 0 : 15);
        }
        nPart--;
        gs = ge + 1;
        remF -= aFreq;
    }

    int nSelectors = 0;
    for (int pass = 0; pass < kPasses; pass++) {
        std::memset(t->freq, 0, sizeof t->freq);
        // Four 16-bit costs to a word: tables 0..3, then 4 and 5.
        uint64_t cost0[kBzMaxAlpha], cost1[kBzMaxAlpha];
        for (int v = 0; v < alphaSize; v++) {
            uint64_t c0 = 0, c1 = 0;
            for (int g = 0; g < nGroups; g++) {
                uint64_t l = t->len[g][v];
                if (g < 4) {
                    c0 |= l << (16 * g);
                } else {
                    c1 |= l << (16 * (g - 4));
                }
            }
            cost0[v] = c0;
            cost1[v] = c1;
        }
        nSelectors = 0;
        for (int gs2 = 0; gs2 < nMTF; gs2 += kBzGroupSize) {
            int ge = std::min(gs2 + kBzGroupSize, nMTF);
            uint64_t c0 = 0, c1 = 0;
            for (int i = gs2; i < ge; i++) {
                c0 += cost0[mtfv[i]];
                c1 += cost1[mtfv[i]];
            }
            int best = 0;
            unsigned bestCost = (unsigned)(c0 & 0xffff);
            for (int g = 1; g < nGroups; g++) {
                unsigned c = (unsigned)((g < 4 ? c0 >> (16 * g) : c1 >> (16 * (g - 4))) & 0xffff);
                if (c < bestCost) {
                    bestCost = c;
                    best = g;
                }
            }
            selector[nSelectors++] = (unsigned char)best;
            uint32_t *f = t->freq[best];
            for (int i = gs2; i < ge; i++) f[mtfv[i]]++;
        }
        for (int g = 0; g < nGroups; g++) MakeLengths(t->len[g], t->freq[g], alphaSize);
    }
    t->nSelectors = nSelectors;
    for (int g = 0; g < nGroups; g++) AssignCodes(t->code[g], t->len[g], alphaSize);
}

} // namespace vok
