// SSE2 kernels of the frame passes. Denoise takes four output pixels a step, one lane each: weights,
// totals and the B, G, R sums are vectors that add w x colour exactly as the scalar kernel does; a
// window pixel that does not count adds +0.0, which leaves any sum as it is (a sum that starts at +0.0
// is never -0.0). Field mixes and pixel moves take 16 bytes a step; tails go to the scalar kernels.
#include <emmintrin.h>

#include <algorithm>

#include "filters/frame_pass_kernels.h"

namespace {

// Clears the sign bit of each lane, so -0.0 becomes +0.0 and a NaN stays a NaN.
__m128 Abs(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

}  // namespace

// out[0] is the B of pixel x0, and each pixel takes four floats. The window loads come before the
// frame test, so the encoded rows must be readable from radius columns left of the span to radius
// columns right of it, even where those columns lie outside the frame.
void FilterDenoiseSpanSse2(float* out, const FilterDenoiseWindow* w, int32_t x0, int32_t x1) {
  const __m128 g = _mm_set1_ps(w->rangeScale);
  const __m128i limit = _mm_set1_epi32(256);
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i width = _mm_set1_epi32(w->width);
  int32_t x = x0;
  for (; x + 4 <= x1; x += 4) {
    const int32_t centre = x - w->columnBase;
    const __m128 cb = _mm_loadu_ps(w->encodedB[w->centreRow] + centre);
    const __m128 cg = _mm_loadu_ps(w->encodedG[w->centreRow] + centre);
    const __m128 cr = _mm_loadu_ps(w->encodedR[w->centreRow] + centre);
    __m128 sumB = _mm_setzero_ps(), sumG = sumB, sumR = sumB, total = sumB;
    for (int32_t t = 0; t < w->rows; ++t) {
      for (int32_t j = -w->radius; j <= w->radius; ++j) {
        const int32_t l = centre + j;
        const __m128 eb = _mm_loadu_ps(w->encodedB[t] + l);
        const __m128 eg = _mm_loadu_ps(w->encodedG[t] + l);
        const __m128 er = _mm_loadu_ps(w->encodedR[t] + l);
        const __m128 d = _mm_max_ps(_mm_max_ps(Abs(_mm_sub_ps(eb, cb)), Abs(_mm_sub_ps(eg, cg))), Abs(_mm_sub_ps(er, cr)));
        const __m128i k = _mm_cvttps_epi32(_mm_mul_ps(g, d));
        // Columns inside the frame: 0 <= x + j + lane < width.
        const __m128i column = _mm_add_epi32(_mm_set1_epi32(x + j), lanes);
        // With x = 0 and j = -2 the lanes stand for columns -2, -1, 0 and 1, so only the last two
        // count.
        const __m128i inside = _mm_andnot_si128(_mm_cmplt_epi32(column, _mm_setzero_si128()), _mm_cmplt_epi32(column, width));
        const __m128 counts = _mm_castsi128_ps(_mm_and_si128(inside, _mm_cmplt_epi32(k, limit)));
        // Skips the four table reads when no lane counts; the sums would not change anyway.
        if (_mm_movemask_ps(counts) == 0) continue;
        alignas(16) int32_t index[4];
        // The mask keeps the table read in range for lanes past the limit: k = 300 reads entry 44,
        // and counts then clears that weight.
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_and_si128(k, _mm_set1_epi32(255)));
        const __m128 range = _mm_setr_ps(w->range[index[0]], w->range[index[1]], w->range[index[2]], w->range[index[3]]);
        const __m128 weight = _mm_and_ps(_mm_mul_ps(_mm_set1_ps(w->rowWeight[t] * w->spatial[j + w->radius]), range), counts);
        total = _mm_add_ps(total, weight);
        // The product is masked again because a zero weight times an infinite or NaN colour is
        // NaN, and times a negative colour is -0.0.
        sumB = _mm_add_ps(sumB, _mm_and_ps(_mm_mul_ps(weight, _mm_loadu_ps(w->colourB[t] + l)), counts));
        sumG = _mm_add_ps(sumG, _mm_and_ps(_mm_mul_ps(weight, _mm_loadu_ps(w->colourG[t] + l)), counts));
        sumR = _mm_add_ps(sumR, _mm_and_ps(_mm_mul_ps(weight, _mm_loadu_ps(w->colourR[t] + l)), counts));
      }
    }
    // There is no test for a zero total, so the window's weights must leave it above zero in each
    // lane.
    __m128 b = _mm_div_ps(sumB, total), gr = _mm_div_ps(sumG, total), r = _mm_div_ps(sumR, total);
    __m128 a = _mm_loadu_ps(w->centreAlpha + centre);
    // Turns four vectors of one channel each into four pixels in B, G, R, A order; from here b
    // holds pixel x and a holds pixel x + 3.
    _MM_TRANSPOSE4_PS(b, gr, r, a);
    float* o = out + 4 * (x - x0);
    _mm_storeu_ps(o, b);
    _mm_storeu_ps(o + 4, gr);
    _mm_storeu_ps(o + 8, r);
    _mm_storeu_ps(o + 12, a);
  }
  // Takes the last 0 to 3 pixels, or the whole span if it is shorter than four.
  FilterDenoiseSpan(out + 4 * (x - x0), w, x, x1);
}

