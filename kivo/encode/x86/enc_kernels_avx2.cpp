// AVX2 encoder kernels: the quantiser (with the gains of kept values) on two scan indexes (eight
// coefficients) at a time (scan indexes i and i + 1 lie next to each other in the value and class
// arrays, so each pair is one store) with the nonzero masks taken from the classes at the end, and the
// 16x16 SATD and the block activities two 8x8 blocks side by side at a time, one in each 128-bit half.
#include <immintrin.h>

#include <bit>
#include <cmath>

#include "kivo/decode/kivo2_residual.h"
#include "kivo/encode/kivo2_enc_kernel_sets.h"
#include "kivo/encode/kivo2_transform.h"
#include "kivo/encode/x86/enc_float_area_body.h"
#include "kivo/encode/x86/enc_quantise_body.h"

namespace {

// Scan indexes i and i + 1 from h (already weighted and scaled). The magnitude is |h| bounded to 1025,
// plus 0.5 and truncated, which is the magnitude of h clamped to -1025..1025 and rounded half away
// from zero; the value takes the sign of h's sign bit (a zero magnitude stays 0), as in the SSE2 form.
// The class is the smaller (unsigned) of the magnitude and floor(log2(magnitude - 2)) + 3 from the
// exponent, which is the magnitude itself up to 3 (at 0, 1 and 2 the exponent form wraps far above
// it) and the smaller from 4 on.
struct QuantisedLanes {
  __m256i value, klass;
};
[[gnu::always_inline]] inline QuantisedLanes QuantiseLanes(__m256 h) {
  const __m256 bounded = _mm256_min_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), h), _mm256_set1_ps(1025.0f));
  const __m256i magnitude = _mm256_cvttps_epi32(_mm256_add_ps(bounded, _mm256_set1_ps(0.5f)));
  const __m256i exponent =
      _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_sub_epi32(magnitude, _mm256_set1_epi32(2)))), 23);
  return {_mm256_sign_epi32(magnitude, _mm256_castps_si256(h)),
          _mm256_min_epu32(magnitude, _mm256_sub_epi32(exponent, _mm256_set1_epi32(124)))};
}

[[gnu::always_inline]] inline void QuantisePair(__m256 h, int16_t* value, uint8_t* cls) {
  const QuantisedLanes q = QuantiseLanes(h);
  // Per 128-bit half: four values then four classes as words; the quarters reordered to all eight
  // values, then all eight classes.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(q.value, q.klass), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(value), _mm256_castsi256_si128(words));
  const __m128i classWords = _mm256_extracti128_si256(words, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cls), _mm_packus_epi16(classWords, classWords));
}

// What keeping the values saves, lane by lane: with o the weighted coefficients the values come from,
// o x o - e x e for e = value x factor - o, in the scalar form's order.
[[gnu::always_inline]] inline __m256 KeptGains(__m256i value, __m256 o, __m256 factor) {
  const __m256 e = _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(value), factor), o);
  return _mm256_sub_ps(_mm256_mul_ps(o, o), _mm256_mul_ps(e, e));
}

// Scan indexes i to i + 3 from the weighted pairs a (i, i + 1) and b (i + 2, i + 3): the values in one
// store, the classes in another, the gains in two.
[[gnu::always_inline]] inline void QuantiseTwoPairs(__m256 a, __m256 b, __m256 s, __m256 factor, int16_t* value,
                                                    uint8_t* cls, float* gain) {
  const QuantisedLanes p = QuantiseLanes(_mm256_mul_ps(a, s)), q = QuantiseLanes(_mm256_mul_ps(b, s));
  // Per 128-bit half: four of a, then four of b; the quarters reordered to a's eight, then b's eight.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(value),
                      _mm256_permute4x64_epi64(_mm256_packs_epi32(p.value, q.value), 0xD8));
  // Bytes: per 128-bit half four of a, then four of b (twice); the 4-byte groups picked in scan order.
  const __m256i classWords = _mm256_packs_epi32(p.klass, q.klass);
  const __m256i classBytes = _mm256_packus_epi16(classWords, classWords);
  const __m256i scanOrder = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cls),
                   _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(classBytes, scanOrder)));
  _mm256_storeu_ps(gain, KeptGains(p.value, a, factor));
  _mm256_storeu_ps(gain + 8, KeptGains(q.value, b, factor));
}

