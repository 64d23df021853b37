// SSE2 encoder metric kernels: SATD and SAD by rows of 16 or pairs of 8-byte rows, the pull toward
// the source in 16-bit lanes ((s - p) x w + 64 stays within 16 bits for w up to 128), and the
// deblocking edge measures in 16-bit lanes.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "kivo/encode/kivo2_enc_kernel_sets.h"
#include "kivo/encode/kivo2_transform.h"
#include "kivo/decode/kivo2_residual.h"
#include "kivo/encode/x86/enc_float_area_body.h"
#include "kivo/encode/x86/enc_quantise_body.h"
#include "kivo/encode/x86/enc_satd_body.h"

namespace {

__m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
__m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
const uint8_t* Row(const uint8_t* p, int32_t pitch, int r) { return p + ptrdiff_t{pitch} * r; }

struct Sse2 {
  static __m128i Diff(const uint8_t* a, const uint8_t* b) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_sub_epi16(_mm_unpacklo_epi8(Load8(a), zero), _mm_unpacklo_epi8(Load8(b), zero));
  }
  static __m128i Abs(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
};

uint32_t Sad16x16(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 16
  for (int r = 0; r < 16; ++r) sum = _mm_add_epi64(sum, _mm_sad_epu8(Load16(Row(a, pitchA, r)), Load16(Row(b, pitchB, r))));
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum))));
}

void SadPair16x16(uint32_t* out, const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  out[0] = Sad16x16(a, b, pitchA, pitchB);
  out[1] = Sad16x16(a + 16, b + 16, pitchA, pitchB);
}

// Four sums side by side at a time: each 64-bit half of a psadbw sum stays below 2^16, so sums 1 and 3
// move into the upper 32 bits of sums 0 and 2, and the halves then add up in 32-bit lanes. kWidth 16
// or 32: a 32x16 area adds both columns of 16 to the same sums.
template <int kCount, int kWidth = 16>
void SadSet16x16(uint32_t* out, const uint8_t* const* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  __m128i sum[kCount] = {};
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < kWidth; c += 16) {
      const __m128i y = Load16(Row(b, pitchB, r) + c);
      for (int k = 0; k < kCount; ++k)
        sum[k] = _mm_add_epi64(sum[k], _mm_sad_epu8(y, Load16(Row(a[k], pitchA, r) + c)));
    }
  for (int k = 0; k < kCount; k += 4) {
    const __m128i sum01 = _mm_or_si128(sum[k], _mm_slli_epi64(sum[k + 1], 32));
    const __m128i sum23 = _mm_or_si128(sum[k + 2], _mm_slli_epi64(sum[k + 3], 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                     _mm_add_epi32(_mm_unpacklo_epi64(sum01, sum23), _mm_unpackhi_epi64(sum01, sum23)));
  }
}

uint32_t Sad8x8(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    const __m128i x = _mm_unpacklo_epi64(Load8(Row(a, pitchA, r)), Load8(Row(a, pitchA, r + 1)));
    const __m128i y = _mm_unpacklo_epi64(Load8(Row(b, pitchB, r)), Load8(Row(b, pitchB, r + 1)));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(x, y));
  }
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum))));
}

// Eight pixels of a row of the bilinear prediction at 4 times the pixel scale: the row itself, or its
// horizontal quarter step.
template <bool kHorizontal>
__m128i BilinearRow8(const uint8_t* p, __m128i weightLeft, __m128i weightRight) {
  const __m128i a = _mm_unpacklo_epi8(Load8(p), _mm_setzero_si128());
  if (!kHorizontal) return _mm_slli_epi16(a, 2);
  const __m128i b = _mm_unpacklo_epi8(Load8(p + 1), _mm_setzero_si128());
  return _mm_add_epi16(_mm_mullo_epi16(a, weightLeft), _mm_mullo_epi16(b, weightRight));
}

