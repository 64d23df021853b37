// The picture's kernels four float lanes and eight mask bytes at a time.
#include <emmintrin.h>

#include "analyzer/ana_raster.h"
#include "analyzer/x86/ana_raster_lanes.h"

namespace {

// a = trunc(clamp(coverage, 0, 1) * 255 + 0.5) of two groups of four lanes, as eight 16-bit lanes.
__m128i Alpha(__m128 lo, __m128 hi) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1), k255 = _mm_set1_ps(255), half = _mm_set1_ps(0.5f);
  lo = _mm_min_ps(_mm_max_ps(lo, zero), one);
  hi = _mm_min_ps(_mm_max_ps(hi, zero), one);
  return _mm_packs_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(lo, k255), half)),
                         _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(hi, k255), half)));
}

// Plain SSE2 has no blend instruction. Each mask lane must be all ones or all zeros, as a compare
// leaves it, or bits of a and b would mix.
__m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// y of four rows from `row` on.
__m128 RowYs(int32_t row, __m128 rowBase) {
  // The row numbers are added as integers, so rounding comes only from the conversion and the
  // single addition of rowBase.
  return _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(row), _mm_setr_epi32(0, 1, 2, 3))), rowBase);
}

}  // namespace

void AnaLineRowsSse2(uint8_t* mask, int32_t first, int32_t count, float rowBase, float top, float bottom,
                     int32_t neighbour) {
  const __m128 base = _mm_set1_ps(rowBase), vTop = _mm_set1_ps(top), vBottom = _mm_set1_ps(bottom);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1), core = _mm_set1_ps(0.5f), fringe = _mm_set1_ps(1.22f);
  const auto coverage = [&](__m128 y) {
    // max(top - y, y - bottom, 0), keeping the first of equals as the scalar max does
    __m128 d = _mm_max_ps(_mm_sub_ps(y, vBottom), _mm_sub_ps(vTop, y));
    // Zero has to be the first operand: on a NaN maxps returns the second, so a NaN d stays NaN,
    // fails the core compare and fades to 0. The other way round it would become distance 0, full
    // coverage.
    d = _mm_max_ps(zero, d);
    if (neighbour) d = _mm_sqrt_ps(_mm_add_ps(one, _mm_mul_ps(d, d)));
    // The fade runs from 1 at distance 0.5 to 0 at 1.72; halfway, at 1.11, it is 0.5, alpha 128.
    const __m128 fade = _mm_max_ps(_mm_sub_ps(one, _mm_div_ps(_mm_sub_ps(d, core), fringe)), zero);
    return Select(_mm_cmple_ps(d, core), one, fade);
  };
  for (int32_t k = 0; k < count; k += 8) {
    const __m128i m = LoadMask8(mask + k), rows = LanesBelow(count - k);
    if (!AnyBelowFull(m, rows)) continue;  // full rows stay full
    // The second group may lie wholly past count, as with 3 rows left. Its coverage is computed
    // all the same, and the rows mask then clears it.
    const __m128i a = Alpha(coverage(RowYs(first + k, base)), coverage(RowYs(first + k + 4, base)));
    StoreMask8(mask + k, CoverLanes(m, _mm_and_si128(a, rows)));
  }
}

