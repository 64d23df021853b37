// LZW strips of TIFF files: codes of 9 to 12 bits, most significant bit first, widening one code early
// (the TIFF convention). Every strip starts from an empty table and must begin with a Clear code.
// Strings are written straight into the output back to front, since each table entry knows its length.
#include <cstring>

#include "stillimage/tiff.h"

namespace {

constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258, kTableSize = 4096;

}  // namespace

int64_t ImgTiffLzwDecodeStrip(const uint8_t* in, uint32_t size, uint8_t* out, uint32_t capacity) {
  uint16_t prefix[kTableSize];
  uint8_t suffix[kTableSize], first[kTableSize];
  uint16_t length[kTableSize];
  for (uint32_t c = 0; c < 256; ++c) prefix[c] = 0, suffix[c] = first[c] = static_cast<uint8_t>(c), length[c] = 1;
  uint64_t accumulator = 0;
  uint32_t bits = 0, at = 0, filled = 0;
  uint32_t nextFree = kFirstFree, previous = kClear;
  bool started = false;
  for (;;) {
    uint32_t width = nextFree + 1 >= 2048 ? 12 : nextFree + 1 >= 1024 ? 11 : nextFree + 1 >= 512 ? 10 : 9;
    while (bits < width) {
      if (at >= size) return filled;  // the data ended: the strip yields what it holds
      accumulator = accumulator << 8 | in[at++];
      bits += 8;
    }
    bits -= width;
    uint32_t code = static_cast<uint32_t>(accumulator >> bits) & ((1u << width) - 1);
    if (!started && code != kClear) return IMG_CORRUPT;
    started = true;
    if (code == kEnd) return filled;
    if (code == kClear) {
      nextFree = kFirstFree;
      previous = kClear;
      continue;
    }
    if (previous == kClear) {  // the first code after a Clear is a single byte
      if (code > 255) return IMG_CORRUPT;
      if (filled == capacity) return filled;
      out[filled++] = static_cast<uint8_t>(code);
      previous = code;
      continue;
    }
    if (code > nextFree || nextFree >= kTableSize) return IMG_CORRUPT;
    // The new entry: the previous string followed by the first byte of the current one (which, for the
    // code not yet in the table, is the previous string's first byte).
    uint8_t head = code == nextFree ? first[previous] : first[code];
    prefix[nextFree] = static_cast<uint16_t>(previous);
    suffix[nextFree] = head;
    first[nextFree] = first[previous];
    length[nextFree] = static_cast<uint16_t>(length[previous] + 1);
    ++nextFree;
    uint32_t n = length[code];
    if (n <= capacity - filled) {
      uint8_t* p = out + filled + n - 1;
      uint32_t c = code;
      for (; c >= 256; c = prefix[c]) *p-- = suffix[c];
      *p = static_cast<uint8_t>(c);
      filled += n;
    } else {  // the strip holds more than its rows: keep what fits
      uint8_t string[kTableSize];
      uint32_t c = code;
      for (uint32_t i = n; i-- > 1; c = prefix[c]) string[i] = suffix[c];
      string[0] = static_cast<uint8_t>(c);
      std::memcpy(out + filled, string, capacity - filled);
      return capacity;
    }
    if (filled == capacity) return filled;
    previous = code;
  }
}
