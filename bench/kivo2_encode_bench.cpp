// The second-generation encoder through the compressor library, on pans with sub-pixel motion over a
// photo of the wallpaper package.
//
// Kivo2Encode: frames per second at 1280x720 and 1920x1080 on 1, 2 and all pool threads.
// Quality against OpenH264 (Debian libopenh264), side by side in one run: the same 1920x1080 clip at
// about 4, 8 and 16 Mbit/s (30 frames per second), each encoder on one thread and on all; counters give
// the luma PSNR of the decoded frames against the same source luma, the bit rate reached, encode frames
// per second, and decode frames per second (ours through the run-time library on the caller and on
// decode threads, OpenH264's own decoder).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/openh264_bench_support.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/kivo2_enc_frame.h"
#include "kivo/encode/testing/kivo2_pan_test_support.h"
#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_open.h"
#include "platform/job_pool.h"

namespace {

constexpr uint32_t kSpeedFrames = 10, kQualityFrames = 15, kFps = 30;
constexpr double kMargin = 80;

using Clock = std::chrono::steady_clock;

std::string OutputPath() {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder ? folder : "/tmp") + "/zel-kivo2-encode-bench-" + std::to_string(getpid()) + ".kv2";
}

const Kivo2PanPhoto& Photo(uint32_t width, uint32_t height) {
  static std::map<uint32_t, Kivo2PanPhoto> photos;
  Kivo2PanPhoto& p = photos[width];
  if (p.pixels.empty()) p = Kivo2PanLoadPhoto(width + uint32_t(kMargin), height + uint32_t(kMargin));
  return p;
}

Kivo2PanOptions Pan(uint32_t width, uint32_t height, uint32_t frames, uint32_t bitsPerSecond) {
  Kivo2PanOptions o;
  o.width = width;
  o.height = height;
  o.frames = frames;
  o.flags = 2;  // four slices
  o.target = bitsPerSecond / 8 / kFps;
  return o;
}

// Runs work with the pool limited to `threads` participants (0: all).
template <class Work>
void WithThreads(uint32_t threads, Work work) {
  const uint32_t all = JobsWorkerCount();
  JobsSetWorkerLimit(threads ? threads : all);
  work();
  JobsSetWorkerLimit(all);
}

double MeanPsnr(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / double(v.size());
}

void Kivo2Encode(benchmark::State& state) {
  const uint32_t height = uint32_t(state.range(0)), width = height == 720 ? 1280 : 1920;
  const uint32_t threads = uint32_t(state.range(1));
  const Kivo2PanPhoto& photo = Photo(width, height);
  if (photo.pixels.empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder);
  const std::string path = OutputPath();
  for (auto _ : state) {
    Kivo2PanResult r;
    WithThreads(threads, [&] { r = Kivo2PanCompress(photo, Pan(width, height, kSpeedFrames, 8000000), path); });
    if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    state.SetIterationTime(r.encodeSeconds);
    state.counters["fps"] = kSpeedFrames / r.encodeSeconds;
    state.counters["psnr"] = MeanPsnr(r.lumaPsnr);
  }
  std::remove(path.c_str());
}

// The clip both encoders code: the converted input of the compressor (Y, Cr, Cb visible rows).
const std::vector<std::vector<uint8_t>>& QualityClip() {
  static std::vector<std::vector<uint8_t>> clip;
  if (clip.empty()) {
    const Kivo2PanPhoto& photo = Photo(1920, 1080);
    if (photo.pixels.empty()) return clip;
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder);
    const std::string path = OutputPath();
    Kivo2PanOptions o = Pan(1920, 1080, kQualityFrames, 8000000);
    o.quality = 1;  // the input is what matters here
    clip = Kivo2PanCompress(photo, o, path).source;
    std::remove(path.c_str());
  }
  return clip;
}

