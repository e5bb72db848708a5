// base64.cpp -- uuencode and base64: the 3-to-4 alphabet family, written
// once and instantiated per alphabet.
//
// Every three bytes become four characters of a 64-character alphabet and
// a 65th character pads the last group. base64 breaks its output into lines
// of 76 characters and its decoder skips line breaks and other noise;
// uuencode has no line structure and skips nothing. Runs are encoded and
// decoded whole groups at a time into a local output buffer, through
// tables of character pairs and of per-position digit values; what a run
// begins or ends inside a group goes the byte-wise way.

#include "alphabet.h"

#include <algorithm>
#include <array>

namespace {

// XX: not in the alphabet (bit 7 set).
constexpr char XX = static_cast<char>(0x80);

// base64: character code -> 6-bit value.
constexpr char kBase64Reverse[256] = {
//           _0  _1  _2  _3  _4  _5  _6  _7  _8  _9  _A  _B  _C  _D  _E  _F
    /* 0_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* 1_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* 2_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, 62, XX, XX, XX, 63,  // .!"#$%&'()*+,-./
    /* 3_ */ 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, XX, XX, XX, XX, XX, XX,  // 0123456789:;<=>?
    /* 4_ */ XX,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14,  // @ABCDEFGHIJKLMNO
    /* 5_ */ 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, XX, XX, XX, XX, XX,  // PQRSTUVWXYZ[\]^_
    /* 6_ */ XX, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,  // `abcdefghijklmno
    /* 7_ */ 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, XX, XX, XX, XX, XX,  // pqrstuvwxyz{|}~.
    /* 8_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* 9_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* A_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* B_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* C_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* D_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* E_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* F_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
};

// uuencode: character code -> 6-bit value (the space is not accepted).
constexpr char kUuReverse[256] = {
//           _0  _1  _2  _3  _4  _5  _6  _7  _8  _9  _A  _B  _C  _D  _E  _F
    /* 0_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* 1_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* 2_ */ XX,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,  // .!"#$%&'()*+,-./
    /* 3_ */ 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,  // 0123456789:;<=>?
    /* 4_ */ 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,  // @ABCDEFGHIJKLMNO
    /* 5_ */ 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,  // PQRSTUVWXYZ[\]^_
    /* 6_ */  0, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // `abcdefghijklmno
    /* 7_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // pqrstuvwxyz{|}~.
    /* 8_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* 9_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* A_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* B_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* C_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* D_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* E_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
    /* F_ */ XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX,  // ................
};

// Index = 6-bit value; index 64 is the padding character.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr char kUuAlphabet[] =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_~";

// One member of the family.
struct AlphabetSpec {
    const char *name;      // command name
    const char *alphabet;  // 65 characters, the last one pads
    const char *reverse;   // 256 entries, bit 7 set outside the alphabet
    int quadsPerLine;      // groups per output line, 0: no lines
    bool skipNoise;        // the decoder ignores characters outside the alphabet
};

//                                    name        alphabet         reverse       line  skip
constexpr AlphabetSpec kBase64 = {"base64", kBase64Alphabet, kBase64Reverse, 19, true};
constexpr AlphabetSpec kUu = {"uuencode", kUuAlphabet, kUuReverse, 0, false};

// The reverse table must invert the alphabet, and know nothing else.
constexpr bool Inverts(const char *alphabet, const char *reverse) {
    int known = 0;
    for (int c = 0; c < 256; c++) known += (reverse[c] & 0x80) ? 0 : 1;
    if (known != 64 || !(reverse[(unsigned char)alphabet[64]] & 0x80)) return false;
    for (int v = 0; v < 64; v++) {
        if (reverse[(unsigned char)alphabet[v]] != v) return false;
    }
    return true;
}
static_assert(sizeof kBase64Alphabet == 66 && sizeof kUuAlphabet == 66, "65 characters");
static_assert(Inverts(kBase64Alphabet, kBase64Reverse), "base64 reverse table");
static_assert(Inverts(kUuAlphabet, kUuReverse), "uuencode reverse table");

constexpr char kIllegalCharacter[] = "illegal character found in input";
constexpr char kIllegalPadding[] = "illegal padding inside the string";

struct EncoderBlock {
    Vok_WriteProc *writeProc;    // output procedure
    ClientData writeClientData;  // its client data
    uint8_t count;               // bytes in group (0 to 2 between calls)
    unsigned char group[3];      // the current group, zero beyond count
    int32_t quadsOnLine;         // groups on the current output line (base64)
};

struct DecoderBlock {
    Vok_WriteProc *writeProc;    // output procedure
    ClientData writeClientData;  // its client data
    uint8_t count;               // characters in group (0 to 3 between calls;
                                 // 4 after a group that failed)
    unsigned char group[4];      // the current group, zero beyond count
    uint8_t paddingSeen;         // a group with padding has been decoded
};

using vok::CodecError;

// Codec procedures, declared through the contract's types.
Vok_ClearCtrlBlockProc EncClear;
Vok_ClearCtrlBlockProc DecClear;

// A cleared encoder starts a new output line: the channel clears it when
// it is repositioned, and every position it can seek to starts a line.
void EncClear(Vok_ControlBlock ctrl, ClientData) {
    auto *b = static_cast<EncoderBlock *>(ctrl);
    b->count = 0;
    std::memset(b->group, 0, sizeof b->group);
    b->quadsOnLine = 0;
}

void DecClear(Vok_ControlBlock ctrl, ClientData) {
    auto *b = static_cast<DecoderBlock *>(ctrl);
    b->count = 0;
    std::memset(b->group, 0, sizeof b->group);
    b->paddingSeen = 0;
}

// Character pairs of all 12-bit values: half a group in one lookup.
struct PairTable {
    std::array<std::array<char, 2>, 4096> pair{};
    constexpr explicit PairTable(const char *alphabet) {
        for (int v = 0; v < 4096; v++) pair[v] = {alphabet[v >> 6], alphabet[v & 63]};
    }
};

// The 6-bit value of each character, placed at the bits of its position in
// a group of four; kNotData for every character that is not a digit.
constexpr uint32_t kNotData = 0x80000000u;
struct QuadTable {
    std::array<std::array<uint32_t, 256>, 4> at{};
    constexpr explicit QuadTable(const char *reverse) {
        for (int k = 0; k < 4; k++) {
            for (int c = 0; c < 256; c++) {
                unsigned char v = (unsigned char)reverse[c];
                at[k][c] = (v & 0x80) ? kNotData : (uint32_t)v << (18 - 6 * k);
            }
        }
    }
};

// Stores v at out, most significant byte first, in one store.
inline void StoreBigEndian(unsigned char *out, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    std::memcpy(out, &v, 4);
}

template <const AlphabetSpec &S>
struct Alphabet {
    static constexpr PairTable kPairs{S.alphabet};
    static constexpr QuadTable kQuads{S.reverse};

