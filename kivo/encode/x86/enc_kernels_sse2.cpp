// SSE2 encoder metric kernels: SATD and SAD by rows of 16 or pairs of 8-byte rows, and the pull toward
// the source in 16-bit lanes ((s - p) x w + 64 stays within 16 bits for w up to 128).
#include <emmintrin.h>

#include "kivo/encode/kivo2_enc_kernel_sets.h"
#include "kivo/encode/x86/enc_satd_body.h"

namespace {

__m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
__m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
const uint8_t* Row(const uint8_t* p, int32_t pitch, int r) { return p + ptrdiff_t{pitch} * r; }

struct Sse2 {
  static __m128i Diff(const uint8_t* a, const uint8_t* b) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_sub_epi16(_mm_unpacklo_epi8(Load8(a), zero), _mm_unpacklo_epi8(Load8(b), zero));
  }
  static __m128i Abs(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
};

uint32_t Sad16x16(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 16; ++r) sum = _mm_add_epi64(sum, _mm_sad_epu8(Load16(Row(a, pitchA, r)), Load16(Row(b, pitchB, r))));
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum))));
}

uint32_t Sad8x8(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    const __m128i x = _mm_unpacklo_epi64(Load8(Row(a, pitchA, r)), Load8(Row(a, pitchA, r + 1)));
    const __m128i y = _mm_unpacklo_epi64(Load8(Row(b, pitchB, r)), Load8(Row(b, pitchB, r + 1)));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(x, y));
  }
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum))));
}

// Eight pixels in 16-bit lanes: p + (((s - p) x ((m + 1) >> 1) + 64) >> 7).
__m128i Pull8Lanes(__m128i p, __m128i s, __m128i m) {
  const __m128i w = _mm_srli_epi16(_mm_add_epi16(m, _mm_set1_epi16(1)), 1);
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(s, p), w), _mm_set1_epi16(64));
  return _mm_add_epi16(p, _mm_srai_epi16(t, 7));
}

void Pull16x16(uint8_t* dst, int32_t dstPitch, const uint8_t* pred, int32_t predPitch, const uint8_t* src,
               const uint8_t* mask, int32_t srcPitch) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 16; ++r) {
    const __m128i p = Load16(Row(pred, predPitch, r)), s = Load16(Row(src, srcPitch, r)), m = Load16(Row(mask, srcPitch, r));
    const __m128i lo = Pull8Lanes(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(m, zero));
    const __m128i hi = Pull8Lanes(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(m, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + ptrdiff_t{dstPitch} * r), _mm_packus_epi16(lo, hi));
  }
}

void Pull8x8(uint8_t* dst, int32_t dstPitch, const uint8_t* pred, int32_t predPitch, const uint8_t* src,
             const uint8_t* mask, int32_t srcPitch) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i p = _mm_unpacklo_epi8(Load8(Row(pred, predPitch, r)), zero);
    const __m128i s = _mm_unpacklo_epi8(Load8(Row(src, srcPitch, r)), zero);
    const __m128i m = _mm_unpacklo_epi8(Load8(Row(mask, srcPitch, r)), zero);
    const __m128i v = Pull8Lanes(p, s, m);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t{dstPitch} * r), _mm_packus_epi16(v, v));
  }
}

}  // namespace

uint32_t Kivo2EncSatd8x8(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  return SatdBody<Sse2>(a, b, pitchA, pitchB);
}

constinit const Kivo2EncKernelTable kKivo2EncKernelsSse2 = {Kivo2EncSatd8x8, Sad16x16, Sad8x8, Pull16x16, Pull8x8};
