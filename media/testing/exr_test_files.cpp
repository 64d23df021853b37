/*
 * Makes OpenEXR files for tests in two ways and reads files back through the OpenEXR library as a
 * reference. One way hands samples to the library; the other lays out header, offset table and
 * scan lines byte by byte, so that a test can change the attribute list before it is turned into
 * bytes. Both take an image whose channel c owns samples[c], stored row by row. The write and read
 * functions built on the library catch its exceptions, print them and answer false or an empty
 * vector.
 */
#include "media/testing/exr_test_files.h"

#include <ImfArray.h>
#include <ImfChannelList.h>
#include <ImfCheckFile.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfTiledOutputFile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "media/exr_internal.h"
#include "media/still_front.h"

namespace {

// The numbers are those the file format stores for a channel: 0, 1 and 2. Anything but 0 or 1
// becomes FLOAT here.
Imf::PixelType Type(int32_t type) {
  return type == 0 ? Imf::UINT : type == 1 ? Imf::HALF : Imf::FLOAT;
}

// Bytes are copied in the host's order, so the numbers come out little-endian, as EXR needs, on a
// little-endian host.
void Append(Bytes* out, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

}  // namespace

bool ExrTestWrite(const std::string& path, const ExrTestImage& image, const ExrTestOptions& options) {
  try {
    // The maximum corner is inclusive: a width of 10 from xMin 5 ends at 14.
    const Imath::Box2i window(Imath::V2i(image.xMin, image.yMin),
                              Imath::V2i(image.xMin + image.width - 1, image.yMin + image.height - 1));
    Imf::Header header(window, window, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::LineOrder(options.lineOrder),
                       Imf::Compression(options.compression));
    // The library keeps channels sorted by name, whatever their order here. The slices below are
    // attached by name too, so the order of image.channels does not matter.
    for (const ExrTestChannel& c : image.channels) header.channels().insert(c.name, Imf::Channel(Type(c.type)));
    for (int32_t i = 0; i < options.customAttributes; ++i)
      header.insert("custom" + std::to_string(i), Imf::StringAttribute(std::string(size_t(options.customBytes), 'x')));
    if (options.chromaticities) {
      // Four x, y pairs in the order red, green, blue, white.
      const float* c = options.chromaticities;
      Imf::addChromaticities(header, Imf::Chromaticities(Imath::V2f(c[0], c[1]), Imath::V2f(c[2], c[3]),
                                                         Imath::V2f(c[4], c[5]), Imath::V2f(c[6], c[7])));
    }
    // The library writes each channel from samples of its own type: UINT ones take the samples as
    // numbers, HALF ones the library's rounding of them.
    std::vector<std::vector<uint32_t>> uints(image.channels.size());
    std::vector<std::vector<half>> halves(image.channels.size());
    // The frame buffer keeps bare pointers into uints, halves and the image's samples. Each vector
    // is therefore filled completely before its data() is taken, and all of them must outlive the
    // write.
    Imf::FrameBuffer frame;
    for (size_t c = 0; c < image.channels.size(); ++c) {
      if (image.channels[c].type == 0) {
        // The conversion drops the fraction, and samples for a UINT channel must lie in the range
        // of uint32_t.
        for (float v : image.samples[c]) uints[c].push_back(uint32_t(v));
        frame.insert(image.channels[c].name,
                     Imf::Slice::Make(Imf::UINT, uints[c].data(), window, 4, 4 * size_t(image.width)));
      } else if (image.channels[c].type == 1) {
        for (float v : image.samples[c]) halves[c].push_back(half(v));
        frame.insert(image.channels[c].name,
                     Imf::Slice::Make(Imf::HALF, halves[c].data(), window, 2, 2 * size_t(image.width)));
      } else {
        frame.insert(image.channels[c].name,
                     Imf::Slice::Make(Imf::FLOAT, image.samples[c].data(), window, 4, 4 * size_t(image.width)));
      }
    }
    if (options.tileWidth) {
      // The tile description has to be in the header before the file is created from it.
      header.setTileDescription(Imf::TileDescription(unsigned(options.tileWidth), unsigned(options.tileHeight)));
      Imf::TiledOutputFile file(path.c_str(), header, 1);
      file.setFrameBuffer(frame);
      // Both tile ranges include their last index, hence the - 1.
      file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    } else {
      Imf::OutputFile file(path.c_str(), header, 1);
      file.setFrameBuffer(frame);
      file.writePixels(image.height);
    }
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "OpenEXR: %s\n", e.what());
    return false;
  }
}

