// The SSE2 converters from 4:4:4 macroblocks to RGB: eight pixels of a block row per step, their colour
// four at a time in single precision in the same order of operations as the scalar twins, clamped in
// float before the round-to-nearest conversion (which gives the same integers as rounding first), then
// packed into the format and written with non-temporal stores: 16 bytes at a time by the aligned
// members, 4 bytes at a time by the general ones. With an output table the 8-bit members look their
// bytes up and write them with plain byte stores.
#include <emmintrin.h>

#include "prores/prores_rgb_sets.h"
#include "prores/x86/prores_packed_sse2.h"
#include "prores/x86/prores_rgb_pack.h"

namespace {
using namespace prores_x86;

struct Factors {
  __m128 kY, kRCr, kGCr, kGCb, kBCb, top;
  Factors(const ProResRgbFactors& k, int32_t n)
      : kY(_mm_set1_ps(k.kY)),
        kRCr(_mm_set1_ps(k.kRCr)),
        kGCr(_mm_set1_ps(k.kGCr)),
        kGCb(_mm_set1_ps(k.kGCb)),
        kBCb(_mm_set1_ps(k.kBCb)),
        top(_mm_set1_ps(float(n))) {}
};

// R, G, B of four pixels from the luma above black and the two colour differences.
inline void Colour(__m128i y, __m128i cb, __m128i cr, const Factors& f, __m128i* red, __m128i* green, __m128i* blue) {
  const __m128 yf = _mm_mul_ps(_mm_cvtepi32_ps(y), f.kY);
  const __m128 b = _mm_cvtepi32_ps(cb), r = _mm_cvtepi32_ps(cr);
  *red = ClampRound(_mm_add_ps(_mm_mul_ps(r, f.kRCr), yf), f.top);
  *green = ClampRound(_mm_add_ps(_mm_add_ps(_mm_mul_ps(b, f.kGCb), yf), _mm_mul_ps(r, f.kGCr)), f.top);
  *blue = ClampRound(_mm_add_ps(_mm_mul_ps(b, f.kBCb), yf), f.top);
}

template <bool Aligned>
inline void Store(uint8_t* out, __m128i v) {
  if (Aligned) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), v);
  } else {
    for (int i = 0; i < 4; ++i, v = _mm_srli_si128(v, 4))
      _mm_stream_si32(reinterpret_cast<int*>(out + 4 * i), _mm_cvtsi128_si32(v));
  }
}

// One output row of 16 pixels: block row `blockRow` of the left and right blocks of one half.
template <RgbLayout L, bool Alpha, bool Aligned>
inline void Row(uint8_t* out, const int16_t* samples, int32_t half, int32_t blockRow, const uint8_t* alphaRow,
                const Factors& f, const uint8_t* lut) {
  const __m128i black = _mm_set1_epi16(3584);
  for (int32_t right = 0; right < 2; ++right) {
    const int32_t at = blockRow * 8, chroma = 4 + 4 * right + 2 * half;
    const __m128i y16 = _mm_add_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + (2 * half + right) * 64 + at)), black);
    const __m128i cb16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + chroma * 64 + at));
    const __m128i cr16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + (chroma + 1) * 64 + at));
    __m128i y[2], cb[2], cr[2], red[2], green[2], blue[2];
    Widen(y16, &y[0], &y[1]);
    Widen(cb16, &cb[0], &cb[1]);
    Widen(cr16, &cr[0], &cr[1]);
    for (int i = 0; i < 2; ++i) Colour(y[i], cb[i], cr[i], f, &red[i], &green[i], &blue[i]);
    uint8_t* group = out + (L == kArgb16 ? 64 : 32) * right;

    if constexpr (L == kArgb8 || L == kBgra8) {
      if (lut) {
        alignas(16) int32_t r[8], g[8], b[8];
        for (int i = 0; i < 2; ++i) {
          _mm_store_si128(reinterpret_cast<__m128i*>(r + 4 * i), red[i]);
          _mm_store_si128(reinterpret_cast<__m128i*>(g + 4 * i), green[i]);
          _mm_store_si128(reinterpret_cast<__m128i*>(b + 4 * i), blue[i]);
        }
        for (int x = 0; x < 8; ++x) {
          const uint8_t a = Alpha ? alphaRow[8 * right + x] : 255;
          uint8_t* p = group + 4 * x;
          if (L == kArgb8) p[0] = a, p[1] = lut[r[x]], p[2] = lut[g[x]], p[3] = lut[b[x]];
          else p[0] = lut[b[x]], p[1] = lut[g[x]], p[2] = lut[r[x]], p[3] = a;
        }
        continue;
      }
    }
    const uint8_t* alphaAt = Alpha ? alphaRow + (L == kArgb16 ? 16 : 8) * right : nullptr;
    PackRgb<L>(red, green, blue, alphaAt, [group](int32_t offset, __m128i v) { Store<Aligned>(group + offset, v); });
  }
}

