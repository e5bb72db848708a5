// cryptcmd.cpp -- the plain commands md5crypt and crypt.
//
// md5crypt builds a "$1$" setting from at most two characters of the salt
// and answers what the crypt entry of md5f returns, less the "$1$"; crypt
// always fails with its fixed message.

#include "codec.h"
#include "loader.h"

namespace {

int CryptCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("crypt is not available under Windows", -1));
    return vok::ErrorCode(interp, vok::kLibrary, "crypt");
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
