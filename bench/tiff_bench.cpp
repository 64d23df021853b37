// TIFF LZW (predictor 2) load and save speed (MB/s of 32-bit pixels) and size side by side with libtiff,
// on a 4K photo-like plasma that ImageMagick makes at the first run. Both load the same file, written by
// libtiff (LZW, predictor 2, 8 rows per strip) into /tmp; libtiff only decodes its strips while we also
// convert to blue, green, red, alpha rows. Saves go to memory (ours) and to /tmp (libtiff).
// G4 decode speed (MB/s of 1-bit rows) side by side with libtiff on an A4 page at 300 dpi (2480 x 3508
// of thresholded blobs), written by tiffcp -c g4 into /tmp; we decode into a 1-bit descriptor.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stillimage/tiff.h"

namespace {

// Both sizes are repeated as literals in the ImageMagick command of Photo, so a change here needs
// the same change there. 2160 rows divide into 270 strips of 8 with no short last strip.
constexpr int32_t kWidth = 3840, kHeight = 2160;

// The process id in the name keeps two runs at the same time from sharing files.
std::string TempPath(const char* name) { return "/tmp/zel_tiff_bench_" + std::to_string(::getpid()) + "_" + name; }

// Needs rgb to hold 3840 x 2160 x 3 = 24,883,200 bytes, since the strips are read straight from
// it. Used both to prepare the shared input and as the timed libtiff save.
bool LibtiffSave(const std::string& path, const std::vector<uint8_t>& rgb) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // The predictor is a tag of the LZW codec, so libtiff accepts it only after the compression has
  // been set.
  TIFFSetField(t, TIFFTAG_PREDICTOR, 2);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
  bool ok = true;
  // One strip is 3840 x 3 x 8 = 92,160 bytes. The first failed write ends the loop, and the file
  // is still closed below.
  for (int32_t y = 0; y < kHeight && ok; y += 8)
    ok = TIFFWriteEncodedStrip(t, y / 8, const_cast<uint8_t*>(rgb.data() + size_t(y) * kWidth * 3), tmsize_t(kWidth) * 3 * 8) >= 0;
  TIFFClose(t);
  return ok;
}

// Decodes every strip of the file into out, one after the other.
bool LibtiffReadStrips(const std::string& path, uint8_t* out) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  tmsize_t at = 0;
  // A size of -1 asks for the whole strip, and the returned byte count moves the write position
  // on, so out must have room for the complete decoded image. Opening and closing the file is part
  // of what the load benchmarks time.
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) at += TIFFReadEncodedStrip(t, s, out + at, -1);
  TIFFClose(t);
  return true;
}

// The same picture in the forms the benchmarks need: rgb feeds libtiff's save, bgra is our save's
// input and the expected result of our load, and file is the compressed TIFF in memory.
struct Photo {
  std::vector<uint8_t> rgb, bgra, file;
  std::string libtiffPath = TempPath("libtiff.tif");
  Photo() {
    std::string path = TempPath("photo.rgb");
    // The fixed seed asks for the same plasma on each run. The rgb: prefix with depth 8 gives
    // headerless data, one byte a channel, so the file can be read directly as pixels.
    std::string command = "convert -size 3840x2160 -seed 7 plasma:fractal -blur 0x1 -alpha off -depth 8 'rgb:" + path + "'";
    if (std::system(command.c_str()) != 0) std::exit(1);
    std::ifstream in(path, std::ios::binary);
    rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    // Swaps red and blue and adds an opaque alpha: 10, 20, 30 becomes 30, 20, 10, 255. The bound i
    // + 2 leaves out an incomplete last pixel.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) bgra.insert(bgra.end(), {rgb[i + 2], rgb[i + 1], rgb[i], 255});
    if (!LibtiffSave(libtiffPath, rgb)) std::exit(1);
    std::ifstream t(libtiffPath, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(t), std::istreambuf_iterator<char>());
  }
  // The TIFF has to stay on disk until exit because libtiff's load opens it by path in each
  // iteration.
  ~Photo() { std::remove(libtiffPath.c_str()); }
};

// Built at the first call, outside the timed loops, and then shared, so a run filtered to the G4
// benchmarks never makes the photo.
const Photo& ThePhoto() {
  static Photo photo;
  return photo;
}

// Counts 33,177,600 bytes an iteration for libtiff too, although it handles 3 bytes a pixel, so
// the two speeds compare as times do. The product starts in 64 bits because 65 iterations already
// exceed the int32_t range.
void SetBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4); }

