// radix.cpp -- bin, oct and hex: one codec written once, every byte a
// fixed-width group of digits; the members differ only in their table row.
//
// Encoders are stateless; decoders keep the partial group between runs.

#include "codec.h"

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdio>

namespace {

// One member of the family.
struct RadixSpec {
    const char *name;    // command name
    int width;           // digits per byte
    int bits;            // bits per digit
    int maxFirst;        // largest value of a group's first digit
    Vok_SeekRatio ratio; // naturalRatio
};

//                                name   width bits maxFirst ratio
constexpr RadixSpec kBin = {"bin", 8, 1, 1, {1, 8}};
constexpr RadixSpec kOct = {"oct", 3, 3, 3, {1, 3}};
constexpr RadixSpec kHex = {"hex", 2, 4, 15, {1, 2}};

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr unsigned char kIllegal = 0xFF;

// Digit strings of all 256 bytes, most significant digit first, packed
// without terminators so that a byte's digits are one small copy.
template <const RadixSpec &S>
struct EncodeTable {
    std::array<std::array<char, S.width>, 256> row{};
    constexpr EncodeTable() {
        for (int b = 0; b < 256; b++) {
            for (int k = 0; k < S.width; k++) {
                int shift = (S.width - 1 - k) * S.bits;
                row[b][k] = kDigits[(b >> shift) & ((1 << S.bits) - 1)];
            }
        }
    }
};

// Value of each accepted digit character, kIllegal for the rest.
template <const RadixSpec &S>
struct DecodeTable {
    std::array<unsigned char, 256> value{};
    constexpr DecodeTable() {
        for (int c = 0; c < 256; c++) value[c] = kIllegal;
        for (int v = 0; v < (1 << S.bits); v++) {
            value[(unsigned char)kDigits[v]] = (unsigned char)v;
            if (v >= 10) value[(unsigned char)(kDigits[v] + ('a' - 'A'))] = (unsigned char)v;
        }
    }
};

struct EncoderBlock {
    Vok_WriteProc *writeProc;   // output procedure
    ClientData writeClientData; // its client data
};

struct DecoderBlock {
    Vok_WriteProc *writeProc;   // output procedure
    ClientData writeClientData; // its client data
    uint8_t digitCount;         // digits of the current group so far
    uint8_t partialByte;        // their values at their shifts
};

// The character is shown quoted when printable (DEL included), else in hex.
void IllegalCharacter(Tcl_Interp *interp, int c, const char *codec) {
    char msg[48];
    std::snprintf(msg, sizeof msg,
                  (c >= 0x20 && c <= 0x7F) ? "illegal character '%c' found in input"
                                           : "illegal character 0x%02x found in input",
                  c);
    vok::CodecError(interp, msg, codec);
}

// The most output a whole value is encoded into at once.
constexpr Tcl_Size kWholeMost = 4096;

template <const RadixSpec &S>
struct Radix {
    static constexpr EncodeTable<S> enc{};
    static constexpr DecodeTable<S> dec{};

    static int EncConvert(Vok_ControlBlock ctrl, int character, Tcl_Interp *interp,
                          ClientData) {
        auto *b = static_cast<EncoderBlock *>(ctrl);
        const char *digits = enc.row[character & 0xFF].data();
        return b->writeProc(b->writeClientData,
                            reinterpret_cast<unsigned char *>(const_cast<char *>(digits)),
                            S.width, interp);
    }

    // Encodes in chunks of at most kChunk output bytes, so the work buffer
    // stays small and hot whatever the size of the run.
    static constexpr int kChunk = 65536;

