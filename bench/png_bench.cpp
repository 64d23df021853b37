// PNG load and save speed (MB/s of 32-bit pixels) and saved size, side by side with libpng+zlib and
// stb_image / stb_image_write, on large images that ImageMagick generates at the first run: a
// photo-like plasma fractal (RGB), the same with a radial alpha (RGBA), and flat graphics (RGB).
// Loads read the file that libpng writes at its default level 6. Also the row kernels, SSSE3
// against scalar.
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "stillimage/testing/libpng_reference.h"
#include "stillimage/png.h"
#include "stillimage/png_internal.h"

namespace {

// Compares PNG codecs on three cached images and times the row kernels on random bytes. TestImage
// makes an image when it is first asked for, before the timed loop, and keeps both its pixels and
// one encoded file, so every saver gets the same pixels and every loader the same file. Register
// sets up all the benchmarks during static initialisation, passing only an image index, so no
// image is generated for a benchmark that is filtered out. Rates count four bytes a pixel even for
// the RGB images, which keeps them comparable.
struct Image {
  uint32_t width = 0, height = 0;
  bool alpha = false;
  // Alpha in the top byte, then red, green and blue: 0x80102030 is red 0x10, green 0x20, blue 0x30
  // at alpha 0x80.
  std::vector<uint32_t> pixels;
  Bytes libpngFile;  // the load benchmarks' input
};

// Parallel to kNames, and TestImage takes index 1 as the one with alpha, so keep the order in
// step. The strings pass through a shell, hence the escaped parentheses and the quotes.
const char* const kMagick[] = {
    "-size 3840x2160 -seed 7 plasma:fractal -blur 0x1 -alpha off",
    "-size 3840x2160 -seed 8 plasma:fractal \\( -size 3840x2160 radial-gradient: \\) -compose CopyOpacity -composite",
    ("-size 3840x2160 gradient:navy-white -fill orange -draw \"circle 1900,1000 1900,1700\" -fill black "
     "-draw \"rectangle 200,200 900,1900\" -alpha off"),
};
const char* const kNames[] = {"photo", "photo_alpha", "graphics"};

const Image& TestImage(int which) {
  static std::map<int, Image> cache;
  auto found = cache.find(which);
  if (found != cache.end()) return found->second;
  // The entry is filled in place. A std::map does not move its entries, so references returned
  // earlier stay valid when another image is added.
  Image& image = cache[which];
  // The process id keeps runs at the same time from overwriting each other's file.
  std::string path = "/tmp/zel_png_bench_" + std::to_string(::getpid()) + "_" + kNames[which] + ".png";
  std::string command = std::string("convert ") + kMagick[which] + " -depth 8 'PNG32:" + path + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "ImageMagick failed: %s\n", command.c_str());
    std::exit(1);
  }
  std::ifstream in(path, std::ios::binary);
  Reference decoded = DecodeWithLibpng(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  std::remove(path.c_str());
  image.width = decoded.width, image.height = decoded.height;
  image.alpha = which == 1;
  image.pixels = std::move(decoded.pixels);
  // Makes the images without alpha fully opaque, whatever the decoder left in the top byte:
  // 0x00102030 becomes 0xFF102030.
  if (!image.alpha)
    for (uint32_t& p : image.pixels) p |= 0xFF000000;
  // ImageMagick's file only carries the pixels here; the loaders read this new encoding.
  image.libpngFile = EncodeWithLibpng(image.pixels, image.width, image.height, image.alpha, false, 6);
  return image;
}

void SetPixelBytes(benchmark::State& state, const Image& image) {
  // The 64-bit cast comes first so that the whole product is 64-bit: one 3840 x 2160 image is
  // 33,177,600 bytes, and 65 iterations already pass 2^31.
  state.SetBytesProcessed(int64_t(state.iterations()) * image.width * image.height * 4);
}

void LoadOurs(benchmark::State& state, int which) {
  const Image& image = TestImage(which);
  // Allocated once outside the timing, whereas the libpng and stb loads produce a new pixel buffer
  // in each iteration.
  std::vector<uint32_t> out(image.pixels.size());
  for (auto _ : state) {
    int32_t code = ImgPngLoadFrom({nullptr, image.libpngFile.data(), uint32_t(image.libpngFile.size())}, out.data(),
                                  int32_t(image.width) * 4, int32_t(image.width), int32_t(image.height));
    if (code != IMG_OK) state.SkipWithError("load failed");
  }
  SetPixelBytes(state, image);
}

void LoadLibpng(benchmark::State& state, int which) {
  const Image& image = TestImage(which);
  for (auto _ : state) benchmark::DoNotOptimize(DecodeWithLibpng(image.libpngFile).pixels.data());
  SetPixelBytes(state, image);
}

void LoadStb(benchmark::State& state, int which) {
  const Image& image = TestImage(which);
  for (auto _ : state) {
    int w, h, n;
    // The final 4 asks for four channels even from an RGB file, so stb also delivers 32-bit
    // pixels; n receives the file's own channel count.
    stbi_uc* p = stbi_load_from_memory(image.libpngFile.data(), int(image.libpngFile.size()), &w, &h, &n, 4);
    benchmark::DoNotOptimize(p);
    stbi_image_free(p);
  }
  SetPixelBytes(state, image);
}

