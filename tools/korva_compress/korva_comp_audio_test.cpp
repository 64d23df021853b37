/*
 * The first test feeds switch text to the parser and checks the sound level that comes out. The
 * second makes two sound files with sox, runs each through the encoder from open to the empty
 * chunk that ends it, and notes where each chunk ends. The PCM count must equal the length of what
 * the audio input delivers for the same file. For the own codec the chunks are also decoded and
 * compared byte for byte.
 */
#include "tools/korva_compress/korva_comp_audio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvane/korva_audio.h"
#include "korvane/korva_format.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// Writes 0.4 seconds of 16-bit sine tones; false when sox is missing or fails, which skips the
// test instead of failing it.
bool Sox(const std::string& path, uint32_t rate, uint32_t channels) {
  const std::string command = "sox -n -r " + std::to_string(rate) + " -b 16 -c " + std::to_string(channels) + " '" +
                              path + "' synth 0.4 sine 440 sine 660 >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Every sample of the file as the audio input reads it.
std::vector<uint8_t> ReadAll(const std::string& path) {
  AudioInRecord* in = AudioInOpen(path.c_str(), 0, 0, 0, 0, 0, nullptr);
  std::vector<uint8_t> out;
  if (!in) return out;
  uint8_t buffer[4096];
  while (const uint32_t n = AudioInRead(in, buffer, sizeof buffer)) out.insert(out.end(), buffer, buffer + n);
  AudioInClose(in);
  return out;
}

TEST(KorvaCompAudio, SwitchesGiveTheLevel) {
  struct Case {
    const char* text;
    int32_t level;
  };
  // Without /KorvaneAudio a level from the text gets 100 added, so 9 gives 109; with it, 7 stays
  // 7. Levels 100 and -3 are out of range and give -2, while /NoSound gives -1 whatever level
  // stands beside it.
  const Case cases[] = {{"a b", 104}, {"a /SoundCompress9", 109}, {"a /L7 /KorvaneAudio", 7},
                        {"a /L100", -2},  {"a /L-3 /KorvaneAudio", -2}, {"a /L4 /NoSound", -1}};
  for (const Case& c : cases) {
    std::string text = c.text;
    KorvaAudioEncOptions o;
    KorvaAudioEncSwitches(text.data(), &o, false, false);
    EXPECT_EQ(o.level, c.level) << c.text;
  }
}

TEST(KorvaCompAudio, SoundFilesThroughBothCoders) {
  TestTempFolder folder;
  const std::string low = folder.Name("low.wav"), high = folder.Name("high.wav");
  if (!Sox(low, 11025, 2) || !Sox(high, 44100, 1)) GTEST_SKIP() << "needs sox";
  struct Case {
    const std::string* path;
    uint32_t rateBits;  // the codec bits of the rate word
  };
  const Case cases[] = {{&low, KORVA_RATE_OWN_CODEC | KORVA_RATE_COMPRESSED},
                        {&high, KORVA_RATE_KIVO | KORVA_RATE_COMPRESSED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.path);
    KorvaAudioEncOptions o;  // level 104
    KorvaAudioEncOpen open{c.path->c_str(), false, 0, 0, nullptr, 0, 0, 0, 0, 0, nullptr};
    KorvaAudioEnc* enc = KorvaAudioEncOpenInput(o, open);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(KorvaAudioEncRateWord(enc) & (KORVA_RATE_OWN_CODEC | KORVA_RATE_KIVO | KORVA_RATE_COMPRESSED), c.rateBits);
    BufFile* file = BufFileCreate(0, folder.Name("chunks").c_str());
    KorvaAudioEncSetStream(enc, file);
    std::vector<uint64_t> ends;
    for (;;) {
      ASSERT_TRUE(KorvaAudioEncCompress(enc, 8000));
      // A call that took no PCM marks the end of the sound, so no end position is noted for it.
      if (enc->lastPcmBytes == 0) break;
      ends.push_back(BufFileTell(file));
    }
    // The rate word and the total are taken before the close, after which the encoder must not be
    // read.
    const bool own = KorvaAudioEncRateWord(enc) & KORVA_RATE_OWN_CODEC;
    const uint64_t pcm = enc->totalPcmBytes;
    KorvaAudioEncClose(enc);
    BufFileClose(file);
    const std::vector<uint8_t> reference = ReadAll(*c.path);
    EXPECT_EQ(pcm, reference.size());
    if (!own) continue;  // main-format packets: their decoding is the korvane encoder test's
    const std::string bytes = folder.Read("chunks");
    std::vector<uint8_t> decoded;
    std::vector<uint32_t> work(KorvaAudioWorkBytes / 4);
    uint64_t start = 0;
    for (uint64_t end : ends) {
      uint32_t size = 0;
      // A chunk starts with two 4-byte words, the second being its PCM size; the coded bytes
      // follow from offset 8.
      std::memcpy(&size, bytes.data() + start + 4, 4);
      std::vector<uint8_t> out(size);
      KorvaAudioDecode(reinterpret_cast<const uint8_t*>(bytes.data()) + start + 8, end - start - 8, size, out.data(),
                       work.data());
      decoded.insert(decoded.end(), out.begin(), out.end());
      start = end;
    }
    EXPECT_EQ(decoded, reference);  // level 104 of the own coder is lossless
  }
}

}  // namespace
