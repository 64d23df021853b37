// TGA and BMP load and save speed (MB/s of 32-bit pixels) side by side with stb_image and
// stb_image_write, on a 4K photo-like plasma that ImageMagick makes at the first run (as the PNG
// bench does). Files go to and come from /tmp (page cache), both libraries through paths: TGA RLE,
// TGA plain and 24-bit BMP, each written by the library under test.
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stillimage/bmp.h"
#include "stillimage/tga.h"

namespace {

constexpr int32_t kWidth = 3840, kHeight = 2160;

std::string TempPath(const char* name) { return "/tmp/zel_tga_bmp_bench_" + std::to_string(::getpid()) + "_" + name; }

// The plasma as BGRA rows (alpha 255), and the same as RGB for stb.
struct Photo {
  std::vector<uint32_t> bgra;
  std::vector<uint8_t> rgb;
  ImgDescriptor descriptor{};  // 24-bit
  Photo() {
    std::string path = TempPath("photo.rgb");
    std::string command = "convert -size 3840x2160 -seed 7 plasma:fractal -blur 0x1 -alpha off -depth 8 'rgb:" + path + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "ImageMagick failed: %s\n", command.c_str());
      std::exit(1);
    }
    std::ifstream in(path, std::ios::binary);
    rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    rgb.resize(size_t(kWidth) * kHeight * 3);
    bgra.resize(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < bgra.size(); ++i)
      bgra[i] = 0xFF000000u | uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    if (ImgDescriptorAlloc(&descriptor, kWidth, kHeight, 24) != IMG_OK) std::exit(1);
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = ImgDescriptorRow(&descriptor, y);
      for (int32_t x = 0; x < kWidth; ++x) std::memcpy(row + 3 * x, &bgra[size_t(y) * kWidth + x], 3);
    }
  }
};

const Photo& ThePhoto() {
  static Photo photo;
  return photo;
}

enum Kind { kTgaRle, kTgaPlain, kBmp24 };
const char* const kKinds[] = {"tga_rle", "tga_plain", "bmp24"};

// Our file and stb's file of each kind, written once.
const std::string& FileOf(Kind kind, bool stb) {
  static std::string paths[3][2];
  std::string& path = paths[kind][stb];
  if (!path.empty()) return path;
  const Photo& p = ThePhoto();
  path = TempPath((std::string(kKinds[kind]) + (stb ? "_stb" : "_ours") + (kind == kBmp24 ? ".bmp" : ".tga")).c_str());
  bool ok;
  if (stb) {
    stbi_write_tga_with_rle = kind == kTgaRle;
    ok = kind == kBmp24 ? stbi_write_bmp(path.c_str(), kWidth, kHeight, 3, p.rgb.data())
                        : stbi_write_tga(path.c_str(), kWidth, kHeight, 3, p.rgb.data());
  } else {
    ImgDescriptor d = p.descriptor;
    ok = (kind == kBmp24 ? ImgBmpSave(path.c_str(), &d, 0)
                         : ImgTgaSaveBuffer(path.c_str(), p.bgra.data(), kWidth * 4, kWidth, kHeight, kind == kTgaRle, 0)) == IMG_OK;
  }
  if (!ok) std::exit(1);
  return path;
}

void SetBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4); }

void LoadOurs(benchmark::State& state, Kind kind) {
  const std::string& path = FileOf(kind, false);
  std::vector<uint32_t> out(size_t(kWidth) * kHeight);
  ImgDescriptor d;
  if (kind == kBmp24 && ImgDescriptorAlloc(&d, kWidth, kHeight, 24) != IMG_OK) std::exit(1);
  for (auto _ : state) {
    int32_t code = kind == kBmp24 ? ImgBmpLoad(path.c_str(), &d) : ImgTgaLoad(path.c_str(), out.data(), kWidth * 4, kWidth, kHeight);
    if (code != IMG_OK) state.SkipWithError("load failed");
  }
  if (kind == kBmp24) ImgDescriptorFree(&d);
  SetBytes(state);
}

// stb loads to 3 channels for the BMP (as our 24-bit descriptor) and 4 for the TGAs (as our rows).
void LoadStb(benchmark::State& state, Kind kind) {
  const std::string& path = FileOf(kind, true);
  for (auto _ : state) {
    int w, h, n;
    stbi_uc* p = stbi_load(path.c_str(), &w, &h, &n, kind == kBmp24 ? 3 : 4);
    if (!p) state.SkipWithError("stb load failed");
    stbi_image_free(p);
  }
  SetBytes(state);
}

void SaveOurs(benchmark::State& state, Kind kind) {
  const Photo& p = ThePhoto();
  std::string path = TempPath("save_ours");
  for (auto _ : state) {
    ImgDescriptor d = p.descriptor;
    int32_t code = kind == kBmp24 ? ImgBmpSave(path.c_str(), &d, 0)
                                  : ImgTgaSaveBuffer(path.c_str(), p.bgra.data(), kWidth * 4, kWidth, kHeight, kind == kTgaRle, 0);
    if (code != IMG_OK) state.SkipWithError("save failed");
  }
  std::remove(path.c_str());
  SetBytes(state);
}

void SaveStb(benchmark::State& state, Kind kind) {
  const Photo& p = ThePhoto();
  std::string path = TempPath("save_stb");
  stbi_write_tga_with_rle = kind == kTgaRle;
  for (auto _ : state) {
    int ok = kind == kBmp24 ? stbi_write_bmp(path.c_str(), kWidth, kHeight, 3, p.rgb.data())
                            : stbi_write_tga(path.c_str(), kWidth, kHeight, 3, p.rgb.data());
    if (!ok) state.SkipWithError("stb save failed");
  }
  std::remove(path.c_str());
  SetBytes(state);
}

// Removes the written files when the program ends.
struct Cleanup {
  ~Cleanup() {
    for (Kind kind : {kTgaRle, kTgaPlain, kBmp24})
      for (const char* who : {"_stb", "_ours"})
        std::remove(TempPath((std::string(kKinds[kind]) + who + (kind == kBmp24 ? ".bmp" : ".tga")).c_str()).c_str());
  }
} cleanup;

int Register() {
  for (Kind kind : {kTgaRle, kTgaPlain, kBmp24}) {
    std::string name = kKinds[kind];
    benchmark::RegisterBenchmark(("load/ours/" + name).c_str(), LoadOurs, kind)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("load/stb/" + name).c_str(), LoadStb, kind)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("save/ours/" + name).c_str(), SaveOurs, kind)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("save/stb/" + name).c_str(), SaveStb, kind)->Unit(benchmark::kMillisecond);
  }
  return 0;
}
const int registered = Register();

}  // namespace
