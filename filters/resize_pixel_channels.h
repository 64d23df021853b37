// One channel at a time: the conversions of the pixel kernels, shared by the scalar kernels and the
// tails of the vector ones. Internal to the pixel kernels.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "filters/half_float.h"
#include "filters/resize_pixel_kernels.h"

namespace resize_pixel {

constexpr float kInv255 = 0.003921569f;       // nearest float to 1/255
constexpr float kInv65535 = 1.5259022e-5f;    // 65537 / 2^32
constexpr uint32_t kSrgbMinBits = 0x39000000;  // 2^-13: at or below encodes as 0
constexpr uint32_t kAlmostOneBits = 0x3F7FFFFF;  // 0.99999994: above encodes as 255

// Working channel k of a pixel reads memory position kDecodeOrder[group][k]; memory position m of an
// encoded pixel takes working channel kEncodeOrder[group][m].
constexpr int kDecodeOrder[5][4] = {{0, 1, 2, 3}, {2, 1, 0, 3}, {1, 2, 3, 0}, {3, 2, 1, 0}, {1, 0, 3, 2}};
constexpr int kEncodeOrder[5][4] = {{0, 1, 2, 3}, {2, 1, 0, 3}, {3, 0, 1, 2}, {3, 2, 1, 0}, {1, 0, 3, 2}};
// Channels a group's pixels are permuted in (memory order: one value at a time).
constexpr int kGroupChannels[5] = {1, 4, 4, 4, 2};

// Where a decode or encode member sits in the grid and how many channels its pixels have.
struct MemberShape {
  int group, column, channels;
};
constexpr MemberShape ShapeOf(int member) {
  if (member == RESIZE_CODEC_SRGB8_LINA2) return {RESIZE_GROUP_PLAIN, RESIZE_COLUMN_SRGB8_LINA, 2};
  const int group = member / RESIZE_CODEC_COLUMNS, column = member % RESIZE_CODEC_COLUMNS;
  if (group == RESIZE_GROUP_PLAIN && column == RESIZE_COLUMN_SRGB8_LINA) return {group, column, 4};
  return {group, column, kGroupChannels[group]};
}

inline float FloatFromBits(uint32_t u) { return std::bit_cast<float>(u); }
inline uint32_t BitsOfFloat(float f) { return std::bit_cast<uint32_t>(f); }

// truncation of clamp(v, 0, top); NaN gives 0 and +inf the top, as min and max give them in the
// vector forms (max(v, 0) takes 0 unless v > 0).
inline uint32_t TruncateClamped(float v, float top) {
  if (!(v > 0.0f)) v = 0.0f;
  if (v > top) v = top;
  return uint32_t(v);
}

inline uint8_t EncodeU8(float c) { return uint8_t(TruncateClamped(c * 255.0f + 0.5f, 255.0f)); }
inline uint8_t EncodeU8Raw(float c) { return uint8_t(TruncateClamped(c + 0.5f, 255.0f)); }
inline uint16_t EncodeU16(float c) { return uint16_t(TruncateClamped(c * 65535.0f + 0.5f, 65535.0f)); }
inline uint16_t EncodeU16Raw(float c) { return uint16_t(TruncateClamped(c + 0.5f, 65535.0f)); }

// The sRGB8 encode: clamp to [2^-13, 0.99999994] (NaN to the low end), then a linear piece of the
// segment table indexed by exponent and the top mantissa bits.
inline uint8_t EncodeSrgb8(float c) {
  const float lo = FloatFromBits(kSrgbMinBits), hi = FloatFromBits(kAlmostOneBits);
  if (!(c > lo)) c = lo;
  if (c > hi) c = hi;
  const uint32_t u = BitsOfFloat(c);
  const uint32_t e = FLOAT_TO_SRGB8_TABLE[(u - kSrgbMinBits) >> 20];
  const uint32_t t = (u >> 12) & 0xFF;
  return uint8_t((((e >> 16) << 9) + t * (e & 0xFFFF)) >> 16);
}

inline uint16_t LoadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void StoreU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline float LoadF32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreF32(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

// Decodes stored value `index` of a row of the column's type; alpha selects the linear rule of the
// sRGB-with-linear-alpha column.
template <int Column>
inline float DecodeValue(const uint8_t* in, int64_t index, bool alpha) {
  if constexpr (Column == RESIZE_COLUMN_U8) return float(in[index]) * kInv255;
  if constexpr (Column == RESIZE_COLUMN_U8_RAW) return float(in[index]);
  if constexpr (Column == RESIZE_COLUMN_U16) return float(LoadU16(in + 2 * index)) * kInv65535;
  if constexpr (Column == RESIZE_COLUMN_U16_RAW) return float(LoadU16(in + 2 * index));
  if constexpr (Column == RESIZE_COLUMN_SRGB8_LINA)
    return alpha ? float(in[index]) * kInv255 : SRGB_TO_LINEAR_TABLE[in[index]];
  if constexpr (Column == RESIZE_COLUMN_SRGB8) return SRGB_TO_LINEAR_TABLE[in[index]];
  if constexpr (Column == RESIZE_COLUMN_FLOAT) return LoadF32(in + 4 * index);
  if constexpr (Column == RESIZE_COLUMN_HALF) return HalfToFloat(LoadU16(in + 2 * index));
}

template <int Column>
inline void EncodeValue(uint8_t* out, int64_t index, float c, bool alpha) {
  if constexpr (Column == RESIZE_COLUMN_U8) out[index] = EncodeU8(c);
  if constexpr (Column == RESIZE_COLUMN_U8_RAW) out[index] = EncodeU8Raw(c);
  if constexpr (Column == RESIZE_COLUMN_U16) StoreU16(out + 2 * index, EncodeU16(c));
  if constexpr (Column == RESIZE_COLUMN_U16_RAW) StoreU16(out + 2 * index, EncodeU16Raw(c));
  if constexpr (Column == RESIZE_COLUMN_SRGB8_LINA) out[index] = alpha ? EncodeU8(c) : EncodeSrgb8(c);
  if constexpr (Column == RESIZE_COLUMN_SRGB8) out[index] = EncodeSrgb8(c);
  if constexpr (Column == RESIZE_COLUMN_FLOAT) StoreF32(out + 4 * index, c);
  if constexpr (Column == RESIZE_COLUMN_HALF) StoreU16(out + 2 * index, FloatToHalf(c));
}

// One pixel of Channels values at value index i, permuted by Group (Channels 1: one value, no
// alpha; the last channel of a pixel is alpha).
template <int Column, int Group, int Channels>
inline void DecodePixel(float* out, const uint8_t* in, int64_t i) {
  float v[Channels];
  for (int k = 0; k < Channels; ++k)
    v[k] = DecodeValue<Column>(in, i + kDecodeOrder[Group][k], Channels > 1 && k == Channels - 1);
  for (int k = 0; k < Channels; ++k) out[i + k] = v[k];
}

// Reads the whole pixel before writing it, so that an encode in place never reads its own output.
template <int Column, int Group, int Channels>
inline void EncodePixel(uint8_t* out, const float* in, int64_t i) {
  float v[Channels];
  for (int k = 0; k < Channels; ++k) v[k] = in[i + kEncodeOrder[Group][k]];
  for (int m = 0; m < Channels; ++m)
    EncodeValue<Column>(out, i + m, v[m], Channels > 1 && kEncodeOrder[Group][m] == Channels - 1);
}

// The two-channel alpha kernels on one pixel (the vector forms' tails).
// (V, A) read at in, (V, A, V x A) written at out; the reads come first, so out may overlap in.
inline void AlphaWeight2Pixel(float* out, const float* in) {
  const float v = in[0], a = in[1];
  out[0] = v, out[1] = a, out[2] = v * a;
}
// (V, A, V x A) read at in, (V, A) written at out.
inline void AlphaUnweight2Pixel(float* out, const float* in) {
  const float a = in[1];
  const float v = a >= RESIZE_MIN_ALPHA ? in[2] / a : in[0];
  out[0] = v, out[1] = a;
}
inline void Premultiply2Pixel(float* p) { p[0] = p[0] * p[1]; }
inline void Unpremultiply2Pixel(float* p) {
  if (p[1] >= RESIZE_MIN_ALPHA) p[0] = p[0] / p[1];
}

}  // namespace resize_pixel
