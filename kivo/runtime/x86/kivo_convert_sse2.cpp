// SSE2 converters: 16 pixels per block, eight upsampled chroma samples per plane in one vector.
#include <emmintrin.h>

#include "kivo/runtime/kivo_convert_kernels.h"

namespace {

// Reads exactly eight bytes and zero-extends them to 16-bit lanes.
__m128i widen8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

__m128i times3(__m128i v) { return _mm_add_epi16(_mm_add_epi16(v, v), v); }

// Upsampled chroma x 8 of the 16 pixels of a block: lo holds pixels 0-7, hi pixels 8-15.
void upsample(const uint8_t* nearRow, const uint8_t* farRow, bool leftEdge, __m128i* lo, __m128i* hi) {
  // Vertical step, 3 x near + far, at most 4 x 255 = 1020 per lane.
  const __m128i v = _mm_add_epi16(times3(widen8(nearRow)), widen8(farRow));
  // At the left edge sample 0 stands in for the missing sample -1. Elsewhere the byte before the
  // pointer is read, and sample 8 is read in every block, so it must be readable after the last
  // one too.
  const int left = leftEdge ? _mm_extract_epi16(v, 0) : 3 * nearRow[-1] + farRow[-1];
  const int right = 3 * nearRow[8] + farRow[8];
  // vl holds each sample's left neighbour and vr its right one; the byte shifts free lane 0 and
  // lane 7 for the samples outside the vector.
  const __m128i vl = _mm_insert_epi16(_mm_slli_si128(v, 2), left, 0);
  const __m128i vr = _mm_insert_epi16(_mm_srli_si128(v, 2), right, 7);
  const __m128i v3 = times3(v);
  // Even pixels lean on the left neighbour, odd ones on the right. The weights total 16 and the
  // shift adds 8, so a flat 100 becomes 12800; the largest value, 255 x 128 = 32640, still fits a
  // signed lane.
  const __m128i even = _mm_slli_epi16(_mm_add_epi16(v3, vl), 3);
  const __m128i odd = _mm_slli_epi16(_mm_add_epi16(v3, vr), 3);
  *lo = _mm_unpacklo_epi16(even, odd);
  *hi = _mm_unpackhi_epi16(even, odd);
}

__m128i lanes(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The three channel sums of eight pixels, added in the scalar converter's order.
struct Sums {
  __m128i c[3];
};

Sums channelSums(const KivoConvertSetup* s, const int16_t* const offsets[3], __m128i y, __m128i s1, __m128i s2) {
  // Luma gets the same x 128 scale as the chroma, and mulhi keeps the product's upper 16 bits.
  // With a kY of 4096, luma 200 gives 25600 x 4096 >> 16 = 1600, eight times the output level.
  const __m128i yTerm = _mm_mulhi_epi16(_mm_slli_epi16(y, 7), _mm_set1_epi16(s->kY));
  Sums out;
  // Saturating adds clamp at each step, so a different order could change sums that go out of
  // range.
  out.c[0] = _mm_adds_epi16(yTerm, _mm_mulhi_epi16(s1, _mm_set1_epi16(s->k1)));
  out.c[1] = _mm_adds_epi16(_mm_adds_epi16(yTerm, _mm_mulhi_epi16(s1, _mm_set1_epi16(s->k2))),
                            _mm_mulhi_epi16(s2, _mm_set1_epi16(s->k3)));
  out.c[2] = _mm_adds_epi16(yTerm, _mm_mulhi_epi16(s2, _mm_set1_epi16(s->k4)));
  // Offsets are in eighths of an output level, so 4 is half a level. Both halves of a block use
  // the same eight.
  for (int c = 0; c < 3; ++c) out.c[c] = _mm_adds_epi16(out.c[c], lanes(offsets[c]));
  return out;
}

// The arithmetic shift keeps negative sums negative and the pack clamps them: -8 becomes 0, 2400
// becomes 300 and then 255.
__m128i eightBit(__m128i lo, __m128i hi) { return _mm_packus_epi16(_mm_srai_epi16(lo, 3), _mm_srai_epi16(hi, 3)); }

void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

enum class Kind { kFourByte, kAlphaFirst, kSixteenBit };

template <Kind kind>
void convert(const KivoConvertSetup* s, const KivoConvertRow* r) {
  const int16_t* const offsets[3] = {s->offsets[0][r->ditherRow], s->offsets[1][r->ditherRow], s->offsets[2][r->ditherRow]};
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t b = 0; b < r->blocks; ++b) {
    const uint32_t chroma = b * 8;
    // Later blocks find their left neighbour in the previous block's last chroma sample.
    const bool edge = r->leftEdge && b == 0;
    __m128i s1[2], s2[2];
    upsample(r->firstNear + chroma, r->firstFar + chroma, edge, &s1[0], &s1[1]);
    upsample(r->secondNear + chroma, r->secondFar + chroma, edge, &s2[0], &s2[1]);
    const __m128i yBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r->luma + b * 16));
    // Without an alpha plane every pixel is opaque, 255.
    const __m128i alpha = r->alpha ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(r->alpha + b * 16))
                                   : _mm_set1_epi8(-1);
    const Sums lo = channelSums(s, offsets, _mm_unpacklo_epi8(yBytes, zero), s1[0], s2[0]);
    const Sums hi = channelSums(s, offsets, _mm_unpackhi_epi8(yBytes, zero), s1[1], s2[1]);
    if constexpr (kind == Kind::kSixteenBit) {
      const __m128i alphaWords[2] = {_mm_unpacklo_epi8(alpha, zero), _mm_unpackhi_epi8(alpha, zero)};
      // Colour sums are in eighths, so the top is 255 x 8 + 7 = 2047, eleven bits, while alpha has
      // eight; the shifts count from those different widths. With shift 6, a sum of 1600 leaves 25
      // in a five-bit field.
      const __m128i limit = _mm_set1_epi16(2047);
      const Sums* halves[2] = {&lo, &hi};
      for (int h = 0; h < 2; ++h) {
        // An alpha shift of 8 or more leaves no alpha bits in the word.
        __m128i word = _mm_sll_epi16(_mm_srl_epi16(alphaWords[h], _mm_cvtsi32_si128(s->shift[KIVO_CHANNEL_ALPHA])),
                                     _mm_cvtsi32_si128(s->position[KIVO_CHANNEL_ALPHA]));
        for (int c = 0; c < 3; ++c) {
          const __m128i clamped = _mm_min_epi16(_mm_max_epi16(halves[h]->c[c], zero), limit);
          word = _mm_or_si128(word, _mm_sll_epi16(_mm_srl_epi16(clamped, _mm_cvtsi32_si128(s->shift[c])),
                                                  _mm_cvtsi32_si128(s->position[c])));
        }
        store(r->out + b * 32 + h * 16, word);
      }
    } else {
      const __m128i first = eightBit(lo.c[0], hi.c[0]);
      const __m128i green = eightBit(lo.c[1], hi.c[1]);
      const __m128i third = eightBit(lo.c[2], hi.c[2]);
      // Byte pairs (p, q) and (u, v) of each pixel, then the four bytes p q u v.
      const __m128i p = kind == Kind::kAlphaFirst ? alpha : first;
      const __m128i q = kind == Kind::kAlphaFirst ? first : green;
      const __m128i u = kind == Kind::kAlphaFirst ? green : third;
      const __m128i v = kind == Kind::kAlphaFirst ? third : alpha;
      const __m128i pqLo = _mm_unpacklo_epi8(p, q), pqHi = _mm_unpackhi_epi8(p, q);
      const __m128i uvLo = _mm_unpacklo_epi8(u, v), uvHi = _mm_unpackhi_epi8(u, v);
      uint8_t* out = r->out + b * 64;
      // The four stores hold pixels 0-3, 4-7, 8-11 and 12-15, 64 bytes per block.
      store(out, _mm_unpacklo_epi16(pqLo, uvLo));
      store(out + 16, _mm_unpackhi_epi16(pqLo, uvLo));
      store(out + 32, _mm_unpacklo_epi16(pqHi, uvHi));
      store(out + 48, _mm_unpackhi_epi16(pqHi, uvHi));
    }
  }
}

}  // namespace

// The AVX2 converters pass left-edge and lone last blocks to this function and the next, so a
// change to the arithmetic here must be matched there, or blocks within one row will differ.
void KivoConvertFourByteSse2(const KivoConvertSetup* s, const KivoConvertRow* r) { convert<Kind::kFourByte>(s, r); }
void KivoConvertAlphaFirstSse2(const KivoConvertSetup* s, const KivoConvertRow* r) { convert<Kind::kAlphaFirst>(s, r); }
void KivoConvertSixteenBitSse2(const KivoConvertSetup* s, const KivoConvertRow* r) { convert<Kind::kSixteenBit>(s, r); }
