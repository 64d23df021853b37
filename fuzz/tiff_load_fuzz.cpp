// Loads arbitrary bytes as a TIFF from memory (directory, palette, loads into 1-, 8-, 16-, 24- and
// 32-bit descriptors of at most 256 x 256, of the first and the second page), then demands that an LZW
// encoding of the bytes decodes back to them.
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
  std::vector<uint8_t> packed(size * 3 / 2 + 32), back(size);
  uint32_t n = ImgTiffLzwEncode(state.get(), data, static_cast<uint32_t>(size), packed.data());
  if (n > packed.size()) std::abort();
  if (ImgTiffLzwDecodeStrip(packed.data(), n, back.data(), static_cast<uint32_t>(size)) != int64_t(size)) std::abort();
  if (std::memcmp(back.data(), data, size) != 0) std::abort();
  return 0;
}
