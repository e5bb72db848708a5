// kit_test.cpp -- the codec kit's tables: the capabilities the built-in
// codecs register at init (what the core and the channel driver ask
// instead of naming a codec), and the answers a writer installs for its
// codecs' questions.
#include <gtest/gtest.h>

#include "vokfixture.h"

namespace {

Tcl_Interp *TestInterp() {
    static Tcl_Interp *interp = [] {
        // Vok_Init reaches the initialisers only weakly: these references
        // link the modules in from the static archive.
        EXPECT_NE(VokZIPOptions(), nullptr);
        EXPECT_NE(VokBZ2Options(), nullptr);
        EXPECT_NE(VokTransformOptions(), nullptr);
        int (*volatile hex)(Tcl_Interp *) = VokInit_Hex;
        EXPECT_NE(hex, nullptr);
        return VokNewTestInterp();
    }();
    return interp;
}

const Vok_TransformerType *TypeOf(const char *name) {
    const Vok_TransformerType *type = VokRegisteredType(TestInterp(), name);
    EXPECT_NE(type, nullptr) << name;
    return type;
}

// Which codec offers what: the decompressors' controls, transform's
// scripts keeping the caller's bytes from it, and a plain encoder with
// nothing registered.
TEST(CodecKit, BuiltInCodecsRegisterTheirCapabilities) {
    struct Case {
        const char *name;
        bool decoder;
        bool controls, readsInPlace;
    };
    const Case cases[] = {
        {"zip", true, true, true},        {"zip", false, true, true},
        {"bz2", true, true, true},        {"bz2", false, true, true},
        {"transform", true, false, false}, {"transform", false, false, false},
        {"hex", true, false, true},       {"hex", false, false, true},
    };
    for (const Case &c : cases) {
        const Vok_TransformerType *type = TypeOf(c.name);
        ASSERT_NE(type, nullptr);
        const Vok_CodecProcs *procs = c.decoder ? &type->decoder : &type->encoder;
        const Vok_CodecCapabilities *caps = VokCodecCapabilities(procs);
        std::string what = std::string(c.name) + (c.decoder ? " decoder" : " encoder");
        EXPECT_EQ(VokCodecControls(procs) != nullptr, c.controls) << what;
        EXPECT_EQ(VokCodecReadsInPlace(procs) != 0, c.readsInPlace) << what;
        if (caps != nullptr) EXPECT_EQ(caps->procs, procs) << what;
    }
    // The compressors' encoders flush on demand; their decoders give back
    // what follows their data.
    for (const char *name : {"zip", "bz2"}) {
        EXPECT_NE(VokCodecControls(&TypeOf(name)->encoder)->flush, nullptr) << name;
        EXPECT_NE(VokCodecControls(&TypeOf(name)->decoder)->takeRest, nullptr) << name;
    }
    EXPECT_EQ(VokCodecCapabilities(nullptr), nullptr);
}

// A registration again changes nothing: the first one stays.
TEST(CodecKit, CapabilitiesAreRegisteredOnce) {
    const Vok_CodecProcs *procs = &TypeOf("zip")->decoder;
    const Vok_CodecCapabilities *before = VokCodecCapabilities(procs);
    ASSERT_NE(before, nullptr);
    VokRegisterCapabilities(procs, nullptr, VOK_CAP_RUNS_SCRIPT);
    EXPECT_EQ(VokCodecCapabilities(procs), before);
    EXPECT_NE(before->controls, nullptr);
    EXPECT_EQ(before->flags, 0);
}

struct Answers {
    Tcl_Obj *failure = nullptr;
    int closing = 0;
};

int QuietWrite(ClientData, unsigned char *, int, Tcl_Interp *) { return TCL_OK; }
int UnknownWrite(ClientData, unsigned char *, int, Tcl_Interp *) { return TCL_OK; }

void KeepFailure(ClientData cd, Tcl_Obj *options) {
    auto *a = static_cast<Answers *>(cd);
    Tcl_IncrRefCount(options);
    a->failure = options;
}
int IsClosing(ClientData cd) { return static_cast<Answers *>(cd)->closing; }

// A codec's questions reach the writer that installed answers for its
// write procedure, with that procedure's clientData; a writer without
// answers (or without one of them) gets no call, and the codec the
// neutral answer.
TEST(CodecKit, WritersAnswerTheirCodecs) {
    static const Vok_WriterQueries kQueries = {KeepFailure, IsClosing, nullptr};
    VokInstallWriter(QuietWrite, &kQueries);
    VokInstallWriter(QuietWrite, &kQueries);
    Answers a;
    a.closing = 1;
    EXPECT_EQ(VokCodecClosing(QuietWrite, &a), 1);
    EXPECT_EQ(VokCodecOverwrites(QuietWrite, &a), 0);
    Tcl_Obj *options = Tcl_NewStringObj("-code 1 {it failed}", -1);
    Tcl_IncrRefCount(options);
    VokCodecFailed(QuietWrite, &a, options);
    EXPECT_EQ(a.failure, options);
    Answers none;
    VokCodecFailed(UnknownWrite, &none, options);
    EXPECT_EQ(none.failure, nullptr);
    EXPECT_EQ(VokCodecClosing(UnknownWrite, &none), 0);
    EXPECT_EQ(VokCodecOverwrites(UnknownWrite, &none), 0);
    Tcl_DecrRefCount(a.failure);
    Tcl_DecrRefCount(options);
}

} // namespace
