// PNG reading and writing. The reader delivers 32-bit blue, green, red, alpha rows whatever the
// file's colour type and depth (16-bit samples give their high byte), with Adam7 interlacing and
// tRNS transparency applied. The writer stores such rows as an 8-bit RGB or RGBA PNG. Format faults
// return IMG_PNG_FAULT with the detail (IMG_PNG_...) in the thread's last error.
#pragma once

#include <cstdint>

#include "stillimage/image_frame.h"

// Layout codes: the 15 valid pairs of colour type and bit depth.
enum : int32_t {
  IMG_PNG_GREY1, IMG_PNG_GREY2, IMG_PNG_GREY4, IMG_PNG_GREY8, IMG_PNG_GREY16,
  IMG_PNG_RGB8, IMG_PNG_RGB16,
  IMG_PNG_PALETTE1, IMG_PNG_PALETTE2, IMG_PNG_PALETTE4, IMG_PNG_PALETTE8,
  IMG_PNG_GREY_ALPHA8, IMG_PNG_GREY_ALPHA16,
  IMG_PNG_RGBA8, IMG_PNG_RGBA16,
};

struct ImgPngInfo {
  int32_t width, height;
  int32_t bitDepth;         // 1, 2, 4, 8 or 16
  int32_t descriptorDepth;  // the depth an ImgDescriptor would need
  int32_t colourType;       // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  int32_t interlaced;
  int32_t layout;           // IMG_PNG_GREY1 ...
  int32_t channels;
  int32_t bitsPerPixel;
  int32_t rowBytes;
  int32_t trnsPresent;
  uint16_t trnsValues[3];   // grey, or red, green, blue; palette: index of the lowest alpha
  int32_t trnsCount;        // 1 for a palette image, else the bytes kept (at most 6)
  int32_t bkgdPresent;
  uint8_t bkgd[6];
  int32_t bkgdLength;
  uint32_t gamma;
  uint32_t physX, physY;
  uint8_t physUnit;
  uint8_t sbit[4];
  int32_t offsX, offsY;
  uint8_t offsUnit;
};

// What the scan finds beside ImgPngInfo. `textKeyword` is kept across scans (null: look for none).
struct ImgPngScanRecord {
  uint32_t idatOffset, idatLength;  // first IDAT chunk's data
  uint32_t plteOffset, plteLength;
  uint32_t textOffset, textLength;  // value of the tEXt chunk with the keyword
  const char* textKeyword;
  uint32_t paletteTrnsCount;
  uint8_t paletteTrns[256];
};

// Information, palette and load by path.
int32_t ImgPngGetInfo(const char* path, ImgPngInfo* info);
// Fills up to 256 entries blue, green, red, 0; returns how many (0 without PLTE).
int32_t ImgPngGetPalette(const char* path, uint8_t* palette);
// Fills min(image, buffer) columns and rows of the top-down destination; leaves the rest untouched.
int32_t ImgPngLoad(const char* path, void* destination, int32_t pitch, int32_t width, int32_t height);

// The general forms over a path or a memory block.
int32_t ImgPngScan(const ImgSource& source, ImgPngInfo* info, ImgPngScanRecord* scan);
int32_t ImgPngPaletteFrom(const ImgSource& source, uint8_t* palette);
int32_t ImgPngLoadFrom(const ImgSource& source, void* destination, int32_t pitch, int32_t width, int32_t height);

// The largest decoded image the reader accepts (bytes of filtered rows); larger ones fail with
// IMG_NO_MEMORY and last error IMG_PNG_MEMORY before anything is allocated.
constexpr uint64_t IMG_PNG_MAX_IMAGE_BYTES = uint64_t{1} << 31;

// Writer flags: bit 0 Adam7; (flags & 14): 0 adaptive, 2 None, 4 Sub, 6 Up, 8 Average, 10 Paeth
// ((flags & 15) >= 12: None); bits 4 to 7 the DEFLATE level 0 to 12 (0 means 6).
constexpr int32_t IMG_PNG_DEFAULT_FLAGS = 42;  // Paeth, level 2, no interlacing

// Rows of 32-bit blue, green, red, alpha pixels, top row first; the pitch may be negative.
struct ImgPngRows {
  const void* rows;
  int32_t pitch;
  int32_t width, height;
  int32_t alpha;  // nonzero: RGBA, else RGB
};


int32_t ImgPngSaveBuffer(const char* path, const void* rows, int32_t pitch, int32_t width, int32_t height,
                         int32_t flags, int32_t alpha);
// Exactly one of descriptor and rows is given. transparency 1 with a key writes tRNS.
int32_t ImgPngSaveFrom(const ImgTarget& target, ImgDescriptor* descriptor, const ImgPngRows* rows, int32_t flags,
                       int32_t transparency, const uint32_t* key);

// A new 256-entry CRC-32 table (polynomial 0xEDB88320, reflected), or null; the caller frees it.
uint32_t* ImgPngCrcTable();
