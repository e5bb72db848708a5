// digestopt.cpp -- the option set of every digest command: -mode, -matchflag,
// -read-destination, -read-type, -write-destination, -write-type; and the
// kinds' own words: -length (the XOFs), -digest and -key (hmac).
//
// The options are parsed into a Vok_DigestOptions record and checked
// against the generic options once all are known; the digest codecs
// (digest.cpp) read the finished record.

#include "digestInt.h"

#include <climits>

namespace {

constexpr const char *kUnknownOption =
    "', should be '-mode', '-matchflag', '-write-destination', '-write-type', "
    "'-read-destination' or '-read-type'";
constexpr const char *kUnknownLengthOption =
    "', should be '-mode', '-matchflag', '-write-destination', '-write-type', "
    "'-read-destination', '-read-type' or '-length'";
constexpr const char *kUnknownHmacOption =
    "', should be '-digest', '-key', '-mode', '-matchflag', '-write-destination', "
    "'-write-type', '-read-destination' or '-read-type'";

// The longest digest an XOF gives: what a value and a channel's holding
// area take without trouble.
constexpr int kMaxLength = 16 * 1024 * 1024;

// The option words: classified by their second character, refused below a
// minimum length, then matched as abbreviations of the candidates in order.
enum OptionWord { OPT_MODE, OPT_MATCHFLAG, OPT_READ_DEST, OPT_READ_TYPE, OPT_WRITE_DEST,
                  OPT_WRITE_TYPE, OPT_LENGTH, OPT_DIGEST, OPT_KEY, OPT_UNKNOWN };

struct OptionClass {
    char second;                // second character of the word
    size_t minLength;           // shortest accepted word
    const char *candidates[2];  // full names, tried in this order
    OptionWord words[2];        // what they mean
};

//                         2nd  min  candidates                                  meaning
constexpr OptionClass kClasses[] = {
    {'m', 3, {"-mode", "-matchflag"}, {OPT_MODE, OPT_MATCHFLAG}},
    {'r', 7, {"-read-destination", "-read-type"}, {OPT_READ_DEST, OPT_READ_TYPE}},
    {'w', 8, {"-write-destination", "-write-type"}, {OPT_WRITE_DEST, OPT_WRITE_TYPE}},
    {'l', 2, {"-length", "-length"}, {OPT_LENGTH, OPT_LENGTH}},
    {'d', 2, {"-digest", "-digest"}, {OPT_DIGEST, OPT_DIGEST}},
    {'k', 2, {"-key", "-key"}, {OPT_KEY, OPT_KEY}},
};

// The own words of each VOK_MDX_* flag.
bool KindTakes(const VokDigestKind *kind, OptionWord word) {
    int own = kind != nullptr ? kind->options : 0;
    switch (word) {
    case OPT_LENGTH: return (own & VOK_MDX_LENGTH) != 0;
    case OPT_DIGEST:
    case OPT_KEY: return (own & VOK_MDX_HMAC) != 0;
    default: return true;
    }
}

OptionWord Classify(const char *word) {
    size_t len = std::strlen(word);
    if (len < 2) return OPT_UNKNOWN;
    for (const OptionClass &c : kClasses) {
        if (word[1] != c.second) continue;
        if (len < c.minLength) return OPT_UNKNOWN;
        for (int k = 0; k < 2; k++) {
            if (vok::IsPrefixOf(word, c.candidates[k])) return c.words[k];
        }
        return OPT_UNKNOWN;
    }
    return OPT_UNKNOWN;
}

// A value word chosen by its first character, then matched as an
// abbreviation of that candidate; -1 when it is none of them.
struct ValueWord {
    const char *full; // the value's full name
    int code;         // what the record stores for it
};

constexpr ValueWord kModes[] = {
    {"absorb", VOK_MD_ABSORB},
    {"transparent", VOK_MD_TRANSPARENT},
    {"write", VOK_MD_WRITE},
};
constexpr ValueWord kTargetTypes[] = {
    {"channel", VOK_MD_CHANNEL},
    {"variable", VOK_MD_VARIABLE},
};

template <size_t N>
int MatchValue(const char *value, const ValueWord (&table)[N]) {
    for (const ValueWord &v : table) {
        if (vok::MatchesAt(value, v.full, 0)) return v.code;
    }
    return -1;
}

// Replaces *field by a private copy of value.
void StoreString(char **field, const char *value) {
    size_t n = std::strlen(value) + 1;
    auto *copy = static_cast<char *>(VokAlloc(n));
    std::memcpy(copy, value, n);
    if (*field != nullptr) VokFree(*field);
    *field = copy;
}

// Looks up one destination channel, which must be open for writing. side
// is "read" or "write" for the message. The codec will reference the
// channel so that it survives an early close, unless it belongs to the
// attached channel's own stack: that one cannot close before the
// transformation, and a reference would keep the whole stack from closing.
int LookUpDestination(Tcl_Interp *interp, const char *name, const char *side,
                      Tcl_Channel attach, Tcl_Channel *chanPtr, int *holdPtr) {
    int mode = 0;
    Tcl_Channel chan = Tcl_GetChannel(interp, name, &mode);
    if (chan == nullptr) return TCL_ERROR;
    if (!(mode & TCL_WRITABLE)) {
        Tcl_AppendResult(interp, side, " destination channel '", name,
                         "' not opened for writing", nullptr);
        return vok::ErrorCode(interp, vok::kChannel);
    }
    *chanPtr = chan;
    *holdPtr = Tcl_GetTopChannel(chan) != Tcl_GetTopChannel(attach);
    return TCL_OK;
}

// Option procedures, declared through the contract's types.
Vok_CreateOptionProc CreateOptions;
Vok_DeleteOptionProc DeleteOptions;
Vok_SetObjOptionProc SetOption;
Vok_CheckOptionProc CheckOptions;
Vok_QueryOptionProc QueryOptions;

void PlaceOptions(void *room, ClientData) {
    auto *o = static_cast<Vok_DigestOptions *>(room);
    o->behaviour = VOK_MD_IMMEDIATE;
    o->mode = VOK_MD_NONE;
    o->readDestination = nullptr;
    o->writeDestination = nullptr;
    o->readType = VOK_MD_VARIABLE;
    o->writeType = VOK_MD_CHANNEL;
    o->matchFlag = nullptr;
    o->destinationInterp = nullptr;
    o->readChannel = nullptr;
    o->writeChannel = nullptr;
    o->holdReadChannel = 0;
    o->holdWriteChannel = 0;
    o->length = 0;
    o->inner = nullptr;
    o->key = nullptr;
    o->keyLength = 0;
}

void DropKey(Vok_DigestOptions *o) {
    if (o->key == nullptr) return;
    vok::Wipe(o->key, (size_t)o->keyLength);
    VokFree(o->key);
    o->key = nullptr;
    o->keyLength = 0;
}

Vok_Options CreateOptions(ClientData cd) {
    void *o = VokAlloc(sizeof(Vok_DigestOptions));
    PlaceOptions(o, cd);
    return o;
}

void ClearOptions(Vok_Options options, ClientData) {
    auto *o = static_cast<Vok_DigestOptions *>(options);
    if (o->readDestination != nullptr) VokFree(o->readDestination);
    if (o->writeDestination != nullptr) VokFree(o->writeDestination);
    if (o->matchFlag != nullptr) VokFree(o->matchFlag);
    DropKey(o);
}

void DeleteOptions(Vok_Options options, ClientData cd) {
    ClearOptions(options, cd);
    VokFree(options);
}

// -length N of an XOF: 1 .. kMaxLength.
int SetLength(Vok_DigestOptions *o, Tcl_Interp *interp, Tcl_Obj *optValue) {
    int n;
    if (Tcl_GetIntFromObj(nullptr, optValue, &n) != TCL_OK || n < 1 || n > kMaxLength) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("-length must be an integer from 1 to %d, got \"%s\"",
                                       kMaxLength, Tcl_GetString(optValue)));
        return vok::ErrorCode(interp, vok::kOption);
    }
    o->length = n;
    return TCL_OK;
}

