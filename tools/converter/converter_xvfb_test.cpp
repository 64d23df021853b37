// The converter's and the main-format mixer's windows on an X server of the test's own: a long
// conversion shows "NN% - Kivo Converter" in its caption and a mix "NN% - Kivo Audio Mixer"; each
// window is photographed while it does (kivoconv_xvfb_progress.png, kivomix_xvfb_progress.png in the
// build folder, ZEL_BUILD_DIR) and the run ends with 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/ui/testing/xvfb_test_server.h"
#include "platform/testing/test_temp_folder.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"

namespace {

// Runs the tools program with the arguments on the server until its window, titled title, shows a
// percentage; photographs that window as shot, and returns the exit status (-1 when none showed).
int RunAndPhotograph(const XServer& server, const TestTempFolder& folder, const std::vector<std::string>& arguments,
                     const std::string& title, const char* shot) {
  Child child;
  std::vector<std::string> command = {ZEL_VIDEO64_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  StartOnDisplay(&child, server.display, command, {"SDL_AUDIODRIVER=dummy", "ZEL_CONFIG_DIR=" + folder.path.string()});
  if (child.pid <= 0) return -1;
  std::string failure;
  const std::string id = AwaitProgressCaption(server.display, title, &child, &failure);
  if (id.empty()) {
    ADD_FAILURE() << arguments[0] << ": " << failure;
    return -1;
  }
  XvfbKeep(server.display, {id}, shot);
  const int status = child.WaitFor(300);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConvOnXvfb, TheCaptionsShowThePercentage) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  TestTempFolder folder;
  const KivoCompClip clip = KivoCompMakeClip(folder.path.string(), 320, 192, 60);
  if (clip.missingTool) GTEST_SKIP() << clip.error;
  ASSERT_EQ(clip.error, "");
  ASSERT_TRUE(KivoCompSoxSynth(folder.Name("tone.wav"), "-r 22050 -c 1 -b 16", "2 sine 440"));
  XServer server;
  ASSERT_GT(server.pid, 0) << "no X server could be started";

  // 60 frames made 1,200 by a higher rate, each a still of its own, written on one thread: the caption
  // then shows its percentage within the first tenth of the stills even on a busy machine, where with
  // every core the stills could all be written before the window's first drawing.
  EXPECT_EQ(RunAndPhotograph(server, folder,
                             {"kivoconv", folder.Name("clip.kv2"), folder.Name("many.png"), "/A600", "/CPUs1", "/o",
                              "/#"},
                             "Kivo Converter", "kivoconv_xvfb_progress.png"),
            0)
      << server.State();
  EXPECT_TRUE(std::filesystem::exists(folder.path / "many1199.png"));

  // The clip at 20 seconds a frame: 20 minutes of looped sound to code into a new track.
  EXPECT_EQ(RunAndPhotograph(server, folder,
                             {"kivomix", folder.Name("clip.kv2"), folder.Name("tone.wav"), folder.Name("mixed.kv2"),
                              "/T3", "/Loop", "/F-2000000", "/o", "/#"},
                             "Kivo Audio Mixer", "kivomix_xvfb_progress.png"),
            0)
      << server.State();
  EXPECT_TRUE(std::filesystem::exists(folder.path / "mixed.kv2"));
}

}  // namespace
