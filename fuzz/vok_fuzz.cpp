// vok_fuzz.cpp -- libFuzzer target for one transformer command (named by
// VOK_FUZZ_COMMAND at build time), in a real interpreter with Vok loaded.
//
// Input layout: [selector][control length][control bytes][payload]. The
// control bytes choose option words, split points and channel operations;
// the payload is the data. The selector picks one of five paths:
//   record:     the codec driven through its record, as the core drives it
//               (options, create, convert at the chosen splits, clear,
//               flush, delete), with a real or a null interpreter and an
//               output procedure that may fail at a chosen call;
//   command:    the command procedure with random argument words, over
//               in-memory channels, and the attached channel exercised;
//   round trip: payload encoded and decoded in random splits, which must
//               give the payload back (for the commands where it holds);
//   self touch: in a fresh child interpreter, the command attached and a
//               transform stacked with it whose script, at a chosen
//               operation, closes or unstacks its own channel, renames its
//               command or deletes its interpreter;
//   exit:       in a forked process, channels attached and used, then the
//               process ends with them open (exit or finalisation); a
//               child that does not end cleanly makes the target fail.
//               With bit 3 of the selector set, the self-touching
//               transform's script calls exit itself, at a chosen call of
//               a chosen operation word.

#include "vokInt.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#ifndef VOK_FUZZ_COMMAND
#error "VOK_FUZZ_COMMAND names the command under test"
#endif

namespace {

// ------------------------------------------------------------ target data

// Words the control bytes choose from; one table for every target, so
// that option words of one family also reach the parsers of the others.
const char *const kTokens[] = {
    "-mode", "-m", "-mo", "-attach", "-a", "-in", "-i", "-out", "-o", "-seekpolicy", "-s", "--",
    "-", "-level", "-l", "-nowrap", "-n", "-command", "-c", "-matchflag", "-ma",
    "-read-destination", "-read-type", "-write-destination", "-write-type", "-read-d",
    "-write-t", "-os", "-x", "encode", "decode", "e", "d", "en", "compress", "decompress",
    "c", "read", "write", "r", "w", "absorb", "transparent", "a", "t", "variable", "channel",
    "v", "ch", "identity", "unseekable", "", "0", "1", "9", "-1", "10", "yes", "no", "memrw",
    "memr", "memw", "nosuchchan", "v1", "v2", "::fz(x)", "fuzzEcho", "fuzzFail", "fuzzEmpty",
    "fuzzRatio", "{fuzzEcho", "abc",
};
constexpr int kTokenCount = sizeof kTokens / sizeof kTokens[0];

// Options that make the command encode and decode, for the round trip;
// null when the command's output does not give its input back exactly.
struct RoundTrip {
    const char *command;
    const char *encodeOpts[4]; // option word/value pairs
    const char *decodeOpts[4];
    int groupSize;             // the payload is cut to a multiple of it
};
constexpr RoundTrip kRoundTrips[] = {
    {"bin", {"-mode", "encode"}, {"-mode", "decode"}, 1},
    {"oct", {"-mode", "encode"}, {"-mode", "decode"}, 1},
    {"hex", {"-mode", "encode"}, {"-mode", "decode"}, 1},
    {"base64", {"-mode", "encode"}, {"-mode", "decode"}, 1},
    {"uuencode", {"-mode", "encode"}, {"-mode", "decode"}, 1},
    {"ascii85", {"-mode", "encode"}, {"-mode", "decode"}, 1},
    {"otp_words", {"-mode", "encode"}, {"-mode", "decode"}, 8},
    {"rs_ecc", {"-mode", "encode"}, {"-mode", "decode"}, 1},
    {"zip", {"-mode", "compress"}, {"-mode", "decompress"}, 1},
    {"bz2", {"-mode", "compress"}, {"-mode", "decompress"}, 1},
};

Tcl_Interp *gInterp;
const Vok_TransformerType *gType;

// ------------------------------------------------------------ input reader

struct Input {
    const uint8_t *ctl;
    size_t ctlLen, ctlPos = 0;
    const uint8_t *pay;
    size_t payLen, payPos = 0;

