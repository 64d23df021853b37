// SSE2 first-generation inverse transform: four columns (then four rows) per vector of 32-bit lanes.
// SSE2 has no 32-bit low product, so it is made of two 32x32->64 products; the shifts are arithmetic
// and every sum wraps, as in the scalar kernels.
#include <emmintrin.h>

#include <cstddef>

#include "kivo/decode/kivo1_idct_body.h"
#include "kivo/decode/kivo1_transform_sets.h"

namespace {

using T = __m128i;

// Low 32 bits of each lane's product. Only lanes 0 and 2 of b are read by the first product and the
// odd lanes of a are moved there for the second, so a broadcast b serves both.
inline T MulLo(T a, T b, T bOdd) {
  const T even = _mm_mul_epu32(a, b);
  const T odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), bOdd);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

struct Lane {
  using T = __m128i;
  static T Add(T a, T b) { return _mm_add_epi32(a, b); }
  static T Sub(T a, T b) { return _mm_sub_epi32(a, b); }
  template <int32_t k>
  static T Mul(T a) {
    const T c = _mm_set1_epi32(k);
    return _mm_srai_epi32(MulLo(a, c, c), 11);
  }
};

inline void Transpose4(T& a0, T& a1, T& a2, T& a3) {
  const T t0 = _mm_unpacklo_epi32(a0, a1), t1 = _mm_unpacklo_epi32(a2, a3);
  const T t2 = _mm_unpackhi_epi32(a0, a1), t3 = _mm_unpackhi_epi32(a2, a3);
  a0 = _mm_unpacklo_epi64(t0, t1);
  a1 = _mm_unpackhi_epi64(t0, t1);
  a2 = _mm_unpacklo_epi64(t2, t3);
  a3 = _mm_unpackhi_epi64(t2, t3);
}

// Eight rows of eight 16-bit lanes become eight columns.
inline void Transpose8x16(T r[8]) {
  const T a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const T a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const T a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const T a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const T b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const T b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const T b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const T b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4), r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5), r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6), r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7), r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Dequantise and inverse-transform; rows[r] holds the 8 pixels of row r as 16-bit lanes (0..255).
inline void Inverse(const int16_t* coefs, const int32_t* multipliers, T rows[8]) {
  T lo[8], hi[8];  // columns 0-3 and 4-7 of each row
  for (int u = 0; u < 8; ++u) {
    const T c = _mm_loadu_si128(reinterpret_cast<const T*>(coefs + 8 * u));
    const T sign = _mm_srai_epi16(c, 15);
    const T m0 = _mm_loadu_si128(reinterpret_cast<const T*>(multipliers + 8 * u));
    const T m1 = _mm_loadu_si128(reinterpret_cast<const T*>(multipliers + 8 * u + 4));
    lo[u] = _mm_srai_epi32(MulLo(_mm_unpacklo_epi16(c, sign), m0, _mm_srli_epi64(m0, 32)), 11);
    hi[u] = _mm_srai_epi32(MulLo(_mm_unpackhi_epi16(c, sign), m1, _mm_srli_epi64(m1, 32)), 11);
  }
  Kivo1InverseButterfly<Lane>(lo);
  Kivo1InverseButterfly<Lane>(hi);
  // Columns of the intermediate block: top[v] holds rows 0-3 of column v, bottom[v] rows 4-7.
  T top[8] = {lo[0], lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3]};
  T bottom[8] = {lo[4], lo[5], lo[6], lo[7], hi[4], hi[5], hi[6], hi[7]};
  Transpose4(top[0], top[1], top[2], top[3]);
  Transpose4(top[4], top[5], top[6], top[7]);
  Transpose4(bottom[0], bottom[1], bottom[2], bottom[3]);
  Transpose4(bottom[4], bottom[5], bottom[6], bottom[7]);
  Kivo1InverseButterfly<Lane>(top);
  Kivo1InverseButterfly<Lane>(bottom);
  const T bias = _mm_set1_epi32(127), low8 = _mm_set1_epi32(255);
  for (int v = 0; v < 8; ++v) {
    const T t = _mm_and_si128(_mm_srai_epi32(_mm_add_epi32(top[v], bias), 8), low8);
    const T b = _mm_and_si128(_mm_srai_epi32(_mm_add_epi32(bottom[v], bias), 8), low8);
    rows[v] = _mm_packs_epi32(t, b);  // column v, rows 0-7
  }
  Transpose8x16(rows);
}

uint8_t* Row(uint8_t* base, ptrdiff_t pitch, int r) { return base + r * pitch; }

void Put(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefs, const int32_t* multipliers) {
  T rows[8];
  Inverse(coefs, multipliers, rows);
  for (int r = 0; r < 8; r += 2) {
    const T bytes = _mm_packus_epi16(rows[r], rows[r + 1]);
    _mm_storel_epi64(reinterpret_cast<T*>(Row(dst, pitch, r)), bytes);
    _mm_storel_epi64(reinterpret_cast<T*>(Row(dst, pitch, r + 1)), _mm_unpackhi_epi64(bytes, bytes));
  }
}

void PutDoubled(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefs, const int32_t* multipliers) {
  T rows[8];
  Inverse(coefs, multipliers, rows);
  for (int r = 0; r < 8; ++r) {
    const T bytes = _mm_packus_epi16(rows[r], rows[r]);
    const T doubled = _mm_unpacklo_epi8(bytes, bytes);
    _mm_storeu_si128(reinterpret_cast<T*>(Row(dst, pitch, 2 * r)), doubled);
    _mm_storeu_si128(reinterpret_cast<T*>(Row(dst, pitch, 2 * r + 1)), doubled);
  }
}

void AddToReference(uint8_t* dst, ptrdiff_t dstPitch, const int16_t* coefs, const int32_t* multipliers,
                    const uint8_t* ref, ptrdiff_t refPitch) {
  T refRows[4];
  for (int r = 0; r < 8; r += 2) {
    const T a = _mm_loadl_epi64(reinterpret_cast<const T*>(ref + r * refPitch));
    const T b = _mm_loadl_epi64(reinterpret_cast<const T*>(ref + (r + 1) * refPitch));
    refRows[r / 2] = _mm_unpacklo_epi64(a, b);
  }
  T rows[8];
  Inverse(coefs, multipliers, rows);
  for (int r = 0; r < 8; r += 2) {
    const T bytes = _mm_add_epi8(_mm_packus_epi16(rows[r], rows[r + 1]), refRows[r / 2]);
    _mm_storel_epi64(reinterpret_cast<T*>(Row(dst, dstPitch, r)), bytes);
    _mm_storel_epi64(reinterpret_cast<T*>(Row(dst, dstPitch, r + 1)), _mm_unpackhi_epi64(bytes, bytes));
  }
}

}  // namespace

constinit const Kivo1TransformTable kKivo1TransformSse2 = {Put, PutDoubled, AddToReference};
