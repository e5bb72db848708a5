// crc.cpp -- the checksums: crc (the CRC-24 of OpenPGP, built in and
// table-driven), crc-zlib (zlib's CRC-32, least significant byte first)
// and adler (zlib's Adler-32, most significant byte first).
//
// Each is one digest description; the digest framework (digest.cpp) does
// the rest. The two zlib checksums call zlib through the zf table.

#include "codec.h"
#include "loader.h"

namespace {

// ------------------------------------------------------------------ CRC-24

constexpr uint32_t kCrc24Poly = 0x864CFBu; // x^24 + this
constexpr uint32_t kCrc24Init = 0xB704CEu;

// One entry per byte value: the register contribution of the byte shifted
// through the polynomial. Only the low 24 bits of an entry matter.
//
// The run update folds in four bytes at a time with four derived tables
// that work on a 32-bit register holding the CRC in its top 24 bits:
// crcSlices[0][n] is entry n moved up by 8 bits, crcSlices[k][n] the same
// followed by k zero bytes.
//
// Computed at compile time, like every other table of the package.
struct Crc24Tables {
    uint32_t table[256];
    uint32_t slices[4][256];
};

constexpr Crc24Tables BuildCrcTables() {
    Crc24Tables t{};
    t.table[0] = 0;
    t.table[1] = kCrc24Poly;
    for (int i = 1; i < 128; i++) {
        uint32_t v = t.table[i];
        uint32_t u = v << 1;
        if (v & 0x800000u) {
            t.table[2 * i] = u ^ kCrc24Poly;
            t.table[2 * i + 1] = u;
        } else {
            t.table[2 * i] = u;
            t.table[2 * i + 1] = u ^ kCrc24Poly;
        }
    }
    for (int n = 0; n < 256; n++) t.slices[0][n] = (t.table[n] & 0xFFFFFFu) << 8;
    for (int k = 1; k < 4; k++) {
        for (int n = 0; n < 256; n++) {
            uint32_t prev = t.slices[k - 1][n];
            t.slices[k][n] = (prev << 8) ^ t.slices[0][prev >> 24];
        }
    }
    return t;
}

constexpr Crc24Tables kCrcTables = BuildCrcTables();
constexpr const uint32_t (&crcTable)[256] = kCrcTables.table;
constexpr const uint32_t (&crcSlices)[4][256] = kCrcTables.slices;
static_assert(kCrcTables.table[1] == kCrc24Poly && kCrcTables.slices[0][1] == kCrc24Poly << 8,
              "CRC-24 tables built at compile time");

inline uint32_t Crc24Step(uint32_t value, unsigned byte) {
    return (value << 8) ^ crcTable[((value >> 16) ^ byte) & 0xFFu];
}

uint32_t Crc24Run(uint32_t value, const unsigned char *p, int length) {
    uint32_t r = (value & 0xFFFFFFu) << 8;
    for (; length >= 4; p += 4, length -= 4) {
        r ^= (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        r = crcSlices[3][r >> 24] ^ crcSlices[2][(r >> 16) & 0xFFu] ^
            crcSlices[1][(r >> 8) & 0xFFu] ^ crcSlices[0][r & 0xFFu];
    }
    value = r >> 8;
    for (; length > 0; p++, length--) value = Crc24Step(value, *p);
    return value;
}

// The context of all three checksums: the running value.
uint32_t &Value(void *context) { return *static_cast<uint32_t *>(context); }

// Digest procedures, declared through the contract's types.
Vok_MDStart Crc24Start;
Vok_MDUpdate Crc24Update;
Vok_MDUpdateBuf Crc24UpdateBuf;
Vok_MDFinal Crc24Final;
Vok_MDCheck ZlibCheck;

void Crc24Start(void *context) { Value(context) = kCrc24Init; }

void Crc24Update(void *context, unsigned int character) {
    Value(context) = Crc24Step(Value(context), character & 0xFFu);
}

void Crc24UpdateBuf(void *context, unsigned char *buffer, int length) {
    Value(context) = Crc24Run(Value(context), buffer, length);
}

void Crc24Final(void *context, unsigned char *digest) {
    uint32_t v = Value(context);
    digest[0] = (unsigned char)(v >> 16);
    digest[1] = (unsigned char)(v >> 8);
    digest[2] = (unsigned char)v;
}

// ------------------------------------------------------ zlib's checksums

// Both bind zlib when a command is checked; the loader leaves its message.
int ZlibCheck(Tcl_Interp *interp) { return VokLoadZlib(interp); }

// crc-zlib and adler: one checksum shape over a zlib function of the zf
// table, differing in the function and in the byte order of the result.
using ZlibSumFn = uLong (*Vok_ZlibFunctions::*)(uLong, const Bytef *, uInt);

// Initial is the value zlib gives for no data (zlib.h: crc32(0, Z_NULL, 0)
// is 0, adler32(0, Z_NULL, 0) is 1), so that starting costs no call.
template <ZlibSumFn Fn, bool BigEndian, uint32_t Initial>
struct ZlibSum {
    static uLong Sum(uLong value, const Bytef *buf, uInt len) { return (zf.*Fn)(value, buf, len); }

    static void Start(void *context) { Value(context) = Initial; }

    static void Update(void *context, unsigned int character) {
        Bytef byte = (Bytef)character;
        Value(context) = (uint32_t)Sum(Value(context), &byte, 1);
    }

    // zlib answers a null buffer with the initial value, so an empty run
    // must not reach it.
    static void UpdateBuf(void *context, unsigned char *buffer, int length) {
        if (length > 0) Value(context) = (uint32_t)Sum(Value(context), buffer, (uInt)length);
    }

    static void Final(void *context, unsigned char *digest) {
        uint32_t v = Value(context);
        for (int i = 0; i < 4; i++) {
            int shift = BigEndian ? 24 - 8 * i : 8 * i;
            digest[i] = (unsigned char)(v >> shift);
        }
    }
};

using Crc32 = ZlibSum<&Vok_ZlibFunctions::crc32, false, 0>;
using Adler = ZlibSum<&Vok_ZlibFunctions::adler32, true, 1>;

//                                  name        context digest
constexpr Vok_DigestDescription kCrc24 = {"crc", 4, 3, Crc24Start, Crc24Update,
                                          Crc24UpdateBuf, Crc24Final, nullptr};
constexpr Vok_DigestDescription kCrc32 = {"crc-zlib", 4, 4, Crc32::Start, Crc32::Update,
                                          Crc32::UpdateBuf, Crc32::Final, ZlibCheck};
constexpr Vok_DigestDescription kAdler = {"adler", 4, 4, Adler::Start, Adler::Update,
                                          Adler::UpdateBuf, Adler::Final, ZlibCheck};

} // namespace

extern "C" {

int VokInit_CRC(Tcl_Interp *interp) {
    return Vok_RegisterMessageDigest(interp, &kCrc24);
}

int VokInit_CRC_ZLIB(Tcl_Interp *interp) { return Vok_RegisterMessageDigest(interp, &kCrc32); }

int VokInit_ADLER(Tcl_Interp *interp) { return Vok_RegisterMessageDigest(interp, &kAdler); }

} // extern "C"
