// vokTest.cpp -- test-only extension: reaches Vok only through its stub
// table and registers custom transformer types that tcltest scripts
// configure, so the core's calling rules can be watched.
//
//   voktest::register name ?-bytewise 0|1? ?-options 0|1? ?-ratio {u d}?
//                          ?-maxread n? ?-failon byte? ?-failflush 0|1?
//                          ?-flushout bytes? ?-dup 0|1? ?-scribble 0|1?
//                          ?-hugeflush 0|1?
//       Registers an identity transformer; the result is Vok_Register's code.
//       Every codec call is appended to ::voktest::log as
//       "enc|dec op ?n? i|n" (i: an interpreter was given, n: null).
//   voktest::helpers op args   calls the stub-table byte helpers.
//   voktest::initialized       Vok_IsInitialized through the stub table.

#include <tcl.h>
#include "vok.h"
#include "tclcompat.h"

#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One registered type together with the behaviour a script chose for it. RegisterCmd allocates it,
// the create callbacks receive it as clientData, and the later callbacks reach it through
// Ctrl::tt, so it must outlive every codec instance made from it.
struct TestType {
    Vok_TransformerType type; // must be first: clientData points here
    Tcl_Interp *interp;       // interpreter whose ::voktest::log grows
    int maxRead;              // answer of maxReadProc, -2: no procedure
    int failOn;               // byte value that makes a conversion fail, -1 none
    int failFlush;            // flush fails
    int dup;                  // the decoder writes every byte twice
    int scribble;             // runs overwrite their input once written on
    int hugeFlush;            // the flush writes a byte, then INT_MAX zero bytes
    std::string flushOut;     // bytes the flush writes
    std::string name;         // owned copy of the name
    TestType *next;           // all types, freed at exit
};

// Head of the list of types, newest first and shared by all interpreters of the process.
// RegisterCmd pushes onto it and FreeTypes empties it.
TestType *allTypes = nullptr;

// State of one codec instance, from Create to Delete. It holds only plain data, which is why
// malloc and free suffice; tt is borrowed from the list of types and is not released with it.
struct Ctrl {
    Vok_WriteProc *writeProc;
    ClientData writeClientData;
    bool encoder;
    TestType *tt;
};

// Appends one entry to the log. The entry goes to the interpreter stored in the type, because the
// one passed to the callback may be null; that argument only decides the closing "i" or "n".
void Log(TestType *tt, bool enc, const char *op, int n, Tcl_Interp *interp) {
    char buf[96];
    // A negative n means the operation has no number, while zero is still printed: converting byte
    // 0 with an interpreter gives "enc convert 0 i", creation gives "enc create i".
    if (n >= 0) {
        std::snprintf(buf, sizeof buf, "%s %s %d %s", enc ? "enc" : "dec", op, n, interp ? "i" : "n");
    } else {
        std::snprintf(buf, sizeof buf, "%s %s %s", enc ? "enc" : "dec", op, interp ? "i" : "n");
    }
    // Appending as a list element quotes the spaces, so a script sees each call as one element of
    // the log.
    Tcl_SetVar2(tt->interp, "::voktest::log", nullptr, buf,
                TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT);
}

