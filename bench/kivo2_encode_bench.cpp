// The second-generation encoder through the compressor library, on pans with sub-pixel motion over a
// photo of the wallpaper package.
//
// Kivo2Encode: frames per second at 1280x720 and 1920x1080 on 1, 2 and all pool threads. Beside each
// case, in the same run and just before it, the encoder as it was before its second round of speed
// work codes the same pan: the benchmark program of that commit, built by bench/kivo2_encode_baseline
// into the build folder (counter base_fps, and speedup = fps / base_fps; without it the counters are
// missing).
// Quality against OpenH264 (Debian libopenh264) and x264 (Debian libx264, presets medium and veryfast),
// side by side in one run: the same 1280x720 and 1920x1080 clips at about 4, 8 and 16 Mbit/s (30 frames per second),
// each encoder on one thread and on all; counters give the luma PSNR of the decoded frames against the
// same source luma, the bit rate reached, encode frames per second, and decode frames per second (ours
// through the run-time library on the caller and on decode threads, OpenH264's own decoder).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

extern "C" {
#include <x264.h>
}

namespace {

constexpr uint32_t kSpeedFrames = 10, kQualityFrames = 15, kFps = 30;
constexpr double kMargin = 80;

using Clock = std::chrono::steady_clock;

std::string OutputPath() {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder ? folder : "/tmp") + "/zel-kivo2-encode-bench-" + std::to_string(getpid()) + ".kv2";
}

// Picture width of a benchmark height.
uint32_t WidthOf(uint32_t height) { return height == 720 ? 1280 : 1920; }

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

// Frames per second of the baseline program on the same case, or 0 when it is not built or fails.
double BaselineFps(uint32_t height, uint32_t threads) {
  const std::string program = ZEL_KIVO2_ENCODE_BASELINE;
  if (access(program.c_str(), X_OK) != 0) return 0;
  const std::string filter = "^Kivo2Encode/height:" + std::to_string(height) + "/threads:" + std::to_string(threads) + "/";
  const std::string command = "'" + program + "' --benchmark_filter='" + filter + "' --benchmark_format=json 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pclose(pipe) != 0) return 0;
  const size_t at = out.find("\"fps\":");
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 6);
}

void Kivo2Encode(benchmark::State& state) {
  const uint32_t height = uint32_t(state.range(0)), width = WidthOf(height);
  const uint32_t threads = uint32_t(state.range(1));
  const Kivo2PanPhoto& photo = Photo(width, height);
  if (photo.pixels.empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder);
  const std::string path = OutputPath();
  for (auto _ : state) {
    const double baseFps = BaselineFps(height, threads);
    Kivo2PanResult r;
    WithThreads(threads, [&] { r = Kivo2PanCompress(photo, Pan(width, height, kSpeedFrames, 8000000), path); });
    if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    state.SetIterationTime(r.encodeSeconds);
    state.counters["fps"] = kSpeedFrames / r.encodeSeconds;
    state.counters["psnr"] = MeanPsnr(r.lumaPsnr);
    if (baseFps > 0) {
      state.counters["base_fps"] = baseFps;
      state.counters["speedup"] = kSpeedFrames / r.encodeSeconds / baseFps;
    }
  }
  std::remove(path.c_str());
}

// The clip both encoders code: the converted input of the compressor (Y, Cr, Cb visible rows).
const std::vector<std::vector<uint8_t>>& QualityClip(uint32_t height) {
  static std::map<uint32_t, std::vector<std::vector<uint8_t>>> clips;
  std::vector<std::vector<uint8_t>>& clip = clips[height];
  if (clip.empty()) {
    const Kivo2PanPhoto& photo = Photo(WidthOf(height), height);
    if (photo.pixels.empty()) return clip;
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder);
    const std::string path = OutputPath();
    Kivo2PanOptions o = Pan(WidthOf(height), height, kQualityFrames, 8000000);
    o.quality = 1;  // the input is what matters here
    clip = Kivo2PanCompress(photo, o, path).source;
    std::remove(path.c_str());
  }
  return clip;
}