namespace {

// FilterTransferLookup of four values: the clamps, index and fraction as vectors, the table read lane
// by lane.
__m128 Lookup(__m128 v, const float* table) {
  // table[0] is the upper clamp, not a curve value. The operand order matters: _mm_max_ps returns
  // its second operand for a NaN, so a NaN becomes 2^-20 and cannot give a wild index.
  const __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(0x1p-20f)), _mm_set1_ps(table[0]));
  const __m128i bits = _mm_castps_si128(c);
  // The shift keeps the exponent and the top five mantissa bits, so each power of two is split
  // into 32 segments. 2^-20 has 107 x 32 = 3424 there and gives k = 0; 1.0 gives 127 x 32 - 3424 =
  // 640.
  const __m128i k = _mm_sub_epi32(_mm_srli_epi32(bits, 18), _mm_set1_epi32(3424));
  // The 18 bits below the index are the position inside the segment, from 0 up to but not
  // including 1.
  const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(bits, _mm_set1_epi32(0x3FFFF))), _mm_set1_ps(0x1p-18f));
  alignas(16) int32_t index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), k);
  const __m128 low = _mm_setr_ps(table[1 + index[0]], table[1 + index[1]], table[1 + index[2]], table[1 + index[3]]);
  // The table needs one entry past the start of the last segment: a clamp of 1.0 gives k = 640 and
  // reads table[642].
  const __m128 high = _mm_setr_ps(table[2 + index[0]], table[2 + index[1]], table[2 + index[2]], table[2 + index[3]]);
  return _mm_add_ps(low, _mm_mul_ps(f, _mm_sub_ps(high, low)));
}

}  // namespace