// Returns four interleaved floats a pixel in the order of `names`, whatever type the file stores,
// because the library converts to the FLOAT slices.
std::vector<float> ExrTestReadReference(const std::string& path, const char* const names[4]) {
  try {
    Imf::InputFile file(path.c_str(), 1);
    const Imath::Box2i window = file.header().dataWindow();
    const size_t width = size_t(window.max.x - window.min.x + 1), height = size_t(window.max.y - window.min.y + 1);
    std::vector<float> pixels(width * height * 4);
    Imf::FrameBuffer frame;
    // Slot s starts s floats into the pixel and steps 16 bytes to the next one. A name the file
    // lacks is filled with 0, or with 1 in the last slot, so missing alpha reads as opaque.
    for (int s = 0; s < 4; ++s)
      frame.insert(names[s], Imf::Slice::Make(Imf::FLOAT, pixels.data() + s, window, 16, 16 * width, 1, 1,
                                              s == 3 ? 1.0 : 0.0));
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    return pixels;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "OpenEXR: %s\n", e.what());
    return {};
  }
}

// `out` is written only on success. A file without the attribute gives false with no message,
// unlike one that cannot be read.
bool ExrTestReadChromaticities(const std::string& path, float out[8]) {
  try {
    Imf::InputFile file(path.c_str(), 1);
    if (!Imf::hasChromaticities(file.header())) return false;
    const Imf::Chromaticities& c = Imf::chromaticities(file.header());
    const float values[8] = {c.red.x, c.red.y, c.green.x, c.green.y, c.blue.x, c.blue.y, c.white.x, c.white.y};
    std::memcpy(out, values, sizeof values);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "OpenEXR: %s\n", e.what());
    return false;
  }
}

// The library's check answers true when it finds a problem, hence the negation. The two false
// arguments keep it from skipping work to save memory or time, and the last one adds the core
// library's check.
bool ExrTestCheckFile(const std::string& path) {
  return !Imf::checkOpenEXRFile(path.c_str(), false, false, true);
}

std::vector<uint16_t> ExrTestReadRgbaHalves(const std::string& path, int32_t* width, int32_t* height) {
  try {
    Imf::RgbaInputFile file(path.c_str(), 1);
    const Imath::Box2i window = file.dataWindow();
    *width = window.max.x - window.min.x + 1;
    *height = window.max.y - window.min.y + 1;
    std::vector<Imf::Rgba> pixels(size_t(*width) * size_t(*height));
    // The library addresses pixel (x, y) from a base for (0, 0), so the base is moved back by the
    // window's corner. With a corner at (5, 2) and width 10 it moves 25 pixels, and pixel (5, 2)
    // lands on element 0.
    file.setFrameBuffer(pixels.data() - window.min.x - window.min.y * *width, 1, size_t(*width));
    file.readPixels(window.min.y, window.max.y);
    std::vector<uint16_t> out;
    for (const Imf::Rgba& p : pixels)
      for (const half& h : {p.r, p.g, p.b, p.a}) out.push_back(h.bits());
    return out;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "OpenEXR: %s\n", e.what());
    return {};
  }
}

// Builds float channels from a photograph scaled to the wanted size. When the photograph cannot be
// described or loaded the result has no channels, so callers must check for that.
ExrTestImage ExrTestPhoto(int32_t width, int32_t height, const std::vector<std::string>& names, int32_t type) {
  static const char kPhoto[] = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";
  ImageInfo info{};
  if (StillGetInfo(kPhoto, 0, &info) != 0) return {};
  std::vector<uint8_t> bgra(size_t(info.width) * size_t(info.height) * 4);
  // The info filled by the description goes back in, so its type now serves as the hint.
  if (StillLoad(kPhoto, bgra.data(), info.width * 4, info.width, info.height, &info) != 0) return {};
  ExrTestImage image{width, height, 0, 0, {}, {}};
  float curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = 4.0f * std::pow(float(i) / 255.0f, 2.2f);  // highlights up to 4.0
  for (const std::string& name : names) {
    image.channels.push_back({name, type});
    std::vector<float> samples(size_t(width) * size_t(height));
    // The index is the byte's place in a B, G, R, A pixel. Any other channel name, A included,
    // gets a diagonal ramp that starts at 0 and stays below 1.
    const int component = name == "B" ? 0 : name == "G" ? 1 : name == "R" ? 2 : -1;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        // Takes the nearest source pixel, rounding down: from 2560 to 640 columns, x = 639 reads
        // column 2556. As x is below width, the result stays below info.width.
        const size_t sx = size_t(x) * size_t(info.width) / size_t(width);
        const size_t sy = size_t(y) * size_t(info.height) / size_t(height);
        const uint8_t* p = &bgra[(sy * size_t(info.width) + sx) * 4];
        samples[size_t(y) * size_t(width) + size_t(x)] =
            component >= 0 ? curve[p[component]] : float(x + y) / float(width + height);
      }
    }
    image.samples.push_back(std::move(samples));
  }
  return image;
}

Bytes ExrTestInt32s(std::initializer_list<int32_t> values) {
  Bytes out;
  for (int32_t v : values) Append(&out, &v, 4);
  return out;
}

Bytes ExrTestFloats(std::initializer_list<float> values) {
  Bytes out;
  for (float v : values) Append(&out, &v, 4);
  return out;
}

