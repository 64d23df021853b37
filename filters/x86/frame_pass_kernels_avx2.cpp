// AVX2 kernels of the frame passes. Denoise takes eight output pixels a step, one lane each (the range
// weights gathered); every sum adds w x colour as the scalar kernel does, and a window pixel that does
// not count adds +0.0. Field mixes and pixel moves take 32 bytes a step; tails go to the SSE2 kernels.
#include <immintrin.h>

#include "filters/frame_pass_kernels.h"

namespace {

// Clears the sign bit only, so a NaN stays a NaN.
__m256 Abs(__m256 v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }

}  // namespace

// Writes pixels x0 to x1 - 1, with x0 at out[0]. Eight floats are loaded at each window offset
// before columns outside the frame are masked off, so the planes must be readable for radius
// columns on both sides of the span.
void FilterDenoiseSpanAvx2(float* out, const FilterDenoiseWindow* w, int32_t x0, int32_t x1) {
  const __m256 g = _mm256_set1_ps(w->rangeScale);
  const __m256i limit = _mm256_set1_epi32(255);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i width = _mm256_set1_epi32(w->width);
  const __m256i minusOne = _mm256_set1_epi32(-1);
  int32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    // Plane index 0 stands for column columnBase: with columnBase 5, x = 8 is index 3.
    const int32_t centre = x - w->columnBase;
    const __m256 cb = _mm256_loadu_ps(w->encodedB[w->centreRow] + centre);
    const __m256 cg = _mm256_loadu_ps(w->encodedG[w->centreRow] + centre);
    const __m256 cr = _mm256_loadu_ps(w->encodedR[w->centreRow] + centre);
    __m256 sumB = _mm256_setzero_ps(), sumG = sumB, sumR = sumB, total = sumB;
    for (int32_t t = 0; t < w->rows; ++t) {
      for (int32_t j = -w->radius; j <= w->radius; ++j) {
        const int32_t l = centre + j;
        const __m256 eb = _mm256_loadu_ps(w->encodedB[t] + l);
        const __m256 eg = _mm256_loadu_ps(w->encodedG[t] + l);
        const __m256 er = _mm256_loadu_ps(w->encodedR[t] + l);
        // The largest of the three channel differences decides. The max instruction returns its
        // second operand when either is NaN, so only a NaN in the red difference gets through to
        // the conversion below.
        const __m256 d = _mm256_max_ps(_mm256_max_ps(Abs(_mm256_sub_ps(eb, cb)), Abs(_mm256_sub_ps(eg, cg))),
                                       Abs(_mm256_sub_ps(er, cr)));
        // Truncates: 255.9 gives 255 and still counts, 256.0 does not. NaN and products too large
        // for an int32 become the most negative integer, which the test against -1 refuses.
        const __m256i k = _mm256_cvttps_epi32(_mm256_mul_ps(g, d));
        // Columns inside the frame (0 <= x + j + lane < width) whose k is below 256.
        const __m256i column = _mm256_add_epi32(_mm256_set1_epi32(x + j), lanes);
        // With x = 0 and j = -2 the lanes stand for columns -2 to 5, so the first two are masked
        // off.
        const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(column, minusOne), _mm256_cmpgt_epi32(width, column));
        const __m256i near = _mm256_andnot_si256(_mm256_cmpgt_epi32(k, limit), _mm256_cmpgt_epi32(k, minusOne));
        const __m256 counts = _mm256_castsi256_ps(_mm256_and_si256(inside, near));
        // Only a shortcut: the sums start at +0.0, so adding +0.0 in all lanes would change
        // nothing.
        if (_mm256_movemask_ps(counts) == 0) continue;
        // The mask keeps the index within 0 to 255 for lanes that do not count as well, since the
        // gather reads them too: k = 300 reads entry 44, and the weight is then masked to zero.
        const __m256 range = _mm256_i32gather_ps(w->range, _mm256_and_si256(k, limit), 4);
        const __m256 weight =
            _mm256_and_ps(_mm256_mul_ps(_mm256_set1_ps(w->rowWeight[t] * w->spatial[j + w->radius]), range), counts);
        total = _mm256_add_ps(total, weight);
        // Masking the weight is not enough: 0 times an infinite or NaN colour is NaN, and 0 times
        // a negative one is -0.0. The second mask turns both into +0.0.
        sumB = _mm256_add_ps(sumB, _mm256_and_ps(_mm256_mul_ps(weight, _mm256_loadu_ps(w->colourB[t] + l)), counts));
        sumG = _mm256_add_ps(sumG, _mm256_and_ps(_mm256_mul_ps(weight, _mm256_loadu_ps(w->colourG[t] + l)), counts));
        sumR = _mm256_add_ps(sumR, _mm256_and_ps(_mm256_mul_ps(weight, _mm256_loadu_ps(w->colourR[t] + l)), counts));
      }
    }
    // B, G, R, A planes of eight pixels into eight B, G, R, A pixels.
    const __m256 b = _mm256_div_ps(sumB, total), gr = _mm256_div_ps(sumG, total), r = _mm256_div_ps(sumR, total);
    // Alpha is not filtered; it comes from the centre pixel.
    const __m256 a = _mm256_loadu_ps(w->centreAlpha + centre);
    const __m256 bgLow = _mm256_unpacklo_ps(b, gr), bgHigh = _mm256_unpackhi_ps(b, gr);
    const __m256 raLow = _mm256_unpacklo_ps(r, a), raHigh = _mm256_unpackhi_ps(r, a);
    const __m256 p0 = _mm256_shuffle_ps(bgLow, raLow, _MM_SHUFFLE(1, 0, 1, 0));  // pixels 0 and 4
    const __m256 p1 = _mm256_shuffle_ps(bgLow, raLow, _MM_SHUFFLE(3, 2, 3, 2));  // 1 and 5
    const __m256 p2 = _mm256_shuffle_ps(bgHigh, raHigh, _MM_SHUFFLE(1, 0, 1, 0));  // 2 and 6
    const __m256 p3 = _mm256_shuffle_ps(bgHigh, raHigh, _MM_SHUFFLE(3, 2, 3, 2));  // 3 and 7
    float* o = out + 4 * (x - x0);
    // 0x20 joins the low lanes of both registers (pixels 0 and 1), 0x31 the high lanes (pixels 4
    // and 5), which puts the pixels back in order.
    _mm256_storeu_ps(o, _mm256_permute2f128_ps(p0, p1, 0x20));
    _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
    _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
    _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
  }
  // With x0 = 3 and x1 = 21 the loop handles 3 to 18, and this call gets 19 and 20 at out + 64.
  FilterDenoiseSpanSse2(out + 4 * (x - x0), w, x, x1);
}

