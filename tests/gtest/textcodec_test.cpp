// textcodec_test.cpp -- the text converters driven through their records:
// every split of the input, failing writes, decoders called on after an
// error; and the 3-to-4 helpers with the faults of calling code.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vokfixture.h"

namespace {

// The initialisers of the converters; referencing them links their
// modules into this program, so that Vok_Init registers them.
int (*volatile const kInitialisers[])(Tcl_Interp *) = {
    VokInit_UU, VokInit_B64, VokInit_Ascii85, VokInit_OTP_WORDS, VokInit_QP,
    VokInit_Hex, VokInit_Bin, VokInit_Oct,
};

// The interpreter whose registry holds the converters' types.
Tcl_Interp *Interp() {
    static Tcl_Interp *interp = [] {
        Tcl_Interp *i = VokNewTestInterp();
        for (auto init : kInitialisers) EXPECT_NE(init, nullptr);
        return i;
    }();
    return interp;
}

const Vok_TransformerType *Type(const char *name) { return VokRegisteredType(Interp(), name); }

const Vok_CodecProcs *Procs(const char *name, bool encode) {
    const Vok_TransformerType *t = Type(name);
    if (t == nullptr) return nullptr;
    return encode ? &t->encoder : &t->decoder;
}

// Collects what a codec writes; the write numbered failAt (from 0) fails.
struct Sink {
    std::string out;
    int calls = 0;
    int failAt = -1;
};

extern "C" int TextSinkWrite(ClientData cd, unsigned char *bytes, int n, Tcl_Interp *) {
    auto *s = static_cast<Sink *>(cd);
    if (s->calls++ == s->failAt) return TCL_ERROR;
    s->out.append(reinterpret_cast<char *>(bytes), (size_t)n);
    return TCL_OK;
}

// Feeds one piece the way the core does: one buffer call, or byte by byte.
int Feed(const Vok_CodecProcs *p, Vok_ControlBlock ctrl, const std::string &piece,
         Tcl_Interp *interp) {
    if (p->convertBufProc != nullptr) {
        std::string copy = piece;
        return p->convertBufProc(ctrl, reinterpret_cast<unsigned char *>(&copy[0]),
                                 (int)copy.size(), interp, nullptr);
    }
    for (unsigned char c : piece) {
        int res = p->convertProc(ctrl, c, interp, nullptr);
        if (res != TCL_OK) return res;
    }
    return TCL_OK;
}

struct Outcome {
    int code;
    std::string out;
    std::string message;
};

// One run over the pieces: create, convert each, flush, delete.
Outcome RunCodec(const Vok_CodecProcs *p, const std::vector<std::string> &pieces, Sink *sink = nullptr,
            bool withInterp = true) {
    Sink local;
    if (sink == nullptr) sink = &local;
    Tcl_Interp *interp = Interp();
    Tcl_ResetResult(interp);
    Vok_ControlBlock ctrl = p->createProc(sink, TextSinkWrite, nullptr, interp, nullptr);
    Tcl_Interp *use = withInterp ? interp : nullptr;
    int code = TCL_OK;
    for (const std::string &piece : pieces) {
        code = Feed(p, ctrl, piece, use);
        if (code != TCL_OK) break;
    }
    if (code == TCL_OK) code = p->flushProc(ctrl, use, nullptr);
    p->deleteProc(ctrl, nullptr);
    return {code, sink->out, withInterp ? Tcl_GetStringResult(interp) : ""};
}

struct Case {
    const char *name;
    bool encode;
    std::string in;
    std::string out;
};

// Known results. base64 of bytes 40 to 97 from Python's base64.encodebytes;
// uuencode from binascii.b2a_uu, its zero-filled last position padded;
// ascii85 from the Leviathan example of Wikipedia's article; the six words
// from RFC 2289, Appendix B.
const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {"base64", true, "foobar", "Zm9vYmFy\n"},
        {"base64", true, "()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`a",
         "KCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9g\nYQ==\n"},
        {"base64", false, "Zm9v\nYm\r\nFy", "foobar"},
        {"base64", false, " T Q = = \n", "M"},
        {"uuencode", true, "Man M", "36%N($T~"},
        {"uuencode", false, "36%N30~~", "ManM"},
        {"ascii85", true, "Man is distinguished", "9jqo^BlbD-BleB1DJ+*+F(f,q"},
        {"ascii85", true, std::string("\0\0\0\0Man \0\0", 10), "z9jqo^!!!"},
        {"ascii85", false, "9jqo^BlbD-BleB1DJ+*+F(f,q", "Man is distinguished"},
        {"ascii85", false, "zz9`", std::string(8, '\0') + "M"},
        {"otp_words", true, "\x9E\x87\x61\x34\xD9\x04\x99\xDD" + std::string(8, '\xff'),
         "INCH SEA ANNE LONG AHEM TOUR\nYOKE YOKE YOKE YOKE YOKE YEAR"},
        {"otp_words", false, "inch,sea anne\tlong ahem t0ur\nA A A A A A",
         "\x9E\x87\x61\x34\xD9\x04\x99\xDD" + std::string(8, '\0')},
        {"quoted-printable", true, "caf\xe9 \r\n.\nFrom x=y",
         "caf=E9 =0D\n=2E\n=46rom x=3Dy=\n"},
        {"quoted-printable", false, "caf=E9 =\n\n=2E\r\n=46rom x=3Dy=\n", "caf\xe9 \n.\nFrom x=y"},
    };
    return cases;
}

