// The SSE2 converters from 4:2:2 macroblocks at full resolution: each row from 16-byte loads of the
// block rows (eight samples per load), the mapping in 16-bit lanes (r4fl in single precision), the
// chroma means of y416 and r4fl against the chroma shifted by one sample (the last one repeated), and
// stores of 16 bytes: non-temporal for the requested v216, y416 and r4fl (4 bytes at a time in the
// general members), plain for the band formats and v408.
#include <emmintrin.h>

#include <algorithm>

#include "prores/prores_422_sets.h"
#include "prores/prores_packed.h"

namespace {

enum Format { kV216, kW216, kV408, kY416, kR4fl };
enum Stores { kPlain, kStreamGeneral, kStreamAligned };

template <Stores S>
inline void Store(uint8_t* out, __m128i v) {
  if (S == kPlain) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  } else if (S == kStreamAligned) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), v);
  } else {
    for (int i = 0; i < 4; ++i, v = _mm_srli_si128(v, 4))
      _mm_stream_si32(reinterpret_cast<int*>(out + 4 * i), _mm_cvtsi128_si32(v));
  }
}

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

inline __m128i Clamp16(__m128i v, int16_t low, int16_t high) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(low)), _mm_set1_epi16(high));
}

// 8 (s + 4096) and 64 (s + 512) as shift and an add of 0x8000 in 16 bits.
inline __m128i MapV216(__m128i s) {
  return _mm_add_epi16(_mm_slli_epi16(Clamp16(s, -4096, 4095), 3), _mm_set1_epi16(int16_t(0x8000)));
}
inline __m128i MapW216(__m128i s) {
  return _mm_add_epi16(_mm_slli_epi16(Clamp16(s, -508, 507), 6), _mm_set1_epi16(int16_t(0x8000)));
}
inline __m128i MapV408(__m128i s) { return Clamp16(_mm_adds_epi16(s, _mm_set1_epi16(128)), 1, 254); }

// Eight 16-bit lanes followed by their neighbour on the right (the last lane repeated).
inline __m128i NextLane16(__m128i v) { return _mm_or_si128(_mm_srli_si128(v, 2), _mm_slli_si128(_mm_srli_si128(v, 14), 14)); }

inline __m128 Float(__m128i v32) { return _mm_cvtepi32_ps(v32); }
inline __m128i Low32(__m128i v16) { return _mm_srai_epi32(_mm_unpacklo_epi16(v16, v16), 16); }
inline __m128i High32(__m128i v16) { return _mm_srai_epi32(_mm_unpackhi_epi16(v16, v16), 16); }

