// options.cpp -- the options of an attached transformation: its seek
// options and -flush, the rest passed to the channel below, and the
// message of an option that neither knows.

#include "channelInt.h"

#include <cerrno>

extern "C" {

// The option words, without their dashes, that the interpreter's result
// names when it is Tcl_BadChannelOption's message for name, appended to
// the list words; false for any other result.
static bool NamedOptions(Tcl_Interp *interp, const char *name, Tcl_Obj *words) {
    static const char kStart[] = "bad option \"", kEnd[] = "\": should be one of ";
    const char *p = Tcl_GetStringResult(interp);
    size_t nameLen = std::strlen(name);
    if (std::strncmp(p, kStart, sizeof kStart - 1) != 0) return false;
    p += sizeof kStart - 1;
    if (std::strncmp(p, name, nameLen) != 0) return false;
    p += nameLen;
    if (std::strncmp(p, kEnd, sizeof kEnd - 1) != 0) return false;
    for (p += sizeof kEnd - 1; *p != '\0';) {
        while (*p == ' ') p++;
        const char *w = p;
        while (*p != '\0' && *p != ' ') p++;
        int n = (int)(p - w);
        if (n > 0 && w[n - 1] == ',') n--;
        if (n > 1 && w[0] == '-') {
            Tcl_ListObjAppendElement(nullptr, words, Tcl_NewStringObj(w + 1, n - 1));
        }
    }
    return true;
}

// An option that neither this layer nor the channel below knows: the
// channel below names only its own options, so its message is made again
// with the layer's (ours, a list without dashes) before them. Any other
// failure keeps its message. Returns TCL_ERROR.
static int UnknownOption(Tcl_Interp *interp, const char *name, const char *ours) {
    if (interp == nullptr) return TCL_ERROR;
    Tcl_Obj *below = Tcl_NewListObj(0, nullptr), *known = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(below);
    Tcl_IncrRefCount(known);
    if (NamedOptions(interp, name, below)) {
        // What Tcl names for every channel, and the layer's own, once.
        Tcl_BadChannelOption(interp, name, ours);
        NamedOptions(interp, name, known);
        Tcl_DString list;
        Tcl_DStringInit(&list);
        Tcl_DStringAppend(&list, ours, -1);
        Tcl_Size nBelow, nKnown;
        Tcl_Obj **wBelow, **wKnown;
        Tcl_ListObjGetElements(nullptr, below, &nBelow, &wBelow);
        Tcl_ListObjGetElements(nullptr, known, &nKnown, &wKnown);
        for (Tcl_Size i = 0; i < nBelow; i++) {
            bool named = false;
            for (Tcl_Size k = 0; k < nKnown && !named; k++) {
                named = std::strcmp(Tcl_GetString(wBelow[i]), Tcl_GetString(wKnown[k])) == 0;
            }
            if (!named) Tcl_DStringAppendElement(&list, Tcl_GetString(wBelow[i]));
        }
        Tcl_BadChannelOption(interp, name, Tcl_DStringValue(&list));
        Tcl_DStringFree(&list);
    }
    Tcl_DecrRefCount(below);
    Tcl_DecrRefCount(known);
    return TCL_ERROR;
}

// Set option: -seekpolicy, -flush, the rest below. Side effects: may run a
// script (-flush, a -seekpolicy that moves back to the user's bytes).
int VokDriverSetOption(ClientData instanceData, Tcl_Interp *interp, const char *optionName,
                       const char *value) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    int err;
    if (LeftAtExit(inst, &err)) {
        Tcl_SetErrno(err);
        return TCL_ERROR;
    }
    if (std::strcmp(optionName, "-seekpolicy") == 0) return VokSetSeekPolicy(inst, interp, value);
    const Vok_StreamControls *c = VokCodecControls(inst->writeProcs);
    if (c != nullptr && c->flush != nullptr && std::strcmp(optionName, "-flush") == 0) {
        return VokFlushCodec(inst, c, interp, value);
    }
    if (VokBelowSetOption(inst, interp, optionName, value) == TCL_OK) return TCL_OK;
    return UnknownOption(interp, optionName, "seekpolicy");
}

// Get option: the seek options, the rest below. Calls no script of its own.
int VokDriverGetOption(ClientData instanceData, Tcl_Interp *interp, const char *optionName,
                       Tcl_DString *dsPtr) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    if (optionName != nullptr) {
        if (VokGetSeekOption(inst, optionName, dsPtr)) return TCL_OK;
        if (VokBelowGetOption(inst, interp, optionName, dsPtr) == TCL_OK) return TCL_OK;
        return UnknownOption(interp, optionName, "seekpolicy seekcfg seekstate");
    }
    static const char *const kNames[] = {"-seekpolicy", "-seekcfg", "-seekstate"};
    for (const char *name : kNames) {
        Tcl_DString value;
        Tcl_DStringInit(&value);
        VokGetSeekOption(inst, name, &value);
        Tcl_DStringAppendElement(dsPtr, name);
        Tcl_DStringAppendElement(dsPtr, Tcl_DStringValue(&value));
        Tcl_DStringFree(&value);
    }
    return VokBelowGetOption(inst, interp, nullptr, dsPtr);
}

} // extern "C"
