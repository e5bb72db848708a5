// qp.cpp -- quoted-printable, the MIME content transfer encoding: printable
// characters pass, every other byte becomes "=XX", lines longer than 75
// characters are broken with a soft line break ("=" at the end of the
// line), and white space before a line end is protected.
//
// The encoder collects one output line at a time; besides the MIME rules
// it escapes a "." alone at the start of a line and a line beginning with
// "From ". Every carriage return of the input is data and is written as
// "=0D", so the text holds none: the decoder drops the carriage returns of
// CRLF line ends (text from other programs) and every byte string comes
// back from a round trip. The decoder is a three-state machine.

#include "alphabet.h"

#include <array>

namespace {

constexpr int kLineLimit = 75;   // a line this long is broken before the next character
constexpr int kLineBuffer = 84;  // at most 79 are used: 74, one escape and "=\n"
constexpr char kHexDigits[] = "0123456789ABCDEF";

struct EncoderBlock {
    Vok_WriteProc *writeProc;        // output procedure
    ClientData writeClientData;      // its client data
    int32_t lineLength;              // characters collected in line
    unsigned char line[kLineBuffer]; // the current output line, zero beyond lineLength
};

enum DecoderState : int32_t {
    kNormal = 0,   // plain text
    kEscape = 1,   // after "="
    kOneDigit = 2, // after "=" and one hexadecimal digit
};

struct DecoderBlock {
    Vok_WriteProc *writeProc;   // output procedure
    ClientData writeClientData; // its client data
    int32_t state;              // a DecoderState
    uint8_t value;              // the first digit's value in kOneDigit
};

void ResetLine(EncoderBlock *b) {
    b->lineLength = 0;
    std::memset(b->line, 0, sizeof b->line);
}

void Append(EncoderBlock *b, const char *text, int n) {
    std::memcpy(b->line + b->lineLength, text, (size_t)n);
    b->lineLength += n;
}

// Codec procedures, declared through the contract's types.
Vok_ClearCtrlBlockProc EncClear;
Vok_FlushTransformProc EmitLine;
Vok_TransformBufferProc EncConvertBuf;
Vok_ClearCtrlBlockProc DecClear;
Vok_TransformCharacterProc DecConvert;
Vok_TransformBufferProc DecConvertBuf;
Vok_FlushTransformProc DecFlush;

void EncClear(Vok_ControlBlock ctrl, ClientData) { ResetLine(static_cast<EncoderBlock *>(ctrl)); }

// Writes the collected line. A line without its line feed gets a soft line
// break; a line whose last character before the line feed is a blank or a
// tab keeps it behind a soft line break. A line that cannot be written is
// kept. Also the encoder's flushProc.
int EmitLine(Vok_ControlBlock ctrl, Tcl_Interp *interp, ClientData) {
    auto *b = static_cast<EncoderBlock *>(ctrl);
    int n = b->lineLength;
    if (n == 0) return TCL_OK;
    if (b->line[n - 1] != '\n') {
        Append(b, "=\n", 2);
    } else if (n > 1 && (b->line[n - 2] == ' ' || b->line[n - 2] == '\t')) {
        b->lineLength = n - 1;
        Append(b, "=\n\n", 3);
    }
    int res = b->writeProc(b->writeClientData, b->line, b->lineLength, interp);
    if (res == TCL_OK) ResetLine(b);
    return res;
}

// The encoding of each byte but the line feed: four bytes stored at once,
// of which len count. Tab and "!".."~" but "=" pass, the rest is "=XX".
struct EncodeTable {
    unsigned char bytes[256][4]{};
    uint8_t len[256]{};
    constexpr EncodeTable() {
        for (int c = 0; c < 256; c++) {
            if (c == '\t' || (c >= ' ' && c <= '~' && c != '=')) {
                bytes[c][0] = (unsigned char)c;
                len[c] = 1;
            } else {
                bytes[c][0] = '=';
                bytes[c][1] = (unsigned char)kHexDigits[c >> 4];
                bytes[c][2] = (unsigned char)kHexDigits[c & 0x0F];
                len[c] = 3;
            }
        }
    }
};
constexpr EncodeTable kEncode{};

// The most bytes one line takes at the output, stores past its end
// included: 74 + an escape + "=\n", rounded up.
constexpr int kLineRoom = 84;
static_assert(kLineRoom <= kLineBuffer && kLineRoom < vok::RunOutput::kRoom,
              "a line fits the block's buffer and the run's output");

// Encodes a run a line at a time, the line being made at the output: the
// line the block holds goes on there, and the line still open at the end
// of the run goes back into the block. A line is broken before the
// character that finds 75 characters in it; the line beginnings "." and
// "From " are escaped once the character after them comes, so that a run
// ending right behind one decides nothing. The bytes of the run leave in
// blocks; a write that fails ends the run with its message.
int EncConvertBuf(Vok_ControlBlock ctrl, unsigned char *buffer, int bufLen, Tcl_Interp *interp,
                  ClientData) {
    auto *b = static_cast<EncoderBlock *>(ctrl);
    vok::RunOutput out(b->writeProc, b->writeClientData, interp);
    int n = b->lineLength;
    std::memcpy(out.buf, b->line, (size_t)n);
    ResetLine(b);
    int i = 0;
    for (;;) {
        unsigned char *o = out.buf + out.n; // the line
        for (;;) {
            if (i == bufLen) {
                Append(b, reinterpret_cast<const char *>(o), n);
                return out.Write();
            }
            if (n >= kLineLimit) {
                o[n] = '=';
                o[n + 1] = '\n';
                n += 2;
                break;
            }
            // Line beginnings that mail transports could take for
            // something else: "From " is five characters that pass.
            if (n == 1 && o[0] == '.') {
                std::memcpy(o, "=2E", 3);
                n = 3;
            } else if (n == 5 && o[0] == 'F' && std::memcmp(o, "From ", 5) == 0) {
                std::memcpy(o, "=46rom ", 7);
                n = 7;
            }
            unsigned char c = buffer[i++];
            if (c == '\n') {
                if (n > 0 && (o[n - 1] == ' ' || o[n - 1] == '\t')) {
                    std::memcpy(o + n, "=\n\n", 3);
                    n += 3;
                } else {
                    o[n++] = '\n';
                }
                break;
            }
            std::memcpy(o + n, kEncode.bytes[c], 4);
            n += kEncode.len[c];
        }
        out.n += n;
        n = 0;
        if (out.n > vok::RunOutput::kRoom - kLineRoom && out.Write() != TCL_OK) return TCL_ERROR;
    }
}

void DecClear(Vok_ControlBlock ctrl, ClientData) {
    auto *b = static_cast<DecoderBlock *>(ctrl);
    b->state = kNormal;
    b->value = 0;
}

// Value of each hexadecimal digit, -1 for every other character.
struct HexTable {
    std::array<int8_t, 256> value{};
    constexpr HexTable() {
        for (int c = 0; c < 256; c++) value[c] = -1;
        for (int v = 0; v < 16; v++) {
            value[(unsigned char)kHexDigits[v]] = (int8_t)v;
            if (v >= 10) value[(unsigned char)(kHexDigits[v] + ('a' - 'A'))] = (int8_t)v;
        }
    }
};
constexpr HexTable kHex{};

int HexValue(unsigned char c) { return kHex.value[c]; }

// The characters the decoder passes unchanged in plain text: tab, line
// feed, and "!".."~" but "=", and the blank.
struct PlainTable {
    std::array<bool, 256> plain{};
    constexpr PlainTable() {
        for (int c = ' '; c <= '~'; c++) plain[c] = c != '=';
        plain['\t'] = plain['\n'] = true;
    }
};
constexpr PlainTable kPlain{};

using vok::CodecError;
constexpr char kCodec[] = "quoted-printable"; // the detail of its error codes

// One step of the decoder: TCL_OK with *out set to the byte to write or
// to -1 for none, or TCL_ERROR with the message (the state stays).
int DecodeStep(DecoderBlock *b, unsigned char c, int *out, Tcl_Interp *interp) {
    *out = -1;
    int v;
    switch (b->state) {
    case kNormal:
        if (c == '\r') return TCL_OK;
        if (c == '=') {
            b->state = kEscape;
            return TCL_OK;
        }
        if (c == '\t' || c == '\n' || (c >= ' ' && c <= '~')) {
            *out = c;
            return TCL_OK;
        }
        return CodecError(interp, "expecting character in range [!..~]", kCodec);
    case kEscape:
        if (c == '\n') {
            b->state = kNormal; // soft line break
            return TCL_OK;
        }
        if (c == '\r') return TCL_OK;
        if ((v = HexValue(c)) < 0) return CodecError(interp, "expecting hexadecimal digit", kCodec);
        b->value = (uint8_t)v;
        b->state = kOneDigit;
        return TCL_OK;
    default:
        if ((v = HexValue(c)) < 0) return CodecError(interp, "expecting hexadecimal digit", kCodec);
        *out = b->value * 16 + v;
        b->state = kNormal;
        return TCL_OK;
    }
}

int DecConvert(Vok_ControlBlock ctrl, int character, Tcl_Interp *interp, ClientData) {
    auto *b = static_cast<DecoderBlock *>(ctrl);
    int out;
    if (DecodeStep(b, (unsigned char)character, &out, interp) != TCL_OK) return TCL_ERROR;
    if (out < 0) return TCL_OK;
    unsigned char byte = (unsigned char)out;
    return b->writeProc(b->writeClientData, &byte, 1, interp);
}

// Decodes a run into the run's output buffer: in plain text, runs of
// plain characters and complete escapes "=XX" at a time; everything else
// (carriage returns, soft line breaks, an escape begun by an earlier run
// or cut by the end of this one, bad characters) one character at a time,
// as the byte-wise path does. What was decoded before a failure is
// written before the failure is returned.
int DecConvertBuf(Vok_ControlBlock ctrl, unsigned char *buffer, int bufLen, Tcl_Interp *interp,
                  ClientData) {
    auto *b = static_cast<DecoderBlock *>(ctrl);
    vok::RunOutput out(b->writeProc, b->writeClientData, interp);
    auto fast = [&](int i) {
        unsigned char *o = out.buf + out.n;
        unsigned char *end = out.buf + vok::RunOutput::kSize;
        while (i < bufLen && o < end) {
            unsigned char c = buffer[i];
            if (kPlain.plain[c]) {
                *o++ = c;
                i++;
                continue;
            }
            if (c != '=' || bufLen - i < 3) break;
            int hi = HexValue(buffer[i + 1]), lo = HexValue(buffer[i + 2]);
            if ((hi | lo) < 0) break;
            *o++ = (unsigned char)(hi * 16 + lo);
            i += 3;
        }
        out.n = (int)(o - out.buf);
        return i;
    };
    // The decoder's message stands; a failing write adds its own.
    return vok::DecodeRun(
        out, buffer, bufLen, [b] { return b->state == kNormal; }, fast,
        [b, interp](unsigned char c, unsigned char *to, int *got) {
            int byte;
            if (DecodeStep(b, c, &byte, interp) != TCL_OK) return TCL_ERROR;
            *to = (unsigned char)byte;
            *got = byte >= 0 ? 1 : 0;
            return TCL_OK;
        });
}

int DecFlush(Vok_ControlBlock ctrl, Tcl_Interp *interp, ClientData) {
    auto *b = static_cast<DecoderBlock *>(ctrl);
    switch (b->state) {
    case kNormal:
        b->value = 0;
        return TCL_OK;
    case kEscape:
        return CodecError(interp, "expecting addition characters", kCodec);
    default:
        return CodecError(interp, "expecting another hexadecimal digit", kCodec);
    }
}

Vok_TransformerType qpType = {
    "quoted-printable", /* name */
    nullptr,            /* clientData */
    nullptr,            /* options: set by the initialiser */
    {
        vok::CreateZeroedBlock<EncoderBlock>, /* createProc */
        VokSharedRelease, /* deleteProc */
        vok::ConvertByteAsRun<EncConvertBuf>, /* convertProc */
        EncConvertBuf,    /* convertBufProc */
        EmitLine,         /* flushProc */
        EncClear,         /* clearProc */
        nullptr,          /* maxReadProc */
    },
    {
        vok::CreateZeroedBlock<DecoderBlock>, /* createProc */
        VokSharedRelease, /* deleteProc */
        DecConvert,       /* convertProc */
        DecConvertBuf,    /* convertBufProc */
        DecFlush,         /* flushProc */
        DecClear,         /* clearProc */
        nullptr,          /* maxReadProc */
    },
    {0, 0}, /* naturalRatio */
};

} // namespace

extern "C" int VokInit_QP(Tcl_Interp *interp) {
    vok::RegisterZeroedInPlace<EncoderBlock, DecoderBlock>();
    return VokRegisterWithOptions(interp, &qpType, Vok_ConverterOptions());
}
