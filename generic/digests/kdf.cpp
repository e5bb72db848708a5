// kdf.cpp -- the key derivation commands: pbkdf2 (RFC 8018, 5.2) and hkdf
// (RFC 5869, extract then expand), computed here over the HMAC of any
// digest hmac takes (so over a built-in digest without a library), and
// scrypt (RFC 7914) through libcrypto. Each returns raw bytes; buffers that
// held secrets are wiped.

#include "crypto.h"
#include "digestInt.h"

#include <climits>

namespace {

// The longest key any of them derives: a value that is made at once.
constexpr Tcl_WideInt kMaxLength = 16 * 1024 * 1024;
// scrypt's default memory cap, the one Python's hashlib and libcrypto use.
constexpr Tcl_WideInt kDefaultMaxmem = 32 * 1024 * 1024;

// One command's options: names in order, the value of each once parsed.
struct KdfArgs {
    const char *command;
    // Printed whole inside the quotes of the argument message, so it has to list the options and
    // the secret exactly as a caller types them.
    const char *usage;        // after "wrong # args: should be "
    // The position of a name here is its index in values, and the commands use those indexes as
    // bare numbers. Reordering a table means changing each use.
    const char *const *names; // option names, NULL-terminated
    // The longest table, scrypt's, fills six of the eight slots. The pointers are borrowed from
    // objv, so nothing here is released.
    Tcl_Obj *values[8];       // by index in names, NULL when not given
    Tcl_Obj *secret;          // the last word
};

// Leaves the message and error code in the interpreter and returns the code the command hands back
// to Tcl.
int Usage(Tcl_Interp *interp, const KdfArgs &a) {
    Tcl_AppendResult(interp, "wrong # args: should be \"", a.usage, "\"", nullptr);
    return vok::ErrorCode(interp, vok::kOption);
}

// Options (each with a value, a unique prefix of a name) then the secret.
int ParseArgs(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], KdfArgs &a) {
    // The command word, the option pairs and the secret make an even count: two pairs give 1 + 4 +
    // 1 = 6. An odd count means an option without its value or a missing secret.
    if (objc < 2 || objc % 2 != 0) return Usage(interp, a);
    for (int i = 1; i < objc - 1; i += 2) {
        const char *word = Tcl_GetString(objv[i]);
        int found = -1;
        for (int k = 0; a.names[k] != nullptr; k++) {
            // At least two characters are asked for, because a lone "-" would be a prefix of every
            // name.
            if (std::strlen(word) >= 2 && vok::IsPrefixOf(word, a.names[k])) {
                // The first match stores its index and a second turns it into -2, which further
                // matches leave alone. So -1 means unknown and -2 ambiguous.
                found = found == -1 ? k : -2;
            }
        }
        if (found < 0) {
            Tcl_AppendResult(interp, found == -1 ? "unknown" : "ambiguous", " option '", word,
                             "', should be ", nullptr);
            for (int k = 0; a.names[k] != nullptr; k++) {
                // Builds a list such as '-digest', '-iterations', '-length' or '-salt'; looking
                // one entry ahead for the terminator finds the last name.
                Tcl_AppendResult(interp, k == 0 ? "'" : a.names[k + 1] == nullptr ? " or '" : ", '",
                                 a.names[k], "'", nullptr);
            }
            return vok::ErrorCode(interp, vok::kOption);
        }
        // An option given twice is no error: the later value replaces the earlier one.
        a.values[found] = objv[i + 1];
    }
    a.secret = objv[objc - 1];
    return TCL_OK;
}

// A required option's value, or a message.
Tcl_Obj *Required(Tcl_Interp *interp, const KdfArgs &a, int index) {
    // Callers use the returned pointer only as a test and read a.values again later.
    if (a.values[index] != nullptr) return a.values[index];
    Tcl_AppendResult(interp, a.command, ": ", a.names[index], " not defined", nullptr);
    vok::ErrorCode(interp, vok::kOption);
    return nullptr;
}

