// vokfixture.h -- what the unit tests set up: Tcl's stub table bound
// without an interpreter of the package (construct a VokTclStubs before
// the first call), a new interpreter with the package initialised, one
// shared by the tests of a file, and the type a transformer command was
// registered with.
#ifndef VOK_TEST_FIXTURE_H
#define VOK_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include "vokInt.h"

#include <tcl.h>

// The stub library's entry; Tcl 9's also takes the version and magic of the
// headers it was compiled with.
#undef Tcl_InitStubs
#if TCL_MAJOR_VERSION >= 9
#define VokBindTclStubs(interp)                                                                 \
    Tcl_InitStubs(interp, "8.6-10", (TCL_MAJOR_VERSION << 8) | (TCL_MINOR_VERSION << 16),     \
                  TCL_STUB_MAGIC)
#else
extern "C" const char *Tcl_InitStubs(Tcl_Interp *interp, const char *version, int exact);
#define VokBindTclStubs(interp) Tcl_InitStubs(interp, "8.6", 0)
#endif

struct VokTclStubs {
    VokTclStubs() {
        if (tclStubsPtr == nullptr) VokBindTclStubs(Tcl_CreateInterp());
    }
};


// A new interpreter with Vok_Init run in it (which binds Tcl's stubs).
inline Tcl_Interp *VokNewTestInterp() {
    Tcl_FindExecutable("vok_gtest");
    Tcl_Interp *interp = Tcl_CreateInterp();
    EXPECT_EQ(Vok_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    return interp;
}

namespace {

// The interpreter shared by the tests of one file, made on first use.
inline Tcl_Interp *VokTestInterp() {
    static Tcl_Interp *interp = VokNewTestInterp();
    return interp;
}

} // namespace

// The type of the transformer registered as name in interp, or NULL.
inline const Vok_TransformerType *VokRegisteredType(Tcl_Interp *interp, const char *name) {
    Vok_Registry *reg = VokPeekForRegistry(interp);
    if (reg == nullptr) return nullptr;
    Tcl_HashEntry *h = Tcl_FindHashEntry(reg->table, name);
    if (h == nullptr) return nullptr;
    return static_cast<Vok_RegistryEntry *>(Tcl_GetHashValue(h))->type;
}

#endif
