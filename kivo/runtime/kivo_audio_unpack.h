// Unpacking of grouped-sign runs of the audio decoder: count magnitudes of `width` bits (1 to 15)
// from bit magPos of base, then one sign bit for each non-zero magnitude from bit signPos; coefficient
// i becomes +-magnitude * scale[i]. Both forms return the bit position after the signs and give the
// same floats. The caller guarantees that 64-bit loads up to the signs' end stay readable, and for the
// SSSE3 form 16-byte loads from every group of eight magnitudes as well
// (KIVO_AUDIO_UNPACK_VECTOR_SLACK bits past the run).
#pragma once

#include <cstdint>

constexpr uint64_t KIVO_AUDIO_UNPACK_VECTOR_SLACK = 128;

using KivoAudioUnpackFn = uint64_t (*)(const uint8_t* base, uint64_t magPos, uint64_t signPos, uint32_t width,
                                       uint32_t count, const float* scale, float* out);

uint64_t KivoAudioUnpackGroupedScalar(const uint8_t* base, uint64_t magPos, uint64_t signPos, uint32_t width,
                                      uint32_t count, const float* scale, float* out);
// Eight magnitudes and their signs per step with one byte shuffle; the tail goes to the scalar form.
uint64_t KivoAudioUnpackGroupedSsse3(const uint8_t* base, uint64_t magPos, uint64_t signPos, uint32_t width,
                                     uint32_t count, const float* scale, float* out);

// n bits (n <= 57) at bit pos of base, least significant first, by one 64-bit little-endian load.
inline uint32_t KivoAudioPeekBits(const uint8_t* base, uint64_t pos, uint32_t n) {
  uint64_t word;
  __builtin_memcpy(&word, base + (pos >> 3), 8);
  return uint32_t((word >> (pos & 7)) & ((uint64_t(1) << n) - 1));
}