    // Seeking steps by whole output lines (57 bytes : 76 characters and the
    // line feed) when the text has lines, else by groups (3 : 4). Positions
    // are those of the text as this encoder lays it out.
    static constexpr Vok_SeekRatio SeekRatio() {
        if (S.quadsPerLine == 0) return {3, 4};
        return {3 * S.quadsPerLine, 4 * S.quadsPerLine + 1};
    }
    static_assert(S.quadsPerLine == 0 || SeekRatio().upBytes == 57, "base64 lines of 57 bytes");

    // Encodes k complete groups of in into 4 k characters at out.
    static void EncodeGroups(const unsigned char *in, int k, unsigned char *out) {
        for (int g = 0; g < k; g++, in += 3, out += 4) {
            uint32_t v = (uint32_t)in[0] << 16 | (uint32_t)in[1] << 8 | in[2];
            std::memcpy(out, kPairs.pair[v >> 12].data(), 2);
            std::memcpy(out + 2, kPairs.pair[v & 0xFFF].data(), 2);
        }
    }

    // Encodes the complete group and writes it, with the line feed that
    // ends every full base64 line.
    [[gnu::noinline]] static int EncodeGroup(EncoderBlock *b, Tcl_Interp *interp) {
        unsigned char quad[5];
        EncodeGroups(b->group, 1, quad);
        b->count = 0;
        std::memset(b->group, 0, sizeof b->group);
        int n = 4;
        if (S.quadsPerLine != 0 && ++b->quadsOnLine == S.quadsPerLine) {
            b->quadsOnLine = 0;
            quad[n++] = '\n';
        }
        return b->writeProc(b->writeClientData, quad, n, interp);
    }

    static int EncConvert(Vok_ControlBlock ctrl, int character, Tcl_Interp *interp,
                          ClientData) {
        auto *b = static_cast<EncoderBlock *>(ctrl);
        unsigned count = b->count;
        b->group[count] = (unsigned char)character;
        if (count < 2) {
            b->count = (uint8_t)(count + 1);
            return TCL_OK;
        }
        return EncodeGroup(b, interp);
    }

