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
//
// Built with VOK_FUZZ_STREAM (fuzz_stream), it is the stream target
// instead: the compressors as a peer sees them, written with flushes at
// chosen points and read back (see "stream target" below).

#include "vokInt.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#ifdef VOK_FUZZ_STREAM
// The stream target runs the compressors through their commands; the
// record of zip stands in for the command under test.
#define VOK_FUZZ_COMMAND "zip"
#endif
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
    {"zstd", {"-mode", "compress"}, {"-mode", "decompress"}, 1},
    {"xz", {"-mode", "compress"}, {"-mode", "decompress"}, 1},
    {"lz4", {"-mode", "compress"}, {"-mode", "decompress"}, 1},
};

// The compressors: -mode compress|decompress and -level 1..9.
bool IsCompressor(const char *cmd) {
    for (const char *c : {"zip", "bz2", "zstd", "xz", "lz4"}) {
        if (std::strcmp(cmd, c) == 0) return true;
    }
    return false;
}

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
    if (IsCompressor(rt->command)) {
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
    std::string *saved = nullptr; // receives the content at close, when set
    bool stillOpen = false;       // reads at the end would block, as from a peer
};

extern "C" int MemClose(ClientData cd, Tcl_Interp *) {
    auto *m = static_cast<MemChan *>(cd);
    if (m->saved != nullptr) *m->saved = std::move(m->data);
    delete m;
    return 0;
}
extern "C" int MemInput(ClientData cd, char *buf, int toRead, int *err) {
    auto *m = static_cast<MemChan *>(cd);
    *err = 0;
    size_t n = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
    if (n == 0 && m->stillOpen && toRead > 0) {
        *err = EAGAIN;
        return -1;
    }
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
    if (IsCompressor(cmd)) return "-mode compress";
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

#ifdef VOK_FUZZ_STREAM
// ------------------------------------------------------------ stream target
//
// The selector picks a format row (bits 1 and up) and a path (bit 0):
//   round trip: the payload written through an attached compressor in
//               pieces, with Tcl's flush, -flush sync and -flush full and
//               changes of -buffering and -buffersize at the chosen points,
//               the writer ended by unstack or close. A peer reads the bytes
//               below as they come: after a flush and -flush it must have
//               all that was written, at other times a beginning of it.
//               Then the stream is read back through an attached
//               decompressor in reads of the chosen sizes, decompressed at
//               once and written through a channel attached with -mode
//               decompress: each must give the payload exactly, and a
//               reader that ends at the end of the stream hands the bytes
//               after it back to the channel below;
//   corrupt:    such a stream damaged at chosen points (bytes changed, cut,
//               inserted, dropped, repeated), then decompressed the same
//               three ways: any may fail, none may crash, and when
//               decompression at once succeeds the others give its bytes.
// Control bytes: [level][ending][reader choices][writer operation count],
// the writer's operations, for the corrupt path the damage, then the
// reader's read sizes. VOK_FUZZ_STREAM_ROWS and VOK_FUZZ_READ_LIMIT (at
// StreamInit) narrow a run. With VOK_FUZZ_TRACE set, each damaged stream's
// outcome is shown, and VOK_FUZZ_STREAM_SAVE names a file that receives it.

// One compressed format of the stream target; a new format is one more
// row (rows whose command is not there are left out).
struct StreamFormat {
    const char *name;
    const char *command;
    const char *formatWords;  // the format, for compressing and for decompressing on write
    const char *readWords[3]; // ways to name it for reading and decompressing at once
    bool handsBack;      // an attached reader ends at the end of the stream and hands the
                         // bytes after it back to the channel below
    bool ignoresTrailer; // decompression at once ignores bytes after the stream
};
const StreamFormat kStreamFormats[] = {
    // name, command, format words, read words, hands back, ignores trailer
    {"zlib", "zip", "-format zlib", {"", "-format auto", "-nowrap 0"}, true, true},
    {"raw", "zip", "-format raw", {"-format raw", "-nowrap 1", "-format r -nowrap yes"}, true,
     true},
    {"gzip", "zip", "-format gzip", {"-format gzip", "-format auto", "-format gz"}, true, false},
    {"bz2", "bz2", "", {""}, false, false},
    {"zstd", "zstd", "", {"", "-maxmem 100000000", "-threads 1"}, true, false},
    {"xz", "xz", "", {"", "-maxmem 100000000", "-check crc32"}, true, false},
    {"lz4", "lz4", "", {"", "-checksum 1"}, true, false},
};

// What the target did, per row: shown at the end of a run.
struct StreamCounts {
    unsigned long roundTrips = 0, flushChecks = 0, corrupt = 0, corruptFailed = 0, unread = 0;
};
std::vector<const StreamFormat *> gStreamRows;
std::vector<StreamCounts> gStreamCounts;
// VOK_FUZZ_READ_LIMIT: damaged streams that decode to more bytes than this
// are not read back through an attached reader, so that a run can go past
// a known fault there with large outputs; 0 (no limit) when not set.
size_t gReadLimit = 0;
// Decoded bytes kept per read-back (as the memory channels keep): results
// this long are not compared.
constexpr size_t kStreamKept = 1u << 24;

extern "C" void StreamReport() {
    for (size_t i = 0; i < gStreamRows.size(); i++) {
        const StreamCounts &c = gStreamCounts[i];
        std::fprintf(stderr,
                     "stream %s: %lu round trips, %lu flush checks, %lu corrupt streams "
                     "(%lu refused, %lu over the read limit)\n",
                     gStreamRows[i]->name, c.roundTrips, c.flushChecks, c.corrupt,
                     c.corruptFailed, c.unread);
    }
}

// The rows whose command is there; VOK_FUZZ_STREAM_ROWS (names separated
// by blanks or commas) keeps only the rows it names.
void StreamInit() {
    Vok_Registry *reg = VokPeekForRegistry(gInterp);
    const char *only = std::getenv("VOK_FUZZ_STREAM_ROWS");
    for (const StreamFormat &f : kStreamFormats) {
        if (only != nullptr) {
            std::string list = std::string(",") + only + ",";
            for (char &c : list) c = c == ' ' ? ',' : c;
            if (list.find(std::string(",") + f.name + ",") == std::string::npos) continue;
        }
        if (reg != nullptr && Tcl_FindHashEntry(reg->table, f.command) != nullptr) {
            gStreamRows.push_back(&f);
        }
    }
    gStreamCounts.resize(gStreamRows.size());
    if (const char *limit = std::getenv("VOK_FUZZ_READ_LIMIT")) {
        gReadLimit = std::strtoul(limit, nullptr, 10);
    }
    std::atexit(StreamReport);
}

[[noreturn]] void StreamFault(const StreamFormat &f, const char *what, size_t want, size_t got) {
    std::fprintf(stderr, "stream %s: %s (%zu bytes wanted, %zu bytes given; %s)\n", f.name, what,
                 want, got, Tcl_GetStringResult(gInterp));
    std::abort();
}

// Evaluates words with the data as one more word; the result is in gInterp.
int EvalWithData(const std::string &words, const std::string &data) {
    Tcl_Obj *cmd = Tcl_NewStringObj(words.data(), (int)words.size());
    Tcl_IncrRefCount(cmd);
    int code = Tcl_ListObjAppendElement(
        gInterp, cmd,
        Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(data.data()),
                            (int)data.size()));
    if (code == TCL_OK) code = Tcl_EvalObjEx(gInterp, cmd, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);
    return code;
}

