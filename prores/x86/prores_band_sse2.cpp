// The SSE2 second pass: four pixel pairs per step, their band groups split into Cb, left Y, Cr and
// right Y in 32-bit lanes, the next pairs' chroma from the same groups read one group on, the left and
// right pixels' R, G, B four at a time in the scalar twins' order of operations, put back in pixel
// order and packed like the 4:4:4 converters. The pairs at a row's end (where the last pair is its
// own next) go through a local copy of their groups. The v210 packer forms a group's four words from
// its twelve band words in 32-bit lanes.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "prores/prores_band_sets.h"
#include "prores/x86/prores_rgb_pack.h"

namespace {

using namespace prores_x86;

struct Factors {
  __m128 kY, kRCr, kGCr, kGCb, kBCb, halfRCr, halfGCr, halfGCb, halfBCb, top;
  Factors(const ProResBandFactors& f, int32_t n)
      : kY(_mm_set1_ps(f.kY)),
        kRCr(_mm_set1_ps(f.kRCr)),
        kGCr(_mm_set1_ps(f.kGCr)),
        kGCb(_mm_set1_ps(f.kGCb)),
        kBCb(_mm_set1_ps(f.kBCb)),
        halfRCr(_mm_set1_ps(f.halfRCr)),
        halfGCr(_mm_set1_ps(f.halfGCr)),
        halfGCb(_mm_set1_ps(f.halfGCb)),
        halfBCb(_mm_set1_ps(f.halfBCb)),
        top(_mm_set1_ps(float(n))) {}
};

// The first and second 32-bit halves of four consecutive band groups: (Cb | Y << 16) and (Cr | Y << 16).
inline void Split(const uint8_t* groups, __m128i* cbY, __m128i* crY) {
  const __m128i a = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(groups)), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i b =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(groups + 16)), _MM_SHUFFLE(3, 1, 2, 0));
  *cbY = _mm_unpacklo_epi64(a, b);
  *crY = _mm_unpackhi_epi64(a, b);
}

// Pixels 2k .. 2k + 7 from groups k .. k + 3 and the groups that follow each of them.
template <RgbLayout L, class StoreFn>
inline void EightPixels(const uint8_t* groups, const uint8_t* nextGroups, const uint8_t* alpha, const Factors& f,
                        StoreFn store) {
  const __m128i low16 = _mm_set1_epi32(0xFFFF), middle = _mm_set1_epi32(32768), black = _mm_set1_epi32(4096);
  __m128i cbY, crY, nextCbY, nextCrY;
  Split(groups, &cbY, &crY);
  Split(nextGroups, &nextCbY, &nextCrY);
  const __m128i cbi = _mm_sub_epi32(_mm_and_si128(cbY, low16), middle);
  const __m128i cri = _mm_sub_epi32(_mm_and_si128(crY, low16), middle);
  const __m128 cb = _mm_cvtepi32_ps(cbi), cr = _mm_cvtepi32_ps(cri);
  const __m128 cb2 = _mm_cvtepi32_ps(_mm_add_epi32(cbi, _mm_sub_epi32(_mm_and_si128(nextCbY, low16), middle)));
  const __m128 cr2 = _mm_cvtepi32_ps(_mm_add_epi32(cri, _mm_sub_epi32(_mm_and_si128(nextCrY, low16), middle)));
  const __m128 yLeft = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(cbY, 16), black)), f.kY);
  const __m128 yRight = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(crY, 16), black)), f.kY);
  const __m128i redL = ClampRound(_mm_add_ps(_mm_mul_ps(cr, f.kRCr), yLeft), f.top);
  const __m128i greenL =
      ClampRound(_mm_add_ps(_mm_add_ps(_mm_mul_ps(cr, f.kGCr), _mm_mul_ps(cb, f.kGCb)), yLeft), f.top);
  const __m128i blueL = ClampRound(_mm_add_ps(_mm_mul_ps(cb, f.kBCb), yLeft), f.top);
  const __m128i redR = ClampRound(_mm_add_ps(_mm_mul_ps(cr2, f.halfRCr), yRight), f.top);
  const __m128i greenR =
      ClampRound(_mm_add_ps(_mm_add_ps(_mm_mul_ps(cr2, f.halfGCr), _mm_mul_ps(cb2, f.halfGCb)), yRight), f.top);
  const __m128i blueR = ClampRound(_mm_add_ps(_mm_mul_ps(cb2, f.halfBCb), yRight), f.top);
  const __m128i red[2] = {_mm_unpacklo_epi32(redL, redR), _mm_unpackhi_epi32(redL, redR)};
  const __m128i green[2] = {_mm_unpacklo_epi32(greenL, greenR), _mm_unpackhi_epi32(greenL, greenR)};
  const __m128i blue[2] = {_mm_unpacklo_epi32(blueL, blueR), _mm_unpackhi_epi32(blueL, blueR)};
  PackRgb<L>(red, green, blue, alpha, store);
}

