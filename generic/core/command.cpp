// command.cpp -- the command procedure shared by every transformer: generic
// option parsing, the hand-off of other options to the transformer, and
// the immediate run over a value or a source channel.
//
// Attaching to a channel is the driver's (channel/attach.cpp).

#include "records.h"
#include "runchan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

constexpr int kBlockSize = 4096; // bytes read from an -in channel per round

// Appends ": ..." after the command word, as every core message reads; an
// option error (VOK OPTION) unless the caller gives the code another class.
void CmdError(Tcl_Interp *interp, const char *cmd, const char *msg, const char *word = nullptr,
              const char *tail = nullptr) {
    Tcl_AppendResult(interp, cmd, msg, word, tail, nullptr);
    vok::ErrorCode(interp, vok::kOption);
}

// Why a result could not take need bytes in all. Returns TCL_ERROR.
int ResultFull(Tcl_Interp *interp, long long need) {
    if (interp == nullptr) return TCL_ERROR;
    if (need > VOK_MAX_VALUE_BYTES) {
        char msg[128];
        std::snprintf(msg, sizeof msg,
                      "result too large for a Tcl value: %lld bytes or more, at most %lld fit",
                      need, VOK_MAX_VALUE_BYTES);
        Tcl_AppendResult(interp, msg, nullptr);
        vok::ErrorCode(interp, vok::kLimit, "VALUE");
    } else {
        char msg[96];
        std::snprintf(msg, sizeof msg, "not enough memory for a result of %lld bytes or more",
                      need);
        Tcl_AppendResult(interp, msg, nullptr);
        vok::ErrorCode(interp, vok::kLimit, "MEMORY");
    }
    return TCL_ERROR;
}

// The command result as a lending writer: codecs write into its free
// room through the kit's output, others append through write.
struct ResultWriter {
    Vok_Lender lender; // first: the client data codecs get is this record
    Vok_ResultBuffer *r;
};

int ResultWrite(Vok_Lender *lender, unsigned char *out, int outLen, Tcl_Interp *interp) {
    Vok_ResultBuffer *r = reinterpret_cast<ResultWriter *>(lender)->r;
    if (VokResultAppend(r, out, outLen) == TCL_OK) return TCL_OK;
    return ResultFull(interp, (long long)r->used + outLen);
}

// A codec asks for large rounds of room, but a lending grows the result
// by at most what it holds so far (by kFirstLend when it holds less), so
// that a small call's result costs no large block (nor the probe of one);
// a large result still grows geometrically.
constexpr int kFirstLend = 4096;

// Grows as an append would grow the buffer, near the largest size to what
// is left of it; a failure is left to ResultWrite to report.
unsigned char *ResultLend(Vok_Lender *lender, int min, int want, int grow, int *got) {
    Vok_ResultBuffer *r = reinterpret_cast<ResultWriter *>(lender)->r;
    if (min <= 0) min = 1;
    int cap = (int)std::min<Tcl_Size>(std::max<Tcl_Size>(r->allocated, kFirstLend), vok::kMaxRun);
    if (want > cap) want = std::max(min, cap);
    unsigned char *p = nullptr;
    if (r->allocated - r->used >= min) {
        p = r->data + r->used;
    } else if (grow) {
        p = VokResultRoom(r, want);
        if (p == nullptr && want > min) p = VokResultRoom(r, min);
    }
    if (p != nullptr) *got = (int)std::min<Tcl_Size>(r->allocated - r->used, vok::kMaxRun);
    return p;
}

void ResultCommit(Vok_Lender *lender, int n) {
    reinterpret_cast<ResultWriter *>(lender)->r->used += n;
}

void ResultExpect(Vok_Lender *lender, long long total) {
    Vok_ResultBuffer *r = reinterpret_cast<ResultWriter *>(lender)->r;
    if (r->allocated == 0 && total > 0) (void)VokResultReserve(r, total);
}

// The size of the result of a run over len bytes when the type has a
// fixed ratio (raw bytes to encoded bytes), else 0: whole groups, the
// last one rounded up.
long long ExpectedSize(const Vok_TransformerType *type, bool encoding, Tcl_Size len) {
    long long raw = type->naturalRatio.upBytes, coded = type->naturalRatio.downBytes;
    if (raw <= 0 || coded <= 0) return 0;
    long long from = encoding ? raw : coded, to = encoding ? coded : raw;
    return ((long long)len + from - 1) / from * to;
}