// Shared by both directions; enc is kept in the control block because every callback but the
// create procedure is the same function for encoder and decoder.
Vok_ControlBlock Create(ClientData wcd, Vok_WriteProc *wp, Vok_Options, Tcl_Interp *interp,
                        ClientData cd, bool enc) {
    auto *tt = static_cast<TestType *>(cd);
    Log(tt, enc, "create", -1, interp);
    auto *c = static_cast<Ctrl *>(std::malloc(sizeof(Ctrl)));
    c->writeProc = wp;
    c->writeClientData = wcd;
    c->encoder = enc;
    c->tt = tt;
    return c;
}
extern "C" Vok_ControlBlock EncCreate(ClientData wcd, Vok_WriteProc *wp, Vok_Options o,
                                      Tcl_Interp *i, ClientData cd) {
    return Create(wcd, wp, o, i, cd, true);
}
extern "C" Vok_ControlBlock DecCreate(ClientData wcd, Vok_WriteProc *wp, Vok_Options o,
                                      Tcl_Interp *i, ClientData cd) {
    return Create(wcd, wp, o, i, cd, false);
}
extern "C" void Delete(Vok_ControlBlock ctrl, ClientData) {
    auto *c = static_cast<Ctrl *>(ctrl);
    // Logging has to come before the free, as it reads the type and the direction from the control
    // block.
    Log(c->tt, c->encoder, "delete", -1, nullptr);
    std::free(c);
}
// Handles a single byte. Masking ch to 0..255 means that a sign-extended -1 is logged as 255 and
// compared as 255, and that a failOn of -1 can match nothing.
extern "C" int ConvertOne(Vok_ControlBlock ctrl, int ch, Tcl_Interp *interp, ClientData) {
    auto *c = static_cast<Ctrl *>(ctrl);
    Log(c->tt, c->encoder, "convert", ch & 0xFF, interp);
    if ((ch & 0xFF) == c->tt->failOn) {
        if (interp) Tcl_AppendResult(interp, "test codec failed", nullptr);
        return TCL_ERROR;
    }
    // Both copies are ready in the array, so a duplicating decoder passes them on in a single
    // write: 0x41 goes out as 41 41, while an encoder sends just the first.
    unsigned char b[2] = {(unsigned char)ch, (unsigned char)ch};
    return c->writeProc(c->writeClientData, b, (!c->encoder && c->tt->dup) ? 2 : 1, interp);
}
extern "C" int ConvertBuf(Vok_ControlBlock ctrl, unsigned char *buf, int len, Tcl_Interp *interp,
                          ClientData) {
    auto *c = static_cast<Ctrl *>(ctrl);
    Log(c->tt, c->encoder, "convertbuf", len, interp);
    // The test for failOn >= 0 is needed because memchr reduces its argument to an unsigned char,
    // so -1 would match 0xFF. A hit anywhere in the buffer fails the call before anything is
    // written, whereas bytewise conversion has already passed on the bytes ahead of the failing
    // one.
    if (c->tt->failOn >= 0 && std::memchr(buf, c->tt->failOn, (size_t)len) != nullptr) {
        if (interp) Tcl_AppendResult(interp, "test codec failed", nullptr);
        return TCL_ERROR;
    }
    if (!c->encoder && c->tt->dup) {
        // Doubles each byte in place of the sequence: "abc" becomes "aabbcc", written as 6 bytes.
        // This path returns early, so scribble has no effect on a duplicating decoder.
        std::string twice;
        for (int i = 0; i < len; i++) twice.append(2, (char)buf[i]);
        return c->writeProc(c->writeClientData, reinterpret_cast<unsigned char *>(&twice[0]),
                            (int)twice.size(), interp);
    }
    int res = c->writeProc(c->writeClientData, buf, len, interp);
    // The overwrite waits until the write procedure has returned, so the output is unaffected, but
    // a caller that reads its own buffer again finds X bytes. It happens whether or not the write
    // succeeded.
    if (c->tt->scribble) std::memset(buf, 'X', (size_t)len);
    return res;
}
// The settings are tried in a fixed order: failFlush wins over hugeFlush, and hugeFlush over
// flushOut. Encoder and decoder flush alike.
extern "C" int Flush(Vok_ControlBlock ctrl, Tcl_Interp *interp, ClientData) {
    auto *c = static_cast<Ctrl *>(ctrl);
    Log(c->tt, c->encoder, "flush", -1, interp);
    if (c->tt->failFlush) {
        if (interp) Tcl_AppendResult(interp, "test flush failed", nullptr);
        return TCL_ERROR;
    }
    if (c->tt->hugeFlush) {
        // The zero bytes are a mapping that nothing touches but the reader:
        // a result that cannot take them costs no memory.
        static unsigned char one = 'x';
        // This single byte makes the total INT_MAX + 1, or 2147483648, one more than an int can
        // count, although each write on its own has a valid length.
        int res = c->writeProc(c->writeClientData, &one, 1, interp);
        if (res != TCL_OK) return res;
        // The mapping is read-only, so a write procedure that tried to change its input here would
        // crash.
        void *zeros = mmap(nullptr, INT_MAX, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                           -1, 0);
        if (zeros == MAP_FAILED) return TCL_ERROR;
        res = c->writeProc(c->writeClientData, static_cast<unsigned char *>(zeros), INT_MAX, interp);
        munmap(zeros, INT_MAX);
        return res;
    }
    // With no flush bytes configured, the write procedure isn't called at all.
    if (!c->tt->flushOut.empty()) {
        return c->writeProc(c->writeClientData,
                            reinterpret_cast<unsigned char *>(&c->tt->flushOut[0]),
                            (int)c->tt->flushOut.size(), interp);
    }
    return TCL_OK;
}
// Only logs: the transformer holds nothing back between calls, so there is no pending data to
// drop.
extern "C" void Clear(Vok_ControlBlock ctrl, ClientData) {
    auto *c = static_cast<Ctrl *>(ctrl);
    Log(c->tt, c->encoder, "clear", -1, nullptr);
}
// Installed only when maxRead differs from -2; any other value, zero and negatives included, is
// returned as configured.
extern "C" int MaxRead(Vok_ControlBlock ctrl, ClientData) {
    auto *c = static_cast<Ctrl *>(ctrl);
    Log(c->tt, c->encoder, "maxread", -1, nullptr);
    return c->tt->maxRead;
}

