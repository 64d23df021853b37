// Describes and loads arbitrary bytes through the still-image front. Byte 0 is the type hint (0 to 6:
// none, each type, and an unknown one); the rest is the file, held in a memory file so that nothing
// touches the disk. Images are loaded into rows of at most 256 x 256, top-down and bottom-up.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "media/still_front.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  static const int fd = memfd_create("still", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size > 1 && pwrite(fd, data + 1, size - 1, 0) != ssize_t(size - 1)) return 0;
  char name[64];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  ImageInfo info{}, sniffed{};
  if (StillGetInfo(name, data[0] % 7, &info) != 0) return 0;
  // The DIB-backed types allocate the whole image; keep the fuzzer's memory to its logic. The second
  // load, given no type, describes the file as its first bytes show, which may be another image than
  // the hinted type's (a JPEG inside a file that starts as a BMP).
  const auto large = [](const ImageInfo& i) { return int64_t{i.width} * i.height > (int64_t{1} << 22); };
  if (large(info) || (StillGetInfo(name, 0, &sniffed) == 0 && large(sniffed))) return 0;
  const int32_t width = std::clamp(info.width, 1, 256), height = std::clamp(info.height, 1, 256);
  std::vector<uint8_t> rows(size_t(width) * height * 4);
  const int32_t pitch = width * 4;
  info.type = data[0] % 7;
  StillLoad(name, rows.data(), pitch, width, height, &info);
  StillLoad(name, rows.data() + size_t(height - 1) * pitch, -pitch, width, height, nullptr);
  return 0;
}
