// ascii85.cpp -- ascii85: every four bytes as five base-85 digits from "!"
// to "u", a group of four zero bytes as "z".
//
// No delimiters and no line breaks; a last group of n bytes becomes n + 1
// digits. Runs go whole groups at a time into a local output buffer; what a
// run begins or ends inside a group, and bad groups, go the byte-wise way.

#include "alphabet.h"

namespace {

constexpr unsigned char kFirstDigit = '!'; // digit value 0
constexpr unsigned char kLastDigit = 'u';  // digit value 84
constexpr char kMaxGroup[] = "s8W-!";     // the digits of 2^32 - 1

struct EncoderBlock {
    Vok_WriteProc *writeProc;   // output procedure
    ClientData writeClientData; // its client data
    uint8_t count;              // bytes held (0 to 3 between calls)
    unsigned char group[4];     // the current group, zero beyond count
};

struct DecoderBlock {
    Vok_WriteProc *writeProc;   // output procedure
    ClientData writeClientData; // its client data
    uint8_t count;              // characters held (0 to 4 between calls;
                                // 5 after a group that failed)
    unsigned char group[5];     // the current group, zero beyond count
};

// Clearing is the same for both directions: the write members first, then
// a count and a group of bytes.
template <typename Block>
void Clear(Vok_ControlBlock ctrl, ClientData) {
    auto *b = static_cast<Block *>(ctrl);
    b->count = 0;
    std::memset(b->group, 0, sizeof b->group);
}

// The five digits of v, most significant first.
void Digits(uint32_t v, unsigned char out[5]) {
    for (int i = 4; i >= 0; i--) {
        out[i] = (unsigned char)(kFirstDigit + v % 85);
        v /= 85;
    }
}

uint32_t BigEndian(const unsigned char g[4]) {
    return (uint32_t)g[0] << 24 | (uint32_t)g[1] << 16 | (uint32_t)g[2] << 8 | g[3];
}

// Codec procedures, declared through the contract's types.
Vok_TransformCharacterProc EncConvert;
Vok_TransformBufferProc EncConvertBuf;
Vok_FlushTransformProc EncFlush;
Vok_TransformCharacterProc DecConvert;
Vok_TransformBufferProc DecConvertBuf;
Vok_FlushTransformProc DecFlush;

int EncConvert(Vok_ControlBlock ctrl, int character, Tcl_Interp *interp, ClientData) {
    auto *b = static_cast<EncoderBlock *>(ctrl);
    b->group[b->count++] = (unsigned char)character;
    if (b->count < 4) return TCL_OK;
    uint32_t v = BigEndian(b->group);
    b->count = 0;
    std::memset(b->group, 0, sizeof b->group);
    if (v == 0) {
        unsigned char z = 'z';
        return b->writeProc(b->writeClientData, &z, 1, interp);
    }
    unsigned char out[5];
    Digits(v, out);
    return b->writeProc(b->writeClientData, out, 5, interp);
}

// Encodes a run: whole groups of four bytes into the run's output buffer;
// a group begun by an earlier run, and the bytes after the last whole
// group, go the byte-wise way.
int EncConvertBuf(Vok_ControlBlock ctrl, unsigned char *buffer, int bufLen, Tcl_Interp *interp,
                  ClientData cd) {
    auto *b = static_cast<EncoderBlock *>(ctrl);
    int i = 0;
    while (i < bufLen && b->count != 0) {
        int res = EncConvert(ctrl, buffer[i++], interp, cd);
        if (res != TCL_OK) return res;
    }
    vok::RunOutput out(b->writeProc, b->writeClientData, interp);
    for (; bufLen - i >= 4; i += 4) {
        uint32_t v = BigEndian(buffer + i);
        if (v == 0) {
            out.buf[out.n++] = 'z';
        } else {
            Digits(v, out.buf + out.n);
            out.n += 5;
        }
        int res = out.WriteIfFull();
        if (res != TCL_OK) return res;
    }
    int res = out.Write();
    for (; res == TCL_OK && i < bufLen; i++) res = EncConvert(ctrl, buffer[i], interp, cd);
    return res;
}

// A last group of n bytes (zero-filled) is written as its first n + 1
// digits, never as "z".
int EncFlush(Vok_ControlBlock ctrl, Tcl_Interp *interp, ClientData) {
    auto *b = static_cast<EncoderBlock *>(ctrl);
    if (b->count == 0) return TCL_OK;
    int n = b->count;
    unsigned char out[5];
    Digits(BigEndian(b->group), out);
    b->count = 0;
    std::memset(b->group, 0, sizeof b->group);
    return b->writeProc(b->writeClientData, out, n + 1, interp);
}

// Checks the n characters of a group: all digits, and not above the
// digits of 2^32 - 1; a last group of fewer than five (atEnd) is compared
// completed with the highest digit, as it is decoded. Sets the message
// when there is an interpreter.
bool CheckGroup(const DecoderBlock *b, int n, bool atEnd, Tcl_Interp *interp) {
    const char *why = nullptr;
    for (int i = 0; i < n; i++) {
        if (b->group[i] < kFirstDigit || b->group[i] > kLastDigit) {
            why = atEnd ? "' at end of input (illegal characters)"
                        : "' in input (illegal characters)";
            break;
        }
    }
    if (why == nullptr) {
        unsigned char full[5];
        std::memcpy(full, b->group, (size_t)n);
        std::memset(full + n, kLastDigit, (size_t)(5 - n));
        if (std::memcmp(full, kMaxGroup, 5) > 0) why = "' in input (> 2^32-1)";
    }
    if (why == nullptr) return true;
    if (interp != nullptr) {
        Tcl_DString msg;
        Tcl_DStringInit(&msg);
        Tcl_DStringAppend(&msg, "illegal quintuple '", -1);
        vok::AppendBytesAsText(&msg, b->group, n);
        Tcl_DStringAppend(&msg, why, -1);
        Tcl_DStringResult(interp, &msg);
        vok::ErrorCode(interp, vok::kData, "ascii85");
    }
    return false;
}

// The value of five digits, modulo 2^32.
uint32_t Value(const unsigned char g[5]) {
    uint32_t v = 0;
    for (int i = 0; i < 5; i++) v = v * 85 + (uint32_t)(g[i] - kFirstDigit);
    return v;
}

// Writes the n most significant bytes of v.
int WriteValue(DecoderBlock *b, uint32_t v, int n, Tcl_Interp *interp) {
    unsigned char out[4] = {(unsigned char)(v >> 24), (unsigned char)(v >> 16),
                            (unsigned char)(v >> 8), (unsigned char)v};
    b->count = 0;
    std::memset(b->group, 0, sizeof b->group);
    return b->writeProc(b->writeClientData, out, n, interp);
}

// Puts the four bytes of v at out, most significant first.
void PutValue(uint32_t v, unsigned char *out) {
    out[0] = (unsigned char)(v >> 24);
    out[1] = (unsigned char)(v >> 16);
    out[2] = (unsigned char)(v >> 8);
    out[3] = (unsigned char)v;
}

// One character: stored, or completing a group (or a "z") whose four
// bytes go to out (*got is then 4, else 0).
int DecStep(DecoderBlock *b, unsigned char c, unsigned char *out, int *got, Tcl_Interp *interp) {
    *got = 0;
    // A group that failed still fills the block: report it again rather
    // than store past it, until clearProc starts afresh.
    if (b->count == 5) {
        CheckGroup(b, 5, false, interp);
        return TCL_ERROR;
    }
    if (b->count == 0 && c == 'z') {
        std::memset(out, 0, 4);
        *got = 4;
        return TCL_OK;
    }
    b->group[b->count++] = c;
    if (b->count < 5) return TCL_OK;
    if (!CheckGroup(b, 5, false, interp)) return TCL_ERROR;
    PutValue(Value(b->group), out);
    b->count = 0;
    std::memset(b->group, 0, sizeof b->group);
    *got = 4;
    return TCL_OK;
}

int DecConvert(Vok_ControlBlock ctrl, int character, Tcl_Interp *interp, ClientData) {
    auto *b = static_cast<DecoderBlock *>(ctrl);
    unsigned char bytes[4];
    int got;
    if (DecStep(b, (unsigned char)character, bytes, &got, interp) != TCL_OK) return TCL_ERROR;
    return got > 0 ? b->writeProc(b->writeClientData, bytes, got, interp) : TCL_OK;
}

// Decodes a run: between groups, a "z" or five digits whose value fits 32
// bits at a time straight into the run's output buffer; everything else
// (a group begun by an earlier run, bad or too large groups, the end of
// the run) one character at a time, as the byte-wise path does.
int DecConvertBuf(Vok_ControlBlock ctrl, unsigned char *buffer, int bufLen, Tcl_Interp *interp,
                  ClientData) {
    auto *b = static_cast<DecoderBlock *>(ctrl);
    vok::RunOutput out(b->writeProc, b->writeClientData, interp);
    auto fast = [&](int i) {
        unsigned char *o = out.buf + out.n;
        unsigned char *end = out.buf + vok::RunOutput::kSize;
        while (o < end && i < bufLen) {
            const unsigned char *c = buffer + i;
            if (c[0] == 'z') {
                std::memset(o, 0, 4);
                o += 4;
                i++;
                continue;
            }
            if (bufLen - i < 5) break;
            uint32_t d0 = c[0] - kFirstDigit, d1 = c[1] - kFirstDigit, d2 = c[2] - kFirstDigit,
                     d3 = c[3] - kFirstDigit, d4 = c[4] - kFirstDigit;
            if (d0 > 84 || d1 > 84 || d2 > 84 || d3 > 84 || d4 > 84) break;
            uint64_t v = (((uint64_t)d0 * 85 + d1) * 85 + d2) * 85 * 85 + d3 * 85 + d4;
            if (v > 0xFFFFFFFFu) break;
            PutValue((uint32_t)v, o);
            o += 4;
            i += 5;
        }
        out.n = (int)(o - out.buf);
        return i;
    };
    return vok::DecodeRun(
        out, buffer, bufLen, [b] { return b->count == 0; }, fast,
        [b, interp](unsigned char c, unsigned char *to, int *got) {
            return DecStep(b, c, to, got, interp);
        });
}

// A last group of n + 1 digits gives back n bytes: the missing digits
// count as the highest digit, which rounds the value up to those bytes.
int DecFlush(Vok_ControlBlock ctrl, Tcl_Interp *interp, ClientData) {
    auto *b = static_cast<DecoderBlock *>(ctrl);
    int count = b->count;
    if (count == 0) return TCL_OK;
    if (count == 5) {
        if (!CheckGroup(b, 5, false, interp)) return TCL_ERROR;
        return WriteValue(b, Value(b->group), 4, interp);
    }
    if (count == 1) {
        return vok::CodecError(interp, "partial character sequence at end to "
                                       "short (2 characters required at least)",
                               "ascii85");
    }
    if (!CheckGroup(b, count, true, interp)) return TCL_ERROR;
    unsigned char full[5];
    std::memcpy(full, b->group, (size_t)count);
    std::memset(full + count, kLastDigit, (size_t)(5 - count));
    return WriteValue(b, Value(full), count - 1, interp);
}

Vok_TransformerType ascii85Type = {
    "ascii85", /* name */
    nullptr,   /* clientData */
    nullptr,   /* options: set by the initialiser */
    {
        vok::CreateZeroedBlock<EncoderBlock>, /* createProc */
        VokSharedRelease,     /* deleteProc */
        EncConvert,           /* convertProc */
        EncConvertBuf,        /* convertBufProc */
        EncFlush,             /* flushProc */
        Clear<EncoderBlock>,  /* clearProc */
        nullptr,              /* maxReadProc */
    },
    {
        vok::CreateZeroedBlock<DecoderBlock>, /* createProc */
        VokSharedRelease,     /* deleteProc */
        DecConvert,           /* convertProc */
        DecConvertBuf,        /* convertBufProc */
        DecFlush,             /* flushProc */
        Clear<DecoderBlock>,  /* clearProc */
        nullptr,              /* maxReadProc */
    },
    {0, 0}, /* naturalRatio */
};

} // namespace

extern "C" int VokInit_Ascii85(Tcl_Interp *interp) {
    vok::RegisterZeroedInPlace<EncoderBlock, DecoderBlock>();
    return VokRegisterWithOptions(interp, &ascii85Type, Vok_ConverterOptions());
}