template <RgbLayout L, bool Alpha, bool Aligned>
void Rgb444(uint8_t* destination, const int16_t* samples, int32_t rowBytes, int32_t rows, const uint8_t* alpha,
            int32_t alphaRowBytes, int32_t matrixCode, const void* outputLut) {
  if (rows <= 0) return;
  const uint8_t* lut = L == kArgb8 || L == kBgra8 ? static_cast<const uint8_t*>(outputLut) : nullptr;
  const int32_t n = lut ? 4095 : kProResRgbScale[L];
  const Factors f(ProResRgbFactorsFor(n, matrixCode), n);
  const ProResRoundNearest nearest;
  MacroblockRows(rows, [&](int32_t r) {
    Row<L, Alpha, Aligned>(destination + ptrdiff_t(r) * rowBytes, samples, r >> 3, r & 7,
                           Alpha ? alpha + ptrdiff_t(r) * alphaRowBytes : nullptr, f, lut);
  });
}

}  // namespace

#define PRORES_RGB_MEMBER(name, layout, alpha)                                                                    \
  void name(uint8_t* d, const int16_t* s, int32_t rb, int32_t rows, const uint8_t* a, int32_t arb, int32_t m,  \
            const void* lut) {                                                                                    \
    Rgb444<layout, alpha, false>(d, s, rb, rows, a, arb, m, lut);                                                 \
  }                                                                                                               \
  void name##Aligned(uint8_t* d, const int16_t* s, int32_t rb, int32_t rows, const uint8_t* a, int32_t arb,      \
                     int32_t m, const void* lut) {                                                                \
    Rgb444<layout, alpha, true>(d, s, rb, rows, a, arb, m, lut);                                                  \
  }

PRORES_RGB_MEMBER(ProRes444To32, kArgb8, true)
PRORES_RGB_MEMBER(ProRes444To32Opaque, kArgb8, false)
PRORES_RGB_MEMBER(ProRes444ToBgra, kBgra8, true)
PRORES_RGB_MEMBER(ProRes444ToBgraOpaque, kBgra8, false)
PRORES_RGB_MEMBER(ProRes444ToB64a, kArgb16, true)
PRORES_RGB_MEMBER(ProRes444ToB64aOpaque, kArgb16, false)
PRORES_RGB_MEMBER(ProRes444ToR10k, kR10k, false)
PRORES_RGB_MEMBER(ProRes444ToR210, kR210, false)
PRORES_RGB_MEMBER(ProRes444ToN302, kN302, false)
#undef PRORES_RGB_MEMBER

const ProResRgbKernels kProResRgbSse2 = {
    {ProRes444To32, ProRes444To32Opaque, ProRes444ToBgra, ProRes444ToBgraOpaque, ProRes444ToB64a,
     ProRes444ToB64aOpaque, ProRes444ToR10k, ProRes444ToR210, ProRes444ToN302},
    {ProRes444To32Aligned, ProRes444To32OpaqueAligned, ProRes444ToBgraAligned, ProRes444ToBgraOpaqueAligned,
     ProRes444ToB64aAligned, ProRes444ToB64aOpaqueAligned, ProRes444ToR10kAligned, ProRes444ToR210Aligned,
     ProRes444ToN302Aligned},
};
