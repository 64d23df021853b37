// The SSE2 converters from 4:4:4 macroblocks at full resolution to the packed formats: each row from
// 16-byte loads of its half's luma and chroma block rows, mapped in 16-bit lanes (r4fl in single
// precision); v216 and w216 keep the chroma of the even pixels. Non-temporal stores for v216, y416 and
// r4fl (4 bytes at a time in the general members), plain ones for w216 and v408.
#include <emmintrin.h>

#include "prores/prores_444_packed.h"
#include "prores/x86/prores_packed_sse2.h"

namespace {

using namespace prores_x86;

// Selects the branch of Row at compile time. An enumerator without a branch of its own would fall
// into the last else and be written as r4fl.
enum Format { kV216, kW216, kV408, kY416, kR4fl };

// Writes the sixteen pixels of macroblock row r, eight per side. alphaRow is read only when Alpha
// is true; otherwise it may be null, and v408, y416 and r4fl get a constant opaque alpha.
template <Format F, bool Alpha, PackedStores S>
void Row(uint8_t* out, const int16_t* samples, int32_t r, const uint8_t* alphaRow) {
  // Blocks hold 64 samples: luma in blocks 0 to 3, then Cb and Cr alternating, the left side's
  // four before the right side's. Row 11 gives half 1 and at 24, so side 1 reads luma from 3 * 64
  // + 24 = 216, Cb from 10 * 64 + 24 = 664 and Cr from 11 * 64 + 24 = 728.
  const int32_t half = r >> 3, at = (r & 7) * 8;
  for (int32_t side = 0; side < 2; ++side) {
    const __m128i y = LoadRow(samples + (2 * half + side) * 64 + at);
    const __m128i cb = LoadRow(samples + (4 + 4 * side + 2 * half) * 64 + at);
    const __m128i cr = LoadRow(samples + (5 + 4 * side + 2 * half) * 64 + at);
    if constexpr (F == kV216 || F == kW216) {
      // Both mappings send sample 0 to 32768, but sample 1 becomes 32776 for v216 and 32832 for
      // w216, whose low six bits stay zero.
      auto map = [](__m128i v) { return F == kV216 ? MapV216(v) : MapW216(v); };
      // WritePairs reads only the low half of its chroma, where EvenOdd16 puts pixels 0, 2, 4 and
      // 6; the odd pixels' chroma is dropped, not averaged in.
      WritePairs<S>(out + 32 * side, map(y), EvenOdd16(map(cb)), EvenOdd16(map(cr)));
    } else if constexpr (F == kV408) {
      // WriteV408 ORs luma and alpha, shifted up a byte, onto the chroma, so the chroma lanes must
      // not exceed 255; MapV408 keeps them in 1 to 254.
      WriteV408<S>(out + 32 * side, MapV408(y), MapV408(cb), MapV408(cr),
                   Alpha ? Alpha8(alphaRow + 8 * side) : _mm_set1_epi16(kProResOpaqueV408));
    } else if constexpr (F == kY416) {
      WriteY416<S>(out + 64 * side, MapV216(y), MapV216(cb), MapV216(cr),
                   Alpha ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphaRow + 16 * side)) : _mm_set1_epi16(-1));
    } else {
      __m128 luma[2], blue[2], red[2];
      // Luma is offset by 3584 and chroma by 4096 before scaling, so luma sample -3584 becomes
      // 0.0.
      MapR4fl(y, true, &luma[0], &luma[1]);
      MapR4fl(cb, false, &blue[0], &blue[1]);
      MapR4fl(cr, false, &red[0], &red[1]);
      for (int32_t q = 0; q < 2; ++q)
        WriteR4fl<S>(out + 128 * side + 64 * q,
                     Alpha ? _mm_loadu_ps(reinterpret_cast<const float*>(alphaRow) + 8 * side + 4 * q)
                           : _mm_set1_ps(kProResOpaqueFloat),
                     luma[q], blue[q], red[q]);
    }
  }
}

// The two unnamed parameters are ignored; they are there so that the signature fits the kernel
// table. Offsets are widened to ptrdiff_t before the multiplication, so a large stride cannot
// overflow 32 bits.
template <Format F, bool Alpha, PackedStores S>
void Convert444(uint8_t* destination, const int16_t* samples, int32_t rowBytes, int32_t rows, const uint8_t* alpha,
                int32_t alphaRowBytes, int32_t, const void*) {
  MacroblockRows(rows, [&](int32_t r) {
    Row<F, Alpha, S>(destination + ptrdiff_t(r) * rowBytes, samples, r, Alpha ? alpha + ptrdiff_t(r) * alphaRowBytes : nullptr);
  });
}

}  // namespace

// Defines a converter and its Aligned twin, which differ only in store style. With kStreamAligned,
// the destination and the row stride must both be multiples of 16, since _mm_stream_si128 faults
// on other addresses.
#define PRORES_444_PAIR(name, format, alpha, general, aligned)                                                 \
  void name(uint8_t* d, const int16_t* s, int32_t rb, int32_t rows, const uint8_t* a, int32_t arb, int32_t m, \
            const void* lut) {                                                                                  \
    Convert444<format, alpha, general>(d, s, rb, rows, a, arb, m, lut);                                         \
  }                                                                                                             \
  void name##Aligned(uint8_t* d, const int16_t* s, int32_t rb, int32_t rows, const uint8_t* a, int32_t arb,    \
                     int32_t m, const void* lut) {                                                              \
    Convert444<format, alpha, aligned>(d, s, rb, rows, a, arb, m, lut);                                         \
  }

PRORES_444_PAIR(ProRes444ToV216, kV216, false, kStreamGeneral, kStreamAligned)
PRORES_444_PAIR(ProRes444ToW216, kW216, false, kPlain, kPlain)
PRORES_444_PAIR(ProRes444ToV408, kV408, true, kPlain, kPlain)
PRORES_444_PAIR(ProRes444ToV408Opaque, kV408, false, kPlain, kPlain)
PRORES_444_PAIR(ProRes444ToY416, kY416, true, kStreamGeneral, kStreamAligned)
PRORES_444_PAIR(ProRes444ToY416Opaque, kY416, false, kStreamGeneral, kStreamAligned)
PRORES_444_PAIR(ProRes444ToR4fl, kR4fl, true, kStreamGeneral, kStreamAligned)
PRORES_444_PAIR(ProRes444ToR4flOpaque, kR4fl, false, kStreamGeneral, kStreamAligned)
#undef PRORES_444_PAIR

const ProRes444PackedKernels kProRes444PackedSse2 = {
    {ProRes444ToV216, ProRes444ToW216, ProRes444ToV408, ProRes444ToV408Opaque, ProRes444ToY416, ProRes444ToY416Opaque,
     ProRes444ToR4fl, ProRes444ToR4flOpaque},
    {ProRes444ToV216Aligned, ProRes444ToW216Aligned, ProRes444ToV408Aligned, ProRes444ToV408OpaqueAligned,
     ProRes444ToY416Aligned, ProRes444ToY416OpaqueAligned, ProRes444ToR4flAligned, ProRes444ToR4flOpaqueAligned},
};
