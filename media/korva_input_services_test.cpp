// Korvane files from the test writer read through the input reader and the audio input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/korva_input_services.h"
#include "korvane/testing/korva_test_file.h"
#include "media/audio_input.h"
#include "media/input.h"
#include "media/input_read.h"
#include "platform/testing/test_temp_folder.h"
#include "shell/frame_ranges.h"

namespace {

// Six 64x32 frames with a 22,050 Hz 16-bit stereo track of 882 sample frames per picture; *samples
// gets the whole track's bytes.
KorvaTestFile SoundFile(KorvaBytes* samples) {
  std::vector<KorvaTestPicture> pictures(6);
  for (uint32_t f = 0; f < 6; ++f) {
    pictures[f].pixels.resize(64 * 32);
    for (size_t i = 0; i < pictures[f].pixels.size(); ++i) pictures[f].pixels[i] = uint8_t((i / 7 + f * 3) % 50);
    // f / 3 gives frames 0 to 2 one palette and frames 3 to 5 another, so the palette changes
    // once, in the middle of the clip. The mask keeps each value within six bits.
    for (uint32_t i = 0; i < 768; ++i) pictures[f].palette6[i] = uint8_t((i * 5 + f / 3) & 63);
  }
  KorvaTestTrack track;
  track.channels = 2;
  track.is16 = true;
  track.rate = 22050;
  for (uint32_t f = 0; f < 6; ++f) {
    // 882 sample frames of two channels and two bytes make 3,528 bytes; at 22,050 Hz that is 1/25
    // second of sound for each picture.
    KorvaBytes chunk(882 * 4);
    for (size_t i = 0; i < chunk.size(); i += 2) {
      // The phase counts bytes from the start of the track, so the wave runs on across chunks and
      // a lost or repeated chunk would show in the comparison.
      const int16_t v = int16_t(6000 * std::sin(double(f * chunk.size() + i) * 0.003));
      // Samples are stored low byte first.
      chunk[i] = uint8_t(v);
      chunk[i + 1] = uint8_t(uint16_t(v) >> 8);
    }
    // Appended, so the caller must pass an empty buffer to get just this track.
    samples->insert(samples->end(), chunk.begin(), chunk.end());
    track.chunks.push_back(chunk);
  }
  KorvaTestFileOptions options;
  options.width = 64;
  options.height = 32;
  options.tracks = {track};
  KorvaTestFile file;
  EXPECT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  return file;
}

// All of a source's sound, read in blocks of 4,000 bytes.
KorvaBytes ReadAllSound(AudioInRecord* a) {
  KorvaBytes sound, buffer(4000);
  // A read of 0 bytes ends the loop, at the end of the sound or after an error. Blocks of 4,000
  // bytes do not line up with the 3,528-byte chunks, so reads also cross chunk borders.
  while (const uint32_t got = AudioInRead(a, buffer.data(), uint32_t(buffer.size())))
    sound.insert(sound.end(), buffer.begin(), buffer.begin() + got);
  return sound;
}

TEST(KorvaInputServices, FramesAndSoundReadExactly) {
  // Each test registers the services itself, so it can also run alone.
  KorvaRegisterInputServices();
  KorvaBytes all;
  const KorvaTestFile file = SoundFile(&all);
  TestTempFolder folder;
  folder.Write("clip.krv", std::string(file.bytes.begin(), file.bytes.end()));

  InputRecord* r = InputOpen(folder.Name("clip.krv").c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  for (uint32_t f = 0; f < 6; ++f) {
    ASSERT_TRUE(InputReadFrame(r)) << f;
    const auto* pixels = static_cast<const uint8_t*>(r->currentFrame);
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        // Frames arrive with four bytes per pixel, blue first, while the palette holds red, green,
        // blue; hence p[0] is compared with c[2]. The fourth byte is not checked.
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
  const KorvaBytes sound = ReadAllSound(a);
  AudioInClose(a);
  // The source may deliver more than was written, so only the leading bytes are compared with the
  // track.
  ASSERT_GE(sound.size(), all.size());
  EXPECT_TRUE(std::equal(all.begin(), all.end(), sound.begin()));
}

// Frames of width x height noise (different for each frame) in a file.
KorvaTestFile NoiseFile(uint32_t width, uint32_t height, uint32_t frames) {
  std::vector<KorvaTestPicture> pictures(frames);
  uint32_t seed = 7;
  for (KorvaTestPicture& picture : pictures) {
    picture.pixels.resize(size_t(width) * height);
    // The seed carries on from picture to picture, which makes every frame different but the same
    // in each run. The shift takes higher bits, since the low bits of such a generator repeat
    // after short cycles.
    for (uint8_t& p : picture.pixels) p = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    for (uint32_t i = 0; i < 768; ++i) picture.palette6[i] = uint8_t(i * 7 & 63);
  }
  KorvaTestFileOptions options;
  options.width = width;
  options.height = height;
  KorvaTestFile file;
  EXPECT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  return file;
}

// Shared by the tests below, so each clears it before opening a file.
std::vector<std::string> gMessages;

int32_t Collect(const char* text, int32_t kind) {
  // The kind comes first, so an error is stored as "2 " and its text.
  gMessages.push_back(std::to_string(kind) + " " + text);
  return 0;
}

// A file cut short in frame 4: reading ends there with an error that names the file and the frame,
// whether frame 4 is read or skipped over; the frames before it read as usual.
TEST(KorvaInputServices, AFrameThatCannotBeReadEndsTheRead) {
  KorvaRegisterInputServices();
  const KorvaTestFile file = NoiseFile(64, 48, 8);
  // Adding the sizes of the first three chunks puts the cut 16 bytes into the fourth, so frames 1
  // to 3 are whole and frame 4 is not.
  uint64_t cut = file.firstFrameOffset + 16;
  for (uint32_t e = 0; e < 3; ++e) cut += file.chunks[e].size();
  TestTempFolder folder;
  folder.Write("cut.krv", std::string(file.bytes.begin(), file.bytes.begin() + int64_t(cut)));
  const std::string error =
      "2 Error reading: " + folder.Name("cut.krv") + "\n\nFrame 4 of this Korvane file could not be read";
  // Without a list, frames 1 to 3 are delivered before the error. With "6-8" the reader must pass
  // frame 4 to reach frame 6, so it delivers none.
  for (const char* include : {static_cast<const char*>(nullptr), "6-8"}) {
    SCOPED_TRACE(include ? include : "all");
    FrameRangeList frames{};
    if (include) {
      ASSERT_TRUE(RangeListParseText(include, &frames));
    }
    gMessages.clear();
    InputRecord* r = InputOpen(folder.Name("cut.krv").c_str(), 0, 0, 0, 0, 0, nullptr, 0, include ? &frames : nullptr,
                               nullptr, Collect);
    // Freed before the first read: the open record must not depend on the caller's list. For the
    // run without a list it is still zeroed.
    RangeListFree(&frames);
    ASSERT_NE(r, nullptr);
    uint32_t read = 0;
    while (!r->end && InputReadFrame(r)) ++read;
    EXPECT_EQ(read, include ? 0u : 3u);
    // Tells a failed read from a normal finish, since the loop above stops on either.
    EXPECT_FALSE(r->end);
    // rfind from position 0 matches only at the start, so this checks the beginning of the message
    // and leaves its ending open; the sound test below compares the whole text.
    EXPECT_EQ(gMessages.back().rfind(error, 0), 0u) << gMessages.back();
    InputClose(r);
  }
}

// The same file cut short in frame 4: its sound ends after frame 3's with the error that names the
// file and the frame, as its pictures do.
TEST(KorvaInputServices, SoundOfAFrameThatCannotBeReadEndsWithTheError) {
  KorvaRegisterInputServices();
  KorvaBytes all;
  const KorvaTestFile file = SoundFile(&all);
  // The same cut as in the picture test: 16 bytes into the fourth chunk.
  uint64_t cut = file.firstFrameOffset + 16;
  for (uint32_t e = 0; e < 3; ++e) cut += file.chunks[e].size();
  TestTempFolder folder;
  folder.Write("cut.krv", std::string(file.bytes.begin(), file.bytes.begin() + int64_t(cut)));
  gMessages.clear();
  AudioInRecord* a = AudioInOpen(folder.Name("cut.krv").c_str(), 0, 0, 0, 0, 0, Collect);
  ASSERT_NE(a, nullptr);
  const KorvaBytes sound = ReadAllSound(a);
  AudioInClose(a);
  ASSERT_FALSE(gMessages.empty());
  EXPECT_EQ(gMessages.back(), "2 Error reading: " + folder.Name("cut.krv") +
                                  "\n\nFrame 4 of this Korvane file could not be read (the file is cut short or damaged).");
  // Messages of other kinds may come too, but the error must be reported exactly once, even though
  // the sound is read in several blocks.
  EXPECT_EQ(std::count_if(gMessages.begin(), gMessages.end(), [](const std::string& m) { return m[0] == '2'; }), 1);
  // The sound must hold at least the three whole frames, 3 x 3,528 = 10,584 bytes, and whatever
  // was delivered must match the start of the track, so no stray bytes may follow the good ones.
  ASSERT_LE(sound.size(), all.size());
  EXPECT_GE(sound.size(), 3u * 882 * 4);
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), all.begin()));
}

}  // namespace