    // Next control byte; 0 once they are used up.
    unsigned Ctl() { return ctlPos < ctlLen ? ctl[ctlPos++] : 0; }
    bool CtlLeft() const { return ctlPos < ctlLen; }
    size_t PayLeft() const { return payLen - payPos; }
    // The next n payload bytes (fewer at the end).
    std::string Take(size_t n) {
        if (n > PayLeft()) n = PayLeft();
        std::string s(reinterpret_cast<const char *>(pay + payPos), n);
        payPos += n;
        return s;
    }
};

// Length of the next piece: chosen by the control bytes, or all the rest
// once they are used up.
size_t PieceLength(Input &in) {
    if (!in.CtlLeft()) return in.PayLeft();
    unsigned a = in.Ctl();
    return (a & 0x80) ? ((a & 0x7f) << 4) + in.Ctl() : a;
}

// ------------------------------------------------------------ output sink

struct Sink {
    std::string out;
    int calls = 0;
    int failAt = -1; // the write numbered failAt (from 0) fails
};

extern "C" int FuzzSinkWrite(ClientData cd, unsigned char *bytes, int n, Tcl_Interp *interp) {
    auto *s = static_cast<Sink *>(cd);
    if (n < 0) std::abort();
    if (s->calls++ == s->failAt) {
        if (interp != nullptr) Tcl_AppendResult(interp, "sink failed", nullptr);
        return TCL_ERROR;
    }
    if (s->out.size() < (1u << 24)) s->out.append(reinterpret_cast<char *>(bytes), (size_t)n);
    return TCL_OK;
}

// ------------------------------------------------------------ record path

int Feed(const Vok_CodecProcs *p, Vok_ControlBlock ctrl, std::string piece, Tcl_Interp *interp) {
    unsigned char *b = reinterpret_cast<unsigned char *>(&piece[0]);
    if (p->convertBufProc != nullptr) {
        return p->convertBufProc(ctrl, b, (int)piece.size(), interp, gType->clientData);
    }
    for (size_t i = 0; i < piece.size(); i++) {
        if (p->convertProc(ctrl, b[i], interp, gType->clientData) != TCL_OK) return TCL_ERROR;
    }
    return TCL_OK;
}

// Option record from word/value pairs; null (nothing left behind) when a
// word is refused or the combination fails its check.
Vok_Options MakeOptions(const std::vector<std::string> &words) {
    const Vok_OptionProcs *ov = gType->options;
    if (ov == nullptr) return nullptr;
    ClientData cd = gType->clientData;
    Vok_Options o = ov->createProc(cd);
    if (o == nullptr) return nullptr;
    bool ok = true;
    for (size_t i = 0; ok && i + 1 < words.size(); i += 2) {
        Tcl_Obj *value = Tcl_NewStringObj(words[i + 1].data(), (int)words[i + 1].size());
        Tcl_IncrRefCount(value);
        if (ov->setObjProc != nullptr) {
            ok = ov->setObjProc(o, gInterp, words[i].c_str(), value, cd) == TCL_OK;
        } else {
            ok = ov->setProc(o, gInterp, words[i].c_str(), Tcl_GetString(value), cd) == TCL_OK;
        }
        Tcl_DecrRefCount(value);
    }
    Vok_BaseOptions base = {nullptr, 0, nullptr, nullptr, nullptr};
    if (ok) ok = ov->checkProc(o, gInterp, &base, cd) == TCL_OK;
    Tcl_ResetResult(gInterp);
    if (!ok) {
        ov->deleteProc(o, cd);
        return nullptr;
    }
    return o;
}

void FreeOptions(Vok_Options o) {
    if (o != nullptr) gType->options->deleteProc(o, gType->clientData);
}

std::string Word(Input &in) {
    unsigned t = in.Ctl();
    if (t < (unsigned)kTokenCount) return kTokens[t];
    return in.Take(in.Ctl() % 12);
}

// One codec run over the payload as the control bytes split it. With
// strict set, nothing may fail and the output is returned in *out.
bool RunCodec(const Vok_CodecProcs *p, Vok_Options opts, Input &in, bool nullInterp,
              int failAt, bool strict, std::string *out) {
    Sink sink;
    sink.failAt = failAt;
    ClientData cd = gType->clientData;
    Vok_ControlBlock ctrl = p->createProc(&sink, FuzzSinkWrite, opts, gInterp, cd);
    if (ctrl == nullptr) {
        if (strict) std::abort();
        Tcl_ResetResult(gInterp);
        return false;
    }
    Tcl_Interp *ip = nullInterp ? nullptr : gInterp;
    bool flushed = false, failed = false;
    while (in.PayLeft() > 0) {
        unsigned op = (strict || !in.CtlLeft()) ? 2 : in.Ctl() % 16;
        if (op == 0) {
            p->clearProc(ctrl, cd);
            flushed = false;
            continue;
        }
        if (op == 1 && !flushed) {
            failed |= p->flushProc(ctrl, ip, cd) != TCL_OK;
            flushed = true;
            continue;
        }
        if (op == 3 && p->maxReadProc != nullptr) {
            (void)p->maxReadProc(ctrl, cd);
        }
        size_t n = PieceLength(in);
        std::string piece = in.Take(n);
        if (Feed(p, ctrl, piece, ip) != TCL_OK) failed = true;
        flushed = false;
        if (strict && failed) std::abort();
    }
    if (!flushed) failed |= p->flushProc(ctrl, ip, cd) != TCL_OK;
    p->deleteProc(ctrl, cd);
    Tcl_ResetResult(gInterp);
    if (strict && failed) {
        std::fprintf(stderr, "round trip: a step failed\n");
        std::abort();
    }
    if (out != nullptr) *out = sink.out;
    return !failed;
}

void RecordPath(Input &in, unsigned sel) {
    std::vector<std::string> words;
    unsigned n = in.Ctl() % 4;
    for (unsigned i = 0; i < 2 * n; i++) words.push_back(Word(in));
    Vok_Options opts = MakeOptions(words);
    if (gType->options != nullptr && opts == nullptr) return;
    const Vok_CodecProcs *p = (sel & 0x10) ? &gType->encoder : &gType->decoder;
    int failAt = (sel & 0x20) ? (int)(in.Ctl() % 16) : -1;
    RunCodec(p, opts, in, (sel & 0x40) != 0, failAt, false, nullptr);
    FreeOptions(opts);
}

void RoundTripPath(Input &in) {
    const RoundTrip *rt = nullptr;
    for (const RoundTrip &r : kRoundTrips) {
        if (std::strcmp(r.command, VOK_FUZZ_COMMAND) == 0) rt = &r;
    }
    if (rt == nullptr) return;
    std::string payload = in.Take(in.PayLeft());
    payload.resize(payload.size() - payload.size() % (size_t)rt->groupSize);
    std::vector<std::string> enc(rt->encodeOpts, rt->encodeOpts + 2);
    std::vector<std::string> dec(rt->decodeOpts, rt->decodeOpts + 2);
    if (std::strcmp(rt->command, "zip") == 0 || std::strcmp(rt->command, "bz2") == 0) {
        // The same stream settings on both sides.
        std::string level = std::to_string(1 + in.Ctl() % 9);
        enc.insert(enc.end(), {"-level", level});
        if (std::strcmp(rt->command, "zip") == 0 && (in.Ctl() & 1)) {
            enc.insert(enc.end(), {"-nowrap", "1"});
            dec.insert(dec.end(), {"-nowrap", "1"});
        }
    }
    Vok_Options eo = MakeOptions(enc), dopt = MakeOptions(dec);
    if (eo == nullptr || dopt == nullptr) std::abort();
    Input e = in;
    e.pay = reinterpret_cast<const uint8_t *>(payload.data());
    e.payLen = payload.size();
    e.payPos = 0;
    std::string encoded, decoded;
    RunCodec(&gType->encoder, eo, e, false, -1, true, &encoded);
    Input d = e;
    d.pay = reinterpret_cast<const uint8_t *>(encoded.data());
    d.payLen = encoded.size();
    d.payPos = 0;
    RunCodec(&gType->decoder, dopt, d, false, -1, true, &decoded);
    FreeOptions(eo);
    FreeOptions(dopt);
    if (decoded != payload) {
        std::fprintf(stderr, "round trip of %zu bytes gave %zu bytes back\n", payload.size(),
                     decoded.size());
        std::abort();
    }
}

// ------------------------------------------------------------ memory channel

// A seekable in-memory channel: reads serve its content, writes replace
// it from the position on (kept to 16 MiB, the rest is counted only).
struct MemChan {
    std::string data;
    size_t pos = 0;
    Tcl_Channel chan = nullptr;
};

extern "C" int MemClose(ClientData cd, Tcl_Interp *) {
    delete static_cast<MemChan *>(cd);
    return 0;
}
extern "C" int MemInput(ClientData cd, char *buf, int toRead, int *err) {
    auto *m = static_cast<MemChan *>(cd);
    *err = 0;
    size_t n = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
    if ((size_t)toRead < n) n = (size_t)toRead;
    std::memcpy(buf, m->data.data() + m->pos, n);
    m->pos += n;
    return (int)n;
}
extern "C" int MemOutput(ClientData cd, const char *buf, int toWrite, int *err) {
    auto *m = static_cast<MemChan *>(cd);
    *err = 0;
    if (m->pos < (1u << 24)) {
        if (m->data.size() < m->pos + (size_t)toWrite) m->data.resize(m->pos + (size_t)toWrite);
        std::memcpy(&m->data[m->pos], buf, (size_t)toWrite);
    }
    m->pos += (size_t)toWrite;
    return toWrite;
}
extern "C" Tcl_WideInt MemWideSeek(ClientData cd, Tcl_WideInt offset, int mode, int *err) {
    auto *m = static_cast<MemChan *>(cd);
    Tcl_WideInt base = mode == SEEK_SET ? 0 : mode == SEEK_CUR ? (Tcl_WideInt)m->pos
                                                                : (Tcl_WideInt)m->data.size();
    Tcl_WideInt n = base + offset;
    if (n < 0 || n > (Tcl_WideInt)1 << 40) {
        *err = EINVAL;
        return -1;
    }
    m->pos = (size_t)n;
    *err = 0;
    return n;
}
extern "C" int MemSeek(ClientData cd, long offset, int mode, int *err) {
    return (int)MemWideSeek(cd, offset, mode, err);
}
extern "C" void MemWatch(ClientData, int) {}
extern "C" int MemHandle(ClientData, int, ClientData *) { return TCL_ERROR; }

Tcl_ChannelType memType = {
    "fuzzmem", TCL_CHANNEL_VERSION_5, MemClose, MemInput, MemOutput, MemSeek,
    nullptr /* setOptionProc */, nullptr /* getOptionProc */, MemWatch, MemHandle,
    nullptr /* close2Proc */, nullptr /* blockModeProc */, nullptr /* flushProc */,
    nullptr /* handlerProc */, MemWideSeek, nullptr /* threadActionProc */,
    nullptr /* truncateProc */,
};

void MakeMemChan(const char *name, int mode, const std::string &content) {
    auto *m = new MemChan;
    m->data = content;
    m->chan = Tcl_CreateChannel(&memType, name, m, mode);
    Tcl_RegisterChannel(gInterp, m->chan);
}

// ------------------------------------------------------------ command path

// Exercises an attached channel: writes, reads, seeks and policy changes.
void UseChannel(Tcl_Channel chan, Input &in) {
    for (int k = 0; k < 24 && in.CtlLeft(); k++) {
        unsigned op = in.Ctl() % 8;
        switch (op) {
        case 0:
        case 1: {
            std::string s = in.Take(in.Ctl());
            Tcl_Write(chan, s.data(), (int)s.size());
            break;
        }
        case 2:
        case 3: {
            char buf[512];
            Tcl_Read(chan, buf, (int)(in.Ctl() % sizeof buf));
            break;
        }
        case 4:
            Tcl_Seek(chan, (Tcl_WideInt)(int8_t)in.Ctl(), (int)(in.Ctl() % 3));
            break;
        case 5: {
            static const char *const kPolicies[] = {"", "identity", "unseekable", "bad"};
            Tcl_SetChannelOption(gInterp, chan, "-seekpolicy", kPolicies[in.Ctl() % 4]);
            break;
        }
        case 6: {
            Tcl_DString ds;
            Tcl_DStringInit(&ds);
            Tcl_GetChannelOption(gInterp, chan, in.Ctl() & 1 ? "-seekstate" : nullptr, &ds);
            Tcl_DStringFree(&ds);
            break;
        }
        default:
            Tcl_Flush(chan);
            break;
        }
        Tcl_ResetResult(gInterp);
    }
}

void CommandPath(Input &in) {
    unsigned n = in.Ctl() % 8;
    std::vector<Tcl_Obj *> objv;
    objv.push_back(Tcl_NewStringObj(VOK_FUZZ_COMMAND, -1));
    for (unsigned i = 0; i < n; i++) {
        std::string w = Word(in);
        objv.push_back(Tcl_NewStringObj(w.data(), (int)w.size()));
    }
    std::string channelData = in.Take(PieceLength(in));
    if (in.Ctl() & 1) {
        std::string data = in.Take(PieceLength(in));
        objv.push_back(Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(data.data()),
                                           (int)data.size()));
    }
    MakeMemChan("memrw", TCL_READABLE | TCL_WRITABLE, channelData);
    MakeMemChan("memr", TCL_READABLE, channelData);
    MakeMemChan("memw", TCL_WRITABLE, "");
    for (Tcl_Obj *o : objv) Tcl_IncrRefCount(o);
    int code = Tcl_EvalObjv(gInterp, (int)objv.size(), objv.data(), TCL_EVAL_GLOBAL);
    if (std::getenv("VOK_FUZZ_TRACE") != nullptr) {
        Tcl_Obj *list = Tcl_NewListObj((int)objv.size(), objv.data());
        std::fprintf(stderr, "%s -> %d %s\n", Tcl_GetString(list), code,
                     Tcl_GetStringResult(gInterp));
        Tcl_DecrRefCount(list);
    }
    for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
    if (code == TCL_OK) {
        Tcl_Channel chan = Tcl_GetChannel(gInterp, Tcl_GetStringResult(gInterp), nullptr);
        if (chan != nullptr) UseChannel(chan, in);
    }
    Tcl_ResetResult(gInterp);
    // Closing delivers digests to the destination channels: attached
    // channels first, so every destination is still open.
    Tcl_EvalEx(gInterp,
               "foreach c {memrw memr memw memrw memr memw} {catch {close $c}}\n"
               "foreach v [info globals] {"
               "  if {$v ni $::fuzzKeep} {unset -nocomplain ::$v}"
               "}",
               -1, TCL_EVAL_GLOBAL);
    Tcl_ResetResult(gInterp);
}


