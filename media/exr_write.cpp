/*
 * Builds a scan-line OpenEXR file of HALF channels with ZIP compression in memory and saves it to
 * disk. ExrWriteImage checks its arguments and hands the float pixels to ExrSaveToMemory, which
 * lays out the header, a table of chunk offsets and the chunks of 16 lines in one malloc block.
 * That block then goes through the host's output file and is freed. The only state kept between
 * calls is one compressor per thread, so threads can save at the same time without sharing it.
 */
#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/media/output_file.h"
#include "media/exr_image.h"
#include "media/exr_internal.h"
#include "media/exr_kernels.h"
#include "media/output_backends.h"

namespace {

constexpr int32_t kLinesPerChunk = 16;
// Applies to ExrWriteImage only; ExrSaveToMemory takes images down to 1 x 1.
constexpr int32_t kMinSide = 16;
constexpr int kZipLevel = 3;

// Stores just the pointer, so the text must outlive the call; the callers pass string literals.
void Say(const char** message, const char* text) {
  if (message) *message = text;
}

// The calling thread's compressor, made at its first chunk and freed when the thread ends.
struct ThreadCompressor {
  libdeflate_compressor* c = nullptr;
  ~ThreadCompressor() {
    if (c) libdeflate_free_compressor(c);
  }
};

// Returns null when the allocation fails; the pointer then stays null and the thread's next call
// tries again.
libdeflate_compressor* Compressor() {
  thread_local ThreadCompressor compressor;
  if (!compressor.c) compressor.c = libdeflate_alloc_compressor(kZipLevel);
  return compressor.c;
}

void Put32(std::vector<uint8_t>* out, uint32_t v) { PutLe(out, v, 4); }

void PutFloat(std::vector<uint8_t>* out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutLe(out, v, 4);
}

void PutAttribute(std::vector<uint8_t>* out, const char* name, const char* type, const std::vector<uint8_t>& value) {
  // Name and type go out with their terminating zeros, followed by the value's size and bytes. The
  // lineOrder attribute takes 10 + 10 + 4 + 1 = 25 bytes.
  out->insert(out->end(), name, name + std::strlen(name) + 1);
  out->insert(out->end(), type, type + std::strlen(type) + 1);
  Put32(out, uint32_t(value.size()));
  out->insert(out->end(), value.begin(), value.end());
}

std::vector<uint8_t> Box(int32_t width, int32_t height) {
  std::vector<uint8_t> v;
  // The corners are inclusive, hence the minus one: 1920 x 1080 gives 0, 0, 1919, 1079.
  for (int32_t x : {0, 0, width - 1, height - 1}) Put32(&v, uint32_t(x));
  return v;
}

std::vector<uint8_t> Floats(std::initializer_list<float> values) {
  std::vector<uint8_t> v;
  for (float f : values) PutFloat(&v, f);
  return v;
}

std::vector<uint8_t> Header(const ExrSaveImage* image) {
  std::vector<uint8_t> h;
  Put32(&h, EXR_MAGIC);
  Put32(&h, 2);
  std::vector<uint8_t> channels;
  // OpenEXR lists channels alphabetically and stores each line's samples in list order, so this
  // must agree with the planes in ExrSaveToMemory. Without alpha the loop starts at B.
  static constexpr const char* kNames[] = {"A", "B", "G", "R"};
  for (size_t c = image->alpha ? 0 : 1; c < 4; ++c) {
    const char* name = kNames[c];
    channels.insert(channels.end(), name, name + 2);
    Put32(&channels, EXR_PIXEL_HALF);
    Put32(&channels, 0);  // linear flag and reserved bytes
    Put32(&channels, 1);
    Put32(&channels, 1);
  }
  // An empty name ends the channel list, as another one ends the whole header below.
  channels.push_back(0);
  PutAttribute(&h, "channels", "chlist", channels);
  PutAttribute(&h, "compression", "compression", {uint8_t(EXR_COMPRESSION_ZIP)});
  PutAttribute(&h, "dataWindow", "box2i", Box(image->width, image->height));
  PutAttribute(&h, "displayWindow", "box2i", Box(image->width, image->height));
  PutAttribute(&h, "lineOrder", "lineOrder", {0});
  PutAttribute(&h, "pixelAspectRatio", "float", Floats({1.0f}));
  PutAttribute(&h, "screenWindowCenter", "v2f", Floats({0.0f, 0.0f}));
  PutAttribute(&h, "screenWindowWidth", "float", Floats({float(image->width)}));
  if (image->chromaticities)
    PutAttribute(&h, "chromaticities", "chromaticities",
                 std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(image->chromaticities),
                                      reinterpret_cast<const uint8_t*>(image->chromaticities) + 32));
  h.push_back(0);
  return h;
}

}  // namespace