template <Format F, bool Alpha, Stores S>
void Row(uint8_t* out, const int16_t* samples, int32_t r, const uint8_t* alphaRow) {
  const int32_t half = r >> 3, k = r & 7;
  const int16_t* left = samples + 2 * half * 64 + k * 8;
  const __m128i yl = Load(left), yr = Load(left + 64);
  const __m128i cb = Load(samples + (4 + 2 * half) * 64 + k * 8), cr = Load(samples + (5 + 2 * half) * 64 + k * 8);
  if constexpr (F == kV216 || F == kW216) {
    const __m128i mcb = F == kV216 ? MapV216(cb) : MapW216(cb), mcr = F == kV216 ? MapV216(cr) : MapW216(cr);
    for (int32_t side = 0; side < 2; ++side) {
      const __m128i y = F == kV216 ? MapV216(side ? yr : yl) : MapW216(side ? yr : yl);
      // Even luma in the low half, odd in the high half.
      const __m128i t = _mm_shuffle_epi32(
          _mm_shufflehi_epi16(_mm_shufflelo_epi16(y, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0)),
          _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i c1 = side ? _mm_unpackhi_epi64(mcb, mcb) : mcb, c2 = side ? _mm_unpackhi_epi64(mcr, mcr) : mcr;
      const __m128i cbEven = _mm_unpacklo_epi16(c1, t), crOdd = _mm_unpacklo_epi16(c2, _mm_unpackhi_epi64(t, t));
      Store<S>(out + 32 * side, _mm_unpacklo_epi32(cbEven, crOdd));
      Store<S>(out + 32 * side + 16, _mm_unpackhi_epi32(cbEven, crOdd));
    }
  } else if constexpr (F == kV408) {
    const __m128i mcb = MapV408(cb), mcr = MapV408(cr);
    for (int32_t side = 0; side < 2; ++side) {
      const __m128i y = MapV408(side ? yr : yl);
      const __m128i pcb = side ? _mm_unpackhi_epi16(mcb, mcb) : _mm_unpacklo_epi16(mcb, mcb);
      const __m128i pcr = side ? _mm_unpackhi_epi16(mcr, mcr) : _mm_unpacklo_epi16(mcr, mcr);
      const __m128i a = Alpha ? _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(alphaRow + 8 * side)),
                                                  _mm_setzero_si128())
                              : _mm_set1_epi16(kProResOpaqueV408);
      const __m128i low = _mm_or_si128(pcb, _mm_slli_epi16(y, 8)), high = _mm_or_si128(pcr, _mm_slli_epi16(a, 8));
      Store<S>(out + 32 * side, _mm_unpacklo_epi16(low, high));
      Store<S>(out + 32 * side + 16, _mm_unpackhi_epi16(low, high));
    }
  } else if constexpr (F == kY416) {
    const __m128i vcb = MapV216(cb), vcr = MapV216(cr);
    const __m128i mcb = _mm_avg_epu16(vcb, NextLane16(vcb)), mcr = _mm_avg_epu16(vcr, NextLane16(vcr));
    for (int32_t side = 0; side < 2; ++side) {
      const __m128i y = MapV216(side ? yr : yl);
      const __m128i pcb = side ? _mm_unpackhi_epi16(vcb, mcb) : _mm_unpacklo_epi16(vcb, mcb);
      const __m128i pcr = side ? _mm_unpackhi_epi16(vcr, mcr) : _mm_unpacklo_epi16(vcr, mcr);
      const __m128i a = Alpha ? Load(alphaRow + 16 * side) : _mm_set1_epi16(-1);
      const __m128i ayLow = _mm_unpacklo_epi16(a, y), ayHigh = _mm_unpackhi_epi16(a, y);
      const __m128i ccLow = _mm_unpacklo_epi16(pcb, pcr), ccHigh = _mm_unpackhi_epi16(pcb, pcr);
      uint8_t* o = out + 64 * side;
      Store<S>(o, _mm_unpacklo_epi32(ayLow, ccLow));
      Store<S>(o + 16, _mm_unpackhi_epi32(ayLow, ccLow));
      Store<S>(o + 32, _mm_unpacklo_epi32(ayHigh, ccHigh));
      Store<S>(o + 48, _mm_unpackhi_epi32(ayHigh, ccHigh));
    }
  } else {
    const __m128 scale = _mm_set1_ps(kProResR4flScale), halfOf = _mm_set1_ps(0.5f);
    auto chroma = [&](__m128i s, __m128* pixels) {
      const __m128i c = _mm_add_epi16(Clamp16(s, -4096, 4064), _mm_set1_epi16(4096));
      const __m128 f0 = _mm_mul_ps(Float(Low32(c)), scale), f1 = _mm_mul_ps(Float(High32(c)), scale);
      const __m128 t = _mm_shuffle_ps(f0, f1, _MM_SHUFFLE(0, 0, 3, 3));
      const __m128 n0 = _mm_shuffle_ps(f0, t, _MM_SHUFFLE(2, 0, 2, 1));
      const __m128 n1 = _mm_shuffle_ps(f1, f1, _MM_SHUFFLE(3, 3, 2, 1));
      const __m128 m0 = _mm_mul_ps(_mm_add_ps(f0, n0), halfOf), m1 = _mm_mul_ps(_mm_add_ps(f1, n1), halfOf);
      pixels[0] = _mm_unpacklo_ps(f0, m0), pixels[1] = _mm_unpackhi_ps(f0, m0);
      pixels[2] = _mm_unpacklo_ps(f1, m1), pixels[3] = _mm_unpackhi_ps(f1, m1);
    };
    __m128 pcb[4], pcr[4];
    chroma(cb, pcb);
    chroma(cr, pcr);
    for (int32_t side = 0; side < 2; ++side) {
      const __m128i l = _mm_add_epi16(Clamp16(side ? yr : yl, -4096, 4064), _mm_set1_epi16(3584));
      const __m128 luma[2] = {_mm_mul_ps(Float(Low32(l)), scale), _mm_mul_ps(Float(High32(l)), scale)};
      for (int32_t q = 0; q < 2; ++q) {
        __m128 a = Alpha ? _mm_loadu_ps(reinterpret_cast<const float*>(alphaRow) + 8 * side + 4 * q)
                         : _mm_set1_ps(kProResOpaqueFloat);
        __m128 y = luma[q], c1 = pcb[2 * side + q], c2 = pcr[2 * side + q];
        _MM_TRANSPOSE4_PS(a, y, c1, c2);
        uint8_t* o = out + 128 * side + 64 * q;
        Store<S>(o, _mm_castps_si128(a));
        Store<S>(o + 16, _mm_castps_si128(y));
        Store<S>(o + 32, _mm_castps_si128(c1));
        Store<S>(o + 48, _mm_castps_si128(c2));
      }
    }
  }
}

