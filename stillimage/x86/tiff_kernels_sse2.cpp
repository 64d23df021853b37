// SSE2 kernel of the TIFF reader: undoing differencing 16 bytes at a time for one, two and four
// samples per pixel (three gain nothing over the scalar kernel this way). The previous pixel is added
// into the register's first pixel and a prefix sum over pixel-sized shifts carries it and every
// difference to the right.
// Compiled for SSE2; only the kernel filler calls it.
#include <emmintrin.h>

#include <cstring>

#include "stillimage/tiff_kernels.h"

namespace {

template <int n>
__m128i FirstPixel(const uint8_t* p) {
  int32_t v = 0;
  std::memcpy(&v, p, n);
  return _mm_cvtsi32_si128(v);
}

// Adds to every pixel of the register the pixels to its left: shifts of 1, 2, 4 and 8 pixels, as far
// as the register reaches.
template <int n>
__m128i PrefixSum(__m128i v) {
  v = _mm_add_epi8(v, _mm_slli_si128(v, n));
  v = _mm_add_epi8(v, _mm_slli_si128(v, 2 * n));
  if constexpr (4 * n < 16) v = _mm_add_epi8(v, _mm_slli_si128(v, 4 * n));
  if constexpr (8 * n < 16) v = _mm_add_epi8(v, _mm_slli_si128(v, 8 * n));
  return v;
}

template <int n>
void UndoDifference(uint8_t* row, size_t bytes) {
  size_t i = n;
  if (bytes <= i) return;
  __m128i carry = FirstPixel<n>(row);  // the pixel left of the register, in its first n bytes
  for (; i + 16 <= bytes; i += 16) {
    __m128i v = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)), carry);
    v = PrefixSum<n>(v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
    carry = _mm_srli_si128(v, 16 - n);
  }
  for (; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - n]);
}

}  // namespace

void ImgTiffKernelsSse2(ImgTiffKernels* k) {
  k->undoDifference[1] = UndoDifference<1>;
  k->undoDifference[2] = UndoDifference<2>;
  k->undoDifference[4] = UndoDifference<4>;
}