// ------------------------------------------------------------ self touch

// Operation words of a transform script, and what its script does at the
// chosen one. $c is the attached channel's name.
const char *const kScriptOps[] = {
    "create/write", "create/read", "delete/write", "delete/read", "flush/write",
    "flush/read",   "write",       "read",         "clear/write", "clear/read",
    "query/maxRead", "query/ratio",
};
const char *const kScriptActs[] = {
    "close $::c", "unstack $::c", "rename fuzzSelf {}", "fuzzDie", "unstack $::c; unstack $::c",
    "close $::c; rename fuzzSelf {}",
};

// Evaluates a script of the self-touch and exit paths; VOK_FUZZ_TRACE
// shows each with its outcome.
void TouchEval(Tcl_Interp *interp, const std::string &script) {
    if (Tcl_InterpDeleted(interp)) return;
    int code = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    if (std::getenv("VOK_FUZZ_TRACE") != nullptr) {
        std::fprintf(stderr, "%s -> %d %s\n", script.c_str(), code,
                     Tcl_InterpDeleted(interp) ? "(deleted)" : Tcl_GetStringResult(interp));
    }
}

// Options that let the command under test attach.
std::string AttachWords() {
    const char *cmd = VOK_FUZZ_COMMAND;
    if (std::strcmp(cmd, "zip") == 0 || std::strcmp(cmd, "bz2") == 0) return "-mode compress";
    if (std::strcmp(cmd, "transform") == 0) return "-command fuzzEcho";
    if (gType->options == VokMDOptions()) {
        return "-mode transparent -write-type variable -write-destination ::fzw "
               "-read-destination ::fzr";
    }
    return "";
}

