/*
 * tclcompat.h --
 *
 *	The differences between the Tcl 8.6 and Tcl 9 interfaces that the
 *	package uses, in one place: the rest of the source is written once
 *	against the names below.
 */

#ifndef VOK_TCLCOMPAT_H
#define VOK_TCLCOMPAT_H

#include <tcl.h>
#include <climits>

#ifndef TCL_SIZE_MAX
/* Tcl 8.6 before 8.6.14: lengths and indices are int. */
typedef int Tcl_Size;
#define TCL_SIZE_MAX INT_MAX
#endif

#if TCL_MAJOR_VERSION >= 9

/*
 * Tcl 9 channel types are version 5 records: closing goes through
 * close2Proc (flags 0 for a full close), seeking through wideSeekProc; the
 * old closeProc and seekProc slots must stay empty.
 */
#define VOK_CHANNEL_VERSION TCL_CHANNEL_VERSION_5
#define VOK_OLD_CHANNEL_RECORDS 0
#define VokSetCloseProcs(t, close, close2) ((t)->close2Proc = (close2))
#define VokSetNarrowSeekProc(t, seek) ((void)(seek))

/* The procedure by which a type seeks. */
#define VokChannelSeekId(t) reinterpret_cast<void *>(Tcl_ChannelWideSeekProc(t))

/* A channel below that only seeks with long offsets: none on Tcl 9. */
typedef int(VokNarrowSeekProc)(ClientData, long, int, int *);
inline VokNarrowSeekProc *VokChannelNarrowSeek(const Tcl_ChannelType *) { return nullptr; }

/* Array elements in a variable name are always parsed. */
#define VOK_PARSE_PART1 0

#else /* Tcl 8.6 */

/*
 * Version 3 is the first whose wideSeekProc Tcl calls; the older patch
 * variants put the block-mode procedure into the version slot.
 */
#define VOK_CHANNEL_VERSION TCL_CHANNEL_VERSION_3
#define VOK_OLD_CHANNEL_RECORDS 1
#define VokSetCloseProcs(t, close, close2) ((void)(close2), (t)->closeProc = (close))
#define VokSetNarrowSeekProc(t, seek) ((t)->seekProc = (seek))

#define VokChannelSeekId(t) reinterpret_cast<void *>(Tcl_ChannelSeekProc(t))

typedef Tcl_DriverSeekProc VokNarrowSeekProc;
inline VokNarrowSeekProc *VokChannelNarrowSeek(const Tcl_ChannelType *t) {
    return Tcl_ChannelSeekProc(t);
}

#define VOK_PARSE_PART1 TCL_PARSE_PART1

#ifndef Tcl_GetBytesFromObj
/* Every 8.6 value has a byte form: the low byte of each character. */
#define Tcl_GetBytesFromObj(interp, objPtr, lengthPtr) \
    ((void)(interp), Tcl_GetByteArrayFromObj((objPtr), (lengthPtr)))
#endif

#endif /* TCL_MAJOR_VERSION */

#endif /* VOK_TCLCOMPAT_H */
