// SSSE3 8x8 SATD: differences by a multiply-add of interleaved bytes with (1, -1), absolute values by
// the instruction of their own.
#include <tmmintrin.h>

#include "kivo/encode/kivo2_enc_kernel_sets.h"
#include "kivo/encode/x86/enc_satd_body.h"

namespace {

struct Ssse3 {
  static __m128i Diff(const uint8_t* a, const uint8_t* b) {
    const __m128i pairs = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    return _mm_maddubs_epi16(pairs, _mm_set1_epi16(int16_t(0xFF01)));  // bytes 1, -1
  }
  static __m128i Abs(__m128i x) { return _mm_abs_epi16(x); }
};

}  // namespace

uint32_t Kivo2EncSatd8x8Ssse3(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  return SatdBody<Ssse3>(a, b, pitchA, pitchB);
}

constinit const Kivo2EncKernelTable kKivo2EncKernelsSsse3 = {
    Kivo2EncSatd8x8Ssse3, Satd16x16Body<Ssse3>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr};
