// The compressor command in process: its switches, and whole runs through the tool window (headless)
// over a small second-generation input, with the test encoder coding the output.
#include "tools/kivo_compress/kivo_compress_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/registry/testing/temp_config_dir.h"
#include "host/ui/testing/xvfb_test_server.h"  // Eventually (it names ZEL_BUILD_DIR)
#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo_comp_test_encoder.h"
#include "kivo/encode/kivo_compressor.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/runtime/kivo_open.h"
#include "media/input.h"
#include "media/input_read.h"
#include "platform/mem_alloc.h"
#include "platform/testing/test_temp_folder.h"
#include "resources/resources.h"
#include "shell/settings.h"
#include "stillimage/png.h"
#include "shell/switches.h"
#include "shell/tool_runner.h"

namespace {

// ---- Switches ----

struct Read {
  bool ok;
  KivoCompOptions options;
};

Read ReadSwitches(const std::string& command) {
  std::vector<char> text(SWITCH_TEXT_SIZE);
  std::snprintf(text.data(), text.size(), "%s", command.c_str());
  static Read read;
  read.ok = KivoCompReadSwitches(text.data(), &read.options);
  return read;
}

TEST(KivoCompSwitches, ReadsTheCommandsOwnSwitchesAndNames) {
  Read r = ReadSwitches("\"/tmp/in put.kv2\" /V1 /NoDeblock /K30 /O /T3 \"/tmp/out dir/x\"");
  ASSERT_TRUE(r.ok);
  EXPECT_STREQ(r.options.input, "/tmp/in put.kv2");
  EXPECT_STREQ(r.options.output, "/tmp/out dir/x");  // a quoted absolute path stays a name
  EXPECT_EQ(r.options.version, 101);
  EXPECT_EQ(KivoCodecDeblock(r.options.codec), 3u);
  EXPECT_EQ(r.options.keyInterval, 30);
  EXPECT_TRUE(r.options.overwrite);
  EXPECT_EQ(r.options.trackId, 3);
  EXPECT_EQ(r.options.level, 4);
  EXPECT_EQ(r.options.textLength, 0u);
  KivoCompFreeOptions(&r.options);

  r = ReadSwitches("in.png /Text - /L2 out");
  ASSERT_TRUE(r.ok);
  // The rest of the command as it stands when the text is read first: the later switches too.
  EXPECT_STREQ(r.options.text, "in.png  /L2 out");
  EXPECT_EQ(r.options.textLength, std::strlen("in.png  /L2 out") + 1);
  EXPECT_EQ(r.options.level, 2);
  KivoCompFreeOptions(&r.options);
  r = ReadSwitches("/O in.png /Text- out");
  ASSERT_TRUE(r.ok);
  EXPECT_STREQ(r.options.text, "/O in.png  out");
  KivoCompFreeOptions(&r.options);

  r = ReadSwitches("in.png /Text\"" + std::string(5000, 'x') + "\" out");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.options.textLength, KIVO_COMP_TEXT_MAX + 1);
  EXPECT_EQ(std::strlen(r.options.text), KIVO_COMP_TEXT_MAX);
  KivoCompFreeOptions(&r.options);
}

TEST(KivoCompSwitches, LevelsNitsAndVersionsAsTheyAreTaken) {
  struct Case {
    std::string switches;
    int32_t level, nits, version;
  } cases[] = {
      {"", 4, 0, 200},
      {"/NoSound /L7", -1, 0, 200},
      {"/L-1", -1, 0, 200},
      {"/L99 /KivoAudio1Deprecated /V2", 199, 0, 201},
      {"/Nits0", 4, 80, 200},
      {"/Nits99999", 4, 10000, 200},
      {"/$400 /Kivo2HDR", 4, 400, 270},
      {"/V999999", 4, 0, 271},
      {"/Kivo1Old", 4, 0, 100},
      {"/-L /L9 /-L", 4, 0, 200},
      {"/Tempograph\"a b\" /Tempograph3", 4, 0, 200},
  };
  for (const Case& c : cases) {
    Read r = ReadSwitches("in.png " + c.switches + " out.kv2");
    EXPECT_TRUE(r.ok) << c.switches;
    EXPECT_EQ(r.options.level, c.level) << c.switches;
    EXPECT_EQ(r.options.nits, c.nits) << c.switches;
    EXPECT_EQ(r.options.version, c.version) << c.switches;
    KivoCompFreeOptions(&r.options);
  }
}