TEST(TextCodecs, KnownResultsAtEverySplit) {
    for (const Case &c : Cases()) {
        const Vok_CodecProcs *p = Procs(c.name, c.encode);
        ASSERT_NE(p, nullptr) << c.name;
        Outcome whole = RunCodec(p, {c.in});
        EXPECT_EQ(whole.code, TCL_OK) << c.name << ": " << whole.message;
        EXPECT_EQ(whole.out, c.out) << c.name << (c.encode ? " encode" : " decode");
        for (size_t k = 0; k <= c.in.size(); k++) {
            Outcome split = RunCodec(p, {c.in.substr(0, k), c.in.substr(k)});
            EXPECT_EQ(split.code, TCL_OK) << c.name << " split at " << k;
            EXPECT_EQ(split.out, c.out) << c.name << " split at " << k;
        }
    }
}

TEST(TextCodecs, ErrorsAtEverySplit) {
    struct Bad {
        const char *name;
        std::string in;
        const char *message;
    };
    const Bad bad[] = {
        {"base64", "TWFu=AAA", "illegal character found in input"},
        {"base64", "TQ==TWFu", "illegal padding inside the string"},
        {"base64", "TWFuT", "illegal character found in input"},
        {"uuencode", "36%N\n", "illegal character found in input"},
        {"ascii85", "9jqo^uuuuu", "illegal quintuple 'uuuuu' in input (> 2^32-1)"},
        {"ascii85", "9jqo^9", "partial character sequence at end to short (2 characters required at least)"},
        {"otp_words", "A A A A A 0", "parity error"},
        {"otp_words", "A A A A A A  A", "empty word"},
        {"quoted-printable", "ab=4", "expecting another hexadecimal digit"},
    };
    for (const Bad &b : bad) {
        const Vok_CodecProcs *p = Procs(b.name, false);
        ASSERT_NE(p, nullptr);
        for (size_t k = 0; k <= b.in.size(); k++) {
            Outcome o = RunCodec(p, {b.in.substr(0, k), b.in.substr(k)});
            EXPECT_EQ(o.code, TCL_ERROR) << b.name << " " << b.in << " split at " << k;
            EXPECT_EQ(o.message, b.message) << b.name << " " << b.in << " split at " << k;
        }
        // Under a channel there is no interpreter: the same failure, silently.
        EXPECT_EQ(RunCodec(p, {b.in}, nullptr, false).code, TCL_ERROR) << b.name;
    }
}

// A failing write stops the run with TCL_ERROR, whichever write it is.
TEST(TextCodecs, EveryFailingWriteIsReported) {
    for (const Case &c : Cases()) {
        const Vok_CodecProcs *p = Procs(c.name, c.encode);
        ASSERT_NE(p, nullptr);
        Sink counter;
        RunCodec(p, {c.in}, &counter);
        for (int n = 0; n < counter.calls; n++) {
            Sink sink;
            sink.failAt = n;
            EXPECT_EQ(RunCodec(p, {c.in}, &sink).code, TCL_ERROR) << c.name << " write " << n;
        }
    }
}

