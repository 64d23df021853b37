// The analyzer's graph frame in a 1280 x 720 window (on Mesa's llvmpipe under Xvfb) for eight series
// of 10,000 and of 100,000 frames (constructed frame-size blocks at 25 frames a second, a key frame
// every 50), zoomed out to the whole length and zoomed to 10 seconds; beside cairo drawing the same
// series into a 1280 x 720 image surface: each file's frame-size and average polylines stroked 2 pixels
// wide, antialiased, and a dot on every frame (red discs on key frames), of the points the graph
// sends. The time is the frame's drawing up to the finished picture (glFinish after the swap); the
// window layer's pacing between frames is not counted, nor the first frame, in which the driver
// compiles its programs. Zoomed out, every series sends more than two points a pixel column, so the
// graph paints them on the processor into one texture. The target is 30 frames a second or more for
// 8 x 10,000 zoomed out. Needs a display (Xvfb will do):  DISPLAY=:1 build/analyzer/ana_graph_bench
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "analyzer/ana_font.h"
#include "analyzer/ana_main.h"
#include "analyzer/ana_view.h"
#include "analyzer/grix_gl.h"

namespace {

constexpr int32_t kWidth = 1280, kHeight = 720;
constexpr uint32_t kRate = 25;

// Sizes that wander like a compressed clip's: key frames large, deltas varied per file.
std::vector<uint32_t> Block(int32_t file, int32_t frames) {
  std::vector<uint32_t> block = {64, 48, static_cast<uint32_t>(frames), kRate, 1, 0, 0, 0};
  uint32_t seed = 2654435761u * static_cast<uint32_t>(file + 1);
  for (int32_t i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const bool key = i % 50 == 0;
    const uint32_t size = (key ? 40000 : 6000) + (seed >> 18) + 2000 * static_cast<uint32_t>(file);
    block.push_back((size & ~1u) | (key ? 1u : 0u));
  }
  return block;
}

void LoadSeries(int32_t frames) {
  for (int32_t f = 0; f < anaData.fileCount; ++f) {
    std::free(anaData.series[f].points);
    std::free(anaData.series[f].averages);
    std::free(const_cast<char*>(anaData.files[f].name));
  }
  anaData = {};
  anaSettings = AnaSettings{};
  static const char* const kNames[ANA_MAX_FILES] = {"a.kv2", "b.kv2", "c.kv2", "d.kv2", "e.kv2", "f.kv2", "g.kv2", "h.kv2"};
  for (int32_t f = 0; f < ANA_MAX_FILES; ++f) {
    const std::vector<uint32_t> block = Block(f, frames);
    AnaAddFile(&anaData, block.data(), kNames[f]);
  }
  AnaBuildAverages(&anaData);
  for (int32_t f = 0; f < anaData.fileCount; ++f)
    anaData.widestName = std::max(anaData.widestName, AnaTextWidth(ANA_FONT_GRAPH, anaData.files[f].name));
  AnaFinishLoading(&anaData, &anaSettings, kWidth);
}

// Ten seconds across the plot, from the middle of the data.
void ZoomToTenSeconds() {
  const AnaLayout layout = AnaComputeLayout(anaData, kWidth, kHeight);
  anaSettings.horizontalScale = static_cast<float>(layout.PlotWidth()) / 10.0f;
  anaSettings.horizontalOffset = -anaSettings.horizontalScale * anaData.longestTime / 2;
}

bool OpenWindow(benchmark::State& state) {
  if (!std::getenv("DISPLAY") || UiIsHeadless()) {
    state.SkipWithError("needs a display (DISPLAY, not ZEL_HEADLESS)");
    return false;
  }
  static grix_state layer = {};
  if (anaLayerState) return true;
  layer.title = "analyzer graph bench";
  layer.client_width = kWidth;
  layer.client_height = kHeight;
  layer.fixed_size = 1;
  layer.sound_off = 1;
  layer.gl_major = 1;
  layer.gl_minor = 1;
  anaLayerState = &layer;
  grix_set_message_hook(AnaMenuMessage);
  AnaKeepHeapBetweenFrames();  // as the analyzer does at its start
  grix_open(&layer);
  AnaFontsLoad();
  AnaMakeMarkerTextures();
  return true;
}

void BM_AnaGraphFrame(benchmark::State& state) {
  if (!OpenWindow(state)) return;
  LoadSeries(static_cast<int32_t>(state.range(0)));
  const bool zoomed = state.range(1) != 0;
  if (zoomed) ZoomToTenSeconds();
  grix_clock* clock = grix_the_clock();
  // One frame untimed: the driver compiles its programs for the frame's states on first use.
  AnaBeginFrame();
  AnaDrawFrame();
  grixgl_present(clock, anaLayerState);
  glFinish();
  grix_frame(clock, anaLayerState);
  if (zoomed) ZoomToTenSeconds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    AnaBeginFrame();
    AnaDrawFrame();
    grixgl.glDisable(GL_BLEND);
    grixgl_present(clock, anaLayerState);
    glFinish();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    grix_frame(clock, anaLayerState);
    if (zoomed) ZoomToTenSeconds();  // no smooth scroll or clamp drifts the view between frames
  }
}

