// SSE2 forms of the pixel kernels. Decoders of integer, float and half values convert 16 values a
// step (8 for 16-bit stored values) and place a last partial step so that it ends at the last value;
// shorter rows go 4 values at a time, then a pixel at a time. Encoders convert 8 values a step (16
// for sRGB outputs), then 4, then a pixel at a time. Clamps are min and max, the sRGB encode a table
// lookup and one multiply-add per value: no branch depends on a value.
#include "filters/x86/resize_pixel_kernels_sse2.h"

#include <emmintrin.h>

#include <algorithm>
#include <utility>

#include "filters/resize_pixel_channels.h"

using namespace resize_pixel;

namespace {

inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128 Select(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
inline __m128i I32(uint32_t v) { return _mm_set1_epi32(int32_t(v)); }

// The group's order on 4 values (two pixels for the two-channel group).
template <int Group, bool Encode>
inline __m128 Permute(__m128 v) {
  if constexpr (Group == RESIZE_GROUP_PLAIN) {
    return v;
  } else {
    constexpr const int* p = Encode ? kEncodeOrder[Group] : kDecodeOrder[Group];
    return _mm_shuffle_ps(v, v, p[0] | p[1] << 2 | p[2] << 4 | p[3] << 6);
  }
}

// Lanes of 4 stored values that hold alpha under the linear rule of the sRGB-with-linear-alpha
// column (memory order, before decoding or after encoding).
template <int Group, int Channels>
inline __m128i LinearAlphaLanes() {
  const int at = kDecodeOrder[Group][Channels - 1];  // memory position of working alpha
  int lane[4];
  for (int k = 0; k < 4; ++k) lane[k] = k % Channels == at ? -1 : 0;
  return _mm_setr_epi32(lane[0], lane[1], lane[2], lane[3]);
}

// ---- Half floats --------------------------------------------------------------------------------

// Four halves in 32-bit lanes to floats: exponent re-biased, infinities and NaNs (made quiet) moved to
// the top exponent, subnormals renormalised by an exact float subtraction.
inline __m128 HalfToFloat4(__m128i h) {
  const __m128i sign = _mm_slli_epi32(_mm_and_si128(h, I32(0x8000)), 16);
  __m128i o = _mm_slli_epi32(_mm_and_si128(h, I32(0x7FFF)), 13);
  const __m128i exponent = _mm_and_si128(o, I32(0x0F800000));
  o = _mm_add_epi32(o, I32(0x38000000));
  const __m128i top = _mm_cmpeq_epi32(exponent, I32(0x0F800000));
  o = _mm_add_epi32(o, _mm_and_si128(top, I32(0x38000000)));
  const __m128i nan = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(h, I32(0x3FF)), _mm_setzero_si128()), top);
  o = _mm_or_si128(o, _mm_and_si128(nan, I32(0x00400000)));
  const __m128 renormalised = _mm_sub_ps(_mm_castsi128_ps(_mm_add_epi32(o, I32(0x00800000))),
                                         _mm_castsi128_ps(I32(0x38800000)));  // - 2^-14
  o = Select(_mm_cmpeq_epi32(exponent, _mm_setzero_si128()), _mm_castps_si128(renormalised), o);
  return _mm_castsi128_ps(_mm_or_si128(o, sign));
}

// Four floats to halves in 32-bit lanes, rounded to nearest even: normal results by adding the
// rounding bias to the bits, subnormal ones by an exact float addition of 0.5 (its unit in the last
// place is 2^-24, the half's smallest step).
inline __m128i FloatToHalf4(__m128 f) {
  const __m128i x = _mm_castps_si128(f);
  const __m128i sign = _mm_and_si128(_mm_srli_epi32(x, 16), I32(0x8000));
  const __m128i a = _mm_and_si128(x, I32(0x7FFFFFFF));
  const __m128i special = Select(_mm_cmpgt_epi32(a, I32(0x7F800000)), I32(0x7E00), I32(0x7C00));
  const __m128i normal = _mm_srli_epi32(
      _mm_add_epi32(_mm_add_epi32(a, I32(0xC8000FFF)), _mm_and_si128(_mm_srli_epi32(a, 13), I32(1))), 13);
  const __m128i subnormal = _mm_sub_epi32(
      _mm_castps_si128(_mm_add_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(I32(0x3F000000)))), I32(0x3F000000));
  __m128i r = Select(_mm_cmplt_epi32(a, I32(0x38800000)), subnormal, normal);
  r = Select(_mm_cmpgt_epi32(a, I32(0x477FFFFF)), special, r);
  return _mm_or_si128(r, sign);
}

