// compress_test.cpp -- the zip and bz2 codecs driven through their type
// records: output rounds, odd input splits, a failing write callback,
// streams one after another, what a decoder keeps after its data.
#include <gtest/gtest.h>

#include "vokfixture.h"

#include <string>
#include <vector>

namespace {

Tcl_Interp *TestInterp() {
    static Tcl_Interp *interp = [] {
        // Vok_Init reaches the initialisers only weakly: these references
        // link the two modules in from the static archive.
        EXPECT_NE(VokZIPOptions(), nullptr);
        EXPECT_NE(VokBZ2Options(), nullptr);
        return VokNewTestInterp();
    }();
    return interp;
}

const Vok_TransformerType *TypeOf(const char *name) {
    return VokRegisteredType(TestInterp(), name);
}

// Collects every write: the pieces and their concatenation.
struct Sink {
    std::vector<int> pieces;
    std::string bytes;
    int failAfter = -1; // fail the write after this many pieces
};

extern "C" int SinkWrite(ClientData cd, unsigned char *out, int outLen, Tcl_Interp *) {
    auto *sink = static_cast<Sink *>(cd);
    if (sink->failAfter >= 0 && (int)sink->pieces.size() >= sink->failAfter) return TCL_ERROR;
    sink->pieces.push_back(outLen);
    sink->bytes.append(reinterpret_cast<char *>(out), (size_t)outLen);
    return TCL_OK;
}

// One invocation's option record, set up as the command procedure would.
struct Options {
    const Vok_TransformerType *type;
    Vok_Options rec;
    Options(const Vok_TransformerType *t, const char *mode, const char *level = nullptr,
            const char *format = nullptr)
        : type(t), rec(t->options->createProc(t->clientData)) {
        Set("-mode", mode);
        if (level != nullptr) Set("-level", level);
        if (format != nullptr) Set("-format", format);
        Vok_BaseOptions base = {nullptr, 0, nullptr, nullptr, nullptr};
        EXPECT_EQ(type->options->checkProc(rec, TestInterp(), &base, nullptr), TCL_OK)
            << Tcl_GetStringResult(TestInterp());
    }
    void Set(const char *name, const char *value) {
        Tcl_Obj *v = Tcl_NewStringObj(value, -1);
        Tcl_IncrRefCount(v);
        EXPECT_EQ(type->options->setObjProc(rec, TestInterp(), name, v, nullptr), TCL_OK);
        Tcl_DecrRefCount(v);
    }
    ~Options() { type->options->deleteProc(rec, nullptr); }
    bool Encoding() const { return type->options->queryProc(rec, nullptr) != 0; }
};

// Runs one codec over input fed in pieces of the given sizes (cycled);
// returns the result code of the first failure or of the flush.
int RunCodec(const Vok_TransformerType *type, const char *mode, const std::string &input,
        const std::vector<size_t> &splits, Sink *sink, const char *level = nullptr,
        const char *format = nullptr) {
    Options o(type, mode, level, format);
    const Vok_CodecProcs *p = o.Encoding() ? &type->encoder : &type->decoder;
    Vok_ControlBlock ctrl = p->createProc(sink, SinkWrite, o.rec, TestInterp(), nullptr);
    if (ctrl == nullptr) return TCL_ERROR;
    std::string copy = input;
    auto *b = reinterpret_cast<unsigned char *>(&copy[0]);
    int res = TCL_OK;
    size_t at = 0;
    for (size_t k = 0; res == TCL_OK && at < copy.size(); k++) {
        size_t n = std::min(splits[k % splits.size()], copy.size() - at);
        if (n == 1) {
            res = p->convertProc(ctrl, b[at], TestInterp(), nullptr);
        } else {
            res = p->convertBufProc(ctrl, b + at, (int)n, TestInterp(), nullptr);
        }
        at += n;
    }
    if (res == TCL_OK) res = p->flushProc(ctrl, TestInterp(), nullptr);
    p->deleteProc(ctrl, nullptr);
    return res;
}

// Bytes that compress poorly, so the output is large.
std::string Noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 16);
    }
    return s;
}

class Compress : public testing::TestWithParam<const char *> {};

