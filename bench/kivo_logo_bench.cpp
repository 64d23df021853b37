// The logo renderer and its rasterizer beside Cairo (image surface, default antialiasing) drawing
// the same paths: the whole logo at 256x256 and 1920x1080, and random polygons alone.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <random>
#include <vector>

#include "kivo/runtime/kivo_logo.h"
#include "kivo/runtime/kivo_logo_art.h"
#include "kivo/runtime/testing/kivo_logo_test_shapes.h"

namespace {

// The drawing is parsed on the first call and then kept for the process. BM_CairoLogo makes that
// call ahead of its loop, so parsing stays out of the measured time.
const logo_test::Drawing& Drawing() {
  static const logo_test::Drawing drawing = logo_test::ReadDrawing(LogoPathStream());
  return drawing;
}

void SetPixelRate(benchmark::State& state, int64_t width, int64_t height) {
  // The value is the total of megapixels drawn, and kIsRate divides it by the measured time: 1000
  // iterations at 256x256 are 65.536 Mpixel, which over 0.5 s reads as about 131. Call it after
  // the loop, when the iterations have been counted.
  state.counters["Mpixel/s"] = benchmark::Counter(double(width * height) * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void BM_KivoGetLogo(benchmark::State& state) {
  uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  std::vector<uint8_t> pixels(uint64_t(w) * h * 4);
  for (auto _ : state) benchmark::DoNotOptimize(KivoGetLogo(pixels.data(), int32_t(w * 4), w, h, 0));
  SetPixelRate(state, w, h);
}
BENCHMARK(BM_KivoGetLogo)->Args({256, 256})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_CairoLogo(benchmark::State& state) {
  uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const logo_test::Drawing& d = Drawing();
  logo_test::Placement at(d, w, h);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    // Without the clear, each iteration would blend over the picture of the one before. It counts
    // as part of Cairo's time.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (const logo_test::Shape& shape : d.shapes) logo_test::CairoFillShape(cr, d, shape, at);
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  SetPixelRate(state, w, h);
}
BENCHMARK(BM_CairoLogo)->Args({256, 256})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// Twenty random polygons of twelve points each over a 1920x1080 area, nonzero rule.
std::vector<std::vector<float>> RandomPolygons() {
  // The fixed seed gives both polygon benchmarks the same twenty shapes.
  std::mt19937 random(7);
  // Points may fall up to 50 pixels outside the area on each side, so edges that cross its border
  // are measured too.
  std::uniform_real_distribution<float> x(-50, 1970), y(-50, 1130);
  std::vector<std::vector<float>> polygons(20);
  for (auto& p : polygons) {
    for (int i = 0; i < 12; ++i) {
      // Separate statements fix the order of the draws, x before y. A polygon ends up as 24
      // floats.
      p.push_back(x(random));
      p.push_back(y(random));
    }
  }
  return polygons;
}

// Takes what the rasterizer hands out and drops it, so BM_RasterizePolygons stores no pixels,
// whereas BM_CairoPolygons does paint its surface.
void Discard(void*, int32_t, const float*, int32_t) {}

void BM_RasterizePolygons(benchmark::State& state) {
  auto polygons = RandomPolygons();
  LogoPaint paint{};
  paint.stopCount = 1;
  paint.stopColours[0][0] = 0.8f;
  for (auto _ : state) {
    // The raster is created and freed within the iteration, so both are part of the time.
    LogoRaster* raster = LogoCreate(1920, 1080);
    for (const auto& p : polygons) {
      LogoAddFill(raster, &paint, 0);
      LogoMoveTo(raster, p[0], p[1]);
      // The first pair went to the move, so twelve points give eleven lines.
      for (size_t i = 2; i < p.size(); i += 2) LogoLineTo(raster, p[i], p[i + 1]);
    }
    LogoRasterize(raster, Discard, nullptr);
    LogoFree(raster);
  }
  SetPixelRate(state, 1920, 1080);
}
BENCHMARK(BM_RasterizePolygons)->Unit(benchmark::kMillisecond);

void BM_CairoPolygons(benchmark::State& state) {
  auto polygons = RandomPolygons();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
  cairo_t* cr = cairo_create(surface);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  for (auto _ : state) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (const auto& p : polygons) {
      cairo_move_to(cr, p[0], p[1]);
      for (size_t i = 2; i < p.size(); i += 2) cairo_line_to(cr, p[i], p[i + 1]);
      cairo_close_path(cr);
      cairo_set_source_rgb(cr, 0.8, 0, 0);
      // Filling also empties the current path, so the next polygon starts on its own.
      cairo_fill(cr);
    }
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  SetPixelRate(state, 1920, 1080);
}
BENCHMARK(BM_CairoPolygons)->Unit(benchmark::kMillisecond);

}  // namespace
