// Korvane decoding speed in Mpixel/s beside giflib's DGifSlurp of the same frames as GIF, in one run.
// ImageMagick quantises a pan over a photo of Debian's wallpaper package to 256 colours with one
// colour map: 60 frames of 640 x 480, and 30 frames of 1280 x 720. The test writer codes them as
// Korvane files: the 640 x 480 pan and a "moving" 1280 x 720 file against the previous frame (with
// skips), and a 1280 x 720 file of key frames only (no skips, every palette in full). Korvane
// decoding is the palette chunks and the video of every frame in turn into one picture; giflib's is
// DGifSlurp of the whole GIF from memory, full frames, and for 1280 x 720 also the GIF after
// ImageMagick's "-layers OptimizeFrame".
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "korvane/korva_palette.h"
#include "korvane/korva_video.h"
#include "korvane/testing/korva_test_decode.h"
#include "korvane/testing/korva_test_file.h"
#include "korvane/testing/korva_test_gif.h"
#include "platform/testing/test_temp_folder.h"

namespace {

enum Set { kPan640, kKey720, kMoving720 };

// A pan as GIFs and the frames giflib reads from them.
struct Pan {
  uint32_t width = 0, height = 0, frames = 0;
  std::vector<KorvaTestPicture> pictures;
  std::vector<uint8_t> gif, optimizedGif;
  std::string error;
};

struct Material {
  const Pan* pan;
  KorvaTestFile file;
  std::string error;
};

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Pan& PanOf(bool large) {
  static std::map<bool, Pan> made;
  if (auto it = made.find(large); it != made.end()) return it->second;
  Pan& p = made[large];
  TestTempFolder folder;
  std::vector<KorvaTestGifSet> gifs = {{folder.Name("full.gif"), true}};
  if (large) gifs.push_back({folder.Name("optimized.gif"), true, "-layers OptimizeFrame"});
  if (!KorvaTestMakePanGifs(gifs, large ? 1280 : 640, large ? 720 : 480, large ? 30 : 60)) {
    p.error = "needs ImageMagick and plasma-workspace-wallpapers";
    return p;
  }
  if (!KorvaTestReadGif(gifs[0].path, &p.pictures, &p.width, &p.height)) {
    p.error = "giflib could not read the GIF";
    return p;
  }
  p.frames = uint32_t(p.pictures.size());
  p.gif = ReadAll(gifs[0].path);
  if (large) p.optimizedGif = ReadAll(gifs[1].path);
  return p;
}

const Material& MaterialOf(Set set) {
  static std::map<Set, Material> made;
  if (auto it = made.find(set); it != made.end()) return it->second;
  Material& m = made[set];
  m.pan = &PanOf(set != kPan640);
  m.error = m.pan->error;
  if (!m.error.empty()) return m;
  KorvaTestFileOptions options;
  options.width = m.pan->width;
  options.height = m.pan->height;
  if (set == kKey720) {
    options.coding.skips = false;
    options.keyFrames.clear();
    for (uint32_t f = 0; f < m.pan->frames; ++f) options.keyFrames.push_back(f);
  }
  if (!KorvaTestWriteFile(m.pan->pictures, options, &m.file)) m.error = "the writer could not code the frames";
  return m;
}

void KorvaDecode(benchmark::State& state, Set set) {
  const Material& m = MaterialOf(set);
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  const KorvaFileHeader& h = m.file.header;
  const uint8_t* treeData = m.file.bytes.data() + sizeof h + 5 * m.file.chunks.size();
  KorvaTreeBlock* trees = KorvaTreesCreate(treeData, h.treeDataSize, h.treeSize);
  const uint8_t* types = treeData - m.file.chunks.size();
  std::vector<KorvaTestChunkParts> parts(m.file.chunks.size());
  for (size_t e = 0; e < parts.size(); ++e)
    KorvaTestSplitChunk(m.file.chunks[e].data(), m.file.chunks[e].size(), types[e], &parts[e]);
  const uint32_t width = m.pan->width, height = m.pan->height;
  std::vector<uint8_t> picture(size_t(width) * height);
  std::array<uint8_t, KorvaPaletteBytes> palette{};
  const KorvaBlitTarget target{picture.data(), width, width / 4, height / 4, 1};
  for (auto _ : state) {
    for (const KorvaTestChunkParts& p : parts) {
      if (p.palette) KorvaApplyPaletteChunk(palette.data(), p.palette, size_t(p.palette[0]) * 4);
      KorvaDecodeVideo(p.video, p.videoBytes, trees, &target, true);
    }
    benchmark::ClobberMemory();
  }
  if (picture != m.file.pictures.back()) state.SkipWithError("the last frame did not decode to the writer's picture");
  KorvaTreesFree(trees);
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(width) * height * m.pan->frames / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["file_kB"] = double(m.file.bytes.size()) / 1024;
}

struct MemoryGif {
  const std::vector<uint8_t>* bytes;
  size_t at;
};

int ReadGifBytes(GifFileType* gif, GifByteType* out, int want) {
  auto* source = static_cast<MemoryGif*>(gif->UserData);
  const size_t n = std::min<size_t>(size_t(want), source->bytes->size() - source->at);
  std::memcpy(out, source->bytes->data() + source->at, n);
  source->at += n;
  return int(n);
}

void GiflibSlurp(benchmark::State& state, bool large, bool optimized) {
  const Pan& m = PanOf(large);
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  const std::vector<uint8_t>& bytes = optimized ? m.optimizedGif : m.gif;
  for (auto _ : state) {
    MemoryGif source{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, ReadGifBytes, &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) {
      state.SkipWithError("giflib could not read the GIF");
      if (gif) DGifCloseFile(gif, &error);
      return;
    }
    benchmark::DoNotOptimize(gif->SavedImages);
    DGifCloseFile(gif, &error);
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(m.width) * m.height * m.frames / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["file_kB"] = double(bytes.size()) / 1024;
}

BENCHMARK_CAPTURE(KorvaDecode, pan_640x480, kPan640)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GiflibSlurp, pan_640x480_full_frames, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KorvaDecode, key_frames_1280x720, kKey720)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KorvaDecode, moving_1280x720, kMoving720)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GiflibSlurp, pan_1280x720_full_frames, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GiflibSlurp, pan_1280x720_optimized, true, true)->Unit(benchmark::kMillisecond);

}  // namespace
