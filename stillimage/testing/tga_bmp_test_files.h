// BMP and TGA files built field by field, for the tests and the fuzz seed writer: layouts our own
// writers never make.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

void PutLe16(Bytes& b, uint32_t v);
void PutLe32(Bytes& b, uint32_t v);

struct BmpHeader {
  int32_t width = 1, height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t headerSize = 40;  // 12: OS/2
  uint32_t clrUsed = 0;
  std::vector<uint32_t> masks = {};  // at header bytes 40-51 (or just after a 40-byte header)
};

// File header, info header (of headerSize bytes, or more with masks), palette, pixels.
Bytes Bmp(const BmpHeader& h, const Bytes& palette, const Bytes& pixels);

struct TgaHeader {
  uint8_t imageType = 2, depth = 24, descriptor = 0;
  uint16_t width = 1, height = 1;
  uint8_t mapType = 0, mapBits = 0;
  uint16_t mapLength = 0;
  uint8_t idLength = 0;
};

// The 18-byte header, idLength bytes of id, then `rest` (colour map and pixels).
Bytes Tga(const TgaHeader& h, const Bytes& rest);
