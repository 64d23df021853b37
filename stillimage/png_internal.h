// What the PNG reader and writer share: CRC-32, Adam7 pass geometry, big-endian fields and the
// row kernel table.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t ImgPngCrcUpdate(const uint32_t* table, uint32_t crc, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

inline uint32_t ImgLoadBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline void ImgStoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One pass of an image: every row `firstRow + k * rowStep` below the height, columns `firstColumn +
// k * columnStep` below the width. A non-interlaced image is one pass with steps 1.
struct ImgPngPass {
  uint32_t firstRow, rowStep, firstColumn, columnStep;
  uint32_t width;     // pixels per row of the pass
  uint32_t rows;      // rows of the pass (0 when its width is 0)
  uint64_t rowBytes;  // bytes per row without the filter byte
};

// The passes of an image, 1 or 7; returns their count.
int ImgPngPasses(uint32_t width, uint32_t height, uint32_t bitsPerPixel, bool interlaced, ImgPngPass passes[7]);
// Bytes of all filtered rows (filter bytes included) of the passes.
uint64_t ImgPngFilteredSize(const ImgPngPass* passes, int count);

// Row kernels. Filter types: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth. `bpp` is bytes per complete
// pixel (1 to 8) and `bytes` a multiple of it; `prev` is the previous row of the pass (zeros for its
// first row).
struct ImgPngKernels {
  // Reverses filter `type` (1 to 4) in place over `bytes` bytes.
  void (*unfilter[5])(uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp);
  // Writes row filtered by `type` (0 to 4) to out.
  void (*filter[5])(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp);
  // Sum of min(v, 256 - v) over filtered bytes: the adaptive filter choice's cost.
  uint64_t (*cost)(const uint8_t* filtered, size_t bytes);
  // 4-byte pixels with the first and third bytes exchanged (RGBA <-> BGRA).
  void (*swapRedBlue)(uint8_t* out, const uint8_t* in, size_t pixels);
  // RGB to BGRA with alpha 255, and BGRA to RGB.
  void (*rgbToBgra)(uint8_t* out, const uint8_t* in, size_t pixels);
  void (*bgraToRgb)(uint8_t* out, const uint8_t* in, size_t pixels);
};

void ImgPngKernelsScalar(ImgPngKernels* k);
// Replaces the entries that have an SSSE3 version (only call when the processor has SSSE3).
void ImgPngKernelsSsse3(ImgPngKernels* k);
// The table for this processor, filled once.
const ImgPngKernels& ImgPngKernelsForCpu();