TEST(KivoCompSwitches, SwitchErrors) {
  for (const char* command : {"in.png out /SoundCompress100", "in.png out /L-2", "in.png out /L100", "in.png /Foo out",
                              "in.png out /Foo", "in.png", "", "in.png out /D-1", "in.png out /D(1-5",
                              "in.png out /Crop(1-3", "in.png out /InputForceType1"}) {
    Read r = ReadSwitches(command);
    EXPECT_FALSE(r.ok) << command;
    KivoCompFreeOptions(&r.options);
  }
}

// ---- Runs ----

Kivo2TestPicture Scene(int width, int height, int frame) {
  return Kivo2TestMakePicture(width, height, [frame](int plane, int x, int y) {
    return 128 + int(60 * std::sin((x + 3 * frame) * 0.11 + plane) * std::cos(y * 0.13));
  });
}

class KivoCompRun : public ::testing::Test {
 protected:
  static constexpr int kFrames = 12;
  void SetUp() override {
    KivoInstallDecoders();
    static bool registered = (ResourcesRegister(), true);
    (void)registered;
    KivoCompRegisterEncoder(KIVO_COMP_FIRST_GEN, &kKivoCompTestEncoder);
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivoCompTestEncoder);
    KivoTestFile file = KivoTestMakeFile(96, 64, kFrames, 12, [](int n) { return Scene(96, 64, n); });
    ASSERT_TRUE(file.error.empty()) << file.error;
    folder.Write("in.kv2", std::string(file.bytes.begin(), file.bytes.end()));
    UiSetScriptedAnswers(nullptr);
  }
  void TearDown() override {
    KivoCompSetFrameHook(nullptr);
    InputSetAllocationFailure(nullptr);
    UiSetScriptedAnswers(nullptr);
    KivoCompRegisterEncoder(KIVO_COMP_FIRST_GEN, nullptr);
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, nullptr);
  }
  // Runs the command (auto-closing) and returns its exit code; what it printed is in err.
  int32_t Run(const std::string& arguments) {
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::snprintf(text.data(), text.size(), "%s /#", arguments.c_str());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int32_t code = KivoCompressCommand(nullptr, text.data(), 0);
    err = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return code;
  }
  std::string In() const { return "\"" + folder.Name("in.kv2") + "\""; }
  std::string Out(const char* name = "out.kv2") const { return "\"" + folder.Name(name) + "\""; }
  bool Exists(const char* name) const { return std::filesystem::exists(folder.path / name); }
  uint32_t FramesIn(const char* name) const {
    HKIVO h = KivoOpen(folder.Name(name).c_str(), 0);
    if (!h) return 0;
    uint32_t frames = h->frameCount;
    KivoClose(h);
    return frames;
  }
  TestTempFolder folder;
  std::string err;
};

