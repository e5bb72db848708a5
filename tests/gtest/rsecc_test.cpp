// rsecc_test.cpp -- GF(256), the (255,249) block code and the rs_ecc codec
// record driven at every split of its input.
//
// The field is checked against a carry-less multiplication written here;
// blocks against a direct evaluation of the codeword at the roots of g(x).
#include <gtest/gtest.h>

#include "gf256.h"
#include "vokfixture.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using vok::rs::kBlockBytes;

// Product in GF(2)[x] reduced by x^8 + x^4 + x^3 + x^2 + 1, bit by bit.
uint8_t SlowMul(uint8_t a, uint8_t b) {
    unsigned p = 0, x = a;
    for (int bit = 0; bit < 8; bit++) {
        if (b & (1u << bit)) p ^= x;
        x <<= 1;
        if (x & 0x100) x ^= 0x11D;
    }
    return (uint8_t)p;
}

uint8_t SlowPow(uint8_t a, unsigned n) {
    uint8_t r = 1;
    for (unsigned i = 0; i < n; i++) r = SlowMul(r, a);
    return r;
}

// The block as a polynomial (byte k is the coefficient of x^k) at x.
uint8_t Evaluate(const uint8_t *b, uint8_t x) {
    uint8_t v = 0;
    for (int k = kBlockBytes - 1; k >= 0; k--) v = (uint8_t)(SlowMul(v, x) ^ b[k]);
    return v;
}

Bytes RandomBytes(std::mt19937 &rng, size_t n) {
    Bytes b(n);
    for (auto &c : b) c = (uint8_t)rng();
    return b;
}

// A block of 255 bytes from a random piece of 248 data bytes and count.
Bytes Codeword(std::mt19937 &rng, uint8_t count) {
    Bytes data = RandomBytes(rng, 248), out(kBlockBytes);
    vok::rs::EncodeBlock(data.data(), count, out.data());
    return out;
}

// Expected decoder output of a clean block: min(count, 248) data bytes,
// read backwards from the end of the block.
Bytes DataOf(const Bytes &block) {
    int n = std::min<int>(block[6], 248);
    Bytes d;
    for (int i = 0; i < n; i++) d.push_back(block[254 - i]);
    return d;
}

Bytes Decode(const Bytes &block, int *status) {
    Bytes out(248);
    int n = vok::rs::DecodeBlock(block.data(), out.data(), status);
    out.resize((size_t)n);
    return out;
}

// Distinct positions of a block, in random order.
std::vector<int> Positions(std::mt19937 &rng, int k) {
    std::vector<int> all(kBlockBytes);
    for (int i = 0; i < kBlockBytes; i++) all[i] = i;
    std::shuffle(all.begin(), all.end(), rng);
    all.resize((size_t)k);
    return all;
}

} // namespace

// ------------------------------------------------------------------ field

TEST(GF256, TablesFollowTheRule) {
    unsigned x = 1;
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(vok::gf256::kTables.exp[i], x) << "exp[" << i << "]";
        if (i < 255) ASSERT_EQ(vok::gf256::kTables.log[x], i) << "log[" << x << "]";
        x <<= 1;
        if (x > 0xFF) x ^= 0x11D;
    }
    EXPECT_EQ(vok::gf256::kTables.exp[255], 1);
    EXPECT_EQ(vok::gf256::kTables.log[0], 255);
    // A few entries as printed in the usual tables of this field.
    EXPECT_EQ(vok::gf256::kTables.exp[8], 0x1D);
    EXPECT_EQ(vok::gf256::kTables.exp[25], 0x03);
    EXPECT_EQ(vok::gf256::kTables.log[0x03], 25);
    EXPECT_EQ(vok::gf256::kTables.exp[254], 0x8E);
}

