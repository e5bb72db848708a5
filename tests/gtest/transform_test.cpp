// transform_test.cpp -- the transform codec driven through its record: what
// each operation leaves in the interpreter result, and calls made after
// the interpreter is gone.
#include <gtest/gtest.h>

#include "vokfixture.h"

#include <string>

namespace {

// Write procedure collecting the codec's output.
extern "C" int Collect(ClientData clientData, unsigned char *out, int outLen, Tcl_Interp *) {
    static_cast<std::string *>(clientData)->append(reinterpret_cast<char *>(out), outLen);
    return TCL_OK;
}

// The script: answers with its data word, "7" to "query/maxRead", and
// fails for the operations listed in ::failOps.
constexpr const char *kScript = R"(
    set failOps {}
    proc p {op data} {
        if {$op in $::failOps} { error "failed $op" }
        if {$op eq "query/maxRead"} { return 7 }
        return $data
    }
)";

class TransformCodec : public ::testing::Test {
protected:
    void SetUp() override {
        interp = VokNewTestInterp();
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(Tcl_Eval(interp, kScript), TCL_OK);
        type = VokRegisteredType(interp, "transform");
        ASSERT_NE(type, nullptr);
        ov = VokTransformOptions();
        ASSERT_EQ(type->options, ov);
        opts = ov->createProc(nullptr);
        ASSERT_EQ(ov->setObjProc(opts, interp, "-command", Tcl_NewStringObj("p", -1), nullptr),
                  TCL_OK);
        ASSERT_EQ(ov->setObjProc(opts, interp, "-mode", Tcl_NewStringObj("write", -1), nullptr),
                  TCL_OK);
        Vok_BaseOptions base = {nullptr, 0, nullptr, nullptr, nullptr};
        ASSERT_EQ(ov->checkProc(opts, interp, &base, nullptr), TCL_OK);
    }
    void TearDown() override {
        if (opts != nullptr) ov->deleteProc(opts, nullptr);
        if (interp != nullptr) Tcl_DeleteInterp(interp);
    }
    void FailOn(const char *ops) { Tcl_SetVar(interp, "failOps", ops, TCL_GLOBAL_ONLY); }
    Vok_ControlBlock Create() {
        return type->encoder.createProc(&out, Collect, opts, interp, nullptr);
    }
    void SetBefore() { Tcl_SetObjResult(interp, Tcl_NewStringObj("before", -1)); }
    std::string Result() { return Tcl_GetStringResult(interp); }

    Tcl_Interp *interp = nullptr;
    const Vok_TransformerType *type = nullptr;
    const Vok_OptionProcs *ov = nullptr;
    Vok_Options opts = nullptr;
    std::string out;
};

// Driven as channel I/O does (no report interpreter), every operation but
// create leaves the interpreter result as it found it, whether its script
// succeeds or fails.
TEST_F(TransformCodec, OnlyCreateTouchesTheInterpreterResult) {
    unsigned char abc[] = {'a', 'b', 'c'};
    struct Row {
        const char *failOps; // operations whose script fails
        int code;            // expected code of convert and flush
        int maxRead;         // expected answer of maxReadProc
        const char *output;  // bytes handed on
    };
    const Row rows[] = {
        {"", TCL_OK, 7, "abc"},
        {"write flush/write clear/write query/maxRead delete/write", TCL_ERROR, -1, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.failOps);
        out.clear();
        SetBefore();
        Vok_ControlBlock ctrl = Create();
        ASSERT_NE(ctrl, nullptr);
        EXPECT_EQ(Result(), "");
        FailOn(r.failOps);

        SetBefore();
        EXPECT_EQ(type->encoder.convertBufProc(ctrl, abc, 3, nullptr, nullptr), r.code);
        EXPECT_EQ(Result(), "before");
        EXPECT_EQ(type->encoder.flushProc(ctrl, nullptr, nullptr), r.code);
        EXPECT_EQ(Result(), "before");
        type->encoder.clearProc(ctrl, nullptr);
        EXPECT_EQ(Result(), "before");
        EXPECT_EQ(type->decoder.maxReadProc(ctrl, nullptr), r.maxRead);
        EXPECT_EQ(Result(), "before");
        type->encoder.deleteProc(ctrl, nullptr);
        EXPECT_EQ(Result(), "before");
        EXPECT_EQ(out, r.output);
        FailOn("");
    }
}

