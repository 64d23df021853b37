// Unpacking of the coefficient runs of the audio decoder. A run holds count magnitudes of `width` bits
// (1 to 15); coefficient i becomes +-magnitude * scale[i], and +0 for a zero magnitude.
//
// Grouped signs: all magnitudes from bit magPos of base, then one sign bit for each non-zero magnitude
// from bit signPos. Every form returns the bit position after the signs and gives the same floats.
// The caller guarantees that 64-bit loads up to the signs' end stay readable, and for the SSSE3 form
// 16-byte loads from every group of eight magnitudes as well (KIVO_AUDIO_UNPACK_VECTOR_SLACK bits
// past the run).
//
// Inline signs: each magnitude from bit pos is followed, when not 0, by its sign bit. Both forms return
// the bit position after the run; the caller guarantees 64-bit loads up to the run's end.
#pragma once

#include <cstdint>

constexpr uint64_t KIVO_AUDIO_UNPACK_VECTOR_SLACK = 128;

using KivoAudioUnpackFn = uint64_t (*)(const uint8_t* base, uint64_t magPos, uint64_t signPos, uint32_t width,
                                       uint32_t count, const float* scale, float* out);

// One magnitude per load; the reference form and the tail of the others.
uint64_t KivoAudioUnpackGroupedScalar(const uint8_t* base, uint64_t magPos, uint64_t signPos, uint32_t width,
                                      uint32_t count, const float* scale, float* out);
// A routine per width: widths 1 to 7 take eight magnitudes per load, widths 8 to 15 four.
uint64_t KivoAudioUnpackGroupedByWidth(const uint8_t* base, uint64_t magPos, uint64_t signPos, uint32_t width,
                                       uint32_t count, const float* scale, float* out);
// Eight magnitudes and their signs per step with one byte shuffle; the tail goes to the scalar form.
uint64_t KivoAudioUnpackGroupedSsse3(const uint8_t* base, uint64_t magPos, uint64_t signPos, uint32_t width,
                                     uint32_t count, const float* scale, float* out);

using KivoAudioUnpackInlineFn = uint64_t (*)(const uint8_t* base, uint64_t pos, uint32_t width, uint32_t count,
                                             const float* scale, float* out);

// One load per magnitude and one per sign; the reference form, and the reader of widths 14 and 15.
uint64_t KivoAudioUnpackInlineScalar(const uint8_t* base, uint64_t pos, uint32_t width, uint32_t count,
                                     const float* scale, float* out);
// Four coefficients per load for widths up to 13 (four magnitudes and signs take at most 56 bits).
uint64_t KivoAudioUnpackInline(const uint8_t* base, uint64_t pos, uint32_t width, uint32_t count,
                               const float* scale, float* out);

// The 64 bits from bit pos of base, least significant first, of which the low 64 - (pos & 7) are
// valid: one 64-bit little-endian load.
inline uint64_t KivoAudioLoadBits(const uint8_t* base, uint64_t pos) {
  uint64_t word;
  __builtin_memcpy(&word, base + (pos >> 3), 8);
  return word >> (pos & 7);
}

// n bits (n <= 57) at bit pos of base.
inline uint32_t KivoAudioPeekBits(const uint8_t* base, uint64_t pos, uint32_t n) {
  return uint32_t(KivoAudioLoadBits(base, pos) & ((uint64_t(1) << n) - 1));
}