// Encoders whose writes fail keep what they hold within their blocks, also
// when they are called on (as an attached channel may do).
TEST(TextCodecs, EncodersCalledOnAfterFailedWrites) {
    for (const char *name : {"base64", "uuencode", "ascii85", "otp_words", "quoted-printable"}) {
        const Vok_CodecProcs *p = Procs(name, true);
        ASSERT_NE(p, nullptr);
        Sink sink;
        sink.failAt = 0;
        Vok_ControlBlock ctrl = p->createProc(&sink, TextSinkWrite, nullptr, Interp(), nullptr);
        int failures = 0;
        for (int i = 0; i < 5000; i++) {
            sink.calls = 0; // every write fails
            unsigned char c = (unsigned char)(i % 7 == 0 ? '\n' : i % 5 == 0 ? ' ' : i * 37);
            if (p->convertProc(ctrl, c, nullptr, nullptr) != TCL_OK) failures++;
        }
        EXPECT_GT(failures, 0) << name;
        sink.calls = 0;
        p->flushProc(ctrl, nullptr, nullptr);
        p->deleteProc(ctrl, nullptr);
    }
}

// A decoder that reported a bad group keeps reporting it, never storing
// past its group, until clearProc; then it decodes afresh.
TEST(TextCodecs, DecodersCalledOnAfterAnError) {
    struct After {
        const char *name;
        std::string bad;
        const char *message;
        std::string good;
        std::string decoded;
        const char *more; // characters fed after the error
    };
    const After cases[] = {
        {"base64", "TQ=A", "illegal character found in input", "TWFu", "Man", "AQz=9+/"},
        {"uuencode", "3 %N", "illegal character found in input", "36%N", "Man", "AQ!`9~ "},
        {"ascii85", "uuuuu", "illegal quintuple 'uuuuu' in input (> 2^32-1)", "9jqo^", "Man ",
         "AQz!u9~"},
        {"ascii85", "9jq~o", "illegal quintuple '9jq~o' in input (illegal characters)", "z",
         std::string(4, '\0'), "z!u9 "},
        {"otp_words", "A A A A A 0 A", "parity error", "A A A A A A", std::string(8, '\0'),
         "A ,Z9\n"},
    };
    Tcl_Interp *interp = Interp();
    for (const After &a : cases) {
        const Vok_CodecProcs *p = Procs(a.name, false);
        ASSERT_NE(p, nullptr);
        Sink sink;
        Vok_ControlBlock ctrl = p->createProc(&sink, TextSinkWrite, nullptr, interp, nullptr);
        EXPECT_EQ(Feed(p, ctrl, a.bad, interp), TCL_ERROR) << a.name;
        for (int i = 0; i < 1000; i++) {
            Tcl_ResetResult(interp);
            unsigned char c = (unsigned char)a.more[i % std::strlen(a.more)];
            int res = p->convertProc(ctrl, c, i % 2 ? interp : nullptr, nullptr);
            EXPECT_EQ(res, TCL_ERROR) << a.name << " call " << i;
            if (i % 2) EXPECT_STREQ(Tcl_GetStringResult(interp), a.message) << a.name;
        }
        Tcl_ResetResult(interp);
        EXPECT_EQ(p->flushProc(ctrl, interp, nullptr), TCL_ERROR) << a.name;
        EXPECT_STREQ(Tcl_GetStringResult(interp), a.message) << a.name;
        EXPECT_TRUE(sink.out.empty()) << a.name;
        p->clearProc(ctrl, nullptr);
        EXPECT_EQ(Feed(p, ctrl, a.good, interp), TCL_OK) << a.name;
        EXPECT_EQ(p->flushProc(ctrl, interp, nullptr), TCL_OK) << a.name;
        EXPECT_EQ(sink.out, a.decoded) << a.name;
        p->deleteProc(ctrl, nullptr);
    }
}

// A cleared base64 encoder drops its partial group and starts a new output
// line: the channel clears it at a seek, and every seek target is a line.
TEST(TextCodecs, Base64ClearStartsANewLine) {
    const Vok_CodecProcs *p = Procs("base64", true);
    ASSERT_NE(p, nullptr);
    Sink sink;
    Vok_ControlBlock ctrl = p->createProc(&sink, TextSinkWrite, nullptr, Interp(), nullptr);
    ASSERT_EQ(Feed(p, ctrl, std::string(30, 'x') + "yy", nullptr), TCL_OK);
    p->clearProc(ctrl, nullptr);
    ASSERT_EQ(Feed(p, ctrl, std::string(60, 'x'), nullptr), TCL_OK);
    ASSERT_EQ(p->flushProc(ctrl, nullptr, nullptr), TCL_OK);
    p->deleteProc(ctrl, nullptr);
    // 10 groups before the clear, then 20: the line breaks after 19 of these.
    std::string quads;
    for (int i = 0; i < 10; i++) quads += "eHh4";
    std::string line;
    for (int i = 0; i < 19; i++) line += "eHh4";
    EXPECT_EQ(sink.out, quads + line + "\neHh4\n");
}

