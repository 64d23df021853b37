// SSE2 kernels of the OpenEXR reader and writer: four pixels a step for the conversions and the
// interleaving, 16 bytes a step for the predictors, 32 for the merge and split; scalar tails.
#include <emmintrin.h>

#include "media/exr_internal.h"
#include "media/exr_kernels.h"

namespace {

// Four HALF values (low halves of 32-bit lanes) to float bits, as HalfToFloat.
__m128 HalfToFloat4(__m128i h) {
  const __m128i sign = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), 16);
  // The shift by 13 lines the 10-bit mantissa up with the top of the float's 23-bit one.
  const __m128i shifted = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7FFF)), 13);
  const __m128i exponent = _mm_and_si128(h, _mm_set1_epi32(0x7C00));
  const __m128i infNan = _mm_cmpeq_epi32(exponent, _mm_set1_epi32(0x7C00));
  const __m128i zeroExponent = _mm_cmpeq_epi32(exponent, _mm_setzero_si128());
  const __m128i mantissaZero = _mm_cmpeq_epi32(_mm_and_si128(h, _mm_set1_epi32(0x3FF)), _mm_setzero_si128());
  // Adds 112 to the exponent, the difference between the biases 127 and 15: 0x3C00 becomes
  // 0x07800000, then 0x3F800000, which is 1.0.
  const __m128i normal = _mm_add_epi32(shifted, _mm_set1_epi32(0x38000000));
  // Lifts exponent 31 to 255. A non-zero mantissa also gets the quiet bit, while an infinity must
  // keep a zero mantissa.
  const __m128i special = _mm_or_si128(_mm_add_epi32(shifted, _mm_set1_epi32(0x70000000)),
                                       _mm_andnot_si128(mantissaZero, _mm_set1_epi32(0x00400000)));
  // Subnormals borrow an implicit leading one, giving 2^-14 x (1 + m / 1024); subtracting 2^-14
  // leaves m x 2^-24, normalised by the subtraction itself. Zero comes out as zero.
  const __m128 small = _mm_sub_ps(_mm_castsi128_ps(_mm_add_epi32(shifted, _mm_set1_epi32(0x38800000))),
                                  _mm_set1_ps(6.103515625e-05f));
  __m128i bits = _mm_or_si128(_mm_and_si128(zeroExponent, _mm_castps_si128(small)),
                              _mm_andnot_si128(zeroExponent, normal));
  bits = _mm_or_si128(_mm_and_si128(infNan, special), _mm_andnot_si128(infNan, bits));
  // The sign joins last because the steps above work on the magnitude; this also keeps negative
  // zero.
  return _mm_castsi128_ps(_mm_or_si128(bits, sign));
}

// Reads exactly eight bytes, so a step of four never touches values beyond them.
__m128i Load4Halves(const uint16_t* p) {
  return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

void HalfRow(const uint16_t* in, float* out, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) _mm_storeu_ps(out + i, HalfToFloat4(Load4Halves(in + i)));
  for (; i < count; ++i) out[i] = HalfToFloat(in[i]);
}

void Store4Pixels(float* out, __m128 b, __m128 g, __m128 r, __m128 a) {
  // Afterwards the four names hold whole pixels, no longer channels.
  _MM_TRANSPOSE4_PS(b, g, r, a);
  _mm_storeu_ps(out, b);
  _mm_storeu_ps(out + 4, g);
  _mm_storeu_ps(out + 8, r);
  _mm_storeu_ps(out + 12, a);
}

void InterleaveHalf(const uint16_t* const slots[4], float* out, uint32_t width, uint32_t count) {
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4, out += 16) {
    // Slot 3 is read only when `count` is 4, so it may be unset otherwise.
    const __m128 a = count == 4 ? HalfToFloat4(Load4Halves(slots[3] + x)) : _mm_set1_ps(1.0f);
    Store4Pixels(out, HalfToFloat4(Load4Halves(slots[0] + x)), HalfToFloat4(Load4Halves(slots[1] + x)),
                 HalfToFloat4(Load4Halves(slots[2] + x)), a);
  }
  for (; x < width; ++x, out += 4) {
    out[0] = HalfToFloat(slots[0][x]);
    out[1] = HalfToFloat(slots[1][x]);
    out[2] = HalfToFloat(slots[2][x]);
    out[3] = count == 4 ? HalfToFloat(slots[3][x]) : 1.0f;
  }
}