// The bytes of each 128-bit half, four groups of four, regrouped by their place in the group, and the
// halves' groups then paired: bytes g x 4 + b of the two halves become bytes b x 8 + g.
__m256i GroupByPlace(__m256i v) {
  const __m256i byPlace = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                           13, 2, 6, 10, 14, 3, 7, 11, 15);
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, byPlace), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Byte j of each block's nonzero mask from the classes of scan indexes 8j to 8j + 7 for steps j below
// kSteps (the rest stay 0), unrolled whole; scan index 0 counts as zero. Each step's classes are read
// as the two 16-byte halves the scan quantiser stored, and the bytes stay in registers, so no load waits
// on narrower stores to retire.
template <int kSteps>
[[gnu::always_inline]] inline __m256i NonzeroBytes(const uint8_t (*cls)[4]) {
  uint32_t bytes[8] = {};
#pragma GCC unroll 8
  for (int j = 0; j < kSteps; ++j) {
    __m256i c = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(cls[8 * j + 4]),
                                    reinterpret_cast<const __m128i*>(cls[8 * j]));
    if (j == 0) c = _mm256_blend_epi32(c, _mm256_setzero_si256(), 1);
    bytes[j] = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(GroupByPlace(c), _mm256_setzero_si256())));
  }
  return _mm256_setr_epi32(int(bytes[0]), int(bytes[1]), int(bytes[2]), int(bytes[3]), int(bytes[4]), int(bytes[5]),
                           int(bytes[6]), int(bytes[7]));
}

// The nonzero masks from the classes, which are 0 exactly where the value is (scan index 0 taken as
// 0): eight scan indexes of the four blocks a step give a byte of each block's mask, and the eight
// steps' bytes are sorted by block at the end. Steps from end on hold only zeros: a scan that ends by
// index 16 reads two steps, one that ends by 32 four (most end there), any other all eight.
void StoreNonzero(uint64_t* nonzero, const uint8_t (*cls)[4], int end) {
  const __m256i bytes = end <= 16 ? NonzeroBytes<2>(cls) : end <= 32 ? NonzeroBytes<4>(cls) : NonzeroBytes<8>(cls);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(nonzero), GroupByPlace(bytes));
}

void Quantise(int16_t (*value)[4], uint8_t (*cls)[4], uint64_t* nonzero, const float (*coefs)[4], const float* weights,
              float step) {
  ClearScanZero(value, cls);
  const __m256 s = _mm256_set1_ps(step);
  int i = 1;
  for (; i + 1 < 64; i += 2) {
    const int k0 = kKivo2ZigZag[i], k1 = kKivo2ZigZag[i + 1];
    const __m256 x = _mm256_setr_m128(_mm_loadu_ps(coefs[k0]), _mm_loadu_ps(coefs[k1]));
    const __m256 w = _mm256_setr_m128(_mm_set1_ps(weights[k0]), _mm_set1_ps(weights[k1]));
    QuantisePair(_mm256_mul_ps(_mm256_mul_ps(x, w), s), value[i], cls[i]);
  }
  const int k = kKivo2ZigZag[i];
  const __m128 h = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(coefs[k]), _mm_set1_ps(weights[k])), _mm_set1_ps(step));
  QuantiseScaledLanes(h, value[i], cls[i]);
  StoreNonzero(nonzero, cls, 64);
}

// Scan indexes i and i + 1 of the weighted coefficients lie next to each other: one load a pair. Four
// indexes a step from index 0 to end - 1 (end is a multiple of 8); index 0 is cleared afterwards.
void QuantiseScan(int16_t (*value)[4], uint8_t (*cls)[4], uint64_t* nonzero, float (*gain)[4],
                  const float (*weighted)[4], float step, float dequantFactor, int end) {
  const __m256 s = _mm256_set1_ps(step), factor = _mm256_set1_ps(dequantFactor);
#pragma GCC unroll 2
  for (int i = 0; i < end; i += 4) {
    QuantiseTwoPairs(_mm256_loadu_ps(weighted[i]), _mm256_loadu_ps(weighted[i + 2]), s, factor, value[i], cls[i],
                     gain[i]);
  }
  // The masks are read before index 0 is cleared, while the classes still lie as the loop stored them.
  ClearScanTail(value, cls, end);
  StoreNonzero(nonzero, cls, end);
  ClearScanZero(value, cls);
  _mm_storeu_ps(gain[0], _mm_setzero_ps());
}

// The transform is written out step by step and forced inline, so that the eight rows stay in
// registers from the loads to the sum.
[[gnu::always_inline]] inline void Butterfly(__m256i& a, __m256i& b) {
  const __m256i sum = _mm256_add_epi16(a, b), difference = _mm256_sub_epi16(a, b);
  a = sum, b = difference;
}

// The first two stages of the 8-point butterfly across the rows, and with kFull the third.
template <bool kFull>
[[gnu::always_inline]] inline void ButterflyStages(__m256i* r) {
  Butterfly(r[0], r[1]), Butterfly(r[2], r[3]), Butterfly(r[4], r[5]), Butterfly(r[6], r[7]);
  Butterfly(r[0], r[2]), Butterfly(r[1], r[3]), Butterfly(r[4], r[6]), Butterfly(r[5], r[7]);
  if (kFull) Butterfly(r[0], r[4]), Butterfly(r[1], r[5]), Butterfly(r[2], r[6]), Butterfly(r[3], r[7]);
}