    static int EncConvertBuf(Vok_ControlBlock ctrl, unsigned char *buffer, int bufLen,
                             Tcl_Interp *interp, ClientData) {
        auto *b = static_cast<EncoderBlock *>(ctrl);
        unsigned char local[kChunk];
        // Straight into a command's result where it lends room, else
        // through the work buffer.
        vok::Output out(b->writeProc, b->writeClientData, interp, local, kChunk);
        constexpr int perChunk = kChunk / S.width;
        int i = 0;
        do {
            int n = bufLen - i < perChunk ? bufLen - i : perChunk;
            int got;
            unsigned char *p = out.Room(n * S.width, n * S.width, &got);
            if (p == nullptr) return TCL_ERROR;
            for (int k = 0; k < n; k++, p += S.width) {
                std::memcpy(p, enc.row[buffer[i + k]].data(), S.width);
            }
            int res = out.Advance(n * S.width);
            if (res != TCL_OK) return res;
            i += n;
        } while (i < bufLen);
        return out.Flush();
    }

    static int EncFlush(Vok_ControlBlock, Tcl_Interp *, ClientData) { return TCL_OK; }

    // A small value encoded straight into the command result.
    static int EncWhole(const unsigned char *bytes, Tcl_Size length, Tcl_Interp *interp) {
        // An empty value leaves the run to reset the result.
        if (length == 0 || length > kWholeMost / S.width) return -1;
        unsigned char *p = VokSmallResultRoom(interp, length * S.width);
        for (Tcl_Size k = 0; k < length; k++, p += S.width) {
            std::memcpy(p, enc.row[bytes[k]].data(), S.width);
        }
        return TCL_OK;
    }

    // One decoding step; false for an illegal character (state unchanged),
    // otherwise *done tells whether the group completed a byte.
    static bool Step(DecoderBlock *b, unsigned char c, bool *done, unsigned char *byte) {
        unsigned v = dec.value[c];
        if (v == kIllegal || (b->digitCount == 0 && v > (unsigned)S.maxFirst)) return false;
        b->partialByte |= (uint8_t)(v << ((S.width - 1 - b->digitCount) * S.bits));
        if (++b->digitCount == S.width) {
            *byte = b->partialByte;
            *done = true;
            b->digitCount = 0;
            b->partialByte = 0;
        } else {
            *done = false;
        }
        return true;
    }

    static int DecConvert(Vok_ControlBlock ctrl, int character, Tcl_Interp *interp,
                          ClientData) {
        auto *b = static_cast<DecoderBlock *>(ctrl);
        bool done;
        unsigned char byte;
        if (!Step(b, (unsigned char)(character & 0xFF), &done, &byte)) {
            IllegalCharacter(interp, character & 0xFF, S.name);
            return TCL_ERROR;
        }
        return done ? b->writeProc(b->writeClientData, &byte, 1, interp) : TCL_OK;
    }

    // Decodes in chunks of at most kChunk output bytes, straight into a
    // command's result where it can, else through a work buffer: nothing
    // is allocated for the size of the run.
    static constexpr int kInPerChunk = (kChunk - 1) * S.width;

    // Hex digits 32 at a time into 16 bytes, as long as every one is a
    // digit; returns the bytes made (a multiple of 16, at most groups).
    static int HexBlocks(const unsigned char *in, int groups, unsigned char *out) {
        int g = 0;
#if defined(__SSE2__)
        const __m128i flip = _mm_set1_epi8((char)0x80);
        const __m128i lowFF = _mm_set1_epi16(0x00FF);
        for (; g + 16 <= groups; g += 16, in += 32, out += 16) {
            __m128i v[2];
            int bad = 0;
            for (int h = 0; h < 2; h++) {
                __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * h));
                // '0'..'9' and, folded to lower case, 'a'..'f', by signed
                // compares of the offsets moved into the signed range.
                __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
                __m128i isDigit = _mm_cmplt_epi8(_mm_xor_si128(d, flip),
                                                 _mm_set1_epi8((char)(0x80 + 10)));
                __m128i l = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)),
                                         _mm_set1_epi8('a'));
                __m128i isLetter = _mm_cmplt_epi8(_mm_xor_si128(l, flip),
                                                  _mm_set1_epi8((char)(0x80 + 6)));
                bad |= _mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) ^ 0xFFFF;
                v[h] = _mm_or_si128(_mm_and_si128(isDigit, d),
                                    _mm_and_si128(isLetter, _mm_add_epi8(l, _mm_set1_epi8(10))));
            }
            if (bad != 0) break;
            // Each 16-bit lane holds high digit, low digit: high << 4 | low.
            __m128i b0 = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v[0], lowFF), 4),
                                      _mm_srli_epi16(v[0], 8));
            __m128i b1 = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v[1], lowFF), 4),
                                      _mm_srli_epi16(v[1], 8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(b0, b1));
        }
