// loader_test.cpp -- the dynamic-loader layer and the binding functions of
// the run-time loader, on the fake libraries of the test build and on the
// system's zlib and libcrypto.
#include <gtest/gtest.h>

#include "vokfixture.h"
#include "dynload.h"
#include "loader.h"

#include <cstdlib>
#include <string>

namespace {

const std::string kFakes = VOK_FAKE_DIR;

// One interpreter with the package's stubs bound, shared by the tests.
Tcl_Interp *TestInterp() { return VokTestInterp(); }

std::string Result(Tcl_Interp *interp) { return Tcl_GetStringResult(interp); }

TEST(DynLoad, CloseKnowsOnlyWhatItOpened) {
    TestInterp();
    void *a = VokDlOpen((kFakes + "/libvokfake.so").c_str());
    ASSERT_NE(a, nullptr) << VokDlError();
    EXPECT_NE(VokDlSym(a, "vokfake_alpha"), nullptr);
    EXPECT_EQ(VokDlSym(a, "vokfake_delta"), nullptr);
    EXPECT_EQ(VokDlClose(a), 0);
    EXPECT_EQ(VokDlClose(a), -1) << "a handle is closed once";
    int local;
    EXPECT_EQ(VokDlClose(&local), -1) << "a handle the layer never opened";
}

TEST(DynLoad, FailedOpenHasErrorText) {
    TestInterp();
    EXPECT_EQ(VokDlOpen("libvok-no-such-library.so"), nullptr);
    EXPECT_NE(std::string(VokDlError()).find("libvok-no-such-library.so"), std::string::npos);
    // Reading the text cleared it; the layer still gives a text.
    EXPECT_STRNE(VokDlError(), "");
}

// The crc32 and adler32 slots, checked against published values: the
// CRC-32 check value of "123456789" (CRC RevEng catalogue, CRC-32/ISO-HDLC)
// and the Adler-32 of "Wikipedia" (Wikipedia, Adler-32).
void ExpectZlibChecksums() {
    const auto *digits = reinterpret_cast<const Bytef *>("123456789");
    const auto *wiki = reinterpret_cast<const Bytef *>("Wikipedia");
    EXPECT_EQ(zf.crc32(0, digits, 9), 0xCBF43926u);
    EXPECT_EQ(zf.adler32(1, wiki, 9), 0x11E60398u);
}

TEST(LoadZlib, FromTheLibraryFileLeavesTheResultAlone) {
    Tcl_Interp *interp = TestInterp();
    Tcl_ResetResult(interp);
    ASSERT_EQ(VokLoadZlib(interp), TCL_OK) << Result(interp);
    EXPECT_EQ(Result(interp), "") << "the failed zlibtcl request leaves no message";
    EXPECT_NE(zf.handle, nullptr);
    void *handle = zf.handle;
    ExpectZlibChecksums();
    ASSERT_EQ(VokLoadZlib(interp), TCL_OK);
    EXPECT_EQ(zf.handle, handle) << "bound once";
}

TEST(LoadZlib, FromTheZlibtclPackage) {
    Tcl_Interp *interp = TestInterp();
    std::string script = "package ifneeded zlibtcl 1.2.3 [list load " + kFakes +
                         "/libfakezlibtcl.so Fakezlibtcl]";
    ASSERT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK) << Result(interp);
    Tcl_ResetResult(interp);
    // Bound from the file above, zlib is not looked for again: the package
    // registered now is only taken in a process where nothing is bound.
    ASSERT_NE(zf.handle, nullptr);
    ASSERT_EQ(VokLoadZlib(interp), TCL_OK);
    ASSERT_EQ(Tcl_Eval(interp, "package provide zlibtcl"), TCL_OK);
    EXPECT_EQ(Result(interp), "") << "not requested once bound";
    zf.handle = nullptr; // as in a process that has not bound zlib yet
    ASSERT_EQ(VokLoadZlib(interp), TCL_OK) << Result(interp);
    EXPECT_EQ(Result(interp), "") << "the package request leaves nothing in the result";
    EXPECT_EQ(zf.handle, nullptr) << "filled from the package, not a file";
    ExpectZlibChecksums();
    ASSERT_EQ(Tcl_Eval(interp, "zlibtcl::calls"), TCL_OK);
    Tcl_Obj *calls = Tcl_GetObjResult(interp);
    Tcl_Obj *n;
    int crc = 0, adler = 0;
    Tcl_DictObjGet(nullptr, calls, Tcl_NewStringObj("crc32", -1), &n);
    ASSERT_NE(n, nullptr);
    Tcl_GetIntFromObj(nullptr, n, &crc);
    Tcl_DictObjGet(nullptr, calls, Tcl_NewStringObj("adler32", -1), &n);
    ASSERT_NE(n, nullptr);
    Tcl_GetIntFromObj(nullptr, n, &adler);
    EXPECT_EQ(crc, 1);
    EXPECT_EQ(adler, 1);
    // Every stream function came from its entry: one compress and
    // decompress through the table round-trips.
    z_stream s{};
    ASSERT_EQ(zf.deflateInit2_(&s, 6, Z_DEFLATED, 15, 9, 0, ZLIB_VERSION, sizeof s), Z_OK);
    unsigned char in[] = "zlibtcl entries", packed[64], out[64];
    s.next_in = in;
    s.avail_in = sizeof in;
    s.next_out = packed;
    s.avail_out = sizeof packed;
    ASSERT_EQ(zf.deflate(&s, Z_FINISH), Z_STREAM_END);
    uInt packedLen = sizeof packed - s.avail_out;
    EXPECT_EQ(zf.deflateReset(&s), Z_OK);
    EXPECT_EQ(zf.deflateEnd(&s), Z_OK);
    z_stream t{};
    ASSERT_EQ(zf.inflateInit2_(&t, 15, ZLIB_VERSION, sizeof t), Z_OK);
    t.next_in = packed;
    t.avail_in = packedLen;
    t.next_out = out;
    t.avail_out = sizeof out;
    ASSERT_EQ(zf.inflate(&t, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out)), "zlibtcl entries");
    EXPECT_EQ(zf.inflateReset(&t), Z_OK);
    EXPECT_EQ(zf.inflateEnd(&t), Z_OK);
    ASSERT_EQ(Tcl_Eval(interp, "package forget zlibtcl"), TCL_OK);
}

