#include "kivo/encode/kivo_audio_encoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kivo/encode/testing/kivo2_test_bit_reader.h"
#include "kivo/encode/testing/kivo_test_sound.h"
#include "kivo/runtime/fft.h"
#include "kivo/runtime/kivo_audio_decoder.h"
#include "kivo/runtime/testing/kivo_audio_test_bits.h"
#include "platform/mem_alloc.h"

namespace {

struct Encoder {
  KivoAudioEncoder* e;
  Encoder(uint32_t rate, uint32_t channels, uint32_t flags) : e(KivoAudioEncoderOpen(rate, channels, flags)) {}
  ~Encoder() { MemFreeBlock(e); }
};

// Codes the whole of pcm the way the compressor feeds a track: fill the free input, code, until the
// encoder has accounted for every byte. Returns the blocks back to back.
std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& pcm, uint32_t rate, uint32_t channels, uint32_t flags,
                               int32_t quality, size_t* blocks = nullptr) {
  Encoder enc(rate, channels, flags);
  EXPECT_NE(enc.e, nullptr);
  std::vector<uint8_t> stream;
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  size_t total = pcm.size() * 2, fed = 0, accounted = 0, count = 0;
  while (accounted < total) {
    uint8_t* in;
    uint32_t room;
    KivoAudioEncoderInput(enc.e, &in, &room);
    uint32_t n = uint32_t(std::min<size_t>(room, total - fed));
    std::memcpy(in, bytes + fed, n);
    fed += n;
    const uint8_t* block;
    uint32_t size, consumed;
    KivoAudioEncode(enc.e, quality, n, &block, &size, &consumed);
    EXPECT_EQ(size % 4, 0u);
    stream.insert(stream.end(), block, block + size);
    accounted += consumed;
    ++count;
  }
  if (blocks) *blocks = count;
  return stream;
}

// Mean log-spectral distance in dB over 1024-sample frames of the first channel, over the bins whose
// power in either signal lies within 40 dB of the frame's peak (quieter ones count as that floor).
double SpectralDistance(const std::vector<int16_t>& want, const std::vector<int16_t>& got, uint32_t channels) {
  FftSelectKernels();
  const uint32_t n = 1024;
  std::vector<float> a(n), b(n), sa(n), sb(n);
  double total = 0;
  int frames = 0;
  for (size_t start = 0; (start + n) * channels <= want.size(); start += n / 2) {
    for (uint32_t i = 0; i < n; ++i) {
      float w = 0.5f - 0.5f * std::cos(2 * float(M_PI) * i / n);
      a[i] = w * want[(start + i) * channels];
      b[i] = w * got[(start + i) * channels];
    }
    FftForwardReal(sa.data(), a.data(), n);
    FftForwardReal(sb.data(), b.data(), n);
    std::vector<double> pa(n / 2), pb(n / 2);
    double peak = 1;
    for (uint32_t k = 1; k < n / 2; ++k) {
      pa[k] = double(sa[2 * k]) * sa[2 * k] + double(sa[2 * k + 1]) * sa[2 * k + 1];
      pb[k] = double(sb[2 * k]) * sb[2 * k] + double(sb[2 * k + 1]) * sb[2 * k + 1];
      peak = std::max(peak, pa[k]);
    }
    if (peak < 1e8) continue;  // a silent frame
    double sum = 0;
    int bins = 0;
    for (uint32_t k = 1; k < n / 2; ++k) {
      double floor = peak * 1e-4;
      if (std::max(pa[k], pb[k]) < floor) continue;
      double d = 10 * std::log10(std::max(pa[k], floor) / std::max(pb[k], floor));
      sum += d * d;
      ++bins;
    }
    if (bins == 0) continue;
    total += std::sqrt(sum / bins);
    ++frames;
  }
  return frames ? total / frames : 0;
}

TEST(KivoAudioEncoder, BlockLengthsInputSizesAndConsumedBytes) {
  struct Case {
    uint32_t rate, channels, flags, inputBytes, overlap;
  } cases[] = {
      {44100, 1, 1, 4096, 256}, {22050, 2, 4, 4096, 256}, {22049, 1, 1, 1024, 64}, {48000, 2, 0, 8192, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch flags " << c.flags);
    Encoder enc(c.rate, c.channels, c.flags);
    ASSERT_NE(enc.e, nullptr);
    uint8_t* first;
    uint32_t room;
    KivoAudioEncoderInput(enc.e, &first, &room);
    EXPECT_EQ(room, c.inputBytes);
    uint32_t consumed = 0;
    KivoAudioEncode(enc.e, 4, room, nullptr, nullptr, &consumed);
    EXPECT_EQ(consumed, c.inputBytes - c.overlap) << "the first block reports the overlap as not yet consumed";
    uint8_t* next;
    KivoAudioEncoderInput(enc.e, &next, &room);
    EXPECT_EQ(room, c.inputBytes - c.overlap);
    EXPECT_EQ(next, first + c.overlap);
  }
  EXPECT_EQ(KivoAudioEncoderOpen(44100, 0, 1), nullptr);
  EXPECT_EQ(KivoAudioEncoderOpen(44100, 3, 1), nullptr) << "the decoder codes at most two channels by the DCT";
  EXPECT_EQ(KivoAudioEncoderOpen(44100, 3, 0), nullptr) << "interleaved transform above 4096 points";
}

TEST(KivoAudioEncoder, SilentBlockLayout) {
  // Mono 8000 Hz: nyquist 4000, 18 bands, 512-sample blocks.
  for (uint32_t flags : {1u, 4u}) {
    Encoder enc(8000, 1, flags);
    uint8_t* in;
    uint32_t room;
    KivoAudioEncoderInput(enc.e, &in, &room);
    std::memset(in, 0, room);
    const uint8_t* block;
    uint32_t size;
    KivoAudioEncode(enc.e, 4, room, &block, &size, nullptr);
    std::vector<uint8_t> bytes(block, block + size);
    TestBitReader r(bytes);
    EXPECT_EQ(r.Bits(2), 0u);
    EXPECT_EQ(r.Bits(29), 0u);
    EXPECT_EQ(r.Bits(29), 0u);
    for (int b = 0; b < 18; ++b) EXPECT_LE(r.Bits(flags == 4 ? 7 : 8), 95u);
    EXPECT_EQ(r.Bits(1), 1u) << "one run of width 0 over all 64 groups";
    EXPECT_EQ(r.Bits(4), 15u);
    EXPECT_EQ(r.Bits(4), 0u);
    EXPECT_EQ(size, (r.pos() + 31) / 32 * 4);
  }
}

TEST(KivoAudioEncoder, SilenceDecodesToSilence) {
  std::vector<int16_t> silence(44100 * 2, 0);
  for (uint32_t flags : {0u, 1u, 4u}) {
    std::vector<int16_t> out = DecodeAll(EncodeAll(silence, 44100, 2, flags, 4), 44100, 2, flags);
    ASSERT_GE(out.size(), silence.size());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "flags " << flags << " sample " << i;
  }
}

TEST(KivoAudioEncoder, ShortFinalBlockRepeatsTheLastSample) {
  // 100 samples of a constant: the block codes the constant over all 2048, so no step to 0 follows.
  std::vector<int16_t> pcm(100, 5000);
  std::vector<int16_t> out = DecodeAll(EncodeAll(pcm, 44100, 1, 1, 0), 44100, 1, 1);
  ASSERT_EQ(out.size(), 1920u);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], 5000, 40) << i;
}

