// AVX2 transform kernels: two 8x8 blocks per call, the first in the low and the second in the high
// 128 bits of every register; the residual stores two rows of sixteen pixels at a time.
#include <immintrin.h>

#include <cstddef>

#include "kivo/decode/kivo2_transform_sets.h"

namespace {

struct V {
  using T = __m256i;
  static T Add(T a, T b) { return _mm256_add_epi16(a, b); }
  static T Sub(T a, T b) { return _mm256_sub_epi16(a, b); }
  template <int n>
  static T Sar(T a) { return _mm256_srai_epi16(a, n); }
  static T UnpackLo16(T a, T b) { return _mm256_unpacklo_epi16(a, b); }
  static T UnpackHi16(T a, T b) { return _mm256_unpackhi_epi16(a, b); }
  static T UnpackLo32(T a, T b) { return _mm256_unpacklo_epi32(a, b); }
  static T UnpackHi32(T a, T b) { return _mm256_unpackhi_epi32(a, b); }
  static T UnpackLo64(T a, T b) { return _mm256_unpacklo_epi64(a, b); }
  static T UnpackHi64(T a, T b) { return _mm256_unpackhi_epi64(a, b); }
  static T Zero() { return _mm256_setzero_si256(); }
};

}  // namespace

#include "kivo/decode/x86/idct_body.h"

namespace {

// The eight residual rows of both blocks, each register's low half to dst0 and high half to dst1.
void StoreBlocks(int16_t* dst0, int16_t* dst1, int32_t pitch, const __m256i* rows) {
#pragma GCC unroll 8
  for (ptrdiff_t r = 0; r < 8; ++r)
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(reinterpret_cast<uint8_t*>(dst1) + r * pitch),
                         reinterpret_cast<__m128i*>(reinterpret_cast<uint8_t*>(dst0) + r * pitch), rows[r]);
}

void IdctPair(int16_t* dst0, int16_t* dst1, int32_t pitch, const int16_t* coefs0, const int16_t* coefs1) {
  __m256i rows[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k)
    rows[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(coefs1 + 8 * k),
                                  reinterpret_cast<const __m128i*>(coefs0 + 8 * k));
  IdctBlock(rows);
  StoreBlocks(dst0, dst1, pitch, rows);
}

// Rows 4-7 and columns 4-7 of the coefficients are zero: each block's rows 0-3 are read as four words.
void IdctPairHalf(int16_t* dst0, int16_t* dst1, int32_t pitch, const int16_t* coefs0, const int16_t* coefs1) {
  __m256i rows[8];
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefs0 + 8 * k));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefs1 + 8 * k));
    rows[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  }
  IdctBlockReduced<4>(rows);
  StoreBlocks(dst0, dst1, pitch, rows);
}

const __m256i* Row(const void* base, int32_t pitch, ptrdiff_t r) {
  return reinterpret_cast<const __m256i*>(static_cast<const uint8_t*>(base) + r * pitch);
}

// Rows r and r + 1 of 16 words each clamped to bytes: the pack works per 128-bit half, so its 64-bit
// quarters hold row r's low eight, row r + 1's low eight, then the high eights; they are put in row order.
void StoreRowPair(uint8_t* dst, int32_t dst_pitch, ptrdiff_t r, __m256i a, __m256i b) {
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
  _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(dst + (r + 1) * dst_pitch),
                       reinterpret_cast<__m128i*>(dst + r * dst_pitch), packed);
}

void StoreResidual(uint8_t* dst, int32_t dst_pitch, const int16_t* src, int32_t src_pitch) {
#pragma GCC unroll 4
  for (ptrdiff_t r = 0; r < 8; r += 2) {
    StoreRowPair(dst, dst_pitch, r, _mm256_loadu_si256(Row(src, src_pitch, r)),
                 _mm256_loadu_si256(Row(src, src_pitch, r + 1)));
  }
}

void AddResidual(uint8_t* dst, int32_t dst_pitch, const int16_t* residual, int32_t residual_pitch,
                 const uint8_t* pred, int32_t pred_pitch) {
  const auto sum = [&](ptrdiff_t r) {
    const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + r * pred_pitch)));
    return _mm256_add_epi16(p, _mm256_loadu_si256(Row(residual, residual_pitch, r)));
  };
#pragma GCC unroll 4
  for (ptrdiff_t r = 0; r < 8; r += 2) StoreRowPair(dst, dst_pitch, r, sum(r), sum(r + 1));
}

// The pair's residual rows hold the left block's eight values in the low and the right block's in the
// high half, as a prediction row of sixteen pixels widened to words does: they add straight away.
// Rows: the coefficient rows read, 8 (full), 4 or 2 (reduced, with as many columns).
template <int Rows>
void AddIdctPair(uint8_t* dst, int32_t dst_pitch, const uint8_t* pred, int32_t pred_pitch, const int16_t* coefs0,
                 const int16_t* coefs1) {
  __m256i rows[8];
  if constexpr (Rows == 8) {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
      rows[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(coefs1 + 8 * k),
                                    reinterpret_cast<const __m128i*>(coefs0 + 8 * k));
    IdctBlock(rows);
  } else {
    const auto load = [](const int16_t* row) {
      return Rows == 2 ? _mm_loadu_si32(row) : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    };
#pragma GCC unroll 8
    for (int k = 0; k < Rows; ++k)
      rows[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(load(coefs0 + 8 * k)), load(coefs1 + 8 * k), 1);
    IdctBlockReduced<Rows>(rows);
  }
  const auto sum = [&](ptrdiff_t r) {
    const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + r * pred_pitch)));
    return _mm256_add_epi16(p, rows[r]);
  };
#pragma GCC unroll 4
  for (ptrdiff_t r = 0; r < 8; r += 2) StoreRowPair(dst, dst_pitch, r, sum(r), sum(r + 1));
}

// A prediction row widened to words holds the left block's pixels in the low and the right block's in
// the high half, as the residual vector of the two values does.
void AddDcPair(uint8_t* dst, int32_t dst_pitch, const uint8_t* pred, int32_t pred_pitch, const int16_t* coefs0,
               const int16_t* coefs1) {
  const __m256i residual = _mm256_setr_m128i(_mm_set1_epi16(int16_t(coefs0[0] >> 6)), _mm_set1_epi16(int16_t(coefs1[0] >> 6)));
  const auto sum = [&](ptrdiff_t r) {
    const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + r * pred_pitch)));
    return _mm256_add_epi16(p, residual);
  };
#pragma GCC unroll 4
  for (ptrdiff_t r = 0; r < 8; r += 2) StoreRowPair(dst, dst_pitch, r, sum(r), sum(r + 1));
}

}  // namespace

constinit const Kivo2TransformTable kKivo2TransformAvx2 = {
    nullptr,        nullptr,       IdctPair,       IdctPairHalf, StoreResidual, AddResidual, AddIdctPair<8>,
    AddIdctPair<4>, AddIdctPair<2>, AddDcPair};
