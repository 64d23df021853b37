// Loads arbitrary bytes as a BMP from memory (header, palette, load into a descriptor of at most
// 256 x 256 of the depth the file asks for, and of a wrong depth), then saves a small descriptor
// made from the bytes, plain and RLE8, and demands that it loads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "stillimage/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ImgSource source{nullptr, data, static_cast<uint32_t>(size)};
  ImgBmpInfo info;
  uint8_t palette[1024];
  ImgBmpPaletteFrom(source, palette);
  if (ImgBmpReadHeader(source, &info) == IMG_OK) {
    int32_t width = info.width < 256 ? info.width : 256, height = info.height < 256 ? info.height : 256;
    int32_t depth = info.bitCount == 1 ? 1 : info.bitCount <= 8 ? 8 : 24;
    for (int32_t d : {depth, depth == 24 ? 8 : 24}) {
      ImgDescriptor descriptor;
      if (ImgDescriptorAlloc(&descriptor, width, height, d) != IMG_OK) continue;
      if (size > 0 && width > 2 && height > 2) {  // a rectangle inside the block
        descriptor.left = data[0] % 3, descriptor.top = data[size - 1] % 3;
      }
      ImgBmpLoadFrom(source, &descriptor);
      ImgDescriptorFree(&descriptor);
    }
  }

  if (size < 5) return 0;
  int32_t width = 1 + data[0] % 40, height = 1 + data[1] % 20;
  int32_t depth = data[2] % 3 == 0 ? 1 : data[2] % 3 == 1 ? 8 : 24;
  int32_t rle = depth == 8 && (data[3] & 1);
  ImgDescriptor image;
  if (ImgDescriptorAlloc(&image, width, height, depth) != IMG_OK) std::abort();
  size_t bytes = size_t(image.rowBytes) * size_t(height);
  for (size_t i = 0; i < bytes; ++i) image.pixels[i] = data[4 + i % (size - 4)];
  void* block = nullptr;
  uint32_t blockSize = 0;
  if (ImgBmpSaveFrom({nullptr, &block, &blockSize}, &image, rle) != IMG_OK) std::abort();
  ImgDescriptor back;
  if (ImgDescriptorAlloc(&back, width, height, depth) != IMG_OK) std::abort();
  int32_t code = ImgBmpLoadFrom({nullptr, block, blockSize}, &back);
  std::free(block);
  // Row padding is not image data: compare the image bits of each row.
  uint32_t rowBits = uint32_t(width) * uint32_t(depth);
  bool same = code == IMG_OK;
  for (int32_t y = 0; y < height && same; ++y) {
    const uint8_t* a = ImgDescriptorRow(&image, y);
    const uint8_t* b = ImgDescriptorRow(&back, y);
    same = std::memcmp(a, b, rowBits / 8) == 0 &&
           (rowBits % 8 == 0 || ((a[rowBits / 8] ^ b[rowBits / 8]) & (0xFF00 >> (rowBits % 8))) == 0);
  }
  ImgDescriptorFree(&image);
  ImgDescriptorFree(&back);
  if (!same) std::abort();
  return 0;
}