// -key: a private copy of the bytes, wiped when the record goes.
int SetKey(Vok_DigestOptions *o, Tcl_Interp *interp, Tcl_Obj *optValue) {
    // Tcl's own message would quote a character of the key.
    Tcl_Size n;
    unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, optValue, &n);
    if (bytes == nullptr) {
        Tcl_AppendResult(interp, "-key must be bytes: a character beyond U+00FF", nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    }
    if (n > (Tcl_Size)INT_MAX) {
        Tcl_AppendResult(interp, "-key is too long", nullptr);
        return vok::ErrorCode(interp, vok::kLimit, "VALUE");
    }
    DropKey(o);
    o->key = static_cast<unsigned char *>(VokAlloc((size_t)n + 1));
    if (n > 0) std::memcpy(o->key, bytes, (size_t)n);
    o->keyLength = (int)n;
    return TCL_OK;
}

int SetOption(Vok_Options options, Tcl_Interp *interp, const char *optName,
              Tcl_Obj *optValue, ClientData cd) {
    auto *o = static_cast<Vok_DigestOptions *>(options);
    auto *kind = static_cast<const VokDigestKind *>(cd);
    const char *value = Tcl_GetString(optValue);
    OptionWord word = Classify(optName);
    if (!KindTakes(kind, word)) word = OPT_UNKNOWN;
    int code;
    switch (word) {
    case OPT_MODE:
        code = MatchValue(value, kModes);
        if (code < 0) {
            Tcl_AppendResult(interp, "unknown mode '", value,
                             "', should be 'absorb', 'write' or 'transparent'", nullptr);
            return vok::ErrorCode(interp, vok::kOption);
        }
        o->mode = code;
        return TCL_OK;
    case OPT_READ_TYPE:
    case OPT_WRITE_TYPE:
        code = MatchValue(value, kTargetTypes);
        if (code < 0) {
            Tcl_AppendResult(interp, "unknown target-type '", value, "'", nullptr);
            return vok::ErrorCode(interp, vok::kOption);
        }
        if (word == OPT_READ_TYPE) {
            o->readType = code;
        } else {
            o->writeType = code;
        }
        return TCL_OK;
    case OPT_MATCHFLAG:
        StoreString(&o->matchFlag, value);
        o->destinationInterp = interp;
        return TCL_OK;
    case OPT_READ_DEST:
        StoreString(&o->readDestination, value);
        o->destinationInterp = interp;
        return TCL_OK;
    case OPT_WRITE_DEST:
        StoreString(&o->writeDestination, value);
        o->destinationInterp = interp;
        return TCL_OK;
    case OPT_LENGTH:
        return SetLength(o, interp, optValue);
    case OPT_DIGEST:
        o->inner = VokHmacDigest(interp, value);
        return o->inner != nullptr ? TCL_OK : TCL_ERROR;
    case OPT_KEY:
        return SetKey(o, interp, optValue);
    case OPT_UNKNOWN:
        break;
    }
    int own = kind != nullptr ? kind->options : 0;
    Tcl_AppendResult(interp, "unknown option '", optName,
                     (own & VOK_MDX_HMAC)     ? kUnknownHmacOption
                     : (own & VOK_MDX_LENGTH) ? kUnknownLengthOption
                                              : kUnknownOption,
                     nullptr);
    return vok::ErrorCode(interp, vok::kOption);
}