// The prediction row by row, eight pixels at a time, each row's horizontal step reused as the upper
// row of the next: the vertical step into 16 times the pixel scale, one rounding, then packed to bytes
// (two rows of an 8-wide area, or the two halves of a 16-wide row) and measured with psadbw.
template <int kWidth, bool kHorizontal, bool kVertical>
uint32_t PredSadBody(const uint8_t* ref, const uint8_t* src, int32_t refPitch, int32_t srcPitch, int32_t fx,
                     int32_t fy) {
  constexpr int kChunks = kWidth / 8;
  const __m128i left = _mm_set1_epi16(int16_t(4 - fx)), right = _mm_set1_epi16(int16_t(fx));
  const __m128i above = _mm_set1_epi16(int16_t(4 - fy)), below = _mm_set1_epi16(int16_t(fy));
  const __m128i rounding = _mm_set1_epi16(8);
  __m128i upper[kChunks];
  for (int c = 0; c < kChunks; ++c) upper[c] = BilinearRow8<kHorizontal>(ref + 8 * c, left, right);
  auto predicted = [&](int r, int c) {
    __m128i v;
    if (kVertical) {
      const __m128i lower = BilinearRow8<kHorizontal>(Row(ref, refPitch, r + 1) + 8 * c, left, right);
      v = _mm_add_epi16(_mm_mullo_epi16(upper[c], above), _mm_mullo_epi16(lower, below));
      upper[c] = lower;
    } else {
      v = _mm_slli_epi16(r == 0 ? upper[c] : BilinearRow8<kHorizontal>(Row(ref, refPitch, r) + 8 * c, left, right), 2);
    }
    return _mm_srli_epi16(_mm_add_epi16(v, rounding), 4);
  };
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 3 - kChunks) {
    __m128i pred, actual;
    if (kWidth == 8) {
      const __m128i first = predicted(r, 0);
      pred = _mm_packus_epi16(first, predicted(r + 1, 0));
      actual = _mm_unpacklo_epi64(Load8(Row(src, srcPitch, r)), Load8(Row(src, srcPitch, r + 1)));
    } else {
      const __m128i first = predicted(r, 0);
      pred = _mm_packus_epi16(first, predicted(r, 1));
      actual = Load16(Row(src, srcPitch, r));
    }
    sum = _mm_add_epi64(sum, _mm_sad_epu8(pred, actual));
  }
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum))));
}

template <int kWidth>
uint32_t PredSad(const uint8_t* ref, const uint8_t* src, int32_t refPitch, int32_t srcPitch, int32_t fx, int32_t fy) {
  if (fx && fy) return PredSadBody<kWidth, true, true>(ref, src, refPitch, srcPitch, fx, fy);
  if (fx) return PredSadBody<kWidth, true, false>(ref, src, refPitch, srcPitch, fx, fy);
  if (fy) return PredSadBody<kWidth, false, true>(ref, src, refPitch, srcPitch, fx, fy);
  return PredSadBody<kWidth, false, false>(ref, src, refPitch, srcPitch, fx, fy);
}

// Eight pixels in 16-bit lanes: p + (((s - p) x ((m + 1) >> 1) + 64) >> 7).
__m128i Pull8Lanes(__m128i p, __m128i s, __m128i m) {
  const __m128i w = _mm_srli_epi16(_mm_add_epi16(m, _mm_set1_epi16(1)), 1);
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(s, p), w), _mm_set1_epi16(64));
  return _mm_add_epi16(p, _mm_srai_epi16(t, 7));
}

void Pull16x16(uint8_t* dst, int32_t dstPitch, const uint8_t* pred, int32_t predPitch, const uint8_t* src,
               const uint8_t* mask, int32_t srcPitch) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 16; ++r) {
    const __m128i p = Load16(Row(pred, predPitch, r)), s = Load16(Row(src, srcPitch, r)), m = Load16(Row(mask, srcPitch, r));
    const __m128i lo = Pull8Lanes(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(m, zero));
    const __m128i hi = Pull8Lanes(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(m, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + ptrdiff_t{dstPitch} * r), _mm_packus_epi16(lo, hi));
  }
}

void Pull8x8(uint8_t* dst, int32_t dstPitch, const uint8_t* pred, int32_t predPitch, const uint8_t* src,
             const uint8_t* mask, int32_t srcPitch) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i p = _mm_unpacklo_epi8(Load8(Row(pred, predPitch, r)), zero);
    const __m128i s = _mm_unpacklo_epi8(Load8(Row(src, srcPitch, r)), zero);
    const __m128i m = _mm_unpacklo_epi8(Load8(Row(mask, srcPitch, r)), zero);
    const __m128i v = Pull8Lanes(p, s, m);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t{dstPitch} * r), _mm_packus_epi16(v, v));
  }
}

