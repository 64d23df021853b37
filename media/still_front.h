// The still-image front as the input reader needs it: describe a still file and load it as 32-bit
// B, G, R, A rows. This build reads PNG; every other type answers "unknown type" (-4).
#pragma once

#include <cstdint>

// StillType.
enum StillType : int32_t {
  STILL_TYPE_PNG = 1,
  STILL_TYPE_TGA = 2,
  STILL_TYPE_TIF = 3,
  STILL_TYPE_BMP = 4,
  STILL_TYPE_JPEG = 5,
};

constexpr int32_t STILL_ERROR_NULL = -42;
constexpr int32_t STILL_ERROR_SIZE = -1;
constexpr int32_t STILL_ERROR_TYPE = -4;

struct ImageInfo {
  int32_t type;  // StillType
  int32_t width, height;
  int32_t bitsPerChannel;  // 8 or 16
  int32_t hasAlpha;
  int32_t isGrey;
  int32_t paletteCount;     // 0 to 256
  uint8_t palette[256][4];  // B, G, R, 255
};

// Describes a file: as the type hint when that succeeds, else as the type its first bytes show.
// 0 on success, else a negative code.
int32_t StillGetInfo(const char* name, int32_t typeHint, ImageInfo* info);
// Loads min(image, buffer) rows and columns into the top-down destination; a given info supplies the
// type hint and receives the description.
int32_t StillLoad(const char* name, void* destination, int32_t pitch, int32_t width, int32_t height, ImageInfo* info);
