// Audio encode and decode speed in times real time for 48 kHz stereo, every coding, quality 4.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kivo/encode/kivo_audio_encoder.h"
#include "kivo/runtime/kivo_audio_decoder.h"
#include "platform/mem_alloc.h"

namespace {

// Makes ten seconds of synthetic stereo sound and measures how fast it can be coded and decoded
// against its playing time. Encode runs the whole encoding in each iteration. Decode runs it once
// before the timed loop, then decodes the collected stream again in each iteration from a newly
// initialised decoder. Both divide seconds of sound by measured CPU time, so 50 means fifty times
// faster than playback.
constexpr uint32_t kRate = 48000, kChannels = 2;

// Ten seconds of two tones with a little noise, a different tone per channel.
std::vector<int16_t> Music() {
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0, 300);
  std::vector<int16_t> pcm(kRate * 10 * kChannels);
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    // A peak of 8000 plus noise of deviation 300 stays far below 32767, so the conversion to 16
    // bits does not overflow.
    pcm[2 * i] = int16_t(8000 * std::sin(2 * M_PI * 440 * i / kRate) + noise(random));
    pcm[2 * i + 1] = int16_t(6000 * std::sin(2 * M_PI * 1250 * i / kRate) + noise(random));
  }
  return pcm;
}

// Encodes pcm block by block, calling sink for each block; returns the seconds of sound coded.
template <typename Sink>
double EncodeAll(const std::vector<int16_t>& pcm, uint32_t flags, Sink sink) {
  KivoAudioEncoder* e = KivoAudioEncoderOpen(kRate, kChannels, flags);
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  size_t total = pcm.size() * 2, fed = 0, accounted = 0;
  // The loop ends on the bytes the encoder reports as consumed, not on the bytes fed. Once
  // everything is fed, n is 0 and further calls only collect blocks until the count reaches the
  // total.
  while (accounted < total) {
    uint8_t* in;
    uint32_t room;
    KivoAudioEncoderInput(e, &in, &room);
    uint32_t n = uint32_t(std::min<size_t>(room, total - fed));
    std::memcpy(in, bytes + fed, n);
    fed += n;
    const uint8_t* block;
    uint32_t size, consumed;
    KivoAudioEncode(e, 4, n, &block, &size, &consumed);
    sink(block, size);
    accounted += consumed;
  }
  MemFreeBlock(e);
  return double(pcm.size()) / kChannels / kRate;
}

void Encode(benchmark::State& state) {
  uint32_t flags = uint32_t(state.range(0));
  std::vector<int16_t> pcm = Music();
  double seconds = 0;
  size_t bytes = 0;
  for (auto _ : state) seconds += EncodeAll(pcm, flags, [&](const uint8_t*, uint32_t size) { bytes += size; });
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  // Bytes and seconds both grow with each iteration, so their ratio does not depend on the
  // iteration count.
  state.counters["kbit_s"] = double(bytes) * 8 / 1000 / seconds;
}

void Decode(benchmark::State& state) {
  uint32_t flags = uint32_t(state.range(0));
  std::vector<int16_t> pcm = Music();
  std::vector<uint8_t> stream;
  double seconds = EncodeAll(pcm, flags, [&](const uint8_t* b, uint32_t size) { stream.insert(stream.end(), b, b + size); });
  size_t payload = stream.size();
  // The added bytes lie behind the payload and the cursor ends at the payload, so they are
  // readable memory but not part of the stream.
  stream.resize(payload + KIVO_AUDIO_READ_SLACK);
  std::vector<uint8_t> memory(KivoAudioDecoderSize(kRate, kChannels));
  std::vector<uint8_t> ring(1 << 16);
  double decoded = 0;
  for (auto _ : state) {
    KivoAudioDecoder* d = KivoAudioInitDecoder(memory.data(), kRate, kChannels, flags);
    KivoAudioBlockCursor cursor{stream.data(), stream.data() + payload};
    KivoAudioOutRing out{ring.data(), ring.data(), ring.data() + ring.size(), 0, 0, 0};
    // Nothing reads the ring here, so the room is set again before each packet; a result of 0 ends
    // the stream.
    do out.room = 8192;
    while (KivoAudioDecodePacket(d, &out, &cursor) != 0);
    benchmark::DoNotOptimize(ring.data());
    decoded += seconds;
  }
  state.counters["x_realtime"] = benchmark::Counter(decoded, benchmark::Counter::kIsRate);
}

}  // namespace

// Arguments: coding flags 0 (interleaved FFT), 1 (DCT), 4 (DCT, grouped signs).
BENCHMARK(Encode)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
