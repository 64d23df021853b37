// AVX2 conversion rows: sixteen pixels of each of the two rows a step, the SSE2 scheme in both 128-bit
// lanes, with cross-lane permutes putting the results back in column order; the columns left over go
// to the scalar row.
#include <immintrin.h>

#include <cstring>

#include "kivo/encode/kivo_comp_convert_sets.h"
#include "kivo/encode/x86/comp_convert_coefficients.h"

namespace {

__m256i Lanes(const int16_t (&v)[4]) {
  return _mm256_setr_epi16(v[0], v[1], v[2], v[3], v[0], v[1], v[2], v[3], v[0], v[1], v[2], v[3], v[0], v[1], v[2], v[3]);
}

struct Constants {
  __m256i yFactor, yWeight, yAdd, crHigh, crLow, cbHigh, cbLow, chromaAdd;
  explicit Constants(const RowCoefficients& k)
      : yFactor(Lanes(k.yFactor)), yWeight(Lanes(k.yWeight)), yAdd(_mm256_set1_epi32(k.yAdd)), crHigh(Lanes(k.crHigh)),
        crLow(Lanes(k.crLow)), cbHigh(Lanes(k.cbHigh)), cbLow(Lanes(k.cbLow)), chromaAdd(_mm256_set1_epi32(k.chromaAdd)) {}
};

// Y of eight pixels: w0 holds pixels 0, 1 | 4, 5 and w1 pixels 2, 3 | 6, 7; the result is in order.
__m256i Luma8(const Constants& k, __m256i w0, __m256i w1) {
  const __m256i m0 = _mm256_madd_epi16(_mm256_mullo_epi16(w0, k.yFactor), k.yWeight);
  const __m256i m1 = _mm256_madd_epi16(_mm256_mullo_epi16(w1, k.yFactor), k.yWeight);
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(m0, m1), k.yAdd), 18);
}

// One chroma value of eight blocks: t0 holds the sums of blocks 0, 1 | 2, 3 and t1 of 4, 5 | 6, 7.
template <bool kFull>
__m256i Chroma8(const Constants& k, __m256i t0, __m256i t1, __m256i high, __m256i low) {
  auto sums = [&](__m256i t) {
    return _mm256_add_epi32(_mm256_slli_epi32(_mm256_madd_epi16(t, high), 3), _mm256_madd_epi16(t, low));
  };
  __m256i s = _mm256_permute4x64_epi64(_mm256_hadd_epi32(sums(t0), sums(t1)), 0xD8);  // blocks 0..7
  if (kFull) s = _mm256_add_epi32(s, _mm256_srai_epi32(s, 31));
  return _mm256_srai_epi32(_mm256_add_epi32(s, k.chromaAdd), 20);
}

// Alpha bytes of four pixels per lane into the 32-bit element `at` of each lane.
__m256i AlphaBytes(__m256i pixels, int at) {
  const char z = char(0x80);
  const __m256i pick = at == 0 ? _mm256_setr_epi8(3, 7, 11, 15, z, z, z, z, z, z, z, z, z, z, z, z, 3, 7, 11, 15, z, z,
                                                  z, z, z, z, z, z, z, z, z, z)
                       : at == 1 ? _mm256_setr_epi8(z, z, z, z, 3, 7, 11, 15, z, z, z, z, z, z, z, z, z, z, z, z, 3,
                                                    7, 11, 15, z, z, z, z, z, z, z, z)
                       : at == 2 ? _mm256_setr_epi8(z, z, z, z, z, z, z, z, 3, 7, 11, 15, z, z, z, z, z, z, z, z, z,
                                                    z, z, z, 3, 7, 11, 15, z, z, z, z)
                                 : _mm256_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, 3, 7, 11, 15, z, z, z, z, z,
                                                    z, z, z, z, z, z, z, 3, 7, 11, 15);
  return _mm256_shuffle_epi8(pixels, pick);
}

void Store16(uint8_t* dst, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v); }

