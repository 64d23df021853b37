// SSE2 kernels: bilinear 8x8, the SSE2 six-tap set, the smooth fill and the revision-f fill. The six-tap sums are formed
// on samples widened to 16 bits.
#include <cstddef>
#include <utility>

#include "kivo/decode/x86/vec128.h"

namespace {

// Builds the table of SSE2 pixel kernels for prediction, fills and edge filtering. V supplies the
// weighted six-tap sums and is defined ahead of kernel_bodies.h, which is included after it, as in
// the SSSE3 file. The fill and edge kernels written here work only on the pointers passed in and
// keep no state between calls. Edge work has two stages: EdgeCodes8 grades block pairs into codes,
// and EdgeV and EdgeH change pixels under masks handed to them. MakeSet instantiates the templates
// and places everything in one constant table.
struct V : Vec128 {
  static void TapSums(T m2, T m1, T s0, T s1, T s2, T s3, T* lo, T* hi) {
    // Interleaving with zero extends bytes as unsigned. The largest sum, 19 x (255 + 255) = 9690,
    // still fits a signed 16-bit lane.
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
    // Bit k of the pattern selects the 8-pixel half at dst + 8 * k. A half whose bit is clear is
    // left unwritten.
    if (!(pattern >> k & 1)) continue;
    T levels[9];
    FillNeighbours(a, b, c, t, k, levels);
    __m128 v[9];
    for (int n = 0; n < 9; ++n) v[n] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(levels[n], _mm_setzero_si128()));
    for (ptrdiff_t i = 0; i < 8; ++i) {
      __m128i half[2];
      for (int h = 0; h < 2; ++h) {
        const Kivo2FFillTerms& terms = kKivo2FFillTerms[i][h];
        // The first term starts the sum unconditionally, so count must be at least 1. Float
        // addition is not associative, so reordering or regrouping the terms can change a pixel.
        __m128 sum = _mm_mul_ps(_mm_loadu_ps(terms.weight[0]), v[terms.neighbour[0]]);
        for (int term = 1; term < terms.count; ++term)
          sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(terms.weight[term]), v[terms.neighbour[term]]));
        half[h] = _mm_cvttps_epi32(_mm_add_ps(sum, round));
      }
      const T pixels = _mm_packs_epi32(half[0], half[1]);
      // The two packs clamp to 0..255, so a sum outside the pixel range saturates instead of
      // wrapping. Only 8 bytes are stored per row.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i * pitch + 8 * k), _mm_packus_epi16(pixels, pixels));
    }
  }
}

// ---- Frame edge filters -------------------------------------------------------------------------

// The filter of lines laid out as 16-bit groups p1, p0, q0, q1 (two lines per vector): the changes
// u, w, -w, -u of each line, masked by the code's masks (the same four in both halves).
inline __m128i FilterLines(__m128i v, __m128i mask) {
  const __m128i q0 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xAA), 0xAA);
  const __m128i p0 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x55), 0x55);
  const __m128i d = _mm_sub_epi16(q0, p0), eight = _mm_set1_epi16(8);
  const __m128i u = _mm_srai_epi16(_mm_add_epi16(_mm_slli_epi16(d, 1), eight), 4);
  const __m128i w = _mm_srai_epi16(_mm_add_epi16(_mm_slli_epi16(d, 2), eight), 4);
  const __m128i outer = _mm_set_epi16(-1, 0, 0, -1, -1, 0, 0, -1), negate = _mm_set_epi16(-1, -1, 0, 0, -1, -1, 0, 0);
  const __m128i change = _mm_or_si128(_mm_and_si128(outer, u), _mm_andnot_si128(outer, w));
  // Xor with all ones followed by subtracting -1 negates a lane, while a zero lane passes through.
  // This turns u, w, w, u into u, w, -w, -u.
  const __m128i signedChange = _mm_sub_epi16(_mm_xor_si128(change, negate), negate);
  return _mm_add_epi16(v, _mm_and_si128(signedChange, mask));
}

