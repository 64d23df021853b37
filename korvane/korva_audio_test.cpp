#include "korvane/korva_audio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/runtime/testing/kivo_audio_test_bits.h"
#include "korvane/testing/korva_test_file.h"
#include "platform/testing/test_temp_folder.h"

namespace {

std::vector<uint32_t> Work() { return std::vector<uint32_t>(KorvaAudioWorkBytes / 4); }

// A stream of the given format whose trees each hold the single delta 0 (no bits per delta).
BlockBits OneValueTrees(bool stereo, bool is16) {
  BlockBits bits;
  bits.Put(1, 1);
  bits.Put(stereo, 1);
  bits.Put(is16, 1);
  const int trees = (stereo ? 2 : 1) * (is16 ? 2 : 1);
  for (int t = 0; t < trees; ++t) {
    bits.Put(1, 1);  // the bit before each tree
    bits.Put(0, 1);  // a leaf at the root
    bits.Put(0, 8);
    bits.Put(0, 1);
  }
  return bits;
}

TEST(KorvaAudio, FirstSampleFrames) {
  // 8-bit mono of decoded size 1: the first sample and no deltas.
  BlockBits mono = OneValueTrees(false, false);
  mono.Put(0x9C, 8);
  std::vector<uint8_t> out(4, 0xEE);
  EXPECT_EQ(KorvaAudioDecode(mono.bytes.data(), mono.bytes.size(), 1, out.data(), Work().data()), 1u);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x9C, 0xEE, 0xEE, 0xEE}));

  // 16-bit stereo: 12 34 AB CD is right 0x1234, left 0xABCD; the output runs left, right.
  BlockBits stereo = OneValueTrees(true, true);
  for (uint32_t b : {0x12, 0x34, 0xAB, 0xCD}) stereo.Put(b, 8);
  out.assign(8, 0xEE);
  EXPECT_EQ(KorvaAudioDecode(stereo.bytes.data(), stereo.bytes.size(), 8, out.data(), Work().data()), 8u);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB, 0x34, 0x12}));

  // Widened into a ring, 8-bit 0x80 is 0 and 0x00 is -32768.
  BlockBits low = OneValueTrees(true, false);
  low.Put(0x80, 8);  // right
  low.Put(0x00, 8);  // left
  std::vector<uint8_t> ring(6, 0xEE);
  EXPECT_EQ(KorvaAudioDecodeToRing(low.bytes.data(), low.bytes.size(), 2, ring.data(), 6, 4, 100, Work().data()), 4u);
  EXPECT_EQ(ring, (std::vector<uint8_t>{0x00, 0x00, 0xEE, 0xEE, 0x00, 0x80}));
}

TEST(KorvaAudio, UnusableStreamsDecodeToNothingOrWholeFrames) {
  BlockBits stereo16 = OneValueTrees(true, true);
  stereo16.Put(0x01020304, 32);
  std::vector<uint8_t> out(64, 0);
  auto work = Work();
  const auto decode = [&](const BlockBits& b, uint32_t size) {
    return KorvaAudioDecode(b.bytes.data(), b.bytes.size(), size, out.data(), work.data());
  };
  EXPECT_EQ(decode(stereo16, 0), 0u);
  EXPECT_EQ(decode(stereo16, 7), 4u);   // not whole sample frames: cut
  EXPECT_EQ(decode(stereo16, 3), 0u);
  EXPECT_EQ(KorvaAudioDecodeToRing(stereo16.bytes.data(), stereo16.bytes.size(), 16, out.data(), 64, 0, 7,
                                   work.data()),
            4u);
  BlockBits absent;
  absent.Put(0, 1);
  absent.Put(0xFFFF, 16);
  EXPECT_EQ(decode(absent, 16), 0u);
  // A tree of 513 nodes (256 internal ones down the second children) is refused.
  BlockBits overfull;
  overfull.Put(1, 1);
  overfull.Put(0, 2);
  overfull.Put(1, 1);
  for (int i = 0; i < 256; ++i) {
    overfull.Put(1, 1);
    overfull.Put(0, 9);
  }
  overfull.Put(0, 10);
  EXPECT_EQ(decode(overfull, 16), 0u);
  EXPECT_EQ(decode(BlockBits{}, 16), 0u);  // no data at all
}

// The sample bytes of a WAV file's data chunk.
KorvaBytes WavSamples(const std::string& bytes) {
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0)
      return KorvaBytes(bytes.begin() + std::ptrdiff_t(at + 8),
                        bytes.begin() + std::ptrdiff_t(std::min<size_t>(bytes.size(), at + 8 + size)));
    at += 8 + size + (size & 1);
  }
  return {};
}

TEST(KorvaAudio, SoxSoundRoundTripsPlainAndWidenedIntoWrappingRings) {
  TestTempFolder folder;
  struct Form {
    uint32_t channels;
    bool is16;
  };
  for (const Form form : {Form{1, false}, Form{2, false}, Form{1, true}, Form{2, true}}) {
    const std::string name = folder.Name("sound.wav");
    const std::string command = "sox -q -n -r 11025 -c " + std::to_string(form.channels) +
                                (form.is16 ? " -b 16 -e signed-integer " : " -b 8 -e unsigned-integer ") + name +
                                " synth 0.25 sine 200-3000 pinknoise vol 0.6 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const KorvaBytes samples = WavSamples(folder.Read("sound.wav"));
    const uint32_t frameBytes = form.channels * (form.is16 ? 2 : 1);
    ASSERT_GT(samples.size(), 1000u);
    ASSERT_EQ(samples.size() % frameBytes, 0u);
    const KorvaBytes coded = KorvaTestOwnAudio(samples, form.channels, form.is16);
    const std::vector<uint8_t> exact(coded);  // no spare bytes after the stream
    auto work = Work();

    KorvaBytes plain(samples.size(), 0);
    ASSERT_EQ(KorvaAudioDecode(exact.data(), exact.size(), uint32_t(samples.size()), plain.data(), work.data()),
              samples.size());
    EXPECT_EQ(plain, samples) << form.channels << (form.is16 ? " 16-bit" : " 8-bit");

    // Widened: 16-bit samples stay, 8-bit ones become (v - 128) x 256.
    std::vector<uint8_t> widened;
    for (size_t i = 0; i < samples.size(); i += form.is16 ? 2 : 1) {
      const int32_t v = form.is16 ? int16_t(samples[i] | samples[i + 1] << 8) : (samples[i] - 128) * 256;
      widened.push_back(uint8_t(v));
      widened.push_back(uint8_t(uint32_t(v) >> 8));
    }
    for (const uint32_t ringSize : {uint32_t(widened.size() + 7), 1001u}) {
      const uint32_t writeAt = ringSize - 5, wanted = std::min<uint32_t>(ringSize - 16, uint32_t(widened.size()));
      std::vector<uint8_t> ring(ringSize, 0xEE);
      const uint32_t written = KorvaAudioDecodeToRing(exact.data(), exact.size(), uint32_t(samples.size()),
                                                      ring.data(), ringSize, writeAt, wanted, work.data());
      EXPECT_EQ(written, wanted / (2 * form.channels) * (2 * form.channels));
      for (uint32_t i = 0; i < written; ++i)
        ASSERT_EQ(ring[(writeAt + i) % ringSize], widened[i]) << "ring " << ringSize << " byte " << i;
      EXPECT_EQ(ring[(writeAt + written) % ringSize], 0xEE);
    }
  }
}

}  // namespace