template <bool kFull, bool kRedFirst>
void Rows(const KivoCompRowPair* rp) {
  static constexpr RowCoefficients kCoefficients = MakeCoefficients(kFull, kRedFirst);
  const Constants k(kCoefficients);
  const __m256i zero = _mm256_setzero_si256();
  // Groups of four bytes as packed: row 0 columns 0-3, 8-11, row 1 0-3, 8-11 | row 0 4-7, 12-15, row 1
  // 4-7, 12-15.
  const __m256i columnOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const uint32_t steps = rp->pairs / 8;
  for (uint32_t i = 0; i < steps; ++i) {
    __m256i w[2][4], luma[2], alpha = zero;
    for (int r = 0; r < 2; ++r) {
      const auto* src = reinterpret_cast<const __m256i*>(rp->pixels[r] + 64 * i);
      const __m256i l0 = _mm256_loadu_si256(src), l1 = _mm256_loadu_si256(src + 1);
      w[r][0] = _mm256_unpacklo_epi8(l0, zero), w[r][1] = _mm256_unpackhi_epi8(l0, zero);
      w[r][2] = _mm256_unpacklo_epi8(l1, zero), w[r][3] = _mm256_unpackhi_epi8(l1, zero);
      luma[r] = _mm256_packs_epi32(Luma8(k, w[r][0], w[r][1]), Luma8(k, w[r][2], w[r][3]));
      if (rp->alpha[0]) alpha = _mm256_or_si256(alpha, _mm256_or_si256(AlphaBytes(l0, 2 * r), AlphaBytes(l1, 2 * r + 1)));
    }
    const __m256i y = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(luma[0], luma[1]), columnOrder);
    Store16(rp->y[0] + 16 * i, _mm256_castsi256_si128(y));
    Store16(rp->y[1] + 16 * i, _mm256_extracti128_si256(y, 1));
    if (rp->alpha[0]) {
      const __m256i a = _mm256_permutevar8x32_epi32(alpha, columnOrder);
      Store16(rp->alpha[0] + 16 * i, _mm256_castsi256_si128(a));
      Store16(rp->alpha[1] + 16 * i, _mm256_extracti128_si256(a, 1));
    }
    // Each 128-bit lane of the summed rows holds the two columns of one block.
    __m256i v[4];
    for (int j = 0; j < 4; ++j) v[j] = _mm256_add_epi16(w[0][j], w[1][j]);
    const __m256i t0 = _mm256_add_epi16(_mm256_unpacklo_epi64(v[0], v[1]), _mm256_unpackhi_epi64(v[0], v[1]));
    const __m256i t1 = _mm256_add_epi16(_mm256_unpacklo_epi64(v[2], v[3]), _mm256_unpackhi_epi64(v[2], v[3]));
    const __m256i cr = Chroma8<kFull>(k, t0, t1, k.crHigh, k.crLow), cb = Chroma8<kFull>(k, t0, t1, k.cbHigh, k.cbLow);
    const __m256i c = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_packs_epi32(cr, cb), zero), columnOrder);
    const __m128i lo = _mm256_castsi256_si128(c);  // Cr 0-7, Cb 0-7
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rp->cr + 8 * i), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rp->cb + 8 * i), _mm_unpackhi_epi64(lo, lo));
  }
  if (const uint32_t done = 8 * steps; done < rp->pairs) {
    KivoCompRowPair rest = *rp;
    for (int r = 0; r < 2; ++r) {
      rest.pixels[r] += 8 * done;
      rest.y[r] += 2 * done;
      if (rest.alpha[r]) rest.alpha[r] += 2 * done;
    }
    rest.cr += done, rest.cb += done;
    rest.pairs -= done;
    kKivoCompConvertSse2.rows[kFull][kRedFirst](&rest);
  }
}

// Eight pixels a step (KivoCompFloatRun8): colour values clamped to [2^-13, 0.99999994] (NaN to the
// low end), which the table maps to 0 and 255 as the per-value rule does, looked up by gather and
// interpolated by one multiply-add of (scale, bias) with (t, 512); alpha by the linear rule.
void FloatRun8(uint8_t* dst, const float* src) {
  const __m256 low = _mm256_castsi256_ps(_mm256_set1_epi32(0x39000000)), high = _mm256_set1_ps(0.99999994f);
  const __m256i alphaLanes = _mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1);
  __m256i bytes[4];
  for (int q = 0; q < 4; ++q) {
    const __m256 v = _mm256_loadu_ps(src + 8 * q);
    const __m256i bits = _mm256_castps_si256(_mm256_min_ps(_mm256_max_ps(v, low), high));
    const __m256i index = _mm256_srli_epi32(_mm256_sub_epi32(bits, _mm256_castps_si256(low)), 20);
    const __m256i entry = _mm256_i32gather_epi32(reinterpret_cast<const int*>(KivoSrgb8Table), index, 4);
    const __m256i t = _mm256_and_si256(_mm256_srli_epi32(bits, 12), _mm256_set1_epi32(0xFF));
    const __m256i colour = _mm256_srli_epi32(_mm256_madd_epi16(entry, _mm256_or_si256(t, _mm256_set1_epi32(512 << 16))), 16);
    const __m256 a = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    const __m256i alpha = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(a, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
    bytes[q] = _mm256_blendv_epi8(colour, alpha, alphaLanes);
  }
  // Packing works within 128-bit lanes: pixels 0, 1, 4, 5 | 2, 3, 6, 7 come out as 32-bit groups.
  const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(bytes[0], bytes[1]), _mm256_packs_epi32(bytes[2], bytes[3]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                      _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

void FloatToBytes(uint8_t* dst, const float* src, uint32_t pixels) {
  uint32_t i = 0;
  for (; i + 8 <= pixels; i += 8) FloatRun8(dst + 4 * i, src + 4 * i);
  if (i < pixels) kKivoCompConvertC.floatToBytes(dst + 4 * i, src + 4 * i, pixels - i);
}

}  // namespace

constinit const KivoCompConvertKernelTable kKivoCompConvertAvx2 = {
    {{Rows<false, false>, Rows<false, true>}, {Rows<true, false>, Rows<true, true>}}, FloatToBytes};