extern "C" void FreeTypes(ClientData) {
    while (allTypes != nullptr) {
        // The link must be read before the delete. The loop leaves the head null, so running it
        // again does nothing.
        TestType *n = allTypes->next;
        delete allTypes;
        allTypes = n;
    }
}

extern "C" int RegisterCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    // The command word, the name and whole option/value pairs always make an even count: 2 for a
    // bare name, 4 with one option.
    if (objc < 2 || objc % 2 != 0) {
        Tcl_WrongNumArgs(interp, 1, objv, "name ?option value ...?");
        return TCL_ERROR;
    }
    // The parentheses zero the plain members first, including the parts of type that are not
    // assigned below. Until the type is linked into the list, each error return has to delete it
    // itself.
    auto *tt = new TestType();
    tt->interp = interp;
    // -2 marks "no procedure", which leaves -1 usable as an answer that a script can configure.
    tt->maxRead = -2;
    tt->failOn = -1;
    tt->failFlush = 0;
    tt->dup = 0;
    tt->scribble = 0;
    tt->hugeFlush = 0;
    tt->name = Tcl_GetString(objv[1]);
    int bytewise = 0, withOptions = 1;
    Vok_SeekRatio ratio = {0, 0};
    for (int i = 2; i < objc; i += 2) {
        const char *opt = Tcl_GetString(objv[i]);
        int v = 0;
        // Handled ahead of the integer conversion because the value is a list: "3 4" sets upBytes
        // to 3 and downBytes to 4. -flushout comes early too, since its value is raw bytes.
        if (std::strcmp(opt, "-ratio") == 0) {
            Tcl_Obj *u, *d;
            // Tcl_ListObjIndex succeeds with a null element when the index is past the end, so a
            // list that is too short is caught by the null checks.
            if (Tcl_ListObjIndex(interp, objv[i + 1], 0, &u) != TCL_OK ||
                Tcl_ListObjIndex(interp, objv[i + 1], 1, &d) != TCL_OK || !u || !d ||
                Tcl_GetIntFromObj(interp, u, &ratio.upBytes) != TCL_OK ||
                Tcl_GetIntFromObj(interp, d, &ratio.downBytes) != TCL_OK) {
                delete tt;
                return TCL_ERROR;
            }
            continue;
        }
        if (std::strcmp(opt, "-flushout") == 0) {
            Tcl_Size n;
            unsigned char *b = Tcl_GetByteArrayFromObj(objv[i + 1], &n);
            tt->flushOut.assign(reinterpret_cast<char *>(b), (size_t)n);
            continue;
        }
        // The value is converted before the option name is looked at, so an unknown option with a
        // non-integer value reports the bad integer, not the bad option.
        if (Tcl_GetIntFromObj(interp, objv[i + 1], &v) != TCL_OK) {
            delete tt;
            return TCL_ERROR;
        }
        if (std::strcmp(opt, "-bytewise") == 0) bytewise = v;
        else if (std::strcmp(opt, "-options") == 0) withOptions = v;
        else if (std::strcmp(opt, "-maxread") == 0) tt->maxRead = v;
        else if (std::strcmp(opt, "-failon") == 0) tt->failOn = v;
        else if (std::strcmp(opt, "-failflush") == 0) tt->failFlush = v;
        else if (std::strcmp(opt, "-dup") == 0) tt->dup = v;
        else if (std::strcmp(opt, "-scribble") == 0) tt->scribble = v;
        else if (std::strcmp(opt, "-hugeflush") == 0) tt->hugeFlush = v;
        else {
            Tcl_AppendResult(interp, "bad option ", opt, nullptr);
            delete tt;
            return TCL_ERROR;
        }
    }
    Vok_TransformerType &t = tt->type;
    // Points into the type's own string, which stays put because the type lives on the heap and
    // its name isn't changed after this.
    t.name = tt->name.c_str();
    t.clientData = tt;
    t.options = withOptions ? const_cast<Vok_OptionProcs *>(Vok_ConverterOptions()) : nullptr;
    // Null entries stand for procedures the type lacks: bytewise leaves out the buffer conversion,
    // and a maxRead of -2 leaves out MaxRead.
    Vok_CodecProcs enc = {EncCreate, Delete, ConvertOne, bytewise ? nullptr : ConvertBuf,
                          Flush, Clear, tt->maxRead == -2 ? nullptr : MaxRead};
    Vok_CodecProcs dec = enc;
    dec.createProc = DecCreate;
    t.encoder = enc;
    t.decoder = dec;
    t.naturalRatio = ratio;
    // Linked before registration, so the type is freed at exit whatever code Vok_Register returns.
    // That code becomes the command's result, and the command itself still succeeds, so a script
    // can check a refusal.
    tt->next = allTypes;
    allTypes = tt;
    Tcl_SetObjResult(interp, Tcl_NewIntObj(Vok_Register(interp, &t)));
    return TCL_OK;
}

