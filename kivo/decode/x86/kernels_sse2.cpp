// SSE2 kernels: bilinear 8x8, the SSE2 six-tap set, the smooth fill and the revision-f fill. The six-tap sums are formed
// on samples widened to 16 bits.
#include <cstddef>
#include <utility>

#include "kivo/decode/x86/vec128.h"

namespace {

struct V : Vec128 {
  static void TapSums(T m2, T m1, T s0, T s1, T s2, T s3, T* lo, T* hi) {
    const T zero = _mm_setzero_si128();
    auto sums = [&](auto widen, T* out) {
      out[0] = Mul19(Add(widen(s0), widen(s1)));
      out[1] = Add(widen(m2), widen(s3));
      out[2] = Shl1(Add(widen(m1), widen(s2)));
    };
    sums([&](T v) { return _mm_unpacklo_epi8(v, zero); }, lo);
    sums([&](T v) { return _mm_unpackhi_epi8(v, zero); }, hi);
  }
};

}  // namespace

#include "kivo/decode/x86/kernel_bodies.h"

namespace {

// Revision-f fill: the nine levels as floats in every lane, then per half row a multiply-add chain
// in the fixed order of its terms, four pixels at a time.
template <int pattern>
void FFill(const uint16_t* above, const uint16_t* row, const uint16_t* below, const int16_t* threshold, uint8_t* dst,
           int32_t pitch) {
  auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
  const T a = load(above), b = load(row), c = load(below), t = load(threshold);
  const __m128 round = _mm_castsi128_ps(_mm_set1_epi32(int(kKivo2FFillRoundBits)));
  for (int k = 0; k < 2; ++k) {
    if (!(pattern >> k & 1)) continue;
    T levels[9];
    FillNeighbours(a, b, c, t, k, levels);
    __m128 v[9];
    for (int n = 0; n < 9; ++n) v[n] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(levels[n], _mm_setzero_si128()));
    for (ptrdiff_t i = 0; i < 8; ++i) {
      __m128i half[2];
      for (int h = 0; h < 2; ++h) {
        const Kivo2FFillTerms& terms = kKivo2FFillTerms[i][h];
        __m128 sum = _mm_mul_ps(_mm_loadu_ps(terms.weight[0]), v[terms.neighbour[0]]);
        for (int term = 1; term < terms.count; ++term)
          sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(terms.weight[term]), v[terms.neighbour[term]]));
        half[h] = _mm_cvttps_epi32(_mm_add_ps(sum, round));
      }
      const T pixels = _mm_packs_epi32(half[0], half[1]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i * pitch + 8 * k), _mm_packus_epi16(pixels, pixels));
    }
  }
}

template <size_t... phase>
constexpr Kivo2KernelSet MakeSet(std::index_sequence<phase...>) {
  return {
      {Bilinear8<phase / 4, phase % 4>...},
      {Kivo2PairOfSingles<Bilinear8<phase / 4, phase % 4>>...},
      {SixTap16<0>, SixTap16<1>, SixTap16<2>, SixTap16<3>},
      {Kivo2PairOfSingles<SixTap16<0>>, Kivo2PairOfSingles<SixTap16<1>>, Kivo2PairOfSingles<SixTap16<2>>,
       Kivo2PairOfSingles<SixTap16<3>>},
      {nullptr, DcFill<1>, DcFill<2>, DcFill<3>},
      {nullptr, Kivo2PairOfFills<DcFill<1>>, Kivo2PairOfFills<DcFill<2>>, Kivo2PairOfFills<DcFill<3>>},
      {nullptr, FFill<1>, FFill<2>, FFill<3>},
  };
}

}  // namespace

constinit const Kivo2KernelSet kKivo2KernelsSse2 = MakeSet(std::make_index_sequence<16>());
