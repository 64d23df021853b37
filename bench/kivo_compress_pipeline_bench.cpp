// The compressor's whole pipeline at 1920x1080: a numbered PNG series (a pan over a photo of the
// wallpaper package) read through the input reader with two filters (/Gamma1.2 /Saturation1.1), coded
// by the second-generation encoder at 8 Mbit/s (30 frames per second) and written to a .kv2 file, as
// the compressor command's one-pass frame loop does it; beside it, in the same run, OpenH264 (Debian
// libopenh264) coding the same frames at the same bit rate behind the same reader, with libyuv's
// ARGBToI420 as its input conversion, and its stream written to a file.
//
// Each stage runs on the calling thread in turn (the reader's and encoders' passes use every pool
// thread; the reader's background read-ahead is not started, so the stages do not overlap), and the
// counters give the frames per second of the whole pipeline and each stage's share of its time:
//   read    the reader's calls less its whole-frame passes: the PNG files read and decoded;
//   filter  the reader's whole-frame passes: the two filters and the pixel conversions;
//   encode  the encoder's input conversion and its frame calls;
//   write   the rest of the compressor's frame calls (frame measures, index, file writes and
//           checkpoints) and its close; for OpenH264 the stream written and flushed.
// The encoder is slow next to OpenH264, so the clip is short.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/openh264_bench_support.h"
#include "filters/frame_job.h"
#include "kivo/encode/kivo2_enc_frame.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"
#include "kivo/encode/kivo_compressor.h"
#include "media/filter_switches.h"
#include "media/input.h"
#include "media/input_read.h"
#include "platform/job_pool.h"
#include "platform/testing/test_temp_folder.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kFrames = 12, kFps = 30, kBitsPerSecond = 8000000;

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds by stage.
struct Shares {
  double read = 0, filter = 0, encode = 0, write = 0;
  double Total() const { return read + filter + encode + write; }
};

// The reader's whole-frame passes that the calling thread starts, timed. The still preloading is
// reading, and so is every pass inside it (on this thread or a worker).
double passSeconds = 0;
std::thread::id readerThread;
thread_local bool inPass = false;
void TimedParallelFor(FrameJobParticipant participant, void* job) {
  if (std::this_thread::get_id() != readerThread || inPass) return JobsRunAll(participant, job);
  inPass = true;
  const auto start = Clock::now();
  JobsRunAll(participant, job);
  if (std::strcmp(static_cast<FrameJob*>(job)->name, "Preload stills") != 0) passSeconds += Since(start);
  inPass = false;
}

// The encoder's frame calls, timed.
double encoderSeconds = 0;
int32_t TimedEncodeFrame(KivoCompressor* c, uint32_t slot, uint32_t target, uint32_t sizes[4], uint32_t errors[4],
                         float quality) {
  const auto start = Clock::now();
  const int32_t result = kKivo2Encoder.encodeFrame(c, slot, target, sizes, errors, quality);
  encoderSeconds += Since(start);
  return result;
}
void FreeEncoder(KivoCompressor* c) { kKivo2Encoder.free(c); }
const KivoCompVideoEncoder kTimedEncoder = {TimedEncodeFrame, FreeEncoder};

int32_t Quiet(int32_t, void*, const char*) { return 0; }

// The clip as a series in a folder of its own, made once.
struct Series {
  TestTempFolder folder;
  KivoCompClip clip;
  std::string Name() const { return folder.Name("shot???.png") + "*1-" + std::to_string(kFrames); }
};
const Series& TheSeries() {
  static Series series;
  if (series.clip.frames == 0) series.clip = KivoCompMakeSeries(series.folder.path.string(), kWidth, kHeight, kFrames);
  return series;
}

// The series through the reader at the clip's rate with the filters; null after an error.
InputRecord* OpenSeries(benchmark::State& state, FilterRecord** filters, int32_t* filterCount) {
  const Series& series = TheSeries();
  if (!series.clip.error.empty()) return state.SkipWithError(series.clip.error.c_str()), nullptr;
  char switches[] = "/Gamma1.2 /Saturation1.1";
  *filterCount = FilterParseSwitches(switches, filters);
  if (*filterCount != 2) return state.SkipWithError("the filter switches did not parse"), nullptr;
  readerThread = std::this_thread::get_id();
  InputSetParallelFor(TimedParallelFor, JobsWorkerCount());
  InputRecord* input = InputOpen(series.Name().c_str(), INPUT_DELIVER_8BIT, kFps, 1, 0, 0, *filters,
                                 uint32_t(*filterCount), nullptr, "Reading", nullptr);
  if (!input) state.SkipWithError("the series does not open");
  return input;
}

// The reader's next frame, its time split into reading and filtering.
bool ReadFrame(InputRecord* input, Shares* shares) {
  passSeconds = 0;
  const auto start = Clock::now();
  const bool read = InputReadFrame(input);
  const double seconds = Since(start);
  shares->filter += passSeconds;
  shares->read += seconds - passSeconds;
  return read;
}

