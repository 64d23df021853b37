// The video-to-executable tool: the self-play text and layout, each command-area form in a stand-in
// player, real runs with the stand-alone player and a Windows player, and the exit codes.
#include "tools/to_exe/to_exe.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/sys/pe_resources.h"
#include "host/sys/testing/pe_test_file.h"
#include "kivo/decode/kivo_decoders.h"
#include "media/audio_input.h"
#include "media/input_read.h"
#include "media/testing/input_frames.h"
#include "platform/testing/test_temp_folder.h"
#include "player/testing/player_test_clip.h"
#include "resources/resources.h"
#include "shell/self_play.h"
#include "shell/testing/self_play_test_file.h"
#include "stillimage/png.h"

namespace {

TEST(ToExeText, OffsetsAndLayout) {
  uint64_t total = 0;
  const uint64_t two[] = {100, 600};
  EXPECT_EQ(ToExeSelfPlayText(100, two, 2, "/L2 /S", &total), ":512 :1024 /L2 /S");
  EXPECT_EQ(total, 2048u);
  EXPECT_EQ(ToExeSelfPlayText(100, two, 2, "", &total), ":512 :1024 ");
  const uint64_t aligned[] = {512, 5000000000ull};
  EXPECT_EQ(ToExeSelfPlayText(1024, aligned, 2, "", &total), ":1024 :1536 ");
  EXPECT_EQ(total, 1536u + 5000000000ull);  // offsets beyond 4 GiB stay whole
  EXPECT_EQ(ToExeSelfPlayText(3000, nullptr, 0, "  /L", &total), "/L");
}

class ToExeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool registered = (ResourcesRegister(), true);
    (void)registered;
    KivoInstallDecoders();
    const KivoTestFile clip = PlayerTestMakeClip({});
    ASSERT_EQ(clip.error, "");
    folder.Write("a.kv2", PlayerTestBytes(clip.bytes));
  }
  void TearDown() override {
    ToExeSetCopyHook(nullptr);
    UiSetScriptedAnswers(nullptr);
  }
  // Runs the tool (auto-closing) on the arguments; its exit code, and what it printed in err.
  int32_t Run(const std::string& arguments) {
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::snprintf(text.data(), text.size(), "%s /#", arguments.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int32_t code = ToExeCommand(nullptr, text.data(), 0);
    err = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return code;
  }
  std::string Q(const std::string& name) const { return "\"" + folder.Name(name) + "\""; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(folder.path / name); }

  TestTempFolder folder;
  std::string err;
};

// Each form of a stand-in player: the text goes into the first form found and no byte else changes;
// texts of the form's limit fit, one more character does not.
TEST_F(ToExeRun, EachFormTakesTextsUpToItsLimit) {
  const std::string video = folder.Read("a.kv2");
  const struct {
    const char* name;
    int32_t form;
    size_t limit;
    bool withNarrow;
  } forms[] = {{"wide512", SELF_PLAY_WIDE_512, 511, false},
               {"wide256", SELF_PLAY_WIDE_256, 255, false},
               {"narrow", SELF_PLAY_NARROW, 207, false},
               {"both", SELF_PLAY_WIDE_512, 511, true}};
  for (const auto& f : forms) {
    std::string player = SelfPlayTestPlayer(f.form, "", 3000);
    if (f.withNarrow) player.replace(2000, 224, SelfPlayTestArea(SELF_PLAY_NARROW, ""));
    folder.Write(f.name, player);
    for (size_t length : {f.limit, f.limit + 1}) {
      const std::string switches = std::string(length - 6, 'x');  // ":3072 " and the switches
      const int32_t code = Run(Q(f.name) + " " + Q("out.exe") + " \"" + switches + "\" " + Q("a.kv2") + " /O");
      if (length > f.limit) {
        EXPECT_EQ(code, 8002) << f.name;
        EXPECT_NE(err.find("Too many input files to bundle."), std::string::npos) << f.name;
        continue;
      }
      ASSERT_EQ(code, 0) << f.name << err;
      const std::string out = folder.Read("out.exe");
      const std::string text = ":3072 " + switches;
      std::string expected = player;
      if (f.form == SELF_PLAY_NARROW) {
        expected.replace(308, text.size(), text);
      } else {
        for (size_t i = 0; i < text.size(); ++i) expected[300 + 2 * i] = text[i];
      }
      expected.resize(3072, '\0');
      expected += video + std::string((512 - video.size() % 512) % 512, '\0');
      EXPECT_TRUE(out == expected) << f.name;
    }
  }
}