namespace {

// FilterTransferLookup of eight values, the two table entries of each gathered.
__m256 Lookup(__m256 v, const float* table) {
  // v must be the first operand of max: a NaN then yields the second, 2^-20. table[0] holds the
  // upper limit, not a curve value.
  const __m256 c = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(0x1p-20f)), _mm256_set1_ps(table[0]));
  const __m256i bits = _mm256_castps_si256(c);
  // The shift leaves the exponent and the top 5 mantissa bits, 32 segments per power of two. 2^-20
  // has exponent field 107, and 107 x 32 = 3424, so k starts at 0. For 0.75 it is 4048 - 3424 =
  // 624.
  const __m256i k = _mm256_sub_epi32(_mm256_srli_epi32(bits, 18), _mm256_set1_epi32(3424));
  // The remaining 18 mantissa bits give the position within the segment, from 0 up to but not
  // including 1.
  const __m256 f =
      _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(bits, _mm256_set1_epi32(0x3FFFF))), _mm256_set1_ps(0x1p-18f));
  const __m256 low = _mm256_i32gather_ps(table + 1, k, 4);
  // Read even when f is 0, so the table needs one entry past the segment of its upper limit. With
  // a limit of 1.0, k reaches 640 and table[642] is read.
  const __m256 high = _mm256_i32gather_ps(table + 2, k, 4);
  return _mm256_add_ps(low, _mm256_mul_ps(f, _mm256_sub_ps(high, low)));
}

}  // namespace

