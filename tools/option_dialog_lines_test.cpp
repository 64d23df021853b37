// The lines the option dialogs make, run by the real tools: each dialog is driven with Shift held, so
// that its line is copied instead of started, with the tools folder of the built programs; the line
// then runs headless in `Path` on a small main-format clip and a WAV, and its tool ends with 0. (The
// Korvane compressor is not in this build yet: its line is checked against the recorders only.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "host/sys/process.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "media/testing/wav_test_file.h"
#include "tools/conv_dialog.h"
#include "tools/korva_comp_dialog.h"
#include "tools/mix_dialogs.h"
#include "tools/option_dialog.h"
#include "tools/play_dialogs.h"
#include "tools/testing/option_dialog_fixture.h"
#include "tools/to_exe_dialog.h"

namespace {

struct RealToolsFixture : OptionDialogFixture {
  std::string previousProgramFolder = ProgramFolder;
  RealToolsFixture() {
    const std::string programs = std::filesystem::path(ZEL_VIDEO64_BINARY).parent_path().string() + "/";
    std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s", programs.c_str());
    setenv("ZEL_HEADLESS", "1", 1);
    const KivoTestFile clip = KivoTestMakeFile(32, 32, 6, 12, [](int n) {
      return Kivo2TestMakePicture(32, 32, [n](int p, int x, int y) { return (x * 3 + y * 5 + p * 60 + n * 7) & 255; });
    });
    EXPECT_EQ(clip.error, "");
    folder.Write("movie.kv2", std::string(clip.bytes.begin(), clip.bytes.end()));
    std::vector<int16_t> samples(2 * 22050);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 997) % 4000 - 2000);
    folder.Write("tone.wav", Wav16(22050, 2, samples));
  }
  ~RealToolsFixture() { std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s", previousProgramFolder.c_str()); }

  // The line a dialog copies with Shift held.
  template <class Open>
  std::string CopiedLine(Open open) {
    UiSetClipboardText("");
    UiInjectModifierState(UI_MOD_SHIFT);
    Boxes(open);
    UiInjectModifierState(0);
    std::string line;
    EXPECT_TRUE(UiGetClipboardText(&line));
    return line;
  }
  // Runs a line in `Path`, its output dropped, and gives its exit status.
  int32_t Run(const std::string& line) {
    std::filesystem::current_path(folder.path);
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = dup(1), err = dup(2), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const int64_t process = SysStartProcess(line.c_str());
    dup2(out, 1);
    dup2(err, 2);
    for (int fd : {out, err, null}) close(fd);
    return process ? SysWaitProcess(process) : -1;
  }
};

TEST(OptionDialogLines, RunByTheRealTools) {
  RealToolsFixture f;
  // The player plays the clip headless with the saved switches and ends.
  std::snprintf(BrowserSwitches[SAVED_KIVO_PLAY], SWITCH_TEXT_SIZE, "%s", " /f /s");
  std::string line = f.CopiedLine([&] {
    FrontDialogDriver driver([](UiWindow dialog, const char*) {
      UiClickControl(dialog, 1);
      UiClickControl(dialog, 2);
    });
    ToolDlgKivoPlay(f.frame, " \"movie.kv2\"");
  });
  ASSERT_NE(line.find(" KivoPlay   \"movie.kv2\"   /f /s"), std::string::npos) << line;
  EXPECT_EQ(f.Run(line), 0) << line;

  // The production tools: each line with the bare owner switch, so that the tool window closes when done.
  // (The player dialog hands on to the video-to-executable dialog, which runs.)
  const FrontDialogDriver driver([](UiWindow dialog, const char* name) {
    if (std::string(name) == "KIVOPLAY") UiClickControl(dialog, 601), UiClickControl(dialog, 2);
    else UiClickControl(dialog, 1);
  });
  struct Case {
    const char* what;
    std::function<void()> open;
    const char* output;
  };
  const Case cases[] = {
      {"mixer", [&] { ToolDlgKivoMix(f.frame, "\"movie.kv2\" \"tone.wav\""); }, "New_movie.kv2"},
      {"converter", [&] { ToolDlgConv(f.frame, "movie.kv2"); }, "movie.mp4"},
      {"video to executable", [&] { ToolDlgKivoPlay(f.frame, " \"movie.kv2\""); }, "movie.exe"},
  };
  for (const Case& c : cases) {
    line = f.CopiedLine(c.open);
    ASSERT_FALSE(line.empty()) << c.what;
    EXPECT_EQ(f.Run(line + " /#"), 0) << c.what << ": " << line;
    EXPECT_TRUE(std::filesystem::exists(f.folder.path / c.output)) << c.what;
  }
  // The made executable plays its video with the switches it was compiled with.
  EXPECT_EQ(f.Run("\"" + (f.folder.path / "movie.exe").string() + "\""), 0);
}

// A line that cannot start names its tool.
TEST(OptionDialogLines, StartFailuresNameTheTool) {
  OptionDialogFixture f;
  std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s", "/nonexistent/zel tools/");
  const FrontDialogDriver driver([](UiWindow dialog, const char* name) {
    if (std::string(name) == "KIVOPLAY") UiClickControl(dialog, 601);
    UiClickControl(dialog, 1);
    UiClickControl(dialog, 2);
  });
  const struct {
    std::function<void()> open;
    const char* title;
  } cases[] = {
      {[&] { ToolDlgKorvaComp(f.frame, "clip.avi"); }, "Korvane Compressor"},
      {[&] { ToolDlgKivoMix(f.frame, "\"clip.kv2\" \"c.wav\""); }, "Kivo Mixer"},
      {[&] { ToolDlgKorvaMix(f.frame, "\"clip.krv\" \"c.wav\""); }, "Korvane Mixer"},
      {[&] { ToolDlgConv(f.frame, "clip.avi"); }, "Kivo Converter"},
      {[&] { ToolDlgKorvaPlay(f.frame, " \"clip.krv\""); }, "Korvane Player"},
      {[&] { ToolDlgKivoPlay(f.frame, " \"clip.kv2\""); }, "Kivo Player"},  // then "Make &EXE"
  };
  for (const auto& c : cases) {
    const std::string boxes = Boxes(c.open);
    EXPECT_NE(boxes.find(std::string("Notice...: Error loading the ") + c.title + ".\n"), std::string::npos) << boxes;
  }
  const std::string boxes = Boxes(cases[5].open);
  EXPECT_NE(boxes.find("Notice...: Error loading the ZEL Video Compiler.\n"), std::string::npos) << boxes;
}

}  // namespace