// SHA-1 of "abc" (FIPS 180-2, appendix A.1).
TEST(LoadSha1, FromLibcrypto) {
    Tcl_Interp *interp = TestInterp();
    Tcl_ResetResult(interp);
    ASSERT_EQ(VokLoadSHA1(interp), TCL_OK) << Result(interp);
    ASSERT_EQ(sha1f.loaded, 1);
    SHA_CTX ctx;
    unsigned char md[20];
    sha1f.SHA1_Init(&ctx);
    sha1f.SHA1_Update(&ctx, "abc", 3);
    sha1f.SHA1_Final(md, &ctx);
    const unsigned char expect[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                      0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_EQ(std::memcmp(md, expect, 20), 0);
}

TEST(LoadBz2, ThroughTheForwarder) {
    Tcl_Interp *interp = TestInterp();
    Tcl_ResetResult(interp);
    ASSERT_EQ(VokLoadBZ2lib(interp), TCL_OK) << Result(interp);
    bz_stream s{};
    ASSERT_EQ(bz.bzCompressInit(&s, 1, 0, 0), BZ_OK);
    EXPECT_EQ(bz.bzCompressEnd(&s), BZ_OK);
}

// In a child process: Tcl finalises (its exit handlers, then the channels
// still open), and the libraries opened before stay loaded and usable: the
// final flushes of those channels call into them.
void OpenTwoAndFinalize() {
    void *a = VokDlOpen((kFakes + "/libvokfake.so").c_str());
    void *b = VokDlOpen((kFakes + "/libvokfake-under.so").c_str());
    if (a == nullptr || b == nullptr) std::_Exit(2);
    Tcl_Finalize();
    bool usable = VokDlSym(a, "vokfake_alpha") != nullptr;
    std::_Exit(usable && VokDlClose(a) == 0 && VokDlClose(b) == 0 ? 0 : 1);
}

TEST(DynLoadDeathTest, LibrariesStayLoadedThroughFinalization) {
    TestInterp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(OpenTwoAndFinalize(), testing::ExitedWithCode(0), "");
}

} // namespace