// Column i starts i * stride bytes into mask, with its rows side by side. Every column needs room
// for count rounded up to a multiple of eight, since whole blocks are stored.
void AnaDiscSse2(uint8_t* mask, int32_t stride, int32_t column, int32_t columns, int32_t first, int32_t count,
                 float rowBase, float x, float y, float radius) {
  const float solid = 0.75f * radius;
  const __m128 r2 = _mm_set1_ps(radius * radius), s2 = _mm_set1_ps(solid * solid);
  const __m128 vRadius = _mm_set1_ps(radius), span = _mm_set1_ps(radius - solid);
  const __m128 base = _mm_set1_ps(rowBase), vy = _mm_set1_ps(y);
  const __m128i full = _mm_set1_epi16(255);
  for (int32_t k = 0; k < count; k += 8) {
    // The row part of the squared distance does not depend on the column, so it is worked out once
    // per block, outside the column loop.
    const __m128 dyLo = _mm_sub_ps(RowYs(first + k, base), vy), dyHi = _mm_sub_ps(RowYs(first + k + 4, base), vy);
    const __m128 dy2Lo = _mm_mul_ps(dyLo, dyLo), dy2Hi = _mm_mul_ps(dyHi, dyHi);
    const __m128i rows = LanesBelow(count - k);
    uint8_t* m = mask + k;
    for (int32_t i = 0; i < columns; ++i, m += stride) {
      const float dx = static_cast<float>(column + i) + 0.25f - x;
      const __m128 dx2 = _mm_set1_ps(dx * dx);
      const __m128 d2Lo = _mm_add_ps(dx2, dy2Lo), d2Hi = _mm_add_ps(dx2, dy2Hi);
      // Signed saturation keeps the compares' -1 as -1, so true lanes stay all ones at 16 bits and
      // can be combined with rows.
      const __m128i inside = _mm_and_si128(
          rows, _mm_packs_epi32(_mm_castps_si128(_mm_cmplt_ps(d2Lo, r2)), _mm_castps_si128(_mm_cmplt_ps(d2Hi, r2))));
      const __m128i mask8 = LoadMask8(m);
      // Testing before the square roots and divisions spares them for blocks that cannot change.
      if (!AnyBelowFull(mask8, inside)) continue;  // outside, or full already
      const __m128i solidRows = _mm_and_si128(
          inside, _mm_packs_epi32(_mm_castps_si128(_mm_cmple_ps(d2Lo, s2)), _mm_castps_si128(_mm_cmple_ps(d2Hi, s2))));
      const __m128i a = Alpha(_mm_div_ps(_mm_sub_ps(vRadius, _mm_sqrt_ps(d2Lo)), span),
                              _mm_div_ps(_mm_sub_ps(vRadius, _mm_sqrt_ps(d2Hi)), span));
      const __m128i covered = CoverLanes(mask8, _mm_and_si128(a, inside));
      // In solid rows the OR with 255 gives a full byte whatever covered holds; the other rows
      // keep their blended coverage.
      StoreMask8(m, _mm_or_si128(covered, _mm_and_si128(solidRows, full)));
    }
  }
}

void AnaBlendRowsSse2(uint32_t* pixels, uint8_t* mask, int32_t count, uint32_t colour) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int32_t>(colour)), zero);
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    int32_t bytes;
    // Exactly four bytes are read, and four cleared below, so this loop stays within count mask
    // bytes, unlike the line and disc kernels, which work in whole eights.
    __builtin_memcpy(&bytes, mask + k, 4);
    const __m128i a16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);  // a0 a1 a2 a3 in 16-bit lanes
    const __m128i a32 = _mm_unpacklo_epi16(a16, a16);                        // each twice
    auto* p = reinterpret_cast<__m128i*>(pixels + k);
    const __m128i four = _mm_loadu_si128(p);
    // The second unpack makes four copies of each alpha, one per channel: a0 four times, then a1
    // four times, beside the channels of pixels 0 and 1.
    const __m128i lo = BlendLanes(_mm_unpacklo_epi8(four, zero), _mm_unpacklo_epi32(a32, a32), c);
    const __m128i hi = BlendLanes(_mm_unpackhi_epi8(four, zero), _mm_unpackhi_epi32(a32, a32), c);
    _mm_storeu_si128(p, _mm_packus_epi16(lo, hi));
    // The blend uses the mask up: its bytes go back to 0 once their pixels are stored.
    __builtin_memset(mask + k, 0, 4);
  }
  AnaBlendRows(pixels + k, mask + k, count - k, colour);
}
