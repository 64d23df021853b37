// The main-format sound mixer in process (headless tool window) and as the program runs it, over the
// compressor tests' clip (a .kv2 with a stereo track of id 0) and sounds made by sox.
#include "tools/mixers/mix_kivo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "media/audio_input.h"
#include "platform/testing/test_temp_folder.h"
#include "resources/resources.h"
#include "shell/settings.h"
#include "shell/switches.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"
#include "tools/mixers/mix_window.h"

namespace {

const auto Shell = KivoCompShell;

std::string Quote(const std::string& name) { return "'" + name + "'"; }

class MixKivoRun : public ::testing::Test {
 protected:
  static constexpr uint32_t kFrames = 30;  // one second at 30 frames per second
  void SetUp() override {
    static bool registered = (ResourcesRegister(), true);
    (void)registered;
    UiSetScriptedAnswers(nullptr);
    clip = KivoCompMakeClip(folder.path.string(), 64, 48, kFrames);
    if (!clip.error.empty()) {
      if (clip.missingTool) GTEST_SKIP() << clip.error;
      FAIL() << clip.error;
    }
  }
  void TearDown() override {
    MixKivoSetFrameHook(nullptr);
    MixSetToolsProgram(nullptr);
    ToolSetWindowHook(nullptr);
    UiSetScriptedAnswers(nullptr);
  }
  bool Sox(const std::string& name, const std::string& format, const std::string& synth) {
    return KivoCompSoxSynth(folder.Name(name), format, synth);
  }
  int32_t Run(const std::string& arguments, bool autoClose = true) {
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::snprintf(text.data(), text.size(), "%s%s", arguments.c_str(), autoClose ? " /#" : "");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int32_t code = MixKivoCommand(nullptr, text.data(), 0);
    err = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return code;
  }
  std::string Name(const std::string& name) const { return "\"" + folder.Name(name) + "\""; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(folder.path / name); }
  std::vector<uint32_t> TrackIds(const std::string& name) const {
    std::vector<uint32_t> ids;
    HKIVO h = KivoOpen(folder.Name(name).c_str(), 0);
    if (!h) return ids;
    for (int32_t n = 0; n < h->fileTrackCount; ++n) ids.push_back(KivoGetTrackId(h, uint32_t(n)));
    KivoClose(h);
    return ids;
  }
  // The first track of a file as the audio input delivers it.
  std::vector<int16_t> Samples(const std::string& name) const {
    std::vector<int16_t> samples;
    AudioInRecord* audio = AudioInOpen(folder.Name(name).c_str(), 0, 0, 0, 0, 0, nullptr);
    if (!audio) return samples;
    std::vector<int16_t> block(4096);
    for (uint32_t n; (n = AudioInRead(audio, block.data(), uint32_t(block.size() * 2))) > 0;)
      samples.insert(samples.end(), block.begin(), block.begin() + n / 2);
    AudioInClose(audio);
    return samples;
  }
  TestTempFolder folder;
  KivoCompClip clip;
  std::string err;
};

// The signal-to-noise ratio in dB of decoded against reference, sample by sample over the samples
// both have.
double SnrDb(const std::vector<int16_t>& decoded, const std::vector<int16_t>& reference) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < std::min(decoded.size(), reference.size()); ++i) {
    const double d = double(decoded[i]) - reference[i];
    signal += double(reference[i]) * reference[i];
    noise += d * d;
  }
  return noise == 0 ? 99.0 : 10 * std::log10(signal / noise);
}

