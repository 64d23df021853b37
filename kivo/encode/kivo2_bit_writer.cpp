/*
 * Sets up the writer, appends runs of 16-bit units and pads the end, storing words only through
 * Kivo2EncPutBits.
 */
#include "kivo/encode/kivo2_bit_writer.h"

#include <bit>

static_assert(std::endian::native == std::endian::little, "words are stored in host order");

void Kivo2EncBitWriterInit(Kivo2EncBitWriter* w, void* buffer, size_t bytes) {
  w->acc = 0;
  w->count = 0;
  w->begin = static_cast<uint8_t*>(buffer);
  w->next = w->begin;
  // Rounded down to whole words: 7 bytes hold one, so no store crosses the end.
  w->end = w->begin + (bytes & ~size_t(3));
  w->words = 0;
}

void Kivo2EncWriteBits16(Kivo2EncBitWriter* w, const uint16_t* units, size_t n) {
  for (; n >= 16; n -= 16) Kivo2EncPutBits(w, *units++, 16);
  // With n = 20, the second unit gives its low 4 bits.
  if (n > 0) Kivo2EncPutBits(w, *units, unsigned(n));
}

size_t Kivo2EncFlush(Kivo2EncBitWriter* w) {
  // An already complete word gets no padding, so a second flush adds nothing.
  if (w->count > 0) Kivo2EncPutBits(w, 0, 32 - w->count);
  return w->words * 4;
}
