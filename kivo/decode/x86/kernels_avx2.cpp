// AVX2 pair kernels: two blocks per call, the first in the low and the second in the high 128 bits
// of every register. The six-tap sums use the SSSE3 byte-pair multiply-add on both halves.
#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "kivo/decode/x86/six_tap_shuffles.h"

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
  // One multiply: with the constant in sight the compiler would make four shifts, adds and subtracts of it.
  static T Mul19(T a) {
    T nineteen = _mm256_set1_epi16(19);
    asm("" : "+x"(nineteen));
    return _mm256_mullo_epi16(a, nineteen);
  }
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
  static void RowTapSums(const uint8_t* p0, const uint8_t* p1, T* lo, T* hi) {
    const T low = Load16(p0 - 2, p1 - 2), high = Load16(p0 + 3, p1 + 3);
    const auto shuffle = [](int half, int w) {
      return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kSixTapShuffles[half][w].bytes)));
    };
    lo[0] = _mm256_maddubs_epi16(_mm256_shuffle_epi8(low, shuffle(0, 0)), _mm256_set1_epi8(19));
    lo[1] = _mm256_maddubs_epi16(_mm256_shuffle_epi8(low, shuffle(0, 1)), _mm256_set1_epi8(1));
    lo[2] = _mm256_maddubs_epi16(_mm256_shuffle_epi8(low, shuffle(0, 2)), _mm256_set1_epi8(2));
    hi[0] = _mm256_maddubs_epi16(_mm256_shuffle_epi8(high, shuffle(1, 0)), _mm256_set1_epi8(19));
    hi[1] = _mm256_maddubs_epi16(_mm256_shuffle_epi8(high, shuffle(1, 1)), _mm256_set1_epi8(1));
    hi[2] = _mm256_maddubs_epi16(_mm256_shuffle_epi8(high, shuffle(1, 2)), _mm256_set1_epi8(2));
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

// Two horizontal edges: row i of both groups in one register, the first group in the low 128 bits.
// Widened within each half, the low bytes are the left 8 columns and the high ones the right 8.
void EdgeHPair(uint8_t* px0, uint8_t* px1, int32_t pitch, const uint16_t* maskLeft0, const uint16_t* maskRight0,
               const uint16_t* maskLeft1, const uint16_t* maskRight1) {
  const __m256i zero = _mm256_setzero_si256(), eight = _mm256_set1_epi16(8);
  __m256i rows[4];
  for (int i = 0; i < 4; ++i)
    rows[i] = _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px0 + ptrdiff_t(i) * pitch)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(px1 + ptrdiff_t(i) * pitch)));
  __m256i out[2][4];
  for (int half = 0; half < 2; ++half) {
    const uint16_t* m0 = half ? maskRight0 : maskLeft0;
    const uint16_t* m1 = half ? maskRight1 : maskLeft1;
    auto mask = [&](int i) { return _mm256_setr_m128i(_mm_set1_epi16(int16_t(m0[i])), _mm_set1_epi16(int16_t(m1[i]))); };
    __m256i v[4];
    for (int i = 0; i < 4; ++i) v[i] = half ? _mm256_unpackhi_epi8(rows[i], zero) : _mm256_unpacklo_epi8(rows[i], zero);
    const __m256i d = _mm256_sub_epi16(v[2], v[1]);
    const __m256i u = _mm256_srai_epi16(_mm256_add_epi16(_mm256_slli_epi16(d, 1), eight), 4);
    const __m256i w = _mm256_srai_epi16(_mm256_add_epi16(_mm256_slli_epi16(d, 2), eight), 4);
    out[half][0] = _mm256_add_epi16(v[0], _mm256_and_si256(u, mask(0)));
    out[half][1] = _mm256_add_epi16(v[1], _mm256_and_si256(w, mask(1)));
    out[half][2] = _mm256_sub_epi16(v[2], _mm256_and_si256(w, mask(2)));
    out[half][3] = _mm256_sub_epi16(v[3], _mm256_and_si256(u, mask(3)));
  }
  for (int i = 0; i < 4; ++i) {
    const __m256i packed = _mm256_packus_epi16(out[0][i], out[1][i]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px0 + ptrdiff_t(i) * pitch), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px1 + ptrdiff_t(i) * pitch), _mm256_extracti128_si256(packed, 1));
  }
}