template <Format F, bool Alpha, Stores S>
void Convert422(uint8_t* destination, const int16_t* samples, int32_t rowBytes, int32_t rows, const uint8_t* alpha,
                int32_t alphaRowBytes, int32_t, const void*) {
  if (rows <= 0) return;
  rows = std::min(rows, 16);
  auto row = [&](int32_t r) {
    Row<F, Alpha, S>(destination + ptrdiff_t(r) * rowBytes, samples, r, Alpha ? alpha + ptrdiff_t(r) * alphaRowBytes : nullptr);
  };
  // A top row and its bottom row in one pass, then the top rows without a partner.
  const int32_t top = std::min(rows, 8), bottom = rows - top;
  for (int32_t r = 0; r < bottom; ++r) {
    row(r);
    row(r + 8);
  }
  for (int32_t r = bottom; r < top; ++r) row(r);
}

}  // namespace

#define PRORES_422_PAIR(name, format, alpha, general, aligned)                                                 \
  void name(uint8_t* d, const int16_t* s, int32_t rb, int32_t rows, const uint8_t* a, int32_t arb, int32_t m, \
            const void* lut) {                                                                                  \
    Convert422<format, alpha, general>(d, s, rb, rows, a, arb, m, lut);                                         \
  }                                                                                                             \
  void name##Aligned(uint8_t* d, const int16_t* s, int32_t rb, int32_t rows, const uint8_t* a, int32_t arb,    \
                     int32_t m, const void* lut) {                                                              \
    Convert422<format, alpha, aligned>(d, s, rb, rows, a, arb, m, lut);                                         \
  }

PRORES_422_PAIR(ProRes422ToV216, kV216, false, kStreamGeneral, kStreamAligned)
PRORES_422_PAIR(ProRes422ToV216Temp, kV216, false, kPlain, kPlain)
PRORES_422_PAIR(ProRes422ToW216, kW216, false, kPlain, kPlain)
PRORES_422_PAIR(ProRes422ToV408, kV408, true, kPlain, kPlain)
PRORES_422_PAIR(ProRes422ToV408Opaque, kV408, false, kPlain, kPlain)
PRORES_422_PAIR(ProRes422ToY416, kY416, true, kStreamGeneral, kStreamAligned)
PRORES_422_PAIR(ProRes422ToY416Opaque, kY416, false, kStreamGeneral, kStreamAligned)
PRORES_422_PAIR(ProRes422ToR4fl, kR4fl, true, kStreamGeneral, kStreamAligned)
PRORES_422_PAIR(ProRes422ToR4flOpaque, kR4fl, false, kStreamGeneral, kStreamAligned)
#undef PRORES_422_PAIR

const ProRes422Kernels kProRes422Sse2 = {
    {ProRes422ToV216, ProRes422ToV216Temp, ProRes422ToW216, ProRes422ToV408, ProRes422ToV408Opaque, ProRes422ToY416,
     ProRes422ToY416Opaque, ProRes422ToR4fl, ProRes422ToR4flOpaque},
    {ProRes422ToV216Aligned, ProRes422ToV216TempAligned, ProRes422ToW216Aligned, ProRes422ToV408Aligned,
     ProRes422ToV408OpaqueAligned, ProRes422ToY416Aligned, ProRes422ToY416OpaqueAligned, ProRes422ToR4flAligned,
     ProRes422ToR4flOpaqueAligned},
};