template <RgbLayout L, bool Alpha>
void BandRow(const uint8_t* band, int32_t bandRowBytes, const uint8_t* alpha, int32_t alphaRowBytes,
             uint8_t* destination, int32_t destRowBytes, int32_t width, int32_t rows, int32_t matrixCode, const void*) {
  if (width <= 0 || rows <= 0) return;
  const int32_t n = kProResRgbScale[L], bytes = L == kArgb16 ? 8 : 4, alphaBytes = L == kArgb16 ? 2 : 1;
  const int32_t pairs = (width + 1) / 2;
  const Factors f(ProResBandFactorsFor(n, matrixCode), n);
  const ProResRoundNearest nearest;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* groups = band + ptrdiff_t(r) * bandRowBytes;
    const uint8_t* alphaRow = Alpha ? alpha + ptrdiff_t(r) * alphaRowBytes : nullptr;
    uint8_t* out = destination + ptrdiff_t(r) * destRowBytes;
    int32_t k = 0;
    for (; k + 4 < pairs; k += 4) {
      uint8_t* at = out + 2 * k * bytes;
      EightPixels<L>(groups + 8 * k, groups + 8 * k + 8, Alpha ? alphaRow + 2 * k * alphaBytes : nullptr, f,
                     [at](int32_t offset, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at + offset), v); });
    }
    if (k == pairs) continue;
    // The last one to four pairs: their groups, each group's next (the last pair its own), and their
    // alpha, copied; the pixels up to the width written.
    alignas(16) uint8_t current[32], next[32], alphaCopy[16] = {}, pixels[64];
    for (int32_t j = 0; j < 4; ++j) {
      std::memcpy(current + 8 * j, groups + 8 * std::min(k + j, pairs - 1), 8);
      std::memcpy(next + 8 * j, groups + 8 * std::min(k + j + 1, pairs - 1), 8);
    }
    const int32_t count = width - 2 * k;
    if (Alpha) std::memcpy(alphaCopy, alphaRow + 2 * k * alphaBytes, size_t(count * alphaBytes));
    EightPixels<L>(current, next, Alpha ? alphaCopy : nullptr, f,
                   [&pixels](int32_t offset, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(pixels + offset), v); });
    std::memcpy(out + 2 * k * bytes, pixels, size_t(count * bytes));
  }
}

// One v210 group from its twelve band words: each word (a >> 6) | (b << 4) | (c << 14).
inline __m128i PackGroup(const uint8_t* words) {
  const __m128i lowWords = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  const __m128i highWords = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(words + 16));
  const __m128 x = _mm_castsi128_ps(_mm_unpacklo_epi16(lowWords, _mm_setzero_si128()));   // words 0-3
  const __m128 y = _mm_castsi128_ps(_mm_unpackhi_epi16(lowWords, _mm_setzero_si128()));   // words 4-7
  const __m128 z = _mm_castsi128_ps(_mm_unpacklo_epi16(highWords, _mm_setzero_si128()));  // words 8-11
  const __m128 a = _mm_shuffle_ps(x, _mm_shuffle_ps(y, z, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0));
  const __m128 b = _mm_shuffle_ps(_mm_shuffle_ps(x, y, _MM_SHUFFLE(0, 0, 1, 1)), _mm_shuffle_ps(y, z, _MM_SHUFFLE(2, 2, 3, 3)),
                                  _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 c = _mm_shuffle_ps(_mm_shuffle_ps(x, y, _MM_SHUFFLE(1, 1, 2, 2)), _mm_shuffle_ps(z, z, _MM_SHUFFLE(3, 3, 0, 0)),
                                  _MM_SHUFFLE(2, 0, 2, 0));
  return _mm_or_si128(_mm_or_si128(_mm_srli_epi32(_mm_castps_si128(a), 6), _mm_slli_epi32(_mm_castps_si128(b), 4)),
                      _mm_slli_epi32(_mm_castps_si128(c), 14));
}

void PackV210(const uint8_t* band, int32_t bandRowBytes, uint8_t* destination, int32_t destRowBytes, int32_t width,
              int32_t rows, int32_t firstGroup, int32_t endGroup) {
  const int32_t wholeGroups = width / 6;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* row = band + ptrdiff_t(r) * bandRowBytes;
    uint8_t* out = destination + ptrdiff_t(r) * destRowBytes;
    for (int32_t g = firstGroup; g < endGroup; ++g) {
      uint16_t words[12];
      const uint8_t* from = row + 24 * ptrdiff_t(g);
      if (g >= wholeGroups) {
        ProResV210GroupWords(row, g, width, words);
        from = reinterpret_cast<const uint8_t*>(words);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * g), PackGroup(from));
    }
  }
}

}  // namespace

const ProResBandKernels kProResBandSse2 = {
    {BandRow<kArgb8, true>, BandRow<kArgb8, false>, BandRow<kBgra8, true>, BandRow<kBgra8, false>,
     BandRow<kArgb16, true>, BandRow<kArgb16, false>, BandRow<kR10k, false>, BandRow<kN302, false>,
     BandRow<kR210, false>},
    PackV210,
};