// ---- Integer encodes ----------------------------------------------------------------------------

// truncation of clamp(c x scale + 0.5, 0, top): max(v, 0) takes 0 for NaN, min gives +inf the top.
template <int Column>
inline __m128i ToInteger4(__m128 c) {
  constexpr bool eight = Column == RESIZE_COLUMN_U8 || Column == RESIZE_COLUMN_U8_RAW ||
                         Column == RESIZE_COLUMN_SRGB8_LINA;
  constexpr bool raw = Column == RESIZE_COLUMN_U8_RAW || Column == RESIZE_COLUMN_U16_RAW;
  const __m128 top = _mm_set1_ps(eight ? 255.0f : 65535.0f);
  __m128 v = raw ? c : _mm_mul_ps(c, top);
  v = _mm_add_ps(v, _mm_set1_ps(0.5f));
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), top);
  return _mm_cvttps_epi32(v);
}

// The sRGB8 encode of four floats: clamp to [2^-13, 0.99999994], then the segment's bias x 512 +
// scale x the next 8 mantissa bits in one multiply-add of 16-bit pairs.
inline __m128i Srgb8Encode4(__m128 v) {
  const __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_castsi128_ps(I32(kSrgbMinBits))), _mm_castsi128_ps(I32(kAlmostOneBits)));
  const __m128i u = _mm_castps_si128(c);
  const __m128i index = _mm_srli_epi32(_mm_sub_epi32(u, I32(kSrgbMinBits)), 20);
  const __m128i entry = _mm_setr_epi32(int32_t(FLOAT_TO_SRGB8_TABLE[_mm_extract_epi16(index, 0)]),
                                       int32_t(FLOAT_TO_SRGB8_TABLE[_mm_extract_epi16(index, 2)]),
                                       int32_t(FLOAT_TO_SRGB8_TABLE[_mm_extract_epi16(index, 4)]),
                                       int32_t(FLOAT_TO_SRGB8_TABLE[_mm_extract_epi16(index, 6)]));
  const __m128i t = _mm_and_si128(_mm_srli_epi32(u, 12), I32(0xFF));
  return _mm_srli_epi32(_mm_madd_epi16(entry, _mm_or_si128(t, I32(512u << 16))), 16);
}

// 16-bit lanes from 32-bit lanes holding 0..65535: the signed pack around a bias of 0x8000.
inline __m128i PackU16(__m128i a, __m128i b) {
  const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(a, I32(0x8000)), _mm_sub_epi32(b, I32(0x8000)));
  return _mm_add_epi16(packed, _mm_set1_epi16(int16_t(0x8000)));
}

inline void Store4Bytes(uint8_t* out, __m128i bytes) {
  const int32_t v = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &v, 4);
}

// ---- Decoders -----------------------------------------------------------------------------------

constexpr int StoredBytes(int column) {
  return column == RESIZE_COLUMN_FLOAT ? 4
         : column == RESIZE_COLUMN_U16 || column == RESIZE_COLUMN_U16_RAW || column == RESIZE_COLUMN_HALF ? 2
                                                                                                             : 1;
}

// Four stored integers (or halves) in 32-bit lanes to floats.
template <int Column>
inline __m128 FromStored4(__m128i x) {
  if constexpr (Column == RESIZE_COLUMN_HALF) return HalfToFloat4(x);
  const __m128 v = _mm_cvtepi32_ps(x);
  if constexpr (Column == RESIZE_COLUMN_U8) return _mm_mul_ps(v, _mm_set1_ps(kInv255));
  if constexpr (Column == RESIZE_COLUMN_U16) return _mm_mul_ps(v, _mm_set1_ps(kInv65535));
  return v;
}

template <int Column, int Group>
inline void StoreDecoded4(float* out, __m128i x) {
  _mm_storeu_ps(out, Permute<Group, false>(FromStored4<Column>(x)));
}

