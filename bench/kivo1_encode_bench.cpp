// The first-generation encoder at 720p: frames per second of a pan over a photo on one pool thread and
// on all of them, and the luma PSNR and bit rate of 30 frames at three data rates, decoded through the
// run-time library, beside OpenH264 (Cisco's H.264 encoder, through its own decoder) coding the very
// same luma and chroma planes at the same rates. PSNR sums are 64-bit. The rates start at 2.5 Mbit/s:
// the compressor gives a first-generation 720p frame at least about 9,000 bytes (2.2 Mbit/s at 30 fps). This project's second-generation
// encoder is not in the library yet, so it has no row.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/openh264_bench_support.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/kivo1_encoder.h"
#include "kivo/encode/testing/kivo1_test_pan.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_open.h"
#include "platform/job_pool.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720, kFrames = 30, kRate = 30;

const std::vector<std::vector<uint8_t>>& Frames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> f;
    const Kivo1TestPan pan = Kivo1TestLoadPan(kWidth, kHeight);
    if (pan.photo.empty()) return f;
    for (uint32_t n = 0; n < kFrames; ++n) f.push_back(Kivo1TestPanFrame(pan, n, 0));
    return f;
  }();
  return frames;
}

// The source planes (Y, Cr, Cb at the aligned sizes) the encoder was given, per frame.
std::vector<std::vector<uint8_t>> sourcePlanes[3];
bool capturing = false;

int32_t CapturingFrame(KivoCompressor* c, uint32_t slot, uint32_t target, uint32_t sizes[4], uint32_t errors[4],
                       float quality) {
  if (capturing)
    for (int p = 0; p < 3; ++p) {
      const size_t bytes = p ? size_t{c->chromaWidth} * c->chromaHeight : size_t{c->lumaWidth} * c->lumaHeight;
      sourcePlanes[p].emplace_back(c->windowPlanes[slot][p], c->windowPlanes[slot][p] + bytes);
    }
  return Kivo1EncFrame(c, slot, target, sizes, errors, quality);
}
const KivoCompVideoEncoder kCapturing = {CapturingFrame, Kivo1EncFree};

uint64_t Compress(const char* path, uint32_t target) {
  KivoCompRegisterEncoder(KIVO_COMP_FIRST_GEN, &kCapturing);
  KivoCompressor* c = KivoCompressOpen(path, 0, 101, kWidth, kHeight, kFrames, 0, nullptr, 0, kRate, 1, 0, nullptr, 80,
                                       nullptr, 0, 0, nullptr);
  for (const auto& pixels : Frames()) {
    KivoCompInputFrame* f = KivoCompressGetFrame(c, pixels.data(), kWidth * 4, false, false, false);
    KivoCompressSubmitFrame(c, target, target * 4, 0, f);
    KivoCompressFrame(c);
  }
  const uint64_t size = path ? KivoCompressClose(c, 0) : (KivoCompressClose(c, 1), 1);
  KivoCompRegisterEncoder(KIVO_COMP_FIRST_GEN, nullptr);
  return size;
}

void Encode720p(benchmark::State& state, bool allThreads) {
  if (Frames().empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  const uint32_t before = JobsSetWorkerLimit(allThreads ? 0 : 1);
  double elapsed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Compress(nullptr, 2500000 / 8 / kRate);
    elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  JobsSetWorkerLimit(before);
  state.counters["fps"] = double(kFrames) * double(state.iterations()) / elapsed;
}

double Psnr(uint64_t sse, uint64_t samples) {
  return sse ? 10 * std::log10(255.0 * 255.0 * double(samples) / double(sse)) : 99.0;
}

uint64_t Sse(const uint8_t* a, ptrdiff_t pitchA, const uint8_t* b, uint32_t width, uint32_t height) {
  uint64_t sum = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const int64_t d = int64_t{a[y * pitchA + x]} - b[size_t{y} * width + x];
      sum += uint64_t(d * d);
    }
  return sum;
}

void Kivo1Rates(benchmark::State& state) {
  if (Frames().empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  const uint32_t bitsPerSecond = uint32_t(state.range(0)) * 1000;
  const std::string path = "/tmp/zel-kivo1-bench-" + std::to_string(getpid()) + ".kvo";
  uint64_t size = 0, sse = 0;
  for (auto _ : state) {
    for (auto& p : sourcePlanes) p.clear();
    capturing = true;
    size = Compress(path.c_str(), bitsPerSecond / 8 / kRate);
    capturing = false;
    KivoInstallDecoders();
    HKIVO h = KivoOpen(path.c_str(), 0);
    sse = 0;
    for (uint32_t n = 0; h && n < kFrames; ++n) {
      KivoDecodeFrame(h);
      const KivoPlane& y = h->frameBuffers->buffers[h->frameBuffers->currentBuffer][0];
      sse += Sse(y.data, y.pitch, sourcePlanes[0][n].data(), kWidth, kHeight);
      KivoAdvanceFrame(h);
    }
    if (h) KivoClose(h);
    std::remove(path.c_str());
  }
  state.counters["kbps"] = double(size) * 8 * kRate / kFrames / 1000;
  state.counters["psnr_y"] = Psnr(sse, uint64_t{kWidth} * kHeight * kFrames);
}

void OpenH264Rates(benchmark::State& state) {
  if (Frames().empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  if (sourcePlanes[0].size() < kFrames) {  // the planes the Kivo rows coded
    capturing = true;
    Compress(nullptr, 10000);
    capturing = false;
  }
  OpenH264Settings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.fps = kRate;
  settings.bitsPerSecond = uint32_t(state.range(0)) * 1000;
  settings.maxBitsPerSecond = 0;
  settings.threads = 1;
  uint64_t bytes = 0, sse = 0;
  for (auto _ : state) {
    const OpenH264Stream stream = OpenH264Encode(settings, kFrames, [](size_t n) {
      // Cb and Cr are the Kivo rows' planes 2 and 1.
      return OpenH264Picture{sourcePlanes[0][n].data(), sourcePlanes[2][n].data(), sourcePlanes[1][n].data(),
                             int(kWidth), int(kWidth / 2)};
    });
    if (!stream.error.empty()) return state.SkipWithError(stream.error.c_str());
    bytes = stream.Bytes();
    sse = 0;
    const double seconds = OpenH264Decode(stream, [&](size_t n, const uint8_t* luma, int stride) {
      sse += Sse(luma, stride, sourcePlanes[0][n].data(), kWidth, kHeight);
    });
    if (seconds < 0) return state.SkipWithError("OpenH264 lost a frame");
  }
  state.counters["kbps"] = double(bytes) * 8 * kRate / kFrames / 1000;
  state.counters["psnr_y"] = Psnr(sse, uint64_t{kWidth} * kHeight * kFrames);
}

}  // namespace

BENCHMARK_CAPTURE(Encode720p, one_thread, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Encode720p, all_threads, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Kivo1Rates)->Arg(2500)->Arg(4000)->Arg(6000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OpenH264Rates)->Arg(2500)->Arg(4000)->Arg(6000)->Unit(benchmark::kMillisecond)->Iterations(1);
