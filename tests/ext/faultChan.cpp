// faultChan.cpp -- a fault-injecting channel for the tests, in the test
// extension (load it with the prefix Faultchan). Reads serve a preset
// content and writes are kept; both can fail with a chosen POSIX error
// after N bytes, return short counts, return EAGAIN or (reads) report the
// end of input at chosen positions.
//
//   voktest::faultchan ?r|w|rw?     creates a channel, returns its name.
//   fconfigure $ch -data bytes      content to read, read position 0
//                  -readerror {N CODE ?times?}   reads fail at position N
//                  -writeerror {N CODE ?times?}  writes fail after N bytes
//                  -readshort n / -writeshort n  at most n bytes per call
//                  -readagain {p ...} / -writeagain {p ...}
//                                  one EAGAIN when the position is p
//                  -eofat {p ...}  one end-of-input report at position p
//                  -closeerror CODE  the close fails with CODE
//                  -written        (read-only) the bytes written so far
//                  -calls          (read-only) driver calls, "r n" / "w n"
// The positions are byte counts of data delivered / accepted.

#include <tcl.h>
#include "tclcompat.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Fault {
    long at = -1;   // position of the failure, -1: none
    int code = 0;   // its POSIX code
    int times = 0;  // how many calls fail there
};

struct FaultChan {
    Tcl_Channel chan = nullptr;
    std::string data;             // what reads serve
    size_t readPos = 0;
    std::string written;          // what writes accepted
    Fault readError, writeError;
    int readShort = 0, writeShort = 0;
    std::vector<long> readAgain, writeAgain, eofAt;
    int closeError = 0;
    std::string calls;            // list of driver calls
};

int counter = 0;

