// loader.cpp -- binds zlib, bzip2 and libcrypto at run time into the
// package's function tables, and fills the tables of the built-in MD5 and
// MD2 routines.
//
// A library table is a handle word followed by one slot per symbol of its
// list. The handle word is 0 (never tried), the failure mark (tried and
// failed for good) or the open library. The system loader itself is
// reached only through dynload.cpp.

#include "loader.h"
#include "md2.h"
#include "md5.h"
#include "dynload.h"

#include <cctype>
#include <cstdint>
#include <cstring>


extern "C" {

Vok_ZlibFunctions zf;
Vok_Bz2Functions bz;
Vok_Md2Functions md2f;
Vok_Sha1Functions sha1f;
Vok_Md5Functions md5f;

} // extern "C"

namespace {

// The handle word of a table whose binding failed.
void *const kFailureMark = reinterpret_cast<void *>(static_cast<intptr_t>(-114));

// Room for a library name with ".sl" appended, or "_" and a symbol name.
constexpr size_t kWorkArea = 256;
constexpr size_t kMaxLibName = 251;

// libcrypto: MD2 and SHA-1 share one open of the library.
struct CryptoFunctions {
    void *handle;  // 0, the failure mark, or the library handle
    void *slot[6]; // kCryptoSymbols, in order
};
CryptoFunctions cryptoTable;

// Symbol lists, one name per slot of the table, null-terminated.
const char *const kZlibSymbols[] = {
    "deflate", "deflateEnd", "deflateInit2_", "deflateReset", "inflate",
    "inflateEnd", "inflateInit2_", "inflateReset", "adler32", "crc32",
    "deflateSetDictionary", "adler32_combine", "crc32_combine", nullptr,
};
const char *const kBz2Symbols[] = {
    "bzCompress", "bzCompressEnd", "bzCompressInit",
    "bzDecompress", "bzDecompressEnd", "bzDecompressInit", nullptr,
};
const char *const kCryptoSymbols[] = {
    "MD2_Init", "MD2_Update", "MD2_Final", "SHA1_Init", "SHA1_Update", "SHA1_Final", nullptr,
};
constexpr int kZlibCount = 10;   // required, at the head of the list
constexpr int kZlibOptional = 3; // bound when the library has them
constexpr int kBz2Count = 6;

static_assert(sizeof(Vok_ZlibFunctions) == (1 + kZlibCount + kZlibOptional) * sizeof(void *),
              "zf: handle word and one slot per zlib symbol");
static_assert(sizeof(Vok_Bz2Functions) == (1 + kBz2Count) * sizeof(void *),
              "bz: handle word and one slot per bzip2 symbol");
static_assert(sizeof kZlibSymbols / sizeof kZlibSymbols[0] == kZlibCount + kZlibOptional + 1,
              "zlib list");
static_assert(sizeof kBz2Symbols / sizeof kBz2Symbols[0] == kBz2Count + 1, "bzip2 list");

// Entry of the "zlibtcl" stub table copied into each zf slot, counted from
// the first function after the table's two header words.
constexpr int kZlibtclEntries[kZlibCount] = {
    12, // deflate
    13, // deflateEnd
    11, // deflateInit2_
    16, // deflateReset
    22, // inflate
    23, // inflateEnd
    21, // inflateInit2_
    26, // inflateReset
    3,  // adler32
    2,  // crc32
};

// The client data of the "zlibtcl" package, once it has been provided.
void *zlibtclStubs = nullptr;

// Stores addr in the slot after the handle word.
void SetSlot(void **handlePtr, int index, void *addr) {
    std::memcpy(&handlePtr[1 + index], &addr, sizeof addr);
}

// Function pointer type of a member, from an address out of a table.
template <typename Fn>
Fn AsFunction(void *addr) {
    Fn fn;
    static_assert(sizeof fn == sizeof addr, "function and data pointers differ in size");
    std::memcpy(&fn, &addr, sizeof fn);
    return fn;
}

// Looks a symbol up with "_" in front, as some systems export C names.
void *LookupUnderscored(void *lib, const char *symbol) {
    size_t len = std::strlen(symbol);
    char work[kWorkArea];
    char *name = work;
    if (len + 2 > sizeof work) {
        name = static_cast<char *>(VokAttemptAlloc(len + 2));
        if (name == nullptr) return nullptr;
    }
    name[0] = '_';
    std::memcpy(name + 1, symbol, len + 1);
    void *addr = VokDlSym(lib, name);
    if (name != work) VokFree(name);
    return addr;
}

} // namespace

