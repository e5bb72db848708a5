// dynload.cpp -- the package's only contact with the system's dynamic
// loader: open, look up, close, and the text of the last failure.
//
// Every library opened here is kept in a list, so that a handle is closed
// at most once and only by the layer that opened it. Libraries are never
// closed at exit: Tcl closes the channels still open after the exit
// handlers have run, and their final flushes call into these libraries,
// as may other threads until the process is gone. The list has its own
// small mutex: the loader's callers serialise binding of their own
// tables, but all of them share this one list.

#include "dynload.h"

#include <dlfcn.h>

namespace {

struct OpenLibrary {
    void *handle;      // what dlopen returned
    OpenLibrary *next; // older entries
};

OpenLibrary *openLibraries = nullptr; // newest first
Tcl_Mutex listLock;                   // guards the list

} // namespace

extern "C" {

void *VokDlOpen(const char *fileName) {
    Tcl_MutexLock(&listLock);
    void *handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
        auto *node = static_cast<OpenLibrary *>(VokAlloc(sizeof(OpenLibrary)));
        node->handle = handle;
        node->next = openLibraries;
        openLibraries = node;
    }
    Tcl_MutexUnlock(&listLock);
    return handle;
}

void *VokDlSym(void *handle, const char *symbolName) {
    return dlsym(handle, symbolName);
}

int VokDlClose(void *handle) {
    Tcl_MutexLock(&listLock);
    int res = -1;
    for (OpenLibrary **link = &openLibraries; *link != nullptr; link = &(*link)->next) {
        OpenLibrary *node = *link;
        if (node->handle == handle) {
            *link = node->next;
            dlclose(node->handle);
            VokFree(node);
            res = 0;
            break;
        }
    }
    Tcl_MutexUnlock(&listLock);
    return res;
}

const char *VokDlError(void) {
    const char *text = dlerror();
    return text != nullptr ? text : "unknown error";
}

} // extern "C"