uint32_t LargestByte(__m128i v) {
  v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 2));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 1));
  return uint32_t(_mm_cvtsi128_si32(v) & 0xFF);
}

// Per row: the step-corrected differences (a difference of exactly 1 with at least two equal
// neighbours becomes 0). Equality rows are made once and reused by the rows above and below.
template <class Count>
void StepRows(const uint8_t* recon, const uint8_t* src, int32_t reconPitch, int32_t srcPitch, Count count) {
  __m128i eq[18], diff[16];
  eq[0] = eq[17] = _mm_setzero_si128();
  for (int r = 0; r < 16; ++r) {
    const __m128i a = Load16(Row(recon, reconPitch, r)), b = Load16(Row(src, srcPitch, r));
    eq[r + 1] = _mm_cmpeq_epi8(a, b);
    diff[r] = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  }
  const __m128i one = _mm_set1_epi8(1), minusOne = _mm_set1_epi8(-1);
  for (int r = 0; r < 16; ++r) {
    const __m128i e = eq[r + 1];
    // Each equal neighbour adds -1; two or more make the sum below -1.
    const __m128i neighbours = _mm_add_epi8(_mm_add_epi8(eq[r], eq[r + 2]),
                                            _mm_add_epi8(_mm_slli_si128(e, 1), _mm_srli_si128(e, 1)));
    const __m128i step = _mm_and_si128(_mm_cmpeq_epi8(diff[r], one), _mm_cmplt_epi8(neighbours, minusOne));
    count(r, _mm_andnot_si128(step, diff[r]));
  }
}

uint32_t StepSad16(uint32_t* maxOut, const uint8_t* recon, const uint8_t* src, int32_t reconPitch, int32_t srcPitch,
                   const uint8_t* topMask, const uint8_t* bottomMask) {
  const __m128i top = Load16(topMask), bottom = Load16(bottomMask), zero = _mm_setzero_si128();
  __m128i sum = zero, largest = zero;
  StepRows(recon, src, reconPitch, srcPitch, [&](int r, __m128i d) {
    d = _mm_and_si128(d, r < 8 ? top : bottom);
    sum = _mm_add_epi64(sum, _mm_sad_epu8(d, zero));
    largest = _mm_max_epu8(largest, d);
  });
  *maxOut = LargestByte(largest);
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum))));
}

uint32_t StepSad16Masked(uint32_t* maxOut, const uint8_t* recon, const uint8_t* src, int32_t reconPitch,
                         int32_t srcPitch, const uint8_t* vis, const uint8_t* topMask, const uint8_t* bottomMask) {
  const __m128i top = Load16(topMask), bottom = Load16(bottomMask), zero = _mm_setzero_si128();
  __m128i sum = zero, largest = zero;
  StepRows(recon, src, reconPitch, srcPitch, [&](int r, __m128i d) {
    const __m128i w = _mm_and_si128(Load16(Row(vis, srcPitch, r)), r < 8 ? top : bottom);
    // Products of two bytes fit 16 unsigned bits; they are summed in 32-bit lanes.
    const __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(w, zero));
    const __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(w, zero));
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero)));
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)));
    largest = _mm_max_epu8(largest, _mm_andnot_si128(_mm_cmpeq_epi8(w, zero), d));
  });
  *maxOut = LargestByte(largest);
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
  return (uint32_t(_mm_cvtsi128_si32(sum)) + 127) / 255;
}

void Quantise(int16_t (*value)[4], uint8_t (*cls)[4], uint64_t* nonzero, const float (*coefs)[4], const float* weights,
              float step) {
  ClearScanZero(value, cls);
  NonzeroMasks masks;
  const __m128 s = _mm_set1_ps(step);
  for (int i = 1; i < 64; ++i) {
    const int k = kKivo2ZigZag[i];
    const __m128 h = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(coefs[k]), _mm_set1_ps(weights[k])), s);
    masks.Add(QuantiseScaledLanes(h, value[i], cls[i]), i);
  }
  masks.Store(nonzero);
}