TEST(GF256, OperationsAgreeWithCarrylessProducts) {
    using namespace vok::gf256;
    for (int a = 0; a < 256; a++) {
        for (int b = 0; b < 256; b++) {
            ASSERT_EQ(Mul((uint8_t)a, (uint8_t)b), SlowMul((uint8_t)a, (uint8_t)b)) << a << "*" << b;
        }
        if (a != 0) {
            EXPECT_EQ(SlowMul((uint8_t)a, Inv((uint8_t)a)), 1) << "inv " << a;
            EXPECT_EQ(SlowMul(Div(7, (uint8_t)a), (uint8_t)a), 7) << "7 / " << a;
        }
        for (unsigned n : {0u, 1u, 2u, 3u, 254u, 255u, 256u, 600u}) {
            uint8_t want = a == 0 ? 0 : SlowPow((uint8_t)a, n);
            EXPECT_EQ(Pow((uint8_t)a, n), want) << a << "^" << n;
        }
    }
}

TEST(GF256, GeneratorHasTheSixRoots) {
    const uint8_t g[7] = {117, 49, 58, 158, 4, 126, 1};
    for (int j = 0; j < 6; j++) EXPECT_EQ(vok::rs::kGenerator[j], g[j]);
    for (unsigned j = 1; j <= 6; j++) {
        uint8_t x = SlowPow(2, j), v = 0;
        for (int k = 6; k >= 0; k--) v = (uint8_t)(SlowMul(v, x) ^ g[k]);
        EXPECT_EQ(v, 0) << "g(alpha^" << j << ")";
    }
}

// ------------------------------------------------------------ block code

// Every block is a codeword (zero at alpha^1 ... alpha^6) with the count at
// byte 6 and the data reversed behind it.
TEST(RsBlock, EncodedBlocksAreCodewordsInTheirLayout) {
    std::mt19937 rng(11);
    for (int t = 0; t < 200; t++) {
        Bytes data = RandomBytes(rng, 248), out(kBlockBytes, 0xEE);
        uint8_t count = (uint8_t)(t < 3 ? t * 124 : 1 + rng() % 248);
        vok::rs::EncodeBlock(data.data(), count, out.data());
        for (unsigned j = 1; j <= 6; j++) ASSERT_EQ(Evaluate(out.data(), SlowPow(2, j)), 0);
        ASSERT_EQ(out[6], count);
        for (int i = 0; i < 248; i++) ASSERT_EQ(out[254 - i], data[i]);
        ASSERT_EQ(vok::rs::BlockRemainder(out.data()), 0u);
    }
}

// The remainder-based syndromes equal the block evaluated at the roots, for
// arbitrary bytes (this also holds the sliced division to the plain one).
TEST(RsBlock, SyndromesEqualDirectEvaluation) {
    std::mt19937 rng(12);
    for (int t = 0; t < 300; t++) {
        Bytes b = RandomBytes(rng, kBlockBytes);
        if (t < 40) std::fill(b.begin(), b.end() - t * 6, 0);
        uint8_t s[7];
        vok::rs::Syndromes(vok::rs::BlockRemainder(b.data()), s);
        for (unsigned j = 1; j <= 6; j++) {
            ASSERT_EQ(s[j], Evaluate(b.data(), SlowPow(2, j))) << "S" << j << " case " << t;
        }
    }
}

// One wrong byte: every position, every wrong value.
TEST(RsBlock, CorrectsEverySingleError) {
    std::mt19937 rng(13);
    Bytes good = Codeword(rng, 248), want = DataOf(good);
    for (int p = 0; p < kBlockBytes; p++) {
        for (int e = 1; e < 256; e++) {
            Bytes b = good;
            b[p] ^= (uint8_t)e;
            int status;
            ASSERT_EQ(Decode(b, &status), want) << "position " << p << " error " << e;
            ASSERT_EQ(status, 1);
        }
    }
}