// True for a channel whose writes run no script: one of Tcl's own kinds
// with nothing stacked on it (a reflected channel or a transformation could
// call a script, which could change the data value under the codec). The
// handle of a named channel is the bottom of its stack: a stack shows as
// a top that is another channel.
bool WritesRunNoScript(Tcl_Channel chan) {
    static constexpr const char *kPlainTypes[] = {"file", "tcp", "pipe", "tty"};
    if (Tcl_GetTopChannel(chan) != chan) return false;
    const char *name = Tcl_GetChannelType(chan)->typeName;
    for (const char *t : kPlainTypes) {
        if (std::strcmp(name, t) == 0) return true;
    }
    return false;
}

// True when the codec may be handed the bytes of the data value itself:
// no script can run while it converts (not "transform", no -out channel
// whose writes could run one), and its procedures are the package's own,
// which never write into their input. A third party's keep a private copy.
// What the codecs allow is asked of the kit once per entry, at its first
// run, when the initialisers have registered every capability.
bool MayShareInput(Vok_RegistryEntry *entry, Tcl_Channel destination) {
    if (entry->readsInPlace < 0) {
        entry->readsInPlace = !entry->foreign && VokCodecReadsInPlace(&entry->type->encoder) &&
                              VokCodecReadsInPlace(&entry->type->decoder);
    }
    return entry->readsInPlace && (destination == nullptr || WritesRunNoScript(destination));
}

// The -out channel with the name the user gave it ("stdout", not the
// channel's internal name), for messages.
struct Destination {
    Tcl_Channel chan;
    const char *name;
};

// Why a read or write (how: "error reading \"") of a run's channel failed:
// the system's error, or the side of the channel (TCL_READABLE or
// TCL_WRITABLE) that a script of the run closed. Returns TCL_ERROR.
int ChannelError(Tcl_Interp *interp, const char *how, const char *name, Tcl_Channel chan,
                 int side) {
    if (interp == nullptr) return TCL_ERROR;
    if ((Tcl_GetChannelMode(chan) & side) == 0) {
        Tcl_AppendResult(interp, how, name, "\": its ", side == TCL_READABLE ? "read" : "write",
                         " side was closed during the run", nullptr);
        return vok::ErrorCode(interp, vok::kChannel);
    }
    Tcl_AppendResult(interp, how, name, "\": ", Tcl_PosixError(interp), nullptr);
    return TCL_ERROR;
}

// Write procedure of the -out channel.
extern "C" int WriteToChannel(ClientData clientData, unsigned char *out, int outLen,
                              Tcl_Interp *interp) {
    auto *dest = static_cast<Destination *>(clientData);
    if (Tcl_Write(dest->chan, reinterpret_cast<const char *>(out), outLen) < 0) {
        return ChannelError(interp, "error writing \"", dest->name, dest->chan, TCL_WRITABLE);
    }
    return TCL_OK;
}

// True for a byte array without a string form that cannot be an option: the
// data value is never converted to a string just to look at its first byte.
// The type of byte arrays is taken from one: Tcl 9 registers another
// record under the name "bytearray".
const Tcl_ObjType *ByteArrayType() {
    Tcl_Obj *probe = Tcl_NewByteArrayObj(nullptr, 0);
    const Tcl_ObjType *type = probe->typePtr;
    Tcl_DecrRefCount(probe);
    return type;
}

bool IsPureBytes(Tcl_Obj *obj) {
    static const Tcl_ObjType *const byteArrayType = ByteArrayType();
    if (obj->bytes != nullptr || obj->typePtr != byteArrayType) return false;
    Tcl_Size n;
    unsigned char *p = Tcl_GetByteArrayFromObj(obj, &n);
    return n == 0 || p[0] != '-';
}

