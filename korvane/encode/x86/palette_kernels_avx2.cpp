// AVX2 palette kernels: the SSE2 schemes on eight pixels and sixteen entries a step.
#include <immintrin.h>

#include <initializer_list>

#include "korvane/encode/palette_kernel_sets.h"

namespace {

// Dithers a pixel only where its 3 x 3 neighbourhood varies a little and is not dark; other pixels
// are copied. The vector loop leaves out the first and last pixel, which lack a neighbour on one
// side.
void HalftoneRowAvx2(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                     uint32_t width, uint32_t y) {
  // The eight thresholds of the row repeat three times, so a 32-byte load can start at any of the
  // first eight pixels.
  alignas(32) uint8_t pattern[96];
  for (uint32_t k = 0; k < 24; ++k)
    for (uint32_t c = 0; c < 4; ++c) pattern[4 * k + c] = PaletteHalftoneThresholds[k % 8][y % 8];
  const __m256i colours = _mm256_set1_epi32(0x00FFFFFF), darkBits = _mm256_set1_epi32(0x00E0E0E0),
                byteMask = _mm256_set1_epi32(0xFF), lowNibble = _mm256_set1_epi8(15),
                highNibble = _mm256_set1_epi8(char(0xF0)), sixteen = _mm256_set1_epi8(16), four = _mm256_set1_epi32(4),
                top = _mm256_set1_epi32(16);
  uint32_t x = 1;
  // The rightmost load ends at pixel x + 8, so the bound keeps it inside the row.
  for (; x + 9 <= width; x += 8) {
    __m256i low = _mm256_set1_epi8(char(0xFF)), high = _mm256_setzero_si256();
    for (const uint8_t* line : {above, row, below})
      for (uint32_t dx = x - 1; dx <= x + 1; ++dx) {
        // Loading from each of the nine neighbour positions leaves in lane i the least and
        // greatest bytes around pixel x + i.
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 4 * dx));
        low = _mm256_min_epu8(low, v);
        high = _mm256_max_epu8(high, v);
      }
    // Dark means that no B, G or R byte in the neighbourhood reaches 32, as none has any of its
    // top three bits set.
    const __m256i dark = _mm256_cmpeq_epi32(_mm256_and_si256(high, darkBits), _mm256_setzero_si256());
    const __m256i range = _mm256_and_si256(_mm256_subs_epu8(high, low), colours);
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(range, byteMask),
                                                          _mm256_and_si256(_mm256_srli_epi32(range, 8), byteMask)),
                                         _mm256_srli_epi32(range, 16));
    // Sums of 5 to 15 pass: flatter areas and stronger edges stay as they are.
    const __m256i inRange = _mm256_and_si256(_mm256_cmpgt_epi32(sum, four), _mm256_cmpgt_epi32(top, sum));
    const __m256i mask = _mm256_and_si256(_mm256_andnot_si256(dark, inRange), colours);
    const __m256i source = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x));
    const __m256i threshold = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern + 4 * (x % 8)));
    const __m256i up =
        _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_and_si256(source, lowNibble), threshold), sixteen);
    // With threshold 7, 0x4B has low nibble 11 and becomes 0x50; with threshold 12 it becomes
    // 0x40. The saturating add turns 0xF0 + 16 into 0xFF, where a plain add would wrap to 0.
    const __m256i dithered = _mm256_adds_epu8(_mm256_and_si256(source, highNibble), up);
    const __m256i out = _mm256_blendv_epi8(source, dithered, mask);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 4 * x), out);
  }
  PaletteHalftonePixels(destination, above, row, below, x, width - 1, y);
}

// Squared B, G, R distance of sixteen entries plus each entry's pad: differences of 3, -2 and 5
// give 9 + 4 + 25 = 38.
__m256i Distances(const PaletteWindowPlanes* w, uint32_t at, __m256i b, __m256i g, __m256i r) {
  const auto load = [&](const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at)); };
  const __m256i db = _mm256_sub_epi16(load(w->b), b), dg = _mm256_sub_epi16(load(w->g), g),
                dr = _mm256_sub_epi16(load(w->r), r);
  return _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(db, db), _mm256_mullo_epi16(dg, dg)),
                          _mm256_add_epi16(_mm256_mullo_epi16(dr, dr), load(w->pad)));
}

uint32_t NearestAvx2(const PaletteWindowPlanes* w, uint32_t b6, uint32_t g6, uint32_t r6) {
  const __m256i b = _mm256_set1_epi16(int16_t(b6)), g = _mm256_set1_epi16(int16_t(g6)),
                r = _mm256_set1_epi16(int16_t(r6));
  // Rounds up to whole steps, so a count of 17 reads 32 entries; the planes must be readable and
  // padded that far.
  const uint32_t end = (w->count + 15) & ~15u;
  __m256i best = _mm256_set1_epi16(0x7FFF);
  for (uint32_t at = 0; at < end; at += 16) best = _mm256_min_epi16(best, Distances(w, at, b, g, r));
  // Folds the sixteen lanes in halves until the least distance stands in lane 0.
  __m128i m = _mm_min_epi16(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
  m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_min_epi16(m, _mm_shufflelo_epi16(_mm_shufflehi_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1)));
  const __m256i all = _mm256_broadcastw_epi16(m);
  for (uint32_t at = 0; at < end; at += 16) {
    // Each 16-bit lane gives two mask bits: a first hit in lane 3 sets bits 6 and 7, and 6 / 2 is
    // 3. The lowest entry wins a tie.
    const uint32_t hits = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(Distances(w, at, b, g, r), all)));
    if (hits) return at + uint32_t(__builtin_ctz(hits)) / 2;
  }
  return 0;
}

}  // namespace

constinit const PaletteKernelTable kPaletteKernelsAvx2 = {HalftoneRowAvx2, NearestAvx2};
