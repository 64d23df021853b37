// Kernel bodies shared by the SSE2, SSSE3 and AVX2 files. Each file defines its vector operations V
// in an unnamed namespace before including this header, so every instantiation is compiled for that
// file's target and stays local to it.
//
// A body handles one block or, with a 256-bit V, two blocks side by side: the first block in the
// low 128 bits, the second in the high 128 bits. A 128-bit V never touches the second pointers.
//
// V provides (T the vector type, all arithmetic on 16-bit lanes):
//   Load16(p0, p1)            sixteen bytes per block         Store16(d0, d1, v)
//   LoadLow8(p0, p1)          eight bytes per block           StoreLow8(d0, d1, v)   (low 8 bytes)
//   Widen8(p0, p1)            eight bytes widened to 16 bits  LoadLanes(const int16_t* w)  eight words
//   Set1, Add, Sub, Mullo, MulHi, And, Max, CmpGt, Select(mask, if_set, if_clear), Broadcast(v, lane)
//   Shr1, Shr3, Shr4 (arithmetic), Shl1, Shl2, Mul19, PackUs(lo, hi)
//   TapSums(m2, m1, s0, s1, s2, s3, lo, hi): from six byte vectors the 16-bit sums 19 (s0 + s1),
//     m2 + s3 and 2 (m1 + s2) of the low and the high eight bytes of each block
//   optionally RowTapSums(p0, p1, lo, hi): the same sums for the row at p (taps at columns -2..3 of
//     each of the sixteen outputs), reading only columns -2..18
#pragma once

#include <cstddef>
#include <cstdint>

#include "kivo/decode/kivo2_kernel_sets.h"

