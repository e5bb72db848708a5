// core_test.cpp -- channel-type layouts per stacking variant and the
// result buffer's bookkeeping of up positions.
#include <gtest/gtest.h>

#include "vokfixture.h"

#include <string>
#include <vector>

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
    ASSERT_EQ(VokResultAppend(&r, block, 512), TCL_OK); // 612 fill it exactly
    EXPECT_EQ(r.allocated, 612);
    ASSERT_EQ(VokResultAppend(&r, block, 1), TCL_OK); // 613 do not fit
    EXPECT_EQ(r.allocated, 612 + 1 + 512);
    VokResultReset(&r);
    EXPECT_EQ(r.used, 0);
}

// Results grow by half again, but never past the largest Tcl value: the
// step that would pass it is capped there, and only bytes that do not fit
// even then are refused.
TEST(ResultBuffer, GrowthIsCappedAtTheLargestValue) {
    const long long max = VOK_MAX_VALUE_BYTES;
    EXPECT_EQ(VokResultGrowTo(0, 0, 100, 1), 612);
    EXPECT_EQ(VokResultGrowTo(10000, 9990, 20, 1), 15000);
    EXPECT_EQ(VokResultGrowTo(10000, 9990, 20, 0), 10532) << "a channel buffer grows by the need";
    // About 1.38 GiB: half again would pass 2 GiB (the cap of Tcl 8.6), so
    // the step stops there.
    if (max == 0x7fffffffLL) EXPECT_EQ(VokResultGrowTo(1484000000, 1484000000, 4096, 1), max);
    EXPECT_EQ(VokResultGrowTo(max - 100, max - 100, 100, 1), max);
    EXPECT_EQ(VokResultGrowTo(max, max - 1, 1, 1), max) << "the last byte fits";
    EXPECT_EQ(VokResultGrowTo(max, max, 1, 1), 0);
    EXPECT_EQ(VokResultGrowTo(max - 10, max - 10, 11, 0), 0);
    EXPECT_EQ(VokResultGrowTo(0, 0, max, 1), max);
}

TEST(ResultBuffer, FillsToTheCapAndRefusesBeyond) {
    if (VOK_MAX_VALUE_BYTES > 0x7fffffffLL) {
        GTEST_SKIP() << "the cap of a 64-bit Tcl 9 lies past any address: no buffer stands at it";
    }
    VokTclStubs stubs;
    Vok_ResultBuffer r;
    VokResultClear(&r);
    // A buffer already at the cap: no allocation is made for this check,
    // only the bookkeeping of the last bytes.
    unsigned char block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char spare[16];
    r.data = spare;
    r.allocated = (Tcl_Size)VOK_MAX_VALUE_BYTES;
    r.used = (Tcl_Size)VOK_MAX_VALUE_BYTES - 8;
    r.data -= r.used; // only data + used .. data + allocated is touched
    EXPECT_EQ(VokResultAppend(&r, block, 8), TCL_OK);
    EXPECT_EQ(r.used, (Tcl_Size)VOK_MAX_VALUE_BYTES);
    EXPECT_EQ(spare[7], 8);
    EXPECT_EQ(VokResultAppend(&r, block, 1), TCL_ERROR);
    EXPECT_EQ(r.used, (Tcl_Size)VOK_MAX_VALUE_BYTES) << "unchanged on failure";
}

// A command result sized once is filled to its last byte without growing:
// a step of half again at its end could ask for more than memory has.
TEST(ResultBuffer, AResultSizedOnceIsNotGrownAtItsEnd) {
    VokTclStubs stubs;
    Vok_ResultBuffer r;
    VokResultClearObj(&r);
    ASSERT_EQ(VokResultReserve(&r, 100000), TCL_OK);
    std::vector<unsigned char> block(25000, 7);
    for (int i = 0; i < 4; i++) {
        ASSERT_NE(VokResultRoom(&r, 25000), nullptr);
        ASSERT_EQ(VokResultAppend(&r, block.data(), 25000), TCL_OK);
    }
    EXPECT_EQ(r.allocated, 100000);
    Tcl_Obj *obj = VokResultTakeObj(&r);
    Tcl_Size n;
    Tcl_GetByteArrayFromObj(obj, &n);
    EXPECT_EQ(n, 100000);
    Tcl_DecrRefCount(obj);
}

TEST(ResultBuffer, ReserveMakesOneAllocation) {
    VokTclStubs stubs;
    Vok_ResultBuffer r;
    VokResultClear(&r);
    ASSERT_EQ(VokResultReserve(&r, 4096), TCL_OK);
    EXPECT_EQ(r.allocated, 4096);
    unsigned char *data = r.data;
    unsigned char block[4095] = {};
    ASSERT_EQ(VokResultAppend(&r, block, sizeof block), TCL_OK);
    EXPECT_EQ(r.data, data) << "no reallocation within the reserved size";
    ASSERT_EQ(VokResultReserve(&r, 100), TCL_OK);
    EXPECT_EQ(r.allocated, 4096) << "never shrinks";
    VokResultReset(&r);
}
