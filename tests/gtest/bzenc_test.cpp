// bzenc_test.cpp -- the bz2 block encoder's rotation sort against a plain
// one (every rotation compared byte by byte) on the inputs that defeat
// sorters: periodic blocks whole or cut short, runs, small alphabets,
// long repeats; and the stream's frame.
#include <gtest/gtest.h>

#include "bzenc.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vok::BzSortArrays;

int CompareRotations(const std::vector<unsigned char> &b, uint32_t x, uint32_t y) {
    uint32_t n = (uint32_t)b.size();
    for (uint32_t i = 0; i < n; i++) {
        unsigned char p = b[(x + i) % n], q = b[(y + i) % n];
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

// Empty when the sort of block is a sorted permutation of its rotations,
// else what is wrong. doublingOnly: the path taken when the quicksort runs
// out of budget.
std::string CheckSort(const std::vector<unsigned char> &block, bool doublingOnly = false) {
    uint32_t n = (uint32_t)block.size();
    std::vector<unsigned char> blk(block);
    blk.resize(n + vok::kBzSortPad);
    std::vector<uint32_t> sa(n), rank(n), bucket(65537);
    std::vector<unsigned char> tie(n), done(65536);
    std::vector<uint64_t> keys(2 * (size_t)n);
    BzSortArrays a{blk.data(), sa.data(), rank.data(), tie.data(), bucket.data(), done.data(),
                   keys.data(), doublingOnly};
    vok::BzSortBlock(a, n);
    std::vector<char> seen(n);
    for (uint32_t p : sa) {
        if (p >= n || seen[p]) return "not a permutation";
        seen[p] = 1;
    }
    for (uint32_t k = 1; k < n; k++) {
        if (CompareRotations(block, sa[k - 1], sa[k]) > 0) {
            return "out of order at " + std::to_string(k);
        }
    }
    return "";
}

// A block of n bytes of a family: seeded noise over an alphabet, a unit
// repeated (cut short or not), runs.
std::vector<unsigned char> Block(int family, uint32_t n, uint32_t arg) {
    std::vector<unsigned char> b(n);
    uint32_t x = arg * 2654435761u + 1;
    auto next = [&]() { return (x = x * 1103515245u + 12345u) >> 16; };
    std::vector<unsigned char> unit(arg == 0 ? 1 : arg);
    for (auto &u : unit) u = (unsigned char)(next() % 3);
    for (uint32_t i = 0; i < n; i++) {
        switch (family) {
        case 0: b[i] = (unsigned char)(next() % (arg % 4 + 1)); break;     // small alphabet
        case 1: b[i] = unit[i % unit.size()]; break;                       // periodic
        case 2: b[i] = (unsigned char)((i / (arg + 1)) % 2 ? 'b' : 'a'); break; // runs
        default: b[i] = i < n / 2 ? (unsigned char)next() : b[i - n / 2];  // a half repeated
        }
    }
    return b;
}

TEST(BzSort, RotationsInOrder) {
    struct Case {
        int family;
        uint32_t arg;
    };
    const Case cases[] = {{0, 0}, {0, 1}, {0, 3}, {1, 1}, {1, 2}, {1, 3}, {1, 7},
                          {1, 100}, {1, 1000}, {2, 3}, {2, 200}, {3, 0}};
    const uint32_t sizes[] = {1, 2, 3, 5, 129, 130, 131, 133, 263, 1000, 2999, 5003};
    for (const Case &c : cases) {
        for (uint32_t n : sizes) {
            for (bool doublingOnly : {false, true}) {
                EXPECT_EQ(CheckSort(Block(c.family, n, c.arg), doublingOnly), "")
                    << "family " << c.family << " arg " << c.arg << " size " << n
                    << (doublingOnly ? " by doubling alone" : "");
            }
        }
    }
}

TEST(BzSort, EveryByteValue) {
    std::vector<unsigned char> b;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 256; c++) b.push_back((unsigned char)(r == 1 ? 255 - c : c));
    }
    EXPECT_EQ(CheckSort(b), "");
    EXPECT_EQ(CheckSort(b, true), "");
}

TEST(BzEncode, Frame) {
    vok::BzEncScratch *s = vok::BzEncScratchNew(3);
    ASSERT_NE(s, nullptr);
    size_t room = 8, len = 0;
    auto *out = static_cast<unsigned char *>(std::malloc(room));
    // No data: the header, the end-of-stream marker and a check of 0.
    ASSERT_TRUE(vok::BzEncodeStream(nullptr, 0, 2, s, &out, &room, &len));
    const unsigned char empty[14] = {'B', 'Z', 'h', '2', 0x17, 0x72, 0x45,
                                     0x38, 0x50, 0x90, 0, 0, 0, 0};
    ASSERT_EQ(len, sizeof empty);
    EXPECT_EQ(std::memcmp(out, empty, len), 0);
    // A level above the scratch's is refused.
    EXPECT_FALSE(vok::BzEncodeStream(reinterpret_cast<const unsigned char *>("a"), 1, 4, s,
                                     &out, &room, &len));
    // "a": the block's magic and check as Python's bz2.compress(b"a", 3)
    // writes them (bytes 4..13: 314159265359 19939b6b).
    ASSERT_TRUE(vok::BzEncodeStream(reinterpret_cast<const unsigned char *>("a"), 1, 3, s,
                                    &out, &room, &len));
    const unsigned char head[14] = {'B', 'Z', 'h', '3', 0x31, 0x41, 0x59,
                                    0x26, 0x53, 0x59, 0x19, 0x93, 0x9b, 0x6b};
    ASSERT_GT(len, sizeof head);
    EXPECT_EQ(std::memcmp(out, head, sizeof head), 0);
    std::free(out);
    vok::BzEncScratchFree(s);
}

} // namespace
