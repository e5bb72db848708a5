// cryptcmd.cpp -- the plain commands md5crypt and crypt.
//
// md5crypt builds a "$1$" setting from at most two characters of the salt
// and answers what the crypt entry of md5f returns, less the "$1$"; crypt
// answers what crypt(3) of libxcrypt answers for the setting, through its
// reentrant form with a work record of its own, and fails with its fixed
// message where the library is missing.

#include "codec.h"
#include "loader.h"
#include "digestInt.h"
#include "xcrypt.h"

#include <crypt.h>

namespace {

int CryptCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    if (VokLoadXcrypt(interp) != TCL_OK) {
        Tcl_DiscardInterpState(saved);
        Tcl_ResetResult(interp);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("crypt is not available under Windows", -1));
        return vok::ErrorCode(interp, vok::kLibrary, "crypt");
    }
    Tcl_RestoreInterpState(interp, saved);
    if (objc != 3) {
        Tcl_AppendResult(interp, "wrong # args: should be \"crypt passwd setting\"", nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    }
    Tcl_Size passwdLen;
    const char *passwd = Tcl_GetStringFromObj(objv[1], &passwdLen);
    const char *setting = Tcl_GetString(objv[2]);
    // The library takes passwords shorter than its input area only.
    if (passwdLen >= CRYPT_MAX_PASSPHRASE_SIZE) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("crypt: the password is longer than %d bytes",
                                               CRYPT_MAX_PASSPHRASE_SIZE - 1));
        return vok::ErrorCode(interp, vok::kData, "crypt");
    }
    // The record holds the work of the hash, secrets included: zeroed
    // first as the library asks, wiped after.
    auto *data = static_cast<struct crypt_data *>(VokAlloc(sizeof(struct crypt_data)));
    std::memset(data, 0, sizeof *data);
    const char *answer;
    if (xcryptf.crypt_rn != nullptr) {
        answer = xcryptf.crypt_rn(passwd, setting, data, (int)sizeof *data);
    } else {
        answer = xcryptf.crypt_r(passwd, setting, data);
    }
    // A refused setting: NULL, or a failure token beginning with "*".
    bool refused = answer == nullptr || answer[0] == '*';
    if (!refused) Tcl_SetObjResult(interp, Tcl_NewStringObj(answer, -1));
    vok::Wipe(data, sizeof *data);
    VokFree(data);
    if (!refused) return TCL_OK;
    Tcl_AppendResult(interp, "crypt: the setting \"", setting, "\" is refused by ",
                     VOK_XCRYPT_NAME, nullptr);
    return vok::ErrorCode(interp, vok::kData, "crypt");
}

int Md5CryptCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    static constexpr char kMagic[] = "$1$";
    static constexpr int kMagicLen = sizeof kMagic - 1;
    static constexpr int kSaltChars = 2;

    if (VokLoadMD5(interp) != TCL_OK) return TCL_ERROR;
    if (objc != 3) {
        Tcl_AppendResult(interp, "wrong # args: should be \"md5crypt passwd salt\"", nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    }
    const char *passwd = Tcl_GetString(objv[1]);
    const char *salt = Tcl_GetString(objv[2]);

    // Whole characters, so that a salt outside ASCII is not cut inside one.
    char setting[kMagicLen + kSaltChars * 4 + 1];
    const char *end = salt;
    for (int i = 0; i < kSaltChars && *end != '\0'; i++) end = Tcl_UtfNext(end);
    size_t saltLen = (size_t)(end - salt);
    if (saltLen > sizeof setting - kMagicLen - 1) saltLen = sizeof setting - kMagicLen - 1;
    std::memcpy(setting, kMagic, kMagicLen);
    std::memcpy(setting + kMagicLen, salt, saltLen);
    setting[kMagicLen + saltLen] = '\0';

    if (md5f.crypt == nullptr) {
        Tcl_AppendResult(interp, "md5crypt is not available: no MD5-based crypt function",
                         nullptr);
        return vok::ErrorCode(interp, vok::kLibrary, "crypt");
    }
    // The answer lives in storage the function shares between all callers:
    // the call and the copy are one guarded section.
    VokLockIt();
    Tcl_Obj *result = Tcl_NewStringObj(md5f.crypt(passwd, setting) + kMagicLen, -1);
    VokUnlockIt();
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

} // namespace

extern "C" {

int VokInit_Crypt(Tcl_Interp *interp) {
    Tcl_CreateObjCommand(interp, "crypt", CryptCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "md5crypt", Md5CryptCmd, nullptr, nullptr);
    return TCL_OK;
}

} // extern "C"
