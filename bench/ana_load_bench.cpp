// The analyzer's loading of eight files of 100,000 tiny frames each: the input reader's frame-size
// blocks (InputReadFrameSizes), the series made from them and their moving averages, as the command
// does before its window; beside the floor, the run-time library opening the same files (KivoOpen)
// and walking their frame index for the same sizes. The target is at most 1.5 times the floor.
// The file (32 x 32 frames of the compressor library's test writer) is written once, eight times
// under eight names, and removed when the program ends.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "analyzer/ana_main.h"
#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/runtime/kivo_open.h"
#include "media/input_read.h"
#include "platform/mem_alloc.h"
#include "platform/testing/test_temp_folder.h"

namespace {

constexpr int kFrames = 100000, kSide = 32;

TestTempFolder* folder = nullptr;

const std::vector<std::string>& FileNames() {
  static const std::vector<std::string> names = [] {
    KivoInstallDecoders();
    folder = new TestTempFolder;
    std::atexit([] { delete folder; });
    KivoTestFileExtras extras;
    extras.frameOptions = [](int frame, Kivo2TestFrameOptions* options) {
      if (frame % 250 == 0) options->key = true;
    };
    const KivoTestFile file = KivoTestMakeFile(
        kSide, kSide, kFrames, 30,
        [](int n) { return Kivo2TestMakePicture(kSide, kSide, [n](int p, int x, int y) { return p ? 128 : (x + y + n) % 256; }); },
        0, extras);
    if (!file.error.empty()) std::abort();
    const std::string bytes(file.bytes.begin(), file.bytes.end());
    std::vector<std::string> made;
    for (int i = 0; i < ANA_MAX_FILES; ++i) {
      const std::string name = "clip" + std::to_string(i) + ".kv2";
      folder->Write(name, bytes);
      made.push_back(folder->Name(name));
    }
    return made;
  }();
  return names;
}

void Release(AnaData* data) {
  for (int32_t f = 0; f < data->fileCount; ++f) {
    std::free(data->series[f].points);
    std::free(data->series[f].averages);
    std::free(const_cast<char*>(data->files[f].name));
  }
  *data = {};
}

void BM_AnaLoadEightFiles(benchmark::State& state) {
  const std::vector<std::string>& names = FileNames();
  for (auto _ : state) {
    AnaData data = {};
    AnaSettings settings;
    for (const std::string& name : names) {
      uint32_t* block = InputReadFrameSizes(name.c_str());
      if (!block || !AnaAddFile(&data, block, name.c_str())) std::abort();
      MemFree(block);
    }
    AnaBuildAverages(&data);
    AnaFinishLoading(&data, &settings, 1280);
    benchmark::DoNotOptimize(data.largestRate);
    Release(&data);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kFrames} * ANA_MAX_FILES);
}

// The split of the time above: the frame-size blocks alone.
void BM_InputReadFrameSizesOnly(benchmark::State& state) {
  const std::vector<std::string>& names = FileNames();
  for (auto _ : state) {
    for (const std::string& name : names) {
      uint32_t* block = InputReadFrameSizes(name.c_str());
      if (!block) std::abort();
      benchmark::DoNotOptimize(block[8]);
      MemFree(block);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kFrames} * ANA_MAX_FILES);
}

// The floor: the run-time library's open and a walk of the index for each frame's size and key bit,
// with the open flags of a player (frame buffers, the read-ahead ring filled), or with those the
// frame-size reader adds for a file it reads the index of alone (neither).
void KivoOpenAndWalkIndex(benchmark::State& state, uint32_t flags) {
  const std::vector<std::string>& names = FileNames();
  for (auto _ : state) {
    uint64_t total = 0;
    for (const std::string& name : names) {
      HKIVO h = KivoOpen(name.c_str(), flags);
      if (!h) std::abort();
      for (uint32_t i = 0; i < h->frameCount; ++i)
        total += ((h->frameIndex[i + 1] & ~uint64_t{3}) - (h->frameIndex[i] & ~uint64_t{3})) + (h->frameIndex[i] & 1);
      KivoClose(h);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kFrames} * ANA_MAX_FILES);
}

void BM_KivoOpenAndWalkIndex(benchmark::State& state) { KivoOpenAndWalkIndex(state, KIVO_OPEN_NO_IO_THREAD); }
void BM_KivoOpenIndexOnlyAndWalkIndex(benchmark::State& state) {
  KivoOpenAndWalkIndex(state, KIVO_OPEN_NO_IO_THREAD | KIVO_OPEN_NO_FRAME_BUFFERS | KIVO_OPEN_NO_FILL);
}

BENCHMARK(BM_AnaLoadEightFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InputReadFrameSizesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KivoOpenAndWalkIndex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KivoOpenIndexOnlyAndWalkIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
