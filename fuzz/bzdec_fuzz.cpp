// bzdec_fuzz.cpp -- libFuzzer target of Vok's bzip2 stream decoder
// (bzdec.h) against bzip2's library, which reads the same bytes as its
// streams one after another. Input: [selector][payload].
//   selector % 3 == 0: the payload is the input as it is;
//   selector % 3 == 1: the payload compressed by bzip2 at level
//                      1 + selector / 3 % 9, then decoded;
//   selector % 3 == 2: the same, then damaged: the payload's first four
//                      bytes say where (two bytes of bit offset) and how
//                      (a byte to xor, a cut of the end), the rest is the
//                      data.
// With selector / 27 odd the data is repeated, a counting byte after each
// copy, to at least 40000 bytes: blocks large enough that the inverse BWT
// walks its chains side by side.
// Whatever the input: where the decoder takes it, bzip2 takes it too and
// gives the same bytes; a stream bzip2 wrote is taken whole.

#include "bzdec.h"

#include <bzlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// bzip2's reading past which it is not followed: a corrupt stream can
// make it write without end.
constexpr size_t kLibLimit = 256u << 20;

enum LibResult { kLibWhole, kLibRefused, kLibTooLong };

LibResult LibDecode(const unsigned char *in, size_t len, std::string *out) {
    out->clear();
    bz_stream s;
    std::memset(&s, 0, sizeof s);
    int r = BZ2_bzDecompressInit(&s, 0, 0);
    s.next_in = const_cast<char *>(reinterpret_cast<const char *>(in));
    s.avail_in = (unsigned)len;
    static char buf[1 << 16];
    while (r == BZ_OK) {
        unsigned before = s.avail_in;
        s.next_out = buf;
        s.avail_out = sizeof buf;
        r = BZ2_bzDecompress(&s);
        if (r < 0) break;
        out->append(buf, sizeof buf - s.avail_out);
        if (out->size() > kLibLimit) {
            BZ2_bzDecompressEnd(&s);
            return kLibTooLong;
        }
        if (r == BZ_STREAM_END && s.avail_in > 0) {
            char *next = s.next_in;
            unsigned avail = s.avail_in;
            BZ2_bzDecompressEnd(&s);
            std::memset(&s, 0, sizeof s);
            r = BZ2_bzDecompressInit(&s, 0, 0);
            s.next_in = next;
            s.avail_in = avail;
        } else if (r == BZ_OK && s.avail_out > 0 && (s.avail_in == 0 || s.avail_in == before)) {
            r = BZ_UNEXPECTED_EOF;
        }
    }
    BZ2_bzDecompressEnd(&s);
    return r == BZ_STREAM_END ? kLibWhole : kLibRefused;
}

std::string Compress(const unsigned char *data, size_t len, int level) {
    std::string out(len + len / 100 + 600, '\0');
    unsigned outLen = (unsigned)out.size();
    int r = BZ2_bzBuffToBuffCompress(&out[0], &outLen,
                                     const_cast<char *>(reinterpret_cast<const char *>(data)),
                                     (unsigned)len, level, 0, 0);
    if (r != BZ_OK) std::abort();
    out.resize(outLen);
    return out;
}

vok::BzScratch *scratch = vok::BzScratchNew();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int sel = data[0];
    data++;
    size--;
    std::string input;
    bool sound = false;
    std::string grown;
    if (sel / 27 % 2 == 1 && sel % 3 != 0) {
        size_t skip = sel % 3 == 2 ? 4 : 0;
        if (size < skip) return 0;
        grown.assign(reinterpret_cast<const char *>(data), skip);
        for (unsigned r = 0; grown.size() < 40000 + skip; r++) {
            grown.append(reinterpret_cast<const char *>(data) + skip, size - skip);
            grown += (char)r;
        }
        data = reinterpret_cast<const uint8_t *>(grown.data());
        size = grown.size();
    }
    if (sel % 3 == 0) {
        input.assign(reinterpret_cast<const char *>(data), size);
    } else if (sel % 3 == 1) {
        input = Compress(data, size, 1 + sel / 3 % 9);
        sound = true;
    } else {
        if (size < 4) return 0;
        input = Compress(data + 4, size - 4, 1 + sel / 3 % 9);
        size_t bit = ((size_t)data[0] << 8 | data[1]) % (input.size() * 8);
        input[bit / 8] ^= (char)data[2];
        size_t cut = data[3] % 8;
        input.resize(input.size() - (cut < input.size() ? cut : 0));
    }
    vok::BzOut out = {nullptr, 0, 0};
    bool whole = vok::BzDecode(&scratch, reinterpret_cast<const unsigned char *>(input.data()),
                               input.size(), &out);
    std::string lib;
    LibResult r = LibDecode(reinterpret_cast<const unsigned char *>(input.data()), input.size(),
                            &lib);
    if (sound && !(whole && r == kLibWhole)) {
        std::fprintf(stderr, "a stream bzip2 wrote: decoder %d, bzip2 %d\n", whole, (int)r);
        std::abort();
    }
    if (whole && r == kLibRefused) {
        std::fprintf(stderr, "taken by the decoder, refused by bzip2\n");
        std::abort();
    }
    if (whole && r == kLibWhole &&
        (lib.size() != out.len || (out.len > 0 && std::memcmp(lib.data(), out.buf, out.len) != 0))) {
        std::fprintf(stderr, "other bytes than bzip2's: %zu vs %zu\n", out.len, lib.size());
        std::abort();
    }
    std::free(out.buf);
    return 0;
}