// The block paths (convertBufProc over runs cut anywhere) give the bytes,
// the result and the message of the byte-wise path (convertProc on every
// byte, stopping at the first failure), on good input and on input spoilt
// at random places; the runs are long enough to fill several output blocks.
Outcome ByteWise(const Vok_CodecProcs *p, const std::string &in) {
    Sink sink;
    Tcl_Interp *interp = Interp();
    Tcl_ResetResult(interp);
    Vok_ControlBlock ctrl = p->createProc(&sink, TextSinkWrite, nullptr, interp, nullptr);
    int code = TCL_OK;
    for (unsigned char c : in) {
        if ((code = p->convertProc(ctrl, c, interp, nullptr)) != TCL_OK) break;
    }
    if (code == TCL_OK) code = p->flushProc(ctrl, interp, nullptr);
    p->deleteProc(ctrl, nullptr);
    return {code, sink.out, Tcl_GetStringResult(interp)};
}

TEST(TextCodecs, BlockPathsMatchTheByteWisePath) {
    std::mt19937 rng(20261223);
    auto bytes = [&](size_t n) {
        std::string d(n, '\0');
        for (char &c : d) c = (char)(rng() & 0xFF);
        return d;
    };
    const char *names[] = {"base64", "uuencode", "ascii85", "quoted-printable", "hex", "bin", "oct"};
    // Characters that spoil a text: line breaks, noise, padding, escapes.
    const std::string spoilers = std::string("\n\r =~z!u`\t.GgsT9", 16) + std::string(1, '\0') + "\xe9";
    for (const char *name : names) {
        const Vok_CodecProcs *enc = Procs(name, true);
        const Vok_CodecProcs *dec = Procs(name, false);
        ASSERT_NE(enc, nullptr) << name;
        ASSERT_NE(dec, nullptr) << name;
        ASSERT_NE(enc->convertBufProc, nullptr) << name;
        ASSERT_NE(dec->convertBufProc, nullptr) << name;
        for (int round = 0; round < 12; round++) {
            size_t size = round < 4 ? rng() % 64 : rng() % 200000;
            std::string data = bytes(size);
            if (round % 3 == 1) {
                // Runs of zero bytes (ascii85's "z") and of line feeds.
                for (size_t k = 0; k + 8 < data.size(); k += 1 + rng() % 40) {
                    data.replace(k, 8, std::string(8, rng() % 2 ? '\0' : '\n'));
                }
            }
            std::vector<std::pair<const Vok_CodecProcs *, std::string>> inputs = {{enc, data}};
            Outcome text = ByteWise(enc, data);
            ASSERT_EQ(text.code, TCL_OK) << name;
            inputs.push_back({dec, text.out});
            for (int spoilt = 0; spoilt < 3; spoilt++) {
                std::string bad = text.out;
                int changes = 1 + (int)(rng() % 4);
                for (int k = 0; k < changes && !bad.empty(); k++) {
                    bad[rng() % bad.size()] = spoilers[rng() % spoilers.size()];
                }
                inputs.push_back({dec, bad});
            }
            for (const auto &[procs, in] : inputs) {
                Outcome want = ByteWise(procs, in);
                for (int cut = 0; cut < 3; cut++) {
                    std::vector<std::string> pieces;
                    for (size_t at = 0; at < in.size();) {
                        size_t len = 1 + rng() % (cut == 0 ? 7 : cut == 1 ? 5000 : 150000);
                        pieces.push_back(in.substr(at, len));
                        at += len;
                    }
                    Outcome got = RunCodec(procs, pieces);
                    const char *way = procs == enc ? " encode" : " decode";
                    EXPECT_EQ(got.code, want.code) << name << way << " round " << round;
                    // Compared by length and first difference: the texts are long.
                    size_t diff = 0;
                    while (diff < got.out.size() && diff < want.out.size() &&
                           got.out[diff] == want.out[diff]) {
                        diff++;
                    }
                    EXPECT_TRUE(got.out == want.out)
                        << name << way << " round " << round << ": " << got.out.size()
                        << " bytes against " << want.out.size() << ", first difference at "
                        << diff;
                    EXPECT_EQ(got.message, want.message) << name << way << " round " << round;
                }
            }
        }
    }
}

