// AVX2 converters of the 4-byte surfaces: two blocks (32 pixels) per step, the first block in the low
// and the second in the high 128 bits of every register, so the lane-wise packs and unpacks keep the
// blocks apart. A lone last block, and the first block of a row at the left edge (which has no
// chroma sample -1 to read), go through the SSE2 converter.
#include <immintrin.h>

#include "kivo/runtime/kivo_convert_kernels.h"

namespace {

// Everything below is forced inline: as calls, the 256-bit values would pass through the stack.
[[gnu::always_inline]] inline __m256i widen16(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }

[[gnu::always_inline]] inline __m256i times3(__m256i v) { return _mm256_add_epi16(_mm256_add_epi16(v, v), v); }

// 3 x near + far of the samples at offset `at`.. of both blocks.
[[gnu::always_inline]] inline __m256i vertical(const uint8_t* nearRow, const uint8_t* farRow, int at) {
  return _mm256_add_epi16(times3(widen16(nearRow + at)), widen16(farRow + at));
}

// Upsampled chroma x 8 of both blocks: lo holds pixels 0-7, hi pixels 8-15 of each block.
[[gnu::always_inline]] inline void upsample(const uint8_t* nearRow, const uint8_t* farRow, __m256i* lo, __m256i* hi) {
  const __m256i v3 = times3(vertical(nearRow, farRow, 0));
  const __m256i even = _mm256_slli_epi16(_mm256_add_epi16(v3, vertical(nearRow, farRow, -1)), 3);
  const __m256i odd = _mm256_slli_epi16(_mm256_add_epi16(v3, vertical(nearRow, farRow, 1)), 3);
  *lo = _mm256_unpacklo_epi16(even, odd);
  *hi = _mm256_unpackhi_epi16(even, odd);
}

[[gnu::always_inline]] inline __m256i lanes(const int16_t* p) { return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }

struct Sums {
  __m256i c[3];
};

// The factors and the row's offsets in registers, loaded once per row: the output stores could alias
// the set-up, so the compiler would otherwise reload them every step.
struct Factors {
  __m256i kY, k1, k2, k3, k4, offsets[3];
};

// The three channel sums, added in the scalar converter's order.
[[gnu::always_inline]] inline Sums channelSums(const Factors& f, __m256i y, __m256i s1, __m256i s2) {
  const __m256i yTerm = _mm256_mulhi_epi16(_mm256_slli_epi16(y, 7), f.kY);
  Sums out;
  out.c[0] = _mm256_adds_epi16(yTerm, _mm256_mulhi_epi16(s1, f.k1));
  out.c[1] = _mm256_adds_epi16(_mm256_adds_epi16(yTerm, _mm256_mulhi_epi16(s1, f.k2)), _mm256_mulhi_epi16(s2, f.k3));
  out.c[2] = _mm256_adds_epi16(yTerm, _mm256_mulhi_epi16(s2, f.k4));
  for (int c = 0; c < 3; ++c) out.c[c] = _mm256_adds_epi16(out.c[c], f.offsets[c]);
  return out;
}

[[gnu::always_inline]] inline __m256i eightBit(__m256i lo, __m256i hi) {
  return _mm256_packus_epi16(_mm256_srai_epi16(lo, 3), _mm256_srai_epi16(hi, 3));
}

[[gnu::always_inline]] inline void store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The blocks [first, first + count) of a row through the SSE2 converter.
template <KivoConvertKernel Sse2>
void convertBlocksSse2(const KivoConvertSetup* s, const KivoConvertRow* r, uint32_t first, uint32_t count) {
  KivoConvertRow part = *r;
  part.luma += first * 16;
  if (part.alpha) part.alpha += first * 16;
  part.firstNear += first * 8, part.firstFar += first * 8;
  part.secondNear += first * 8, part.secondFar += first * 8;
  part.out += first * 64;
  part.blocks = count;
  part.leftEdge = r->leftEdge && first == 0;
  Sse2(s, &part);
}

template <bool alphaFirst>
void convert(const KivoConvertSetup* s, const KivoConvertRow* r) {
  constexpr KivoConvertKernel kSse2 = alphaFirst ? KivoConvertAlphaFirstSse2 : KivoConvertFourByteSse2;
  const Factors f{_mm256_set1_epi16(s->kY),  _mm256_set1_epi16(s->k1), _mm256_set1_epi16(s->k2),
                  _mm256_set1_epi16(s->k3),  _mm256_set1_epi16(s->k4),
                  {lanes(s->offsets[0][r->ditherRow]), lanes(s->offsets[1][r->ditherRow]), lanes(s->offsets[2][r->ditherRow])}};
  const uint8_t *luma = r->luma, *alphaPlane = r->alpha;
  const uint8_t *firstNear = r->firstNear, *firstFar = r->firstFar, *secondNear = r->secondNear, *secondFar = r->secondFar;
  uint8_t* const outRow = r->out;
  const uint32_t blocks = r->blocks;
  const __m256i zero = _mm256_setzero_si256();
  uint32_t b = 0;
  if (r->leftEdge && r->blocks > 0) convertBlocksSse2<kSse2>(s, r, 0, 1), b = 1;
  for (; b + 2 <= blocks; b += 2) {
    const uint32_t chroma = b * 8;
    __m256i s1[2], s2[2];
    upsample(firstNear + chroma, firstFar + chroma, &s1[0], &s1[1]);
    upsample(secondNear + chroma, secondFar + chroma, &s2[0], &s2[1]);
    const __m256i yBytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + b * 16));
    const __m256i alpha =
        alphaPlane ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(alphaPlane + b * 16)) : _mm256_set1_epi8(-1);
    const Sums lo = channelSums(f, _mm256_unpacklo_epi8(yBytes, zero), s1[0], s2[0]);
    const Sums hi = channelSums(f, _mm256_unpackhi_epi8(yBytes, zero), s1[1], s2[1]);
    const __m256i first = eightBit(lo.c[0], hi.c[0]);
    const __m256i green = eightBit(lo.c[1], hi.c[1]);
    const __m256i third = eightBit(lo.c[2], hi.c[2]);
    // Byte pairs (p, q) and (u, v) of each pixel, then the four bytes p q u v; each lane holds the
    // 64 output bytes of its block as four 16-byte pieces.
    const __m256i p = alphaFirst ? alpha : first;
    const __m256i q = alphaFirst ? first : green;
    const __m256i u = alphaFirst ? green : third;
    const __m256i v = alphaFirst ? third : alpha;
    const __m256i pqLo = _mm256_unpacklo_epi8(p, q), pqHi = _mm256_unpackhi_epi8(p, q);
    const __m256i uvLo = _mm256_unpacklo_epi8(u, v), uvHi = _mm256_unpackhi_epi8(u, v);
    const __m256i piece0 = _mm256_unpacklo_epi16(pqLo, uvLo), piece1 = _mm256_unpackhi_epi16(pqLo, uvLo);
    const __m256i piece2 = _mm256_unpacklo_epi16(pqHi, uvHi), piece3 = _mm256_unpackhi_epi16(pqHi, uvHi);
    uint8_t* out = outRow + b * 64;
    store(out, _mm256_permute2x128_si256(piece0, piece1, 0x20));
    store(out + 32, _mm256_permute2x128_si256(piece2, piece3, 0x20));
    store(out + 64, _mm256_permute2x128_si256(piece0, piece1, 0x31));
    store(out + 96, _mm256_permute2x128_si256(piece2, piece3, 0x31));
  }
  if (b < blocks) convertBlocksSse2<kSse2>(s, r, b, blocks - b);
}

}  // namespace

void KivoConvertFourByteAvx2(const KivoConvertSetup* s, const KivoConvertRow* r) { convert<false>(s, r); }
void KivoConvertAlphaFirstAvx2(const KivoConvertSetup* s, const KivoConvertRow* r) { convert<true>(s, r); }
