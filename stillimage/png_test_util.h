// Test helpers: PNG files built chunk by chunk (CRC and zlib from zlib itself, not from the library
// under test) and the reference decode through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The signature, then chunks appended with Chunk.
Bytes PngSignature();
void PngChunk(Bytes& file, const char* type, const Bytes& data);
Bytes PngIhdr(uint32_t width, uint32_t height, int depth, int colourType, int interlace = 0);
Bytes Zlib(const Bytes& raw, int level = 6);
// A whole file: IHDR, the extra chunks, one IDAT over `raw` (filter bytes included), IEND.
Bytes PngFile(const Bytes& ihdr, const Bytes& raw, const std::vector<std::pair<std::string, Bytes>>& extra = {});

// libpng's decode, delivered in the library's layout: BGRA, 16-bit samples as their high byte,
// palette and tRNS expanded, grey replicated, no gamma. ok is false when libpng refuses the file.
struct Reference {
  bool ok = false;
  uint32_t width = 0, height = 0;
  int depth = 0, colourType = 0, interlace = 0;
  std::vector<uint32_t> pixels;  // top row first
};
Reference DecodeWithLibpng(const Bytes& file);

// libpng's encode of BGRA pixels as 8-bit RGB (alpha false) or RGBA, optionally Adam7.
Bytes EncodeWithLibpng(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height, bool alpha, bool interlace,
                       int level = 6);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
// A fresh, empty folder for one test.
std::string TestFolder(const std::string& name);