int CheckOptions(Vok_Options options, Tcl_Interp *interp, Vok_BaseOptions *base,
                 ClientData clientData) {
    auto *o = static_cast<Vok_DigestOptions *>(options);
    auto *kind = static_cast<const VokDigestKind *>(clientData);

    // The algorithm binds its library first, before any option is looked at;
    // then the kind checks its own options.
    if (kind->prepare != nullptr && kind->prepare(interp, kind, o) != TCL_OK) return TCL_ERROR;

    if (base->attach == nullptr) {
        if (o->mode != VOK_MD_NONE || o->matchFlag != nullptr || o->readDestination != nullptr ||
            o->writeDestination != nullptr) {
            Tcl_AppendResult(interp, "immediate: no options allowed", nullptr);
            return vok::ErrorCode(interp, vok::kOption);
        }
        o->behaviour = VOK_MD_IMMEDIATE;
        return TCL_OK;
    }

    bool readable = (base->attachMode & TCL_READABLE) != 0;
    bool writable = (base->attachMode & TCL_WRITABLE) != 0;
    switch (o->mode) {
    case VOK_MD_NONE:
        Tcl_AppendResult(interp, "attach: -mode not defined", nullptr);
        return vok::ErrorCode(interp, vok::kOption);
    case VOK_MD_ABSORB:
        if (readable && o->matchFlag == nullptr) {
            Tcl_AppendResult(interp, "attach: -matchflag not defined", nullptr);
            return vok::ErrorCode(interp, vok::kOption);
        }
        break;
    case VOK_MD_WRITE:
    case VOK_MD_TRANSPARENT:
        if (o->matchFlag != nullptr) {
            Tcl_AppendResult(interp, "attach: -matchflag not allowed", nullptr);
            return vok::ErrorCode(interp, vok::kOption);
        }
        if (readable) {
            if (o->readDestination == nullptr) {
                Tcl_AppendResult(interp, "attach, external: -read-destination missing", nullptr);
                return vok::ErrorCode(interp, vok::kOption);
            }
            if (o->readType == VOK_MD_CHANNEL &&
                LookUpDestination(interp, o->readDestination, "read", base->attach,
                                  &o->readChannel, &o->holdReadChannel) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        if (writable) {
            if (o->writeDestination == nullptr) {
                Tcl_AppendResult(interp, "attach, external: -write-destination missing", nullptr);
                return vok::ErrorCode(interp, vok::kOption);
            }
            if (o->writeType == VOK_MD_CHANNEL &&
                LookUpDestination(interp, o->writeDestination, "write", base->attach,
                                  &o->writeChannel, &o->holdWriteChannel) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        break;
    default:
        Tcl_Panic("unknown mode given to dig_opt::CheckOptions");
    }
    o->behaviour = VOK_MD_ATTACHED;
    return TCL_OK;
}

// Digests always encode: an immediate run uses the encoder, an attached
// channel digests written data with the encoder and read data with the
// decoder.
int QueryOptions(Vok_Options, ClientData) { return 1; }

const Vok_OptionProcs digestOptions = {
    CreateOptions, /* createProc */
    DeleteOptions, /* deleteProc */
    CheckOptions,  /* checkProc */
    nullptr,       /* setProc */
    SetOption,     /* setObjProc */
    QueryOptions,  /* queryProc */
    nullptr,       /* seekQueryProc */
};

const Vok_OptionsInPlace digestOptionsInPlace = {
    CreateOptions, DeleteOptions, sizeof(Vok_DigestOptions), PlaceOptions, ClearOptions};

} // namespace

// The vector is never written; the exported signature is not const.
extern "C" Vok_OptionProcs *VokMDOptions(void) {
    VokRegisterOptionsInPlace(&digestOptionsInPlace);
    return const_cast<Vok_OptionProcs *>(&digestOptions);
}
