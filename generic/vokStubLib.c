/*
 * vokStubLib.c --
 *
 *	Stub library of the Vok package, linked into extensions built on it:
 *	Vok_InitStubs binds the stub table that the package provides.
 */

#include "vok.h"

const VokStubs *vokStubsPtr = NULL;

const char *
Vok_InitStubs(Tcl_Interp *interp, const char *version, int exact)
{
    const char *actual;
    const VokStubs *stubs = NULL;

    actual = Tcl_PkgRequireEx(interp, "Vok", version, exact, (void *) &stubs);
    if (actual == NULL) {
	return NULL;
    }
    if (stubs == NULL || stubs->magic != (int) TCL_STUB_MAGIC) {
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "package Vok ", actual,
		" provides no stub table", (char *) NULL);
	return NULL;
    }
    vokStubsPtr = stubs;
    return actual;
}
