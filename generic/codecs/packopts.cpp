// packopts.cpp -- option parsing, control block creation and registration
// shared by the compressors built on the stream machinery (packopts.h).

#include "packopts.h"

#include <climits>
#include <unistd.h>

namespace vok {

namespace {

// The index is the kCheck value: SetOption walks this table from kCheckNone to kCheckSha256 and
// stores the index it stops at. A new check has to go into the enum and this table at the same
// position, and into the list spelled out in SetOption's error text.
constexpr const char *kCheckNames[] = {"none", "crc32", "crc64", "sha256"};
// Caps both an explicit -threads value and the count PackCores reports.
constexpr int kMaxThreads = 256;

// Extra option words, with the bit that allows each, in the order of the
// "should be" list (alphabetical, -level and -mode among them).
struct OptionWord {
    const char *word;
    int bit; // 0: -level or -mode, every codec has them
};
// SetOption and UnknownOption both skip the rows whose bit the codec lacks, so one table serves
// every codec.
constexpr OptionWord kOptionWords[] = {
    {"-check", kPackCheck},   {"-checksum", kPackChecksum}, {"-extreme", kPackExtreme},
    {"-level", 0},            {"-maxmem", kPackMaxmem},     {"-mode", 0},
    {"-threads", kPackThreads},
};

const PackCodec *Codec(ClientData cd) { return static_cast<const PackCodec *>(cd); }

// Sets every field by hand, so a new field of PackOptions needs its default here. The mode stays
// unset until -mode or CheckOptions settles it.
Vok_Options CreateOptions(ClientData cd) {
    auto *o = static_cast<PackOptions *>(VokAlloc(sizeof(PackOptions)));
    o->mode = VOK_DIRECTION_UNSET;
    o->level = Codec(cd)->levelDefault;
    o->checksum = 1;
    o->check = kCheckCrc64;
    o->extreme = 0;
    o->threads = 1;
    o->maxmem = 0;
    return o;
}

// Also the answer to an ambiguous abbreviation. The first pass counts the words this codec has, so
// that the second knows which one is last and takes " or ": for lz4, with only kPackChecksum, the
// list reads '-checksum', '-level' or '-mode'.
int UnknownOption(Tcl_Interp *interp, const PackCodec *codec, const char *optName) {
    Tcl_AppendResult(interp, "unknown option '", optName, "', should be ", nullptr);
    int n = 0, total = 0;
    for (const OptionWord &w : kOptionWords) total += w.bit == 0 || (codec->options & w.bit);
    for (const OptionWord &w : kOptionWords) {
        if (w.bit != 0 && !(codec->options & w.bit)) continue;
        n++;
        Tcl_AppendResult(interp, n == 1 ? "" : n == total ? " or " : ", ", "'", w.word, "'",
                         nullptr);
    }
    return ErrorCode(interp, kOption);
}

// Both bounds are allowed values. The target is written only after every test has passed, so a
// rejected value leaves the earlier setting in place.
int SetInt(Tcl_Interp *interp, Tcl_Obj *value, int lo, int hi, const char *what, int32_t *to) {
    int n;
    if (Tcl_GetIntFromObj(interp, value, &n) != TCL_OK) return ErrorCode(interp, kOption);
    if (n < lo || n > hi) {
        Tcl_AppendResult(interp, what, " out of range ", Tcl_GetString(Tcl_ObjPrintf("%d", lo)),
                         "..", Tcl_GetString(Tcl_ObjPrintf("%d", hi)), nullptr);
        return ErrorCode(interp, kOption);
    }
    *to = n;
    return TCL_OK;
}

// Takes whatever Tcl reads as a boolean, such as yes or off, and stores 1 or 0.
int SetBool(Tcl_Interp *interp, Tcl_Obj *value, int32_t *to) {
    int flag;
    if (Tcl_GetBooleanFromObj(interp, value, &flag) != TCL_OK) return ErrorCode(interp, kOption);
    *to = flag;
    return TCL_OK;
}

// Finds the option word first, then branches on its full spelling. Because options the codec lacks
// are skipped, what counts as ambiguous depends on the codec: -ch means -checksum for lz4, but is
// refused where -check exists too.
int SetOption(Vok_Options options, Tcl_Interp *interp, const char *optName, Tcl_Obj *optValue,
              ClientData cd) {
    auto *o = static_cast<PackOptions *>(options);
    const PackCodec *codec = Codec(cd);
    const OptionWord *match = nullptr;
    for (const OptionWord &w : kOptionWords) {
        if (w.bit != 0 && !(codec->options & w.bit)) continue;
        // An exact match ends the search at once and replaces any prefix match found before it;
        // without this, -check could not be given to a codec that also has -checksum.
        if (std::strcmp(optName, w.word) == 0) {
            match = &w;
            break;
        }
        // An abbreviation must name one option only (-check and -checksum).
        if (std::strlen(optName) > 1 && IsPrefixOf(optName, w.word)) {
            if (match != nullptr) return UnknownOption(interp, codec, optName);
            match = &w;
        }
    }
    if (match == nullptr) return UnknownOption(interp, codec, optName);
    const char *word = match->word;
    const char *v = Tcl_GetString(optValue);
    if (std::strcmp(word, "-mode") == 0) return SetCompressMode(interp, optValue, &o->mode);
    if (std::strcmp(word, "-level") == 0) {
        // The empty string is a prefix of "default" as well, so it is excluded here and fails as
        // an integer below.
        if (v[0] != '\0' && IsPrefixOf(v, "default")) {
            o->level = codec->levelDefault;
            return TCL_OK;
        }
        // Fast levels are checked against the library once it is bound.
        int lo = codec->fastLevels != nullptr ? INT_MIN + 1 : codec->levelMin;
        int n;
        if (Tcl_GetIntFromObj(interp, optValue, &n) != TCL_OK) return ErrorCode(interp, kOption);
        // With levelMin 1 and no fastLevels, 0 is refused. With fastLevels, -5 passes for now, 0
        // is still refused because only negative numbers count as fast levels, and INT_MIN falls
        // below lo.
        if ((n < codec->levelMin && (codec->fastLevels == nullptr || n >= 0)) ||
            n > codec->levelMax || n < lo) {
            Tcl_AppendResult(interp, "level out of range ",
                             Tcl_GetString(Tcl_ObjPrintf("%d", codec->levelMin)), "..",
                             Tcl_GetString(Tcl_ObjPrintf("%d", codec->levelMax)), nullptr);
            return ErrorCode(interp, kOption);
        }
        o->level = n;
        return TCL_OK;
    }
    if (std::strcmp(word, "-checksum") == 0) return SetBool(interp, optValue, &o->checksum);
    if (std::strcmp(word, "-extreme") == 0) return SetBool(interp, optValue, &o->extreme);
    if (std::strcmp(word, "-threads") == 0) {
        // A 0 is stored as it is, not turned into a core count here.
        return SetInt(interp, optValue, 0, kMaxThreads, "threads", &o->threads);
    }
    if (std::strcmp(word, "-check") == 0) {
        // Check names must be spelled out in full, unlike option words and "default".
        for (int c = kCheckNone; c <= kCheckSha256; c++) {
            if (std::strcmp(v, kCheckNames[c]) == 0) {
                o->check = c;
                return TCL_OK;
            }
        }
        Tcl_AppendResult(interp, "unknown check '", v,
                         "', should be 'none', 'crc32', 'crc64' or 'sha256'", nullptr);
        return ErrorCode(interp, kOption);
    }
    // -maxmem: bytes, at least 1 KiB.
    Tcl_WideInt n;
    // Reached by elimination: an option word added without its own branch above would be parsed as
    // -maxmem. The minimum also keeps 0 free to mean the library's default.
    if (Tcl_GetWideIntFromObj(interp, optValue, &n) != TCL_OK) return ErrorCode(interp, kOption);
    if (n < 1024) {
        Tcl_AppendResult(interp, "-maxmem must be at least 1024 bytes", nullptr);
        return ErrorCode(interp, kOption);
    }
    o->maxmem = n;
    return TCL_OK;
}

// Binds the library first, on every invocation, then completes -mode and
// checks a fast level against the library.
int CheckOptions(Vok_Options options, Tcl_Interp *interp, Vok_BaseOptions *base,
                 ClientData cd) {
    auto *o = static_cast<PackOptions *>(options);
    const PackCodec *codec = Codec(cd);
    if (codec->load(interp) != TCL_OK) return TCL_ERROR;
    if (CheckCompressMode(interp, base, &o->mode) != TCL_OK) return TCL_ERROR;
    // Only levels below levelMin are left to judge, since SetOption has bounded the rest. If the
    // library's lowest is -7, then -5 passes and -8 fails.
    if (o->level < codec->levelMin && codec->fastLevels != nullptr) {
        int lowest = codec->fastLevels();
        if (o->level < lowest) {
            Tcl_AppendResult(interp, "level out of range ",
                             Tcl_GetString(Tcl_ObjPrintf("%d", lowest)), "..",
                             Tcl_GetString(Tcl_ObjPrintf("%d", codec->levelMax)), nullptr);
            return ErrorCode(interp, kOption);
        }
    }
    return TCL_OK;
}

} // namespace

// CreateOptions supplies the defaults, SetOption overwrites them, and CheckOptions judges the
// result, so it has to run after the last option is set. The client data must be the PackCodec, as
// PackType arranges.
const Vok_OptionProcs kPackOptionProcs = {
    CreateOptions,    /* createProc */
    VokSharedRelease, /* deleteProc */
    CheckOptions,     /* checkProc */
    nullptr,          /* setProc */
    SetOption,        /* setObjProc */
    VokSharedQuery,   /* queryProc */
    nullptr,          /* seekQueryProc */
};

Vok_ControlBlock PackEncCreate(ClientData writeClientData, Vok_WriteProc *writeProc,
                               Vok_Options optInfo, Tcl_Interp *interp, ClientData cd) {
    const PackCodec *codec = Codec(cd);
    return StreamEncCreate(codec->encoder, writeClientData, writeProc, optInfo, interp,
                           codec->name);
}

// Takes the same option record as the encoder. SetOption does not look at the direction, so a
// decoder can be handed settings such as -level that only matter when compressing.
Vok_ControlBlock PackDecCreate(ClientData writeClientData, Vok_WriteProc *writeProc,
                               Vok_Options optInfo, Tcl_Interp *interp, ClientData cd) {
    const PackCodec *codec = Codec(cd);
    return StreamDecCreate(codec->decoder, writeClientData, writeProc, optInfo, interp,
                           codec->name);
}

// Capabilities are registered by the addresses of the type's two halves, so pass the lasting
// object itself, as lz4 does with its namespace-scope lz4Type, not a temporary copy.
int PackRegister(Tcl_Interp *interp, Vok_TransformerType *type) {
    VokRegisterCapabilities(&type->encoder, &kStreamEncControls, 0);
    VokRegisterCapabilities(&type->decoder, &kStreamDecControls, 0);
    return VokRegisterWithOptions(interp, type, &kPackOptionProcs);
}

// The result is between 1 and kMaxThreads: a failed sysconf gives -1 and becomes 1, and 384
// processors become 256.
int PackCores() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n > kMaxThreads ? kMaxThreads : (int)n;
}

} // namespace vok
