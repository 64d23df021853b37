// Whole-frame decode speed of revision-f 1080p frames (parse, float transform, predictions, fills,
// edge filters and the seam) in frames per second: an intra frame and a delta frame of mixed
// macroblocks, both slices in one claim on one thread, and the two slices on two threads of the job
// pool. No outside library decodes this format; kivo2_decode_bench gives the second-generation
// decoder's figures for frames of about the same size.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "kivo/decode/kivo2f_decoder.h"
#include "kivo/encode/testing/kivo2f_test_frames.h"
#include "kivo/runtime/kivo_revision.h"
#include "platform/job_pool.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

struct Frames {
  std::vector<uint8_t> key, delta;
  Kivo2FTestPlanes reference;
};

const Frames& TheFrames() {
  static const Frames frames = [] {
    Frames f;
    Kivo2FTestFrameOptions o;
    o.width = kWidth, o.height = kHeight, o.detail = 0.25, o.seed = 3;
    Kivo2FTestPlanes unused;
    Kivo2FTestWriteFrame(o, nullptr, &f.key, &f.reference);
    o.key = false, o.seed = 4, o.detail = 0.15;
    o.typeWeights[0] = 1, o.typeWeights[1] = 2, o.typeWeights[2] = 3, o.typeWeights[3] = 6;
    Kivo2FTestWriteFrame(o, &f.reference, &f.delta, &unused);
    return f;
  }();
  return frames;
}

void DecodeFrame(benchmark::State& state, bool key) {
  const int threads = int(state.range(0));
  const Frames& f = TheFrames();
  const std::vector<uint8_t>& video = key ? f.key : f.delta;
  if (video.empty()) {
    state.SkipWithError("the frame could not be written");
    return;
  }
  KivoSliceLayout layout{};
  Kivo2SliceLayout(KivoMagic("VK2f"), 0, kWidth, kHeight, &layout);
  std::vector<uint8_t> memory(Kivo2FDecoderSize(&layout));
  auto* s = reinterpret_cast<Kivo2FDecoderState*>(memory.data());
  Kivo2FInitDecoder(s, &layout);

  std::vector<uint8_t> planes[2][3];
  KivoFrameBufferDesc desc{};
  desc.bufferCount = 2;
  for (int b = 0; b < 2; ++b)
    for (int p = 0; p < 3; ++p) {
      planes[b][p] = f.reference.planes[p];
      desc.buffers[b][p] = KivoPlane{planes[b][p].data(), 1, f.reference.Width(p)};
    }
  struct Pass {
    std::atomic<uint32_t> next;
    Kivo2FDecoderState* s;
    const KivoFrameBufferDesc* desc;
    const KivoSliceLayout* layout;
    const uint8_t *data, *end;
    bool key;
  } pass{{0}, s, &desc, &layout, video.data(), video.data() + video.size(), key};
  for (auto _ : state) {
    Kivo2FPrepareFrame(s, &layout);
    if (threads == 1) {
      benchmark::DoNotOptimize(Kivo2FDecodeFrame(s, &desc, pass.data, pass.end, false, key, &layout, 0x20));
    } else {
      pass.next = 0;
      JobsRunAll(
          [](void* arg, uint32_t) {
            auto* p = static_cast<Pass*>(arg);
            for (uint32_t i; (i = p->next.fetch_add(1)) < 2;)
              Kivo2FDecodeFrame(p->s, p->desc, p->data, p->end, false, p->key, p->layout, 0x10 | i);
          },
          &pass);
    }
    Kivo2FFilterSliceSeams(s, &desc, &layout);
  }
  state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = threads;
  state.counters["frame_kB"] = double(video.size()) / 1024;
}

void DecodeIntra1080p(benchmark::State& state) { DecodeFrame(state, true); }
void DecodeInter1080p(benchmark::State& state) { DecodeFrame(state, false); }

// 1: both slices in one claim on one thread; 2: a claim per slice on the job pool's threads.
BENCHMARK(DecodeIntra1080p)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeInter1080p)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