// Transposes the 8x8 16-bit matrix of each 128-bit half.
[[gnu::always_inline]] inline void Transpose8x8Halves(__m256i* r) {
  __m256i t[8], u[8];
  t[0] = _mm256_unpacklo_epi16(r[0], r[1]), t[1] = _mm256_unpackhi_epi16(r[0], r[1]);
  t[2] = _mm256_unpacklo_epi16(r[2], r[3]), t[3] = _mm256_unpackhi_epi16(r[2], r[3]);
  t[4] = _mm256_unpacklo_epi16(r[4], r[5]), t[5] = _mm256_unpackhi_epi16(r[4], r[5]);
  t[6] = _mm256_unpacklo_epi16(r[6], r[7]), t[7] = _mm256_unpackhi_epi16(r[6], r[7]);
  u[0] = _mm256_unpacklo_epi32(t[0], t[2]), u[1] = _mm256_unpackhi_epi32(t[0], t[2]);
  u[2] = _mm256_unpacklo_epi32(t[1], t[3]), u[3] = _mm256_unpackhi_epi32(t[1], t[3]);
  u[4] = _mm256_unpacklo_epi32(t[4], t[6]), u[5] = _mm256_unpackhi_epi32(t[4], t[6]);
  u[6] = _mm256_unpacklo_epi32(t[5], t[7]), u[7] = _mm256_unpackhi_epi32(t[5], t[7]);
  r[0] = _mm256_unpacklo_epi64(u[0], u[4]), r[1] = _mm256_unpackhi_epi64(u[0], u[4]);
  r[2] = _mm256_unpacklo_epi64(u[1], u[5]), r[3] = _mm256_unpackhi_epi64(u[1], u[5]);
  r[4] = _mm256_unpacklo_epi64(u[2], u[6]), r[5] = _mm256_unpackhi_epi64(u[2], u[6]);
  r[6] = _mm256_unpacklo_epi64(u[3], u[7]), r[7] = _mm256_unpackhi_epi64(u[3], u[7]);
}

// Half the 8x8 SATDs of the two blocks side by side in eight rows of 16-bit values (left block in the
// low halves), as 16-bit partial sums whose lanes in each 128-bit half add up to that block's half. As in
// the 128-bit form, the last stage is folded into the sum (at most 4 x 8160 a lane). With columnSums,
// the sums of the eight rows are handed out on the way (the first three stages end in them).
[[gnu::always_inline]] inline __m256i HalfSatdPair(__m256i* r, __m256i* columnSums = nullptr) {
  ButterflyStages<true>(r);
  if (columnSums) *columnSums = r[0];
  Transpose8x8Halves(r);
  ButterflyStages<false>(r);
  const auto folded = [r](int i) { return _mm256_max_epi16(_mm256_abs_epi16(r[i]), _mm256_abs_epi16(r[i + 4])); };
  return _mm256_add_epi16(_mm256_add_epi16(folded(0), folded(1)), _mm256_add_epi16(folded(2), folded(3)));
}

__m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }


__m256i LoadRows(const uint8_t* p, int32_t pitch, int r) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + ptrdiff_t{pitch} * (r + 1)),
                             reinterpret_cast<const __m128i*>(p + ptrdiff_t{pitch} * r));
}

// The sum of the two 64-bit sums of a 128-bit vector of psadbw results, each below 2^32.
uint32_t SumHalves(__m128i sum) { return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum)))); }
// The same of the four 64-bit sums of a 256-bit vector.
uint32_t SumQuarters(__m256i sum) {
  return SumHalves(_mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
}

// Two rows a step, one in each 128-bit half; unrolled, as the motion search calls it millions of times
// a frame.
uint32_t Sad16x16(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int r = 0; r < 16; r += 2) sum = _mm256_add_epi64(sum, _mm256_sad_epu8(LoadRows(a, pitchA, r), LoadRows(b, pitchB, r)));
  return SumQuarters(sum);
}

// A row of 32 pixels a step: the left block's sums in the low half, the right block's in the high.
void SadPair16x16(uint32_t* out, const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 16
  for (int r = 0; r < 16; ++r) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + ptrdiff_t{pitchA} * r));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + ptrdiff_t{pitchB} * r));
    sum = _mm256_add_epi64(sum, _mm256_sad_epu8(x, y));
  }
  out[0] = SumHalves(_mm256_castsi256_si128(sum));
  out[1] = SumHalves(_mm256_extracti128_si256(sum, 1));
}

