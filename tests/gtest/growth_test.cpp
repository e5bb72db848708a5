// growth_test.cpp -- how often an immediate command's result is allocated
// and grown. The byte-array calls of Tcl's stub table are replaced by
// counting ones for the run (the package reaches Tcl only through the
// table), in the manner of a mock buffer whose grow is expected a given
// number of times: a result whose size is known up front is allocated
// once and never grown; one that is not grows geometrically.
#include <gtest/gtest.h>

#include "vokfixture.h"

#include <string>

namespace {

struct GrowthCount {
    int made = 0;       // byte arrays made with room (Tcl_NewByteArrayObj, n > 0)
    int grown = 0;      // Tcl_SetByteArrayLength past the length set before
    Tcl_Size first = 0; // the size the result was made with
    Tcl_Size last = 0;  // the length set last
};
GrowthCount counts;
const TclStubs *realStubs;

Tcl_Obj *CountingNew(const unsigned char *bytes, Tcl_Size n) {
    if (n > 0) {
        counts.made++;
        counts.first = counts.last = n;
    }
    return realStubs->tcl_NewByteArrayObj(bytes, n);
}

unsigned char *CountingSetLength(Tcl_Obj *obj, Tcl_Size n) {
    if (n > counts.last) counts.grown++;
    counts.last = n;
    return realStubs->tcl_SetByteArrayLength(obj, n);
}

// Runs script with value in $v, counting; the result goes to *out.
GrowthCount Count(const char *script, const std::string &value, std::string *out) {
    Tcl_Interp *interp = VokTestInterp();
    Tcl_Obj *v = Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(value.data()),
                                      (Tcl_Size)value.size());
    Tcl_SetVar2Ex(interp, "v", nullptr, v, 0);
    // A first run for whatever is made once per process.
    EXPECT_EQ(Tcl_Eval(interp, script), TCL_OK) << Tcl_GetStringResult(interp);
    TclStubs counting = *tclStubsPtr;
    counting.tcl_NewByteArrayObj = CountingNew;
    counting.tcl_SetByteArrayLength = CountingSetLength;
    realStubs = tclStubsPtr;
    counts = GrowthCount();
    tclStubsPtr = &counting;
    int res = Tcl_Eval(interp, script);
    tclStubsPtr = realStubs;
    EXPECT_EQ(res, TCL_OK) << Tcl_GetStringResult(interp);
    Tcl_Size n;
    unsigned char *p = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(interp), &n);
    out->assign(reinterpret_cast<char *>(p), (size_t)n);
    return counts;
}

// Bytes of a fixed pseudo-random sequence, none a '-' at the start.
std::string RandomBytes(size_t n) {
    std::string s(n, '\0');
    unsigned x = 20240601;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 23);
    }
    s[0] = 'x';
    return s;
}

std::string Hex(const std::string &raw) {
    static const char digits[] = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : raw) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// Tcl's own gzip or zlib stream of data (the oracle of the decoder).
std::string Deflate(const std::string &data, bool gzip) {
    Tcl_Interp *interp = VokTestInterp();
    Tcl_Obj *v = Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(data.data()),
                                      (Tcl_Size)data.size());
    Tcl_SetVar2Ex(interp, "v", nullptr, v, 0);
    EXPECT_EQ(Tcl_Eval(interp, gzip ? "zlib gzip $v" : "zlib compress $v"), TCL_OK);
    Tcl_Size n;
    unsigned char *p = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(interp), &n);
    std::string out(reinterpret_cast<char *>(p), (size_t)n);
    if (!out.empty() && out[0] == '-') ADD_FAILURE() << "a stream that looks like an option";
    return out;
}

} // namespace

// Results of a size known up front: the ratio of the encoding, the digits
// of hex, the bound of deflate, a gzip member's own size, the size of
// incompressible input. Each is made once at its size and never grown: a
// 200,000-byte hex encode reserved 400,000 bytes and, asking a spare byte
// at its last chunk, was regrown to 600,000.
TEST(ResultGrowth, AResultOfKnownSizeIsAllocatedOnce) {
    VokTclStubs stubs;
    const std::string raw = RandomBytes(200000);
    const std::string text = Hex(RandomBytes(100000)); // compresses about 2:1
    struct Case {
        const char *script;
        std::string input;
        std::string expect; // the result, or empty for any
        Tcl_Size size;      // the size the result is made with
    } cases[] = {
        {"hex -mode encode $v", raw, Hex(raw), 400000},
        {"hex -mode decode $v", Hex(raw), raw, 200000},
        {"base64 -mode encode $v", raw, "", 270193}, // whole lines: 57 bytes to 77
        {"zip -mode compress $v", raw, "", 0},
        {"zip -mode compress -format gzip $v", text, "", 0},
        {"zip -mode decompress -format gzip $v", Deflate(text, true), text, 200000},
        {"zip -mode decompress $v", Deflate(raw, false), raw, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        std::string out;
        GrowthCount n = Count(c.script, c.input, &out);
        EXPECT_EQ(n.made, 1) << "made once";
        EXPECT_EQ(n.grown, 0) << "never grown, from " << n.first << " to " << n.last;
        if (c.size != 0) EXPECT_EQ(n.first, c.size);
        if (!c.expect.empty()) EXPECT_TRUE(out == c.expect);
    }
}

// Decompression whose size the stream does not tell grows by half again
// at least: 8 MiB of zero bytes from a 8 KiB stream take a few dozen
// growths, not one per round of the decompressor (128 rounds of 64 KiB).
TEST(ResultGrowth, AResultOfUnknownSizeGrowsGeometrically) {
    VokTclStubs stubs;
    const std::string zeros(8 << 20, '\0');
    std::string out;
    GrowthCount n = Count("zip -mode decompress $v", Deflate(zeros, false), &out);
    EXPECT_EQ(n.made, 1);
    EXPECT_LE(n.grown, 20);
    EXPECT_TRUE(out == zeros);
}
