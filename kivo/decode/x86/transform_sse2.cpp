// SSE2 transform kernels: one 8x8 block per transform, the residual stores sixteen pixels a row.
#include <emmintrin.h>

#include <cstddef>

#include "kivo/decode/kivo2_transform_sets.h"

namespace {

// Turns blocks of 16-bit coefficients into residual words or finished pixels, eight words to a
// register. The Idct kernels load coefficient rows, let IdctBlock or IdctBlockReduced transform
// the eight registers in place and store words, which StoreResidual or AddResidual then turn into
// bytes. AddIdctPair and AddDcPair add to the prediction straight from registers, without a
// residual buffer in between. Pitches count bytes, also for the 16-bit buffers. The kernels share
// no state and are reached through the table at the end.
struct V {
  using T = __m128i;
  static T Add(T a, T b) { return _mm_add_epi16(a, b); }
  static T Sub(T a, T b) { return _mm_sub_epi16(a, b); }
  template <int n>
  static T Sar(T a) { return _mm_srai_epi16(a, n); }
  static T UnpackLo16(T a, T b) { return _mm_unpacklo_epi16(a, b); }
  static T UnpackHi16(T a, T b) { return _mm_unpackhi_epi16(a, b); }
  static T UnpackLo32(T a, T b) { return _mm_unpacklo_epi32(a, b); }
  static T UnpackHi32(T a, T b) { return _mm_unpackhi_epi32(a, b); }
  static T UnpackLo64(T a, T b) { return _mm_unpacklo_epi64(a, b); }
  static T UnpackHi64(T a, T b) { return _mm_unpackhi_epi64(a, b); }
  static T Zero() { return _mm_setzero_si128(); }
};

}  // namespace

#include "kivo/decode/x86/idct_body.h"

namespace {

__m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// The row index is ptrdiff_t, so the byte offset is computed at pointer width and a negative pitch
// steps towards lower addresses.
const uint8_t* At(const void* base, int32_t pitch, ptrdiff_t r) { return static_cast<const uint8_t*>(base) + r * pitch; }
uint8_t* At(void* base, int32_t pitch, ptrdiff_t r) { return static_cast<uint8_t*>(base) + r * pitch; }

void Idct8(int16_t* dst, int32_t pitch, const int16_t* coefs) {
  __m128i rows[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) rows[k] = Load(coefs + 8 * k);
  IdctBlock(rows);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) Store(At(dst, pitch, r), rows[r]);
}

// Rows 4-7 of the coefficients are zero: they are not read.
void Idct8Half(int16_t* dst, int32_t pitch, const int16_t* coefs) {
  // Only rows 0-3 are filled before the transform, yet all eight are stored after it: the reduced
  // transform must write rows 4-7 without reading them first.
  __m128i rows[8];
#pragma GCC unroll 8
  // Loads four words and clears the upper half of the register, so columns 4-7 count as zero
  // whatever memory holds there.
  for (int k = 0; k < 4; ++k) rows[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefs + 8 * k));
  IdctBlockReduced<4>(rows);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) Store(At(dst, pitch, r), rows[r]);
}

// The second block's coefficients are read after the first block's output is written, so dst0 must
// not overlap coefs1.
void IdctPair(int16_t* dst0, int16_t* dst1, int32_t pitch, const int16_t* coefs0, const int16_t* coefs1) {
  Idct8(dst0, pitch, coefs0);
  Idct8(dst1, pitch, coefs1);
}

void IdctPairHalf(int16_t* dst0, int16_t* dst1, int32_t pitch, const int16_t* coefs0, const int16_t* coefs1) {
  Idct8Half(dst0, pitch, coefs0);
  Idct8Half(dst1, pitch, coefs1);
}