TEST_P(Compress, OutputLeavesInRoundsOfAtMost32768) {
    const Vok_TransformerType *type = TypeOf(GetParam());
    ASSERT_NE(type, nullptr);
    std::string data = Noise(300000);
    Sink packed;
    ASSERT_EQ(RunCodec(type, "compress", data, {data.size()}, &packed), TCL_OK);
    EXPECT_GT(packed.pieces.size(), 2u);
    for (int n : packed.pieces) EXPECT_LE(n, 32768);
    Sink back;
    ASSERT_EQ(RunCodec(type, "decompress", packed.bytes, {packed.bytes.size()}, &back), TCL_OK);
    for (int n : back.pieces) EXPECT_LE(n, 32768);
    EXPECT_EQ(back.bytes, data);
}

// The same stream however the input is cut: one byte at a time, small odd
// pieces, pieces around a round.
TEST_P(Compress, AnySplitOfTheInputGivesTheSameResult) {
    const Vok_TransformerType *type = TypeOf(GetParam());
    std::string data = Noise(40000) + std::string(60000, 'z');
    Sink whole;
    ASSERT_EQ(RunCodec(type, "compress", data, {data.size()}, &whole), TCL_OK);
    for (const std::vector<size_t> &splits :
         {std::vector<size_t>{1}, {7, 1, 300}, {4095, 4097}, {32767, 1, 32769}}) {
        Sink packed, back;
        ASSERT_EQ(RunCodec(type, "compress", data, splits, &packed), TCL_OK);
        EXPECT_EQ(packed.bytes, whole.bytes) << "split " << splits[0];
        ASSERT_EQ(RunCodec(type, "decompress", whole.bytes, splits, &back), TCL_OK);
        EXPECT_EQ(back.bytes, data) << "split " << splits[0];
    }
}

// A failing write callback stops the codec with its result and no message.
TEST_P(Compress, AFailedWriteIsReturnedAsIs) {
    const Vok_TransformerType *type = TypeOf(GetParam());
    std::string data = Noise(200000);
    Sink packed;
    ASSERT_EQ(RunCodec(type, "compress", data, {data.size()}, &packed), TCL_OK);
    for (const char *mode : {"compress", "decompress"}) {
        Sink failing;
        failing.failAfter = 1;
        Tcl_ResetResult(TestInterp());
        const std::string &in = std::string(mode) == "compress" ? data : packed.bytes;
        EXPECT_EQ(RunCodec(type, mode, in, {in.size()}, &failing), TCL_ERROR) << mode;
        EXPECT_STREQ(Tcl_GetStringResult(TestInterp()), "") << mode;
        EXPECT_EQ(failing.pieces.size(), 1u) << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(ZipAndBz2, Compress, testing::Values("zip", "bz2"));

// Streams (bz2) and gzip members one after another decode as one, however
// the input is cut, an empty one among them included; the cuts fall on
// every boundary between them with the one-byte split.
TEST(Compress, StreamsOneAfterAnotherDecodeAsOne) {
    struct Case {
        const char *name;
        const char *format;
    };
    for (const Case &c : {Case{"bz2", nullptr}, Case{"zip", "gzip"}}) {
        const Vok_TransformerType *type = TypeOf(c.name);
        ASSERT_NE(type, nullptr);
        std::string parts[] = {Noise(5000), "", std::string(70000, 'q'), "end"};
        std::string joined, data;
        for (const std::string &part : parts) {
            Sink packed;
            ASSERT_EQ(RunCodec(type, "compress", part, {part.size() + 1}, &packed, nullptr,
                               c.format),
                      TCL_OK);
            joined += packed.bytes;
            data += part;
        }
        for (const std::vector<size_t> &splits :
             {std::vector<size_t>{joined.size()}, {1}, {7, 1, 300}, {4095, 4097}}) {
            Sink back;
            EXPECT_EQ(RunCodec(type, "decompress", joined, splits, &back, nullptr, c.format),
                      TCL_OK)
                << c.name << " split " << splits[0] << ": " << Tcl_GetStringResult(TestInterp());
            EXPECT_EQ(back.bytes, data) << c.name << " split " << splits[0];
        }
    }
}

// The decompressor reads ahead without a limit until its data has ended,
// then asks for nothing; what came after the data is kept, handed over
// once through the stream controls, and is then no longer the decoder's.
TEST(ZipDecoder, KeepsWhatFollowsItsDataForTheChannelBelow) {
    const Vok_TransformerType *type = TypeOf("zip");
    ASSERT_NE(type, nullptr);
    const Vok_StreamControls *controls = VokCodecControls(&type->decoder);
    ASSERT_NE(controls, nullptr);
    ASSERT_NE(controls->takeRest, nullptr);
    EXPECT_EQ(VokCodecControls(&TypeOf("hex")->decoder), nullptr);
    for (const char *format : {"zlib", "raw", "gzip"}) {
        Sink packed;
        ASSERT_EQ(RunCodec(type, "compress", "abc", {3}, &packed, nullptr, format), TCL_OK);
        Options o(type, "decompress", nullptr, format);
        Sink out;
        Vok_ControlBlock ctrl =
            type->decoder.createProc(&out, SinkWrite, o.rec, TestInterp(), nullptr);
        ASSERT_NE(ctrl, nullptr);
        EXPECT_EQ(type->decoder.maxReadProc(ctrl, nullptr), -1) << format;
        std::string input = packed.bytes + "tail";
        auto *b = reinterpret_cast<unsigned char *>(&input[0]);
        ASSERT_EQ(type->decoder.convertBufProc(ctrl, b, (int)input.size(), TestInterp(), nullptr),
                  TCL_OK);
        EXPECT_EQ(type->decoder.maxReadProc(ctrl, nullptr), 0) << format;
        EXPECT_EQ(out.bytes, "abc") << format;
        unsigned char *rest;
        int len;
        controls->takeRest(ctrl, &rest, &len);
        ASSERT_NE(rest, nullptr) << format;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(rest), (size_t)len), "tail") << format;
        VokFree(rest);
        controls->takeRest(ctrl, &rest, &len);
        EXPECT_EQ(rest, nullptr) << format;
        // Handed over, the rest no longer counts as trailing gzip data.
        EXPECT_EQ(type->decoder.flushProc(ctrl, TestInterp(), nullptr), TCL_OK) << format;
        type->decoder.deleteProc(ctrl, nullptr);
    }
}

