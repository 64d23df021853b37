// The SSE2 reduced-size converters to 2vuy, r408 and y408. A pass gathers a strip of 16 output pixels:
// one row at block width 8, two rows of a half at 4, the four rows of a half at (2, 1) and the whole
// macroblock at (2, 2). Samples are narrowed to bytes with signed saturation and offset by 128, then
// clamped per format; alpha comes from 16-byte loads of the plane rows, every 2^h-th byte kept.
// Blocks one sample wide or one row high are left to the scalar twins.
#include <emmintrin.h>

#include <algorithm>
#include <utility>

#include "prores/prores_reduced.h"

namespace {

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const void* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load16(const void* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Sixteen samples to bytes: signed saturation to -128..127, then + 128.
inline __m128i ToBytes(__m128i low, __m128i high) {
  return _mm_xor_si128(_mm_packs_epi16(low, high), _mm_set1_epi8(int8_t(0x80)));
}

// The strip of one component whose output pixels come from a left and a right block (luma, and 4:4:4
// chroma): block row k onwards of blocks `left` and `right`; at (2, 2) rows 0-1 of the top pair and of
// the bottom pair.
template <int32_t W, int32_t HB>
__m128i Strip(const int16_t* samples, int32_t left, int32_t right, int32_t bottomLeft, int32_t bottomRight, int32_t k) {
  constexpr int32_t kBlock = W * HB;
  const int16_t* l = samples + left * kBlock + k * W;
  const int16_t* r = samples + right * kBlock + k * W;
  if constexpr (W == 8) {
    return ToBytes(Load(l), Load(r));
  } else if constexpr (W == 4) {
    const __m128i a = Load(l), b = Load(r);
    return ToBytes(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
  } else if constexpr (HB == 4) {
    const __m128i a = Load(l), b = Load(r);
    return ToBytes(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  } else {
    return ToBytes(_mm_unpacklo_epi32(Load8(l), Load8(r)),
                   _mm_unpacklo_epi32(Load8(samples + bottomLeft * kBlock), Load8(samples + bottomRight * kBlock)));
  }
}

// 4:2:2 chroma of a strip: the eight samples of its pixel pairs from block row k onwards of `top`
// (at (2, 2) both rows of `top`, then of `bottom`), as 16-bit lanes.
template <int32_t W, int32_t HB>
__m128i PairStrip(const int16_t* samples, int32_t top, int32_t bottom, int32_t k) {
  constexpr int32_t kBlock = W * HB;
  if constexpr (W == 2 && HB == 2) return _mm_unpacklo_epi64(Load8(samples + top * kBlock), Load8(samples + bottom * kBlock));
  return Load(samples + top * kBlock + k * W);
}

// Alpha of output rows r0 .. r0 + n - 1 (n of the strip's 8 / W rows, the rest repeating the last),
// sampled at plane row (r << v) and column (x << h).
template <int32_t W, int32_t HB>
__m128i AlphaStrip(const uint8_t* alpha, int32_t alphaRowBytes, int32_t r0, int32_t n) {
  constexpr int32_t v = HB == 8 ? 0 : HB == 4 ? 1 : 2;
  auto row = [&](int32_t i) { return Load16(alpha + ptrdiff_t((r0 + (i < n ? i : n - 1)) << v) * alphaRowBytes); };
  if constexpr (W == 8) {
    return row(0);
  } else if constexpr (W == 4) {
    const __m128i even = _mm_set1_epi16(0xFF);
    return _mm_packus_epi16(_mm_and_si128(row(0), even), _mm_and_si128(row(1), even));
  } else {
    const __m128i fourth = _mm_set1_epi32(0xFF);
    return _mm_packus_epi16(_mm_packs_epi32(_mm_and_si128(row(0), fourth), _mm_and_si128(row(1), fourth)),
                            _mm_packs_epi32(_mm_and_si128(row(2), fourth), _mm_and_si128(row(3), fourth)));
  }
}

// Rows 0 .. n - 1 of a strip's output held in vectors v, each row `bytes` long (8 to 64).
template <int32_t Bytes, int32_t N>
void StoreRows(uint8_t* out, int32_t rowBytes, int32_t n, const __m128i (&v)[N]) {
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* row = out + ptrdiff_t(i) * rowBytes;
    if constexpr (Bytes == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row), i & 1 ? _mm_unpackhi_epi64(v[i / 2], v[i / 2]) : v[i / 2]);
    } else {
      for (int32_t j = 0; j < Bytes / 16; ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16 * j), v[i * (Bytes / 16) + j]);
    }
  }
}

