// hashdigests.h -- the digest procedures of md5 and sha1 that call through the
// md5f and sha1f tables, shared by the hash and the OTP descriptions.

#ifndef VOK_HASHDIGESTS_H
#define VOK_HASHDIGESTS_H

#include "codec.h"
#include "loader.h"

extern "C" {

void VokMd5Start(void *ctx);
void VokMd5Update(void *ctx, unsigned int character);
void VokMd5UpdateBuf(void *ctx, unsigned char *buffer, int length);

void VokSha1Start(void *ctx);
void VokSha1Update(void *ctx, unsigned int character);
void VokSha1UpdateBuf(void *ctx, unsigned char *buffer, int length);

} // extern "C"

#endif // VOK_HASHDIGESTS_H
