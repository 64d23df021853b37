// Reads arbitrary bytes as a JPEG from memory: the header pass, decodes into 8- and 24-bit
// descriptors of at most 256 x 256 (one with strip rows set), and the TIFF table hooks on the same
// bytes. Then saves a small image built from the bytes and demands that it decodes. The first four
// bytes choose width, height, quality and grey for the round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "stillimage/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const ImgSource source{nullptr, data, static_cast<uint32_t>(size)};
  ImgJpegInfo info;
  // Frames of more than 4 Mpix are refused by size alone; the cap keeps the target exploring logic.
  if (ImgJpegReadInfo(source, &info) == IMG_OK && info.width > 0 && info.height > 0 &&
      int64_t(info.width) * info.height <= (int64_t{1} << 22)) {
    const int32_t width = info.width < 256 ? info.width : 256, height = info.height < 256 ? info.height : 256;
    for (int32_t depth : {8, 24}) {
      ImgDescriptor d;
      if (ImgDescriptorAlloc(&d, width, height, depth) != IMG_OK) continue;
      if (depth == 24 && size) ImgJpegSetStripRows(8u << (data[size - 1] % 4));
      ImgJpegDecode(source, &d, 0, depth == 24 && size > 1 ? data[size - 2] : 0);
      ImgDescriptorFree(&d);
    }
  }
  ImgJpegTableSlot dc[4] = {}, ac[4] = {}, quant[4] = {};
  ImgJpegRecordHuffmanTables(data, uint32_t(size), 0, dc, ac);
  ImgJpegRecordQuantTables(data, uint32_t(size), 0, quant);

  if (size < 5) return 0;
  const int32_t width = 1 + data[0] % 24, height = 1 + data[1] % 24, quality = data[2] % 102 - 1;
  const bool grey = data[3] & 1;
  ImgDescriptor image;
  if (ImgDescriptorAlloc(&image, width, height, grey ? 8 : 24) != IMG_OK) std::abort();
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < image.rowBytes; ++x) ImgDescriptorRow(&image, y)[x] = data[4 + size_t(y * image.rowBytes + x) % (size - 4)];
  void* block = nullptr;
  uint32_t blockSize = 0;
  if (ImgJpegEncode({nullptr, &block, &blockSize}, &image, quality, 0) != IMG_OK) std::abort();
  ImgDescriptor back;
  if (ImgDescriptorAlloc(&back, width, height, grey ? 8 : 24) != IMG_OK) std::abort();
  const int32_t code = ImgJpegDecode({nullptr, block, blockSize}, &back, 0, 0);
  std::free(block);
  ImgDescriptorFree(&back);
  ImgDescriptorFree(&image);
  if (code != IMG_OK) std::abort();
  return 0;
}
