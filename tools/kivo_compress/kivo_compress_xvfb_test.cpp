// The compressor command's window on an X server of the test's own: a two-pass run of the sample
// clip shows its progress in the caption, "NN% - Kivo Video Compressor"; the window is photographed
// while it does (kivoc_xvfb_progress.png in the build folder) and the output read back.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "host/ui/testing/xvfb_test_server.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// The first window of xwininfo's tree whose name matches the pattern: its id and name.
bool FindCaption(const std::string& display, const std::regex& pattern, std::string* id, std::string* caption) {
  std::istringstream lines(Output("xwininfo -display " + display + " -root -tree 2>/dev/null"));
  std::string line;
  std::smatch match;
  while (std::getline(lines, line))
    if (std::regex_search(line, match, pattern)) {
      std::istringstream words(line);
      words >> *id;
      *caption = match[1];
      return true;
    }
  return false;
}

TEST(KivoCompOnXvfb, TwoPassesShowTheirPercentInTheCaption) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  TestTempFolder folder;
  const KivoCompClip clip = KivoCompMakeClip(folder.path.string(), 320, 192, 60);
  if (clip.missingTool) GTEST_SKIP() << clip.error;
  ASSERT_EQ(clip.error, "");
  XServer server;
  ASSERT_GT(server.pid, 0) << "no X server could be started";

  Child child;
  StartOnDisplay(&child, server.display,
                 {ZEL_VIDEO64_BINARY, "kivo2c", folder.Name("clip.kv2"), folder.Name("out2.kv2"), "/o", "/#"},
                 {"SDL_AUDIODRIVER=dummy", "ZEL_CONFIG_DIR=" + folder.path.string()});
  ASSERT_GT(child.pid, 0);
  // The timer sets the caption every half second while frames are written.
  const std::regex progress("\"([0-9]+% - Kivo Video Compressor)\"");
  std::string id, caption;
  int status = 0;
  bool ended = false;
  while (!ended && !FindCaption(server.display, progress, &id, &caption)) {
    ended = waitpid(child.pid, &status, WNOHANG) == child.pid;
    Sleep(50);
  }
  if (ended) child.pid = -1;
  ASSERT_FALSE(caption.empty()) << "the run ended before a caption showed a percentage" << server.State();
  std::system(("import -display " + server.display + " -window " + id + " '" + ZEL_BUILD_DIR +
               "/kivoc_xvfb_progress.png' 2>/dev/null")
                  .c_str());
  if (!ended) status = child.WaitFor(120);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const KivoCompOutputFacts facts = KivoCompReadOutput(folder.Name("out2.kv2"), &clip);
  EXPECT_EQ(facts.error, "");
  EXPECT_EQ(facts.frames, 60u);
  EXPECT_EQ(facts.tracks, 1);
  EXPECT_GT(facts.worstPsnr, 12.0);
}

}  // namespace
