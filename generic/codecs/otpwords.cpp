// otpwords.cpp -- otp_words: the six-word code of one-time passwords (RFC
// 2289). Every eight bytes become six dictionary words that carry the 64
// bits and a 2-bit checksum, one group of six words a line.
//
// The decoder folds letter case and the look-alike digits 0, 1 and 5,
// takes blanks, tabs, line feeds and commas as separators, and checks the
// checksum of every group.

#include "alphabet.h"

namespace {

constexpr int kWords = 2048;
constexpr int kFirstLong = 571; // slot of the first four-letter word

// Slots of four characters, NUL-padded (the fifth byte only terminates).
constexpr char kDictionary[kWords][5] = {
#include "otpwordlist.inc"
};

constexpr int Compare4(const char *a, const char *b) {
    for (int i = 0; i < 4; i++) {
        if (a[i] != b[i]) return (unsigned char)a[i] < (unsigned char)b[i] ? -1 : 1;
        if (a[i] == '\0') return 0;
    }
    return 0;
}

constexpr int Length4(const char *w) {
    int n = 0;
    while (n < 4 && w[n] != '\0') n++;
    return n;
}

// The lookup's binary search relies on both ranges being sorted, and on
// the split between short and four-letter words.
constexpr bool DictionaryInOrder() {
    for (int i = 0; i < kWords; i++) {
        int n = Length4(kDictionary[i]);
        if (n == 0 || (i < kFirstLong ? n > 3 : n != 4)) return false;
        if (i != 0 && i != kFirstLong && Compare4(kDictionary[i - 1], kDictionary[i]) >= 0) {
            return false;
        }
    }
    return true;
}
static_assert(DictionaryInOrder(), "dictionary ranges sorted and split at slot 571");

// A word of up to four characters as a number, first character highest and
// missing ones zero: numbers compare as the words do, byte by byte.
constexpr uint32_t Key(const char *w) {
    uint32_t k = 0;
    for (int i = 0; i < 4; i++) k = k << 8 | (unsigned char)w[i];
    return k;
}

struct KeyTable {
    uint32_t key[kWords] = {};
    constexpr KeyTable() {
        for (int i = 0; i < kWords; i++) key[i] = Key(kDictionary[i]);
    }
};
constexpr KeyTable kKeys{};

// A group as bits: 64 data bits, 2 checksum bits, and room for the three
// bytes an extraction at bit 65 reads.
constexpr int kGroupBytes = 11;

// ORs the low length bits of value in at bit position start.
void InsertBits(unsigned char *buf, int start, int length, unsigned value) {
    VOK_ASSERT("otpcode", length <= 11);
    VOK_ASSERT("otpcode", start >= 0);
    VOK_ASSERT("otpcode", length >= 0);
    VOK_ASSERT("otpcode", start +length <= 66);
    uint32_t y = (value & ((1u << length) - 1)) << (24 - length - start % 8);
    unsigned char *p = buf + start / 8;
    p[0] |= (unsigned char)(y >> 16);
    p[1] |= (unsigned char)(y >> 8);
    p[2] |= (unsigned char)y;
}

unsigned ExtractBits(const unsigned char *buf, int start, int length) {
    VOK_ASSERT("otpcode", length <= 11);
    VOK_ASSERT("otpcode", start >= 0);
    VOK_ASSERT("otpcode", length >= 0);
    VOK_ASSERT("otpcode", start +length <= 66);
    const unsigned char *p = buf + start / 8;
    uint32_t x = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    return (x >> (24 - length - start % 8)) & ((1u << length) - 1);
}

// Sum of the 32 two-bit fields of the 64 data bits, modulo 4.
unsigned Checksum(const unsigned char *bits) {
    unsigned sum = 0;
    for (int i = 0; i < 8; i++) {
        unsigned b = bits[i];
        sum += (b >> 6) + ((b >> 4) & 3) + ((b >> 2) & 3) + (b & 3);
    }
    return sum & 3;
}

using vok::CodecError;
constexpr char kCodec[] = "otp_words"; // the detail of its error codes

struct EncoderBlock {
    Vok_WriteProc *writeProc;   // output procedure
    ClientData writeClientData; // its client data
    int32_t count;              // bytes in group (0 to 8)
    unsigned char group[8];     // the bytes of the current group
};

struct DecoderBlock {
    Vok_WriteProc *writeProc;   // output procedure
    ClientData writeClientData; // its client data
    int32_t charCount;          // characters of the word being read (0 to 4)
    int32_t wordCount;          // words completed in the group (0 to 6)
    char words[6][5];           // the words, folded, NUL-terminated
    uint8_t lengths[6];         // characters of each completed word
};

void ResetEncoder(EncoderBlock *b) {
    b->count = 0;
    std::memset(b->group, 0, sizeof b->group);
}

void ResetDecoder(DecoderBlock *b) {
    b->charCount = 0;
    b->wordCount = 0;
    std::memset(b->words, 0, sizeof b->words);
    std::memset(b->lengths, 0, sizeof b->lengths);
}

// Codec procedures, declared through the contract's types.
Vok_ClearCtrlBlockProc EncClear;
Vok_FlushTransformProc EncodeGroup;
Vok_TransformCharacterProc EncConvert;
Vok_ClearCtrlBlockProc DecClear;
Vok_FlushTransformProc DecodeGroup;
Vok_TransformCharacterProc DecConvert;

void EncClear(Vok_ControlBlock ctrl, ClientData) { ResetEncoder(static_cast<EncoderBlock *>(ctrl)); }

// Writes the six words of a complete group, separated by single blanks.
// Also the encoder's flushProc.
int EncodeGroup(Vok_ControlBlock ctrl, Tcl_Interp *interp, ClientData) {
    auto *b = static_cast<EncoderBlock *>(ctrl);
    if (b->count == 0) return TCL_OK;
    if (b->count != 8) {
        return CodecError(interp, "input string must be a multiple of 64-bits", kCodec);
    }
    unsigned char bits[kGroupBytes] = {};
    std::memcpy(bits, b->group, 8);
    InsertBits(bits, 64, 2, Checksum(bits));
    unsigned char line[6 * 5];
    int n = 0;
    for (int i = 0; i < 6; i++) {
        const char *word = kDictionary[ExtractBits(bits, 11 * i, 11)];
        int len = Length4(word);
        std::memcpy(line + n, word, (size_t)len);
        n += len;
        if (i < 5) line[n++] = ' ';
    }
    int res = b->writeProc(b->writeClientData, line, n, interp);
    if (res == TCL_OK) ResetEncoder(b);
    return res;
}

// A group is encoded when the ninth byte arrives (or at the end), so the
// line feed goes between groups, never after the last one.
int EncConvert(Vok_ControlBlock ctrl, int character, Tcl_Interp *interp, ClientData cd) {
    auto *b = static_cast<EncoderBlock *>(ctrl);
    if (b->count == 8) {
        int res = EncodeGroup(ctrl, interp, cd);
        if (res != TCL_OK) return res;
        unsigned char lf = '\n';
        res = b->writeProc(b->writeClientData, &lf, 1, interp);
        if (res != TCL_OK) return res;
    }
    b->group[b->count++] = (unsigned char)character;
    return TCL_OK;
}

void DecClear(Vok_ControlBlock ctrl, ClientData) { ResetDecoder(static_cast<DecoderBlock *>(ctrl)); }

// The slot of a folded word, or -1. Words of one to three letters are
// searched among the short words, four-letter words among the long ones.
// A word holding a NUL is none of them.
int Lookup(const char *word, int length) {
    if (length < 1 || length > 4 || Length4(word) != length) return -1;
    uint32_t key = Key(word);
    int lo = length < 4 ? 0 : kFirstLong;
    int hi = length < 4 ? kFirstLong - 1 : kWords - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        uint32_t k = kKeys.key[mid];
        if (k == key) return mid;
        if (key < k) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return -1;
}

// Turns six words into eight bytes, checking the checksum. Also the
// decoder's flushProc: the last word of the input needs no separator.
// A group that fails stays in the block.
int DecodeGroup(Vok_ControlBlock ctrl, Tcl_Interp *interp, ClientData) {
    auto *b = static_cast<DecoderBlock *>(ctrl);
    if (b->wordCount == 5 && b->charCount > 0) {
        b->lengths[5] = (uint8_t)b->charCount;
        b->charCount = 0;
        b->wordCount = 6;
    }
    if (b->wordCount == 0 && b->charCount == 0) return TCL_OK;
    if (b->wordCount != 6) return CodecError(interp, "too few words", kCodec);
    unsigned char bits[kGroupBytes] = {};
    for (int i = 0; i < 6; i++) {
        int slot = Lookup(b->words[i], b->lengths[i]);
        if (slot < 0) {
            if (interp != nullptr) {
                Tcl_DString msg;
                Tcl_DStringInit(&msg);
                Tcl_DStringAppend(&msg, "unknown word \"", -1);
                vok::AppendBytesAsText(&msg, reinterpret_cast<unsigned char *>(b->words[i]),
                                       b->lengths[i]);
                Tcl_DStringAppend(&msg, "\"", 1);
                Tcl_DStringResult(interp, &msg);
            }
            return vok::ErrorCode(interp, vok::kData, kCodec);
        }
        InsertBits(bits, 11 * i, 11, (unsigned)slot);
    }
    if (Checksum(bits) != ExtractBits(bits, 64, 2)) {
        return CodecError(interp, "parity error", kCodec);
    }
    int res = b->writeProc(b->writeClientData, bits, 8, interp);
    if (res == TCL_OK) ResetDecoder(b);
    return res;
}

int DecConvert(Vok_ControlBlock ctrl, int character, Tcl_Interp *interp, ClientData cd) {
    auto *b = static_cast<DecoderBlock *>(ctrl);
    unsigned char c = (unsigned char)character;
    if (b->wordCount == 6) {
        int res = DecodeGroup(ctrl, interp, cd);
        if (res != TCL_OK) return res;
    }
    if (c >= 0x80) return CodecError(interp, "invalid character", kCodec);
    if (c == '\t' || c == '\n' || c == ' ' || c == ',') {
        if (b->charCount == 0) return CodecError(interp, "empty word", kCodec);
        b->lengths[b->wordCount++] = (uint8_t)b->charCount;
        b->charCount = 0;
        return TCL_OK;
    }
    if (b->charCount == 4) return CodecError(interp, "word too long", kCodec);
    if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 'a' + 'A');
    switch (c) {
    case '0': c = 'O'; break;
    case '1': c = 'L'; break;
    case '5': c = 'S'; break;
    default: break;
    }
    b->words[b->wordCount][b->charCount++] = (char)c;
    b->words[b->wordCount][b->charCount] = '\0';
    return TCL_OK;
}

Vok_TransformerType otpWordsType = {
    "otp_words", /* name */
    nullptr,     /* clientData */
    nullptr,     /* options: set by the initialiser */
    {
        vok::CreateZeroedBlock<EncoderBlock>, /* createProc */
        VokSharedRelease, /* deleteProc */
        EncConvert,       /* convertProc */
        vok::ConvertRunByteWise<EncConvert>, /* convertBufProc */
        EncodeGroup,      /* flushProc */
        EncClear,         /* clearProc */
        nullptr,          /* maxReadProc */
    },
    {
        vok::CreateZeroedBlock<DecoderBlock>, /* createProc */
        VokSharedRelease, /* deleteProc */
        DecConvert,       /* convertProc */
        vok::ConvertRunByteWise<DecConvert>, /* convertBufProc */
        DecodeGroup,      /* flushProc */
        DecClear,         /* clearProc */
        nullptr,          /* maxReadProc */
    },
    {0, 0}, /* naturalRatio */
};

} // namespace

extern "C" int VokInit_OTP_WORDS(Tcl_Interp *interp) {
    vok::RegisterZeroedInPlace<EncoderBlock, DecoderBlock>();
    return VokRegisterWithOptions(interp, &otpWordsType, Vok_ConverterOptions());
}
