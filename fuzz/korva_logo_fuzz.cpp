// Draws arbitrary older-format logo streams. Bytes 0 and 1 are the picture's width and height less
// one (1..64 each); the rest is the stream. The picture lies between guard columns and rows that
// must stay untouched, and a refused stream must leave the picture untouched too.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "korvane/korva_logo.h"

namespace {

constexpr uint32_t kGuard = 4;  // pixels on every side
constexpr uint8_t kUntouched = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t width = (data[0] & 63) + 1, height = (data[1] & 63) + 1;
  const uint32_t pitch = (width + 2 * kGuard) * 4;
  std::vector<uint8_t> buffer(size_t(pitch) * (height + 2 * kGuard), kUntouched);
  uint8_t* picture = buffer.data() + size_t(pitch) * kGuard + kGuard * 4;
  const uint32_t drawn = KorvaDrawLogo({data + 2, size - 2}, picture, int32_t(pitch), width, height);
  for (uint32_t y = 0; y < height + 2 * kGuard; ++y) {
    for (uint32_t x = 0; x < width + 2 * kGuard; ++x) {
      const bool inside = y >= kGuard && y < kGuard + height && x >= kGuard && x < kGuard + width;
      const uint8_t* p = &buffer[size_t(y) * pitch + x * 4];
      if (!inside || !drawn) {
        for (int c = 0; c < 4; ++c) {
          if (p[c] != kUntouched) std::abort();
        }
      } else if (p[3] == 0 && (p[0] | p[1] | p[2])) {
        std::abort();  // a clear pixel is all zero
      }
    }
  }
  return 0;
}