    // The same encoding over a run: the rest of a line (or of the output
    // block) at a time into the run's output buffer. The output is
    // identical to the byte-wise one.
    static int EncConvertBuf(Vok_ControlBlock ctrl, unsigned char *buffer, int bufLen,
                             Tcl_Interp *interp, ClientData) {
        auto *b = static_cast<EncoderBlock *>(ctrl);
        int i = 0;
        // Finishes a group started by an earlier run.
        while (i < bufLen && b->count != 0) {
            int res = EncConvert(ctrl, buffer[i++], interp, nullptr);
            if (res != TCL_OK) return res;
        }
        vok::RunOutput out{b->writeProc, b->writeClientData, interp};
        while (bufLen - i >= 3) {
            int k = std::min((bufLen - i) / 3, (vok::RunOutput::kSize - out.n) / 4 + 1);
            if (S.quadsPerLine != 0) k = std::min(k, (int)(S.quadsPerLine - b->quadsOnLine));
            EncodeGroups(buffer + i, k, out.buf + out.n);
            i += 3 * k;
            out.n += 4 * k;
            if (S.quadsPerLine != 0 && (b->quadsOnLine += k) == S.quadsPerLine) {
                b->quadsOnLine = 0;
                out.buf[out.n++] = '\n';
            }
            int res = out.WriteIfFull();
            if (res != TCL_OK) return res;
        }
        int res = out.Write();
        if (res != TCL_OK) return res;
        for (; i < bufLen; i++) {
            res = EncConvert(ctrl, buffer[i], interp, nullptr);
            if (res != TCL_OK) return res;
        }
        return TCL_OK;
    }

    // Writes the last group with its padding; base64 always ends its last
    // line, even after no input at all, except over a file that goes on
    // after it: there a complete last line (or nothing written) is left as
    // it is, so that the file's next line stays whole.
    static int EncFlush(Vok_ControlBlock ctrl, Tcl_Interp *interp, ClientData) {
        auto *b = static_cast<EncoderBlock *>(ctrl);
        if (S.quadsPerLine != 0 && b->count == 0 && b->quadsOnLine == 0 &&
            VokCodecOverwrites(b->writeProc, b->writeClientData)) {
            return TCL_OK;
        }
        if (b->count > 0) {
            unsigned char quad[4];
            vok::Split3to4(b->group, quad, b->count);
            vok::ApplyEncoding(quad, 4, S.alphabet);
            b->count = 0;
            std::memset(b->group, 0, sizeof b->group);
            int res = b->writeProc(b->writeClientData, quad, 4, interp);
            if (res != TCL_OK) return res;
        }
        if (S.quadsPerLine == 0) return TCL_OK;
        b->quadsOnLine = 0;
        unsigned char lf = '\n';
        return b->writeProc(b->writeClientData, &lf, 1, interp);
    }

    // Decodes the first n characters of the group into out (at most three
    // bytes); *got is set to their number. The group is decoded in a copy,
    // so a group that fails stays as it was read.
    [[gnu::noinline]] static int DecodeGroup(DecoderBlock *b, int n, unsigned char *out, int *got,
                                             Tcl_Interp *interp) {
        unsigned char values[4];
        std::memcpy(values, b->group, sizeof values);
        int padCount = 0;
        if (vok::ReverseEncoding(values, n, S.reverse, S.alphabet[64], &padCount) != 0) {
            return CodecError(interp, kIllegalCharacter, S.name);
        }
        if (padCount > 0) b->paddingSeen = 1;
        unsigned char bytes[3];
        vok::Merge4to3(values, bytes);
        b->count = 0;
        std::memset(b->group, 0, sizeof b->group);
        std::memcpy(out, bytes, 3);
        *got = 3 - padCount;
        return TCL_OK;
    }

    // Characters that are not stored: line breaks and noise (base64 only).
    static bool Skipped(unsigned char c) {
        return S.skipNoise &&
               (c == '\r' || c == '\n' ||
                ((S.reverse[c] & 0x80) && c != (unsigned char)S.alphabet[64]));
    }

    [[gnu::noinline]] static int DecRefuse(DecoderBlock *b, Tcl_Interp *interp) {
        if (b->paddingSeen) return CodecError(interp, kIllegalPadding, S.name);
        // A group that failed still fills the block: keep failing rather
        // than store past it, until clearProc starts afresh.
        return CodecError(interp, kIllegalCharacter, S.name);
    }