// Two wrong bytes at every pair of positions, three at random ones; blocks
// with short counts too, and the count byte among the positions.
TEST(RsBlock, CorrectsTwoAndThreeErrors) {
    std::mt19937 rng(14);
    for (uint8_t count : {248, 1, 100}) {
        Bytes good = Codeword(rng, count), want = DataOf(good);
        for (int p = 0; p < kBlockBytes; p++) {
            for (int q = p + 1; q < kBlockBytes; q++) {
                Bytes b = good;
                b[p] ^= (uint8_t)(1 + rng() % 255);
                b[q] ^= (uint8_t)(1 + rng() % 255);
                int status;
                ASSERT_EQ(Decode(b, &status), want) << "positions " << p << " " << q;
                ASSERT_EQ(status, 2);
            }
        }
        for (int t = 0; t < 20000; t++) {
            Bytes b = good;
            std::vector<int> pos = Positions(rng, 3);
            if (t % 10 == 0) pos[0] = 6;
            if (t % 10 == 1) pos[0] = 254;
            if (std::count(pos.begin(), pos.end(), pos[0]) > 1) continue;
            for (int p : pos) b[p] ^= (uint8_t)(1 + rng() % 255);
            int status;
            ASSERT_EQ(Decode(b, &status), want)
                << "positions " << pos[0] << " " << pos[1] << " " << pos[2];
            ASSERT_EQ(status, 3);
        }
    }
}

// Error patterns beyond three errors built to steer the decision: e(x) is
// x^shift times the product of (x + a^j) over the listed j, so exactly those
// syndromes vanish. What the decoder must then do follows from its rules:
//   {2,3,4}  S1 != 0, S2 = S3 = S4 = 0: one error assumed, S2 = 0, give up;
//   {1,3,4,5} S1 = 0, D2 = D3 = 0: no error count fits, give up;
//   {3,4,5}  D3 = D2 = 0, S1, S2 != 0: "one error" at log(S2/S1), value
//            S1^2/S2, repaired although the block had four or more;
//   {1..6}   a multiple of g(x): another codeword, taken as correct.
// Given up means delivered exactly as received.
TEST(RsBlock, PatternsBeyondThreeErrorsFollowTheDecisionRules) {
    struct Row {
        std::vector<unsigned> roots;
        int status;
    };
    const Row rows[] = {
        {{2, 3, 4}, vok::rs::kUncorrectable},
        {{1, 3, 4, 5}, vok::rs::kUncorrectable},
        {{3, 4, 5}, 1},
        {{1, 2, 3, 4, 5, 6}, 0},
    };
    std::mt19937 rng(15);
    for (const Row &row : rows) {
        Bytes e(1, 1); // low coefficient first
        for (unsigned j : row.roots) {
            uint8_t root = SlowPow(2, j);
            e.push_back(0);
            for (size_t k = e.size() - 1; k > 0; k--) e[k] = (uint8_t)(e[k - 1] ^ SlowMul(e[k], root));
            e[0] = SlowMul(e[0], root);
        }
        for (int shift : {0, 7, 100, 248}) {
            Bytes b = Codeword(rng, 248);
            for (size_t k = 0; k < e.size(); k++) b[shift + k] ^= e[k];
            Bytes expect = b;
            if (row.status == 1) {
                uint8_t s1 = Evaluate(b.data(), 2), s2 = Evaluate(b.data(), 4);
                uint8_t x = 0; // S2 / S1 = a^p
                while (SlowMul(x, s1) != s2) x++;
                int p = 0;
                while (SlowPow(2, (unsigned)p) != x) p++;
                uint8_t y = 0; // S1^2 / S2
                while (SlowMul(y, s2) != SlowMul(s1, s1)) y++;
                if (p >= 6) expect[p] ^= y;
            }
            int status;
            EXPECT_EQ(Decode(b, &status), DataOf(expect)) << "shift " << shift;
            EXPECT_EQ(status, row.status) << "shift " << shift << " roots " << row.roots.size();
        }
    }
}