extern "C" {

int Vok_LoadLibrary(Tcl_Interp *interp, const char *libName, void **handlePtr, char **symbols,
                    int num) {
    if (*handlePtr != nullptr) {
        if (*handlePtr != kFailureMark) return TCL_OK;
        Tcl_AppendResult(interp, "cannot open ", libName, nullptr);
        vok::ErrorCode(interp, vok::kLibrary, libName);
        return TCL_ERROR;
    }

    size_t len = std::strlen(libName);
    if (len > kMaxLibName) {
        Tcl_AppendResult(interp, "cannot open ", libName, ": library name too long", nullptr);
        vok::ErrorCode(interp, vok::kLibrary, libName);
        *handlePtr = kFailureMark;
        return TCL_ERROR;
    }
    char work[kWorkArea];
    std::memcpy(work, libName, len + 1);

    // Drop numeric version suffixes one by one (libz.so.1.2 -> libz.so.1
    // -> libz.so); a name left without any dot gets ".sl".
    void *lib;
    while ((lib = VokDlOpen(work)) == nullptr) {
        char *dot = std::strrchr(work, '.');
        if (dot != nullptr && !std::isdigit(static_cast<unsigned char>(dot[1]))) {
            Tcl_AppendResult(interp, "cannot open ", libName, ": ", VokDlError(), nullptr);
            vok::ErrorCode(interp, vok::kLibrary, libName);
            *handlePtr = kFailureMark;
            return TCL_ERROR;
        }
        if (dot != nullptr) *dot = '\0';
        if (std::strchr(work, '.') == nullptr) std::strcat(work, ".sl");
        (void)VokDlError();
    }

    for (int i = 0; symbols[i] != nullptr; i++) {
        void *addr = VokDlSym(lib, symbols[i]);
        if (addr == nullptr) addr = LookupUnderscored(lib, symbols[i]);
        SetSlot(handlePtr, i, addr);
        if (addr == nullptr && i < num) {
            Tcl_AppendResult(interp, "cannot open ", libName, ": symbol \"", symbols[i],
                             "\" not found", nullptr);
            vok::ErrorCode(interp, vok::kLibrary, libName);
            VokDlClose(lib);
            *handlePtr = kFailureMark;
            return TCL_ERROR;
        }
    }
    // Published last: a reader that sees the handle sees every slot.
    __atomic_store_n(handlePtr, lib, __ATOMIC_RELEASE);
    return TCL_OK;
}

void Vok_LoadFailed(void **handlePtr) {
    if (*handlePtr != nullptr && *handlePtr != kFailureMark) VokDlClose(*handlePtr);
    *handlePtr = kFailureMark;
}

// zlib from the "zlibtcl" package when the interpreter has it, otherwise
// from the library file; bound once for the process.
//
// After the first success a call costs two pointer reads: a "zlibtcl"
// package registered later is not looked for any more (its functions are
// the same zlib).
//
// On success the interpreter result is left as it was (the package request
// writes into it); on failure it holds the request's message followed by
// the loader's.
int VokLoadZlib(Tcl_Interp *interp) {
    void *handle = __atomic_load_n(&zf.handle, __ATOMIC_ACQUIRE);
    if ((handle != nullptr && handle != kFailureMark) ||
        __atomic_load_n(&zlibtclStubs, __ATOMIC_ACQUIRE) != nullptr) {
        return TCL_OK;
    }
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    ClientData stubs = nullptr;
    if (Tcl_PkgRequireEx(interp, "zlibtcl", "1.2.3", 0, &stubs) != nullptr && stubs != nullptr) {
        VokLockIt();
        if (zlibtclStubs == nullptr && (zf.handle == nullptr || zf.handle == kFailureMark)) {
            zf.handle = nullptr;
            void **entries = static_cast<void **>(stubs) + 2;
            for (int i = 0; i < kZlibCount; i++) {
                SetSlot(reinterpret_cast<void **>(&zf), i, entries[kZlibtclEntries[i]]);
            }
            // Published last: a reader that sees it sees every slot.
            __atomic_store_n(&zlibtclStubs, stubs, __ATOMIC_RELEASE);
        }
        VokUnlockIt();
        Tcl_RestoreInterpState(interp, saved);
        return TCL_OK;
    }
    // The request's message stays in front of the loader's on failure.
    VokLockIt();
    int res = Vok_LoadLibrary(interp, VOK_ZLIB_NAME, reinterpret_cast<void **>(&zf),
                              const_cast<char **>(kZlibSymbols), kZlibCount);
    VokUnlockIt();
    if (res == TCL_OK) {
        Tcl_RestoreInterpState(interp, saved);
    } else {
        Tcl_DiscardInterpState(saved);
    }
    return res;
}

int VokLoadBZ2lib(Tcl_Interp *interp) {
    VokLockIt();
    int res = Vok_LoadLibrary(interp, VOK_BZ2_NAME, reinterpret_cast<void **>(&bz),
                              const_cast<char **>(kBz2Symbols), kBz2Count);
    VokUnlockIt();
    return res;
}

// MD2 from libcrypto when it has all three functions, otherwise the
// built-in routines, so that md2 works where the library dropped them.
int VokLoadMD2(Tcl_Interp *interp) {
    VokLockIt();
    if (md2f.loaded) {
        VokUnlockIt();
        return TCL_OK;
    }
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    int res = Vok_LoadLibrary(interp, VOK_CRYPTO_NAME, &cryptoTable.handle,
                              const_cast<char **>(kCryptoSymbols), 0);
    void *const *s = cryptoTable.slot;
    if (res == TCL_OK && s[0] != nullptr && s[1] != nullptr && s[2] != nullptr) {
        md2f.MD2_Init = AsFunction<decltype(md2f.MD2_Init)>(s[0]);
        md2f.MD2_Update = AsFunction<decltype(md2f.MD2_Update)>(s[1]);
        md2f.MD2_Final = AsFunction<decltype(md2f.MD2_Final)>(s[2]);
    } else {
        md2f.MD2_Init = vok_md2_init;
        md2f.MD2_Update = vok_md2_update;
        md2f.MD2_Final = vok_md2_final;
        res = TCL_OK;
    }
    if (res == TCL_OK) {
        md2f.loaded = 1;
        Tcl_RestoreInterpState(interp, saved);
    } else {
        Tcl_DiscardInterpState(saved);
    }
    VokUnlockIt();
    return res;
}

int VokLoadSHA1(Tcl_Interp *interp) {
    VokLockIt();
    if (sha1f.loaded) {
        VokUnlockIt();
        return TCL_OK;
    }
    int res = Vok_LoadLibrary(interp, VOK_CRYPTO_NAME, &cryptoTable.handle,
                              const_cast<char **>(kCryptoSymbols), 0);
    void *const *s = cryptoTable.slot;
    if (res == TCL_OK) {
        if (s[3] != nullptr && s[4] != nullptr && s[5] != nullptr) {
            sha1f.SHA1_Init = AsFunction<decltype(sha1f.SHA1_Init)>(s[3]);
            sha1f.SHA1_Update = AsFunction<decltype(sha1f.SHA1_Update)>(s[4]);
            sha1f.SHA1_Final = AsFunction<decltype(sha1f.SHA1_Final)>(s[5]);
            sha1f.loaded = 1;
        } else {
            res = TCL_ERROR; // the library lacks SHA-1: no message
        }
    }
    VokUnlockIt();
    return res;
}

// The built-in MD5 routines and crypt, stored once under the lock like
// every other table: threads that use md5f meanwhile never see a write.
int VokLoadMD5(Tcl_Interp *) {
    VokLockIt();
    if (!md5f.loaded) {
        md5f.md5_init_ctx = md5_init_ctx;
        md5f.md5_process_bytes = md5_process_bytes;
        md5f.md5_finish_ctx = md5_finish_ctx;
        md5f.crypt = VokMd5Crypt;
        md5f.loaded = 1;
    }
    VokUnlockIt();
    return TCL_OK;
}

} // extern "C"