// A row a step: b's row loaded once, each block's row read by the difference instruction itself; the
// first row starts the sums. They are folded as in the SSE2 form.
template <int kCount>
void SadSet16x16(uint32_t* out, const uint8_t* const* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  const uint8_t* block[kCount];
  __m128i sum[kCount];
  const __m128i first = Load16(b);
#pragma GCC unroll 8
  for (int k = 0; k < kCount; ++k) block[k] = a[k], sum[k] = _mm_sad_epu8(first, Load16(a[k]));
#pragma GCC unroll 5
  for (int r = 1; r < 16; ++r) {
    const ptrdiff_t at = ptrdiff_t{pitchA} * r;
    const __m128i y = Load16(b + ptrdiff_t{pitchB} * r);
#pragma GCC unroll 8
    for (int k = 0; k < kCount; ++k) sum[k] = _mm_add_epi64(sum[k], _mm_sad_epu8(y, Load16(block[k] + at)));
  }
#pragma GCC unroll 2
  for (int k = 0; k < kCount; k += 4) {
    const __m128i sum01 = _mm_or_si128(sum[k], _mm_slli_epi64(sum[k + 1], 32));
    const __m128i sum23 = _mm_or_si128(sum[k + 2], _mm_slli_epi64(sum[k + 3], 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                     _mm_add_epi32(_mm_unpacklo_epi64(sum01, sum23), _mm_unpackhi_epi64(sum01, sum23)));
  }
}

// The same for 32x16 areas: a row of 32 pixels a step, its four psadbw sums folded to two at the end.
template <int kCount>
void SadSet32x16(uint32_t* out, const uint8_t* const* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  const uint8_t* block[kCount];
  __m256i sum[kCount];
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
#pragma GCC unroll 8
  for (int k = 0; k < kCount; ++k)
    block[k] = a[k], sum[k] = _mm256_sad_epu8(first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[k])));
#pragma GCC unroll 5
  for (int r = 1; r < 16; ++r) {
    const ptrdiff_t at = ptrdiff_t{pitchA} * r;
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + ptrdiff_t{pitchB} * r));
#pragma GCC unroll 8
    for (int k = 0; k < kCount; ++k)
      sum[k] = _mm256_add_epi64(
          sum[k], _mm256_sad_epu8(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block[k] + at))));
  }
  const auto halves = [&](int k) {
    return _mm_add_epi64(_mm256_castsi256_si128(sum[k]), _mm256_extracti128_si256(sum[k], 1));
  };
#pragma GCC unroll 2
  for (int k = 0; k < kCount; k += 4) {
    const __m128i sum01 = _mm_or_si128(halves(k), _mm_slli_epi64(halves(k + 1), 32));
    const __m128i sum23 = _mm_or_si128(halves(k + 2), _mm_slli_epi64(halves(k + 3), 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                     _mm_add_epi32(_mm_unpacklo_epi64(sum01, sum23), _mm_unpackhi_epi64(sum01, sum23)));
  }
}

uint32_t LargestByte(__m256i v) {
  __m128i x = _mm_max_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_max_epu8(x, _mm_srli_si128(x, 8));
  x = _mm_max_epu8(x, _mm_srli_si128(x, 4));
  x = _mm_max_epu8(x, _mm_srli_si128(x, 2));
  x = _mm_max_epu8(x, _mm_srli_si128(x, 1));
  return uint32_t(_mm_cvtsi128_si32(x) & 0xFF);
}

// Rows r and r + 8 of an area of 16 rows, one in each 128-bit half.
__m256i LoadRowsApart(const uint8_t* p, int32_t pitch, int r) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + ptrdiff_t{pitch} * (r + 8)),
                             reinterpret_cast<const __m128i*>(p + ptrdiff_t{pitch} * r));
}

// The step-corrected differences of two rows at a time (rows j and j + 8 in the halves of pair j): a
// difference of exactly 1 with at least two equal neighbours becomes 0. The rows above and below a pair
// are the pairs before and after it; only the first and the last pair cross between the halves, so the
// first pair, which needs the last, is counted at the end. The pairs are read in order, one row pointer
// of each area stepping down, and few stay in registers.
template <class Count>
[[gnu::always_inline]] inline void StepRowPairs(const uint8_t* recon, const uint8_t* src, int32_t reconPitch,
                                                int32_t srcPitch, Count count) {
  struct Pair {
    __m256i eq, diff;
  };
  const auto next = [&] {
    const __m256i a = LoadRowsApart(recon, reconPitch, 0), b = LoadRowsApart(src, srcPitch, 0);
    recon += reconPitch, src += srcPitch;
    return Pair{_mm256_cmpeq_epi8(a, b), _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a))};
  };
  const __m256i one = _mm256_set1_epi8(1), minusOne = _mm256_set1_epi8(-1), zero = _mm256_setzero_si256();
  const auto corrected = [&](int j, const Pair& p, __m256i above, __m256i below) {
    // Each equal neighbour adds -1; two or more make the sum below -1.
    const __m256i neighbours = _mm256_add_epi8(_mm256_add_epi8(above, below),
                                               _mm256_add_epi8(_mm256_slli_si256(p.eq, 1), _mm256_srli_si256(p.eq, 1)));
    const __m256i step = _mm256_and_si256(_mm256_cmpeq_epi8(p.diff, one), _mm256_cmpgt_epi8(minusOne, neighbours));
    count(j, _mm256_andnot_si256(step, p.diff));
  };
  const Pair first = next();
  Pair previous = first, current = next();
  const __m256i secondEq = current.eq;
