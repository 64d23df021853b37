/*
 * Runs the commands of a palette chunk in one pass, moving an entry index up to 256 and writing
 * the palette in place.
 */
#include "korvane/korva_palette.h"

#include <algorithm>
#include <cstring>

size_t KorvaApplyPaletteChunk(uint8_t palette[KorvaPaletteBytes], const uint8_t* chunk, size_t available) {
  if (available == 0) return 0;
  const size_t length = size_t(chunk[0]) * 4;
  if (length == 0 || length > available) return 0;
  // Copies read this snapshot, since entries below t are already overwritten.
  uint8_t previous[KorvaPaletteBytes];
  std::memcpy(previous, palette, KorvaPaletteBytes);
  const uint8_t* at = chunk + 1;
  const uint8_t* end = chunk + length;
  uint32_t t = 0;
  while (t < 256 && at < end) {
    const uint32_t command = *at++;
    if (command & 0x80) {
      t += std::min(command - 0x80 + 1, 256 - t);
    } else if (command & 0x40) {
      const uint32_t s = at < end ? *at++ : 0;
      // At t = 250 with s = 0, 0x7F asks for 64 entries and gets 6.
      const uint32_t n = std::min({command - 0x40 + 1, 256 - t, 256 - s});
      std::memcpy(palette + 3 * t, previous + 3 * s, 3 * n);
      t += n;
    } else {
      // A colour cut off by the chunk's end is dropped.
      if (end - at < 2) break;
      palette[3 * t] = KorvaWiden6(command);
      palette[3 * t + 1] = KorvaWiden6(at[0]);
      palette[3 * t + 2] = KorvaWiden6(at[1]);
      at += 2;
      ++t;
    }
  }
  return length;
}