void SaveOurs(benchmark::State& state, int which, int32_t flags) {
  const Image& image = TestImage(which);
  uint32_t size = 0;
  ImgPngRows rows{image.pixels.data(), int32_t(image.width) * 4, int32_t(image.width), int32_t(image.height), image.alpha};
  for (auto _ : state) {
    // The saver hands back a block that the caller owns and releases with free, inside the timed
    // loop.
    void* block = nullptr;
    if (ImgPngSaveFrom({nullptr, &block, &size}, nullptr, &rows, flags, 0, nullptr) != IMG_OK) state.SkipWithError("save failed");
    std::free(block);
  }
  SetPixelBytes(state, image);
  state.counters["size_MB"] = size / 1e6;
}

void SaveLibpng(benchmark::State& state, int which, int level) {
  const Image& image = TestImage(which);
  size_t size = 0;
  for (auto _ : state) size = EncodeWithLibpng(image.pixels, image.width, image.height, image.alpha, false, level).size();
  SetPixelBytes(state, image);
  state.counters["size_MB"] = double(size) / 1e6;
}

void SaveStb(benchmark::State& state, int which) {
  const Image& image = TestImage(which);
  // stb takes RGBA or RGB bytes in memory order; the conversion is not timed.
  int channels = image.alpha ? 4 : 3;
  std::vector<uint8_t> rgb;
  for (uint32_t p : image.pixels) {
    // Memory order is red, green, blue, then alpha if present: 0x80102030 becomes 10 20 30 80.
    rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    if (image.alpha) rgb.push_back(uint8_t(p >> 24));
  }
  Bytes file;
  size_t size = 0;
  // Captures nothing, so that it converts to the plain function pointer stb takes; the target
  // arrives through context.
  auto append = [](void* context, void* data, int n) {
    static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), static_cast<uint8_t*>(data),
                                         static_cast<uint8_t*>(data) + n);
  };
  for (auto _ : state) {
    // Clearing keeps the capacity, so later iterations need not grow the buffer again.
    file.clear();
    stbi_write_png_to_func(append, &file, int(image.width), int(image.height), channels, rgb.data(),
                           int(image.width) * channels);
    size = file.size();
  }
  SetPixelBytes(state, image);
  state.counters["size_MB"] = double(size) / 1e6;
}

// Kernels over one row of a 3840-pixel RGBA image.
void Kernel(benchmark::State& state, bool ssse3, int what) {
  if (ssse3 && !__builtin_cpu_supports("ssse3")) return state.SkipWithError("no SSSE3");
  ImgPngKernels k;
  // The scalar set goes in first, so an entry that the SSSE3 fill does not replace still has a
  // kernel.
  ImgPngKernelsScalar(&k);
  if (ssse3) ImgPngKernelsSsse3(&k);
  const size_t bytes = 3840 * 4;
  std::vector<uint8_t> row(bytes), prev(bytes), out(bytes);
  std::mt19937 random(1);
  for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t(random()), prev[i] = uint8_t(random());
  for (auto _ : state) {
    // Values 1 to 4 pick an unfilter kernel by PNG filter type, 5 to 8 a filter kernel: 7 gives
    // filter[3], average. Unfiltering works in row itself, so each pass starts from the previous
    // pass's output.
    if (what <= 4)
      k.unfilter[what](row.data(), prev.data(), bytes, 4);
    else
      k.filter[what - 4](out.data(), row.data(), prev.data(), bytes, 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

const int32_t kPaethLevel2 = IMG_PNG_DEFAULT_FLAGS;  // what the system saves with
const int32_t kAdaptiveLevel6 = 0x60;

int Register() {
  for (int which = 0; which < 3; ++which) {
    std::string name = kNames[which];
    benchmark::RegisterBenchmark(("load/ours/" + name).c_str(), LoadOurs, which)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("load/libpng/" + name).c_str(), LoadLibpng, which)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("load/stb/" + name).c_str(), LoadStb, which)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("save/ours_paeth_l2/" + name).c_str(), SaveOurs, which, kPaethLevel2)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("save/ours_adaptive_l6/" + name).c_str(), SaveOurs, which, kAdaptiveLevel6)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("save/libpng_l2/" + name).c_str(), SaveLibpng, which, 2)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("save/libpng_l6/" + name).c_str(), SaveLibpng, which, 6)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("save/stb/" + name).c_str(), SaveStb, which)->Unit(benchmark::kMillisecond);
  }
  // Indexed by Kernel's what; entry 0 is a placeholder, as the loop starts at 1.
  const char* kernels[] = {"", "unfilter_sub", "unfilter_up", "unfilter_average", "unfilter_paeth",
                           "filter_sub", "filter_up", "filter_average", "filter_paeth"};
  for (int what = 1; what <= 8; ++what)
    for (bool ssse3 : {false, true})
      benchmark::RegisterBenchmark((std::string("kernel/") + kernels[what] + (ssse3 ? "/ssse3" : "/scalar")).c_str(), Kernel,
                                   ssse3, what);
  return 0;
}
// Exists only for its initialiser, which runs Register before main.
const int registered = Register();

}  // namespace