// One step: 16 values (8 for 2-byte stored values).
template <int Column, int Group>
inline void DecodeStep(float* out, const uint8_t* in) {
  const __m128i zero = _mm_setzero_si128();
  if constexpr (Column == RESIZE_COLUMN_FLOAT) {
    for (int k = 0; k < 4; ++k)
      _mm_storeu_ps(out + 4 * k, Permute<Group, false>(_mm_loadu_ps(reinterpret_cast<const float*>(in) + 4 * k)));
  } else if constexpr (StoredBytes(Column) == 2) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    StoreDecoded4<Column, Group>(out, _mm_unpacklo_epi16(x, zero));
    StoreDecoded4<Column, Group>(out + 4, _mm_unpackhi_epi16(x, zero));
  } else {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
    StoreDecoded4<Column, Group>(out, _mm_unpacklo_epi16(lo, zero));
    StoreDecoded4<Column, Group>(out + 4, _mm_unpackhi_epi16(lo, zero));
    StoreDecoded4<Column, Group>(out + 8, _mm_unpacklo_epi16(hi, zero));
    StoreDecoded4<Column, Group>(out + 12, _mm_unpackhi_epi16(hi, zero));
  }
}

template <int Column, int Group>
inline void DecodeFour(float* out, const uint8_t* in) {
  const __m128i zero = _mm_setzero_si128();
  if constexpr (Column == RESIZE_COLUMN_FLOAT) {
    _mm_storeu_ps(out, Permute<Group, false>(_mm_loadu_ps(reinterpret_cast<const float*>(in))));
  } else if constexpr (StoredBytes(Column) == 2) {
    StoreDecoded4<Column, Group>(
        out, _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)), zero));
  } else {
    int32_t v;
    std::memcpy(&v, in, 4);
    StoreDecoded4<Column, Group>(out, _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero));
  }
}

template <int Member>
float* DecodeConvert(float* output, int64_t count, const void* input) {
  constexpr MemberShape s = ShapeOf(Member);
  constexpr int step = StoredBytes(s.column) == 2 ? 8 : 16, bytes = StoredBytes(s.column);
  const uint8_t* in = static_cast<const uint8_t*>(input);
  const int64_t n = count > 0 ? count / s.channels * s.channels : 0;
  int64_t i = 0;
  if (n >= step) {
    for (; i + step <= n; i += step) DecodeStep<s.column, s.group>(output + i, in + i * bytes);
    if (i < n) DecodeStep<s.column, s.group>(output + n - step, in + (n - step) * bytes);
  } else {
    for (; i + 4 <= n; i += 4) DecodeFour<s.column, s.group>(output + i, in + i * bytes);
    for (; i < n; i += s.channels) DecodePixel<s.column, s.group, s.channels>(output, in, i);
  }
  return output + (count > 0 ? count : 0);
}

// The sRGB decoders: table reads at the permuted positions, a pixel a step (two pixels for the
// two-channel members, four values for the plain one); alpha of the linear column by the linear rule.
template <int Member>
float* DecodeSrgb(float* output, int64_t count, const void* input) {
  constexpr MemberShape s = ShapeOf(Member);
  constexpr bool linearAlpha = s.column == RESIZE_COLUMN_SRGB8_LINA;
  constexpr const int* p = kDecodeOrder[s.group];
  const uint8_t* in = static_cast<const uint8_t*>(input);
  const int64_t n = count > 0 ? count / s.channels * s.channels : 0;
  const float* table = SRGB_TO_LINEAR_TABLE;
  const auto alpha = [&](uint8_t b) { return linearAlpha ? float(b) * kInv255 : table[b]; };
  for (int64_t i = 0; i + 4 <= n; i += 4) {
    const uint8_t* b = in + i;
    __m128 v;
    if constexpr (s.channels == 4) v = _mm_setr_ps(table[b[p[0]]], table[b[p[1]]], table[b[p[2]]], alpha(b[p[3]]));
    else if constexpr (s.channels == 2) v = _mm_setr_ps(table[b[p[0]]], alpha(b[p[1]]), table[b[2 + p[0]]], alpha(b[2 + p[1]]));
    else v = _mm_setr_ps(table[b[0]], table[b[1]], table[b[2]], table[b[3]]);
    _mm_storeu_ps(output + i, v);
  }
  for (int64_t i = n & ~int64_t(3); i < n; i += s.channels) DecodePixel<s.column, s.group, s.channels>(output, in, i);
  return output + (count > 0 ? count : 0);
}

// ---- Encoders -----------------------------------------------------------------------------------

