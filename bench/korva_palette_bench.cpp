// Korvane palettes of 1920 x 1080 wallpaper photos, 256, 64 and 16 colours, beside libimagequant doing
// the same job: a palette from the photo's colours (our histogram and box reduction; libimagequant's
// quantizer) and the photo mapped to it without dithering (our cached nearest-entry palettize;
// libimagequant's remap). Cases alternate between the two; counters give the PSNR against the photo.
// Once at the start, pngquant --nofs on the same photo cross-checks libimagequant's PSNR.
#include <benchmark/benchmark.h>
#include <libimagequant.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korvane/encode/palette_reduce.h"
#include "korvane/encode/palette_tools.h"
#include "platform/job_pool.h"

namespace {

// Folder names under /usr/share/wallpapers. A photo that can't be loaded is left out, and the
// cases are made from the others.
const char* const kPhotos[] = {"Autumn", "Kite", "PastelHills"};

// The same pixels in two byte orders: libimagequant and the PSNR use rgba, while the Korvane
// functions take bgrx. Both are ready before timing starts, so no conversion is measured.
struct Photo {
  std::string name;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // R, G, B, A
  std::vector<uint8_t> bgrx;  // B, G, R, X
};

const std::vector<Photo>& Photos() {
  // Loaded on the first call and never changed afterwards, so references to its elements stay
  // valid for the whole program. The registered cases rely on this.
  static const std::vector<Photo> photos = [] {
    std::vector<Photo> out;
    for (const char* name : kPhotos) {
      const std::string path = std::string("/usr/share/wallpapers/") + name + "/contents/images/1920x1080.jpg";
      Photo p;
      int channels = 0;
      // The last argument makes stb_image deliver four bytes a pixel whatever the JPEG holds;
      // channels only receives the file's own count.
      uint8_t* pixels = stbi_load(path.c_str(), &p.width, &p.height, &channels, 4);
      if (!pixels) continue;
      p.name = name;
      p.rgba.assign(pixels, pixels + size_t(p.width) * p.height * 4);
      stbi_image_free(pixels);
      p.bgrx = p.rgba;
      // Swaps the first and third byte of each pixel; the fourth keeps the alpha value as the
      // unused X.
      for (size_t i = 0; i < p.bgrx.size(); i += 4) std::swap(p.bgrx[i], p.bgrx[i + 2]);
      out.push_back(std::move(p));
    }
    return out;
  }();
  return photos;
}

// PSNR in dB of the palettised picture against the photo, over R, G and B. The stride is the size
// of a palette entry, 3 bytes for ours and 4 for libimagequant's, so index 10 is read at byte 30
// or 40. An error of 5 in every channel gives a mean square of 25 and 10 * log10(65025 / 25),
// about 34.2 dB.
double Psnr(const Photo& p, const uint8_t* indices, const uint8_t* rgbPalette, uint32_t stride) {
  double sum = 0;
  for (size_t k = 0; k < size_t(p.width) * p.height; ++k) {
    const uint8_t* e = rgbPalette + stride * indices[k];
    for (int c = 0; c < 3; ++c) sum += std::pow(double(p.rgba[4 * k + c]) - e[c], 2);
  }
  const double mse = sum / (3.0 * p.width * p.height);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

// Gives the job pool's JobsRunAll the form that the palette functions take as their dispatcher.
void PoolDispatcher(FrameJobParticipant participant, void* job) { JobsRunAll(participant, job); }

// Our palette: histogram, reduction into entries 0..N-1 (no reserved entries), then the mapping.
void Ours(benchmark::State& state, const Photo& p, uint32_t colours) {
  // Created once outside the timed loop, as are the cache and the output buffers, so their
  // allocation isn't measured.
  PaletteHistogram* histogram = PaletteHistogramCreate(JobsWorkerCount());
  std::vector<uint16_t> cache(PaletteCacheEntries);
  std::vector<uint8_t> palette(768, 0), indices(size_t(p.width) * p.height);
  uint32_t usage[256] = {};
  double buildMs = 0, mapMs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    PaletteHistogramAdd(histogram, p.bgrx.data(), uint32_t(p.width), uint32_t(p.height), p.width * 4, PoolDispatcher);
    PaletteReduce(palette.data(), PaletteHistogramTotal(histogram, PoolDispatcher), 0, colours, 0, 0, usage, nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    // Cached nearest entries hold only for the palette they were looked up in, so the cache is
    // emptied after each reduction. The clearing counts as mapping time.
    PaletteCacheClear(cache.data());
    PalettePalettize(cache.data(), palette.data(), 0, colours, indices.data(), p.width, p.bgrx.data(), p.width * 4,
                     uint32_t(p.width), uint32_t(p.height), PoolDispatcher);
    const auto t2 = std::chrono::steady_clock::now();
    buildMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    mapMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  state.counters["palette_ms"] = buildMs / double(state.iterations());
  state.counters["map_ms"] = mapMs / double(state.iterations());
  // Worked out after the loop from the last round's indices and palette, so it adds nothing to the
  // times.
  state.counters["PSNR"] = Psnr(p, indices.data(), palette.data(), 3);
  PaletteHistogramFree(histogram);
}

// libimagequant: quantize (the palette), then remap without dithering.
void Liq(benchmark::State& state, const Photo& p, uint32_t colours) {
  std::vector<uint8_t> indices(size_t(p.width) * p.height);
  std::vector<uint8_t> palette(256 * 4, 0);
  double buildMs = 0, mapMs = 0;
  for (auto _ : state) {
    // Attributes, image and result are made anew in every round. Creating and destroying them lies
    // outside the two phase timers but inside the benchmark's own time, so palette_ms and map_ms
    // add up to less than the case's total.
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, int(colours));
    // The image refers to the photo's pixels without copying them, so they must outlive it. A
    // gamma of 0 selects the library's default.
    liq_image* image = liq_image_create_rgba(attr, p.rgba.data(), p.width, p.height, 0);
    const auto t0 = std::chrono::steady_clock::now();
    liq_result* result = nullptr;
    if (liq_image_quantize(image, attr, &result) != LIQ_OK) state.SkipWithError("quantize failed");
    const auto t1 = std::chrono::steady_clock::now();
    // Has to be set before the remap, which would otherwise dither and no longer do the same job
    // as our mapping.
    liq_set_dithering_level(result, 0);
    liq_write_remapped_image(result, image, indices.data(), indices.size());
    const auto t2 = std::chrono::steady_clock::now();
    // Fetched after the remap, which can still refine the palette. The entries belong to the
    // result, so they are copied out before it is destroyed.
    const liq_palette* pal = liq_get_palette(result);
    // The library may settle for fewer colours than asked, so count sets the end of the copy.
    for (unsigned i = 0; i < pal->count; ++i)
      palette[4 * i] = pal->entries[i].r, palette[4 * i + 1] = pal->entries[i].g, palette[4 * i + 2] = pal->entries[i].b;
    buildMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    mapMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    liq_result_destroy(result);
    liq_image_destroy(image);
    liq_attr_destroy(attr);
  }
  state.counters["palette_ms"] = buildMs / double(state.iterations());
  state.counters["map_ms"] = mapMs / double(state.iterations());
  state.counters["PSNR"] = Psnr(p, indices.data(), palette.data(), 4);
}

// pngquant --nofs on the first photo, its PSNR printed beside the cases.
void PngquantCrossCheck() {
  // Needs at least one photo; main checks for that before calling.
  const Photo& p = Photos().front();
  // A writable array, because mkdtemp puts the real name in place of the X characters.
  char folder[] = "/tmp/korva-palette-bench-XXXXXX";
  if (!mkdtemp(folder)) return;
  const std::string in = std::string(folder) + "/photo.png";
  stbi_write_png(in.c_str(), p.width, p.height, 4, p.rgba.data(), p.width * 4);
  for (int colours : {256, 64, 16}) {
    const std::string out = std::string(folder) + "/q" + std::to_string(colours) + ".png";
    const std::string command = "pngquant --nofs --force --output '" + out + "' " + std::to_string(colours) + " '" + in +
                                "' >/dev/null 2>&1";
    // If pngquant is missing or fails, that colour count is passed over without a message, as this
    // check is only an extra.
    if (std::system(command.c_str()) != 0) continue;
    int w = 0, h = 0, channels = 0;
    uint8_t* q = stbi_load(out.c_str(), &w, &h, &channels, 4);
    if (!q) continue;
    double sum = 0;
    // Every fourth byte is alpha and is left out, which makes this the same measure as Psnr.
    for (size_t k = 0; k < size_t(w) * h * 4; ++k)
      if (k % 4 != 3) sum += std::pow(double(p.rgba[k]) - q[k], 2);
    stbi_image_free(q);
    std::printf("pngquant --nofs %d, %s: PSNR %.2f dB\n", colours, p.name.c_str(),
                10 * std::log10(255.0 * 255.0 / (sum / (3.0 * w * h))));
  }
  std::filesystem::remove_all(folder);
}

// Runs during static initialisation, so the photos are loaded and the cases registered before main
// starts. With all three photos there are 3 x 3 x 2 = 18 cases, each Korvane one followed by
// libimagequant's for the same photo and colour count.
const bool kRegistered = [] {
  for (const Photo& p : Photos())
    for (uint32_t colours : {256u, 64u, 16u}) {
      const std::string suffix = "/" + p.name + "/" + std::to_string(colours);
      // The photo is captured by reference, as it lives in the static vector, but colours by
      // value, since the loop variable is gone when the case runs.
      benchmark::RegisterBenchmark(("Korvane" + suffix).c_str(), [&p, colours](benchmark::State& s) { Ours(s, p, colours); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("libimagequant" + suffix).c_str(),
                                   [&p, colours](benchmark::State& s) { Liq(s, p, colours); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Without photos no case was registered, and the cross-check below would have no first photo to
  // take.
  if (Photos().empty()) {
    std::fprintf(stderr, "needs plasma-workspace-wallpapers\n");
    return 1;
  }
  PngquantCrossCheck();
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