inline int32_t Load4(const uint8_t* p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline void Store4(uint8_t* p, int32_t v) { __builtin_memcpy(p, &v, 4); }

// Two vertical edges, four rows of each per step: the four bytes p1, p0, q0, q1 of each row, the first
// edge's rows in the low and the second's in the high 128 bits; widened, every 64 bits hold one line.
void EdgeVPair(const uint16_t* mask0, uint8_t* px0, const uint16_t* mask1, uint8_t* px1, int32_t pitch) {
  const __m128i m0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask0));
  const __m128i m1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask1));
  const __m256i mask = _mm256_setr_m128i(_mm_unpacklo_epi64(m0, m0), _mm_unpacklo_epi64(m1, m1));
  const __m256i zero = _mm256_setzero_si256(), eight = _mm256_set1_epi16(8);
  const __m256i outer = _mm256_set_epi16(-1, 0, 0, -1, -1, 0, 0, -1, -1, 0, 0, -1, -1, 0, 0, -1);
  const __m256i negate = _mm256_set_epi16(-1, -1, 0, 0, -1, -1, 0, 0, -1, -1, 0, 0, -1, -1, 0, 0);
  auto filter = [&](__m256i v) {
    const __m256i q0 = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xAA), 0xAA);
    const __m256i p0 = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0x55), 0x55);
    const __m256i d = _mm256_sub_epi16(q0, p0);
    const __m256i u = _mm256_srai_epi16(_mm256_add_epi16(_mm256_slli_epi16(d, 1), eight), 4);
    const __m256i w = _mm256_srai_epi16(_mm256_add_epi16(_mm256_slli_epi16(d, 2), eight), 4);
    const __m256i change = _mm256_or_si256(_mm256_and_si256(outer, u), _mm256_andnot_si256(outer, w));
    const __m256i signedChange = _mm256_sub_epi16(_mm256_xor_si256(change, negate), negate);
    return _mm256_add_epi16(v, _mm256_and_si256(signedChange, mask));
  };
  uint8_t* p[2] = {px0 - 2, px1 - 2};
  for (ptrdiff_t r = 0; r < 8; r += 4) {
    __m128i rows[2];
    for (int e = 0; e < 2; ++e)
      rows[e] = _mm_setr_epi32(Load4(p[e] + r * pitch), Load4(p[e] + (r + 1) * pitch), Load4(p[e] + (r + 2) * pitch),
                               Load4(p[e] + (r + 3) * pitch));
    const __m256i v = _mm256_setr_m128i(rows[0], rows[1]);
    const __m256i out = _mm256_packus_epi16(filter(_mm256_unpacklo_epi8(v, zero)), filter(_mm256_unpackhi_epi8(v, zero)));
    for (int e = 0; e < 2; ++e) {
      const __m128i o = e ? _mm256_extracti128_si256(out, 1) : _mm256_castsi256_si128(out);
      Store4(p[e] + r * pitch, _mm_cvtsi128_si32(o));
      Store4(p[e] + (r + 1) * pitch, _mm_extract_epi32(o, 1));
      Store4(p[e] + (r + 2) * pitch, _mm_extract_epi32(o, 2));
      Store4(p[e] + (r + 3) * pitch, _mm_extract_epi32(o, 3));
    }
  }
}