#pragma GCC unroll 7
  for (int j = 1; j < 8; ++j) {
    // Below row 7 lies row 8, below row 15 nothing.
    const Pair following = j < 7 ? next() : Pair{_mm256_permute2x128_si256(first.eq, zero, 0x31), zero};
    corrected(j, current, previous.eq, following.eq);
    previous = current, current = following;
  }
  // Above row 0 lies nothing, above row 8 row 7.
  corrected(0, first, _mm256_permute2x128_si256(zero, previous.eq, 0x20), secondEq);
}

// The top mask for rows 0 to 7 in the low half, the bottom mask for rows 8 to 15 in the high half.
__m256i RowMasks(const uint8_t* topMask, const uint8_t* bottomMask) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bottomMask), reinterpret_cast<const __m128i*>(topMask));
}

uint32_t StepSad16(uint32_t* maxOut, const uint8_t* recon, const uint8_t* src, int32_t reconPitch, int32_t srcPitch,
                   const uint8_t* topMask, const uint8_t* bottomMask) {
  const __m256i masks = RowMasks(topMask, bottomMask), zero = _mm256_setzero_si256();
  __m256i sum = zero, largest = zero;
  StepRowPairs(recon, src, reconPitch, srcPitch, [&](int, __m256i d) {
    d = _mm256_and_si256(d, masks);
    sum = _mm256_add_epi64(sum, _mm256_sad_epu8(d, zero));
    largest = _mm256_max_epu8(largest, d);
  });
  *maxOut = LargestByte(largest);
  return SumQuarters(sum);
}

uint32_t StepSad16Masked(uint32_t* maxOut, const uint8_t* recon, const uint8_t* src, int32_t reconPitch,
                         int32_t srcPitch, const uint8_t* vis, const uint8_t* topMask, const uint8_t* bottomMask) {
  const __m256i masks = RowMasks(topMask, bottomMask), zero = _mm256_setzero_si256();
  __m256i sum = zero, largest = zero;
  StepRowPairs(recon, src, reconPitch, srcPitch, [&](int j, __m256i d) {
    const __m256i w = _mm256_and_si256(LoadRowsApart(vis, srcPitch, j), masks);
    // Bytes widened to 16 bits multiply exactly as signed words; pairs of products sum in 32 bits.
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(w, zero)));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(w, zero)));
    largest = _mm256_max_epu8(largest, _mm256_andnot_si256(_mm256_cmpeq_epi8(w, zero), d));
  });
  *maxOut = LargestByte(largest);
  __m128i total = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  total = _mm_add_epi32(total, _mm_srli_si128(total, 8));
  total = _mm_add_epi32(total, _mm_srli_si128(total, 4));
  return (uint32_t(_mm_cvtsi128_si32(total)) + 127) / 255;
}

// Eight rows of 16 pixels: 32-bit partial sums of the left block's activity in the low half and of the
// right block's in the high half. The pixel sums come from the column sums of the transform.
[[gnu::always_inline]] inline __m256i ActivityPair(const uint8_t* p, int32_t pitch) {
  const auto row = [&](int i) { return _mm256_cvtepu8_epi16(Load16(p + ptrdiff_t{pitch} * i)); };
  __m256i r[8] = {row(0), row(1), row(2), row(3), row(4), row(5), row(6), row(7)};
  __m256i columnSums;
  const __m256i half = HalfSatdPair(r, &columnSums);
  return _mm256_sub_epi32(_mm256_madd_epi16(half, _mm256_set1_epi16(2)),
                          _mm256_madd_epi16(columnSums, _mm256_set1_epi16(1)));
}

// The four 8x8 SATDs of the difference a - b of two 16x16 areas, two blocks at a time.
uint32_t Satd16x16(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  __m256i total = _mm256_setzero_si256();
  for (int half = 0; half < 2; ++half) {
    const auto row = [&](int i) {
      const ptrdiff_t at = 8 * half + i;
      return _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(a + pitchA * at)), _mm256_cvtepu8_epi16(Load16(b + pitchB * at)));
    };
    __m256i r[8] = {row(0), row(1), row(2), row(3), row(4), row(5), row(6), row(7)};
    total = _mm256_add_epi32(total, _mm256_madd_epi16(HalfSatdPair(r), _mm256_set1_epi16(1)));
  }
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return 2 * uint32_t(_mm_cvtsi128_si32(sum));
}

