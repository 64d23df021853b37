/*
 * Decodes and encodes whole PNG files in memory with libpng, through callbacks that read from or
 * append to a byte vector. Both directions set libpng's transforms so that its rows match 4-byte
 * pixels with blue first, and hand it row pointers into one block of pixels. libpng reports an
 * error by jumping back to the setjmp point, which the decoder turns into an empty result and the
 * encoder into an exception.
 */
#include "stillimage/testing/libpng_reference.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

namespace {

struct MemoryReader {
  const Bytes* bytes;
  size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // png_error does not return but jumps to the setjmp point, so the copy below runs only when
  // count bytes are left.
  if (r->position + count > r->bytes->size()) png_error(png, "read past end");
  std::memcpy(out, r->bytes->data() + r->position, count);
  r->position += count;
}

void Silent(png_structp, png_const_charp) {}

void WriteToMemory(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

}  // namespace

Reference DecodeWithLibpng(const Bytes& file) {
  Reference ref;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, Silent);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{&file, 0};
  // These vectors stand above setjmp so that a jump back does not pass over their construction and
  // the failure return still releases them.
  std::vector<png_bytep> rows;
  std::vector<uint32_t> pixels;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Reference{};
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  // Read before any transform is set, so depth and colour type describe the file, not the 32-bit
  // output.
  ref.width = png_get_image_width(png, info);
  ref.height = png_get_image_height(png, info);
  ref.depth = png_get_bit_depth(png, info);
  ref.colourType = png_get_color_type(png, info);
  ref.interlace = png_get_interlace_type(png, info);
  png_set_expand(png);  // palette to RGB, low grey depths to 8 bits, tRNS to alpha
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != ref.width * 4) png_error(png, "unexpected layout");
  pixels.resize(size_t{ref.width} * ref.height);
  for (uint32_t y = 0; y < ref.height; ++y) rows.push_back(reinterpret_cast<png_bytep>(&pixels[size_t{y} * ref.width]));
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  ref.pixels = std::move(pixels);
  ref.ok = true;
  return ref;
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
  // When writing, a filler is a byte to skip: each 4-byte pixel gives three bytes to the file.
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < height; ++y)
    rows.push_back(reinterpret_cast<png_bytep>(const_cast<uint32_t*>(&pixels[size_t{y} * width])));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

