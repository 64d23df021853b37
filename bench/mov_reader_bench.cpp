// The QuickTime reader's hot paths, with libyuv beside the one job it does as well, in one run:
// a 1080p '2vuy' frame to B, G, R, A against libyuv's UYVYToARGB (both BT.601 limited range, one
// thread), a 1080p 'v210' frame read to float frames, IMA4 stereo decoding, and the parse of a file
// whose video track has 100,000 samples.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/media/iso_box.h"
#include "media/mov_parse.h"
#include "media/mov_sound.h"
#include "media/mov_video.h"
#include "media/testing/mov_test_file.h"

namespace {

// The width suits both packed formats: it is even, as 4:2:2 needs, and a multiple of 48, the pixel
// unit to which v210 rows are padded.
constexpr uint32_t kWidth = 1920, kHeight = 1080;

// Built once and shared, so both converters read the same bytes.
const std::string& UyvyFrame() {
  static const std::string frame = [] {
    std::vector<uint8_t> y(size_t(kWidth) * kHeight), cb(y.size()), cr(y.size());
    for (size_t i = 0; i < y.size(); ++i) {
      // Luma runs from 16 to 235, the whole limited range. Both chroma planes run from 8 to 247,
      // Cb changing once per row and Cr at every pixel, so neighbouring pixels differ in colour.
      y[i] = uint8_t(16 + i * 7 % 220);
      cb[i] = uint8_t(i / kWidth % 240 + 8);
      cr[i] = uint8_t(i * 3 % 240 + 8);
    }
    return MovTestPackYuv8("2vuy", y, cb, cr, {}, kWidth, kHeight);
  }();
  return frame;
}

// The codec and the output buffer are made before the loop, so only the conversion is timed, as on
// the libyuv side.
void BM_2vuyToBgra_Ours(benchmark::State& state) {
  MovCodecInfo info;
  MovCodec* codec = MovCodecCreate(HostFourcc("2vuy"), 24, kWidth, kHeight, 0, 0, &info);
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  const std::string& in = UyvyFrame();
  for (auto _ : state)
    MovCodecDecode(codec, reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.data(), kWidth * 4);
  MovCodecFree(codec);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_2vuyToBgra_Ours)->Unit(benchmark::kMillisecond);

void BM_2vuyToBgra_LibyuvUYVYToARGB(benchmark::State& state) {
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  const std::string& in = UyvyFrame();
  for (auto _ : state)
    libyuv::UYVYToARGB(reinterpret_cast<const uint8_t*>(in.data()), int(kWidth * 2), out.data(), int(kWidth * 4),
                       int(kWidth), int(kHeight));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_2vuyToBgra_LibyuvUYVYToARGB)->Unit(benchmark::kMillisecond);

// A file in memory and a video opened over it.
struct MemoryVideo {
  std::string bytes;
  MovVideo* video;
  explicit MemoryVideo(std::string b) : bytes(std::move(b)) {
    // The source is given the member's data, as b has already been moved from. The bytes stay in
    // place while the video is open, and the destructor closes it before they go.
    video = MovOpenVideoFile(
        MovParseSource(HostByteSourceMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())), 1);
  }
  ~MemoryVideo() { MovCloseVideo(video); }
};

void BM_V210FrameToFloat(benchmark::State& state) {
  std::vector<uint16_t> y(size_t(kWidth) * kHeight), c(y.size());
  for (size_t i = 0; i < y.size(); ++i) {
    // Luma stays within 64 to 939 and chroma within 64 to 959, inside the 10-bit limited range.
    // The one chroma plane serves as both Cb and Cr.
    y[i] = uint16_t(64 + i * 13 % 876);
    c[i] = uint16_t(64 + i * 7 % 896);
  }
  MovTestTrack t;
  t.entry = MovTestVideoEntry("v210", kWidth, kHeight, 24);
  t.samples = {MovTestPackV210(y, c, c, kWidth, kHeight)};
  t.width = kWidth;
  t.height = kHeight;
  MemoryVideo v(MovTestFile({t}));
  for (auto _ : state) {
    // The file has a single frame, so each iteration selects frame 0 again before reading it.
    MovSetVideoFrame(v.video, 0);
    benchmark::DoNotOptimize(MovReadVideoFrame(v.video));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_V210FrameToFloat)->Unit(benchmark::kMillisecond);

// One second of stereo at 48 kHz, encoded before the loop so that only decoding is timed.
void BM_Ima4StereoSecond(benchmark::State& state) {
  std::vector<int16_t> pcm(48000 * 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(12000 * std::sin(double(i) * 0.01));
  const std::string blocks = MovTestEncodeIma4(pcm, 2);
  MovSound sound{};
  sound.channels = 2;
  // 68 bytes are one 34-byte IMA4 packet per channel and decode to 64 stereo frames of 4 bytes, or
  // 256 bytes. A second is 48000 / 64 = 750 such pairs: 51000 bytes in, 192000 out.
  std::vector<uint8_t> out(blocks.size() / 68 * 256);
  for (auto _ : state) {
    // The decoder is given this state to work on, so it is set back before each pass; otherwise a
    // pass could start from what the last one left.
    for (int32_t& index : sound.stepIndex) index = -1;
    MovIma4Decode(&sound, out.data(), reinterpret_cast<const uint8_t*>(blocks.data()), uint32_t(blocks.size() / 68));
  }
  // Items: seconds of 48 kHz stereo sound.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ima4StereoSecond)->Unit(benchmark::kMicrosecond);

void BM_Parse100000Samples(benchmark::State& state) {
  MovTestTrack t;
  t.entry = MovTestVideoEntry("raw ", 2, 2, 24);
  // A 2 x 2 picture of 24 bits is 12 bytes, so the tables rather than the pictures make up the
  // work. Ten samples a chunk give 10,000 chunks, and the sync samples, counted from 1, are the
  // first and the one that opens the second half.
  t.samples.assign(100000, std::string(12, 'x'));
  t.samplesPerChunk = 10;
  t.syncSamples = {1, 50001};
  t.width = t.height = 2;
  const std::string bytes = MovTestFile({t});
  for (auto _ : state) {
    MovFile* f = MovParseSource(HostByteSourceMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    benchmark::DoNotOptimize(f);
    // Freeing belongs to the timed work, as each iteration parses a new file.
    MovFreeFile(f);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Parse100000Samples)->Unit(benchmark::kMillisecond);

}  // namespace
