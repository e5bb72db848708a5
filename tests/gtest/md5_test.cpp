// md5_test.cpp -- the built-in MD5 and the MD5-based crypt.
#include "hashcheck.h"

#include "md5.h"

namespace {

// Checks the built-in MD5 and the crypt built on it. The record adapts MD5 for the shared helpers:
// md5_init_ctx fits as it stands, while the lambdas move the context to the last argument for
// md5_process_bytes and drop the pointer that md5_finish_ctx returns. That pointer has a test of
// its own, and the crypt is compared as whole strings without the record.
const HashAlgo kMd5 = {
    "md5", sizeof(Vok_Md5Context), 16, md5_init_ctx,
    [](void *ctx, unsigned int c) {
        // md5_process_bytes reads from an address, so the character needs a one-byte variable to
        // point at.
        unsigned char b = (unsigned char)c;
        md5_process_bytes(&b, 1, ctx);
    },
    [](void *ctx, unsigned char *p, int n) { md5_process_bytes(p, (size_t)n, ctx); },
    [](void *ctx, unsigned char *d) { md5_finish_ctx(ctx, d); },
};

} // namespace

// RFC 1321, appendix A.5 (the test suite).
TEST(Md5, Rfc1321TestSuite) {
    struct Vector { std::string data, digest; };
    const Vector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {Repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Vector &v : vectors) EXPECT_EQ(DigestOf(kMd5, v.data), v.digest) << v.data;
}

// Around the padding boundaries; values from Python's hashlib.md5 over
// Pattern(n).
TEST(Md5, PaddingBoundariesAgreeWithHashlib) {
    struct Row { size_t n; std::string digest; };
    // MD5 appends one byte 0x80 and an 8-byte length, in 64-byte blocks. 55 + 1 + 8 = 64 still
    // fits one block, 56 spills into a second; likewise 119 fills two blocks and 120 needs a
    // third.
    const Row rows[] = {
        {55, "852e13533f66e414bbbbb3348de4f81f"},   {56, "98e8cb3457434649644b5fe9f4e5e4fa"},
        {57, "d04618e1f7181650056a79ed93eaef2a"},   {63, "c9803ddca3b148d91d5f214be64197d4"},
        {64, "bc00c8534af1e5aef0ede584d8ad5bc3"},   {65, "4e114d3e0baf5ace365e0552a3273291"},
        {119, "e0c0cb3cbc027ba4d5a6c983754f2dc1"},  {120, "3d7a96a57e721a4e2c2cbe55937e10e2"},
        {127, "886a64f47659d525b55b12fac127c4a1"},  {128, "154b8c17cfb174384edd9557e3e64e2b"},
        {129, "771291c2c3527df3fbc0c2f6d4aeb9b4"},  {1000, "0b8ae90ded6089334e353eb2669ab5e6"},
    };
    for (const Row &r : rows) EXPECT_EQ(DigestOf(kMd5, Pattern(r.n)), r.digest) << r.n;
}

TEST(Md5, EverySplitGivesTheSameDigest) { ExpectSplitInvariant(kMd5, 300); }

// Data that does not start on a word boundary takes the same path to the
// same digest.
TEST(Md5, UnalignedData) {
    // The leading "x" shifts the pattern to offset 1 of the string's buffer. It is not hashed, so
    // the expected digest is that of the 1000 row above.
    std::string data = "x" + Pattern(1000);
    std::vector<unsigned char> ctx(sizeof(Vok_Md5Context));
    unsigned char digest[16];
    md5_init_ctx(ctx.data());
    md5_process_bytes(data.data() + 1, 1000, ctx.data());
    md5_finish_ctx(ctx.data(), digest);
    EXPECT_EQ(Hex(digest, 16), "0b8ae90ded6089334e353eb2669ab5e6");
}

// md5_finish_ctx returns its result buffer.
TEST(Md5, FinishReturnsTheResultBuffer) {
    Vok_Md5Context ctx;
    unsigned char digest[16];
    md5_init_ctx(&ctx);
    // Both sides are pointers, so this compares addresses and not digest bytes.
    EXPECT_EQ(md5_finish_ctx(&ctx, digest), digest);
}

// Values from `openssl passwd -1 -salt SALT KEY`.
TEST(Md5Crypt, AgreesWithOpenssl) {
    struct Row { const char *key, *setting, *result; };
    // A result is the "$1$" prefix, the salt, "$" and 22 characters for the 16-byte digest. Key
    // lengths 15, 16 and 17 lie around the digest size, which matters because the algorithm mixes
    // in an intermediate digest in pieces of up to 16 bytes. An empty salt leaves two "$" side by
    // side.
    const Row rows[] = {
        {"password", "$1$ab", "$1$ab$oKsM6dtDD2L1bKowOBX.7."},
        {"", "$1$ab", "$1$ab$rn6aQS/o7141mj179E/zA."},
        {"a", "$1$x", "$1$x$P8VObTrxaqT4VBmnH06P8."},
        {"0123456789abcde", "$1$zz", "$1$zz$XQ6nxzl.a/ic7G6jePD.4."},
        {"0123456789abcdef", "$1$zz", "$1$zz$CDf.CKjkw4i59MxID89IF/"},
        {"0123456789abcdefg", "$1$zz", "$1$zz$JHWX1KE35nufAY9X3.K5V1"},
        {"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "$1$Qw", "$1$Qw$g1rGL5/x8SWHte8SdRbb4."},
        {"long key long key long key long key long key long key long key long key long key long key long key long key ",
         "$1$8.", "$1$8.$22jUF3BnMebyP8Nmfszz60"},
        {"pw", "$1$saltsalt", "$1$saltsalt$6SNdNaZLKst2LlSm7oPPL1"},
        {"pw", "$1$", "$1$$F0Fc2lbYpzr3KKdKkM0Wj."},
        // A longer salt is cut at 8 characters, and a salt ends at "$".
        {"pw", "$1$saltsaltXYZ", "$1$saltsalt$6SNdNaZLKst2LlSm7oPPL1"},
        {"pw", "$1$ab$junk", "$1$ab$b2XAKzcGJvTR.javvk3280"},
    };
    // EXPECT_STREQ compares the characters; EXPECT_EQ on these C strings would compare pointers.
    for (const Row &r : rows) EXPECT_STREQ(VokMd5Crypt(r.key, r.setting), r.result) << r.key;
}