void BM_LzwLoad_Ours(benchmark::State& state) {
  const Photo& p = ThePhoto();
  std::vector<uint8_t> rows(size_t(kWidth) * kHeight * 4);
  // A nonzero result means failure. The row buffer is allocated once, outside the loop, to keep
  // its cost out of the timing.
  for (auto _ : state)
    if (ImgTiffLoadFrom({nullptr, p.file.data(), uint32_t(p.file.size())}, rows.data(), kWidth * 4, kWidth, kHeight))
      state.SkipWithError("load failed");
  // Checked after the loop so that the comparison isn't timed. LZW is lossless, so the rows must
  // equal the source exactly, alpha 255 included.
  if (rows != p.bgra) state.SkipWithError("pixels differ");
  SetBytes(state);
}

void BM_LzwLoad_Libtiff(benchmark::State& state) {
  const Photo& p = ThePhoto();
  std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
  for (auto _ : state)
    if (!LibtiffReadStrips(p.libtiffPath, rgb.data())) state.SkipWithError("open failed");
  SetBytes(state);
}

void BM_LzwSave_Ours(benchmark::State& state) {
  const Photo& p = ThePhoto();
  uint32_t size = 0;
  for (auto _ : state) {
    // The save hands back a malloc-style block that the caller releases, so the pointer starts at
    // null each time and the free is part of the timed work.
    void* block = nullptr;
    if (ImgTiffSaveFrom({nullptr, &block, &size}, p.bgra.data(), kWidth * 4, kWidth, kHeight, 0)) state.SkipWithError("save failed");
    std::free(block);
  }
  // The size of the last save, set beside the same counter of the libtiff benchmark to compare
  // compression.
  state.counters["bytes"] = size;
  SetBytes(state);
}

void BM_LzwSave_Libtiff(benchmark::State& state) {
  const Photo& p = ThePhoto();
  std::string path = TempPath("save.tif");
  for (auto _ : state)
    if (!LibtiffSave(path, p.rgb)) state.SkipWithError("save failed");
  // Opening at the end makes tellg the file size. Each iteration rewrote the same path, so this is
  // the last file, and it must be measured before it is removed.
  std::ifstream t(path, std::ios::binary | std::ios::ate);
  state.counters["bytes"] = double(t.tellg());
  std::remove(path.c_str());
  SetBytes(state);
}

// Must match the size in the command of Page. 2480 is a multiple of 8, so a packed row is 310
// bytes with no padding bits.
constexpr int32_t kPageWidth = 2480, kPageHeight = 3508;

struct Page {
  std::string path = TempPath("page.tif");
  std::vector<uint8_t> file;
  Page() {
    std::string pbm = TempPath("page.pbm"), plain = TempPath("plain.tif");
    // The && chain stops at the first tool that fails and passes its status on, so a zero result
    // means all three steps succeeded.
    std::string command = "convert -size 2480x3508 -seed 5 plasma:fractal -colorspace gray -blur 0x2 -threshold 50% '" + pbm +
                          "' && pnmtotiff '" + pbm + "' > '" + plain + "' && tiffcp -c g4 '" + plain + "' '" + path + "'";
    bool made = std::system(command.c_str()) == 0;
    // The intermediates go before the result is checked, so a failed run leaves neither behind.
    std::remove(pbm.c_str());
    std::remove(plain.c_str());
    if (!made) std::exit(1);
    std::ifstream t(path, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(t), std::istreambuf_iterator<char>());
  }
  ~Page() { std::remove(path.c_str()); }
};

const Page& ThePage() {
  static Page page;
  return page;
}

void SetPageBytes(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * (kPageWidth + 7) / 8 * kPageHeight);
}

void BM_G4Load_Ours(benchmark::State& state) {
  const Page& p = ThePage();
  ImgDescriptor d;
  // An error reported before the loop makes the loop run zero times, so the load isn't tried on a
  // descriptor that couldn't be allocated.
  if (ImgDescriptorAlloc(&d, kPageWidth, kPageHeight, 1)) state.SkipWithError("no memory");
  for (auto _ : state)
    if (ImgTiffLoadDescriptor({nullptr, p.file.data(), uint32_t(p.file.size())}, &d, -1, 0, nullptr))
      state.SkipWithError("load failed");
  ImgDescriptorFree(&d);
  state.counters["file_bytes"] = double(p.file.size());
  SetPageBytes(state);
}

void BM_G4Load_Libtiff(benchmark::State& state) {
  const Page& p = ThePage();
  // 310 bytes x 3508 rows = 1,087,480 bytes, the size of the whole decoded page.
  std::vector<uint8_t> rows(size_t(kPageWidth + 7) / 8 * kPageHeight);
  for (auto _ : state)
    if (!LibtiffReadStrips(p.path, rows.data())) state.SkipWithError("open failed");
  SetPageBytes(state);
}

BENCHMARK(BM_G4Load_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G4Load_Libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwLoad_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwLoad_Libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwSave_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwSave_Libtiff)->Unit(benchmark::kMillisecond);

}  // namespace
