// Whole-frame resizes, 3840x2160 -> 1920x1080 and 1920x1080 -> 3840x2160, 8-bit B, G, R, A with
// straight alpha (premultiplied out, sRGB) and float premultiplied, through the scaler front on 1, 2
// and all job-pool participants, against stb_image_resize (one thread: stbir_resize_uint8_srgb and
// stbir_resize_float) and libvips (`vips resize` on .v files with VIPS_CONCURRENCY 1, 2 and all; the
// time of `vips copy` of the same input is subtracted, so process start and file IO count once).
// Plans are built before the timed loop (the reader keeps its scaler across frames). Times are per
// frame.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "filters/resize_front.h"
#include "platform/job_pool.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace {

// The dispatcher is a plain function pointer without room for a limit, so the participant count
// reaches LimitedDispatcher through this variable. Ours sets it before each run.
uint32_t g_participants = 1;
void LimitedDispatcher(FrameJobParticipant participant, void* job) { JobsRunAllLimited(participant, job, g_participants); }

// Returns a cached noise frame from one of four slots, chosen by whether the width exceeds 2000
// and by the format. The height is not part of the key, so each width must always come with the
// same height.
std::vector<uint8_t>& Frame(int w, int h, bool is_float) {
  static std::vector<uint8_t> frames[4];
  std::vector<uint8_t>& f = frames[(w > 2000 ? 2 : 0) + (is_float ? 1 : 0)];
  if (f.empty()) {
    // Four channels of 4 bytes make 16 bytes per float pixel, against 4 bytes for 8-bit pixels.
    f.resize(size_t(w) * size_t(h) * (is_float ? 16 : 4));
    if (is_float) {
      float* p = reinterpret_cast<float*>(f.data());
      for (size_t i = 0; i < f.size() / 4; ++i) p[i] = float((i * 2654435761u) >> 8) * 0x1p-24f;
    } else {
      // Multiplicative hashing gives repeatable noise without a generator. The cast keeps bits 24
      // to 31 of the product: index 1 gives 158 and index 2 gives 60.
      for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t((i * 2654435761u) >> 24);
    }
  }
  return f;
}

// The lower bound of 1 covers a pool that reports no workers, where the calling thread still does
// the job.
uint32_t AllParticipants() { return std::max<uint32_t>(1, JobsWorkerCount()); }

void Ours(benchmark::State& state, int iw, int ih, int ow, int oh, bool is_float, int participants) {
  g_participants = participants == 0 ? AllParticipants() : uint32_t(participants);
  // The split count follows the participant limit, so the work is divided to match the threads
  // that may take part.
  ResizeSetSplitCount(int(g_participants));
  const std::vector<uint8_t>& in = Frame(iw, ih, is_float);
  const int in_bytes = is_float ? 16 : 4, out_bytes = is_float ? 16 : 4;
  std::vector<uint8_t> out(size_t(ow) * size_t(oh) * size_t(out_bytes));
  Scaler* s = ResizeCreateScaler(0, ow, oh, iw, ih);
  const int code = is_float ? RESIZE_INPUT_BGRA_F32_PM : RESIZE_INPUT_BGRA8;
  FrameJobDispatcher dispatcher = g_participants > 1 ? LimitedDispatcher : nullptr;
  // This untimed run prepares the plan and shows whether the conversion is possible. On failure
  // the timed loop runs zero iterations, and control still reaches the release of the scaler
  // below.
  if (!ResizeRun(s, is_float, out.data(), ow * out_bytes, in.data(), iw * in_bytes, code, dispatcher))
    state.SkipWithError("no plan");
  for (auto _ : state) {
    ResizeRun(s, is_float, out.data(), ow * out_bytes, in.data(), iw * in_bytes, code, dispatcher);
    benchmark::ClobberMemory();
  }
  state.counters["participants"] = g_participants;
  ResizeFreeScaler(s);
}

void Stb(benchmark::State& state, int iw, int ih, int ow, int oh, bool is_float) {
  const std::vector<uint8_t>& in = Frame(iw, ih, is_float);
  std::vector<uint8_t> out(size_t(ow) * size_t(oh) * (is_float ? 16 : 4));
  for (auto _ : state) {
    // Strides of 0 tell stb that rows are tightly packed. Unlike the scaler in Ours, each call
    // prepares its filter data again, so that setup is part of the time.
    if (is_float)
      stbir_resize_float(reinterpret_cast<const float*>(in.data()), iw, ih, 0, reinterpret_cast<float*>(out.data()),
                         ow, oh, 0, 4);
    else
      stbir_resize_uint8_srgb(in.data(), iw, ih, 0, out.data(), ow, oh, 0, 4, 3, 0);
    benchmark::ClobberMemory();
  }
}

// ---- libvips through its command-line tool ------------------------------------------------------

std::string g_vips_dir;

