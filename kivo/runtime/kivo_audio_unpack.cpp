#include "kivo/runtime/kivo_audio_unpack.h"

#include <array>
#include <bit>
#include <cstddef>
#include <utility>

namespace {

// +-magnitude * scale, negative when negative is 1; +0 for magnitude 0 with any sign.
inline float Coefficient(uint32_t magnitude, uint32_t negative, float scale) {
  return std::bit_cast<float>(std::bit_cast<uint32_t>(float(magnitude) * scale) ^ (negative << 31));
}

// Grouped signs of one width: a step takes the magnitudes of one load (eight of up to 7 bits, four of
// 8 to 15 bits) and up to that many sign bits of another; the remainder goes to the scalar form.
template <uint32_t Width>
uint64_t UnpackGrouped(const uint8_t* base, uint64_t magPos, uint64_t signPos, uint32_t, uint32_t count,
                       const float* scale, float* out) {
  constexpr uint32_t kStep = Width < 8 ? 8 : 4;
  constexpr uint64_t kMask = (uint64_t(1) << Width) - 1;
  uint32_t i = 0;
  for (; i + kStep <= count; i += kStep, magPos += kStep * Width) {
    uint64_t bits = KivoAudioLoadBits(base, magPos);
    // Four 15-bit magnitudes take 60 bits, up to 3 more than one load holds: take them from byte 8.
    if constexpr (kStep * Width > 57) bits |= (uint64_t(base[(magPos >> 3) + 8]) << 1) << (63 - (magPos & 7));
    uint32_t signs = KivoAudioPeekBits(base, signPos, kStep);
    uint32_t used = 0;
    for (uint32_t j = 0; j < kStep; ++j) {
      uint32_t magnitude = uint32_t(bits >> (j * Width) & kMask);
      uint32_t nonZero = magnitude != 0;
      out[i + j] = Coefficient(magnitude, (signs >> used) & nonZero, scale[i + j]);
      used += nonZero;
    }
    signPos += used;
  }
  return KivoAudioUnpackGroupedScalar(base, magPos, signPos, Width, count - i, scale + i, out + i);
}

template <std::size_t... Widths>
constexpr std::array<KivoAudioUnpackFn, sizeof...(Widths)> GroupedRoutines(std::index_sequence<Widths...>) {
  return {UnpackGrouped<uint32_t(Widths)>...};
}

// Indexed by width; width 0 (all magnitudes 0) is never asked for but decodes correctly.
constexpr auto kGroupedByWidth = GroupedRoutines(std::make_index_sequence<16>());

}  // namespace

uint64_t KivoAudioUnpackGroupedScalar(const uint8_t* base, uint64_t magPos, uint64_t signPos, uint32_t width,
                                      uint32_t count, const float* scale, float* out) {
  for (uint32_t i = 0; i < count; ++i, magPos += width) {
    uint32_t magnitude = KivoAudioPeekBits(base, magPos, width);
    out[i] = Coefficient(magnitude, magnitude ? KivoAudioPeekBits(base, signPos, 1) : 0, scale[i]);
    signPos += magnitude != 0;
  }
  return signPos;
}

uint64_t KivoAudioUnpackGroupedByWidth(const uint8_t* base, uint64_t magPos, uint64_t signPos, uint32_t width,
                                       uint32_t count, const float* scale, float* out) {
  return kGroupedByWidth[width](base, magPos, signPos, width, count, scale, out);
}

uint64_t KivoAudioUnpackInlineScalar(const uint8_t* base, uint64_t pos, uint32_t width, uint32_t count,
                                     const float* scale, float* out) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t magnitude = KivoAudioPeekBits(base, pos, width);
    pos += width;
    out[i] = Coefficient(magnitude, magnitude ? KivoAudioPeekBits(base, pos, 1) : 0, scale[i]);
    pos += magnitude != 0;
  }
  return pos;
}

uint64_t KivoAudioUnpackInline(const uint8_t* base, uint64_t pos, uint32_t width, uint32_t count,
                               const float* scale, float* out) {
  uint32_t i = 0;
  if (width <= 13) {
    const uint64_t mask = (uint64_t(1) << width) - 1;
    for (; i + 4 <= count; i += 4) {
      uint64_t bits = KivoAudioLoadBits(base, pos);
      uint32_t used = 0;
      for (uint32_t j = 0; j < 4; ++j) {
        uint32_t magnitude = uint32_t(bits >> used & mask);
        used += width;
        uint32_t nonZero = magnitude != 0;
        out[i + j] = Coefficient(magnitude, uint32_t(bits >> used) & nonZero, scale[i + j]);
        used += nonZero;
      }
      pos += used;
    }
  }
  return KivoAudioUnpackInlineScalar(base, pos, width, count - i, scale + i, out + i);
}
