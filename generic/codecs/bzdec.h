// bzdec.h -- a bzip2 stream decoder for whole pieces held in memory
// (bzdec.cpp: streams and blocks, bzbwt.cpp: the inverse BWT, the run
// undoing and the block check). Plain C++, no Tcl: it runs on workers.
//
// It takes only what it decodes exactly as bzip2's own decoder does:
// anything else (damage of any kind, a randomised block, a code table
// that is not a whole prefix code, input not ending where a stream does)
// is a refusal, and the caller decodes the piece through bzip2 instead.

#ifndef VOK_BZDEC_H
#define VOK_BZDEC_H

#include <cstddef>
#include <cstdint>

namespace vok {

// A worker's arrays, kept from block to block: made at the first block's
// size and grown to a larger level's.
struct BzScratch;

BzScratch *BzScratchNew();
void BzScratchFree(BzScratch *s);

// The growing output of a decode: malloc'ed bytes, grown by realloc.
struct BzOut {
    unsigned char *buf; // NULL, or room bytes
    size_t len;         // bytes made
    size_t room;        // bytes allocated
};

// Decodes in[0..len), one or more whole streams one after another, onto
// out, with the arrays in *scratch (made there when NULL). True when all
// of it decoded and every check held; false on anything else (out then
// holds no meaning) and without memory.
bool BzDecode(BzScratch **scratch, const unsigned char *in, size_t len, BzOut *out);

// ------------------------------------------------- shared with bzbwt.cpp

constexpr int kBzLevelBlock = 100000; // block bytes a level allows
constexpr uint32_t kBzMaxBlock = 9 * kBzLevelBlock;
// The inverse BWT's chains and the bytes of their chunks: its pool of
// chunks holds this much beyond a block's bytes.
constexpr int kBzChains = 32;
constexpr uint32_t kBzChunk = 4096;
constexpr size_t kBzPoolExtra = (kBzChains + 1) * kBzChunk;

// The block's bytes after the inverse MTF: ll[0..n) with their counts;
// ends with the block's stored check.
struct BzBlock {
    uint8_t *ll;           // the bytes, room for the level's block size and
                           // kBzPoolExtra (the inverse BWT's pool after)
    uint8_t *text;         // the inverse BWT's text, as many as ll
    uint32_t *tt;          // the inverse BWT's vector, as many
    uint32_t counts[256];  // occurrences of each byte in ll
    uint32_t n;            // bytes in ll
    uint32_t origPtr;      // the original string's row
    uint32_t crc;          // the stored check of the block's output
};

// bzip2's check (CRC-32, most significant bit first) carried over len bytes:
// a block's is ~BzCrcRun(0xFFFFFFFF, ...). The encoder's blocks use it too.
uint32_t BzCrcRun(uint32_t crc, const uint8_t *p, size_t len);

// The inverse BWT of the block, then the undoing of its runs onto out;
// false when the output's check is not the stored one, the runs are
// malformed or memory lacks.
bool BzBlockOutput(BzBlock *b, BzOut *out);

} // namespace vok

#endif
