// inits.h -- the per-command initialisers of the package's modules, which
// Vok_Init calls from its table (core/init.cpp).

#ifndef VOK_INITS_H
#define VOK_INITS_H

#include "vok.h"

#ifdef __cplusplus
extern "C" {
#endif

// Per-command initialisers, in the order Vok_Init calls them.
VOK_EXPORT int VokInit_Unstack(Tcl_Interp *interp);
// Initialisers run per interpreter, so one may run again in the same process; the kit's
// process-wide registrations allow this, as a repeat changes nothing.
VOK_EXPORT int VokInit_Info(Tcl_Interp *interp);
VOK_EXPORT int VokInit_RS_ECC(Tcl_Interp *interp);
// Zip and bz2 share the option parsing in compress.h: an empty -level gives the default, but an
// empty -mode is refused.
VOK_EXPORT int VokInit_ZIP(Tcl_Interp *interp);
VOK_EXPORT int VokInit_BZ2(Tcl_Interp *interp);
VOK_EXPORT int VokInit_CRC(Tcl_Interp *interp);
VOK_EXPORT int VokInit_ADLER(Tcl_Interp *interp);
VOK_EXPORT int VokInit_CRC_ZLIB(Tcl_Interp *interp);
VOK_EXPORT int VokInit_MD5(Tcl_Interp *interp);
VOK_EXPORT int VokInit_OTP_MD5(Tcl_Interp *interp);
VOK_EXPORT int VokInit_MD2(Tcl_Interp *interp);
VOK_EXPORT int VokInit_HAVAL(Tcl_Interp *interp);
VOK_EXPORT int VokInit_SHA(Tcl_Interp *interp);
VOK_EXPORT int VokInit_SHA1(Tcl_Interp *interp);
VOK_EXPORT int VokInit_OTP_SHA1(Tcl_Interp *interp);
VOK_EXPORT int VokInit_RIPEMD160(Tcl_Interp *interp);
VOK_EXPORT int VokInit_RIPEMD128(Tcl_Interp *interp);
// The option record must open with the 32-bit direction, as VokSharedQuery reads that member
// blindly: 1 (encode) is true, 0 and 2 are false.
VOK_EXPORT int VokInit_Transform(Tcl_Interp *interp);
VOK_EXPORT int VokInit_Crypt(Tcl_Interp *interp);
VOK_EXPORT int VokInit_Ascii85(Tcl_Interp *interp);
VOK_EXPORT int VokInit_UU(Tcl_Interp *interp);
VOK_EXPORT int VokInit_B64(Tcl_Interp *interp);
VOK_EXPORT int VokInit_Bin(Tcl_Interp *interp);
VOK_EXPORT int VokInit_Oct(Tcl_Interp *interp);
VOK_EXPORT int VokInit_OTP_WORDS(Tcl_Interp *interp);
VOK_EXPORT int VokInit_QP(Tcl_Interp *interp);
VOK_EXPORT int VokInit_Hex(Tcl_Interp *interp);
VOK_EXPORT int VokInit_Evp(Tcl_Interp *interp);
VOK_EXPORT int VokInit_HMAC(Tcl_Interp *interp);
VOK_EXPORT int VokInit_KDF(Tcl_Interp *interp);
VOK_EXPORT int VokInit_ZSTD(Tcl_Interp *interp);
VOK_EXPORT int VokInit_XZ(Tcl_Interp *interp);
// A new initialiser belongs inside this extern "C" block, and its C++ definition must see the
// declaration, or its mangled name will not link.
VOK_EXPORT int VokInit_LZ4(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif // VOK_INITS_H
