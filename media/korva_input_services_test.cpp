// Korvane files from the test writer read through the input reader and the audio input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/korva_input_services.h"
#include "korvane/testing/korva_test_file.h"
#include "media/audio_input.h"
#include "media/input.h"
#include "media/input_read.h"
#include "platform/testing/test_temp_folder.h"

namespace {

TEST(KorvaInputServices, FramesAndSoundReadExactly) {
  KorvaRegisterInputServices();
  std::vector<KorvaTestPicture> pictures(6);
  for (uint32_t f = 0; f < 6; ++f) {
    pictures[f].pixels.resize(64 * 32);
    for (size_t i = 0; i < pictures[f].pixels.size(); ++i) pictures[f].pixels[i] = uint8_t((i / 7 + f * 3) % 50);
    for (uint32_t i = 0; i < 768; ++i) pictures[f].palette6[i] = uint8_t((i * 5 + f / 3) & 63);
  }
  KorvaTestTrack track;
  track.channels = 2;
  track.is16 = true;
  track.rate = 22050;
  KorvaBytes all;
  for (uint32_t f = 0; f < 6; ++f) {
    KorvaBytes samples(882 * 4);
    for (size_t i = 0; i < samples.size(); i += 2) {
      const int16_t v = int16_t(6000 * std::sin(double(f * samples.size() + i) * 0.003));
      samples[i] = uint8_t(v);
      samples[i + 1] = uint8_t(uint16_t(v) >> 8);
    }
    all.insert(all.end(), samples.begin(), samples.end());
    track.chunks.push_back(samples);
  }
  KorvaTestFileOptions options;
  options.width = 64;
  options.height = 32;
  options.tracks = {track};
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  TestTempFolder folder;
  folder.Write("clip.krv", std::string(file.bytes.begin(), file.bytes.end()));

  InputRecord* r = InputOpen(folder.Name("clip.krv").c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  for (uint32_t f = 0; f < 6; ++f) {
    ASSERT_TRUE(InputReadFrame(r)) << f;
    const auto* pixels = static_cast<const uint8_t*>(r->currentFrame);
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        const uint8_t* p = pixels + y * uint32_t(r->currentPitch) + 4 * x;
        const uint8_t* c = file.palettes[f].data() + 3 * file.pictures[f][y * 64 + x];
        ASSERT_EQ(p[0], c[2]) << f << " " << x << "," << y;
        ASSERT_EQ(p[1], c[1]) << f << " " << x << "," << y;
        ASSERT_EQ(p[2], c[0]) << f << " " << x << "," << y;
      }
  }
  InputClose(r);

  AudioInRecord* a = AudioInOpen(folder.Name("clip.krv").c_str(), 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(a, nullptr);
  KorvaBytes sound, buffer(4000);
  while (const uint32_t got = AudioInRead(a, buffer.data(), uint32_t(buffer.size())))
    sound.insert(sound.end(), buffer.begin(), buffer.begin() + got);
  AudioInClose(a);
  ASSERT_GE(sound.size(), all.size());
  EXPECT_TRUE(std::equal(all.begin(), all.end(), sound.begin()));
}

}  // namespace
