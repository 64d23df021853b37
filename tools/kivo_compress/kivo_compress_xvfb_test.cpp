// The compressor command's window on an X server of the test's own: a two-pass run of the sample
// clip shows its progress in the caption, "NN% - Kivo Video Compressor"; the window is photographed
// while it does (kivoc_xvfb_progress.png in the build folder, ZEL_BUILD_DIR) and the output read back. A run in this
// test program itself, with paths of 200 characters, has its window photographed at 30 % and at the
// end (kivoc_xvfb_bar_30.png, kivoc_xvfb_bar_100.png): the progress bar is filled that far, and the
// long paths stay on their rows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/ui/testing/xvfb_test_server.h"
#include "kivo/decode/kivo_decoders.h"
#include "platform/testing/test_temp_folder.h"
#include "resources/resources.h"
#include "shell/switches.h"
#include "tools/kivo_compress/kivo_compress_command.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"

namespace {

TEST(KivoCompOnXvfb, TwoPassesShowTheirPercentInTheCaption) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  TestTempFolder folder;
  // Eight seconds of frames: the window's first drawing (software OpenGL on this server) must not
  // outlast the run on a busy machine.
  const KivoCompClip clip = KivoCompMakeClip(folder.path.string(), 320, 192, 240);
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
  std::string failure;
  const std::string id = AwaitProgressCaption(server.display, "Kivo Video Compressor", &child, &failure);
  ASSERT_FALSE(id.empty()) << failure << server.State();
  XvfbKeep(server.display, {id}, "kivoc_xvfb_progress.png");
  const int status = child.WaitFor(240);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const KivoCompOutputFacts facts = KivoCompReadOutput(folder.Name("out2.kv2"), &clip);
  EXPECT_EQ(facts.error, "");
  EXPECT_EQ(facts.frames, 240u);
  EXPECT_EQ(facts.tracks, 1);
  EXPECT_GT(facts.worstPsnr, 12.0);
}

// ---- The progress bar and long paths, photographed ----

constexpr int32_t ID_PROGRESS = 200;
constexpr UiColour FACE = UI_COLOUR_FACE, BAR = UI_COLOUR_HIGHLIGHT;

// What the run in the child shows: the window's pictures at 30 % and at the end, and where its
// controls lie.
struct Shots {
  std::atomic<UiWindow> dialog{UI_NO_WINDOW};
  std::atomic<bool> thirty{false};
  Picture atThirty, atEnd;
  int32_t thirtyPosition = 0, thirtyHigh = 0;
  std::vector<UiRect> values;  // the value fields 300 to 309, top to bottom
  UiRect bar = {};
} shots;

Picture PhotographOwnWindow(UiWindow dialog, const char* shot) {
  const std::string display = std::getenv("DISPLAY");
  return PhotographDrawn(display, AwaitWindow(display, UiGetWindowText(dialog)), shot);
}

// Each frame handed to the compressor runs the status update at once, so the bar moves frame by
// frame; when it stands at 30 % of its range the window is photographed.
void ThirtyPercentHook(UiWindow dialog, uint32_t, uint32_t, InputRecord*) {
  shots.dialog = dialog;
  if (shots.thirty) return;
  KivoCompStatusTimer(dialog);
  int32_t low, high;
  UiGetProgressRange(dialog, ID_PROGRESS, &low, &high);
  const int32_t position = UiGetProgressPosition(dialog, ID_PROGRESS);
  if (high <= 0 || position * 10 < high * 3) return;
  shots.thirtyPosition = position;
  shots.thirtyHigh = high;
  for (int32_t id : {300, 301, 302, 308, 303, 304, 305, 306, 307, 309}) {
    UiRect rect = {};
    UiGetWindowRect(UiGetControl(dialog, id), &rect);
    shots.values.push_back(rect);
  }
  UiGetWindowRect(UiGetControl(dialog, ID_PROGRESS), &shots.bar);
  shots.atThirty = PhotographOwnWindow(dialog, "kivoc_xvfb_bar_30.png");
  shots.thirty = true;
}

// Pixels of the bar's colour along the middle row of the bar.
int32_t FilledAlongTheBar(const Picture& picture, const UiRect& bar) {
  int32_t filled = 0;
  for (int32_t x = bar.x; x < bar.x + bar.w && x < picture.w; ++x)
    filled += picture.At(x, bar.y + bar.h / 2) == BAR;
  return filled;
}

