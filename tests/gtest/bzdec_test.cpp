// bzdec_test.cpp -- Vok's bzip2 stream decoder (bzdec.h) against bzip2's
// own library: streams it writes at several levels are taken whole and
// give its bytes; on damage the decoder never takes what bzip2 refuses
// and never gives other bytes than bzip2 where both take the input.
#include <gtest/gtest.h>

#include "vokfixture.h"
#include "loader.h"
#include "bzdec.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vok::BzDecode;
using vok::BzOut;
using vok::BzScratch;

void LoadBz() {
    static bool loaded = [] {
        EXPECT_EQ(VokLoadBZ2lib(VokTestInterp()), TCL_OK);
        return true;
    }();
    (void)loaded;
}

std::string Compress(const std::string &data, int level) {
    LoadBz();
    bz_stream s{};
    EXPECT_EQ(bz.bzCompressInit(&s, level, 0, 0), BZ_OK);
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    s.next_in = const_cast<char *>(data.data());
    s.avail_in = (unsigned)data.size();
    s.next_out = &out[0];
    s.avail_out = (unsigned)out.size();
    EXPECT_EQ(bz.bzCompress(&s, BZ_FINISH), BZ_STREAM_END);
    out.resize(out.size() - s.avail_out);
    bz.bzCompressEnd(&s);
    return out;
}

// bzip2's reading of streams one after another: true when the input is
// exactly whole streams, the bytes in *out.
bool LibDecode(const std::string &in, std::string *out) {
    LoadBz();
    out->clear();
    bz_stream s{};
    int r = bz.bzDecompressInit(&s, 0, 0);
    s.next_in = const_cast<char *>(in.data());
    s.avail_in = (unsigned)in.size();
    char buf[65536];
    while (r == BZ_OK) {
        unsigned before = s.avail_in;
        s.next_out = buf;
        s.avail_out = sizeof buf;
        r = bz.bzDecompress(&s);
        if (r < 0) break;
        out->append(buf, sizeof buf - s.avail_out);
        // Corrupt input can make bzip2 write without end: enough is a no.
        if (out->size() > (64u << 20)) r = BZ_DATA_ERROR;
        if (r == BZ_STREAM_END && s.avail_in > 0) {
            char *next = s.next_in;
            unsigned avail = s.avail_in;
            bz.bzDecompressEnd(&s);
            s = bz_stream{};
            r = bz.bzDecompressInit(&s, 0, 0);
            s.next_in = next;
            s.avail_in = avail;
        } else if (r == BZ_OK && s.avail_out > 0 && (s.avail_in == 0 || s.avail_in == before)) {
            r = BZ_UNEXPECTED_EOF;
        }
    }
    bz.bzDecompressEnd(&s);
    return r == BZ_STREAM_END;
}

struct Decoder {
    BzScratch *scratch = vok::BzScratchNew();
    BzOut out = {nullptr, 0, 0};
    ~Decoder() {
        vok::BzScratchFree(scratch);
        std::free(out.buf);
    }
    bool Run(const std::string &in, std::string *bytes) {
        out.len = 0;
        bool ok = BzDecode(&scratch, reinterpret_cast<const unsigned char *>(in.data()), in.size(),
                           &out);
        bytes->assign(reinterpret_cast<char *>(out.buf), ok ? out.len : 0);
        return ok;
    }
};

// The same pseudo-random sequence every run (ISO C's rand example).
std::string Noise(size_t n, uint32_t seed) {
    std::string d(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        d[i] = (char)((seed >> 16) & 0xFF);
    }
    return d;
}

std::string Text(size_t n) {
    std::string d;
    for (int i = 0; d.size() < n; i++) {
        d += "line " + std::to_string(i) + " of the text, " + std::to_string(i * 7919 % 10007) + "\n";
    }
    d.resize(n);
    return d;
}

// Runs of one byte of every length from 1 to 300, between other bytes:
// exactly four, the 255 more a count byte holds, and past it.
std::string Runs() {
    std::string d;
    for (int len = 1; len <= 300; len++) {
        d.append((size_t)len, (char)('a' + len % 26));
        d += (char)len;
    }
    return d;
}

std::string AllBytes() {
    std::string d;
    for (int i = 0; i < 256; i++) d += (char)i;
    return d;
}