void Kivo2Quality(benchmark::State& state) {
  const uint32_t bitsPerSecond = uint32_t(state.range(0)) * 1000000, threads = uint32_t(state.range(1));
  const Kivo2PanPhoto& photo = Photo(1920, 1080);
  if (photo.pixels.empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder);
  KivoInstallDecoders();
  const std::string path = OutputPath();
  for (auto _ : state) {
    Kivo2PanResult r;
    WithThreads(threads, [&] { r = Kivo2PanCompress(photo, Pan(1920, 1080, kQualityFrames, bitsPerSecond), path); });
    if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    state.SetIterationTime(r.encodeSeconds);
    uint64_t bytes = 0;
    for (uint32_t b : r.videoBytes) bytes += b;
    state.counters["psnr"] = MeanPsnr(r.lumaPsnr);
    state.counters["mbps"] = double(bytes) * 8 * kFps / kQualityFrames / 1e6;
    state.counters["enc_fps"] = kQualityFrames / r.encodeSeconds;
    // Decoding through the run-time library, on the caller and on one decode thread per core.
    for (uint32_t decodeThreads : {0u, std::thread::hardware_concurrency()}) {
      HKIVO h = KivoOpen(path.c_str(), 0);
      if (!h) return state.SkipWithError(KivoLastError());
      std::vector<uint32_t> list;
      for (uint32_t n = 0; n < decodeThreads && KivoStartAsyncThread(n, 0) == 1; ++n) list.push_back(n);
      const auto start = Clock::now();
      for (uint32_t n = 0; n < kQualityFrames; ++n) {
        if (list.empty()) {
          KivoDecodeFrame(h);
        } else {
          KivoDecodeFrameAsync(h, list.data(), int32_t(list.size()));
          KivoDecodeFrameAsyncWait(h, -1);
        }
        KivoAdvanceFrame(h);
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      state.counters[list.empty() ? "dec_fps" : "dec_fps_mt"] = kQualityFrames / seconds;
      if (!list.empty()) KivoStopAsyncThreads(list.data(), int32_t(list.size()));
      KivoClose(h);
    }
  }
  std::remove(path.c_str());
}

void OpenH264Quality(benchmark::State& state) {
  const uint32_t bitsPerSecond = uint32_t(state.range(0)) * 1000000, threads = uint32_t(state.range(1));
  const std::vector<std::vector<uint8_t>>& clip = QualityClip();
  if (clip.empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  constexpr int W = 1920, H = 1080;
  const size_t luma = size_t(W) * H, chroma = size_t(W / 2) * (H / 2);
  for (auto _ : state) {
    OpenH264Settings settings;
    settings.width = W, settings.height = H, settings.fps = kFps;
    settings.bitsPerSecond = bitsPerSecond, settings.maxBitsPerSecond = bitsPerSecond * 2;
    settings.threads = int(threads);
    // The compressor's planes are Y, Cr, Cb.
    const OpenH264Stream stream = OpenH264Encode(settings, clip.size(), [&](size_t n) {
      const uint8_t* frame = clip[n].data();
      return OpenH264Picture{frame, frame + luma + chroma, frame + luma, W, W / 2};
    });
    if (!stream.error.empty()) return state.SkipWithError(stream.error.c_str());
    double psnr = 0;
    const double decodeSeconds = OpenH264Decode(stream, [&](size_t n, const uint8_t* y, int stride) {
      psnr += Kivo2PanPsnr(y, stride, clip[n].data(), W, H);
    });
    if (decodeSeconds < 0) return state.SkipWithError("OpenH264 did not give back every frame");
    const double frames = double(stream.frames.size());
    state.SetIterationTime(stream.encodeSeconds);
    state.counters["psnr"] = psnr / frames;
    state.counters["mbps"] = double(stream.Bytes()) * 8 * kFps / frames / 1e6;
    state.counters["enc_fps"] = frames / stream.encodeSeconds;
    state.counters["dec_fps"] = frames / decodeSeconds;
  }
}

// Arguments: height, pool threads (0: all).
BENCHMARK(Kivo2Encode)
    ->ArgsProduct({{720, 1080}, {1, 2, 0}})
    ->ArgNames({"height", "threads"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
// Arguments: Mbit/s, threads (0: all).
BENCHMARK(Kivo2Quality)
    ->ArgsProduct({{4, 8, 16}, {1, 0}})
    ->ArgNames({"mbps", "threads"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(OpenH264Quality)
    ->ArgsProduct({{4, 8, 16}, {1, 0}})
    ->ArgNames({"mbps", "threads"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
