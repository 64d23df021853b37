// The Korvane player's expansion of 8-bit palette pictures into B, G, R, 0 pixels, at 640 x 480 and
// 1920 x 1080, beside SDL blitting an INDEX8 surface with the same palette onto an ARGB8888 one; and
// the older format's logo at 256 x 256 and 1920 x 1080 beside Cairo drawing the same shapes.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdint>
#include <vector>

#include "korvane/korva_expand.h"
#include "korvane/korva_logo.h"
#include "korvane/testing/korva_logo_cairo.h"

namespace {

// A made-up picture and palette that depend only on the size, so Expand and SdlBlit work on
// identical data.
struct Picture {
  int32_t width, height;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> colours = std::vector<uint32_t>(256);

  Picture(int32_t w, int32_t h) : width(w), height(h), indices(size_t(w) * h) {
    uint32_t seed = 7;
    // A linear congruential generator modulo 2^32 with a fixed seed. The index is its top byte, as
    // the low bits of such a generator repeat after short periods; the first index is 61.
    for (uint8_t& i : indices) i = uint8_t((seed = seed * 1664525 + 1013904223) >> 24);
    // Colours are 0xRRGGBB, so entry 1 is red 1, green 2, blue 3. The mask keeps the top byte zero
    // and matters only for entry 255, whose product 0x010100FD becomes 0x0100FD.
    for (uint32_t c = 0; c < 256; ++c) colours[c] = (c * 0x010203u) & 0xFFFFFF;
  }
};

void Expand(benchmark::State& state) {
  const Picture p(int32_t(state.range(0)), int32_t(state.range(1)));
  std::vector<uint8_t> bgra(size_t(p.width) * p.height * 4);
  for (auto _ : state) {
    // Both strides are in bytes: one per pixel for the indices, four for the output.
    KorvaExpand(p.indices.data(), p.width, bgra.data(), p.width * 4, p.width, p.height, p.colours.data());
    // Makes the compiler treat the written pixels as used, so the work can't be dropped.
    benchmark::ClobberMemory();
  }
  // The pixels of one iteration; the flag multiplies by the iteration count and divides by the
  // time. A 1920 x 1080 picture counts as 2.0736 Mpixel.
  state.counters["Mpixel/s"] = benchmark::Counter(double(p.width) * p.height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(KorvaExpandKernels()->name);
}

void SdlBlit(benchmark::State& state) {
  Picture p(int32_t(state.range(0)), int32_t(state.range(1)));
  // SDL uses the index buffer in place, so p must outlive this surface, and freeing the surface
  // leaves the buffer alone.
  SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(p.indices.data(), p.width, p.height, 8, p.width,
                                                         SDL_PIXELFORMAT_INDEX8);
  SDL_Surface* to = SDL_CreateRGBSurfaceWithFormat(0, p.width, p.height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!from || !to) {
    state.SkipWithError("SDL could not make the surfaces");
    return;
  }
  SDL_Color palette[256];
  // Splits each 0xRRGGBB value into SDL's separate channels, with full alpha.
  for (int c = 0; c < 256; ++c)
    palette[c] = {uint8_t(p.colours[c] >> 16), uint8_t(p.colours[c] >> 8), uint8_t(p.colours[c]), 255};
  SDL_SetPaletteColors(from->format->palette, palette, 0, 256);
  for (auto _ : state) {
    SDL_BlitSurface(from, nullptr, to, nullptr);
    benchmark::ClobberMemory();
  }
  state.counters["Mpixel/s"] = benchmark::Counter(double(p.width) * p.height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  SDL_FreeSurface(from);
  SDL_FreeSurface(to);
}

// Shared by both logo benchmarks, so their rates rest on the same pixel count, width times height
// per iteration.
void LogoRate(benchmark::State& state) {
  state.counters["Mpixel/s"] = benchmark::Counter(double(state.range(0) * state.range(1)) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void KorvaLogo(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  for (auto _ : state) benchmark::DoNotOptimize(KorvaGetLogo(pixels.data(), int32_t(w * 4), w, h));
  LogoRate(state);
}

void CairoLogo(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    // Wipes the previous drawing first. With OVER alone, partly transparent edge pixels would
    // build up from one iteration to the next.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    korva_logo_cairo::Draw(cr, KorvaLogoStream(), w, h);
    // Completes any pending drawing to the surface, so that its cost falls inside the timed loop.
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  LogoRate(state);
}

// Each pair below runs at the same sizes and in the same unit, so its rows can be compared
// directly.
BENCHMARK(Expand)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(SdlBlit)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(KorvaLogo)->Args({256, 256})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(CairoLogo)->Args({256, 256})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
