// Loads arbitrary bytes as a PNG from memory (scan, palette, load into a buffer of at most 256 x 256),
// then saves the bytes as a small image and demands that it loads back unchanged. The first four
// bytes choose width, height, writer flags and alpha for the round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stillimage/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ImgSource source{nullptr, data, static_cast<uint32_t>(size)};
  ImgPngInfo info;
  if (ImgPngScan(source, &info, nullptr) == IMG_OK) {
    int32_t width = info.width < 256 ? info.width : 256, height = info.height < 256 ? info.height : 256;
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    ImgPngLoadFrom(source, pixels.data(), width * 4, width, height);
    uint8_t palette[1024];
    ImgPngPaletteFrom(source, palette);
  }

  if (size < 5) return 0;
  int32_t width = 1 + data[0] % 24, height = 1 + data[1] % 24, flags = data[2];
  bool alpha = data[3] & 1;
  std::vector<uint32_t> image(size_t(width) * size_t(height));
  for (size_t i = 0; i < image.size(); ++i) {
    uint32_t p = 0;
    for (int b = 0; b < 4; ++b) p = p << 8 | data[4 + (4 * i + b) % (size - 4)];
    image[i] = alpha ? p : p | 0xFF000000;
  }
  void* block = nullptr;
  uint32_t blockSize = 0;
  ImgPngRows rows{image.data(), width * 4, width, height, alpha};
  if (ImgPngSaveFrom({nullptr, &block, &blockSize}, nullptr, &rows, flags, 0, nullptr) != IMG_OK) return 0;
  std::vector<uint32_t> back(image.size());
  int32_t code = ImgPngLoadFrom({nullptr, block, blockSize}, back.data(), width * 4, width, height);
  std::free(block);
  if (code != IMG_OK || back != image) std::abort();
  return 0;
}
