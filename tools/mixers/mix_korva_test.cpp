// The older-format sound mixer in process (headless tool window) over files of the older format's test
// writer: copies, track removal, the forced frame rate, damaged inputs, and the exit codes.
#include "tools/mixers/mix_korva.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "korvane/testing/korva_test_decode.h"
#include "korvane/testing/korva_test_file.h"
#include "platform/testing/test_temp_folder.h"
#include "resources/resources.h"
#include "shell/switches.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"

namespace {

constexpr uint32_t kEntries = 6;

// A 16 x 16 file of six frames with two sound tracks of the own coding (track 1 mono, track 2 stereo)
// and, optionally, a ring frame.
KorvaTestFile MakeFile(bool secondTrack = true) {
  std::vector<KorvaTestPicture> pictures(kEntries);
  for (uint32_t f = 0; f < kEntries; ++f) {
    pictures[f].pixels.resize(16 * 16);
    for (uint32_t i = 0; i < 256; ++i) pictures[f].pixels[i] = uint8_t((i * 7 + f * 13) % 40);
    for (uint32_t i = 0; i < 768; ++i) pictures[f].palette6[i] = uint8_t((i + f) & 63);
  }
  KorvaTestFileOptions options;
  options.width = options.height = 16;
  for (uint32_t t = 0; t < (secondTrack ? 2u : 1u); ++t) {
    KorvaTestTrack track;
    track.channels = t + 1;
    for (uint32_t f = 0; f < kEntries; ++f) {
      KorvaBytes samples(2 * track.channels * 441);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * (t + 3) + f);
      track.chunks.push_back(samples);
    }
    options.tracks.push_back(track);
  }
  KorvaTestFile file;
  EXPECT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  return file;
}

std::string Text(const KorvaBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
KorvaBytes Bytes(const std::string& text) { return KorvaBytes(text.begin(), text.end()); }
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

class MixKorvaRun : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool registered = (ResourcesRegister(), true);
    (void)registered;
    UiSetScriptedAnswers(nullptr);
    file = MakeFile();
    folder.Write("in.krv", Text(file.bytes));
  }
  void TearDown() override {
    MixKorvaSetFrameHook(nullptr);
    UiSetScriptedAnswers(nullptr);
  }
  int32_t Run(const std::string& arguments) {
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::snprintf(text.data(), text.size(), "%s /#", arguments.c_str());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int32_t code = MixKorvaCommand(nullptr, text.data(), 0);
    err = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return code;
  }
  std::string Name(const std::string& name) const { return "\"" + folder.Name(name) + "\""; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(folder.path / name); }
  TestTempFolder folder;
  KorvaTestFile file;
  std::string err;
};

// "-" on a track the file lacks copies every byte; on track 1 its chunks go, its rate word and
// largest chunk become 0, and everything else (palettes, track 2, video) stays as it was, every frame
// chunk at the input's offset.
TEST_F(MixKorvaRun, CopyAndRemoveATrack) {
  const KorvaTestFile one = MakeFile(false);
  folder.Write("one.krv", Text(one.bytes));
  ASSERT_EQ(Run(Name("one.krv") + " - " + Name("copy.krv") + " /T2"), 0) << err;
  EXPECT_NE(err.find("Copying all tracks."), std::string::npos) << err;
  EXPECT_TRUE(folder.Read("copy.krv") == Text(one.bytes));

  ASSERT_EQ(Run(Name("in.krv") + " - " + Name("out") + " /T1"), 0) << err;
  EXPECT_NE(err.find("Removing sound track."), std::string::npos) << err;
  EXPECT_NE(err.find("6 total frames mixed."), std::string::npos) << err;
  const KorvaBytes out = Bytes(folder.Read("out.krv"));
  KorvaTestDecoded before, after;
  ASSERT_TRUE(KorvaTestDecodeFile(file.bytes, &before));
  ASSERT_TRUE(KorvaTestDecodeFile(out, &after));
  EXPECT_EQ(after.header.audioRate[0], 0u);
  EXPECT_EQ(after.header.largestAudioChunk[0], 0u);
  EXPECT_EQ(after.header.audioRate[1], before.header.audioRate[1]);
  EXPECT_EQ(after.pictures, before.pictures);
  EXPECT_EQ(after.palettes, before.palettes);
  // Chunk by chunk from the same first offset: track 2 and the video byte-equal, track 1 gone.
  uint64_t inAt = file.firstFrameOffset, outAt = file.firstFrameOffset;
  for (uint32_t i = 0; i < kEntries; ++i) {
    const uint32_t inSize = Le32(Text(file.bytes), 104 + 4 * i) & ~3u, outSize = Le32(Text(out), 104 + 4 * i) & ~3u;
    const uint8_t inType = file.bytes[104 + 4 * kEntries + i], outType = out[104 + 4 * kEntries + i];
    EXPECT_EQ(outType, inType & ~KorvaTypeTrackBit(0)) << i;
    KorvaTestChunkParts a, b;
    ASSERT_TRUE(KorvaTestSplitChunk(file.bytes.data() + inAt, inSize, inType, &a));
    ASSERT_TRUE(KorvaTestSplitChunk(out.data() + outAt, outSize, outType, &b));
    EXPECT_EQ(b.tracks[0], nullptr);
    ASSERT_NE(b.tracks[1], nullptr);
    EXPECT_EQ(std::memcmp(a.tracks[1], b.tracks[1], Le32(std::string(a.tracks[1], a.tracks[1] + 4), 0)), 0) << i;
    ASSERT_EQ(a.videoBytes, b.videoBytes);
    EXPECT_EQ(std::memcmp(a.video, b.video, a.videoBytes), 0) << i;
    inAt += inSize;
    outAt += outSize;
  }
  EXPECT_EQ(outAt, out.size());
}

