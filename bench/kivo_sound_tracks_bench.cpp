// The frame decode's sound part on a file of 8 stereo 48 kHz tracks, in milliseconds of one thread per
// second of playback (all 8 tracks), beside the audio decoder alone on the same blocks, as
// kivo_audio_bench runs it: the difference is what the packet walk and the rings cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kivo/encode/testing/kivo_test_sound_file.h"
#include "kivo/runtime/kivo_audio_decoder.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_service_threads.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "kivo/runtime/sound_mixer.h"

namespace {

constexpr uint32_t kTracks = 8, kRate = 48000, kFrames = 150, kFps = 30;

// An output that opens and never wants a block, so that the tracks open and nothing mixes.
const SoundDriverOps kQuietOutput = {
    [](uint32_t, uint32_t, uint32_t* blockBytes) {
      *blockBytes = 960;
      return 1;
    },
    [] {}, []() -> uint32_t { return 0; }, [](const int16_t*, uint32_t) { return 1; }, nullptr, nullptr};

// Five seconds of two tones with a little noise per track.
const KivoTestSoundFile& File(KivoTestSoundCoding coding) {
  static KivoTestSoundFile files[3];
  KivoTestSoundFile& f = files[coding];
  if (f.bytes.empty()) {
    std::vector<KivoTestTrack> tracks;
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0, 300);
    for (uint32_t t = 0; t < kTracks; ++t) {
      KivoTestTrack track{t, kRate, 2, KivoTestTone(kRate, 2, 5.2, 6000, {220.0 * (t + 1), 330.0 * (t + 1)})};
      for (int16_t& s : track.pcm) s = int16_t(std::clamp(s + noise(random), -32768.0f, 32767.0f));
      tracks.push_back(std::move(track));
    }
    f = KivoTestMakeSoundFile(tracks, {.frames = kFrames, .rateNumerator = kFps, .coding = coding});
  }
  return f;
}

// Milliseconds of the benchmark's time per second of playback.
void ReportPerSecond(benchmark::State& state) {
  const double seconds = double(state.iterations()) * kFrames / kFps;
  state.counters["ms_per_s"] = benchmark::Counter(seconds / 1000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void FrameSoundDecode(benchmark::State& state) {
  const KivoTestSoundFile& f = File(KivoTestSoundCoding(state.range(0)));
  KivoLibraryInit();
  SoundRegisterDriver(&kQuietOutput, 48000, 2, 5, 40);
  const uint32_t ids[kTracks] = {0, 1, 2, 3, 4, 5, 6, 7};
  KivoPresetSoundTracks(kTracks, ids);
  HKIVO h = KivoOpen(f.bytes.data(), KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_TRACK_LIST, f.bytes.size());
  if (!h || h->openedTrackCount != kTracks) {
    state.SkipWithError("the tracks did not open");
    KivoClose(h);
    return;
  }
  for (auto _ : state) {
    for (uint32_t n = 1; n <= kFrames; ++n) {
      KivoGotoFrame(h, n);
      KivoFrameSoundDecode(h);
      // Taken at once, as a mixer keeping up would.
      for (uint32_t i = 0; i < kTracks; ++i) h->trackStates[i].track->ringRead = h->trackStates[i].track->ringWrite;
    }
  }
  ReportPerSecond(state);
  KivoClose(h);
  SoundRegisterDriver(nullptr, 48000, 2, 0, 0);
}

// The same blocks through the decoder alone, one track after the other, into a scratch ring.
void DecoderAlone(benchmark::State& state) {
  const auto coding = KivoTestSoundCoding(state.range(0));
  const KivoTestSoundFile& f = File(coding);
  // Each track's blocks back to back, from its packets in the file.
  std::vector<std::vector<uint8_t>> streams(kTracks);
  for (uint32_t n = 0; n < kFrames; ++n) {
    const uint8_t* p = f.bytes.data() + f.frameOffsets[n];
    for (uint32_t t = 0; t < kTracks; ++t) {
      uint32_t length;
      std::memcpy(&length, p, 4);
      if (length >= 4) streams[t].insert(streams[t].end(), p + 8, p + 4 + length);
      p += 4 + length;
    }
  }
  for (auto& s : streams) s.resize(s.size() + KIVO_AUDIO_READ_SLACK);
  std::vector<uint8_t> memory(KivoAudioDecoderSize(kRate, 2));
  std::vector<uint8_t> ring(1 << 16);
  for (auto _ : state) {
    for (const auto& s : streams) {
      KivoAudioDecoder* d = KivoAudioInitDecoder(memory.data(), kRate, 2, KivoTestDecoderFlags(coding));
      KivoAudioBlockCursor cursor{s.data(), s.data() + s.size() - KIVO_AUDIO_READ_SLACK};
      KivoAudioOutRing out{ring.data(), ring.data(), ring.data() + ring.size(), 0, 0, 0};
      do out.room = 8192;
      while (KivoAudioDecodePacket(d, &out, &cursor) != 0);
      benchmark::DoNotOptimize(ring.data());
    }
  }
  ReportPerSecond(state);
}

}  // namespace

// Arguments: coding 0 (1.0, interleaved FFT), 1 (1.1, DCT), 2 (2, DCT with grouped signs).
BENCHMARK(FrameSoundDecode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(DecoderAlone)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
