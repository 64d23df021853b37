// SSSE3 six-tap set (phases 1..3): the sums come from multiply-adding interleaved byte pairs with the
// byte weights 19, 1 and 2. No product can saturate (at most 19 x 510).
#include <tmmintrin.h>

#include "kivo/decode/x86/six_tap_shuffles.h"
#include "kivo/decode/x86/vec128.h"

namespace {

struct V : Vec128 {
  static void TapSums(T m2, T m1, T s0, T s1, T s2, T s3, T* lo, T* hi) {
    const T w19 = _mm_set1_epi8(19), w1 = _mm_set1_epi8(1), w2 = _mm_set1_epi8(2);
    lo[0] = _mm_maddubs_epi16(_mm_unpacklo_epi8(s0, s1), w19);
    hi[0] = _mm_maddubs_epi16(_mm_unpackhi_epi8(s0, s1), w19);
    lo[1] = _mm_maddubs_epi16(_mm_unpacklo_epi8(m2, s3), w1);
    hi[1] = _mm_maddubs_epi16(_mm_unpackhi_epi8(m2, s3), w1);
    lo[2] = _mm_maddubs_epi16(_mm_unpacklo_epi8(m1, s2), w2);
    hi[2] = _mm_maddubs_epi16(_mm_unpackhi_epi8(m1, s2), w2);
  }
  static void RowTapSums(const uint8_t* p, const uint8_t*, T* lo, T* hi) {
    const T low = Load16(p - 2, p), high = Load16(p + 3, p);
    const auto shuffle = [](int half, int w) {
      return _mm_load_si128(reinterpret_cast<const __m128i*>(kSixTapShuffles[half][w].bytes));
    };
    lo[0] = _mm_maddubs_epi16(_mm_shuffle_epi8(low, shuffle(0, 0)), _mm_set1_epi8(19));
    lo[1] = _mm_maddubs_epi16(_mm_shuffle_epi8(low, shuffle(0, 1)), _mm_set1_epi8(1));
    lo[2] = _mm_maddubs_epi16(_mm_shuffle_epi8(low, shuffle(0, 2)), _mm_set1_epi8(2));
    hi[0] = _mm_maddubs_epi16(_mm_shuffle_epi8(high, shuffle(1, 0)), _mm_set1_epi8(19));
    hi[1] = _mm_maddubs_epi16(_mm_shuffle_epi8(high, shuffle(1, 1)), _mm_set1_epi8(1));
    hi[2] = _mm_maddubs_epi16(_mm_shuffle_epi8(high, shuffle(1, 2)), _mm_set1_epi8(2));
  }
};

}  // namespace

#include "kivo/decode/x86/kernel_bodies.h"

// The SSSE3 set: phase 0 stays the SSE2 copy. Pair forms are two SSSE3 single calls.
constinit const Kivo2KernelSet kKivo2KernelsSsse3 = {
    {},
    {},
    {nullptr, SixTap16<1>, SixTap16<2>, SixTap16<3>},
    {nullptr, Kivo2PairOfSingles<SixTap16<1>>, Kivo2PairOfSingles<SixTap16<2>>, Kivo2PairOfSingles<SixTap16<3>>},
    {},
    {},
    {},
    {},
};