TEST_F(KivoCompRun, OneAndTwoPassesFinishTheFile) {
  EXPECT_EQ(Run(In() + " " + Out() + " /DataRateByQuality0.5"), 0) << err;
  EXPECT_EQ(FramesIn("out.kv2"), uint32_t(kFrames));
  EXPECT_FALSE(Exists("out.kv2.tmp"));
  EXPECT_NE(err.find("Processing 12 of 12 (100%)..."), std::string::npos) << err;
  EXPECT_NE(err.find("12 total frames compressed."), std::string::npos) << err;

  // The filters run on every frame: a turn makes the picture 64 across and 96 down.
  EXPECT_EQ(Run(In() + " " + Out("turned.kv2") + " /RotateLeft /KeyRate1"), 0) << err;
  HKIVO h = KivoOpen(folder.Name("turned.kv2").c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->width, 64u);
  EXPECT_EQ(h->height, 96u);
  EXPECT_EQ(h->frameCount, uint32_t(kFrames));
  KivoClose(h);

  // Without an extension the second generation's is appended.
  EXPECT_EQ(Run(In() + " " + Out("two") + " /NoSound"), 0) << err;
  EXPECT_EQ(FramesIn("two.kv2"), uint32_t(kFrames));
  EXPECT_NE(err.find("Pass 2 of 2: 12 of 12 (100%)..."), std::string::npos) << err;
  // A slow machine may show the status between passes; the analysis never shows after the final pass began.
  const size_t finalPass = err.find("Pass 2 of 2: ");
  EXPECT_EQ(err.find("Pass 1 of 2: ", finalPass), std::string::npos) << "the final pass starts after the analysis\n" << err;
}

// A numbered series of stills is one input; an empty list and a series with a gap are input errors.
TEST_F(KivoCompRun, NumberedSeriesOfStills) {
  std::vector<uint8_t> rows(64 * 48 * 4);
  for (int n = 1; n <= 5; ++n) {
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 7 + n * 13);
    char name[32];
    std::snprintf(name, sizeof name, "shot%03d.png", n);
    if (n != 4) {
      ASSERT_EQ(ImgPngSaveBuffer(folder.Name(name).c_str(), rows.data(), 64 * 4, 64, 48, IMG_PNG_DEFAULT_FLAGS, 0), 0);
    }
  }
  EXPECT_EQ(Run("\"" + folder.Name("shot???.png") + "*1-3\" " + Out() + " /KeyRate1"), 0) << err;
  EXPECT_EQ(FramesIn("out.kv2"), 3u);
  EXPECT_NE(Run("\"" + folder.Name("shot???.png") + "*1-5\" " + Out("gap.kv2") + " /KeyRate1"), 0) << err;
  EXPECT_FALSE(Exists("gap.kv2"));
  folder.Write("empty.lst", "");
  EXPECT_EQ(Run("\"" + folder.Name("empty.lst") + "\" " + Out("empty.kv2")), 8002) << err;
  EXPECT_FALSE(Exists("empty.kv2"));
}

// The input's sound track becomes the output's, coded at the command's level.
uint32_t SineRead(void*, void*, uint32_t, uint8_t* buffer, uint32_t bytes) {
  static uint64_t at = 0;
  int16_t* samples = reinterpret_cast<int16_t*>(buffer);
  for (uint32_t i = 0; i < bytes / 2; ++i, ++at) samples[i] = int16_t(8000 * std::sin(at * 0.0627));
  return bytes;
}

TEST_F(KivoCompRun, TheInputsSoundBecomesATrack) {
  const KivoCompSoundTrack track = {0, 22050, 16, 1, 4, nullptr, SineRead};
  KivoTestFileExtras extras;
  extras.tracks = std::span<const KivoCompSoundTrack>(&track, 1);
  KivoTestFile file = KivoTestMakeFile(96, 64, kFrames, 12, [](int n) { return Scene(96, 64, n); }, 1, extras);
  ASSERT_TRUE(file.error.empty()) << file.error;
  folder.Write("sound.kv2", std::string(file.bytes.begin(), file.bytes.end()));
  EXPECT_EQ(Run("\"" + folder.Name("sound.kv2") + "\" " + Out() + " /T5"), 0) << err;
  EXPECT_NE(err.find("22050 hz, 16-bit, mono"), std::string::npos) << err;
  HKIVO h = KivoOpen(folder.Name("out.kv2").c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->frameCount, uint32_t(kFrames));
  EXPECT_EQ(h->fileTrackCount, 1);
  KivoClose(h);

  EXPECT_EQ(Run("\"" + folder.Name("sound.kv2") + "\" " + Out("silent.kv2") + " /L3 /NoSound"), 0) << err;
  h = KivoOpen(folder.Name("silent.kv2").c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->fileTrackCount, 0);
  KivoClose(h);
}

