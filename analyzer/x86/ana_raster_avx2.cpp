// The picture's kernels eight float lanes and eight pixels at a time.
#include <immintrin.h>

#include "analyzer/ana_raster.h"
#include "analyzer/x86/ana_raster_lanes.h"

namespace {

// a = trunc(clamp(coverage, 0, 1) * 255 + 0.5) as eight 16-bit lanes.
__m128i Alpha(__m256 coverage) {
  // maxps returns its second operand when either one is NaN, so with zero second a NaN coverage
  // becomes 0.
  coverage = _mm256_min_ps(_mm256_max_ps(coverage, _mm256_setzero_ps()), _mm256_set1_ps(1));
  const __m256i a = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(coverage, _mm256_set1_ps(255)), _mm256_set1_ps(0.5f)));
  // Packing the two halves as separate operands keeps lanes 0 to 7 in row order; a 256-bit pack
  // works within halves and would need a permute.
  return _mm_packs_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
}

// A compare's lanes as eight 16-bit lanes.
__m128i Lanes16(__m256 mask) {
  const __m256i m = _mm256_castps_si256(mask);
  return _mm_packs_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
}

// y of eight rows from `row` on.
__m256 RowYs(int32_t row, __m256 rowBase) {
  return _mm256_add_ps(
      _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(row), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))), rowBase);
}

}  // namespace

// Whole blocks of eight rows are stored, so mask needs room for count rounded up to a multiple of
// eight: 9 rows can touch 16 bytes. Bytes past count get coverage 0, which writes back the value
// they had.
void AnaLineRowsAvx2(uint8_t* mask, int32_t first, int32_t count, float rowBase, float top, float bottom,
                     int32_t neighbour) {
  const __m256 base = _mm256_set1_ps(rowBase), vTop = _mm256_set1_ps(top), vBottom = _mm256_set1_ps(bottom);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1), core = _mm256_set1_ps(0.5f);
  const __m256 fringe = _mm256_set1_ps(1.22f);
  for (int32_t k = 0; k < count; k += 8) {
    const __m128i m = LoadMask8(mask + k), rows = LanesBelow(count - k);
    if (!AnyBelowFull(m, rows)) continue;  // full rows stay full
    const __m256 y = RowYs(first + k, base);
    // max(top - y, y - bottom, 0), keeping the first of equals as the scalar max does
    __m256 d = _mm256_max_ps(zero, _mm256_max_ps(_mm256_sub_ps(y, vBottom), _mm256_sub_ps(vTop, y)));
    // For a neighbour's path one column away the distance is the hypotenuse over 1 and d. It is at
    // least 1, outside the solid core: d = 0 fades to 1 - 0.5 / 1.22 = 0.59, an alpha of 150.
    if (neighbour) d = _mm256_sqrt_ps(_mm256_add_ps(one, _mm256_mul_ps(d, d)));
    const __m256 fade = _mm256_max_ps(_mm256_sub_ps(one, _mm256_div_ps(_mm256_sub_ps(d, core), fringe)), zero);
    const __m128i a = Alpha(_mm256_blendv_ps(fade, one, _mm256_cmp_ps(d, core, _CMP_LE_OQ)));
    // Coverage builds on what the mask holds and cannot lower it: 100 covered by 150 gives 255 -
    // (155 * 105 + 127) / 255 = 191.
    StoreMask8(mask + k, CoverLanes(m, _mm_and_si128(a, rows)));
  }
}

