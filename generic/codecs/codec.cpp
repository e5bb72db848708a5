// codec.cpp -- the code of the codec kit (codec.h): the option set shared by all
// converters (-mode encode|decode), the shared release, query and no-op
// clear procedures and registration with options.

#include "codec.h"

#include <cstdlib>

namespace {

// Option record of the converters; the direction is its first member.
struct ConverterOptionBlock {
    int32_t mode; // VOK_DIRECTION_UNSET, _ENCODE or _DECODE
};
VOK_DIRECTION_FIRST(ConverterOptionBlock, mode);

// Option procedures, declared through the contract's types.
Vok_CreateOptionProc ConvCreateOptions;
Vok_CheckOptionProc ConvCheckOptions;
Vok_SetObjOptionProc ConvSetOption;
Vok_SeekQueryOptionProc ConvSeekQuery;

Vok_Options ConvCreateOptions(ClientData) {
    auto *o = static_cast<ConverterOptionBlock *>(VokAlloc(sizeof(ConverterOptionBlock)));
    o->mode = VOK_DIRECTION_UNSET;
    return o;
}

int ConvCheckOptions(Vok_Options options, Tcl_Interp *interp,
                     Vok_BaseOptions *base, ClientData) {
    auto *o = static_cast<ConverterOptionBlock *>(options);
    if (base->attach != nullptr) {
        if (o->mode == VOK_DIRECTION_UNSET) o->mode = VOK_DIRECTION_ENCODE;
        return TCL_OK;
    }
    if (o->mode == VOK_DIRECTION_UNSET) {
        Tcl_AppendResult(interp, "-mode option not set", nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

int ConvSetOption(Vok_Options options, Tcl_Interp *interp, const char *optName,
                  Tcl_Obj *optValue, ClientData) {
    auto *o = static_cast<ConverterOptionBlock *>(options);
    if (!vok::MatchesAt(optName, "-mode", 1)) {
        Tcl_AppendResult(interp, "unknown option '", optName, "', should be '-mode'", nullptr);
        return TCL_ERROR;
    }
    const char *v = Tcl_GetString(optValue);
    if (vok::MatchesAt(v, "decode", 0)) {
        o->mode = VOK_DIRECTION_DECODE;
    } else if (vok::MatchesAt(v, "encode", 0)) {
        o->mode = VOK_DIRECTION_ENCODE;
    } else {
        Tcl_AppendResult(interp, "unknown mode '", v, "', should be 'encode' or 'decode'",
                         nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

void ConvSeekQuery(Tcl_Interp *, Vok_Options options, Vok_SeekRatio *ratio,
                   ClientData) {
    if (static_cast<ConverterOptionBlock *>(options)->mode == VOK_DIRECTION_DECODE) {
        int t = ratio->upBytes;
        ratio->upBytes = ratio->downBytes;
        ratio->downBytes = t;
    }
}

const Vok_OptionProcs converterOptions = {
    ConvCreateOptions, /* createProc */
    VokSharedRelease,  /* deleteProc */
    ConvCheckOptions,  /* checkProc */
    nullptr,           /* setProc */
    ConvSetOption,     /* setObjProc */
    VokSharedQuery,    /* queryProc */
    ConvSeekQuery,     /* seekQueryProc */
};

} // namespace

extern "C" {

void VokAssertFailed(const char *module, const char *cond, const char *file, int line) {
    Tcl_Panic("assertion failed in module %s (%s:%d): %s", module, file, line, cond);
}

#ifdef VOK_SYSTEM_ALLOC
void *VokSysAlloc(size_t size) { return std::malloc(size ? size : 1); }
void *VokSysRealloc(void *ptr, size_t size) { return std::realloc(ptr, size ? size : 1); }
void VokSysFree(void *ptr) { std::free(ptr); }
#endif

void VokSharedRelease(ClientData ptr, ClientData) { VokFree(ptr); }

int VokLenderWrite(ClientData clientData, unsigned char *out, int outLen, Tcl_Interp *interp) {
    auto *lender = static_cast<Vok_Lender *>(clientData);
    return lender->write(lender, out, outLen, interp);
}

int VokSharedQuery(Vok_Options options, ClientData) {
    int32_t first;
    std::memcpy(&first, options, sizeof first);
    return first == 1;
}

void VokSharedNoClear(Vok_ControlBlock, ClientData) {}

const Vok_OptionProcs *Vok_ConverterOptions(void) { return &converterOptions; }

int VokRegisterWithOptions(Tcl_Interp *interp, Vok_TransformerType *type,
                           const Vok_OptionProcs *options) {
    // Stored once: every later initialiser (of any thread) finds it set
    // under the lock and leaves it alone, so the unlocked reads of the
    // record in Vok_Register never meet a write.
    VokLockIt();
    if (type->options != options) type->options = const_cast<Vok_OptionProcs *>(options);
    VokUnlockIt();
    return Vok_Register(interp, type);
}

} // extern "C"