// Converts the bytes of the data value. Into a command result, codecs
// write straight into it (the kit's output), and a result of known size is
// made in one allocation (when that fails, it grows as it comes). A byte-wise
// codec gets the bytes by value, and the package's own codecs never write
// into their input, so they read the value's bytes where no script can run;
// the others see a private copy, since the value may be shared.
int ConvertValue(Vok_RegistryEntry *entry, const Vok_CodecProcs *procs,
                 Vok_ControlBlock ctrl, unsigned char *bytes, Tcl_Size len,
                 Tcl_Channel destination, Vok_ResultBuffer *result, Tcl_Interp *interp) {
    const Vok_TransformerType *type = entry->type;
    ClientData cd = type->clientData;
    if (destination == nullptr) {
        if (!entry->foreign) {
            (void)VokResultReserve(result, ExpectedSize(type, procs == &type->encoder, len));
        }
    }
    if (procs->convertBufProc == nullptr || MayShareInput(entry, destination)) {
        return vok::ConvertRun(procs, ctrl, bytes, len, interp, cd);
    }
    auto *copy = static_cast<unsigned char *>(VokAttemptAlloc((size_t)len + 1));
    if (copy == nullptr) {
        Tcl_AppendResult(interp, "not enough memory for a copy of the data", nullptr);
        return vok::ErrorCode(interp, vok::kLimit, "MEMORY");
    }
    std::memcpy(copy, bytes, (size_t)len);
    int res = vok::ConvertRun(procs, ctrl, copy, len, interp, cd);
    VokFree(copy);
    return res;
}

// Runs the codec once over the data value or the source channel.
int ImmediateRun(Tcl_Interp *interp, Vok_RegistryEntry *entry, Tcl_Channel source,
                 Tcl_Channel destination, const char *destName, Tcl_Obj *data,
                 Vok_Options options) {
    const Vok_TransformerType *type = entry->type;
    ClientData cd = type->clientData;
    const Vok_CodecProcs *procs = &type->encoder;
    if (options != nullptr && type->options->queryProc(options, cd) == 0) procs = &type->decoder;
    const Vok_BlockInPlace *inPlace =
        procs == &type->encoder ? entry->encoderInPlace : entry->decoderInPlace;

    // A value into the command result, by the codec's own procedure for a
    // whole value when it has one and takes this value; as the run below,
    // no script runs (MayShareInput).
    Tcl_Size len = 0;
    unsigned char *bytes = nullptr;
    if (source == nullptr && destination == nullptr && inPlace != nullptr &&
        inPlace->whole != nullptr && MayShareInput(entry, nullptr)) {
        bytes = Tcl_GetBytesFromObj(interp, data, &len);
        if (bytes == nullptr) return TCL_ERROR;
        int res = inPlace->whole(bytes, len, options, interp, cd);
        if (res != -1) return res;
    }

    Vok_ResultBuffer result;
    if (destination != nullptr) {
        VokResultClear(&result);
    } else {
        VokResultClearObj(&result);
    }
    Destination dest = {destination, destName};
    ResultWriter resultWriter = {{ResultWrite, ResultLend, ResultCommit, ResultExpect}, &result};
    Vok_WriteProc *writeProc = destination ? WriteToChannel : VokLenderWrite;
    ClientData writeData = destination ? static_cast<ClientData>(&dest)
                                       : static_cast<ClientData>(&resultWriter);

    // The destination first, so that a channel that is both comes back to
    // its own mode.
    vok::RunChannel sourceRun, destRun;
    if ((destination != nullptr && destRun.Begin(interp, destination) != TCL_OK) ||
        (source != nullptr && sourceRun.Begin(interp, source) != TCL_OK)) {
        return TCL_ERROR;
    }
    vok::RunBlock block(entry, inPlace, procs, writeData, writeProc, options, interp, cd);
    Vok_ControlBlock ctrl = block.get();
    if (ctrl == nullptr) return TCL_ERROR;
    if (destination != nullptr) destRun.GrowBuffers();
    if (source != nullptr) sourceRun.GrowBuffers();

    int res = TCL_OK;
    if (source == nullptr) {
        if (bytes == nullptr) bytes = Tcl_GetBytesFromObj(interp, data, &len);
        // A character that is no byte (Tcl 9) fails with Tcl's message.
        res = bytes == nullptr ? TCL_ERROR
                               : ConvertValue(entry, procs, ctrl, bytes, len, destination, &result,
                                              interp);
    } else {
        auto *input = static_cast<unsigned char *>(VokAlloc(kBlockSize));
        while (res == TCL_OK && !Tcl_Eof(source)) {
            int n = Tcl_Read(source, reinterpret_cast<char *>(input), kBlockSize);
            if (n < 0) {
                // A read error is reported, not taken for the end of input.
                Tcl_ResetResult(interp);
                res = ChannelError(interp, "error reading \"", Tcl_GetChannelName(source), source,
                                   TCL_READABLE);
                break;
            }
            if (n == 0) break;
            res = vok::ConvertRun(procs, ctrl, input, n, interp, cd);
        }
        VokFree(input);
    }
    if (res == TCL_OK) res = procs->flushProc(ctrl, interp, cd);
    block.Delete();
    // Tcl would write the rest of a non-blocking channel's output in the
    // background, where a failure reaches nobody: it is written now; so is
    // the rest of a channel that a script of the run closed, which closes
    // when the run lets go of it.
    if (res == TCL_OK && destination != nullptr &&
        (destRun.Switched() || !Tcl_IsChannelRegistered(interp, destination)) &&
        Tcl_Flush(destination) != TCL_OK) {
        Tcl_ResetResult(interp);
        res = ChannelError(interp, "error writing \"", destName, destination, TCL_WRITABLE);
    }
    sourceRun.End();
    destRun.End();

    if (destination == nullptr && res == TCL_OK) {
        Tcl_Obj *obj = VokResultTakeObj(&result);
        if (obj != nullptr) {
            Tcl_SetObjResult(interp, obj); // whatever the result held goes
            Tcl_DecrRefCount(obj);
        } else {
            Tcl_ResetResult(interp);
        }
    }
    VokResultReset(&result);
    return res;
}

