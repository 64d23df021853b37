// SSE2 measures of the first-generation encoder: SAD by pairs of 8-byte rows, squared differences by
// 16-bit multiply-adds, the downscale as (sum of four - smallest - largest) / 2 per 2x2 group, and the
// doubled block by duplicating each byte of a half row.
#include <emmintrin.h>

#include <cstddef>

#include "kivo/encode/kivo1_enc_kernel_sets.h"

namespace {

// Measures how much two pixel blocks differ and shrinks a 16x16 block to 8x8, with the five block
// functions reached through the table at the end. Rows are found by pitch from a block's first
// byte and loaded unaligned, so a block may start at any column. The measures collect partial sums
// in vector lanes and fold them into one 32-bit number last. No state is kept between calls.
__m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
__m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
const uint8_t* Row(const uint8_t* p, int32_t pitch, int r) { return p + ptrdiff_t{pitch} * r; }

// _mm_sad_epu8 leaves one sum per 8-byte half, so the total is upper plus lower; an 8x8 block
// reaches at most 64 * 255 = 16320.
uint32_t Sum64(__m128i v) { return uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(v, _mm_unpackhi_epi64(v, v)))); }

uint32_t Sum32(__m128i v) {
  // Lanes 1, 2, 3, 4 become 4, 6, 4, 6 here and 10 after the next line.
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return uint32_t(_mm_cvtsi128_si32(v));
}

__m128i SadRows(const uint8_t* a, const uint8_t* b, int32_t pitch, int r) {
  const __m128i x = _mm_unpacklo_epi64(Load8(Row(a, pitch, r)), Load8(Row(a, pitch, r + 1)));
  const __m128i y = _mm_unpacklo_epi64(Load8(Row(b, pitch, r)), Load8(Row(b, pitch, r + 1)));
  return _mm_sad_epu8(x, y);
}

uint32_t Sad8x8(const uint8_t* a, const uint8_t* b, int32_t pitch, uint32_t best) {
  const __m128i top = _mm_add_epi64(SadRows(a, b, pitch, 0), SadRows(a, b, pitch, 2));
  const uint32_t partial = Sum64(top);
  // The remaining rows can only add, so this block can no longer get below best. The value
  // returned covers four rows only: it is a lower bound, not the exact SAD.
  if (partial >= best) return partial;
  return Sum64(_mm_add_epi64(top, _mm_add_epi64(SadRows(a, b, pitch, 4), SadRows(a, b, pitch, 6))));
}

// Squared differences of 16 bytes, summed into four 32-bit lanes.
__m128i Squares16(__m128i x, __m128i y) {
  const __m128i zero = _mm_setzero_si128();
  // Differences lie in -255..255 and fit signed 16-bit lanes; each multiply-add then gives at most
  // 2 * 65025.
  const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
  const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
  return _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
}

uint32_t Sse8x8(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB) {
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    const __m128i x = _mm_unpacklo_epi64(Load8(Row(a, pitchA, r)), Load8(Row(a, pitchA, r + 1)));
    const __m128i y = _mm_unpacklo_epi64(Load8(Row(b, pitchB, r)), Load8(Row(b, pitchB, r + 1)));
    sum = _mm_add_epi32(sum, Squares16(x, y));
  }
  return Sum32(sum);
}

uint32_t Sse16x16(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB) {
  __m128i sum = _mm_setzero_si128();
  // A row adds at most 260100 to a lane, so 16 rows stay far below 32-bit overflow.
  for (int r = 0; r < 16; ++r) sum = _mm_add_epi32(sum, Squares16(Load16(Row(a, pitchA, r)), Load16(Row(b, pitchB, r))));
  return Sum32(sum);
}

void Downscale(uint8_t* out, const uint8_t* src, int32_t pitch) {
  const __m128i evens = _mm_set1_epi16(0xFF);
  for (int r = 0; r < 8; ++r) {
    const __m128i top = Load16(Row(src, pitch, 2 * r)), bottom = Load16(Row(src, pitch, 2 * r + 1));
    const __m128i lo = _mm_min_epu8(top, bottom), hi = _mm_max_epu8(top, bottom);
    // Pair the two columns of each group: even bytes with the odd byte after them.
    const __m128i loMin = _mm_min_epu8(lo, _mm_srli_epi16(lo, 8)), hiMax = _mm_max_epu8(hi, _mm_srli_epi16(hi, 8));
    const __m128i sumTop = _mm_add_epi16(_mm_and_si128(top, evens), _mm_srli_epi16(top, 8));
    const __m128i sumBottom = _mm_add_epi16(_mm_and_si128(bottom, evens), _mm_srli_epi16(bottom, 8));
    // The mask on hiMax is needed because its upper bytes still hold odd columns. For 10, 20, 30,
    // 200 the sum 260 less 10 and 200 leaves 50, stored as 25; halves round down.
    const __m128i middle = _mm_sub_epi16(_mm_add_epi16(sumTop, sumBottom),
                                         _mm_add_epi16(_mm_and_si128(loMin, evens), _mm_and_si128(hiMax, evens)));
    // Only the lower eight bytes are stored, so the second operand is filler.
    const __m128i packed = _mm_packus_epi16(_mm_srli_epi16(middle, 1), middle);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * r), packed);
  }
}

// Gives what Sse16x16 would for the enlarged block without building it in memory: row r of half is
// compared with source rows 2r and 2r + 1.
uint32_t UpscaledSse(const uint8_t* half, const uint8_t* src, int32_t pitch) {
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i h = Load8(half + 8 * r);
    const __m128i doubled = _mm_unpacklo_epi8(h, h);
    sum = _mm_add_epi32(sum, Squares16(doubled, Load16(Row(src, pitch, 2 * r))));
    sum = _mm_add_epi32(sum, Squares16(doubled, Load16(Row(src, pitch, 2 * r + 1))));
  }
  return Sum32(sum);
}

}  // namespace

constinit const Kivo1EncKernelTable kKivo1EncKernelsSse2 = {Sad8x8, Sse8x8, Sse16x16, Downscale, UpscaledSse};
