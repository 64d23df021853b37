// AVX2 frame-size kernel: eight frames a pass, the low words of eight entries and of the eight after
// them gathered by a shuffle within the halves and a permutation across them.
#include <immintrin.h>

#include "media/frame_size_kernel_sets.h"

namespace {

// The low words of the eight entries at p, in order.
inline __m256i LowWords(const uint64_t* p) {
  const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  const __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4)));
  // Per half {a0 a1 b0 b1 | a2 a3 b2 b3}; the 64-bit pairs then go to a0 a1 a2 a3 b0 b1 b2 b3.
  const __m256 halves = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_permute4x64_epi64(_mm256_castps_si256(halves), _MM_SHUFFLE(3, 1, 2, 0));
}

void FromIndexAvx2(const uint64_t* index, uint32_t frames, uint32_t* sizes) {
  const __m256i offsetMask = _mm256_set1_epi32(~3), keyMask = _mm256_set1_epi32(1);
  uint32_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256i entry = LowWords(index + i), next = LowWords(index + i + 1);
    const __m256i size = _mm256_sub_epi32(_mm256_and_si256(next, offsetMask), _mm256_and_si256(entry, offsetMask));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sizes + i), _mm256_add_epi32(size, _mm256_and_si256(entry, keyMask)));
  }
  for (; i < frames; ++i) sizes[i] = FrameSizeFromEntries(index[i], index[i + 1]);
}

}  // namespace

const FrameSizeKernelTable kFrameSizeKernelsAvx2 = {FromIndexAvx2};
