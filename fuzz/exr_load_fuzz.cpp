// OpenEXR parsing from memory. The first byte chooses: 0 a whole file (the header sizes the output,
// at most 256 x 256 pixels, then it is read with channels by name and by position), 1 the attribute
// list alone (the next byte is the version flags), 2 one PIZ chunk (the next three bytes give the
// width, line count and channel types).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "media/exr_image.h"
#include "media/exr_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0] % 3;
  ++data, --size;
  auto header = std::make_unique<ExrHeader>();
  if (mode == 0) {
    if (size < 8 || ExrParseHeader(header.get(), data[5], data + 8, size - 8, nullptr) != EXR_OK) return 0;
    const int64_t width = ExrDataWidth(header.get()), height = ExrDataHeight(header.get());
    ExrFreeHeader(header.get());
    if (width * height > 256 * 256) return 0;
    std::vector<float> out(size_t(width * height) * 4);
    for (const char* order : {"B;G;R;A", "1;2;3;0"}) {
      uint32_t badLines = 0;
      ExrLoadFromMemory(out.data(), int32_t(width), int32_t(height), data, size, order, nullptr, &badLines);
      if (badLines > uint64_t(height)) std::abort();  // the count of black lines is at most the height
    }
  } else if (mode == 1) {
    if (size < 1) return 0;
    if (ExrParseHeader(header.get(), data[0], data + 1, size - 1, nullptr) == EXR_OK) ExrFreeHeader(header.get());
  } else {
    if (size < 3) return 0;
    const int32_t width = 1 + data[0] % 64, lines = 1 + data[1] % 32, channels = 1 + (data[2] & 3);
    int32_t types[4];
    size_t bytesPerPixel = 0;
    for (int32_t c = 0; c < channels; ++c) {
      types[c] = (data[2] >> (2 + 2 * c)) % 3;
      bytesPerPixel += types[c] == EXR_PIXEL_HALF ? 2 : 4;
    }
    const size_t expected = size_t(width) * size_t(lines) * bytesPerPixel;
    std::vector<uint8_t> out(expected);
    ExrPizScratch scratch;
    ExrDecodePiz(data + 3, size - 3, expected, types, channels, width, lines, out.data(), &scratch);
  }
  return 0;
}