void Kivo2Quality(benchmark::State& state) {
  const uint32_t height = uint32_t(state.range(0)), width = WidthOf(height);
  const uint32_t bitsPerSecond = uint32_t(state.range(1)) * 1000000, threads = uint32_t(state.range(2));
  const Kivo2PanPhoto& photo = Photo(width, height);
  if (photo.pixels.empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder);
  KivoInstallDecoders();
  const std::string path = OutputPath();
  for (auto _ : state) {
    Kivo2PanResult r;
    WithThreads(threads, [&] { r = Kivo2PanCompress(photo, Pan(width, height, kQualityFrames, bitsPerSecond), path); });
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

// The other encoders' pictures of the quality clip: the compressor's planes are Y, Cr, Cb.
struct ClipGeometry {
  int W, H;
  size_t lumaBytes, chromaBytes;
  explicit ClipGeometry(uint32_t height)
      : W(int(WidthOf(height))), H(int(height)), lumaBytes(size_t(W) * H), chromaBytes(size_t(W / 2) * (H / 2)) {}
};

void OpenH264Quality(benchmark::State& state) {
  const ClipGeometry g(uint32_t(state.range(0)));
  const auto [W, H, lumaBytes, chromaBytes] = g;
  const uint32_t bitsPerSecond = uint32_t(state.range(1)) * 1000000, threads = uint32_t(state.range(2));
  const std::vector<std::vector<uint8_t>>& clip = QualityClip(uint32_t(H));
  if (clip.empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  for (auto _ : state) {
    OpenH264Settings settings;
    settings.width = W, settings.height = H, settings.fps = kFps;
    settings.bitsPerSecond = bitsPerSecond, settings.maxBitsPerSecond = bitsPerSecond * 2;
    settings.threads = int(threads);
    const OpenH264Stream stream = OpenH264Encode(settings, clip.size(), [&](size_t n) {
      const uint8_t* frame = clip[n].data();
      return OpenH264Picture{frame, frame + lumaBytes + chromaBytes, frame + lumaBytes, W, W / 2};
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

// x264 on the same clip at an average bit rate held by a buffer of half a second (a clip this
// short otherwise overshoots it), with the luma PSNR of its full reconstruction of every frame against the clip.
void X264Quality(benchmark::State& state, const char* preset) {
  const ClipGeometry g(uint32_t(state.range(0)));
  const auto [W, H, lumaBytes, chromaBytes] = g;
  const uint32_t bitsPerSecond = uint32_t(state.range(1)) * 1000000, threads = uint32_t(state.range(2));
  const std::vector<std::vector<uint8_t>>& clip = QualityClip(uint32_t(H));
  if (clip.empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  for (auto _ : state) {
    x264_param_t param;
    if (x264_param_default_preset(&param, preset, nullptr) < 0) return state.SkipWithError("x264 preset");
    param.i_width = W, param.i_height = H, param.i_csp = X264_CSP_I420;
    param.i_fps_num = kFps, param.i_fps_den = 1;
    param.i_threads = threads ? int(threads) : X264_THREADS_AUTO;
    param.i_lookahead_threads = threads ? int(threads) : X264_THREADS_AUTO;
    if (threads == 1) param.i_sync_lookahead = 0;
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = param.rc.i_vbv_max_bitrate = int(bitsPerSecond / 1000);
    param.rc.i_vbv_buffer_size = int(bitsPerSecond / 2000);
    param.b_full_recon = 1;
    param.i_log_level = X264_LOG_NONE;
    x264_param_apply_profile(&param, "high");
    x264_t* encoder = x264_encoder_open(&param);
    if (!encoder) return state.SkipWithError("x264 did not open");
    x264_picture_t picture, out;
    x264_picture_init(&picture);
    picture.img.i_csp = X264_CSP_I420;
    picture.img.i_plane = 3;
    uint64_t bytes = 0;
    double psnr = 0, seconds = 0;
    size_t frames = 0;
    auto encode = [&](x264_picture_t* in) {
      x264_nal_t* nals;
      int count;
      const auto start = Clock::now();
      const int size = x264_encoder_encode(encoder, &nals, &count, in, &out);
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      if (size > 0) {
        bytes += uint64_t(size);
        psnr += Kivo2PanPsnr(out.img.plane[0], out.img.i_stride[0], clip[size_t(out.i_pts)].data(), W, H);
        ++frames;
      }
    };
    for (size_t n = 0; n < clip.size(); ++n) {
      uint8_t* frame = const_cast<uint8_t*>(clip[n].data());
      picture.img.plane[0] = frame, picture.img.i_stride[0] = W;
      picture.img.plane[1] = frame + lumaBytes + chromaBytes, picture.img.i_stride[1] = W / 2;
      picture.img.plane[2] = frame + lumaBytes, picture.img.i_stride[2] = W / 2;
      picture.i_pts = int64_t(n);
      encode(&picture);
    }
    while (x264_encoder_delayed_frames(encoder) > 0) encode(nullptr);
    x264_encoder_close(encoder);
    if (frames != clip.size()) return state.SkipWithError("x264 did not give back every frame");
    state.SetIterationTime(seconds);
    state.counters["psnr"] = psnr / double(frames);
    state.counters["mbps"] = double(bytes) * 8 * kFps / double(frames) / 1e6;
    state.counters["enc_fps"] = double(frames) / seconds;
  }
}

// Arguments: height, pool threads (0: all).
BENCHMARK(Kivo2Encode)
    ->ArgsProduct({{720, 1080}, {1, 2, 0}})
    ->ArgNames({"height", "threads"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
// Arguments: height, Mbit/s, threads (0: all).
BENCHMARK(Kivo2Quality)
    ->ArgsProduct({{720, 1080}, {4, 8, 16}, {1, 0}})
    ->ArgNames({"height", "mbps", "threads"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(OpenH264Quality)
    ->ArgsProduct({{720, 1080}, {4, 8, 16}, {1, 0}})
    ->ArgNames({"height", "mbps", "threads"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
// x264 under its presets medium and veryfast.
const bool kX264Registered = [] {
  for (const char* preset : {"medium", "veryfast"}) {
    benchmark::RegisterBenchmark((std::string("X264Quality/") + preset).c_str(), X264Quality, preset)
        ->ArgsProduct({{720, 1080}, {4, 8, 16}, {1, 0}})
        ->ArgNames({"height", "mbps", "threads"})
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  return true;
}();

}  // namespace
