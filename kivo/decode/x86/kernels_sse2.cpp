// SSE2 kernels: bilinear 8x8, the SSE2 six-tap set and the smooth fill. The six-tap sums are formed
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
  };
}

}  // namespace

const Kivo2KernelSet kKivo2KernelsSse2 = MakeSet(std::make_index_sequence<16>());