template <int Member>
void EncodeInteger(void* output, int64_t count, const float* input) {
  constexpr MemberShape s = ShapeOf(Member);
  uint8_t* out = static_cast<uint8_t*>(output);
  const int64_t n = count > 0 ? count / s.channels * s.channels : 0;
  const auto convert = [&](int64_t at) {
    const __m128 v = Permute<s.group, true>(_mm_loadu_ps(input + at));
    if constexpr (s.column == RESIZE_COLUMN_HALF) return FloatToHalf4(v);
    else return ToInteger4<s.column>(v);
  };
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i a = convert(i), b = convert(i + 4);
    if constexpr (StoredBytes(s.column) == 1) {
      const __m128i words = _mm_packs_epi32(a, b);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), PackU16(a, b));
    }
  }
  for (; i + 4 <= n; i += 4) {
    const __m128i a = convert(i);
    if constexpr (StoredBytes(s.column) == 1) {
      const __m128i words = _mm_packs_epi32(a, a);
      Store4Bytes(out + i, _mm_packus_epi16(words, words));
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * i), PackU16(a, a));
    }
  }
  for (; i < n; i += s.channels) EncodePixel<s.column, s.group, s.channels>(out, input, i);
}

template <int Member>
void EncodeSrgb(void* output, int64_t count, const float* input) {
  constexpr MemberShape s = ShapeOf(Member);
  uint8_t* out = static_cast<uint8_t*>(output);
  const int64_t n = count > 0 ? count / s.channels * s.channels : 0;
  const __m128i alpha = s.column == RESIZE_COLUMN_SRGB8_LINA && s.channels > 1
                            ? LinearAlphaLanes<s.group, s.channels>()
                            : _mm_setzero_si128();
  const auto convert = [&](int64_t at) {
    const __m128 v = Permute<s.group, true>(_mm_loadu_ps(input + at));
    if constexpr (s.column == RESIZE_COLUMN_SRGB8_LINA) return Select(alpha, ToInteger4<RESIZE_COLUMN_U8>(v), Srgb8Encode4(v));
    else return Srgb8Encode4(v);
  };
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = convert(i), b = convert(i + 4), c = convert(i + 8), d = convert(i + 12);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
  }
  for (; i + 4 <= n; i += 4) {
    const __m128i words = _mm_packs_epi32(convert(i), convert(i));
    Store4Bytes(out + i, _mm_packus_epi16(words, words));
  }
  for (; i < n; i += s.channels) EncodePixel<s.column, s.group, s.channels>(out, input, i);
}

template <int Member>
void EncodePermutedFloats(void* output, int64_t count, const float* input) {
  constexpr MemberShape s = ShapeOf(Member);
  float* out = static_cast<float*>(output);
  const int64_t n = count > 0 ? count / s.channels * s.channels : 0;
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, Permute<s.group, true>(_mm_loadu_ps(input + i)));
  for (; i < n; i += s.channels)
    EncodePixel<s.column, s.group, s.channels>(static_cast<uint8_t*>(output), input, i);
}

template <int Member>
constexpr ResizeDecodeKernel DecoderOf() {
  constexpr MemberShape s = ShapeOf(Member);
  if constexpr (s.column == RESIZE_COLUMN_SRGB8 || s.column == RESIZE_COLUMN_SRGB8_LINA) return DecodeSrgb<Member>;
  else return DecodeConvert<Member>;
}

template <int Member>
constexpr ResizeEncodeKernel EncoderOf() {
  constexpr MemberShape s = ShapeOf(Member);
  if constexpr (s.column == RESIZE_COLUMN_SRGB8 || s.column == RESIZE_COLUMN_SRGB8_LINA) return EncodeSrgb<Member>;
  else if constexpr (s.column == RESIZE_COLUMN_FLOAT) return EncodePermutedFloats<Member>;
  else return EncodeInteger<Member>;
}

template <size_t... Member>
void FillCodecs(ResizePixelKernelTable* table, std::index_sequence<Member...>) {
  ((table->decode[Member] = DecoderOf<int(Member)>()), ...);
  ((table->encode[Member] = EncoderOf<int(Member)>()), ...);
}

// ---- Alpha kernels ------------------------------------------------------------------------------

inline __m128 Broadcast3(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)); }
inline __m128 AlphaLane4() { return _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1)); }
inline __m128 OddLanes() { return _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1)); }