// An integer option from low to high.
int GetRange(Tcl_Interp *interp, const KdfArgs &a, int index, Tcl_WideInt low, Tcl_WideInt high,
             Tcl_WideInt *value) {
    // The slot must be filled: callers either pass it through Required first or test it for NULL
    // themselves.
    Tcl_Obj *obj = a.values[index];
    // Tcl gets no interpreter here, so a word that is no integer and a number out of range both
    // end in the one message below, which states the limits.
    if (Tcl_GetWideIntFromObj(nullptr, obj, value) == TCL_OK && *value >= low && *value <= high) {
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s: %s must be an integer from %" TCL_LL_MODIFIER
                                           "d to %" TCL_LL_MODIFIER "d, got \"%s\"",
                                           a.command, a.names[index], low, high,
                                           Tcl_GetString(obj)));
    return vok::ErrorCode(interp, vok::kOption);
}

// Bytes of a value; the message names the word, never its characters
// (a password's).
const unsigned char *GetBytes(Tcl_Interp *interp, const KdfArgs &a, Tcl_Obj *obj,
                              const char *what, size_t *length) {
    Tcl_Size n = 0;
    // The pointer leads into the Tcl_Obj itself and lasts only while that value keeps its byte
    // form. One shared value can serve two options, and reading it as an integer would drop the
    // bytes, so the commands finish all GetRange calls before the first GetBytes.
    const unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, obj, &n);
    if (bytes == nullptr) {
        Tcl_AppendResult(interp, a.command, ": ", what,
                         " must be bytes: a character beyond U+00FF", nullptr);
        vok::ErrorCode(interp, vok::kOption);
        return nullptr;
    }
    *length = (size_t)n;
    return bytes;
}

// The result value of length bytes (at most kMaxLength).
unsigned char *NewResult(Tcl_WideInt length, Tcl_Obj **objPtr) {
    *objPtr = Tcl_NewByteArrayObj(nullptr, (Tcl_Size)length);
    // The new value is unshared, so the caller may write the derived key straight into it, with no
    // second copy to wipe.
    return Tcl_GetByteArrayFromObj(*objPtr, (Tcl_Size *)nullptr);
}

// A result that is not given out: wiped, then freed.
int DropResult(Tcl_Interp *interp, Tcl_Obj *result, const char *command,
               const VokDigestKind *kind) {
    Tcl_Size n = 0;
    unsigned char *bytes = Tcl_GetByteArrayFromObj(result, &n);
    // Blocks computed before or after the failing step may already be in the result, so it is
    // cleared before its memory goes back.
    vok::Wipe(bytes, (size_t)n);
    // The value was never given an owner and its count is zero; raising the count and dropping it
    // again is what frees it.
    Tcl_IncrRefCount(result);
    Tcl_DecrRefCount(result);
    Tcl_AppendResult(interp, command, ": the library failed to compute the digest", nullptr);
    return vok::ErrorCode(interp, vok::kLibrary, kind->name);
}

// PBKDF2 with HMAC: T_i = U_1 ^ ... ^ U_c, U_1 = PRF(P, S || INT(i)),
// U_j = PRF(P, U_{j-1}).
bool Pbkdf2(vok::Hash *prf, const unsigned char *salt, size_t saltLength, Tcl_WideInt iterations,
            unsigned char *out, size_t length) {
    // The prf must already be keyed with the password. The caller keeps ownership of it.
    size_t h = (size_t)prf->Size();
    // One allocation holds both U, at the start, and the running T, at h + 2, so a single wipe
    // covers them. With a 32-byte digest that is 66 bytes, with T at offset 34.
    auto *u = static_cast<unsigned char *>(VokAlloc(2 * h + 2));
    unsigned char *t = u + h + 2;
    bool ok = true;
    // Blocks count from 1. For 50 bytes from a 20-byte digest the loop runs three times and copies
    // 20, 20 and 10 bytes. The length cap keeps the counter far from wrapping.
    for (uint32_t block = 1; length > 0; block++) {
        // The block number is hashed most significant byte first: block 258 gives 0, 0, 1, 2.
        unsigned char index[4] = {(unsigned char)(block >> 24), (unsigned char)(block >> 16),
                                  (unsigned char)(block >> 8), (unsigned char)block};
        // Start only copies the state already keyed, so the password is not hashed again for each
        // iteration.
        prf->Start();
        prf->Update(salt, saltLength);
        prf->Update(index, 4);
        // Final stands before ok in the test, so it runs even after an earlier failure, and one
        // failure keeps ok false to the end.
        ok = prf->Final(u) && ok;
        std::memcpy(t, u, h);
        // U_1 is already in T, so the loop adds iterations - 1 further values; with one iteration
        // it does not run.
        for (Tcl_WideInt j = 1; j < iterations; j++) {
            prf->Start();
            prf->Update(u, h);
            ok = prf->Final(u) && ok;
            for (size_t k = 0; k < h; k++) t[k] ^= u[k];
        }
        size_t n = length < h ? length : h;
        std::memcpy(out, t, n);
        out += n;
        length -= n;
    }
    vok::Wipe(u, 2 * h + 2);
    VokFree(u);
    return ok;
}

