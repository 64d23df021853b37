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
#include <algorithm>
#include <filesystem>
#include <regex>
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
#include "platform/testing/test_program_run.h"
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
  std::string broken = SelfPlayTestPlayer(SELF_PLAY_WIDE_512, "");
  broken[300 + 500] = 'x';  // both runs of "~" in place, something else inside
  folder.Write("broken", broken);
  std::string across(40000, 'q');  // the area across the first 32,768-byte piece of the search
  across.replace(32700, 1024, SelfPlayTestArea(SELF_PLAY_WIDE_512, ""));
  folder.Write("across", across);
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
      {Q("across") + " " + Q("across.exe") + " \"/L\" " + Q("a.kv2"), 0, nullptr},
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
      {Q("broken") + " " + Q("out.exe") + " \"\" " + Q("a.kv2"), 8002, "Unable to find the self-modification markers."},
      {Q("done.exe") + " " + Q("out.exe") + " \"\" " + Q("a.kv2"), 8002, "Unable to find the self-modification markers."},
      {Q("player") + " " + Q("exists.exe") + " \"\" " + Q("a.kv2"), 8003, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.arguments), c.code) << c.arguments << "\n" << err;
    if (c.message) {
      EXPECT_NE(err.find(c.message), std::string::npos) << c.arguments << "\n" << err;
    }
  }
  EXPECT_TRUE(Exists("out.exe"));  // the first case: ".exe" added
  HostFileSource joined(folder.Name("across.exe").c_str());
  SelfPlayArea area;
  char text[513];
  ASSERT_TRUE(SelfPlayFindArea(joined.source, &area) && SelfPlayReadText(joined.source, area, text));
  EXPECT_EQ(area.offset, 32700u);
  EXPECT_STREQ(text, ":40448 /L");
  EXPECT_EQ(folder.Read("exists.exe"), "old");
  EXPECT_EQ(std::filesystem::file_size(folder.path / "a.kv2"), folder.Read("a.kv2").size());
  for (const auto& entry : std::filesystem::directory_iterator(folder.path))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// Cancel while copying (after the player, before the video), answered Yes: 8001, the old output
