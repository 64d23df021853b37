// The SSE2 converters from 4:2:2 macroblocks at full resolution: each row from 16-byte loads of the
// block rows (eight samples per load), the mapping in 16-bit lanes (r4fl in single precision), the
// chroma means of y416 and r4fl against the chroma shifted by one sample (the last one repeated), and
// stores of 16 bytes: non-temporal for the requested v216, y416 and r4fl (4 bytes at a time in the
// general members), plain for the band formats and v408.
#include <emmintrin.h>

#include "prores/prores_422_sets.h"
#include "prores/x86/prores_packed_sse2.h"

namespace {

using namespace prores_x86;

enum Format { kV216, kW216, kV408, kY416, kR4fl };

// Eight 16-bit lanes followed by their neighbour on the right (the last lane repeated).
inline __m128i NextLane16(__m128i v) { return _mm_or_si128(_mm_srli_si128(v, 2), _mm_slli_si128(_mm_srli_si128(v, 14), 14)); }

template <Format F, bool Alpha, PackedStores S>
void Row(uint8_t* out, const int16_t* samples, int32_t r, const uint8_t* alphaRow) {
  const int32_t half = r >> 3, k = r & 7;
  const int16_t* left = samples + 2 * half * 64 + k * 8;
  const __m128i yl = LoadRow(left), yr = LoadRow(left + 64);
  const __m128i cb = LoadRow(samples + (4 + 2 * half) * 64 + k * 8), cr = LoadRow(samples + (5 + 2 * half) * 64 + k * 8);
  if constexpr (F == kV216 || F == kW216) {
    const __m128i mcb = F == kV216 ? MapV216(cb) : MapW216(cb), mcr = F == kV216 ? MapV216(cr) : MapW216(cr);
    WritePairs<S>(out, F == kV216 ? MapV216(yl) : MapW216(yl), mcb, mcr);
    WritePairs<S>(out + 32, F == kV216 ? MapV216(yr) : MapW216(yr), _mm_unpackhi_epi64(mcb, mcb),
                  _mm_unpackhi_epi64(mcr, mcr));
  } else if constexpr (F == kV408) {
    // Each chroma sample serves both pixels of its pair.
    const __m128i mcb = MapV408(cb), mcr = MapV408(cr);
    for (int32_t side = 0; side < 2; ++side)
      WriteV408<S>(out + 32 * side, MapV408(side ? yr : yl),
                   side ? _mm_unpackhi_epi16(mcb, mcb) : _mm_unpacklo_epi16(mcb, mcb),
                   side ? _mm_unpackhi_epi16(mcr, mcr) : _mm_unpacklo_epi16(mcr, mcr),
                   Alpha ? Alpha8(alphaRow + 8 * side) : _mm_set1_epi16(kProResOpaqueV408));
  } else if constexpr (F == kY416) {
    // Even pixels take their pair's chroma, odd ones the rounded mean with the next pair's.
    const __m128i vcb = MapV216(cb), vcr = MapV216(cr);
    const __m128i mcb = _mm_avg_epu16(vcb, NextLane16(vcb)), mcr = _mm_avg_epu16(vcr, NextLane16(vcr));
    for (int32_t side = 0; side < 2; ++side)
      WriteY416<S>(out + 64 * side, MapV216(side ? yr : yl),
                   side ? _mm_unpackhi_epi16(vcb, mcb) : _mm_unpacklo_epi16(vcb, mcb),
                   side ? _mm_unpackhi_epi16(vcr, mcr) : _mm_unpacklo_epi16(vcr, mcr),
                   Alpha ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphaRow + 16 * side)) : _mm_set1_epi16(-1));
  } else {
    // Even pixels take their pair's chroma, odd ones the mean with the next pair's in single precision.
    const __m128 halfOf = _mm_set1_ps(0.5f);
    auto chroma = [&](__m128i s, __m128* pixels) {
      __m128 f0, f1;
      MapR4fl(s, false, &f0, &f1);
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
      __m128 luma[2];
      MapR4fl(side ? yr : yl, true, &luma[0], &luma[1]);
      for (int32_t q = 0; q < 2; ++q)
        WriteR4fl<S>(out + 128 * side + 64 * q,
                     Alpha ? _mm_loadu_ps(reinterpret_cast<const float*>(alphaRow) + 8 * side + 4 * q)
                           : _mm_set1_ps(kProResOpaqueFloat),
                     luma[q], pcb[2 * side + q], pcr[2 * side + q]);
    }
  }
}

template <Format F, bool Alpha, PackedStores S>
void Convert422(uint8_t* destination, const int16_t* samples, int32_t rowBytes, int32_t rows, const uint8_t* alpha,
                int32_t alphaRowBytes, int32_t, const void*) {
  MacroblockRows(rows, [&](int32_t r) {
    Row<F, Alpha, S>(destination + ptrdiff_t(r) * rowBytes, samples, r, Alpha ? alpha + ptrdiff_t(r) * alphaRowBytes : nullptr);
  });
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
