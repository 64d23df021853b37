// Loads arbitrary bytes as a TGA (information, palette, load into a buffer of at most 256 x 256). TGA
// is read from named files only: the bytes go to a memory file named through /proc. Then encodes a
// row made from the bytes with the run-length coder and demands that it decodes back unchanged.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stillimage/tga.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static int fd = memfd_create("tga_load_fuzz", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();
  ImgTgaInfo info;
  uint8_t palette[1024];
  ImgTgaGetPalette(path.c_str(), palette);
  if (ImgTgaGetInfo(path.c_str(), &info) == IMG_OK && info.width > 0 && info.height > 0) {
    int32_t width = info.width < 256 ? info.width : 256, height = info.height < 256 ? info.height : 256;
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    ImgTgaLoad(path.c_str(), pixels.data(), width * 4, width, height);
    // Upward rows into a buffer one row short.
    if (height > 1) ImgTgaLoad(path.c_str(), &pixels[size_t(width) * size_t(height - 2)], -width * 4, width, height - 1);
  }

  if (size < 2) return 0;
  uint32_t bytesPerPixel = 3 + (data[0] & 1);
  uint32_t count = uint32_t(size - 1) / bytesPerPixel;
  if (count == 0) return 0;
  std::vector<uint8_t> encoded(size_t(count) * (bytesPerPixel + 1));
  encoded.resize(ImgTgaRleRow(encoded.data(), data + 1, count, bytesPerPixel));
  std::vector<uint8_t> back(size_t(count) * bytesPerPixel);
  if (ImgTgaUnRleRow(back.data(), encoded.data(), encoded.size(), count, bytesPerPixel) != int64_t(encoded.size()) ||
      std::memcmp(back.data(), data + 1, back.size()) != 0)
    std::abort();
  return 0;
}