// Returns the file's size and passes the block to the caller, who releases it with free. On
// failure it returns 0 and leaves *buffer null.
size_t ExrSaveToMemory(const ExrSaveImage* image, uint8_t** buffer, const char** message) {
  if (buffer) *buffer = nullptr;
  if (!image || !buffer || !image->pixels || image->width < 1 || image->height < 1) {
    Say(message, "Invalid argument.");
    return 0;
  }
  const ExrKernelTable kernels = ExrKernels();
  libdeflate_compressor* compressor = Compressor();
  if (!compressor) {
    Say(message, "exr_malloc failed.");
    return 0;
  }
  try {
    const std::vector<uint8_t> header = Header(image);
    const size_t width = size_t(image->width), channels = image->alpha ? 4 : 3;
    // Rounded up: 1080 lines give 68 chunks, the last with 8 lines.
    const size_t chunks = (size_t(image->height) + kLinesPerChunk - 1) / kLinesPerChunk;
    const size_t fullRaw = width * kLinesPerChunk * channels * 2;
    const size_t bound = libdeflate_zlib_compress_bound(compressor, fullRaw);
    // The worst case for every chunk. The bound also covers data that does not shrink, so a chunk
    // stored uncompressed fits as well.
    const size_t capacity = header.size() + 8 * chunks + chunks * (8 + bound);
    uint8_t* file = static_cast<uint8_t*>(std::malloc(capacity));
    if (!file) throw std::bad_alloc();
    std::memcpy(file, header.data(), header.size());
    std::vector<uint8_t> raw(fullRaw), split(fullRaw);
    size_t at = header.size() + 8 * chunks;
    for (size_t i = 0; i < chunks; ++i) {
      const int32_t y = int32_t(i) * kLinesPerChunk;
      const int32_t lines = std::min(kLinesPerChunk, image->height - y);
      for (int32_t j = 0; j < lines; ++j) {
        // A line holds the channels in list order: A (with alpha), B, G, R.
        uint16_t* line = reinterpret_cast<uint16_t*>(raw.data()) + size_t(j) * width * channels;
        const size_t b = image->alpha ? 1 : 0;
        // The kernel fills slots in the order B, G, R, A, while the file wants A first. At width
        // 100 with alpha, A starts at sample 0, B at 100, G at 200 and R at 300.
        uint16_t* const planes[4] = {line + b * width, line + (b + 1) * width, line + (b + 2) * width,
                                     image->alpha ? line : nullptr};
        // The pitch counts bytes, not floats, so rows are stepped through a byte pointer.
        const float* pixels = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(image->pixels) +
                                                             ptrdiff_t(y + j) * image->pitch);
        kernels.pixelsToHalf(pixels, planes, image->width);
      }
      const size_t n = width * size_t(lines) * channels * 2;
      // ZIP's filter: bytes are first split by position, then replaced by differences. A reader
      // undoes the two in reverse, so their order is fixed. The result goes to a second buffer
      // because raw may still be needed below.
      kernels.split(raw.data(), split.data(), n);
      kernels.predict(split.data(), n);
      size_t packed = libdeflate_zlib_compress(compressor, split.data(), n, file + at + 8, bound);
      // A chunk that does not get smaller is stored as it is, which is how OpenEXR's readers tell it.
      if (!packed || packed >= n) {
        // Takes the unfiltered lines, since a reader does not undo the filter for a stored chunk.
        std::memcpy(file + at + 8, raw.data(), n);
        packed = n;
      }
      const uint64_t offset = at;
      std::memcpy(file + header.size() + 8 * i, &offset, 8);
      // The chunk's first line and its data size, written into the 8 bytes left free before the
      // data.
      const int32_t fields[2] = {y, int32_t(packed)};
      std::memcpy(file + at, fields, 8);
      at += 8 + packed;
    }
    *buffer = file;
    return at;
  } catch (const std::bad_alloc&) {
    Say(message, "exr_malloc failed.");
    return 0;
  }
}

int32_t ExrWriterAvailable() { return 1; }

int32_t ExrWriteImage(const void* pixels, int32_t pitch, uint32_t width, uint32_t height, int32_t alpha,
                      const ExrChromaticities* chromaticities, const char* name) {
  // The upper limits have to be checked before the casts to int32_t below, which would turn larger
  // sizes negative.
  if (width < kMinSide || height < kMinSide || width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX) || !name ||
      !pixels)
    return EXR_ERR_ARGUMENT;
  const ExrSaveImage image{static_cast<const float*>(pixels), pitch, int32_t(width), int32_t(height), alpha,
                           chromaticities ? chromaticities->values : nullptr};
  uint8_t* file = nullptr;
  const size_t size = ExrSaveToMemory(&image, &file, nullptr);
  // The arguments were checked above, so a size of 0 is reported as lack of memory.
  if (!size) return EXR_ERR_ALLOC;
  // The file is written under a temporary name in its folder and renamed when complete, so a failed
  // write leaves nothing under the name and keeps a file that was there.
  HostOutputFile out;
  if (!HostOutputOpen(&out, name)) {
    std::free(file);
    return EXR_ERR_OPEN;
  }
  HostOutputAppend(&out, file, size);
  std::free(file);
  return HostOutputCommit(&out) ? EXR_OK : EXR_ERR_FILE;
}
