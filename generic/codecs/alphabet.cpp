// alphabet.cpp -- byte helpers shared by the encoders and offered to other
// extensions: the four 3-to-4 alphabet helpers (bodies in alphabet.h) and the
// register helpers (XOR, shift, byte-order flips) of the stub table.
//
// Wrong lengths and shifts are faults of the calling code and stop the
// process; none of the helpers allocates or keeps state.

#include "alphabet.h"

extern "C" {

void VokSplit3to4(const unsigned char *in, unsigned char *out, int length) {
    vok::Split3to4(in, out, length);
}

void VokMerge4to3(const unsigned char *in, unsigned char *out) { vok::Merge4to3(in, out); }

void VokApplyEncoding(unsigned char *buf, int length, const char *table) {
    vok::ApplyEncoding(buf, length, table);
}

int VokReverseEncoding(unsigned char *buf, int length, const char *reverseTable, int padChar,
                       int *padCount) {
    return vok::ReverseEncoding(buf, length, reverseTable, padChar, padCount);
}

void Vok_XorBuffer(unsigned char *buffer, const unsigned char *mask, int length) {
    for (int i = 0; i < length; i++) buffer[i] ^= mask[i];
}

// Shifts a register of size bytes left by shift bytes (0 < shift <= size),
// the freed bytes at the end filled from in.
void Vok_ShiftRegister(unsigned char *buffer, const unsigned char *in, int shift, int size) {
    VOK_ASSERT("util", shift > 0);
    if (shift == size) {
        std::memcpy(buffer, in, (size_t)size);
        return;
    }
    std::memmove(buffer, buffer + shift, (size_t)(size - shift));
    std::memcpy(buffer + size - shift, in, (size_t)shift);
}

// Swaps the bytes of each 16-bit unit; an odd last byte stays.
void Vok_FlipRegisterShort(unsigned char *buffer, int length) {
    for (int i = 0; i + 1 < length; i += 2) {
        unsigned char t = buffer[i];
        buffer[i] = buffer[i + 1];
        buffer[i + 1] = t;
    }
}

// Reverses the bytes of each 32-bit unit; up to three last bytes stay.
void Vok_FlipRegisterLong(unsigned char *buffer, int length) {
    for (int i = 0; i + 3 < length; i += 4) {
        unsigned char t0 = buffer[i], t1 = buffer[i + 1];
        buffer[i] = buffer[i + 3];
        buffer[i + 1] = buffer[i + 2];
        buffer[i + 2] = t1;
        buffer[i + 3] = t0;
    }
}

} // extern "C"