// Parses the option words of a command from objv[*next] on: the generic
// options (-attach, -in, -out, -seekpolicy) into *base, -out as typed into
// *destName, the others through the transformer's option procedures.
// Stops at "--", at a word that is not an option or is a pure byte array;
// *next is then the first word after the options. TCL_ERROR with the
// message in interp.
int ParseOptions(Tcl_Interp *interp, const char *cmd, const Vok_OptionProcs *ov,
                 Vok_Options options, ClientData cd, int objc, Tcl_Obj *const objv[],
                 Vok_BaseOptions *base, const char **destName, int *next) {
    int &i = *next;
    while (i < objc) {
        if (IsPureBytes(objv[i])) break;
        Tcl_Size wlen;
        const char *word = Tcl_GetStringFromObj(objv[i], &wlen);
        if (word[0] != '-') break;
        if (std::strcmp(word, "--") == 0) {
            i++;
            break;
        }
        Tcl_Obj *value = (i + 1 < objc) ? objv[i + 1] : nullptr;
        i += 2;
        if (wlen == 1) {
            CmdError(interp, cmd, ": unknown option '", word,
                     "', should be '-attach/in/out' or '-seekpolicy'");
            return TCL_ERROR;
        }
        const char *full = nullptr;
        switch (word[1]) {
        case 'a': full = "-attach"; break;
        case 'i': full = "-in"; break;
        case 'o': full = "-out"; break;
        case 's': full = "-seekpolicy"; break;
        default: break;
        }
        if (full != nullptr && vok::IsPrefixOf(word, full)) {
            if (value == nullptr) {
                CmdError(interp, cmd, ": wrong # args, option \"", word,
                         "\" requires an argument");
                return TCL_ERROR;
            }
            int chanMode = 0;
            switch (word[1]) {
            case 'a':
                base->attach = Tcl_GetChannel(interp, Tcl_GetString(value), &chanMode);
                if (base->attach == nullptr) return TCL_ERROR;
                base->attachMode = chanMode;
                break;
            case 'i':
                base->source = Tcl_GetChannel(interp, Tcl_GetString(value), &chanMode);
                if (base->source == nullptr) return TCL_ERROR;
                if (!(chanMode & TCL_READABLE)) {
                    CmdError(interp, cmd, ": source-channel not readable");
                    return vok::ErrorCode(interp, vok::kChannel);
                }
                break;
            case 'o':
                *destName = Tcl_GetString(value);
                base->destination = Tcl_GetChannel(interp, *destName, &chanMode);
                if (base->destination == nullptr) return TCL_ERROR;
                if (!(chanMode & TCL_WRITABLE)) {
                    CmdError(interp, cmd, ": destination-channel not writable");
                    return vok::ErrorCode(interp, vok::kChannel);
                }
                break;
            default:
                Tcl_IncrRefCount(value);
                if (base->seekPolicy != nullptr) Tcl_DecrRefCount(base->seekPolicy);
                base->seekPolicy = value;
                break;
            }
            continue;
        }
        // A transformer option.
        if (value == nullptr) {
            CmdError(interp, cmd, ": wrong # args, all options require an argument");
            return TCL_ERROR;
        }
        if (options == nullptr) return TCL_ERROR;
        if (ov->setObjProc != nullptr) {
            if (ov->setObjProc(options, interp, word, value, cd) != TCL_OK) return TCL_ERROR;
        } else if (ov->setProc(options, interp, word, Tcl_GetString(value), cd) != TCL_OK) {
            return TCL_ERROR;
        }
    }

    return TCL_OK;
}

