// interplink.cpp -- links from codecs to the interpreters they call back
// into (transform scripts, digest destinations and match flags).
//
// A channel can outlive the interpreter that set it up (interp transfer,
// interp delete with channels still open elsewhere). Preserving that
// interpreter for the life of the channel would hold back its deletion,
// and with it the closing of its own channels, so instead one shared
// record per interpreter forgets it when it is deleted.

#include "codec.h"

namespace {

constexpr const char *kLinkKey = "vokInterpLink";

// Per thread: its scripts have ended (VokInterpLinksEnd).
Tcl_ThreadDataKey endedKey;

int *Ended() { return static_cast<int *>(Tcl_GetThreadData(&endedKey, sizeof(int))); }

// Assoc data delete procedure: the interpreter is going away.
void LinkInterpDeleted(ClientData clientData, Tcl_Interp *) {
    auto *link = static_cast<Vok_InterpLink *>(clientData);
    link->interp = nullptr;
    VokInterpLinkRelease(link);
}

} // namespace

extern "C" {

// A channel moved to another thread may release its link there.
void VokInterpLinkRelease(Vok_InterpLink *link) {
    if (link != nullptr && __atomic_sub_fetch(&link->refCount, 1, __ATOMIC_ACQ_REL) == 0) {
        VokFree(link);
    }
}

Vok_InterpLink *VokInterpLinkGet(Tcl_Interp *interp) {
    if (interp == nullptr) return nullptr;
    auto *link = static_cast<Vok_InterpLink *>(Tcl_GetAssocData(interp, kLinkKey, nullptr));
    if (link == nullptr) {
        link = static_cast<Vok_InterpLink *>(VokAlloc(sizeof(Vok_InterpLink)));
        link->interp = interp;
        link->refCount = 1;
        link->thread = Tcl_GetCurrentThread();
        Tcl_SetAssocData(interp, kLinkKey, LinkInterpDeleted, link);
    }
    __atomic_add_fetch(&link->refCount, 1, __ATOMIC_ACQ_REL);
    return link;
}

Tcl_Interp *VokInterpLinkLive(const Vok_InterpLink *link) {
    // An interpreter is only ever called from its own thread.
    if (link == nullptr || link->thread != Tcl_GetCurrentThread()) return nullptr;
    if (link->interp == nullptr || Tcl_InterpDeleted(link->interp) || *Ended()) {
        return nullptr;
    }
    return link->interp;
}

void VokInterpLinksEnd(void) { *Ended() = 1; }

} // extern "C"
