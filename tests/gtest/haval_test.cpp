// haval_test.cpp -- the built-in HAVAL (3 passes, 256 bits, version 1).
#include "hashcheck.h"

#include "haval.h"

namespace {

// DigestOf fills a block of exactly contextSize bytes with 0xA5 before calling start, so any state
// VokHavalStart left unset would show up as a wrong digest. The fields are set by position, and
// both sizes are size_t: swapping them would still compile.
const HashAlgo kHaval = {"haval",          sizeof(Vok_HavalContext), 32,           VokHavalStart,
                         VokHavalUpdate, VokHavalUpdateBuf,        VokHavalFinal};

} // namespace

// Values on which two independent implementations agree (libmhash's
// HAVAL-256 among them); no copy of the HAVAL paper is at hand.
TEST(Haval, KnownValues) {
    struct Vector { std::string data, digest; };
    // The empty message still makes one updateBuf call, with length 0 and a data pointer that may
    // be null.
    const Vector vectors[] = {
        {"", "4f6938531f0bc8991f62da7bbd6f7de3fad44562b8c6f4ebf146d5b4e46f7c17"},
        {"a", "47c838fbb4081d9525a0ff9b1e2c05a98f625714e72db289010374e27db021d8"},
        {"HAVAL", "91850c6487c9829e791fc5b58e98e372f3063256bb7d313a93f1f83b426aedcc"},
        {"0123456789", "63238d99c02be18c3c5db7cce8432f51329012c228ccc17ef048a5d0fd22d4ae"},
        {"abcdefghijklmnopqrstuvwxyz",
         "72fad4bde1da8c8332fb60561a780e7f504f21547b98686824fc33fc796afa76"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "899397d96489281e9e76d5e65abab751f312e06c06c07c9c1d42abd31bb6a404"},
        {std::string(1000000, 'a'),
         "4deeabd6891d95e5b740be70531ce1cb70866d12602c0656644afb0003b69062"},
    };
    for (const Vector &v : vectors) {
        // The message is cut to 40 characters because the last input is a million bytes long.
        EXPECT_EQ(DigestOf(kHaval, v.data), v.digest) << v.data.substr(0, 40);
    }
}

// Around the 118-byte padding limit and the 128-byte block; values from
// libmhash's HAVAL-256 (3 passes) over Pattern(n).
TEST(Haval, PaddingBoundariesAgreeWithMhash) {
    struct Row { size_t n; std::string digest; };
    // 128 - 118 leaves 10 bytes for the trailer that ends the last block. A 117-byte message has
    // room for one padding byte before it; at 118 the padding spills into a second block. 245 to
    // 247 repeat these edges one block later (128 + 117 = 245).
    const Row rows[] = {
        {55, "b2cfc77ae817fc705f0c8650b8c65481c983155e32a2e5885ea579c7d545761e"},
        {56, "42c86193cc2edc393b29386e181f293ec389afa5badeaceaa607a30c000a05c4"},
        {64, "682a94df9fe2d7da0171d9cd5c74c1a410422135bc58f412fbb4967d8cbe6c6d"},
        {117, "1248220da72f9995bfe09e4a80a76118c7cc6e50ac8e66fba4da70c1ec72faf6"},
        {118, "6a589d7de0489ca523989045e22fa61b47c6ff11ec3446acfa6109ab004b2e69"},
        {119, "0b0f1255ee682afd28b937cee4be7d0923b1e4befa08f661d1e9720caab382bf"},
        {127, "d49ec21b1390b89510d0ecefe4f73a2a9077e1415c5b165992079df41df45997"},
        {128, "8131e78b0461d6c05758478d456372a5fb77f7f7e00544184941d4662b69da0a"},
        {129, "b57526e179c784d30f5690b75588fb3b17dde17d34e944ededf66cbd46e1165a"},
        {245, "c4bd54e466e0d4987f1e20315140263886c0a4b74cdc151e0b1ed9eac1c06c2b"},
        {246, "5153c5c6dfe94c4466338411267836476e3baf0d6ae78603851a79d0c7596987"},
        {247, "77dca7507d5119ac8861924c8d5b294dafd548aca94dc657c4b3147e0dd4dfdd"},
        {255, "cceb86b65bfdd015eddc2e993044b511dfb8409903382018f7c8eba1a1bc51a0"},
        {256, "855a666c973c5b67afeb9b845077e727db5bcc247498f929bd728bd38345750e"},
        {1000, "67b52ba8df0a3e8e9e4ef3f485cad0e17474bf48ef5e40a191686832ce25fc5c"},
    };
    // The digests hold only for the byte formula in Pattern, so changing that helper invalidates
    // every row.
    for (const Row &r : rows) EXPECT_EQ(DigestOf(kHaval, Pattern(r.n)), r.digest) << r.n;
}

// 300 takes the lengths past two whole blocks (256 bytes).
TEST(Haval, EverySplitGivesTheSameDigest) { ExpectSplitInvariant(kHaval, 300); }

// The context is all zero after the final step.
TEST(Haval, FinalClearsTheContext) {
    Vok_HavalContext ctx;
    unsigned char digest[32];
    VokHavalStart(&ctx);
    // One byte leaves the context with buffered input, so there is message data to wipe.
    VokHavalUpdate(&ctx, 'a');
    VokHavalFinal(&ctx, digest);
    const auto *p = reinterpret_cast<const unsigned char *>(&ctx);
    // The count covers the raw bytes of the struct, including any padding between fields.
    EXPECT_EQ(std::count(p, p + sizeof ctx, 0), (long)sizeof ctx);
    // Starting again on the wiped context must rebuild the whole state: the digest is that of the
    // empty message, as in KnownValues.
    VokHavalStart(&ctx);
    VokHavalFinal(&ctx, digest);
    EXPECT_EQ(Hex(digest, 32), "4f6938531f0bc8991f62da7bbd6f7de3fad44562b8c6f4ebf146d5b4e46f7c17");
}
