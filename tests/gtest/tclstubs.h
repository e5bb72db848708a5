// tclstubs.h -- binds Tcl's stub table for unit tests, since the package's
// objects call Tcl through it. Construct a VokTclStubs before the first call.
#ifndef VOK_TEST_TCLSTUBS_H
#define VOK_TEST_TCLSTUBS_H

#include <tcl.h>

#undef Tcl_InitStubs
extern "C" const char *Tcl_InitStubs(Tcl_Interp *interp, const char *version, int exact);

struct VokTclStubs {
    VokTclStubs() {
        if (tclStubsPtr == nullptr) Tcl_InitStubs(Tcl_CreateInterp(), "8.6", 0);
    }
};

#endif