void StoreResidual(uint8_t* dst, int32_t dst_pitch, const int16_t* src, int32_t src_pitch) {
#pragma GCC unroll 8
  for (ptrdiff_t r = 0; r < 8; ++r) {
    const uint8_t* s = At(src, src_pitch, r);
    // s counts bytes, so s + 16 is the ninth word of the row. The pack saturates signed words to
    // bytes: -5 becomes 0 and 300 becomes 255.
    Store(dst + r * dst_pitch, _mm_packus_epi16(Load(s), Load(s + 16)));
  }
}

void AddResidual(uint8_t* dst, int32_t dst_pitch, const int16_t* residual, int32_t residual_pitch,
                 const uint8_t* pred, int32_t pred_pitch) {
  const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 8
  for (ptrdiff_t r = 0; r < 8; ++r) {
    const uint8_t* s = At(residual, residual_pitch, r);
    const __m128i p = Load(pred + r * pred_pitch);
    // Interleaving with zero widens the pixels to words, so the sum can leave the byte range until
    // the pack clamps it: 250 + 10 = 260 is stored as 255, 3 - 8 = -5 as 0.
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(p, zero), Load(s));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(p, zero), Load(s + 16));
    Store(dst + r * dst_pitch, _mm_packus_epi16(lo, hi));
  }
}

// Each block transformed in registers, the left one added to the low and the right one to the high
// eight pixels of each prediction row. Rows: the coefficient rows read, 8 (full), 4 or 2 (reduced,
// with as many columns).
template <int Rows>
void AddIdctPair(uint8_t* dst, int32_t dst_pitch, const uint8_t* pred, int32_t pred_pitch, const int16_t* coefs0,
                 const int16_t* coefs1) {
  // The reduced forms read as many words per row as there are rows and zero the rest of the
  // register.
  const auto load = [](const int16_t* row) {
    if (Rows == 2) return _mm_loadu_si32(row);
    if (Rows == 4) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    return Load(row);
  };
  __m128i left[8], right[8];
#pragma GCC unroll 8
  for (int k = 0; k < Rows; ++k) left[k] = load(coefs0 + 8 * k), right[k] = load(coefs1 + 8 * k);
  // Decided at compile time, so that IdctBlockReduced is not instantiated for 8 rows.
  if constexpr (Rows == 8) {
    IdctBlock(left), IdctBlock(right);
  } else {
    IdctBlockReduced<Rows>(left), IdctBlockReduced<Rows>(right);
  }
  const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 8
  for (ptrdiff_t r = 0; r < 8; ++r) {
    const __m128i p = Load(pred + r * pred_pitch);
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(p, zero), left[r]);
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(p, zero), right[r]);
    Store(dst + r * dst_pitch, _mm_packus_epi16(lo, hi));
  }
}

// The left block's residual added to the low and the right one's to the high eight pixels of each row.
void AddDcPair(uint8_t* dst, int32_t dst_pitch, const uint8_t* pred, int32_t pred_pitch, const int16_t* coefs0,
               const int16_t* coefs1) {
  const __m128i zero = _mm_setzero_si128();
  // Uses the first coefficient alone and ignores the other 63. The shift rounds down: 127 gives 1
  // and -1 gives -1.
  const __m128i left = _mm_set1_epi16(int16_t(coefs0[0] >> 6)), right = _mm_set1_epi16(int16_t(coefs1[0] >> 6));
#pragma GCC unroll 8
  for (ptrdiff_t r = 0; r < 8; ++r) {
    const __m128i p = Load(pred + r * pred_pitch);
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(p, zero), left);
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(p, zero), right);
    Store(dst + r * dst_pitch, _mm_packus_epi16(lo, hi));
  }
}

}  // namespace

// The entries are positional and must follow the member order of the table type. The first two,
// the single-block transforms, are null in the AVX2 table.
constinit const Kivo2TransformTable kKivo2TransformSse2 = {
    Idct8,       Idct8Half,      IdctPair,       IdctPairHalf, StoreResidual, AddResidual, AddIdctPair<8>,
    AddIdctPair<4>, AddIdctPair<2>, AddDcPair};