// Calls one of the stub table's byte helpers on a byte array; returns it.
extern "C" int HelpersCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "op bytes ?arg ...?");
        return TCL_ERROR;
    }
    const char *op = Tcl_GetString(objv[1]);
    Tcl_Size n;
    unsigned char *src = Tcl_GetByteArrayFromObj(objv[2], &n);
    // The helpers work in place, so they get a copy; the bytes of the Tcl object may be shared
    // with other values.
    std::string buf(reinterpret_cast<char *>(src), (size_t)n);
    auto *b = reinterpret_cast<unsigned char *>(&buf[0]);
    if (std::strcmp(op, "xor") == 0 && objc == 4) {
        Tcl_Size m;
        unsigned char *mask = Tcl_GetByteArrayFromObj(objv[3], &m);
        // The shorter length is used so that neither array is overrun: 5 bytes with a 3-byte mask
        // pass a length of 3.
        Vok_XorBuffer(b, mask, m < n ? m : n);
    } else if (std::strcmp(op, "shift") == 0 && objc == 5) {
        Tcl_Size m;
        int shift;
        unsigned char *in = Tcl_GetByteArrayFromObj(objv[3], &m);
        if (Tcl_GetIntFromObj(interp, objv[4], &shift) != TCL_OK) return TCL_ERROR;
        Vok_ShiftRegister(b, in, shift, n);
    } else if (std::strcmp(op, "flipshort") == 0) {
        Vok_FlipRegisterShort(b, n);
    } else if (std::strcmp(op, "fliplong") == 0) {
        Vok_FlipRegisterLong(b, n);
    } else {
        // Also reached by xor or shift with the wrong number of arguments, since the count is part
        // of their conditions.
        Tcl_AppendResult(interp, "bad op ", op, nullptr);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(b, n));
    return TCL_OK;
}

extern "C" int InitializedCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[]) {
    Tcl_SetObjResult(interp, Tcl_NewIntObj(Vok_IsInitialized(interp)));
    return TCL_OK;
}

// Guards the exit handler for the whole process: the extension may be initialised in several
// interpreters, but they share one list of types.
bool exitHandlerSet = false;

} // namespace

// ------------------------------------------------------------ loader tables
//
//   voktest::load table libName symbols num
//       Vok_LoadLibrary on the named table (made on first use, kept for the
//       process) with the symbol list and required count; an error carries
//       the loader's message.
//   voktest::loadfailed table     Vok_LoadFailed on the table.
//   voktest::handle table         0, failed or open: the state of its handle word.
//   voktest::slot table i         calls slot i as int(void), or "null".