std::string ResultBytes() {
    int n = 0;
    unsigned char *b = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(gInterp), &n);
    return std::string(reinterpret_cast<char *>(b), (size_t)n);
}

// A memory channel registered in gInterp under name; its content goes to
// *saved when it closes.
MemChan *StreamChan(const char *name, int mode, const std::string &content,
                    std::string *saved) {
    auto *m = new MemChan;
    m->data = content;
    m->saved = saved;
    m->chan = Tcl_CreateChannel(&memType, name, m, mode);
    Tcl_RegisterChannel(gInterp, m->chan);
    return m;
}

// The attached channel of name (the top of its stack), in binary mode.
Tcl_Channel AttachTo(const StreamFormat &f, const std::string &words, const char *name) {
    std::string script = std::string(f.command) + " " + words + " -attach " + name;
    if (Tcl_EvalEx(gInterp, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) return nullptr;
    Tcl_ResetResult(gInterp);
    Tcl_Channel top = Tcl_GetChannel(gInterp, name, nullptr);
    if (top != nullptr) Tcl_SetChannelOption(gInterp, top, "-translation", "binary");
    return top;
}

void CloseChan(const char *name, bool unstackFirst) {
    std::string script = std::string(unstackFirst ? "catch {unstack " : "catch {close ") + name +
                         "}; catch {close " + name + "}";
    Tcl_EvalEx(gInterp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    Tcl_ResetResult(gInterp);
}

// The choices of one run, from the first control bytes.
struct StreamPlan {
    const StreamFormat *f;
    StreamCounts *counts;
    std::string compressWords; // attaches a compressing writer
    std::string readWords;     // attaches a decompressing reader
    std::string onceWords;     // decompresses at once
    std::string onWriteWords;  // attaches a writer that decompresses
    unsigned ending;    // 0: unstack, 1: close, 2: -flush sync, then close
    bool trailer;       // bytes follow the stream when it is read back
    bool readerUnstack; // the reader ends by unstack (else close)
    int readerBuffer;   // -buffersize of the reader, 0 when Tcl's
    unsigned writeOps;  // control bytes of the writer's operations
};

StreamPlan MakePlan(const StreamFormat &f, StreamCounts &counts, Input &in) {
    StreamPlan p;
    p.f = &f;
    p.counts = &counts;
    static const char *const kLevels[] = {"", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                          "default", "d"};
    unsigned level = in.Ctl() % 12;
    p.compressWords = std::string("-mode compress ") + f.formatWords;
    if (level != 0) p.compressWords += std::string(" -level ") + kLevels[level];
    p.ending = in.Ctl() % 3;
    unsigned v = in.Ctl();
    int ways = 0;
    while (ways < 3 && f.readWords[ways] != nullptr) ways++;
    // Attached, the read side decompresses unless -mode decompress swaps
    // the sides (which -format auto refuses).
    p.readWords = f.readWords[(v & 3) % ways];
    p.onceWords = std::string("-mode decompress ") + p.readWords;
    p.onWriteWords = std::string("-mode decompress ") + f.formatWords;
    p.trailer = (v & 4) != 0;
    p.readerUnstack = (v & 8) != 0;
    p.readerBuffer = (v >> 4) == 0 ? 0 : 1 << ((v >> 4) - 1);
    p.writeOps = in.Ctl();
    return p;
}

// Reads bytes back through an attached decompressor, in reads of the sizes
// the control bytes choose, to the end. Returns false when a read failed;
// *out holds what was read before. With rest set, after the end the
// transformation is unstacked and *rest receives what the channel below
// still gives.
bool ReadBack(const StreamPlan &p, const std::string &bytes, Input &in, std::string *out,
              std::string *rest) {
    StreamChan("fzr", TCL_READABLE, bytes, nullptr);
    Tcl_Channel top = AttachTo(*p.f, p.readWords, "fzr");
    if (top == nullptr) StreamFault(*p.f, "the decompressor does not attach", 0, 0);
    if (p.readerBuffer > 0) Tcl_SetChannelBufferSize(top, p.readerBuffer);
    static std::vector<char> buf(1 << 19);
    bool ok = true;
    for (;;) {
        unsigned b = in.CtlLeft() ? in.Ctl() : 0xff;
        int size;
        if (b < 0xf0) {
            size = (int)b + 1;
        } else if (b < 0xfc) {
            size = 256 << (b - 0xf0);
        } else if (b == 0xfc) {
            Tcl_SetChannelBufferSize(top, 1 << (in.Ctl() % 15));
            continue;
        } else if (b == 0xfd) {
            // A reading channel has no -flush; asking must fail cleanly.
            if (Tcl_SetChannelOption(gInterp, top, "-flush", "sync") == TCL_OK) {
                StreamFault(*p.f, "-flush accepted on a decompressing channel", 0, 0);
            }
            Tcl_ResetResult(gInterp);
            continue;
        } else {
            size = 65536;
        }
        int n = Tcl_Read(top, buf.data(), size);
        if (n < 0) {
            ok = false;
            // Reads after a failure must not crash either.
            for (int k = 0; k < 2; k++) Tcl_Read(top, buf.data(), 100);
            break;
        }
        out->append(buf.data(), (size_t)n);
        if (n == 0 || out->size() > kStreamKept) break;
    }
    if (rest != nullptr && ok) {
        if (Tcl_EvalEx(gInterp, "unstack fzr", -1, TCL_EVAL_GLOBAL) != TCL_OK) {
            StreamFault(*p.f, "unstack of the reader failed", 0, 0);
        }
        Tcl_Channel below = Tcl_GetChannel(gInterp, "fzr", nullptr);
        Tcl_SetChannelOption(gInterp, below, "-translation", "binary");
        for (int n; (n = Tcl_Read(below, buf.data(), 65536)) > 0;) rest->append(buf.data(), n);
        CloseChan("fzr", false);
    } else {
        CloseChan("fzr", p.readerUnstack);
    }
    Tcl_ResetResult(gInterp);
    return ok;
}

// A peer that reads what a compressing channel writes below as it arrives:
// an attached decompressor, not blocking, over a memory channel that is
// never at its end.
struct Peer {
    const StreamPlan &p;
    MemChan *m;
    Tcl_Channel top;
    std::string got;

    explicit Peer(const StreamPlan &plan) : p(plan) {
        m = StreamChan("fzp", TCL_READABLE, "", nullptr);
        m->stillOpen = true;
        top = AttachTo(*p.f, p.readWords, "fzp");
        if (top == nullptr) StreamFault(*p.f, "the peer's decompressor does not attach", 0, 0);
        Tcl_SetChannelOption(gInterp, top, "-blocking", "0");
    }
    ~Peer() { CloseChan("fzp", false); }

    // Takes the bytes below so far and reads what they decode to: exactly
    // all that was written (exact), or a beginning of it.
    void Check(const std::string &below, const std::string &sent, bool exact) {
        m->data.append(below, m->data.size(), std::string::npos);
        static char buf[65536];
        for (int n; (n = Tcl_Read(top, buf, sizeof buf)) != 0;) {
            if (n < 0) StreamFault(*p.f, "the peer's read failed", sent.size(), got.size());
            got.append(buf, (size_t)n);
        }
        bool good = exact ? got == sent : sent.compare(0, got.size(), got) == 0;
        if (!good) {
            StreamFault(*p.f,
                        exact ? "the peer does not get all written before a flush"
                              : "the peer gets what was not written",
                        sent.size(), got.size());
        }
        p.counts->flushChecks++;
    }
};

// Writes the payload through an attached compressor in the pieces, with the
// flushes and channel settings, the control bytes choose; returns the
// bytes that reached the channel below once it has ended.
std::string WriteThrough(const StreamPlan &p, Input &in) {
    const StreamFormat &f = *p.f;
    std::string stream, sent;
    MemChan *m = StreamChan("fzw", TCL_WRITABLE, "", &stream);
    Tcl_Channel top = AttachTo(f, p.compressWords, "fzw");
    if (top == nullptr) StreamFault(f, "the compressor does not attach", 0, 0);
    Peer peer(p);
    auto write = [&](const std::string &s) {
        if (Tcl_Write(top, s.data(), (int)s.size()) != (int)s.size()) {
            StreamFault(f, "a write failed", s.size(), 0);
        }
        sent += s;
    };
    auto tclFlush = [&]() {
        if (Tcl_Flush(top) != TCL_OK) StreamFault(f, "flush failed", sent.size(), 0);
    };
    auto codecFlush = [&](const char *value) {
        if (Tcl_SetChannelOption(gInterp, top, "-flush", value) != TCL_OK) {
            StreamFault(f, "-flush failed", sent.size(), 0);
        }
    };
    for (unsigned k = 0; k < p.writeOps && in.CtlLeft(); k++) {
        unsigned op = in.Ctl() % 10;
        switch (op) {
        case 4:
            tclFlush();
            peer.Check(m->data, sent, false);
            break;
        case 5:
        case 6:
            tclFlush();
            codecFlush(op == 6 ? "full" : "sync");
            peer.Check(m->data, sent, true);
            break;
        case 7: {
            // -flush without Tcl's flush first: Tcl may still hold bytes.
            static const char *const kValues[] = {"sync", "full", "", "fully"};
            unsigned v = in.Ctl() % 4;
            const char *value = kValues[v];
            if (v < 2) {
                codecFlush(value);
            } else {
                std::string want =
                    std::string("bad value for -flush \"") + value + "\": must be sync or full";
                if (Tcl_SetChannelOption(gInterp, top, "-flush", value) == TCL_OK ||
                    want != Tcl_GetStringResult(gInterp)) {
                    StreamFault(f, "a bad -flush value not refused as it should", 0, 0);
                }
                Tcl_ResetResult(gInterp);
            }
            peer.Check(m->data, sent, false);
            break;
        }
        case 8: {
            static const char *const kBuffering[] = {"full", "line", "none"};
            Tcl_SetChannelOption(gInterp, top, "-buffering", kBuffering[in.Ctl() % 3]);
            break;
        }
        case 9:
            Tcl_SetChannelBufferSize(top, 1 << (in.Ctl() % 15));
            break;
        default:
            write(in.Take(PieceLength(in)));
            break;
        }
    }
    write(in.Take(in.PayLeft()));
    if (p.ending == 2) {
        tclFlush();
        codecFlush("sync");
    }
    CloseChan("fzw", p.ending == 0);
    if (stream.empty()) StreamFault(f, "nothing written below", sent.size(), 0);
    peer.Check(stream, sent, true);
    return stream;
}

// Writes bytes through a channel attached with -mode decompress, in pieces
// of the sizes the control bytes choose, and closes it; returns false when
// a write or the flush before the close failed. *out receives what reached
// the channel below.
bool DecompressOnWrite(const StreamPlan &p, const std::string &bytes, Input &in,
                       std::string *out) {
    StreamChan("fzd", TCL_WRITABLE, "", out);
    Tcl_Channel top = AttachTo(*p.f, p.onWriteWords, "fzd");
    if (top == nullptr) StreamFault(*p.f, "the decompressing writer does not attach", 0, 0);
    bool ok = true;
    for (size_t pos = 0; ok && pos < bytes.size();) {
        size_t n = in.CtlLeft() ? in.Ctl() + 1 : bytes.size();
        n = std::min(n, bytes.size() - pos);
        ok = Tcl_Write(top, bytes.data() + pos, (int)n) == (int)n;
        pos += n;
    }
    if (ok) ok = Tcl_Flush(top) == TCL_OK;
    CloseChan("fzd", p.readerUnstack);
    return ok;
}

const char kTrailer[] = "\n-- bytes after the stream --\n";

void StreamRoundTrip(const StreamPlan &p, Input &in) {
    const StreamFormat &f = *p.f;
    std::string payload(reinterpret_cast<const char *>(in.pay + in.payPos), in.PayLeft());
    std::string stream = WriteThrough(p, in);
    bool trailer = p.trailer && f.handsBack;
    std::string got, rest;
    if (!ReadBack(p, trailer ? stream + kTrailer : stream, in, &got, trailer ? &rest : nullptr)) {
        StreamFault(f, "reading the stream back failed", payload.size(), got.size());
    }
    if (got != payload) StreamFault(f, "the stream read back differs", payload.size(), got.size());
    if (trailer && rest != kTrailer) {
        StreamFault(f, "the bytes after the stream are not handed back", sizeof kTrailer - 1,
                    rest.size());
    }
    bool ignored = p.trailer && f.ignoresTrailer;
    if (EvalWithData(std::string(f.command) + " " + p.onceWords,
                     ignored ? stream + kTrailer : stream) != TCL_OK) {
        StreamFault(f, "decompression at once failed", payload.size(), 0);
    }
    std::string once = ResultBytes();
    if (once != payload) {
        StreamFault(f, "decompression at once differs", payload.size(), once.size());
    }
    Tcl_ResetResult(gInterp);
    std::string written;
    if (!DecompressOnWrite(p, stream, in, &written)) {
        StreamFault(f, "decompressing on write failed", payload.size(), written.size());
    }
    if (written != payload) {
        StreamFault(f, "decompressing on write differs", payload.size(), written.size());
    }
    p.counts->roundTrips++;
}

// Damages a stream as the control bytes say: bytes changed, inserted,
// dropped, repeated, set to all ones or zeros, or the stream cut.
void Corrupt(std::string &s, Input &in) {
    unsigned n = in.Ctl() % 8;
    for (unsigned k = 0; k < n; k++) {
        unsigned kind = in.Ctl() % 6;
        unsigned at = in.Ctl() << 8;
        at |= in.Ctl();
        size_t pos = s.empty() ? 0 : at % (s.size() + 1);
        unsigned v = in.Ctl();
        size_t len = std::min<size_t>(v % 16 + 1, s.size() - pos);
        switch (kind) {
        case 0:
            if (pos < s.size()) s[pos] = (char)(s[pos] ^ (v | 1));
            break;
        case 1: s.resize(pos); break;
        case 2: s.insert(pos, 1, (char)v); break;
        case 3: s.erase(pos, len); break;
        case 4: s.insert(pos, s.substr(pos, len)); break;
        default: s.replace(pos, std::min<size_t>(4, s.size() - pos), 4, v & 1 ? '\xff' : '\0');
        }
    }
}

void StreamCorrupt(const StreamPlan &p, Input &in) {
    const StreamFormat &f = *p.f;
    std::string stream = WriteThrough(p, in);
    Corrupt(stream, in);
    int code = EvalWithData(std::string(f.command) + " " + p.onceWords, stream);
    std::string once = code == TCL_OK ? ResultBytes() : std::string();
    if (std::getenv("VOK_FUZZ_TRACE") != nullptr) {
        std::fprintf(stderr, "%s %s: %zu damaged bytes -> %d, %zu bytes (%s)\n", f.command,
                     p.onceWords.c_str(), stream.size(), code, once.size(),
                     code == TCL_OK ? "" : Tcl_GetStringResult(gInterp));
        if (std::getenv("VOK_FUZZ_STREAM_SAVE") != nullptr) {
            FILE *out = std::fopen(std::getenv("VOK_FUZZ_STREAM_SAVE"), "wb");
            if (out != nullptr) {
                std::fwrite(stream.data(), 1, stream.size(), out);
                std::fclose(out);
            }
        }
    }
    Tcl_ResetResult(gInterp);
    std::string got, written;
    bool read = true;
    if (gReadLimit > 0) {
        Input whole{};
        std::string probe;
        DecompressOnWrite(p, stream, whole, &probe);
        read = probe.size() <= gReadLimit;
        if (!read) p.counts->unread++;
    }
    bool ok = read && ReadBack(p, stream, in, &got, nullptr);
    bool writeOk = DecompressOnWrite(p, stream, in, &written);
    // A stream that decompresses at once is whole: the others give the same.
    bool compare = code == TCL_OK && once.size() < kStreamKept;
    if (compare && read && (!ok || got != once)) {
        StreamFault(f, "a stream that decompresses at once reads back otherwise", once.size(),
                    got.size());
    }
    if (compare && (!writeOk || written != once)) {
        StreamFault(f, "a stream that decompresses at once decompresses otherwise on write",
                    once.size(), written.size());
    }
    p.counts->corrupt++;
    if (code != TCL_OK) p.counts->corruptFailed++;
}

// Selector: bit 0 the path (round trip, corrupt), the rest the row.
void StreamTarget(unsigned sel, Input &in) {
    if (gStreamRows.empty()) StreamInit();
    if (gStreamRows.empty()) return;
    size_t row = (sel >> 1) % gStreamRows.size();
    StreamPlan p = MakePlan(*gStreamRows[row], gStreamCounts[row], in);
    if (sel & 1) {
        StreamCorrupt(p, in);
    } else {
        StreamRoundTrip(p, in);
    }
    Tcl_ResetResult(gInterp);
}
#endif // VOK_FUZZ_STREAM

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
#ifdef VOK_FUZZ_STREAM
    StreamTarget(sel, in);
    return 0;
#endif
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