// The top and the bottom pair's partial sums summed pairwise: the activities of the four blocks, in
// the order top-left, top-right, bottom-left, bottom-right, in one store.
void Activity16x16(int32_t* out, const uint8_t* area, int32_t pitch) {
  const __m256i top = ActivityPair(area, pitch), bottom = ActivityPair(area + ptrdiff_t{pitch} * 8, pitch);
  const __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(top, bottom), _mm256_setzero_si256());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_unpacklo_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
}

// The loops over the halves are unrolled (here and below): GCC would keep them rolled, with the halves
// on the stack.
void GatherFloat4(float (*area)[4], const uint8_t* src, int32_t pitch) {
  for (int r = 0; r < 8; ++r) {
    __m128i g[2];
    InterleaveLanes(Load16(src + ptrdiff_t{pitch} * r), Load16(src + ptrdiff_t{pitch} * (r + 8)), &g[0], &g[1]);
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      _mm256_storeu_ps(area[8 * r + 4 * h], _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(g[h])));
      _mm256_storeu_ps(area[8 * r + 4 * h + 2], _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(g[h], 8))));
    }
  }
}

// The differences of a row in 16-bit lanes (columns 0..7 in the low half, 8..15 in the high), rows r
// and r + 8 interleaved into the four lanes of each position, two positions to a vector.
void ResidualFloat4(float (*area)[4], const uint8_t* pred, const uint8_t* src, int32_t predPitch, int32_t srcPitch) {
  const auto difference = [&](int r) {
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(src + ptrdiff_t{srcPitch} * r)),
                            _mm256_cvtepu8_epi16(Load16(pred + ptrdiff_t{predPitch} * r)));
  };
  for (int r = 0; r < 8; ++r) {
    const __m256i top = difference(r), bottom = difference(r + 8);
    const __m128i topLeft = _mm256_castsi256_si128(top), topRight = _mm256_extracti128_si256(top, 1);
    const __m128i bottomLeft = _mm256_castsi256_si128(bottom), bottomRight = _mm256_extracti128_si256(bottom, 1);
    // Columns c and c + 8 side by side: positions 0..3, then 4..7.
    const __m128i t[2] = {_mm_unpacklo_epi16(topLeft, topRight), _mm_unpackhi_epi16(topLeft, topRight)};
    const __m128i b[2] = {_mm_unpacklo_epi16(bottomLeft, bottomRight), _mm_unpackhi_epi16(bottomLeft, bottomRight)};
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      const __m128i pairs[2] = {_mm_unpacklo_epi32(t[h], b[h]), _mm_unpackhi_epi32(t[h], b[h])};
#pragma GCC unroll 2
      for (int half = 0; half < 2; ++half) {
        _mm256_storeu_ps(area[8 * r + 4 * h + 2 * half], _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(pairs[half])));
      }
    }
  }
}

// The forward transform two columns (positions c and c + 1, next to each other) or two rows (the
// 128-bit halves) at a time; the rows' outputs are scaled on their way out. The column pass leaves its
// outputs transposed (column-major) in a block of its own, so that a row pass vector of rows r and
// r + 1 is one load, and so is its factors' vector: the factors are symmetric in row and column. The
// loops over the eight vectors are unrolled so that they stay in registers.
void ForwardDct4(float (*v)[4]) {
  const float (*scale)[4] = kKivo2EncScaleLanes.v;
  const auto splat = [](float f) { return _mm256_set1_ps(f); };
  alignas(32) float columns[64][4];
  for (int c = 0; c < 8; c += 2) {
    __m256 x[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) x[i] = _mm256_loadu_ps(v[c + 8 * i]);
    ForwardButterfly(x, splat);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) _mm256_storeu2_m128(columns[8 * c + 8 + i], columns[8 * c + i], x[i]);
  }
  for (int r = 0; r < 8; r += 2) {
    __m256 x[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) x[i] = _mm256_load_ps(columns[8 * i + r]);
    ForwardButterfly(x, splat);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      _mm256_storeu2_m128(v[8 * r + 8 + i], v[8 * r + i], _mm256_mul_ps(x[i], _mm256_loadu_ps(scale[8 * i + r])));
    }
  }
}

