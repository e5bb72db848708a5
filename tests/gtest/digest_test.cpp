// digest_test.cpp -- the generic digest codecs driven through their type
// record: the decoder's holding area at every split of the input, byte by
// byte and run by run, and the checksums' byte and run updates.
#include <gtest/gtest.h>

#include "vokfixture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// FNV-1a, 32 bits, most significant byte first: order-sensitive and simple
// enough to be its own oracle in this file.
uint32_t Fnv(const std::string &s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

std::string FnvBytes(const std::string &s) {
    uint32_t h = Fnv(s);
    return std::string{char(h >> 24), char(h >> 16), char(h >> 8), char(h)};
}

extern "C" {

static void FnvStart(void *ctx) { *static_cast<uint32_t *>(ctx) = 2166136261u; }
static void FnvUpdate(void *ctx, unsigned int c) {
    auto *h = static_cast<uint32_t *>(ctx);
    *h = (*h ^ (c & 0xFFu)) * 16777619u;
}
static void FnvUpdateBuf(void *ctx, unsigned char *buf, int len) {
    for (int i = 0; i < len; i++) FnvUpdate(ctx, buf[i]);
}
static void FnvFinal(void *ctx, unsigned char *digest) {
    uint32_t h = *static_cast<uint32_t *>(ctx);
    digest[0] = (unsigned char)(h >> 24);
    digest[1] = (unsigned char)(h >> 16);
    digest[2] = (unsigned char)(h >> 8);
    digest[3] = (unsigned char)h;
}

static int Collect(ClientData cd, unsigned char *out, int len, Tcl_Interp *) {
    static_cast<std::string *>(cd)->append(reinterpret_cast<char *>(out), (size_t)len);
    return TCL_OK;
}

} // extern "C"

// The same algorithm twice: once with a run update, once without (the
// framework then goes byte by byte and keeps the held bytes in a ring).
const Vok_DigestDescription kFnvRuns = {"fnv-runs", 4, 4, FnvStart, FnvUpdate,
                                        FnvUpdateBuf, FnvFinal, nullptr};
const Vok_DigestDescription kFnvBytes = {"fnv-bytes", 4, 4, FnvStart, FnvUpdate,
                                         nullptr, FnvFinal, nullptr};

// Referenced so that the linker takes the checksum module from the static
// archive; Vok_Init then registers its commands in their slots.
__attribute__((used)) int (*const kKeepChecksums[])(Tcl_Interp *) = {
    VokInit_CRC, VokInit_ADLER, VokInit_CRC_ZLIB};

class DigestCodec : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        interp = VokNewTestInterp();
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(Vok_RegisterMessageDigest(interp, &kFnvRuns), TCL_OK);
        ASSERT_EQ(Vok_RegisterMessageDigest(interp, &kFnvBytes), TCL_OK);
        devNull = Tcl_OpenFileChannel(interp, "/dev/null", "r+", 0);
        ASSERT_NE(devNull, nullptr);
        Tcl_RegisterChannel(interp, devNull);
    }
    static void TearDownTestSuite() {
        Tcl_DeleteInterp(interp);
        interp = nullptr;
    }

    static const Vok_TransformerType *Type(const char *name) {
        return VokRegisteredType(interp, name);
    }

    // An option record parsed from words and checked as for a channel
    // attached with the given open mode (0: immediate).
    static Vok_Options Options(const Vok_TransformerType *type,
                               const std::vector<std::string> &words, int attachMode) {
        const Vok_OptionProcs *ov = type->options;
        Vok_Options o = ov->createProc(type->clientData);
        for (size_t i = 0; i + 1 < words.size(); i += 2) {
            Tcl_Obj *value = Tcl_NewStringObj(words[i + 1].c_str(), -1);
            Tcl_IncrRefCount(value);
            EXPECT_EQ(ov->setObjProc(o, interp, words[i].c_str(), value, type->clientData),
                      TCL_OK);
            Tcl_DecrRefCount(value);
        }
        Vok_BaseOptions base = {attachMode ? devNull : nullptr, attachMode, nullptr, nullptr,
                                nullptr};
        EXPECT_EQ(ov->checkProc(o, interp, &base, type->clientData), TCL_OK)
            << Tcl_GetStringResult(interp);
        return o;
    }

    // Runs input through one codec of type in pieces cut at the given
    // points, attached (immediately when there are no option words);
    // returns what it passed on and the flush result.
    static std::string Run(const Vok_TransformerType *type, bool decoder,
                           const std::vector<std::string> &words, const std::string &input,
                           const std::vector<size_t> &cuts, bool byteByByte, int *flushRes) {
        const Vok_CodecProcs *p = decoder ? &type->decoder : &type->encoder;
        int attachMode = words.empty() ? 0 : decoder ? TCL_READABLE : TCL_WRITABLE;
        Vok_Options o = Options(type, words, attachMode);
        std::string out;
        Vok_ControlBlock ctrl = p->createProc(&out, Collect, o, interp, type->clientData);
        type->options->deleteProc(o, type->clientData);
        std::vector<unsigned char> bytes(input.begin(), input.end());
        size_t from = 0;
        std::vector<size_t> ends(cuts);
        ends.push_back(bytes.size());
        for (size_t to : ends) {
            if (byteByByte) {
                for (size_t i = from; i < to; i++) {
                    EXPECT_EQ(p->convertProc(ctrl, bytes[i], nullptr, type->clientData), TCL_OK);
                }
            } else {
                EXPECT_EQ(p->convertBufProc(ctrl, bytes.data() + from, int(to - from), nullptr,
                                            type->clientData),
                          TCL_OK);
            }
            from = to;
        }
        *flushRes = p->flushProc(ctrl, nullptr, type->clientData);
        p->deleteProc(ctrl, type->clientData);
        return out;
    }

    static std::string Flag() {
        const char *v = Tcl_GetVar(interp, "flag", TCL_GLOBAL_ONLY);
        return v ? v : "(unset)";
    }

    static Tcl_Interp *interp;
    static Tcl_Channel devNull;
};

