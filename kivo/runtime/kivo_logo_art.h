// The built-in logo as a path stream, and the allocator seam the logo's tests use.
//
// Stream layout (integers are LEB128 varints, signed ones zigzag-coded):
//   design width, design height (signed);
//   a byte with the paint count (14), then the paints: a stop-count byte; for more than one stop the
//   axis x0, y0, x1, y1 (signed, design units); per stop 4 bytes: position, c0, c1, c2 (each / 255);
//   a byte with the shape count (27), then the shapes: a byte with the paint index in bits 0-6 and
//   the even-odd flag in bit 7, then commands until a zero byte: 1 move to and 2 line to, each with
//   dx, dy; 3 cubic with three pairs (first control point from the current point, second control
//   point from the first, end point from the second). Each shape starts at (0, 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int32_t kLogoDesignWidth = 24622;
inline constexpr int32_t kLogoDesignHeight = 24922;
inline constexpr uint32_t kLogoPaintCount = 14;
inline constexpr uint32_t kLogoShapeCount = 27;

std::span<const uint8_t> LogoPathStream();

// Writes bytes and varints (signed ones zigzag-coded) of a logo stream at compile time.
template <uint32_t Capacity>
struct LogoStreamBytes {
  uint8_t bytes[Capacity]{};
  uint32_t size = 0;

  constexpr void Byte(uint32_t value) { bytes[size++] = uint8_t(value); }
  constexpr void Unsigned(uint32_t value) {
    while (value >= 0x80) {
      Byte((value & 0x7F) | 0x80);
      value >>= 7;
    }
    Byte(value);
  }
  constexpr void Signed(int32_t value) { Unsigned((uint32_t(value) << 1) ^ uint32_t(value >> 31)); }
};

// Reads bytes and varints of a logo stream; anything past the end, or a varint longer than 5 bytes,
// marks the reader bad and reads as 0.
struct LogoStreamReader {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  bool bad = false;

  uint32_t Byte() {
    if (at >= bytes.size()) {
      bad = true;
      return 0;
    }
    return bytes[at++];
  }
  uint32_t Unsigned() {
    uint32_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      const uint32_t b = Byte();
      value |= (b & 0x7F) << shift;
      if (!(b & 0x80)) return value;
    }
    bad = true;
    return 0;
  }
  int32_t Signed() {
    const uint32_t v = Unsigned();
    return int32_t(v >> 1) ^ -int32_t(v & 1);
  }
};

// Every block the logo code takes comes through this function; tests swap it to make one fail.
extern void* (*LogoAllocate)(uint64_t size);
