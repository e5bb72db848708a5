// wordbits.h -- word helpers shared by the built-in hash algorithms:
// rotations and 32-bit loads and stores in a fixed byte order, safe on
// unaligned data. Includes no Tcl header.

#ifndef VOK_WORDBITS_H
#define VOK_WORDBITS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vok {

constexpr uint32_t Rol(uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t Ror(uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }

inline uint32_t Swap32(uint32_t x) noexcept { return __builtin_bswap32(x); }

inline uint32_t LoadLE32(const unsigned char *p) noexcept {
    uint32_t w;
    std::memcpy(&w, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = Swap32(w);
#endif
    return w;
}

inline uint32_t LoadBE32(const unsigned char *p) noexcept {
    uint32_t w;
    std::memcpy(&w, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = Swap32(w);
#endif
    return w;
}

inline void StoreLE32(unsigned char *p, uint32_t w) noexcept {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = Swap32(w);
#endif
    std::memcpy(p, &w, 4);
}

inline void StoreBE32(unsigned char *p, uint32_t w) noexcept {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = Swap32(w);
#endif
    std::memcpy(p, &w, 4);
}

// Calls step(std::integral_constant<size_t, J>) for J = 0 .. N-1, unrolled
// at compile time, so that every step sees its table entries as constants.
// Always inlined: as a call of its own, the state the steps share would
// live in memory and be stored back at every step.
template <typename F, size_t... J>
__attribute__((always_inline)) inline void UnrollImpl(F &&step,
                                                      std::index_sequence<J...>) noexcept {
    (step(std::integral_constant<size_t, J>{}), ...);
}
template <size_t N, typename F>
__attribute__((always_inline)) inline void Unroll(F &&step) noexcept {
    UnrollImpl(step, std::make_index_sequence<N>{});
}

} // namespace vok

#endif // VOK_WORDBITS_H
