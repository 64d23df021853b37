// The player's 2D presentation of a 1080p frame with alpha: the run-time library's conversion into
// the picture, the checkerboard composite and the window layer's upload and draw, beside SDL's own
// streaming texture (SDL_UpdateTexture, copy and present) of the same buffer; and the composite
// kernel's variants in pixels per second. The presentation runs need a display (Xvfb will do):
//   DISPLAY=:1 build/player/player_present_bench
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "host/ui/ui.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "platform/cpu_features.h"
#include "player/player_composite.h"
#include "player/testing/player_test_clip.h"

namespace {

// The presentation benchmarks each check for a display, open a window of their own, draw once
// untimed and then time whole-frame passes. They share the 32-bit picture layout fixed here, 1920
// * 4 = 7680 bytes a row with no padding, and those that need video take it from one decoded frame
// made on first use. BM_Composite opens no window, so it also runs without a display. All of them
// count pixels as items, 2,073,600 for each iteration, so their rates can be compared directly.
constexpr int kWidth = 1920, kHeight = 1080, kPitch = kWidth * 4;

// One decoded 1080p frame with alpha, kept open for the conversions.
struct Frame {
  // Holds the clip's bytes for as long as video, which is opened on this memory and not on a path.
  KivoTestFile file;
  HKIVO video = nullptr;
  Frame() {
    KivoInstallDecoders();
    PlayerTestClipOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.frames = 1;
    options.alpha = true;
    options.numberRow = 64;
    file = PlayerTestMakeClip(options);
    video = KivoOpen(file.bytes.data(), KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_ALPHA | KIVO_OPEN_NEVER_SKIP,
                     file.bytes.size());
    if (video) KivoDecodeFrame(video);
  }
};

Frame& TheFrame() {
  // Built on the first call and kept until the process ends. Callers ask for it after the display
  // check and before their timed loop, so a run without a display never makes the clip and its
  // decoding is not measured.
  static Frame frame;
  return frame;
}

bool HaveDisplay(benchmark::State& state) {
  if (std::getenv("DISPLAY") && !UiIsHeadless()) return true;
  state.SkipWithError("needs a display (DISPLAY, not ZEL_HEADLESS)");
  return false;
}

// Dispatches until the queue is empty, so that messages left by one iteration are paid for in that
// iteration and do not pile up for the next.
void PumpAll() {
  UiMessage message;
  while (UiPeekMessage(&message)) UiDispatchMessage(&message);
}

// The native window, its context and its texture are made at the first draw.
void WarmUp(UiWindow window, const std::vector<uint8_t>& picture) {
  UiSetSurface(window, picture.data(), kPitch, kWidth, kHeight, {0, 0, kWidth, kHeight});
  PumpAll();
}

void BM_PlayerPresent2D(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  Frame& frame = TheFrame();
  // Declared before the window and alive until after UiDestroyWindow, so the pointer given to
  // UiSetSurface stays valid while the window exists.
  std::vector<uint8_t> picture(size_t(kPitch) * kHeight);
  const UiWindowDesc desc = {"Player bench", UiDefWindowProc, UI_NO_WINDOW, {0, 0, kWidth, kHeight}, 0, nullptr};
  UiWindow window = UiCreateWindow(&desc);
  UiShowWindow(window, true);
  WarmUp(window, picture);
  for (auto _ : state) {
    // The conversion has to be repeated before each composite: the composite works in the same
    // buffer, and without fresh pixels it would blend its own earlier output.
    KivoConvertFrame(frame.video, picture.data(), kPitch, kHeight, 0, 0, 5);
    PlayerCompositeAlpha2D(picture.data(), kPitch, kWidth, kHeight, 224, 255);
    UiSetSurface(window, picture.data(), kPitch, kWidth, kHeight, {0, 0, kWidth, kHeight});
    PumpAll();
  }
  UiDestroyWindow(window);
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

// The window layer's upload and draw alone, for the split of the time above.
void BM_PlayerUploadOnly(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  std::vector<uint8_t> picture(size_t(kPitch) * kHeight, 0x80);
  const UiWindowDesc desc = {"Player bench", UiDefWindowProc, UI_NO_WINDOW, {0, 0, kWidth, kHeight}, 0, nullptr};
  UiWindow window = UiCreateWindow(&desc);
  UiShowWindow(window, true);
  WarmUp(window, picture);
  for (auto _ : state) {
    UiSetSurface(window, picture.data(), kPitch, kWidth, kHeight, {0, 0, kWidth, kHeight});
    PumpAll();
  }
  UiDestroyWindow(window);
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

void BM_SdlUpdateTexture(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  std::vector<uint8_t> picture(size_t(kPitch) * kHeight);
  // Converted once, outside the loop, so the SDL figure compares with BM_PlayerUploadOnly and not
  // with the whole of BM_PlayerPresent2D.
  KivoConvertFrame(TheFrame().video, picture.data(), kPitch, kHeight, 0, 0, 5);
  SDL_Window* window = SDL_CreateWindow("SDL bench", 0, 0, kWidth, kHeight, SDL_WINDOW_SHOWN);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  // Each object is made only if the one before it was, so a null texture stands for a failure at
  // any of the three steps.
  SDL_Texture* texture =
      renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight)
               : nullptr;
  if (!texture) {
    state.SkipWithError(SDL_GetError());
  } else {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_UpdateTexture(texture, nullptr, picture.data(), kPitch);
    SDL_RenderPresent(renderer);
    for (auto _ : state) {
      SDL_UpdateTexture(texture, nullptr, picture.data(), kPitch);
      SDL_RenderCopy(renderer, texture, nullptr, nullptr);
      SDL_RenderPresent(renderer);
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
  }
  // Goes from texture to renderer to window, since each belongs to the next; the checks cover a
  // set-up that stopped halfway.
  if (texture) SDL_DestroyTexture(texture);
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
}

void BM_Composite(benchmark::State& state, uint32_t featureWord) {
  PlayerCompositeKernelTable table;
  // Filled from the given word and not from the machine's own features, so the variants can be
  // timed beside each other.
  PlayerCompositeKernelTableFill(&table, featureWord);
  std::vector<uint8_t> picture(size_t(kPitch) * kHeight);
  // A fixed scatter of byte values, the same in every run: bits 24 to 31 of the product, so i = 1
  // gives 0x9E and i = 2 gives 0x3C.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 2654435761u >> 24);
  const std::vector<uint8_t> source = picture;
  for (auto _ : state) {
    // The rows are composited in place, so the source is restored each time with the clock
    // stopped. The sizes match, so the assignment reuses the buffer.
    state.PauseTiming();
    picture = source;
    state.ResumeTiming();
    for (int y = 0; y < kHeight; ++y) table.row(picture.data() + size_t(y) * kPitch, kWidth, y, 224, 255);
    benchmark::DoNotOptimize(picture.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

BENCHMARK(BM_PlayerPresent2D)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlayerUploadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SdlUpdateTexture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Composite, c, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Composite, sse2, uint32_t{CPU_SSE2})->Unit(benchmark::kMillisecond);

}  // namespace