// Splits pixels into planes 0 to 2 (colour), 3 to 5 (the same colour through the table) and 6
// (alpha, skipped when null). Premultiplying comes first, so the table sees the multiplied values.
void FilterDenoisePlanesAvx2(float* const planes[7], const float* pixels, uint32_t count, const float* table,
                             bool premultiply) {
  const __m256 floor = _mm256_set1_ps(FILTER_ALPHA_FLOOR);
  // v x A, or 0 where that is below the floor (NaN stays).
  auto times = [&](__m256 v, __m256 a) {
    const __m256 p = _mm256_mul_ps(v, a);
    return _mm256_andnot_ps(_mm256_cmp_ps(p, floor, _CMP_LT_OQ), p);
  };
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // Pixels 0 to 3 in the low lanes and 4 to 7 in the high ones, then a 4 x 4 transpose per lane.
    const __m256 p01 = _mm256_loadu_ps(pixels + 4 * i), p23 = _mm256_loadu_ps(pixels + 4 * i + 8);
    const __m256 p45 = _mm256_loadu_ps(pixels + 4 * i + 16), p67 = _mm256_loadu_ps(pixels + 4 * i + 24);
    // Each register pairs pixel n with pixel n + 4, one per lane. The unpacks and shuffles below
    // stay within lanes, so each plane comes out in the order 0 to 7.
    const __m256 x0 = _mm256_permute2f128_ps(p01, p45, 0x20), x1 = _mm256_permute2f128_ps(p01, p45, 0x31);
    const __m256 x2 = _mm256_permute2f128_ps(p23, p67, 0x20), x3 = _mm256_permute2f128_ps(p23, p67, 0x31);
    const __m256 t0 = _mm256_unpacklo_ps(x0, x1), t1 = _mm256_unpackhi_ps(x0, x1);
    const __m256 t2 = _mm256_unpacklo_ps(x2, x3), t3 = _mm256_unpackhi_ps(x2, x3);
    __m256 b = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 g = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    __m256 r = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 a = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    if (premultiply) b = times(b, a), g = times(g, a), r = times(r, a);
    _mm256_storeu_ps(planes[0] + i, b);
    _mm256_storeu_ps(planes[1] + i, g);
    _mm256_storeu_ps(planes[2] + i, r);
    _mm256_storeu_ps(planes[3] + i, Lookup(b, table));
    _mm256_storeu_ps(planes[4] + i, Lookup(g, table));
    _mm256_storeu_ps(planes[5] + i, Lookup(r, table));
    if (planes[6]) _mm256_storeu_ps(planes[6] + i, a);
  }
  // A null alpha plane has to stay null; adding i to it would make the next kernel take it for a
  // real one.
  float* const rest[7] = {planes[0] + i, planes[1] + i, planes[2] + i, planes[3] + i,
                          planes[4] + i, planes[5] + i, planes[6] ? planes[6] + i : nullptr};
  FilterDenoisePlanesSse2(rest, pixels + 4 * i, count - i, table, premultiply);
}

// Computes (3 x kept + neighbour) >> 2, rounding down: 10 and 13 give 43 >> 2 = 10.
void FilterFieldMix8Avx2(uint8_t* out, const uint8_t* kept, const uint8_t* neighbour, uint32_t bytes) {
  const __m256i zero = _mm256_setzero_si256();
  uint32_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kept + i));
    const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(neighbour + i));
    // Needs 16-bit lanes: the sum reaches at most 4 x 255 = 1020, and after the shift at most 255,
    // so the packing never saturates.
    auto half = [&](__m256i kh, __m256i nh) {
      return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(kh, kh), kh), nh), 2);
    };
    // Unpacking and packing work within 128-bit lanes, so the bytes come back in their order.
    const __m256i low = half(_mm256_unpacklo_epi8(k, zero), _mm256_unpacklo_epi8(n, zero));
    const __m256i high = half(_mm256_unpackhi_epi8(k, zero), _mm256_unpackhi_epi8(n, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(low, high));
  }
  FilterFieldMix8Sse2(out + i, kept + i, neighbour + i, bytes - i);
}

void FilterFieldMean8Avx2(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t bytes) {
  uint32_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    // The average instruction rounds up. The lowest bits differ exactly when the sum is odd, and
    // then 1 is taken off: 4 and 7 average to 6, the bit is 1, the result 5.
    const __m256i roundBit = _mm256_and_si256(_mm256_xor_si256(x, y), _mm256_set1_epi8(1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi8(_mm256_avg_epu8(x, y), roundBit));
  }
  FilterFieldMean8Sse2(out + i, a + i, b + i, bytes - i);
}

// Weights the kept row 3/4 and its neighbour 1/4: 1.0 and 2.0 give 1.25. The product with 3 comes
// first, so a kept value above a third of the float range becomes infinite.
void FilterFieldMixFloatAvx2(float* out, const float* kept, const float* neighbour, uint32_t count) {
  const __m256 three = _mm256_set1_ps(3.0f), quarter = _mm256_set1_ps(0.25f);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(three, _mm256_loadu_ps(kept + i)),
                                                          _mm256_loadu_ps(neighbour + i)),
                                            quarter));
  FilterFieldMixFloatSse2(out + i, kept + i, neighbour + i, count - i);
}

// Adds before halving, so two values whose sum exceeds the float range give infinity.
void FilterFieldMeanFloatAvx2(float* out, const float* a, const float* b, uint32_t count) {
  const __m256 half = _mm256_set1_ps(0.5f);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)), half));
  FilterFieldMeanFloatSse2(out + i, a + i, b + i, count - i);
}

// Reverses the order of 4-byte pixels, reading from the end while writing from the start. The rows
// must not overlap: with 10 pixels the first step writes out 0 to 7, and pixels 0 and 1 of the
// input are read only afterwards.
void FilterReverse4Avx2(uint8_t* out, const uint8_t* in, uint32_t count) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // i + 8 <= count keeps the subtraction from going below zero, and size_t keeps the byte offset
    // from wrapping at 32 bits.
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * size_t(count - 8 - i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * size_t(i)), _mm256_permutevar8x32_epi32(v, reverse));
  }
  // in is not advanced: the pixels left over are the first count - i of the input, and they go
  // last into the output.
  FilterReverse4Sse2(out + 4 * size_t(i), in, count - i);
}
