// bzenc.h -- a bzip2 stream encoder of Vok's own (bzenc.cpp, bzsort.cpp,
// bzhuff.cpp), for the workers of bz2 on threads: plain C++, no Tcl call.
// The stream is the standard one bzip2 reads: "BZh" and the level digit,
// blocks (run-length coding of runs of 4 and more, the sort of the block's
// rotations, move-to-front and zero-run coding, up to six Huffman tables
// chosen per 50 symbols), the end-of-stream marker and the stream check.

#ifndef VOK_BZENC_H
#define VOK_BZENC_H

#include <cstddef>
#include <cstdint>

namespace vok {

// A worker's arrays, made for the largest block of a level and kept for
// every stream it encodes at that level or below.
struct BzEncScratch;

// Scratch for blocks of the level given (1..9), or NULL without memory.
BzEncScratch *BzEncScratchNew(int level);
void BzEncScratchFree(BzEncScratch *s);

// Encodes len bytes at in as one whole stream of the level given (at most
// the level scratch was made for) into *out, of *outRoom bytes allocated
// with malloc, grown with realloc when it is short; *outLen is set to the
// stream's length. False without memory (*out stays valid).
bool BzEncodeStream(const unsigned char *in, size_t len, int level, BzEncScratch *s,
                    unsigned char **out, size_t *outRoom, size_t *outLen);

// ---- the parts, for bzenc.cpp

// Bytes of room after a block for the sort's cyclic tail (bzsort.cpp).
constexpr size_t kBzSortPad = 256;

struct BzSortArrays {
    unsigned char *blk; // the block, with kBzSortPad bytes of room after it
    uint32_t *sa;       // out: the rotations' starts in sorted order
    uint32_t *rank;     // work: n entries
    unsigned char *tie; // work: n entries
    uint32_t *bucket;   // work: 65537 entries
    unsigned char *done; // work: 65536 entries
    uint64_t *keys;      // work: 2n entries
    bool doublingOnly;   // no quicksort, as when it runs out of budget (tests)
};

// Sorts the n (>= 1) rotations of blk into sa. Fills blk's tail.
void BzSortBlock(const BzSortArrays &a, uint32_t n);

// The Huffman stage's choice for a block's symbols (bzhuff.cpp).
constexpr int kBzMaxGroups = 6;
constexpr int kBzMaxAlpha = 258;
constexpr int kBzGroupSize = 50;

struct BzTables {
    int nGroups;
    int nSelectors;
    unsigned char len[kBzMaxGroups][kBzMaxAlpha];  // code lengths, 1..17
    uint32_t code[kBzMaxGroups][kBzMaxAlpha];      // canonical codes
    uint32_t freq[kBzMaxGroups][kBzMaxAlpha];      // symbols coded with each table
};

// Chooses nGroups tables and one selector per 50 of the nMTF symbols in
// mtfv (alphabet alphaSize, counts in mtfFreq) into t and selector.
void BzChooseTables(const uint16_t *mtfv, int nMTF, int alphaSize, const uint32_t *mtfFreq,
                    BzTables *t, unsigned char *selector);

} // namespace vok

#endif