std::string OutputName(const char* extension) {
  return TheSeries().folder.Name(std::string("out") + extension);
}

void Report(benchmark::State& state, const Shares& s, uint64_t bytes) {
  state.SetIterationTime(s.Total());
  state.counters["fps"] = kFrames / s.Total();
  state.counters["read%"] = 100 * s.read / s.Total();
  state.counters["filter%"] = 100 * s.filter / s.Total();
  state.counters["encode%"] = 100 * s.encode / s.Total();
  state.counters["write%"] = 100 * s.write / s.Total();
  state.counters["mbps"] = double(bytes) * 8 * kFps / kFrames / 1e6;
}

void KivoPipeline(benchmark::State& state) {
  for (auto _ : state) {
    FilterRecord* filters = nullptr;
    int32_t filterCount = 0;
    InputRecord* input = OpenSeries(state, &filters, &filterCount);
    if (!input) return FilterFreeList(filters, filterCount);
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kTimedEncoder);
    const std::string path = OutputName(".kv2");
    KivoCompressor* c = KivoCompressOpen(path.c_str(), 2 | KivoCompFlagSound2, 200, input->outputWidth,
                                         input->outputHeight, input->outputFrameCount, 0, nullptr, 0x10000000,
                                         input->outputRateNumerator, input->outputRateDenominator, 0, nullptr, 80,
                                         nullptr, 0, 0, Quiet);
    Shares shares;
    const uint32_t target = kBitsPerSecond / 8 / kFps;
    encoderSeconds = 0;
    double frameCalls = 0;
    for (uint32_t n = 0; c && !input->end && ReadFrame(input, &shares); ++n) {
      auto start = Clock::now();
      KivoCompInputFrame* f =
          KivoCompressGetFrame(c, input->outputBuffer, input->outputPitch, false, false, false);
      if (!f) break;
      KivoCompressSubmitFrame(c, target, 4 * target, n == 0, f);
      shares.encode += Since(start);
      start = Clock::now();
      KivoCompressFrame(c);
      frameCalls += Since(start);
    }
    // The close codes the frames still in the compressor's window, then writes and syncs the file.
    const auto start = Clock::now();
    const uint64_t bytes = KivoCompressClose(c, 0);
    const double close = Since(start);
    shares.encode += encoderSeconds;
    shares.write += frameCalls + close - encoderSeconds;
    InputClose(input);
    FilterFreeList(filters, filterCount);
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, nullptr);
    std::remove(path.c_str());
    if (!bytes) return state.SkipWithError("the compressor failed");
    Report(state, shares, bytes);
  }
}

void OpenH264Pipeline(benchmark::State& state) {
  for (auto _ : state) {
    FilterRecord* filters = nullptr;
    int32_t filterCount = 0;
    InputRecord* input = OpenSeries(state, &filters, &filterCount);
    if (!input) return FilterFreeList(filters, filterCount);
    const size_t luma = size_t{kWidth} * kHeight, chroma = luma / 4;
    std::vector<uint8_t> i420(luma + 2 * chroma);
    Shares shares;
    bool readAll = true;
    OpenH264Settings settings;
    settings.width = int(kWidth);
    settings.height = int(kHeight);
    settings.fps = kFps;
    settings.bitsPerSecond = kBitsPerSecond;
    settings.maxBitsPerSecond = 2 * kBitsPerSecond;
    const OpenH264Stream stream = OpenH264Encode(settings, kFrames, [&](size_t) {
      readAll = ReadFrame(input, &shares) && readAll;
      const auto start = Clock::now();
      libyuv::ARGBToI420(static_cast<const uint8_t*>(input->outputBuffer), input->outputPitch, i420.data(),
                         int(kWidth), i420.data() + luma, int(kWidth / 2), i420.data() + luma + chroma,
                         int(kWidth / 2), int(kWidth), int(kHeight));
      shares.encode += Since(start);
      return OpenH264Picture{i420.data(), i420.data() + luma, i420.data() + luma + chroma, int(kWidth),
                             int(kWidth / 2)};
    });
    shares.encode += stream.encodeSeconds;
    const std::string path = OutputName(".h264");
    const auto start = Clock::now();
    bool written = false;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
      written = true;
      for (const std::vector<uint8_t>& frame : stream.frames)
        written = std::fwrite(frame.data(), 1, frame.size(), file) == frame.size() && written;
      written = std::fflush(file) == 0 && fsync(fileno(file)) == 0 && written;
      written = std::fclose(file) == 0 && written;
    }
    shares.write += Since(start);
    InputClose(input);
    FilterFreeList(filters, filterCount);
    std::remove(path.c_str());
    if (!stream.error.empty()) return state.SkipWithError(stream.error.c_str());
    if (!readAll || !written) return state.SkipWithError("a frame was not read or the stream not written");
    Report(state, shares, stream.Bytes());
  }
}

BENCHMARK(KivoPipeline)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(OpenH264Pipeline)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