// kept, no temporary file left. Answered No, the copy goes on.
int gPieces;
TEST_F(ToExeRun, CancelKeepsTheOldOutput) {
  folder.Write("player", SelfPlayTestPlayer(SELF_PLAY_WIDE_512, "", 200000));
  for (const char* answer : {"yes", "no"}) {
    folder.Write("old.exe", "old");
    gPieces = 0;
    UiSetScriptedAnswers(answer);
    ToExeSetCopyHook([](UiWindow dialog, uint64_t) {
      if (++gPieces != 1) return;  // the player copied; the video is next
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

// Runs a program headless with the dummy sound driver in the folder; its status and stderr.
int RunHeadless(const TestTempFolder& folder, const std::string& program, const std::vector<std::string>& args,
                std::string* err) {
  const TestProgramOutcome run = TestProgramRun(folder, program, args);
  *err = run.err;
  return run.status;
}

// Two videos with sound joined to the stand-alone player: the result runs by itself and plays both;
// the readers find each video and its sound in it; a video taken from it brings its bytes from its
// offset on; a stripped player keeps its area.
TEST_F(ToExeRun, TheStandAlonePlayerPlaysWhatWasJoined) {
  PlayerTestClipOptions small, large;
  small.toneHz = {440};
  large.width = 96, large.height = 64, large.frames = 6, large.toneHz = {660};
  folder.Write("a.kv2", PlayerTestBytes(PlayerTestMakeClip(small).bytes));
  folder.Write("b.kv2", PlayerTestBytes(PlayerTestMakeClip(large).bytes));
  ASSERT_EQ(Run(Q(KIVOPLAY_BINARY) + " " + Q("result") + " \"/L2 /S\" " + Q("a.kv2") + " " + Q("b.kv2")), 0) << err;
  struct stat info;
  ASSERT_EQ(stat(folder.Name("result.exe").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0111u);

  const uint64_t playerSize = std::filesystem::file_size(KIVOPLAY_BINARY);
  const uint64_t first = (playerSize + 511) / 512 * 512;
  const uint64_t second = first + (folder.Read("a.kv2").size() + 511) / 512 * 512;
  const std::string result = folder.Read("result.exe");
  EXPECT_EQ(result.size(), second + (folder.Read("b.kv2").size() + 511) / 512 * 512);
  EXPECT_EQ(result.substr(first, folder.Read("a.kv2").size()), folder.Read("a.kv2"));
  HostFileSource source(folder.Name("result.exe").c_str());
  SelfPlayArea area;
  char text[513];
  ASSERT_TRUE(SelfPlayFindArea(source.source, &area) && SelfPlayReadText(source.source, area, text));
  EXPECT_EQ(std::string(text), ":" + std::to_string(first) + " :" + std::to_string(second) + " /L2 /S");

  std::string played;
  EXPECT_EQ(RunHeadless(folder, folder.Name("result.exe"), {}, &played), 0) << played;
  // Each file plays once a pass; the summary is the last file's.
  EXPECT_NE(played.find("Video: 96 x 64"), std::string::npos) << played;
  EXPECT_NE(played.find("Total frames played: 6\n"), std::string::npos) << played;

  const std::string inside = folder.Name("result.exe") + "|" + std::to_string(second);
  EXPECT_EQ(InputTestAllFrames(inside, nullptr, nullptr), InputTestAllFrames(folder.Name("b.kv2"), nullptr, nullptr));
  AudioInRecord* sound = AudioInOpen(inside.c_str(), 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(sound, nullptr);
  std::vector<int16_t> samples(4096);
  EXPECT_GT(AudioInRead(sound, samples.data(), uint32_t(samples.size() * 2)), 0u);
  EXPECT_NE(*std::max_element(samples.begin(), samples.end()), 0);
  AudioInClose(sound);

  ASSERT_EQ(Run(Q(KIVOPLAY_BINARY) + " " + Q("again") + " \"\" " + Q("result.exe")), 0) << err;
  EXPECT_EQ(folder.Read("again.exe").substr(first, result.size() - first), result.substr(first));
  EXPECT_EQ(folder.Read("again.exe").size(), result.size());

  std::filesystem::copy_file(KIVOPLAY_BINARY, folder.path / "stripped");
  ASSERT_EQ(std::system(("strip \"" + folder.Name("stripped") + "\"").c_str()), 0);
  ASSERT_EQ(Run(Q("stripped") + " " + Q("small") + " \"/S\" " + Q("a.kv2")), 0) << err;
  EXPECT_EQ(RunHeadless(folder, folder.Name("small.exe"), {}, &played), 0) << played;
  EXPECT_NE(played.find("Total frames played: 4"), std::string::npos) << played;
  InputStopDecodeThreads();
}

// Through the program's arguments an empty argument is the empty switch text, not a missing word:
// the video after it is joined.
TEST_F(ToExeRun, AnEmptyArgumentIsAnEmptySwitchText) {
  const TestProgramOutcome run =
      TestProgramRun(folder, ZEL_VIDEO64_BINARY, {"zel2exe", KIVOPLAY_BINARY, "clip", "", "a.kv2", "/#"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  HostFileSource source(folder.Name("clip.exe").c_str());
  SelfPlayArea area;
  char text[513];
  ASSERT_TRUE(SelfPlayFindArea(source.source, &area) && SelfPlayReadText(source.source, area, text));
  const uint64_t offset = (std::filesystem::file_size(KIVOPLAY_BINARY) + 511) / 512 * 512;
  EXPECT_EQ(std::string(text), ":" + std::to_string(offset) + " ");
}

// A Windows player whose string 16 is 512 "~": the text goes there and reads back as string 16.
TEST_F(ToExeRun, AWindowsPlayersStringTable) {
  if (!PeTestToolsPresent()) GTEST_SKIP() << "the MinGW binutils are not installed";
  const std::string exe = PeTestMakeExe("STRINGTABLE\nBEGIN\n  16, \"" + std::string(512, '~') + "\"\nEND\n");
  ASSERT_FALSE(exe.empty());
  folder.Write("win.exe", exe);
  ASSERT_EQ(Run(Q("win.exe") + " " + Q("out.exe") + " \"/L\" " + Q("a.kv2")), 0) << err;
  HostFileSource source(folder.Name("out.exe").c_str());
  std::vector<uint16_t> units;
  ASSERT_TRUE(PeReadStringBlock(source.source, 2, &units));
  ASSERT_GE(units.size(), 513u);
  EXPECT_EQ(units[0], 512u);
  const std::string want = ":" + std::to_string((exe.size() + 511) / 512 * 512) + " /L";
  std::string got;
  for (size_t i = 1; i <= 512 && units[i] != '~'; ++i) got += char(units[i]);
  EXPECT_EQ(got, want);
  EXPECT_EQ(units[want.size() + 1], '~');
  uint64_t offset = 0;
  EXPECT_TRUE(SelfPlayFindVideoOffset(folder.Name("out.exe").c_str(), &offset));
  EXPECT_EQ(offset, (exe.size() + 511) / 512 * 512);
}

// A full disk (here a file size limit, the signal ignored): 8007 and nothing under the output name.
TEST_F(ToExeRun, AFullDiskEndsWithAWriteError) {
  folder.Write("player", SelfPlayTestPlayer(SELF_PLAY_WIDE_512, "", 300000));
  const std::string command = "cd \"" + folder.path.string() + "\" && ulimit -f 200 && trap '' XFSZ && ZEL_HEADLESS=1 \"" +
                              ZEL_VIDEO64_BINARY + "\" zel2exe player out \"\" a.kv2 /# 2>/dev/null >/dev/null";
  const int status = std::system(("sh -c '" + std::regex_replace(command, std::regex("'"), "'\\''") + "'").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 8007 & 0xFF);
  EXPECT_FALSE(Exists("out.exe"));
  EXPECT_FALSE(Exists("out.exe.tmp"));
}

// View runs the result by its full path: with names relative to the current folder, pressed twice
// quickly, it runs the result once. A result that cannot be started (not executable, deleted) is
// reported in an error box and nothing waits for it. The test presses the buttons after the work, so
// the window stays for it.
std::atomic<UiWindow> gDialog;
TEST_F(ToExeRun, ViewRunsTheResultByItsFullPath) {
  const struct {
    const char* breakResult;  // what is done to the result before View, "" nothing
    const char* box;          // the error box's text, "" none
  } cases[] = {
      {"", ""},
      {"chmod 0600 result.exe", "Error loading result.exe: Permission denied."},
      {"rm result.exe", "Error loading result.exe: No such file or directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.breakResult);
    TestCurrentTempFolder here;
    here.Write("a.kv2", folder.Read("a.kv2"));
    const std::string script = "#!/bin/sh\necho ran >> runs\nsleep 1\nexit 0\n";
    here.Write("script", script + SelfPlayTestArea(SELF_PLAY_WIDE_512, ""));
    chmod(here.Name("script").c_str(), 0700);
    gDialog = UI_NO_WINDOW;
    ToExeSetCopyHook([](UiWindow dialog, uint64_t) { gDialog = dialog; });
    std::thread viewer([&] {
      for (int i = 0; i < 3000 && (!gDialog || UiGetControlText(gDialog, 2) != "&Done"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(std::system(c.breakResult), 0);
      UiClickControl(gDialog, 500);
      UiClickControl(gDialog, 500);
      if (!*c.box) {
        for (int i = 0; i < 300 && !std::filesystem::exists(here.path / "runs"); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        UiClickControl(gDialog, 500);  // still running: nothing
      }
      UiClickControl(gDialog, 2);
    });
    std::vector<char> text(SWITCH_TEXT_SIZE);
    std::snprintf(text.data(), text.size(), "script result \"\" a.kv2");
    UiSetHeadlessPresser(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ToExeCommand(nullptr, text.data(), 0), 0);
    err = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    viewer.join();
    UiSetHeadlessPresser(false);
    if (*c.box) {
      EXPECT_NE(err.find(c.box), std::string::npos) << err;
      EXPECT_FALSE(std::filesystem::exists(here.path / "runs"));
    } else {
      EXPECT_EQ(here.Read("runs"), "ran\n") << err;
      EXPECT_EQ(err.find("Error loading"), std::string::npos) << err;
      std::string ran;
      EXPECT_EQ(RunHeadless(here, here.Name("result.exe"), {}, &ran), 0) << ran;
    }
  }
}

}  // namespace
