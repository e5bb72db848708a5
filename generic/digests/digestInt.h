// digestInt.h -- the option record shared by the digest options (digestopt.cpp)
// and the generic digest codecs (digest.cpp). The algorithms never see it.

#ifndef VOK_DIGEST_INT_H
#define VOK_DIGEST_INT_H

#include "codec.h"

#include <type_traits>

extern "C" {

// Values of Vok_DigestOptions.behaviour.
enum { VOK_MD_IMMEDIATE = 1, VOK_MD_ATTACHED = 2 };

// Values of Vok_DigestOptions.mode (and of the codecs' mode, which adds 0
// for an immediate run).
enum { VOK_MD_NONE = 0, VOK_MD_ABSORB = 1, VOK_MD_WRITE = 2, VOK_MD_TRANSPARENT = 3 };

// Values of readType and writeType.
enum { VOK_MD_VARIABLE = 0, VOK_MD_CHANNEL = 1 };

// Option record of every digest command; lives for one invocation. The
// three strings are owned until a control block takes one over (and sets
// the field to NULL).
typedef struct Vok_DigestOptions {
    int behaviour;                 // VOK_MD_IMMEDIATE or VOK_MD_ATTACHED, set by the check
    int mode;                      // VOK_MD_NONE .. VOK_MD_TRANSPARENT
    char *readDestination;         // -read-destination, owned, or NULL
    char *writeDestination;        // -write-destination, owned, or NULL
    int readType;                  // -read-type: VOK_MD_VARIABLE (default) or VOK_MD_CHANNEL
    int writeType;                 // -write-type: VOK_MD_CHANNEL (default) or VOK_MD_VARIABLE
    char *matchFlag;               // -matchflag, owned, or NULL
    Tcl_Interp *destinationInterp; // where destination and match flag variables live
    Tcl_Channel readChannel;       // looked up by the check when readType is channel
    Tcl_Channel writeChannel;      // the same for writeDestination
    int holdReadChannel;           // the codec references readChannel until it is done
    int holdWriteChannel;          // the same for writeChannel
} Vok_DigestOptions;

static_assert(std::is_standard_layout_v<Vok_DigestOptions>, "a plain C record");

} // extern "C"

#endif // VOK_DIGEST_INT_H
