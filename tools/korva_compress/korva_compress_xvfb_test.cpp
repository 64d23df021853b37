// The Korvane compressor's window on an X server of the test's own: a run over the sample clip shows
// its progress in the caption, "NN% - Korvane Compressor", photographed while it does
// (korva_xvfb_progress.png in the build folder, ZEL_BUILD_DIR); then the player shows a compressed still, whose
// window (korva_xvfb_player.png) holds the decoded frame's colours.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/ui/testing/xvfb_test_server.h"
#include "korvane/testing/korva_test_decode.h"
#include "platform/testing/test_temp_folder.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"

namespace {

TEST(KorvaCompOnXvfb, CaptionShowsThePercentAndThePlayerShowsTheOutput) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  TestTempFolder folder;
  const KivoCompClip clip = KivoCompMakeClip(folder.path.string(), 320, 192, 60);
  if (clip.missingTool) GTEST_SKIP() << clip.error;
  ASSERT_EQ(clip.error, "");
  XServer server;
  ASSERT_GT(server.pid, 0) << "no X server could be started";
  const std::vector<std::string> environment = {"SDL_AUDIODRIVER=dummy", "ZEL_CONFIG_DIR=" + folder.path.string()};

  Child child;
  StartOnDisplay(&child, server.display,
                 {ZEL_VIDEO64_BINARY, "korva", folder.Name("clip.kv2"), folder.Name("out2.krv"), "/o", "/#"},
                 environment);
  ASSERT_GT(child.pid, 0);
  std::string failure;
  const std::string id = AwaitProgressCaption(server.display, "Korvane Compressor", &child, &failure);
  ASSERT_FALSE(id.empty()) << failure << server.State();
  XvfbKeep(server.display, {id}, "korva_xvfb_progress.png");
  int status = child.WaitFor(240);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // One frame of the clip, compressed and played: every pixel the colour its decoded index gives.
  Child still;
  StartOnDisplay(&still, server.display,
                 {ZEL_VIDEO64_BINARY, "korva", folder.Name("shot???.png*1-1"), folder.Name("out.krv"), "/o", "/#"},
                 environment);
  ASSERT_GT(still.pid, 0);
  status = still.WaitFor(120);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(folder.Name("out.krv"), std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  KorvaTestDecoded decoded;
  ASSERT_TRUE(KorvaTestDecodeFile(bytes, &decoded));

  Child player;
  StartOnDisplay(&player, server.display, {ZEL_VIDEO64_BINARY, "korvaplay", "/L", "/NoCaption", folder.Name("out.krv")},
                 environment);
  ASSERT_GT(player.pid, 0);
  const Geometry window = AwaitWindow(server.display, "KorvaPlay", &player);
  ASSERT_FALSE(window.id.empty()) << server.State();
  Picture picture, before;
  Eventually(
      [&] {
        before = std::move(picture);
        picture = Photograph(server.display, window);
        return picture.w > 0 && picture.At(0, 0) != 0 && picture.pixels == before.pixels;
      },
      250);
  XvfbKeep(server.display, window, "korva_xvfb_player.png");
  ASSERT_EQ(picture.w, 320);
  ASSERT_EQ(picture.h, 192);
  int wrong = 0;
  for (int y = 3; y < 192; y += 17)
    for (int x = 5; x < 320; x += 23) {
      const uint8_t* colour = decoded.palettes[0].data() + 3 * decoded.pictures[0][size_t(y) * 320 + x];
      wrong += picture.At(x, y) != (uint32_t(colour[0]) << 16 | uint32_t(colour[1]) << 8 | colour[2]);
    }
  EXPECT_EQ(wrong, 0);
  XvfbXdotool(server.display, "windowfocus --sync " + window.id);
  XvfbXdotool(server.display, "key Escape");
  status = player.WaitFor();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