// The exit codes (low 8 bits as the process ends with them, here the whole codes).
TEST_F(ToExeRun, ExitCodes) {
  folder.Write("player", SelfPlayTestPlayer(SELF_PLAY_WIDE_512, ""));
  folder.Write("p.exe", SelfPlayTestPlayer(SELF_PLAY_WIDE_512, ""));
  folder.Write("noarea", std::string(5000, 'p'));
  folder.Write("empty", "");
  folder.Write("done.exe", SelfPlayTestPlayer(SELF_PLAY_WIDE_512, ":3072 /L") + std::string(72, '\0') + folder.Read("a.kv2"));
  folder.Write("exists.exe", "old");
  folder.Write("list.lst", folder.Name("a.kv2") + "\n");
  std::vector<uint8_t> rows(16 * 16 * 4, 9);
  ImgPngSaveBuffer(folder.Name("p.png").c_str(), rows.data(), 64, 16, 16, IMG_PNG_DEFAULT_FLAGS, 0);
  mkdir(folder.Name("dir").c_str(), 0700);
  std::string many;
  for (int i = 0; i < 257; ++i) many += " " + Q("a.kv2");
  const struct {
    std::string arguments;
    int32_t code;
    const char* message;
  } cases[] = {
      {Q("player") + " " + Q("out") + " \"\" " + Q("a.kv2"), 0, nullptr},
      {Q("player"), 8005, "Syntax:  ZEL2EXE"},
      {Q("p.exe") + " " + Q("p.exe"), 8006, "Output filename must be different than the input filename."},
      {Q("player") + " " + Q("a.kv2") + " \"\" " + Q("a.kv2"), 8006, "Output filename must be different"},
      {Q("player") + " " + Q("no/folder/x.exe") + " \"\" " + Q("a.kv2"), 8006, "Error creating the output file."},
      {Q("missing") + " " + Q("out.exe") + " \"\" " + Q("a.kv2"), 8002, "Error opening the input EXE file."},
      {Q("dir") + " " + Q("out.exe") + " \"\" " + Q("a.kv2"), 8002, "Error opening the input EXE file."},
      {Q("player") + " " + Q("out.exe") + " \"\" " + Q("missing.kv2"), 8002, "Error opening ZEL video file: missing.kv2."},
      {Q("player") + " " + Q("out.exe") + " \"\" " + Q("p.png"), 8002, "Error opening ZEL video file: p.png."},
      {Q("player") + " " + Q("out.exe") + " \"\" " + Q("list.lst"), 8002, "Error opening ZEL video file: list.lst."},
      {Q("player") + " " + Q("out.exe") + " \"\"" + many, 8002, "Too many input files to bundle."},
      {Q("noarea") + " " + Q("out.exe") + " \"\" " + Q("a.kv2"), 8002, "Unable to find the self-modification markers."},
      {Q("empty") + " " + Q("out.exe") + " \"\" " + Q("a.kv2"), 8002, "Unable to find the self-modification markers."},
      {Q("done.exe") + " " + Q("out.exe") + " \"\" " + Q("a.kv2"), 8002, "Unable to find the self-modification markers."},
      {Q("player") + " " + Q("exists.exe") + " \"\" " + Q("a.kv2"), 8003, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.arguments), c.code) << c.arguments << "\n" << err;
    if (c.message) EXPECT_NE(err.find(c.message), std::string::npos) << c.arguments << "\n" << err;
  }
  EXPECT_TRUE(Exists("out.exe"));  // the first case: ".exe" added
  EXPECT_EQ(folder.Read("exists.exe"), "old");
  EXPECT_EQ(std::filesystem::file_size(folder.path / "a.kv2"), folder.Read("a.kv2").size());
  for (const auto& entry : std::filesystem::directory_iterator(folder.path))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// Cancel while copying, answered Yes: 8001, the old output kept, no temporary file left. Answered
// No, the copy goes on.
int gPieces;
TEST_F(ToExeRun, CancelKeepsTheOldOutput) {
  folder.Write("player", SelfPlayTestPlayer(SELF_PLAY_WIDE_512, "", 200000));
  for (const char* answer : {"yes", "no"}) {
    folder.Write("old.exe", "old");
    gPieces = 0;
    UiSetScriptedAnswers(answer);
    ToExeSetCopyHook([](UiWindow dialog, uint64_t) {
      if (++gPieces != 2) return;
      UiClickControl(dialog, 2);
      // The window takes the click and asks; a Yes shows "Cancelling..." in the caption.
      for (int i = 0; i < 200 && UiGetWindowText(dialog) != "Cancelling..."; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    const int32_t code = Run(Q("player") + " " + Q("old.exe") + " \"\" " + Q("a.kv2") + " /O");
    if (std::string(answer) == "yes") {
      EXPECT_EQ(code, 8001) << err;
      EXPECT_EQ(folder.Read("old.exe"), "old");
    } else {
      EXPECT_EQ(code, 0) << err;
      EXPECT_GT(folder.Read("old.exe").size(), 200000u);
    }
    EXPECT_FALSE(Exists("old.exe.tmp"));
  }
}

}  // namespace