// Splits interleaved pixels into planes: 0 to 2 take the colours, 3 to 5 the same colours through
// the table, and 6 the alpha. count is in pixels.
void FilterDenoisePlanesSse2(float* const planes[7], const float* pixels, uint32_t count, const float* table,
                             bool premultiply) {
  const __m128 floor = _mm_set1_ps(FILTER_ALPHA_FLOOR);
  // v x A, or 0 where that is below the floor (NaN stays).
  auto times = [&](__m128 v, __m128 a) {
    const __m128 p = _mm_mul_ps(v, a);
    return _mm_andnot_ps(_mm_cmplt_ps(p, floor), p);
  };
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 b = _mm_loadu_ps(pixels + 4 * i), g = _mm_loadu_ps(pixels + 4 * i + 4);
    __m128 r = _mm_loadu_ps(pixels + 4 * i + 8), a = _mm_loadu_ps(pixels + 4 * i + 12);
    _MM_TRANSPOSE4_PS(b, g, r, a);
    // Runs before the stores and lookups, so both sets of colour planes hold weighted values;
    // alpha itself is unchanged.
    if (premultiply) b = times(b, a), g = times(g, a), r = times(r, a);
    _mm_storeu_ps(planes[0] + i, b);
    _mm_storeu_ps(planes[1] + i, g);
    _mm_storeu_ps(planes[2] + i, r);
    _mm_storeu_ps(planes[3] + i, Lookup(b, table));
    _mm_storeu_ps(planes[4] + i, Lookup(g, table));
    _mm_storeu_ps(planes[5] + i, Lookup(r, table));
    if (planes[6]) _mm_storeu_ps(planes[6] + i, a);
  }
  // The alpha plane is optional, and a null pointer must stay null for the scalar tail.
  float* const rest[7] = {planes[0] + i, planes[1] + i, planes[2] + i, planes[3] + i,
                          planes[4] + i, planes[5] + i, planes[6] ? planes[6] + i : nullptr};
  FilterDenoisePlanes(rest, pixels + 4 * i, count - i, table, premultiply);
}

// Computes (3 x kept + neighbour) >> 2 per byte, rounding down: 10 and 20 give 50 >> 2 = 12.
void FilterFieldMix8Sse2(uint8_t* out, const uint8_t* kept, const uint8_t* neighbour, uint32_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept + i));
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(neighbour + i));
    // Works in 16-bit lanes because the sum can reach 1020.
    auto half = [&](__m128i kh, __m128i nh) {
      return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(kh, kh), kh), nh), 2);
    };
    const __m128i low = half(_mm_unpacklo_epi8(k, zero), _mm_unpacklo_epi8(n, zero));
    const __m128i high = half(_mm_unpackhi_epi8(k, zero), _mm_unpackhi_epi8(n, zero));
    // Each result is at most 255, so the saturating pack changes no value.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
  }
  FilterFieldMix8(out + i, kept + i, neighbour + i, bytes - i);
}

void FilterFieldMean8Sse2(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t bytes) {
  uint32_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // The rounded-up average less the rounding bit: (x + y) >> 1.
    const __m128i roundBit = _mm_and_si128(_mm_xor_si128(x, y), _mm_set1_epi8(1));
    // For 3 and 4 the average rounds up to 4 and the odd bit takes it back to 3, with no widening
    // to 16 bits.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(_mm_avg_epu8(x, y), roundBit));
  }
  FilterFieldMean8(out + i, a + i, b + i, bytes - i);
}

// Weighs kept by 3/4 and neighbour by 1/4; count is in floats, not pixels.
void FilterFieldMixFloatSse2(float* out, const float* kept, const float* neighbour, uint32_t count) {
  const __m128 three = _mm_set1_ps(3.0f), quarter = _mm_set1_ps(0.25f);
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4)
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_add_ps(_mm_mul_ps(three, _mm_loadu_ps(kept + i)), _mm_loadu_ps(neighbour + i)),
                                      quarter));
  FilterFieldMixFloat(out + i, kept + i, neighbour + i, count - i);
}

void FilterFieldMeanFloatSse2(float* out, const float* a, const float* b, uint32_t count) {
  const __m128 half = _mm_set1_ps(0.5f);
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4)
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)), half));
  FilterFieldMeanFloat(out + i, a + i, b + i, count - i);
}

// Reverses the order of 4-byte units while the bytes within each unit keep theirs. out must not be
// in: the first stores would overwrite units that are read later.
void FilterReverse4Sse2(uint8_t* out, const uint8_t* in, uint32_t count) {
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // Reads from the end: with count = 10 the steps load units 6 to 9, then 2 to 5. The size_t
    // cast keeps the byte offset from wrapping at 32 bits.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * size_t(count - 4 - i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * size_t(i)), _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)));
  }
  // in is not advanced, since the units left over are the first ones: for count = 10, units 1 and
  // 0 go to out positions 8 and 9.
  FilterReverse4(out + 4 * size_t(i), in, count - i);
}
