// Whole-frame decode speed of second-generation 1080p frames (parse, reconstruction, smooth fill and
// edge filters) in frames per second: an intra frame and a delta frame of mixed inter macroblocks,
// as one slice on one thread and as eight slices on every thread of the job pool.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kivo/decode/kivo2_pipeline.h"
#include "kivo/decode/kivo2_slice_parser.h"
#include "kivo/encode/testing/kivo2_test_pictures.h"
#include "kivo/encode/testing/kivo2_test_streams.h"
#include "platform/job_pool.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// The picture depends only on the seed and the position, so each run codes the same content. The
// wave moves 3 pixels to the left per seed step: Scene(2) is Scene(0) moved by 6, with different
// noise.
Kivo2TestPicture Scene(int seed) {
  return Kivo2TestMakePicture(kWidth, kHeight, [seed](int p, int x, int y) {
    const uint32_t h = (uint32_t(x * 7919 + y * 104729 + seed)) * 2654435761u;
    // The hash's top four bits give noise from -8 to 7, so values stay between about 50 and 205
    // and the clamp below is only a guard.
    const double v = 128 + 70 * std::sin((x + 3 * seed) / 23.0 + p) * std::cos(y / 31.0) + int(h >> 28) - 8;
    return int(v < 0 ? 0 : v > 255 ? 255 : v);
  });
}

// One key frame and the delta frame that follows it, with the options each was written with. The
// reference is the key frame's reconstruction, which the delta frame predicts from.
struct Frames {
  Kivo2TestFrameOptions key, delta;
  Kivo2EncFrameOutput keyOut, deltaOut;
  Kivo2TestPicture reference;
};

const Frames& FramesOf(int slices) {
  static Frames cache[2];
  // Slot 0 is for one slice and slot 1 for any larger count, which fits the registered arguments 1
  // and 8. A filled key block marks a slot as made.
  Frames& f = cache[slices > 1];
  if (!f.keyOut.block.empty()) return f;
  const Kivo2EncFrameGrid grid = Kivo2EncFrameGridOf(kWidth, kHeight);
  f.key.width = kWidth, f.key.height = kHeight, f.key.quantiser = 12, f.key.strength = 10, f.key.edgeFilters = true;
  f.key.sliceStartRows = Kivo2TestSliceStarts(grid.rows, slices);
  Kivo2TestPicture recon;
  // Must come before the delta frame, because it fills the reference that the second write uses.
  Kivo2TestWriteFrame(Scene(0), nullptr, f.key, &f.keyOut, &f.reference);
  // Copies size, strength, edge filters and slice starts, so both frames share one slice layout;
  // only the fields set below differ.
  f.delta = f.key;
  f.delta.key = false;
  f.delta.quantiser = 16;
  f.delta.plan.resize(size_t(grid.columns) * size_t(grid.rows));
  for (size_t i = 0; i < f.delta.plan.size(); ++i) {
    Kivo2TestMbPlan& mb = f.delta.plan[i];
    // Of every eight macroblocks one is a copy, one is motion only and six carry a residual.
    mb.kind = uint8_t(i % 8 == 0 ? kKivo2MbCopy : i % 8 == 1 ? kKivo2MbMotion : kKivo2MbMotionResidual);
    // Horizontal parts run from 6 to 10 and vertical ones from -1 to 1. For i = 9 and k = 3 the
    // vector is 6 + 12 % 5 = 8 and -1 + 15 % 3 = -1.
    for (int k = 0; k < 4; ++k) mb.vectors[k] = {int32_t(6 + (i + k) % 5), int32_t(-1 + (i + 2 * k) % 3)};
  }
  Kivo2TestWriteFrame(Scene(2), &f.reference, f.delta, &f.deltaOut, &recon);
  return f;
}