#else
        (void)in;
        (void)groups;
        (void)out;
#endif
        return g;
    }

    // The byte of a whole group of digits; bit 7 of *bad is set when a
    // digit is not one or the first is too large.
    static inline unsigned char Group(const unsigned char *in, unsigned *bad) {
        unsigned acc = 0, ill = 0;
        for (int k = 0; k < S.width; k++) {
            unsigned v = dec.value[in[k]];
            ill |= v;
            acc = (acc << S.bits) | v;
        }
        if constexpr (S.maxFirst < (1 << S.bits) - 1) {
            ill |= (unsigned)(dec.value[in[0]] > (unsigned)S.maxFirst) << 7;
        }
        *bad |= ill;
        return (unsigned char)acc;
    }

    static int DecConvertBuf(Vok_ControlBlock ctrl, unsigned char *buffer, int bufLen,
                             Tcl_Interp *interp, ClientData) {
        auto *b = static_cast<DecoderBlock *>(ctrl);
        unsigned char local[kChunk];
        vok::Output sink(b->writeProc, b->writeClientData, interp, local, kChunk);
        int i = 0;
        while (i < bufLen) {
            int end = bufLen - i < kInPerChunk ? bufLen : i + kInPerChunk;
            // The bytes the chunk completes, the group begun before it
            // included: a result sized from the digits is not grown.
            int bound = (b->digitCount + (end - i)) / S.width;
            int got;
            unsigned char *out = bound > 0 ? sink.Room(bound, bound, &got) : local;
            if (out == nullptr) return TCL_ERROR;
            int n = 0;
            bool bad = false;
            while (i < end) {
                if (b->digitCount == 0) {
                    // Whole groups, four at a time, one check for the four.
                    const unsigned char *in = buffer + i;
                    unsigned char *o = out + n;
                    int groups = (end - i) / S.width;
                    int g = 0;
                    if constexpr (S.width == 2) {
                        g = HexBlocks(in, groups, o);
                        in += 2 * g;
                        o += g;
                    }
                    for (; g + 4 <= groups; g += 4, in += 4 * S.width, o += 4) {
                        // Written before the check: room is there, and
                        // bytes not counted are overwritten.
                        unsigned bad = 0;
                        o[0] = Group(in, &bad);
                        o[1] = Group(in + S.width, &bad);
                        o[2] = Group(in + 2 * S.width, &bad);
                        o[3] = Group(in + 3 * S.width, &bad);
                        if (bad & 0x80) break;
                    }
                    n += g;
                    i += g * S.width;
                    if (i >= end) break;
                }
                if (b->digitCount == 0 && end - i >= S.width) {
                    // A whole group: decode it without touching the state.
                    unsigned acc = 0, illegal = 0;
                    for (int k = 0; k < S.width; k++) {
                        unsigned v = dec.value[buffer[i + k]];
                        illegal |= v;
                        acc = (acc << S.bits) | v;
                    }
                    if ((illegal & 0x80) == 0 && dec.value[buffer[i]] <= (unsigned)S.maxFirst) {
                        out[n++] = (unsigned char)acc;
                        i += S.width;
                        continue;
                    }
                }
                bool done;
                if (!Step(b, buffer[i], &done, out + n)) {
                    bad = true;
                    break;
                }
                n += done;
                i++;
            }
            // The bytes before a bad character are written, as the
            // byte-wise path writes them; the message is the decoder's.
            int res = bound > 0 ? sink.Advance(n) : TCL_OK;
            if (res == TCL_OK) res = sink.FlushTo(bad ? nullptr : interp);
            if (bad) {
                IllegalCharacter(interp, buffer[i], S.name);
                return TCL_ERROR;
            }
            if (res != TCL_OK) return res;
        }
        return TCL_OK;
    }

    static int DecFlush(Vok_ControlBlock ctrl, Tcl_Interp *interp, ClientData) {
        auto *b = static_cast<DecoderBlock *>(ctrl);
        if (b->digitCount == 0) return TCL_OK;
        unsigned char byte = b->partialByte;
        b->digitCount = 0;
        b->partialByte = 0;
        return b->writeProc(b->writeClientData, &byte, 1, interp);
    }

    static void DecClear(Vok_ControlBlock ctrl, ClientData) {
        auto *b = static_cast<DecoderBlock *>(ctrl);
        b->digitCount = 0;
        b->partialByte = 0;
    }

    static inline Vok_TransformerType type = {
        S.name,                          /* name */
        const_cast<RadixSpec *>(&S),     /* clientData: the member */
        nullptr, /* options: set by the initialiser */
        {
            vok::CreateZeroedBlock<EncoderBlock>, /* createProc */
            VokSharedRelease,                     /* deleteProc */
            EncConvert,                           /* convertProc */
            EncConvertBuf,                        /* convertBufProc */
            EncFlush,                             /* flushProc */
            VokSharedNoClear,                     /* clearProc */
            nullptr,                              /* maxReadProc */
        },
        {
            vok::CreateZeroedBlock<DecoderBlock>, /* createProc */
            VokSharedRelease,                     /* deleteProc */
            DecConvert,                           /* convertProc */
            DecConvertBuf,                        /* convertBufProc */
            DecFlush,                             /* flushProc */
            DecClear,                             /* clearProc */
            nullptr,                              /* maxReadProc */
        },
        S.ratio, /* naturalRatio */
    };
};

