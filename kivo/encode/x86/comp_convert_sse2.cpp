// SSE2 conversion rows: eight pixels of each of the two rows a step, exact 32-bit sums from 16-bit
// multiply-adds; the columns left over go to the scalar row.
#include <emmintrin.h>

#include <cstring>

#include "kivo/encode/kivo_comp_convert_sets.h"
#include "kivo/encode/x86/comp_convert_coefficients.h"

namespace {

__m128i Lanes(const int16_t (&v)[4]) { return _mm_setr_epi16(v[0], v[1], v[2], v[3], v[0], v[1], v[2], v[3]); }

// Sums of adjacent 32-bit pairs of a and b: [a0 + a1, a2 + a3, b0 + b1, b2 + b3].
__m128i PairSums(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, 0x88)), _mm_castps_si128(_mm_shuffle_ps(fa, fb, 0xDD)));
}

struct Constants {
  __m128i yFactor, yWeight, yAdd, crHigh, crLow, cbHigh, cbLow, chromaAdd;
  explicit Constants(const RowCoefficients& k)
      : yFactor(Lanes(k.yFactor)), yWeight(Lanes(k.yWeight)), yAdd(_mm_set1_epi32(k.yAdd)), crHigh(Lanes(k.crHigh)),
        crLow(Lanes(k.crLow)), cbHigh(Lanes(k.cbHigh)), cbLow(Lanes(k.cbLow)), chromaAdd(_mm_set1_epi32(k.chromaAdd)) {}
};

// Y of four pixels given as two registers of two 16-bit pixels each.
__m128i Luma4(const Constants& k, __m128i w0, __m128i w1) {
  const __m128i m0 = _mm_madd_epi16(_mm_mullo_epi16(w0, k.yFactor), k.yWeight);
  const __m128i m1 = _mm_madd_epi16(_mm_mullo_epi16(w1, k.yFactor), k.yWeight);
  return _mm_srai_epi32(_mm_add_epi32(PairSums(m0, m1), k.yAdd), 18);
}

// One chroma value of four blocks given as two registers of two blocks' 16-bit sums each.
template <bool kFull>
__m128i Chroma4(const Constants& k, __m128i t0, __m128i t1, __m128i high, __m128i low) {
  auto sums = [&](__m128i t) { return _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(t, high), 3), _mm_madd_epi16(t, low)); };
  __m128i s = PairSums(sums(t0), sums(t1));
  if (kFull) s = _mm_add_epi32(s, _mm_srai_epi32(s, 31));
  return _mm_srai_epi32(_mm_add_epi32(s, k.chromaAdd), 20);
}

template <bool kFull, bool kRedFirst>
void Rows(const KivoCompRowPair* rp) {
  static constexpr RowCoefficients kCoefficients = MakeCoefficients(kFull, kRedFirst);
  const Constants k(kCoefficients);
  const __m128i zero = _mm_setzero_si128();
  const uint32_t steps = rp->pairs / 4;
  for (uint32_t i = 0; i < steps; ++i) {
    __m128i w[2][4], luma[2], alpha[2];
    for (int r = 0; r < 2; ++r) {
      const auto* src = reinterpret_cast<const __m128i*>(rp->pixels[r] + 32 * i);
      const __m128i l0 = _mm_loadu_si128(src), l1 = _mm_loadu_si128(src + 1);
      w[r][0] = _mm_unpacklo_epi8(l0, zero), w[r][1] = _mm_unpackhi_epi8(l0, zero);
      w[r][2] = _mm_unpacklo_epi8(l1, zero), w[r][3] = _mm_unpackhi_epi8(l1, zero);
      luma[r] = _mm_packs_epi32(Luma4(k, w[r][0], w[r][1]), Luma4(k, w[r][2], w[r][3]));
      alpha[r] = _mm_packs_epi32(_mm_srli_epi32(l0, 24), _mm_srli_epi32(l1, 24));
    }
    const __m128i y = _mm_packus_epi16(luma[0], luma[1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rp->y[0] + 8 * i), y);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rp->y[1] + 8 * i), _mm_unpackhi_epi64(y, y));
    if (rp->alpha[0]) {
      const __m128i a = _mm_packus_epi16(alpha[0], alpha[1]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(rp->alpha[0] + 8 * i), a);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(rp->alpha[1] + 8 * i), _mm_unpackhi_epi64(a, a));
    }
    // Each register of the summed rows holds the two columns of one block.
    __m128i v[4];
    for (int j = 0; j < 4; ++j) v[j] = _mm_add_epi16(w[0][j], w[1][j]);
    const __m128i t0 = _mm_add_epi16(_mm_unpacklo_epi64(v[0], v[1]), _mm_unpackhi_epi64(v[0], v[1]));
    const __m128i t1 = _mm_add_epi16(_mm_unpacklo_epi64(v[2], v[3]), _mm_unpackhi_epi64(v[2], v[3]));
    const __m128i cr = Chroma4<kFull>(k, t0, t1, k.crHigh, k.crLow), cb = Chroma4<kFull>(k, t0, t1, k.cbHigh, k.cbLow);
    const __m128i c = _mm_packus_epi16(_mm_packs_epi32(cr, cb), zero);
    const int32_t crBytes = _mm_cvtsi128_si32(c), cbBytes = _mm_cvtsi128_si32(_mm_srli_si128(c, 4));
    std::memcpy(rp->cr + 4 * i, &crBytes, 4);
    std::memcpy(rp->cb + 4 * i, &cbBytes, 4);
  }
  if (const uint32_t done = 4 * steps; done < rp->pairs) {
    KivoCompRowPair rest = *rp;
    for (int r = 0; r < 2; ++r) {
      rest.pixels[r] += 8 * done;
      rest.y[r] += 2 * done;
      if (rest.alpha[r]) rest.alpha[r] += 2 * done;
    }
    rest.cr += done, rest.cb += done;
    rest.pairs -= done;
    kKivoCompConvertC.rows[kFull][kRedFirst](&rest);
  }
}

}  // namespace

constinit const KivoCompConvertKernelTable kKivoCompConvertSse2 = {
    {{Rows<false, false>, Rows<false, true>}, {Rows<true, false>, Rows<true, true>}}, nullptr};
