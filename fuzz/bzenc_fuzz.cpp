// bzenc_fuzz.cpp -- libFuzzer target for the bz2 block encoder (bzenc.h):
// the input, shaped as its first byte says, is encoded as one stream and
// decoded by libbz2, which must give it back byte for byte.
//
// Layout: [shape][payload]. Bits 0..3 of shape: the level, 1 + value % 9.
// Bits 4..5: how the payload becomes the data:
//   0  as it is;
//   1  pairs (byte, count): count + 1 copies of byte (runs of every length);
//   2  the payload repeated to 1000 + 400 * its first byte bytes (periodic
//      data, long repeats; past a block at level 1);
//   3  each byte 4 times (the run-length coding grows the block past its
//      limit when the result passes it).
// Bits 6..7: payload repeats for shape 3 (1, 64, 256 or 1024 times).

#include "bzenc.h"

#include <bzlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> Shape(const uint8_t *p, size_t n, int shape) {
    std::vector<unsigned char> d;
    switch ((shape >> 4) & 3) {
    case 0:
        d.assign(p, p + n);
        break;
    case 1:
        for (size_t i = 0; i + 1 < n; i += 2) d.insert(d.end(), (size_t)p[i + 1] + 1, p[i]);
        break;
    case 2:
        if (n > 0) {
            size_t want = 1000 + (size_t)p[0] * 400;
            while (d.size() < want) d.insert(d.end(), p, p + n);
        }
        break;
    default: {
        static constexpr int kTimes[4] = {1, 64, 256, 1024};
        for (int t = 0; t < kTimes[(shape >> 6) & 3]; t++) {
            for (size_t i = 0; i < n; i++) d.insert(d.end(), 4, (unsigned char)(p[i] + t));
        }
    }
    }
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    int shape = data[0];
    int level = 1 + (shape & 15) % 9;
    std::vector<unsigned char> d = Shape(data + 1, size - 1, shape);

    // One scratch per level, kept, as a worker keeps its own.
    static vok::BzEncScratch *scratch[10];
    vok::BzEncScratch *&s = scratch[level];
    if (s == nullptr) s = vok::BzEncScratchNew(level);
    if (s == nullptr) abort();
    size_t room = 64, len = 0;
    auto *out = static_cast<unsigned char *>(malloc(room));
    if (!vok::BzEncodeStream(d.data(), d.size(), level, s, &out, &room, &len)) abort();
    if (len < 4 || memcmp(out, "BZh", 3) != 0 || out[3] != '0' + level) abort();

    std::vector<char> back(d.size() + 1);
    unsigned got = (unsigned)back.size();
    int r = BZ2_bzBuffToBuffDecompress(back.data(), &got, reinterpret_cast<char *>(out),
                                       (unsigned)len, 0, 0);
    if (r != BZ_OK || got != d.size() || (got > 0 && memcmp(back.data(), d.data(), got) != 0)) {
        fprintf(stderr, "bzenc: libbz2 says %d, %u bytes of %zu\n", r, got, d.size());
        abort();
    }
    free(out);
    return 0;
}
