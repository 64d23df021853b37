// TIFF LZW (predictor 2) load and save speed (MB/s of 32-bit pixels) and size side by side with libtiff,
// on a 4K photo-like plasma that ImageMagick makes at the first run. Both load the same file, written by
// libtiff (LZW, predictor 2, 8 rows per strip) into /tmp; libtiff only decodes its strips while we also
// convert to blue, green, red, alpha rows. Saves go to memory (ours) and to /tmp (libtiff).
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

constexpr int32_t kWidth = 3840, kHeight = 2160;

std::string TempPath(const char* name) { return "/tmp/zel_tiff_bench_" + std::to_string(::getpid()) + "_" + name; }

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
  TIFFSetField(t, TIFFTAG_PREDICTOR, 2);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
  bool ok = true;
  for (int32_t y = 0; y < kHeight && ok; y += 8)
    ok = TIFFWriteEncodedStrip(t, y / 8, const_cast<uint8_t*>(rgb.data() + size_t(y) * kWidth * 3), tmsize_t(kWidth) * 3 * 8) >= 0;
  TIFFClose(t);
  return ok;
}

struct Photo {
  std::vector<uint8_t> rgb, bgra, file;
  std::string libtiffPath = TempPath("libtiff.tif");
  Photo() {
    std::string path = TempPath("photo.rgb");
    std::string command = "convert -size 3840x2160 -seed 7 plasma:fractal -blur 0x1 -alpha off -depth 8 'rgb:" + path + "'";
    if (std::system(command.c_str()) != 0) std::exit(1);
    std::ifstream in(path, std::ios::binary);
    rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) bgra.insert(bgra.end(), {rgb[i + 2], rgb[i + 1], rgb[i], 255});
    if (!LibtiffSave(libtiffPath, rgb)) std::exit(1);
    std::ifstream t(libtiffPath, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(t), std::istreambuf_iterator<char>());
  }
  ~Photo() { std::remove(libtiffPath.c_str()); }
};

const Photo& ThePhoto() {
  static Photo photo;
  return photo;
}

void SetBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4); }

void BM_LzwLoad_Ours(benchmark::State& state) {
  const Photo& p = ThePhoto();
  std::vector<uint8_t> rows(size_t(kWidth) * kHeight * 4);
  for (auto _ : state)
    if (ImgTiffLoadFrom({nullptr, p.file.data(), uint32_t(p.file.size())}, rows.data(), kWidth * 4, kWidth, kHeight))
      state.SkipWithError("load failed");
  if (rows != p.bgra) state.SkipWithError("pixels differ");
  SetBytes(state);
}

void BM_LzwLoad_Libtiff(benchmark::State& state) {
  const Photo& p = ThePhoto();
  std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
  for (auto _ : state) {
    TIFF* t = TIFFOpen(p.libtiffPath.c_str(), "r");
    if (!t) state.SkipWithError("open failed");
    tmsize_t at = 0;
    for (tstrip_t s = 0; t && s < TIFFNumberOfStrips(t); ++s) at += TIFFReadEncodedStrip(t, s, rgb.data() + at, -1);
    if (t) TIFFClose(t);
  }
  SetBytes(state);
}

void BM_LzwSave_Ours(benchmark::State& state) {
  const Photo& p = ThePhoto();
  uint32_t size = 0;
  for (auto _ : state) {
    void* block = nullptr;
    if (ImgTiffSaveFrom({nullptr, &block, &size}, p.bgra.data(), kWidth * 4, kWidth, kHeight, 0)) state.SkipWithError("save failed");
    std::free(block);
  }
  state.counters["bytes"] = size;
  SetBytes(state);
}

void BM_LzwSave_Libtiff(benchmark::State& state) {
  const Photo& p = ThePhoto();
  std::string path = TempPath("save.tif");
  for (auto _ : state)
    if (!LibtiffSave(path, p.rgb)) state.SkipWithError("save failed");
  std::ifstream t(path, std::ios::binary | std::ios::ate);
  state.counters["bytes"] = double(t.tellg());
  std::remove(path.c_str());
  SetBytes(state);
}

BENCHMARK(BM_LzwLoad_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwLoad_Libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwSave_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwSave_Libtiff)->Unit(benchmark::kMillisecond);

}  // namespace