namespace {

using T = V::T;

// ---- Quarter-sample bilinear 8x8 ----------------------------------------------------------------

// Horizontal quarter step into 4x the sample scale, then the vertical step into 16x, one rounding.
template <int fx, int fy>
inline void Bilinear8Body(const uint8_t* s0, const uint8_t* s1, uint8_t* d0, uint8_t* d1, int32_t src_pitch,
                          int32_t dst_pitch) {
  if (fx == 0 && fy == 0) {
    for (ptrdiff_t r = 0; r < 8; ++r)
      V::StoreLow8(d0 + r * dst_pitch, d1 + r * dst_pitch, V::LoadLow8(s0 + r * src_pitch, s1 + r * src_pitch));
    return;
  }
  auto horizontal = [&](ptrdiff_t off) {
    const T a = V::Widen8(s0 + off, s1 + off);
    if (fx == 0) return V::Shl2(a);
    const T b = V::Widen8(s0 + off + 1, s1 + off + 1);
    return V::Add(V::Mullo(a, V::Set1(4 - fx)), V::Mullo(b, V::Set1(fx)));
  };
  T above = horizontal(0);
  for (ptrdiff_t r = 0; r < 8; ++r) {
    T sum;
    if (fy == 0) {
      sum = V::Shl2(r == 0 ? above : horizontal(r * src_pitch));
    } else {
      const T below = horizontal((r + 1) * src_pitch);
      sum = V::Add(V::Mullo(above, V::Set1(4 - fy)), V::Mullo(below, V::Set1(fy)));
      above = below;
    }
    const T out = V::Shr4(V::Add(sum, V::Set1(8)));
    V::StoreLow8(d0 + r * dst_pitch, d1 + r * dst_pitch, V::PackUs(out, out));
  }
}

// ---- Half-sample six-tap 16x16 ------------------------------------------------------------------

// ((19 (s0 + s1) >> 1) + ((m2 + s3) >> 1) - 2 (m1 + s2) + 8) >> 4
inline T SixTapFinish(T t19, T outer, T inner2) {
  return V::Shr4(V::Add(V::Sub(V::Add(V::Shr1(t19), V::Shr1(outer)), inner2), V::Set1(8)));
}

inline T SixTapWords(T m2, T m1, T s0, T s1, T s2, T s3) {
  return SixTapFinish(V::Mul19(V::Add(s0, s1)), V::Add(m2, s3), V::Shl1(V::Add(m1, s2)));
}

// The filtered 16-bit values of the low and high eight samples of six byte vectors.
inline void SixTapBytes(T m2, T m1, T s0, T s1, T s2, T s3, T* lo, T* hi) {
  T sums_lo[3], sums_hi[3];
  V::TapSums(m2, m1, s0, s1, s2, s3, sums_lo, sums_hi);
  *lo = SixTapFinish(sums_lo[0], sums_lo[1], sums_lo[2]);
  *hi = SixTapFinish(sums_hi[0], sums_hi[1], sums_hi[2]);
}

template <class W>
concept HasRowTapSums = requires(const uint8_t* p, typename W::T* sums) { W::RowTapSums(p, p, sums, sums); };

// One row filtered horizontally: the taps are the row at columns -2..3 from p. A V with byte
// shuffles forms the sums from two loads of the row (RowTapSums); the others load the six shifts.
template <class W = V>
inline void SixTapRow(const uint8_t* p0, const uint8_t* p1, T* lo, T* hi) {
  if constexpr (HasRowTapSums<W>) {
    T sums_lo[3], sums_hi[3];
    W::RowTapSums(p0, p1, sums_lo, sums_hi);
    *lo = SixTapFinish(sums_lo[0], sums_lo[1], sums_lo[2]);
    *hi = SixTapFinish(sums_hi[0], sums_hi[1], sums_hi[2]);
  } else {
    SixTapBytes(V::Load16(p0 - 2, p1 - 2), V::Load16(p0 - 1, p1 - 1), V::Load16(p0, p1), V::Load16(p0 + 1, p1 + 1),
                V::Load16(p0 + 2, p1 + 2), V::Load16(p0 + 3, p1 + 3), lo, hi);
  }
}

// kRows rows of each block: a 16x16 block, or with kRows 8 a half of one.
template <int phase, int kRows = 16>
inline void SixTap16Body(const uint8_t* s0, const uint8_t* s1, uint8_t* d0, uint8_t* d1, int32_t src_pitch,
                         int32_t dst_pitch) {
  const ptrdiff_t sp = src_pitch, dp = dst_pitch;
  if (phase == 0) {
    for (ptrdiff_t r = 0; r < kRows; ++r) V::Store16(d0 + r * dp, d1 + r * dp, V::Load16(s0 + r * sp, s1 + r * sp));
  } else if (phase == 1) {
    // Six rows in registers, moved down one row per output row (unrolled: the moves are renamings).
    auto row = [&](ptrdiff_t r) { return V::Load16(s0 + r * sp, s1 + r * sp); };
    T m2 = row(-2), m1 = row(-1), c0 = row(0), c1 = row(1), c2 = row(2);
#pragma GCC unroll 16
    for (ptrdiff_t r = 0; r < kRows; ++r) {
      const T c3 = row(r + 3);
      T lo, hi;
      SixTapBytes(m2, m1, c0, c1, c2, c3, &lo, &hi);
      V::Store16(d0 + r * dp, d1 + r * dp, V::PackUs(lo, hi));
      m2 = m1, m1 = c0, c0 = c1, c1 = c2, c2 = c3;
    }
  } else if (phase == 2) {
    for (ptrdiff_t r = 0; r < kRows; ++r) {
      T lo, hi;
      SixTapRow(s0 + r * sp, s1 + r * sp, &lo, &hi);
      V::Store16(d0 + r * dp, d1 + r * dp, V::PackUs(lo, hi));
    }
  } else {
    // Rows -2..kRows + 2 filtered horizontally and kept unclamped, then filtered vertically.
    // The vertical pass unrolled, so that its six-row windows need no moves between registers.
    T lo[kRows + 5], hi[kRows + 5];
    for (ptrdiff_t i = 0; i < kRows + 5; ++i) SixTapRow(s0 + (i - 2) * sp, s1 + (i - 2) * sp, &lo[i], &hi[i]);
#pragma GCC unroll 16
    for (ptrdiff_t r = 0; r < kRows; ++r) {
      const T out_lo = SixTapWords(lo[r], lo[r + 1], lo[r + 2], lo[r + 3], lo[r + 4], lo[r + 5]);
      const T out_hi = SixTapWords(hi[r], hi[r + 1], hi[r + 2], hi[r + 3], hi[r + 4], hi[r + 5]);
      V::Store16(d0 + r * dp, d1 + r * dp, V::PackUs(out_lo, out_hi));
    }
  }
}

// ---- Smooth fill of level-only blocks -----------------------------------------------------------

// The three anchor rows of one block's surface: above (HU), own (HC) and below (HD), 16-bit.
struct FillAnchors {
  T up, centre, down;
};

// Weights in 128ths scaled by 512, so that MulHi gives (x * w) >> 7 exactly.
alignas(16) inline constexpr int16_t kNearScaled[8] = {52 * 512, 36 * 512, 24 * 512, 14 * 512, 8 * 512, 4 * 512, 512, 0};
alignas(16) inline constexpr int16_t kFarScaled[8] = {0, 512, 4 * 512, 8 * 512, 14 * 512, 24 * 512, 36 * 512, 52 * 512};

// The levels block k takes from itself and its eight neighbours, each in every lane, indexed by
// Kivo2FNeighbour: resolved with compare masks, no branches.
inline void FillNeighbours(T above, T row, T below, T threshold, int k, T (&v)[9]) {
  const T level_mask = V::Set1(0x1FFF);
  const T own = V::Broadcast(row, 1 + k);
  const T centre = V::And(own, level_mask);
  auto close = [&](T w) { return V::CmpGt(threshold, V::Max(V::Sub(w, own), V::Sub(own, w))); };
  const T close_above = close(above), close_row = close(row), close_below = close(below);
  const T level_above = V::And(above, level_mask), level_row = V::And(row, level_mask),
          level_below = V::And(below, level_mask);

  const T sides = V::Select(close_row, level_row, centre);
  v[kFCentre] = centre;
  v[kFLeft] = V::Broadcast(sides, k);
  v[kFRight] = V::Broadcast(sides, k + 2);
  v[kFUp] = V::Broadcast(V::Select(close_above, level_above, centre), 1 + k);
  v[kFDown] = V::Broadcast(V::Select(close_below, level_below, centre), 1 + k);
  v[kFTopLeft] = V::Broadcast(V::Select(close_above, level_above, v[kFLeft]), k);
  v[kFTopRight] = V::Broadcast(V::Select(close_above, level_above, v[kFRight]), k + 2);
  v[kFBottomLeft] = V::Broadcast(V::Select(close_below, level_below, v[kFLeft]), k);
  v[kFBottomRight] = V::Broadcast(V::Select(close_below, level_below, v[kFRight]), k + 2);
}

// The horizontal pass of block k over its three anchor rows.
inline FillAnchors FillAnchorsOf(T above, T row, T below, T threshold, int k) {
  T v[9];
  FillNeighbours(above, row, below, threshold, k, v);
  const T near = V::LoadLanes(kNearScaled), far = V::LoadLanes(kFarScaled), four = V::Set1(4);
  auto pass = [&](T base, T first, T second) {
    return V::Add(V::Add(base, V::MulHi(V::Sub(first, base), near)),
                  V::Add(V::MulHi(V::Sub(second, base), far), four));
  };
  return {pass(v[kFUp], v[kFTopLeft], v[kFTopRight]), pass(v[kFCentre], v[kFLeft], v[kFRight]),
          pass(v[kFDown], v[kFBottomLeft], v[kFBottomRight])};
}

// Row i of the block, as 16-bit pixel values before saturation.
inline T FillRow(const FillAnchors& a, int i) {
  const T p = V::Add(V::Add(a.centre, V::MulHi(V::Sub(a.up, a.centre), V::Set1(kNearScaled[i]))),
                     V::MulHi(V::Sub(a.down, a.centre), V::Set1(kFarScaled[i])));
  return V::Shr3(p);
}

template <int pattern>
inline void DcFillBody(const uint16_t* const (&above)[2], const uint16_t* const (&row)[2],
                       const uint16_t* const (&below)[2], const int16_t* const (&threshold)[2],
                       uint8_t* const (&dst)[2], int32_t pitch) {
  auto load = [](const void* p0, const void* p1) {
    return V::Load16(static_cast<const uint8_t*>(p0), static_cast<const uint8_t*>(p1));
  };
  const T a = load(above[0], above[1]), b = load(row[0], row[1]), c = load(below[0], below[1]);
  const T t = load(threshold[0], threshold[1]);
  if (pattern == 3) {
    const FillAnchors left = FillAnchorsOf(a, b, c, t, 0), right = FillAnchorsOf(a, b, c, t, 1);
    for (ptrdiff_t i = 0; i < 8; ++i)
      V::Store16(dst[0] + i * pitch, dst[1] + i * pitch, V::PackUs(FillRow(left, int(i)), FillRow(right, int(i))));
  } else {
    const int k = pattern == 2;
    const FillAnchors anchors = FillAnchorsOf(a, b, c, t, k);
    for (ptrdiff_t i = 0; i < 8; ++i) {
      const T p = FillRow(anchors, int(i));
      V::StoreLow8(dst[0] + i * pitch + 8 * k, dst[1] + i * pitch + 8 * k, V::PackUs(p, p));
    }
  }
}

// ---- Single-block entry points ------------------------------------------------------------------

template <int fx, int fy>
void Bilinear8(const uint8_t* src, uint8_t* dst, int32_t src_pitch, int32_t dst_pitch) {
  Bilinear8Body<fx, fy>(src, src, dst, dst, src_pitch, dst_pitch);
}

template <int phase>
void SixTap16(const uint8_t* src, uint8_t* dst, int32_t src_pitch, int32_t dst_pitch) {
  SixTap16Body<phase>(src, src, dst, dst, src_pitch, dst_pitch);
}

template <int pattern>
void DcFill(const uint16_t* above, const uint16_t* row, const uint16_t* below, const int16_t* threshold,
            uint8_t* dst, int32_t pitch) {
  DcFillBody<pattern>({above, above}, {row, row}, {below, below}, {threshold, threshold}, {dst, dst}, pitch);
}

// ---- Two-block entry points (256-bit V) ---------------------------------------------------------

template <int fx, int fy>
void Bilinear8Pair(const uint8_t* src0, uint8_t* dst0, int32_t src_pitch, int32_t dst_pitch, const uint8_t* src1,
                   uint8_t* dst1) {
  Bilinear8Body<fx, fy>(src0, src1, dst0, dst1, src_pitch, dst_pitch);
}

template <int phase>
void SixTap16Pair(const uint8_t* src0, uint8_t* dst0, int32_t src_pitch, int32_t dst_pitch, const uint8_t* src1,
                  uint8_t* dst1) {
  SixTap16Body<phase>(src0, src1, dst0, dst1, src_pitch, dst_pitch);
}

template <int pattern>
void DcFillPair(const uint16_t* above0, const uint16_t* row0, const uint16_t* below0, const int16_t* threshold0,
                uint8_t* dst0, int32_t pitch, const uint16_t* above1, const uint16_t* row1, const uint16_t* below1,
                const int16_t* threshold1, uint8_t* dst1) {
  DcFillBody<pattern>({above0, above1}, {row0, row1}, {below0, below1}, {threshold0, threshold1}, {dst0, dst1},
                      pitch);
}

}  // namespace
