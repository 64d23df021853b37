/*
 * Builds PNG files as byte vectors and runs libpng over such vectors in both directions. PngFile
 * strings the smaller builders together: signature, IHDR, extra chunks, compressed rows, IEND.
 * Nothing checks that the parts agree, which is what lets tests produce broken files on purpose.
 * The libpng side replaces file access with callbacks on memory, and its errors come back through
 * setjmp: decoding then reports a refused file, while encoding throws.
 */
#include "stillimage/png_test_util.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

Bytes PngSignature() { return {137, 80, 78, 71, 13, 10, 26, 10}; }

// Most significant byte first, as PNG stores its integers: 258 becomes 0, 0, 1, 2. The shift must
// be signed, since the loop ends when it reaches -8.
static void PutBe32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PngChunk(Bytes& file, const char* type, const Bytes& data) {
  PutBe32(file, static_cast<uint32_t>(data.size()));
  // The CRC covers type and data but not the length, so its start is noted after the length is in
  // place.
  size_t start = file.size();
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data.begin(), data.end());
  PutBe32(file, static_cast<uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(file.size() - start))));
}

// Values are stored as given, even invalid ones; depth, colourType and interlace are cut to 8
// bits. The two zeros at offsets 10 and 11 are the compression and filter methods.
Bytes PngIhdr(uint32_t width, uint32_t height, int depth, int colourType, int interlace) {
  Bytes h;
  PutBe32(h, width);
  PutBe32(h, height);
  h.insert(h.end(), {static_cast<uint8_t>(depth), static_cast<uint8_t>(colourType), 0, 0, static_cast<uint8_t>(interlace)});
  return h;
}

Bytes Zlib(const Bytes& raw, int level) {
  // The worst-case size, so compress2 cannot run out of room; the call then replaces size with the
  // length really used.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK) throw std::runtime_error("zlib");
  out.resize(size);
  return out;
}

Bytes PngFile(const Bytes& ihdr, const Bytes& raw, const std::vector<std::pair<std::string, Bytes>>& extra) {
  Bytes file = PngSignature();
  PngChunk(file, "IHDR", ihdr);
  // Extra chunks go before IDAT in the order given, where PLTE and tRNS have to be.
  for (const auto& [type, data] : extra) PngChunk(file, type.c_str(), data);
  PngChunk(file, "IDAT", Zlib(raw));
  PngChunk(file, "IEND", {});
  return file;
}

namespace {

// Refers to the caller's bytes without owning them, so they must outlive the libpng read.
struct MemoryReader {
  const Bytes* bytes;
  size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // libpng needs exactly count bytes. png_error does not return, so the copy below is not reached
  // with too few left.
  if (r->position + count > r->bytes->size()) png_error(png, "read past end");
  std::memcpy(out, r->bytes->data() + r->position, count);
  r->position += count;
}

// Drops libpng's warnings, so tests on odd files do not fill the log.
void Silent(png_structp, png_const_charp) {}

}  // namespace

Reference DecodeWithLibpng(const Bytes& file) {
  Reference ref;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, Silent);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{&file, 0};
  // Declared ahead of setjmp, so a jump back from libpng does not bypass their destructors.
  std::vector<png_bytep> rows;
  std::vector<uint32_t> pixels;
  // Control returns here when libpng reports an error. A blank Reference is returned, so fields
  // already filled in from the header do not leak out of a failed decode.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Reference{};
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  // Taken before png_read_update_info, which changes the info to describe the converted output.
  ref.width = png_get_image_width(png, info);
  ref.height = png_get_image_height(png, info);
  ref.depth = png_get_bit_depth(png, info);
  ref.colourType = png_get_color_type(png, info);
  ref.interlace = png_get_interlace_type(png, info);
  png_set_expand(png);  // palette to RGB, low grey depths to 8 bits, tRNS to alpha
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  // Adds an opaque fourth byte where the expanded image has no alpha; real alpha is kept.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The rows below are set 4 bytes per pixel apart, so another layout would write outside them.
  if (png_get_rowbytes(png, info) != ref.width * 4) png_error(png, "unexpected layout");
  pixels.resize(size_t{ref.width} * ref.height);
  for (uint32_t y = 0; y < ref.height; ++y) rows.push_back(reinterpret_cast<png_bytep>(&pixels[size_t{y} * ref.width]));
  png_read_image(png, rows.data());
  // Reads on to IEND, so damage after the pixel data also refuses the file.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  ref.pixels = std::move(pixels);
  ref.ok = true;
  return ref;
}

static void WriteToMemory(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

Bytes EncodeWithLibpng(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height, bool alpha, bool interlace,
                       int level) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, Silent);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng encode");
  png_set_write_fn(png, &out, WriteToMemory, nullptr);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  // When writing, this drops the fourth byte of each pixel, so that 32-bit rows can feed an RGB
  // image.
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < height; ++y)
    rows.push_back(reinterpret_cast<png_bytep>(const_cast<uint32_t*>(&pixels[size_t{y} * width])));
  // Handles the Adam7 passes itself, taking full rows in either case.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A file that cannot be opened gives an empty vector.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string TestFolder(const std::string& name) {
  // The process id keeps test programs running at the same time out of each other's folders.
  std::string dir = testing::TempDir() + "stillimage_" + name + "_" + std::to_string(::getpid());
  if (std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()) != 0) throw std::runtime_error(dir);
  return dir;
}