// The memcpy allows any alignment, which is needed because a line starts two pixels before the
// edge.
inline int32_t Load4(const uint8_t* p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline void Store4(uint8_t* p, int32_t v) { __builtin_memcpy(p, &v, 4); }

// Here px points at q0, the first pixel right of the edge, and each of the eight rows is rewritten
// from px - 2 to px + 1. Pixels with a zero mask are stored back unchanged.
void EdgeV(const uint16_t* mask, uint8_t* px, int32_t pitch) {
  const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask));
  const __m128i m = _mm_unpacklo_epi64(four, four);
  const __m128i zero = _mm_setzero_si128();
  uint8_t* p = px - 2;
  for (ptrdiff_t r = 0; r < 8; r += 4) {
    const __m128i rows = _mm_setr_epi32(Load4(p + r * pitch), Load4(p + (r + 1) * pitch), Load4(p + (r + 2) * pitch),
                                        Load4(p + (r + 3) * pitch));
    const __m128i lo = FilterLines(_mm_unpacklo_epi8(rows, zero), m);
    const __m128i hi = FilterLines(_mm_unpackhi_epi8(rows, zero), m);
    const __m128i out = _mm_packus_epi16(lo, hi);
    Store4(p + r * pitch, _mm_cvtsi128_si32(out));
    Store4(p + (r + 1) * pitch, _mm_cvtsi128_si32(_mm_srli_si128(out, 4)));
    Store4(p + (r + 2) * pitch, _mm_cvtsi128_si32(_mm_srli_si128(out, 8)));
    Store4(p + (r + 3) * pitch, _mm_cvtsi128_si32(_mm_srli_si128(out, 12)));
  }
}

// Unlike in EdgeV, px points at the p1 row, two rows above the edge. Each mask word covers eight
// pixels of one row, with maskLeft for columns 0-7 and maskRight for 8-15.
void EdgeH(uint8_t* px, int32_t pitch, const uint16_t* maskLeft, const uint16_t* maskRight) {
  auto load = [&](int r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + ptrdiff_t(r) * pitch)); };
  const __m128i zero = _mm_setzero_si128(), eight = _mm_set1_epi16(8);
  // All four rows are read before any store, since both halves of every row are packed together at
  // the end.
  const __m128i rows[4] = {load(0), load(1), load(2), load(3)};
  __m128i out[2][4];
  for (int half = 0; half < 2; ++half) {
    const uint16_t* mask = half ? maskRight : maskLeft;
    __m128i v[4];
    for (int i = 0; i < 4; ++i) v[i] = half ? _mm_unpackhi_epi8(rows[i], zero) : _mm_unpacklo_epi8(rows[i], zero);
    const __m128i d = _mm_sub_epi16(v[2], v[1]);
    const __m128i u = _mm_srai_epi16(_mm_add_epi16(_mm_slli_epi16(d, 1), eight), 4);
    const __m128i w = _mm_srai_epi16(_mm_add_epi16(_mm_slli_epi16(d, 2), eight), 4);
    out[half][0] = _mm_add_epi16(v[0], _mm_and_si128(u, _mm_set1_epi16(int16_t(mask[0]))));
    out[half][1] = _mm_add_epi16(v[1], _mm_and_si128(w, _mm_set1_epi16(int16_t(mask[1]))));
    out[half][2] = _mm_sub_epi16(v[2], _mm_and_si128(w, _mm_set1_epi16(int16_t(mask[2]))));
    out[half][3] = _mm_sub_epi16(v[3], _mm_and_si128(u, _mm_set1_epi16(int16_t(mask[3]))));
  }
  for (int i = 0; i < 4; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + ptrdiff_t(i) * pitch), _mm_packus_epi16(out[0][i], out[1][i]));
}