// The gain of each kept value is taken from the value just stored, as in the scalar form.
void QuantiseScan(int16_t (*value)[4], uint8_t (*cls)[4], uint64_t* nonzero, float (*gain)[4],
                  const float (*weighted)[4], float step, float dequantFactor, int end) {
  ClearScanZero(value, cls);
  _mm_storeu_ps(gain[0], _mm_setzero_ps());
  NonzeroMasks masks;
  const __m128 s = _mm_set1_ps(step), factor = _mm_set1_ps(dequantFactor);
  for (int i = 1; i < end; ++i) {
    const __m128 o = _mm_loadu_ps(weighted[i]);
    masks.Add(QuantiseScaledLanes(_mm_mul_ps(o, s), value[i], cls[i]), i);
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(value[i]));
    const __m128 kept = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    const __m128 e = _mm_sub_ps(_mm_mul_ps(kept, factor), o);
    _mm_storeu_ps(gain[i], _mm_sub_ps(_mm_mul_ps(o, o), _mm_mul_ps(e, e)));
  }
  ClearScanTail(value, cls, end);
  masks.Store(nonzero);
}

// The pixel sums of the left and right eight columns of eight rows.
void HalfSums(const uint8_t* p, int32_t pitch, int32_t* left, int32_t* right) {
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) sum = _mm_add_epi64(sum, _mm_sad_epu8(Load16(Row(p, pitch, r)), _mm_setzero_si128()));
  *left = _mm_cvtsi128_si32(sum);
  *right = _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum));
}

void Activity16x16(int32_t* out, const uint8_t* area, int32_t pitch) {
  alignas(16) static constexpr uint8_t kZeroRow[8] = {};
  for (int half = 0; half < 2; ++half) {
    const uint8_t* rows = Row(area, pitch, 8 * half);
    int32_t left, right;
    HalfSums(rows, pitch, &left, &right);
    out[2 * half] = int32_t(SatdBody<Sse2>(rows, kZeroRow, pitch, 0)) - left;
    out[2 * half + 1] = int32_t(SatdBody<Sse2>(rows + 8, kZeroRow, pitch, 0)) - right;
  }
}

// Four positions of 16-bit lane values (two in each of w0 and w1) as floats at out.
void StoreWords(float (*out)[4], __m128i w0, __m128i w1) {
  const __m128i s0 = _mm_srai_epi16(w0, 15), s1 = _mm_srai_epi16(w1, 15);
  _mm_storeu_ps(out[0], _mm_cvtepi32_ps(_mm_unpacklo_epi16(w0, s0)));
  _mm_storeu_ps(out[1], _mm_cvtepi32_ps(_mm_unpackhi_epi16(w0, s0)));
  _mm_storeu_ps(out[2], _mm_cvtepi32_ps(_mm_unpacklo_epi16(w1, s1)));
  _mm_storeu_ps(out[3], _mm_cvtepi32_ps(_mm_unpackhi_epi16(w1, s1)));
}

void GatherFloat4(float (*area)[4], const uint8_t* src, int32_t pitch) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    __m128i g[2];
    InterleaveLanes(Load16(Row(src, pitch, r)), Load16(Row(src, pitch, r + 8)), &g[0], &g[1]);
    for (int h = 0; h < 2; ++h)
      StoreWords(area + 8 * r + 4 * h, _mm_unpacklo_epi8(g[h], zero), _mm_unpackhi_epi8(g[h], zero));
  }
}

void ResidualFloat4(float (*area)[4], const uint8_t* pred, const uint8_t* src, int32_t predPitch, int32_t srcPitch) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    __m128i s[2], p[2];
    InterleaveLanes(Load16(Row(src, srcPitch, r)), Load16(Row(src, srcPitch, r + 8)), &s[0], &s[1]);
    InterleaveLanes(Load16(Row(pred, predPitch, r)), Load16(Row(pred, predPitch, r + 8)), &p[0], &p[1]);
    for (int h = 0; h < 2; ++h)
      StoreWords(area + 8 * r + 4 * h, _mm_sub_epi16(_mm_unpacklo_epi8(s[h], zero), _mm_unpacklo_epi8(p[h], zero)),
                 _mm_sub_epi16(_mm_unpackhi_epi8(s[h], zero), _mm_unpackhi_epi8(p[h], zero)));
  }
}

