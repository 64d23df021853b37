// AVX2 pair kernels: two blocks per call, the first in the low and the second in the high 128 bits
// of every register. The six-tap sums use the SSSE3 byte-pair multiply-add on both halves.
#include <immintrin.h>

#include <cstdint>
#include <utility>

namespace {

struct V {
  using T = __m256i;
  static T Join(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }
  static T Load16(const uint8_t* p0, const uint8_t* p1) {
    return Join(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)));
  }
  static void Store16(uint8_t* d0, uint8_t* d1, T v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d0), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d1), _mm256_extracti128_si256(v, 1));
  }
  static T LoadLow8(const uint8_t* p0, const uint8_t* p1) {
    return Join(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)));
  }
  static void StoreLow8(uint8_t* d0, uint8_t* d1, T v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d0), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d1), _mm256_extracti128_si256(v, 1));
  }
  static T Widen8(const uint8_t* p0, const uint8_t* p1) {
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1))));
  }
  static T LoadLanes(const int16_t* w) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
  }
  static T Set1(int v) { return _mm256_set1_epi16(int16_t(v)); }
  static T Add(T a, T b) { return _mm256_add_epi16(a, b); }
  static T Sub(T a, T b) { return _mm256_sub_epi16(a, b); }
  static T Mullo(T a, T b) { return _mm256_mullo_epi16(a, b); }
  static T MulHi(T a, T b) { return _mm256_mulhi_epi16(a, b); }
  static T And(T a, T b) { return _mm256_and_si256(a, b); }
  static T Max(T a, T b) { return _mm256_max_epi16(a, b); }
  static T CmpGt(T a, T b) { return _mm256_cmpgt_epi16(a, b); }
  static T Select(T mask, T a, T b) { return _mm256_blendv_epi8(b, a, mask); }
  static T Broadcast(T v, int lane) {
    switch (lane) {
      case 0: return _mm256_shuffle_epi32(_mm256_shufflelo_epi16(v, 0x00), 0);
      case 1: return _mm256_shuffle_epi32(_mm256_shufflelo_epi16(v, 0x55), 0);
      case 2: return _mm256_shuffle_epi32(_mm256_shufflelo_epi16(v, 0xAA), 0);
      default: return _mm256_shuffle_epi32(_mm256_shufflelo_epi16(v, 0xFF), 0);
    }
  }
  static T Shr1(T a) { return _mm256_srai_epi16(a, 1); }
  static T Shr3(T a) { return _mm256_srai_epi16(a, 3); }
  static T Shr4(T a) { return _mm256_srai_epi16(a, 4); }
  static T Shl1(T a) { return _mm256_slli_epi16(a, 1); }
  static T Shl2(T a) { return _mm256_slli_epi16(a, 2); }
  static T Mul19(T a) { return _mm256_mullo_epi16(a, _mm256_set1_epi16(19)); }
  static T PackUs(T lo, T hi) { return _mm256_packus_epi16(lo, hi); }
  static void TapSums(T m2, T m1, T s0, T s1, T s2, T s3, T* lo, T* hi) {
    const T w19 = _mm256_set1_epi8(19), w1 = _mm256_set1_epi8(1), w2 = _mm256_set1_epi8(2);
    lo[0] = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(s0, s1), w19);
    hi[0] = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(s0, s1), w19);
    lo[1] = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(m2, s3), w1);
    hi[1] = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(m2, s3), w1);
    lo[2] = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(m1, s2), w2);
    hi[2] = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(m1, s2), w2);
  }
};

}  // namespace

#include "kivo/decode/x86/kernel_bodies.h"

namespace {

// ---- Frame edge filters -------------------------------------------------------------------------

// One horizontal edge: each of the four rows widened to sixteen 16-bit lanes, the left 8 columns'
// masks in the low and the right 8 columns' in the high 128 bits.
void EdgeH(uint8_t* px, int32_t pitch, const uint16_t* maskLeft, const uint16_t* maskRight) {
  __m256i v[4];
  for (int i = 0; i < 4; ++i)
    v[i] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + ptrdiff_t(i) * pitch)));
  auto mask = [&](int i) { return _mm256_setr_m128i(_mm_set1_epi16(int16_t(maskLeft[i])), _mm_set1_epi16(int16_t(maskRight[i]))); };
  const __m256i eight = _mm256_set1_epi16(8);
  const __m256i d = _mm256_sub_epi16(v[2], v[1]);
  const __m256i u = _mm256_srai_epi16(_mm256_add_epi16(_mm256_slli_epi16(d, 1), eight), 4);
  const __m256i w = _mm256_srai_epi16(_mm256_add_epi16(_mm256_slli_epi16(d, 2), eight), 4);
  const __m256i out[4] = {_mm256_add_epi16(v[0], _mm256_and_si256(u, mask(0))),
                          _mm256_add_epi16(v[1], _mm256_and_si256(w, mask(1))),
                          _mm256_sub_epi16(v[2], _mm256_and_si256(w, mask(2))),
                          _mm256_sub_epi16(v[3], _mm256_and_si256(u, mask(3)))};
  for (int i = 0; i < 4; ++i) {
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(out[i], out[i]), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + ptrdiff_t(i) * pitch), _mm256_castsi256_si128(packed));
  }
}

template <size_t... phase>
constexpr Kivo2KernelSet MakeSet(std::index_sequence<phase...>) {
  return {
      {},
      {Bilinear8Pair<phase / 4, phase % 4>...},
      {},
      {SixTap16Pair<0>, SixTap16Pair<1>, SixTap16Pair<2>, SixTap16Pair<3>},
      {},
      {nullptr, DcFillPair<1>, DcFillPair<2>, DcFillPair<3>},
      {},
      {nullptr, EdgeH, nullptr},
  };
}

}  // namespace

constinit const Kivo2KernelSet kKivo2KernelsAvx2 = MakeSet(std::make_index_sequence<16>());
