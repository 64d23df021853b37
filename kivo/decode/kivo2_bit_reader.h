// Bit reader of second-generation video data: bits are taken least significant bit first from
// unaligned 64-bit little-endian loads. The reader never touches memory outside [start, end): a load
// that would cross the end takes the remaining bytes and zeros, so reading past the data yields zero
// bits, and Kivo2BrOverrun tells the caller that it consumed more bits than the data holds.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct Kivo2BitReader {
  uint64_t buffer;       // valid bits, the next one in bit 0
  unsigned count;        // number of valid bits in buffer
  size_t next;           // byte offset of the next load from start
  size_t size;           // bytes of data
  const uint8_t* start;  // first byte of the data
};

inline void Kivo2BrInit(Kivo2BitReader* r, const uint8_t* start, const uint8_t* end) {
  r->buffer = 0;
  r->count = 0;
  r->next = 0;
  r->size = end > start ? size_t(end - start) : 0;
  r->start = start;
}

// Places the reader at byte offset of its data with an empty buffer.
inline void Kivo2BrSeek(Kivo2BitReader* r, size_t offset) {
  r->buffer = 0;
  r->count = 0;
  r->next = offset;
}

// Tops the buffer up to at least 56 valid bits, loading whether or not bits are missing: the bits
// above the valid ones already hold the same data or zeros, so a load that takes no byte changes
// nothing. Hot decoding loops call it unconditionally, sparing a branch that the data decides.
inline void Kivo2BrFill(Kivo2BitReader* r) {
  uint64_t word = 0;
  if (r->next + 8 <= r->size) {
    std::memcpy(&word, r->start + r->next, 8);
  } else if (r->next < r->size) {  // an empty stream may have no data pointer at all
    std::memcpy(&word, r->start + r->next, r->size - r->next);
  }
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  r->buffer |= word << r->count;
  r->next += (63 - r->count) >> 3;  // whole bytes that fit
  r->count |= 56;                   // count + 8 x those bytes
}

// Tops the buffer up to at least 56 valid bits when it holds fewer.
inline void Kivo2BrRefill(Kivo2BitReader* r) {
  if (r->count < 56) Kivo2BrFill(r);
}

// The next n bits (n <= 56) without consuming them; the buffer must have been refilled.
inline uint32_t Kivo2BrPeek(const Kivo2BitReader* r, unsigned n) {
  return uint32_t(r->buffer & ((uint64_t(1) << n) - 1));
}

inline void Kivo2BrSkip(Kivo2BitReader* r, unsigned n) {
  r->buffer >>= n;
  r->count -= n;
}

// Reads an n-bit field (n <= 32) that the buffer already holds: the caller refilled for it.
inline uint32_t Kivo2BrTake(Kivo2BitReader* r, unsigned n) {
  const uint32_t v = Kivo2BrPeek(r, n);
  Kivo2BrSkip(r, n);
  return v;
}

// Reads an n-bit field (n <= 32), low bit first.
inline uint32_t Kivo2BrBits(Kivo2BitReader* r, unsigned n) {
  Kivo2BrRefill(r);
  return Kivo2BrTake(r, n);
}

inline uint32_t Kivo2BrBit(Kivo2BitReader* r) { return Kivo2BrBits(r, 1); }

// Number of 1 bits before the next 0 bit, at most limit (<= 32); the terminating bit, whatever its
// value, is consumed too. The buffer must hold limit + 1 bits: the caller refilled for them.
inline unsigned Kivo2BrOnes(Kivo2BitReader* r, unsigned limit) {
  unsigned n = unsigned(std::countr_one(r->buffer));
  if (n > limit) n = limit;
  Kivo2BrSkip(r, n + 1);
  return n;
}

// Bits consumed since the start of the data.
inline size_t Kivo2BrPosition(const Kivo2BitReader* r) { return r->next * 8 - r->count; }

// True when more bits were consumed than the data holds.
inline bool Kivo2BrOverrun(const Kivo2BitReader* r) { return Kivo2BrPosition(r) > r->size * 8; }

// Drops the bits up to the next multiple of 32 counted from byte offset base.
inline void Kivo2BrAlign32(Kivo2BitReader* r, size_t base) {
  size_t bits = Kivo2BrPosition(r) - base * 8;
  Kivo2BrSeek(r, base + (bits + 31) / 32 * 4);
}