// ---------------------------------------------------------- byte helpers

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

std::string ReverseBase64() {
    std::string rev(256, static_cast<char>(0x80));
    for (int v = 0; v < 64; v++) rev[(unsigned char)kBase64[v]] = (char)v;
    return rev;
}

TEST(ByteHelpers, SplitAndApply) {
    struct Row {
        const char *in;
        int length;
        unsigned char groups[4];
        const char *text;
    };
    const Row rows[] = {
        {"Man", 3, {19, 22, 5, 46}, "TWFu"},
        {"M", 1, {19, 16, 64, 64}, "TQ=="},
        {"Ma", 2, {19, 22, 4, 64}, "TWE="},
        {"\xff\xff\xff", 3, {63, 63, 63, 63}, "////"},
    };
    for (const Row &r : rows) {
        unsigned char out[4];
        VokSplit3to4(reinterpret_cast<const unsigned char *>(r.in), out, r.length);
        EXPECT_EQ(std::string(out, out + 4), std::string(r.groups, r.groups + 4)) << r.in;
        VokApplyEncoding(out, 4, kBase64);
        EXPECT_EQ(std::string(out, out + 4), r.text) << r.in;
    }
}

TEST(ByteHelpers, ReverseAndMerge) {
    std::string rev = ReverseBase64();
    struct Row {
        const char *in;
        int length;
        int result;
        int padCount;
        const char *bytes; // the 3 - padCount bytes kept
    };
    const Row rows[] = {
        {"TWFu", 4, 0, 0, "Man"}, {"TQ==", 4, 0, 2, "M"}, {"TWE=", 4, 0, 1, "Ma"},
        {"TQ", 2, 0, 2, "M"},     {"TQ=", 3, 0, 2, "M"},  {"TWE", 3, 0, 1, "Ma"},
        {"T===", 4, 1, -1, ""},   {"====", 4, 1, -1, ""}, {"=QAA", 4, 1, 0, ""},
        {"TQ=A", 4, 1, 0, ""},    {"T", 1, 1, -1, ""},    {"T*FU", 4, 1, 0, ""},
    };
    for (const Row &r : rows) {
        unsigned char buf[4] = {0, 0, 0, 0};
        std::memcpy(buf, r.in, (size_t)r.length);
        int pad = -1;
        EXPECT_EQ(VokReverseEncoding(buf, r.length, rev.data(), '=', &pad), r.result) << r.in;
        EXPECT_EQ(pad, r.padCount) << r.in; // not written when too much is missing
        if (r.result != 0) continue;
        unsigned char out[3];
        VokMerge4to3(buf, out);
        EXPECT_EQ(std::string(out, out + 3 - pad), r.bytes) << r.in;
    }
    // The padding positions are zeroed, so the merged tail is zero.
    unsigned char buf[4] = {'T', 'Q', '=', '='};
    int pad = 0;
    ASSERT_EQ(VokReverseEncoding(buf, 4, rev.data(), '=', &pad), 0);
    EXPECT_EQ(std::string(buf, buf + 4), std::string("\x13\x10\x00\x00", 4));
    unsigned char out[3];
    VokMerge4to3(buf, out);
    EXPECT_EQ(std::string(out, out + 3), std::string("M\0\0", 3));
}

TEST(ByteHelpersDeathTest, FaultsOfTheCallingCodeStopTheProcess) {
    Interp(); // binds the interpreter interface the panics go through
    unsigned char in[4] = {1, 2, 3, 4}, out[4];
    std::string rev = ReverseBase64();
    int pad;
    EXPECT_DEATH(VokSplit3to4(in, out, 0), "illegal length given to VokSplit3to4");
    EXPECT_DEATH(VokSplit3to4(in, out, 4), "illegal length given to VokSplit3to4");
    EXPECT_DEATH(VokReverseEncoding(in, 0, rev.data(), '=', &pad),
                 "illegal length given to VokReverseEncoding");
    EXPECT_DEATH(VokReverseEncoding(in, 5, rev.data(), '=', &pad),
                 "illegal length given to VokReverseEncoding");
    EXPECT_DEATH(Vok_ShiftRegister(out, in, 0, 4), "util.*shift > 0");
}

} // namespace
