// SSSE3 row kernels of the PNG reader and writer. Unfiltering runs one pixel at a time (each pixel
// depends on the one to its left) with a pixel's bytes in one register, for 3- and 4-byte pixels;
// forward filtering has no such dependency and runs 16 bytes at a time for every pixel size.
// Compiled with -mssse3; only the kernel filler calls it.
#include <tmmintrin.h>

#include <cstring>

#include "stillimage/png_internal.h"

namespace {

// Scalar entries for the pixel sizes and tails the vector loops do not take.
const ImgPngKernels& Scalar() {
  static const ImgPngKernels table = [] {
    ImgPngKernels k;
    ImgPngKernelsScalar(&k);
    return k;
  }();
  return table;
}

inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

inline __m128i Load3(const uint8_t* p) {
  int32_t v = p[0] | p[1] << 8 | p[2] << 16;
  return _mm_cvtsi32_si128(v);
}

inline void Store4(uint8_t* p, __m128i v) {
  int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

inline void Store3(uint8_t* p, __m128i v) {
  int32_t x = _mm_cvtsi128_si32(v);
  p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(x >> 8), p[2] = static_cast<uint8_t>(x >> 16);
}

// Loads and stores of one pixel of 3 or 4 bytes; 4-byte accesses on 3-byte pixels are used only
// where a fourth byte exists in the row.
template <size_t Bpp>
inline __m128i LoadPixel(const uint8_t* p, const uint8_t* end) {
  if (Bpp == 4 || p + 4 <= end) return Load4(p);
  return Load3(p);
}

// The fourth lane of a 3-byte pixel carries the next pixel's byte: it is never stored.
template <size_t Bpp>
inline void StorePixel(uint8_t* p, __m128i v) {
  if (Bpp == 4) return Store4(p, v);
  Store3(p, v);
}

// (a + b) / 2 per byte without overflow.
inline __m128i Average(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// The Paeth predictor of 16-bit lanes: a when |p-a| is smallest, else b when |p-b| is, else c.
inline __m128i Paeth16(__m128i a, __m128i b, __m128i c) {
  __m128i pa = _mm_sub_epi16(b, c);  // p - a
  __m128i pb = _mm_sub_epi16(a, c);  // p - b
  __m128i pc = _mm_abs_epi16(_mm_add_epi16(pa, pb));
  pa = _mm_abs_epi16(pa);
  pb = _mm_abs_epi16(pb);
  __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
  __m128i isA = _mm_cmpeq_epi16(smallest, pa), isB = _mm_cmpeq_epi16(smallest, pb);
  __m128i nearest = _mm_or_si128(_mm_and_si128(isB, b), _mm_andnot_si128(isB, c));
  return _mm_or_si128(_mm_and_si128(isA, a), _mm_andnot_si128(isA, nearest));
}

template <size_t Bpp>
void UnfilterSubPixels(uint8_t* row, size_t bytes) {
  const uint8_t* end = row + bytes;
  __m128i a = _mm_setzero_si128();
  for (uint8_t* p = row; p + Bpp <= end; p += Bpp) {
    a = _mm_add_epi8(LoadPixel<Bpp>(p, end), a);
    StorePixel<Bpp>(p, a);
  }
}

template <size_t Bpp>
void UnfilterAveragePixels(uint8_t* row, const uint8_t* prev, size_t bytes) {
  const uint8_t* end = row + bytes;
  __m128i a = _mm_setzero_si128();
  for (uint8_t* p = row; p + Bpp <= end; p += Bpp, prev += Bpp) {
    __m128i b = Bpp == 4 ? Load4(prev) : Load3(prev);
    a = _mm_add_epi8(LoadPixel<Bpp>(p, end), Average(a, b));
    StorePixel<Bpp>(p, a);
  }
}

template <size_t Bpp>
void UnfilterPaethPixels(uint8_t* row, const uint8_t* prev, size_t bytes) {
  const uint8_t* end = row + bytes;
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  for (uint8_t* p = row; p + Bpp <= end; p += Bpp, prev += Bpp) {
    __m128i b = _mm_unpacklo_epi8(Bpp == 4 ? Load4(prev) : Load3(prev), zero);
    __m128i x = _mm_add_epi8(LoadPixel<Bpp>(p, end), _mm_packus_epi16(Paeth16(a, b, c), zero));
    StorePixel<Bpp>(p, x);
    a = _mm_unpacklo_epi8(x, zero);
    c = b;
  }
}

void UnfilterSub(uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  if (bpp == 4) return UnfilterSubPixels<4>(row, bytes);
  if (bpp == 3) return UnfilterSubPixels<3>(row, bytes);
  Scalar().unfilter[1](row, prev, bytes, bpp);
}

void UnfilterAverage(uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  if (bpp == 4) return UnfilterAveragePixels<4>(row, prev, bytes);
  if (bpp == 3) return UnfilterAveragePixels<3>(row, prev, bytes);
  Scalar().unfilter[3](row, prev, bytes, bpp);
}

void UnfilterPaeth(uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  if (bpp == 4) return UnfilterPaethPixels<4>(row, prev, bytes);
  if (bpp == 3) return UnfilterPaethPixels<3>(row, prev, bytes);
  Scalar().unfilter[4](row, prev, bytes, bpp);
}

void UnfilterUp(uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, b));
  }
  Scalar().unfilter[2](row + i, prev + i, bytes - i, bpp);
}

