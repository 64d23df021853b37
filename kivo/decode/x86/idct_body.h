// The 8x8 inverse transform on vectors of eight 16-bit lanes, shared by the SSE2 and AVX2 files. Each
// file defines its operations V in an unnamed namespace before including this header. With a 256-bit
// V every 128-bit half holds a block of its own: the unpacks work per half, so one body transforms
// two blocks.
//
// V provides (T the vector type, arithmetic per 16-bit lane, wrapping): Add, Sub, Sar<n> (arithmetic
// shift), UnpackLo16/Hi16, UnpackLo32/Hi32, UnpackLo64/Hi64, Zero. Every loop is unrolled, so that the
// rows stay in registers.
#pragma once

namespace {

// The one-dimensional transform of x[0..7] lane by lane; every named value wraps to 16 bits before
// it is shifted, as in the scalar kernel.
inline void IdctColumns(const V::T* x, V::T* y) {
  using T = V::T;
  const T a0 = V::Add(x[0], x[4]), a1 = V::Sub(x[0], x[4]);
  const T m = V::Add(V::Add(V::template Sar<1>(x[6]), x[2]), V::template Sar<2>(x[2]));
  const T n = V::Sub(V::template Sar<1>(x[2]), V::Add(x[6], V::template Sar<2>(x[6])));
  const T e0 = V::Add(a0, m), e3 = V::Sub(a0, m), e1 = V::Add(a1, n), e2 = V::Sub(a1, n);
  const T p = V::Add(V::Add(x[1], x[5]), x[3]), q = V::Sub(V::Add(x[7], x[3]), x[5]);
  const T s = V::Sub(V::Sub(x[1], x[5]), x[3]), z = V::Sub(V::Sub(x[3], x[5]), x[7]);
  const T o0 = V::Sub(V::Add(V::Add(V::template Sar<2>(q), p), V::template Sar<2>(p)), V::template Sar<4>(p));
  const T o1 = V::Sub(V::Sub(V::Add(s, z), V::template Sar<2>(z)), V::template Sar<4>(z));
  const T o2 = V::Sub(V::Sub(V::Sub(s, V::template Sar<2>(s)), V::template Sar<4>(s)), z);
  const T o3 = V::Sub(V::template Sar<2>(p), V::Sub(V::Add(q, V::template Sar<2>(q)), V::template Sar<4>(q)));
  y[0] = V::Add(e0, o0), y[1] = V::Add(e1, o1), y[2] = V::Add(e2, o2), y[3] = V::Add(e3, o3);
  y[4] = V::Sub(e3, o3), y[5] = V::Sub(e2, o2), y[6] = V::Sub(e1, o1), y[7] = V::Sub(e0, o0);
}

// Rows become columns: out[k] lane j = in[j] lane k.
inline void Transpose8(const V::T* in, V::T* out) {
  using T = V::T;
  T a[8], b[8];
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    a[2 * i] = V::UnpackLo16(in[2 * i], in[2 * i + 1]);
    a[2 * i + 1] = V::UnpackHi16(in[2 * i], in[2 * i + 1]);
  }
  // a[0] = 00 10 01 11 02 12 03 13, a[1] = 04 14 .. 07 17, a[2] = 20 30 .., a[3] = 24 34 .., ...
#pragma GCC unroll 8
  for (int i = 0; i < 2; ++i) {
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      b[4 * i + 2 * h] = V::UnpackLo32(a[4 * i + h], a[4 * i + 2 + h]);
      b[4 * i + 2 * h + 1] = V::UnpackHi32(a[4 * i + h], a[4 * i + 2 + h]);
    }
  }
  // b[0] = columns 0, 1 of rows 0-3; b[1] columns 2, 3; b[2] columns 4, 5; b[3] columns 6, 7;
  // b[4..7] the same of rows 4-7.
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    out[2 * k] = V::UnpackLo64(b[k], b[4 + k]);
    out[2 * k + 1] = V::UnpackHi64(b[k], b[4 + k]);
  }
}

// rows[k] holds coefficient row k; on return rows[r] holds residual row r.
inline void IdctBlock(V::T* rows) {
  V::T g[8], gt[8];
  IdctColumns(rows, g);  // g[c] lane v = G[v][c]
  Transpose8(g, gt);     // gt[v] lane c = G[v][c]
  IdctColumns(gt, rows);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) rows[r] = V::template Sar<6>(rows[r]);
}

// IdctBlock of coefficients that are zero outside rows and columns 0 to Span - 1 (Span 4 or 2:
// rows[0..Span-1] zero from lane Span on, the other rows not read). The same operations on the same
// values: the inputs known to be zero enter as constants, which the compiler folds away. Lanes Span-7 of
// every first-pass result are zero, as they transform zero columns, so transposed rows Span-7 are zero
// too and only the first Span rows are formed.
template <int Span>
inline void IdctBlockReduced(V::T* rows) {
  const V::T zero = V::Zero();
  V::T x[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) x[k] = k < Span ? rows[k] : zero;
  V::T g[8], gt[8];
  IdctColumns(x, g);
  Transpose8(g, gt);
#pragma GCC unroll 8
  for (int v = Span; v < 8; ++v) gt[v] = zero;
  IdctColumns(gt, rows);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) rows[r] = V::template Sar<6>(rows[r]);
}

}  // namespace