void WeighScan(float (*weighted)[4], float* tail, const float (*area)[4], const float (*weights)[4]) {
  // From the last scan index down, so that each group's largest magnitude (taken lane by lane, with a
  // NaN remembered apart, as the maximum instruction drops it) covers every index from the group on.
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 peak = _mm_setzero_ps(), nan = _mm_setzero_ps();
  for (int g = 7; g >= 1; --g) {
    for (int i = 8 * g; i < 8 * g + 8; ++i) {
      const __m128 x = _mm_mul_ps(_mm_load_ps(area[kKivo2ZigZag[i]]), _mm_load_ps(weights[i]));
      _mm_store_ps(weighted[i], x);
      peak = _mm_max_ps(peak, _mm_andnot_ps(sign, x));
      nan = _mm_or_ps(nan, _mm_cmpunord_ps(x, x));
    }
    const __m128 pairs = _mm_max_ps(peak, _mm_movehl_ps(peak, peak));
    const float largest = _mm_cvtss_f32(_mm_max_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
    tail[g] = _mm_movemask_ps(nan) ? INFINITY : largest;
  }
  for (int i = 0; i < 8; ++i) {
    _mm_store_ps(weighted[i], _mm_mul_ps(_mm_load_ps(area[kKivo2ZigZag[i]]), _mm_load_ps(weights[i])));
  }
  tail[0] = INFINITY;
}

// Eight positions `stride` apart, all four lanes at once; with scale, each output multiplied by its
// factor at the same positions.
void ForwardLanes(float (*v)[4], int stride, const float (*scale)[4]) {
  __m128 x[8];
  for (int i = 0; i < 8; ++i) x[i] = _mm_loadu_ps(v[i * stride]);
  ForwardButterfly(x, [](float f) { return _mm_set1_ps(f); });
  if (scale) {
    for (int i = 0; i < 8; ++i) x[i] = _mm_mul_ps(x[i], _mm_load_ps(scale[i * stride]));
  }
  for (int i = 0; i < 8; ++i) _mm_storeu_ps(v[i * stride], x[i]);
}

void ForwardDct4(float (*v)[4]) {
  for (int c = 0; c < 8; ++c) ForwardLanes(v + c, 8, nullptr);
  for (int r = 0; r < 8; ++r) ForwardLanes(v + 8 * r, 1, kKivo2EncScaleLanes.v + 8 * r);
}

// |a - b| of unsigned bytes.
__m128i AbsDiffU8(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

// t x (a + (a >> 7)) / 256 towards zero, for 16-bit t within -255..255 and alpha widened to 16 bits:
// |t| x (a + (a >> 7)) stays below 2^16, so the unsigned product shifted by 8 is the magnitude.
__m128i EdgeWeigh(__m128i t, __m128i alpha) {
  const __m128i w = _mm_add_epi16(alpha, _mm_srli_epi16(alpha, 7));
  const __m128i sign = _mm_srai_epi16(t, 15);
  const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(t, sign), sign);
  const __m128i q = _mm_srli_epi16(_mm_mullo_epi16(magnitude, w), 8);
  return _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
}

// The largest of the 16-bit lanes.
int32_t MaxLane16(__m128i v) {
  v = _mm_max_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_max_epi16(v, _mm_shufflelo_epi16(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_max_epi16(v, _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return int16_t(_mm_cvtsi128_si32(v));
}

// Two runs at a time: each run's eight t in one half of a 16-bit vector, summed by pairs, by fours and
// whole; a run's sum lies within 8 x 255 of 0, so 16-bit lanes hold it. An odd last run is loaded alone
// and its empty partner sums to 0, which the result's floor of 0 absorbs.
template <bool kAlpha>
int32_t EdgeRowsBody(const uint8_t* source, const uint8_t* decoded, const uint8_t* encoded, const uint8_t* alpha,
                     int32_t pitch, uint32_t runs) {
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  __m128i best = zero;
  for (int line = 0; line < 4; ++line) {
    for (uint32_t run = 0; run < runs; run += 2) {
      const ptrdiff_t at = ptrdiff_t{pitch} * line + 8 * ptrdiff_t{run};
      const bool pair = run + 1 < runs;
      const auto load = [&](const uint8_t* p) { return pair ? Load16(p + at) : Load8(p + at); };
      const __m128i s = load(source), nearDecoded = AbsDiffU8(s, load(decoded)), nearEncoded = AbsDiffU8(s, load(encoded));
      __m128i low = _mm_sub_epi16(_mm_unpacklo_epi8(nearDecoded, zero), _mm_unpacklo_epi8(nearEncoded, zero));
      __m128i high = _mm_sub_epi16(_mm_unpackhi_epi8(nearDecoded, zero), _mm_unpackhi_epi8(nearEncoded, zero));
      if (kAlpha) {
        const __m128i a = load(alpha);
        low = EdgeWeigh(low, _mm_unpacklo_epi8(a, zero));
        high = EdgeWeigh(high, _mm_unpackhi_epi8(a, zero));
      }
      __m128i sums = _mm_madd_epi16(_mm_packs_epi32(_mm_madd_epi16(low, ones), _mm_madd_epi16(high, ones)), ones);
      sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
      best = _mm_max_epi16(best, _mm_packs_epi32(sums, sums));
    }
  }
  return MaxLane16(best);
}

int32_t EdgeRows(const uint8_t* source, const uint8_t* decoded, const uint8_t* encoded, const uint8_t* alpha,
                 int32_t pitch, uint32_t runs) {
  return alpha ? EdgeRowsBody<true>(source, decoded, encoded, alpha, pitch, runs)
               : EdgeRowsBody<false>(source, decoded, encoded, nullptr, pitch, runs);
}

// The four columns of two rows at a time in one 16-bit vector (|t| summed per lane; a run's sum lies
// within 8 x 255), the two rows' halves added at the end of each run.
template <bool kAlpha>
int32_t EdgeColumnsBody(const uint8_t* source, const uint8_t* decoded, const uint8_t* encoded, const uint8_t* alpha,
                        int32_t pitch, uint32_t runs) {
  const __m128i zero = _mm_setzero_si128();
  const auto load = [&](const uint8_t* p, ptrdiff_t at) {
    int32_t upper, lower;
    std::memcpy(&upper, p + at, 4);
    std::memcpy(&lower, p + at + pitch, 4);
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(upper), _mm_cvtsi32_si128(lower));
  };
  __m128i best = zero;
  for (uint32_t run = 0; run < runs; ++run) {
    __m128i sum = zero;
    for (int r = 0; r < 8; r += 2) {
      const ptrdiff_t at = ptrdiff_t{pitch} * (8 * ptrdiff_t{run} + r);
      const __m128i s = load(source, at);
      __m128i t = _mm_sub_epi16(_mm_unpacklo_epi8(AbsDiffU8(s, load(decoded, at)), zero),
                                _mm_unpacklo_epi8(AbsDiffU8(s, load(encoded, at)), zero));
      t = _mm_max_epi16(t, _mm_sub_epi16(zero, t));
      if (kAlpha) t = EdgeWeigh(t, _mm_unpacklo_epi8(load(alpha, at), zero));
      sum = _mm_add_epi16(sum, t);
    }
    best = _mm_max_epi16(best, _mm_add_epi16(sum, _mm_srli_si128(sum, 8)));
  }
  // Lanes 0..3 hold the columns' largest sums (the upper lanes only part of them).
  return MaxLane16(_mm_unpacklo_epi64(best, best));
}

int32_t EdgeColumns(const uint8_t* source, const uint8_t* decoded, const uint8_t* encoded, const uint8_t* alpha,
                    int32_t pitch, uint32_t runs) {
  return alpha ? EdgeColumnsBody<true>(source, decoded, encoded, alpha, pitch, runs)
               : EdgeColumnsBody<false>(source, decoded, encoded, nullptr, pitch, runs);
}

}  // namespace

uint32_t Kivo2EncSatd8x8(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB) {
  return SatdBody<Sse2>(a, b, pitchA, pitchB);
}

constinit const Kivo2EncKernelTable kKivo2EncKernelsSse2 = {
    Kivo2EncSatd8x8, Satd16x16Body<Sse2>, Sad16x16, Sad8x8, SadPair16x16, SadSet16x16<4>, SadSet16x16<8>,
    SadSet16x16<4, 32>, SadSet16x16<8, 32>, Pull16x16,
    Pull8x8, StepSad16, StepSad16Masked, Quantise, Activity16x16, GatherFloat4, ResidualFloat4, ForwardDct4,
    WeighScan, QuantiseScan, nullptr, EdgeRows, EdgeColumns, PredSad<8>, PredSad<16>, nullptr};
