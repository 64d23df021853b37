/*
 * Describes, loads and saves still images, handing each type to its own codec. StillGetInfo and
 * StillLoad both pass through Describe, which tries the caller's type first and the file's first
 * bytes second; StillInfoByType then clears the record and the type's describer fills it. PNG, TGA
 * and TIFF decode straight into the caller's 32-bit rows, while BMP and JPEG go through a
 * temporary bitmap, both when loaded and when saved. Nothing is kept between calls, and 0 means
 * success.
 */
#include "media/still_front.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/file_paths.h"
#include "stillimage/bmp.h"
#include "stillimage/jpeg.h"
#include "stillimage/png.h"
#include "stillimage/tga.h"
#include "stillimage/tiff.h"

namespace {

// The pitch may be negative, so its magnitude counts. The sums are 64-bit because width * 4
// overflows 32 bits from 536,870,912 pixels on. A width of 45 needs at least 180 bytes.
bool RowsFit(int32_t pitch, int32_t width, int32_t height) {
  return width > 0 && height > 0 && std::llabs(int64_t{pitch}) >= int64_t{width} * 4;
}

// The base is the address of row 0 even when the pitch is negative: with -16, row 2 lies 32 bytes
// before it.
uint8_t* Row(void* base, int32_t pitch, int32_t row) {
  return static_cast<uint8_t*>(base) + ptrdiff_t{pitch} * row;
}

// Copies a library palette (B, G, R, unused) into the record with alpha 255; answers whether every
// entry is grey.
bool TakePalette(ImageInfo* info, const uint8_t* palette, int32_t count) {
  bool grey = true;
  info->paletteCount = count;
  // All 256 entries are copied, so the palette must hold 1,024 bytes even for a small count. Only
  // the first count entries decide the grey answer.
  for (int32_t i = 0; i < 256; ++i) {
    std::memcpy(info->palette[i], palette + 4 * i, 3);
    info->palette[i][3] = 255;
    if (i < count) grey = grey && palette[4 * i] == palette[4 * i + 1] && palette[4 * i + 1] == palette[4 * i + 2];
  }
  return grey;
}

int32_t DescribePng(const char* name, ImageInfo* info) {
  ImgPngInfo png;
  if (int32_t result = ImgPngGetInfo(name, &png); result < 0) return result;
  info->width = png.width;
  info->height = png.height;
  // Depths below 8 keep the 8 that StillInfoByType has set.
  if (png.bitDepth == 16) info->bitsPerChannel = 16;
  // Bit 4 is set in colour types 4 and 6, which store alpha; a tRNS chunk gives alpha to the other
  // types.
  info->hasAlpha = (png.colourType & 4) || png.trnsPresent;
  info->isGrey = png.colourType == 0 || png.colourType == 4;
  if (png.colourType == 3) {
    uint8_t palette[256 * 4] = {};
    // The count follows from the bit depth, so 4 bits give 16 entries. isGrey keeps the value
    // taken from the colour type.
    if (ImgPngGetPalette(name, palette) > 0) TakePalette(info, palette, 1 << (png.bitDepth < 8 ? png.bitDepth : 8));
  }
  return 0;
}

int32_t DescribeTga(const char* name, ImageInfo* info) {
  ImgTgaInfo tga;
  if (int32_t result = ImgTgaGetInfo(name, &tga); result < 0) return result;
  // The mask drops the run-length bit, so types 9, 10 and 11 count as 1, 2 and 3.
  const int32_t kind = tga.imageType & 7, depth = tga.pixelDepth;
  // Sniff answers TGA for whatever it does not recognise, so this test also turns away files of
  // other kinds. Indexed and grey images must have 8 bits, true colour 16, 24 or 32.
  const bool taken = (kind == 1 || kind == 2 || kind == 3) && tga.interleave == 0 && tga.width != 0 &&
                     tga.height != 0 && (depth == 8 || depth == 16 || depth == 24 || depth == 32) &&
                     (kind != 1 || (tga.colourMapType == 1 && depth == 8)) && (kind != 2 || depth != 8) &&
                     (kind != 3 || depth == 8);
  if (!taken) return STILL_ERROR_TGA;
  info->width = tga.width;
  info->height = tga.height;
  info->hasAlpha = depth == 32 && tga.alphaBits != 0;
  info->isGrey = kind == 3;
  if (kind == 1) {
    uint8_t palette[256 * 4] = {};
    // An indexed image is grey only if all 256 entries are; when no palette can be read, isGrey
    // stays 0.
    if (ImgTgaGetPalette(name, palette) > 0) info->isGrey = TakePalette(info, palette, 256);
  }
  return 0;
}

int32_t DescribeTiff(const char* name, ImageInfo* info) {
  ImgTiffInfo tiff;
  if (int32_t result = ImgTiffGetInfo(name, &tiff); result < 0) return result;
  info->width = tiff.width;
  info->height = tiff.height;
  if (tiff.bitsPerSample == 16) info->bitsPerChannel = 16;
  const bool grey = tiff.photometric == 0 || tiff.photometric == 1;
  // Alpha is one sample beyond the colour: a fourth for RGB, a second for grey.
  info->hasAlpha = (tiff.samplesPerPixel == 4 && tiff.photometric == 2) || (tiff.samplesPerPixel == 2 && grey);
  info->isGrey = grey;
  if (tiff.photometric == 3) {
    uint8_t palette[256 * 4] = {};
    if (ImgTiffGetPalette(name, palette) > 0) TakePalette(info, palette, 256);
  }
  return 0;
}

int32_t DescribeBmp(const char* name, ImageInfo* info) {
  ImgBmpInfo bmp;
  if (int32_t result = ImgBmpGetInfo(name, &bmp); result < 0) return result;
  info->width = bmp.width;
  // A negative height marks a BMP stored top-down; the record takes the magnitude.
  info->height = bmp.height < 0 ? -bmp.height : bmp.height;
  if (bmp.bitCount <= 8) {
    uint8_t palette[256 * 4] = {};
    if (ImgBmpGetPalette(name, palette) > 0) info->isGrey = TakePalette(info, palette, 1 << bmp.bitCount);
  }
  return 0;
}

int32_t DescribeJpeg(const char* name, ImageInfo* info) {
  ImgJpegInfo jpeg;
  if (int32_t result = ImgJpegGetInfo(name, &jpeg); result < 0) return result;
  info->width = jpeg.width;
  info->height = jpeg.height;
  info->isGrey = jpeg.components == 1;
  return 0;
}

// The type the first bytes show; a file that does not open counts as TGA.
int32_t Sniff(const char* name) {
  uint8_t head[16] = {};
  ssize_t n = 0;
  if (int fd = PathOpenForReading(name); fd >= 0) {
    n = read(fd, head, sizeof head);
    close(fd);
  }
  // The signature is 8 bytes long, so a shorter file is not PNG, though only four bytes are
  // compared.
  if (n >= 8 && head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') return STILL_TYPE_PNG;
  if (n >= 2 && head[0] == 'B' && head[1] == 'M') return STILL_TYPE_BMP;
  if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return STILL_TYPE_JPEG;
  // The number 42 in either byte order, little-endian after II and big-endian after MM.
  if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 0x2A && head[3] == 0) ||
                 (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 0x2A)))
    return STILL_TYPE_TIF;
  return STILL_TYPE_TGA;
}