// Attaches, in interp, the command under test (unless it is transform)
// and a transform running fuzzSelf, in the order the control bytes choose,
// to the channel $c; then uses the channel while it still exists.
void AttachAndUse(Tcl_Interp *interp, Input &in) {
    std::string own = std::string(VOK_FUZZ_COMMAND) + " " + AttachWords() + " -attach $::c";
    const char *self = "transform -command fuzzSelf -attach $::c";
    bool selfFirst = in.Ctl() & 1;
    for (const char *script : {selfFirst ? self : own.c_str(), selfFirst ? own.c_str() : self}) {
        TouchEval(interp, std::string("catch {") + script + "} m; set m");
    }
    for (int k = 0; k < 8 && in.CtlLeft(); k++) {
        static const char *const kUses[] = {
            "catch {puts -nonewline $::c [string repeat x 300]}", "catch {flush $::c}",
            "catch {read $::c 100}", "catch {seek $::c 0}", "catch {fconfigure $::c -seekstate}",
            "catch {unstack $::c}", "catch {close $::c}", "catch {gets $::c}",
        };
        TouchEval(interp, kUses[in.Ctl() % 8]);
    }
}

// Makes a child interpreter with the package and the self-touching script;
// null when the package does not load.
Tcl_Interp *MakeTouchInterp(Input &in) {
    Tcl_Interp *child = Tcl_CreateChild(gInterp, "fz", 0);
    if (child == nullptr) return nullptr;
    Tcl_Preserve(child);
    if (Vok_Init(child) != TCL_OK) {
        Tcl_DeleteInterp(child);
        Tcl_Release(child);
        return nullptr;
    }
    Tcl_EvalEx(gInterp, "interp alias fz fuzzDie {} interp delete fz", -1, TCL_EVAL_GLOBAL);
    Tcl_SetVar(child, "op", kScriptOps[in.Ctl() % 12], TCL_GLOBAL_ONLY);
    Tcl_SetVar(child, "act", kScriptActs[in.Ctl() % 6], TCL_GLOBAL_ONLY);
    Tcl_SetVar(child, "c", in.Ctl() & 1 ? "memr" : "memrw", TCL_GLOBAL_ONLY);
    Tcl_EvalEx(child,
               "proc fuzzEcho {op data} {\n"
               "  if {$op in {write read flush/write flush/read}} {return $data}\n"
               "}\n"
               "proc fuzzSelf {op data} {\n"
               "  if {$op eq $::op} {catch $::act}\n"
               "  if {$op in {write read flush/write flush/read}} {return $data}\n"
               "  if {$op eq {query/maxRead}} {return -1}\n"
               "  if {$op eq {query/ratio}} {return {1 1}}\n"
               "}",
               -1, TCL_EVAL_GLOBAL);
    return child;
}