// Each entry is the name with its null, the type, four bytes of zero, and a sampling of 1 in x and
// y; an extra zero byte ends the list. Entries keep the caller's order, while the format expects
// them sorted by name.
Bytes ExrTestChannelList(const std::vector<ExrTestChannel>& channels) {
  Bytes out;
  for (const ExrTestChannel& c : channels) {
    Append(&out, c.name.c_str(), c.name.size() + 1);
    const Bytes fields = ExrTestInt32s({c.type, 0, 1, 1});
    out.insert(out.end(), fields.begin(), fields.end());
  }
  out.push_back(0);
  return out;
}

// Gives the attributes a scan-line file must have as a list still open to change, so a test can
// alter or remove one before ExrTestHeaderBytes writes it. Line order 0 means increasing y.
std::vector<ExrTestAttribute> ExrTestRequiredAttributes(int32_t width, int32_t height,
                                                        const std::vector<ExrTestChannel>& channels,
                                                        int32_t compression, int32_t xMin, int32_t yMin) {
  const Bytes window = ExrTestInt32s({xMin, yMin, xMin + width - 1, yMin + height - 1});
  return {
      {"channels", "chlist", ExrTestChannelList(channels)},
      {"compression", "compression", {uint8_t(compression)}},
      {"dataWindow", "box2i", window},
      {"displayWindow", "box2i", window},
      {"lineOrder", "lineOrder", {0}},
      {"pixelAspectRatio", "float", ExrTestFloats({1.0f})},
      {"screenWindowCenter", "v2f", ExrTestFloats({0.0f, 0.0f})},
      {"screenWindowWidth", "float", ExrTestFloats({1.0f})},
  };
}

Bytes ExrTestHeaderBytes(const std::vector<ExrTestAttribute>& attributes, uint8_t flags) {
  // Four magic bytes, then the version field: 2 in its lowest byte and `flags` in the next, where
  // 0x02 marks a tiled file.
  Bytes out = {0x76, 0x2F, 0x31, 0x01, 2, flags, 0, 0};
  for (const ExrTestAttribute& a : attributes) {
    Append(&out, a.name.c_str(), a.name.size() + 1);
    Append(&out, a.type.c_str(), a.type.size() + 1);
    // The size is taken from the value itself, so an edited attribute stays consistent with its
    // length.
    const int32_t size = int32_t(a.value.size());
    Append(&out, &size, 4);
    out.insert(out.end(), a.value.begin(), a.value.end());
  }
  // An empty name, a single zero byte, ends the attribute list.
  out.push_back(0);
  return out;
}

Bytes ExrTestUncompressedFile(const ExrTestImage& image, bool zeroOffsets) {
  Bytes out = ExrTestHeaderBytes(
      ExrTestRequiredAttributes(image.width, image.height, image.channels, 0, image.xMin, image.yMin));
  const size_t table = out.size();
  // The table of one 8-byte offset per row is reserved first and filled in as the position of each
  // row becomes known.
  out.resize(table + 8 * size_t(image.height));
  for (int32_t y = 0; y < image.height; ++y) {
    // Offsets count from the start of the file, which is also the start of `out`. Zeros imitate a
    // file whose writing was never finished.
    const uint64_t offset = zeroOffsets ? 0 : out.size();
    std::memcpy(&out[table + 8 * size_t(y)], &offset, 8);
    Bytes line;
    // A line holds all of one channel's samples before the next channel's: 4 pixels of three HALF
    // channels are 3 runs of 8 bytes, 24 in all.
    for (size_t c = 0; c < image.channels.size(); ++c) {
      for (int32_t x = 0; x < image.width; ++x) {
        const float v = image.samples[c][size_t(y) * size_t(image.width) + size_t(x)];
        if (image.channels[c].type == 1) {
          const uint16_t h = ExrFloatToHalf(v);
          Append(&line, &h, 2);
        } else if (image.channels[c].type == 2) {
          Append(&line, &v, 4);
        } else {
          const uint32_t u = uint32_t(v);
          Append(&line, &u, 4);
        }
      }
    }
    // The row number is in window coordinates, so it starts at yMin, and the size leaves out these
    // 8 bytes.
    const Bytes fields = ExrTestInt32s({image.yMin + y, int32_t(line.size())});
    out.insert(out.end(), fields.begin(), fields.end());
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

void ExrTestRemoveAttribute(std::vector<ExrTestAttribute>* attributes, const std::string& name) {
  // Erasing moves the next element into place i, so i steps back to look at that place again. At i
  // = 0 it wraps around and the loop's ++i brings it back to 0. Every match goes, and an unknown
  // name changes nothing.
  for (size_t i = 0; i < attributes->size(); ++i)
    if ((*attributes)[i].name == name) attributes->erase(attributes->begin() + ptrdiff_t(i--));
}

bool ExrTestSave(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

Bytes ExrTestLoad(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators read raw bytes without skipping white space; a file that cannot be
  // opened gives no bytes.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
