// bzbwt.cpp -- the second half of a bzip2 block's decoding (bzdec.h): the
// inverse BWT as one walk over a 32-bit vector, the undoing of the runs of
// four equal bytes written straight to the output, and the block's check
// (bzip2's CRC-32, most significant bit first, eight bytes a step).

#include "bzdec.h"

#include <cstdlib>
#include <cstring>

namespace vok {

namespace {

constexpr uint32_t kCrcPoly = 0x04C11DB7u;

// slices[0][b]: the check of byte b; slices[k][b]: the same followed by k
// zero bytes.
struct CrcTables {
    uint32_t slices[8][256];
};

constexpr CrcTables BuildCrc() {
    CrcTables t{};
    for (uint32_t b = 0; b < 256; b++) {
        uint32_t c = b << 24;
        for (int i = 0; i < 8; i++) c = (c & 0x80000000u) ? (c << 1) ^ kCrcPoly : c << 1;
        t.slices[0][b] = c;
    }
    for (int k = 1; k < 8; k++) {
        for (int b = 0; b < 256; b++) {
            uint32_t c = t.slices[k - 1][b];
            t.slices[k][b] = (c << 8) ^ t.slices[0][c >> 24];
        }
    }
    return t;
}

constexpr CrcTables kCrc = BuildCrc();
static_assert(kCrc.slices[0][1] == kCrcPoly, "bzip2's polynomial");

// The walk's chains, their chunks and the block size from which it cuts
// the walk into them; the mark of a chain's first row, above every row's
// index (at most 900000, 20 bits).
constexpr int kChains = kBzChains;
constexpr uint32_t kChunk = kBzChunk;
constexpr uint32_t kPoolChunks = kBzMaxBlock / kChunk + kChains + 1;
constexpr uint16_t kNoChunk = 0xFFFF;
constexpr uint32_t kChainsFrom = 16384;
constexpr uint32_t kMark = 0x80000000u;
constexpr uint32_t kIndexMask = 0x7FFFFFu;
static_assert(kPoolChunks < kNoChunk, "chunk numbers fit");


// Makes room for need more bytes after out->len.
bool Room(BzOut *out, size_t need) {
    if (out->room - out->len >= need) return true;
    size_t room = out->room * 2 > out->len + need ? out->room * 2 : out->len + need;
    auto *grown = static_cast<unsigned char *>(std::realloc(out->buf, room));
    if (grown == nullptr) return false;
    out->buf = grown;
    out->room = room;
    return true;
}

// The walk's text from start for steps bytes, wrapping round its cycle
// as often as it takes (a vector of several cycles is no BWT, but it is
// decoded so that the block's check decides).
void WalkOne(const uint32_t *tt, uint32_t pos, uint32_t steps, uint8_t *text) {
    for (uint32_t i = 0; i < steps; i++) {
        uint32_t x = tt[pos];
        text[i] = (uint8_t)x;
        pos = (x >> 8) & kIndexMask;
    }
}

// The walk cut into chains that run side by side, so that their loads
// from the vector overlap instead of waiting one for another: chain 0
// starts where the text does, the others at rows spread over the vector,
// each marked; a chain ends where it meets another's mark. Their bytes go
// to chunks of pool, then to text in the order the chains follow one
// another. False when the chains from the text's start do not cover the
// whole vector (it holds more than one cycle).
bool WalkChains(uint32_t *tt, uint32_t n, uint32_t first, uint8_t *pool, uint8_t *text) {
    uint32_t start[kChains];  // each chain's first row
    uint32_t pos[kChains];    // its next row
    uint8_t *at[kChains];     // where its next byte goes
    uint8_t *lim[kChains];    // the end of its chunk
    uint32_t head[kChains];   // its first chunk
    uint32_t tail[kChains];   // its chunk being filled
    uint32_t meets[kChains];  // the row of the mark it met
    uint32_t made[kChains];   // its bytes
    int live[kChains];        // the chains still walking
    uint16_t chunkNext[kPoolChunks];
    int count = 0;
    uint32_t nextChunk = 0;
    for (int j = 0; j < kChains; j++) {
        uint32_t s = j == 0 ? first : (uint32_t)((uint64_t)n * (uint32_t)j / kChains);
        if (j > 0 && (tt[s] & kMark)) continue; // a row taken already
        tt[s] |= kMark;
        start[count] = s;
        head[count] = tail[count] = nextChunk;
        chunkNext[nextChunk] = kNoChunk;
        at[count] = pool + (size_t)nextChunk * kChunk;
        lim[count] = at[count] + kChunk;
        nextChunk++;
        // A chain's first row is its own mark: its byte is taken here.
        uint32_t x = tt[s];
        *at[count]++ = (uint8_t)x;
        pos[count] = (x >> 8) & kIndexMask;
        made[count] = 1;
        live[count] = count;
        count++;
    }
    int running = count;
    while (running > 0) {
        for (int k = 0; k < running; k++) {
            int j = live[k];
            uint32_t x = tt[pos[j]];
            if (x & kMark) {
                meets[j] = pos[j];
                live[k--] = live[--running];
                continue;
            }
            *at[j]++ = (uint8_t)x;
            made[j]++;
            pos[j] = (x >> 8) & kIndexMask;
            if (at[j] == lim[j]) {
                // Every row is walked once, so the pool's chunks suffice.
                chunkNext[tail[j]] = (uint16_t)nextChunk;
                tail[j] = nextChunk;
                chunkNext[nextChunk] = kNoChunk;
                at[j] = pool + (size_t)nextChunk * kChunk;
                lim[j] = at[j] + kChunk;
                nextChunk++;
            }
        }
    }
    // From chain 0, each chain's bytes in turn, the chain it met next.
    uint32_t done = 0;
    int j = 0;
    for (int step = 0; step < count; step++) {
        uint32_t left = made[j];
        for (uint32_t c = head[j]; left > 0; c = chunkNext[c]) {
            uint32_t k = left < kChunk ? left : kChunk;
            std::memcpy(text + done, pool + (size_t)c * kChunk, k);
            done += k;
            left -= k;
        }
        int next = 0;
        while (next < count && start[next] != meets[j]) next++;
        if (next == 0 || next == count) break;
        j = next;
    }
    for (int k = 0; k < count; k++) tt[start[k]] &= ~kMark;
    return done == n;
}

// The inverse BWT: row i of the sorted rotations ends in byte ll[i]; its
// rotation by one is row j, the next of those that end in that byte, and
// tt[j] holds i and the byte (i << 8 | ll[i]). From origPtr, each step
// gives the row after and its byte: the text in order. Every index placed
// is below n, so the walk stays in the vector whatever the data.
void InverseBwt(BzBlock *b) {
    uint32_t cf[256];
    uint32_t sum = 0;
    for (int c = 0; c < 256; c++) {
        cf[c] = sum;
        sum += b->counts[c];
    }
    const uint32_t n = b->n;
    const uint8_t *ll = b->ll;
    uint32_t *tt = b->tt;
    for (uint32_t i = 0; i < n; i++) tt[cf[ll[i]]++] = i << 8 | ll[i];
    if (n < kChainsFrom || !WalkChains(tt, n, b->origPtr, b->ll, b->text)) {
        WalkOne(tt, b->origPtr, n, b->text);
    }
}

} // namespace

uint32_t BzCrcRun(uint32_t crc, const uint8_t *p, size_t len) {
    const auto &s = kCrc.slices;
    for (; len >= 8; p += 8, len -= 8) {
        uint32_t x = crc ^ ((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
        crc = s[7][x >> 24] ^ s[6][(x >> 16) & 0xFF] ^ s[5][(x >> 8) & 0xFF] ^ s[4][x & 0xFF] ^
              s[3][p[4]] ^ s[2][p[5]] ^ s[1][p[6]] ^ s[0][p[7]];
    }
    for (; len > 0; p++, len--) crc = (crc << 8) ^ s[0][(crc >> 24) ^ *p];
    return crc;
}

bool BzBlockOutput(BzBlock *b, BzOut *out) {
    InverseBwt(b);
    const uint8_t *s = b->text;
    const uint8_t *end = s + b->n;
    // Every byte of the text makes at most one of output, but the count
    // after four equal ones: room for the rest is checked there.
    if (!Room(out, b->n)) return false;
    size_t start = out->len;
    uint8_t *o = out->buf + out->len;
    while (s < end) {
        // Bytes up to a run of four equal ones go out as they are.
        uint8_t c = *s++;
        *o++ = c;
        if (end - s < 3 || s[0] != c || s[1] != c || s[2] != c) continue;
        o[0] = o[1] = o[2] = c;
        o += 3;
        s += 3;
        // Four equal bytes: the next is the count of more. The text may
        // not end after the four (bzip2 always writes the count).
        if (s == end) return false;
        unsigned more = *s++;
        if (more > 0) {
            size_t made = (size_t)(o - out->buf);
            if ((size_t)(out->room - made) < more + (size_t)(end - s)) {
                out->len = made;
                if (!Room(out, more + (size_t)(end - s))) return false;
                o = out->buf + made;
            }
            std::memset(o, c, more);
            o += more;
        }
    }
    out->len = (size_t)(o - out->buf);
    uint32_t crc = ~BzCrcRun(0xFFFFFFFFu, out->buf + start, out->len - start);
    return crc == b->crc;
}

} // namespace vok