void AnaDiscAvx2(uint8_t* mask, int32_t stride, int32_t column, int32_t columns, int32_t first, int32_t count,
                 float rowBase, float x, float y, float radius) {
  // Full coverage reaches three quarters of the radius, then falls to 0 at the edge. With radius 3
  // the fade runs from 2.25 to 3, and a distance of 2.625 gives 0.375 / 0.75 = 0.5, alpha 128.
  const float solid = 0.75f * radius;
  const __m256 r2 = _mm256_set1_ps(radius * radius), s2 = _mm256_set1_ps(solid * solid);
  const __m256 vRadius = _mm256_set1_ps(radius), span = _mm256_set1_ps(radius - solid);
  const __m256 base = _mm256_set1_ps(rowBase), vy = _mm256_set1_ps(y);
  const __m128i full = _mm_set1_epi16(255);
  for (int32_t k = 0; k < count; k += 8) {
    const __m256 dy = _mm256_sub_ps(RowYs(first + k, base), vy), dy2 = _mm256_mul_ps(dy, dy);
    const __m128i rows = LanesBelow(count - k);
    uint8_t* m = mask + k;
    for (int32_t i = 0; i < columns; ++i, m += stride) {
      const float dx = static_cast<float>(column + i) + 0.25f - x;
      const __m256 d2 = _mm256_add_ps(_mm256_set1_ps(dx * dx), dy2);
      // The compare is strict and ordered, so a radius of 0 or a NaN y puts no row inside, and the
      // column is skipped before any division by span.
      const __m128i inside = _mm_and_si128(rows, Lanes16(_mm256_cmp_ps(d2, r2, _CMP_LT_OQ)));
      const __m128i mask8 = LoadMask8(m);
      if (!AnyBelowFull(mask8, inside)) continue;  // outside, or full already
      const __m128i solidRows = _mm_and_si128(inside, Lanes16(_mm256_cmp_ps(d2, s2, _CMP_LE_OQ)));
      const __m128i a = Alpha(_mm256_div_ps(_mm256_sub_ps(vRadius, _mm256_sqrt_ps(d2)), span));
      const __m128i covered = CoverLanes(mask8, _mm_and_si128(a, inside));
      StoreMask8(m, _mm_or_si128(covered, _mm_and_si128(solidRows, full)));
    }
  }
}

void AnaBlendRowsAvx2(uint32_t* pixels, uint8_t* mask, int32_t count, uint32_t colour) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int32_t>(colour)), zero);
  // Multiplying by this copies an alpha into both 16-bit halves of its lane: 0xC8 becomes
  // 0x00C800C8.
  const __m256i twice = _mm256_set1_epi32(0x00010001);
  int32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    // Alpha i in both 16-bit halves of 32-bit lane i; unpacking pairs them with the pixels as the
    // byte unpacks do within each 128-bit half (pixels 0, 1, 4, 5 low; 2, 3, 6, 7 high).
    const __m256i a32 = _mm256_mullo_epi32(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + k))), twice);
    auto* p = reinterpret_cast<__m256i*>(pixels + k);
    const __m256i eight = _mm256_loadu_si256(p);
    const __m256i lo = _mm256_unpacklo_epi8(eight, zero), hi = _mm256_unpackhi_epi8(eight, zero);
    const __m256i aLo = _mm256_unpacklo_epi32(a32, a32), aHi = _mm256_unpackhi_epi32(a32, a32);
    // The weights sum to 255, so a channel is at most 255 * 255 = 65025. Even with the rounding
    // terms added below it stays under 65536, so the 16-bit sums cannot wrap, but they must be
    // shifted as unsigned.
    const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(c, aLo),
                                       _mm256_mullo_epi16(lo, _mm256_sub_epi16(_mm256_set1_epi16(255), aLo)));
    const __m256i y = _mm256_add_epi16(_mm256_mullo_epi16(c, aHi),
                                       _mm256_mullo_epi16(hi, _mm256_sub_epi16(_mm256_set1_epi16(255), aHi)));
    const __m256i tx = _mm256_add_epi16(x, _mm256_set1_epi16(128)), ty = _mm256_add_epi16(y, _mm256_set1_epi16(128));
    const __m256i rx = _mm256_srli_epi16(_mm256_add_epi16(tx, _mm256_srli_epi16(tx, 8)), 8);
    const __m256i ry = _mm256_srli_epi16(_mm256_add_epi16(ty, _mm256_srli_epi16(ty, 8)), 8);
    // The pack works within 128-bit halves just as the unpacks did, which puts the pixels back in
    // order 0 to 7.
    _mm256_storeu_si256(p, _mm256_packus_epi16(rx, ry));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(mask + k), _mm_setzero_si128());
  }
  // The last 0 to 7 pixels go down a level: of 15, eight are done here, four by the SSE2 loop and
  // three by AnaBlendRows.
  AnaBlendRowsSse2(pixels + k, mask + k, count - k, colour);
}
