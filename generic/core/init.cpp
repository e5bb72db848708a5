// init.cpp -- package entry: Vok_Init, the per-interpreter registry, the
// stub table and the process-wide lock.
//
// The registry maps transformer names to their entries; registration
// itself lives in registry.cpp.

#include "vokInt.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char *kRegistryKey = "binVok";

// The one process-wide lock.
Tcl_Mutex vokLock;

constexpr VokIntStubs kIntStubs = {TCL_STUB_MAGIC, nullptr};
constexpr VokStubHooks kStubHooks = {&kIntStubs};

} // namespace

extern "C" {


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
};
static_assert(sizeof(initTable) / sizeof(initTable[0]) == 27, "27 initialisers");

// Releases the registry's hash table (not the entries: the commands own
// them) when the interpreter is deleted.
static void RegistryDelete(ClientData clientData, Tcl_Interp *) {
    auto *reg = static_cast<Vok_Registry *>(clientData);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(reg->table, &search); h != nullptr;
         h = Tcl_NextHashEntry(&search)) {
        // Commands deleted after this point must not touch the registry.
        static_cast<Vok_RegistryEntry *>(Tcl_GetHashValue(h))->registry = nullptr;
    }
    Tcl_DeleteHashTable(reg->table);
    VokFree(reg->table);
    VokFree(reg);
}

int VokPatchVariant(int major, int minor, int patchLevel, int releaseType) {
    if (major > 8) return 2;
    if (major < 8) return -1;
    if (minor <= 1) return 0;
    if (minor == 2) return 1;
    if (minor == 3) {
        if (patchLevel <= 1) return 1;
        return releaseType == TCL_FINAL_RELEASE ? 2 : 1;
    }
    return 2;
}

Vok_Registry *VokPeekForRegistry(Tcl_Interp *interp) {
    return static_cast<Vok_Registry *>(Tcl_GetAssocData(interp, kRegistryKey, nullptr));
}

Vok_Registry *VokGetRegistry(Tcl_Interp *interp) {
    Vok_Registry *reg = VokPeekForRegistry(interp);
    if (reg != nullptr) return reg;
    reg = static_cast<Vok_Registry *>(VokAlloc(sizeof(Vok_Registry)));
    reg->table = static_cast<Tcl_HashTable *>(VokAlloc(sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(reg->table, TCL_STRING_KEYS);
    reg->patchVariant = 2;
    Tcl_SetAssocData(interp, kRegistryKey, RegistryDelete, reg);
    return reg;
}

int Vok_IsInitialized(Tcl_Interp *interp) {
    return VokPeekForRegistry(interp) != nullptr ? 1 : 0;
}

void VokLockIt(void) { Tcl_MutexLock(&vokLock); }
void VokUnlockIt(void) { Tcl_MutexUnlock(&vokLock); }

void VokAssertFailed(const char *module, const char *cond, const char *file, int line) {
    Tcl_Panic("assertion failed in module %s (%s:%d): %s", module, file, line, cond);
}

#ifdef VOK_SYSTEM_ALLOC
void *VokSysAlloc(size_t size) { return std::malloc(size ? size : 1); }
void *VokSysRealloc(void *ptr, size_t size) { return std::realloc(ptr, size ? size : 1); }
void VokSysFree(void *ptr) { std::free(ptr); }
#endif

int VokInit_Info(Tcl_Interp *) { return TCL_OK; }

int Vok_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, "8.6-10", 0) == nullptr) return TCL_ERROR;
    if (Vok_IsInitialized(interp)) return TCL_OK;
    Vok_Registry *reg = VokGetRegistry(interp);
    if (reg == nullptr) return TCL_ERROR;

    int major, minor, patchLevel, releaseType;
    Tcl_GetVersion(&major, &minor, &patchLevel, &releaseType);
    int variant = VokPatchVariant(major, minor, patchLevel, releaseType);
    if (variant < 0) {
        Tcl_AppendResult(interp, "Cannot this compilation of Vok with a core below 8.0",
                         nullptr);
        return TCL_ERROR;
    }
    reg->patchVariant = variant;

    Tcl_PkgProvideEx(interp, "Vok", PACKAGE_VERSION, const_cast<VokStubs *>(&vokStubs));

    int res = TCL_OK;
    for (VokInitProc *init : initTable) {
        res = init(interp);
        if (res != TCL_OK) return res;
    }
    return res;
}

int Vok_SafeInit(Tcl_Interp *interp) { return Vok_Init(interp); }

} // extern "C"
