// SSE2 revision-f transform kernels: the four blocks of a group in the four float lanes, the stores
// and adds unpack the interleaved samples into 16-pixel rows.
#include <emmintrin.h>

#include <cstddef>

#include "kivo/decode/kivo2f_tables.h"
#include "kivo/decode/kivo2f_transform_body.h"

namespace {

struct Lanes {
  using T = __m128;
  static T Add(T a, T b) { return _mm_add_ps(a, b); }
  static T Sub(T a, T b) { return _mm_sub_ps(a, b); }
  static T Mul(T a, float c) { return _mm_mul_ps(a, _mm_set1_ps(c)); }
};

__m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

void Transform4(int16_t* out, const int32_t* coefs, int q, const float* weights, const float* dcs) {
  const float multiplier = Kivo2FQuantMultiplier[q];
  __m128 rows[8][8];  // [y][c] after the column pass
  for (int c = 0; c < 8; ++c) {
    __m128 x[8], o[8];
    for (int r = 0; r < 8; ++r) {
      const int k = 8 * r + c;
      x[r] = _mm_mul_ps(_mm_set1_ps(multiplier * weights[k]), _mm_cvtepi32_ps(Load(coefs + 4 * k)));
    }
    if (c == 0) x[0] = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(dcs), _mm_set1_ps(0.125f)), _mm_set1_ps(512.5f));
    Kivo2FTransform8<Lanes>(x, o);
    for (int y = 0; y < 8; ++y) rows[y][c] = o[y];
  }
  const __m128i offset = _mm_set1_epi16(512);
  for (int y = 0; y < 8; ++y) {
    __m128 o[8];
    Kivo2FTransform8<Lanes>(rows[y], o);
    for (int x = 0; x < 8; x += 2) {
      const __m128i pair = _mm_packs_epi32(_mm_cvttps_epi32(o[x]), _mm_cvttps_epi32(o[x + 1]));
      Store(out + 32 * y + 4 * x, _mm_sub_epi16(pair, offset));
    }
  }
}

// Row y of the four blocks as two 16-sample rows: top = blocks 0 | 1, bottom = blocks 2 | 3, each as
// eight 16-bit values per half.
struct AreaRows {
  __m128i top[2], bottom[2];
};

AreaRows Deinterleave(const int16_t* samples, int y) {
  const int16_t* s = samples + 32 * y;
  const __m128i v0 = Load(s), v1 = Load(s + 8), v2 = Load(s + 16), v3 = Load(s + 24);
  const __m128i a = _mm_unpacklo_epi16(v0, v1), b = _mm_unpackhi_epi16(v0, v1);
  const __m128i c = _mm_unpacklo_epi16(v2, v3), d = _mm_unpackhi_epi16(v2, v3);
  const __m128i e = _mm_unpacklo_epi16(a, b), f = _mm_unpackhi_epi16(a, b);
  const __m128i g = _mm_unpacklo_epi16(c, d), h = _mm_unpackhi_epi16(c, d);
  return {{_mm_unpacklo_epi64(e, g), _mm_unpackhi_epi64(e, g)}, {_mm_unpacklo_epi64(f, h), _mm_unpackhi_epi64(f, h)}};
}

// Pixels of one 16-wide row: prediction + the two halves, clamped.
__m128i AddRow(const uint8_t* pred, __m128i left, __m128i right) {
  const __m128i p = Load(pred), zero = _mm_setzero_si128();
  return _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(p, zero), left), _mm_add_epi16(_mm_unpackhi_epi8(p, zero), right));
}

void Store16(const int16_t* samples, uint8_t* top, int32_t topPitch, uint8_t* bottom, int32_t bottomPitch) {
  for (ptrdiff_t y = 0; y < 8; ++y) {
    const AreaRows r = Deinterleave(samples, int(y));
    Store(top + y * topPitch, _mm_packus_epi16(r.top[0], r.top[1]));
    Store(bottom + y * bottomPitch, _mm_packus_epi16(r.bottom[0], r.bottom[1]));
  }
}

void Add16(const int16_t* samples, const uint8_t* pred, uint8_t* top, int32_t topPitch, uint8_t* bottom,
           int32_t bottomPitch) {
  for (ptrdiff_t y = 0; y < 8; ++y) {
    const AreaRows r = Deinterleave(samples, int(y));
    Store(top + y * topPitch, AddRow(pred + 16 * y, r.top[0], r.top[1]));
    Store(bottom + y * bottomPitch, AddRow(pred + 16 * (y + 8), r.bottom[0], r.bottom[1]));
  }
}

void AddDc16(const float* dcs, const uint8_t* pred, uint8_t* top, int32_t topPitch, uint8_t* bottom,
             int32_t bottomPitch) {
  const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(dcs), _mm_set1_ps(0.125f)), _mm_set1_ps(kKivo2FRoundHalf));
  const __m128i i32 = _mm_cvttps_epi32(v);
  const __m128i d = _mm_packs_epi32(i32, i32);  // d0 d1 d2 d3 d0 d1 d2 d3
  const __m128i d01 = _mm_unpacklo_epi16(d, d);  // d0 d0 d1 d1 d2 d2 d3 d3
  const __m128i b0 = _mm_shuffle_epi32(d01, 0x00), b1 = _mm_shuffle_epi32(d01, 0x55);
  const __m128i b2 = _mm_shuffle_epi32(d01, 0xAA), b3 = _mm_shuffle_epi32(d01, 0xFF);
  for (ptrdiff_t y = 0; y < 8; ++y) {
    Store(top + y * topPitch, AddRow(pred + 16 * y, b0, b1));
    Store(bottom + y * bottomPitch, AddRow(pred + 16 * (y + 8), b2, b3));
  }
}

}  // namespace

constinit const Kivo2FTransformTable kKivo2FTransformSse2 = {Transform4, Store16, Add16, AddDc16};