TEST_F(TransformCodec, FailingCreateLeavesTheScriptsMessage) {
    FailOn("create/write");
    SetBefore();
    EXPECT_EQ(Create(), nullptr);
    EXPECT_EQ(Result(), "failed create/write");
}

// The error state of the interpreter survives a failing data word of
// channel I/O too; an immediate run (the interpreter is the report
// interpreter) gets the script's message and error code instead, VOK
// SCRIPT for a script that set none.
TEST_F(TransformCodec, FailingWriteKeepsTheErrorCode) {
    struct Row {
        bool immediate;
        const char *code;
        const char *result;
    };
    const Row rows[] = {{false, "BEFORE", "before"}, {true, "VOK SCRIPT", "failed write"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.immediate);
        Vok_ControlBlock ctrl = Create();
        ASSERT_NE(ctrl, nullptr);
        FailOn("write");
        SetBefore();
        Tcl_SetErrorCode(interp, "BEFORE", nullptr);
        unsigned char x = 'x';
        EXPECT_EQ(type->encoder.convertBufProc(ctrl, &x, 1, r.immediate ? interp : nullptr,
                                               nullptr),
                  TCL_ERROR);
        EXPECT_EQ(Result(), r.result);
        Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
        Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
        Tcl_Obj *code = nullptr;
        Tcl_IncrRefCount(options);
        Tcl_IncrRefCount(key);
        ASSERT_EQ(Tcl_DictObjGet(nullptr, options, key, &code), TCL_OK);
        ASSERT_NE(code, nullptr);
        EXPECT_STREQ(Tcl_GetString(code), r.code);
        Tcl_DecrRefCount(key);
        Tcl_DecrRefCount(options);
        FailOn("");
        type->encoder.deleteProc(ctrl, nullptr);
    }
}

// Deletes the block given as client data, as closing a channel from
// within its own script does.
extern "C" int DeleteBlockCmd(ClientData clientData, Tcl_Interp *, int, Tcl_Obj *const[]) {
    auto *self = static_cast<std::pair<const Vok_TransformerType *, Vok_ControlBlock> *>(clientData);
    self->first->encoder.deleteProc(self->second, nullptr);
    return TCL_OK;
}

// A script that deletes its own block: the call fails, hands nothing on,
// and the block is freed once the script has returned.
TEST_F(TransformCodec, ScriptDeletingItsOwnBlock) {
    const char *ops[] = {"write", "flush/write"};
    for (const char *op : ops) {
        SCOPED_TRACE(op);
        out.clear();
        std::pair<const Vok_TransformerType *, Vok_ControlBlock> self{type, Create()};
        ASSERT_NE(self.second, nullptr);
        Tcl_CreateObjCommand(interp, "deleteBlock", DeleteBlockCmd, &self, nullptr);
        ASSERT_EQ(Tcl_Eval(interp, "proc p {op data} { if {$op eq \"write\" || $op eq "
                                   "\"flush/write\"} deleteBlock; return $data }"),
                  TCL_OK);
        SetBefore();
        unsigned char abc[] = {'a', 'b', 'c'};
        int code = std::string(op) == "write"
                       ? type->encoder.convertBufProc(self.second, abc, 3, interp, nullptr)
                       : type->encoder.flushProc(self.second, interp, nullptr);
        EXPECT_EQ(code, TCL_ERROR);
        EXPECT_EQ(Result(), "before");
        EXPECT_EQ(out, "");
        Tcl_DeleteCommand(interp, "deleteBlock");
    }
}

// A block whose interpreter was deleted runs nothing and fails; deleting
// it afterwards is safe.
TEST_F(TransformCodec, DeletedInterpreterIsNotCalled) {
    Vok_ControlBlock ctrl = Create();
    ASSERT_NE(ctrl, nullptr);
    ov->deleteProc(opts, nullptr);
    opts = nullptr;
    Tcl_DeleteInterp(interp);
    interp = nullptr;
    unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(type->encoder.convertBufProc(ctrl, abc, 3, nullptr, nullptr), TCL_ERROR);
    EXPECT_EQ(type->encoder.flushProc(ctrl, nullptr, nullptr), TCL_ERROR);
    EXPECT_EQ(type->decoder.maxReadProc(ctrl, nullptr), -1);
    type->encoder.clearProc(ctrl, nullptr);
    type->encoder.deleteProc(ctrl, nullptr);
    EXPECT_EQ(out, "");
}

} // namespace
