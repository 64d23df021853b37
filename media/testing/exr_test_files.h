// OpenEXR files for tests, written through Debian's OpenEXR library (every compression, HALF, FLOAT
// and UINT channels, data windows off the origin, lineOrder, tiles, custom attributes,
// chromaticities), OpenEXR's own reading of them as references, and hand-made files of our own
// bytes for what the library does not write (missing attributes, broken tables and chunks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct ExrTestChannel {
  std::string name;
  int32_t type;  // 0 UINT, 1 HALF, 2 FLOAT
};

// Samples per channel, width x height each, rows top first.
struct ExrTestImage {
  int32_t width = 0, height = 0;
  int32_t xMin = 0, yMin = 0;  // the data window's origin
  std::vector<ExrTestChannel> channels;
  std::vector<std::vector<float>> samples;
};

struct ExrTestOptions {
  int32_t compression = 3;  // OpenEXR's numbers: 0 NONE ... 4 PIZ, 5 PXR24, 6 B44, 7 B44A, 8 DWAA, 9 DWAB
  int32_t lineOrder = 0;
  int32_t tileWidth = 0, tileHeight = 0;  // tiled (one level) when non-zero
  int32_t customAttributes = 0;           // string attributes "custom0", "custom1", ... of customBytes each
  int32_t customBytes = 16;
  const float* chromaticities = nullptr;  // 8 floats
};

// Writes the image through OpenEXR (HALF and FLOAT channels from the floats, UINT ones from their
// values); false with the library's complaint printed on failure.
bool ExrTestWrite(const std::string& path, const ExrTestImage& image, const ExrTestOptions& options = {});

// OpenEXR's reading of the file: four floats per pixel from the channels named in `names` (B, G, R,
// A slots), 0 for a missing colour channel and 1.0 for a missing alpha.
std::vector<float> ExrTestReadReference(const std::string& path, const char* const names[4]);

// The file's "chromaticities" as OpenEXR reads them (red x, y, green x, y, blue x, y, white x, y);
// false when it has none or does not open.
bool ExrTestReadChromaticities(const std::string& path, float out[8]);

// OpenEXR's own validity check of a file.
bool ExrTestCheckFile(const std::string& path);

// The file through OpenEXR's RGBA interface: R, G, B, A HALF bits per pixel; the data window's size.
std::vector<uint16_t> ExrTestReadRgbaHalves(const std::string& path, int32_t* width, int32_t* height);

// An image of `channels` (names with one type) from a plasma-workspace wallpaper photo (scaled by
// nearest neighbour to the size), linear-light floats with highlights above 1.0; alpha where named
// "A" is a ramp. Empty when the photo is missing.
ExrTestImage ExrTestPhoto(int32_t width, int32_t height, const std::vector<std::string>& names, int32_t type);

// The same size and channels filled with HALF values by a generator: value(channel, x, y).
template <class Generator>
ExrTestImage ExrTestFill(int32_t width, int32_t height, const std::vector<ExrTestChannel>& channels, Generator value) {
  ExrTestImage image{width, height, 0, 0, channels, {}};
  for (size_t c = 0; c < channels.size(); ++c) {
    image.samples.emplace_back(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) image.samples[c][size_t(y) * size_t(width) + size_t(x)] = value(c, x, y);
  }
  return image;
}

// ---- Hand-made files ------------------------------------------------------------------------------

struct ExrTestAttribute {
  std::string name, type;
  Bytes value;
};

Bytes ExrTestInt32s(std::initializer_list<int32_t> values);
Bytes ExrTestFloats(std::initializer_list<float> values);
// A "chlist" value.
Bytes ExrTestChannelList(const std::vector<ExrTestChannel>& channels);
// The required attributes of a scan-line file of this size, data window at (xMin, yMin).
std::vector<ExrTestAttribute> ExrTestRequiredAttributes(int32_t width, int32_t height,
                                                        const std::vector<ExrTestChannel>& channels,
                                                        int32_t compression, int32_t xMin = 0, int32_t yMin = 0);
// Magic number, version 2 with the flag byte, the attributes and the final NUL.
Bytes ExrTestHeaderBytes(const std::vector<ExrTestAttribute>& attributes, uint8_t flags = 0);
// An uncompressed scan-line file of the image (one line per chunk; HALF samples from the floats by
// the writer's rounding); zeroOffsets writes an offset table of zeros.
Bytes ExrTestUncompressedFile(const ExrTestImage& image, bool zeroOffsets = false);
// Removes the attributes of this name.
void ExrTestRemoveAttribute(std::vector<ExrTestAttribute>* attributes, const std::string& name);

bool ExrTestSave(const std::string& path, const Bytes& bytes);
Bytes ExrTestLoad(const std::string& path);
