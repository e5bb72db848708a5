// md5crypt.cpp -- the MD5-based crypt scheme for "$1$" settings, on the
// built-in MD5; the crypt entry of the md5f table. Includes no Tcl header.
//
// The answer lives in static storage, valid until the next call, like
// crypt(3): callers serialise the call and the copy of its result.

#include <cstring>

#include "md5.h"

namespace {

constexpr char kMagic[] = "$1$";
constexpr size_t kMagicLen = sizeof kMagic - 1;
constexpr size_t kMaxSalt = 8;
constexpr char kItoa64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// "$1$", the salt, "$", 22 characters of hash and the NUL.
char cryptResult[kMagicLen + kMaxSalt + 1 + 22 + 1];

char *To64(char *s, unsigned long v, int n) {
    while (n-- > 0) {
        *s++ = kItoa64[v & 0x3f];
        v >>= 6;
    }
    return s;
}

void Update(Vok_Md5Context *ctx, const void *p, size_t n) { md5_process_bytes(p, n, ctx); }

} // namespace

extern "C" {

char *VokMd5Crypt(const char *key, const char *setting) {
    // The salt: after an optional "$1$", up to 8 characters, ending at "$".
    const char *salt = setting;
    if (std::strncmp(salt, kMagic, kMagicLen) == 0) salt += kMagicLen;
    size_t saltLen = 0;
    while (saltLen < kMaxSalt && salt[saltLen] != '\0' && salt[saltLen] != '$') saltLen++;
    size_t keyLen = std::strlen(key);

    Vok_Md5Context ctx, alt;
    unsigned char final[16];

    md5_init_ctx(&alt);
    Update(&alt, key, keyLen);
    Update(&alt, salt, saltLen);
    Update(&alt, key, keyLen);
    md5_finish_ctx(&alt, final);

    md5_init_ctx(&ctx);
    Update(&ctx, key, keyLen);
    Update(&ctx, kMagic, kMagicLen);
    Update(&ctx, salt, saltLen);
    for (size_t n = keyLen; n > 0; n -= n > 16 ? 16 : n) Update(&ctx, final, n > 16 ? 16 : n);
    // The scheme's odd rule: a zero byte for each set bit of the key
    // length, the key's first character for each clear bit.
    std::memset(final, 0, sizeof final);
    for (size_t i = keyLen; i != 0; i >>= 1) Update(&ctx, (i & 1) ? (const void *)final : key, 1);
    md5_finish_ctx(&ctx, final);

    // A thousand rounds to slow down guessing.
    for (int i = 0; i < 1000; i++) {
        md5_init_ctx(&ctx);
        if (i & 1) {
            Update(&ctx, key, keyLen);
        } else {
            Update(&ctx, final, 16);
        }
        if (i % 3) Update(&ctx, salt, saltLen);
        if (i % 7) Update(&ctx, key, keyLen);
        if (i & 1) {
            Update(&ctx, final, 16);
        } else {
            Update(&ctx, key, keyLen);
        }
        md5_finish_ctx(&ctx, final);
    }

    char *s = cryptResult;
    std::memcpy(s, kMagic, kMagicLen);
    s += kMagicLen;
    std::memcpy(s, salt, saltLen);
    s += saltLen;
    *s++ = '$';
    // Groups of three digest bytes, four characters each, then the last.
    static constexpr unsigned char kGroups[5][3] = {
        {0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
    for (const auto &g : kGroups) {
        s = To64(s, (unsigned long)final[g[0]] << 16 | (unsigned long)final[g[1]] << 8 | final[g[2]],
                 4);
    }
    s = To64(s, final[11], 2);
    *s = '\0';
    return cryptResult;
}

} // extern "C"