// Pixels that are not the face between the bottom of each value's row and the top of the next row,
// across the value's field: a text that ran onto a second line leaves them.
int32_t PixelsBelowTheRows(const Picture& picture) {
  int32_t found = 0;
  for (size_t i = 0; i < shots.values.size(); ++i) {
    const UiRect& r = shots.values[i];
    const int32_t next = i + 1 < shots.values.size() ? shots.values[i + 1].y : shots.bar.y;
    for (int32_t y = r.y + r.h; y < next && y < picture.h; ++y)
      for (int32_t x = r.x; x < r.x + r.w && x < picture.w; ++x) found += picture.At(x, y) != FACE;
  }
  return found;
}

TEST(KivoCompOnXvfbChild, BarAndLongPaths) {
  const char* folder = std::getenv("ZEL_KIVOC_XVFB_FOLDER");
  if (!folder) GTEST_SKIP() << "runs only inside the test below";
  alarm(280);
  ASSERT_FALSE(UiIsHeadless());
  KivoInstallDecoders();
  ResourcesRegister();
  KivoCompSetFrameHook(ThirtyPercentHook);
  // At the end the button reads "&Done": the window is photographed and closed with it.
  std::thread closer([] {
    for (int i = 0; i < 2400; ++i, Sleep(100)) {
      UiWindow dialog = shots.dialog;
      if (dialog && UiGetControlText(dialog, 2) == "&Done") {
        shots.atEnd = PhotographOwnWindow(dialog, "kivoc_xvfb_bar_100.png");
        UiPostMessage(dialog, UI_MSG_COMMAND, 2, 0);
        return;
      }
    }
  });
  std::vector<char> text(SWITCH_TEXT_SIZE);
  std::snprintf(text.data(), text.size(), "\"%s/shot???.png*1-60\" \"%s/out.kv2\" /o /KeyRate1", folder, folder);
  EXPECT_EQ(KivoCompressCommand(nullptr, text.data(), 1), 0);
  closer.join();
  ASSERT_TRUE(shots.thirty);
  ASSERT_GT(shots.atThirty.w, 0);
  ASSERT_GT(shots.atEnd.w, 0);
  // The bar, framed by a pixel on each side, is filled to its position: 30 % of 60 frames.
  EXPECT_EQ(shots.thirtyPosition * 10, shots.thirtyHigh * 3);
  const int32_t inside = shots.bar.w - 2;
  EXPECT_NEAR(FilledAlongTheBar(shots.atThirty, shots.bar), inside * 3 / 10, 2);
  EXPECT_NEAR(FilledAlongTheBar(shots.atEnd, shots.bar), inside, 2);
  EXPECT_EQ(PixelsBelowTheRows(shots.atThirty), 0);
  EXPECT_EQ(PixelsBelowTheRows(shots.atEnd), 0);
}

TEST(KivoCompOnXvfb, BarAtThirtyPercentAndFullAndLongPathsOnTheirRows) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  TestTempFolder folder;
  // Folders deep enough that the input's name, "<folders>/shot???.png*1-60", is 200 characters.
  std::string deep = folder.path.string();
  const size_t wanted = 200 - std::string("/shot???.png*1-60").size();
  while (deep.size() < wanted) deep += "/" + std::string(std::min<size_t>(60, wanted - deep.size() - 1), 'd');
  ASSERT_EQ(deep.size(), wanted);
  std::filesystem::create_directories(deep);
  const KivoCompClip series = KivoCompMakeSeries(deep, 160, 96, 60);
  if (series.missingTool) GTEST_SKIP() << series.error;
  ASSERT_EQ(series.error, "");
  XServer server;
  ASSERT_GT(server.pid, 0) << "no X server could be started";
  Child child;
  StartOnDisplay(&child, server.display, ThisTest("KivoCompOnXvfbChild.BarAndLongPaths"),
                 {"ZEL_KIVOC_XVFB_FOLDER=" + deep, "SDL_AUDIODRIVER=dummy", "ZEL_CONFIG_DIR=" + folder.path.string()});
  ASSERT_GT(child.pid, 0);
  const int status = child.WaitFor(290);
  ASSERT_TRUE(WIFEXITED(status)) << server.State();
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
