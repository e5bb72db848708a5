// otpdigests.cpp -- otp_md5 and otp_sha1: the one step of the one-time password
// system of RFC 2289, a hash folded to 64 bits.
//
// Both hash as md5 and sha1 do and differ only in their final step.

#include "hashdigests.h"
#include "md5.h"

namespace {

// Digest procedures, declared through the contract's types.
Vok_MDFinal OtpMd5Final;
Vok_MDFinal OtpSha1Final;

// The MD5 digest folded in halves: byte i is d[i] ^ d[i + 8].
void OtpMd5Final(void *ctx, unsigned char *digest) {
    unsigned char d[16];
    md5f.md5_finish_ctx(ctx, d);
    for (int i = 0; i < 8; i++) digest[i] = d[i] ^ d[i + 8];
}

// The SHA-1 chaining words folded to H0 ^ H2 ^ H4 and H1 ^ H3, each written
// least significant byte first: the byte order of RFC 2289's SHA-1 values,
// reversed against the standard digest's.
void OtpSha1Final(void *ctx, unsigned char *digest) {
    unsigned char d[20];
    sha1f.SHA1_Final(d, static_cast<SHA_CTX *>(ctx));
    for (int i = 0; i < 4; i++) {
        digest[i] = d[i] ^ d[8 + i] ^ d[16 + i];
        digest[4 + i] = d[4 + i] ^ d[12 + i];
    }
    Vok_FlipRegisterLong(digest, 8);
}

const Vok_DigestDescription otpMd5Description = {
    "otp_md5", sizeof(Vok_Md5Context), 8, VokMd5Start, VokMd5Update, VokMd5UpdateBuf,
    OtpMd5Final, VokLoadMD5};
const Vok_DigestDescription otpSha1Description = {
    "otp_sha1", sizeof(SHA_CTX), 8, VokSha1Start, VokSha1Update, VokSha1UpdateBuf,
    OtpSha1Final, VokLoadSHA1};

} // namespace

extern "C" {

int VokInit_OTP_MD5(Tcl_Interp *interp) {
    return Vok_RegisterMessageDigest(interp, &otpMd5Description);
}
int VokInit_OTP_SHA1(Tcl_Interp *interp) {
    return Vok_RegisterMessageDigest(interp, &otpSha1Description);
}

} // extern "C"