void AlphaWeight4(float* span, int64_t count) {
  const int64_t n = count > 0 ? count / 4 : 0;
  const float* in = span + 3 * n;
  int64_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128 p0 = _mm_loadu_ps(in + 4 * i), p1 = _mm_loadu_ps(in + 4 * i + 4);
    const __m128 w0 = _mm_mul_ps(Broadcast3(p0), p0), w1 = _mm_mul_ps(Broadcast3(p1), p1);
    // R0 G0 B0 A0 | AR0 AG0 AB0 R1 | G1 B1 A1 AR1 | AG1 AB1
    const __m128 t1 = _mm_shuffle_ps(w0, p1, _MM_SHUFFLE(0, 0, 2, 2));
    const __m128 t2 = _mm_shuffle_ps(p1, w1, _MM_SHUFFLE(0, 0, 3, 3));
    float* out = span + 7 * i;
    _mm_storeu_ps(out, p0);
    _mm_storeu_ps(out + 4, _mm_shuffle_ps(w0, t1, _MM_SHUFFLE(2, 0, 1, 0)));
    _mm_storeu_ps(out + 8, _mm_shuffle_ps(p1, t2, _MM_SHUFFLE(2, 0, 2, 1)));
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 12), _mm_shuffle_ps(w1, w1, _MM_SHUFFLE(2, 2, 2, 1)));
  }
  if (i < n) {
    const __m128 p = _mm_loadu_ps(in + 4 * i);
    const __m128 w = _mm_mul_ps(Broadcast3(p), p);
    float* out = span + 7 * i;
    _mm_storeu_ps(out, p);
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 4), w);
    _mm_store_ss(out + 6, _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 2, 2)));
  }
}

void AlphaWeight2(float* span, int64_t count) {
  const int64_t n = count > 0 ? count / 2 : 0;
  const float* in = span + n;
  int64_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128 p = _mm_loadu_ps(in + 2 * i);  // V0 A0 V1 A1
    const __m128 w = _mm_mul_ps(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 1, 1)));
    const __m128 t = _mm_shuffle_ps(w, p, _MM_SHUFFLE(2, 2, 0, 0));   // VA0 VA0 V1 V1
    const __m128 u = _mm_shuffle_ps(p, w, _MM_SHUFFLE(2, 2, 3, 3));   // A1 A1 VA1 VA1
    float* out = span + 3 * i;
    _mm_storeu_ps(out, _mm_shuffle_ps(p, t, _MM_SHUFFLE(2, 0, 1, 0)));  // V0 A0 VA0 V1
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 4), _mm_shuffle_ps(u, u, _MM_SHUFFLE(2, 2, 2, 0)));
  }
  if (i < n) AlphaWeight2Pixel(span + 3 * i, in + 2 * i);
}

// One pixel of seven floats back to four, with 1 / A given in every lane.
inline void Unweight4Pixel(float* row, int64_t i, __m128 inverse) {
  const __m128 straight = _mm_loadu_ps(row + 7 * i);                          // R G B A
  const __m128 tail = _mm_loadu_ps(row + 7 * i + 3);                          // A AR AG AB
  const __m128 weighted = _mm_shuffle_ps(tail, tail, _MM_SHUFFLE(0, 3, 2, 1));  // AR AG AB A
  const __m128 divided = Select(AlphaLane4(), weighted, _mm_mul_ps(weighted, inverse));
  const __m128 keep = _mm_cmplt_ps(Broadcast3(straight), _mm_set1_ps(RESIZE_MIN_ALPHA));
  _mm_storeu_ps(row + 4 * i, Select(keep, straight, divided));
}

// Four pixels a step share one division for their four reciprocals. Pixel k's output never reaches
// the floats of a later pixel, so the alphas read first stay valid.
void AlphaUnweight4(float* row, int64_t count) {
  const int64_t n = count > 0 ? count / 4 : 0;
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const float* a = row + 7 * i + 3;
    const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), _mm_setr_ps(a[0], a[7], a[14], a[21]));
    Unweight4Pixel(row, i, _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(0, 0, 0, 0)));
    Unweight4Pixel(row, i + 1, _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(1, 1, 1, 1)));
    Unweight4Pixel(row, i + 2, _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(2, 2, 2, 2)));
    Unweight4Pixel(row, i + 3, _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(3, 3, 3, 3)));
  }
  for (; i < n; ++i) Unweight4Pixel(row, i, _mm_div_ps(_mm_set1_ps(1.0f), _mm_set1_ps(row[7 * i + 3])));
}