// Four or more wrong bytes: whatever the decoder makes of it, it never
// delivers more than 248 bytes, and an uncorrectable block comes out as
// received. The output buffer has exactly 248 bytes (the sanitizer build
// sees any write past it).
TEST(RsBlock, ManyErrorsNeverDeliverMoreThanOnePiece) {
    std::mt19937 rng(16);
    int seen[5] = {0, 0, 0, 0, 0};
    for (int t = 0; t < 30000; t++) {
        Bytes b = Codeword(rng, (uint8_t)(1 + rng() % 248));
        std::vector<int> pos = Positions(rng, 4 + (int)(rng() % 12));
        if (t % 3 == 0) pos[0] = 6;
        for (int p : pos) b[p] ^= (uint8_t)(1 + rng() % 255);
        auto *out = static_cast<uint8_t *>(std::malloc(248));
        int status;
        int n = vok::rs::DecodeBlock(b.data(), out, &status);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 248);
        ASSERT_GE(status, 1);
        seen[status]++;
        if (status == vok::rs::kUncorrectable) {
            ASSERT_EQ(Bytes(out, out + n), DataOf(b));
        }
        std::free(out);
    }
    EXPECT_GT(seen[vok::rs::kUncorrectable], 0);
}

TEST(RsBlock, CountsOutsideOneToTwoFortyEight) {
    std::mt19937 rng(17);
    for (int count : {0, 249, 255}) {
        Bytes b = Codeword(rng, (uint8_t)count);
        int status;
        Bytes d = Decode(b, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(d.size(), count == 0 ? 0u : 248u) << "count " << count;
        // The count byte wrong and repaired: the same delivery.
        b[6] ^= 0x5A;
        EXPECT_EQ(Decode(b, &status), d);
        EXPECT_EQ(status, 1);
    }
}

// ----------------------------------------------- the codec through its record

namespace {

// Output collected by the write procedure, which can be told to fail.
struct Collector {
    std::string bytes;
    int calls = 0;
    int failAt = -1; // the call (counted from 0) that fails
};

extern "C" int CollectWrite(ClientData cd, unsigned char *out, int outLen, Tcl_Interp *) {
    auto *c = static_cast<Collector *>(cd);
    if (c->calls++ == c->failAt) return TCL_ERROR;
    c->bytes.append(reinterpret_cast<char *>(out), (size_t)outLen);
    return TCL_OK;
}

class RsCodec : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A strong reference, so the module is linked from the archive and
        // Vok_Init finds its (weak) initialiser.
        int (*volatile init)(Tcl_Interp *) = VokInit_RS_ECC;
        ASSERT_NE(init, nullptr);
        interp_ = VokNewTestInterp();
        type_ = VokRegisteredType(interp_, "rs_ecc");
        ASSERT_NE(type_, nullptr);
    }
    static void TearDownTestSuite() {
        Tcl_DeleteInterp(interp_);
        interp_ = nullptr;
    }

    // Runs the codec over input cut at the given points, through
    // convertBufProc (or byte by byte), then flushes. Returns the output;
    // *res is the result of the first failing call or of the flush.
    static std::string Run(const Vok_CodecProcs &p, const std::string &input,
                           const std::vector<size_t> &cuts, bool bytewise = false,
                           int *res = nullptr, Collector *collector = nullptr) {
        Collector local;
        Collector *c = collector != nullptr ? collector : &local;
        Vok_ControlBlock ctrl = p.createProc(c, CollectWrite, nullptr, interp_, nullptr);
        Tcl_ResetResult(interp_);
        int r = TCL_OK;
        size_t from = 0;
        std::vector<size_t> ends = cuts;
        ends.push_back(input.size());
        std::string run;
        for (size_t to : ends) {
            if (r != TCL_OK) break;
            run.assign(input, from, to - from);
            auto *buf = reinterpret_cast<unsigned char *>(&run[0]);
            if (bytewise) {
                for (size_t i = 0; i < run.size() && r == TCL_OK; i++) {
                    r = p.convertProc(ctrl, buf[i], interp_, nullptr);
                }
            } else {
                r = p.convertBufProc(ctrl, buf, (int)run.size(), interp_, nullptr);
            }
            // The run belongs to the caller and stays unchanged.
            EXPECT_EQ(run, input.substr(from, to - from));
            from = to;
        }
        if (r == TCL_OK) r = p.flushProc(ctrl, interp_, nullptr);
        p.deleteProc(ctrl, nullptr);
        if (res != nullptr) *res = r;
        return c->bytes;
    }

    static std::string RandomString(std::mt19937 &rng, size_t n) {
        std::string s(n, '\0');
        for (auto &ch : s) ch = (char)rng();
        return s;
    }

    static Tcl_Interp *interp_;
    static const Vok_TransformerType *type_;
};

