// sha_test.cpp -- the built-in SHA-0 and its two-layer buffering.
#include "hashcheck.h"

#include "sha.h"

namespace {

const HashAlgo kSha = {"sha",          sizeof(Vok_ShaContext), 20,         VokShaStart,
                       VokShaUpdate, VokShaUpdateBuf,        VokShaFinal};

} // namespace

// FIPS 180 (1993), appendices A to C: one block, two blocks (56 bytes: the
// padding needs a block of its own) and a million times "a".
TEST(Sha, Fips180TestValues) {
    EXPECT_EQ(DigestOf(kSha, "abc"), "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880");
    EXPECT_EQ(DigestOf(kSha, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "d2516ee1acfa5baf33dfc1c471e438449ef134c8");
    EXPECT_EQ(DigestOf(kSha, std::string(1000000, 'a')),
              "3232affa48628a26653b5aaa44541fd90d690603");
}

// The same million bytes through the outer buffer in odd steps.
TEST(Sha, MillionAInPieces) {
    std::string data(1000000, 'a');
    EXPECT_EQ(DigestOf(kSha, data, {{1, true}, {300, false}, {256, false}, {5, true}}),
              "3232affa48628a26653b5aaa44541fd90d690603");
}

TEST(Sha, EverySplitGivesTheSameDigest) { ExpectSplitInvariant(kSha, 600); }

// A buffer call that ends exactly at the end of a 256-byte piece leaves the
// outer buffer full; the next single byte hands it on first, and a final
// on a full buffer pads after all 256 bytes.
TEST(Sha, OuterBufferLeftExactlyFull) {
    std::string data = Pattern(513);
    std::string whole = DigestOf(kSha, data);
    std::vector<unsigned char> bytes(data.begin(), data.end());

    Vok_ShaContext ctx;
    unsigned char digest[20];
    VokShaStart(&ctx);
    VokShaUpdateBuf(&ctx, bytes.data(), 256);
    EXPECT_EQ(ctx.pos, 256);
    VokShaUpdateBuf(&ctx, bytes.data() + 256, 256);
    EXPECT_EQ(ctx.pos, 256);
    VokShaUpdate(&ctx, bytes[512]);
    EXPECT_EQ(ctx.pos, 1);
    VokShaFinal(&ctx, digest);
    EXPECT_EQ(Hex(digest, 20), whole);

    EXPECT_EQ(DigestOf(kSha, Pattern(256), {{256, false}}), DigestOf(kSha, Pattern(256), {{1, true}}));
}

// The schedule lacks the rotation of SHA-1, so the two always differ (SHA-1
// of "abc" is a9993e364706816aba3e25717850c26c9cd0d89d, FIPS 180-1).
TEST(Sha, DiffersFromSha1) {
    EXPECT_NE(DigestOf(kSha, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}