// Memory channels of a child interpreter, made in the parent and shared.
void ShareMemChans(Tcl_Interp *child, const std::string &content) {
    MakeMemChan("memrw", TCL_READABLE | TCL_WRITABLE, content);
    MakeMemChan("memr", TCL_READABLE, content);
    for (const char *name : {"memrw", "memr"}) {
        Tcl_Channel c = Tcl_GetChannel(gInterp, name, nullptr);
        Tcl_RegisterChannel(child, c);
        Tcl_UnregisterChannel(gInterp, c);
    }
}

void SelfTouchPath(Input &in) {
    Tcl_Interp *child = MakeTouchInterp(in);
    if (child == nullptr) return;
    ShareMemChans(child, in.Take(PieceLength(in)));
    AttachAndUse(child, in);
    if (!Tcl_InterpDeleted(child)) Tcl_DeleteInterp(child);
    Tcl_Release(child);
    Tcl_ResetResult(gInterp);
}

// ------------------------------------------------------------ exit

// Ends a forked child before the leak check at exit: the interpreter and
// its channels are left to the process's end on purpose.
void QuickEnd() { _exit(0); }

void ExitPath(Input &in) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        Tcl_Interp *child = MakeTouchInterp(in);
        if (child == nullptr) _exit(0);
        ShareMemChans(child, in.Take(PieceLength(in)));
        // A file below as well, so that the final bytes reach a real device.
        TouchEval(child, "set f [open /dev/null w]");
        AttachAndUse(child, in);
        TouchEval(child, "catch {set ::c $::f; zip -mode compress -attach $f; "
                         "md5 -mode write -write-destination memrw -attach $f; "
                         "puts -nonewline $f abc}");
        std::atexit(QuickEnd);
        switch (in.Ctl() % 3) {
        case 0: Tcl_Finalize(); _exit(0);
        case 1:
            TouchEval(child, "exit 0");
            break;
        default: break;
        }
        Tcl_Exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the process ending with channels open did not end cleanly (%d)\n",
                     status);
        std::abort();
    }
}