Tcl_Interp *DigestCodec::interp = nullptr;
Tcl_Channel DigestCodec::devNull = nullptr;

// Every message of 0 to 11 bytes, cut into two or three runs at every
// pair of points, read in absorb mode: the last four bytes are held back
// and compared; everything before them passes, in order, whatever the cuts.
TEST_F(DigestCodec, AbsorbHoldsTheLastDigestBytesAtEverySplit) {
    const std::string body = "Vok digests";
    for (const char *name : {"fnv-runs", "fnv-bytes"}) {
        const Vok_TransformerType *type = Type(name);
        ASSERT_NE(type, nullptr);
        for (size_t len = 0; len <= body.size(); len++) {
            std::string data = body.substr(0, len);
            for (bool good : {true, false}) {
                std::string digest = FnvBytes(data);
                if (!good) digest[len % 4] ^= 0x01;
                std::string input = data + digest;
                for (size_t a = 0; a <= input.size(); a++) {
                    for (size_t b = a; b <= input.size(); b++) {
                        Tcl_UnsetVar(interp, "flag", TCL_GLOBAL_ONLY);
                        int res;
                        std::string out = Run(type, true, {"-mode", "absorb", "-matchflag", "flag"},
                                              input, {a, b}, false, &res);
                        SCOPED_TRACE(std::string(name) + " len " + std::to_string(len) +
                                     " cuts " + std::to_string(a) + "," + std::to_string(b));
                        EXPECT_EQ(res, TCL_OK);
                        EXPECT_EQ(out, data);
                        EXPECT_EQ(Flag(), good ? "ok" : "failed");
                    }
                }
            }
        }
    }
}

// Driven byte by byte, the ring gives the same data and verdict.
TEST_F(DigestCodec, AbsorbByteByByte) {
    for (const char *name : {"fnv-runs", "fnv-bytes"}) {
        const Vok_TransformerType *type = Type(name);
        for (size_t len = 0; len <= 13; len++) {
            std::string data = std::string("0123456789abc").substr(0, len);
            for (bool good : {true, false}) {
                std::string digest = FnvBytes(data);
                if (!good) digest[3 - len % 4] ^= 0x80;
                Tcl_UnsetVar(interp, "flag", TCL_GLOBAL_ONLY);
                int res;
                std::string out = Run(type, true, {"-mode", "absorb", "-matchflag", "flag"},
                                      data + digest, {}, true, &res);
                SCOPED_TRACE(std::string(name) + " len " + std::to_string(len));
                EXPECT_EQ(res, TCL_OK);
                EXPECT_EQ(out, data);
                EXPECT_EQ(Flag(), good ? "ok" : "failed");
            }
        }
    }
}

// Input shorter than the digest: nothing passes, the flush fails and the
// flag stays untouched.
TEST_F(DigestCodec, AbsorbShortInputFails) {
    for (const char *name : {"fnv-runs", "fnv-bytes"}) {
        for (size_t len = 0; len < 4; len++) {
            for (bool byteByByte : {false, true}) {
                Tcl_UnsetVar(interp, "flag", TCL_GLOBAL_ONLY);
                int res;
                std::string out = Run(Type(name), true, {"-mode", "absorb", "-matchflag", "flag"},
                                      std::string("xyz").substr(0, len), {len / 2}, byteByByte,
                                      &res);
                EXPECT_EQ(res, TCL_ERROR);
                EXPECT_EQ(out, "");
                EXPECT_EQ(Flag(), "(unset)");
            }
        }
    }
}