// A new track beside the old one, decoding through the run-time library to the sound as sox resamples
// it to the track's rate (sweeps, so that a shifted, stretched or swapped channel shows; the codec keeps
// about 15 dB of them); removing it again gives back the input's bytes (video and kept track copied
// as they were).
TEST_F(MixKivoRun, AddAndRemoveATrack) {
  const struct {
    const char* format;
    const char* synth;
    uint32_t rate, channels;
    const char* info;
  } cases[] = {
      {"-r 22050 -c 1 -b 16", "1 sine 300-3000", 22050, 1, "22050 hz, 16-bit, mono"},
      {"-r 44100 -c 2 -b 16", "1 sine 300-3000 sine 3000-300", 44100, 2, "44100 hz, 16-bit, stereo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    ASSERT_TRUE(Sox("s.wav", c.format, c.synth));
    ASSERT_EQ(Run(Name("clip.kv2") + " " + Name("s.wav") + " " + Name("two.kv2") + " /T2 /O"), 0) << err;
    EXPECT_NE(err.find(c.info), std::string::npos) << err;
    EXPECT_NE(err.find("30 total frames mixed."), std::string::npos) << err;
    EXPECT_EQ(TrackIds("two.kv2"), (std::vector<uint32_t>{0, 2}));
    const KivoCompOutputFacts facts = KivoCompReadOutput(folder.Name("two.kv2"), &clip, 1);
    ASSERT_TRUE(facts.error.empty()) << facts.error;
    EXPECT_EQ(facts.soundRate, c.rate);
    EXPECT_EQ(facts.soundChannels, c.channels);
    EXPECT_NEAR(double(facts.soundFrames), c.rate, 2048);
    ASSERT_FALSE(Shell("sox -D " + Quote(folder.Name("s.wav")) + " -r " + std::to_string(facts.soundRate) + " " +
                       Quote(folder.Name("ref.wav")) + " && echo ok")
                     .empty());
    EXPECT_GT(SnrDb(facts.sound, Samples("ref.wav")), 12.0);

    ASSERT_EQ(Run(Name("two.kv2") + " - " + Name("back.kv2") + " /T2 /O"), 0) << err;
    EXPECT_NE(err.find("Removing sound track."), std::string::npos) << err;
    EXPECT_TRUE(folder.Read("back.kv2") == folder.Read("clip.kv2"));
  }
}

// A start past the last frame (or more silence than the video lasts): the new track is silence from
// end to end, the run succeeds.
TEST_F(MixKivoRun, AStartPastTheEndGivesASilentTrack) {
  ASSERT_TRUE(Sox("s.wav", "-r 22050 -c 1 -b 16", "1 sine 440"));
  for (const char* start : {"31", "2147483647", "-1000", "-2147483648"}) {
    SCOPED_TRACE(start);
    ASSERT_EQ(Run(Name("clip.kv2") + " " + Name("s.wav") + " " + Name("late.kv2") + " /T2 /O /StartFrame" + start),
              0)
        << err;
    EXPECT_EQ(TrackIds("late.kv2"), (std::vector<uint32_t>{0, 2}));
    const KivoCompOutputFacts facts = KivoCompReadOutput(folder.Name("late.kv2"), &clip, 1);
    ASSERT_TRUE(facts.error.empty()) << facts.error;
    EXPECT_NEAR(double(facts.soundFrames), 22050, 2048);
    EXPECT_EQ(facts.soundRms, 0.0);
  }
}

// A 5.1 or 7.1 sound gives six or eight mono tracks from the track id on, and View plays them all.
TEST_F(MixKivoRun, SurroundChannelsBecomeTracksThatViewPlays) {
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(Sox("c" + std::to_string(i) + ".wav", "-r 22050 -c 1 -b 16", "1 sine " + std::to_string(300 + 100 * i)));
  const std::string script = folder.Name("fakezel.sh");
  folder.Write("fakezel.sh", "#!/bin/sh\necho \"$*\" >> \"" + folder.Name("args.txt") + "\"\nsleep 0.3\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  MixSetToolsProgram(script.c_str());
  ASSERT_TRUE(SettingsSetString(SETTINGS_SECTION, "KivoQuickPlaySwitches", "", false));
  // Two quick presses of View once the work is done start one player; then the window closes.
  ToolSetWindowHook([](UiWindow window, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
    if (message == WM_TOOL_DONE) {
      UiClickControl(window, 500);
      UiClickControl(window, 500);
      UiClickControl(window, 2);
    }
    return 0;
  });
  const struct {
    int channels;
    const char* info;
    std::vector<uint32_t> ids;
    const char* view;
  } cases[] = {
      {6, "5.1", {0, 5, 6, 7, 8, 9, 10}, " /! /L /t5;6;7;8;9;10\n"},
      {8, "7.1", {0, 5, 6, 7, 8, 9, 10, 11, 12}, " /! /L /t5;6;7;8;9;10;11;12\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    std::string tones;
    for (int i = 0; i < c.channels; ++i) tones += " " + Quote(folder.Name("c" + std::to_string(i) + ".wav"));
    ASSERT_FALSE(Shell("sox -M" + tones + " " + Quote(folder.Name("many.wav")) + " && echo ok").empty());
    std::filesystem::remove(folder.path / "args.txt");
    ASSERT_EQ(Run(Name("clip.kv2") + " " + Name("many.wav") + " " + Name("many.kv2") + " /T5 /O", false), 0) << err;
    EXPECT_NE(err.find(std::string("22050 hz, 16-bit, ") + c.info), std::string::npos) << err;
    EXPECT_EQ(TrackIds("many.kv2"), c.ids);
    EXPECT_EQ(folder.Read("args.txt"), "kivoplay " + Name("many.kv2") + c.view);
  }
}

// "Loop" repeats a short sound to the end; without it the track falls silent.
TEST_F(MixKivoRun, LoopFillsToTheEnd) {
  ASSERT_TRUE(Sox("short.wav", "-r 22050 -c 1 -b 16", "0.25 sine 500"));
  ASSERT_EQ(Run(Name("clip.kv2") + " " + Name("short.wav") + " " + Name("once.kv2") + " /T0"), 0) << err;
  ASSERT_EQ(Run(Name("clip.kv2") + " " + Name("short.wav") + " " + Name("loop.kv2") + " /T0 /Loop"), 0) << err;
  EXPECT_EQ(TrackIds("loop.kv2"), std::vector<uint32_t>{0});
  const std::vector<int16_t> once = Samples("once.kv2"), loop = Samples("loop.kv2");
  EXPECT_NEAR(double(once.size()), 0.25 * 22050, 2048);
  ASSERT_NEAR(double(loop.size()), 22050, 2048);
  double last = 0;  // the RMS of the last quarter second
  for (size_t i = loop.size() - 5512; i < loop.size(); ++i) last += double(loop[i]) * loop[i];
  EXPECT_GT(std::sqrt(last / 5512), 0.4 * 32768);
  // A sound that ends at once, looped: silence, and the run ends.
  folder.Write("empty.wav", folder.Read("short.wav").substr(0, 40) + std::string(4, '\0'));
  EXPECT_EQ(Run(Name("clip.kv2") + " " + Name("empty.wav") + " " + Name("dry.kv2") + " /T0 /Loop"), 0) << err;
}

// A video inside an executable, named "file|offset": mixed from that byte, and the output named by the
// video's own magic.
TEST_F(MixKivoRun, AVideoInsideAnotherFile) {
  ASSERT_TRUE(Sox("s.wav", "-r 22050 -c 1 -b 16", "1 sine 440"));
  folder.Write("joined.exe", std::string(1000, 'x') + folder.Read("clip.kv2"));
  ASSERT_EQ(Run("\"" + folder.Name("joined.exe") + "|1000\" " + Name("s.wav") + " " + Name("inner") + " /T3"), 0)
      << err;
  EXPECT_EQ(TrackIds("inner.kv2"), (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(Run("\"" + folder.Name("joined.exe") + "|99999\" " + Name("s.wav") + " " + Name("past.kv2")), 8002)
      << err;
  EXPECT_FALSE(Exists("past.kv2"));
}

TEST_F(MixKivoRun, ExitCodes) {
  ASSERT_TRUE(Sox("s.wav", "-r 22050 -c 1 -b 16", "0.5 sine 440"));
  folder.Write("old.kv2", "old");
  folder.Write("krv3.kv2", "KRV3" + std::string(200, '\0'));
  // Named pipes that nothing writes to, as the video and as the sound.
  ASSERT_EQ(mkfifo(folder.Name("pipe.kv2").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(folder.Name("pipe.wav").c_str(), 0600), 0);
  const struct {
    std::string arguments;
    const char* answers;
    int32_t code;
    const char* printed;
  } cases[] = {
      {Name("clip.kv2") + " " + Name("s.wav") + " " + Name("o.kv2") + " /L200", nullptr, 8005, "Syntax:  KivoMix"},
      {Name("clip.kv2") + " " + Name("s.wav"), nullptr, 8005, "Syntax:  KivoMix"},
      {Name("clip.kv2") + " " + Name("s.wav") + " " + Name("o.kv2") + " /Foo", nullptr, 8005, "Syntax:  KivoMix"},
      {Name("clip.kv2") + " " + Name("missing.wav") + " " + Name("o.kv2"), nullptr, 8002, nullptr},
      {Name("missing.kv2") + " " + Name("s.wav") + " " + Name("o.kv2"), nullptr, 8002, "Couldn't open input"},
      {Name("krv3.kv2") + " " + Name("s.wav") + " " + Name("o.kv2"), nullptr, 8002, "isn't a Kivo file."},
      {Name("clip.kv2") + " " + Name("s.wav") + " " + Name("old.kv2"), nullptr, 8003, "exists, overwrite?"},
      {Name("clip.kv2") + " " + Name("s.wav") + " " + Name("no/folder/o.kv2"), nullptr, 8006, "temporary file"},
      {Name("clip.kv2") + " " + Name("s.wav") + " " + Name("o.kv2") + " /F200000", nullptr, 8005, nullptr},
      {Name("clip.kv2") + " " + Name("s.wav") + " " + Name("o.kv2") + " /F0/0", nullptr, 8005, nullptr},
      {Name("clip.kv2") + " " + Name("s.wav") + " " + Name("o.kv2") + " /T4294967295", nullptr, 8005, nullptr},
      {Name("clip.kv2") + " " + Name("pipe.wav") + " " + Name("o.kv2"), nullptr, 8002, nullptr},
      {Name("pipe.kv2") + " " + Name("s.wav") + " " + Name("o.kv2"), nullptr, 8002, nullptr},
  };
  for (const auto& c : cases) {
    UiSetScriptedAnswers(c.answers);
    EXPECT_EQ(Run(c.arguments), c.code) << c.arguments << "\n" << err;
    if (c.printed) {
      EXPECT_NE(err.find(c.printed), std::string::npos) << c.arguments << "\n" << err;
    }
    EXPECT_FALSE(Exists("o.kv2")) << c.arguments;
    EXPECT_FALSE(Exists("o.kv2.tmp")) << c.arguments;
    EXPECT_EQ(folder.Read("old.kv2"), "old");
  }
}

// Cancel through the window mid-mix, answered Yes: 8001 and no output.
TEST_F(MixKivoRun, CancelThroughTheWindow) {
  ASSERT_TRUE(Sox("s.wav", "-r 22050 -c 1 -b 16", "1 sine 440"));
  MixKivoSetFrameHook([](UiWindow dialog, uint32_t frame) {
    if (frame != 5) return;
    UiClickControl(dialog, 2);
    for (int i = 0; i < 250 && UiGetWindowText(dialog) != "Cancelling..."; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  UiSetScriptedAnswers("yes");
  EXPECT_EQ(Run(Name("clip.kv2") + " " + Name("s.wav") + " " + Name("c.kv2")), 8001) << err;
  EXPECT_FALSE(Exists("c.kv2"));
  EXPECT_FALSE(Exists("c.kv2.tmp"));
}

// A full disk as the program meets it: the disk-write status, the old output kept.
TEST_F(MixKivoRun, AFullDiskAsTheProgramEnds) {
  ASSERT_TRUE(Sox("s.wav", "-r 22050 -c 1 -b 16", "1 sine 440"));
  folder.Write("old.kv2", "old");
  KivoCompProgramRun run = KivoCompRunProgram(
      ZEL_VIDEO64_BINARY, folder.path.string(), {"kivomix", "clip.kv2", "s.wav", "old.kv2", "/O", "/#"}, nullptr,
      std::filesystem::file_size(folder.path / "clip.kv2") / 2);
  EXPECT_EQ(run.status, 8007 & 0xFF) << run.printed;
  EXPECT_EQ(folder.Read("old.kv2"), "old");
  EXPECT_FALSE(Exists("old.kv2.tmp"));
}

}  // namespace
