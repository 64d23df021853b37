// Bit reader of revision-f video: 32-bit little-endian words, bits taken from bit 0 upwards, a field
// of n bits read in little-endian bit order. The reader never reads at or past its end: the bits of a
// partial last word are followed by zeros, and from the end on every bit is 0.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

struct Kivo2FBitReader {
  uint64_t buffer;       // unread bits, the next one in bit 0
  uint32_t count;        // number of unread bits in buffer
  const uint8_t* next;   // next word to load
  const uint8_t* end;    // end of the frame data
};

inline void Kivo2FBrInit(Kivo2FBitReader* r, const uint8_t* start, const uint8_t* end) {
  r->buffer = 0;
  r->count = 0;
  r->next = start < end ? start : end;
  r->end = end;
}

// Tops the buffer up to more than 32 bits.
inline void Kivo2FBrRefill(Kivo2FBitReader* r) {
  while (r->count <= 32) {
    uint32_t word = 0;
    const auto left = r->end - r->next;
    if (left > 0) std::memcpy(&word, r->next, left >= 4 ? 4 : size_t(left));
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    r->next += left >= 4 ? 4 : left;
    r->buffer |= uint64_t(word) << r->count;
    r->count += 32;
  }
}

// The next n bits (n <= 32) without consuming them; the buffer must have been refilled.
inline uint32_t Kivo2FBrPeek(const Kivo2FBitReader* r, uint32_t n) {
  return uint32_t(r->buffer & ((uint64_t(1) << n) - 1));
}

inline void Kivo2FBrSkip(Kivo2FBitReader* r, uint32_t n) {
  r->buffer >>= n;
  r->count -= n;
}

// Reads an n-bit field (n <= 32), low bit first.
inline uint32_t Kivo2FBrBits(Kivo2FBitReader* r, uint32_t n) {
  if (r->count < n) Kivo2FBrRefill(r);
  const uint32_t v = Kivo2FBrPeek(r, n);
  Kivo2FBrSkip(r, n);
  return v;
}

inline uint32_t Kivo2FBrBit(Kivo2FBitReader* r) { return Kivo2FBrBits(r, 1); }
