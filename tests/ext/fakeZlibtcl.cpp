// fakeZlibtcl.cpp -- test-only package "zlibtcl" 1.2.3: its client data is a
// stub table that carries zlib's functions at the entries Vok copies from
// (system zlib, linked). Every other entry traps, so a wrong index shows.
//
//   zlibtcl::calls   list of "name count" pairs: calls made through the table

#include <tcl.h>
#include <zlib.h>

#include <cstdint>

namespace {

// Builds a package whose client data is a table of function pointers, so that calls made through
// it can be counted or stopped. Loading fills each function entry with a trap, then puts counting
// wrappers over the entries listed in kUsed. A wrapper bumps its slot in callCount and forwards to
// the linked zlib, and the script command reads those slots back. The counters are process-wide
// and are not reset here.
constexpr int kEntries = 40;

// Calls made through each used entry.
int callCount[kEntries];

// The entry number is a template argument because a plain function pointer carries no data: each
// entry needs its own function to name itself in the panic.
template <int N>
void Trap() {
    Tcl_Panic("fake zlibtcl: entry %d is not one of zlib's functions", N);
}

extern "C" {
int CountDeflate(z_streamp s, int flush) { callCount[12]++; return deflate(s, flush); }
int CountDeflateEnd(z_streamp s) { callCount[13]++; return deflateEnd(s); }
// The caller's version and size go through unchanged, so zlib checks the caller's header and
// z_stream layout, not this file's.
int CountDeflateInit2(z_streamp s, int level, int method, int windowBits, int memLevel,
                      int strategy, const char *version, int size) {
    callCount[11]++;
    return deflateInit2_(s, level, method, windowBits, memLevel, strategy, version, size);
}
int CountDeflateReset(z_streamp s) { callCount[16]++; return deflateReset(s); }
int CountInflate(z_streamp s, int flush) { callCount[22]++; return inflate(s, flush); }
int CountInflateEnd(z_streamp s) { callCount[23]++; return inflateEnd(s); }
int CountInflateInit2(z_streamp s, int windowBits, const char *version, int size) {
    callCount[21]++;
    return inflateInit2_(s, windowBits, version, size);
}
int CountInflateReset(z_streamp s) { callCount[26]++; return inflateReset(s); }
uLong CountAdler32(uLong a, const Bytef *b, uInt n) { callCount[3]++; return adler32(a, b, n); }
uLong CountCrc32(uLong c, const Bytef *b, uInt n) { callCount[2]++; return crc32(c, b, n); }
}

// Expands the number list into an array where fn[i] is the trap for the i-th number. The list must
// run from 0 in order and hold kEntries numbers, since the fill loop reads that many.
template <int... N>
struct Traps {
    static constexpr void (*fn[sizeof...(N)])() = {Trap<N>...};
};
using AllTraps = Traps<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                       20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37,
                       38, 39>;

// magic, hooks, then the function entries.
void *stubTable[2 + kEntries];

struct Used {
    int entry;
    const char *name;
    void *fn;
};
// Each entry number must equal the callCount index its wrapper increments, or the command reports
// the wrong count.
const Used kUsed[] = {
    {2, "crc32", reinterpret_cast<void *>(CountCrc32)},
    {3, "adler32", reinterpret_cast<void *>(CountAdler32)},
    {11, "deflateInit2_", reinterpret_cast<void *>(CountDeflateInit2)},
    {12, "deflate", reinterpret_cast<void *>(CountDeflate)},
    {13, "deflateEnd", reinterpret_cast<void *>(CountDeflateEnd)},
    {16, "deflateReset", reinterpret_cast<void *>(CountDeflateReset)},
    {21, "inflateInit2_", reinterpret_cast<void *>(CountInflateInit2)},
    {22, "inflate", reinterpret_cast<void *>(CountInflate)},
    {23, "inflateEnd", reinterpret_cast<void *>(CountInflateEnd)},
    {26, "inflateReset", reinterpret_cast<void *>(CountInflateReset)},
};

extern "C" int CallsCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    // Names and counts alternate in one flat list, so a script can read it as a dictionary.
    for (const Used &u : kUsed) {
        Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(u.name, -1));
        Tcl_ListObjAppendElement(interp, list, Tcl_NewIntObj(callCount[u.entry]));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int Fakezlibtcl_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, "8.6-10", 0) == nullptr) return TCL_ERROR;
    stubTable[0] = reinterpret_cast<void *>(static_cast<uintptr_t>(TCL_STUB_MAGIC));
    stubTable[1] = nullptr;
    for (int i = 0; i < kEntries; i++) {
        stubTable[2 + i] = reinterpret_cast<void *>(AllTraps::fn[i]);
    }
    // Must follow the trap loop, which would otherwise overwrite the wrappers. Two header slots
    // shift every entry: crc32, entry 2, lands in slot 4.
    for (const Used &u : kUsed) stubTable[2 + u.entry] = u.fn;
    Tcl_CreateObjCommand(interp, "zlibtcl::calls", CallsCmd, nullptr, nullptr);
    // Tcl keeps this pointer rather than a copy, so the table has static storage.
    return Tcl_PkgProvideEx(interp, "zlibtcl", "1.2.3", stubTable);
}