// A wrong hint is not fatal: a PNG file hinted as TGA fails there and is then described as PNG. A
// hint of 0 goes straight to the first bytes.
int32_t Describe(const char* name, int32_t typeHint, ImageInfo* info) {
  int32_t result = STILL_ERROR_TYPE;
  if (typeHint > 0 && (result = StillInfoByType(typeHint, name, info)) == 0) return 0;
  const int32_t sniffed = Sniff(name);
  // The same describer would only run again, so its first error is returned.
  if (typeHint > 0 && sniffed == typeHint) return result;
  return StillInfoByType(sniffed, name, info);
}

// Copies the rows into a 24-bit bottom-up image and hands it to the saver.
template <class Save>
int32_t SaveThroughDib(const void* rows, int32_t pitch, int32_t width, int32_t height, Save save) {
  if (!rows) return STILL_ERROR_NULL;
  if (!RowsFit(pitch, width, height)) return STILL_ERROR_SIZE;
  ImgDescriptor dib;
  if (int32_t result = ImgDescriptorAlloc(&dib, width, height, 24); result != 0) return result;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* source = Row(const_cast<void*>(rows), pitch, y);
    uint8_t* target = ImgDescriptorRow(&dib, y);
    // The fourth byte of each pixel is dropped, so alpha is not saved.
    for (int32_t x = 0; x < width; ++x) std::memcpy(target + 3 * x, source + 4 * x, 3);
  }
  const int32_t result = save(&dib);
  ImgDescriptorFree(&dib);
  return result;
}

}  // namespace