// Two scan indexes at a time, from the last down. The largest magnitude is taken on the magnitudes'
// bit patterns as integers, which order like the floats they hold and put a NaN above infinity, so a
// NaN needs no test of its own: a group's largest above infinity's pattern means a NaN from it on.
void WeighScan(float (*weighted)[4], float* tail, const float (*area)[4], const float (*weights)[4]) {
  const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF);
  const auto weigh = [&](int i) {
    const __m256 x = _mm256_mul_ps(_mm256_loadu2_m128(area[kKivo2ZigZag[i + 1]], area[kKivo2ZigZag[i]]),
                                   _mm256_loadu_ps(weights[i]));
    _mm256_storeu_ps(weighted[i], x);
    return _mm256_and_si256(_mm256_castps_si256(x), magnitude);
  };
  __m256i peak = _mm256_setzero_si256();
#pragma GCC unroll 7
  for (int g = 7; g >= 1; --g) {
#pragma GCC unroll 4
    for (int i = 8 * g; i < 8 * g + 8; i += 2) peak = _mm256_max_epi32(peak, weigh(i));
    __m128i m = _mm_max_epi32(_mm256_castsi256_si128(peak), _mm256_extracti128_si256(peak, 1));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, 0xB1));
    const int32_t bits = _mm_cvtsi128_si32(m);
    tail[g] = bits > 0x7F800000 ? INFINITY : std::bit_cast<float>(bits);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 8; i += 2) weigh(i);
  tail[0] = INFINITY;
}

// Sixteen pixels of a row of the bilinear prediction at 4 times the pixel scale in 16-bit lanes.
template <bool kHorizontal>
__m256i BilinearRow16(const uint8_t* p, __m256i weightLeft, __m256i weightRight) {
  const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  if (!kHorizontal) return _mm256_slli_epi16(a, 2);
  const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
  return _mm256_add_epi16(_mm256_mullo_epi16(a, weightLeft), _mm256_mullo_epi16(b, weightRight));
}

// The 16x8 prediction a row per vector, each row reused as the upper row of the next; two rows packed
// to bytes (the pack interleaves their halves, the permute puts each row back in one 128-bit half).
template <bool kHorizontal, bool kVertical>
uint32_t PredSad16x8Body(const uint8_t* ref, const uint8_t* src, int32_t refPitch, int32_t srcPitch, int32_t fx,
                         int32_t fy) {
  const __m256i left = _mm256_set1_epi16(int16_t(4 - fx)), right = _mm256_set1_epi16(int16_t(fx));
  const __m256i above = _mm256_set1_epi16(int16_t(4 - fy)), below = _mm256_set1_epi16(int16_t(fy));
  const __m256i rounding = _mm256_set1_epi16(8);
  __m256i upper = BilinearRow16<kHorizontal>(ref, left, right);
  auto predicted = [&](ptrdiff_t r) {
    __m256i v;
    if (kVertical) {
      const __m256i lower = BilinearRow16<kHorizontal>(ref + (r + 1) * refPitch, left, right);
      v = _mm256_add_epi16(_mm256_mullo_epi16(upper, above), _mm256_mullo_epi16(lower, below));
      upper = lower;
    } else {
      v = _mm256_slli_epi16(r == 0 ? upper : BilinearRow16<kHorizontal>(ref + r * refPitch, left, right), 2);
    }
    return _mm256_srli_epi16(_mm256_add_epi16(v, rounding), 4);
  };
  __m256i sum = _mm256_setzero_si256();
  for (ptrdiff_t r = 0; r < 8; r += 2) {
    const __m256i first = predicted(r);
    const __m256i pred = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, predicted(r + 1)), 0xD8);
    const __m256i actual = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(src + (r + 1) * srcPitch),
                                               reinterpret_cast<const __m128i*>(src + r * srcPitch));
    sum = _mm256_add_epi64(sum, _mm256_sad_epu8(pred, actual));
  }
  const __m128i total = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(total, _mm_unpackhi_epi64(total, total))));
}

// Rows r and r + 1 of an 8-wide bilinear prediction at 4 times the pixel scale, one in each 128-bit
// half: each pixel and its right neighbour side by side as bytes, multiplied and added in one step.
template <bool kHorizontal>
__m256i BilinearRowPair8(const uint8_t* p, ptrdiff_t pitch, __m256i weights) {
  auto rows = [&](const uint8_t* q) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(q + pitch)));
  };
  const __m128i a = rows(p);
  if (!kHorizontal) return _mm256_slli_epi16(_mm256_cvtepu8_epi16(a), 2);
  const __m128i b = rows(p + 1);
  return _mm256_maddubs_epi16(_mm256_set_m128i(_mm_unpackhi_epi8(a, b), _mm_unpacklo_epi8(a, b)), weights);
}

