// SSE2 palette kernels: the halftone four pixels a step, the nearest-entry search eight entries a
// step (distances fit signed 16-bit lanes, padded entries stay above every real distance).
#include <emmintrin.h>

#include <initializer_list>

#include "korvane/encode/palette_kernel_sets.h"

namespace {

// Thresholds of row y for 16 pixels from x mod 8 = 0, per B, G, R byte (X bytes never dither).
void ThresholdPattern(uint8_t (&pattern)[64], uint32_t y) {
  // X bytes get a threshold too, but the colour mask in the row loop keeps it from touching them.
  for (uint32_t k = 0; k < 16; ++k)
    for (uint32_t c = 0; c < 4; ++c) pattern[4 * k + c] = PaletteHalftoneThresholds[k % 8][y % 8];
}

// The destination must not be one of the three source rows: each step reads the pixel just before
// its own four, which the previous step has already written.
void HalftoneRowSse2(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                     uint32_t width, uint32_t y) {
  alignas(16) uint8_t pattern[64];
  ThresholdPattern(pattern, y);
  const __m128i colours = _mm_set1_epi32(0x00FFFFFF), darkBits = _mm_set1_epi32(0x00E0E0E0),
                byteMask = _mm_set1_epi32(0xFF), lowNibble = _mm_set1_epi8(15), highNibble = _mm_set1_epi8(char(0xF0)),
                sixteen = _mm_set1_epi8(16), four = _mm_set1_epi32(4), top = _mm_set1_epi32(16);
  uint32_t x = 1;
  // A step writes pixels x to x + 3 and reads up to x + 4. With width 8 it runs once, for pixels 1
  // to 4, and the scalar call takes over at 5.
  for (; x + 5 <= width; x += 4) {
    __m128i low = _mm_set1_epi8(char(0xFF)), high = _mm_setzero_si128();
    for (const uint8_t* line : {above, row, below})
      for (uint32_t dx = x - 1; dx <= x + 1; ++dx) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 4 * dx));
        low = _mm_min_epu8(low, v);
        high = _mm_max_epu8(high, v);
      }
    const __m128i dark = _mm_cmpeq_epi32(_mm_and_si128(high, darkBits), _mm_setzero_si128());
    const __m128i range = _mm_and_si128(_mm_subs_epu8(high, low), colours);
    // Adds the three colour ranges in 32-bit lanes, since they can reach 765. Ranges of 3, 4 and 2
    // give 9 and dither; 1, 1 and 2 give 4 and do not.
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(range, byteMask),
                                                    _mm_and_si128(_mm_srli_epi32(range, 8), byteMask)),
                                      _mm_srli_epi32(range, 16));
    const __m128i inRange = _mm_and_si128(_mm_cmpgt_epi32(sum, four), _mm_cmpgt_epi32(top, sum));
    // The mask leaves out the X byte, so that byte is copied from the source unchanged.
    const __m128i mask = _mm_and_si128(_mm_andnot_si128(dark, inRange), colours);
    const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
    // x mod 8 is 1 or 5 here, so the four thresholds stay in step with the pixel's column.
    const __m128i threshold = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + 4 * (x % 8)));
    // The low nibble is at most 15, so the signed byte compare does not misread it as negative.
    const __m128i up = _mm_and_si128(_mm_cmpgt_epi8(_mm_and_si128(source, lowNibble), threshold), sixteen);
    const __m128i dithered = _mm_adds_epu8(_mm_and_si128(source, highNibble), up);
    const __m128i out = _mm_or_si128(_mm_and_si128(mask, dithered), _mm_andnot_si128(mask, source));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * x), out);
  }
  PaletteHalftonePixels(destination, above, row, below, x, width - 1, y);
}

// The low 16 bits of each product are enough while differences stay small: components of 0 to 63
// give at most 3 x 3969 = 11907.
__m128i Distances(const PaletteWindowPlanes* w, uint32_t at, __m128i b, __m128i g, __m128i r) {
  const auto load = [&](const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
  const __m128i db = _mm_sub_epi16(load(w->b), b), dg = _mm_sub_epi16(load(w->g), g), dr = _mm_sub_epi16(load(w->r), r);
  return _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(db, db), _mm_mullo_epi16(dg, dg)),
                       _mm_add_epi16(_mm_mullo_epi16(dr, dr), load(w->pad)));
}

// Takes two passes over the planes: the first finds only the least distance, the second the first
// entry that has it. This spares the first pass from tracking positions.
uint32_t NearestSse2(const PaletteWindowPlanes* w, uint32_t b6, uint32_t g6, uint32_t r6) {
  const __m128i b = _mm_set1_epi16(int16_t(b6)), g = _mm_set1_epi16(int16_t(g6)), r = _mm_set1_epi16(int16_t(r6));
  const uint32_t end = (w->count + 7) & ~7u;
  // The largest signed 16-bit value, because the minimum below compares signed lanes.
  __m128i best = _mm_set1_epi16(0x7FFF);
  for (uint32_t at = 0; at < end; at += 8) best = _mm_min_epi16(best, Distances(w, at, b, g, r));
  // Three folds spread the least distance to all eight lanes, so the second pass can compare
  // against it directly.
  best = _mm_min_epi16(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
  best = _mm_min_epi16(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
  best = _mm_min_epi16(best, _mm_shufflelo_epi16(_mm_shufflehi_epi16(best, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1)));
  for (uint32_t at = 0; at < end; at += 8) {
    // Recomputes the distances with the same inputs, so the least one matches exactly.
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(Distances(w, at, b, g, r), best));
    if (hits) return at + uint32_t(__builtin_ctz(uint32_t(hits))) / 2;
  }
  // Reached when count is 0, as neither loop then runs.
  return 0;
}

}  // namespace

constinit const PaletteKernelTable kPaletteKernelsSse2 = {HalftoneRowSse2, NearestSse2};