// A forced 25 frames per second is -4000 in the header; a rate that rounds to no duration is a switch
// error. A video inside another file is read from its offset.
TEST_F(MixKorvaRun, ForcedRateAndOffsets) {
  ASSERT_EQ(Run(Name("in.krv") + " - " + Name("f25.krv") + " /T5 /F25"), 0) << err;
  const std::string out = folder.Read("f25.krv");
  EXPECT_EQ(int32_t(Le32(out, 16)), -4000);
  std::string expected = Text(file.bytes);
  const int32_t rate = -4000;
  std::memcpy(expected.data() + 16, &rate, 4);
  EXPECT_TRUE(out == expected);
  EXPECT_EQ(Run(Name("in.krv") + " - " + Name("fast.krv") + " /F200000"), 8005) << err;
  EXPECT_EQ(Run(Name("in.krv") + " - " + Name("fast.krv") + " /F0/0"), 8005) << err;
  EXPECT_EQ(Run(Name("in.krv") + " - " + Name("zero.krv") + " /F0 /T9"), 0) << err;
  EXPECT_TRUE(folder.Read("zero.krv") == Text(file.bytes));

  folder.Write("joined.exe", std::string(777, 'x') + Text(file.bytes));
  ASSERT_EQ(Run("\"" + folder.Name("joined.exe") + "|777\" - " + Name("inner.krv") + " /T7"), 0) << err;
  EXPECT_TRUE(folder.Read("inner.krv") == Text(file.bytes));
  EXPECT_EQ(Run("\"" + folder.Name("joined.exe") + "|99999\" - " + Name("past.krv")), 8002) << err;
  EXPECT_FALSE(Exists("past.krv"));
}

// Damaged files give the input error with the reader's limits, and write nothing.
TEST_F(MixKorvaRun, DamagedInputsWriteNothing) {
  const std::string whole = Text(file.bytes);
  auto patched = [&](size_t at, uint32_t value) {
    std::string s = whole;
    std::memcpy(s.data() + at, &value, 4);
    return s;
  };
  const uint32_t firstSize = Le32(whole, 104) & ~3u;
  // Track 1's chunk in the first frame follows its palette chunk (a byte count in words).
  const size_t soundAt = size_t(file.firstFrameOffset) + 4 * uint8_t(whole[size_t(file.firstFrameOffset)]);
  const struct {
    const char* name;
    std::string bytes;
    const char* printed;
  } cases[] = {
      {"cut in the header", whole.substr(0, 50), "isn't a Korvane file."},
      {"cut in the tables", whole.substr(0, 110), "cut short"},
      {"cut in a chunk", whole.substr(0, whole.size() - 5), "cut short"},
      {"KRV3", "KRV3" + whole.substr(4), "Input file isn't a Korvane file."},
      {"no frames", patched(12, 0), "bad frame count"},
      {"too many frames", patched(12, 0x1000001), "bad frame count"},
      {"a sound chunk past its frame", patched(soundAt, 0x7FFFFFF0), "damaged"},
      {"a sound chunk too short for its length", patched(soundAt, 2), "damaged"},
      {"a chunk size past the file", patched(104, firstSize + 0x10000000), "cut short"},
  };
  for (const auto& c : cases) {
    folder.Write("bad.krv", c.bytes);
    EXPECT_EQ(Run(Name("bad.krv") + " - " + Name("o.krv") + " /T1"), 8002) << c.name << "\n" << err;
    if (c.printed) {
      EXPECT_NE(err.find(c.printed), std::string::npos) << c.name << "\n" << err;
    }
    EXPECT_FALSE(Exists("o.krv")) << c.name;
    EXPECT_FALSE(Exists("o.krv.tmp")) << c.name;
  }
}