void InterleaveFloat(const float* const slots[4], float* out, uint32_t width, uint32_t count) {
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4, out += 16) {
    const __m128 a = count == 4 ? _mm_loadu_ps(slots[3] + x) : _mm_set1_ps(1.0f);
    Store4Pixels(out, _mm_loadu_ps(slots[0] + x), _mm_loadu_ps(slots[1] + x), _mm_loadu_ps(slots[2] + x), a);
  }
  for (; x < width; ++x, out += 4) {
    out[0] = slots[0][x];
    out[1] = slots[1][x];
    out[2] = slots[2][x];
    out[3] = count == 4 ? slots[3][x] : 1.0f;
  }
}

// Undoes Predict in place: each byte becomes the running sum of the differences, modulo 256. The
// first byte is stored as it is.
void Unpredict(uint8_t* data, size_t size) {
  if (size < 2) return;
  // Flipping the top bit of a byte equals subtracting 128 modulo 256.
  const __m128i bias = _mm_set1_epi8(char(0x80));
  size_t i = 1;
  __m128i carry = _mm_set1_epi8(char(data[0]));  // the previous byte in every lane
  for (; i + 16 <= size; i += 16) {
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), bias);
    // A prefix sum by doubling: after shifts of 1, 2, 4 and 8 bytes each lane holds the sum of
    // itself and all lanes before it. Four bytes 1 1 1 1 become 1 2 2 2, then 1 2 3 4.
    x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi8(x, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), x);
    // Copies byte 15, the last one restored, to every lane for the next step: first doubled into a
    // word, then spread over the high words, then over the register.
    carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_unpackhi_epi8(x, x), 0xFF), 0xFF);
  }
  for (; i < size; ++i) data[i] = uint8_t(data[i - 1] + data[i] - 128);
}

void Merge(const uint8_t* in, uint8_t* out, size_t size) {
  // The first half takes the extra byte of an odd size: a b c d e has half = 3 and merges to a d b
  // e c.
  const size_t half = (size + 1) / 2;
  size_t k = 0;
  // Bounding by size / 2, the shorter half, keeps both loads inside the input.
  for (; k + 16 <= size / 2; k += 16) {
    const __m128i even = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    const __m128i odd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + half + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_unpacklo_epi8(even, odd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 16), _mm_unpackhi_epi8(even, odd));
  }
  for (size_t i = 2 * k; i < size; ++i) out[i] = in[(i & 1) ? half + i / 2 : i / 2];
}

void Split(const uint8_t* in, uint8_t* out, size_t size) {
  const size_t half = (size + 1) / 2;
  // Clears the odd bytes, since the pack saturates and would turn any word above 255 into 255.
  const __m128i low = _mm_set1_epi16(0xFF);
  size_t k = 0;
  for (; k + 16 <= size / 2; k += 16) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                     _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + half + k),
                     _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8)));
  }
  for (size_t i = 2 * k; i < size; ++i) out[(i & 1) ? half + i / 2 : i / 2] = in[i];
}

void Predict(uint8_t* data, size_t size) {
  if (size < 2) return;
  const __m128i bias = _mm_set1_epi8(char(0x80));
  uint8_t previous = data[0];  // the byte before the step, as it was
  size_t i = 1;
  for (; i + 16 <= size; i += 16) {
    const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // Each lane gets its left neighbour; lane 0 gets the last byte of the step before.
    const __m128i before = _mm_or_si128(_mm_slli_si128(current, 1), _mm_cvtsi32_si128(previous));
    // Must be taken before the store below, which replaces the original byte with a difference.
    previous = data[i + 15];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), _mm_xor_si128(_mm_sub_epi8(current, before), bias));
  }
  for (; i < size; ++i) {
    const uint8_t current = data[i];
    // 10 followed by 12 stores 130, and Unpredict gets back 10 + 130 - 128 = 12.
    data[i] = uint8_t(current - previous + 128);
    previous = current;
  }
}

