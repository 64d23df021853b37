// Second-generation decoding against OpenH264's decoder (Debian libopenh264) at equal luma PSNR.
//
// The clip: a 1920x1080 pan of 60 frames over a photo of the wallpaper package (3 pixels right and
// 1.5 down per frame, 30 frames per second). Our files come from the test frame writer with eight
// slices, smoothing and edge filters, in two kinds: every frame a key frame, and a key frame followed
// by delta frames that predict every macroblock along the pan; each at three quantisers. OpenH264
// codes the same frames (all key frames, or one key frame and P frames) at the bit rate that gives the
// PSNR of our file, found by bisection. One row per file, counters:
//   psnr, mbps         ours: mean luma PSNR against the source, bit rate
//   h264_psnr, h264_mbps  OpenH264's at the bit rate found
//   fps_1t             our decode through the run-time library on the caller's thread
//   h264_fps_1t        OpenH264's decoder (one thread)
//   x_h264             OpenH264's one-thread time over ours, per round (see below)
//   fps_mt             our decode on one decode thread per processor
//   mt_x_1t            fps_mt / fps_1t
//   conv_fps_1t, conv_fps_mt  decode and KivoConvertFrame to B, G, R, A, on one and on all threads
// OursOneThread decodes one file on the caller again and again, for profiles.
// The decodes of one row run side by side, interleaved, five times; each speed is the best of the
// five (the machine may be shared). x_h264 is the median of the five rounds' ratios, each taken
// from our one-thread decode and OpenH264's run back to back in the same round, so that a slow spell
// of the machine weighs on both sides of a ratio rather than on one side of a ratio of two figures.
//
// CompressorPan: files made by the compressor itself, as the compressor command makes them at a
// data rate (two passes, four slices): a 60-frame 1920x1080 pan over a photo of the wallpaper package
// (1.37 pixels right and 0.61 down per frame) at 4, 8 and 16 Mbit/s, 30 frames per second. OpenH264
// codes the compressor's converted input of the same frames at the same rate (one slice). One row per
// rate; the decodes run interleaved five times and each figure is the median of the five:
//   mbps, psnr            ours: bit rate, mean luma PSNR against the converted input
//   h264_mbps, h264_psnr  OpenH264's
//   fps_1t, h264_fps_1t   decode only on the caller's thread, OpenH264's on one thread
//   x_h264                the median of the rounds' ratios h264 time / our time, both of one round
//   x_h264_min, x_h264_max  the lowest and the highest of those ratios
// All times are wall-clock times. Our one-thread decodes run on the caller, but the file is read
// ahead on the run-time library's read-ahead thread, so the caller's processor time would leave out
// part of our work; it is not used.
//   fps_mt                decode only on one decode thread per processor
//   conv_fps_1t, conv_fps_mt      decode and KivoConvertFrame to B, G, R, A
// The files are made once and kept in the build folder (bench-files/), since making them takes far
// longer than decoding them; remove that folder after changing the encoder. CompressorPanOneThread
// decodes one of them on the caller again and again, for profiles.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/openh264_bench_support.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/kivo_comp_rate.h"
#include "kivo/encode/kivo_compressor.h"
#include "kivo/encode/testing/kivo2_mb_test_driver.h"
#include "kivo/encode/testing/kivo2_pan_test_support.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_open.h"
#include "shell/frame_ranges.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 60, kRounds = 5;
constexpr double kFps = 30;

using Clock = std::chrono::steady_clock;

Kivo2TestPanOptions PanOptions() {
  Kivo2TestPanOptions o;
  o.width = kWidth, o.height = kHeight, o.dx = 3, o.dy = 1, o.halfDy = 1;
  return o;
}

// The pan's frames, made once.
const std::vector<Kivo2TestPicture>& Clip() {
  static std::vector<Kivo2TestPicture> clip;
  if (clip.empty()) {
    const Kivo2TestPhoto photo = Kivo2TestLoadPhoto(Kivo2TestPhotoPath(), 2176, 1216);
    if (photo.Empty()) return clip;
    for (int t = 0; t < kFrames; ++t) clip.push_back(Kivo2TestPanFrame(photo, PanOptions(), t));
  }
  return clip;
}