// The 8x8 prediction two rows per vector ([0|1], [2|3], ..); the rows below them ([1|2], ..) are
// those vectors' halves recombined. Two vectors packed hold rows [r, r + 2 | r + 1, r + 3], which the
// source rows are loaded to match.
template <bool kHorizontal, bool kVertical>
uint32_t PredSad8x8Body(const uint8_t* ref, const uint8_t* src, int32_t refPitch, int32_t srcPitch, int32_t fx,
                        int32_t fy) {
  const __m256i weights = _mm256_set1_epi16(int16_t(fx << 8 | (4 - fx)));
  const __m256i above = _mm256_set1_epi16(int16_t(4 - fy)), below = _mm256_set1_epi16(int16_t(fy));
  const __m256i rounding = _mm256_set1_epi16(8);
  const ptrdiff_t rp = refPitch, sp = srcPitch;
  __m256i pairs[5];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) pairs[k] = BilinearRowPair8<kHorizontal>(ref + 2 * k * rp, rp, weights);
  if (kVertical) {
    // Row 8 alone: its pair's second row is row 8 again, so nothing past it is read.
    pairs[4] = BilinearRowPair8<kHorizontal>(ref + 8 * rp, 0, weights);
  }
  __m256i predicted[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    __m256i v;
    if (kVertical) {
      const __m256i lower = _mm256_permute2x128_si256(pairs[k], pairs[k + 1], 0x21);
      v = _mm256_add_epi16(_mm256_mullo_epi16(pairs[k], above), _mm256_mullo_epi16(lower, below));
    } else {
      v = _mm256_slli_epi16(pairs[k], 2);
    }
    predicted[k] = _mm256_srli_epi16(_mm256_add_epi16(v, rounding), 4);
  }
  auto load2 = [&](int r0, int r1) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + r0 * sp));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(src + r1 * sp)));
  };
  __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int k = 0; k < 4; k += 2) {
    const int r = 2 * k;
    const __m256i actual = _mm256_set_m128i(load2(r + 1, r + 3), load2(r, r + 2));
    sum = _mm256_add_epi64(sum, _mm256_sad_epu8(_mm256_packus_epi16(predicted[k], predicted[k + 1]), actual));
  }
  const __m128i total = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(total, _mm_unpackhi_epi64(total, total))));
}

uint32_t PredSad8x8(const uint8_t* ref, const uint8_t* src, int32_t refPitch, int32_t srcPitch, int32_t fx,
                    int32_t fy) {
  if (fx && fy) return PredSad8x8Body<true, true>(ref, src, refPitch, srcPitch, fx, fy);
  if (fx) return PredSad8x8Body<true, false>(ref, src, refPitch, srcPitch, fx, fy);
  if (fy) return PredSad8x8Body<false, true>(ref, src, refPitch, srcPitch, fx, fy);
  return PredSad8x8Body<false, false>(ref, src, refPitch, srcPitch, fx, fy);
}

uint32_t PredSad16x8(const uint8_t* ref, const uint8_t* src, int32_t refPitch, int32_t srcPitch, int32_t fx,
                     int32_t fy) {
  if (fx && fy) return PredSad16x8Body<true, true>(ref, src, refPitch, srcPitch, fx, fy);
  if (fx) return PredSad16x8Body<true, false>(ref, src, refPitch, srcPitch, fx, fy);
  if (fy) return PredSad16x8Body<false, true>(ref, src, refPitch, srcPitch, fx, fy);
  return PredSad16x8Body<false, false>(ref, src, refPitch, srcPitch, fx, fy);
}

// Four candidates a step in doubles, the same products and sum as the scalar form; the rest one by one.
uint64_t CostsBelow(const int32_t* bits, const uint32_t* sads, int n, double lambda, double weight, double limit) {
  const __m256d lambdas = _mm256_set1_pd(lambda), weights = _mm256_set1_pd(weight), limits = _mm256_set1_pd(limit);
  uint64_t below = 0;
  int j = 0;
  for (; j + 3 < n; j += 4) {
    const __m256d b = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + j)));
    const __m256d d = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sads + j)));
    const __m256d cost = _mm256_add_pd(_mm256_mul_pd(b, lambdas), _mm256_mul_pd(d, weights));
    below |= uint64_t(_mm256_movemask_pd(_mm256_cmp_pd(cost, limits, _CMP_LT_OQ))) << j;
  }
  for (; j < n; ++j) below |= uint64_t(bits[j] * lambda + double(int32_t(sads[j])) * weight < limit) << j;
  return below;
}

}  // namespace

constinit const Kivo2EncKernelTable kKivo2EncKernelsAvx2 = {
    nullptr, Satd16x16, Sad16x16, nullptr, SadPair16x16, SadSet16x16<4>, SadSet16x16<8>, SadSet32x16<4>,
    SadSet32x16<8>, nullptr, nullptr,
    StepSad16, StepSad16Masked, Quantise, Activity16x16, GatherFloat4, ResidualFloat4, ForwardDct4, WeighScan,
    QuantiseScan, Kivo2EncChooseBlocksAvx2, nullptr, nullptr, PredSad8x8, PredSad16x8, CostsBelow};
