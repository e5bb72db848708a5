// exitclose.cpp -- attached layers still open when their thread ends.
//
// When a thread ends (and at exit), Tcl runs the thread's exit handlers,
// then closes its channels newest first, and of a stacked channel it only
// closes the top layer. A layer whose digest goes to a newer channel would
// find that channel closed, and a layer under another one would never run
// its final flush. So every attached layer is recorded here, and an exit
// handler (at exit, in the thread that exits) and a thread exit handler
// close the layers of their thread top down first, while every channel
// they write to is still open.
//
// A script that calls exit in the middle of an operation leaves its layer,
// and the layers above it, in calls that never return: they are left in
// the stack with their codecs untouched, and every layer under them is
// closed in place (close.cpp). Once these closes are done no script of
// the thread runs any more: Tcl then closes channels that interpreters
// still name, and a script could neither use them nor open a channel in
// their place.

#include "exitclose.h"

namespace {

Tcl_Mutex trackLock;    // guards the three below
Tcl_HashTable tracked;  // Vok_ChannelInstance* -> the thread closing its stack, or NULL
bool trackedReady = false;
bool atExitRegistered = false; // CloseLayersAtExit is an exit handler of the process

// Per thread: the exit handler is registered in this thread.
Tcl_ThreadDataKey handlerKey;

bool IsTracked(const Vok_ChannelInstance *inst) {
    return trackedReady && Tcl_FindHashEntry(&tracked, reinterpret_cast<const char *>(inst)) !=
                               nullptr;
}

// A layer of this thread still open, or null. Layers moved to another
// thread belong to that thread's end. A stack that Tcl is closing belongs
// to no thread: it is the closing thread's.
Vok_ChannelInstance *AnyOfThisThread() {
    Tcl_ThreadId self = Tcl_GetCurrentThread();
    Vok_ChannelInstance *found = nullptr;
    Tcl_MutexLock(&trackLock);
    if (trackedReady) {
        Tcl_HashSearch search;
        for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&tracked, &search); h != nullptr;
             h = Tcl_NextHashEntry(&search)) {
            auto *inst = reinterpret_cast<Vok_ChannelInstance *>(Tcl_GetHashKey(&tracked, h));
            Tcl_ThreadId owner = Tcl_GetChannelThread(inst->self);
            if (owner == nullptr) owner = static_cast<Tcl_ThreadId>(Tcl_GetHashValue(h));
            if (owner == self) {
                found = inst;
                break;
            }
        }
    }
    Tcl_MutexUnlock(&trackLock);
    return found;
}

bool StillTracked(const Vok_ChannelInstance *inst) {
    Tcl_MutexLock(&trackLock);
    bool res = IsTracked(inst);
    Tcl_MutexUnlock(&trackLock);
    return res;
}

// Unstacks the top of each stack that holds a layer of this thread until
// none is left. A stack with layers in a call is left as it is above them
// and closed in place below them; a layer whose unstack made no progress is
// forgotten and left to Tcl.
void CloseLayers() {
    Vok_ChannelInstance *inst;
    while ((inst = AnyOfThisThread()) != nullptr) {
        Tcl_Channel self = inst->self;
        Tcl_Channel top = Tcl_GetTopChannel(self);
        bool progress = false;
        if (VokExitPrepare(top)) {
            // As Tcl does before its own final close: wait for all output.
            Tcl_SetChannelOption(nullptr, top, "-blocking", "on");
            Tcl_UnstackChannel(nullptr, top);
            // inst is freed once it is no longer tracked.
            progress = !StillTracked(inst) || Tcl_GetTopChannel(self) != top;
        }
        if (!progress) VokExitForget(inst);
    }
}

// Thread exit handler, the last one of this module to run: no script runs
// from here on; layers still open (an exit called by a script that one of
// the closes ran) are closed without them.
void EndScripts(ClientData) {
    VokInterpLinksEnd();
    CloseLayers();
}

// Thread exit handler: closes the layers of this thread. EndScripts,
// registered first, runs once this handler is done, or first of all in an
// exit called by a script that one of its closes runs: either way before
// Tcl closes the thread's channels.
void CloseLayersOfThread(ClientData) {
    *static_cast<int *>(Tcl_GetThreadData(&handlerKey, sizeof(int))) = 0;
    Tcl_CreateThreadExitHandler(EndScripts, nullptr);
    CloseLayers();
}

// Exit handler of the process: at exit Tcl runs it in the thread that
// exits, before it finalises any of that thread's subsystems (the thread
// exit handlers of the file system, say, which may run before the one
// above), so the scripts of these closes find Tcl whole. EndScripts,
// registered now, is the first thread exit handler to run after.
void CloseLayersAtExit(ClientData) {
    Tcl_MutexLock(&trackLock);
    atExitRegistered = false;
    Tcl_MutexUnlock(&trackLock);
    Tcl_CreateThreadExitHandler(EndScripts, nullptr);
    CloseLayers();
}

} // namespace

extern "C" {

void VokExitTrack(Vok_ChannelInstance *inst) {
    int *registered = static_cast<int *>(Tcl_GetThreadData(&handlerKey, sizeof(int)));
    if (!*registered) {
        *registered = 1;
        Tcl_CreateThreadExitHandler(CloseLayersOfThread, nullptr);
    }
    Tcl_MutexLock(&trackLock);
    if (!trackedReady) {
        Tcl_InitHashTable(&tracked, TCL_ONE_WORD_KEYS);
        trackedReady = true;
    }
    int isNew;
    Tcl_HashEntry *h = Tcl_CreateHashEntry(&tracked, reinterpret_cast<const char *>(inst), &isNew);
    Tcl_SetHashValue(h, nullptr);
    bool registerAtExit = !atExitRegistered;
    atExitRegistered = true;
    Tcl_MutexUnlock(&trackLock);
    if (registerAtExit) Tcl_CreateExitHandler(CloseLayersAtExit, nullptr);
}

void VokExitClosing(Vok_ChannelInstance *inst) {
    Tcl_MutexLock(&trackLock);
    Tcl_HashEntry *h = nullptr;
    if (trackedReady) h = Tcl_FindHashEntry(&tracked, reinterpret_cast<const char *>(inst));
    if (h != nullptr) Tcl_SetHashValue(h, Tcl_GetCurrentThread());
    Tcl_MutexUnlock(&trackLock);
}

void VokExitForget(Vok_ChannelInstance *inst) {
    Tcl_MutexLock(&trackLock);
    if (trackedReady) {
        Tcl_HashEntry *h = Tcl_FindHashEntry(&tracked, reinterpret_cast<const char *>(inst));
        if (h != nullptr) Tcl_DeleteHashEntry(h);
    }
    Tcl_MutexUnlock(&trackLock);
}

} // extern "C"