Tcl_Interp *RsCodec::interp_ = nullptr;
const Vok_TransformerType *RsCodec::type_ = nullptr;

} // namespace

TEST_F(RsCodec, TypeRecord) {
    EXPECT_STREQ(type_->name, "rs_ecc");
    EXPECT_EQ(type_->clientData, nullptr);
    EXPECT_EQ(type_->options, Vok_ConverterOptions());
    EXPECT_EQ(type_->naturalRatio.upBytes, 248);
    EXPECT_EQ(type_->naturalRatio.downBytes, 255);
    for (const Vok_CodecProcs *p : {&type_->encoder, &type_->decoder}) {
        EXPECT_NE(p->convertProc, nullptr);
        EXPECT_NE(p->convertBufProc, nullptr);
        EXPECT_EQ(p->deleteProc, VokSharedRelease);
        EXPECT_EQ(p->maxReadProc, nullptr);
    }
}

// Full pieces do not depend on how the input is cut: every single cut of
// 620 bytes, and byte by byte, give the blocks of one run; the final short
// piece carries the same count and data bytes.
TEST_F(RsCodec, EncoderBlocksDoNotDependOnTheCuts) {
    std::mt19937 rng(21);
    std::string input = RandomString(rng, 620); // 2 full pieces + 124
    std::string whole = Run(type_->encoder, input, {});
    ASSERT_EQ(whole.size(), 3u * 255);
    auto sameBlocks = [&](const std::string &out, const char *how) {
        ASSERT_EQ(out.size(), whole.size()) << how;
        EXPECT_EQ(out.substr(0, 510), whole.substr(0, 510)) << how;
        EXPECT_EQ((uint8_t)out[510 + 6], 124) << how;
        EXPECT_EQ(out.substr(510 + 255 - 124), whole.substr(510 + 255 - 124)) << how;
    };
    for (size_t cut = 0; cut <= input.size(); cut++) {
        sameBlocks(Run(type_->encoder, input, {cut}), "one cut");
    }
    for (size_t a = 0; a <= input.size(); a += 7) {
        for (size_t b = a; b <= input.size(); b += 5) {
            sameBlocks(Run(type_->encoder, input, {a, b}), "two cuts");
        }
    }
    sameBlocks(Run(type_->encoder, input, {}, true), "bytewise");
}

// The filler of a short piece is what the buffer held: after a run that
// ended on a whole piece, those bytes; in a fresh instance, zeros.
TEST_F(RsCodec, ShortPieceFillerIsTheBuffersContent) {
    std::mt19937 rng(22);
    std::string input = RandomString(rng, 248 + 10);
    std::string split = Run(type_->encoder, input, {248});
    std::string last = split.substr(255);
    for (int i = 10; i < 248; i++) EXPECT_EQ(last[254 - i], input[i]) << i;
    std::string fresh = Run(type_->encoder, input.substr(248), {});
    for (int i = 10; i < 248; i++) EXPECT_EQ(fresh[254 - i], 0) << i;
}

// Decoding does not depend on how the blocks are cut into runs: every pair
// of cut points over two blocks (runs that end inside a block, at its end,
// or are empty), and byte by byte.
TEST_F(RsCodec, DecoderOutputDoesNotDependOnTheCuts) {
    std::mt19937 rng(23);
    std::string data = RandomString(rng, 300);
    std::string encoded = Run(type_->encoder, data, {});
    ASSERT_EQ(encoded.size(), 510u);
    encoded[3] ^= 0x11;   // a wrong check byte in the first block
    encoded[400] ^= 0x7F; // a wrong data byte in the second
    for (size_t a = 0; a <= encoded.size(); a++) {
        for (size_t b = a; b <= encoded.size(); b++) {
            int res;
            std::string out = Run(type_->decoder, encoded, {a, b}, false, &res);
            ASSERT_EQ(res, TCL_OK) << a << " " << b;
            ASSERT_EQ(out, data) << "cuts " << a << " " << b;
        }
    }
    EXPECT_EQ(Run(type_->decoder, encoded, {}, true), data);
}

