// AVX2 encoder kernels: the quantiser on two scan indexes (eight coefficients) at a time. Scan indexes
// i and i + 1 lie next to each other in the value and class arrays, so each pair is one store.
#include <immintrin.h>

#include "kivo/decode/kivo2_residual.h"
#include "kivo/encode/kivo2_enc_kernel_sets.h"
#include "kivo/encode/x86/enc_quantise_body.h"

namespace {

// Scan indexes i and i + 1 from h (already weighted and scaled); returns their nonzero lanes as eight
// bits, index i in the low four.
int QuantisePair(__m256 h, int16_t* value, uint8_t* cls) {
  h = _mm256_min_ps(_mm256_max_ps(h, _mm256_set1_ps(-1025.0f)), _mm256_set1_ps(1025.0f));
  const __m256 magnitudeF = _mm256_add_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), h), _mm256_set1_ps(0.5f));
  const __m256i magnitude = _mm256_cvttps_epi32(magnitudeF);
  const __m256i negative = _mm256_castps_si256(_mm256_cmp_ps(h, _mm256_setzero_ps(), _CMP_LT_OQ));
  const __m256i signed_ = _mm256_sub_epi32(_mm256_xor_si256(magnitude, negative), negative);
  const __m256i exponent =
      _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_sub_epi32(magnitude, _mm256_set1_epi32(2)))), 23);
  const __m256i large = _mm256_sub_epi32(exponent, _mm256_set1_epi32(124));
  const __m256i small = _mm256_cmpgt_epi32(_mm256_set1_epi32(4), magnitude);
  const __m256i klass = _mm256_blendv_epi8(large, magnitude, small);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(value),
                   _mm_packs_epi32(_mm256_castsi256_si128(signed_), _mm256_extracti128_si256(signed_, 1)));
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(klass), _mm256_extracti128_si256(klass, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cls), _mm_packus_epi16(words, words));
  return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(magnitude, _mm256_setzero_si256())));
}

void Quantise(int16_t (*value)[4], uint8_t (*cls)[4], uint64_t* nonzero, const float (*coefs)[4], const float* weights,
              float step) {
  ClearScanZero(value, cls, nonzero);
  const __m256 s = _mm256_set1_ps(step);
  int i = 1;
  for (; i + 1 < 64; i += 2) {
    const int k0 = kKivo2ZigZag[i], k1 = kKivo2ZigZag[i + 1];
    const __m256 x = _mm256_setr_m128(_mm_loadu_ps(coefs[k0]), _mm_loadu_ps(coefs[k1]));
    const __m256 w = _mm256_setr_m128(_mm_set1_ps(weights[k0]), _mm_set1_ps(weights[k1]));
    const int lanes = QuantisePair(_mm256_mul_ps(_mm256_mul_ps(x, w), s), value[i], cls[i]);
    AddNonzero(nonzero, lanes & 15, i);
    AddNonzero(nonzero, lanes >> 4, i + 1);
  }
  const int k = kKivo2ZigZag[i];
  const __m128 h = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(coefs[k]), _mm_set1_ps(weights[k])), _mm_set1_ps(step));
  AddNonzero(nonzero, QuantiseScaledLanes(h, value[i], cls[i]), i);
}

}  // namespace

constinit const Kivo2EncKernelTable kKivo2EncKernelsAvx2 = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, Quantise};