// The exit path with the exit in a transform script: fuzzSelf ends the
// process at the chosen call of its chosen word (in the middle of a read,
// a write, a flush, a seek, an attach or a close), or else the process
// ends as in ExitPath. Either way it must end with status 0.
void TransformExitPath(Input &in) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        std::atexit(QuickEnd);
        Tcl_Interp *child = MakeTouchInterp(in);
        if (child == nullptr) _exit(0);
        std::string act = "if {[incr ::fzn] == " + std::to_string(1 + in.Ctl() % 4) + "} {exit 0}";
        Tcl_SetVar(child, "act", act.c_str(), TCL_GLOBAL_ONLY);
        // Its delete words open a channel: a late script would get the
        // name of a channel Tcl closed at the end.
        TouchEval(child, "rename fuzzSelf fuzzSelfOps\n"
                         "proc fuzzSelf {op data} {\n"
                         "  if {[string match delete/* $op]} {close [open /dev/null]}\n"
                         "  fuzzSelfOps $op $data\n"
                         "}");
        ShareMemChans(child, in.Take(PieceLength(in)));
        TouchEval(child, "set f [open /dev/null w]");
        AttachAndUse(child, in);
        // A stack on a file as well, the transform over a compressor, and
        // a newer channel: the names of closed channels come free.
        TouchEval(child, "catch {set ::c $::f; zip -mode compress -attach $f; "
                         "transform -command fuzzSelf -attach $f; set g [open /dev/null w]; "
                         "puts -nonewline $f abc; flush $f; seek $f 0}");
        switch (in.Ctl() % 4) {
        case 0: Tcl_Finalize(); _exit(0);
        case 1: TouchEval(child, "catch {close $::f}; catch {close $::c}"); break;
        case 2: TouchEval(child, "exit 0"); break;
        default: break;
        }
        Tcl_Exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a transform script's exit did not end the process cleanly (%d)\n",
                     status);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
    Tcl_FindExecutable((*argv)[0]);
    gInterp = Tcl_CreateInterp();
    if (Vok_Init(gInterp) != TCL_OK) {
        std::fprintf(stderr, "Vok_Init: %s\n", Tcl_GetStringResult(gInterp));
        std::abort();
    }
    // No standard channel may be named by the random words.
    for (const char *name : {"stdin", "stdout", "stderr"}) {
        Tcl_Channel c = Tcl_GetChannel(gInterp, name, nullptr);
        if (c == nullptr) continue;
        Tcl_RegisterChannel(nullptr, c); // kept open for the process
        Tcl_UnregisterChannel(gInterp, c);
    }
    Tcl_ResetResult(gInterp);
    // Scripts a transform may name; nothing else runs scripts.
    Tcl_EvalEx(gInterp,
               "proc fuzzEcho {op data} {"
               "  if {$op in {write read flush/write flush/read}} {return $data}"
               "  if {$op eq {query/maxRead}} {return -1}"
               "  if {$op eq {query/ratio}} {return {1 1}}"
               "}\n"
               "proc fuzzFail {op data} {if {$op in {write read}} {error boom}}\n"
               "proc fuzzEmpty {op data} {return {}}\n"
               "proc fuzzRatio {op data} {if {$op eq {query/ratio}} {return {3 x}}}\n"
               "set ::fuzzKeep [info globals]\nlappend ::fuzzKeep fuzzKeep",
               -1, TCL_EVAL_GLOBAL);
    Vok_Registry *reg = VokPeekForRegistry(gInterp);
    Tcl_HashEntry *h = reg ? Tcl_FindHashEntry(reg->table, VOK_FUZZ_COMMAND) : nullptr;
    if (h == nullptr) {
        std::fprintf(stderr, "no command %s\n", VOK_FUZZ_COMMAND);
        std::abort();
    }
    gType = static_cast<Vok_RegistryEntry *>(Tcl_GetHashValue(h))->type;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    Input in;
    unsigned sel = data[0];
    size_t ctlLen = data[1];
    if (ctlLen > size - 2) ctlLen = size - 2;
    in.ctl = data + 2;
    in.ctlLen = ctlLen;
    in.pay = data + 2 + ctlLen;
    in.payLen = size - 2 - ctlLen;
    switch (sel % 8) {
    case 0:
    case 1:
    case 4: RecordPath(in, sel); break;
    case 2:
    case 6: CommandPath(in); break;
    case 3: RoundTripPath(in); break;
    case 5: SelfTouchPath(in); break;
    default: (sel & 0x08) ? TransformExitPath(in) : ExitPath(in); break;
    }
    return 0;
}
