// BMP reading and writing. The reader takes Windows (any header of 40 bytes or more) and OS/2 bitmaps
// of 1, 4, 8, 16, 24 and 32 bits, uncompressed, RLE8, RLE4 or with bit fields, into an ImgDescriptor
// (4-bit files into 8-bit descriptors, 16- and 32-bit files into 24-bit ones). The writer stores a
// descriptor's rectangle as an uncompressed BMP, or RLE8 for 8 bits.
#pragma once

#include <cstdint>

#include "stillimage/image_frame.h"

// The file's 40-byte info header as the reader normalises it: biSize 40 for an OS/2 header,
// biHeight positive, biSizeImage, biClrUsed and biClrImportant filled when the file leaves them 0.
using ImgBmpInfo = ImgBitmapHeader;

// The largest image the reader accepts (bytes of padded rows); larger ones give IMG_NO_MEMORY.
constexpr uint64_t IMG_BMP_MAX_IMAGE_BYTES = uint64_t{1} << 31;

// By path.
int32_t ImgBmpGetInfo(const char* path, ImgBmpInfo* info);
// Fills up to 256 entries blue, green, red, 0; returns how many (0 for 16 bits and more).
int32_t ImgBmpGetPalette(const char* path, uint8_t* palette);
// Fills the part of the image that the descriptor's rectangle covers, and its palette.
int32_t ImgBmpLoad(const char* path, ImgDescriptor* descriptor);
// rle: RLE8, for 8-bit descriptors only (else IMG_UNSUPPORTED).
int32_t ImgBmpSave(const char* path, ImgDescriptor* descriptor, int32_t rle);

// The general forms over a path or a memory block, and to a path or a memory block.
int32_t ImgBmpReadHeader(const ImgSource& source, ImgBmpInfo* info);
int32_t ImgBmpPaletteFrom(const ImgSource& source, uint8_t* palette);
int32_t ImgBmpLoadFrom(const ImgSource& source, ImgDescriptor* descriptor);
int32_t ImgBmpSaveFrom(const ImgTarget& target, ImgDescriptor* descriptor, int32_t rle);

// Row codecs. ImgBmpReadPixels decodes the rows of the open source (positioned at the pixel data)
// that the thread's BMP state describes into the descriptor's rectangle.
int32_t ImgBmpReadPixels(const ImgBmpInfo& info, ImgDescriptor* descriptor);
// Writes the rectangle's rows, bottom row first, through the thread's BMP binding.
int32_t ImgBmpWriteRows(ImgDescriptor* descriptor, int32_t rle);
// Encodes `count` bytes as one RLE8 row ending with 0 0; returns the bytes written (at most
// 2 * count + 2 * (count / 255 + 1) + 2).
uint32_t ImgBmpRle8Row(uint8_t* output, const uint8_t* row, uint32_t count);
// `count` literal bytes: 0, count, the bytes (padded to even) for 3 or more, else (1, byte) pairs.
uint32_t ImgBmpLiteralRun(uint32_t count, uint8_t* output, const uint8_t* bytes);