// Sixteen codes as the SSE2 eight: the vector tests of four edges per 128 bits, packed back to edge
// order across the halves.
void EdgeCodes16(uint8_t* codes, const uint16_t* wordsP, const uint16_t* wordsQ, const int16_t* vectorsP,
                 const int16_t* vectorsQ) {
  auto load = [](const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); };
  const __m256i wp = load(wordsP), wq = load(wordsQ), three = _mm256_set1_epi16(3);
  const __m256i intraP = _mm256_srai_epi16(wp, 15), intraQ = _mm256_srai_epi16(wq, 15);
  __m256i sp = _mm256_and_si256(intraP, _mm256_and_si256(_mm256_srli_epi16(wp, 13), three));
  __m256i sq = _mm256_and_si256(intraQ, _mm256_and_si256(_mm256_srli_epi16(wq, 13), three));
  __m256i far[2];
  for (int h = 0; h < 2; ++h) {
    const __m256i diff = _mm256_subs_epi16(load(vectorsP + 16 * h), load(vectorsQ + 16 * h));
    const __m256i big = _mm256_or_si256(_mm256_cmpgt_epi16(diff, _mm256_set1_epi16(1)),
                                        _mm256_cmpgt_epi16(_mm256_set1_epi16(-1), diff));
    far[h] = _mm256_or_si256(big, _mm256_or_si256(_mm256_slli_epi32(big, 16), _mm256_srli_epi32(big, 16)));
  }
  // packs works within halves: edges 0-3, 8-11 | 4-7, 12-15, put back in order.
  const __m256i farAll = _mm256_permute4x64_epi64(_mm256_packs_epi32(far[0], far[1]), 0xD8);
  const __m256i moved = _mm256_andnot_si256(_mm256_or_si256(intraP, intraQ), farAll);
  const __m256i two = _mm256_and_si256(moved, _mm256_set1_epi16(2));
  sp = _mm256_or_si256(sp, two);
  sq = _mm256_or_si256(sq, two);
  const __m256i same = _mm256_cmpeq_epi16(sp, sq);
  const __m256i plain = _mm256_or_si256(_mm256_cmpeq_epi16(sp, _mm256_setzero_si256()), _mm256_cmpeq_epi16(sp, three));
  const __m256i code = _mm256_andnot_si256(_mm256_and_si256(same, plain), _mm256_or_si256(_mm256_slli_epi16(sp, 2), sq));
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(code, code), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(codes), _mm256_castsi256_si128(bytes));
}

// ---- Quarter-sample bilinear 8x8 ----------------------------------------------------------------

// Each output is (wA A + wB B + wC C + wD D + 8) >> 4 in one step: a row's samples beside their right
// neighbours as byte pairs (A, B) multiply-added with the row's two weights, plus the same of the row
// below (C, D) with its two. Nothing is rounded before the end. With fx = 0 the pairs are a sample and
// the one below it instead, so that column 8 is never read; with fy = 0 row 8 is not read.
template <int fx, int fy>
struct Bilinear {
  static __m256i Weights(int first, int second) { return _mm256_set1_epi16(int16_t(second << 8 | first)); }

  // The byte pairs of the row at p: (p[c], p[c + 1]), or (p[c], p[c + pitch]) when fx is 0.
  static __m128i Pairs(const uint8_t* p, ptrdiff_t pitch) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (fx ? 1 : pitch)));
    return _mm_unpacklo_epi8(a, b);
  }
  static __m256i Join(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

  // The weighted sums of the pairs of a row (top) and of the row below (bottom).
  static __m256i Sum(__m256i top, __m256i bottom) {
    if (fx == 0) return _mm256_maddubs_epi16(top, Weights(4 * (4 - fy), 4 * fy));
    const __m256i upper = _mm256_maddubs_epi16(top, Weights((4 - fx) * (4 - fy), fx * (4 - fy)));
    if (fy == 0) return upper;
    return _mm256_add_epi16(upper, _mm256_maddubs_epi16(bottom, Weights((4 - fx) * fy, fx * fy)));
  }
  static __m128i Bytes(__m256i sum) {
    const __m256i out = _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(8)), 4);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(out, out), 0x08));
  }

  // Two blocks, one per half; rows r and r + 1 of both per step, packed together: each half then
  // holds its block's two rows.
  static void Pair(const uint8_t* src0, uint8_t* dst0, int32_t src_pitch, int32_t dst_pitch, const uint8_t* src1,
                   uint8_t* dst1) {
    const ptrdiff_t sp = src_pitch, dp = dst_pitch;
    const auto rounded = [](__m256i sum) { return _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(8)), 4); };
    __m256i top = Join(Pairs(src0, sp), Pairs(src1, sp));