// Discards the command's output and reports success only for exit status 0. A missing program
// makes the shell return 127, which is how Vips detects that the tool is absent.
bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The .v input of a size and format, made once with vips itself.
std::string VipsInput(int w, bool is_float) {
  // The folder is made on first use and shared by all later runs. mkdtemp replaces the X
  // characters in place, so the pattern must be a writable array.
  if (g_vips_dir.empty()) {
    char pattern[] = "/tmp/zel-resize-bench-XXXXXX";
    if (!mkdtemp(pattern)) return {};
    g_vips_dir = pattern;
  }
  const std::string name = g_vips_dir + "/in" + std::to_string(w) + (is_float ? "f" : "u") + ".v";
  struct stat st;
  // An existing file is reused, so each width and format pair is generated once. The name carries
  // both, for example in3840f.v for float.
  if (stat(name.c_str(), &st) == 0) return name;
  const int h = w * 9 / 16;
  const std::string noise = g_vips_dir + "/noise.v";
  // Makes one band of noise, joins it four times into a four-band image and casts that to the
  // wanted type. The chain stops at the first failing command, and an empty name then tells the
  // caller to skip.
  if (!Sh("vips gaussnoise " + noise + " " + std::to_string(w) + " " + std::to_string(h) + " --mean 128 --sigma 40") ||
      !Sh("vips bandjoin \"" + noise + " " + noise + " " + noise + " " + noise + "\" " + g_vips_dir + "/four.v") ||
      !Sh("vips cast " + g_vips_dir + "/four.v " + name + (is_float ? " float" : " uchar")))
    return {};
  return name;
}

// Measures wall time around the whole shell command, including process start and file access. Vips
// removes that share by timing a copy too.
double TimeCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  Sh(command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Vips(benchmark::State& state, int iw, int ow, bool is_float, int participants) {
  if (!Sh("vips --version")) {
    state.SkipWithError("vips is not installed (libvips-tools)");
    return;
  }
  const std::string in = VipsInput(iw, is_float);
  if (in.empty()) {
    state.SkipWithError("could not make the vips input");
    return;
  }
  const unsigned threads = participants == 0 ? AllParticipants() : unsigned(participants);
  // Written in front of the command, the setting applies to that one process and leaves this
  // program's environment alone.
  const std::string env = "VIPS_CONCURRENCY=" + std::to_string(threads) + " ";
  const std::string out = g_vips_dir + "/out.v";
  char scale[32];
  // The command takes a factor instead of a target size: 1920 / 3840 gives 0.500000 and the
  // enlargement gives 2.000000.
  std::snprintf(scale, sizeof scale, "%.6f", double(ow) / iw);
  for (auto _ : state) {
    const double copy = TimeCommand(env + "vips copy " + in + " " + out);
    const double resize = TimeCommand(env + "vips resize " + in + " " + out + " " + scale);
    // If the resize takes 0.30 s and the copy 0.12 s, the iteration counts as 0.18 s. The floor of
    // one microsecond keeps the time positive when noise makes the copy slower.
    state.SetIterationTime(std::max(resize - copy, 1e-6));
  }
  state.counters["participants"] = threads;
}

void RemoveVipsFolder() {
  if (!g_vips_dir.empty()) Sh("rm -rf " + g_vips_dir);
}

// Registers 2 directions x 2 formats x 7 variants = 28 benchmarks. A participant count of 0 stands
// for all and is resolved only when the benchmark runs.
void Register() {
  struct Job {
    const char* name;
    int iw, ih, ow, oh;
  };
  for (const Job& j : {Job{"4K_to_1080p", 3840, 2160, 1920, 1080}, Job{"1080p_to_4K", 1920, 1080, 3840, 2160}}) {
    for (const bool is_float : {false, true}) {
      const std::string kind = std::string(j.name) + (is_float ? "/float" : "/bgra8");
      for (const int p : {1, 2, 0}) {
        const std::string cores = p == 0 ? "all" : std::to_string(p);
        benchmark::RegisterBenchmark(("Ours/" + kind + "/cores:" + cores).c_str(), Ours, j.iw, j.ih, j.ow, j.oh,
                                     is_float, p)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
      benchmark::RegisterBenchmark(("Stb/" + kind + "/cores:1").c_str(), Stb, j.iw, j.ih, j.ow, j.oh, is_float)
          ->Unit(benchmark::kMillisecond);
      for (const int p : {1, 2, 0}) {
        const std::string cores = p == 0 ? "all" : std::to_string(p);
        // Manual time makes the library use the difference computed in Vips. The count is fixed at
        // 5 because each iteration starts two processes, far more work than the reported time
        // shows.
        benchmark::RegisterBenchmark(("Vips/" + kind + "/cores:" + cores).c_str(), Vips, j.iw, j.ow, is_float, p)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(5);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Removal comes after all benchmarks because they share the input files. It does nothing when no
  // folder was made.
  RemoveVipsFolder();
  return 0;
}
