// SSE2 frame-size kernel: four frames a pass, the low words of four entries and of the four after
// them gathered by one shuffle each.
#include <emmintrin.h>

#include "media/frame_size_kernel_sets.h"

namespace {

// The low words of the four entries at p.
inline __m128i LowWords(const uint64_t* p) {
  const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2)));
  return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
}

void FromIndexSse2(const uint64_t* index, uint32_t frames, uint32_t* sizes) {
  const __m128i offsetMask = _mm_set1_epi32(~3), keyMask = _mm_set1_epi32(1);
  uint32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128i entry = LowWords(index + i), next = LowWords(index + i + 1);
    const __m128i size = _mm_sub_epi32(_mm_and_si128(next, offsetMask), _mm_and_si128(entry, offsetMask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sizes + i), _mm_add_epi32(size, _mm_and_si128(entry, keyMask)));
  }
  for (; i < frames; ++i) sizes[i] = FrameSizeFromEntries(index[i], index[i + 1]);
}

}  // namespace

const FrameSizeKernelTable kFrameSizeKernelsSse2 = {FromIndexSse2};
