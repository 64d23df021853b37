// Bit reader of first-generation video data: 32-bit little-endian words, each consumed from its least
// significant bit up. A word is loaded only when a read needs more bits than are pending, so after any
// read the next-word offset lies just past the last word a bit was taken from; the plane decoder
// returns that offset and uses it as its "stream exhausted" test.
//
// The reader works on offsets into the frame's video data and never touches memory outside it: words
// at and past the end of the data read as zero (a word that straddles the end keeps its bytes below
// the end). Valid planes never read there; damaged ones decode the same on every call.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct Kivo1BitReader {
  uint64_t bits;        // pending bits, the next one in bit 0
  uint32_t count;       // number of pending bits
  size_t next;          // byte offset of the next word to load
  size_t size;          // bytes of video data
  const uint8_t* data;  // first byte of the video data
};

// Bytes after the video data up to which the plane decoder goes on: the word at the data end itself
// may still be loaded (it reads as zero), the one after it means the stream is exhausted.
inline constexpr size_t kKivo1EndSlack = 4;

inline void Kivo1BrStart(Kivo1BitReader* r, const uint8_t* data, size_t size, size_t offset) {
  r->bits = 0;
  r->count = 0;
  r->next = offset;
  r->size = size;
  r->data = data;
}

inline uint32_t Kivo1BrLoadWord(const Kivo1BitReader* r, size_t offset) {
  uint32_t word = 0;
  if (offset < r->size) std::memcpy(&word, r->data + offset, r->size - offset >= 4 ? 4 : r->size - offset);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

// True when reading n bits would load a word.
inline bool Kivo1BrNeedsWord(const Kivo1BitReader* r, uint32_t n) { return r->count < n; }

// True when the next word to load lies at or past the end bound (data end + kKivo1EndSlack).
inline bool Kivo1BrExhausted(const Kivo1BitReader* r) { return r->next >= r->size + kKivo1EndSlack; }

// Makes at least n (<= 32) bits pending, loading one word when fewer are.
inline void Kivo1BrEnsure(Kivo1BitReader* r, uint32_t n) {
  if (r->count >= n) return;
  r->bits |= uint64_t{Kivo1BrLoadWord(r, r->next)} << r->count;
  r->count += 32;
  r->next += 4;
}

// The next n pending bits (n <= 32) without consuming them; Kivo1BrEnsure(n) must have run.
inline uint32_t Kivo1BrPeek(const Kivo1BitReader* r, uint32_t n) {
  return uint32_t(r->bits & ((uint64_t{1} << n) - 1));
}

inline void Kivo1BrSkip(Kivo1BitReader* r, uint32_t n) {
  r->bits >>= n;
  r->count -= n;
}

// Reads an n-bit field (n <= 32), its first bit as the least significant.
inline uint32_t Kivo1BrBits(Kivo1BitReader* r, uint32_t n) {
  Kivo1BrEnsure(r, n);
  const uint32_t v = Kivo1BrPeek(r, n);
  Kivo1BrSkip(r, n);
  return v;
}

inline uint32_t Kivo1BrBit(Kivo1BitReader* r) { return Kivo1BrBits(r, 1); }
