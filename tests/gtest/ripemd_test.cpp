// ripemd_test.cpp -- the built-in RIPEMD-160 and RIPEMD-128.
#include "hashcheck.h"

#include "ripemd.h"

namespace {

// Checks the built-in RIPEMD-160 and RIPEMD-128 side by side, each message being hashed with both.
// Their procedures already have the signatures the record wants, so no lambdas are needed. Both
// use the same context type, which makes the Start procedure decide the chaining words; Start,
// Update and Final must come from the same variant.
const HashAlgo kRipemd160 = {"ripemd160",           sizeof(Vok_RipemdContext), 20,
                             VokRipemd160Start,     VokRipemd160Update,        VokRipemd160UpdateBuf,
                             VokRipemd160Final};
const HashAlgo kRipemd128 = {"ripemd128",           sizeof(Vok_RipemdContext), 16,
                             VokRipemd128Start,     VokRipemd128Update,        VokRipemd128UpdateBuf,
                             VokRipemd128Final};

// One message with its expected digest in hex for each variant: 40 digits in d160, 32 in d128.
// Both tables below use it.
struct Vector { std::string data, d160, d128; };

} // namespace

// The test values of the RIPEMD authors (Dobbertin, Bosselaers, Preneel:
// "RIPEMD-160: A Strengthened Version of RIPEMD", appendix).
TEST(Ripemd, AuthorsTestValues) {
    // The 56-letter message is the shortest length whose padding no longer fits its own 64-byte
    // block. The million "a" are exactly 15625 blocks, so the padding takes a block of its own.
    const Vector vectors[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31", "cdf26213a150dc3ecb610f18f6b38b46"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe", "86be7afa339d0fc7cfc785e72f578d33"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", "c14a12199c66e4ba84636b0f69144c77"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36",
         "9e327b3d6e523062afc1132d7df9d1b8"},
        {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc",
         "fd2aa607f71dc8f510714922b371834e"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "12a053384a9c0c88e405a06c27dcf49ada62eb2b", "a1aa0689d0fafa2ddc22e88b49133a06"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "b0e20b6e3116640286ed3a87a5713079b21f5189", "d1e959eb179c911faea4624c60c5c702"},
        {Repeat("1234567890", 8), "9b752e45573d4b39f4dbd3323cab82bf63326bfb",
         "3f45ef194732c2dbb2c4a2c769795fa3"},
        {std::string(1000000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528",
         "4a7f5723f954eba1216c9d8f6320431f"},
    };
    for (const Vector &v : vectors) {
        // Keeps a failure on the million-byte message from printing all of it. Shorter messages,
        // the empty one included, come back whole from substr.
        std::string shown = v.data.substr(0, 40);
        EXPECT_EQ(DigestOf(kRipemd160, v.data), v.d160) << shown;
        EXPECT_EQ(DigestOf(kRipemd128, v.data), v.d128) << shown;
    }
}

// Around the padding boundaries; RIPEMD-160 values from Python's hashlib,
// RIPEMD-128 values from libmhash, both over Pattern(n).
TEST(Ripemd, PaddingBoundariesAgreeWithOracles) {
    // The padding has the same size as in MD5, 0x80 and an 8-byte length: 119 + 1 + 8 = 128 fills
    // two blocks, 120 needs a third.
    const Vector rows[] = {
        {Pattern(55), "ac52d5591874b34594ed7d6ad2e829f186b9f002", "ca4e1084db3b41437642a84be7022f51"},
        {Pattern(56), "9ae7ecf12dec79e9e2058a494b791e6674bdc547", "42342778c0db92ec6c27fd9223957a3c"},
        {Pattern(57), "db7c0b90e162c53a5eec592a9ad68efd1cd549f1", "e6efa3cf1cf83ecb47b93d4c17c77b89"},
        {Pattern(63), "4deaf625d033c1ebbce54bffa3a31b9bb591929e", "2ac2291a851d5cd9e8b8e8a783bf265a"},
        {Pattern(64), "059e67cf8f5f3370dadad18220dc913bb6e2cc6e", "424ee5ab1e8f15497cacbc4970896a10"},
        {Pattern(65), "26b53b3fc182ba5e77f9be2a1fb6989e603bdc1c", "d887ac8d22ef46e51ac70ea13d68a5b1"},
        {Pattern(119), "0480b6499ef43919eccbb30449a1e54a843dd3a8", "167be17e4a9e538d525d67fb3cf803eb"},
        {Pattern(120), "0c250cc04510e0f7d29c9fd2929ec410860e39d9", "011a02a624318805015334b20e4060e2"},
        {Pattern(127), "2c478bdb13433a1735bdec37afb521671be81526", "72596f2a8f6c0d53c7149cbc9210b85c"},
        {Pattern(128), "8a9885d9f608bf99436e70717a4fc67952a9837a", "24ee498201b93ef172b4571479166030"},
        {Pattern(129), "e2a41866f55e612c42249c4a33d91983545341c0", "686dee4c2eff0aa2e8084655d0af3fbe"},
        {Pattern(1000), "085dd961e91c023c7bad9cde08880b32a9ca5f60", "9e195f9bd0fae702236ee3bd5dfebb4a"},
    };
    for (const Vector &r : rows) {
        // Failures are labelled with the length, which identifies the row, instead of the
        // pattern's bytes.
        EXPECT_EQ(DigestOf(kRipemd160, r.data), r.d160) << r.data.size();
        EXPECT_EQ(DigestOf(kRipemd128, r.data), r.d128) << r.data.size();
    }
}

TEST(Ripemd, EverySplitGivesTheSameDigest) {
    // Each variant has its own update procedures, so passing for one says nothing about the other.
    ExpectSplitInvariant(kRipemd160, 300);
    ExpectSplitInvariant(kRipemd128, 300);
}

// Both start from the same first four chaining words.
TEST(Ripemd, SharedStartingWords) {
    Vok_RipemdContext a, b;
    VokRipemd160Start(&a);
    VokRipemd128Start(&b);
    // 16 bytes are four 32-bit words, the whole state of RIPEMD-128. RIPEMD-160 has a fifth word,
    // which has no counterpart and is left out.
    EXPECT_EQ(0, std::memcmp(a.chain, b.chain, 16));
    // Equality alone would also hold if both variants started from the same wrong words, so the
    // first is pinned to its value.
    EXPECT_EQ(a.chain[0], 0x67452301u);
}
