// SSSE3 kernels of the TIFF reader. Undoing differencing takes the prefix sum of each register apart
// from the pixel to its left, so only one byte shuffle and one add run from register to register;
// the sample order changes are byte shuffles of 4 or 5 pixels at a time. Tails go to the scalar
// kernels. Compiled with -mssse3; only the kernel filler calls it.
#include <tmmintrin.h>

#include <cstring>

#include "stillimage/tiff_kernels.h"

namespace {

const ImgTiffKernels& Scalar() {
  static const ImgTiffKernels table = [] {
    ImgTiffKernels k;
    ImgTiffKernelsScalar(&k);
    return k;
  }();
  return table;
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// A shuffle whose lane j takes byte from + j % n.
template <int n>
__m128i Repeat(int from) {
  alignas(16) int8_t lanes[16];
  for (int j = 0; j < 16; ++j) lanes[j] = static_cast<int8_t>(from + j % n);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

template <int n>
void UndoDifference(uint8_t* row, size_t bytes) {
  constexpr int step = n == 3 ? 12 : 16;
  size_t i = n;
  if (bytes <= i) return;
  const __m128i last = Repeat<n>(step - n);
  int32_t first = 0;
  std::memcpy(&first, row, n);
  __m128i carry = _mm_shuffle_epi8(_mm_cvtsi32_si128(first), Repeat<n>(0));  // the left pixel in every pixel
  for (; i + 16 <= bytes; i += step) {
    __m128i v = Load(row + i);
    v = _mm_add_epi8(v, _mm_slli_si128(v, n));
    if constexpr (2 * n < step) v = _mm_add_epi8(v, _mm_slli_si128(v, 2 * n));
    if constexpr (4 * n < step) v = _mm_add_epi8(v, _mm_slli_si128(v, 4 * n));
    if constexpr (8 * n < step) v = _mm_add_epi8(v, _mm_slli_si128(v, 8 * n));
    v = _mm_add_epi8(v, carry);
    if constexpr (n == 3) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), v);
      int32_t high = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
      std::memcpy(row + i + 8, &high, 4);
    } else {
      Store(row + i, v);
    }
    carry = _mm_shuffle_epi8(v, last);
  }
  for (; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - n]);
}

// Five pixels a step; the sixteenth byte written is the next step's first.
void RgbToBgr(uint8_t* out, const uint8_t* in, size_t pixels) {
  const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  size_t x = 0;
  for (; x + 6 <= pixels; x += 5) Store(out + 3 * x, _mm_shuffle_epi8(Load(in + 3 * x), swap));
  Scalar().rgbToBgr(out + 3 * x, in + 3 * x, pixels - x);
}

void RgbaToBgr(uint8_t* out, uint8_t* alpha, const uint8_t* in, size_t pixels) {
  const __m128i bgr = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m128i alphas = _mm_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  size_t x = 0;
  for (; x + 6 <= pixels; x += 4) {
    __m128i v = Load(in + 4 * x);
    Store(out + 3 * x, _mm_shuffle_epi8(v, bgr));
    if (alpha) {
      int32_t a = _mm_cvtsi128_si32(_mm_shuffle_epi8(v, alphas));
      std::memcpy(alpha + x, &a, 4);
    }
  }
  Scalar().rgbaToBgr(out + 3 * x, alpha ? alpha + x : nullptr, in + 4 * x, pixels - x);
}

void BgrToBgra(uint8_t* out, const uint8_t* in, const uint8_t* alpha, size_t pixels) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alphas = _mm_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3);
  const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  size_t x = 0;
  for (; x + 6 <= pixels; x += 4) {
    __m128i v = _mm_shuffle_epi8(Load(in + 3 * x), spread);
    if (alpha) {
      int32_t a;
      std::memcpy(&a, alpha + x, 4);
      v = _mm_or_si128(v, _mm_shuffle_epi8(_mm_cvtsi32_si128(a), alphas));
    } else {
      v = _mm_or_si128(v, opaque);
    }
    Store(out + 4 * x, v);
  }
  Scalar().bgrToBgra(out + 4 * x, in + 3 * x, alpha ? alpha + x : nullptr, pixels - x);
}

}  // namespace

void ImgTiffKernelsSsse3(ImgTiffKernels* k) {
  k->undoDifference[1] = UndoDifference<1>;
  k->undoDifference[2] = UndoDifference<2>;
  k->undoDifference[3] = UndoDifference<3>;
  k->undoDifference[4] = UndoDifference<4>;
  k->rgbToBgr = RgbToBgr;
  k->rgbaToBgr = RgbaToBgr;
  k->bgrToBgra = BgrToBgra;
}