TEST(BzDecode, TakesBzip2sStreamsWhole) {
    struct Case {
        const char *what;
        std::string data;
        int level;
    } cases[] = {
        {"one byte", "x", 9},
        {"empty", "", 9},
        {"all byte values", AllBytes(), 5},
        {"runs of every length", Runs(), 1},
        {"four equal bytes at the end", "abcdxxxx", 9},
        {"one byte repeated past a block", std::string(1200000, 'z'), 1},
        {"text, several blocks", Text(350000), 1},
        {"noise, several blocks", Noise(250000, 7), 1},
        {"text and noise", Text(300000) + Noise(300000, 3), 5},
        {"noise of level 9", Noise(950000, 11), 9},
    };
    Decoder d;
    for (const Case &c : cases) {
        std::string packed = Compress(c.data, c.level);
        std::string got;
        EXPECT_TRUE(d.Run(packed, &got)) << c.what;
        EXPECT_TRUE(got == c.data) << c.what;
    }
}

TEST(BzDecode, StreamsOneAfterAnother) {
    std::string a = Text(120000), b = Noise(50000, 5);
    std::string packed = Compress(a, 1) + Compress("", 9) + Compress(b, 9) + Compress(a, 3);
    Decoder d;
    std::string got;
    EXPECT_TRUE(d.Run(packed, &got));
    EXPECT_TRUE(got == a + b + a);
}

// The damage a test names: every single bit flipped in a small stream of
// two blocks, and the cuts, the trailing bytes, the garbage between
// streams. Wherever bzip2 refuses, so does the decoder; where both take
// the input, the bytes are the same.
void ExpectAgrees(Decoder &d, const std::string &in, const std::string &what, int *taken) {
    std::string mine, lib;
    bool ok = d.Run(in, &mine);
    bool libOk = LibDecode(in, &lib);
    if (ok) {
        (*taken)++;
        EXPECT_TRUE(libOk) << what << ": taken, bzip2 refuses";
        EXPECT_TRUE(mine == lib) << what << ": other bytes than bzip2's";
    }
}

TEST(BzDecode, DamageAsBzip2) {
    std::string data = Runs().substr(0, 2500) + Text(3000);
    std::string packed = Compress(data, 1);
    Decoder d;
    int taken = 0;
    for (size_t bit = 0; bit < packed.size() * 8; bit++) {
        std::string bad = packed;
        bad[bit / 8] ^= (char)(0x80 >> (bit % 8));
        ExpectAgrees(d, bad, "bit " + std::to_string(bit), &taken);
    }
    // Only the last byte's spare bits (at most 7) may change unseen, and
    // a flip of the level digit to another that holds the block.
    EXPECT_LE(taken, 9);
    // A flip in the header, the block's magic, its check or its origPtr
    // (bits 0..31, 32..79, 80..111, 113..136) is refused.
    std::string mine;
    for (size_t bit : {2u, 26u, 40u, 90u, 111u, 120u, 136u}) {
        std::string bad = packed;
        bad[bit / 8] ^= (char)(0x80 >> (bit % 8));
        EXPECT_FALSE(d.Run(bad, &mine)) << "bit " << bit;
    }
    taken = 0;
    for (size_t cut = 0; cut < packed.size(); cut++) {
        ExpectAgrees(d, packed.substr(0, cut), "cut at " + std::to_string(cut), &taken);
    }
    ExpectAgrees(d, packed + "garbage", "trailing garbage", &taken);
    ExpectAgrees(d, packed + std::string(1, '\0'), "a zero byte after", &taken);
    ExpectAgrees(d, packed + "BZh9", "a header after", &taken);
    ExpectAgrees(d, packed + "xyz" + packed, "garbage between streams", &taken);
    EXPECT_EQ(taken, 0);
    EXPECT_TRUE(d.Run(packed, &mine));
    EXPECT_TRUE(mine == data);
}

// The combined check: the stream's blocks sound, the end's check changed.
TEST(BzDecode, CombinedCheck) {
    std::string packed = Compress(Text(5000), 9);
    std::string mine;
    Decoder d;
    ASSERT_TRUE(d.Run(packed, &mine));
    // The last 32 bits of the stream, before the last byte's padding, are
    // the combined check: flipping a whole trailing byte reaches it.
    for (size_t back = 1; back <= 4; back++) {
        std::string bad = packed;
        bad[bad.size() - back] ^= (char)0x5A;
        std::string lib;
        EXPECT_FALSE(d.Run(bad, &mine)) << back;
        EXPECT_FALSE(LibDecode(bad, &lib)) << back;
    }
}

} // namespace