namespace {

constexpr int kMaxSlots = 16;

// A table under a script-chosen name. Slot i is words[1 + i], because the handle word comes first
// in the array given to the loader.
struct LoadTable {
    void *words[1 + kMaxSlots]; // handle word, then the slots
    std::string name;
    LoadTable *next;
};

LoadTable *loadTables = nullptr; // kept for the process

// Never returns null: an unknown name gets a new table, so the commands that inspect a table also
// work on one that was never loaded.
LoadTable *FindTable(const char *name) {
    for (LoadTable *t = loadTables; t != nullptr; t = t->next) {
        if (t->name == name) return t;
    }
    // Value initialisation zeroes the words, so a fresh table reports handle "0" and every slot as
    // "null".
    auto *t = new LoadTable();
    t->name = name;
    t->next = loadTables;
    loadTables = t;
    return t;
}

extern "C" int LoadCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 5) {
        Tcl_WrongNumArgs(interp, 1, objv, "table libName symbols num");
        return TCL_ERROR;
    }
    Tcl_Size count;
    int num;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, objv[3], &count, &elems) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[4], &num) != TCL_OK) {
        return TCL_ERROR;
    }
    // Checked before the copy below, as both the symbol array and the table's slots are sized by
    // kMaxSlots.
    if (count > kMaxSlots) {
        Tcl_AppendResult(interp, "too many symbols", nullptr);
        return TCL_ERROR;
    }
    // The extra element leaves room for the terminating null when all 16 names are given. The
    // strings still belong to the list elements.
    char *symbols[kMaxSlots + 1];
    for (int i = 0; i < count; i++) symbols[i] = Tcl_GetString(elems[i]);
    symbols[count] = nullptr;
    LoadTable *t = FindTable(Tcl_GetString(objv[1]));
    return Vok_LoadLibrary(interp, Tcl_GetString(objv[2]), t->words, symbols, num);
}

extern "C" int LoadFailedCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "table");
        return TCL_ERROR;
    }
    Vok_LoadFailed(FindTable(Tcl_GetString(objv[1]))->words);
    return TCL_OK;
}

extern "C" int HandleCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "table");
        return TCL_ERROR;
    }
    void *h = FindTable(Tcl_GetString(objv[1]))->words[0];
    // Null reads as "0" and the marker value -114 as "failed"; anything else counts as an open
    // handle.
    const char *state = h == nullptr ? "0" : h == reinterpret_cast<void *>(intptr_t{-114})
                                                 ? "failed" : "open";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(state, -1));
    return TCL_OK;
}

extern "C" int SlotCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    int i;
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "table index");
        return TCL_ERROR;
    }
    if (Tcl_GetIntFromObj(interp, objv[2], &i) != TCL_OK) return TCL_ERROR;
    // Accepts 0 to 15. Since slot 0 is words[1], no index can reach the handle word and call it as
    // a function.
    if (i < 0 || i >= kMaxSlots) {
        Tcl_AppendResult(interp, "bad slot index", nullptr);
        return TCL_ERROR;
    }
    void *addr = FindTable(Tcl_GetString(objv[1]))->words[1 + i];
    if (addr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("null", -1));
        return TCL_OK;
    }
    int (*fn)(void);
    // Copies the address bits because C++ does not guarantee a cast from an object pointer to a
    // function pointer. The symbol must really be an int function without arguments; nothing here
    // can check that.
    std::memcpy(&fn, &addr, sizeof fn);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(fn()));
    return TCL_OK;
}

void LoaderCommandsInit(Tcl_Interp *interp) {
    Tcl_CreateObjCommand(interp, "voktest::load", LoadCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "voktest::loadfailed", LoadFailedCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "voktest::handle", HandleCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "voktest::slot", SlotCmd, nullptr, nullptr);
}

} // namespace

// Entry point that Tcl's load command finds by name, hence the C linkage and default visibility.
extern "C" __attribute__((visibility("default"))) int Voktest_Init(Tcl_Interp *interp) {
    // Must come first: with stubs, the Tcl calls below go through the table this fills in. The Vok
    // table likewise has to be ready before a script can run any of the commands.
    if (Tcl_InitStubs(interp, "8.6-10", 0) == nullptr) return TCL_ERROR;
    if (Vok_InitStubs(interp, "2.1", 0) == nullptr) return TCL_ERROR;
    if (!exitHandlerSet) {
        Tcl_CreateExitHandler(FreeTypes, nullptr);
        exitHandlerSet = true;
    }
    Tcl_CreateObjCommand(interp, "voktest::register", RegisterCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "voktest::helpers", HelpersCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "voktest::initialized", InitializedCmd, nullptr, nullptr);
    // Set after the commands, whose creation also creates the voktest namespace that this variable
    // needs. Initialising again in the same interpreter empties the log.
    Tcl_SetVar2(interp, "::voktest::log", nullptr, "", TCL_GLOBAL_ONLY);
    LoaderCommandsInit(interp);
    return Tcl_PkgProvide(interp, "Voktest", "1.0");
}
