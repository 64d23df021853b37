#include "media/still_front.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "stillimage/png.h"

namespace {

int32_t InfoByType(int32_t type, const char* name, ImageInfo* info) {
  std::memset(info, 0, sizeof *info);
  info->type = type;
  info->bitsPerChannel = 8;
  if (type != STILL_TYPE_PNG) return STILL_ERROR_TYPE;
  ImgPngInfo png;
  if (int32_t result = ImgPngGetInfo(name, &png); result < 0) return result;
  info->width = png.width;
  info->height = png.height;
  if (png.bitDepth == 16) info->bitsPerChannel = 16;
  info->hasAlpha = (png.colourType & 4) || png.trnsPresent;
  info->isGrey = png.colourType == 0 || png.colourType == 4;
  if (png.colourType == 3) {
    uint8_t palette[256 * 4];
    if (ImgPngGetPalette(name, palette) > 0) {
      info->paletteCount = 1 << (png.bitDepth < 8 ? png.bitDepth : 8);
      for (int32_t i = 0; i < 256; ++i) {
        std::memcpy(info->palette[i], palette + 4 * i, 3);
        info->palette[i][3] = 255;
      }
    }
  }
  return 0;
}

// The type the first bytes show; a file that does not open counts as TGA.
int32_t Sniff(const char* name) {
  uint8_t head[16] = {};
  ssize_t n = 0;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    n = read(fd, head, sizeof head);
    close(fd);
  }
  if (n >= 8 && head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') return STILL_TYPE_PNG;
  if (n >= 2 && head[0] == 'B' && head[1] == 'M') return STILL_TYPE_BMP;
  if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return STILL_TYPE_JPEG;
  if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 0x2A && head[3] == 0) ||
                 (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 0x2A)))
    return STILL_TYPE_TIF;
  return STILL_TYPE_TGA;
}

int32_t Describe(const char* name, int32_t typeHint, ImageInfo* info) {
  int32_t result = STILL_ERROR_TYPE;
  if (typeHint > 0 && (result = InfoByType(typeHint, name, info)) == 0) return 0;
  const int32_t sniffed = Sniff(name);
  if (typeHint > 0 && sniffed == typeHint) return result;
  return InfoByType(sniffed, name, info);
}

}  // namespace

int32_t StillGetInfo(const char* name, int32_t typeHint, ImageInfo* info) {
  if (!name || !info) return STILL_ERROR_NULL;
  return Describe(name, typeHint, info);
}

int32_t StillLoad(const char* name, void* destination, int32_t pitch, int32_t width, int32_t height, ImageInfo* info) {
  if (!name || !destination) return STILL_ERROR_NULL;
  if (width <= 0 || height <= 0 || std::abs(int64_t(pitch)) < int64_t(width) * 4) return STILL_ERROR_SIZE;
  ImageInfo local{};
  ImageInfo* described = info ? info : &local;
  if (int32_t result = Describe(name, described->type, described); result != 0) return result;
  return ImgPngLoad(name, destination, pitch, width, height);
}
