// TGA reading and writing, on named files only. The reader takes colour-mapped, true-colour and grey
// images, plain or run-length encoded, and delivers 32-bit blue, green, red, alpha rows. The writer
// stores such rows as a true-colour TGA (24-bit, or 32-bit with alpha), plain or run-length encoded,
// with a 46-byte image id "Palmet Image" and the TGA 2.0 footer.
#pragma once

#include <cstdint>

#include "stillimage/image_frame.h"

// The header as read (13 int32).
struct ImgTgaInfo {
  int32_t idLength;
  int32_t width, height;
  int32_t colourMapType;
  int32_t imageType;        // low 3 bits: 1 colour-mapped, 2 true colour, 3 grey; bit 3: run-length encoded
  int32_t colourMapBits;    // bits per colour-map entry
  int32_t xOrigin, yOrigin;
  int32_t pixelDepth;
  int32_t alphaBits;        // descriptor & 15
  int32_t descriptorHigh;   // descriptor >> 4: bit 1 is the top-left origin
  int32_t interleave;       // descriptor & 0xC0
  int32_t descriptorDepth;  // 8 for 8-bit pixels, else 24
};

// Where the colour map and the pixels sit in the file.
struct ImgTgaLayout {
  int32_t colourMapLength;
  int32_t colourMapBits;
  int32_t pixelOffset;      // 18 + id length (+ the colour map when present)
  int32_t colourMapOffset;  // 18 + id length when a colour map is present, else 0
};

int32_t ImgTgaGetInfo(const char* path, ImgTgaInfo* info);
// Fills up to 256 entries blue, green, red, 0; returns how many (0 when the image has no colour map).
int32_t ImgTgaGetPalette(const char* path, uint8_t* palette);
// Fills min(image, buffer) columns and rows of the top-down destination; leaves the rest untouched.
// A file that ends inside its pixels loads the rows it holds and returns IMG_OK.
int32_t ImgTgaLoad(const char* path, void* destination, int32_t pitch, int32_t width, int32_t height);
// Rows of 32-bit blue, green, red, alpha pixels, top row first; the pitch may be negative.
int32_t ImgTgaSaveBuffer(const char* path, const void* rows, int32_t pitch, int32_t width, int32_t height,
                         int32_t rle, int32_t alpha);

// The general forms (layout may be null).
int32_t ImgTgaReadHeader(const char* path, ImgTgaInfo* info, ImgTgaLayout* layout);
int32_t ImgTgaReadPalette(const char* path, const ImgTgaInfo& info, const ImgTgaLayout& layout, uint8_t* palette);

// Row codecs. ImgTgaRleRow encodes `count` pixels of `bytesPerPixel` bytes into packets of at most
// 128 pixels and returns the bytes written (at most count * (bytesPerPixel + 1)).
uint32_t ImgTgaRleRow(uint8_t* output, const uint8_t* pixels, uint32_t count, uint32_t bytesPerPixel);
// Decodes `count` pixels from at most `available` input bytes and returns the input bytes consumed,
// or -1 when the input ends first. A packet that runs past the row is split: its header in the input
// is rewritten to what remains, at the position the returned count leads the next row to.
int64_t ImgTgaUnRleRow(uint8_t* output, uint8_t* input, uint64_t available, uint32_t count, uint32_t bytesPerPixel);
