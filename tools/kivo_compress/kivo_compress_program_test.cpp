// The compressor command as the program runs it: statuses as a process ends with them (code & 0xFF),
// scripted answers through ZEL_HEADLESS_ANSWERS, a file-size limit standing in for a full disk, and
// the sample clip (a numbered PNG series, and the same frames with a WAV as clip.kv2) compressed by the
// second-generation encoder and read back through the run-time library.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/runtime/kivo_open.h"
#include "platform/testing/test_temp_folder.h"

namespace {

using Outcome = KivoCompProgramRun;

Outcome RunProgram(const TestTempFolder& folder, const std::vector<std::string>& arguments, const char* answers,
                   uint64_t fileLimit = 0) {
  return KivoCompRunProgram(ZEL_VIDEO64_BINARY, folder.path.string(), arguments, answers, fileLimit);
}

constexpr int kFrames = 40;

class KivoCompProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    KivoInstallDecoders();
    KivoTestFile file = KivoTestMakeFile(320, 192, kFrames, 10, [](int n) {
      return Kivo2TestMakePicture(320, 192, [n](int plane, int x, int y) {
        return 128 + int(60 * std::sin((x + 3 * n) * 0.07 + plane) * std::cos(y * 0.09));
      });
    });
    ASSERT_TRUE(file.error.empty()) << file.error;
    folder.Write("clip.kv2", std::string(file.bytes.begin(), file.bytes.end()));
  }
  bool Exists(const char* name) const { return std::filesystem::exists(folder.path / name); }
  TestTempFolder folder;
};

TEST_F(KivoCompProgram, StatusesThatNeedNoEncoder) {
  folder.Write("exists.kv2", "old");
  const struct {
    std::vector<std::string> arguments;
    const char* answers;
    int status;
    const char* printed;
  } cases[] = {
      {{"kivo2c", "missing.kv2", "out.kv2", "/#"}, nullptr, 8002 & 0xFF, nullptr},
      {{"kivo2c", "clip.kv2", "exists.kv2", "/#"}, nullptr, 8003 & 0xFF, "File "},
      {{"kivo2c", "clip.kv2", "out.kv2", "/SoundCompress100"}, nullptr, 8005 & 0xFF, "Syntax:  Kivo "},
      {{"kivo2c", "clip.kv2", "out.kv2", "/Foo"}, nullptr, 8005 & 0xFF, "Syntax:  Kivo "},
      {{"kivo2c", "clip.kv2"}, nullptr, 8005 & 0xFF, "Syntax:  Kivo "},
      {{"kivo2c", "clip.kv2", "out.kv2", "/Alpha", "/#"}, "yes", 8004 & 0xFF, "doesn't seem to have one"},
      {{"kivo2c", "clip.kv2", "out.kv2", "/V3", "/#"}, nullptr, 8010 & 0xFF, "isn't an HDR file itself"},
      {{"kivo2c", "clip.kv2", folder.Name("no/such/folder/out.kv2"), "/#"}, nullptr, 8006 & 0xFF, nullptr},
  };
  for (const auto& c : cases) {
    Outcome outcome = RunProgram(folder, c.arguments, c.answers);
    EXPECT_EQ(outcome.status, c.status) << c.arguments.back() << "\n" << outcome.printed;
    if (c.printed) EXPECT_NE(outcome.printed.find(c.printed), std::string::npos) << outcome.printed;
    EXPECT_FALSE(Exists("out.kv2"));
    EXPECT_FALSE(Exists("out.kv2.tmp"));
  }
  EXPECT_EQ(folder.Read("exists.kv2"), "old");
}

TEST_F(KivoCompProgram, OnePassTwoPassesAndAFullDisk) {
  for (const char* passes : {"/KeyRate1", "/NoSound"}) {
    Outcome outcome = RunProgram(folder, {"kivo2c", "clip.kv2", "out.kv2", "/o", "/#", passes}, nullptr);
    EXPECT_EQ(outcome.status, 0) << outcome.printed;
    HKIVO h = KivoOpen(folder.Name("out.kv2").c_str(), 0);
    ASSERT_NE(h, nullptr) << passes;
    EXPECT_EQ(h->frameCount, uint32_t(kFrames));
    KivoClose(h);
  }
  // Existing output answered Yes through the variable: overwritten.
  Outcome again = RunProgram(folder, {"kivo2c", "clip.kv2", "out.kv2", "/#", "/KeyRate1"}, "yes");
  EXPECT_EQ(again.status, 0) << again.printed;

  // Files may not grow past 20,000 bytes: the disk-write status and nothing under the final name.
  Outcome full = RunProgram(folder, {"kivo2c", "clip.kv2", "full.kv2", "/#", "/KeyRate1", "/D2000000"}, nullptr, 20000);
  EXPECT_EQ(full.status, 8007 & 0xFF) << full.printed;
  EXPECT_NE(full.printed.find("Error writing to disk - probably out of disk space."), std::string::npos)
      << full.printed;
  EXPECT_FALSE(Exists("full.kv2"));
}

