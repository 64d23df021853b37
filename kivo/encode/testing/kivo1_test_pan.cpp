/*
 * Scales a photo slightly larger than the picture, then cuts frames from it at an offset that
 * moves with the frame number, giving smooth sub-pixel motion. Loading comes first: on failure the
 * photo stays empty, and the frame function reads it without checking.
 */
#include "kivo/encode/testing/kivo1_test_pan.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/testing/test_temp_folder.h"

Kivo1TestPan Kivo1TestLoadPan(uint32_t width, uint32_t height) {
  Kivo1TestPan pan;
  pan.width = width;
  pan.height = height;
  const char* photo = "/usr/share/wallpapers/Autumn/contents/images/1280x800.jpg";
  if (std::FILE* f = std::fopen(photo, "rb"))
    std::fclose(f);
  else
    return pan;
  // The spare two pixels keep the room non-zero for the modulo below, and the right and lower
  // neighbours inside the photo, even for widths under 8.
  pan.photoWidth = width + width / 8 + 2;
  pan.photoHeight = height + height / 8 + 2;
  TestTempFolder tmp;
  const std::string raw = tmp.Name("photo.rgb");
  const std::string cmd = "MAGICK_THREAD_LIMIT=1 convert '" + std::string(photo) + "' -resize " +
                          std::to_string(pan.photoWidth) + "x" + std::to_string(pan.photoHeight) +
                          "! -depth 8 'rgb:" + raw + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return pan;
  const std::string bytes = tmp.Read("photo.rgb");
  if (bytes.size() != size_t{pan.photoWidth} * pan.photoHeight * 3) return pan;
  pan.photo.assign(bytes.begin(), bytes.end());
  return pan;
}

std::vector<uint8_t> Kivo1TestPanFrame(const Kivo1TestPan& pan, uint32_t n, int alphaMode) {
  std::vector<uint8_t> out(size_t{pan.width} * pan.height * 4);
  // Offsets in 1/256 pixel, wrapping inside the room the photo leaves.
  const uint32_t roomX = (pan.photoWidth - pan.width - 1) * 256, roomY = (pan.photoHeight - pan.height - 1) * 256;
  // Width 640 gives a room of 81 * 256; frame 1 has ox = 351, one whole pixel plus 95/256.
  const uint32_t ox = (n * 351) % roomX, oy = (n * 105) % roomY;
  const uint32_t fx = ox & 255, fy = oy & 255;
  for (uint32_t y = 0; y < pan.height; ++y)
    for (uint32_t x = 0; x < pan.width; ++x) {
      const uint8_t* p = pan.photo.data() + ((size_t{y} + (oy >> 8)) * pan.photoWidth + x + (ox >> 8)) * 3;
      const size_t down = size_t{pan.photoWidth} * 3;
      uint8_t* o = out.data() + (size_t{y} * pan.width + x) * 4;
      for (int k = 0; k < 3; ++k) {
        const uint32_t top = p[k] * (256 - fx) + p[k + 3] * fx, bottom = p[down + k] * (256 - fx) + p[down + k + 3] * fx;
        // The four weights sum to 65536, so 32768 rounds to nearest; 2 - k turns RGB into BGR.
        o[2 - k] = uint8_t((top * (256 - fy) + bottom * fy + 32768) >> 16);
      }
      // Modes other than 0 and 2 give a diagonal ramp, moving by 3 per frame.
      o[3] = alphaMode == 0 ? 255 : alphaMode == 2 ? 200 : uint8_t((x + y + 3 * n) & 255);
    }
  return out;
}