// Clearing comes first, so nothing of a failed attempt with another type remains. The describers
// rely on these presets and write only what differs. Neither pointer is checked here.
int32_t StillInfoByType(int32_t type, const char* name, ImageInfo* info) {
  std::memset(info, 0, sizeof *info);
  info->type = type;
  info->bitsPerChannel = 8;
  switch (type) {
    case STILL_TYPE_PNG: return DescribePng(name, info);
    case STILL_TYPE_TGA: return DescribeTga(name, info);
    case STILL_TYPE_TIF: return DescribeTiff(name, info);
    case STILL_TYPE_BMP: return DescribeBmp(name, info);
    case STILL_TYPE_JPEG: return DescribeJpeg(name, info);
    default: return STILL_ERROR_TYPE;
  }
}

int32_t StillGetInfo(const char* name, int32_t typeHint, ImageInfo* info) {
  if (!name || !info) return STILL_ERROR_NULL;
  return Describe(name, typeHint, info);
}

int32_t StillLoad(const char* name, void* destination, int32_t pitch, int32_t width, int32_t height, ImageInfo* info) {
  if (!name || !destination) return STILL_ERROR_NULL;
  if (!RowsFit(pitch, width, height)) return STILL_ERROR_SIZE;
  ImageInfo local{};
  ImageInfo* described = info ? info : &local;
  // The record's type is read as the hint, so a caller passing info must set it beforehand, to 0
  // when the type is unknown.
  if (int32_t result = Describe(name, described->type, described); result != 0) return result;
  switch (described->type) {
    case STILL_TYPE_PNG: return ImgPngLoad(name, destination, pitch, width, height);
    case STILL_TYPE_TGA: return ImgTgaLoad(name, destination, pitch, width, height);
    case STILL_TYPE_TIF: return ImgTiffLoad(name, destination, pitch, width, height);
    // Only BMP and JPEG get here, since Describe fails for unknown types.
    default: return StillLoadDib(described->type, name, described, destination, pitch, width, height);
  }
}

// The record must describe this same file: its size shapes the bitmap and, for JPEG, isGrey picks
// the depth.
int32_t StillLoadDib(int32_t type, const char* name, const ImageInfo* info, void* destination, int32_t pitch,
                     int32_t width, int32_t height) {
  if (!name || !info || !destination) return STILL_ERROR_NULL;
  if (!RowsFit(pitch, width, height)) return STILL_ERROR_SIZE;
  int32_t depth;
  if (type == STILL_TYPE_BMP) {
    ImgBmpInfo bmp;
    if (int32_t result = ImgBmpGetInfo(name, &bmp); result < 0) return result;
    // A 4-bit file is loaded into an 8-bit bitmap, a 16-bit or 32-bit one into 24 bits.
    depth = bmp.bitCount == 1 ? 1 : bmp.bitCount <= 8 ? 8 : 24;
  } else if (type == STILL_TYPE_JPEG) {
    depth = info->isGrey ? 8 : 24;
  } else {
    return STILL_ERROR_TYPE;
  }
  ImgDescriptor dib;
  if (int32_t result = ImgDescriptorAlloc(&dib, info->width, info->height, depth); result != 0) return result;
  const int32_t result = type == STILL_TYPE_BMP ? ImgBmpLoad(name, &dib) : ImgJpegLoad(name, &dib);
  if (result == 0) {
    // Only the part common to image and destination is written: no scaling, and pixels beyond the
    // image keep their old content.
    const int32_t rows = info->height < height ? info->height : height;
    const int32_t columns = info->width < width ? info->width : width;
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* source = ImgDescriptorRow(&dib, y);
      uint8_t* target = Row(destination, pitch, y);
      for (int32_t x = 0; x < columns; ++x, target += 4) {
        // In 1-bit rows the leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right
        // by 5.
        const uint8_t* colour = depth == 24 ? source + 3 * x
                                : depth == 8 ? dib.palette + 4 * source[x]
                                             : dib.palette + 4 * (source[x / 8] >> (7 - x % 8) & 1);
        std::memcpy(target, colour, 3);
        target[3] = 255;
      }
    }
  }
  ImgDescriptorFree(&dib);
  return result;
}

int32_t StillSaveBmp(const char* name, const void* rows, int32_t pitch, int32_t width, int32_t height) {
  return SaveThroughDib(rows, pitch, width, height, [&](ImgDescriptor* dib) { return ImgBmpSave(name, dib, 0); });
}

int32_t StillSaveJpeg(const char* name, const void* rows, int32_t pitch, int32_t width, int32_t height,
                      int32_t quality) {
  // The quality goes to the codec unchecked.
  return SaveThroughDib(rows, pitch, width, height,
                        [&](ImgDescriptor* dib) { return ImgJpegSave(name, dib, quality); });
}
