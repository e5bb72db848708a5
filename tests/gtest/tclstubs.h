// tclstubs.h -- binds Tcl's stub table for unit tests, since the package's
// objects call Tcl through it. Construct a VokTclStubs before the first call.
#ifndef VOK_TEST_TCLSTUBS_H
#define VOK_TEST_TCLSTUBS_H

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

#endif