// Four floats to HALF as ExrFloatToHalf, in the low halves of 32-bit lanes.
__m128i FloatToHalf4(__m128 v) {
  const __m128i x = _mm_castps_si128(v);
  const __m128i sign = _mm_and_si128(_mm_srli_epi32(x, 16), _mm_set1_epi32(0x8000));
  const __m128i a = _mm_and_si128(x, _mm_set1_epi32(0x7FFFFFFF));
  // The constant is 0x38000000, the bias change, less 0x1000, half of the last kept bit, so one
  // subtraction also rounds half up. 1.0 gives 0x07801000 >> 13 = 0x3C00. A carry may run into the
  // exponent, so 65520 becomes infinity.
  const __m128i normal = _mm_srli_epi32(_mm_sub_epi32(a, _mm_set1_epi32(0x37FFF000)), 13);
  // HALF subnormals: |x| x 2^24 rounded half up; exact for exponents 102 to 112.
  const __m128i subnormal = _mm_cvttps_epi32(
      _mm_add_ps(_mm_mul_ps(_mm_castsi128_ps(a), _mm_set1_ps(16777216.0f)), _mm_set1_ps(0.5f)));
  const auto select = [](__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
  };
  // The thresholds rise and each later select overrides the earlier ones, so lanes with
  // meaningless intermediate values are replaced. Magnitudes below 2^-25 become zero here. Signed
  // compares work because the sign bit is cleared in `a`.
  __m128i r = _mm_and_si128(_mm_cmpgt_epi32(a, _mm_set1_epi32(0x32FFFFFF)), subnormal);
  // From 2^-14 up the normal form applies.
  r = select(_mm_cmpgt_epi32(a, _mm_set1_epi32(0x387FFFFF)), normal, r);
  // 65536 and above, infinity included, becomes infinity.
  r = select(_mm_cmpgt_epi32(a, _mm_set1_epi32(0x477FFFFF)), _mm_set1_epi32(0x7C00), r);
  // NaNs lie above the infinity pattern; they all become one quiet NaN, with only the sign kept.
  r = select(_mm_cmpgt_epi32(a, _mm_set1_epi32(0x7F800000)), _mm_set1_epi32(0x7E00), r);
  return _mm_or_si128(r, sign);
}

void Store4Halves(uint16_t* out, __m128i v) {
  // SSE2 packs 32-bit lanes only with signed saturation, so values are moved into the signed range
  // and back. Without this 0xBC00 (-1.0) would be clamped to 0x7FFF.
  const __m128i bias = _mm_set1_epi32(0x8000);
  const __m128i packed = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(v, bias), _mm_setzero_si128()),
                                       _mm_set1_epi16(short(0x8000)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
}

void PixelsToHalf(const float* pixels, uint16_t* const out[4], uint32_t width) {
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4, pixels += 16) {
    __m128 b = _mm_loadu_ps(pixels), g = _mm_loadu_ps(pixels + 4), r = _mm_loadu_ps(pixels + 8),
           a = _mm_loadu_ps(pixels + 12);
    _MM_TRANSPOSE4_PS(b, g, r, a);
    Store4Halves(out[0] + x, FloatToHalf4(b));
    Store4Halves(out[1] + x, FloatToHalf4(g));
    Store4Halves(out[2] + x, FloatToHalf4(r));
    // A null fourth pointer drops alpha; the other three are required.
    if (out[3]) Store4Halves(out[3] + x, FloatToHalf4(a));
  }
  for (; x < width; ++x, pixels += 4) {
    for (int c = 0; c < 3; ++c) out[c][x] = ExrFloatToHalf(pixels[c]);
    if (out[3]) out[3][x] = ExrFloatToHalf(pixels[3]);
  }
}

}  // namespace

void ExrKernelsSse2(ExrKernelTable* t) {
  // The kernels use unaligned loads and stores and finish their own tails, so callers need neither
  // alignment nor a multiple of the step.
  t->halfToFloat = HalfRow;
  t->interleaveHalf = InterleaveHalf;
  t->interleaveFloat = InterleaveFloat;
  t->unpredict = Unpredict;
  t->merge = Merge;
  t->split = Split;
  t->predict = Predict;
  t->pixelsToHalf = PixelsToHalf;
}
