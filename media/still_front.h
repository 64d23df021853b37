// The still-image front: tells what a still file is, describes it in one ImageInfo record, loads any
// supported still (PNG, TGA, TIFF, BMP, JPEG) into caller-owned rows of 32-bit B, G, R, A pixels, and
// saves such rows as a 24-bit BMP or a JPEG. It never shows a message: every failure is a result code.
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

// The front's own result codes; any other negative value is the still-image library's, passed on.
constexpr int32_t STILL_ERROR_NULL = -42;     // a null argument
constexpr int32_t STILL_ERROR_SIZE = -1;      // a zero width or height, or a pitch too small for the width
constexpr int32_t STILL_ERROR_TYPE = -4;      // an unknown type
constexpr int32_t STILL_ERROR_TGA = -25;      // a TGA layout the front does not take

// Zeroed before it is filled.
struct ImageInfo {
  int32_t type;  // StillType
  int32_t width, height;
  int32_t bitsPerChannel;  // 8 or 16
  int32_t hasAlpha;
  int32_t isGrey;
  int32_t paletteCount;     // 0 to 256
  uint8_t palette[256][4];  // B, G, R, 255
};

// Destination and source rows: 4 bytes a pixel B, G, R, A; row i (top row 0) at base + i × pitch,
// where the pitch may be negative but its magnitude is at least width × 4.

// Describes a file: as the type hint (above 0) when that succeeds, else as the type its first bytes show.
int32_t StillGetInfo(const char* name, int32_t typeHint, ImageInfo* info);
// Describes a file as the given type.
int32_t StillInfoByType(int32_t type, const char* name, ImageInfo* info);
// Loads min(image, buffer) rows and columns into the destination and leaves the rest untouched; a
// given info supplies the type hint in its type field and receives the description.
int32_t StillLoad(const char* name, void* destination, int32_t pitch, int32_t width, int32_t height, ImageInfo* info);
// BMP and JPEG loading through a bottom-up image of the file's size (1, 8 or 24 bits); `info` is the
// file's description.
int32_t StillLoadDib(int32_t type, const char* name, const ImageInfo* info, void* destination, int32_t pitch,
                     int32_t width, int32_t height);
// Save the rows as a 24-bit uncompressed BMP, or as a JPEG at quality 1 to 100; alpha is dropped.
int32_t StillSaveBmp(const char* name, const void* rows, int32_t pitch, int32_t width, int32_t height);
int32_t StillSaveJpeg(const char* name, const void* rows, int32_t pitch, int32_t width, int32_t height,
                      int32_t quality);