void AlphaUnweight2(float* row, int64_t count) {
  const int64_t n = count > 0 ? count / 2 : 0;
  int64_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128 a = _mm_loadu_ps(row + 3 * i);  // V0 A0 VA0 V1
    const __m128 b = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(row + 3 * i + 4));  // A1 VA1
    const __m128 v = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 3, 0));  // V0 V1 . .
    const __m128 alpha = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));  // A0 A0 A1 A1
    const __m128 weighted = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));  // VA0 VA0 VA1 VA1
    const __m128 alpha2 = _mm_shuffle_ps(alpha, alpha, _MM_SHUFFLE(2, 0, 2, 0));  // A0 A1 A0 A1
    const __m128 weighted2 = _mm_shuffle_ps(weighted, weighted, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 divided = _mm_div_ps(weighted2, alpha2);
    const __m128 value = Select(_mm_cmpge_ps(alpha2, _mm_set1_ps(RESIZE_MIN_ALPHA)), divided, v);
    _mm_storeu_ps(row + 2 * i, _mm_unpacklo_ps(value, alpha2));
  }
  if (i < n) AlphaUnweight2Pixel(row + 2 * i, row + 3 * i);
}

void Premultiply4(float* row, int64_t count) {
  for (int64_t i = 0; i + 4 <= count; i += 4) {
    const __m128 p = _mm_loadu_ps(row + i);
    _mm_storeu_ps(row + i, Select(AlphaLane4(), p, _mm_mul_ps(p, Broadcast3(p))));
  }
}

void Premultiply2(float* row, int64_t count) {
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 p = _mm_loadu_ps(row + i);
    _mm_storeu_ps(row + i, Select(OddLanes(), p, _mm_mul_ps(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 1, 1)))));
  }
  if (i + 2 <= count) Premultiply2Pixel(row + i);
}

inline __m128 Unpremultiply4Pixel(__m128 p, __m128 inverse) {
  const __m128 divided = Select(AlphaLane4(), p, _mm_mul_ps(p, inverse));
  return Select(_mm_cmpge_ps(Broadcast3(p), _mm_set1_ps(RESIZE_MIN_ALPHA)), divided, p);
}

// Four pixels a step share one division for their four reciprocals.
void Unpremultiply4(float* row, int64_t count) {
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128 p0 = _mm_loadu_ps(row + i), p1 = _mm_loadu_ps(row + i + 4);
    const __m128 p2 = _mm_loadu_ps(row + i + 8), p3 = _mm_loadu_ps(row + i + 12);
    const __m128 a01 = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 3, 3, 3));  // A0 A0 A1 A1
    const __m128 a23 = _mm_shuffle_ps(p2, p3, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), _mm_shuffle_ps(a01, a23, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(row + i, Unpremultiply4Pixel(p0, _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(0, 0, 0, 0))));
    _mm_storeu_ps(row + i + 4, Unpremultiply4Pixel(p1, _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(1, 1, 1, 1))));
    _mm_storeu_ps(row + i + 8, Unpremultiply4Pixel(p2, _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(2, 2, 2, 2))));
    _mm_storeu_ps(row + i + 12, Unpremultiply4Pixel(p3, _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(3, 3, 3, 3))));
  }
  for (; i + 4 <= count; i += 4) {
    const __m128 p = _mm_loadu_ps(row + i);
    _mm_storeu_ps(row + i, Unpremultiply4Pixel(p, _mm_div_ps(_mm_set1_ps(1.0f), Broadcast3(p))));
  }
}

void Unpremultiply2(float* row, int64_t count) {
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 p = _mm_loadu_ps(row + i);
    const __m128 a = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 divided = Select(OddLanes(), p, _mm_div_ps(p, a));
    _mm_storeu_ps(row + i, Select(_mm_cmpge_ps(a, _mm_set1_ps(RESIZE_MIN_ALPHA)), divided, p));
  }
  if (i + 2 <= count) Unpremultiply2Pixel(row + i);
}

}  // namespace

void ResizePixelKernelsFillSse2(ResizePixelKernelTable* table) {
  const ResizeDecodeKernel floatCopy = table->decode[ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_FLOAT)];
  const ResizeEncodeKernel floatStore = table->encode[ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_FLOAT)];
  table->name = "sse2";
  FillCodecs(table, std::make_index_sequence<RESIZE_CODEC_MEMBERS>());
  table->decode[ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_FLOAT)] = floatCopy;  // the row copy already
  table->encode[ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_FLOAT)] = floatStore;
  const ResizeAlphaWeightKernel alpha[RESIZE_ALPHA_MEMBERS] = {AlphaWeight4, AlphaWeight2, AlphaUnweight4, AlphaUnweight2,
                                                               Premultiply4, Premultiply2, Unpremultiply4, Unpremultiply2};
  std::copy(alpha, alpha + RESIZE_ALPHA_MEMBERS, table->alpha);
}
