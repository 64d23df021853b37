// Parse speed of the second-generation slice parser on dense 1080p key frames (every block of every
// plane coded, about half of all AC positions kept), as megabits of frame data per second.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "kivo/decode/kivo2_decoder_state.h"
#include "kivo/decode/kivo2_slice_parser.h"
#include "kivo/encode/kivo2_frame_fields.h"
#include "kivo/encode/testing/kivo2_test_streams.h"

namespace {

// Builds one frame outside the timed loop, then parses those same bytes in every iteration, so
// writing the frame and setting up the decoder stay out of the figures.
void ParseDenseFrame(benchmark::State& state) {
  const int slices = int(state.range(0));
  Kivo2TestFrameShape shape;
  shape.width = 1920;
  shape.height = 1088;
  shape.key = true;
  shape.dense = true;
  shape.sliceStartRows = Kivo2TestSliceStarts(34, slices);
  Kivo2EncFrameFields fields;
  Kivo2TestRandomFrame(shape, 1, &fields);
  Kivo2EncFrameOutput out;
  // A non-empty return means failure; leaving here comes before the decoder memory is allocated,
  // so there is nothing to free.
  if (!Kivo2EncAssembleFrame(fields, &out).empty()) {
    state.SkipWithError("the frame could not be written");
    return;
  }
  KivoSliceLayout layout{};
  for (int row : shape.sliceStartRows) layout.sliceEnds[layout.sliceCount++] = uint32_t(row) * 32;
  layout.sliceEnds[layout.sliceCount++] = 1088;
  const size_t size = Kivo2DecoderSize(1920, 1088, false, false, &layout, nullptr);
  void* memory = std::aligned_alloc(64, size);
  Kivo2InitDecoder(memory, 1920, 1088, false, false, &layout, nullptr);
  auto* decoder = static_cast<Kivo2DecoderState*>(memory);
  const uint8_t* data = out.block.data();
  const uint8_t* end = data + out.block.size();
  for (auto _ : state) {
    // Runs before each parse because the decoder state is reused; its time is part of the result.
    Kivo2PrepareFrame(decoder, data, end);
    int result = Kivo2DecodeSlices(decoder, data, end, true, Kivo2DecodeFlags(0, layout.sliceCount), nullptr,
                                   nullptr);
    benchmark::DoNotOptimize(result);
  }
  std::free(memory);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.block.size()));
  // The counter holds one frame's megabits; the flag multiplies it by the iterations and divides
  // by the elapsed time.
  state.counters["Mbit/s"] = benchmark::Counter(double(out.block.size()) * 8 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["frame_kB"] = double(out.block.size()) / 1024;
}

BENCHMARK(ParseDenseFrame)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
