// Unpaced Korvane playback in frames per second: a 640 x 480 file of 60 moving frames with a palette
// per frame, played through the library (decode, next frame) streamed with the automatic ring and
// with an 8192-byte ring, preloaded, and from memory, beside decoding the same frames alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "korvane/korva_library.h"
#include "korvane/korva_palette.h"
#include "korvane/korva_video.h"
#include "korvane/testing/korva_test_decode.h"
#include "korvane/testing/korva_test_file.h"
#include "platform/testing/test_temp_folder.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480, kFrames = 60;

struct Clip {
  KorvaTestFile file;
  TestTempFolder folder;
  std::string path;
  bool ok = false;
};

// Rings of waves drifting over the picture, 200 colours.
const Clip& ClipOf() {
  static Clip clip;
  if (clip.ok) return clip;
  std::vector<KorvaTestPicture> pictures(kFrames);
  for (uint32_t f = 0; f < kFrames; ++f) {
    pictures[f].pixels.resize(kWidth * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const double dx = double(x) - 320 - 3.0 * f, dy = double(y) - 240;
        const double v = 100 + 60 * std::sin(std::sqrt(dx * dx + dy * dy) / 9.0) + 30 * std::sin(x / 17.0 + f / 5.0);
        pictures[f].pixels[y * kWidth + x] = uint8_t(int(v) % 200);
      }
    for (uint32_t i = 0; i < 768; ++i) pictures[f].palette6[i] = uint8_t((i * 7 + f) & 63);
  }
  KorvaTestFileOptions options;
  options.width = kWidth;
  options.height = kHeight;
  clip.ok = KorvaTestWriteFile(pictures, options, &clip.file);
  clip.path = clip.folder.Name("clip.krv");
  clip.folder.Write("clip.krv", std::string(clip.file.bytes.begin(), clip.file.bytes.end()));
  return clip;
}

enum Source { kStreamedAuto, kStreamed8192, kPreloaded, kMemory };

void Play(benchmark::State& state, Source source) {
  const Clip& clip = ClipOf();
  KorvaSource from;
  if (source == kMemory) {
    from.memory = clip.file.bytes.data();
    from.bytes = clip.file.bytes.size();
  } else {
    from.name = clip.path.c_str();
  }
  const uint32_t flags = source == kPreloaded ? KORVA_OPEN_PRELOAD : 0;
  KorvaHandle* h = KorvaOpen(from, flags, source == kStreamed8192 ? 8192 : -1);
  if (!h) {
    state.SkipWithError("the clip did not open");
    return;
  }
  std::vector<uint8_t> picture(kWidth * kHeight);
  uint8_t bgra[1024];
  KorvaToBuffer(h, picture.data(), kWidth);
  for (auto _ : state) {
    for (uint32_t f = 0; f < kFrames; ++f) {
      if (h->paletteChanged) KorvaPaletteToBgra(h, bgra);
      KorvaDoFrame(h);
      KorvaNextFrame(h);
    }
    benchmark::ClobberMemory();
  }
  if (h->readError) state.SkipWithError("a read failed");
  state.counters["frames/s"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ring_kB"] = double(h->ringSize) / 1024;
  KorvaClose(h);
}

void DecodeAlone(benchmark::State& state) {
  const Clip& clip = ClipOf();
  const KorvaFileHeader& h = clip.file.header;
  const uint8_t* treeData = clip.file.bytes.data() + sizeof h + 5 * clip.file.chunks.size();
  KorvaTreeBlock* trees = KorvaTreesCreate(treeData, h.treeDataSize, h.treeSize);
  const uint8_t* types = treeData - clip.file.chunks.size();
  std::vector<KorvaTestChunkParts> parts(clip.file.chunks.size());
  for (size_t e = 0; e < parts.size(); ++e)
    KorvaTestSplitChunk(clip.file.chunks[e].data(), clip.file.chunks[e].size(), types[e], &parts[e]);
  std::vector<uint8_t> picture(kWidth * kHeight);
  uint8_t palette[KorvaPaletteBytes] = {};
  const KorvaBlitTarget target{picture.data(), kWidth, kWidth / 4, kHeight / 4, 1};
  for (auto _ : state) {
    for (const KorvaTestChunkParts& p : parts) {
      if (p.palette) KorvaApplyPaletteChunk(palette, p.palette, size_t(p.palette[0]) * 4);
      KorvaDecodeVideo(p.video, p.videoBytes, trees, &target, true);
    }
    benchmark::ClobberMemory();
  }
  KorvaTreesFree(trees);
  state.counters["frames/s"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(Play, streamed_auto_ring, kStreamedAuto)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Play, streamed_8192_ring, kStreamed8192)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Play, preloaded, kPreloaded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Play, memory, kMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeAlone)->Unit(benchmark::kMillisecond);

}  // namespace
