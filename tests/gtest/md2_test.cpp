// md2_test.cpp -- the built-in MD2.
#include "hashcheck.h"

#include "md2.h"

namespace {

// Checks the built-in MD2 through a record that puts its procedures behind one calling form, with
// the context first. The lambdas drop the int results, so the last test calls the procedures
// directly. 148 is the context size in bytes and 16 the digest size; the local ctx array below
// must have the same 148.
const HashAlgo kMd2 = {
    "md2", 148, 16, [](void *ctx) { vok_md2_init(ctx); },
    [](void *ctx, unsigned int c) {
        // The value is narrowed into a byte variable first, because the address of c would lead to
        // its high byte on a big-endian machine.
        unsigned char b = (unsigned char)c;
        vok_md2_update(ctx, &b, 1);
    },
    [](void *ctx, unsigned char *p, int n) { vok_md2_update(ctx, p, (size_t)n); },
    [](void *ctx, unsigned char *d) { vok_md2_final(d, ctx); },
};

} // namespace

// RFC 1319, appendix A.5 (the test suite).
TEST(Md2, Rfc1319TestSuite) {
    struct Vector { std::string data, digest; };
    const Vector vectors[] = {
        {"", "8350e5a3e24c153df2275c9f80692773"},
        {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
        {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
        {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "da33def2a42df13975352846c30338cd"},
        {Repeat("1234567890", 8), "d5976f79d83d3a0dc9806c3c66f3efd8"},
    };
    for (const Vector &v : vectors) EXPECT_EQ(DigestOf(kMd2, v.data), v.digest) << v.data;
}

// Around the 16-byte block (a full block gets a whole block of padding);
// values from libmhash's MD2 over Pattern(n).
TEST(Md2, PaddingBoundariesAgreeWithMhash) {
    struct Row { size_t n; std::string digest; };
    // MD2 pads to the next multiple of 16: 15 bytes gain 1, 17 gain 15, and 1000 (62 blocks and 8
    // bytes) gain 8.
    const Row rows[] = {
        {15, "0ee05b0ddf1236189228e8bff3822983"}, {16, "d268345f1491b89dc0d16b6d6d77e60d"},
        {17, "235a7af55b49204ff8e1f9998e5acb82"}, {31, "3912ab9df9e452ea55e86a8f6a75f2ce"},
        {32, "b6752fca26802fae7c0305a2dd8776ac"}, {33, "9dd0961a9ad8060cc50143187a2babe2"},
        {1000, "f7292ceca8085c9ee6d9177305eee9d4"},
    };
    for (const Row &r : rows) EXPECT_EQ(DigestOf(kMd2, Pattern(r.n)), r.digest) << r.n;
}

TEST(Md2, EverySplitGivesTheSameDigest) { ExpectSplitInvariant(kMd2, 100); }

TEST(Md2, ProceduresReportSuccess) {
    unsigned char ctx[148], digest[16];
    EXPECT_EQ(vok_md2_init(ctx), 1);
    EXPECT_EQ(vok_md2_update(ctx, (const unsigned char *)"abc", 3), 1);
    EXPECT_EQ(vok_md2_final(digest, ctx), 1);
    // Same digest as "abc" in the suite above, so returning 1 is not enough to pass.
    EXPECT_EQ(Hex(digest, 16), "da853b0d3f88d99b30283a69e6ded6bb");
}