// The command over its option record: parses the words, then attaches or
// runs.
int RunCommand(Tcl_Interp *interp, Vok_RegistryEntry *entry, Vok_Options options, int objc,
               Tcl_Obj *const objv[]) {
    const Vok_TransformerType *type = entry->type;
    ClientData cd = type->clientData;
    const char *cmd = Tcl_GetString(objv[0]);
    const Vok_OptionProcs *ov = type->options;
    Vok_BaseOptions base = {nullptr, 0, nullptr, nullptr, nullptr};
    int res = TCL_ERROR;
    int i = 1;
    const char *destName = nullptr; // -out as typed, for messages

    if (ParseOptions(interp, cmd, ov, options, cd, objc, objv, &base, &destName, &i) != TCL_OK) {
        goto fail;
    }

    if (base.attach != nullptr) {
        if (base.source != nullptr || base.destination != nullptr) {
            CmdError(interp, cmd, ": inconsistent options, -in/-out not allowed with -attach");
            goto fail;
        }
    } else if (base.seekPolicy != nullptr) {
        CmdError(interp, cmd, ": inconsistent options, -seekpolicy not allowed without -attach");
        goto fail;
    }
    {
        int left = objc - i;
        bool wantEven = (base.attach != nullptr || base.source != nullptr);
        if ((left % 2 == 0) != wantEven) {
            CmdError(interp, cmd, ": wrong # args");
            goto fail;
        }
    }
    if (options != nullptr && ov->checkProc(options, interp, &base, cd) != TCL_OK) goto fail;

    if (base.attach != nullptr) {
        if (tclStubsPtr->tcl_StackChannel == nullptr) {
            CmdError(interp, cmd,
                     ": this feature (-attach) is not available as the required patch to "
                     "the core was not applied");
            vok::ErrorCode(interp, vok::kLibrary, "Tcl");
            goto fail;
        }
        res = VokAttach(entry, &base, options, interp);
    } else {
        res = ImmediateRun(interp, entry, base.source, base.destination, destName,
                           base.source ? nullptr : objv[i], options);
    }

fail:
    if (base.seekPolicy != nullptr) Tcl_DecrRefCount(base.seekPolicy);
    return res;
}

} // namespace

extern "C" {

int VokTransformerObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[]) {
    auto *entry = static_cast<Vok_RegistryEntry *>(clientData);
    // The entry stays alive while the command runs, even if a callback
    // deletes the command: the command's own reference goes when the last
    // run ends. Only the command's thread counts runs, so no atomic
    // operation is needed.
    entry->runs++;
    vok::KnowInPlace(entry);
    int res;
    {
        vok::OptionRecord record(entry, entry->type->clientData);
        res = RunCommand(interp, entry, record.get(), objc, objv);
    }
    if (--entry->runs == 0 && entry->deleted) VokEntryRelease(entry);
    return res;
}

} // extern "C"