TEST_F(RsCodec, IncompleteBlockFailsInTheFlush) {
    std::mt19937 rng(24);
    std::string data = RandomString(rng, 248);
    std::string encoded = Run(type_->encoder, data, {}) + "x";
    for (bool bytewise : {false, true}) {
        int res;
        std::string out = Run(type_->decoder, encoded, {100}, bytewise, &res);
        EXPECT_EQ(res, TCL_ERROR);
        EXPECT_EQ(out, data);
        EXPECT_STREQ(Tcl_GetStringResult(interp_),
                     "can not decode incomplete block at end of input");
    }
}

// A write that fails ends the call at once; the block handed on counts as
// consumed and the rest of the run is dropped, so nothing is pending after.
TEST_F(RsCodec, WriteFailureStopsTheRun) {
    std::mt19937 rng(25);
    std::string data = RandomString(rng, 1000);
    for (const Vok_CodecProcs *p : {&type_->encoder, &type_->decoder}) {
        std::string input = p == &type_->encoder ? data : Run(type_->encoder, data, {});
        for (size_t cut : {size_t(0), size_t(100), size_t(300)}) {
            Collector c;
            c.failAt = 0;
            Vok_ControlBlock ctrl = p->createProc(&c, CollectWrite, nullptr, interp_, nullptr);
            std::string run = input.substr(0, cut);
            int r = p->convertBufProc(ctrl, reinterpret_cast<unsigned char *>(&run[0]),
                                      (int)run.size(), interp_, nullptr);
            run = input.substr(cut);
            if (r == TCL_OK) {
                r = p->convertBufProc(ctrl, reinterpret_cast<unsigned char *>(&run[0]),
                                      (int)run.size(), interp_, nullptr);
            }
            EXPECT_EQ(r, TCL_ERROR) << "cut " << cut;
            int calls = c.calls;
            EXPECT_EQ(p->flushProc(ctrl, interp_, nullptr), TCL_OK) << "cut " << cut;
            EXPECT_EQ(c.calls, calls) << "the flush had nothing left to write";
            p->deleteProc(ctrl, nullptr);
        }
    }
}

// Clearing drops the pending bytes and, in the encoder, the filler that a
// later short piece would carry: it is zero again, as in a fresh instance.
TEST_F(RsCodec, ClearDropsPendingInputAndFiller) {
    std::mt19937 rng(26);
    std::string data = RandomString(rng, 348);
    for (const Vok_CodecProcs *p : {&type_->encoder, &type_->decoder}) {
        Collector c;
        Vok_ControlBlock ctrl = p->createProc(&c, CollectWrite, nullptr, interp_, nullptr);
        auto *bytes = reinterpret_cast<unsigned char *>(&data[0]);
        ASSERT_EQ(p->convertBufProc(ctrl, bytes, 248, interp_, nullptr), TCL_OK);
        ASSERT_EQ(p->convertBufProc(ctrl, bytes + 248, 100, interp_, nullptr), TCL_OK);
        size_t before = c.bytes.size();
        p->clearProc(ctrl, nullptr);
        if (p == &type_->encoder) {
            ASSERT_EQ(p->convertBufProc(ctrl, bytes, 10, interp_, nullptr), TCL_OK);
        }
        EXPECT_EQ(p->flushProc(ctrl, interp_, nullptr), TCL_OK);
        if (p == &type_->encoder) {
            ASSERT_EQ(c.bytes.size(), before + 255);
            EXPECT_EQ(c.bytes.substr(before + 7, 238), std::string(238, '\0'));
            EXPECT_EQ((uint8_t)c.bytes[before + 6], 10);
        } else {
            EXPECT_EQ(c.bytes.size(), before);
        }
        p->deleteProc(ctrl, nullptr);
    }
}