// Eight codes: side values from the intra words, 2 more on both sides of two inter blocks whose
// vectors differ by more than 1 (saturating 16-bit differences), 0 for equal sides of 0 or 3.
void EdgeCodes8(uint8_t* codes, const uint16_t* wordsP, const uint16_t* wordsQ, const int16_t* vectorsP,
                const int16_t* vectorsQ) {
  auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
  const __m128i wp = load(wordsP), wq = load(wordsQ), three = _mm_set1_epi16(3);
  // The arithmetic shift spreads bit 15, the intra flag, over the whole lane. Bits 13-14 then
  // count as a side value only for intra blocks, and inter blocks start at 0.
  const __m128i intraP = _mm_srai_epi16(wp, 15), intraQ = _mm_srai_epi16(wq, 15);
  __m128i sp = _mm_and_si128(intraP, _mm_and_si128(_mm_srli_epi16(wp, 13), three));
  __m128i sq = _mm_and_si128(intraQ, _mm_and_si128(_mm_srli_epi16(wq, 13), three));
  __m128i far[2];
  for (int h = 0; h < 2; ++h) {
    // Without saturation, 32767 - (-32768) would wrap to -1 and pass as a close match.
    const __m128i diff = _mm_subs_epi16(load(vectorsP + 8 * h), load(vectorsQ + 8 * h));
    const __m128i big = _mm_or_si128(_mm_cmpgt_epi16(diff, _mm_set1_epi16(1)), _mm_cmplt_epi16(diff, _mm_set1_epi16(-1)));
    // Each 32-bit lane holds one vector's two components. Copying each half onto the other marks
    // the whole lane when either component is far, so the signed pack yields a clean 0 or -1 per
    // vector.
    far[h] = _mm_or_si128(big, _mm_or_si128(_mm_slli_epi32(big, 16), _mm_srli_epi32(big, 16)));
  }
  const __m128i moved = _mm_andnot_si128(_mm_or_si128(intraP, intraQ), _mm_packs_epi32(far[0], far[1]));
  const __m128i two = _mm_and_si128(moved, _mm_set1_epi16(2));
  sp = _mm_or_si128(sp, two);
  sq = _mm_or_si128(sq, two);
  const __m128i same = _mm_cmpeq_epi16(sp, sq);
  const __m128i plain = _mm_or_si128(_mm_cmpeq_epi16(sp, _mm_setzero_si128()), _mm_cmpeq_epi16(sp, three));
  // The P side goes in bits 2-3 and the Q side in bits 0-1. Sides 3 and 0 give 12, two moved inter
  // blocks give 2 and 2, hence 10, and equal sides of 3 give 0 instead of 15.
  const __m128i code = _mm_andnot_si128(_mm_and_si128(same, plain), _mm_or_si128(_mm_slli_epi16(sp, 2), sq));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(codes), _mm_packus_epi16(code, code));
}

template <size_t... phase>
constexpr Kivo2KernelSet MakeSet(std::index_sequence<phase...>) {
  // The initialisers follow the member order of Kivo2KernelSet. Bilinear entries sit at 4 x first
  // argument + second, so index 6 is Bilinear8<1, 2>. Fill tables are indexed by pattern, and slot
  // 0 is null because it selects no half.
  return {
      {Bilinear8<phase / 4, phase % 4>...},
      {Kivo2PairOfSingles<Bilinear8<phase / 4, phase % 4>>...},
      {SixTap16<0>, SixTap16<1>, SixTap16<2>, SixTap16<3>},
      {Kivo2PairOfSingles<SixTap16<0>>, Kivo2PairOfSingles<SixTap16<1>>, Kivo2PairOfSingles<SixTap16<2>>,
       Kivo2PairOfSingles<SixTap16<3>>},
      {nullptr, DcFill<1>, DcFill<2>, DcFill<3>},
      {nullptr, Kivo2PairOfFills<DcFill<1>>, Kivo2PairOfFills<DcFill<2>>, Kivo2PairOfFills<DcFill<3>>},
      {nullptr, FFill<1>, FFill<2>, FFill<3>},
      {EdgeV, EdgeH, EdgeCodes8, Kivo2SixteenCodes<EdgeCodes8>, Kivo2PairOfEdgesV<EdgeV>, Kivo2PairOfEdgesH<EdgeH>},
  };
}

}  // namespace

// The sixteen indices cover the 4 x 4 bilinear phases. constinit forces compile-time
// initialisation, so other static initialisers can read the table in any order.
constinit const Kivo2KernelSet kKivo2KernelsSse2 = MakeSet(std::make_index_sequence<16>());
