// Four table entries assembled into one 16-byte store; eight indices are read at once.
#include <emmintrin.h>

#include <cstring>

#include "korvane/korva_expand.h"

namespace {

// Uses the low four bytes only; the first index fills the lowest lane, so it becomes the leftmost
// pixel of the store.
inline __m128i Four(const uint32_t* colours, uint64_t indices) {
  return _mm_setr_epi32(int32_t(colours[indices & 255]), int32_t(colours[(indices >> 8) & 255]),
                        int32_t(colours[(indices >> 16) & 255]), int32_t(colours[(indices >> 24) & 255]));
}

}  // namespace

void KorvaExpandRowSse2(const uint8_t* indices, uint8_t* bgra, int32_t width, const uint32_t* colours) {
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    uint64_t eight;
    std::memcpy(&eight, indices + x, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra + 4 * x), Four(colours, eight));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra + 4 * x + 16), Four(colours, eight >> 32));
  }
  // Finishes the 0 to 7 pixels that a full 8-byte load would overrun: with width 10, x stops at 8
  // and two remain.
  KorvaExpandRow(indices + x, bgra + 4 * x, width - x, colours);
}
