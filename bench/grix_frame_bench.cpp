// An empty frame of the analyzer's window layer (clear, present, grix_frame with its wait until 1/120 s
// after the last frame) beside a bare SDL2 loop doing the same (clear, SDL_GL_SwapWindow, SDL_PollEvent
// until empty, the same wait), both 1280 x 720. Each benchmark iteration is one frame; the runs are
// repeated and interleaved (random interleaving is on unless the command line says otherwise), so a
// busy moment of the machine falls on both. Counters:
//   cost_us        the frame's work without the wait,
//   interval_ms    the mean time from frame to frame (the target is 1/120 s, 8.33 ms),
//   min/max_ms     the shortest and longest interval, short the intervals under 8.33 ms,
//   cpu_per_s      the process's CPU seconds per second of an idle window.
// Needs a display (Xvfb will do):  DISPLAY=:1 build/analyzer/grix_frame_bench
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "analyzer/grix.h"
#include "analyzer/grix_gl.h"

namespace {

constexpr int32_t kWidth = 1280, kHeight = 720;
constexpr uint64_t kTargetNs = 8333333;

uint64_t CpuNs() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}


// Time spent in the layer's pacing sleeps, so that the frame's own work can be told apart.
uint64_t sleptNs = 0;

void CountedSleepMs(int32_t ms) {
  const uint64_t start = grix_monotonic_ns();
  timespec pause = {0, ms * 1000000L};
  nanosleep(&pause, nullptr);
  sleptNs += grix_monotonic_ns() - start;
}

bool HaveDisplay(benchmark::State& state) {
  if (std::getenv("DISPLAY") && !UiIsHeadless()) return true;
  state.SkipWithError("needs a display (DISPLAY, not ZEL_HEADLESS)");
  return false;
}

// Frame intervals, taken where each loop's pacing ends the wait, and CPU time over a run.
struct FrameRecord {
  uint64_t startNs, startCpuNs = CpuNs(), previousNs;
  uint64_t busyNs = 0, minNs = UINT64_MAX, maxNs = 0;
  int64_t frames = 0, shortIntervals = 0;

  explicit FrameRecord(uint64_t paced) : startNs(paced), previousNs(paced) {}
  void Frame(uint64_t paced, uint64_t busy) {
    const uint64_t interval = paced - previousNs;
    previousNs = paced;
    busyNs += busy;
    minNs = std::min(minNs, interval);
    maxNs = std::max(maxNs, interval);
    shortIntervals += interval < kTargetNs;
    ++frames;
  }

  void Report(benchmark::State& state) const {
    if (!frames) return;
    const double wall = static_cast<double>(previousNs - startNs);
    state.counters["cost_us"] = busyNs / 1e3 / frames;
    state.counters["interval_ms"] = wall / 1e6 / frames;
    state.counters["min_ms"] = minNs / 1e6;
    state.counters["max_ms"] = maxNs / 1e6;
    state.counters["short"] = static_cast<double>(shortIntervals);
    state.counters["cpu_per_s"] = static_cast<double>(CpuNs() - startCpuNs) / wall;
  }
};

grix_state* OpenLayer() {
  static grix_state layer = [] {
    grix_state opened = {};
    opened.title = "grix frame bench";
    opened.client_width = kWidth;
    opened.client_height = kHeight;
    opened.fixed_size = 1;
    opened.sound_off = 1;
    opened.gl_major = 1;
    opened.gl_minor = 1;
    opened.gl_compatibility = 1;
    return opened;
  }();
  static bool opened = false;
  if (!opened) {
    grix_the_clock()->sleep_ms = CountedSleepMs;
    grix_open(&layer);
    opened = true;
  }
  return &layer;
}

void BM_GrixEmptyFrame(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  grix_state* layer = OpenLayer();
  grix_clock* clock = grix_the_clock();
  grix_frame(clock, layer);  // the first interval of the run starts here
  FrameRecord record(clock->last_frame_ns);
  for (auto _ : state) {
    const uint64_t start = grix_monotonic_ns(), slept = sleptNs;
    grixgl.glClearColor(0.15f, 0.16f, 0.13f, 1);
    grixgl.glClear(GL_COLOR_BUFFER_BIT);
    grixgl_present(clock, layer);
    grix_frame(clock, layer);
    record.Frame(clock->last_frame_ns, grix_monotonic_ns() - start - (sleptNs - slept));
  }
  record.Report(state);
}

// The same frame written directly against SDL2: its own window and context, paced the same way.
void BM_BareSdlLoop(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  OpenLayer();  // SDL's video started, as the layer starts it
  SDL_Window* window = SDL_CreateWindow("bare SDL loop", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWidth,
                                        kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!context) {
    state.SkipWithError(SDL_GetError());
    if (window) SDL_DestroyWindow(window);
    return;
  }
  SDL_GL_MakeCurrent(window, context);
  SDL_GL_SetSwapInterval(0);
  uint64_t last = grix_monotonic_ns();
  FrameRecord record(last);
  for (auto _ : state) {
    const uint64_t start = grix_monotonic_ns();
    uint64_t slept = 0;
    glClearColor(0.15f, 0.16f, 0.13f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    for (uint64_t now = grix_monotonic_ns(); now < last + kTargetNs; now = grix_monotonic_ns()) {
      timespec pause = {0, 1000000L};
      nanosleep(&pause, nullptr);
      slept += grix_monotonic_ns() - now;
    }
    last = grix_monotonic_ns();
    record.Frame(last, last - start - slept);
  }
  record.Report(state);
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  // The layer's context is current again for its next run.
  UiGlMakeCurrent(grix_window());
}

BENCHMARK(BM_GrixEmptyFrame)->Iterations(240)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareSdlLoop)->Iterations(240)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (std::none_of(args.begin(), args.end(), [](const char* a) {
        return std::string(a).rfind("--benchmark_enable_random_interleaving", 0) == 0;
      }))
    args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
