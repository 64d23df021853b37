// Grouped-sign runs, eight coefficients per step. Eight magnitudes of width w take exactly w bytes,
// so every group of a run has the same bit offset within its first byte: one byte shuffle per
// (width, offset) puts the bytes of each magnitude into a 32-bit lane, a lane mask keeps its bits,
// and the conversion to float with a factor 2^-shift brings it down exactly. Signs of the non-zero
// lanes are spread from the next sign bits by a table indexed by the non-zero mask.
#include <tmmintrin.h>

#include <array>
#include <bit>

#include "kivo/runtime/kivo_audio_unpack.h"

namespace {

struct GroupLayout {
  alignas(16) uint8_t shuffle[2][16];  // lanes 0-3 and 4-7
  alignas(16) uint32_t mask[8];
  alignas(16) float down[8];  // 2^-shift of each lane
};

constexpr float PowerOfTwoDown(int shift) {
  float v = 1.0f;
  for (int i = 0; i < shift; ++i) v *= 0.5f;
  return v;
}

constexpr std::array<GroupLayout, 16 * 8> MakeLayouts() {
  std::array<GroupLayout, 16 * 8> all{};
  for (uint32_t width = 1; width < 16; ++width) {
    for (uint32_t offset = 0; offset < 8; ++offset) {
      GroupLayout& g = all[width * 8 + offset];
      for (uint32_t lane = 0; lane < 8; ++lane) {
        uint32_t start = offset + lane * width, first = start >> 3, last = (start + width - 1) >> 3;
        for (uint32_t j = 0; j < 4; ++j)
          g.shuffle[lane / 4][(lane % 4) * 4 + j] = first + j <= last ? uint8_t(first + j) : uint8_t(0x80);
        g.mask[lane] = ((1u << width) - 1) << (start & 7);
        g.down[lane] = PowerOfTwoDown(int(start & 7));
      }
    }
  }
  return all;
}

// For each non-zero mask, the bit of the sign byte that belongs to each lane (0 for a zero lane).
constexpr std::array<std::array<uint32_t, 8>, 256> MakeSignBits() {
  std::array<std::array<uint32_t, 8>, 256> all{};
  for (uint32_t m = 0; m < 256; ++m) {
    uint32_t next = 0;
    for (uint32_t lane = 0; lane < 8; ++lane)
      if (m & (1u << lane)) all[m][lane] = 1u << next++;
  }
  return all;
}

constexpr auto kLayouts = MakeLayouts();
constexpr auto kSignBits = MakeSignBits();

}  // namespace

uint64_t KivoAudioUnpackGroupedSsse3(const uint8_t* base, uint64_t magPos, uint64_t signPos, uint32_t width,
                                     uint32_t count, const float* scale, float* out) {
  const GroupLayout& g = kLayouts[width * 8 + (magPos & 7)];
  const __m128i shuffleLo = _mm_load_si128(reinterpret_cast<const __m128i*>(g.shuffle[0]));
  const __m128i shuffleHi = _mm_load_si128(reinterpret_cast<const __m128i*>(g.shuffle[1]));
  const __m128i maskLo = _mm_load_si128(reinterpret_cast<const __m128i*>(g.mask));
  const __m128i maskHi = _mm_load_si128(reinterpret_cast<const __m128i*>(g.mask + 4));
  const __m128 downLo = _mm_load_ps(g.down), downHi = _mm_load_ps(g.down + 4);
  const __m128i signBit = _mm_set1_epi32(int(0x80000000));
  const __m128i zero = _mm_setzero_si128();

  uint32_t i = 0;
  const uint8_t* group = base + (magPos >> 3);
  for (; i + 8 <= count; i += 8, group += width) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group));
    __m128 lo = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_shuffle_epi8(bytes, shuffleLo), maskLo)), downLo);
    __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_shuffle_epi8(bytes, shuffleHi), maskHi)), downHi);
    uint32_t nonZero = uint32_t(_mm_movemask_ps(_mm_cmpneq_ps(lo, _mm_setzero_ps()))) |
                       uint32_t(_mm_movemask_ps(_mm_cmpneq_ps(hi, _mm_setzero_ps()))) << 4;
    __m128i signs = _mm_set1_epi32(int(KivoAudioPeekBits(base, signPos, 8)));
    const uint32_t* bits = kSignBits[nonZero].data();
    __m128i negLo = _mm_andnot_si128(
        _mm_cmpeq_epi32(_mm_and_si128(signs, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits))), zero), signBit);
    __m128i negHi = _mm_andnot_si128(
        _mm_cmpeq_epi32(_mm_and_si128(signs, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + 4))), zero), signBit);
    lo = _mm_xor_ps(_mm_mul_ps(lo, _mm_loadu_ps(scale + i)), _mm_castsi128_ps(negLo));
    hi = _mm_xor_ps(_mm_mul_ps(hi, _mm_loadu_ps(scale + i + 4)), _mm_castsi128_ps(negHi));
    _mm_storeu_ps(out + i, lo);
    _mm_storeu_ps(out + i + 4, hi);
    signPos += uint32_t(std::popcount(nonZero));
  }
  return KivoAudioUnpackGroupedScalar(base, magPos + uint64_t(i) * width, signPos, width, count - i, scale + i, out + i);
}
