/*
 * Builds BMP and TGA files in memory, writing the header fields as given so that they may disagree
 * with the data that follows. Sizes and offsets in the BMP file header come from the bytes really
 * built.
 */
#include "stillimage/testing/tga_bmp_test_files.h"

void PutLe16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void PutLe32(Bytes& b, uint32_t v) { PutLe16(b, v), PutLe16(b, v >> 16); }

Bytes Bmp(const BmpHeader& h, const Bytes& palette, const Bytes& pixels) {
  Bytes info;
  PutLe32(info, h.headerSize);
  if (h.headerSize == 12) {
    PutLe16(info, uint32_t(h.width)), PutLe16(info, uint32_t(h.height)), PutLe16(info, 1), PutLe16(info, h.bits);
  } else {
    PutLe32(info, uint32_t(h.width)), PutLe32(info, uint32_t(h.height)), PutLe16(info, 1), PutLe16(info, h.bits);
    for (uint32_t v : {h.compression, 0u, 2835u, 2835u, h.clrUsed, 0u}) PutLe32(info, v);
    for (uint32_t m : h.masks) PutLe32(info, m);
    // Pads a longer header with zeros but never cuts one: a 40-byte header with three masks stays
    // 52 bytes, so the pixels start at 14 + 52 plus the palette.
    if (info.size() < h.headerSize) info.resize(h.headerSize);
  }
  Bytes f = {'B', 'M'};
  PutLe32(f, uint32_t(14 + info.size() + palette.size() + pixels.size()));
  PutLe32(f, 0);
  PutLe32(f, uint32_t(14 + info.size() + palette.size()));
  f.insert(f.end(), info.begin(), info.end());
  f.insert(f.end(), palette.begin(), palette.end());
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

Bytes Tga(const TgaHeader& h, const Bytes& rest) {
  Bytes f = {h.idLength, h.mapType, h.imageType, 0, 0, uint8_t(h.mapLength), uint8_t(h.mapLength >> 8), h.mapBits,
             0, 0, 0, 0, uint8_t(h.width), uint8_t(h.width >> 8), uint8_t(h.height), uint8_t(h.height >> 8),
             h.depth, h.descriptor};
  // The id is filler, present only to shift what follows.
  f.insert(f.end(), h.idLength, 'i');
  f.insert(f.end(), rest.begin(), rest.end());
  return f;
}