// Pbkdf2Cmd reads these as 0 to 3 and requires all four.
constexpr const char *kPbkdf2Names[] = {"-digest", "-iterations", "-length", "-salt", nullptr};

int Pbkdf2Cmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    KdfArgs a = {"pbkdf2",
                 "pbkdf2 -digest NAME -iterations N -length L -salt SALT password",
                 kPbkdf2Names, {}, nullptr};
    if (ParseArgs(interp, objc, objv, a) != TCL_OK) return TCL_ERROR;
    for (int k = 0; k < 4; k++) {
        if (Required(interp, a, k) == nullptr) return TCL_ERROR;
    }
    // This both checks the name and binds the library the digest may need; on failure the message
    // is already set.
    const VokDigestKind *kind = VokHmacDigest(interp, Tcl_GetString(a.values[0]));
    if (kind == nullptr) return TCL_ERROR;
    Tcl_WideInt iterations, length;
    if (GetRange(interp, a, 1, 1, UINT32_MAX, &iterations) != TCL_OK) return TCL_ERROR;
    if (GetRange(interp, a, 2, 1, kMaxLength, &length) != TCL_OK) return TCL_ERROR;
    size_t saltLength, passLength;
    const unsigned char *salt = GetBytes(interp, a, a.values[3], "-salt", &saltLength);
    if (salt == nullptr) return TCL_ERROR;
    const unsigned char *pass = GetBytes(interp, a, a.secret, "password", &passLength);
    if (pass == nullptr) return TCL_ERROR;
    Tcl_Obj *result;
    // Allocated only after the last argument check, so the error returns above have no result to
    // free.
    unsigned char *out = NewResult(length, &result);
    vok::Hash *prf = VokMakeHmac(kind, pass, passLength);
    bool ok = Pbkdf2(prf, salt, saltLength, iterations, out, (size_t)length);
    // Released before ok is looked at, so success and failure both free the keyed state.
    vok::DestroyHash(prf);
    if (!ok) return DropResult(interp, result, "pbkdf2", kind);
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

// The two required options come first, so the check for missing ones can stop at index 2.
constexpr const char *kHkdfNames[] = {"-digest", "-length", "-salt", "-info", nullptr};

int HkdfCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    KdfArgs a = {"hkdf", "hkdf -digest NAME -length L ?-salt SALT? ?-info INFO? key",
                 kHkdfNames, {}, nullptr};
    if (ParseArgs(interp, objc, objv, a) != TCL_OK) return TCL_ERROR;
    for (int k = 0; k < 2; k++) {
        if (Required(interp, a, k) == nullptr) return TCL_ERROR;
    }
    const VokDigestKind *kind = VokHmacDigest(interp, Tcl_GetString(a.values[0]));
    if (kind == nullptr) return TCL_ERROR;
    // The hash's size decides the longest key (255 blocks).
    vok::Hash *probeHash = kind->make(kind, nullptr);
    // An HMAC is as long as the digest of its hash, so this is also the size of PRK and of each
    // output block.
    size_t h = (size_t)probeHash->Size();
    vok::DestroyHash(probeHash);
    Tcl_WideInt length;
    // For a 32-byte digest the longest key is 255 * 32 = 8160 bytes, which also keeps the one-byte
    // block counter below in range.
    if (GetRange(interp, a, 1, 1, 255 * (Tcl_WideInt)h, &length) != TCL_OK) return TCL_ERROR;
    size_t saltLength = 0, infoLength = 0, keyLength;
    const unsigned char *salt = nullptr, *info = nullptr;
    // A salt left out stays NULL and is replaced by zeros below. An empty salt gives the same key,
    // since HMAC pads a short key with zeros.
    if (a.values[2] != nullptr &&
        (salt = GetBytes(interp, a, a.values[2], "-salt", &saltLength)) == nullptr) {
        return TCL_ERROR;
    }
    if (a.values[3] != nullptr &&
        (info = GetBytes(interp, a, a.values[3], "-info", &infoLength)) == nullptr) {
        return TCL_ERROR;
    }
    const unsigned char *key = GetBytes(interp, a, a.secret, "key", &keyLength);
    if (key == nullptr) return TCL_ERROR;
    Tcl_Obj *result;
    unsigned char *out = NewResult(length, &result);

    // Extract: PRK = HMAC(salt, IKM), the salt h zero bytes when absent.
    auto *prk = static_cast<unsigned char *>(VokAlloc(2 * h + 4));
    unsigned char *t = prk + h + 2;
    // Must come before the first VokMakeHmac, which reads the first h bytes as the default salt.
    std::memset(prk, 0, 2 * h + 4);
    // The HMAC absorbs its key while it is being made, so prk can be the zero salt here and
    // receive the extracted key from Final afterwards.
    vok::Hash *mac =
        VokMakeHmac(kind, salt != nullptr ? salt : prk, salt != nullptr ? saltLength : h);
    mac->Update(key, keyLength);
    bool ok = mac->Final(prk);
    vok::DestroyHash(mac);
    // Expand: T(i) = HMAC(PRK, T(i-1) || info || i).
    mac = VokMakeHmac(kind, prk, h);
    size_t left = (size_t)length;
    // For 42 bytes from a 32-byte digest, i = 1 gives 32 bytes and i = 2 the last 10. At the
    // longest length the counter would wrap after 255, but by then left is 0 and the loop ends.
    for (unsigned char i = 1; left > 0; i++) {
        mac->Start();
        // T(0) is empty, so the first block hashes only info and the counter. Later ones take in
        // the previous t before Final overwrites it.
        if (i > 1) mac->Update(t, h);
        if (info != nullptr) mac->Update(info, infoLength);
        mac->Update(&i, 1);
        ok = mac->Final(t) && ok;
        size_t n = left < h ? left : h;
        std::memcpy(out, t, n);
        out += n;
        left -= n;
    }
    vok::DestroyHash(mac);
    vok::Wipe(prk, 2 * h + 4);
    VokFree(prk);
    if (!ok) return DropResult(interp, result, "hkdf", kind);
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

// ScryptCmd requires the first five; only -maxmem, at index 5, may be left out.
constexpr const char *kScryptNames[] = {"-N", "-r", "-p", "-length", "-salt", "-maxmem", nullptr};

int ScryptCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    KdfArgs a = {"scrypt", "scrypt -N n -r r -p p -length L -salt SALT ?-maxmem BYTES? password",
                 kScryptNames, {}, nullptr};
    if (ParseArgs(interp, objc, objv, a) != TCL_OK) return TCL_ERROR;
    for (int k = 0; k < 5; k++) {
        if (Required(interp, a, k) == nullptr) return TCL_ERROR;
    }
    // RFC 7914, 2: r * p < 2^30; N a power of 2 above 1 and below 2^(16 r).
    Tcl_WideInt n, r, p, length, maxmem = kDefaultMaxmem;
    // r is read first because the upper limits of both p and N are worked out from it.
    if (GetRange(interp, a, 1, 1, (1 << 30) - 1, &r) != TCL_OK) return TCL_ERROR;
    // Dividing the limit by r avoids a product that could overflow: with r = 8, p may go up to
    // 134217727.
    if (GetRange(interp, a, 2, 1, ((1 << 30) - 1) / r, &p) != TCL_OK) return TCL_ERROR;
    // With r = 1 the limit is 65535, so the largest usable N is 32768. From r = 4 on the shift
    // would be 64 bits or more, which is undefined, and the bound lies beyond a Tcl_WideInt
    // anyway.
    if (GetRange(interp, a, 0, 2, r >= 4 ? INT64_MAX : ((Tcl_WideInt)1 << (16 * r)) - 1, &n) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    // A power of 2 has a single bit set, so clearing the lowest one leaves 0: 16384 & 16383 is 0,
    // while 12 & 11 is 8.
    if ((n & (n - 1)) != 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("scrypt: -N must be a power of 2, got %"
                                               TCL_LL_MODIFIER "d", n));
        return vok::ErrorCode(interp, vok::kOption);
    }
    if (GetRange(interp, a, 3, 1, kMaxLength, &length) != TCL_OK) return TCL_ERROR;
    // A cap of 0 is taken literally and does not select the default, so the check below then
    // refuses every call.
    if (a.values[5] != nullptr && GetRange(interp, a, 5, 0, INT64_MAX, &maxmem) != TCL_OK) {
        return TCL_ERROR;
    }
    // The work area: 128 r p bytes for B, 128 r (N + 2) for V, as the
    // library counts them against its cap.
    double need = 128.0 * (double)r * (double)p + 128.0 * (double)r * ((double)n + 2.0);
    // Computed in double because the product can exceed 64 bits. With r = 8, p = 1 and the default
    // cap of 33554432, N = 16384 needs 16780288 bytes and passes, while N = 32768 needs 33557504
    // and is refused.
    if (need > (double)maxmem) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("scrypt: -N %" TCL_LL_MODIFIER "d -r %"
                                               TCL_LL_MODIFIER "d -p %" TCL_LL_MODIFIER
                                               "d need %.0f bytes of memory, more than -maxmem %"
                                               TCL_LL_MODIFIER "d", n, r, p, need, maxmem));
        return vok::ErrorCode(interp, vok::kLimit, "MEMORY");
    }
    size_t saltLength, passLength;
    const unsigned char *salt = GetBytes(interp, a, a.values[4], "-salt", &saltLength);
    if (salt == nullptr) return TCL_ERROR;
    const unsigned char *pass = GetBytes(interp, a, a.secret, "password", &passLength);
    if (pass == nullptr) return TCL_ERROR;
    // The library is bound only once the arguments have passed, so a wrong call gets its own
    // message even where libcrypto is absent.
    if (VokLoadEvp(interp) != TCL_OK) return TCL_ERROR;
    // This slot is optional when the table is bound, so a successful VokLoadEvp does not promise
    // it.
    if (evpf.EVP_PBE_scrypt == nullptr) {
        Tcl_AppendResult(interp, "scrypt is not available: ", VOK_CRYPTO_NAME,
                         " has no EVP_PBE_scrypt", nullptr);
        return vok::ErrorCode(interp, vok::kLibrary, VOK_CRYPTO_NAME);
    }
    Tcl_Obj *result;
    unsigned char *out = NewResult(length, &result);
    int ok = evpf.EVP_PBE_scrypt(reinterpret_cast<const char *>(pass), passLength, salt,
                                 saltLength, (uint64_t)n, (uint64_t)r, (uint64_t)p,
                                 (uint64_t)maxmem, out, (size_t)length);
    if (ok != 1) {
        // libcrypto queues its errors per thread; left there, they could be taken for the failure
        // of a later, unrelated call.
        if (evpf.ERR_clear_error != nullptr) evpf.ERR_clear_error();
        Tcl_IncrRefCount(result);
        Tcl_DecrRefCount(result);
        Tcl_AppendResult(interp, "scrypt: the library failed: not enough memory", nullptr);
        return vok::ErrorCode(interp, vok::kLimit, "MEMORY");
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

} // namespace

extern "C" {

// Registering binds no library: pbkdf2 and hkdf do so when their digest needs one, and scrypt on a
// call whose arguments pass.
int VokInit_KDF(Tcl_Interp *interp) {
    Tcl_CreateObjCommand(interp, "pbkdf2", Pbkdf2Cmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "hkdf", HkdfCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "scrypt", ScryptCmd, nullptr, nullptr);
    return TCL_OK;
}

} // extern "C"