// Forward filters: the first bpp bytes (no left neighbour) go through the scalar kernel, the rest 16
// bytes at a time; a tail is done as the last 16 bytes of the row again. Short rows stay scalar.
template <typename Predict>
void FilterVector(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp, int type,
                  Predict predict) {
  if (bytes < bpp + 16) return Scalar().filter[type](out, row, prev, bytes, bpp);
  Scalar().filter[type](out, row, prev, bpp, bpp);
  auto sixteen = [&](size_t i) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - bpp));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - bpp));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, predict(a, b, c)));
  };
  size_t i = bpp;
  for (; i + 16 <= bytes; i += 16) sixteen(i);
  if (i < bytes) sixteen(bytes - 16);
}

void FilterSub(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  FilterVector(out, row, prev, bytes, bpp, 1, [](__m128i a, __m128i, __m128i) { return a; });
}

void FilterUp(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  FilterVector(out, row, prev, bytes, bpp, 2, [](__m128i, __m128i b, __m128i) { return b; });
}

void FilterAverage(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  FilterVector(out, row, prev, bytes, bpp, 3, [](__m128i a, __m128i b, __m128i) { return Average(a, b); });
}

void FilterPaeth(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  FilterVector(out, row, prev, bytes, bpp, 4, [](__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = Paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    __m128i hi = Paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    return _mm_packus_epi16(lo, hi);
  });
}

uint64_t Cost(const uint8_t* filtered, size_t bytes) {
  __m128i sum = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filtered + i));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_abs_epi8(v), _mm_setzero_si128()));
  }
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sum);
  return lanes[0] + lanes[1] + Scalar().cost(filtered + i, bytes - i);
}

void SwapRedBlue(uint8_t* out, const uint8_t* in, size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_shuffle_epi8(v, order));
  }
  Scalar().swapRedBlue(out + 4 * i, in + 4 * i, pixels - i);
}

void RgbToBgra(uint8_t* out, const uint8_t* in, size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000));
  size_t i = 0;
  // Four pixels from a 16-byte load of which 12 are used: stop while 16 bytes remain readable.
  for (; i + 6 <= pixels; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_or_si128(_mm_shuffle_epi8(v, order), alpha));
  }
  Scalar().rgbToBgra(out + 4 * i, in + 3 * i, pixels - i);
}

void BgraToRgb(uint8_t* out, const uint8_t* in, size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i)), order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * i), v);
    Store4(out + 3 * i + 8, _mm_srli_si128(v, 8));
  }
  Scalar().bgraToRgb(out + 3 * i, in + 4 * i, pixels - i);
}

}  // namespace

void ImgPngKernelsSsse3(ImgPngKernels* k) {
  k->unfilter[1] = UnfilterSub;
  k->unfilter[2] = UnfilterUp;
  k->unfilter[3] = UnfilterAverage;
  k->unfilter[4] = UnfilterPaeth;
  k->filter[1] = FilterSub;
  k->filter[2] = FilterUp;
  k->filter[3] = FilterAverage;
  k->filter[4] = FilterPaeth;
  k->cost = Cost;
  k->swapRedBlue = SwapRedBlue;
  k->rgbToBgra = RgbToBgra;
  k->bgraToRgb = BgraToRgb;
}