#pragma GCC unroll 4
    for (ptrdiff_t r = 0; r < 8; r += 2) {
      const __m256i middle = Join(Pairs(src0 + (r + 1) * sp, sp), Pairs(src1 + (r + 1) * sp, sp));
      // Row 8's pairs only where the sums take the row below as its own pairs.
      const __m256i next = r < 6 || (fx != 0 && fy != 0)
                               ? Join(Pairs(src0 + (r + 2) * sp, sp), Pairs(src1 + (r + 2) * sp, sp))
                               : middle;
      const __m256i out = _mm256_packus_epi16(rounded(Sum(top, middle)), rounded(Sum(middle, next)));
      const __m128i first = _mm256_castsi256_si128(out), second = _mm256_extracti128_si256(out, 1);
      // Each row's eight bytes may lie at any address: the high halves go out through movhps, which
      // takes none (a store through a double* would claim eight-byte alignment).
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst0 + r * dp), first);
      _mm_storeh_pi(reinterpret_cast<__m64*>(dst0 + (r + 1) * dp), _mm_castsi128_ps(first));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst1 + r * dp), second);
      _mm_storeh_pi(reinterpret_cast<__m64*>(dst1 + (r + 1) * dp), _mm_castsi128_ps(second));
      top = next;
    }
  }

  // One block, rows r and r + 1 in the halves: the pairs below two rows are the halves that meet
  // across them and the next two.
  static void Single(const uint8_t* src, uint8_t* dst, int32_t src_pitch, int32_t dst_pitch) {
    const ptrdiff_t sp = src_pitch, dp = dst_pitch;
    __m256i top = Join(Pairs(src, sp), Pairs(src + sp, sp));
#pragma GCC unroll 4
    for (ptrdiff_t r = 0; r < 8; r += 2) {
      __m256i next = top;
      if (r < 6) {
        next = Join(Pairs(src + (r + 2) * sp, sp), Pairs(src + (r + 3) * sp, sp));
      } else if (fx != 0 && fy != 0) {
        next = _mm256_castsi128_si256(Pairs(src + 8 * sp, sp));
      }
      const __m256i bottom = fx != 0 && fy != 0 ? _mm256_permute2x128_si256(top, next, 0x21) : top;
      const __m128i out = Bytes(Sum(top, bottom));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * dp), out);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 1) * dp), _mm_unpackhi_epi64(out, out));
      top = next;
    }
  }
};

// ---- Half-sample six-tap 16x16 of one block ------------------------------------------------------

// The block's top eight rows in the low halves, its bottom eight in the high halves.
template <int phase>
void SixTap16Halves(const uint8_t* src, uint8_t* dst, int32_t src_pitch, int32_t dst_pitch) {
  SixTap16Body<phase, 8>(src, src + 8 * ptrdiff_t{src_pitch}, dst, dst + 8 * ptrdiff_t{dst_pitch}, src_pitch,
                         dst_pitch);
}

template <size_t... phase>
constexpr Kivo2KernelSet MakeSet(std::index_sequence<phase...>) {
  return {
      {(phase == 0 ? nullptr : Bilinear<phase / 4, phase % 4>::Single)...},
      {(phase == 0 ? Bilinear8Pair<0, 0> : Bilinear<phase / 4, phase % 4>::Pair)...},
      {nullptr, SixTap16Halves<1>, SixTap16Halves<2>, SixTap16Halves<3>},
      {SixTap16Pair<0>, SixTap16Pair<1>, SixTap16Pair<2>, SixTap16Pair<3>},
      {},
      {nullptr, DcFillPair<1>, DcFillPair<2>, DcFillPair<3>},
      {},
      {nullptr, EdgeH, nullptr, EdgeCodes16, EdgeVPair, EdgeHPair},
  };
}

}  // namespace

constinit const Kivo2KernelSet kKivo2KernelsAvx2 = MakeSet(std::make_index_sequence<16>());