// A reader's decoding: into a buffer of the reader's size at a time, the
// rest of the input held and output waiting in bzip2 taken by calls
// without input; the data ends at a stream that no other follows, whose
// following bytes (here a magic's first two, then others) are the rest.
TEST(Bz2Decoder, DecodesIntoTheReadersBufferAndKeepsWhatFollows) {
    const Vok_TransformerType *type = TypeOf("bz2");
    ASSERT_NE(type, nullptr);
    const Vok_StreamControls *controls = VokCodecControls(&type->decoder);
    ASSERT_NE(controls, nullptr);
    ASSERT_NE(controls->convertInto, nullptr);
    std::string data(300000, 'z');
    for (size_t i = 0; i < data.size(); i += 7) data[i] = (char)('a' + i % 13);
    Sink packed;
    ASSERT_EQ(RunCodec(type, "compress", data, {data.size()}, &packed, "1"), TCL_OK);
    std::string input = packed.bytes + "BZtail";
    Options o(type, "decompress");
    Sink unused;
    Vok_ControlBlock ctrl = type->decoder.createProc(&unused, SinkWrite, o.rec, TestInterp(), nullptr);
    ASSERT_NE(ctrl, nullptr);
    std::string out;
    unsigned char dest[4096];
    auto *b = reinterpret_cast<unsigned char *>(&input[0]);
    int made;
    ASSERT_EQ(controls->convertInto(ctrl, b, (int)input.size(), dest, (int)sizeof dest, &made,
                                    TestInterp()),
              TCL_OK);
    out.append(reinterpret_cast<char *>(dest), (size_t)made);
    EXPECT_EQ(made, (int)sizeof dest);
    int calls = 0;
    while (controls->held(ctrl) > 0 && calls++ < 1000) {
        ASSERT_EQ(controls->convertInto(ctrl, nullptr, 0, dest, (int)sizeof dest, &made,
                                        TestInterp()),
                  TCL_OK);
        EXPECT_LE(made, (int)sizeof dest);
        out.append(reinterpret_cast<char *>(dest), (size_t)made);
    }
    EXPECT_EQ(out, data);
    EXPECT_EQ(type->decoder.maxReadProc(ctrl, nullptr), 0);
    unsigned char *rest;
    int len;
    controls->takeRest(ctrl, &rest, &len);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rest), (size_t)len), "BZtail");
    VokFree(rest);
    EXPECT_TRUE(unused.bytes.empty());
    type->decoder.deleteProc(ctrl, nullptr);
}

} // namespace
