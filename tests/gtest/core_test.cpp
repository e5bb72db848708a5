// core_test.cpp -- channel-type layouts per stacking variant and the
// result buffer's bookkeeping of up positions.
#include <gtest/gtest.h>

#include "vokInt.h"

#include <string>

#include "tclstubs.h"



TEST(ChannelType, Variant2IsAVersion3TypeWithHandlerAndWideSeek) {
    VokTclStubs stubs;
    Tcl_ChannelType *t = VokMakeChannelType("hex", 2);
    EXPECT_STREQ(t->typeName, "hex");
    // Version 3 (5 on Tcl 9): Tcl calls wideSeekProc only from 3 on.
    EXPECT_EQ(t->version, VOK_CHANNEL_VERSION);
    EXPECT_NE(t->wideSeekProc, nullptr);
    EXPECT_NE(t->blockModeProc, nullptr);
    EXPECT_NE(t->handlerProc, nullptr);
    EXPECT_NE(t->inputProc, nullptr);
    EXPECT_NE(t->outputProc, nullptr);
    // 8.6 closes through closeProc and seeks through seekProc as well; Tcl 9
    // has only close2Proc and wideSeekProc.
    EXPECT_EQ(t->closeProc != nullptr, VOK_OLD_CHANNEL_RECORDS == 1);
    EXPECT_EQ(t->seekProc != nullptr, VOK_OLD_CHANNEL_RECORDS == 1);
    EXPECT_EQ(t->close2Proc != nullptr, VOK_OLD_CHANNEL_RECORDS == 0);
    EXPECT_EQ(t->flushProc, nullptr);
    VokFree(t);
}

TEST(ChannelType, OlderVariantsAreVersion5TypesOnTcl9) {
    if (VOK_OLD_CHANNEL_RECORDS) GTEST_SKIP() << "Tcl 8.6 keeps the older layout";
    VokTclStubs stubs;
    for (int variant : {0, 1}) {
        Tcl_ChannelType *t = VokMakeChannelType("x", variant);
        EXPECT_EQ(t->version, VOK_CHANNEL_VERSION);
        EXPECT_NE(t->blockModeProc, nullptr);
        EXPECT_NE(t->wideSeekProc, nullptr);
        EXPECT_NE(t->close2Proc, nullptr);
        EXPECT_EQ(t->handlerProc, nullptr);
        VokFree(t);
    }
}

TEST(ChannelType, OlderVariantsKeepBlockModeInTheVersionSlot) {
    if (!VOK_OLD_CHANNEL_RECORDS) GTEST_SKIP() << "Tcl 9 takes version 5 records only";
    VokTclStubs stubs;
    Tcl_ChannelType *v2 = VokMakeChannelType("x", 2);
    for (int variant : {0, 1}) {
        Tcl_ChannelType *t = VokMakeChannelType("x", variant);
        EXPECT_EQ(reinterpret_cast<void *>(t->version), reinterpret_cast<void *>(v2->blockModeProc));
        EXPECT_EQ(t->blockModeProc, nullptr);
        EXPECT_EQ(t->handlerProc, nullptr);
        EXPECT_EQ(t->wideSeekProc, nullptr);
        VokFree(t);
    }
    VokFree(v2);
}

TEST(ResultBuffer, KeepsUpPositionsOfALinkedSeekState) {
    VokTclStubs stubs;
    Vok_SeekState s{};
    Vok_ResultBuffer r;
    VokResultClear(&r);
    r.seekState = &s;
    s.up = s.upBufStart = s.upBufEnd = 10;
    const unsigned char bytes[] = "abcdefgh";
    ASSERT_EQ(VokResultAppend(&r, bytes, 8), TCL_OK);
    EXPECT_EQ(r.allocated, 8 + 512);
    EXPECT_EQ(s.upBufEnd, 18);
    unsigned char out[4];
    EXPECT_EQ(VokResultTake(&r, out, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 3), "abc");
    EXPECT_EQ(s.upBufStart, 13);
    VokResultDiscard(&r, 2);
    EXPECT_EQ(s.upBufStart, 15);
    EXPECT_EQ(r.used, 3);
    EXPECT_EQ(r.data[0], 'f');
    VokResultDiscard(&r, 4); // more than held: a reset
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(s.upBufStart, s.up);
    EXPECT_EQ(s.upBufEnd, s.up);
    EXPECT_EQ(VokResultTake(&r, out, 4), 0);
}

TEST(ResultBuffer, GrowsByTheNeededSizePlus512) {
    VokTclStubs stubs;
    Vok_ResultBuffer r;
    VokResultClear(&r);
    unsigned char block[1000] = {};
    ASSERT_EQ(VokResultAppend(&r, block, 100), TCL_OK);
    EXPECT_EQ(r.allocated, 612);
    ASSERT_EQ(VokResultAppend(&r, block, 511), TCL_OK); // 611 + 1 fits
    EXPECT_EQ(r.allocated, 612);
    ASSERT_EQ(VokResultAppend(&r, block, 1), TCL_OK); // 612 + 1 does not
    EXPECT_EQ(r.allocated, 612 + 1 + 512);
    VokResultReset(&r);
    EXPECT_EQ(r.used, 0);
}