void DecodeFrame(benchmark::State& state, bool key) {
  const int slices = int(state.range(0));
  const Frames& f = FramesOf(slices);
  const Kivo2TestFrameOptions& o = key ? f.key : f.delta;
  const Kivo2EncFrameOutput& out = key ? f.keyOut : f.deltaOut;
  if (out.block.empty()) {
    state.SkipWithError("the frame could not be written");
    return;
  }
  KivoSliceLayout layout{};
  // Each start row is also the end of the slice above it, in luma lines: row 4 gives 128. The last
  // slice has no successor, so its end, 1080 rounded up to a multiple of 32, is added after the
  // loop.
  for (int row : o.sliceStartRows) layout.sliceEnds[layout.sliceCount++] = uint32_t(row) * 32;
  layout.sliceEnds[layout.sliceCount++] = 1088;
  // The size and the initialisation must be given the same dimensions, flags and layout.
  const size_t size = Kivo2DecoderSize(kWidth, kHeight, false, false, &layout, nullptr);
  void* memory = std::aligned_alloc(64, size);
  Kivo2InitDecoder(memory, kWidth, kHeight, false, false, &layout, nullptr);
  auto* s = static_cast<Kivo2DecoderState*>(memory);

  std::vector<uint8_t> planes[2][3];
  KivoFrameBufferDesc desc{};
  desc.bufferCount = 2;
  for (int b = 0; b < 2; ++b) {
    for (int p = 0; p < 3; ++p) {
      const uint32_t width = p ? 960 : 1920, height = p ? 544 : 1088;
      planes[b][p].assign(size_t(width) * height, 0);
      // Buffer 0 starts as the key frame's reconstruction, the picture the delta frame was written
      // against; buffer 1 starts zeroed.
      if (b == 0) std::memcpy(planes[b][p].data(), f.reference.planes[p].data(), planes[b][p].size());
      desc.buffers[b][p] = KivoPlane{planes[b][p].data(), 1, width};
    }
  }
  const uint8_t* data = out.block.data();
  const uint8_t* end = data + out.block.size();
  // Shared by all participants of a pass. The job takes a plain function and one pointer, so its
  // lambda can't capture and finds everything here.
  struct Pass {
    std::atomic<uint32_t> next;
    uint32_t slices;
    Kivo2DecoderState* s;
    const KivoFrameBufferDesc* desc;
    const uint8_t *data, *end;
    bool key;
  } pass{{0}, layout.sliceCount, s, &desc, data, end, key};
  for (auto _ : state) {
    // Runs once per iteration on the calling thread, before any slice is decoded.
    Kivo2PrepareFrame(s, data, end);
    if (slices == 1) {
      benchmark::DoNotOptimize(Kivo2DecodeFrame(s, &desc, data, end, key, Kivo2DecodeFlags(0, 1)));
    } else {
      // Each participant's last fetch overshoots: eight slices on four threads leave the counter
      // at 12, so without the reset the next pass would decode nothing.
      pass.next = 0;
      JobsRunAll(
          [](void* arg, uint32_t) {
            auto* p = static_cast<Pass*>(arg);
            // The atomic increment hands each slice to exactly one participant, and a thread that
            // finishes early takes the next.
            for (uint32_t i; (i = p->next.fetch_add(1)) < p->slices;) {
              Kivo2DecodeFrame(p->s, p->desc, p->data, p->end, p->key, Kivo2DecodeFlags(i, 1));
            }
          },
          &pass);
    }
  }
  std::free(memory);
  // The value 1 is multiplied by the iterations and divided by the time: 100 iterations in half a
  // second show 200 frames/s.
  state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = slices == 1 ? 1 : JobsWorkerCount();
  state.counters["frame_kB"] = double(out.block.size()) / 1024;
}

void DecodeIntra1080p(benchmark::State& state) { DecodeFrame(state, true); }
void DecodeInter1080p(benchmark::State& state) { DecodeFrame(state, false); }

// 1: one slice on one thread; 8: eight slices on every thread of the pool.
BENCHMARK(DecodeIntra1080p)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeInter1080p)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
