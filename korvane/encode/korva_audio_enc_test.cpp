#include "korvane/encode/korva_audio_enc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kivo/encode/testing/kivo_test_sound.h"
#include "kivo/runtime/kivo_audio_decoder.h"
#include "korvane/korva_audio.h"
#include "korvane/korva_format.h"
#include "platform/mem_alloc.h"
#include "platform/testing/test_temp_folder.h"

namespace {

struct MemorySound {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  uint32_t rewinds = 0;
  static uint32_t Read(void* c, uint8_t* out, uint32_t n) {
    auto* s = static_cast<MemorySound*>(c);
    const uint32_t take = uint32_t(std::min<size_t>(n, s->bytes.size() - s->at));
    if (take) std::memcpy(out, s->bytes.data() + s->at, take);
    s->at += take;
    return take;
  }
  static void Rewind(void* c) {
    auto* s = static_cast<MemorySound*>(c);
    s->at = 0;
    ++s->rewinds;
  }
};

// A tone with noise, as 8-bit unsigned or 16-bit signed samples.
std::vector<uint8_t> Tone(uint32_t frames, uint32_t channels, bool is16, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  for (uint32_t f = 0; f < frames; ++f)
    for (uint32_t c = 0; c < channels; ++c) {
      const double v = std::sin(f * (0.03 + 0.02 * c)) * 0.8 + (int(rng() % 200) - 100) / 2000.0;
      if (is16) {
        const int16_t s = int16_t(v * 30000);
        out.push_back(uint8_t(s)), out.push_back(uint8_t(uint16_t(s) >> 8));
      } else {
        out.push_back(uint8_t(128 + int(v * 120)));
      }
    }
  return out;
}

struct Chunks {
  std::vector<std::string> chunks;
  uint32_t rateWord = 0;
  size_t fileBytes = 0;
};

// Codes the whole sound in chunks of `chunkBytes` into a file and splits it back into chunks.
Chunks Encode(MemorySound& sound, uint32_t rate, uint32_t channels, uint32_t bits, const KorvaAudioEncSettings& s,
              uint32_t chunkBytes, uint32_t chunkCount = 0) {
  TestTempFolder folder;
  BufFile* file = BufFileCreate(0, folder.Name("sound").c_str());
  KorvaAudioEnc* enc = KorvaAudioEncCreate(
      {&sound, MemorySound::Read, MemorySound::Rewind, rate, bits, channels, sound.bytes.size()}, s);
  EXPECT_NE(enc, nullptr);
  Chunks out;
  if (!enc) return out;
  KorvaAudioEncSetStream(enc, file);
  std::vector<uint64_t> ends;
  for (uint32_t k = 0; chunkCount ? k < chunkCount : true; ++k) {
    EXPECT_TRUE(KorvaAudioEncCompress(enc, chunkBytes));
    if (enc->lastPcmBytes == 0) break;
    ends.push_back(BufFileTell(file));
  }
  out.rateWord = KorvaAudioEncRateWord(enc);
  KorvaAudioEncFree(enc);
  BufFileClose(file);
  const std::string bytes = folder.Read("sound");
  out.fileBytes = bytes.size();
  uint64_t start = 0;
  for (uint64_t end : ends) {
    out.chunks.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return out;
}

uint32_t Word(const std::string& chunk, size_t at) {
  uint32_t v;
  std::memcpy(&v, chunk.data() + at, 4);
  return v;
}

std::vector<int16_t> Samples16(const std::vector<uint8_t>& bytes, size_t at, size_t count) {
  std::vector<int16_t> out(count / 2);
  std::memcpy(out.data(), bytes.data() + at, out.size() * 2);
  return out;
}

std::vector<uint8_t> DecodeOwn(const Chunks& c) {
  std::vector<uint8_t> out;
  std::vector<uint32_t> work(KorvaAudioWorkBytes / 4);
  for (const std::string& chunk : c.chunks) {
    EXPECT_EQ(Word(chunk, 0), chunk.size());
    EXPECT_EQ(chunk.size() % 4, 0u);
    const uint32_t decoded = Word(chunk, 4);
    std::vector<uint8_t> pcm(decoded);
    EXPECT_EQ(KorvaAudioDecode(reinterpret_cast<const uint8_t*>(chunk.data()) + 8, chunk.size() - 8, decoded,
                               pcm.data(), work.data()),
              decoded);
    out.insert(out.end(), pcm.begin(), pcm.end());
  }
  return out;
}

TEST(KorvaAudioEnc, Levels) {
  EXPECT_EQ(KorvaAudioLevel(4, false, false), 104);
  EXPECT_EQ(KorvaAudioLevel(4, true, false), 4);
  EXPECT_EQ(KorvaAudioLevel(100, false, false), -2);
  EXPECT_EQ(KorvaAudioLevel(-3, true, false), -2);
  EXPECT_EQ(KorvaAudioLevel(4, false, true), -1);
  struct Case {
    int32_t level;
    bool is16;
    uint32_t mask, threshold;
  };
  const Case cases[] = {{64, true, 0xFF00, 358}, {55, false, 0xF8, 7}, {104, true, 0xFFFF, 1}, {0, false, 0xFF, 0},
                        {99, true, 0xF800, 2969}};
  for (const Case& c : cases) {
    uint32_t mask = 0, threshold = 0;
    KorvaAudioDeltaLimits(c.level, c.is16, &mask, &threshold);
    EXPECT_EQ(mask, c.mask) << c.level;
    EXPECT_EQ(threshold, c.threshold) << c.level;
  }
}

TEST(KorvaAudioEnc, OwnCoderRoundTrips) {
  struct Case {
    uint32_t channels, bits;
    int32_t level;
    uint32_t threshold;  // 0: bit-exact
  };
  const Case cases[] = {{1, 8, 0, 0},  {2, 8, 0, 0},   {1, 16, 0, 0}, {2, 16, 0, 0},
                        {2, 16, 64, 358}, {1, 8, 55, 7}, {1, 16, 104, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits, level " << c.level);
    MemorySound sound;
    sound.bytes = Tone(5000, c.channels, c.bits == 16, c.level + c.bits);
    KorvaAudioEncSettings s;
    s.level = c.level;
    const Chunks chunks = Encode(sound, 11025, c.channels, c.bits, s, 1470 * c.channels * c.bits / 8);
    EXPECT_EQ(chunks.rateWord & (KORVA_RATE_OWN_CODEC | KORVA_RATE_COMPRESSED | KORVA_RATE_KIVO),
              KORVA_RATE_OWN_CODEC | KORVA_RATE_COMPRESSED);
    const std::vector<uint8_t> decoded = DecodeOwn(chunks);
    ASSERT_EQ(decoded.size(), sound.bytes.size());
    if (c.threshold == 0) {
      EXPECT_EQ(decoded, sound.bytes);
      continue;
    }
    for (size_t k = 0; k < decoded.size(); k += c.bits / 8) {
      const int32_t a = c.bits == 16 ? int16_t(decoded[k] | decoded[k + 1] << 8) : decoded[k];
      const int32_t b = c.bits == 16 ? int16_t(sound.bytes[k] | sound.bytes[k + 1] << 8) : sound.bytes[k];
      ASSERT_LE(uint32_t(std::abs(a - b)), c.threshold) << k;
    }
  }
}

TEST(KorvaAudioEnc, LengthsPaddingAndRing) {
  // 100 frames of 8-bit mono, 1000 Hz: a 150 ms duration pads 50 frames of silence.
  MemorySound sound;
  sound.bytes = Tone(100, 1, false, 7);
  KorvaAudioEncSettings s;
  s.level = 0;
  s.durationMs = 150;
  Chunks c = Encode(sound, 1000, 1, 8, s, 64);
  std::vector<uint8_t> decoded = DecodeOwn(c);
  ASSERT_EQ(decoded.size(), 150u);
  EXPECT_EQ(std::vector<uint8_t>(decoded.begin(), decoded.begin() + 100), sound.bytes);
  EXPECT_EQ(std::vector<uint8_t>(decoded.begin() + 100, decoded.end()), std::vector<uint8_t>(50, 0x80));
  // Requests of 0 and 3 bytes of 16-bit stereo: nothing; a request above the total is cut to it.
  MemorySound stereo;
  stereo.bytes = Tone(10, 2, true, 8);
  s.durationMs = 0;
  EXPECT_TRUE(Encode(stereo, 1000, 2, 16, s, 0, 1).chunks.empty());
  stereo.at = 0;
  EXPECT_TRUE(Encode(stereo, 1000, 2, 16, s, 3, 1).chunks.empty());
  stereo.at = 0;
  c = Encode(stereo, 1000, 2, 16, s, 4000);
  ASSERT_EQ(c.chunks.size(), 1u);
  EXPECT_EQ(DecodeOwn(c), stereo.bytes);
  // A chunk of one sample frame has no deltas; its trees still stand behind their bits.
  stereo.at = 0;
  c = Encode(stereo, 1000, 2, 16, s, 4, 1);
  EXPECT_EQ(DecodeOwn(c), std::vector<uint8_t>(stereo.bytes.begin(), stereo.bytes.begin() + 4));
  // A ring encoder asked for more than is left: the end, then the start again.
  stereo.at = 0;
  s.ring = true;
  c = Encode(stereo, 1000, 2, 16, s, 24, 2);
  decoded = DecodeOwn(c);
  std::vector<uint8_t> expected(stereo.bytes);
  expected.insert(expected.end(), stereo.bytes.begin(), stereo.bytes.begin() + 8);
  EXPECT_EQ(decoded, expected);
  EXPECT_EQ(stereo.rewinds, 1u);
  // A source that ends at once: silence, or nothing without a duration.
  MemorySound empty;
  s.ring = false;
  EXPECT_TRUE(Encode(empty, 1000, 1, 16, s, 64).chunks.empty());
  s.durationMs = 10;
  c = Encode(empty, 1000, 1, 16, s, 64);
  EXPECT_EQ(DecodeOwn(c), std::vector<uint8_t>(20, 0));
}

// The main codec's chunks decode back to back through one decoder, as the track readers decode them:
// each chunk to exactly its PCM count and within the codec's error of the input at the same place,
// the chunks together to the whole sound. Chunk sizes that split blocks, a chunk smaller than a block
// and mono sound.
TEST(KorvaAudioEnc, MainCodecAtHighRates) {
  const struct {
    uint32_t rate, channels, chunkBytes;
  } cases[] = {
      {44100, 2, 44100 * 4 / 10},
      {44100, 2, 44100 * 4 * 104 / 100},
      {32000, 2, 1000},
      {22050, 1, 22050 * 2 / 25},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.rate << " Hz, " << k.channels << " channels, chunks of " << k.chunkBytes);
    MemorySound sound;
    sound.bytes = Tone(k.rate * 3, k.channels, true, 9);
    KorvaAudioEncSettings s;  // level 104
    const Chunks c = Encode(sound, k.rate, k.channels, 16, s, k.chunkBytes);
    EXPECT_EQ(c.rateWord & (KORVA_RATE_OWN_CODEC | KORVA_RATE_KIVO), KORVA_RATE_KIVO);
    ASSERT_GE(c.chunks.size(), 3u);
    const uint32_t size = KivoAudioDecoderSize(k.rate, k.channels);
    void* memory = MemAlloc(size);
    auto* decoder = KivoAudioInitDecoder(memory, k.rate, k.channels, KIVO_AUDIO_DCT);
    ASSERT_NE(decoder, nullptr);
    std::vector<uint8_t> decoded;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "chunk " << i);
      const std::string& chunk = c.chunks[i];
      ASSERT_EQ(Word(chunk, 0), chunk.size());
      const uint32_t pcm = Word(chunk, 4);
      const auto* data = reinterpret_cast<const uint8_t*>(chunk.data());
      KivoAudioBlocks blocks(data + 8, data + chunk.size(), data + chunk.size());
      std::vector<uint8_t> out(pcm);
      KivoAudioOutRing ring{out.data(), out.data(), out.data() + out.size(), pcm, 0, 0};
      ASSERT_EQ(KivoAudioDecodeBlocks(decoder, &blocks.cursor, &ring, pcm), pcm);
      const size_t at = decoded.size();
      ASSERT_LE(at + pcm, sound.bytes.size());
      const std::vector<int16_t> want = Samples16(sound.bytes, at, pcm), got = Samples16(out, 0, pcm);
      EXPECT_GE(Snr(want, got), 20.0);
      decoded.insert(decoded.end(), out.begin(), out.end());
    }
    MemFree(memory);
    EXPECT_EQ(decoded.size(), sound.bytes.size());
  }
  // A ring track whose sound ends at once: no chunk and not a byte of one (a caller that leaves the
  // track out of the frame must not find stray bytes in the file).
  MemorySound empty;
  KorvaAudioEncSettings s;
  s.ring = true;
  const Chunks none = Encode(empty, 44100, 2, 16, s, 44100 * 4 / 10, 3);
  EXPECT_TRUE(none.chunks.empty());
  EXPECT_EQ(none.fileBytes, 0u);
}

}  // namespace