TEST(KivoAudioEncoder, BandIndexesStayInsideTheStepTable) {
  // A high quality level raises every band index past 95; the stream carries 95 and still decodes.
  std::vector<int16_t> pcm(4096);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(8000 * std::sin(0.05 * i));
  for (uint32_t flags : {1u, 4u}) {
    std::vector<uint8_t> stream = EncodeAll(pcm, 22050, 1, flags, 90);
    TestBitReader r(stream);
    r.Bits(2);
    r.Bits(29);
    r.Bits(29);
    for (int b = 0; b < 23; ++b) EXPECT_EQ(r.Bits(flags == 4 ? 7 : 8), 95u) << b;
    std::vector<int16_t> out = DecodeAll(stream, 22050, 1, flags);
    EXPECT_GE(out.size(), pcm.size());
  }
}

// Round trips of generated sound through every coding at every block length.
TEST(KivoAudioEncoder, RoundTripsOfGeneratedSound) {
  if (!HaveTool("sox") || !HaveTool("espeak-ng")) GTEST_SKIP() << "sox or espeak-ng is not installed";
  struct Sound {
    const char* name;
    const char* synth;  // sox effect chain (a different tone per channel for "tones"), or empty for speech
    double minSnr;
  } sounds[] = {
      {"tones", "synth 2 sine 440 sine 1250 gain -6", 24},
      // White noise above 15.5 kHz lies under the threshold of hearing that the model applies.
      {"noise", "synth 2 whitenoise gain -12", 3},
      {"sweep", "synth 2 sine 60-9000 gain -6", 14},
      {"speech", "", 16},
  };
  SoundFolder folder;
  std::printf("%-7s %6s %2s  %8s %8s %8s   %s\n", "sound", "rate", "ch", "fft dB", "dct dB", "dct2 dB", "speech distance dB (fft, dct, dct2)");
  for (const Sound& s : sounds) {
    for (uint32_t rate : {22050u, 44100u, 48000u}) {
      for (uint32_t channels : {1u, 2u}) {
        std::string format = " -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 -e signed-integer -t raw OUT";
        std::vector<int16_t> pcm =
            *s.synth ? folder.Make(std::string("sox -R -n") + format + " " + s.synth)
                     : folder.Make("espeak-ng -w DIR/speech.wav 'The quick brown fox jumps over the lazy dog. Seven slow sheep.' && sox DIR/speech.wav" + format);
        ASSERT_FALSE(pcm.empty()) << s.name;
        std::string distances;
        double snr[3];
        int i = 0;
        for (uint32_t flags : {0u, 1u, 4u}) {
          std::vector<int16_t> out = DecodeAll(EncodeAll(pcm, rate, channels, flags, 4), rate, channels, flags);
          ASSERT_GE(out.size(), pcm.size());
          snr[i] = Snr(pcm, out);
          // Interleaved coding of two channels at 44100 Hz and above puts their difference near the
          // top of a 4096-point spectrum, where the model's threshold of hearing drops it: distinct
          // channels come back as their mean (3 dB). Equal channels, as in speech, are not hurt.
          bool differenceLost = flags == 0 && channels == 2 && rate >= 44100 && std::string(s.name) == "tones";
          EXPECT_GT(snr[i], differenceLost ? 2.5 : s.minSnr) << s.name << " " << rate << " Hz " << channels << " ch flags " << flags;
          if (!*s.synth) {
            double distance = SpectralDistance(pcm, out, channels);
            EXPECT_LT(distance, 4.0) << rate << " Hz " << channels << " ch flags " << flags;
            char text[32];
            std::snprintf(text, sizeof text, " %.2f", distance);
            distances += text;
          }
          ++i;
        }
        std::printf("%-7s %6u %2u  %8.2f %8.2f %8.2f  %s\n", s.name, rate, channels, snr[0], snr[1], snr[2], distances.c_str());
      }
    }
  }
}

}  // namespace