// The status timer (every 500 ms) shows the pass and the percentage in the frame line and the caption.
std::string gCaption, gFrameLine;
TEST_F(KivoCompRun, TheTimerShowsThePassInTheFrameLineAndTheCaption) {
  KivoCompSetFrameHook([](UiWindow dialog, uint32_t pass, uint32_t frames, InputRecord*) {
    if (pass != 2 || frames != 7) return;
    // The timer's thread sets the frame line and then the caption: both are read once the caption
    // shows the frame line's percentage (the frames stand still while this hook holds the pass).
    const auto shown = [dialog] {
      gFrameLine = UiGetControlText(dialog, 303);
      gCaption = UiGetWindowText(dialog);
      int written = -1, percent = -1;
      return std::sscanf(gFrameLine.c_str(), "Pass 2 of 2: %d of 12 (%d%%)", &written, &percent) == 2 &&
             gCaption == std::to_string(percent) + "% - Kivo Video Compressor";
    };
    for (int i = 0; i < 6000 && !shown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  EXPECT_EQ(Run(In() + " " + Out()), 0) << err;
  // Frames written trail the frames handed over by the compressor's two-frame window.
  EXPECT_EQ(gFrameLine.rfind("Pass 2 of 2: ", 0), 0u) << gFrameLine;
  int written = -1, percent = -1;
  ASSERT_EQ(std::sscanf(gFrameLine.c_str(), "Pass 2 of 2: %d of 12 (%d%%)...", &written, &percent), 2) << gFrameLine;
  EXPECT_EQ(percent, (12 + written) * 100 / 24);
  EXPECT_EQ(gCaption, std::to_string(percent) + "% - Kivo Video Compressor");
}

// The exit statuses the command ends with, one run each.
TEST_F(KivoCompRun, ExitStatuses) {
  folder.Write("exists.kv2", "old");
  struct Case {
    std::string arguments;
    const char* answers;
    int32_t code;
    const char* leftOutput;  // the output that must not exist afterwards (null: none checked)
  } cases[] = {
      {"\"" + folder.Name("missing.kv2") + "\" " + Out(), nullptr, 8002, "out.kv2"},
      {In() + " " + Out("exists.kv2"), nullptr, 8003, nullptr},
      {In() + " " + Out() + " /Alpha", "yes", 8004, "out.kv2"},
      {In() + " " + Out() + " /V3", nullptr, 8010, "out.kv2"},
      {In() + " " + Out() + " /SoundCompress100", nullptr, 8005, "out.kv2"},
      {In() + " " + Out() + " /Foo", nullptr, 8005, "out.kv2"},
      {In(), nullptr, 8005, nullptr},
      {In() + " \"" + folder.Name("no/such/folder/out.kv2") + "\"", nullptr, 8006, nullptr},
  };
  for (const Case& c : cases) {
    UiSetScriptedAnswers(c.answers);
    EXPECT_EQ(Run(c.arguments), c.code) << c.arguments << "\n" << err;
    if (c.leftOutput) {
      EXPECT_FALSE(Exists(c.leftOutput)) << c.arguments;
      EXPECT_FALSE(Exists((std::string(c.leftOutput) + ".tmp").c_str())) << c.arguments;
    }
    if (c.code == 8005) {
      EXPECT_NE(err.find("Syntax:  Kivo <Input Graphics File>"), std::string::npos) << c.arguments;
    }
  }
  EXPECT_EQ(folder.Read("exists.kv2"), "old");
  // Alpha declined with No: compressed without it.
  UiSetScriptedAnswers("no");
  EXPECT_EQ(Run(In() + " " + Out() + " /Alpha /KeyRate1"), 0) << err;
  EXPECT_EQ(FramesIn("out.kv2"), uint32_t(kFrames));
}

uint32_t gCancelPass, gCancelFrame;
constexpr uint32_t kMarker = UI_MSG_PRIVATE + 0x77;
void ClickCancel(UiWindow dialog, uint32_t pass, uint32_t frames, InputRecord*) {
  if (pass != gCancelPass || frames != gCancelFrame) return;
  UiClickControl(dialog, 2);
  for (int i = 0; i < 2000 && KivoCompRunState() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(KivoCompRun, CancelInTheFinalPassDeletesOrKeepsTheFrames) {
  gCancelPass = 2;
  gCancelFrame = 5;
  KivoCompSetFrameHook(ClickCancel);
  UiSetScriptedAnswers("yes,no");
  EXPECT_EQ(Run(In() + " " + Out()), 8001) << err;
  EXPECT_FALSE(Exists("out.kv2"));
  EXPECT_FALSE(Exists("out.kv2.tmp"));

  UiSetScriptedAnswers("yes,yes");
  EXPECT_EQ(Run(In() + " " + Out()), 0) << err;
  uint32_t kept = FramesIn("out.kv2");
  EXPECT_GE(kept, 4u);
  EXPECT_LT(kept, uint32_t(kFrames));
  EXPECT_FALSE(Exists("out.kv2.tmp"));

  // Cancel answered No goes on to the end.
  UiSetScriptedAnswers("no");
  // The work waits until the window has taken the click and a message posted after it.
  static std::atomic<bool> marked;
  marked = false;
  ToolSetWindowHook([](UiWindow, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
    if (message == kMarker) marked = true;
    return 0;
  });
  KivoCompSetFrameHook([](UiWindow dialog, uint32_t pass, uint32_t frames, InputRecord*) {
    if (pass != 2 || frames != 5) return;
    UiClickControl(dialog, 2);
    UiPostMessage(dialog, kMarker, 0, 0);
    for (int i = 0; i < 2000 && !marked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  EXPECT_EQ(Run(In() + " " + Out("goes_on.kv2")), 0) << err;
  ToolSetWindowHook(nullptr);
  EXPECT_TRUE(marked);
  EXPECT_EQ(FramesIn("goes_on.kv2"), uint32_t(kFrames));
}

// The work ends while a question of Cancel is open: whatever the answer, the finished file stays and
// the window is in its Done state; an answer that asked to stop learns that the work got there first.
struct CancelRace {
  int question;             // the question (1 or 2) that is open when the work ends
  std::atomic<int> asked;   // questions asked so far
  std::atomic<bool> open;   // the question of the case is open
  UiWindow dialog;
  std::string doneButton;   // the Cancel button's text when the window learns that the work is done
  bool doneButtonEnabled;
} gRace;

TEST_F(KivoCompRun, AnAnswerThatComesAfterTheWorkEndedKeepsTheFinishedFile) {
  // In the final pass Cancel is clicked; the question of the case then stays open until the tool
  // runner has put the window into its Done state, and only then takes its scripted answer.
  KivoCompSetFrameHook([](UiWindow dialog, uint32_t pass, uint32_t frames, InputRecord*) {
    if (pass != 2 || frames != 5) return;
    gRace.dialog = dialog;
    UiClickControl(dialog, 2);
    Eventually([] { return gRace.open.load(); }, 5);
  });
  ToolSetQuestionTestHook([](const char*) {
    if (++gRace.asked != gRace.question) return;
    gRace.open = true;
    Eventually([] { return UiGetWindowText(gRace.dialog).ends_with(" - Done!"); }, 5);
  });
  ToolSetWindowHook([](UiWindow window, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
    if (message == WM_TOOL_DONE) {
      gRace.doneButton = UiGetControlText(window, 2);
      gRace.doneButtonEnabled = UiIsWindowEnabled(UiGetControl(window, 2));
    }
    return 0;
  });
  const struct {
    int question;
    const char* answers;
    bool told;
  } cases[] = {
      {1, "yes", true},          // "Cancel the compression?" Yes
      {1, "no", false},          // No: nothing to tell
      {2, "yes,no", true},       // "Keep the frames that you've compressed so far?" No (delete)
      {2, "yes,yes", true},      // Yes (keep)
      {2, "yes,cancel", false},  // Cancel: the stop is withdrawn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    gRace.question = c.question;
    gRace.asked = 0;
    gRace.open = false;
    gRace.doneButton.clear();
    gRace.doneButtonEnabled = false;
    UiSetScriptedAnswers(c.answers);
    EXPECT_EQ(Run(In() + " " + Out()), 0) << err;
    EXPECT_EQ(gRace.asked, c.question);
    EXPECT_EQ(FramesIn("out.kv2"), uint32_t(kFrames));
    EXPECT_FALSE(Exists("out.kv2.tmp"));
    EXPECT_EQ(err.find("Kivo finished compressing successfully before you cancelled!") != std::string::npos, c.told)
        << err;
    EXPECT_EQ(gRace.doneButton, "&Done");
    EXPECT_TRUE(gRace.doneButtonEnabled);
    std::filesystem::remove(folder.path / "out.kv2");
  }
  ToolSetQuestionTestHook(nullptr);
  ToolSetWindowHook(nullptr);
}

TEST_F(KivoCompRun, CancelInTheAnalysisPassEndsWithNothingWritten) {
  folder.Write("out.kv2", "earlier file");
  gCancelPass = 1;
  gCancelFrame = 3;
  KivoCompSetFrameHook(ClickCancel);
  UiSetScriptedAnswers("yes");
  EXPECT_EQ(Run(In() + " " + Out() + " /O"), 8001) << err;
  EXPECT_EQ(folder.Read("out.kv2"), "earlier file") << "nothing deleted";
  EXPECT_FALSE(Exists("out.kv2.tmp"));
}

// The temporary file is /dev/full, which takes nothing: the disk-write status, and nothing under the
// final name.
TEST_F(KivoCompRun, AFullDiskEndsWithTheDiskErrorAndNoOutput) {
  ASSERT_EQ(symlink("/dev/full", folder.Name("full.kv2.tmp").c_str()), 0);
  EXPECT_EQ(Run(In() + " " + Out("full.kv2") + " /KeyRate1"), 8007) << err;
  EXPECT_NE(err.find("Error writing to disk - probably out of disk space."), std::string::npos) << err;
  EXPECT_FALSE(Exists("full.kv2"));
}

// A read that fails in the middle of the input with nobody cancelling is an input error: the output
// is not finished.
TEST_F(KivoCompRun, AReadFailureMidInputIsAnInputError) {
  // After six frames the reader's output buffer is gone and cannot be allocated again.
  KivoCompSetFrameHook([](UiWindow, uint32_t, uint32_t frames, InputRecord* input) {
    if (frames != 6) return;
    MemFree(input->outputBuffer);
    input->outputBuffer = nullptr;
    InputSetAllocationFailure([](uint64_t) { return true; });
  });
  EXPECT_EQ(Run(In() + " " + Out() + " /KeyRate1"), 8002) << err;
  EXPECT_FALSE(Exists("out.kv2"));
  EXPECT_FALSE(Exists("out.kv2.tmp"));
}

// The final pass takes the frames the analysis pass converted instead of reading the input again, so
// a reader that breaks during the final pass does not matter; when the final pass converts otherwise
// (here without the alpha plane that the analysis found constant) it reads the input again and the
// broken reader is an input error.
TEST_F(KivoCompRun, TheFinalPassTakesTheAnalysisPassFramesWhenItConvertsAlike) {
  std::vector<uint8_t> rows(64 * 48 * 4);
  for (int n = 1; n <= 5; ++n) {
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = i % 4 == 3 ? 200 : uint8_t(i * 7 + n * 13);
    char name[32];
    std::snprintf(name, sizeof name, "shot%03d.png", n);
    ASSERT_EQ(ImgPngSaveBuffer(folder.Name(name).c_str(), rows.data(), 64 * 4, 64, 48, IMG_PNG_DEFAULT_FLAGS, 1), 0);
  }
  const std::string series = "\"" + folder.Name("shot???.png") + "\" ";
  const struct Case {
    const char* name;
    std::string arguments;
    int32_t code;
    uint32_t frames;
  } cases[] = {
      {"kept frames", In() + " " + Out(), 0, uint32_t(kFrames)},
      {"kept frames of a series", series + Out(), 0, 5},
      {"the alpha plane dropped", series + Out() + " /Alpha", 8002, 0},
  };
  KivoCompSetFrameHook([](UiWindow, uint32_t pass, uint32_t frames, InputRecord* input) {
    if (pass != 2 || frames != 2) return;
    MemFree(input->outputBuffer);
    input->outputBuffer = nullptr;
    InputSetAllocationFailure([](uint64_t) { return true; });
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.arguments), c.code) << err;
    InputSetAllocationFailure(nullptr);
    EXPECT_EQ(FramesIn("out.kv2"), c.frames);
    std::filesystem::remove(folder.path / "out.kv2");
  }
}

// The preview starts the tools program with "kivoplay", the quoted file name, the quick-play loop
// switches and waits for it; here the program is a script that writes down its arguments.
class KivoCompPreview : public KivoCompRun {
 protected:
  void SetUp() override {
    KivoCompRun::SetUp();
    std::string script = folder.Name("fakezel.sh");
    folder.Write("fakezel.sh", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + folder.Name("args.part") +
                                   "\"\nmv \"" + folder.Name("args.part") + "\" \"" + folder.Name("args.txt") + "\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    KivoCompSetToolsProgram(script.c_str());
    ASSERT_TRUE(SettingsSetString(SETTINGS_SECTION, "KivoQuickPlaySwitches", "/L2", false));
  }
  void TearDown() override {
    KivoCompSetToolsProgram(nullptr);
    ToolSetWindowHook(nullptr);
    KivoCompRun::TearDown();
  }
  // When the work is done the window stays; Preview, then Cancel (now "&Done") closes it.
  static void PreviewOnceDone() {
    ToolSetWindowHook([](UiWindow window, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
      if (message == WM_TOOL_DONE) {
        UiClickControl(window, 500);
        UiClickControl(window, 2);
      }
      return 0;
    });
  }
  // The one-pass command line of the preview tests.
  std::vector<char> OnePassLine() {
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::snprintf(text.data(), text.size(), "%s %s /KeyRate1", In().c_str(), Out().c_str());
    return text;
  }
  // The arguments the script was started with, once it has written them.
  std::string Arguments() {
    for (int i = 0; i < 3000 && !Exists("args.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return folder.Read("args.txt");
  }
  TempConfigDir config;
};

TEST_F(KivoCompPreview, AfterTheRunItPlaysTheFinalFile) {
  PreviewOnceDone();
  std::vector<char> text = OnePassLine();
  testing::internal::CaptureStderr();
  EXPECT_EQ(KivoCompressCommand(nullptr, text.data(), 0), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Arguments(), "kivoplay\n" + Out() + "\n/!\n") << err;
}

std::string gArgsFile;

TEST_F(KivoCompPreview, InTheFinalPassItPlaysTheTemporaryFile) {
  // The work waits in the middle of the final pass until the preview has started.
  gArgsFile = folder.Name("args.txt");
  KivoCompSetFrameHook([](UiWindow dialog, uint32_t pass, uint32_t frames, InputRecord*) {
    if (pass != 2 || frames != 6) return;
    UiClickControl(dialog, 500);
    for (int i = 0; i < 3000 && !std::filesystem::exists(gArgsFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  ASSERT_TRUE(SettingsSetString(SETTINGS_SECTION, "KivoQuickPlaySwitches", "", false));
  EXPECT_EQ(Run(In() + " " + Out()), 0) << err;
  EXPECT_EQ(Arguments(), "kivoplay\n" + Out("out.kv2.tmp") + "\n/!\n/L\n") << err;
  EXPECT_EQ(FramesIn("out.kv2"), uint32_t(kFrames));
}

// A stop asked after the work ended but before the file was closed (the work waits for the preview
// player there) is told by the work once the file is complete.
std::string gReleaseFile;
TEST_F(KivoCompPreview, AStopAskedWhileTheFinishedFileWaitsForThePreviewIsToldByTheWork) {
  folder.Write("fakezel.sh", "#!/bin/sh\n: > \"" + folder.Name("started") + "\"\nwhile [ ! -e \"" +
                                 folder.Name("release") + "\" ]; do sleep 0.05; done\n");
  gArgsFile = folder.Name("started");
  gReleaseFile = folder.Name("release");
  gRace.open = false;
  KivoCompSetFrameHook([](UiWindow dialog, uint32_t pass, uint32_t frames, InputRecord*) {
    if (pass != 2 || frames != 5) return;
    gRace.dialog = dialog;
    UiClickControl(dialog, 500);
    Eventually([] { return std::filesystem::exists(gArgsFile); }, 5);
    UiClickControl(dialog, 2);
    Eventually([] { return gRace.open.load(); }, 5);
  });
  // The work has ended once it enables "Analy&ze"; the preview is let go once the answer is handled.
  ToolSetQuestionTestHook([](const char*) {
    gRace.open = true;
    Eventually([] { return UiIsWindowEnabled(UiGetControl(gRace.dialog, 502)); }, 5);
    UiPostMessage(gRace.dialog, kMarker, 0, 0);
  });
  ToolSetWindowHook([](UiWindow, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
    if (message == kMarker) std::ofstream(gReleaseFile).put('\n');
    return 0;
  });
  UiSetScriptedAnswers("yes");
  EXPECT_EQ(Run(In() + " " + Out()), 0) << err;
  ToolSetQuestionTestHook(nullptr);
  EXPECT_EQ(FramesIn("out.kv2"), uint32_t(kFrames));
  const size_t told = err.find("Kivo finished compressing successfully before you cancelled!");
  EXPECT_NE(told, std::string::npos) << err;
  EXPECT_EQ(err.find("Kivo finished compressing successfully before you cancelled!", told + 1), std::string::npos)
      << "told once\n" << err;
}

// The preview through the real player, headless: with the quick-play switches "/L2" (and "/S", whose
// summary counts the frames played) the player started after the run plays the final file twice and
// ends with 0.
class KivoCompPlayerPreview : public KivoCompPreview {
 protected:
  void SetUp() override {
    KivoCompPreview::SetUp();
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, nullptr);
    KivoCompSetToolsProgram(ZEL_VIDEO64_BINARY);
    ASSERT_TRUE(SettingsSetString(SETTINGS_SECTION, "KivoQuickPlaySwitches", "/L2 /S", false));
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
};

TEST_F(KivoCompPlayerPreview, PlaysTheFinalFileTwiceAndEnds) {
  PreviewOnceDone();
  std::vector<char> text = OnePassLine();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(KivoCompressCommand(nullptr, text.data(), 0), 0);
  // The window has closed; the preview thread waits for the player.
  for (int i = 0; i < 6000 && KivoCompLastPreviewStatus() == -1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  err = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(KivoCompLastPreviewStatus(), 0) << err;
  EXPECT_NE(err.find("Total frames:                            12\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Total frames played:                     24\n"), std::string::npos) << err;
}

}  // namespace
