// Loads arbitrary bytes as a TIFF from memory (directory, palette, loads into 1-, 8-, 16-, 24- and
// 32-bit descriptors of at most 256 x 256, of the first and the second page), then demands that an LZW
// encoding of the bytes decodes back to them, in rows of a length the first byte chooses.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "stillimage/tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ImgSource source{nullptr, data, static_cast<uint32_t>(size)};
  uint8_t palette[1024];
  ImgTiffPaletteFrom(source, palette, -1, 0);
  for (int32_t page : {-1, 1}) {
    ImgTiffDirectory dir;
    if (ImgTiffReadDirectoryFrom(source, &dir, page, 1) != IMG_OK) continue;
    int32_t width = dir.width > 0 && dir.width < 256 ? dir.width : 256;
    int32_t height = dir.height > 0 && dir.height < 256 ? dir.height : 256;
    for (int32_t depth : {1, 8, 16, 24, 32}) {
      ImgDescriptor descriptor, alpha;
      if (ImgDescriptorAlloc(&descriptor, width, height, depth) != IMG_OK) continue;
      if (ImgDescriptorAlloc(&alpha, width, height, 8) != IMG_OK) std::abort();
      ImgTiffLoadDescriptor(source, &descriptor, page, 1, &alpha);
      ImgDescriptorFree(&descriptor);
      ImgDescriptorFree(&alpha);
    }
  }
  if (size == 0 || size > 65536) return 0;
  auto state = std::make_unique<ImgTiffLzwState>();
  std::vector<uint8_t> packed(size * 3 / 2 + 32), back;
  uint32_t n = ImgTiffLzwEncode(state.get(), data, static_cast<uint32_t>(size), packed.data());
  if (n > packed.size()) std::abort();
  // Rows of a length taken from the data, so that strings cross row ends in every way.
  uint32_t rowBytes = 1 + data[0] % static_cast<uint32_t>(size), rows = static_cast<uint32_t>(size) / rowBytes;
  auto decoder = ImgTiffLzwDecoderCreate(rowBytes);
  uint32_t at = 0;
  auto read = [&](uint8_t* buffer, uint32_t bytes) {
    uint32_t got = std::min(bytes, n - at);
    std::memcpy(buffer, packed.data() + at, got);
    at += got;
    return got;
  };
  int64_t got = ImgTiffLzwDecodeStrip(decoder.get(), read, rows,
                                      [&](uint32_t, uint8_t* row) { back.insert(back.end(), row, row + rowBytes); });
  if (got != rows || std::memcmp(back.data(), data, back.size()) != 0) std::abort();
  return 0;
}
