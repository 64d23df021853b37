// The packed YCbCr formats of the ProRes decoder (2vuy, v216, w216, r408, y408, v408, y416, r4fl): the
// mapping of a decoded sample to each format's component, and the alpha a format carries when the
// picture decodes none. A sample is the component code minus half the code range at the transform's
// precision (8 bits for the 8-bit formats, 10 for w216, 13 for v216, y416 and r4fl).
#pragma once

#include <algorithm>
#include <cstdint>

inline int32_t ProResClamp(int32_t v, int32_t low, int32_t high) { return std::min(std::max(v, low), high); }

// 8-bit formats: 2vuy and v408 keep 0 and 255 free; r408's luma starts at the video black level.
inline uint8_t ProResPacked2vuy(int32_t s) { return uint8_t(ProResClamp(s + 128, 1, 254)); }
inline uint8_t ProResPackedV408(int32_t s) { return uint8_t(ProResClamp(s + 128, 1, 254)); }
inline uint8_t ProResPackedR408Luma(int32_t s) { return uint8_t(ProResClamp(s + 112, 0, 239)); }
inline uint8_t ProResPackedFull8(int32_t s) { return uint8_t(ProResClamp(s + 128, 0, 255)); }  // r408 chroma, y408

// 16-bit formats: v216 and y416 from 13-bit samples (low three bits 0), w216 the 10-bit codes 4 to 1019
// in the top ten bits.
inline uint16_t ProResPackedV216(int32_t s) { return uint16_t(8 * (ProResClamp(s, -4096, 4095) + 4096)); }
inline uint16_t ProResPackedW216(int32_t s) { return uint16_t(64 * (ProResClamp(s, -508, 507) + 512)); }

// r4fl: (code - 512) / 8160 for luma and code / 8160 for chroma, multiplied by the nearest float to
// 1 / 8160; the clamp at 4064 makes the largest chroma exactly 1.0.
inline constexpr float kProResR4flScale = float(1.0 / 8160);
inline float ProResPackedR4flLuma(int32_t s) { return float(ProResClamp(s, -4096, 4064) + 3584) * kProResR4flScale; }
inline float ProResPackedR4flChroma(int32_t s) { return float(ProResClamp(s, -4096, 4064) + 4096) * kProResR4flScale; }

// Alpha without an alpha plane.
inline constexpr uint8_t kProResOpaque8 = 255;      // r408, y408
inline constexpr uint8_t kProResOpaqueV408 = 235;   // v408: video-range white
inline constexpr uint16_t kProResOpaque16 = 65535;  // y416
inline constexpr float kProResOpaqueFloat = 1.0f;   // r4fl