double LumaPsnr(const uint8_t* y, int stride, const Kivo2TestPicture& source) {
  double sum = 0;
  for (int r = 0; r < kHeight; ++r) {
    const uint8_t* a = y + size_t(r) * size_t(stride);
    const uint8_t* b = source.Row(kKivo2PlaneLuma, r);
    for (int x = 0; x < kWidth; ++x) sum += double((a[x] - b[x]) * (a[x] - b[x]));
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * kWidth * kHeight / sum);
}

struct OurFile {
  std::string path, error;
  double psnr = 0, mbps = 0;
};

// Writes our file of the clip at a quantiser; key+delta files predict every macroblock along the pan
// (its motion in half samples).
OurFile MakeOurFile(bool deltas, int quantiser) {
  const std::vector<Kivo2TestPicture>& clip = Clip();
  const Kivo2TestPanOptions pan = PanOptions();
  const Kivo2EncVector motion{int16_t(2 * pan.dx), int16_t(2 * pan.dy + pan.halfDy)};
  KivoTestFileExtras extras;
  extras.rateNumerator = uint32_t(kFps);
  extras.frameOptions = [&](int n, Kivo2TestFrameOptions* o) {
    o->key = n == 0 || !deltas;
    o->strength = 10;
    o->edgeFilters = true;
    for (Kivo2TestMbPlan& mb : o->plan) {
      mb.kind = kKivo2MbMotionResidual;
      std::fill(mb.vectors, mb.vectors + 4, motion);
    }
  };
  const KivoTestFile file = KivoTestMakeFile(kWidth, kHeight, kFrames, quantiser, [&](int n) { return clip[size_t(n)]; },
                                             3 /* eight slices */, extras);
  OurFile out;
  if (!file.error.empty()) return out.error = file.error, out;
  const char* folder = std::getenv("TMPDIR");
  out.path = std::string(folder ? folder : "/tmp") + "/zel-kivo2-openh264-" + std::to_string(getpid()) + "-" +
             (deltas ? "delta-" : "key-") + std::to_string(quantiser) + ".kv2";
  FILE* f = std::fopen(out.path.c_str(), "wb");
  if (!f || std::fwrite(file.bytes.data(), 1, file.bytes.size(), f) != file.bytes.size()) out.error = "cannot write the file";
  if (f) std::fclose(f);
  for (int n = 0; n < kFrames; ++n)
    out.psnr += LumaPsnr(file.recon[size_t(n)].Row(kKivo2PlaneLuma, 0), file.recon[size_t(n)].lumaWidth, clip[size_t(n)]);
  out.psnr /= kFrames;
  out.mbps = double(file.bytes.size()) * 8 * kFps / kFrames / 1e6;
  return out;
}

struct H264Result {
  OpenH264Stream stream;
  double psnr = 0, mbps = 0;
};

H264Result EncodeH264(bool deltas, uint32_t bitsPerSecond) {
  const std::vector<Kivo2TestPicture>& clip = Clip();
  OpenH264Settings settings;
  settings.width = kWidth, settings.height = kHeight, settings.fps = float(kFps);
  settings.bitsPerSecond = bitsPerSecond, settings.maxBitsPerSecond = 0, settings.minQp = 1;
  settings.keyOnly = !deltas;
  H264Result r;
  r.stream = OpenH264Encode(settings, clip.size(), [&](size_t n) {
    const Kivo2TestPicture& p = clip[n];
    return OpenH264Picture{p.planes[kKivo2PlaneLuma].data(), p.planes[kKivo2PlaneV].data(),
                           p.planes[kKivo2PlaneU].data(), p.lumaWidth, p.lumaWidth / 2};
  });
  if (!r.stream.error.empty()) return r;
  if (OpenH264Decode(r.stream, [&](size_t n, const uint8_t* y, int stride) { r.psnr += LumaPsnr(y, stride, clip[n]); }) < 0)
    r.stream.error = "OpenH264 did not give back every frame";
  r.psnr /= double(clip.size());
  r.mbps = double(r.stream.Bytes()) * 8 * kFps / double(clip.size()) / 1e6;
  return r;
}

