// Bit writer of the second-generation encoder: codes are appended least significant bit first into
// 32-bit little-endian words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct Kivo2EncBitWriter {
  uint64_t acc;      // bits not yet stored, the oldest in bit 0
  uint32_t count;    // number of bits in acc (0..31 between calls)
  uint8_t* begin;    // first word of the buffer
  uint8_t* next;     // where the next complete word goes
  uint8_t* end;      // one past the last word of the buffer
  size_t words;      // complete words produced, stored or not
};

// Starts writing at buffer, which holds bytes / 4 words. Words that do not fit are counted but not
// stored (see Kivo2EncBitWriterOverflow), so a writer over an empty buffer measures a stream.
void Kivo2EncBitWriterInit(Kivo2EncBitWriter* w, void* buffer, size_t bytes);

// Appends the n low bits of value (n 0..32), bit 0 first.
inline void Kivo2EncPutBits(Kivo2EncBitWriter* w, uint32_t value, unsigned n) {
  uint64_t v = n >= 32 ? value : value & ((uint32_t(1) << n) - 1);
  w->acc |= v << w->count;
  w->count += n;
  if (w->count >= 32) {
    uint32_t word = uint32_t(w->acc);
    if (w->next < w->end) {
      std::memcpy(w->next, &word, 4);
      w->next += 4;
    }
    ++w->words;
    w->acc >>= 32;
    w->count -= 32;
  }
}

// Appends n bits taken from units 16 at a time, each unit least significant bit first.
void Kivo2EncWriteBits16(Kivo2EncBitWriter* w, const uint16_t* units, size_t n);

// Bits appended so far.
inline size_t Kivo2EncBitCount(const Kivo2EncBitWriter* w) { return w->words * 32 + w->count; }

// Pads the last partial word with zero bits and stores it; returns the stream's size in bytes (a
// multiple of 4). Further bits start a new word.
size_t Kivo2EncFlush(Kivo2EncBitWriter* w);

// True when the stream has outgrown the buffer (the words past its end were dropped).
inline bool Kivo2EncBitWriterOverflow(const Kivo2EncBitWriter* w) {
  return w->words > size_t(w->end - w->begin) / 4;
}