// The encoders' blocks in place, and a small value of any member (the
// type's client data) encoded in one go.
int EncWhole(const unsigned char *bytes, Tcl_Size length, Vok_Options, Tcl_Interp *interp,
             ClientData cd) {
    if (cd == &kHex) return Radix<kHex>::EncWhole(bytes, length, interp);
    if (cd == &kOct) return Radix<kOct>::EncWhole(bytes, length, interp);
    if (cd == &kBin) return Radix<kBin>::EncWhole(bytes, length, interp);
    return -1;
}

constexpr Vok_BlockInPlace kEncoderInPlace = {
    vok::CreateZeroedBlock<EncoderBlock>, VokSharedRelease, vok::ZeroedBlockSize<EncoderBlock>,
    vok::PlaceZeroedBlock<EncoderBlock>, nullptr, EncWhole};

void RegisterInPlace() {
    VokRegisterBlockInPlace(&kEncoderInPlace);
    VokRegisterBlockInPlace(&vok::kZeroedInPlace<DecoderBlock>);
}

} // namespace

extern "C" {

int VokInit_Bin(Tcl_Interp *interp) {
    RegisterInPlace();
    return VokRegisterWithOptions(interp, &Radix<kBin>::type, Vok_ConverterOptions());
}
int VokInit_Oct(Tcl_Interp *interp) {
    RegisterInPlace();
    return VokRegisterWithOptions(interp, &Radix<kOct>::type, Vok_ConverterOptions());
}
int VokInit_Hex(Tcl_Interp *interp) {
    RegisterInPlace();
    return VokRegisterWithOptions(interp, &Radix<kHex>::type, Vok_ConverterOptions());
}

} // extern "C"