// ---- The sample clip, small: 60 frames (2 s) of 160 x 96 ----

class KivoCompClipProgram : public ::testing::Test {
 protected:
  static constexpr uint32_t kWidth = 160, kHeight = 96, kClipFrames = 60;
  void SetUp() override {
    clip = KivoCompMakeClip(folder.path.string(), kWidth, kHeight, kClipFrames);
    if (clip.missingTool) GTEST_SKIP() << clip.error;
    ASSERT_EQ(clip.error, "");
  }
  TestTempFolder folder;
  KivoCompClip clip;
};

// The series and clip.kv2, in one pass (a key rate asks for one) and in two: every frame decodes and
// looks like the clip's; the sound of clip.kv2 comes through at the video's length. The WAV alone is
// a sound-only input: black 4 x 4 frames at 15 a second for its length, and its sound.
TEST_F(KivoCompClipProgram, SeriesClipAndWavInOneAndTwoPasses) {
  const struct {
    const char* input;
    const char* output;
    bool twoPasses;
    uint32_t frames, width, height, rate;
    bool pictures, sound;
  } cases[] = {
      {"shot???.png*1-60", "out.kv2", false, kClipFrames, kWidth, kHeight, 15, true, false},
      {"shot???.png*1-60", "out.kv2", true, kClipFrames, kWidth, kHeight, 15, true, false},
      {"clip.kv2", "out2.kv2", false, kClipFrames, kWidth, kHeight, KIVO_COMP_CLIP_RATE, true, true},
      {"clip.kv2", "out2.kv2", true, kClipFrames, kWidth, kHeight, KIVO_COMP_CLIP_RATE, true, true},
      {"clip.wav", "sound.kv2", true, 2 * 15 + 1, 4, 4, 15, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + (c.twoPasses ? ", two passes" : ", one pass"));
    std::vector<std::string> arguments = {"kivo2c", c.input, c.output, "/o", "/#"};
    if (!c.twoPasses) arguments.push_back("/KeyRate1");
    Outcome outcome = RunProgram(folder, arguments, nullptr);
    EXPECT_EQ(outcome.status, 0) << outcome.printed;
    const std::string last = std::to_string(c.frames) + " of " + std::to_string(c.frames) + " (100%)...";
    if (c.twoPasses) {
      EXPECT_NE(outcome.printed.find("Pass 2 of 2: " + last), std::string::npos) << outcome.printed;
    } else {
      EXPECT_NE(outcome.printed.find("Processing " + last), std::string::npos) << outcome.printed;
      EXPECT_EQ(outcome.printed.find("Pass "), std::string::npos) << outcome.printed;
    }
    KivoCompOutputFacts facts = KivoCompReadOutput(folder.Name(c.output), c.pictures ? &clip : nullptr);
    EXPECT_EQ(facts.error, "");
    EXPECT_EQ(facts.frames, c.frames);
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
    EXPECT_EQ(facts.rateNumerator, facts.rateDenominator * c.rate);
    if (c.pictures) {
      // Every frame shows the clip (a black or scrambled frame stays below 10 dB); the key frame of a
      // single pass gets the thin budget of a small picture.
      EXPECT_GT(facts.worstPsnr, 12.0) << "frame " << facts.worstFrame;
      EXPECT_GT(facts.meanPsnr, 26.0);
    }
    if (c.sound) {
      EXPECT_EQ(facts.tracks, 1);
      EXPECT_EQ(facts.soundRate, KIVO_COMP_CLIP_SOUND_RATE);
      EXPECT_EQ(facts.soundChannels, 2u);
      // The WAV's 2 s, which is the video's length within a frame.
      EXPECT_NEAR(double(facts.soundFrames), 2.0 * KIVO_COMP_CLIP_SOUND_RATE, double(KIVO_COMP_CLIP_SOUND_RATE) / c.rate);
      EXPECT_GT(facts.soundRms, 3000.0) << "two tones at half scale";
    } else {
      EXPECT_EQ(facts.tracks, 0);
    }
  }
}

}  // namespace