// POSIX code from its symbolic name (EIO, ENOSPC, ...) or a number.
int CodeFromName(const char *name) {
    static const struct { const char *name; int code; } kCodes[] = {
        {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EPIPE", EPIPE}, {"EAGAIN", EAGAIN},
        {"ECONNRESET", ECONNRESET}, {"EINVAL", EINVAL}, {"EBADF", EBADF},
        {"EACCES", EACCES}, {"EINTR", EINTR},
    };
    for (const auto &c : kCodes) {
        if (std::strcmp(name, c.name) == 0) return c.code;
    }
    return std::atoi(name);
}

// Takes the first entry equal to pos out of the list; true when found.
bool TakePoint(std::vector<long> &points, long pos) {
    for (size_t i = 0; i < points.size(); i++) {
        if (points[i] == pos) {
            points.erase(points.begin() + (long)i);
            return true;
        }
    }
    return false;
}

// True (with *code) when the call at pos must fail.
bool Fails(Fault &f, long pos, int *code) {
    if (f.at < 0 || f.times <= 0 || pos < f.at) return false;
    f.times--;
    *code = f.code;
    return true;
}

void Note(FaultChan *fc, const char *op, int n) {
    if (!fc->calls.empty()) fc->calls += ' ';
    fc->calls += '{';
    fc->calls += op;
    fc->calls += ' ';
    fc->calls += std::to_string(n);
    fc->calls += '}';
}

extern "C" int FaultClose(ClientData cd, Tcl_Interp *) {
    auto *fc = static_cast<FaultChan *>(cd);
    int err = fc->closeError;
    delete fc;
    return err;
}

// Tcl 9 closes through close2Proc; the fault channel has no half close.
extern "C" int FaultClose2(ClientData cd, Tcl_Interp *interp, int flags) {
    if (flags != 0) return EINVAL;
    return FaultClose(cd, interp);
}

extern "C" int FaultInput(ClientData cd, char *buf, int toRead, int *errorCodePtr) {
    auto *fc = static_cast<FaultChan *>(cd);
    long pos = (long)fc->readPos;
    int code;
    *errorCodePtr = 0;
    if (Fails(fc->readError, pos, &code)) {
        Note(fc, "r", -code);
        *errorCodePtr = code;
        return -1;
    }
    if (TakePoint(fc->readAgain, pos)) {
        Note(fc, "r", -EAGAIN);
        *errorCodePtr = EAGAIN;
        return -1;
    }
    if (TakePoint(fc->eofAt, pos)) {
        Note(fc, "r", 0);
        return 0;
    }
    size_t n = fc->data.size() - fc->readPos;
    if ((size_t)toRead < n) n = (size_t)toRead;
    if (fc->readShort > 0 && (size_t)fc->readShort < n) n = (size_t)fc->readShort;
    // A failure or a point inside this read cuts it there.
    auto cut = [&](long p) {
        if (p > pos && (size_t)(p - pos) < n) n = (size_t)(p - pos);
    };
    if (fc->readError.times > 0) cut(fc->readError.at);
    for (long p : fc->readAgain) cut(p);
    for (long p : fc->eofAt) cut(p);
    std::memcpy(buf, fc->data.data() + fc->readPos, n);
    fc->readPos += n;
    Note(fc, "r", (int)n);
    return (int)n;
}

extern "C" int FaultOutput(ClientData cd, const char *buf, int toWrite, int *errorCodePtr) {
    auto *fc = static_cast<FaultChan *>(cd);
    long pos = (long)fc->written.size();
    int code;
    *errorCodePtr = 0;
    if (toWrite > 0 && Fails(fc->writeError, pos, &code)) {
        Note(fc, "w", -code);
        *errorCodePtr = code;
        return -1;
    }
    if (toWrite > 0 && TakePoint(fc->writeAgain, pos)) {
        Note(fc, "w", -EAGAIN);
        *errorCodePtr = EAGAIN;
        return -1;
    }
    long n = toWrite;
    if (fc->writeShort > 0 && fc->writeShort < n) n = fc->writeShort;
    if (fc->writeError.times > 0 && fc->writeError.at > pos && fc->writeError.at - pos < n) {
        n = fc->writeError.at - pos;
    }
    for (long p : fc->writeAgain) {
        if (p > pos && p - pos < n) n = p - pos;
    }
    fc->written.append(buf, (size_t)n);
    Note(fc, "w", (int)n);
    return (int)n;
}

extern "C" void FaultWatch(ClientData, int) {}
extern "C" int FaultHandle(ClientData, int, ClientData *) { return TCL_ERROR; }
extern "C" int FaultBlockMode(ClientData, int) { return 0; }

// Reads a fault list {N CODE ?times?}; an empty value clears it.
int SetFault(Tcl_Interp *interp, const char *value, Fault *f) {
    Tcl_Size argc;
    const char **argv;
    if (Tcl_SplitList(interp, value, &argc, &argv) != TCL_OK) return TCL_ERROR;
    *f = Fault();
    if (argc >= 2) {
        f->at = std::atol(argv[0]);
        f->code = CodeFromName(argv[1]);
        f->times = argc > 2 ? std::atoi(argv[2]) : 1;
    }
    Tcl_Free(reinterpret_cast<char *>(argv));
    return TCL_OK;
}

int SetPoints(Tcl_Interp *interp, const char *value, std::vector<long> *points) {
    Tcl_Size argc;
    const char **argv;
    if (Tcl_SplitList(interp, value, &argc, &argv) != TCL_OK) return TCL_ERROR;
    points->clear();
    for (int i = 0; i < argc; i++) points->push_back(std::atol(argv[i]));
    Tcl_Free(reinterpret_cast<char *>(argv));
    return TCL_OK;
}

constexpr const char *kOptions =
    "data readerror writeerror readshort writeshort readagain writeagain eofat closeerror "
    "written calls";

extern "C" int FaultSetOption(ClientData cd, Tcl_Interp *interp, const char *name,
                              const char *value) {
    auto *fc = static_cast<FaultChan *>(cd);
    if (std::strcmp(name, "-data") == 0) {
        // The value is a byte string: its characters are the bytes.
        Tcl_Obj *obj = Tcl_NewStringObj(value, -1);
        Tcl_Size n;
        unsigned char *b = Tcl_GetByteArrayFromObj(obj, &n);
        fc->data.assign(reinterpret_cast<char *>(b), (size_t)n);
        Tcl_DecrRefCount(obj);
        fc->readPos = 0;
        return TCL_OK;
    }
    if (std::strcmp(name, "-readerror") == 0) return SetFault(interp, value, &fc->readError);
    if (std::strcmp(name, "-writeerror") == 0) return SetFault(interp, value, &fc->writeError);
    if (std::strcmp(name, "-readshort") == 0) {
        fc->readShort = std::atoi(value);
        return TCL_OK;
    }
    if (std::strcmp(name, "-writeshort") == 0) {
        fc->writeShort = std::atoi(value);
        return TCL_OK;
    }
    if (std::strcmp(name, "-readagain") == 0) return SetPoints(interp, value, &fc->readAgain);
    if (std::strcmp(name, "-writeagain") == 0) return SetPoints(interp, value, &fc->writeAgain);
    if (std::strcmp(name, "-eofat") == 0) return SetPoints(interp, value, &fc->eofAt);
    if (std::strcmp(name, "-closeerror") == 0) {
        fc->closeError = *value ? CodeFromName(value) : 0;
        return TCL_OK;
    }
    return Tcl_BadChannelOption(interp, name, kOptions);
}

extern "C" int FaultGetOption(ClientData cd, Tcl_Interp *interp, const char *name,
                              Tcl_DString *dsPtr) {
    auto *fc = static_cast<FaultChan *>(cd);
    if (name == nullptr) return TCL_OK;
    if (std::strcmp(name, "-written") == 0) {
        // Bytes as characters 0-255, which the byte-array form reads back.
        Tcl_Obj *obj = Tcl_NewByteArrayObj(
            reinterpret_cast<const unsigned char *>(fc->written.data()), (int)fc->written.size());
        Tcl_Size len;
        const char *s = Tcl_GetStringFromObj(obj, &len);
        Tcl_DStringAppend(dsPtr, s, len);
        Tcl_DecrRefCount(obj);
        return TCL_OK;
    }
    if (std::strcmp(name, "-calls") == 0) {
        Tcl_DStringAppend(dsPtr, fc->calls.data(), (int)fc->calls.size());
        return TCL_OK;
    }
    return Tcl_BadChannelOption(interp, name, kOptions);
}

Tcl_ChannelType faultType = {
    "faultchan",
    TCL_CHANNEL_VERSION_5,
    nullptr,        /* closeProc or close2Proc: set at load */
    FaultInput,
    FaultOutput,
    nullptr,        /* seekProc: not seekable */
    FaultSetOption,
    FaultGetOption,
    FaultWatch,
    FaultHandle,
    nullptr,
    FaultBlockMode,
    nullptr,        /* flushProc */
    nullptr,        /* handlerProc */
    nullptr,        /* wideSeekProc */
    nullptr,        /* threadActionProc */
    nullptr,        /* truncateProc */
};

extern "C" int FaultChanCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc > 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?r|w|rw?");
        return TCL_ERROR;
    }
    const char *m = objc == 2 ? Tcl_GetString(objv[1]) : "rw";
    int mode = 0;
    if (std::strchr(m, 'r')) mode |= TCL_READABLE;
    if (std::strchr(m, 'w')) mode |= TCL_WRITABLE;
    if (mode == 0) {
        Tcl_AppendResult(interp, "bad mode \"", m, "\": should be r, w or rw", nullptr);
        return TCL_ERROR;
    }
    auto *fc = new FaultChan;
    std::string name = "fault" + std::to_string(++counter);
    fc->chan = Tcl_CreateChannel(&faultType, name.c_str(), fc, mode);
    Tcl_RegisterChannel(interp, fc->chan);
    // Binary and unbuffered by default, so each script write is one call.
    Tcl_SetChannelOption(nullptr, fc->chan, "-translation", "binary");
    Tcl_AppendResult(interp, name.c_str(), nullptr);
    return TCL_OK;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int Faultchan_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, "8.6-10", 0) == nullptr) return TCL_ERROR;
    VokSetCloseProcs(&faultType, FaultClose, FaultClose2);
    Tcl_CreateObjCommand(interp, "voktest::faultchan", FaultChanCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "Faultchan", "1.0");
}
