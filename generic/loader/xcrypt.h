// xcrypt.h -- crypt(3) of libxcrypt, bound at run time (xcrypt.cpp): the
// reentrant forms only, each call with its own work record.

#ifndef VOK_XCRYPT_H
#define VOK_XCRYPT_H

#include "base.h"

// The library file; a test build names one that does not exist.
#ifndef VOK_XCRYPT_NAME
#define VOK_XCRYPT_NAME "libcrypt.so.1"
#endif

extern "C" {

struct crypt_data;

typedef struct Vok_XcryptFunctions {
    void *handle; // 0, the failure mark, or the library handle
    char *(*crypt_r)(const char *phrase, const char *setting, struct crypt_data *data);
    // Optional: answers NULL instead of a failure token.
    char *(*crypt_rn)(const char *phrase, const char *setting, void *data, int size);
} Vok_XcryptFunctions;

extern Vok_XcryptFunctions xcryptf;

// Binds xcryptf once for the process: TCL_OK, or TCL_ERROR with the
// loader's message.
int VokLoadXcrypt(Tcl_Interp *interp);

} // extern "C"

#endif