// The same series through cairo, mapped as the graph maps them into its plot.
void BM_CairoSeries(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  LoadSeries(frames);
  if (state.range(1)) ZoomToTenSeconds();
  const AnaLayout layout = AnaComputeLayout(anaData, kWidth, kHeight);
  const double plotWidth = layout.PlotWidth(), plotHeight = layout.PlotHeight();
  const double scale = anaSettings.horizontalScale, offset = anaSettings.horizontalOffset;
  const double vscale = plotHeight / anaData.largestFrame;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_line_width(cr, 2);
  for (auto _ : state) {
    cairo_set_source_rgb(cr, 39 / 255.0, 40 / 255.0, 34 / 255.0);
    cairo_paint(cr);
    for (int32_t f = 0; f < anaData.fileCount; ++f) {
      const AnaPoint* points = anaData.series[f].points;
      const AnaPoint* averages = anaData.series[f].averages;
      const int32_t n = anaData.files[f].frameCount;
      // The visible span and one point each side, as the graph sends them.
      int32_t first = 0, last = n - 1;
      while (first < n - 1 && points[first + 1].time * scale + offset < 0) ++first;
      while (last > first && points[last - 1].time * scale + offset > plotWidth) --last;
      const auto X = [&](const AnaPoint& p) { return layout.x0 + p.time * scale + offset; };
      const auto Y = [&](const AnaPoint& p) { return layout.y1 - p.value * vscale; };
      for (const AnaPoint* line : {points, averages}) {
        cairo_move_to(cr, X(line[first]), Y(line[first]));
        for (int32_t i = first + 1; i <= last; ++i) cairo_line_to(cr, X(line[i]), Y(line[i]));
        cairo_set_source_rgba(cr, 0.6, 0.9, 0.9, line == points ? 1.0 : 0.6);
        cairo_stroke(cr);
      }
      cairo_set_source_rgb(cr, 0.59, 0.98, 0.98);
      for (int32_t i = first; i <= last; ++i) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, X(points[i]), Y(points[i]), 3, 0, 2 * M_PI);
      }
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 1, 0, 0);
      for (int32_t i = first; i <= last; ++i) {
        if (!points[i].key) continue;
        cairo_new_sub_path(cr);
        cairo_arc(cr, X(points[i]), Y(points[i]), 6, 0, 2 * M_PI);
      }
      cairo_fill(cr);
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Arguments: frames per file, zoomed to 10 s (1) or out (0).
void Cases(benchmark::internal::Benchmark* b) {
  for (int64_t frames : {10000, 100000})
    for (int64_t zoomed : {0, 1}) b->Args({frames, zoomed});
}

BENCHMARK(BM_AnaGraphFrame)->Apply(Cases)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CairoSeries)->Apply(Cases)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