// OpenH264 at the bit rate whose PSNR is nearest the target: the asked rate doubled or halved from a
// first guess until the target is bracketed, then bisection of its logarithm.
H264Result MatchPsnr(bool deltas, double target, double guessMbps) {
  double lo = 0, hi = 0;  // asked rates below and above the target
  H264Result best;
  auto attempt = [&](double mbps) {
    H264Result r = EncodeH264(deltas, uint32_t(mbps * 1e6));
    if (!r.stream.error.empty()) return best = std::move(r), false;
    (r.psnr < target ? lo : hi) = mbps;
    if (best.stream.frames.empty() || std::abs(r.psnr - target) < std::abs(best.psnr - target)) best = std::move(r);
    return true;
  };
  if (!attempt(guessMbps)) return best;
  for (int step = 0; step < 6 && (lo == 0 || hi == 0); ++step)
    if (!attempt(lo == 0 ? hi / 2 : lo * 2)) return best;
  for (int step = 0; step < 6 && lo > 0 && hi > 0 && std::abs(best.psnr - target) > 0.05; ++step)
    if (!attempt(std::sqrt(lo * hi))) return best;
  return best;
}

// Seconds of decoding every frame of our file through the run-time library, on the caller (threads 0)
// or on decode threads, with or without conversion of each frame to B, G, R, A.
double DecodeOurs(const std::string& path, uint32_t threads, bool convert) {
  HKIVO h = KivoOpen(path.c_str(), 0);
  if (!h) return -1;
  std::vector<uint32_t> list;
  for (uint32_t n = 0; n < threads && KivoStartAsyncThread(n, 0) == 1; ++n) list.push_back(n);
  static std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  bool ok = true;
  const auto start = Clock::now();
  for (int n = 0; n < kFrames && ok; ++n) {
    ok = list.empty() ? KivoDecodeFrame(h) == 1
                      : KivoDecodeFrameAsync(h, list.data(), int32_t(list.size())) == 1 &&
                            KivoDecodeFrameAsyncWait(h, -1) == 1 && !h->errorFlag;
    if (convert) KivoConvertFrame(h, pixels.data(), kWidth * 4, kHeight, 0, 0, KIVO_SURFACE_BGRA | KIVO_CONVERT_NEVER_SKIP);
    KivoAdvanceFrame(h);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!list.empty()) KivoStopAsyncThreads(list.data(), int32_t(list.size()));
  KivoClose(h);
  return ok ? seconds : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Compare(benchmark::State& state) {
  const bool deltas = state.range(0) != 0;
  const int quantiser = int(state.range(1));
  if (Clip().empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  KivoInstallDecoders();
  for (auto _ : state) {
    const OurFile ours = MakeOurFile(deltas, quantiser);
    if (!ours.error.empty()) return state.SkipWithError(ours.error.c_str());
    const H264Result h264 = MatchPsnr(deltas, ours.psnr, ours.mbps);
    if (!h264.stream.error.empty()) {
      std::remove(ours.path.c_str());
      return state.SkipWithError(h264.stream.error.c_str());
    }
    const uint32_t all = std::thread::hardware_concurrency();
    double best[5] = {1e9, 1e9, 1e9, 1e9, 1e9};  // ours 1t, OpenH264, ours all, with conversion 1t, all
    std::vector<double> ratios;                    // OpenH264 over ours, one thread, per round
    for (int round = 0; round < kRounds; ++round) {
      const double t[5] = {DecodeOurs(ours.path, 0, false), OpenH264Decode(h264.stream), DecodeOurs(ours.path, all, false),
                           DecodeOurs(ours.path, 0, true), DecodeOurs(ours.path, all, true)};
      for (int k = 0; k < 5; ++k) best[k] = t[k] < 0 ? -1 : std::min(best[k], t[k]);
      if (t[0] > 0) ratios.push_back(t[1] / t[0]);
    }
    std::remove(ours.path.c_str());
    if (*std::min_element(best, best + 5) < 0) return state.SkipWithError("a decode failed");
    state.SetIterationTime(best[0]);
    state.counters["psnr"] = ours.psnr;
    state.counters["mbps"] = ours.mbps;
    state.counters["h264_psnr"] = h264.psnr;
    state.counters["h264_mbps"] = h264.mbps;
    state.counters["fps_1t"] = kFrames / best[0];
    state.counters["h264_fps_1t"] = kFrames / best[1];
    state.counters["x_h264"] = Median(ratios);
    state.counters["fps_mt"] = kFrames / best[2];
    state.counters["mt_x_1t"] = best[0] / best[2];
    state.counters["conv_fps_1t"] = kFrames / best[3];
    state.counters["conv_fps_mt"] = kFrames / best[4];
  }
}

// Our one-thread decode of one file alone, repeated: the run to profile.
void OursOneThread(benchmark::State& state) {
  if (Clip().empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  KivoInstallDecoders();
  // Made once: the benchmark runs this function again while it sizes the iteration count.
  static std::map<int64_t, OurFile> files;
  static const struct RemoveFiles {
    ~RemoveFiles() {
      for (const auto& [key, file] : files) std::remove(file.path.c_str());
    }
  } removeFiles;
  OurFile& ours = files[state.range(0) * 100 + state.range(1)];
  if (ours.path.empty() && ours.error.empty()) ours = MakeOurFile(state.range(0) != 0, int(state.range(1)));
  if (!ours.error.empty()) return state.SkipWithError(ours.error.c_str());
  for (auto _ : state) {
    const double seconds = DecodeOurs(ours.path, 0, false);
    if (seconds < 0) return state.SkipWithError("a decode failed");
    state.SetIterationTime(seconds);
  }
  state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

// The compressor's pan: its clip (the photo holds the pan's travel), the converted input of its
// frames (visible Y, Cr, Cb rows) and its files by rate.
const Kivo2PanCutClip& CompressorClip() {
  static Kivo2PanCutClip clip;
  if (clip.first.pixels.empty()) {
    clip.pan.width = kWidth, clip.pan.height = kHeight, clip.pan.frames = kFrames;
    clip.pan.flags = 2;  // four slices, the compressor command's default
    clip.cut = kFrames;  // no cut
    clip.first = Kivo2PanLoadPhoto(kWidth + uint32_t(kFrames * clip.pan.dx) + 8, kHeight + uint32_t(kFrames * clip.pan.dy) + 8);
  }
  return clip;
}

// The input as the compressor converts it, kept from a quick pass at a low fixed quality.
const std::vector<std::vector<uint8_t>>& CompressorSource() {
  static std::vector<std::vector<uint8_t>> source;
  if (source.empty()) {
    const Kivo2PanCutClip& clip = CompressorClip();
    Kivo2PanOptions o = clip.pan;
    o.quality = 0.05f;
    const std::string path = std::filesystem::temp_directory_path() / ("zel-kivo2-source-" + std::to_string(getpid()) + ".kv2");
    source = Kivo2PanCompress(clip.first, o, path).source;
    std::remove(path.c_str());
  }
  return source;
}

// The file of the pan at mbps, made in two passes the way the compressor command makes it at a data
// rate, or "" when it could not be made.
std::string CompressorFile(int mbps) {
  const std::filesystem::path folder = std::filesystem::path(ZEL_BENCH_FILES);
  const std::string path = folder / ("kivo2-pan-1080p-" + std::to_string(mbps) + "mbps.kv2");
  if (std::filesystem::exists(path)) return path;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const Kivo2PanCutClip& clip = CompressorClip();
  if (clip.first.pixels.empty()) return "";
  RangeOption rate = {RANGE_OPTION_DATA_RATE, {}, uint32_t(mbps) * 1000000 / 8, 1};
  KivoCompRatePlan plan = Kivo2PanRatePlan(clip, &rate, 1);
  if (!KivoCompUseTwoPasses(&plan, 0.0f, 0)) return "";
  const Kivo2PanRatePass analysis = Kivo2PanRunRatePass(clip, &plan, nullptr, nullptr, 0.2f);  // as the command's
  if (!analysis.ok) {
    KivoCompressFreePrepass(analysis.summary);
    return "";
  }
  const std::string partial = path + ".part";
  if (!Kivo2PanRunRatePass(clip, &plan, partial.c_str(), analysis.summary, 0.0f).ok) {
    std::remove(partial.c_str());
    return "";
  }
  std::filesystem::rename(partial, path, error);
  return error ? "" : path;
}

// Mean luma PSNR of the decoded file against the compressor's input; 0 when a frame does not decode.
double OurPsnr(const std::string& path, const std::vector<std::vector<uint8_t>>& source) {
  HKIVO h = KivoOpen(path.c_str(), 0);
  if (!h) return 0;
  double sum = 0;
  for (size_t n = 0; n < source.size(); ++n, KivoAdvanceFrame(h)) {
    if (KivoDecodeFrame(h) != 1) {
      KivoClose(h);
      return 0;
    }
    const KivoFrameBufferDesc* d = h->frameBuffers;
    const KivoPlane& luma = d->buffers[d->currentBuffer][0];
    sum += Kivo2PanPsnr(luma.data, int32_t(luma.pitch), source[n].data(), kWidth, kHeight);
  }
  KivoClose(h);
  return sum / double(source.size());
}

void CompressorPan(benchmark::State& state) {
  const int mbps = int(state.range(0));
  if (CompressorClip().first.pixels.empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  KivoInstallDecoders();
  const std::string path = CompressorFile(mbps);
  if (path.empty()) return state.SkipWithError("the compressor did not make the file");
  const std::vector<std::vector<uint8_t>>& source = CompressorSource();
  if (source.size() != size_t(kFrames)) return state.SkipWithError("the compressor's input was not kept");
  for (auto _ : state) {
    OpenH264Settings settings;
    settings.width = kWidth, settings.height = kHeight, settings.fps = float(kFps);
    settings.bitsPerSecond = uint32_t(mbps) * 1000000, settings.maxBitsPerSecond = 0;
    settings.threads = 1;  // one slice: OpenH264's decoder at its quickest
    const size_t lumaBytes = size_t(kWidth) * kHeight, chromaBytes = lumaBytes / 4;
    const OpenH264Stream h264 = OpenH264Encode(settings, source.size(), [&](size_t n) {
      const uint8_t* frame = source[n].data();
      return OpenH264Picture{frame, frame + lumaBytes + chromaBytes, frame + lumaBytes, kWidth, kWidth / 2};
    });
    if (!h264.error.empty()) return state.SkipWithError(h264.error.c_str());
    double h264Psnr = 0;
    if (OpenH264Decode(h264, [&](size_t n, const uint8_t* y, int stride) {
          h264Psnr += Kivo2PanPsnr(y, stride, source[n].data(), kWidth, kHeight);
        }) < 0)
      return state.SkipWithError("OpenH264 did not give back every frame");
    const uint32_t all = std::thread::hardware_concurrency();
    std::vector<double> t[5];  // ours 1t, OpenH264, ours all, with conversion 1t, all
    std::vector<double> ratios;  // OpenH264 over ours, one thread, per round
    for (int round = 0; round < kRounds; ++round) {
      const double r[5] = {DecodeOurs(path, 0, false), OpenH264Decode(h264), DecodeOurs(path, all, false),
                           DecodeOurs(path, 0, true), DecodeOurs(path, all, true)};
      for (int k = 0; k < 5; ++k) {
        if (r[k] < 0) return state.SkipWithError("a decode failed");
        t[k].push_back(r[k]);
      }
      ratios.push_back(r[1] / r[0]);
    }
    const double median[5] = {Median(t[0]), Median(t[1]), Median(t[2]), Median(t[3]), Median(t[4])};
    state.SetIterationTime(median[0]);
    state.counters["mbps"] = double(std::filesystem::file_size(path)) * 8 * kFps / kFrames / 1e6;
    state.counters["psnr"] = OurPsnr(path, source);
    state.counters["h264_mbps"] = double(h264.Bytes()) * 8 * kFps / kFrames / 1e6;
    state.counters["h264_psnr"] = h264Psnr / kFrames;
    state.counters["fps_1t"] = kFrames / median[0];
    state.counters["h264_fps_1t"] = kFrames / median[1];
    state.counters["x_h264"] = Median(ratios);
    state.counters["x_h264_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["x_h264_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["fps_mt"] = kFrames / median[2];
    state.counters["conv_fps_1t"] = kFrames / median[3];
    state.counters["conv_fps_mt"] = kFrames / median[4];
  }
}

// Our one-thread decode of one compressor file alone, repeated: the run to profile.
void CompressorPanOneThread(benchmark::State& state) {
  KivoInstallDecoders();
  const std::string path = CompressorFile(int(state.range(0)));
  if (path.empty()) {
    return state.SkipWithError("the compressor did not make the file (needs plasma-workspace-wallpapers and ImageMagick)");
  }
  for (auto _ : state) {
    const double seconds = DecodeOurs(path, 0, false);
    if (seconds < 0) return state.SkipWithError("a decode failed");
    state.SetIterationTime(seconds);
  }
  state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

// Arguments: delta frames (0: key frames only), quantiser.
BENCHMARK(OursOneThread)->ArgsProduct({{0, 1}, {13}})->ArgNames({"deltas", "q"})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Compare)
    ->ArgsProduct({{0, 1}, {8, 13, 18}})
    ->ArgNames({"deltas", "q"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Argument: Mbit/s.
BENCHMARK(CompressorPan)->Arg(4)->Arg(8)->Arg(16)->ArgNames({"mbps"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CompressorPanOneThread)->Arg(4)->Arg(8)->Arg(16)->ArgNames({"mbps"})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