    // One character: stored, skipped, or completing a group whose bytes go
    // to out (*got of them, else 0).
    static int DecStep(DecoderBlock *b, unsigned char c, unsigned char *out, int *got,
                       Tcl_Interp *interp) {
        *got = 0;
        if (Skipped(c)) return TCL_OK;
        unsigned count = b->count;
        if (b->paddingSeen || count >= 4) return DecRefuse(b, interp);
        b->group[count] = c;
        if (count < 3) {
            b->count = (uint8_t)(count + 1);
            return TCL_OK;
        }
        b->count = 4;
        return DecodeGroup(b, 4, out, got, interp);
    }

    static int DecConvert(Vok_ControlBlock ctrl, int character, Tcl_Interp *interp,
                          ClientData) {
        auto *b = static_cast<DecoderBlock *>(ctrl);
        unsigned char bytes[3];
        int got;
        if (DecStep(b, (unsigned char)character, bytes, &got, interp) != TCL_OK) return TCL_ERROR;
        return got > 0 ? b->writeProc(b->writeClientData, bytes, got, interp) : TCL_OK;
    }

    // Decodes a run: between groups, four data characters at a time
    // straight into the run's output buffer; everything else (line breaks,
    // noise, padding, a group begun by an earlier run, bad characters) one
    // character at a time, as the byte-wise path does.
    static int DecConvertBuf(Vok_ControlBlock ctrl, unsigned char *buffer, int bufLen,
                             Tcl_Interp *interp, ClientData) {
        auto *b = static_cast<DecoderBlock *>(ctrl);
        vok::RunOutput out(b->writeProc, b->writeClientData, interp);
        const auto &q = kQuads.at;
        auto fast = [&](int i) {
            int stop = std::min(bufLen - 3, i + 4 * ((vok::RunOutput::kSize - out.n) / 3 + 1));
            unsigned char *o = out.buf + out.n;
            // Two groups at a time while both are data, then one.
            for (; i + 4 < stop; i += 8, o += 6) {
                const unsigned char *c = buffer + i;
                uint32_t v = q[0][c[0]] | q[1][c[1]] | q[2][c[2]] | q[3][c[3]];
                uint32_t w = q[0][c[4]] | q[1][c[5]] | q[2][c[6]] | q[3][c[7]];
                if ((v | w) & kNotData) break;
                // Four bytes a store; the fourth is overwritten by the next
                // group or lies past the bytes held.
                StoreBigEndian(o, v << 8);
                StoreBigEndian(o + 3, w << 8);
            }
            for (; i < stop; i += 4, o += 3) {
                const unsigned char *c = buffer + i;
                uint32_t v = q[0][c[0]] | q[1][c[1]] | q[2][c[2]] | q[3][c[3]];
                if (v & kNotData) break;
                StoreBigEndian(o, v << 8);
            }
            out.n = (int)(o - out.buf);
            return i;
        };
        return vok::DecodeRun(
            out, buffer, bufLen, [b] { return b->count == 0 && !b->paddingSeen; }, fast,
            [b, interp](unsigned char c, unsigned char *to, int *got) {
                return DecStep(b, c, to, got, interp);
            });
    }

    // Decodes a last group of two or three characters, with or without its
    // padding; a single leftover character is an error.
    static int DecFlush(Vok_ControlBlock ctrl, Tcl_Interp *interp, ClientData) {
        auto *b = static_cast<DecoderBlock *>(ctrl);
        if (b->count == 0) return TCL_OK;
        unsigned char bytes[3];
        int got;
        if (DecodeGroup(b, b->count, bytes, &got, interp) != TCL_OK) return TCL_ERROR;
        return b->writeProc(b->writeClientData, bytes, got, interp);
    }

    static inline Vok_TransformerType type = {
        S.name,  /* name */
        nullptr, /* clientData */
        nullptr, /* options: set by the initialiser */
        {
            vok::CreateZeroedBlock<EncoderBlock>, /* createProc */
            VokSharedRelease, /* deleteProc */
            EncConvert,       /* convertProc */
            EncConvertBuf,    /* convertBufProc */
            EncFlush,         /* flushProc */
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
        SeekRatio(), /* naturalRatio */
    };
};

} // namespace

extern "C" {

int VokInit_UU(Tcl_Interp *interp) {
    vok::RegisterZeroedInPlace<EncoderBlock, DecoderBlock>();
    return VokRegisterWithOptions(interp, &Alphabet<kUu>::type, Vok_ConverterOptions());
}

int VokInit_B64(Tcl_Interp *interp) {
    vok::RegisterZeroedInPlace<EncoderBlock, DecoderBlock>();
    return VokRegisterWithOptions(interp, &Alphabet<kBase64>::type, Vok_ConverterOptions());
}

} // extern "C"
