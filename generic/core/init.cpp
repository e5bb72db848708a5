// init.cpp -- package entry: Vok_Init and Vok_SafeInit, the stub table and
// the order of the initialisers. The process-wide lock is the base's.
//
// The per-interpreter registry and registration live in registry.cpp.

#include "vokInt.h"

#include <cstdio>

namespace {

// Carries no function of its own; a stub client reaches it from vokStubs through kStubHooks.
constexpr VokIntStubs kIntStubs = {TCL_STUB_MAGIC, nullptr};
constexpr VokStubHooks kStubHooks = {&kIntStubs};

} // namespace

extern "C" {

// Clients call through fixed slots, so the order is binary interface: add at the end, never move
// or drop one. Slots 1 and 5 hold the foreign variants, which mark the entry after registering it;
// the package's own codecs go through Vok_Register and stay unmarked.
static const VokStubs vokStubs = {
    TCL_STUB_MAGIC,
    &kStubHooks,
    Vok_IsInitialized,         /* 0 */
    VokRegisterForeign,        /* 1 */
    Vok_ConverterOptions,      /* 2 */
    Vok_LoadLibrary,           /* 3 */
    Vok_LoadFailed,            /* 4 */
    VokRegisterForeignDigest,  /* 5 */
    Vok_XorBuffer,             /* 6 */
    Vok_ShiftRegister,         /* 7 */
    Vok_FlipRegisterLong,      /* 8 */
    Vok_FlipRegisterShort,     /* 9 */
};

typedef int VokInitProc(Tcl_Interp *interp);

// The initialisers in the order Vok_Init calls them; never reordered.
static VokInitProc *const initTable[] = {
    VokInit_Unstack,   /* 1 */
    VokInit_Info,      /* 2 */
    VokInit_RS_ECC,    /* 3 */
    VokInit_ZIP,       /* 4 */
    VokInit_BZ2,       /* 5 */
    VokInit_CRC,       /* 6 */
    VokInit_ADLER,     /* 7 */
    VokInit_CRC_ZLIB,  /* 8 */
    VokInit_MD5,       /* 9 */
    VokInit_OTP_MD5,   /* 10 */
    VokInit_MD2,       /* 11 */
    VokInit_HAVAL,     /* 12 */
    VokInit_SHA,       /* 13 */
    VokInit_SHA1,      /* 14 */
    VokInit_OTP_SHA1,  /* 15 */
    VokInit_RIPEMD160, /* 16 */
    VokInit_RIPEMD128, /* 17 */
    VokInit_Transform, /* 18 */
    VokInit_Crypt,     /* 19 */
    VokInit_Ascii85,   /* 20 */
    VokInit_UU,        /* 21 */
    VokInit_B64,       /* 22 */
    VokInit_Bin,       /* 23 */
    VokInit_Oct,       /* 24 */
    VokInit_OTP_WORDS, /* 25 */
    VokInit_QP,        /* 26 */
    VokInit_Hex,       /* 27 */
    VokInit_Evp,       /* 28 */
    VokInit_HMAC,      /* 29 */
    VokInit_KDF,       /* 30 */
    VokInit_ZSTD,      /* 31 */
    VokInit_XZ,        /* 32 */
    VokInit_LZ4,       /* 33 */
};
// Catches an initialiser added or dropped by accident; it checks the count, not the order.
static_assert(sizeof(initTable) / sizeof(initTable[0]) == 33, "33 initialisers");

// Depends on its arguments alone. 8.1 gives HANDLER, 8.2 SHARED, 8.6 and 9.0 RAW, 7.6 gives -1.
int VokPatchVariant(int major, int minor, int patchLevel, int releaseType) {
    if (major > 8) return VOK_STACK_RAW;
    if (major < 8) return -1;
    if (minor <= 1) return VOK_STACK_HANDLER;
    if (minor == 2) return VOK_STACK_SHARED;
    if (minor == 3) {
        if (patchLevel <= 1) return VOK_STACK_SHARED;
        // A beta counts its own patch levels: 8.3b2 and 8.3.2 both report 2, and only the release
        // type separates SHARED from RAW.
        return releaseType == TCL_FINAL_RELEASE ? VOK_STACK_RAW : VOK_STACK_SHARED;
    }
    return VOK_STACK_RAW;
}

// Registers nothing; it fills the second place in initTable.
int VokInit_Info(Tcl_Interp *) { return TCL_OK; }

int Vok_Init(Tcl_Interp *interp) {
    // Must come first, as the other Tcl calls go through the table it sets up. The range takes 8.6
    // up to, but not including, 10.
    if (Tcl_InitStubs(interp, "8.6-10", 0) == nullptr) return TCL_ERROR;
    // Has to precede VokGetRegistry, which creates the registry this test looks for. A repeated
    // load returns here instead of registering names twice, which Vok_Register refuses.
    if (Vok_IsInitialized(interp)) return TCL_OK;
    Vok_Registry *reg = VokGetRegistry(interp);
    if (reg == nullptr) return TCL_ERROR;

    int major, minor, patchLevel, releaseType;
    Tcl_GetVersion(&major, &minor, &patchLevel, &releaseType);
    int variant = VokPatchVariant(major, minor, patchLevel, releaseType);
    if (variant < 0) {
        Tcl_AppendResult(interp, "Cannot this compilation of Vok with a core below 8.0",
                         nullptr);
        return vok::ErrorCode(interp, vok::kLibrary, "Tcl");
    }
    // Set before the initialisers run: Vok_Register passes it to VokMakeChannelType for each
    // entry, and a later change would not reach channel types already built.
    reg->patchVariant = variant;

    // Publishes the stub table's address with the package version, so that other extensions can
    // fetch it by requiring the package.
    Tcl_PkgProvideEx(interp, "Vok", PACKAGE_VERSION, const_cast<VokStubs *>(&vokStubs));

    // The package's own initialisers register through the codec kit.
    VokInstallRegistrar(Vok_Register);
    int res = TCL_OK;
    for (VokInitProc *init : initTable) {
        res = init(interp);
        // The first failure ends the loop, and its code and message go to the caller.
        if (res != TCL_OK) return res;
    }
    return res;
}

// A safe interpreter gets the same commands as a full one.
int Vok_SafeInit(Tcl_Interp *interp) { return Vok_Init(interp); }

} // extern "C"