// After clearProc the decoder starts afresh: nothing of the first input
// is held or digested.
TEST_F(DigestCodec, ClearStartsAfresh) {
    for (const char *name : {"fnv-runs", "fnv-bytes"}) {
        const Vok_TransformerType *type = Type(name);
        Vok_Options o = Options(type, {"-mode", "absorb", "-matchflag", "flag"}, TCL_READABLE);
        std::string out;
        Vok_ControlBlock ctrl =
            type->decoder.createProc(&out, Collect, o, interp, type->clientData);
        type->options->deleteProc(o, type->clientData);
        unsigned char junk[] = "junk that is dropped";
        type->decoder.convertBufProc(ctrl, junk, 20, nullptr, type->clientData);
        type->decoder.clearProc(ctrl, type->clientData);
        out.clear();
        std::string input = "kept" + FnvBytes("kept");
        std::vector<unsigned char> bytes(input.begin(), input.end());
        type->decoder.convertBufProc(ctrl, bytes.data(), int(bytes.size()), nullptr,
                                     type->clientData);
        Tcl_UnsetVar(interp, "flag", TCL_GLOBAL_ONLY);
        EXPECT_EQ(type->decoder.flushProc(ctrl, nullptr, type->clientData), TCL_OK);
        type->decoder.deleteProc(ctrl, type->clientData);
        EXPECT_EQ(out, "kept");
        EXPECT_EQ(Flag(), "ok");
    }
}

// Every mode and direction, cut at every point: what passes and what the
// destination variable receives.
TEST_F(DigestCodec, ModesAtEverySplit) {
    const std::string data = "transparent";
    const std::string digest = FnvBytes(data);
    struct Case {
        bool decoder;
        std::vector<std::string> words;
        std::string passes;
        bool toVariable;
    };
    const Case cases[] = {
        {false, {"-mode", "absorb"}, data + digest, false},
        {false, {"-mode", "write", "-write-type", "variable", "-write-destination", "dest"}, "",
         true},
        {false, {"-mode", "transparent", "-write-type", "v", "-write-destination", "dest"}, data,
         true},
        {true, {"-mode", "write", "-read-destination", "dest"}, "", true},
        {true, {"-mode", "transparent", "-read-destination", "dest"}, data, true},
    };
    for (const char *name : {"fnv-runs", "fnv-bytes"}) {
        for (const Case &c : cases) {
            for (size_t a = 0; a <= data.size(); a++) {
                for (bool byteByByte : {false, true}) {
                    Tcl_UnsetVar(interp, "dest", TCL_GLOBAL_ONLY);
                    int res;
                    std::string out =
                        Run(Type(name), c.decoder, c.words, data, {a}, byteByByte, &res);
                    SCOPED_TRACE(std::string(name) + " " + c.words[1] + " cut " +
                                 std::to_string(a));
                    EXPECT_EQ(res, TCL_OK);
                    EXPECT_EQ(out, c.passes);
                    Tcl_Obj *v = Tcl_GetVar2Ex(interp, "dest", nullptr, TCL_GLOBAL_ONLY);
                    if (c.toVariable) {
                        ASSERT_NE(v, nullptr);
                        Tcl_Size n;
                        unsigned char *b = Tcl_GetByteArrayFromObj(v, &n);
                        EXPECT_EQ(std::string(reinterpret_cast<char *>(b), (size_t)n), digest);
                    } else {
                        EXPECT_EQ(v, nullptr);
                    }
                }
            }
        }
    }
}

// The checksums give the same value byte by byte and run by run.
TEST_F(DigestCodec, ChecksumsByteAndRunUpdatesAgree) {
    std::string input;
    for (int i = 0; i < 1000; i++) input.push_back(char((i * 7919) >> 3));
    for (const char *name : {"crc", "crc-zlib", "adler"}) {
        const Vok_TransformerType *type = Type(name);
        ASSERT_NE(type, nullptr);
        Vok_Options o = type->options->createProc(type->clientData);
        Vok_BaseOptions base = {nullptr, 0, nullptr, nullptr, nullptr};
        int checked = type->options->checkProc(o, interp, &base, type->clientData);
        type->options->deleteProc(o, type->clientData);
        if (checked != TCL_OK) {
            // zlib's checksums need the library; crc never fails here.
            EXPECT_NE(std::string(name), "crc");
            std::printf("%s skipped: %s\n", name, Tcl_GetStringResult(interp));
            Tcl_ResetResult(interp);
            continue;
        }
        int r1, r2;
        std::string bytewise = Run(type, false, {}, input, {}, true, &r1);
        std::string runs = Run(type, false, {}, input, {1, 17, 17, 500}, false, &r2);
        EXPECT_EQ(r1, TCL_OK);
        EXPECT_EQ(r2, TCL_OK);
        EXPECT_EQ(bytewise, runs) << name;

        // An empty run changes nothing, even one without a buffer (zlib
        // would answer that with its initial value).
        Vok_Options none = Options(type, {}, 0);
        std::string out;
        Vok_ControlBlock ctrl = type->encoder.createProc(&out, Collect, none, interp,
                                                         type->clientData);
        type->options->deleteProc(none, type->clientData);
        std::vector<unsigned char> bytes(input.begin(), input.end());
        type->encoder.convertBufProc(ctrl, bytes.data(), int(bytes.size()), nullptr,
                                     type->clientData);
        type->encoder.convertBufProc(ctrl, nullptr, 0, nullptr, type->clientData);
        EXPECT_EQ(type->encoder.flushProc(ctrl, nullptr, type->clientData), TCL_OK);
        type->encoder.deleteProc(ctrl, type->clientData);
        EXPECT_EQ(out, bytewise) << name;
        EXPECT_EQ(bytewise.size(), std::string(name) == "crc" ? 3u : 4u);
    }
}

} // namespace