TEST_F(MixKorvaRun, ExitCodes) {
  folder.Write("old.krv", "old");
  ASSERT_TRUE(KivoCompSoxSynth(folder.Name("s.wav"), "-r 22050 -c 1 -b 16", "0.3 sine 440"));
  const struct {
    std::string arguments;
    const char* answers;
    int32_t code;
    const char* printed;
  } cases[] = {
      {Name("in.krv") + " - " + Name("o.krv") + " /L200", nullptr, 8005, "Syntax:  KorvaMix"},
      {Name("in.krv") + " " + Name("s.wav") + " " + Name("o.krv") + " /NoSound", nullptr, 8005, "Syntax:  KorvaMix"},
      {Name("in.krv") + " -", nullptr, 8005, "Syntax:  KorvaMix"},
      {Name("in.krv") + " - " + Name("o.krv") + " /Foo", nullptr, 8005, "Syntax:  KorvaMix"},
      {Name("missing.krv") + " - " + Name("o.krv"), nullptr, 8002, "Error opening the input Korvane file."},
      {Name("in.krv") + " " + Name("missing.wav") + " " + Name("o.krv"), nullptr, 8002, "Error opening the sound file."},
      {Name("in.krv") + " " + Name("s.wav") + " " + Name("o.krv"), nullptr, 8002, "not available in this build"},
      {Name("in.krv") + " - " + Name("old.krv"), nullptr, 8003, "exists, overwrite?"},
      {Name("in.krv") + " - " + Name("no/folder/o.krv"), nullptr, 8006, "Error creating output Korvane file."},
      {Name("in.krv") + " - " + Name("in.krv") + " /O", nullptr, 8006, "Output filename must be different"},
  };
  for (const auto& c : cases) {
    UiSetScriptedAnswers(c.answers);
    EXPECT_EQ(Run(c.arguments), c.code) << c.arguments << "\n" << err;
    if (c.printed) {
      EXPECT_NE(err.find(c.printed), std::string::npos) << c.arguments << "\n" << err;
    }
    EXPECT_FALSE(Exists("o.krv")) << c.arguments;
    EXPECT_EQ(folder.Read("old.krv"), "old");
    EXPECT_TRUE(folder.Read("in.krv") == Text(file.bytes));
  }
}

// Cancel through the window mid-copy: 8001, no output, an older output kept.
TEST_F(MixKorvaRun, CancelAndAFullDisk) {
  folder.Write("old.krv", "old");
  MixKorvaSetFrameHook([](UiWindow dialog, uint32_t entry) {
    if (entry != 2) return;
    UiClickControl(dialog, 2);
    for (int i = 0; i < 250 && UiGetWindowText(dialog) != "Cancelling..."; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  UiSetScriptedAnswers("yes");
  EXPECT_EQ(Run(Name("in.krv") + " - " + Name("old.krv") + " /O"), 8001) << err;
  EXPECT_EQ(folder.Read("old.krv"), "old");
  EXPECT_FALSE(Exists("old.krv.tmp"));
  MixKorvaSetFrameHook(nullptr);

  KivoCompProgramRun run = KivoCompRunProgram(ZEL_VIDEO64_BINARY, folder.path.string(),
                                              {"korvamix", "in.krv", "-", "old.krv", "/T1", "/O", "/#"}, nullptr,
                                              file.bytes.size() / 2);
  EXPECT_EQ(run.status, 8007 & 0xFF) << run.printed;
  EXPECT_NE(run.printed.find("probably out of disk space"), std::string::npos) << run.printed;
  EXPECT_EQ(folder.Read("old.krv"), "old");
  EXPECT_FALSE(Exists("old.krv.tmp"));
}

}  // namespace
