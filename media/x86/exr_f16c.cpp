// F16C kernels of the OpenEXR reader: eight HALF values a step through the processor's conversion,
// which gives the exact floats and quiets NaNs as the scalar conversion does; scalar tails.
#include <immintrin.h>

#include "media/exr_internal.h"
#include "media/exr_kernels.h"

namespace {

__m256 Load8(const uint16_t* p) { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }

void HalfRow(const uint16_t* in, float* out, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, Load8(in + i));
  for (; i < count; ++i) out[i] = HalfToFloat(in[i]);
}

// The unpacks and shuffles work inside each 128-bit half, so every intermediate register holds two
// pixels that are four apart.
void InterleaveHalf(const uint16_t* const slots[4], float* out, uint32_t width, uint32_t count) {
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8, out += 32) {
    const __m256 b = Load8(slots[0] + x), g = Load8(slots[1] + x), r = Load8(slots[2] + x);
    // The fourth slot is read only when `count` is 4; otherwise alpha is 1.
    const __m256 a = count == 4 ? Load8(slots[3] + x) : _mm256_set1_ps(1.0f);
    const __m256 bg0 = _mm256_unpacklo_ps(b, g), bg1 = _mm256_unpackhi_ps(b, g);
    const __m256 ra0 = _mm256_unpacklo_ps(r, a), ra1 = _mm256_unpackhi_ps(r, a);
    // p04 holds pixel 0 in its low half and pixel 4 in its high half, and the others follow the
    // same pattern.
    const __m256 p04 = _mm256_shuffle_ps(bg0, ra0, 0x44), p15 = _mm256_shuffle_ps(bg0, ra0, 0xEE);
    const __m256 p26 = _mm256_shuffle_ps(bg1, ra1, 0x44), p37 = _mm256_shuffle_ps(bg1, ra1, 0xEE);
    // Selector 0x20 joins the low halves (pixels 0 to 3) and 0x31 the high halves (4 to 7), which
    // restores the row order.
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(p04, p15, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(p26, p37, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(p04, p15, 0x31));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(p26, p37, 0x31));
  }
  for (; x < width; ++x, out += 4) {
    out[0] = HalfToFloat(slots[0][x]);
    out[1] = HalfToFloat(slots[1][x]);
    out[2] = HalfToFloat(slots[2][x]);
    out[3] = count == 4 ? HalfToFloat(slots[3][x]) : 1.0f;
  }
}

}  // namespace

// Sets two entries and leaves the rest of the table as it was. The processor must support AVX and
// F16C before either is called.
void ExrKernelsF16c(ExrKernelTable* t) {
  t->halfToFloat = HalfRow;
  t->interleaveHalf = InterleaveHalf;
}