// One strip: output rows r0 .. r0 + n - 1 at `out`, luma blocks (left, right) and, at (2, 2), the
// bottom pair; block row k.
template <bool C444, int32_t F, int32_t W, int32_t HB>
void ConvertStrip(uint8_t* out, int32_t rowBytes, const int16_t* samples, const uint8_t* alpha, int32_t alphaRowBytes,
                  int32_t half, int32_t k, int32_t r0, int32_t n) {
  constexpr bool kWhole = W == 2 && HB == 2;  // both halves in one strip
  const int32_t top = kWhole ? 0 : half;
  const __m128i y = Strip<W, HB>(samples, 2 * top, 2 * top + 1, 2, 3, k);
  // Chroma as byte pairs Cb, Cr: one pair per 2vuy unit (cc), and one per pixel (pixels 0-7, 8-15).
  __m128i cc, low, high;
  if constexpr (C444) {
    const __m128i cb = Strip<W, HB>(samples, 4 + 2 * top, 8 + 2 * top, 6, 10, k);
    const __m128i cr = Strip<W, HB>(samples, 5 + 2 * top, 9 + 2 * top, 7, 11, k);
    cc = _mm_or_si128(_mm_and_si128(cb, _mm_set1_epi16(0xFF)), _mm_slli_epi16(cr, 8));
    low = _mm_unpacklo_epi8(cb, cr), high = _mm_unpackhi_epi8(cb, cr);
  } else {
    const __m128i both =
        ToBytes(PairStrip<W, HB>(samples, 4 + 2 * top, 6, k), PairStrip<W, HB>(samples, 5 + 2 * top, 7, k));
    cc = _mm_unpacklo_epi8(both, _mm_unpackhi_epi64(both, both));
    low = _mm_unpacklo_epi16(cc, cc), high = _mm_unpackhi_epi16(cc, cc);
  }
  if constexpr (F == kProResReduced2vuy) {
    const __m128i one = _mm_set1_epi8(1), most = _mm_set1_epi8(int8_t(254));
    const __m128i yc = _mm_min_epu8(_mm_max_epu8(y, one), most), c = _mm_min_epu8(_mm_max_epu8(cc, one), most);
    const __m128i v[2] = {_mm_unpacklo_epi8(c, yc), _mm_unpackhi_epi8(c, yc)};
    StoreRows<4 * W>(out, rowBytes, n, v);
  } else {
    constexpr bool kAlpha = F == kProResReducedR408 || F == kProResReducedY408;
    constexpr bool kR408 = F == kProResReducedR408 || F == kProResReducedR408Opaque;
    const __m128i yc = kR408 ? _mm_subs_epu8(y, _mm_set1_epi8(16)) : y;
    const __m128i a = kAlpha ? AlphaStrip<W, HB>(alpha, alphaRowBytes, r0, n) : _mm_set1_epi8(-1);
    const __m128i ay0 = _mm_unpacklo_epi8(a, yc), ay1 = _mm_unpackhi_epi8(a, yc);
    const __m128i v[4] = {_mm_unpacklo_epi16(ay0, low), _mm_unpackhi_epi16(ay0, low), _mm_unpacklo_epi16(ay1, high),
                          _mm_unpackhi_epi16(ay1, high)};
    StoreRows<8 * W>(out, rowBytes, n, v);
  }
}

template <bool C444, int32_t F, int32_t W, int32_t HB>
void ConvertReduced(uint8_t* destination, const int16_t* samples, int32_t rowBytes, int32_t rows, const uint8_t* alpha,
                    int32_t alphaRowBytes, int32_t, const void*) {
  if constexpr (W == 2 && HB == 2) {
    if (rows > 0) ConvertStrip<C444, F, W, HB>(destination, rowBytes, samples, alpha, alphaRowBytes, 0, 0, 0, std::min(rows, 4));
  } else {
    constexpr int32_t kStripRows = 8 / W;
    for (int32_t half = 0; half < 2; ++half) {
      const int32_t inHalf = std::min(rows - half * HB, HB);
      for (int32_t k = 0; k < inHalf; k += kStripRows) {
        const int32_t r0 = half * HB + k;
        ConvertStrip<C444, F, W, HB>(destination + ptrdiff_t(r0) * rowBytes, rowBytes, samples, alpha, alphaRowBytes,
                                     half, k, r0, std::min(kStripRows, inHalf - k));
      }
    }
  }
}

template <int32_t M>
constexpr ProResConvertFn Member() {
  constexpr int32_t reduction = M % kProResReductionCount;
  constexpr int32_t w = 8 >> kProResReductions[reduction][0], hb = 8 >> kProResReductions[reduction][1];
  if constexpr (w == 1 || hb == 1) {
    return nullptr;
  } else {
    return ConvertReduced<(M / (kProResReducedFormatCount * kProResReductionCount)) == 1,
                          (M / kProResReductionCount) % kProResReducedFormatCount, w, hb>;
  }
}

template <size_t... M>
constexpr ProResReducedKernels Sse2Table(std::index_sequence<M...>) {
  return {{Member<int32_t(M)>()...}, {Member<int32_t(M)>()...}};
}

}  // namespace

const ProResReducedKernels kProResReducedSse2 = Sse2Table(std::make_index_sequence<kProResReducedMemberCount>());
